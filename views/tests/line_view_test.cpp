// The line view: which records show, the block of each (time, header, status,
// body, separator) with its styles, the table view's tooltip body, trimming of
// whole blocks, and its HTML and text files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/cache_writer.h"
#include "views/line_view.h"
#include "views/tests/test_support.h"
#include "views/tests/view_fixture.h"

using namespace view_testing;

namespace {

using namespace testing_support::request_names;

std::vector<std::uint8_t> Utf16(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LineViewTest : public ViewFixture<CKvxLineView> {
 protected:
  void SetUp() override {
    GetSettings().CountNumber = 4;
    doc.filtersEnabled = false;
    AttachView();
  }
  // The rendered lines of a record, with their styles.
  static std::vector<cache::CachedLine> Lines(const IrpRecordPtr& r, bool bodyOnly) {
    std::vector<cache::CachedLine> lines;
    cache::Writer w(lines);
    RenderRecordLine(w, r, nullptr, bodyOnly, kStart);
    return lines;
  }
  static std::vector<int> Styles(const std::vector<cache::CachedLine>& lines) {
    std::vector<int> styles;
    for (const auto& l : lines) styles.push_back(l.style);
    return styles;
  }
  std::string Export(int type) {
    shell.exportPath = (settings.Dir() / "export").wstring();
    shell.exportType = type;
    view.OnExport();
    std::ifstream in(settings.Dir() / "export", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(LineViewTest, RequestsNeverShowTheirCompletionShowsWithItsOwnNumber) {
  Show({Record(kRead, false, {}, 7), Record(kRead, true, {'o', 'k'}, 7)});
  ASSERT_EQ(view.GetRowCount(), 5);  // time, header, status, one dump line, separator
  EXPECT_EQ(view.GetRowText(1).rfind(L"1 IRP_MJ_READ", 0), 0u) << view.GetRowText(1);
  EXPECT_EQ(view.RowOfRecord(0), -1);
  EXPECT_EQ(view.RowOfRecord(1), 0);
  EXPECT_EQ(view.GetContextMenuId(), 225);
  EXPECT_EQ(view.GetTitle(), L"Line view");
}

TEST_F(LineViewTest, FilterPassesCompletionsByTheirFlagAndPort) {
  doc.filtersEnabled = true;
  doc.hiddenPort = L"COM2";
  IrpRecordPtr write = Record(kWrite, true, {'w'}, 0, 0, L"COM1");
  doc.typeFlags[*TypeFlagIndex(4, 0, true)] = 0;
  struct Case {
    IrpRecordPtr record;
    bool passes;
  } cases[] = {
      {Record(kRead, true, {'r'}, 0, 0, L"COM1"), true},
      {Record(kRead, true, {'r'}, 0, 0, L"COM2"), false},       // hidden port
      {write, false},                                           // its kind is filtered out
      {Record(kRead, false, {'r'}, 0, 0, L"COM1"), false},      // a request
      {Record(kRead, true, {}, 0, kCancelled, L"COM1"), true},  // a failed completion still shows
      {Record(99, true, {}, 0, 0, L"COM1"), true},              // a kind without a flag
  };
  for (const Case& c : cases) EXPECT_EQ(view.PassesFilter(*c.record), c.passes) << c.record->majorFunction;
  doc.filtersEnabled = false;
  EXPECT_TRUE(view.PassesFilter(*write));
  EXPECT_TRUE(view.PassesFilter(*Record(kRead, true, {'r'}, 0, 0, L"COM2")));
  EXPECT_FALSE(view.PassesFilter(*Record(kRead, false, {'r'})));
}

TEST_F(LineViewTest, BlocksOfTheCases) {
  IrpRecordPtr baudRequest =
      Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  IrpRecordPtr baud = Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  baud->pair = baudRequest;
  IrpRecordPtr readWithLength = Record(kRead, true, {'a', 'b', 'c', 'd', 'e'}, 0, 0, L"");
  readWithLength->requestedLength = 64;
  struct Case {
    const char* name;
    IrpRecordPtr record;
    bool bodyOnly;
    std::vector<int> styles;
    std::vector<std::wstring> texts;  // expected lines; an empty entry is not checked
  } cases[] = {
      {"open without data",
       Record(kCreate, true, {}),
       false,
       {0, 1, 3, 4, 4, 5},
       {L"", L"", L"", L"        Opened by: ", L"            (Unknown) ", L""}},
      {"open by a process",
       Record(kCreate, true, Utf16("minicom")),
       true,
       {4, 4},
       {L"        Opened by: ", L"            minicom "}},
      {"read of 0 bytes", Record(kRead, true, {}), false, {0, 1, 3, 5}, {}},
      {"read of 5 bytes, no port, a requested length",
       readWithLength,
       false,
       {0, 1, 3, 4, 4, 5},
       {L"", L"0 IRP_MJ_READ - Transfers data from a COM port to a client - 5 bytes of 64 ", L"    STATUS_SUCCESS ",
        L"            61 62 63 64   abcd ", L"            65            e    ", std::wstring(82, L'-') + L" "}},
      {"control request, body only", baud, true, {2, 4}, {}},
      {"control request", baud, false, {0, 1, 3, 2, 4, 5}, {}},
      {"another major", Record(kCleanup, true, {}), false, {0, 1, 3, 5}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<cache::CachedLine> lines = Lines(c.record, c.bodyOnly);
    EXPECT_EQ(Styles(lines), c.styles) << c.name;
    // The rows a record takes are counted without rendering: the same number.
    EXPECT_EQ(CountRecordLines(c.record, c.bodyOnly), static_cast<int>(lines.size())) << c.name;
    for (std::size_t i = 0; i < c.texts.size() && i < lines.size(); ++i) {
      if (!c.texts[i].empty()) {
        EXPECT_EQ(lines[i].text, c.texts[i]) << c.name << " line " << i;
      }
    }
  }
  const std::vector<cache::CachedLine> baudLines = Lines(baud, true);
  ASSERT_FALSE(baudLines.empty());
  EXPECT_NE(baudLines[0].text.find(L"IOCTL_SERIAL_SET_BAUD_RATE"), std::wstring::npos) << baudLines[0].text;
  EXPECT_NE(baudLines[1].text.find(L"9600"), std::wstring::npos) << baudLines[1].text;
}

TEST_F(LineViewTest, HeaderShowsThePortOnlyWhenThereIsOne) {
  IrpRecordPtr withPort = Record(kClose, true, {}, 0, 0, L"COM7");
  withPort->number = 12;
  EXPECT_EQ(Lines(withPort, false)[1].text, L"12 IRP_MJ_CLOSE - Close a COM port (COM7) ");
  IrpRecordPtr withoutPort = Record(kClose, true, {}, 0, 0, L"");
  EXPECT_EQ(Lines(withoutPort, false)[1].text, L"0 IRP_MJ_CLOSE - Close a COM port ");
}

TEST_F(LineViewTest, RowsTakeTheColourOfTheirStyle) {
  AppSettings& s = GetSettings();
  Show({Record(kCreate, true, {})});
  const std::uint32_t expected[] = {s.clDateTime,  s.clLineMj,    s.clLineStatus,
                                    s.clLineParam, s.clLineParam, s.clLineSeparator};
  ASSERT_EQ(view.GetRowCount(), 6);
  for (int row = 0; row < 6; ++row) EXPECT_EQ(view.GetRowTextColour(row, 0), expected[row]) << row;
  EXPECT_EQ(view.GetStyleColour(2), s.clLineDc);
}

TEST_F(LineViewTest, TrimmingDropsWholeBlocksOnly) {
  doc.store.SetCapacity(2);
  Show({Read("abcdefgh"), Read("x"), Read("")});
  // The first record left the store: its six rows went, the others' stayed whole.
  ASSERT_EQ(view.GetRowCount(), 5 + 4);
  EXPECT_EQ(view.GetRowText(1).rfind(L"1 IRP_MJ_READ", 0), 0u);
  EXPECT_EQ(view.GetRowText(6).rfind(L"2 IRP_MJ_READ", 0), 0u);
  EXPECT_EQ(view.RowOfRecord(2), 5);
  view.SelectRecord(1);
  EXPECT_EQ(list.mark, 0);
  view.SelectRecord(2);
  EXPECT_EQ(list.mark, 5);
}

// The store breaks a completion's link to its request when it drops the
// request; the completion's rows were counted with the request's input, and
// its block keeps showing it whenever the rows are rendered.
TEST_F(LineViewTest, AControlCompletionKeepsItsDecodedLineWhenItsRequestLeavesTheStore) {
  doc.store.SetCapacity(2);
  Show({Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
        Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  Show({Read("x")});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  const std::vector<std::wstring> rows = Rows();
  ASSERT_EQ(rows.size(), 6u + 5u);
  EXPECT_EQ(rows[1].rfind(L"1 IRP_MJ_DEVICE_CONTROL", 0), 0u) << rows[1];
  EXPECT_NE(rows[3].find(L"IOCTL_SERIAL_SET_BAUD_RATE"), std::wstring::npos) << rows[3];
  EXPECT_NE(rows[4].find(L"BaudRate - 9600"), std::wstring::npos) << rows[4];
  EXPECT_EQ(rows[5], std::wstring(82, L'-') + L" ");
  EXPECT_EQ(rows[7].rfind(L"2 IRP_MJ_READ", 0), 0u) << rows[7];
  // Filled again from the store, the block is what it was.
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), rows);
}

// An export and a refill walk the store, where the completion has lost its
// request: they take the request the rows were counted with, so the files
// and the refilled rows hold what the view showed. The view opened when the
// request had already left never knew it, and shows and writes the same.
TEST_F(LineViewTest, ExportAndRefillWriteAControlCompletionAsItsRowsShowIt) {
  doc.store.SetCapacity(2);
  Show({Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
        Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  Show({Read("x")});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  const std::vector<std::wstring> shown = Rows();
  ASSERT_NE(shown[4].find(L"BaudRate - 9600"), std::wstring::npos) << shown[4];
  for (int type : {WriterAnsi, WriterHtml}) {
    const std::string text = Export(type);
    EXPECT_EQ(Count(text, "BaudRate - 9600"), 1u) << type << "\n" << text;
    EXPECT_EQ(Count(text, "IOCTL_SERIAL_SET_BAUD_RATE"), 1u) << type << "\n" << text;
  }
  // Refilled twice: the second refill reads the rows the first one made.
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), shown);
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), shown);
  EXPECT_EQ(Count(Export(WriterAnsi), "BaudRate - 9600"), 1u);

  // A view that was filled when the request was gone.
  CKvxLineView late(doc, shell);
  TestList lateList;
  late.SetListControl(&lateList);
  ASSERT_TRUE(late.CreateControl());
  ASSERT_TRUE(late.ReplayRecords(doc.store.Snapshot()));
  ASSERT_EQ(late.GetRowCount(), 5 + 5);
  for (std::int64_t i = 0; i < late.GetRowCount(); ++i) {
    EXPECT_EQ(late.GetRowText(i).find(L"BaudRate"), std::wstring::npos) << late.GetRowText(i);
  }
}

TEST_F(LineViewTest, HtmlHasSixStylesAndEscapesThePort) {
  GetSettings().clDateTime = 0x332211;
  const std::vector<std::wstring> styles = view.GetHtmlStyles();
  ASSERT_EQ(styles.size(), 6u);
  EXPECT_EQ(styles[0], L"color:#112233;");
  EXPECT_EQ(styles[5], L"color:#8c8c8c;");
  doc.store.m_portList = L"COM<1>";
  Show({Record(kCreate, true, Utf16("a<b>")), Record(kRead, true, {'<'}, 0, 0, L"COM<1>")});
  const std::string html = Export(WriterHtml);
  EXPECT_NE(html.find("<title>COM&lt;1&gt;</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("(COM&lt;1&gt;)"), std::string::npos) << html;
  EXPECT_NE(html.find("a&lt;b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("COM<1>"), std::string::npos) << html;
  EXPECT_EQ(html.find("a<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("<tr class=\"s5\"><td colspan=\"6\"><hr /></td></tr>"), std::string::npos) << html;
}

// Port and process names from a session file may hold line breaks and TABs:
// in a text file each row of the block stays one row.
TEST_F(LineViewTest, ControlCharactersInNamesKeepTheRowsOfTheBlock) {
  Show({Record(kCreate, true, Utf16("mini\r\ncom"), 0, 0, L"CO\tM\n1")});
  const std::string text = Export(WriterAnsi);
  EXPECT_NE(text.find(" - Opens a COM port (CO.M.1)\t\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    mini..com\t\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("CO\tM"), std::string::npos) << text;
  EXPECT_EQ(text.find("mini\r\n"), std::string::npos) << text;
}

TEST_F(LineViewTest, TextFileHasIndentsTabsAndTheDashedSeparator) {
  Show({Record(kCreate, true, {})});
  const std::string text = Export(WriterAnsi);
  EXPECT_NE(text.find("        Opened by:\t\r\n            (Unknown)\t\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(82, '-') + "\t\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(83, '-')), std::string::npos);
}

TEST_F(LineViewTest, PlacementIsKeptUnderItsOwnName) {
  shell.placement = std::vector<std::uint8_t>{1, 2, 3};
  view.SaveWindowPlacement();
  view.LoadWindowPlacement();
  ASSERT_TRUE(shell.applied);
  EXPECT_EQ(*shell.applied, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(view.GetPlacementValueName(), L"LineView");
}

}  // namespace
