// Multiline list views: rows per rendered line, the lines cache, trimming and
// selection of a record's first row.
#include <gtest/gtest.h>

#include "view_test_support.h"
#include "views/multiline_view.h"
#include "views/tests/view_fixture.h"

using namespace view_testing;

namespace {

// Every record renders as many lines as it has data bytes (at least one).
class TestMultilineView : public CKvxMultilineView {
 public:
  TestMultilineView(ViewDocument& d, ViewShell& s) : CKvxMultilineView(d, s, 3) {}
  ViewKind GetViewKind() const override { return kLineViewKind; }
  std::wstring GetTitle() const override { return L"Line view"; }
  bool PassesFilter(const IrpRecord&) override { return true; }
  void Render(writer::Interface& w, const IrpRecord& r, const IrpRecord*) override {
    const std::size_t lines = r.data.empty() ? 1 : r.data.size();
    for (std::size_t i = 0; i < lines; ++i) {
      w.BeginRow(static_cast<int>(i % 2));
      w.Write(L"#" + std::to_wstring(r.number) + L" line " + std::to_wstring(i));
      w.EndRow();
    }
  }
  // Renders every line of the record; which of those lines this row shows comes from lineIndex.
  void RenderRow(writer::Interface& w, const MultilineRow& row) override { Render(w, *row.record, row.previous.get()); }
  std::uint32_t GetStyleColour(int style) const override { return style == 0 ? 0x111111 : 0x222222; }
  std::vector<std::wstring> GetHtmlStyles() const override { return {}; }
};

class MultilineTest : public ViewFixture<TestMultilineView> {
 protected:
  void SetUp() override { AttachView(); }
};

TEST_F(MultilineTest, EachLineIsARowAndARecordMapsToItsFirstRow) {
  doc.Drain({Read("ab"), Read("xyz"), Read("")});
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(list.count, 6);
  EXPECT_EQ(view.GetRowText(0), L"#0 line 0");
  EXPECT_EQ(view.GetRowText(4), L"#1 line 2");
  EXPECT_EQ(view.GetCellText(4, 1), L"");
  EXPECT_EQ(view.GetRowTextColour(3, 0), 0x222222);
  EXPECT_EQ(view.GetRowTextColour(2, 0), 0x111111);
  EXPECT_EQ(view.GetRowTextColour(2, 1), -1);
  EXPECT_EQ(view.RowOfRecord(1), 2);
  EXPECT_EQ(view.RowOfRecord(2), 5);
  view.SelectRecord(1);
  EXPECT_EQ(list.mark, 2);
  EXPECT_EQ(view.GetRowText(6), L"");
}

// Record "abcd" takes one render for four rows. Rows 4 to 6 bring in three one-line records, and
// with three records cached the first leaves, so row 0 renders it again: 5.
TEST_F(MultilineTest, LinesOfARecordAreRenderedOnceWhileItIsInTheCache) {
  doc.Drain({Read("abcd"), Read("x"), Read("y"), Read("z")});
  view.TrimTo(doc.store.FirstNumber());
  for (int row = 0; row < 4; ++row) view.GetRowText(row);
  EXPECT_EQ(view.Renders(), 1u);
  for (int row = 4; row < 7; ++row) view.GetRowText(row);  // three more records: the first leaves
  EXPECT_EQ(view.Renders(), 4u);
  EXPECT_EQ(view.CachedRecords(), 3u);
  view.GetRowText(0);
  EXPECT_EQ(view.Renders(), 5u);
}

// With capacity 2 only "de" and "f" remain, 2 + 1 = 3 rows; record 0 maps to no row.
TEST_F(MultilineTest, TrimmingDropsEveryRowOfALeavingRecord) {
  doc.store.SetCapacity(2);
  doc.Drain({Read("abc"), Read("de"), Read("f")});
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(view.GetRowCount(), 3);
  EXPECT_EQ(view.GetRowText(0), L"#1 line 0");
  EXPECT_EQ(view.RowOfRecord(0), -1);
  EXPECT_EQ(view.RowOfRecord(2), 2);
}

TEST_F(MultilineTest, TheColumnWidensWhenRowsChangeAfterALongerLineWasShown) {
  doc.Drain({Read("a")});
  view.TrimTo(doc.store.FirstNumber());
  list.fitted.clear();
  view.GetRowText(0);
  EXPECT_TRUE(list.fitted.empty());
  EXPECT_EQ(view.WidestLine(), 9);
  doc.Drain({Read("b")});
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(list.fitted, std::vector<int>{0});
}

TEST_F(MultilineTest, ClearEmptiesRowsAndCache) {
  doc.Drain({Read("ab")});
  view.TrimTo(doc.store.FirstNumber());
  view.GetRowText(0);
  view.OnEditClear();
  EXPECT_EQ(view.GetRowCount(), 0);
  EXPECT_EQ(view.CachedRecords(), 0u);
  EXPECT_EQ(list.count, 0);
}

}  // namespace
