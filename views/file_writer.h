// The file writers of export and redirect: a writer that owns an open file and
// turns text and marks into the bytes of one format (ANSI text, UTF-16 text,
// HTML, CSV). Failures to open, write or close are kept and given to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "views/writer.h"

// A failure of a file operation, with the file it concerns and the system's error.
struct FileError {
  // NotAFile: the name is a pipe, a device or a folder, which could block the
  // program or never hold what is written; only a regular (or new) file is.
  // InUse: another writer (a redirect or an export) holds the file; OldInUse:
  // it holds the "-old" file that a full file would be moved to.
  enum class Step { Open, Write, Move, NotAFile, InUse, OldInUse };
  Step step = Step::Open;
  std::wstring path;
  int code = 0;  // errno

  // One line for the user's message box, naming the file and the reason.
  std::wstring Text() const;
};

class FileWriter : public writer::Interface {
 public:
  // Opens for writing, creating the file readable by its owner alone (captured
  // data may hold what others must not read; an existing file keeps its mode);
  // other programs may read it meanwhile, but a second writer of the same file is
  // refused, and so is anything but a regular file, at once. Without `append` an
  // existing file is emptied; with it, writing goes on at its end.
  FileWriter(const std::wstring& path, bool append);
  ~FileWriter() override;

  bool IsOpen() const { return m_file >= 0; }
  const std::wstring& Path() const { return m_path; }
  // Bytes in the file, those still on their way included.
  std::uint64_t Length() const { return m_length + m_pending.size(); }
  // Bytes the file held when it was opened (0 also for a file just emptied).
  std::uint64_t LengthAtOpen() const { return m_lengthAtOpen; }

  // Hands everything written so far to the system. A redirect calls it after
  // each record, so that other programs reading the file see whole records.
  // False once a write has failed. In between, bytes go to the system only
  // at the end of a row, whole rows at a time: a program killed while writing
  // leaves a file that ends at a row boundary.
  bool Flush();
  // Writes what ends the document (the HTML closing text), closes the file and
  // returns the first failure not yet taken, if any.
  std::optional<FileError> Close();
  // The first failure (opening, writing, closing) not yet given to the caller.
  // Each failure is given once; after a write failure nothing more is written.
  std::optional<FileError> TakeError();
  bool Failed() const { return m_failed; }
  // The file was removed (its folder too, perhaps) while open: writing would go
  // nowhere anyone can read. Reports that as a write failure.
  bool CheckStillLinked();

  void Write(std::wstring_view text) override {}
  void Indent() override;
  void EndRow() override;
  void EndCell() override;
  void EndHeaderCell() override;
  void Separator() override;
  // A piece of the terminal's text ends: as good a place to hand bytes over as a row's end.
  void EndFont() override { RowEnded(); }

 protected:
  // Bytes waiting for the system; subclasses append to it.
  std::string& Pending() { return m_pending; }
  // A row ends here: once enough bytes wait, the whole rows among them go out.
  void RowEnded();
  // What a finished document ends with; called once, before the file closes.
  virtual void WriteEnd() {}
  // Each class that overrides WriteEnd calls this from its destructor, while
  // its own part still exists.
  void EndDocument();

 private:
  static constexpr std::size_t kFlushSize = 64 * 1024;
  void Fail(FileError::Step step, int code);
  // Writes the first `count` pending bytes; false (and a failure kept) when
  // the system refused them.
  bool WritePending(std::size_t count);

  int m_file = -1;  // the open file
  std::wstring m_path;
  std::string m_pending;
  std::size_t m_rowsEnd = 0;   // pending bytes that make whole rows
  std::uint64_t m_length = 0;  // bytes the file holds
  std::uint64_t m_lengthAtOpen = 0;
  bool m_ended = false;
  bool m_failed = false;
  std::optional<FileError> m_error;
};

