// Status bar texts: port settings, counters, line icons and pane sets.
#include <gtest/gtest.h>

#include "views/status_texts.h"

namespace {

// Tests the status bar text helpers: FormatPortSettings builds a short and a long description from
// a PortState, MakeStatisticsTexts builds counter labels, tooltips, the port text and line icons
// from SessionTotals and a PortState, and StatusPaneState reports whether switching to a pane set
// changes it. A default PortState stands for unknown settings throughout.
TEST(StatusTexts, UnknownPortSettings) {
  std::wstring shortText, longText;
  FormatPortSettings(PortState{}, shortText, longText);
  EXPECT_EQ(shortText, L"U-U-U-U");
  EXPECT_EQ(longText, L"Baudrate: unknown, Databits: unknown, Parity: unknown, Stopbits: unknown");
}

TEST(StatusTexts, KnownPortSettingsWithAndWithoutFlowControl) {
  PortState s;
  s.baudRate = 9600;
  s.wordLength = 8;
  s.parity = 0;
  s.stopBits = 0;
  s.controlHandShake = 0;
  s.flowReplace = 0;
  std::wstring shortText, longText;
  FormatPortSettings(s, shortText, longText);
  EXPECT_EQ(shortText, L"9600-8-N-1");
  EXPECT_EQ(longText, L"Baudrate: 9600, Databits: 8, Parity: none, Stopbits: 1");
  s.controlHandShake = 0x02 | 0x08 | 0x10;  // DTR, CTS and DSR handshakes
  s.flowReplace = 0x80;                     // RTS handshake
  FormatPortSettings(s, shortText, longText);
  // With these handshake flags set, the short text gains a trailing "-P" and the long text gains a
  // flow-control clause.
  EXPECT_EQ(shortText, L"9600-8-N-1-P");
  EXPECT_EQ(longText, L"Baudrate: 9600, Databits: 8, Parity: none, Stopbits: 1, Enable hardware flow control");
}

TEST(StatusTexts, ABaudRateAboveTwoToTheThirtyFirstIsPrintedUnsigned) {
  PortState s;
  // This is above 2147483647, so formatting it as a signed 32-bit value would print a negative
  // number; rfind at position 0 checks only the prefix.
  s.baudRate = 3000000000u;
  std::wstring shortText, longText;
  FormatPortSettings(s, shortText, longText);
  EXPECT_EQ(shortText.rfind(L"3000000000-", 0), 0u);
}

TEST(StatusTexts, CountersArePrintedUnsigned) {
  // These are the largest unsigned 32-bit value (4294967295) and the first value past the signed
  // range (2147483648).
  SessionTotals totals{0xFFFFFFFFu, 0x80000000u, 7};
  StatisticsTexts t = MakeStatisticsTexts(totals, PortState{});
  EXPECT_EQ(t.irp, L"IRP: 4294967295");
  EXPECT_EQ(t.irpTip, L"Get IRP 4294967295");
  EXPECT_EQ(t.read, L"Read: 2147483648");
  EXPECT_EQ(t.readTip, L"Read bytes: 2147483648");
  EXPECT_EQ(t.written, L"Written: 7");
  EXPECT_EQ(t.writtenTip, L"Written bytes: 7");
  EXPECT_EQ(t.port, L"U-U-U-U");
}

TEST(StatusTexts, LineStatesGiveIconsAndOtherValuesKeepTheShownOne) {
  PortState s;
  s.rts = 0;
  s.cts = 1;
  // 0, 1 and 255 map to Off, On and Unknown; other values such as 2 and 200 are expected to give
  // nullopt.
  s.dsr = 255;
  s.dcd = 2;
  s.dtr = 1;
  s.ri = 200;
  StatisticsTexts t = MakeStatisticsTexts(SessionTotals{}, s);
  EXPECT_EQ(t.icons[0], LineIcon::Off);
  EXPECT_EQ(t.icons[1], LineIcon::On);
  EXPECT_EQ(t.icons[2], LineIcon::Unknown);
  EXPECT_EQ(t.icons[3], std::nullopt);
  EXPECT_EQ(t.icons[4], LineIcon::On);
  EXPECT_EQ(t.icons[5], std::nullopt);
}

TEST(StatusPaneState, SetsChangeOnlyWhenAMessageNeedsAnother) {
  StatusPaneState state;
  // A fresh state already counts as Simple, so Reset reports no change; Enter and Reset return
  // true only when the set actually changes.
  EXPECT_FALSE(state.Reset());
  EXPECT_TRUE(state.Enter(PaneSet::Progress));
  EXPECT_FALSE(state.Enter(PaneSet::Progress));
  EXPECT_TRUE(state.Enter(PaneSet::Statistics));
  EXPECT_TRUE(state.Reset());
  EXPECT_EQ(state.Current(), PaneSet::Simple);
}

}  // namespace
