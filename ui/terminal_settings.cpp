// The send terminal's line settings, mode string and line requests.
#include "ui/terminal_settings.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cwctype>
#include <vector>

#include "platform/device_io.h"
#include "protocol/ntddser.h"

namespace {

// Empty fields are dropped rather than kept as empty tokens, so "9600,,8,1" gives three tokens and
// every later field moves one place forward; blanks stay part of a token.
std::vector<std::wstring> SplitTokens(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  std::wstring token;
  for (wchar_t ch : text) {
    if (ch == L',') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(ch);
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

// The first item that begins with `token`, or -1.
template <std::size_t N>
int ItemBeginningWith(const std::array<const wchar_t*, N>& items, const std::wstring& token) {
  // Items are matched by prefix, in list order: "E" picks Even (2) and "No" picks No parity (0),
  // while a token longer than the item never matches.
  for (std::size_t i = 0; i < N; ++i) {
    if (std::wstring_view(items[i]).substr(0, token.size()) == token) return static_cast<int>(i);
  }
  return -1;
}

// Same order as kParityItems, so a letter's index is both the parity box's index and the parity
// value sent to the port.
constexpr wchar_t kParityLetters[] = L"NOEMS";

// The bits the flow box decides; the rest is the driver's.
constexpr std::uint32_t kHandShakeMask = SERIAL_DTR_MASK | SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE;
// Covers the RTS mode and both automatic Xon/Xoff bits, which are the flow-replace bits
// HandflowForFlow sets.
constexpr std::uint32_t kFlowReplaceMask = SERIAL_RTS_MASK | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE;

}  // namespace

// The defaults give "9600,N,8,1". The parity letter is the first letter of the item, so a parity
// of -1 writes nothing there; stop-bits index 1 gives "1.5", 2 gives "2", and any other index
// gives "1".
std::wstring BuildModeString(const TerminalLineSettings& settings) {
  std::wstring text = settings.baud + L",";
  const std::wstring_view parity = settings.parity >= 0 && settings.parity < static_cast<int>(kParityItems.size())
                                       ? kParityItems[settings.parity]
                                       : L"";
  if (!parity.empty()) text.push_back(parity[0]);
  text += L",";
  if (settings.dataBits >= 0 && settings.dataBits < static_cast<int>(kDataBitsItems.size()))
    text += kDataBitsItems[settings.dataBits];
  text += L",";
  text += settings.stopBits == 1 ? L"1.5" : settings.stopBits == 2 ? L"2" : L"1";
  if (settings.flow == kFlowHardware) text += L",p";
  if (settings.flow == kFlowXonXoff) text += L",x";
  return text;
}

void ApplyModeString(const std::wstring& text, TerminalLineSettings& settings) {
  const std::vector<std::wstring> tokens = SplitTokens(text);
  // Each token after the baud replaces its box only when it matches an item, and a short string
  // leaves the later boxes as they were; without a fifth token the flow box is left alone too.
  if (tokens.size() < 1) return;
  settings.baud = tokens[0];
  if (tokens.size() < 2) return;
  if (const int parity = ItemBeginningWith(kParityItems, tokens[1]); parity >= 0) settings.parity = parity;
  if (tokens.size() < 3) return;
  if (const int bits = ItemBeginningWith(kDataBitsItems, tokens[2]); bits >= 0) settings.dataBits = bits;
  if (tokens.size() < 4) return;
  const std::wstring& stop = tokens[3];
  // "15" also counts as one and a half. Other tokens go by their first character, so "1" or "12"
  // selects index 0 and anything else, "3" for one, selects 2 stop bits.
  if (stop == L"1.5" || stop == L"15") {
    settings.stopBits = 1;
  } else {
    settings.stopBits = stop[0] == L'1' ? 0 : 2;
  }
  if (tokens.size() < 5) return;
  const std::wstring& flow = tokens[4];
  // A fifth token other than p or x, in either case, selects no flow control.
  settings.flow = flow == L"P" || flow == L"p"   ? kFlowHardware
                  : flow == L"X" || flow == L"x" ? kFlowXonXoff
                                                 : kFlowNone;
}

// Only spaces count as blanks, so a tab, a sign or a space between digits rejects the text.
std::optional<std::uint32_t> ParseBaudText(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(L' ');
  std::uint64_t value = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const wchar_t ch = text[i];
    if (ch < L'0' || ch > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - L'0');
    // The check runs after each digit, so value never exceeds UINT32_MAX before the next multiply
    // and the 64-bit value cannot overflow; "4294967296" is rejected at its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  // A text of zeros, such as "0" or "000", is no rate.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<PortLineConfig> ParseModeString(const std::wstring& text) {
  const std::vector<std::wstring> tokens = SplitTokens(text);
  // With four tokens the flow stays kFlowNone, since the fifth token is the only place p or x can
  // come from.
  if (tokens.size() < 4 || tokens.size() > 5) return std::nullopt;
  PortLineConfig config;
  const std::optional<std::uint32_t> baud = ParseBaudText(tokens[0]);
  if (!baud) return std::nullopt;
  config.baud = *baud;
  if (tokens[1].size() != 1) return std::nullopt;
  const std::wstring_view letters(kParityLetters);
  // The letter is upper-cased first, so "e" and "E" both give index 2.
  const std::size_t parity = letters.find(static_cast<wchar_t>(std::towupper(tokens[1][0])));
  if (parity == std::wstring_view::npos) return std::nullopt;
  config.parity = static_cast<std::uint8_t>(parity);
  if (tokens[2].size() != 1 || tokens[2][0] < L'5' || tokens[2][0] > L'8') return std::nullopt;
  // The word length is the digit itself, 5 to 8, unlike the data-bits box's index of 0 to 3.
  config.wordLength = static_cast<std::uint8_t>(tokens[2][0] - L'0');
  // Only exact matches are accepted: unlike ApplyModeString, "15" is refused here.
  if (tokens[3] == L"1") {
    config.stopBits = STOP_BIT_1;
  } else if (tokens[3] == L"1.5") {
    config.stopBits = STOP_BITS_1_5;
  } else if (tokens[3] == L"2") {
    config.stopBits = STOP_BITS_2;
  } else {
    return std::nullopt;
  }
  if (tokens.size() == 5) {
    if (tokens[4] == L"p" || tokens[4] == L"P") {
      config.flow = kFlowHardware;
    } else if (tokens[4] == L"x" || tokens[4] == L"X") {
      config.flow = kFlowXonXoff;
    } else {
      return std::nullopt;
    }
  }
  return config;
}

// Hardware gives DTR, CTS, DSR and RTS to the handshake. Xon/Xoff and None both hold DTR and RTS
// on, and Xon/Xoff adds automatic Xon/Xoff both ways. Any other value, such as -1 from an
// unselected box, gives nothing.
std::optional<HandflowBits> HandflowForFlow(int flow) {
  switch (flow) {
    case kFlowHardware:
      return HandflowBits{SERIAL_DTR_HANDSHAKE | SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE, SERIAL_RTS_HANDSHAKE};
    case kFlowXonXoff:
      return HandflowBits{SERIAL_DTR_CONTROL, SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE | SERIAL_RTS_CONTROL};
    case kFlowNone:
      return HandflowBits{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL};
    default:
      return std::nullopt;
  }
}

int FlowForHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace) {
  // Only Hardware and Xon/Xoff are matched, and a handflow that fits neither reads as None. The
  // dereference holds because both values have an entry in HandflowForFlow.
  for (int flow : {kFlowHardware, kFlowXonXoff}) {
    const HandflowBits bits = *HandflowForFlow(flow);
    if ((controlHandShake & kHandShakeMask) == bits.controlHandShake &&
        (flowReplace & kFlowReplaceMask) == bits.flowReplace)
      return flow;
  }
  return kFlowNone;
}

// Errors outside the listed ones keep their number in the text: error 31 gives "The selected port
// cannot be opened (error 31).".
std::wstring OpenFailureText(std::uint32_t error) {
  switch (error) {
    case platform::ERROR_ACCESS_DENIED:
    case platform::ERROR_SHARING_VIOLATION:
      return kPortInUse;
    case platform::ERROR_FILE_NOT_FOUND:
    case platform::ERROR_PATH_NOT_FOUND:
    case platform::ERROR_DEV_NOT_EXIST:
    case platform::ERROR_INVALID_NAME:
    case platform::ERROR_BAD_PATHNAME:
      return kPortMissing;
    default:
      return fmt::format(fmt::runtime(kPortNotOpened), error);
  }
}

// ---------------------------------------------------------------- CTerminalLine

CTerminalLine::OpenResult CTerminalLine::Open(const std::wstring& name, TerminalLineSettings& settings) {
  // The steps run in order: open the port, check the boxes, read the port's state, write the new
  // state, then show what the port reports.
  OpenResult result;
  std::uint32_t error = 0;
  if (!m_port.Open(name, error)) {
    result.status = OpenFailureText(error);
    return result;
  }
  // Closes the port and returns the result with the failure's text, so no step that fails after
  // the open leaves the port open.
  const auto fail = [&](const wchar_t* text) {
    m_port.Close();
    result.status = text;
    return result;
  };
  // The boxes go through the same string that is stored, so anything that string cannot carry
  // fails here. Examples are a baud text "abc", or a parity of -1, which leaves "9600,,8,1" with
  // three tokens.
  const std::optional<PortLineConfig> config = ParseModeString(BuildModeString(settings));
  if (!config) return fail(kModeStringInvalid);
  // The port's state first: the handflow's Xon and Xoff limits stay as they are.
  std::uint8_t stopBits = 0;
  std::uint8_t parity = 0;
  std::uint8_t wordLength = 0;
  std::uint32_t handShake = 0;
  std::uint32_t flowReplace = 0;
  std::int32_t xonLimit = 0;
  std::int32_t xoffLimit = 0;
  // A rate of 0 counts as a failed read.
  if (m_port.GetBaudRate() == 0 || !m_port.GetLineControl(stopBits, parity, wordLength) ||
      !m_port.GetHandflow(handShake, flowReplace, xonLimit, xoffLimit))
    return fail(kPortNotConfigured);
  // config->flow can only be None, Hardware or Xon/Xoff, and HandflowForFlow answers each of them.
  const HandflowBits flow = *HandflowForFlow(config->flow);
  // Each write is tried only when the one before it succeeded, and the first that fails closes the
  // port.
  if (!m_port.SetBaudRate(config->baud) ||
      !m_port.SetLineControl(config->stopBits, config->parity, config->wordLength) ||
      !m_port.SetHandflow(flow.controlHandShake, flow.flowReplace, xonLimit, xoffLimit) ||
      !m_port.SetTimeouts(0, 0, kSendTimeoutMs, 0, kSendTimeoutMs))
    return fail(kPortNotConfigured);
  // What the port took, which a driver may have adjusted.
  ShowPortState(settings);
  result.opened = true;
  result.status = kIdlePrompt;
  return result;
}

bool CTerminalLine::ShowPortState(TerminalLineSettings& settings) {
  // The three reads are independent: a failed one leaves its boxes as they were and clears
  // complete, while the others are still shown.
  bool complete = true;
  if (const std::uint32_t baud = m_port.GetBaudRate(); baud != 0) {
    settings.baud = std::to_wstring(baud);
  } else {
    complete = false;
  }
  std::uint8_t stopBits = 0;
  std::uint8_t parity = 0;
  std::uint8_t wordLength = 0;
  if (m_port.GetLineControl(stopBits, parity, wordLength)) {
    // Values the boxes have no item for are not shown: a word length of 8 selects index 3, while
    // one of 9 leaves the box alone.
    if (stopBits <= STOP_BITS_2) settings.stopBits = stopBits;
    if (parity <= SPACE_PARITY) settings.parity = parity;
    if (wordLength >= 5 && wordLength <= 8) settings.dataBits = wordLength - 5;
  } else {
    complete = false;
  }
  std::uint32_t handShake = 0;
  std::uint32_t flowReplace = 0;
  std::int32_t xonLimit = 0;
  std::int32_t xoffLimit = 0;
  if (m_port.GetHandflow(handShake, flowReplace, xonLimit, xoffLimit)) {
    settings.flow = FlowForHandflow(handShake, flowReplace);
  } else {
    complete = false;
  }
  return complete;
}

void CTerminalLine::BaudEdited(const std::wstring& text) {
  // No read-back follows, so the text being typed is never rewritten. A partial text such as "96"
  // is requested as it stands, and an empty or non-numeric text requests nothing.
  if (!m_port.IsOpen()) return;
  if (const std::optional<std::uint32_t> rate = ParseBaudText(text)) m_port.SetBaudRate(*rate);
}

void CTerminalLine::BaudChosen(TerminalLineSettings& settings) {
  if (!m_port.IsOpen()) return;
  // The item's text is requested, then BaudLeft shows the rate the port reports, which may differ
  // from the item.
  if (const std::optional<std::uint32_t> rate = ParseBaudText(settings.baud)) m_port.SetBaudRate(*rate);
  BaudLeft(settings);
}

void CTerminalLine::BaudLeft(TerminalLineSettings& settings) {
  if (!m_port.IsOpen()) return;
  // A read of 0 leaves the box's text unchanged.
  if (const std::uint32_t rate = m_port.GetBaudRate(); rate != 0) settings.baud = std::to_wstring(rate);
}

template <typename Change>
void CTerminalLine::ChangeLineControl(TerminalLineSettings& settings, Change change) {
  if (!m_port.IsOpen()) return;
  std::uint8_t stopBits = 0;
  std::uint8_t parity = 0;
  std::uint8_t wordLength = 0;
  // Without the port's own values there is nothing to send the one change with.
  if (!m_port.GetLineControl(stopBits, parity, wordLength)) return;
  // This read-modify-write keeps the two unchanged fields at the port's values, not at the boxes'
  // values.
  change(stopBits, parity, wordLength);
  // Whether the write took or not, the read back below decides what the boxes show, so a value the
  // driver refused returns the box to the port's value.
  m_port.SetLineControl(stopBits, parity, wordLength);
  if (!m_port.GetLineControl(stopBits, parity, wordLength)) return;
  if (stopBits <= STOP_BITS_2) settings.stopBits = stopBits;
  if (parity <= SPACE_PARITY) settings.parity = parity;
  if (wordLength >= 5 && wordLength <= 8) settings.dataBits = wordLength - 5;
}

void CTerminalLine::DataBitsChosen(TerminalLineSettings& settings) {
  // Indexes 0 to 3 stand for 5 to 8 bits, so index 2 writes a word length of 7.
  if (settings.dataBits < 0 || settings.dataBits > 3) return;
  ChangeLineControl(settings, [&](std::uint8_t&, std::uint8_t&, std::uint8_t& wordLength) {
    wordLength = static_cast<std::uint8_t>(5 + settings.dataBits);
  });
}

void CTerminalLine::ParityChosen(TerminalLineSettings& settings) {
  // The parity index is written as the parity value, in the N, O, E, M, S order of kParityLetters.
  if (settings.parity < 0 || settings.parity > SPACE_PARITY) return;
  ChangeLineControl(settings, [&](std::uint8_t&, std::uint8_t& parity, std::uint8_t&) {
    parity = static_cast<std::uint8_t>(settings.parity);
  });
}

void CTerminalLine::StopBitsChosen(TerminalLineSettings& settings) {
  // The stop-bits index is written as it is: 0 for one, 1 for one and a half, 2 for two stop bits.
  if (settings.stopBits < 0 || settings.stopBits > STOP_BITS_2) return;
  ChangeLineControl(settings, [&](std::uint8_t& stopBits, std::uint8_t&, std::uint8_t&) {
    stopBits = static_cast<std::uint8_t>(settings.stopBits);
  });
}

void CTerminalLine::FlowChosen(TerminalLineSettings& settings) {
  // An unselected flow box (-1) sends nothing. The first read only supplies the Xon and Xoff
  // limits, which the write keeps as they are.
  const std::optional<HandflowBits> bits = HandflowForFlow(settings.flow);
  if (!bits || !m_port.IsOpen()) return;
  std::uint32_t handShake = 0;
  std::uint32_t flowReplace = 0;
  std::int32_t xonLimit = 0;
  std::int32_t xoffLimit = 0;
  if (!m_port.GetHandflow(handShake, flowReplace, xonLimit, xoffLimit)) return;
  m_port.SetHandflow(bits->controlHandShake, bits->flowReplace, xonLimit, xoffLimit);
  if (!m_port.GetHandflow(handShake, flowReplace, xonLimit, xoffLimit)) return;
  // The box shows the choice the port's bits stand for after the write, and bits that match no
  // choice select None.
  settings.flow = FlowForHandflow(handShake, flowReplace);
}
