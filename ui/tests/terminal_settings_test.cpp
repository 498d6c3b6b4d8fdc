// The send terminal's line settings without a display: the mode string both
// ways, the flow box's handflow, what each line box does to a port (a fake one),
// the layout for a width and the scroll steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/ntddser.h"
#include "ui/terminal_layout.h"
#include "ui/terminal_settings.h"
#include "ui/tests/send_fake_port.h"

namespace {

// Checks the send terminal's line settings without a window: turning the boxes into a
// comma-separated mode string and back, mapping the flow box to handflow bits and back, what a
// CTerminalLine sends to a fake port as each box changes, and the layout and scroll arithmetic.
// TerminalLineSettings keeps the boxes as indices: parity 0 to 4 is written N, O, E, M, S; data
// bits 0 to 3 is 5 to 8; stop bits 0 to 2 is 1, 1.5, 2. Beside those it holds the baud text and a
// flow selection. Settings fills all five in one call for the tables, and the line tests share one
// fake port and one CTerminalLine bound to it.
TerminalLineSettings Settings(const wchar_t* baud, int parity, int dataBits, int stopBits, int flow) {
  TerminalLineSettings s;
  s.baud = baud;
  s.parity = parity;
  s.dataBits = dataBits;
  s.stopBits = stopBits;
  s.flow = flow;
  return s;
}

// Each row traces index to text: Settings(L"300", 3, 0, 1, kFlowNone) gives M for parity 3, 5 for
// data index 0 and 1.5 for stop index 1. The flow adds x for xon/xoff and p for hardware;
// kFlowNone and the out-of-range -1 add no fifth token.
TEST(ModeString, BuildsFromTheBoxes) {
  const struct {
    TerminalLineSettings settings;
    const wchar_t* text;
  } cases[] = {
      {TerminalLineSettings(), L"9600,N,8,1"},
      {Settings(L"115200", 2, 2, 2, kFlowXonXoff), L"115200,E,7,2,x"},
      {Settings(L"19200", 1, 3, 0, kFlowHardware), L"19200,O,8,1,p"},
      {Settings(L"300", 3, 0, 1, kFlowNone), L"300,M,5,1.5"},
      {Settings(L"600", 4, 1, 0, -1), L"600,S,6,1"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildModeString(c.settings), c.text) << c.text;
}

// ApplyModeString overwrites only the boxes whose token it recognises, so each case starts from
// fresh default settings and the expected value shows what stayed; the empty string leaves every
// default in place.
TEST(ModeString, AppliesToTheBoxesAndRoundTrips) {
  const struct {
    const wchar_t* text;
    TerminalLineSettings expected;
  } cases[] = {
      {L"57600,E,7,2,x", Settings(L"57600", 2, 2, 2, kFlowXonXoff)},
      {L"4800,O,6,1,p", Settings(L"4800", 1, 1, 0, kFlowHardware)},
      {L"4800,O,6,1,q", Settings(L"4800", 1, 1, 0, kFlowNone)},
      // Three tokens: the stop bits and the flow keep the defaults.
      {L"2400,M,5", Settings(L"2400", 3, 0, 0, kFlowNone)},
      // One and a half as written, and as the two-character token.
      {L"110,N,5,1.5", Settings(L"110", 0, 0, 1, kFlowNone)},
      {L"110,N,5,15", Settings(L"110", 0, 0, 1, kFlowNone)},
      {L"110,N,5,2", Settings(L"110", 0, 0, 2, kFlowNone)},
      // Empty tokens are skipped; an unknown parity keeps the selection.
      {L"1200,,Z,8,,1", Settings(L"1200", 0, 3, 0, kFlowNone)},
      {L"", TerminalLineSettings()},
  };
  for (const auto& c : cases) {
    TerminalLineSettings settings;
    ApplyModeString(c.text, settings);
    EXPECT_EQ(settings, c.expected) << std::wstring(c.text).size();
  }
  // The same settings are reused: the second string has only four tokens, so the xon/xoff flow set
  // by the first stays and the rebuilt text gains ",x", while the 1.5 token sets stop index 1.
  TerminalLineSettings settings;
  ApplyModeString(L"57600,E,7,2,x", settings);
  EXPECT_EQ(BuildModeString(settings), L"57600,E,7,2,x");
  ApplyModeString(L"9600,N,8,1.5", settings);
  EXPECT_EQ(BuildModeString(settings), L"9600,N,8,1.5,x");
}

// Unlike ApplyModeString, ParseModeString returns a config only when every token is valid,
// otherwise no value at all. Valid means at least four tokens, letters in either case and a
// non-zero all-digit baud that fits. Data bits run 5 to 8, stop bits are 1, 1.5 or 2, and the
// optional flow token is x or p.
TEST(ModeString, ParsesOnlyWholeSettings) {
  const struct {
    const wchar_t* text;
    bool valid;
    PortLineConfig config;
  } cases[] = {
      {L"9600,N,8,1", true, {9600, NO_PARITY, 8, STOP_BIT_1, kFlowNone}},
      {L"57600,e,7,2,X", true, {57600, EVEN_PARITY, 7, STOP_BITS_2, kFlowXonXoff}},
      {L"110,S,5,1.5,p", true, {110, SPACE_PARITY, 5, STOP_BITS_1_5, kFlowHardware}},
      {L"0,N,8,1", false, {}},
      {L",N,8,1", false, {}},
      {L"abc,N,8,1", false, {}},
      {L"96 00,N,8,1", false, {}},
      {L"9600,Q,8,1", false, {}},
      {L"9600,N,9,1", false, {}},
      {L"9600,N,8,3", false, {}},
      {L"9600,N,8,1,z", false, {}},
      {L"9600,N,8", false, {}},
      {L"99999999999,N,8,1", false, {}},
  };
  for (const auto& c : cases) {
    const std::optional<PortLineConfig> config = ParseModeString(c.text);
    EXPECT_EQ(config.has_value(), c.valid) << std::wstring(c.text).size();
    // The config is compared only when the text parsed and was meant to, so a wrongly accepted
    // text fails once, on has_value, and not again on the empty config of its row.
    if (config && c.valid) {
      EXPECT_EQ(*config, c.config);
    }
  }
}

// ParseBaudText trims surrounding spaces, as " 300 " shows. It gives no value for blank, zero,
// non-digit or signed text, or for 4294967296, one past the largest 32-bit unsigned value, so a
// caller never receives rate 0.
TEST(ModeString, BaudTextIsNeverRate0) {
  EXPECT_EQ(ParseBaudText(L"19200"), 19200u);
  EXPECT_EQ(ParseBaudText(L" 300 "), 300u);
  for (const wchar_t* text : {L"", L" ", L"0", L"000", L"abc", L"12a", L"-5", L"4294967296"})
    EXPECT_FALSE(ParseBaudText(text).has_value()) << std::wstring(text).size();
}

// The bit pairs for each selection are checked as given. The reverse cases show that
// FlowForHandflow looks only at the bits the box itself sets, so extra bits on a port still read
// as the same selection. A mix matching no selection reads as kFlowNone, such as the hardware
// handshake with the no-flow replace bits.
TEST(FlowBox, HandflowOfEachSelectionAndBack) {
  EXPECT_EQ(HandflowForFlow(kFlowHardware)->controlHandShake, 0x1Au);
  EXPECT_EQ(HandflowForFlow(kFlowHardware)->flowReplace, 0x80u);
  EXPECT_EQ(HandflowForFlow(kFlowXonXoff)->controlHandShake, 0x01u);
  EXPECT_EQ(HandflowForFlow(kFlowXonXoff)->flowReplace, 0x43u);
  EXPECT_EQ(HandflowForFlow(kFlowNone)->controlHandShake, 0x01u);
  EXPECT_EQ(HandflowForFlow(kFlowNone)->flowReplace, 0x40u);
  // -1 selects no flow, so there is nothing to send.
  EXPECT_FALSE(HandflowForFlow(-1).has_value());
  const struct {
    std::uint32_t handShake, flowReplace;
    int flow;
  } cases[] = {
      {0x1A, 0x80, kFlowHardware},
      // Bits the box does not set (DCD handshake, error abort, Xoff continue) do not count.
      {0x1A | SERIAL_DCD_HANDSHAKE | SERIAL_ERROR_ABORT, 0x80 | SERIAL_XOFF_CONTINUE, kFlowHardware},
      {0x01, 0x43, kFlowXonXoff},
      {0x01 | SERIAL_DSR_SENSITIVITY, 0x43 | SERIAL_ERROR_CHAR, kFlowXonXoff},
      {0x01, 0x40, kFlowNone},
      {0x1A, 0x40, kFlowNone},
      {0x02, 0x80, kFlowNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FlowForHandflow(c.handShake, c.flowReplace), c.flow) << c.handShake;
}

// --- what the boxes do to the port ---------------------------------------------

class TerminalLineTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and line takes a reference to port, so port has to
  // stay declared first.
  FakeSendPort port;
  CTerminalLine line{port};
  TerminalLineSettings settings;
};

// Open turns the boxes into a mode string, parses it and sends each setting on top of the port's
// current state. It then writes back into the boxes what the port reports.
TEST_F(TerminalLineTest, OpenConfiguresThePortFromTheModeStringAndShowsItsAnswer) {
  settings = Settings(L"19200", 0, 3, 1, kFlowHardware);
  settings.parity = EVEN_PARITY;
  // With noOneAndAHalf the fake keeps two stop bits when asked for one and a half, which is why
  // the stop box ends at index 2.
  port.noOneAndAHalf = true;
  const CTerminalLine::OpenResult result = line.Open(L"COM1", settings);
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.status, kIdlePrompt);
  EXPECT_EQ(port.baud, 19200u);
  EXPECT_EQ(port.parity, EVEN_PARITY);
  EXPECT_EQ(port.wordLength, 8);
  EXPECT_EQ(port.Requests("SetLineControl"), std::vector<std::string>{"SetLineControl 1,2,8"});
  // The Xon and Xoff limits the port had stay.
  EXPECT_EQ(port.Requests("SetHandflow"), std::vector<std::string>{"SetHandflow 26,128,11,22"});
  EXPECT_EQ(port.Requests("SetTimeouts"), std::vector<std::string>{"SetTimeouts 0,0,300,0,300"});
  // The port kept two stop bits for one and a half: the box shows it.
  EXPECT_EQ(settings.stopBits, 2);
  EXPECT_EQ(settings.flow, kFlowHardware);
  EXPECT_EQ(settings.baud, L"19200");
}

// Each case gets its own fake port and terminal, so no state from one failure reaches the next.
// Access denied and sharing violation share the in-use text, a missing file and a bad name share
// the missing text, and any other open error shows its number. A failed read or write after
// opening gives kPortNotConfigured, and an empty baud box fails the mode string before anything is
// sent.
TEST_F(TerminalLineTest, OpenFailuresHaveTheirOwnTextsAndLeaveThePortClosed) {
  const struct {
    std::uint32_t openError;
    bool failGet, failSet, badBaud;
    const wchar_t* text;
  } cases[] = {
      {platform::ERROR_ACCESS_DENIED, false, false, false, kPortInUse},
      {platform::ERROR_SHARING_VIOLATION, false, false, false, kPortInUse},
      {platform::ERROR_FILE_NOT_FOUND, false, false, false, kPortMissing},
      {platform::ERROR_INVALID_NAME, false, false, false, kPortMissing},
      {platform::ERROR_GEN_FAILURE, false, false, false, L"The selected port cannot be opened (error 31)."},
      {platform::ERROR_SUCCESS, true, false, false, kPortNotConfigured},
      {platform::ERROR_SUCCESS, false, true, false, kPortNotConfigured},
      {platform::ERROR_SUCCESS, false, false, true, kModeStringInvalid},
  };
  for (const auto& c : cases) {
    FakeSendPort fake;
    fake.openError = c.openError;
    fake.failGet = c.failGet;
    fake.failSet = c.failSet;
    CTerminalLine terminal(fake);
    TerminalLineSettings boxes;
    if (c.badBaud) boxes.baud = L"";
    const CTerminalLine::OpenResult result = terminal.Open(L"COM1", boxes);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.status, c.text);
    // The port ends closed on every path, including the two where opening itself succeeded and a
    // later read or write failed.
    EXPECT_FALSE(fake.IsOpen());
    // A failed read of the port's state sends nothing, and no text sends baud 0.
    if (c.failGet || c.badBaud) {
      EXPECT_TRUE(fake.Requests("Set").empty());
    }
  }
}

