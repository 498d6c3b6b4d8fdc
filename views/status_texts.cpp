// Texts of the status bar's statistics panes.
#include "views/status_texts.h"

#include <algorithm>

#include "app/names.h"

namespace {

// Each of the four settings below falls back on its own to "U" in the short text and "unknown" in
// the long one when it holds this value, so a partly known port still shows the fields it has.
constexpr std::uint32_t kUnknown = PortState::kUnknown;

// The counter is printed as plain unsigned decimal, so a counter that has wrapped shows its 32-bit
// value.
std::wstring Unsigned(const wchar_t* prefix, std::uint32_t value) { return prefix + std::to_wstring(value); }

// A line-control byte that does not fit its field names nothing.
std::uint8_t Byte(std::uint32_t value) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 255)); }

}  // namespace

// Both texts are built in step, field by field, in the same order; with the baud rate unknown and
// the other fields known, the short text begins "U-8-".
void FormatPortSettings(const PortState& s, std::wstring& shortText, std::wstring& longText) {
  // The texts are only appended to below, so they are emptied first.
  shortText.clear();
  longText.clear();
  if (s.baudRate != kUnknown) {
    shortText += std::to_wstring(s.baudRate) + L"-";
    longText += L"Baudrate: " + std::to_wstring(s.baudRate) + L", ";
  } else {
    shortText += L"U-";
    longText += L"Baudrate: unknown, ";
  }
  if (s.wordLength != kUnknown) {
    shortText += std::to_wstring(s.wordLength) + L"-";
    longText += L"Databits: " + std::to_wstring(s.wordLength) + L", ";
  } else {
    shortText += L"U-";
    longText += L"Databits: unknown, ";
  }
  if (s.parity != kUnknown) {
    shortText += std::wstring(GetParityName(Byte(s.parity), true)) + L"-";
    longText += L"Parity: " + std::wstring(GetParityName(Byte(s.parity), false)) + L", ";
  } else {
    shortText += L"U-";
    longText += L"Parity: unknown, ";
  }
  // The stop bits field adds no trailing separator: the "-" before flow control is added only when
  // a flow control name follows.
  if (s.stopBits != kUnknown) {
    shortText += GetStopBitsName(Byte(s.stopBits), true);
    longText += L"Stopbits: " + std::wstring(GetStopBitsName(Byte(s.stopBits), false));
  } else {
    shortText += L"U";
    longText += L"Stopbits: unknown";
  }
  // The short and long names are checked apart, so either text can gain a flow part without the
  // other.
  const std::wstring flowShort = GetFlowControlName(s.controlHandShake, s.flowReplace, true);
  const std::wstring flowLong = GetFlowControlName(s.controlHandShake, s.flowReplace, false);
  if (!flowShort.empty()) shortText += L"-" + flowShort;
  if (!flowLong.empty()) longText += L", Enable " + flowLong;
}

std::optional<LineIcon> LineIconOf(std::uint8_t state) {
  switch (state) {
    case 0:
      return LineIcon::Off;
    case 1:
      return LineIcon::On;
    case 255:
      return LineIcon::Unknown;
    default:
      return std::nullopt;
  }
}

StatisticsTexts MakeStatisticsTexts(const SessionTotals& totals, const PortState& portState) {
  StatisticsTexts t;
  t.irp = Unsigned(L"IRP: ", totals.irps);
  t.irpTip = Unsigned(L"Get IRP ", totals.irps);
  t.read = Unsigned(L"Read: ", totals.bytesRead);
  t.readTip = Unsigned(L"Read bytes: ", totals.bytesRead);
  t.written = Unsigned(L"Written: ", totals.bytesWritten);
  t.writtenTip = Unsigned(L"Written bytes: ", totals.bytesWritten);
  FormatPortSettings(portState, t.port, t.portTip);
  // The order here fixes which pane each state goes to: rts, cts, dsr, dcd, dtr, ri, matching the
  // icons array.
  const std::array<std::uint8_t, kLineCount> lines{portState.rts, portState.cts, portState.dsr,
                                                   portState.dcd, portState.dtr, portState.ri};
  for (int i = 0; i < kLineCount; ++i) t.icons[i] = LineIconOf(lines[i]);
  return t;
}
