// The dump view: which records show, their headers, merging of consecutive
// reads or writes in the list and in export and redirect files, the trim that
// keeps a header on top of a cut group, and the selection of merged records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/dump_view.h"
#include "views/tests/test_support.h"
#include "views/tests/view_fixture.h"

using namespace view_testing;

namespace {

using namespace testing_support::request_names;

IrpRecordPtr At(IrpRecordPtr r, std::uint64_t ms) {
  r->time = kStart + ms * kMs;
  return r;
}

IrpRecordPtr Bytes(std::uint32_t major, std::size_t count, std::uint64_t ms, std::wstring port = L"COM1",
                   std::uint8_t first = 0) {
  std::vector<std::uint8_t> data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(first + i);
  return At(Record(major, true, std::move(data), 0, 0, std::move(port)), ms);
}

// A completed control request and the request that carried its data.
IrpRecordPtr Control(std::uint32_t code, std::vector<std::uint8_t> data) {
  IrpRecordPtr request = Record(kDeviceControl, false, std::move(data), 0, 0, L"COM1", code);
  IrpRecordPtr done = Record(kDeviceControl, true, {}, 0, 0, L"COM1", code);
  // One way only: the request's data is all the header needs, and no cycle
  // outlives the test.
  done->pair = request;
  return done;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DumpViewTest : public ViewFixture<CKvxDataView> {
 protected:
  void SetUp() override {
    AppSettings& s = GetSettings();
    s.CountNumber = 16;
    s.DataMerge = true;
    s.DataMergeTimeout = 250;
    s.DataDumpBinary = true;
    s.DataDumpASCII = true;
    s.DumpPortOptions = false;
    doc.filtersEnabled = false;
    doc.store.m_portList = L"COM1;COM2";
    AttachView();
  }
  // Bytes dumped on a row: its hex groups.
  std::size_t GroupsOn(std::int64_t row) {
    const std::wstring text = view.GetRowText(row);
    const std::size_t end = text.find(L"  ", 4);
    std::size_t groups = 0;
    for (std::size_t i = 4; i + 2 <= end && i + 2 <= text.size(); i += 3) ++groups;
    return groups;
  }
  std::string Export(int type) {
    shell.exportPath = (settings.Dir() / "export").wstring();
    shell.exportType = type;
    view.OnExport();
    return ReadFile(settings.Dir() / "export");
  }
};

TEST_F(DumpViewTest, GroupingOfTheCases) {
  struct Case {
    const char* name;
    std::vector<IrpRecordPtr> records;
    std::vector<std::size_t> groups;  // bytes per row; 0 marks a header row
  } cases[] = {
      {"two reads 100 ms apart merge", {Bytes(kRead, 10, 0), Bytes(kRead, 10, 100)}, {0, 16, 4}},
      {"two reads 300 ms apart do not", {Bytes(kRead, 10, 0), Bytes(kRead, 10, 300)}, {0, 10, 0, 10}},
      {"two ports", {Bytes(kRead, 10, 0), Bytes(kRead, 10, 100, L"COM2")}, {0, 10, 0, 10}},
      {"a read then a write", {Bytes(kRead, 10, 0), Bytes(kWrite, 10, 100)}, {0, 10, 0, 10}},
      {"a full line first", {Bytes(kRead, 16, 0), Bytes(kRead, 3, 100)}, {0, 16, 3}},
      {"the window runs from record to record",
       {Bytes(kRead, 4, 0), Bytes(kRead, 4, 200), Bytes(kRead, 4, 400)},
       {0, 12}},
      {"an older record never merges", {Bytes(kRead, 4, 500), Bytes(kRead, 4, 400)}, {0, 4, 0, 4}},
  };
  for (const Case& c : cases) {
    view.OnEditClear();
    Show(c.records);
    std::vector<std::size_t> groups;
    for (std::int64_t row = 0; row < view.GetRowCount(); ++row) {
      const std::wstring text = view.GetRowText(row);
      groups.push_back(text.find(L"data") != std::wstring::npos ? 0 : GroupsOn(row));
    }
    EXPECT_EQ(groups, c.groups) << c.name;
  }
}

TEST_F(DumpViewTest, MergedBytesContinueUnderTheFirstHeader) {
  Show({Bytes(kRead, 10, 0, L"COM1", 0x00), Bytes(kRead, 10, 100, L"COM1", 0x10)});
  ASSERT_EQ(view.GetRowCount(), 3);
  EXPECT_EQ(view.GetRowText(0).substr(0, 1), L"[");
  EXPECT_NE(view.GetRowText(0).find(L"] Read data (COM1)"), std::wstring::npos) << view.GetRowText(0);
  EXPECT_EQ(view.GetRowText(1).substr(0, 52), L"    00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 ");
  EXPECT_EQ(view.GetRowText(2).substr(0, 16), L"    16 17 18 19 ");
  // Both records select the group's first row.
  EXPECT_EQ(view.RowOfRecord(0), 0);
  EXPECT_EQ(view.RowOfRecord(1), 0);
}

TEST_F(DumpViewTest, WhichRecordsShowAndTheirHeaders) {
  AppSettings& s = GetSettings();
  s.DumpPortOptions = true;
  IrpRecordPtr noPortClose = Record(kClose, true, {}, 0, 0, L"");
  IrpRecordPtr open = Record(kCreate, true, {'p', 0, 'y', 0}, 0, 0, L"COM1");
  struct Case {
    const char* name;
    IrpRecordPtr record;
    bool shown;
    std::wstring header;  // after the time
    int style;
  } cases[] = {
      {"baud rate", Control(IOCTL_SERIAL_SET_BAUD_RATE, {0x80, 0x25, 0, 0}), true, L"Changed baudrate: 9600", 2},
      {"baud rate without its request's data", Control(IOCTL_SERIAL_SET_BAUD_RATE, {0x80}), true, L"", 0},
      {"get baud rate", Control(IOCTL_SERIAL_GET_BAUD_RATE, {}), true, L"", 0},
      {"line control", Control(IOCTL_SERIAL_SET_LINE_CONTROL, {0, 0, 8}), true,
       L"Changed line control: Databits 8, Parity none, StopBits 1", 2},
      {"DTR on", Control(IOCTL_SERIAL_SET_DTR, {}), true, L"Enabled DTR", 2},
      {"RTS off", Control(IOCTL_SERIAL_CLR_RTS, {}), true, L"Disabled RTS", 2},
      {"open", open, true, L" - Open port COM1 (py)", 3},
      {"close without port", noPortClose, true, L" - Close port COM1;COM2", 3},
      // The filter keeps these out; their headers would still say what they are.
      {"failed read", Record(kRead, true, {'x'}, 0, kCancelled), false, L" Read data (COM1)", 0},
      {"empty read", Record(kRead, true, {}), false, L"", 0},
      {"a request", Record(kWrite, false, {'x'}), false, L" Written data (COM1)", 1},
      {"another major", Record(kCleanup, true, {}), false, L"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.PassesFilter(*c.record), c.shown) << c.name;
    const DumpHeader header = view.DescribeRecord(*c.record);
    EXPECT_EQ(header.Text(), c.header) << c.name;
    EXPECT_EQ(header.style, c.style) << c.name;
  }
  s.DumpPortOptions = false;
  EXPECT_FALSE(view.PassesFilter(*Control(IOCTL_SERIAL_SET_BAUD_RATE, {0x80, 0x25, 0, 0})));
}

TEST_F(DumpViewTest, AControlRequestIsAHeaderAndAnEmptyLineAndOneWithoutTextTakesNoRow) {
  GetSettings().DumpPortOptions = true;
  Show({Control(IOCTL_SERIAL_SET_BAUD_RATE, {0x80, 0x25, 0, 0}), Control(IOCTL_SERIAL_GET_BAUD_RATE, {})});
  ASSERT_EQ(view.GetRowCount(), 2);
  EXPECT_NE(view.GetRowText(0).find(L"]Changed baudrate: 9600"), std::wstring::npos) << view.GetRowText(0);
  EXPECT_EQ(view.GetRowText(1), L" ");
  EXPECT_EQ(view.GetRowTextColour(0, 0), GetSettings().clDataSettings);
  EXPECT_EQ(view.RowOfRecord(1), -1);
}

// The store breaks a completion's link to its request when it drops the
// request; the completion's rows were counted with the request's data and
// keep showing it, however often they are rendered again.
TEST_F(DumpViewTest, AControlCompletionKeepsItsTextWhenItsRequestLeavesTheStore) {
  GetSettings().DumpPortOptions = true;
  doc.store.SetCapacity(2);
  Show({Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
        Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  Show({Bytes(kRead, 2, 0)});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  const std::vector<std::wstring> rows = Rows();
  ASSERT_EQ(rows.size(), 2u + 2u);
  EXPECT_NE(rows[0].find(L"]Changed baudrate: 9600"), std::wstring::npos) << rows[0];
  EXPECT_EQ(rows[1], L" ");
  EXPECT_NE(rows[2].find(L"] Read data (COM1)"), std::wstring::npos) << rows[2];
  EXPECT_EQ(view.GetRowTextColour(0, 0), GetSettings().clDataSettings);
  // Filled again from the store, the rows are what they were.
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), rows);
}

// An export and a refill walk the store, where the completion has lost its
// request: they take the request the rows were counted with, so the files
// and the refilled rows hold what the view showed. A view filled when the
// request had already left never knew it, and shows and writes the same.
TEST_F(DumpViewTest, ExportAndRefillWriteAControlCompletionAsItsRowsShowIt) {
  GetSettings().DumpPortOptions = true;
  doc.store.SetCapacity(2);
  Show({Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
        Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  Show({Bytes(kRead, 2, 0)});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  const std::vector<std::wstring> shown = Rows();
  ASSERT_EQ(shown.size(), 4u);
  for (int type : {WriterAnsi, WriterHtml}) {
    const std::string text = Export(type);
    EXPECT_EQ(Count(text, "Changed baudrate: 9600"), 1u) << type << "\n" << text;
    EXPECT_EQ(Count(text, "Read data"), 1u) << type << "\n" << text;
  }
  // Refilled twice: the second refill reads the rows the first one made.
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), shown);
  doc.RefilterViews(0xFF);
  EXPECT_EQ(Rows(), shown);
  EXPECT_EQ(Count(Export(WriterAnsi), "Changed baudrate: 9600"), 1u);

  CKvxDataView late(doc, shell);
  TestList lateList;
  late.SetListControl(&lateList);
  ASSERT_TRUE(late.CreateControl());
  ASSERT_TRUE(late.ReplayRecords(doc.store.Snapshot()));
  EXPECT_EQ(late.GetRowCount(), 2);
  EXPECT_EQ(late.RowOfRecord(1), -1);
}

TEST_F(DumpViewTest, WithBothDumpFlagsOffOnlyOpenAndCloseShow) {
  AppSettings& s = GetSettings();
  s.DataDumpBinary = false;
  s.DataDumpASCII = false;
  Show({Record(kCreate, true, {}), Bytes(kRead, 4, 0), Bytes(kWrite, 4, 10), Record(kClose, true, {})});
  const std::vector<std::wstring> rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[0].find(L"Open port COM1"), std::wstring::npos);
  EXPECT_NE(rows[2].find(L"Close port COM1"), std::wstring::npos);
}

TEST_F(DumpViewTest, ABytesPerLineOfZeroNeverDivides) {
  GetSettings().CountNumber = 0;
  Show({Bytes(kRead, 3, 0), Bytes(kRead, 2, 10)});
  // Taken as one byte a line: a header and five lines.
  EXPECT_EQ(view.GetRowCount(), 6);
}

TEST_F(DumpViewTest, ABytesPerLineBeyondTheDumpsLongestRowMergesEachByteOnce) {
  // The dump writes rows of at most 4096 bytes; a longer setting (typed in the
  // preferences) must not make the merge count other lines than it writes.
  GetSettings().CountNumber = 5000;
  Show({Bytes(kRead, 4500, 0, L"COM1", 0x00), Bytes(kRead, 10, 100, L"COM1", 0x80)});
  std::size_t dumped = 0;
  for (std::int64_t row = 0; row < view.GetRowCount(); ++row) {
    const std::wstring text = view.GetRowText(row);
    if (text.find(L"data") == std::wstring::npos) dumped += GroupsOn(row);
  }
  EXPECT_EQ(dumped, 4510u);
  ASSERT_EQ(view.GetRowCount(), 3);
  EXPECT_EQ(view.GetRowText(2).substr(0, 16), L"    00 01 02 03 ") << "the partial line continues";
}

TEST_F(DumpViewTest, ATrimInsideAGroupLeavesAHeaderAndKeepsPositions) {
  GetSettings().CountNumber = 4;
  doc.store.SetCapacity(3);
  // Record 0 opens the group with two lines; 1 and 2 merge into it; 3 is new.
  Show({Bytes(kRead, 8, 0), Bytes(kRead, 8, 100), Bytes(kRead, 8, 200)});
  ASSERT_EQ(view.GetRowCount(), 7);
  Show({Bytes(kWrite, 4, 300)});
  // Record 0's header and its two lines went; record 1's rows stay under a header.
  const std::vector<std::wstring> rows = Rows();
  ASSERT_EQ(rows.size(), 1u + 4u + 2u);
  EXPECT_NE(rows[0].find(L"] Read data (COM1)"), std::wstring::npos) << rows[0];
  EXPECT_EQ(rows[1].substr(0, 16), L"    00 01 02 03 ");
  EXPECT_NE(rows[5].find(L"] Written data (COM1)"), std::wstring::npos) << rows[5];
  EXPECT_EQ(list.count, 7);
  // Merged records whose group head went select the new header, never a negative row.
  EXPECT_EQ(view.RowOfRecord(1), 0);
  EXPECT_EQ(view.RowOfRecord(2), 0);
  // A later record's position is not off by the header put back.
  EXPECT_EQ(view.RowOfRecord(3), 5);
  view.SelectRecord(2);
  EXPECT_EQ(list.mark, 0);
  view.SelectRecord(3);
  EXPECT_EQ(list.mark, 5);
}

TEST_F(DumpViewTest, ExportWritesTheListsGroupingAndTheLastGroup) {
  Show({Bytes(kRead, 10, 0), Bytes(kRead, 10, 100), Bytes(kWrite, 3, 150), Bytes(kRead, 2, 160)});
  const std::string text = Export(WriterAnsi);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  const std::vector<std::wstring> rows = Rows();
  ASSERT_EQ(lines.size(), rows.size()) << text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string row;
    for (wchar_t c : rows[i]) row.push_back(static_cast<char>(c));
    std::string line = lines[i];
    std::replace(line.begin(), line.end(), '\t', ' ');
    EXPECT_EQ(line, row) << i;
  }
  EXPECT_FALSE(view.ExportBackup().Holds());
}

TEST_F(DumpViewTest, HtmlStylesAndEscapedPortNames) {
  const std::vector<std::wstring> styles = view.GetHtmlStyles();
  ASSERT_EQ(styles.size(), 4u);
  EXPECT_EQ(styles[3], L"color:#000000;font-size:150%;");
  EXPECT_EQ(styles[0], L"color:#056464;");
  doc.store.m_portList = L"<A>";
  Show(
      {Record(kCreate, true, {'<', 0}, 0, 0, L"C&1"), Bytes(kRead, 2, 0, L"C&1"), Record(kClose, true, {}, 0, 0, L"")});
  const std::string html = Export(WriterHtml);
  EXPECT_NE(html.find("Open port C&amp;1 (&lt;)"), std::string::npos) << html;
  EXPECT_NE(html.find("Read data (C&amp;1)"), std::string::npos) << html;
  EXPECT_NE(html.find("Close port &lt;A&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("C&1"), std::string::npos) << html;
  EXPECT_NE(html.find(".s3{color:#000000;font-size:150%;}"), std::string::npos) << html;
}

// Port and process names from a session file may hold line breaks and TABs:
// in a text file the header stays one row of one cell.
TEST_F(DumpViewTest, ControlCharactersInNamesKeepTheHeaderOneRow) {
  Show({Record(kCreate, true, {'a', 0, '\r', 0, '\n', 0, 'b', 0}, 0, 0, L"C\tD"), Bytes(kRead, 2, 0, L"C\r\nD")});
  for (int type : {WriterAnsi, WriterUnicode}) {
    std::string text = Export(type);
    if (type == WriterUnicode) {
      ASSERT_EQ(text.substr(0, 2), "\xFF\xFE");
      std::string narrow;
      for (std::size_t i = 2; i + 1 < text.size(); i += 2) narrow.push_back(text[i]);
      text = narrow;
    }
    EXPECT_NE(text.find(" - Open port C.D (a..b)\t\r\n"), std::string::npos) << type << text;
    EXPECT_NE(text.find(" Read data (C..D)\t\r\n"), std::string::npos) << type << text;
    EXPECT_EQ(text.find("C\tD"), std::string::npos) << type << text;
    EXPECT_EQ(text.find("a\r\nb"), std::string::npos) << type << text;
  }
}

class DumpRedirectTest : public DumpViewTest {
 protected:
  std::int64_t now = 1700000000;
  CKvxDataView clocked{doc, shell, [this] { return now; }};
  RedirectTarget Target(int split, std::uint64_t value) {
    RedirectTarget t;
    t.path = (settings.Dir() / "redir.txt").wstring();
    t.writerType = WriterAnsi;
    t.splitMode = split;
    t.splitValue = value;
    return t;
  }
  std::vector<std::filesystem::path> Files() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(settings.Dir())) {
      if (e.path().filename().string().rfind("redir", 0) == 0) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  void Feed(const std::vector<IrpRecordPtr>& records) {
    clocked.TrimTo(doc.store.FirstNumber());
    for (const auto& r : records) clocked.AddRecord(doc.store.Add(r));
    clocked.EndDrain();
  }
};

TEST_F(DumpRedirectTest, StoppingTheRedirectWritesThePendingGroup) {
  clocked.ApplyRedirectTarget(Target(NoSplit, 0));
  Feed({Bytes(kRead, 10, 0), Bytes(kRead, 10, 100)});
  EXPECT_TRUE(clocked.RedirectBackup().Holds());
  const std::filesystem::path file = settings.Dir() / "redir.txt";
  EXPECT_EQ(ReadFile(file), "");  // held back for merging
  clocked.OnRedirect();           // off
  const std::string text = ReadFile(file);
  EXPECT_EQ(Count(text, "Read data"), 1u) << text;
  EXPECT_EQ(Count(text, "\r\n"), 3u) << text;
  EXPECT_FALSE(clocked.RedirectBackup().Holds());
}

TEST_F(DumpRedirectTest, ASizeSplitWritesThePendingGroupIntoTheOldFile) {
  clocked.ApplyRedirectTarget(Target(SplitBySize, 0));  // any byte is over the limit
  Feed({Bytes(kRead, 10, 0)});
  ++now;
  Feed({Bytes(kWrite, 5, 100)});  // the read's group is written; the write is held back
  ASSERT_EQ(Files().size(), 1u);
  ++now;
  Feed({Bytes(kRead, 6, 200)});  // the file is over the limit: a new one starts
  const std::vector<std::filesystem::path> files = Files();
  ASSERT_EQ(files.size(), 2u);
  const std::string first = ReadFile(files[0]);
  EXPECT_EQ(Count(first, "Read data"), 1u) << first;
  EXPECT_EQ(Count(first, "Written data"), 1u) << first;  // flushed before the old file closed
  EXPECT_EQ(ReadFile(files[1]), "");
  clocked.OnRedirect();
  const std::string second = ReadFile(files[1]);
  // The new file starts with a new group: the last read alone.
  EXPECT_EQ(Count(second, "Read data"), 1u) << second;
  EXPECT_EQ(Count(second, "\r\n"), 2u) << second;
}

// A control completion's group is held back until the next record comes;
// that record may push its request out of the store first.
TEST_F(DumpRedirectTest, AHeldControlGroupKeepsItsTextWhenItsRequestLeavesTheStore) {
  GetSettings().DumpPortOptions = true;
  doc.store.SetCapacity(2);
  clocked.ApplyRedirectTarget(Target(NoSplit, 0));
  Feed({Record(kDeviceControl, false, {0x80, 0x25, 0, 0}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE),
        Record(kDeviceControl, true, {}, 9, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE)});
  Feed({Bytes(kRead, 2, 0)});
  ASSERT_EQ(doc.store.FirstNumber(), 1u);
  clocked.OnRedirect();  // off
  const std::string text = ReadFile(settings.Dir() / "redir.txt");
  EXPECT_EQ(Count(text, "]Changed baudrate: 9600\t\r\n"), 1u) << text;
  EXPECT_EQ(Count(text, "Read data"), 1u) << text;
  EXPECT_EQ(Count(text, "\r\n"), 4u) << text;
}

TEST_F(DumpRedirectTest, DestroyingTheViewWritesThePendingGroupBeforeTheFileCloses) {
  auto view = std::make_unique<CKvxDataView>(doc, shell);
  RedirectTarget t = Target(NoSplit, 0);
  t.writerType = WriterHtml;
  view->ApplyRedirectTarget(t);
  view->TrimTo(0);
  view->AddRecord(doc.store.Add(Bytes(kRead, 10, 0)));
  view->EndDrain();
  view.reset();
  const std::string html = ReadFile(settings.Dir() / "redir.txt");
  const std::size_t data = html.find("Read data");
  const std::size_t end = html.find("</table>");
  ASSERT_NE(data, std::string::npos) << html;
  ASSERT_NE(end, std::string::npos) << html;
  EXPECT_LT(data, end);
}

}  // namespace