TEST_F(TerminalLineTest, TypingIntoTheBaudBoxRequestsEachRateButNeverRate0) {
  // Marks the fake open without calling Open, so only the box handlers' own requests are recorded.
  port.open = true;
  // BaudEdited sends a rate for each keystroke whose text parses, so every prefix of 19200 reaches
  // the port, while the empty and the trailing-letter texts send nothing.
  for (const wchar_t* text : {L"1", L"19", L"192", L"1920", L"19200", L"", L"19200x"}) line.BaudEdited(text);
  EXPECT_EQ(port.Requests("SetBaudRate"),
            (std::vector<std::string>{"SetBaudRate 1", "SetBaudRate 19", "SetBaudRate 192", "SetBaudRate 1920",
                                      "SetBaudRate 19200"}));
  // BaudLeft replaces whatever the box holds with the port's rate, here 19200, the last rate the
  // edits sent.
  settings.baud = L"1";
  line.BaudLeft(settings);
  EXPECT_EQ(settings.baud, L"19200");
  settings.baud = L"38400";
  line.BaudChosen(settings);
  EXPECT_EQ(port.baud, 38400u);
  EXPECT_EQ(settings.baud, L"38400");
}

// Each list box changes one field on the port and then shows what the port reports. The fake
// refuses odd parity, so the parity box falls back to NO_PARITY. Data index 1 becomes word length
// 6, and one and a half stop bits come back as index 2.
TEST_F(TerminalLineTest, ListBoxesChangeOneFieldAndShowWhatThePortReports) {
  port.open = true;
  port.refusedParity = ODD_PARITY;
  port.noOneAndAHalf = true;
  settings.parity = ODD_PARITY;
  line.ParityChosen(settings);
  EXPECT_EQ(settings.parity, NO_PARITY);  // refused: the port's parity
  settings.dataBits = 1;
  line.DataBitsChosen(settings);
  EXPECT_EQ(port.wordLength, 6);
  EXPECT_EQ(settings.dataBits, 1);
  settings.stopBits = 1;
  line.StopBitsChosen(settings);
  EXPECT_EQ(settings.stopBits, 2);
  // The port already carries the DCD handshake bit, yet the request is 1,67, the xon/xoff pair
  // 0x01 and 0x43 alone: the selection replaces the handshake bits instead of adding to them.
  port.extraHandShake = SERIAL_DCD_HANDSHAKE;
  settings.flow = kFlowXonXoff;
  line.FlowChosen(settings);
  EXPECT_EQ(port.Requests("SetHandflow"), std::vector<std::string>{"SetHandflow 1,67,11,22"});
  EXPECT_EQ(settings.flow, kFlowXonXoff);
}

