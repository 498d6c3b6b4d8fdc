// Saving and loading a session file: the IrpStore::Save and IrpStore::Load half
// of the store. Every length read from a file is checked against the bytes the
// file still holds before anything is allocated for it, and a save goes to a
// temporary file that replaces the target only once it is complete (or, in a
// folder that may not be written to, into the existing file itself).
#include "app/session_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "app/irp_store.h"
#include "app/irp_store_add.h"
#include "app/writer_lock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "protocol/requests.h"

namespace {

constexpr std::size_t kIoBufferSize = 1 << 20;
// Chunks a load reads ahead of the record being made.
constexpr std::size_t kReadAheadChunks = 4;
// Records a load reads before it tells the store about how many more come.
constexpr std::uint64_t kRecordsToEstimateFrom = 4096;
using kvproto::kMajorDeviceControl;

std::uint32_t U32At(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t U64At(const std::uint8_t* p) { return U32At(p) | std::uint64_t(U32At(p + 4)) << 32; }
void PutU32At(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
void PutU64At(std::uint8_t* p, std::uint64_t v) {
  PutU32At(p, std::uint32_t(v));
  PutU32At(p + 4, std::uint32_t(v >> 32));
}

std::uint8_t* PutUtf16Le(std::uint8_t* p, wchar_t wide) {
  auto unit = [&p](std::uint32_t u) {
    p[0] = std::uint8_t(u);
    p[1] = std::uint8_t(u >> 8);
    p += 2;
  };
  // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
  auto c = static_cast<std::uint32_t>(wide);
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  } else {
    unit(c > 0x10FFFF ? 0xFFFD : c);
  }
  return p;
}

// UTF-16LE text as the program's wide text; a lone surrogate keeps its unit
// value, as everywhere else at the byte edges. Written into a string sized
// once, since a loaded session decodes a port name for every record.
std::wstring DecodeUtf16Le(const std::uint8_t* p, std::size_t units) {
  std::wstring out(units, L'\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = p[2 * i] | std::uint32_t(p[2 * i + 1]) << 8;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = p[2 * i + 2] | std::uint32_t(p[2 * i + 3]) << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    out[o++] = static_cast<wchar_t>(c);
  }
  out.resize(o);
  return out;
}

// Percentage of `done` out of `total`, in 64 bits and never outside 0..100.
int Percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
}

// The percentages of a count that grows by one, each told once, in order: the
// count at which the next one begins is worked out ahead, so the records in
// between cost no division.
class PercentSteps {
 public:
  explicit PercentSteps(std::uint64_t total) : m_total(total) {}

  // True when `done` begins a new percentage, which is then `percent`.
  bool Next(std::uint64_t done, int& percent) {
    if (done < m_next) return false;
    percent = Percent(done, m_total);
    const auto step = static_cast<std::uint64_t>(percent) + 1;
    m_next = percent >= 100 || m_total == 0 ? UINT64_MAX : (step * m_total + 99) / 100;
    return true;
  }

 private:
  std::uint64_t m_total;
  std::uint64_t m_next = 0;
};

// Why the save running on this thread failed: the first reason found.
thread_local int t_saveError = 0;

// Keeps `code` as the reason of the save's failure unless one is kept; false.
bool SaveFails(int code) {
  if (t_saveError == 0) t_saveError = code;
  return false;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SaveFails(errno);
    }
    if (n == 0) return SaveFails(ENOSPC);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Buffered writing of the file: the fixed part of a record goes into the
// buffer at once, large data straight to the file.
class SessionWriter {
 public:
  explicit SessionWriter(int fd) : m_fd(fd), m_buffer(kIoBufferSize) {}

  bool Failed() const { return m_failed; }

  std::uint8_t* Reserve(std::size_t n) {
    if (m_used + n > m_buffer.size()) Flush();
    std::uint8_t* p = m_buffer.data() + m_used;
    m_used += n;
    return p;
  }

  void Put(const void* bytes, std::size_t n) {
    if (n >= m_buffer.size() / 2) {
      Flush();
      if (!m_failed && !WriteAll(m_fd, static_cast<const std::uint8_t*>(bytes), n)) m_failed = true;
      return;
    }
    std::memcpy(Reserve(n), bytes, n);
  }

