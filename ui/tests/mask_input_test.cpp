// The masked input without a window: digit groups, the four filters, the edit
// model's keys, clipboard and focus, and the history entries of the combo box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ui/mask_edit_model.h"

using namespace MaskedControls;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Type(MaskEditModel& model, const std::wstring& keys) {
  for (wchar_t ch : keys) model.OnChar(ch);
}

// A model in `mode` holding what `keys` typed.
MaskEditModel Typed(int mode, const std::wstring& keys) {
  MaskEditModel model;
  model.SetMode(mode, true);
  Type(model, keys);
  return model;
}

Bytes BytesOf(const MaskEditModel& model) {
  Bytes bytes;
  model.GetBytes(bytes);
  return bytes;
}

// A click at `pos`: the window's empty selection, then the button's release.
void PlaceCaret(MaskEditModel& model, long pos) {
  model.SyncFromWindow(model.Text(), pos, pos);
  model.OnLeftButtonUp();
}

// A test name of letters and digits only.
std::string NameOf(const std::wstring& text) {
  std::string name;
  for (wchar_t ch : text) {
    if ((ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z')) {
      name += static_cast<char>(ch);
    }
  }
  return name;
}

}  // namespace

TEST(DigitGroup, InsertIntoAFullGroupPushesTheLastDigitOut) {
  DigitGroup group(3);
  for (wchar_t ch : std::wstring(L"123")) group.Append(ch);
  EXPECT_FALSE(group.Append(L'4'));
  EXPECT_TRUE(group.InsertAt(L'9', 0));
  EXPECT_EQ(std::wstring(group.digits.begin(), group.digits.end()), L"912");
  EXPECT_EQ(group.carry, L'3');
  // At the last slot the new digit replaces the old last one, which is carried.
  EXPECT_TRUE(group.InsertAt(L'7', 2));
  EXPECT_EQ(std::wstring(group.digits.begin(), group.digits.end()), L"917");
  EXPECT_EQ(group.carry, L'2');
}

TEST(DigitGroup, PositionsOutsideTheDigitsAreClamped) {
  DigitGroup group(3);
  group.Append(L'1');
  // Past the digits held: appended, no hole left in the group.
  EXPECT_FALSE(group.InsertAt(L'2', 200));
  EXPECT_EQ(group.count, 2);
  EXPECT_EQ(group.digits[1], L'2');
  group.Append(L'3');
  EXPECT_TRUE(group.InsertAt(L'4', 1000));
  EXPECT_EQ(group.carry, L'3');
  EXPECT_EQ(group.digits[2], L'4');
  // Removing past the count drops the last digit; an empty group gives 0.
  EXPECT_EQ(group.RemoveAt(50), L'4');
  EXPECT_EQ(group.count, 2);
  DigitGroup empty(2);
  EXPECT_EQ(empty.RemoveAt(0), 0);
  EXPECT_EQ(empty.count, 0);
}

TEST(MaskFilter, SetTextTakesDigitsOnlyAndPadsTheLastGroup) {
  CHexFilter hex;
  EXPECT_EQ(hex.SetText(L"ABC"), 3);
  EXPECT_EQ(hex.GetText(), L"AB 0C ");
  CDecFilter dec;
  EXPECT_EQ(dec.SetText(L"1 2345"), 5);
  EXPECT_EQ(dec.GetText(), L"123 045 ");
  EXPECT_EQ(dec.GetTextLength(), 8);
  CBinFilter bin;
  EXPECT_EQ(bin.SetText(L"2 x 9"), 0);
  EXPECT_EQ(bin.GetText(), L"");
  EXPECT_EQ(bin.GetTextLength(), 0);
}

TEST(MaskFilter, DigitsKeepTheirCaseAndCountTheSame) {
  CHexFilter hex;
  hex.SetText(L"aBfF");
  EXPECT_EQ(hex.GetText(), L"aB fF ");
  Bytes bytes;
  hex.GetBytes(bytes);
  EXPECT_EQ(bytes, (Bytes{0xAB, 0xFF}));
}

