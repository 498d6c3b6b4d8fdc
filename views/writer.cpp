// Base behaviour of the writer interface, the formatting every writer shares and
// the in-memory string writer.
#include "views/writer.h"

#include <algorithm>
#include <array>

#include "app/irp_record.h"
#include "app/names.h"
#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "views/writer_format.h"

namespace writer {

// The destructor is declared pure so that Interface stays abstract, but every derived writer's
// destructor still calls it, so it needs this body.
Interface::~Interface() = default;

// The base sink discards text. CountLines does not override Write, so it counts rows without
// keeping any text.
void Interface::Write(std::wstring_view) {}

void Interface::WriteText(std::wstring_view text) { Write(text); }

void Interface::WriteNumber(std::int32_t value) {
  // Twelve characters hold the longest result, the eleven of "-2147483648". Digits are written
  // backwards from the end: -305 gives magnitude 305, then 5, 0, 3, then the sign, which reads
  // "-305".
  wchar_t buffer[12];
  wchar_t* end = buffer + std::size(buffer);
  wchar_t* p = end;
  // Through the unsigned magnitude, so that INT32_MIN has one too.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = L'-';
  Write(std::wstring_view(p, static_cast<std::size_t>(end - p)));
}

void Interface::WriteTime(bool brackets, std::uint64_t time, std::uint64_t previousTime, std::uint64_t startTime) {
  const AppSettings& settings = GetSettings();
  // A difference is taken modulo 2^64; FormatTime reads it as signed, so a record
  // older than its reference shows a negative difference instead of a huge one.
  std::uint64_t value = time;
  // Format 2 measures from the session's start and format 3 from the previous record. Any other
  // format passes the record's own time unchanged.
  if (settings.DateTimeFormat == 2) {
    value = time - startTime;
  } else if (settings.DateTimeFormat == 3) {
    value = time - previousTime;
  }
  if (brackets) Write(L"[");
  Write(settings.FormatTime(value));
  if (brackets) Write(L"]");
}

void Interface::WriteFunction(std::uint32_t majorFunction) {
  // A code with no known name writes empty text rather than failing, so the column stays but is
  // blank.
  const wchar_t* name = GetIrpMajorName(static_cast<std::int32_t>(majorFunction));
  Write(name != nullptr ? std::wstring_view(name) : std::wstring_view());
}

void Interface::WriteIoctl(std::uint32_t ioControlCode) {
  const wchar_t* name = GetIoctlName(ioControlCode);
  Write(name != nullptr ? std::wstring_view(name) : std::wstring_view());
}

void Interface::WriteDirection(bool completed) { Write(completed ? L"UP" : L"DOWN"); }

void Interface::WriteStatus(std::int32_t status) {
  const wchar_t* name = GetNtStatusName(static_cast<std::uint32_t>(status));
  Write(name != nullptr ? std::wstring_view(name) : std::wstring_view());
}

void Interface::WriteDump(int style, std::span<const std::uint8_t> data, unsigned indentCount, bool hex, bool chars) {
  // With neither column requested, nothing is written, not even an empty row. Empty data also
  // writes no rows.
  if (!hex && !chars) return;
  const FormatSettings format = CurrentFormat();
  const std::size_t n = format.countNumber;
  const std::size_t w = static_cast<std::size_t>(DigitGroupWidth(format.dataFormat));
  for (std::size_t offset = 0; offset < data.size(); offset += n) {
    const std::size_t m = std::min(n, data.size() - offset);
    const std::uint8_t* row = data.data() + offset;
    const int length = static_cast<int>(m);
    BeginRow(style);
    // The guards are destroyed in reverse order, so each row closes as EndPre, EndCell, EndRow and
    // the marks nest properly.
    EndRowGuard endRow(*this);
    for (unsigned i = 0; i < indentCount; ++i) Indent();
    BeginCell(0);
    EndCellGuard endCell(*this);
    BeginPre();
    EndPreGuard endPre(*this);
    const std::size_t missing = n - m;
    if (hex) {
      WriteHex(row, length);
      if (chars) {
        // A short last row is padded so its character column lines up with full rows. For example,
        // with 16 bytes per row in hex, a 10-byte row writes 30 hex characters plus 6 × 3 = 18
        // blanks, matching a full row's 48.
        if (missing != 0) Write(std::wstring(missing * (w + 1), L' '));
        Write(L"  ");
        WriteChars(row, length);
        if (missing != 0) Write(std::wstring(missing, L' '));
      }
    } else {
      WriteChars(row, length);
      if (missing != 0) Write(std::wstring(missing, L' '));
    }
  }
}

void Interface::WriteHex(const std::uint8_t* bytes, int length) {
  Write(BytesToDigits(bytes, length, CurrentFormat().dataFormat));
}

void Interface::WriteChars(const std::uint8_t* bytes, int length) { WriteText(AnsiToDisplayText(bytes, length)); }

void Interface::WriteRawData(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  WriteText(ansi::FromAnsi(bytes.data(), bytes.size()));
}

void Interface::Indent() { Write(L"    "); }
void Interface::BeginRow(int) {}
void Interface::EndRow() {}
void Interface::BeginCell(int) {}
// The default cell end is one blank, which separates columns for writers without markup.
void Interface::EndCell() { Write(L" "); }
void Interface::BeginHeaderCell() { BeginCell(0); }
void Interface::EndHeaderCell() { EndCell(); }
void Interface::BeginFont(int) {}
void Interface::EndFont() {}
void Interface::BeginPre() {}
void Interface::EndPre() {}
void Interface::Separator() { Write(std::wstring(82, L'-')); }

void ToString::EndRow() {
  // Without line breaks, the rows of a ToString run together on one line.
  if (m_lineBreaks) m_text.append(L"\r\n");
}

}  // namespace writer

