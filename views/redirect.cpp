// The split rules of a redirect, the split files' names, and the redirect
// channel that opens, splits, limits and closes a view's redirect files.
#include "views/redirect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/writer_lock.h"
#include "platform/text.h"

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
// FF FE, which CreateOutputWriter puts at the start of an empty UTF-16 file.
constexpr std::uint64_t kByteOrderMarkSize = 2;

// A split value from the registry or the command line may be anything; the
// rules saturate instead of wrapping round to a tiny limit.
std::uint64_t LimitBytes(std::uint64_t splitValue) { return splitValue > kMaxU64 / 1000 ? kMaxU64 : splitValue * 1000; }

std::int64_t AddSeconds(std::int64_t time, std::uint64_t seconds) {
  if (seconds > static_cast<std::uint64_t>(kMaxI64) || time > kMaxI64 - static_cast<std::int64_t>(seconds)) {
    return kMaxI64;
  }
  return time + static_cast<std::int64_t>(seconds);
}

bool IsSplitting(int mode) { return mode == SplitBySize || mode == SplitByTime || mode == SplitByIdle; }

bool Exists(const std::wstring& path) {
  struct stat st {};
  return ::lstat(text::ToNative(path).c_str(), &st) == 0;
}

// Two files started within one second get the same time stamp; the later one
// takes a number rather than replacing the earlier.
std::wstring UniqueSplitPath(const std::wstring& path) {
  if (!Exists(path)) return path;
  for (int n = 2; n < 10000; ++n) {
    std::wstring candidate = InsertBeforeExtension(path, L" (" + std::to_wstring(n) + L")");
    if (!Exists(candidate)) return candidate;
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

RedirectTarget RedirectConfig::StartFile(std::int64_t now) {
  RedirectTarget next = target;
  if (target.splitMode == SplitByIdle) lastActivity = now;
  if (IsSplitting(target.splitMode)) {
    start = now;
    next.path = AppendTimestamp(target.path, start);
  }
  return next;
}

std::optional<RedirectTarget> RedirectConfig::CheckSplit(const FileWriter& writer, std::int64_t now) {
  // The byte-order mark that starts a new UTF-16 file is no content: a file
  // that holds only it is as empty as a new ANSI file, which the time rules
  // keep for the first record instead of leaving it behind.
  const bool onlyByteOrderMark =
      target.writerType == WriterUnicode && writer.LengthAtOpen() == 0 && writer.Length() == kByteOrderMarkSize;
  return CheckSplit(onlyByteOrderMark ? 0 : writer.Length(), now);
}

std::optional<RedirectTarget> RedirectConfig::CheckSplit(std::uint64_t length, std::int64_t now) {
  switch (target.splitMode) {
    case SplitBySize:
      // The time stamp has whole seconds: at most one new file per second.
      if (length > LimitBytes(target.splitValue) && now != start) return StartFile(now);
      return std::nullopt;
    case SplitByTime:
      if (length != 0 && now > AddSeconds(start, target.splitValue)) return StartFile(now);
      return std::nullopt;
    case SplitByIdle:
      if (length == 0 || now <= AddSeconds(lastActivity, target.splitValue)) {
        lastActivity = now;
        return std::nullopt;
      }
      return StartFile(now);
    case LimitSize: {
      const std::uint64_t limit = LimitBytes(target.splitValue);
      const std::uint64_t threshold = limitBase > kMaxU64 - limit ? kMaxU64 : limitBase + limit;
      if (length > threshold) return StartFile(now);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

ExportConfig ToExportConfig(const RedirectTarget& target) {
  return ExportConfig{target.path, target.append, target.writerType};
}

std::wstring InsertBeforeExtension(const std::wstring& path, std::wstring_view text) {
  const std::size_t nameStart = path.find_last_of(L"\\/");
  const std::size_t from = nameStart == std::wstring::npos ? 0 : nameStart + 1;
  const std::size_t dot = path.rfind(L'.');
  std::wstring out = path;
  if (dot == std::wstring::npos || dot < from) {
    out.append(text);
  } else {
    out.insert(dot, text);
  }
  return out;
}

std::wstring AppendTimestamp(const std::wstring& path, std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) local = std::tm{};
  wchar_t stamp[64];
  std::swprintf(stamp, std::size(stamp), L" %4d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return InsertBeforeExtension(path, stamp);
}

std::int64_t CurrentSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

RedirectChannel::RedirectChannel(Output output, Clock clock) : m_output(std::move(output)), m_clock(std::move(clock)) {}

RedirectChannel::~RedirectChannel() { Stop(); }

void RedirectChannel::Note(std::optional<FileError>& result, std::optional<FileError> error) {
  if (error && !result) result = std::move(error);
}

std::optional<FileError> RedirectChannel::ApplyRedirectTarget(const RedirectTarget& target) {
  m_redirect.target = target;
  if (target.path.empty() || target.writerType == WriterNone) return Stop();
  return Start(m_redirect.StartFile(m_clock()));
}

std::optional<FileError> RedirectChannel::Start(const RedirectTarget& target) {
  std::optional<FileError> result = Stop();
  m_redirect.limitBase = 0;
  m_moveFailureReported = false;
  m_lastLinkCheck = m_clock();
  m_redirectWriter = OpenRedirectWriter(target, &result);
  return result;
}

std::optional<FileError> RedirectChannel::Stop() {
  if (!m_redirectWriter) return std::nullopt;
  std::optional<FileError> error = m_redirectWriter->Close();
  m_redirectWriter.reset();
  return error;
}

std::optional<FileError> RedirectChannel::MoveToOld(const std::wstring& path, bool writtenHere) {
  // A link names the file the user keeps the redirect in: that file moves
  // aside, beside itself, and the link stays to name the next one.
  std::string from = text::ToNative(path);
  if (!FollowLinks(from)) return FileError{FileError::Step::Move, path, errno};
  const std::string to = text::ToNative(InsertBeforeExtension(text::FromNative(from), L"-old"));
  // Only a full file is moved aside: a folder, a pipe or a device named as the
  // redirect file stays where it is, and opening it is refused.
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
  } else if (!S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // A file that another redirect (another view, another session) writes holds
  // that writer's lock: it is that redirect's file and stays where it is, and
  // an "-old" file that one writes is not replaced, which would take its
  // records with it. The locks taken here are held over the move, so that no
  // writer comes between.
  bool held = false;
  const int lock = writtenHere ? -1 : LockUnlessWritten(from, held);
  if (held) return FileError{FileError::Step::InUse, path, EWOULDBLOCK};
  const int oldLock = LockUnlessWritten(to, held);
  if (held) {
    if (lock >= 0) ::close(lock);
    return FileError{FileError::Step::OldInUse, path, EWOULDBLOCK};
  }
  const int moved = ::rename(from.c_str(), to.c_str());
  const int code = errno;
  if (lock >= 0) ::close(lock);
  if (oldLock >= 0) ::close(oldLock);
  if (moved != 0) {
    if (code == ENOENT) return std::nullopt;
    return FileError{FileError::Step::Move, path, code};
  }
  // The move must outlast a crash, or the next start would find the full file
  // back in place and move the older one over it.
  int folder = ::open(FolderOf(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return std::nullopt;
}

std::unique_ptr<FileWriter> RedirectChannel::OpenRedirectWriter(const RedirectTarget& target,
                                                                std::optional<FileError>* result) {
  ExportConfig config = ToExportConfig(target);
  bool keepFullFile = false;
  std::optional<FileError> moveError;
  if (target.splitMode == LimitSize) {
    moveError = MoveToOld(target.path, false);
    if (moveError) {
      // The full file stays where it is; emptying it would lose what it holds.
      config.append = true;
      keepFullFile = true;
    }
  }
  if (IsSplitting(target.splitMode) && !config.append) config.path = UniqueSplitPath(config.path);

  std::optional<FileError> openError;
  std::unique_ptr<FileWriter> writer = m_output.createOutputWriter(config, &openError);
  // A file that cannot be opened or written stops the redirect: that is what
  // the user must learn, and a failed move (a read-only file system fails
  // both) is told only when the redirect goes on without it.
  if (!writer) {
    Note(*result, std::move(openError));
    return nullptr;
  }
  m_redirect.limitBase = keepFullFile ? writer->LengthAtOpen() : 0;
  // An HTML file starts a whole new document at each opening, so it gets the
  // header row each time; other files only when they start empty.
  if ((writer->LengthAtOpen() == 0 || target.writerType == WriterHtml) && m_output.writeRedirectHeader) {
    m_output.writeRedirectHeader(*writer);
  }
  if (!writer->Flush()) {
    Note(*result, writer->TakeError());
    writer->Close();
    return nullptr;
  }
  if (!moveError) {
    m_moveFailureReported = false;
  } else if (!m_moveFailureReported) {
    m_moveFailureReported = true;
    Note(*result, std::move(moveError));
  }
  return writer;
}

std::optional<FileError> RedirectChannel::RedirectRecord(const WriteFunction& writeRecord) {
  std::optional<FileError> result;
  if (!m_redirectWriter) return result;
  const std::int64_t now = m_clock();

  // Writing to a file that was removed (or whose folder was) succeeds, and the
  // records go nowhere anyone can read; that is a failure to write.
  if (now != m_lastLinkCheck) {
    m_lastLinkCheck = now;
    if (!m_redirectWriter->CheckStillLinked()) {
      Note(result, m_redirectWriter->TakeError());
      m_redirectWriter->Close();
      m_redirectWriter.reset();
      return result;
    }
  }

  std::optional<RedirectTarget> next = m_redirect.CheckSplit(*m_redirectWriter, now);
  if (next && m_redirect.target.splitMode == LimitSize) {
    // Moved while still open, so that a failed move leaves this file and its
    // writer as they are instead of emptying it or reopening it for each record.
    std::optional<FileError> moveError = MoveToOld(m_redirectWriter->Path(), true);
    if (moveError) {
      m_redirect.limitBase = m_redirectWriter->Length();
      if (!m_moveFailureReported) {
        m_moveFailureReported = true;
        Note(result, std::move(moveError));
      }
      next.reset();
    }
  }
  if (next) {
    // The closing text of the full file follows it to its "-old" name.
    Note(result, m_redirectWriter->Close());
    m_redirectWriter.reset();
    m_redirectWriter = OpenRedirectWriter(*next, &result);
    if (!m_redirectWriter) return result;
  }

  writeRecord(*m_redirectWriter);
  // In a batch the writer hands its bytes over as they gather (and EndBatch the
  // rest); a write that failed on the way is found here all the same.
  const bool written = m_batchDepth > 0 ? !m_redirectWriter->Failed() : m_redirectWriter->Flush();
  if (!written) {
    Note(result, m_redirectWriter->TakeError());
    m_redirectWriter->Close();
    m_redirectWriter.reset();
  }
  return result;
}

void RedirectChannel::BeginBatch() { ++m_batchDepth; }

std::optional<FileError> RedirectChannel::EndBatch() {
  std::optional<FileError> result;
  if (m_batchDepth > 0) --m_batchDepth;
  if (m_batchDepth == 0 && m_redirectWriter && !m_redirectWriter->Flush()) {
    Note(result, m_redirectWriter->TakeError());
    m_redirectWriter->Close();
    m_redirectWriter.reset();
  }
  return result;
}
