// File writers: the open file, its failures, and the bytes of each format.
#include "views/file_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ansi_codepage.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Every file writer with an open file, for CloseAllFileWriters. The writers
// belong to the user-interface thread; the lock only keeps the list whole.
std::mutex g_openWritersLock;
// Raw pointers only: a writer adds itself at the end of a constructor that opened its file, and
// Close takes it off again, so the list never names a writer whose file is closed.
std::vector<FileWriter*> g_openWriters;

void AddOpenWriter(FileWriter* writer) {
  const std::lock_guard<std::mutex> lock(g_openWritersLock);
  g_openWriters.push_back(writer);
}

// The erase-remove pair takes out every entry equal to `writer`; a writer that is not listed
// leaves the list as it was.
void RemoveOpenWriter(FileWriter* writer) {
  const std::lock_guard<std::mutex> lock(g_openWritersLock);
  g_openWriters.erase(std::remove(g_openWriters.begin(), g_openWriters.end(), writer), g_openWriters.end());
}

}  // namespace

// The list is copied under the lock and closed outside it, because each Close calls
// RemoveOpenWriter, which takes the same non-recursive mutex and also erases from the vector being
// walked.
void CloseAllFileWriters() {
  std::vector<FileWriter*> writers;
  {
    const std::lock_guard<std::mutex> lock(g_openWritersLock);
    writers = g_openWriters;
  }
  // Close takes each writer off the list.
  for (FileWriter* writer : writers) writer->Close();
}

// Open, Write and Move build a prefix and fall through to the errno text below; the other three
// steps return a whole sentence, since their code may be 0 and carries nothing to show.
std::wstring FileError::Text() const {
  std::wstring what;
  switch (step) {
    case Step::Open:
      what = L"Unable to open the file ";
      break;
    case Step::Write:
      what = L"Unable to write to the file ";
      break;
    case Step::Move:
      what = L"Unable to move aside the full file ";
      break;
    case Step::NotAFile:
      return L"Unable to write to \"" + path + L"\": it is not a regular file (a pipe, a device or a folder).";
    // The lock's own errno would read "Resource temporarily unavailable".
    case Step::InUse:
      return L"Unable to open the file \"" + path + L"\": it is in use by another writer (a redirect or an export).";
    case Step::OldInUse:
      return L"Unable to move aside the full file \"" + path +
             L"\": its \"-old\" file is in use by another writer (a redirect or an export).";
  }
  // For example Step::Open, path /tmp/a.txt and ENOENT give: Unable to open the file "/tmp/a.txt":
  // No such file or directory.
  return what + L"\"" + path + L"\": " + text::FromUtf8(std::strerror(code)) + L".";
}

// Every failure path returns before AddOpenWriter and before m_file is set, leaving only the held
// error for Close or TakeError to hand out.
FileWriter::FileWriter(const std::wstring& path, bool append) : m_path(path) {
  const std::string name = text::ToNative(path);
  struct stat st {};
  // Opening a pipe for writing waits for a reader, opening a device may change
  // it: neither is opened at all. O_NONBLOCK covers a name replaced meanwhile.
  if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Fail(FileError::Step::NotAFile, 0);
    return;
  }
  // Created here, the file is new for certain and no link, and goes to the
  // user behind sudo or pkexec; a file already there keeps its owner.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
  // Success here means O_EXCL created the file, so only a file made by this writer changes owner.
  if (fd >= 0) {
    paths::GiveToElevatingUser(fd);
  } else if (errno == EEXIST) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  }
  if (fd < 0) {
    const int code = errno;  // ENXIO: a pipe without a reader, or a device
    Fail(code == ENXIO ? FileError::Step::NotAFile : FileError::Step::Open, code);
    return;
  }
  // fstat checks the object actually opened, not the name, which the earlier stat alone could not.
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    Fail(FileError::Step::Open, code);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(FileError::Step::NotAFile, 0);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Others may read the file while it grows, but only one writer may hold it:
  // a second one would interleave its bytes with ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // A failure of flock other than EWOULDBLOCK does not stop the open.
    int code = errno;
    ::close(fd);
    Fail(FileError::Step::InUse, code);
    return;
  }
  // Truncation comes only after the lock is held, so a file another writer holds is never emptied
  // under it; an empty file skips the call.
  if (!append && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    int code = errno;
    ::close(fd);
    Fail(FileError::Step::Open, code);
    return;
  }
  // The length at open is the kept size in append mode, 0 after truncation, and also 0 when lseek
  // returns -1.
  off_t end = ::lseek(fd, 0, SEEK_END);
  m_lengthAtOpen = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  m_length = m_lengthAtOpen;
  m_file = fd;
  AddOpenWriter(this);
}