void WriteTimeColumn(writer::Interface& writer, bool brackets, const IrpRecord& record, const IrpRecord* previous,
                     std::uint64_t startTime) {
  // With no previous record, the difference from the previous record is zero for the first record.
  const std::uint64_t previousTime = previous != nullptr ? previous->time : record.time;
  writer.WriteTime(brackets, record.time, previousTime, startTime);
}

std::wstring AnsiToDisplayText(const std::uint8_t* bytes, int length) {
  // A null pointer or a length of zero or below gives empty text instead of a conversion.
  if (bytes == nullptr || length <= 0) return {};
  std::wstring text = ansi::FromAnsi(bytes, static_cast<std::size_t>(length));
  for (wchar_t& c : text) {
    // Characters below 32, including NUL, tab, CR and LF, show as '.' so that one record stays on
    // one visual line.
    if (static_cast<std::uint32_t>(c) < 32) c = L'.';
  }
  return text;
}

int DigitGroupWidth(std::uint32_t radix) {
  // An unknown radix is first clamped, so its width is that of the default format.
  switch (writer::ClampDataFormat(radix)) {
    case 2:
      return 8;
    case 8:
    case 10:
      return 3;
    default:
      return 2;
  }
}

std::wstring BytesToDigits(const std::uint8_t* bytes, int length, std::uint32_t radix) {
  if (bytes == nullptr || length <= 0) return {};
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  radix = writer::ClampDataFormat(radix);
  const int width = DigitGroupWidth(radix);
  // The output is preallocated as blanks, length × (width + 1), and only the digits are
  // overwritten. Each group is filled from its last digit backwards. For example, byte 10 in radix
  // 8 becomes "012 ".
  std::wstring out(static_cast<std::size_t>(length) * static_cast<std::size_t>(width + 1), L' ');
  wchar_t* p = out.data();
  for (int i = 0; i < length; ++i) {
    unsigned value = bytes[i];
    for (int d = width - 1; d >= 0; --d) {
      p[d] = kDigits[value % radix];
      value /= radix;
    }
    p += width + 1;  // the blank after the group is already there
  }
  return out;
}

std::wstring TextToDisplayLine(const std::uint8_t* bytes, int length, std::wstring_view separator) {
  if (bytes == nullptr || length <= 0) return {};
  const std::wstring text = ansi::FromAnsi(bytes, static_cast<std::size_t>(length));
  // Written in place into the longest the text can become, then cut to size.
  std::wstring out(text.size() * std::max<std::size_t>(separator.size(), 1), L'\0');
  wchar_t* o = out.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      o = std::copy(separator.begin(), separator.end(), o);
      // The LF of a CR LF pair is skipped, so the pair yields a single separator. For example,
      // "a\r\nb" with " | " gives "a | b".
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else {
      *o++ = static_cast<std::uint32_t>(c) < 32 ? L'.' : c;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}
