// The table view's cells, rows, colours, comments, pairing, tooltips, column
// widths and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/weak_ptr.hpp>

#include "app/names.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/line_view.h"
#include "views/table_view.h"
#include "views/tests/test_support.h"
#include "views/tests/view_fixture.h"

using namespace view_testing;

using namespace testing_support::request_names;

namespace {

class TableViewTest : public ViewFixture<CKvxTableView> {
 protected:
  // Filters are switched off before AttachView, so every record the tests show gets a row whatever
  // the document's type flags say.
  void SetUp() override {
    doc.filtersEnabled = false;
    AttachView();
  }
  // Maps a logical column id to where that column sits now through ColumnPosition, so tests can
  // name a column by its id even after Reconfigure has hidden others and shifted the positions.
  std::wstring Cell(std::int64_t row, int column) { return view.GetCellText(row, view.ColumnPosition()[column]); }
  // Each call writes to the same file, "export" in the settings directory, so it overwrites the
  // previous export. The shell's export path and type are set first because OnExport takes both
  // from the shell.
  std::string Export(int type) {
    shell.exportPath = (settings.Dir() / "export").wstring();
    shell.exportType = type;
    view.OnExport();
    // The file is read in binary, so the CR LF pairs and any zero bytes reach the comparisons as
    // they were written.
    std::ifstream in(settings.Dir() / "export", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(TableViewTest, StatusOfARequestIsPendingUntilItsCompletionIsPaired) {
  // Request and completion both carry the value 5, which is what lets them pair. While the request
  // stands alone, its status cell reads STATUS_PENDING.
  Show({Record(kRead, false, {}, 5)});
  EXPECT_EQ(Cell(0, ColumnStatus), L"STATUS_PENDING");
  // Once the completion arrives, the request's status cell empties and the status moves to the
  // completion's row. The request's direction reads DOWN and the completion's reads UP.
  Show({Record(kRead, true, {'x'}, 5, kCancelled)});
  EXPECT_EQ(Cell(0, ColumnStatus), L"");
  EXPECT_EQ(Cell(1, ColumnStatus), L"STATUS_CANCELLED");
  EXPECT_EQ(Cell(0, ColumnDirection), L"DOWN");
  EXPECT_EQ(Cell(1, ColumnDirection), L"UP");
}

TEST_F(TableViewTest, AnOpenShowsTheProcessNameAndNoData) {
  std::vector<std::uint8_t> name;
  // Builds "minicom" as UTF-16LE, one character byte followed by one zero byte.
  for (char c : std::string("minicom")) {
    name.push_back(static_cast<std::uint8_t>(c));
    name.push_back(0);
  }
  // The two zero bytes end the name. The 'z' after them checks that nothing past the end reaches
  // the Data (chars) cell.
  name.insert(name.end(), {0, 0, 'z', 0});
  Show({Record(kCreate, true, name)});
  EXPECT_EQ(Cell(0, ColumnChars), L"minicom");
  // An open completion shows its name in the chars column only. Its Data and Data length cells
  // stay empty.
  EXPECT_EQ(Cell(0, ColumnData), L"");
  EXPECT_EQ(Cell(0, ColumnDataLength), L"");
  EXPECT_EQ(Cell(0, ColumnFunction), L"IRP_MJ_CREATE");
}

TEST_F(TableViewTest, AReadOfHundredBytesShowsSixtyFourAndFilesGetAll) {
  // One read of 100 bytes: the cell is cut to 64 characters while the length cell still says 100.
  Show({Record(kRead, true, std::vector<std::uint8_t>(100, 'A'))});
  EXPECT_EQ(Cell(0, ColumnChars), std::wstring(64, L'A'));
  EXPECT_EQ(Cell(0, ColumnDataLength), L"100");
  // The row text is cut the same way as the cell: 64 'A's followed by a space, and never a run of
  // 65.
  EXPECT_NE(view.GetRowText(0).find(std::wstring(64, L'A') + L" "), std::wstring::npos);
  EXPECT_EQ(view.GetRowText(0).find(std::wstring(65, L'A')), std::wstring::npos);
  // A file export is not cut. The CSV holds all 100 bytes, and the length appears between
  // semicolons as ";100;".
  const std::string csv = Export(WriterCsv);
  EXPECT_NE(csv.find(std::string(100, 'A')), std::string::npos);
  EXPECT_NE(csv.find(";100;"), std::string::npos);
}

TEST_F(TableViewTest, RequestLengthOnlyForRequestsThatAskForBytes) {
  // Only the request with a nonzero requestedLength shows it. The write request has no
  // requestedLength set, and the completion carries 512 but still shows an empty cell, because the
  // column belongs to requests.
  IrpRecordPtr request = Record(kRead, false, {}, 1);
  request->requestedLength = 512;
  IrpRecordPtr zero = Record(kWrite, false, {'a'}, 2);
  IrpRecordPtr completion = Record(kRead, true, {'b'}, 1);
  completion->requestedLength = 512;
  Show({request, zero, completion});
  EXPECT_EQ(Cell(0, ColumnRequestLength), L"512");
  EXPECT_EQ(Cell(1, ColumnRequestLength), L"");
  EXPECT_EQ(Cell(2, ColumnRequestLength), L"");
}

TEST_F(TableViewTest, DeviceControlShowsItsControlCodeAfterTheFunction) {
  // The expected text appends, in brackets, the name of the control code that SerialIoctlCode(1)
  // builds.
  Show({Record(kDeviceControl, true, {}, 0, 0, L"COM1", SerialIoctlCode(1))});
  EXPECT_EQ(Cell(0, ColumnFunction), L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE)");
}

TEST_F(TableViewTest, CommentGoesToTheRecordOfTheEditedRowInTheCommentsColumnOnly) {
  // Hiding Direction and Data leaves 9 of the 11 columns. Comments is then last, at position 8,
  // and it is the only editable column.
  GetSettings().TableField[ColumnDirection] = 0;
  GetSettings().TableField[ColumnData] = 0;
  view.Reconfigure();
  ASSERT_EQ(list.columns.size(), 9u);
  EXPECT_TRUE(list.columns[8].editable);
  EXPECT_EQ(std::count_if(list.columns.begin(), list.columns.end(), [](const ListColumn& c) { return c.editable; }), 1);
  Show({Read("a"), Read("b")});
  // An edit in column 7 is refused because that column is not editable. An end of edit with no
  // text (std::nullopt) is refused too. Neither refusal marks the document modified.
  EXPECT_FALSE(view.OnEndLabelEdit(1, 7, std::wstring(L"port")));
  EXPECT_FALSE(view.OnEndLabelEdit(1, 8, std::nullopt));
  EXPECT_FALSE(doc.modified);
  // The stored comment keeps ';' and '<', '>' as typed. The CSV writer quotes it because it
  // contains the separator, and the HTML writer escapes the angle brackets.
  EXPECT_TRUE(view.OnEndLabelEdit(1, 8, std::wstring(L"a;<b>")));
  EXPECT_TRUE(doc.modified);
  EXPECT_EQ(view.GetRow(1)->record->comment, L"a;<b>");
  EXPECT_EQ(Cell(1, ColumnComments), L"a;<b>");
  const std::string csv = Export(WriterCsv);
  EXPECT_NE(csv.find("\"a;<b>\""), std::string::npos);
  const std::string html = Export(WriterHtml);
  EXPECT_NE(html.find("a;&lt;b&gt;"), std::string::npos);
}

TEST_F(TableViewTest, ACommentEditedWhileTheSessionIsSavedWaitsForTheSaveToEnd) {
  Show({Read("a"), Read("b")});
  // The column position is looked up because Comments moves when other columns are hidden.
  const int comments = view.ColumnPosition()[ColumnComments];
  const IrpRecordPtr record = view.GetRow(1)->record;
  // A save runs on a worker thread that reads every record's comment.
  doc.BeginBusy();
  // While the document is busy, both edits are accepted and the document is marked modified, but
  // neither is written into the record yet.
  EXPECT_TRUE(view.OnEndLabelEdit(1, comments, std::wstring(L"first")));
  EXPECT_TRUE(view.OnEndLabelEdit(1, comments, std::wstring(L"second")));
  EXPECT_TRUE(doc.modified);
  // Refilling the rows from the store's first number must neither lose the waiting edits nor apply
  // them early.
  view.UpdateRows(doc.store.FirstNumber());  // a refill while still busy
  EXPECT_EQ(record->comment, L"");
  doc.EndBusy();
  // The next drain tick stores it, the later edit last.
  Show({});
  // After EndBusy, the next drain applies the waiting edits in the order they were made, so
  // "second" overwrites "first".
  EXPECT_EQ(record->comment, L"second");
  EXPECT_EQ(Cell(1, ColumnComments), L"second");
}

TEST_F(TableViewTest, WithNoColumnsRowsStillExistAndAnExportHasEmptyRows) {
  // With every field off there are no columns, but the list still counts a row for each record.
  GetSettings().TableField.fill(0);
  view.Reconfigure();
  EXPECT_TRUE(list.columns.empty());
  Show({Read("a"), Read("b")});
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(view.GetRowText(0), L"");
  // Three CR LFs: one for the empty header line and one for each of the two empty rows.
  EXPECT_EQ(Export(WriterAnsi), "\r\n\r\n\r\n");
}

TEST_F(TableViewTest, HtmlHasTheSixClassColoursAndTheHeaderStyle) {
  // Seven styles: six background colours, one per record class, plus the header style at index 6.
  const std::vector<std::wstring> styles = view.GetHtmlStyles();
  ASSERT_EQ(styles.size(), 7u);
  EXPECT_EQ(styles[0], L"background-color:#fdf1f9;");
  EXPECT_EQ(styles[6], L"background-color:#E5E5E5;");
  Show({Read("a"), Record(kWrite, true, {'b'})});
  // The HTML export writes the header row with class s6, and the two records' rows take classes s4
  // and s5.
  const std::string html = Export(WriterHtml);
  EXPECT_NE(html.find("<tr class=\"s6\">"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"s4\">"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"s5\">"), std::string::npos);
}

TEST_F(TableViewTest, RowColourIsTheTableColourOfTheRecordClass) {
  Show({Read("a"), Record(kWrite, true, {'b'}), Record(kClose, true)});
  // The background depends on the record's class only: column 0 and column 3 ask the same thing.
  // The text colour is expected to be -1.
  EXPECT_EQ(view.GetRowBkColour(0, 0), GetSettings().clTabRead);
  EXPECT_EQ(view.GetRowBkColour(1, 3), GetSettings().clTabWrite);
  EXPECT_EQ(view.GetRowBkColour(2, 0), GetSettings().clTabMj);
  EXPECT_EQ(view.GetRowTextColour(0, 0), -1);
}

TEST_F(TableViewTest, PairSelectsTheOtherHalfAndSelectionRangeGivesBothEnds) {
  // Row 1 is an unpaired completed read. Rows 0 and 2 are a request and a completion that share
  // the value 9.
  Show({Record(kRead, false, {}, 9), Read("x"), Record(kRead, true, {'y'}, 9)});
  view.SelectRow(1);
  // With the lone read selected, CanPair is false. With the request selected, it is true, and
  // OnPair moves the list's mark to the completion's row, 2.
  EXPECT_FALSE(view.CanPair());
  view.SelectRow(0);
  EXPECT_TRUE(view.CanPair());
  view.OnPair();
  EXPECT_EQ(list.mark, 2);
  // With rows 0 to 2 selected, GetSelectionRange reports the records at both ends, numbers 0 and
  // 2.
  list.SetSelection({0, 1, 2}, 2);
  IrpRecordPtr first, last;
  view.GetSelectionRange(first, last);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->number, 0u);
  EXPECT_EQ(last->number, 2u);
}

TEST_F(TableViewTest, TooltipShowsTheCompletionOfAReadAndTheWriteRequestItself) {
  // CountNumber sets bytes per dump line, here 4. The hex part takes 14 characters whether two
  // bytes fill it (6 characters plus 8 spaces) or three (9 plus 5). The characters are padded to
  // 5.
  GetSettings().CountNumber = 4;
  Show({Record(kRead, false, {}, 1), Record(kRead, true, {'i', 'n'}, 1), Record(kWrite, false, {'o', 'u', 't'}, 2),
        Record(kRead, false, {}, 3)});
  // The body of the line view's block: the dump, three indents deep, padded to
  // four bytes a line; no time, header, status or separator.
  const std::wstring indent(12, L' ');
  EXPECT_EQ(view.GetTooltipText(0),
            std::optional<std::wstring>(indent + L"69 6e " + std::wstring(8, L' ') + L"in   \r\n"));
  // A read request's tooltip is its completion's dump, so the request's row and the completion's
  // row give the same text.
  EXPECT_EQ(view.GetTooltipText(1), view.GetTooltipText(0));
  EXPECT_EQ(view.GetTooltipText(2),
            std::optional<std::wstring>(indent + L"6f 75 74 " + std::wstring(5, L' ') + L"out  \r\n"));
  // A read request with no completion has no tooltip. Neither has a row past the end, such as 7.
  EXPECT_EQ(view.GetTooltipText(3), std::nullopt);
  EXPECT_EQ(view.GetTooltipText(7), std::nullopt);
}

TEST_F(TableViewTest, TooltipOfABigReadOrWriteShowsItsFirstLinesOnly) {
  // A tooltip of thousands of lines would stall the toolkit for minutes.
  GetSettings().CountNumber = 16;
  // This many bytes exactly fill kTooltipDumpLines lines of 16 bytes each. The cases take one byte
  // less, exactly that many, one byte more, and 1 MiB.
  const std::size_t full = kTooltipDumpLines * 16;
  const struct {
    std::uint32_t major;
    std::size_t bytes;
    std::size_t lines;  // dump lines shown
    // Whether one extra line "... " should follow the dump lines.
    bool cut;
  } cases[] = {
      {kRead, full - 1, kTooltipDumpLines, false},
      {kRead, full, kTooltipDumpLines, false},
      {kRead, full + 1, kTooltipDumpLines, true},
      {kWrite, 1 << 20, kTooltipDumpLines, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The view is cleared before each case, so row 0 holds this case's record.
    view.OnEditClear();
    std::vector<std::uint8_t> data(c.bytes);
    // The bytes cycle 'a' to 'z', so the first line always reads "abcdefghijklmnop" and the text
    // of the last shown line can be computed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
    Show({Record(c.major, true, data, 1)});
    const std::optional<std::wstring> tip = view.GetTooltipText(0);
    ASSERT_TRUE(tip);
    std::vector<std::wstring> lines;
    // Splits the tooltip on CR LF. The ASSERT requires every line, the last one included, to end
    // with CR LF.
    for (std::size_t at = 0; at < tip->size();) {
      const std::size_t end = tip->find(L"\r\n", at);
      ASSERT_NE(end, std::wstring::npos);
      lines.push_back(tip->substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), c.lines + (c.cut ? 1 : 0));
    // The first line holds the first bytes, the last dump line the bytes where it stops.
    EXPECT_NE(lines.front().find(L"abcdefghijklmnop"), std::wstring::npos) << lines.front();
    // The offset of the first byte on the last shown line. For full-1 bytes that line starts at
    // (L-1)*16 but holds only 15 bytes, so std::min keeps the slice inside the data.
    const std::size_t lastStart = (c.lines - 1) * 16;
    const std::wstring lastChars(data.begin() + static_cast<std::ptrdiff_t>(lastStart),
                                 data.begin() + static_cast<std::ptrdiff_t>(std::min(lastStart + 16, data.size())));
    EXPECT_NE(lines[c.lines - 1].find(lastChars), std::wstring::npos) << lines[c.lines - 1];
    if (c.cut) {
      EXPECT_EQ(lines.back(), std::wstring(12, L' ') + L"... ");
    }
  }
}

TEST_F(TableViewTest, TooltipOfAControlRequestIsItsDecodedBody) {
  // A device-control request with a 4-byte body, and its completion with none. Both use the same
  // value 5 and control code, so they pair.
  IrpRecordPtr request = Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 5, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  IrpRecordPtr done = Record(kDeviceControl, true, {}, 5, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  Show({request, done});
  ASSERT_TRUE(request->pair);
  const std::optional<std::wstring> tip = view.GetTooltipText(0);
  ASSERT_TRUE(tip);
  // Its first line names the control code.
  EXPECT_LT(tip->find(L"IOCTL_SERIAL_SET_BAUD_RATE"), tip->find(L"\r\n")) << *tip;
  EXPECT_NE(tip->find(L"9600"), std::wstring::npos) << *tip;
  // The decoded body has no "----" separator line.
  EXPECT_EQ(tip->find(L"----"), std::wstring::npos) << *tip;
}

// The store breaks the completion's link to its request when it drops the
// request; the completion's row keeps the decoded body its tooltip showed,
// also when the rows are filled again from the store.
TEST_F(TableViewTest, TooltipOfAControlCompletionOutlivesItsRequestInTheStore) {
  // A capacity of 2 makes the store drop its oldest record when a third arrives.
  doc.store.SetCapacity(2);
  IrpRecordPtr request = Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 5, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  // The weak pointer does not keep the request alive, so expired() later tells whether anything
  // still holds it.
  const boost::weak_ptr<IrpRecord> requestLeft = request;
  // The request is moved in, so the test's own pointer does not keep it alive.
  Show({std::move(request), Record(kDeviceControl, true, {}, 5, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  const std::optional<std::wstring> tip = view.GetTooltipText(1);
  ASSERT_TRUE(tip);
  ASSERT_NE(tip->find(L"BaudRate - 9600"), std::wstring::npos) << *tip;
  // Adding "x" drops record 0, the request, so the completion is now first, with number 1, at row
  // 0.
  Show({Read("x")});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  ASSERT_EQ(Cell(0, ColumnNumber), L"1");
  EXPECT_EQ(view.GetTooltipText(0), tip);
  // Refilled twice: the second refill reads the rows the first one made.
  for (int refill = 0; refill < 2; ++refill) {
    // Each refill rebuilds the rows from the store. The tooltip must survive being copied from row
    // to row more than once.
    doc.RefilterViews(0xFF);
    ASSERT_EQ(view.GetRowCount(), 2);
    EXPECT_EQ(view.GetTooltipText(0), tip) << refill;
  }
  // The request is still alive, held through the completion's row rather than by the store.
  EXPECT_FALSE(requestLeft.expired());
  // Once the completion leaves the store too, the view lets its request go.
  Show({Read("y"), Read("z")});
  ASSERT_EQ(doc.store.FirstNumber(), 3u);
  EXPECT_EQ(view.GetRowCount(), 2);
  EXPECT_TRUE(requestLeft.expired());
}

TEST_F(TableViewTest, ACellLongerThanTheListTakesIsCut) {
  IrpRecordPtr r = Read("a");
  // A 2000-character comment is cut to kMaxCellText for display.
  r->comment = std::wstring(2000, L'c');
  Show({r});
  EXPECT_EQ(view.GetDisplayText(0, view.ColumnPosition()[ColumnComments]).size(), kMaxCellText);
}

TEST_F(TableViewTest, ColumnsWidenWhenRowsChangeNeverWhilePainting) {
  Show({Read("a")});
  // The fixture's list records the columns it was asked to fit. Clearing it isolates what this
  // test triggers.
  list.fitted.clear();
  IrpRecordPtr r = Read("b");
  r->comment = L"a longer comment";
  // The drain adds a row whose comment is longer than anything shown so far.
  doc.Drain({r});
  // Painting asks for cells: lengths are noted, nothing is resized.
  view.GetCellText(0, view.ColumnPosition()[ColumnComments]);
  EXPECT_TRUE(list.fitted.empty());
  // TrimTo, the step that happens when rows change, fits the Comments column but not Data.
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_NE(std::find(list.fitted.begin(), list.fitted.end(), view.ColumnPosition()[ColumnComments]),
            list.fitted.end());
  // The data columns keep their width.
  EXPECT_EQ(std::find(list.fitted.begin(), list.fitted.end(), view.ColumnPosition()[ColumnData]), list.fitted.end());
  // "a longer comment" is 16 characters long.
  EXPECT_EQ(view.ColumnTextLength(ColumnComments), 16);
  list.fitted.clear();
  // Applying the widths again fits nothing, because no longer text has been noted since the last
  // fit.
  view.ApplyColumnWidths();
  EXPECT_TRUE(list.fitted.empty());
}

TEST_F(TableViewTest, ExportHasTheShownColumnsInOrderAndRedirectAllEleven) {
  // Only Number and Port are shown. The CSV export then has just those two, with every cell
  // followed by ';' and the text cell quoted.
  GetSettings().TableField.fill(0);
  GetSettings().TableField[ColumnPort] = 1;
  GetSettings().TableField[ColumnNumber] = 1;
  view.Reconfigure();
  Show({Read("a")});
  EXPECT_EQ(Export(WriterCsv), "#;Port;\r\n0;\"COM1\";\r\n");
  // The continuous redirect writes all eleven columns whatever the table shows, starting with the
  // record shown after it is set up.
  view.ApplyRedirectTarget(RedirectTarget{(settings.Dir() / "r.csv").wstring(), false, WriterCsv, NoSplit, 0});
  Show({Read("b")});
  view.OnRedirect();
  std::ifstream in(settings.Dir() / "r.csv", std::ios::binary);
  const std::string redirected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(redirected.substr(0, redirected.find("\r\n")),
            "#;Time;Function;Direction;Status;Data;Data (chars);Data length;Req. length;Port;Comments;");
  // Row "b": the data is quoted, the length is 1, the request length is empty, the port is quoted,
  // and the comment is an empty quoted cell.
  EXPECT_NE(redirected.find(";\"b\";1;;\"COM1\";\"\";"), std::string::npos);
}

// A session file can give a port, a comment or a process name line breaks and
// TABs: every format keeps one row per record and its cells in place.
TEST_F(TableViewTest, LineBreaksAndTabsInOutsideTextKeepOneRowPerRecord) {
  GetSettings().TableField.fill(0);
  // Four columns: Number, Data (chars), Port and Comments.
  for (int column : {ColumnNumber, ColumnChars, ColumnPort, ColumnComments}) GetSettings().TableField[column] = 1;
  view.Reconfigure();
  // The records are built afresh for each Show, so every call gets new records.
  const auto records = [] {
    std::vector<std::uint8_t> process;
    // The process name is UTF-16LE and contains CR LF and angle brackets.
    for (char c : std::string("mini\r\ncom<1>")) process.insert(process.end(), {static_cast<std::uint8_t>(c), 0});
    IrpRecordPtr read = Read("x");
    read->port = L"COM\"2\";";
    read->comment = L"line one\r\nline\ttwo & <three>";
    return std::vector<IrpRecordPtr>{Record(kCreate, true, process, 0, 0, L"CO\nM1"), read};
  };
  Show(records());

  struct Case {
    int writerType;
    std::string expected;
  } cases[] = {
      {WriterAnsi,
       "#\tData (chars)\tPort\tComments\t\r\n"
       "0\tmini..com<1>\tCO.M1\t\t\r\n"
       "1\tx\tCOM\"2\";\tline one..line.two & <three>\t\r\n"},
      {WriterCsv,
       "#;Data (chars);Port;Comments;\r\n"
       "0;\"mini\r\ncom<1>\";\"CO\nM1\";\"\";\r\n"
       "1;\"x\";\"COM\"\"2\"\";\";\"line one\r\nline\ttwo & <three>\";\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Export(c.writerType), c.expected) << c.writerType;
  }
  // The Unicode writer is expected to give the ANSI text as UTF-16LE after the byte-order mark FF
  // FE.
  std::string utf16 = testing_support::Utf16Bytes(text::FromUtf8(cases[0].expected));
  EXPECT_EQ(Export(WriterUnicode), std::string("\xFF\xFE", 2) + utf16);

  // HTML keeps the line breaks and TABs and escapes the quote, '&', '<' and '>'.
  const std::string html = Export(WriterHtml);
  EXPECT_NE(html.find("<td>COM&quot;2&quot;;</td><td>line one\r\nline\ttwo &amp; &lt;three&gt;</td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td>mini\r\ncom&lt;1&gt;</td>"), std::string::npos) << html;

  // The continuous redirect goes through the same writers.
  const std::filesystem::path redirected = settings.Dir() / "r.txt";
  // The redirect uses the ANSI writer, so the same replacements by '.' apply there.
  view.ApplyRedirectTarget(RedirectTarget{redirected.wstring(), false, WriterAnsi, NoSplit, 0});
  Show(records());
  view.OnRedirect();
  const std::string text = testing_support::ReadBytes(redirected);
  EXPECT_NE(text.find("\tCO.M1\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\tline one..line.two & <three>\t\r\n"), std::string::npos) << text;
  // A header and two records: three rows, eleven cells each.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  // 33 TABs: three rows of eleven cells, each cell followed by a TAB.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 33) << text;
}

TEST_F(TableViewTest, ViewIdentity) {
  // The table view's kind, title, menu id and the HTML wrapping around the rows.
  EXPECT_EQ(static_cast<int>(view.GetViewKind()), 0);
  EXPECT_EQ(view.GetTitle(), L"Table view");
  EXPECT_EQ(view.GetContextMenuId(), 223);
  EXPECT_EQ(view.GetHtmlPrologue(), L"<table>\r\n");
  EXPECT_EQ(view.GetHtmlEpilogue(), L"\r\n</table>");
}

}  // namespace