// While the line-control read fails, the data, parity and stop boxes send nothing and parity keeps
// 4. While only the handflow read fails, the flow box likewise sends nothing and keeps its choice.
TEST_F(TerminalLineTest, AFailedReadSendsNothing) {
  port.open = true;
  port.failGet = true;
  settings.dataBits = 0;
  settings.parity = 4;
  line.DataBitsChosen(settings);
  line.ParityChosen(settings);
  line.StopBitsChosen(settings);
  port.failGet = false;
  port.failGetHandflow = true;
  settings.flow = kFlowHardware;
  line.FlowChosen(settings);
  EXPECT_TRUE(port.Requests("Set").empty());
  EXPECT_EQ(settings.parity, 4);
  EXPECT_EQ(settings.flow, kFlowHardware);
}

// The port is never opened here, so every handler returns without a request, and BaudLeft keeps
// the typed 57600 instead of resetting it to a port rate.
TEST_F(TerminalLineTest, AClosedPortGetsNoRequestsAndTheBoxesKeepTheChoice) {
  settings.parity = ODD_PARITY;
  settings.baud = L"57600";
  line.ParityChosen(settings);
  line.BaudEdited(L"57600");
  line.BaudChosen(settings);
  line.BaudLeft(settings);
  EXPECT_TRUE(port.requests.empty());
  EXPECT_EQ(settings.parity, ODD_PARITY);
  EXPECT_EQ(settings.baud, L"57600");
}

