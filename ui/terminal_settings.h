// The send terminal's line settings as plain C++: the five boxes' state, the
// mode string ("9600,N,8,1" with ",p" or ",x" for flow control) that is kept as
// "SendDialog" and configures the port when it opens, the flow box's handflow
// values, and what each box does to an open port (CTerminalLine). The pane only
// shows a TerminalLineSettings and hands its events here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/send_port.h"

// Items of the boxes, in their order.
inline constexpr std::array<const wchar_t*, 5> kParityItems{L"No parity", L"Odd", L"Even", L"Mark", L"Space"};
inline constexpr std::array<const wchar_t*, 4> kDataBitsItems{L"5", L"6", L"7", L"8"};
inline constexpr std::array<const wchar_t*, 15> kBaudItems{L"110",   L"300",   L"600",    L"1200",   L"2400",
                                                           L"4800",  L"9600",  L"14400",  L"19200",  L"38400",
                                                           L"56000", L"57600", L"115200", L"128000", L"256000"};
inline constexpr std::array<const wchar_t*, 3> kStopBitsItems{L"1 stop bit", L"1,5 stop bit", L"2 stop bit"};
inline constexpr std::array<const wchar_t*, 3> kFlowItems{L"Hardware", L"Xon/Xoff", L"None"};
inline constexpr int kFlowHardware = 0;
inline constexpr int kFlowXonXoff = 1;
inline constexpr int kFlowNone = 2;

// The registry value of the line settings, in the program's base key.
inline constexpr const wchar_t* kSendSettingsKey = L"Software\\Norvane\\Kestrova";
inline constexpr const wchar_t* kSendDialogValue = L"SendDialog";

// What the five boxes show: the baud box's text and the index selected in each
// list (-1: none).
struct TerminalLineSettings {
  std::wstring baud = L"9600";
  int parity = 0;
  int dataBits = 3;
  int stopBits = 0;
  int flow = kFlowNone;
  bool operator==(const TerminalLineSettings&) const = default;
};

// "%s,%c,%s,%s" of baud, parity letter, data bits and stop bits ("1", "1.5",
// "2"), then ",p" for hardware or ",x" for Xon/Xoff flow control.
std::wstring BuildModeString(const TerminalLineSettings& settings);
// Selects the boxes from a mode string, token by token, stopping at the first
// token that is missing; a stop-bits token "1.5" selects one and a half.
void ApplyModeString(const std::wstring& text, TerminalLineSettings& settings);

// A mode string as the port is configured from it.
struct PortLineConfig {
  std::uint32_t baud = 0;
  std::uint8_t parity = 0;
  std::uint8_t wordLength = 8;
  std::uint8_t stopBits = 0;
  int flow = kFlowNone;
  bool operator==(const PortLineConfig&) const = default;
};
// Nothing for a string that does not name a whole setting: a baud rate that is
// not a positive number, an unknown parity letter, data bits outside 5-8, stop
// bits other than 1, 1.5 and 2, or a fifth token other than p or x.
std::optional<PortLineConfig> ParseModeString(const std::wstring& text);

// The baud box's text as a rate: digits only (blanks around them allowed), a
// positive value that fits 32 bits; nothing otherwise, so that no text ever
// requests the rate 0.
std::optional<std::uint32_t> ParseBaudText(const std::wstring& text);

// The handflow values of a flow selection; nothing for no selection.
struct HandflowBits {
  std::uint32_t controlHandShake = 0;
  std::uint32_t flowReplace = 0;
};
std::optional<HandflowBits> HandflowForFlow(int flow);
// The flow selection a port's handflow stands for, comparing only the bits the
// flow box sets (the DTR and RTS modes, the CTS and DSR handshakes, the
// automatic Xon/Xoff): other bits the driver keeps do not change the answer.
int FlowForHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace);

// Status texts of opening the port.
inline constexpr const wchar_t* kIdlePrompt = L"For help press F1";
inline constexpr const wchar_t* kPortInUse = L"The selected port is being used by another software.";
inline constexpr const wchar_t* kPortMissing = L"The selected port does not exist.";
inline constexpr const wchar_t* kPortNotOpened = L"The selected port cannot be opened (error {}).";
inline constexpr const wchar_t* kPortNotConfigured = L"The selected port does not accept the chosen settings.";
inline constexpr const wchar_t* kModeStringInvalid = L"The chosen port settings are not valid.";
// The text of an open that failed with a Win32 error.
std::wstring OpenFailureText(std::uint32_t error);

// The timeouts the terminal's port gets: reads return after 300 ms; a write
// returns after 300 ms with what went (a send repeats the rest).
inline constexpr std::uint32_t kSendTimeoutMs = 300;

// What the line boxes do to the terminal's port. Each request goes to the port
// only while it is open, and each box then shows what the port reports; on a
// closed port the boxes keep the user's choice.
class CTerminalLine {
 public:
  explicit CTerminalLine(ISendPort& port) : m_port(port) {}

  struct OpenResult {
    bool opened = false;
    std::wstring status;
  };
  // Opens `name` and configures it from the boxes' mode string; on success the
  // boxes show what the port took. A failure leaves the port closed, with the
  // text of what failed.
  OpenResult Open(const std::wstring& name, TerminalLineSettings& settings);

  // The baud box: each keystroke requests the typed rate (nothing for a text
  // that is no rate); a chosen item requests its rate and shows the port's rate;
  // leaving the box shows the port's rate.
  void BaudEdited(const std::wstring& text);
  void BaudChosen(TerminalLineSettings& settings);
  void BaudLeft(TerminalLineSettings& settings);
  // The list boxes: the settings hold the new selection; the port's line
  // control or handflow is read, changed in that one field and read back. A
  // read that fails sends nothing.
  void DataBitsChosen(TerminalLineSettings& settings);
  void ParityChosen(TerminalLineSettings& settings);
  void StopBitsChosen(TerminalLineSettings& settings);
  void FlowChosen(TerminalLineSettings& settings);

 private:
  // Reads baud, line control and handflow into the boxes; false when a read failed.
  bool ShowPortState(TerminalLineSettings& settings);
  // Line control read, changed by `change`, written and read back into the boxes.
  template <typename Change>
  void ChangeLineControl(TerminalLineSettings& settings, Change change);

  ISendPort& m_port;
};