  void PutText(std::wstring_view text, std::size_t units) {
    if (units * 2 <= m_buffer.size()) {
      std::uint8_t* p = Reserve(units * 2);
      for (wchar_t c : text) p = PutUtf16Le(p, c);
      return;
    }
    for (wchar_t c : text) {
      std::uint8_t* p = Reserve(4);
      m_used -= static_cast<std::size_t>(p + 4 - PutUtf16Le(p, c));
    }
  }

  bool Flush() {
    if (m_used != 0 && !m_failed && !WriteAll(m_fd, m_buffer.data(), m_used)) m_failed = true;
    m_used = 0;
    return !m_failed;
  }

 private:
  int m_fd;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_used = 0;
  bool m_failed = false;
};

// A new file written beside its target and renamed over it by Commit; dropped
// without Commit, it is removed and the target stays as it was. A folder that
// its user may not write to still lets an existing file that may be written be
// saved: that file is then emptied and written in place, which gives up the
// old content's protection against a failed save, and nothing else.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    if (m_lockFd >= 0) ::close(m_lockFd);
  }

  int Fd() const { return m_fd; }

  bool Create(const std::string& path) {
    if (path.empty()) return SaveFails(ENOENT);
    // The file a link names is saved, not the link: one not made yet too.
    m_target = path;
    if (!FollowLinks(m_target)) return SaveFails(errno);
    struct stat st {};
    bool keepMode = false;
    if (::stat(m_target.c_str(), &st) == 0) {
      // Only a regular file is replaced: a pipe or a device in its place is a
      // mistake of the user's, and renaming over it would hide it.
      if (!S_ISREG(st.st_mode)) return SaveFails(kSessionFileNotAFile);
      if (char* real = ::realpath(m_target.c_str(), nullptr)) {
        m_target = real;
        std::free(real);
      }
      // A file that could not be opened for writing is not replaced either.
      if (::access(m_target.c_str(), W_OK) != 0) return SaveFails(errno);
      if (!LockTarget()) return SaveFails(kSessionFileInUse);
      keepMode = true;
    }
    const std::size_t slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : m_target.substr(0, slash);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "/.kvx-%08x%08x.tmp", random(), random());
      std::string temp = folder + name;
      // A session holds what was captured, passwords perhaps: a new file is
      // its owner's alone; one that replaces a file takes that file's owner,
      // group and mode.
      m_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (m_fd >= 0) {
        m_tempPath = std::move(temp);
        if (keepMode) {
          // The file stays its owner's and its group's, as one written in
          // place would, also when root saves over a user's session. Only
          // root gives a file away, and others give it only to a group they
          // are in: a file shared with a group by another member, or of a
          // group its owner has left, is written in place instead, rather
          // than becoming the saver's and shutting the group out (a folder
          // with the sticky bit would refuse the rename as well).
          if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
            DropTemporary();
            return OpenInPlace();
          }
          ::fchmod(m_fd, st.st_mode & 07777);
        } else {
          // A new session saved from a run through sudo or pkexec is the
          // user's who asked for it, not root's.
          paths::GiveToElevatingUser(m_fd);
        }
        return true;
      }
      if (errno == EACCES || errno == EPERM) {
        const int code = errno;
        return keepMode ? OpenInPlace() : SaveFails(code);
      }
      if (errno != EEXIST) return SaveFails(errno);
    }
    return SaveFails(EEXIST);
  }

  bool Commit() {
    // On disk before the rename, so a crash leaves either the old or the new file.
    const bool synced = m_tempPath.empty() ? ::fsync(m_fd) == 0 : ::fdatasync(m_fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced) return SaveFails(syncError);
    if (!closed) return SaveFails(errno);
    if (m_tempPath.empty()) return true;  // written in place
    if (!MoveIntoPlace()) return false;
    m_tempPath.clear();
    return true;
  }

 private:
  // A redirect or an export holds the file it writes with an exclusive flock:
  // that file is not replaced, or the writer's later rows would go to a file
  // no longer there. The lock is held until the save ends, so that no writer
  // starts on the file meanwhile. A file that cannot be opened to lock it
  // (one its user may write but not read) is saved all the same.
  bool LockTarget() {
    bool held = false;
    m_lockFd = LockUnlessWritten(m_target, held);
    return !held;
  }

  void DropTemporary() {
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }

  // Whether the file locked when the save began is still the one at the name.
  bool HoldsTarget() {
    if (m_lockFd < 0) return false;
    struct stat held {};
    struct stat now {};
    if (::fstat(m_lockFd, &held) == 0 && ::lstat(m_target.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      return true;
    }
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
  }

  // The new file takes the target's name. A redirect or an export may have
  // started on that name while the session was written: on a name that was
  // free when the save began (there was nothing to lock then), or after the
  // locked file was removed. So a name not held by this save is taken only
  // while it is free; what holds it by then is treated as a file that was
  // there at the start: refused while a writer holds it, replaced otherwise.
  bool MoveIntoPlace() {
    const char* temp = m_tempPath.c_str();
    const char* target = m_target.c_str();
    if (!HoldsTarget()) {
      int code = 0;
      if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return true;
      code = errno;
      if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // A file system without that rename: a hard link, too, is made only
        // on a free name. Where there are none either, the plain rename
        // below is all there is.
        if (::link(temp, target) == 0) {
          ::unlink(temp);
          return true;
        }
        code = errno == EEXIST ? EEXIST : 0;
      }
      if (code == EEXIST) {
        struct stat st {};
        if (::lstat(target, &st) == 0 && !S_ISREG(st.st_mode)) return SaveFails(kSessionFileNotAFile);
        if (!LockTarget()) return SaveFails(kSessionFileInUse);
      } else if (code != 0) {
        return SaveFails(code);
      }
    }
    if (::rename(temp, target) != 0) return SaveFails(errno);
    return true;
  }

  // The target itself, emptied. O_NONBLOCK and the check of what was opened
  // keep a pipe put in its place meanwhile from blocking the save.
  bool OpenInPlace() {
    const int fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return SaveFails(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
      const int code = S_ISREG(st.st_mode) ? errno : kSessionFileNotAFile;
      ::close(fd);
      return SaveFails(code);
    }
    m_fd = fd;
    return true;
  }

  std::string m_target;
  std::string m_tempPath;  // empty while the target is written in place
  int m_fd = -1;
  int m_lockFd = -1;  // holds the lock on the file being replaced
};