// Ends the document of every file writer still open (the HTML closing text, a
// view's held-back record) and closes its file, for a program that ends now
// without destroying its writers. User-interface thread, as the writers.
void CloseAllFileWriters();

// Text in the ANSI code page.
struct AnsiTextWriter : FileWriter {
  using FileWriter::FileWriter;
  void Write(std::wstring_view text) override;
  // Outside text keeps the rows and cells: its control characters show as '.'.
  void WriteText(std::wstring_view text) override;
  // The bytes as they came, not through the code page and back: that round
  // trip loses every byte the code page has no character for.
  void WriteRawData(std::span<const std::uint8_t> bytes) override;
};

// Text as UTF-16LE code units.
struct UnicodeTextWriter : FileWriter {
  using FileWriter::FileWriter;
  void Write(std::wstring_view text) override;
  // Outside text keeps the rows and cells: its control characters show as '.'.
  void WriteText(std::wstring_view text) override;
  // The bytes read in the ANSI code page, control characters and line breaks
  // as they came: the raw form is the data, not a field of a row.
  void WriteRawData(std::span<const std::uint8_t> bytes) override;
};

// An HTML document in the ANSI code page; the closing text ends it.
struct HtmlWriter : AnsiTextWriter {
  HtmlWriter(const std::wstring& path, bool append, std::wstring closingText)
      : AnsiTextWriter(path, append), m_closingText(std::move(closingText)) {}
  ~HtmlWriter() override { EndDocument(); }

  void WriteText(std::wstring_view text) override;
  // Markup: the bytes are read as text and escaped.
  // NOLINTNEXTLINE(bugprone-parent-virtual-call): escaped as text, not AnsiTextWriter's raw copy
  void WriteRawData(std::span<const std::uint8_t> bytes) override { Interface::WriteRawData(bytes); }
  void Indent() override;
  void BeginRow(int style) override;
  void EndRow() override;
  void BeginCell(int columnSpan) override;
  void EndCell() override;
  void BeginHeaderCell() override;
  void EndHeaderCell() override;
  void BeginFont(int style) override;
  void EndFont() override;
  void BeginPre() override;
  void EndPre() override;
  void Separator() override;

  std::wstring m_closingText;

 protected:
  void WriteEnd() override { Write(m_closingText); }
};

// Semicolon-separated values in the ANSI code page; outside text is quoted.
struct CsvWriter : AnsiTextWriter {
  using AnsiTextWriter::AnsiTextWriter;
  void WriteText(std::wstring_view text) override;
  // NOLINTNEXTLINE(bugprone-parent-virtual-call): escaped as text, not AnsiTextWriter's raw copy
  void WriteRawData(std::span<const std::uint8_t> bytes) override { Interface::WriteRawData(bytes); }
  void EndCell() override;
  void EndHeaderCell() override;
  void Separator() override;
};

// A function called with the writer just before it ends its document, so that
// a view can write out what it still holds back.
struct IOnDestroy {
  virtual ~IOnDestroy() = default;
  std::function<void(writer::Interface&)> m_onDestroy;
};

template <class W>
struct OnDestroyMixin : W, IOnDestroy {
  using W::W;
  ~OnDestroyMixin() override { this->EndDocument(); }

 protected:
  void WriteEnd() override {
    if (m_onDestroy) {
      auto onDestroy = std::move(m_onDestroy);
      m_onDestroy = nullptr;
      onDestroy(*this);
    }
    W::WriteEnd();
  }
};

// Text-file field: a line break, a TAB or any other character below 32 would
// end the row or the cell it stands in, so each shows as '.', as control bytes
// do in the character column.
std::wstring DotControlCharacters(std::wstring_view text);
// HTML text: the double quote, ampersand, less-than and greater-than signs as entities.
std::wstring HtmlEscape(std::wstring_view text);
// CSV field: in double quotes, inner double quotes doubled.
std::wstring CsvQuote(std::wstring_view text);
