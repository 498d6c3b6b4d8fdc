// List views as the store drops records: rows, the number-to-row map and the
// selection follow; selection sync between views; copy; find across rows.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/find.h"
#include "views/table_view.h"
#include "views/tests/view_fixture.h"

using namespace view_testing;

namespace {

class StoreBound : public StoreSettings {
 public:
  explicit StoreBound(std::int32_t n) : m_n(n) {}
  std::int32_t CountLine() const override { return m_n; }

 private:
  std::int32_t m_n;
};

// Fixture over a table view; Tick stands in for one timer tick, and Reads makes records with
// distinct texts, so tests can see which rows were dropped or moved.
class ListViewTest : public ViewFixture<CKvxTableView> {
 protected:
  void SetUp() override { AttachView(); }
  // Drain hands the records to the store, which may drop its oldest; only afterwards does
  // FirstNumber give the lowest kept number, so the trim must come second, and each view then
  // drops the rows of records below it.
  void Tick(const std::vector<IrpRecordPtr>& records) {
    doc.Drain(records);
    // The rows reach the list at the start of the next tick.
    for (ViewOperations* v : doc.views) v->TrimTo(doc.store.FirstNumber());
  }
  // Each read's text is "r" and a running counter kept across calls, so records of different ticks
  // stay distinct.
  std::vector<IrpRecordPtr> Reads(int n) {
    std::vector<IrpRecordPtr> records;
    for (int i = 0; i < n; ++i) records.push_back(Read("r" + std::to_string(next++)));
    return records;
  }

  int next = 0;
};

// Three reads put the mark on the newest row, 2; two more move it to 4 and scroll there; once row
// 1 is chosen by hand, two further reads grow the count to 7 but leave the mark on 1.
TEST_F(ListViewTest, AFreshListFollowsTheNewestRowUntilTheUserSelectsAnother) {
  Tick(Reads(3));
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.mark, 2);
  Tick(Reads(2));
  EXPECT_EQ(list.mark, 4);
  EXPECT_EQ(list.shownRow, 4);
  view.SelectRow(1);
  Tick(Reads(2));
  EXPECT_EQ(list.count, 7);
  EXPECT_EQ(list.mark, 1);
}

// With capacity 5 and eight reads the store keeps numbers 3 to 7; Drain alone leaves all 8 rows,
// and the next tick drops 3, so a kept record sits at its number minus 3 (record 7 at row 4) and
// record 2 has no row.
TEST_F(ListViewTest, RowsAndMapEntriesOfDroppedRecordsGo) {
  doc.store.SetCapacity(5);
  doc.Drain(Reads(8));
  EXPECT_EQ(view.GetRowCount(), 8);  // the store dropped 3 meanwhile
  Tick({});
  EXPECT_EQ(view.GetRowCount(), 5);
  EXPECT_EQ(list.count, 5);
  EXPECT_EQ(view.DroppedRows(), 3);
  EXPECT_EQ(view.MappedRecordCount(), 5u);
  EXPECT_EQ(view.GetRow(0)->record->number, 3u);
  EXPECT_EQ(view.RowOfRecord(2), -1);
  EXPECT_EQ(view.RowOfRecord(3), 0);
  EXPECT_EQ(view.RowOfRecord(7), 4);
}

// Records 0 to 5 fill the store, with rows 4 and 5 selected; three more reads keep 3 to 8, and the
// empty tick lets the list catch up, so the mark and selection each move up by 3: 4 becomes 1, {4,
// 5} becomes {1, 2}.
TEST_F(ListViewTest, ASelectedRowMovesWithItsRecordWhenRowsAboveItAreDropped) {
  doc.store.SetCapacity(6);
  Tick(Reads(6));
  view.SelectRow(4);  // record 4
  list.selected.insert(5);
  Tick(Reads(3));  // records 0-2 leave the store
  Tick({});
  ASSERT_EQ(view.GetRowCount(), 6);
  EXPECT_EQ(list.mark, 1);
  EXPECT_EQ(view.GetRow(list.mark)->record->number, 4u);
  EXPECT_EQ(list.GetSelectedRows(), (std::vector<int>{1, 2}));
}