bool WriteRecord(SessionWriter& out, const IrpRecord& r) {
  const std::size_t portUnits = text::Utf16Length(r.port);
  const std::size_t commentUnits = text::Utf16Length(r.comment);
  // Lengths a reader would take as negative, or data beyond a u32 length,
  // cannot be written faithfully.
  if (r.data.size() > UINT32_MAX || portUnits > INT32_MAX || commentUnits > INT32_MAX) return SaveFails(EOVERFLOW);

  SessionRecordHead head;
  head.number = r.number;
  head.majorFunction = r.majorFunction;
  head.ioControlCode = r.ioControlCode;
  head.status = r.status;
  head.completed = r.completed ? 1 : 0;
  head.dataLength = static_cast<std::uint32_t>(r.data.size());
  head.portLength = static_cast<std::uint32_t>(portUnits);
  head.time = r.time;
  head.requestedLength = r.requestedLength;
  std::uint8_t* p = out.Reserve(SessionRecordFixedSize(3));
  EncodeSessionRecordHead(head, p);
  PutU64At(p + 44, r.irpId);
  PutU32At(p + 52, static_cast<std::uint32_t>(commentUnits));
  if (!r.data.empty()) out.Put(r.data.data(), r.data.size());
  if (portUnits != 0) out.PutText(r.port, portUnits);
  if (commentUnits != 0) out.PutText(r.comment, commentUnits);
  return !out.Failed();
}

