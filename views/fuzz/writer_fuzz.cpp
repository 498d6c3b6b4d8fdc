// Captured bytes of any kind through the writers' character and digit forms, in
// UTF-8, a single-byte and a multi-byte code page, with any dump settings: no
// crash, no read past the data, and the documented shape of the results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "views/file_writer.h"
#include "views/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const kCodePages[] = {"UTF-8", "CP1252", "EUC-JP", "GB18030"};
  ansi::SetCodePage(kCodePages[data[0] % 4]);
  AppSettings& settings = GetSettings();
  settings.DataFormat = data[1];
  settings.CountNumber = data[2] % 64;
  settings.DateTimeFormat = 2;
  data += 3;
  size -= 3;
  const int length = static_cast<int>(size);

  const std::wstring chars = AnsiToDisplayText(data, length);
  if (chars.size() > size) std::abort();  // one character per byte at most
  for (wchar_t c : chars) {
    if (static_cast<std::uint32_t>(c) < 32) std::abort();
  }
  const std::wstring digits = BytesToDigits(data, length, settings.DataFormat);
  if (digits.size() != size * static_cast<std::size_t>(DigitGroupWidth(settings.DataFormat) + 1)) std::abort();
  TextToDisplayLine(data, length, L"\r\n");

  writer::ToString out(true);
  out.WriteDump(1, std::span<const std::uint8_t>(data, size), 1, true, true);
  out.WriteTime(true, 5, 7, 3);
  std::string bytes = ansi::ToAnsi(chars);
  if (bytes.find('\0') != std::string::npos) std::abort();  // never a zero byte for a character
  const std::wstring escaped = HtmlEscape(chars);
  if (escaped.find_first_of(L"<>\"") != std::wstring::npos) std::abort();
  CsvQuote(chars);
  return 0;
}