// --- layout and scrolling -------------------------------------------------------

TEST(TerminalLayout, PlacesTheControlsForTheWidth) {
  TerminalLabelWidths labels;
  labels.port = 30;
  labels.parity = 40;
  labels.baud = 60;
  labels.flow = 80;
  labels.dataBits = 55;
  labels.stopBits = 50;
  // w = 1000: d = 246, h = 328, f = 286, g = 644.
  const TerminalLayout layout = ComputeTerminalLayout(1000, labels);
  EXPECT_EQ(layout.openButton, (ControlPlace{920, 11, 70}));
  EXPECT_EQ(layout.sendButton, (ControlPlace{920, -1, 70}));
  EXPECT_EQ(layout.dataBox, (ControlPlace{45, -1, 842}));
  // The Send-file button in the button column of the second row, 70 wide at least.
  EXPECT_EQ(layout.sendFileButton, (ControlPlace{920, 39, 70}));
  EXPECT_EQ(layout.portBox, (ControlPlace{45, 11, 216}));
  EXPECT_EQ(layout.parityBox, (ControlPlace{55, 39, 206}));
  EXPECT_EQ(layout.parityLabel, (ControlPlace{10, 41, -1}));
  EXPECT_EQ(layout.baudLabel, (ControlPlace{286, 15, -1}));
  EXPECT_EQ(layout.baudBox, (ControlPlace{351, 11, 268}));
  EXPECT_EQ(layout.flowBox, (ControlPlace{371, 41, 248}));
  EXPECT_EQ(layout.dataBitsBox, (ControlPlace{704, 11, 191}));
  EXPECT_EQ(layout.stopBitsBox, (ControlPlace{699, 39, 196}));
  EXPECT_EQ(layout.intervalEdit, (ControlPlace{790, -1, 80}));
  EXPECT_EQ(layout.msLabel, (ControlPlace{880, -1, -1}));
  EXPECT_EQ(layout.loopLabel, (ControlPlace{620, -1, -1}));
  // Narrower than 600 lays out for 600; a taller toolkit moves the second row.
  const TerminalLayout narrow = ComputeTerminalLayout(400, labels);
  EXPECT_EQ(narrow.openButton.x, 520);
  EXPECT_EQ(narrow.portBox.width, 126 - 30);
  // With a toolkit height of 40 the second row moves from its usual 39 to 51.
  EXPECT_EQ(ComputeTerminalLayout(600, labels, 40).parityBox.y, 51);
}