// Data of a few bytes, as most records carry, copied without a call.
inline void CopyBytes(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  if (n > RecordBytes::kInline) {
    std::memcpy(out, in, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
}

// Inline for the load, which decodes a head for every record.
inline SessionRecordHead DecodeHead(const std::uint8_t* p) {
  SessionRecordHead head;
  head.number = U32At(p);
  head.majorFunction = U32At(p + 4);
  head.ioControlCode = U32At(p + 8);
  head.status = U32At(p + 12);
  head.completed = U32At(p + 16);
  head.reserved = U32At(p + 20);
  head.dataLength = U32At(p + 24);
  head.portLength = U32At(p + 28);
  head.time = U64At(p + 32);
  head.requestedLength = U32At(p + 40);
  return head;
}

}  // namespace

SessionRecordHead DecodeSessionRecordHead(const std::uint8_t* p) { return DecodeHead(p); }

void EncodeSessionRecordHead(const SessionRecordHead& head, std::uint8_t* p) {
  PutU32At(p, head.number);
  PutU32At(p + 4, head.majorFunction);
  PutU32At(p + 8, head.ioControlCode);
  PutU32At(p + 12, head.status);
  PutU32At(p + 16, head.completed);
  PutU32At(p + 20, 0);
  PutU32At(p + 24, head.dataLength);
  PutU32At(p + 28, head.portLength);
  PutU64At(p + 32, head.time);
  PutU32At(p + 40, head.requestedLength);
}

namespace {

void FillFromHead(IrpRecord& r, const SessionRecordHead& head, std::uint64_t irpId) {
  r.time = head.time;
  r.number = head.number;
  r.majorFunction = head.majorFunction;
  r.ioControlCode = head.ioControlCode;
  r.status = head.status;
  r.completed = head.completed != 0;
  r.requestedLength = head.requestedLength;
  r.irpId = irpId;
}

}  // namespace

IrpRecordPtr IrpRecordFromFile(const SessionRecordHead& head, std::uint64_t irpId) {
  IrpRecordPtr record = MakePackedIrpRecord(head.dataLength);
  FillFromHead(*record, head, irpId);
  return record;
}

// Reads a file on a thread of its own into a few chunks that the load takes
// in file order, so that the load's thread spends its time making records
// while the next bytes are read. The reader stays at most the chunks ahead.
class ChunkReader {
 public:
  ChunkReader(int fd, std::uint64_t size) : m_fd(fd), m_unread(size) {
    const auto chunks = std::min<std::uint64_t>(kReadAheadChunks, (size + kSessionReadChunk - 1) / kSessionReadChunk);
    m_chunkSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSessionReadChunk));
    // Not zeroed: every byte handed out has been read.
    for (std::uint64_t i = 0; i < chunks; ++i) {
      m_chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(m_chunkSize));
      m_free.push_back(m_chunks.back().get());
    }
    if (size != 0) m_thread = std::thread(&ChunkReader::Run, this);
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() {
    {
      std::lock_guard guard(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // The next bytes of the file, at most a chunk; empty once the file is read
  // whole or a read failed. The chunk handed out before goes back to the reader.
  std::span<const std::uint8_t> Next() {
    std::unique_lock guard(m_lock);
    if (m_current) {
      m_free.push_back(m_current);
      m_current = nullptr;
      m_changed.notify_all();
    }
    m_changed.wait(guard, [&] { return !m_filled.empty() || m_ended; });
    if (m_filled.empty()) return {};
    const Filled next = m_filled.front();
    m_filled.pop_front();
    m_current = next.chunk;
    return {next.chunk, next.size};
  }

 private:
  struct Filled {
    std::uint8_t* chunk;
    std::size_t size;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "kv-load-ahead");
    while (m_unread > 0) {
      std::uint8_t* chunk = nullptr;
      {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return !m_free.empty() || m_stop; });
        if (m_stop) break;
        chunk = m_free.back();
        m_free.pop_back();
      }
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkSize, m_unread));
      if (!ReadFully(chunk, size)) break;
      m_unread -= size;
      {
        std::lock_guard guard(m_lock);
        m_filled.push_back(Filled{chunk, size});
      }
      m_changed.notify_all();
    }
    {
      std::lock_guard guard(m_lock);
      m_ended = true;
    }
    m_changed.notify_all();
  }

  // Exactly n bytes; a file that shrank meanwhile fails.
  bool ReadFully(std::uint8_t* out, std::size_t n) const {
    while (n > 0) {
      const ssize_t got = ::read(m_fd, out, n);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  const int m_fd;
  std::uint64_t m_unread;  // the reader's own
  std::size_t m_chunkSize = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::uint8_t*> m_free;
  std::deque<Filled> m_filled;
  std::uint8_t* m_current = nullptr;  // the chunk the load reads
  bool m_stop = false;
  bool m_ended = false;
  std::thread m_thread;
};

// The bytes of a session file, from memory or read ahead from a file.
// Remaining() is what the file still holds, known before reading it.
class IrpStore::Source {
 public:
  Source(const std::uint8_t* bytes, std::size_t size) : m_pos(bytes), m_end(bytes + size) {}
  Source(int fd, std::uint64_t size) : m_reader(std::make_unique<ChunkReader>(fd, size)), m_unread(size) {}

  std::uint64_t Remaining() const { return std::uint64_t(m_end - m_pos) + m_unread; }

  // The next n bytes, contiguous and consumed; null when they are not all
  // there. They stay readable until the next Take or Read.
  const std::uint8_t* Take(std::size_t n) {
    if (static_cast<std::size_t>(m_end - m_pos) < n) return Join(n);
    const std::uint8_t* p = m_pos;
    m_pos += n;
    return p;
  }

  bool Read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (m_pos == m_end && !NextChunk()) return false;
      const std::size_t k = std::min(n, static_cast<std::size_t>(m_end - m_pos));
      std::memcpy(out, m_pos, k);
      m_pos += k;
      out += k;
      n -= k;
    }
    return true;
  }

 private:
  // Take for bytes that run past the chunk at hand: they are copied together.
  const std::uint8_t* Join(std::size_t n) {
    if (n > Remaining()) return nullptr;
    if (m_pos == m_end) {
      if (!NextChunk()) return nullptr;
      if (static_cast<std::size_t>(m_end - m_pos) >= n) return Take(n);
    }
    m_joined.resize(n);
    if (!Read(m_joined.data(), n)) return nullptr;
    return m_joined.data();
  }

  bool NextChunk() {
    if (!m_reader || m_unread == 0) return false;
    const std::span<const std::uint8_t> chunk = m_reader->Next();
    if (chunk.empty()) return false;
    m_pos = chunk.data();
    m_end = m_pos + chunk.size();
    m_unread -= chunk.size();
    return true;
  }

  std::unique_ptr<ChunkReader> m_reader;
  std::uint64_t m_unread = 0;  // file bytes not yet handed over by the reader
  std::vector<std::uint8_t> m_joined;
  const std::uint8_t* m_pos = nullptr;
  const std::uint8_t* m_end = nullptr;
};