FileWriter::~FileWriter() { Close(); }

// Only the first failure is reported: later write failures return early, and other steps leave an
// error that is already set in place until TakeError takes it.
void FileWriter::Fail(FileError::Step step, int code) {
  if (m_failed && step == FileError::Step::Write) return;  // the first failure is the one that counts
  m_failed = true;
  if (!m_error) m_error = FileError{step, m_path, code};
}

// Without an open file and without a failure this only tells whether nothing is pending; otherwise
// WritePending writes or drops all of it.
bool FileWriter::Flush() {
  if (m_file < 0 && !m_failed) return m_pending.empty();
  return WritePending(m_pending.size());
}

// Only whole rows are written once the buffer reaches kFlushSize; the bytes of a row still being
// built stay pending.
void FileWriter::RowEnded() {
  m_rowsEnd = m_pending.size();
  if (m_rowsEnd >= kFlushSize) WritePending(m_rowsEnd);
}

bool FileWriter::WritePending(std::size_t count) {
  if (m_failed || m_file < 0) {
    m_pending.clear();
    m_rowsEnd = 0;
    return false;
  }
  const char* p = m_pending.data();
  std::size_t left = count;
  while (left > 0) {
    ssize_t n = ::write(m_file, p, left);
    // A write of 0 bytes is taken as a full disk (ENOSPC), and EINTR simply retries the rest.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      Fail(FileError::Step::Write, n < 0 ? errno : ENOSPC);
      m_pending.clear();
      m_rowsEnd = 0;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    m_length += static_cast<std::uint64_t>(n);
  }
  // The row mark moves with the erased prefix: pending 5000 bytes with m_rowsEnd 4096, written
  // with count 4096, leaves 904 bytes and m_rowsEnd 0.
  m_pending.erase(0, count);
  m_rowsEnd = m_rowsEnd > count ? m_rowsEnd - count : 0;
  return true;
}

// A regular file with no links left was deleted while open, and its bytes could no longer be
// reached, so the writer fails with ENOENT and drops what is pending.
bool FileWriter::CheckStillLinked() {
  if (m_file < 0 || m_failed) return !m_failed;
  struct stat st {};
  if (::fstat(m_file, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
    Fail(FileError::Step::Write, ENOENT);
    m_pending.clear();
    m_rowsEnd = 0;
    return false;
  }
  return true;
}

// m_ended keeps the closing text to one write even when Close runs again from the destructor.
void FileWriter::EndDocument() {
  if (m_ended) return;
  m_ended = true;
  if (m_file >= 0 && !m_failed) WriteEnd();
}

// The closing text is buffered before the final Flush so it goes out with the rest; the error is
// taken, so a second Close returns nothing.
std::optional<FileError> FileWriter::Close() {
  EndDocument();
  if (m_file >= 0) {
    Flush();
    if (::close(m_file) != 0 && errno != EINTR) Fail(FileError::Step::Write, errno);
    m_file = -1;
    RemoveOpenWriter(this);
  }
  return TakeError();
}

std::optional<FileError> FileWriter::TakeError() {
  std::optional<FileError> error;
  error.swap(m_error);
  return error;
}

void FileWriter::Indent() { Write(L"    "); }
// Marking the row end after its line break lets RowEnded flush only complete rows.
void FileWriter::EndRow() {
  Write(L"\r\n");
  RowEnded();
}
void FileWriter::EndCell() { Write(L"\t"); }
void FileWriter::EndHeaderCell() { Write(L"\t"); }
void FileWriter::Separator() { Write(std::wstring(82, L'-')); }

// Text written while the file is closed or failed is dropped, not buffered.
void AnsiTextWriter::Write(std::wstring_view text) {
  if (!IsOpen() || Failed()) return;
  ansi::AppendAnsi(Pending(), text);
}

void AnsiTextWriter::WriteRawData(std::span<const std::uint8_t> bytes) {
  if (!IsOpen() || Failed()) return;
  Pending().append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

namespace {

// Tab, CR and LF count too, since they separate the cells and rows of text files.
bool HasControlCharacter(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) < 32; });
}

}  // namespace

// Each character below 32 becomes a dot, so L"a\tb" becomes L"a.b".
std::wstring DotControlCharacters(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (static_cast<std::uint32_t>(c) < 32) c = L'.';
  }
  return out;
}