// Typing in each mode: the text shown and the bytes sent.
struct TypingCase {
  int mode;
  const wchar_t* keys;
  bool leaveBox;
  const wchar_t* text;
  Bytes bytes;
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << NameOf(HistoryPrefix(c.mode) + c.keys); }

class MaskTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(MaskTyping, ShowsTextAndGivesBytes) {
  const TypingCase& c = GetParam();
  MaskEditModel model = Typed(c.mode, c.keys);
  if (c.leaveBox) model.OnKillFocus();
  EXPECT_EQ(model.Text(), c.text);
  EXPECT_EQ(model.Length(), static_cast<int>(model.Text().size()));
  EXPECT_EQ(BytesOf(model), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MaskTyping,
    ::testing::Values(
        TypingCase{kSendHex, L"0A0D", false, L"0A 0D ", {0x0A, 0x0D}}, TypingCase{kSendHex, L"A", true, L"0A ", {0x0A}},
        TypingCase{kSendHex, L"f", false, L"f", {0x0F}}, TypingCase{kSendHex, L"0xG1z", false, L"01 ", {0x01}},
        TypingCase{kSendHex, L"0A0D1", false, L"0A 0D 1", {0x0A, 0x0D, 0x01}},
        TypingCase{kSendDec, L"256", false, L"256 ", {0xFF}}, TypingCase{kSendDec, L"999", false, L"999 ", {0xFF}},
        TypingCase{kSendDec, L"12", true, L"012 ", {12}}, TypingCase{kSendOct, L"400", false, L"400 ", {0xFF}},
        TypingCase{kSendOct, L"777", false, L"777 ", {0xFF}}, TypingCase{kSendOct, L"0178", false, L"017 ", {0x0F}},
        TypingCase{kSendBin, L"101", false, L"101", {0x05}}, TypingCase{kSendBin, L"101", true, L"00000101 ", {0x05}},
        TypingCase{kSendBin, L"111111111", false, L"11111111 1", {0xFF, 0x01}},
        TypingCase{kSendString, L"0A", false, L"", {}}),
    [](const ::testing::TestParamInfo<TypingCase>& info) {
      return NameOf(HistoryPrefix(info.param.mode) + info.param.keys) + (info.param.leaveBox ? "Left" : "") + "_" +
             std::to_string(info.index);
    });

TEST(MaskEdit, StringModeLeavesTypingToTheWindow) {
  MaskEditModel model;
  EXPECT_EQ(model.Mode(), kSendString);
  EXPECT_FALSE(model.OnChar(L'x').handled);
  EXPECT_FALSE(model.OnChar(8).handled);
  EXPECT_FALSE(model.OnKeyDown(EditKey::Delete).handled);
  EXPECT_FALSE(model.OnRightButtonDown().handled);
  MaskEditModel hex = Typed(kSendHex, L"1");
  EXPECT_TRUE(hex.OnChar(L'x').handled);  // dropped, not passed on
  EXPECT_TRUE(hex.OnRightButtonDown().handled);
}

TEST(MaskEdit, InsertingIntoFullGroupsCarriesToANewGroup) {
  MaskEditModel model = Typed(kSendHex, L"0A0D");
  PlaceCaret(model, 0);
  model.OnChar(L'1');
  EXPECT_EQ(model.Text(), L"10 A0 D");
  EXPECT_EQ(model.Caret(), 1);
  EXPECT_EQ(BytesOf(model), (Bytes{0x10, 0xA0, 0x0D}));
  // A digit typed on a blank starts the next group.
  MaskEditModel onBlank = Typed(kSendHex, L"0A0D");
  PlaceCaret(onBlank, 2);
  onBlank.OnChar(L'1');
  EXPECT_EQ(onBlank.Text(), L"0A 10 D");
  EXPECT_EQ(onBlank.Caret(), 4);
}

TEST(MaskEdit, DeletingPullsDigitsBackAndDropsAnEmptiedGroup) {
  MaskEditModel model = Typed(kSendHex, L"0A0D1");
  PlaceCaret(model, 0);
  model.OnKeyDown(EditKey::Delete);
  EXPECT_EQ(model.Text(), L"A0 D1 ");
  EXPECT_EQ(model.Caret(), 0);
  model.OnKeyDown(EditKey::Delete);
  EXPECT_EQ(model.Text(), L"0D 1");
  EXPECT_EQ(model.Filter().Groups().size(), 2u);
}

TEST(MaskFilter, DeletingASelectionAtOnceMatchesDeletingItsDigitsOneByOne) {
  // Every text of up to 19 digits in groups of 2, 3 and 8, every position in
  // and just past it (blanks included), every count up to past its digits.
  const auto make = [](std::uint8_t width) -> std::unique_ptr<CBaseFilter> {
    if (width == 2) return std::make_unique<CHexFilter>();
    if (width == 3) return std::make_unique<CDecFilter>();
    return std::make_unique<CBinFilter>();
  };
  for (std::uint8_t width : {2, 3, 8}) {
    for (int digits = 0; digits < 20; ++digits) {
      std::wstring typed;
      for (int i = 0; i < digits; ++i) typed += width == 8 ? L"01"[i % 2] : static_cast<wchar_t>(L'1' + i % 7);
      for (int pos = 0; pos <= digits + digits / width + 2; ++pos) {
        for (int count = 0; count <= digits + 2; ++count) {
          std::unique_ptr<CBaseFilter> once = make(width);
          std::unique_ptr<CBaseFilter> each = make(width);
          for (wchar_t ch : typed) {
            once->AppendDigit(ch);
            each->AppendDigit(ch);
          }
          once->DeleteDigits(pos, count);
          for (int i = 0; i < count; ++i) each->DeleteDigit(pos);
          ASSERT_EQ(once->GetText(), each->GetText())
              << "width " << int{width} << ", " << digits << " digits, " << count << " at " << pos;
          ASSERT_EQ(once->GetTextLength(), each->GetTextLength());
          ASSERT_EQ(once->Groups().size(), each->Groups().size());
        }
      }
    }
  }
}

// Delete and Backspace at a caret position of "0A 0D " or of "0A 0".
struct DeleteCase {
  const wchar_t* keys;
  long caret;
  bool backspace;
  const wchar_t* text;
  int caretAfter;
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << NameOf(c.keys) << " at " << c.caret; }

class MaskDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(MaskDelete, RemovesTheRightDigit) {
  const DeleteCase& c = GetParam();
  MaskEditModel model = Typed(kSendHex, c.keys);
  PlaceCaret(model, c.caret);
  if (c.backspace) {
    model.OnChar(8);
  } else {
    model.OnKeyDown(EditKey::Delete);
  }
  EXPECT_EQ(model.Text(), c.text);
  EXPECT_EQ(model.Caret(), c.caretAfter);
}

INSTANTIATE_TEST_SUITE_P(Positions, MaskDelete,
                         ::testing::Values(
                             // On a blank both keys act on the digit before it.
                             DeleteCase{L"0A0D", 2, false, L"00 D", 2}, DeleteCase{L"0A0D", 3, true, L"00 D", 2},
                             // At the end of a partial last group Delete takes its last digit; of a full one, nothing.
                             DeleteCase{L"0A0", 4, false, L"0A ", 3}, DeleteCase{L"0A", 3, false, L"0A ", 3},
                             // Backspace at the end and at the start.
                             DeleteCase{L"0A0D", 6, true, L"0A 0", 4}, DeleteCase{L"0A0D", 0, true, L"0A 0D ", 0},
                             DeleteCase{L"0A0D", 1, true, L"A0 D", 0}),
                         [](const ::testing::TestParamInfo<DeleteCase>& info) {
                           return NameOf(info.param.keys) + (info.param.backspace ? "Backspace" : "Delete") + "At" +
                                  std::to_string(info.param.caret);
                         });

TEST(MaskEdit, SelectionIsDeletedBeforeADigitGoesIn) {
  MaskEditModel model = Typed(kSendHex, L"112233");
  // "11 22 33 ": select "22 3" and type 9.
  model.SyncFromWindow(model.Text(), 3, 7);
  model.OnChar(L'9');
  EXPECT_EQ(model.Text(), L"11 93 ");
  EXPECT_EQ(BytesOf(model), (Bytes{0x11, 0x93}));
  // A selection starting on a blank begins at the next digit.
  MaskEditModel blank = Typed(kSendHex, L"112233");
  blank.SyncFromWindow(blank.Text(), 2, 5);
  blank.OnChar(8);
  EXPECT_EQ(blank.Text(), L"11 33 ");
}

TEST(MaskEdit, ClearKeysAndClipboard) {
  MaskEditModel model = Typed(kSendHex, L"0A0D");
  EditResult copy = model.OnChar(3);
  ASSERT_TRUE(copy.copy.has_value());
  EXPECT_EQ(*copy.copy, L"0A 0D ");
  EXPECT_EQ(model.Text(), L"0A 0D ");

  // Ctrl+X copies the whole text before it clears the box.
  EditResult cut = model.OnChar(24);
  ASSERT_TRUE(cut.copy.has_value());
  EXPECT_EQ(*cut.copy, L"0A 0D ");
  EXPECT_EQ(model.Text(), L"");
  EXPECT_EQ(model.Caret(), 0);
  EXPECT_TRUE(BytesOf(model).empty());

  Type(model, L"0A0D");
  model.OnKeyDown(EditKey::Shift);
  model.OnKeyDown(EditKey::Delete);
  EXPECT_EQ(model.Text(), L"");
  model.OnKeyUp(EditKey::Shift);
  Type(model, L"0A0D");
  PlaceCaret(model, 0);
  model.OnKeyDown(EditKey::Delete);
  EXPECT_EQ(model.Text(), L"A0 D");

  // Shift released elsewhere: leaving the box (which pads "D") forgets it.
  model.OnKeyDown(EditKey::Shift);
  model.OnKillFocus();
  EXPECT_EQ(model.Text(), L"A0 0D ");
  PlaceCaret(model, 0);
  model.OnKeyDown(EditKey::Delete);
  EXPECT_EQ(model.Text(), L"00 D");

  EXPECT_TRUE(model.OnChar(22).paste);
}

TEST(MaskEdit, PasteInANumericModeReplacesWithItsDigits) {
  MaskEditModel model = Typed(kSendHex, L"FF");
  model.Paste(L"#0A 0D xyz");
  EXPECT_EQ(model.Text(), L"0A 0D ");
  EXPECT_EQ(model.Caret(), 6);
  EXPECT_EQ(BytesOf(model), (Bytes{0x0A, 0x0D}));
}

TEST(MaskEdit, PasteInStringModeInsertsAtTheCaret) {
  MaskEditModel model;
  model.SetContent(L"hello");
  model.SyncFromWindow(model.Text(), 2, 2);
  model.Paste(L"\u00e9\u4e2d");
  EXPECT_EQ(model.Text(), L"he\u00e9\u4e2dllo");
  EXPECT_EQ(model.SelectionStart(), 4);
  EXPECT_EQ(model.SelectionEnd(), 4);
  // A selection is replaced; positions past the text are clamped.
  model.SyncFromWindow(model.Text(), 99, 0);
  model.Paste(L"X");
  EXPECT_EQ(model.Text(), L"X");
}

TEST(MaskEdit, PasteKeepsOnlyWhatFitsTheBoxAndSaysHowMuch) {
  // The toolkit's edit holds at most kMaxTextLength characters and would cut
  // the rest without a word.
  MaskEditModel model;
  model.SetContent(L"abcd");
  model.SyncFromWindow(model.Text(), 1, 3);  // "bc" selected
  const std::wstring big(kMaxTextLength, L'x');
  EXPECT_EQ(model.Paste(big), kMaxTextLength - 2);
  ASSERT_EQ(model.Text().size(), kMaxTextLength);
  EXPECT_EQ(model.Text().front(), L'a');
  EXPECT_EQ(model.Text().back(), L'd');
  EXPECT_EQ(model.Caret(), static_cast<int>(kMaxTextLength - 1));
  // A paste that fits is taken whole.
  model.SyncFromWindow(L"", 0, 0);
  EXPECT_EQ(model.Paste(L"xyz"), 3u);

  // Hex: two digits and a blank per byte; 30000 bytes need 90000 characters.
  MaskEditModel hex = Typed(kSendHex, L"");
  std::wstring dump;
  for (int i = 0; i < 30000; ++i) dump += L"A5";
  const std::size_t taken = hex.Paste(dump);
  EXPECT_LT(taken, dump.size());
  EXPECT_LE(hex.Text().size(), kMaxTextLength);
  EXPECT_GT(hex.Text().size(), kMaxTextLength - 3);
  Bytes bytes = BytesOf(hex);
  EXPECT_EQ(bytes.size(), (taken + 1) / 2);
  EXPECT_EQ(bytes.size(), hex.Text().size() / 3 + (hex.Text().size() % 3 != 0 ? 1 : 0));
}

// Text that is no digits takes no room in a numeric box, wherever it stands:
// a paste that is cut ends after the last digit that fits.
TEST(MaskEdit, ANumericPasteIsCutByItsDigitsNotByItsLength) {
  struct Case {
    int mode;
    std::size_t groupsThatFit;
  };
  for (const Case& c :
       {Case{kSendHex, kMaxTextLength / 3}, Case{kSendDec, kMaxTextLength / 4}, Case{kSendBin, kMaxTextLength / 9}}) {
    SCOPED_TRACE(c.mode);
    MaskEditModel model = Typed(c.mode, L"");
    const std::size_t width = model.Filter().Width();
    const std::size_t fit = c.groupsThatFit * width;
    // A long text before the digits, more digits than fit, and text after them.
    const std::wstring head(400000, L'x');
    const std::wstring text = head + std::wstring(fit + 5 * width, L'1') + std::wstring(300000, L'z');
    EXPECT_EQ(model.Paste(text), head.size() + fit);
    EXPECT_EQ(model.Text().size(), c.groupsThatFit * (width + 1));
    EXPECT_EQ(BytesOf(model).size(), c.groupsThatFit);
  }
}

TEST(MaskEdit, TheBoxsLimitCountsTheBytesOfUtf8) {
  EXPECT_EQ(Utf8Size(L"a\u00e9\u20ac\U0001F600"), 1u + 2u + 3u + 4u);
  // Characters of two, three and four bytes: the head that fits the bytes left.
  MaskEditModel model;
  model.SetContent(std::wstring(kMaxTextLength - 5, L'a'));
  EXPECT_EQ(model.Paste(L"\u00e9\u00e9\u00e9"), 2u);
  EXPECT_EQ(Utf8Size(model.Text()), kMaxTextLength - 1);
  model.SetContent(std::wstring(kMaxTextLength - 5, L'a'));
  EXPECT_EQ(model.Paste(L"\U0001F600\u20ac"), 1u);
  // A selection replaced gives its bytes back.
  model.SetContent(L"\u20ac\u20ac" + std::wstring(kMaxTextLength - 6, L'a'));
  model.SyncFromWindow(model.Text(), 0, 2);
  EXPECT_EQ(model.Paste(L"\u20ac\u20acb"), 2u);
  EXPECT_EQ(Utf8Size(model.Text()), kMaxTextLength);
}

TEST(MaskEdit, TextInsertedByTheEditGoesAtItsPlaceWithinTheLimit) {
  // String mode: at the place given, whatever the selection.
  MaskEditModel model;
  model.SetContent(L"abcd");
  EXPECT_EQ(model.Insert(2, L"XY"), 2u);
  EXPECT_EQ(model.Text(), L"abXYcd");
  EXPECT_EQ(model.Caret(), 4);
  EXPECT_EQ(model.Insert(99, std::wstring(kMaxTextLength, L'z')), kMaxTextLength - 6);
  EXPECT_EQ(model.Text().size(), kMaxTextLength);
  // Hex: the digits of the text as it would read; the digits there stay, and
  // of the inserted text the head that fits with them.
  MaskEditModel hex = Typed(kSendHex, L"41");
  EXPECT_EQ(hex.Insert(3, L"42 4x3"), 6u);
  EXPECT_EQ(hex.Text(), L"41 42 43 ");
  EXPECT_EQ(hex.Insert(3, L"5" + std::wstring(70000, L'a')), 43688u - 6u);
  EXPECT_EQ(hex.Text().size(), 65532u);
  EXPECT_EQ(hex.Text().substr(0, 9), L"41 5a aa ");
  EXPECT_EQ(hex.Text().substr(hex.Text().size() - 6), L"42 43 ");
}

// Digits typed into a box that is full, at its end, in its middle and on a
// selection: the text stays within the box's limit, the blank and leaving
// the box still fit, and Send gives exactly the bytes the text shows.
TEST(MaskEdit, TypingIntoAFullBoxKeepsTheTextWithinTheLimit) {
  for (const int mode : {kSendHex, kSendOct, kSendDec, kSendBin}) {
    SCOPED_TRACE(mode);
    MaskEditModel model = Typed(mode, L"");
    model.Paste(std::wstring(kMaxTextLength, L'1'));
    const std::wstring full = model.Text();
    const Bytes fullBytes = BytesOf(model);
    ASSERT_LE(full.size(), kMaxTextLength);
    Type(model, L"10");
    PlaceCaret(model, 0);
    Type(model, L"0");
    model.OnChar(L' ');
    model.OnKillFocus();
    EXPECT_EQ(model.Text(), full);
    EXPECT_EQ(BytesOf(model), fullBytes);
    // A digit typed over a selected one replaces it.
    model.SyncFromWindow(model.Text(), 0, 1);
    model.OnChar(L'0');
    EXPECT_EQ(model.Text().size(), full.size());
    EXPECT_EQ(model.Text().substr(0, 2), L"01");
    MaskEditModel shown = Typed(mode, L"");
    shown.SetContent(model.Text());
    EXPECT_EQ(BytesOf(model), BytesOf(shown));
  }
}

TEST(MaskEdit, BlankPadsAndMovesToTheEnd) {
  MaskEditModel model = Typed(kSendHex, L"A");
  model.OnChar(L' ');
  EXPECT_EQ(model.Text(), L"0A ");
  EXPECT_EQ(model.Caret(), 3);
  model.OnChar(L'1');
  EXPECT_EQ(model.Text(), L"0A 1");
}

TEST(MaskEdit, CaretKeysStayInsideTheText) {
  MaskEditModel model = Typed(kSendHex, L"0A0D");
  model.OnKeyDown(EditKey::Right);
  EXPECT_EQ(model.Caret(), 6);
  model.OnKeyDown(EditKey::Home);
  EXPECT_EQ(model.Caret(), 0);
  model.OnKeyDown(EditKey::Left);
  EXPECT_EQ(model.Caret(), 0);
  model.OnKeyDown(EditKey::End);
  EXPECT_EQ(model.Caret(), 6);
  // Moving away from a partial last group completes it.
  Type(model, L"1");
  model.OnKeyDown(EditKey::Left);
  EXPECT_EQ(model.Text(), L"0A 0D 01 ");
  EXPECT_EQ(model.Caret(), 6);
  // A mouse selection past the digits puts the caret at the end.
  model.SyncFromWindow(model.Text(), 2, 200);
  model.OnLeftButtonUp();
  EXPECT_EQ(model.Caret(), 9);
  EXPECT_LE(model.SelectionEnd(), 9);
}

TEST(MaskEdit, ModeChangesClearOnlyWhenAsked) {
  MaskEditModel model = Typed(kSendHex, L"0A");
  model.SetMode(kSendHex, true);  // no change, nothing cleared
  EXPECT_EQ(model.Text(), L"0A ");
  model.SetMode(kSendDec, true);
  EXPECT_EQ(model.Text(), L"");
  EXPECT_TRUE(BytesOf(model).empty());
  model.SetMode(9, true);  // out of range: String
  EXPECT_EQ(model.Mode(), kSendString);
  model.SetContent(L"keep");
  model.SetMode(kSendBin, false);
  model.SetContent(L"1");
  EXPECT_EQ(model.Text(), L"00000001 ");
  // Without clearing, the new mode sends what the box shows: its own digits of it.
  MaskEditModel kept = Typed(kSendHex, L"1A");
  kept.SetMode(kSendBin, false);
  EXPECT_EQ(kept.Text(), L"00000001 ");
  EXPECT_EQ(BytesOf(kept), (Bytes{0x01}));
}

TEST(MaskHistory, PrefixesAndModes) {
  const std::pair<int, const wchar_t*> prefixes[] = {
      {kSendHex, L"Hex: "},    {kSendOct, L"Oct: "}, {kSendDec, L"Dec: "}, {kSendBin, L"Bin: "},
      {kSendString, L"Str: "}, {7, L"Str: "},        {-1, L"Str: "}};
  for (const auto& [mode, prefix] : prefixes) {
    EXPECT_EQ(HistoryPrefix(mode), prefix) << mode;
    const std::wstring item = HistoryItemText(L"01 ", mode);
    EXPECT_EQ(HistoryText(item), L"01 ");
    EXPECT_EQ(HistoryItemMode(item), mode >= 0 && mode <= 3 ? mode : kSendString) << mode;
  }
  EXPECT_EQ(HistoryText(L"Hex: "), L"");
  EXPECT_EQ(HistoryText(L"Hex"), L"");
  EXPECT_EQ(HistoryItemMode(L""), kSendString);
  EXPECT_TRUE(HasHistoryPrefix(L"Bin: 1"));
  EXPECT_FALSE(HasHistoryPrefix(L"Bin:1"));
  EXPECT_FALSE(HasHistoryPrefix(L"hex: 1"));
}

TEST(MaskHistory, ASelectedEntrySwitchesItsMode) {
  MaskEditModel model;
  ApplySelectedHistoryItem(model, L"Bin: 00000001 ");
  EXPECT_EQ(model.Mode(), kSendBin);
  EXPECT_EQ(model.Text(), L"00000001 ");
  EXPECT_EQ(BytesOf(model), (Bytes{0x01}));
  ApplySelectedHistoryItem(model, L"Str: Dec: text");
  EXPECT_EQ(model.Mode(), kSendString);
  EXPECT_EQ(model.Text(), L"Dec: text");
}

// A history entry edited by hand may be longer than the box holds: the box
// takes what it can show, and Send writes no byte that it does not show.
TEST(MaskHistory, AnEntryLongerThanTheBoxIsCutToWhatItShows) {
  const std::wstring hex(100000, L'A');
  MaskEditModel model;
  ApplySelectedHistoryItem(model, L"Hex: " + hex);
  EXPECT_EQ(model.Mode(), kSendHex);
  EXPECT_EQ(model.Text().size(), kMaxTextLength / 3 * 3);
  EXPECT_EQ(BytesOf(model), Bytes(kMaxTextLength / 3, 0xAA));

  // String mode counts the bytes of UTF-8, as the toolkit's edit does.
  const std::wstring text = L"head:" + std::wstring(kMaxTextLength, L'\u00e9');
  ApplySelectedHistoryItem(model, L"Str: " + text);
  EXPECT_EQ(model.Mode(), kSendString);
  EXPECT_EQ(model.Text(), text.substr(0, 5 + (kMaxTextLength - 5) / 2));
  EXPECT_EQ(model.Caret(), static_cast<int>(model.Text().size()));

  // What fits is taken whole.
  EXPECT_EQ(model.SetContent(L"short"), 5u);
  EXPECT_EQ(model.Text(), L"short");
}

TEST(MaskHistory, TheEntryPrefixPutBackByTheListGoesAgain) {
  MaskEditModel model;
  ApplySelectedHistoryItem(model, L"Hex: 0A ");
  // The list writes the entry's full text into the edit.
  model.SyncFromWindow(L"Hex: 0A ", 0, 0);
  StripHistoryPrefix(model);
  EXPECT_EQ(model.Text(), L"0A ");
  EXPECT_EQ(model.Caret(), 3);
  MaskEditModel plain;
  plain.SyncFromWindow(L"hello", 1, 1);
  StripHistoryPrefix(plain);
  EXPECT_EQ(plain.Text(), L"hello");
  EXPECT_EQ(plain.Caret(), 1);
}