int LastSessionSaveError() { return t_saveError; }

std::wstring SessionSaveErrorText(int code) {
  switch (code) {
    case 0:
      return {};
    case kSessionFileInUse:
      return L"it is in use by a redirect or an export";
    case kSessionFileNotAFile:
      return L"it is not a regular file (a folder, a pipe or a device)";
    default:
      return text::FromUtf8(std::strerror(code));
  }
}

bool IrpStore::Save(const std::wstring& path, const ProgressSink& progress) {
  m_cancelEvent.Reset();
  t_saveError = 0;
  ReplacementFile file;
  if (!file.Create(text::ToNative(path))) return false;

  const std::size_t portUnits = text::Utf16Length(m_portList);
  if (portUnits > INT32_MAX) return SaveFails(EOVERFLOW);
  SessionWriter out(file.Fd());
  out.Put(kSessionMagic[kSessionFileVersion - 1], kSessionMagicSize);
  PutU32At(out.Reserve(4), static_cast<std::uint32_t>(portUnits));
  out.PutText(m_portList, portUnits);
  std::uint8_t* p = out.Reserve(13);
  p[0] = m_viewFlags;
  PutU32At(p + 1, m_totals.irps);
  PutU32At(p + 5, m_totals.bytesRead);
  PutU32At(p + 9, m_totals.bytesWritten);

  const std::size_t n = m_records.size();
  const std::wstring status = L"Saving file " + path;
  PercentSteps steps(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (m_cancelEvent.IsSet()) return SaveFails(ECANCELED);
    if (m_records.size() <= i) return false;
    if (!WriteRecord(out, *m_records[i])) return false;
    int percent = 0;
    if (steps.Next(i, percent) && progress) progress(percent, status);
  }
  return out.Flush() && file.Commit();
}

bool IrpStore::Load(const std::wstring& path, const ProgressSink& progress) {
  m_cancelEvent.Reset();
  // A pipe opened for reading waits for a writer: O_NONBLOCK opens it at once,
  // and only a regular file is read.
  const std::string name = text::ToNative(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;  // a device is not opened
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = false;
  // Only a regular file has a size to check the lengths it holds against.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
      Source in(fd, static_cast<std::uint64_t>(st.st_size));
      ok = LoadFrom(in, path, progress);
    } catch (const std::bad_alloc&) {
      ok = false;
    } catch (const std::system_error&) {
      ok = false;  // no thread to read ahead with
    }
  }
  ::close(fd);
  return ok;
}