namespace {

// A text file's field: text without a control character goes out as it is,
// without a copy.
void WriteDotted(writer::Interface& writer, std::wstring_view text) {
  if (HasControlCharacter(text)) {
    writer.Write(DotControlCharacters(text));
  } else {
    writer.Write(text);
  }
}

}  // namespace

void AnsiTextWriter::WriteText(std::wstring_view text) { WriteDotted(*this, text); }

void UnicodeTextWriter::WriteText(std::wstring_view text) { WriteDotted(*this, text); }

// Bytes are read as ANSI code-page text and then written out as UTF-16LE by Write.
void UnicodeTextWriter::WriteRawData(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  Write(ansi::FromAnsi(bytes.data(), bytes.size()));
}

// Output is UTF-16LE: U+1F600 gives c = 0xF600, high 0xD83D and low 0xDE00, written as 3D D8 00
// DE.
void UnicodeTextWriter::Write(std::wstring_view text) {
  if (!IsOpen() || Failed()) return;
  std::string& out = Pending();
  for (wchar_t w : text) {
    auto c = static_cast<std::uint32_t>(w);  // NOLINT(bugprone-signed-char-misuse): a code point, not a byte
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      const std::uint32_t high = 0xD800 + (c >> 10);
      const std::uint32_t low = 0xDC00 + (c & 0x3FF);
      out.push_back(static_cast<char>(high & 0xFF));
      out.push_back(static_cast<char>(high >> 8));
      out.push_back(static_cast<char>(low & 0xFF));
      out.push_back(static_cast<char>(low >> 8));
    } else {
      // Values beyond Unicode's range become U+FFFD; everything else is written as one
      // little-endian code unit.
      if (c > 0x10FFFF) c = 0xFFFD;
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
  }
}

// The reserve of 16 extra characters only leaves room for a few entities before the string grows.
std::wstring HtmlEscape(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + 16);
  for (wchar_t c : text) {
    switch (c) {
      case L'"':
        out.append(L"&quot;");
        break;
      case L'&':
        out.append(L"&amp;");
        break;
      case L'<':
        out.append(L"&lt;");
        break;
      case L'>':
        out.append(L"&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A quote inside a field is doubled, so a"b becomes "a""b".
std::wstring CsvQuote(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  out.push_back(L'"');
  for (wchar_t c : text) {
    if (c == L'"') out.push_back(L'"');
    out.push_back(c);
  }
  out.push_back(L'"');
  return out;
}

// Text with none of the four escaped characters is written without a copy.
void HtmlWriter::WriteText(std::wstring_view text) {
  if (text.find_first_of(L"\"&<>") == std::wstring_view::npos) {
    Write(text);
  } else {
    Write(HtmlEscape(text));
  }
}

namespace {

std::wstring Tag(std::wstring_view head, int number, std::wstring_view tail) {
  std::wstring out(head);
  out.append(std::to_wstring(number));
  out.append(tail);
  return out;
}

}  // namespace

void HtmlWriter::Indent() { Write(L"<td width=\"5%\" />"); }
void HtmlWriter::BeginRow(int style) { Write(Tag(L"<tr class=\"s", style, L"\">")); }
void HtmlWriter::EndRow() {
  Write(L"</tr>\r\n");
  RowEnded();
}
// A span of 0 writes a plain cell with no colspan attribute.
void HtmlWriter::BeginCell(int columnSpan) {
  if (columnSpan == 0) {
    Write(L"<td>");
  } else {
    Write(Tag(L"<td colspan=\"", columnSpan, L"\">"));
  }
}
void HtmlWriter::EndCell() { Write(L"</td>"); }
void HtmlWriter::BeginHeaderCell() { Write(L"<th>"); }
void HtmlWriter::EndHeaderCell() { Write(L"</th>"); }
void HtmlWriter::BeginFont(int style) { Write(Tag(L"<font class=\"s", style, L"\">")); }
// The base EndFont runs after the closing tag has been written.
void HtmlWriter::EndFont() {
  Write(L"</font>");
  FileWriter::EndFont();
}
void HtmlWriter::BeginPre() { Write(L"<pre>"); }
void HtmlWriter::EndPre() { Write(L"</pre>"); }
void HtmlWriter::Separator() { Write(L"<hr />"); }

// Each field is quoted and cells end with a semicolon.
void CsvWriter::WriteText(std::wstring_view text) { Write(CsvQuote(text)); }
void CsvWriter::EndCell() { Write(L";"); }
void CsvWriter::EndHeaderCell() { Write(L";"); }
void CsvWriter::Separator() { Write(std::wstring(82, L'-')); }
