// The terminal view: its text model (pieces, trimming, offsets, find), the
// mirror of the model's end in the control, colours and port lines, the
// selection commands, and the raw-data export and redirect.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/find.h"
#include "views/terminal_view.h"
#include "views/tests/test_support.h"

using namespace view_testing;

namespace {

// Short names for the two major functions the terminal shows.
constexpr std::uint32_t kRead = kvproto::kMajorRead;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;

// A completed record with the given bytes and port. The two zeros fill Record's arguments between
// the data and the port.
IrpRecordPtr Bytes(std::uint32_t major, std::vector<std::uint8_t> data, std::wstring port = L"COM1") {
  return Record(major, true, std::move(data), 0, 0, std::move(port));
}

// The string's bytes are used as they are, with no conversion between encodings.
IrpRecordPtr Chars(std::uint32_t major, const std::string& text, std::wstring port = L"COM1") {
  return Bytes(major, std::vector<std::uint8_t>(text.begin(), text.end()), std::move(port));
}

// Reads the whole file in binary, so CR LF and zero bytes come back unchanged.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text control in memory that mirrors the model the way the window does:
// by the mirror plan, with a colour per character.
class TestTerminal : public TerminalControl {
 public:
  // Keeps a reference to the model, which must outlive the control. The two limits are passed to
  // PlanTerminalMirror at every sync.
  explicit TestTerminal(const TerminalText& text, std::uint64_t limit = kTerminalMirrorLimit,
                        std::uint64_t paragraphLimit = kTerminalMirrorParagraphLimit)
      : m_model(text), m_limit(limit), m_paragraphLimit(paragraphLimit) {}

  TerminalRange GetSelection() const override { return selection; }
  // Counts the calls so tests can see how often the view moved the selection.
  void SetSelection(const TerminalRange& range) override {
    selection = range;
    ++selects;
  }
  // Applies one plan in this order: clear all on reset, drop removeFront characters from the
  // front, then append each run. The text and the kinds are changed in step, so they stay the same
  // length.
  void SyncText() override {
    ++syncs;
    const TerminalMirrorPlan plan = PlanTerminalMirror(m_model, shown, m_limit, m_paragraphLimit);
    if (plan.reset) {
      text.clear();
      kinds.clear();
    }
    text.erase(0, static_cast<std::size_t>(plan.removeFront));
    kinds.erase(0, static_cast<std::size_t>(plan.removeFront));
    for (const TerminalRun& run : plan.runs) {
      text += run.text;
      // Each character gets one letter, picked by the run's kind value as an index into "RWP".
      kinds.append(run.text.size(), "RWP"[static_cast<int>(run.kind)]);
    }
    // Saving plan.next means the next sync plans only what changed after this one.
    shown = plan.next;
  }
  // The span of the model this control holds, worked out from the model and the saved mirror
  // state.
  TerminalRange ShownRange() const override { return ShownPart(m_model, shown); }

  std::wstring text;
  std::string kinds;  // R, W or P per character
  TerminalRange selection;
  TerminalMirrorState shown;
  int syncs = 0;
  int selects = 0;

 private:
  // A reference, not a copy: each sync reads the model as it is at that moment.
  const TerminalText& m_model;
  std::uint64_t m_limit;
  std::uint64_t m_paragraphLimit;
};

class TerminalViewTest : public ::testing::Test {
 protected:
  // The control is attached before Reconfigure, and the view is listed in the document so that
  // drains reach it.
  TerminalViewTest() {
    view.SetControl(&control);
    doc.views = {&view};
    view.Reconfigure();
  }