// Capacity 4 and seven reads keep records 3 to 6, so the selected record 1 has no row: the mark is
// cleared rather than moved onto another record, and no filter flag is offered.
TEST_F(ListViewTest, ASelectionWhoseRecordLeftTheStoreIsClearedNotPassedOn) {
  doc.store.SetCapacity(4);
  Tick(Reads(4));
  view.SelectRow(1);  // record 1
  Tick(Reads(3));
  Tick({});
  EXPECT_EQ(list.mark, -1);
  EXPECT_TRUE(list.GetSelectedRows().empty());
  EXPECT_EQ(view.GetSelectedFilterFlag(), nullptr);
}

// Seven records 0 to 6 with writes at 1 and 3; capacity 5 keeps 2 to 6, so this view shows records
// 2, 3, 4, 5 and 6 and the other, which hides writes, shows 2, 4, 5 and 6, putting record 4 at row
// 2 here and at row 1 there.
TEST_F(ListViewTest, SelectionSyncAfterDropsSelectsTheRightRowOfTheOtherView) {
  GetSettings().SyncSelection = true;
  TestList otherList;
  CKvxTableView other(doc, shell);
  other.SetListControl(&otherList);
  other.CreateControl();
  doc.views.push_back(&other);
  doc.store.SetCapacity(5);
  // The other view hides writes, so its rows differ from this view's.
  Tick({Read("a"), Record(kvproto::kMajorWrite, true, {'w'}), Read("b"), Record(kvproto::kMajorWrite, true, {'w'}),
        Read("c"), Read("d"), Read("e")});
  Tick({});
  // The write filter is switched off only while the other view refills; filling every flag with 1
  // afterwards leaves this view showing writes.
  doc.typeFlags[*TypeFlagIndex(4, 0, true)] = 0;
  other.OnEditClear();
  other.ReplayRecords(doc.store.Snapshot());
  doc.typeFlags.fill(1);
  // Store keeps records 2-6; this view shows 5 rows, the other 4 (no write 3).
  otherList.SetSelection({}, -1);
  view.SelectRow(2);  // record 4, "c"
  view.OnItemSelected(2);
  ASSERT_EQ(doc.synced.size(), 1u);
  EXPECT_EQ(doc.synced[0], (std::pair<std::uint32_t, std::uint8_t>{4, 0xFE}));
  // Both are table views here, so the mask leaves the other out; the document
  // would hand the number to a view of another kind like this.
  other.SelectRecord(doc.synced[0].first);
  ASSERT_GE(otherList.mark, 0);
  EXPECT_EQ(other.GetRow(otherList.mark)->record->number, 4u);
}

// With filters off the request and its completion both get rows; selecting the request reports the
// completion's number, 1, and a second selection of the same record adds no entry, nor does any
// selection once sync is off.
TEST_F(ListViewTest, ARequestReportsItsCompletionAndTheSameRecordIsReportedOnce) {
  GetSettings().SyncSelection = true;
  doc.filtersEnabled = false;
  Tick({Record(kvproto::kMajorRead, false, {}, 7), Record(kvproto::kMajorRead, true, {'x'}, 7)});
  view.OnItemSelected(0);
  view.OnItemSelected(0);
  ASSERT_EQ(doc.synced.size(), 1u);
  EXPECT_EQ(doc.synced[0].first, 1u);
  GetSettings().SyncSelection = false;
  view.OnItemSelected(1);
  EXPECT_EQ(doc.synced.size(), 1u);
}