bool IrpStore::LoadFromMemory(const void* bytes, std::size_t size, const std::wstring& name,
                              const ProgressSink& progress) {
  m_cancelEvent.Reset();
  Source in(static_cast<const std::uint8_t*>(bytes), size);
  return LoadFrom(in, name, progress);
}

bool IrpStore::ReadHeader(Source& in, std::uint32_t& completions) {
  // The file may end at any field boundary of the header: the fields not read
  // keep their values and the session simply has no records.
  if (in.Remaining() == 0) {
    m_portList.clear();
    return true;
  }
  const std::uint8_t* p = in.Take(4);
  if (!p) return false;
  const auto units = static_cast<std::int32_t>(U32At(p));
  // A port list that is not all there fails before anything is read, and the
  // store keeps its own.
  if (units < 0 || 2 * std::uint64_t(units) > in.Remaining()) return false;
  const std::size_t bytes = 2 * static_cast<std::size_t>(units);
  p = in.Take(bytes);
  if (!p) return false;
  m_portList = DecodeUtf16Le(p, static_cast<std::size_t>(units));

  if (in.Remaining() == 0) return true;
  p = in.Take(1);
  if (!p) return false;
  m_viewFlags = *p;
  for (int i = 0; i < 3; ++i) {
    if (in.Remaining() == 0) return true;
    p = in.Take(4);
    if (!p) return false;
    if (i == 0) completions = U32At(p);
  }
  return true;
}