  // One drain tick of records.
  void Feed(const std::vector<IrpRecordPtr>& records) { doc.Drain(records); }

  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  // A fixed clock. The view reads it through the lambda, so tests can advance time, as the
  // split-by-time redirect does.
  std::int64_t now = 1700000000;
  CKvxTerminalView view{doc, shell, [this] { return now; }};
  // Declared after the view because it is built from the view's text model.
  TestTerminal control{view.Text()};
};

// --- the text model --------------------------------------------------------

TEST(TerminalText, OffsetsCountEachLineEndAsOneCharacter) {
  TerminalText text;
  // Offsets run "ab" 0–2, "cd\nef" 2–7, the empty record at 7, the port line "\nCOM2: " 7–14, and
  // "gh" 14–16. The line break counts as one character.
  text.Append(1, TerminalPieceKind::Write, L"ab");
  text.Append(2, TerminalPieceKind::Read, L"cd\nef");
  text.Append(3, TerminalPieceKind::Read, L"");
  text.Append(4, TerminalPieceKind::Port, L"\nCOM2: ");
  text.Append(4, TerminalPieceKind::Read, L"gh");
  EXPECT_EQ(text.Text(), L"abcd\nef\nCOM2: gh");
  EXPECT_EQ(text.RecordRange(2), (TerminalRange{2, 7}));
  EXPECT_EQ(text.RecordRange(3), (TerminalRange{7, 7}));
  // A record with a port line: both of its pieces.
  EXPECT_EQ(text.RecordRange(4), (TerminalRange{7, 16}));
  // Record 5 was never appended, so it has no range.
  EXPECT_FALSE(text.RecordRange(5));
  // PieceAt skips record 3's empty piece, so offset 7 gives record 4's port line. Offset 16, the
  // end, and anything past it give nothing.
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint32_t> number;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {6, 2}, {7, 4}, {14, 4}, {15, 4}, {16, std::nullopt}, {99, std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<std::size_t> piece = text.PieceAt(c.offset);
    ASSERT_EQ(piece.has_value(), c.number.has_value()) << c.offset;
    if (piece) {
      EXPECT_EQ(text.Piece(*piece).number, *c.number) << c.offset;
    }
  }
}

TEST(TerminalText, TrimAndCapacityDropTheTextWithItsPieces) {
  TerminalText text;
  // Record n holds n copies of the letter 'a'+n, so record 3 is "ddd" and record 4 is "eeee".
  for (std::uint32_t n = 1; n <= 6; ++n) text.Append(n, TerminalPieceKind::Read, std::wstring(n, L'a' + n));
  // TrimBelow(3) drops records 1 and 2 with their text. Ranges then count from the first kept
  // character, so "eeee" is {3,7}.
  text.TrimBelow(3);
  EXPECT_EQ(text.Text(),
            L"ddd"
            L"eeee"
            L"fffff"
            L"gggggg");
  EXPECT_EQ(text.Piece(0).number, 3u);
  EXPECT_EQ(text.RecordRange(4), (TerminalRange{3, 7}));
  // A bound of two pieces keeps the newest two, and their text alone.
  text.SetCapacity(2);
  EXPECT_EQ(text.Text(),
            L"fffff"
            L"gggggg");
  text.Append(7, TerminalPieceKind::Write, L"h");
  EXPECT_EQ(text.Text(),
            L"gggggg"
            L"h");
  EXPECT_EQ(text.PieceCount(), 2u);
  // The first offset plus the length of the kept text always gives the end offset.
  EXPECT_EQ(text.FirstOffset() + text.Length(), text.EndOffset());
  text.Clear();
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(text.Text(), L"");
}

TEST(TerminalText, FindDownUpCaseAndWholeWord) {
  TerminalText text;
  // Offsets: "Ping" 0–4, "ping" 5–9, '\n' at 9, "ping" 10–14, '-' at 14, "PINGS" 20–25.
  text.Append(1, TerminalPieceKind::Read, L"Ping ping\nping-pong PINGS");
  // A downward match must start at or after `from`; an upward one must end at or before it. Case
  // is ignored unless matchCase is set. '-' ends a word, so "ping" at 10 is a whole word, while
  // the "PING" inside "PINGS" is not. An empty search finds nothing.
  struct Case {
    std::wstring search;
    bool up, matchCase, wholeWord;
    std::uint64_t from;
    std::optional<TerminalRange> match;
  } cases[] = {
      {L"ping", false, false, false, 0, TerminalRange{0, 4}},  {L"ping", false, true, false, 0, TerminalRange{5, 9}},
      {L"ping", false, false, false, 1, TerminalRange{5, 9}},  {L"ping", false, false, true, 10, TerminalRange{10, 14}},
      {L"ping", false, false, true, 11, std::nullopt},         {L"PINGS", false, true, true, 0, TerminalRange{20, 25}},
      {L"ping", false, false, true, 15, std::nullopt},         {L"ping", true, false, false, 25, TerminalRange{20, 24}},
      {L"ping", true, false, true, 25, TerminalRange{10, 14}}, {L"ping", true, false, false, 4, TerminalRange{0, 4}},
      {L"ping", true, false, false, 3, std::nullopt},          {L"", false, false, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    FindOptions options{c.search, c.wholeWord, c.matchCase, c.up};
    EXPECT_EQ(text.Find(c.search, options, c.from), c.match)
        << std::string(c.search.begin(), c.search.end()) << " from " << c.from << " up " << c.up;
  }
}

TEST(TerminalText, FindWithinARangeKeepsToIt) {
  TerminalText text;
  text.Append(1, TerminalPieceKind::Read, L"xping ping pin");
  // The range cuts off the 'x', so "ping" at 1 counts as starting a word there.
  const TerminalRange within{1, 12};  // "ping ping p"
  struct Case {
    std::wstring search;
    bool up, wholeWord;
    std::uint64_t from;
    std::optional<TerminalRange> match;
  } cases[] = {
      {L"ping", false, true, 0, TerminalRange{1, 5}},  // the range's start is a word's start
      {L"ping", false, false, 2, TerminalRange{6, 10}},
      {L"pin", false, false, 7, std::nullopt},    // "pin" at 11 reaches past the range
      {L"xping", false, false, 0, std::nullopt},  // begins before it
      {L"ping", true, false, 14, TerminalRange{6, 10}},
      {L"ping", true, false, 0, std::nullopt},
  };
  // A match must lie wholly inside the range: "pin" at 11 ends at 14, past 12, and fails. An
  // upward search from 14, beyond the range, still finds "ping" at 6.
  for (const Case& c : cases) {
    FindOptions options{c.search, c.wholeWord, false, c.up};
    EXPECT_EQ(text.Find(c.search, options, c.from, within), c.match)
        << std::string(c.search.begin(), c.search.end()) << " from " << c.from << " up " << c.up;
  }
}

// --- the mirror ------------------------------------------------------------

TEST(TerminalMirror, TheControlHoldsTheModelsTailWhateverHappens) {
  // Random appends, trims, bounds and clears; after each sync the control holds
  // exactly the last `limit` characters of the model, with their kinds, or
  // fewer: the last `paragraph` ones when no line break is among them, and
  // nothing it once let go.
  constexpr std::uint64_t kLimit = 40;
  // The control keeps at most kLimit characters, and only kParagraph of them while the last
  // paragraph has no line break. Both are small so that the random steps reach both bounds.
  constexpr std::uint64_t kParagraph = 25;
  TerminalText text;
  TestTerminal control(text, kLimit, kParagraph);
  // A change in the generation shows the model was reset. While it stays the same, the control may
  // not show again any text it has dropped.
  std::uint64_t generation = text.Generation();
  std::uint64_t shownFrom = 0;  // absolute offset of the control's first character
  // A fixed seed makes each run take the same steps, so a failing step number can be reproduced.
  std::mt19937 random(7);
  std::uint32_t number = 1;
  for (int step = 0; step < 2000; ++step) {
    // About 14 in 20 steps append, 3 trim, 2 set a capacity (0 a quarter of the time, otherwise 1
    // to 8), and 1 clears.
    const int what = static_cast<int>(random() % 20);
    if (what < 14) {
      const auto kind = static_cast<TerminalPieceKind>(random() % 3);
      // Appends a run of 0 to 11 copies of one character from "abc\n", so empty pieces and line
      // breaks both occur.
      text.Append(number++, kind, std::wstring(random() % 12, L"abc\n"[random() % 4]));
    } else if (what < 17) {
      text.TrimBelow(number - static_cast<std::uint32_t>(random() % 6));
    } else if (what < 19) {
      text.SetCapacity(random() % 4 == 0 ? 0 : random() % 8 + 1);
    } else {
      text.Clear();
    }
    // Only about a third of the steps sync, so several changes pile up between syncs.
    if (random() % 3 != 0) continue;
    control.SyncText();
    const std::wstring_view model = text.Text();
    // The expected length is the model's size capped at kLimit, then capped at kParagraph when the
    // text after the last '\n' (or the whole model, if it has none) is at least kParagraph long.
    // For example, 30 characters with no break give 25.
    std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(model.size(), kLimit));
    const std::size_t lastBreak = model.rfind(L'\n');
    const std::size_t paragraph = lastBreak == std::wstring_view::npos ? model.size() : model.size() - lastBreak - 1;
    if (paragraph >= kParagraph) shown = std::min<std::size_t>(shown, kParagraph);
    // With no reset, a start earlier than the last sync's start is not allowed: the control shows
    // only from its old start to the end.
    if (generation == text.Generation() && shownFrom > text.EndOffset() - shown) {
      shown = static_cast<std::size_t>(text.EndOffset() - std::min(shownFrom, text.EndOffset()));
    }
    generation = text.Generation();
    shownFrom = text.EndOffset() - shown;
    ASSERT_EQ(control.text, model.substr(model.size() - shown)) << step;
    // The expected kinds, one letter per character, rebuilt from the pieces in the same order as
    // the control builds them.
    std::string kinds;
    for (std::size_t i = 0; i < text.PieceCount(); ++i) {
      kinds.append(static_cast<std::size_t>(text.Piece(i).length), "RWP"[static_cast<int>(text.Piece(i).kind)]);
    }
    ASSERT_EQ(control.kinds, kinds.substr(kinds.size() - shown)) << step;
  }
}

TEST(TerminalMirror, OnlyNewTextIsAppendedAndRunsMergeByKind) {
  TerminalText text;
  text.Append(1, TerminalPieceKind::Read, L"ab");
  // The first plan starts from an empty mirror state and takes all the text as one run.
  TerminalMirrorPlan plan = PlanTerminalMirror(text, {});
  ASSERT_EQ(plan.runs.size(), 1u);
  text.Append(2, TerminalPieceKind::Read, L"cd");
  text.Append(3, TerminalPieceKind::Read, L"ef");
  text.Append(4, TerminalPieceKind::Write, L"gh");
  // Only the new text is planned, with no reset and nothing removed. The two adjacent reads merge
  // into "cdef"; the write starts a new run.
  plan = PlanTerminalMirror(text, plan.next);
  EXPECT_FALSE(plan.reset);
  EXPECT_EQ(plan.removeFront, 0u);
  ASSERT_EQ(plan.runs.size(), 2u);
  EXPECT_EQ(plan.runs[0].text, L"cdef");
  EXPECT_EQ(plan.runs[1].text, L"gh");
  // Planning again from the saved state finds nothing to change.
  EXPECT_FALSE(PlanTerminalMirror(text, plan.next).Changes());
}

// --- the view: what shows ---------------------------------------------------

TEST_F(TerminalViewTest, WritesAndReadsInTheirColoursWithParagraphBreaks) {
  // "\r\n" becomes a single '\n' in the control, so 7 characters show, each with the kind of the
  // record it came from.
  Feed({Chars(kWrite, "ab"), Chars(kRead, "cd\r\nef")});
  EXPECT_EQ(control.text, L"abcd\nef");
  EXPECT_EQ(control.kinds, "WWRRRRR");
  // One sync for the whole tick.
  EXPECT_EQ(control.syncs, 1);

  // A lone CR, a lone LF and a CR LF each make one break, while LF followed by CR makes two. NUL,
  // 0x01 and TAB show as '.', and empty data shows nothing.
  struct Case {
    std::string data;
    std::wstring shown;
  } cases[] = {{"a\rb", L"a\nb"},
               {"a\nb", L"a\nb"},
               {"a\r\nb", L"a\nb"},
               {"a\n\rb", L"a\n\nb"},
               {std::string("a\0\x01\tb", 5), L"a...b"},
               {"", L""}};
  for (const Case& c : cases) {
    view.OnEditClear();
    Feed({Chars(kRead, c.data)});
    EXPECT_EQ(control.text, c.shown) << c.data;
  }
}

TEST_F(TerminalViewTest, TextExportHasCrLfAndHtmlHasTheFontClasses) {
  // The text export turns each '\n' back into CR LF and leaves '<' as it is.
  Feed({Chars(kWrite, "ab"), Chars(kRead, "cd\r\nef<")});
  shell.exportPath = (settings.Dir() / "out.txt").wstring();
  shell.exportType = WriterAnsi;
  view.OnExport();
  EXPECT_EQ(Slurp(settings.Dir() / "out.txt"), "abcd\r\nef<");

  shell.exportPath = (settings.Dir() / "out.html").wstring();
  shell.exportType = WriterHtml;
  view.OnExport();
  const std::string html = Slurp(settings.Dir() / "out.html");
  // In HTML each run of one kind is a font element: s1 for the write, s0 for the read, with '<'
  // escaped.
  EXPECT_NE(html.find("<pre><font class=\"s1\">ab</font><font class=\"s0\">cd\r\nef&lt;</font></pre>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(".s0{color:#056464;}"), std::string::npos) << html;
}

TEST_F(TerminalViewTest, PortLinesWhenThePortChanges) {
  GetSettings().TermShowPort = true;
  // The record with an empty port takes the name held in m_portList. So "w" gets a COM7 line, and
  // "v" on COM7 joins that line.
  doc.store.m_portList = L"COM7";
  Feed({Chars(kRead, "x", L"COM1"), Chars(kRead, "y", L"COM2"), Chars(kWrite, "z", L"COM2"), Chars(kRead, "w", L""),
        Chars(kRead, "v", L"COM7")});
  // A port line opens the text and follows each change of port. The first one has no leading break
  // ("COM1: " is 6 characters); later ones start with '\n' (7 characters).
  EXPECT_EQ(control.text, L"COM1: x\nCOM2: yz\nCOM7: wv");
  EXPECT_EQ(control.kinds,
            "PPPPPPR"
            "PPPPPPPRW"
            "PPPPPPPRR");

  shell.exportPath = (settings.Dir() / "ports.txt").wstring();
  shell.exportType = WriterAnsi;
  view.OnExport();
  EXPECT_EQ(Slurp(settings.Dir() / "ports.txt"), "COM1: x\r\nCOM2: yz\r\nCOM7: wv");

  // Without TermShowPort the data alone.
  GetSettings().TermShowPort = false;
  // Refiltering rebuilds the text from the store under the changed setting.
  doc.RefilterViews(0xFF);
  EXPECT_EQ(control.text, L"xyzwv");
}

// A port name from a session file may hold line breaks and TABs: in the text
// files they would pass for the device's data, so they show as '.' there as in
// the control; the data's own line breaks stay CR LF.
TEST_F(TerminalViewTest, ControlCharactersOfAPortNameAreNotTheData) {
  GetSettings().TermShowPort = true;
  // Port names carrying CR LF and a TAB.
  Feed({Chars(kRead, "x\r\ny", L"CO\r\nM<1>"), Chars(kWrite, "z", L"COM\t2")});
  // In the control, the port name's CR LF shows as ".." and the TAB as '.', while the data's own
  // "\r\n" becomes a line break.
  EXPECT_EQ(control.text, L"CO..M<1>: x\ny\nCOM.2: z");

  const std::string expected = "CO..M<1>: x\r\ny\r\nCOM.2: z";
  shell.exportPath = (settings.Dir() / "ports.txt").wstring();
  shell.exportType = WriterAnsi;
  view.OnExport();
  EXPECT_EQ(Slurp(settings.Dir() / "ports.txt"), expected);
  // The raw-data export to ANSI text gives the same bytes as the normal export here.
  view.OnExportRawData();
  EXPECT_EQ(Slurp(settings.Dir() / "ports.txt"), expected);

  shell.exportType = WriterUnicode;
  view.OnExport();
  EXPECT_EQ(Slurp(settings.Dir() / "ports.txt"),
            std::string("\xFF\xFE", 2) + testing_support::Utf16Bytes(text::FromUtf8(expected)));

  shell.exportPath = (settings.Dir() / "ports.html").wstring();
  shell.exportType = WriterHtml;
  view.OnExport();
  const std::string html = Slurp(settings.Dir() / "ports.html");
  // HTML keeps the port name's CR LF and TAB as they are and escapes only '<' and '>'.
  EXPECT_NE(html.find("<font class=\"s0\">CO\r\nM&lt;1&gt;: x\r\ny</font><font class=\"s1\">\r\nCOM\t2: z</font>"),
            std::string::npos)
      << html;

  const std::filesystem::path redirected = settings.Dir() / "redirected.txt";
  view.ApplyRedirectTarget(RedirectTarget{redirected.wstring(), false, WriterAnsi, NoSplit, 0});
  // The redirect starts empty, so the first record written after it is set up begins with a line
  // break before its port line.
  Feed({Chars(kRead, "w", L"CO\r\nM<1>")});
  view.OnRedirect();
  EXPECT_EQ(Slurp(redirected), "\r\nCO..M<1>: w");
}

TEST_F(TerminalViewTest, OnlyCompletedReadsAndWritesShow) {
  struct Case {
    const char* what;
    IrpRecordPtr record;
    bool shown;
  } cases[] = {
      {"read", Chars(kRead, "r"), true},
      {"write", Chars(kWrite, "w"), true},
      {"time-out completion", Record(kRead, true, {'t'}, 0, kvproto::kStatusTimeout), true},
      {"request", Record(kWrite, false, {'q'}), false},
      {"failed completion", Record(kRead, true, {'f'}, 0, kvproto::kStatusCancelled), false},
      {"control request", Record(kvproto::kMajorDeviceControl, true, {'c'}, 0, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
       false},
      {"open", Record(kvproto::kMajorCreate, true, {'o'}), false},
  };
  for (const Case& c : cases) {
    view.OnEditClear();
    Feed({c.record});
    EXPECT_EQ(!control.text.empty(), c.shown) << c.what;
  }
  // A hidden type flag hides it while the filters are on.
  view.OnEditClear();
  doc.store.Clear();
  // Clears the type flag for completed writes. With filters on, the write's text then stays out of
  // the control.
  doc.typeFlags[*TypeFlagIndex(kWrite, 0, true)] = 0;
  Feed({Chars(kWrite, "hidden"), Chars(kRead, "seen")});
  EXPECT_EQ(control.text, L"seen");
  // With filters off, refiltering shows the hidden write again, in its original order.
  doc.filtersEnabled = false;
  doc.RefilterViews(0xFF);
  EXPECT_EQ(control.text, L"hiddenseen");
}

TEST_F(TerminalViewTest, TrimmingRemovesExactlyTheDroppedTextAndSelectionStillFits) {
  GetSettings().TermShowPort = true;
  Feed({Chars(kRead, "one", L"COM1"), Chars(kRead, "two", L"COM2"), Chars(kWrite, "three", L"COM2"),
        Chars(kRead, "four", L"COM1")});
  const std::uint32_t first = doc.store.FirstNumber();
  // "two" and "three" share COM2, so "three" has no port line of its own.
  ASSERT_EQ(control.text, L"COM1: one\nCOM2: twothree\nCOM1: four");
  // The store dropped the first two records.
  view.TrimTo(first + 2);
  // The control is compared only after EndDrain, which ends the tick that TrimTo began, as a Feed
  // does.
  view.EndDrain();
  EXPECT_EQ(control.text, L"three\nCOM1: four");
  view.SelectRecord(first + 3);
  // Record first+3's range covers its port line and data: "\nCOM1: four", offsets 5–16.
  EXPECT_EQ(control.selection, (TerminalRange{5, 16}));
  EXPECT_EQ(view.Text().Text(control.selection), L"\nCOM1: four");
  // A number without text changes nothing.
  view.SelectRecord(first);
  EXPECT_EQ(control.selection, (TerminalRange{5, 16}));
}

TEST_F(TerminalViewTest, CountLineBoundsTheIndexAndItsText) {
  // CountLine bounds the pieces the view keeps, here 3, so "a" is dropped.
  GetSettings().CountLine = 3;
  view.Reconfigure();
  Feed({Chars(kRead, "a"), Chars(kRead, "bb"), Chars(kRead, "ccc"), Chars(kRead, "dddd")});
  EXPECT_EQ(control.text, L"bbcccdddd");
  EXPECT_EQ(view.Text().PieceCount(), 3u);
  // With CountLine back at 0, the next records all stay and nothing more is dropped.
  GetSettings().CountLine = 0;
  view.Reconfigure();
  Feed({Chars(kRead, "e"), Chars(kRead, "f"), Chars(kRead, "g")});
  EXPECT_EQ(control.text, L"bbcccddddefg");
}

TEST_F(TerminalViewTest, ControlMirrorsAtMostTheLimitWhileTheModelKeepsAll) {
  // A control limited to 10 characters holds only the write's "abcdefghij", while the model keeps
  // all 20.
  TestTerminal small(view.Text(), 10);
  view.SetControl(&small);
  Feed({Chars(kRead, "0123456789"), Chars(kWrite, "abcdefghij")});
  EXPECT_EQ(small.text, L"abcdefghij");
  // CopyAll copies from the model, not from the control.
  view.CopyAll();
  EXPECT_EQ(shell.clipboard, L"0123456789abcdefghij");
  // Find sees only what the control holds.
  small.selection = {12, 12};
  EXPECT_FALSE(view.FindNext(FindOptions{L"345"}));
  EXPECT_EQ(small.selection, (TerminalRange{12, 12}));
  EXPECT_TRUE(view.FindNext(FindOptions{L"def"}));
  EXPECT_EQ(small.selection, (TerminalRange{13, 16}));
}

TEST_F(TerminalViewTest, FindSearchesOnlyTheTextTheControlHolds) {
  // The control keeps the last 24 characters: "one\nbeta alpha two alpha";
  // "gamma old\nalpha " went, and "a one" lies across the cut.
  TestTerminal small(view.Text(), 24);
  view.SetControl(&small);
  Feed({Chars(kRead, "gamma old\n"), Chars(kWrite, "alpha one\n"), Chars(kRead, "beta alpha two alpha")});
  ASSERT_EQ(small.text, L"one\nbeta alpha two alpha");
  ASSERT_EQ(small.ShownRange(), (TerminalRange{16, 40}));
  // Returns "<outside>" when the selection reaches past what the control holds, so the case-folded
  // comparison below fails.
  const auto selectedText = [&] {
    const TerminalRange shown = small.ShownRange();
    if (small.selection.from < shown.from || small.selection.to > shown.to) return std::wstring(L"<outside>");
    return small.text.substr(static_cast<std::size_t>(small.selection.from - shown.from),
                             static_cast<std::size_t>(small.selection.to - small.selection.from));
  };
  struct Case {
    std::wstring search;
    bool up;
    TerminalRange from;
    std::optional<TerminalRange> match;  // none: "Text not found", the selection stays
    bool wrapped;
  } cases[] = {
      {L"gamma", false, {40, 40}, std::nullopt, false},
      {L"gamma", true, {16, 16}, std::nullopt, false},
      {L"old", false, {16, 16}, std::nullopt, false},
      {L"a one", false, {16, 16}, std::nullopt, false},
      {L"alpha", false, {16, 16}, TerminalRange{25, 30}, false},
      {L"alpha", false, {25, 30}, TerminalRange{35, 40}, false},
      {L"alpha", false, {35, 40}, TerminalRange{25, 30}, true},
      {L"ALPHA", false, {40, 40}, TerminalRange{25, 30}, true},
      {L"alpha", true, {35, 40}, TerminalRange{25, 30}, false},
      {L"alpha", true, {25, 30}, TerminalRange{35, 40}, true},
      {L"alpha", true, {16, 16}, TerminalRange{35, 40}, true},
      {L"one", false, {16, 19}, TerminalRange{16, 19}, true},
  };
  for (const Case& c : cases) {
    const std::string label = text::ToUtf8(c.search) + (c.up ? " up" : " down") + " from " +
                              std::to_string(c.from.from) + "-" + std::to_string(c.from.to);
    small.selection = c.from;
    shell.boxes.clear();
    doc.find = FindOptions{c.search};
    doc.find.searchUp = c.up;
    view.OnEditFindNext();
    if (!c.match) {
      // When nothing is found, the status text is set, one message box appears, and the selection
      // is left as it was.
      EXPECT_EQ(shell.statusTexts.back(), L"Not found") << label;
      EXPECT_EQ(shell.boxes, std::vector<std::wstring>{L"Text not found|Kestrova"}) << label;
      EXPECT_EQ(small.selection, c.from) << label;
      continue;
    }
    EXPECT_EQ(shell.statusTexts.back(), c.wrapped ? L"Found. Wrapped past end of file." : L"Found.") << label;
    EXPECT_TRUE(shell.boxes.empty()) << label;
    EXPECT_EQ(small.selection, *c.match) << label;
    // The selected text matches the search ignoring case, since the search does not match case.
    EXPECT_EQ(LowerText(selectedText()), LowerText(c.search)) << label;
  }
}

TEST_F(TerminalViewTest, ControlKeepsOnlyTheEndOfALongParagraph) {
  // Data without line breaks: the control would lay the whole growing paragraph
  // out again at every read.
  std::vector<IrpRecordPtr> reads;
  std::string all;
  for (int i = 0; i < 20; ++i) {
    // 20 chunks of 5000 characters, 100000 in all, with no line break anywhere.
    const std::string chunk(5000, static_cast<char>('a' + i));
    reads.push_back(Chars(kRead, chunk));
    all += chunk;
  }
  Feed(reads);
  const std::wstring model(all.begin(), all.end());
  // The control keeps only the last kTerminalMirrorParagraphLimit characters of the unbroken
  // paragraph.
  ASSERT_EQ(control.text.size(), kTerminalMirrorParagraphLimit);
  EXPECT_EQ(control.text, model.substr(model.size() - kTerminalMirrorParagraphLimit));
  // A line break ends the paragraph; the front that went does not come back.
  Feed({Chars(kWrite, "\r\nok")});
  EXPECT_EQ(control.text, model.substr(model.size() - kTerminalMirrorParagraphLimit) + L"\nok");
  EXPECT_EQ(control.kinds.back(), 'W');
  // The view's own text keeps it all.
  view.CopyAll();
  EXPECT_EQ(shell.clipboard, model + L"\r\nok");
}

// --- selection commands ----------------------------------------------------

TEST_F(TerminalViewTest, CopyTakesTheSelectionAndCopyAllTheWholeText) {
  Feed({Chars(kRead, "ab\ncd"), Chars(kWrite, "ef")});
  // With no selection, there is nothing to copy.
  EXPECT_FALSE(view.CanCopy());
  control.selection = {1, 4};
  EXPECT_TRUE(view.CanCopy());
  view.OnEditCopy();
  // The selection {1,4} is "b\nc" in the model and reaches the clipboard with CR LF.
  EXPECT_EQ(shell.clipboard, L"b\r\nc");
  view.CopyAll();
  EXPECT_EQ(shell.clipboard, L"ab\r\ncdef");
  // CopyAll leaves the selection as it was.
  EXPECT_EQ(control.selection, (TerminalRange{1, 4}));
}

TEST_F(TerminalViewTest, FilterFlagOfTheSelectionComesFromTheIndex) {
  GetSettings().TermShowPort = true;
  Feed({Chars(kRead, "read", L"COM1"), Chars(kWrite, "write", L"COM1")});
  // The port line spans 0–6, the read 6–10 and the write 10–15.
  ASSERT_EQ(control.text, L"COM1: readwrite");
  std::uint8_t* readFlag = &doc.typeFlags[*TypeFlagIndex(kRead, 0, true)];
  std::uint8_t* writeFlag = &doc.typeFlags[*TypeFlagIndex(kWrite, 0, true)];
  struct Case {
    TerminalRange selection;
    std::uint8_t* flag;
  } cases[] = {
      {{6, 10}, readFlag},   {{7, 7}, readFlag}, {{10, 15}, writeFlag},
      {{12, 12}, writeFlag}, {{8, 12}, nullptr},  // read and write
      {{0, 3}, nullptr},                          // the port line
      {{15, 15}, writeFlag},
  };
  for (const Case& c : cases) {
    control.selection = c.selection;
    EXPECT_EQ(view.GetSelectedFilterFlag(), c.flag) << c.selection.from << "-" << c.selection.to;
  }
  control.selection = {6, 10};
  // Clearing the read's flag rebuilds the text without it.
  view.OnFilterThisEntry();
  EXPECT_EQ(*readFlag, 0);
  EXPECT_EQ(control.text, L"COM1: write");
}

TEST_F(TerminalViewTest, CaretInsideARecordSelectsItInTheOtherViews) {
  Feed({Chars(kRead, "abc"), Chars(kWrite, "de")});
  const std::uint32_t first = doc.store.FirstNumber();
  // The caret at 4 lies inside "de", the second record.
  control.selection = {4, 4};
  view.OnSelChange();
  // With SyncSelection off, nothing is sent to the other views.
  EXPECT_TRUE(doc.synced.empty());  // SyncSelection off
  GetSettings().SyncSelection = true;
  view.OnSelChange();
  ASSERT_EQ(doc.synced.size(), 1u);
  // The other views are asked to select record first+1, with 0xF7 as the second value.
  EXPECT_EQ(doc.synced[0].first, first + 1);
  EXPECT_EQ(doc.synced[0].second, 0xF7);
  // A caret at the end of the text (5) and a range that is not empty ({1,2}) both send nothing.
  for (TerminalRange range : {TerminalRange{5, 5}, TerminalRange{1, 2}}) {
    control.selection = range;
    view.OnSelChange();
  }
  EXPECT_EQ(doc.synced.size(), 1u);
  // A caret at 0 lies in the first record and syncs it.
  control.selection = {0, 0};
  view.OnSelChange();
  EXPECT_EQ(doc.synced.back().first, first);
}

TEST_F(TerminalViewTest, FindWrapsAndSelectsTheMatch) {
  // "alpha" lies at 0–5 and at 11–16.
  Feed({Chars(kRead, "alpha beta"), Chars(kWrite, " alpha")});
  doc.find = FindOptions{L"alpha"};
  view.OnEditFindNext();
  EXPECT_EQ(control.selection, (TerminalRange{0, 5}));
  view.OnEditFindNext();
  EXPECT_EQ(control.selection, (TerminalRange{11, 16}));
  EXPECT_FALSE(view.FindWrapped());
  // The third search wraps back to the first match, and FindWrapped reports it.
  view.OnEditFindNext();
  EXPECT_EQ(control.selection, (TerminalRange{0, 5}));
  EXPECT_TRUE(view.FindWrapped());
  // Searching up from the first match wraps to the last one.
  doc.find.searchUp = true;
  view.OnEditFindNext();
  EXPECT_EQ(control.selection, (TerminalRange{11, 16}));
  doc.find = FindOptions{L"gamma"};
  view.OnEditFindNext();
  // A search that finds nothing sets the status text to "Not found".
  EXPECT_EQ(shell.statusTexts.back(), L"Not found");
}

// --- raw data --------------------------------------------------------------

const std::vector<std::uint8_t> kAwkwardBytes = {'a', 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xFF, 0x00, '\r', '\n', 0xC3};

TEST_F(TerminalViewTest, RawExportToAnsiTextGivesBackTheCapturedBytes) {
  // The raw ANSI export must give back the captured bytes exactly in each of the three code pages.
  for (const char* codePage : {"UTF-8", "CP1252", "ISO-8859-1"}) {
    ASSERT_TRUE(ansi::SetCodePage(codePage));
    // Both the view and the store are cleared, so each code page starts from an empty capture.
    view.OnEditClear();
    doc.store.Clear();
    Feed({Bytes(kRead, kAwkwardBytes), Bytes(kWrite, {0x01, 0x7F, 0x80})});
    shell.exportPath = (settings.Dir() / "raw.txt").wstring();
    shell.exportType = WriterAnsi;
    view.OnExportRawData();
    std::string expected(kAwkwardBytes.begin(), kAwkwardBytes.end());
    expected += "\x01\x7F\x80";
    EXPECT_EQ(Slurp(settings.Dir() / "raw.txt"), expected) << codePage;
  }
}

TEST_F(TerminalViewTest, RawExportToUnicodeAndHtmlReadsTheBytesInTheCodePage) {
  // In UTF-8, 0xFF is not valid, so it reads as U+FFFD: FD FF in UTF-16LE, and EF BF BD in the
  // HTML file. CR and LF pass through as they are.
  ansi::SetCodePage("UTF-8");
  Feed({Bytes(kRead, {'<', 0xFF, 'x', '\r', '\n'})});
  shell.exportPath = (settings.Dir() / "raw16.txt").wstring();
  shell.exportType = WriterUnicode;
  view.OnExportRawData();
  const std::string utf16 = Slurp(settings.Dir() / "raw16.txt");
  // The byte-order mark, then each character as it came, U+FFFD for 0xFF.
  EXPECT_EQ(utf16, std::string("\xFF\xFE<\0\xFD\xFFx\0\r\0\n\0", 12));

  shell.exportPath = (settings.Dir() / "raw.html").wstring();
  shell.exportType = WriterHtml;
  view.OnExportRawData();
  const std::string html = Slurp(settings.Dir() / "raw.html");
  // The HTML export escapes '<' and writes the text as UTF-8.
  EXPECT_NE(html.find("<font class=\"s0\">&lt;\xEF\xBF\xBDx\r\n</font>"), std::string::npos) << html;
}

// In a single-byte code page each byte is its character there; a byte the code
// page leaves unassigned (0x81 in CP1252) reads as U+FFFD, and the bytes after
// it keep their own.
TEST_F(TerminalViewTest, RawExportToUnicodeReadsEachByteInASingleByteCodePage) {
  ASSERT_TRUE(ansi::SetCodePage("CP1252"));
  Feed({Bytes(kRead, {'a', 0x81, 0xFF, 0x80, 0xE9})});
  shell.exportPath = (settings.Dir() / "raw16.txt").wstring();
  shell.exportType = WriterUnicode;
  view.OnExportRawData();
  // Each character is a little-endian pair after the byte-order mark: 0xFF stays U+00FF and 0xE9
  // stays U+00E9, while 0x80 becomes AC 20.
  EXPECT_EQ(Slurp(settings.Dir() / "raw16.txt"), std::string("\xFF\xFE"
                                                             "a\0"
                                                             "\xFD\xFF"
                                                             "\xFF\0"
                                                             "\xAC\x20"
                                                             "\xE9\0",
                                                             12));
  // Puts the code page back to UTF-8 for the tests that follow.
  ansi::SetCodePage("UTF-8");
}

TEST_F(TerminalViewTest, RawRedirectSplitsByItsOwnRulesBesideTheViewsRedirect) {
  GetSettings().TermShowPort = true;
  RedirectTarget text{(settings.Dir() / "view.txt").wstring(), false, WriterAnsi, NoSplit, 0};
  // The view's own text redirect to view.txt is set up first and runs alongside the raw one.
  ASSERT_FALSE(view.Redirect().ApplyRedirectTarget(text));
  // Raw redirect with a time split of 5. Moving the clock 10 ahead before the second tick makes a
  // second file.
  shell.redirectTarget = RedirectTarget{(settings.Dir() / "raw.bin").wstring(), false, WriterAnsi, SplitByTime, 5};
  view.OnRedirectRawData();
  ASSERT_TRUE(view.IsRawRedirecting());
  Feed({Bytes(kRead, {'a', '\r', 0x90}, L"COM1")});
  now += 10;
  Feed({Bytes(kWrite, {'b', 0x00}, L"COM2")});

  // The text redirect shows 0x90 as U+FFFD in UTF-8, the lone CR as CR LF, and the zero byte as
  // '.'.
  EXPECT_EQ(Slurp(settings.Dir() / "view.txt"), "COM1: a\r\n\xEF\xBF\xBD\r\nCOM2: b.");
  // Two time-stamped files, in the order of their names.
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(settings.Dir())) {
    if (entry.path().filename().string().starts_with("raw")) names.push_back(entry.path());
  }
  // The file names carry time stamps, so sorting them puts the files in the order they were
  // written.
  std::sort(names.begin(), names.end());
  std::vector<std::string> rawFiles;
  for (const auto& name : names) rawFiles.push_back(Slurp(name));
  ASSERT_EQ(rawFiles.size(), 2u);
  // The raw files keep each byte as captured, and the port lines are written there as text.
  EXPECT_EQ(rawFiles[0], "COM1: a\r\x90");
  EXPECT_EQ(rawFiles[1], std::string("\r\nCOM2: b\0", 10));

  // Off again: the file closes; the view's own redirect goes on.
  view.OnRedirectRawData();
  // Stopping the raw redirect does not stop the view's own redirect.
  EXPECT_FALSE(view.IsRawRedirecting());
  EXPECT_TRUE(view.IsRedirecting());
}

TEST_F(TerminalViewTest, RawRedirectHandsATicksBytesOverAtItsEndOrAtTheNextTick) {
  const std::filesystem::path raw = settings.Dir() / "raw.txt";
  shell.redirectTarget = RedirectTarget{raw.wstring(), false, WriterAnsi};
  view.OnRedirectRawData();
  Feed({Chars(kRead, "one")});
  // A Feed ends its tick, which writes that tick's bytes to the file.
  EXPECT_EQ(Slurp(raw), "one");
  // A tick whose end never came: its bytes follow when the next tick starts.
  view.TrimTo(0);
  view.AddRecord(doc.store.Add(Chars(kRead, "two")));
  view.TrimTo(0);
  EXPECT_EQ(Slurp(raw), "onetwo");
  view.EndDrain();
  EXPECT_TRUE(shell.fileErrors.empty());
}

TEST_F(TerminalViewTest, RawRedirectThatCannotOpenReportsAndStaysOff) {
  // The directory does not exist, so the file cannot be opened. One file error is reported and the
  // raw redirect stays off.
  shell.redirectTarget = RedirectTarget{(settings.Dir() / "no/such/raw.txt").wstring(), false, WriterAnsi};
  view.OnRedirectRawData();
  EXPECT_FALSE(view.IsRawRedirecting());
  EXPECT_EQ(shell.fileErrors.size(), 1u);
}

TEST_F(TerminalViewTest, TitleMenuPlacementAndStyles) {
  EXPECT_EQ(view.GetTitle(), L"Terminal view");
  EXPECT_EQ(view.GetContextMenuId(), 226);
  EXPECT_EQ(view.GetViewKind(), kTerminalViewKind);
  EXPECT_EQ(view.GetPlacementValueName(), L"TerminalView");
  GetSettings().clTerminalRead = 0x0000FF;
  GetSettings().clTerminalWrite = 0x123456;
  // A colour setting's low byte is written first: 0x0000FF gives #ff0000 and 0x123456 gives
  // #563412.
  EXPECT_EQ(view.GetHtmlStyles(), (std::vector<std::wstring>{L"color:#ff0000;", L"color:#563412;"}));
  view.MinimizeView();
  view.CloseView();
  // Minimizing and closing each send one command to the shell, in that order.
  EXPECT_EQ(shell.commands, (std::vector<int>{4018, 4023}));
}

}  // namespace