// An unknown number leaves the mark where it was; record 3 was drained but no tick has trimmed the
// views, so it is ignored too, while record 2 moves the mark to row 2.
TEST_F(ListViewTest, SelectRecordIgnoresUnknownNumbersAndRowsNotYetInTheList) {
  Tick(Reads(3));
  view.SelectRow(0);
  view.SelectRecord(99);
  EXPECT_EQ(list.mark, 0);
  doc.Drain(Reads(1));  // record 3: in the buffer, not yet in the list
  view.SelectRecord(3);
  EXPECT_EQ(list.mark, 0);
  view.SelectRecord(2);
  EXPECT_EQ(list.mark, 2);
}

// Rows before 0 or past the last, and a column past the table's, give a null row, empty text, a
// background of -1 and a refused edit.
TEST_F(ListViewTest, RowsOutsideTheBufferAreAnsweredAsMissing) {
  Tick(Reads(2));
  EXPECT_EQ(view.GetRow(-1), nullptr);
  EXPECT_EQ(view.GetRow(2), nullptr);
  EXPECT_EQ(view.GetRowText(5), L"");
  EXPECT_EQ(view.GetCellText(-3, 0), L"");
  EXPECT_EQ(view.GetCellText(0, 11), L"");
  EXPECT_EQ(view.GetRowBkColour(9, 0), -1);
  EXPECT_FALSE(view.OnEndLabelEdit(7, kTableColumnCount - 1, std::wstring(L"x")));
}

// Only the Chars column is on, so each row reads as the data plus a space; copy joins the selected
// rows with CRLF after each, CopyAll takes every row, and an empty selection disables copy.
TEST_F(ListViewTest, CopyPutsEachSelectedRowWithCrLfOnTheClipboard) {
  GetSettings().TableField.fill(0);
  GetSettings().TableField[ColumnChars] = 1;
  view.Reconfigure();
  Tick({Read("a"), Read("b"), Read("c"), Read("d")});
  list.SetSelection({0, 2, 3}, 3);
  EXPECT_TRUE(view.CanCopy());
  view.OnEditCopy();
  EXPECT_EQ(shell.clipboard, L"a \r\nc \r\nd \r\n");
  view.CopyAll();
  EXPECT_EQ(shell.clipboard, L"a \r\nb \r\nc \r\nd \r\n");
  list.SetSelection({}, -1);
  EXPECT_FALSE(view.CanCopy());
}

TEST_F(ListViewTest, ClearDropsRowsMapAndCount) {
  Tick(Reads(3));
  view.OnEditClear();
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(view.GetRowCount(), 0);
  EXPECT_EQ(view.MappedRecordCount(), 0u);
  EXPECT_EQ(view.RowOfRecord(1), -1);
}

// --- find across rows ----------------------------------------------------

class FindTest : public ListViewTest {
 protected:
  // Only the Chars column is turned on, so a row's searchable text is the read's data.
  void SetUp() override {
    ListViewTest::SetUp();
    GetSettings().TableField.fill(0);
    GetSettings().TableField[ColumnChars] = 1;
    view.Reconfigure();
  }
  // Runs one find-next with the given options and counts it found when the last status text starts
  // with "Found."; the statuses are cleared first, so only this search's texts are read.
  bool Find(const std::wstring& text, bool up = false, bool wholeWord = false, bool matchCase = false) {
    doc.find = FindOptions{text, wholeWord, matchCase, up};
    shell.statusTexts.clear();
    view.OnEditFindNext();
    return shell.statusTexts.back().rfind(L"Found.", 0) == 0;
  }
};

TEST_F(FindTest, DownFromTheLastRowWrapsToTheFirst) {
  Tick({Read("port"), Read("x"), Read("y")});
  view.SelectRow(2);
  EXPECT_TRUE(Find(L"port"));
  EXPECT_EQ(list.mark, 0);
  EXPECT_EQ(shell.statusTexts.back(), L"Found. Wrapped past end of file.");
}

TEST_F(FindTest, UpFromTheFirstRowWrapsToTheLast) {
  Tick({Read("x"), Read("y"), Read("port")});
  view.SelectRow(0);
  EXPECT_TRUE(Find(L"port", true));
  EXPECT_EQ(list.mark, 2);
  EXPECT_EQ(shell.statusTexts.back(), L"Found. Wrapped past end of file.");
}

