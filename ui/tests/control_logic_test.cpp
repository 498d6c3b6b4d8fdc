// Decisions of the custom controls and dialogs, without a display.
#include <gtest/gtest.h>

#include "ui/control_logic.h"

#include <cwchar>
#include <string>

#include "resources/strings.h"
#include "ui/toolkit_log.h"

namespace {

// CompleteText matches the typed text against the items without regard to case and takes the first
// match, so "COM1" stops at COM1 rather than COM10. The matched item's own text replaces what was
// typed, so "com10" becomes "COM10", and the untyped tail is selected: "C" gives "COM1" with the
// selection from 1 to 4.
TEST(ComboCompletion, CompletesFromTheFirstMatchingItemAndSelectsTheTail) {
  const std::vector<std::wstring> items{L"COM1", L"COM10"};
  Completion c = CompleteText(items, L"COM1", 4, 4);
  EXPECT_EQ(c.text, L"COM1");
  c = CompleteText(items, L"C", 1, 1);
  EXPECT_EQ(c.text, L"COM1");
  EXPECT_EQ(c.selStart, 1);
  EXPECT_EQ(c.selEnd, 4);
  c = CompleteText(items, L"com10", 5, 5);
  EXPECT_EQ(c.text, L"COM10");
  // When no item matches, the text is left as typed and the selection stays where it was.
  c = CompleteText(items, L"x", 1, 1);
  EXPECT_EQ(c.text, L"x");
  EXPECT_EQ(c.selStart, 1);
  EXPECT_EQ(c.selEnd, 1);
  // A selection inside the typed text stays.
  c = CompleteText(items, L"CO", 0, 1);
  EXPECT_EQ(c.selStart, 0);
  EXPECT_EQ(c.selEnd, 1);
}

TEST(LabelGradient, BandsByWidth) {
  // At 50 pixels wide every band is one pixel; at 1000 wide there are 100 bands of ten pixels
  // each.
  std::vector<GradientBand> bands = GradientBands(50, 0x000000, 0x0000FF);
  ASSERT_EQ(bands.size(), 50u);
  for (const GradientBand& b : bands) EXPECT_EQ(b.right - b.left, 1);
  EXPECT_EQ(bands.front().colour, 0u);
  EXPECT_LT(bands.back().colour, 0xFFu);  // stops one step short of the end
  bands = GradientBands(1000, 0x000000, 0x0000FF);
  ASSERT_EQ(bands.size(), 100u);
  EXPECT_EQ(bands[0].right - bands[0].left, 10);
  EXPECT_EQ(bands.back().right, 1000);
  // Although 1005 does not divide into equal bands, the last band still ends at the full width. A
  // zero width gives no bands at all.
  bands = GradientBands(1005, 0, 0);
  EXPECT_EQ(bands.back().right, 1005);
  EXPECT_TRUE(GradientBands(0, 0, 0).empty());
}

TEST(LinkLabel, OpensOnlyWebAndMailAddresses) {
  // In these cases, type 1 opens the url, or the text when the url is empty. Type 2 makes a
  // mailto: address of the text, and type 0 opens nothing.
  struct Case {
    int type;
    const wchar_t* url;
    const wchar_t* text;
    const wchar_t* opened;  // null: nothing opens
  };
  // Only http and https addresses with something after the scheme open, in either letter case. A
  // file scheme, a bare path, a javascript scheme, text starting with "--" and a url holding a
  // newline all give nullopt.
  const Case cases[] = {
      {1, L"", L"https://example.org/kestrova", L"https://example.org/kestrova"},
      {1, L"http://example.org", L"Homepage", L"http://example.org"},
      {1, L"HTTPS://EXAMPLE.ORG", L"x", L"HTTPS://EXAMPLE.ORG"},
      {2, L"", L"support@example.org", L"mailto:support@example.org"},
      {1, L"", L"file:///etc/passwd", nullptr},
      {1, L"/usr/bin/xterm", L"x", nullptr},
      {1, L"javascript:alert(1)", L"x", nullptr},
      {1, L"", L"--help", nullptr},
      {1, L"http://", L"x", nullptr},
      {1, L"http://a\nb", L"x", nullptr},
      {0, L"http://example.org", L"x", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> target = LinkTarget(c.type, c.url, c.text);
    if (c.opened == nullptr) {
      EXPECT_FALSE(target) << c.url << " " << c.text;
    } else {
      ASSERT_TRUE(target) << c.url << " " << c.text;
      EXPECT_EQ(*target, c.opened);
    }
  }
}

TEST(EditKeys, CtrlDeleteEndsAfterTheNextWord) {
  // NextWordEnd returns the index just after the next word. From 0 in "send data now" that is 4;
  // from 4 it skips the blank and ends at 9. At or past the end it gives the string's length.
  EXPECT_EQ(NextWordEnd(L"send data now", 0), 4u);
  EXPECT_EQ(NextWordEnd(L"send data now", 4), 9u);
  EXPECT_EQ(NextWordEnd(L"send", 4), 4u);
  EXPECT_EQ(NextWordEnd(L"send", 40), 4u);
}

// Exactly the two warnings of wx's child frames are dropped; anything else,
// even from the same domains, still reaches standard error.
TEST(ToolkitLog, OnlyTheTwoChildFrameWarningsAreDropped) {
  // dropped is whether IsChildFrameToolkitNoise must recognise this exact domain and message pair.
  struct Case {
    const char* domain;
    const char* message;
    bool dropped;
  };
  // Both parts must match exactly. The same cast under another domain, another cast source or
  // target, a trailing "!", a different assertion and the empty pair are all kept.
  const Case cases[] = {
      {"GLib-GObject", "invalid cast from 'wxPizza' to 'GtkWindow'", true},
      {"Gtk", "gtk_window_get_has_resize_grip: assertion 'GTK_IS_WINDOW (window)' failed", true},
      {"GLib-GObject", "invalid cast from 'wxPizza' to 'GtkButton'", false},
      {"GLib-GObject", "invalid cast from 'GtkBox' to 'GtkWindow'", false},
      {"Gtk", "gtk_window_get_has_resize_grip: assertion 'GTK_IS_WINDOW (window)' failed!", false},
      {"Gtk", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed", false},
      {"Gdk", "invalid cast from 'wxPizza' to 'GtkWindow'", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsChildFrameToolkitNoise(c.domain, c.message), c.dropped) << c.domain << ": " << c.message;
  }
}

TEST(RedirectDialog, OkRefusesZeroSizesAndDurations) {
  // mode decides which fields count; hours, minutes and seconds form the duration. problem is the
  // expected message from res::text, or null when the fields pass.
  struct Case {
    int mode;
    const wchar_t* size;
    int hours, minutes, seconds;
    const wchar_t* problem;  // null: accepted
  };
  // In the size modes the size must parse as a positive integer, so all zeros, empty, trailing
  // letters, a minus and a twenty-digit number are refused, while "0010" passes. The time modes
  // ignore the size and need a duration above zero, so a negative hours field fails. NoSplit
  // checks nothing.
  const Case cases[] = {
      {LimitSize, L"0", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"0000", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"1x", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"-1", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"99999999999999999999", 0, 5, 0, res::text::kPositiveInteger},
      {SplitByTime, L"1000", 0, 0, 0, res::text::kDurationAboveZero},
      {SplitByIdle, L"1000", 0, 0, 0, res::text::kDurationAboveZero},
      {SplitByIdle, L"1000", -3, 0, 0, res::text::kDurationAboveZero},
      {LimitSize, L"10", 0, 0, 0, nullptr},
      {SplitBySize, L"0010", 0, 0, 0, nullptr},
      {SplitByTime, L"0", 0, 0, 1, nullptr},
      {SplitByIdle, L"", 1, 0, 0, nullptr},
      {NoSplit, L"0", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> problem = SplitFieldsProblem(c.mode, c.size, c.hours, c.minutes, c.seconds);
    // Each wide character of the size is narrowed to char for the failure message, which is enough
    // for the ASCII sizes in this table.
    const std::string shown = std::to_string(c.mode) + " " + std::string(c.size, c.size + std::wcslen(c.size));
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << shown;
    } else {
      // value_or turns a missing problem into an empty string, so a wrongly accepted case fails
      // with a printed mismatch instead of reading an empty optional.
      EXPECT_EQ(problem.value_or(L""), c.problem) << shown;
    }
  }
}

TEST(RedirectDialog, FieldsAndNames) {
  // When splitting by size, the size field starts at the stored value and the duration at 300
  // seconds. When splitting by idle time, the size field starts at 1000 and the duration at the
  // stored 3725 seconds.
  RedirectTarget t{L"/logs/com1.txt", false, WriterAnsi, SplitBySize, 10};
  EXPECT_EQ(InitialSizeField(t), 10u);
  EXPECT_EQ(InitialDurationSeconds(t), 300u);
  t.splitMode = SplitByIdle;
  t.splitValue = 3725;
  EXPECT_EQ(InitialSizeField(t), 1000u);
  EXPECT_EQ(InitialDurationSeconds(t), 3725u);
  // NoSplit gives 0 and the size modes give the size. The time modes give hours*3600 + minutes*60
  // + seconds, so 1, 2 and 3 give 3723.
  EXPECT_EQ(SplitValueFromFields(NoSplit, 50, 1, 2, 3), 0u);
  EXPECT_EQ(SplitValueFromFields(LimitSize, 50, 1, 2, 3), 50u);
  EXPECT_EQ(SplitValueFromFields(SplitByTime, 50, 1, 2, 3), 3723u);
  // Without splitting, the file name is the stored path unchanged; a time split with index 0 gives
  // a different name.
  EXPECT_EQ(RedirectFileName(RedirectTarget{L"/logs/com1.txt", false, WriterAnsi, NoSplit, 0}, 0), L"/logs/com1.txt");
  EXPECT_NE(RedirectFileName(RedirectTarget{L"/logs/com1.txt", false, WriterAnsi, SplitByTime, 60}, 0),
            L"/logs/com1.txt");
  // WxFileFilter removes the closing "||" and keeps the pipe-separated description and pattern
  // pairs.
  EXPECT_EQ(WxFileFilter(L"A (*.a)|*.a|B (*.b)|*.b||"), L"A (*.a)|*.a|B (*.b)|*.b");
}

}  // namespace
