// The one rendering sink of the program. Renderers (views, tooltips, export and
// redirect files, decoders, the compare dialog) write text pieces and structural
// marks; each writer decides what a mark becomes. Numbers, times, names and data
// are formatted here, once, for every writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct IrpRecord;

namespace writer {

class Interface {
 public:
  Interface() = default;
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  virtual ~Interface() = 0;

  // Appends text exactly as given.
  virtual void Write(std::wstring_view text);
  // Appends text that came from the user or from captured data; a format that
  // has markup or quoting escapes it.
  virtual void WriteText(std::wstring_view text);
  // Appends captured bytes as they came: a file in the ANSI code page takes them
  // unchanged; any other writer reads them in that code page (U+FFFD for a byte
  // the code page has no character for) and takes them as WriteText.
  virtual void WriteRawData(std::span<const std::uint8_t> bytes);

  // Shared formatting: every writer shows these the same way, so none overrides them.
  virtual void WriteNumber(std::int32_t value) final;
  virtual void WriteTime(bool brackets, std::uint64_t time, std::uint64_t previousTime, std::uint64_t startTime) final;
  virtual void WriteFunction(std::uint32_t majorFunction) final;
  virtual void WriteIoctl(std::uint32_t ioControlCode) final;
  virtual void WriteDirection(bool completed) final;
  virtual void WriteStatus(std::int32_t status) final;
  virtual void WriteDump(int style, std::span<const std::uint8_t> data, unsigned indentCount, bool hex,
                         bool chars) final;
  virtual void WriteHex(const std::uint8_t* bytes, int length) final;
  virtual void WriteChars(const std::uint8_t* bytes, int length) final;

  virtual void Indent();
  virtual void BeginRow(int style);
  virtual void EndRow();
  virtual void BeginCell(int columnSpan);
  virtual void EndCell();
  virtual void BeginHeaderCell();
  virtual void EndHeaderCell();
  virtual void BeginFont(int style);
  virtual void EndFont();
  virtual void BeginPre();
  virtual void EndPre();
  virtual void Separator();
};

// Collects everything into a string; rows end with CR LF when asked to.
struct ToString : Interface {
  explicit ToString(bool lineBreaks = true) : m_lineBreaks(lineBreaks) {}
  void Write(std::wstring_view text) override { m_text.append(text); }
  void EndRow() override;

  std::wstring m_text;
  const bool m_lineBreaks;
};

// Counts the rows a renderer writes and discards its text.
struct CountLines : Interface {
  void BeginRow(int style) override { ++m_count; }

  int m_count = 0;
};

// Close a row, cell or preformatted block when the scope is left, by return or
// by exception, so that the marks a writer receives always come in pairs.
class EndRowGuard {
 public:
  explicit EndRowGuard(Interface& w) : m_writer(w) {}
  EndRowGuard(const EndRowGuard&) = delete;
  EndRowGuard& operator=(const EndRowGuard&) = delete;
  ~EndRowGuard() { m_writer.EndRow(); }

 private:
  Interface& m_writer;
};

class EndCellGuard {
 public:
  explicit EndCellGuard(Interface& w) : m_writer(w) {}
  EndCellGuard(const EndCellGuard&) = delete;
  EndCellGuard& operator=(const EndCellGuard&) = delete;
  ~EndCellGuard() { m_writer.EndCell(); }

 private:
  Interface& m_writer;
};

class EndPreGuard {
 public:
  explicit EndPreGuard(Interface& w) : m_writer(w) {}
  EndPreGuard(const EndPreGuard&) = delete;
  EndPreGuard& operator=(const EndPreGuard&) = delete;
  ~EndPreGuard() { m_writer.EndPre(); }

 private:
  Interface& m_writer;
};

}  // namespace writer

// The time column of a record: relative to the previous record (the record's own
// time when there is none) or to the session's start, by the time format.
void WriteTimeColumn(writer::Interface& writer, bool brackets, const IrpRecord& record, const IrpRecord* previous,
                     std::uint64_t startTime);

// Data bytes as characters of the ANSI code page; characters below 32 become '.'.
std::wstring AnsiToDisplayText(const std::uint8_t* bytes, int length);

// Each byte as its digits in the radix (2, 8, 10 or 16; any other value counts as
// 16), zero-padded to the radix's group width, each group followed by one blank.
std::wstring BytesToDigits(const std::uint8_t* bytes, int length, std::uint32_t radix);

// Digits per byte in a radix: 8, 3, 3 or 2.
int DigitGroupWidth(std::uint32_t radix);

// Terminal text: CR LF, a lone CR and a lone LF each become one separator; other
// characters below 32 become '.'.
std::wstring TextToDisplayLine(const std::uint8_t* bytes, int length, std::wstring_view separator);