// The search starts after the selected row, wraps past the end and comes back to row 1, and
// reports that it wrapped.
TEST_F(FindTest, TheOnlyOccurrenceInTheSelectedRowIsFoundAgain) {
  Tick({Read("x"), Read("port"), Read("y")});
  view.SelectRow(1);
  EXPECT_TRUE(Find(L"port"));
  EXPECT_EQ(list.mark, 1);
  EXPECT_TRUE(view.FindWrapped());
}

// With no mark the search starts at the top and reaches row 2 without passing the end, so the
// status is plain "Found.".
TEST_F(FindTest, WithNothingSelectedTheWholeListIsSearchedWithoutWrap) {
  Tick({Read("x"), Read("y"), Read("port")});
  list.SetSelection({}, -1);
  EXPECT_TRUE(Find(L"port"));
  EXPECT_EQ(list.mark, 2);
  EXPECT_EQ(shell.statusTexts.back(), L"Found.");
}

// An empty text matches any row, so the search stops on the row after the selected one.
TEST_F(FindTest, AnEmptyTextFindsTheNextRow) {
  Tick({Read("x"), Read("y"), Read("z")});
  view.SelectRow(0);
  EXPECT_TRUE(Find(L""));
  EXPECT_EQ(list.mark, 1);
}

// A miss leaves the mark in place and shows one message box.
TEST_F(FindTest, NotFoundKeepsTheSelection) {
  Tick({Read("x"), Read("y")});
  view.SelectRow(1);
  EXPECT_FALSE(Find(L"nothing"));
  EXPECT_EQ(list.mark, 1);
  EXPECT_EQ(shell.boxes.size(), 1u);
}

// With the mark at 40 and only three rows, a downward search still reaches row 1, and an upward
// search for absent text reports a miss.
TEST_F(FindTest, AMarkLeftBeyondTheRowsEndsTheSearch) {
  Tick({Read("x"), Read("port"), Read("y")});
  // A mark the list kept past its rows (a list that does not clear it).
  list.mark = 40;
  EXPECT_TRUE(Find(L"port"));
  EXPECT_EQ(list.mark, 1);
  list.mark = 40;
  EXPECT_FALSE(Find(L"nothing", true));
}

// A whole word needs a non-word character or an edge on both sides: "ports" fails, "port:" passes,
// and in "ports port" the second occurrence passes. Case folds for Cyrillic, Greek and Ü too; «
// and » end a word, while é is a letter, so "éport" fails.
TEST(TextMatches, WholeWordAndCase) {
  struct Case {
    const wchar_t* row;
    const wchar_t* text;
    bool wholeWord;
    bool matchCase;
    bool hit;
  };
  const Case cases[] = {
      {L"ports 1", L"port", true, false, false},
      {L"port: 1", L"port", true, false, true},
      {L"the port", L"port", true, false, true},
      {L"ports port", L"port", true, false, true},
      {L"xport", L"port", true, false, false},
      {L"com1", L"COM", false, false, true},
      {L"com1", L"COM", false, true, false},
      {L"COM1", L"COM", false, true, true},
      {L"com1", L"COM", true, false, false},
      {L"anything", L"", false, false, true},
      {L"", L"x", false, false, false},
      // Letters of other scripts have a case too, whatever the process's locale.
      {L"ПОРТ открыт", L"порт", false, false, true},
      {L"ПОРТ открыт", L"порт", false, true, false},
      {L"MÜNCHEN", L"münchen", true, false, true},
      {L"ΣΥΣΚΕΥΗ", L"συσκευη", false, false, true},
      // Punctuation beyond ASCII ends a word.
      {L"«port»", L"port", true, false, true},
      {L"éport", L"port", true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextMatches(c.row, c.text, FindOptions{c.text, c.wholeWord, c.matchCase, false}), c.hit)
        << c.row << " / " << c.text;
  }
}