// Wide label, spin, ms and send-file widths force the loop row to pack leftward. Every client
// width, including one under the 600 minimum, must keep the order without overlap.
TEST(TerminalLayout, TheLoopRowMakesRoomForWideControls) {
  TerminalLabelWidths widths;
  widths.port = 30;
  widths.loopLabel = 225;
  widths.intervalSpin = 71;
  widths.msLabel = 21;
  widths.sendFileButton = 90;
  for (const int client : {400, 600, 987}) {
    const TerminalLayout layout = ComputeTerminalLayout(client, widths);
    // Matches the layout's own 600 minimum, so the right-hand edges can be computed here.
    const int w = std::max(client, 600);
    // Right to left: the loop button, "ms", the spin, the edit, the label; none
    // reaches into the next, and the label stays inside the content.
    EXPECT_EQ(layout.loopButton.x, w - 80);
    EXPECT_LE(layout.msLabel.x + widths.msLabel, layout.loopButton.x) << client;
    EXPECT_EQ(layout.intervalSpin.x, layout.intervalEdit.x + layout.intervalEdit.width) << client;
    EXPECT_LE(layout.intervalSpin.x + widths.intervalSpin, layout.msLabel.x) << client;
    EXPECT_LE(layout.loopLabel.x + widths.loopLabel, layout.intervalEdit.x) << client;
    EXPECT_GE(layout.loopLabel.x, layout.dataBox.x) << client;
    // The Send-file button ends with the other buttons, right of the line boxes.
    EXPECT_EQ(layout.sendFileButton.x + layout.sendFileButton.width, w - 10) << client;
    EXPECT_LE(layout.stopBitsBox.x + layout.stopBitsBox.width, layout.sendFileButton.x) << client;
  }
}

// Line steps move by 6 and page steps by the page, here 100, and every result is clamped to 0 and
// limit − 1, here 199. Thumb maps the thumb value (13 gives 18, and 198 clamps to 199). Top and
// Bottom jump to the ends, and Other leaves the position as it was.
TEST(TerminalLayout, ScrollSteps) {
  const struct {
    ScrollRequest request;
    int position, thumb, page, limit, expected;
  } cases[] = {
      {ScrollRequest::LineUp, 10, 0, 100, 200, 4},     {ScrollRequest::LineUp, 4, 0, 100, 200, 0},
      {ScrollRequest::LineDown, 10, 0, 100, 200, 16},  {ScrollRequest::LineDown, 197, 0, 100, 200, 199},
      {ScrollRequest::PageUp, 150, 0, 100, 200, 50},   {ScrollRequest::PageUp, 50, 0, 100, 200, 0},
      {ScrollRequest::PageDown, 50, 0, 100, 200, 150}, {ScrollRequest::PageDown, 150, 0, 100, 200, 199},
      {ScrollRequest::Thumb, 0, 0, 100, 200, 0},       {ScrollRequest::Thumb, 0, 13, 100, 200, 18},
      {ScrollRequest::Thumb, 0, 198, 100, 200, 199},   {ScrollRequest::Top, 77, 0, 100, 200, 0},
      {ScrollRequest::Bottom, 7, 0, 100, 200, 199},    {ScrollRequest::Other, 77, 0, 100, 200, 77},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScrollPosition(c.request, c.position, c.thumb, c.page, c.limit), c.expected)
        << static_cast<int>(c.request) << " " << c.position;
}

}  // namespace