bool IrpStore::LoadFrom(Source& in, const std::wstring& name, const ProgressSink& progress) {
  try {
    const std::uint8_t* magic = in.Take(kSessionMagicSize);
    if (!magic) return false;
    int version = 0;
    for (int v = 1; v <= 3; ++v) {
      if (std::memcmp(magic, kSessionMagic[v - 1], kSessionMagicSize) == 0) version = v;
    }
    if (version == 0) return false;

    // The header's counters only scale the progress; Add counts the records again.
    std::uint32_t completions = 0;
    m_totals = SessionTotals{};
    if (!ReadHeader(in, completions)) return false;

    const std::uint64_t expected = 2 * std::uint64_t(completions);
    const std::wstring status = L"Loading file " + name;
    std::uint64_t before = 0;
    PercentSteps steps(expected);
    // The few port names of a session, by their bytes in the file, so a record
    // takes its shared name without decoding and looking it up again. Records
    // mostly name the port of the record before them: that one is tried first.
    struct KnownPort {
      KnownPort(const std::uint8_t* p, std::size_t n, PortName portName)
          : size(n), bytes(p, p + n), name(std::move(portName)), copies(name) {
        if (Usual(n)) {
          std::memcpy(&head, p, 8);
          std::memcpy(&tail, p + n - 8, 8);
        }
      }
      // The usual names ("COM1" to "COM999") are compared in two words that may overlap.
      static bool Usual(std::size_t n) { return n >= 8 && n <= 16; }
      bool Is(const std::uint8_t* p, std::size_t n) const {
        if (size != n) return false;
        if (Usual(n)) {
          std::uint64_t h;
          std::uint64_t t;
          std::memcpy(&h, p, 8);
          std::memcpy(&t, p + n - 8, 8);
          return h == head && t == tail;
        }
        return std::memcmp(bytes.data(), p, n) == 0;
      }
      std::size_t size;
      std::uint64_t head = 0;
      std::uint64_t tail = 0;
      std::vector<std::uint8_t> bytes;
      PortName name;
      PortName::Copies copies;
    };
    constexpr std::size_t kKnownPorts = 8;
    std::vector<std::unique_ptr<KnownPort>> knownPorts;
    KnownPort* lastPort = nullptr;
    KnownPort* otherPort = nullptr;  // the port named before lastPort
    // Records are made into blocks that the store then keeps, without a
    // shared pointer of their own.
    RecordPacker packer;
    // Whether the record before was made in the packer's block: the next one
    // made there has the same owner.
    bool lastInBlock = false;
    // Once the first records show what a record takes in this file, the ring
    // makes room for all of them at once.
    const std::uint64_t recordBytes = in.Remaining();
    struct Reservation {
      explicit Reservation(IrpStore& store) : store(store) {}
      Reservation(const Reservation&) = delete;
      Reservation& operator=(const Reservation&) = delete;
      ~Reservation() {
        try {
          store.EndReserve();
        } catch (const std::bad_alloc&) {
          // The room stays as it is.
        }
      }
      IrpStore& store;
    } reservation(*this);
    const std::size_t fixedSize = SessionRecordFixedSize(version);
    for (;;) {
      if (m_cancelEvent.IsSet()) return false;
      if (in.Remaining() == 0) return true;  // the file ended on a record boundary
      if (before == kRecordsToEstimateFrom) {
        const std::uint64_t left = in.Remaining();
        const std::uint64_t estimate = before * left / (recordBytes - left) + before / 32;
        ReserveMore(static_cast<std::size_t>(std::min(estimate, left / fixedSize)));
      }
      const std::uint8_t* p = in.Take(fixedSize);
      if (!p) return false;
      // The fixed part is read whole here: taking the rest may move it.
      IrpRecordStart start;
      start.time = U64At(p + 32);
      start.majorFunction = U32At(p + 4);
      start.ioControlCode = U32At(p + 8);
      start.status = U32At(p + 12);
      start.completed = U32At(p + 16) != 0;
      start.requestedLength = U32At(p + 40);
      const std::uint32_t dataLength = U32At(p + 24);
      const std::uint32_t portUnits = U32At(p + 28);
      std::uint32_t commentUnits = 0;
      if (version >= 2) start.irpId = U64At(p + 44);
      if (version >= 3) commentUnits = U32At(p + 52);
      // The first version kept no id: control requests pair by their code.
      if (version == 1 && start.majorFunction == kMajorDeviceControl) start.irpId = start.ioControlCode;

      // Every length must fit in what the file still holds before the record
      // gets any storage; a lying length ends the load here.
      if (static_cast<std::int32_t>(portUnits) < 0 || static_cast<std::int32_t>(commentUnits) < 0) return false;
      const std::uint64_t variable =
          std::uint64_t(dataLength) + 2 * std::uint64_t(portUnits) + 2 * std::uint64_t(commentUnits);
      if (variable > in.Remaining()) return false;

      const std::size_t portBytes = 2 * std::size_t(portUnits);
      const std::size_t commentBytes = 2 * std::size_t(commentUnits);
      IrpRecord* made = nullptr;
      bool sameOwner = false;
      if (RecordPacker::FitsABlock(dataLength)) {
        // Small data is taken from the read buffer straight into its record,
        // with the texts behind it.
        p = in.Take(static_cast<std::size_t>(variable));
        if (!p) return false;
        made = packer.MakeInBlock(dataLength, start);
        sameOwner = made && lastInBlock;
        lastInBlock = made != nullptr;
        if (!made) {
          made = &packer.MakeUnfilled(dataLength);
          SetStart(*made, start);
        }
        CopyBytes(made->data.data(), p, dataLength);
        p += dataLength;
      } else {
        made = &packer.Make(dataLength);
        SetStart(*made, start);
        lastInBlock = false;
        if (!in.Read(made->data.data(), dataLength)) return false;
        p = in.Take(portBytes + commentBytes);
        if (!p) return false;
      }
      IrpRecord& record = *made;
      if (portBytes != 0) {
        if (!lastPort || !lastPort->Is(p, portBytes)) {
          // Records of two ports often alternate: the other one is tried next.
          KnownPort* port = otherPort;
          if (!port || !port->Is(p, portBytes)) {
            auto known =
                std::find_if(knownPorts.begin(), knownPorts.end(), [&](const auto& k) { return k->Is(p, portBytes); });
            port = known != knownPorts.end() ? known->get() : nullptr;
          }
          otherPort = lastPort;
          lastPort = port;
        }
        if (lastPort) {
          lastPort->copies.AssignTo(record.port);
        } else {
          record.port = DecodeUtf16Le(p, portUnits);
          if (knownPorts.size() < kKnownPorts) {
            knownPorts.push_back(std::make_unique<KnownPort>(p, portBytes, record.port));
            lastPort = knownPorts.back().get();
          }
        }
        p += portBytes;
      }
      if (commentUnits != 0) record.comment = DecodeUtf16Le(p, commentUnits);
      AddPacked(record, packer.Owner(), sameOwner);

      int percent = 0;
      if (steps.Next(before, percent) && progress) progress(percent, status);
      ++before;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}