// Whether `text` holds `search` by the options, position by position.
bool HoldsAt(const std::wstring& text, const std::wstring& search, bool wholeWord, bool matchCase) {
  const std::wstring t = matchCase ? text : LowerText(text);
  const std::wstring s = matchCase ? search : LowerText(search);
  for (std::size_t p = 0; p + s.size() <= t.size(); ++p) {
    if (t.compare(p, s.size(), s) != 0) continue;
    if (!wholeWord || IsWholeWordAt(t, p, s.size())) return true;
  }
  return false;
}

// A text handed over in pieces, with the tail cut back often, is searched as
// the whole text is: occurrences across the cuts, a word edge at a cut, the
// text's own edges.
TEST(TextMatches, PiecesFindWhatTheWholeTextHolds) {
  const std::wstring letters[] = {L"a", L"b", L"A", L" ", L".", L"\u00dc", L"\u00fc", L"ab", L"\r\n"};
  const std::wstring searches[] = {L"", L"a", L"ab", L"b a", L"aba", L"\u00fc", L"A.b", L"a\r\nb"};
  std::mt19937 random(5);
  int hits = 0;
  for (int round = 0; round < 3000; ++round) {
    // Zero to five pieces, each of zero to four tokens, so empty texts and empty pieces are
    // covered.
    std::vector<std::wstring> pieces(random() % 6);
    std::wstring text;
    for (std::wstring& piece : pieces) {
      for (unsigned k = random() % 5; k > 0; --k) piece += letters[random() % std::size(letters)];
      text += piece;
    }
    const std::wstring& search = searches[random() % std::size(searches)];
    const bool wholeWord = random() % 2 == 0;
    const bool matchCase = random() % 2 == 0;
    const bool expected = HoldsAt(text, search, wholeWord, matchCase);
    hits += expected;
    const FindOptions options{search, wholeWord, matchCase, false};
    EXPECT_EQ(TextMatches(text, search, options), expected) << text << " / " << search;
    // Each matcher is reset and fed the pieces twice, so Reset must clear everything the first
    // pass left.
    StreamMatcher matcher(search, options, random() % 4);
    for (int again = 0; again < 2; ++again) {
      matcher.Reset();
      for (const std::wstring& piece : pieces) matcher.Feed(piece);
      EXPECT_EQ(matcher.Finish(), expected)
          << text << " / " << search << " word " << wholeWord << " case " << matchCase;
    }
  }
  // Both bounds make sure hits and misses each take a fair share of the rounds, so neither outcome
  // goes untested.
  EXPECT_GT(hits, 300);
  EXPECT_LT(hits, 2700);
}

// An empty text is accepted but not stored, and re-adding COM1 moves it to the end, giving read
// then COM1; after kFindHistoryLimit plus 5 more texts the oldest are gone, leaving t5 first and
// t(limit+4) last.
TEST(FindHistory, KeepsSearchedTextsNewestLastUpToItsLimit) {
  SettingsScope settings;
  EXPECT_TRUE(LoadFindHistory().empty());
  EXPECT_TRUE(AddToFindHistory(L"COM1"));
  EXPECT_TRUE(AddToFindHistory(L""));
  EXPECT_TRUE(AddToFindHistory(L"read"));
  EXPECT_TRUE(AddToFindHistory(L"COM1"));
  EXPECT_EQ(LoadFindHistory(), (std::vector<std::wstring>{L"read", L"COM1"}));
  for (std::size_t i = 0; i < kFindHistoryLimit + 5; ++i) AddToFindHistory(L"t" + std::to_wstring(i));
  std::vector<std::wstring> history = LoadFindHistory();
  ASSERT_EQ(history.size(), kFindHistoryLimit);
  EXPECT_EQ(history.back(), L"t" + std::to_wstring(kFindHistoryLimit + 4));
  EXPECT_EQ(history.front(), L"t5");
}

}  // namespace
