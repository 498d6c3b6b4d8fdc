// One session exported through the line view and through the dump view, as
// HTML and as ANSI text: the bytes against checked-in golden files, the HTML
// checked by tidy, and both files read back and compared with the view's list.
// KESTROVA_UPDATE_GOLDEN=1 writes the golden files instead of comparing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/dump_view.h"
#include "views/line_view.h"

using namespace view_testing;

namespace {

// Reads the whole file in binary mode, so CR LF pairs and bytes above 0x7F reach the comparisons
// unchanged; a file that cannot be opened yields an empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through popen and gathers its standard output; callers append 2>&1 so error
// text is captured too. The status is -1 when no pipe opens, otherwise the wait status from
// pclose, which callers decode with WIFEXITED and WEXITSTATUS.
std::string Shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = ::pclose(pipe);
  return output;
}

// Each char becomes two bytes, itself then a zero: "mi" gives 'm', 0, 'i', 0, the little-endian
// UTF-16 form of ASCII text.
std::vector<std::uint8_t> Utf16(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// A request and its completion, `ms` after the session's start.
std::vector<IrpRecordPtr> Pair(std::uint32_t major, std::uint32_t ioctl, std::uint64_t irpId, std::uint64_t ms,
                               std::vector<std::uint8_t> requestData, std::vector<std::uint8_t> resultData) {
  // Request and completion share irpId so the two can be matched. With ms = 10 the request is
  // stamped kStart + 10 ms and the completion kStart + 11 ms.
  IrpRecordPtr request = Record(major, false, std::move(requestData), irpId, 0, L"COM1", ioctl);
  request->time = kStart + ms * kMs;
  IrpRecordPtr done = Record(major, true, std::move(resultData), irpId, 0, L"COM1", ioctl);
  done->time = kStart + (ms + 1) * kMs;
  if (major == 3) done->requestedLength = 16;
  return {request, done};
}

// Open by a process, baud rate and line control, a write, two reads close
// enough to merge (one with characters HTML escapes), a close.
std::vector<IrpRecordPtr> Session() {
  std::vector<IrpRecordPtr> all;
  // Flattens each request-completion pair into the session in call order, so record numbers follow
  // the order of the add calls.
  auto add = [&](std::vector<IrpRecordPtr> pair) { all.insert(all.end(), pair.begin(), pair.end()); };
  add(Pair(kvproto::kMajorCreate, 0, 1, 0, {}, Utf16("minicom")));
  add(Pair(kvproto::kMajorDeviceControl, IOCTL_SERIAL_SET_BAUD_RATE, 2, 10, {0x80, 0x25, 0, 0}, {}));
  add(Pair(kvproto::kMajorDeviceControl, IOCTL_SERIAL_SET_LINE_CONTROL, 3, 20, {0, 0, 8}, {}));
  add(Pair(kvproto::kMajorWrite, 0, 4, 30, {'A', 'T', '\r'}, {'A', 'T', '\r'}));
  // This read completes at 41 ms and the next at 91 ms, a 50 ms gap inside the 250 ms
  // DataMergeTimeout set in SetUp.
  add(Pair(kvproto::kMajorRead, 0, 5, 40, {},
           {'O', 'K', '\r', '\n', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
  // The bytes 0x01 and 0xFF make rows whose text ListRows turns into '?', and the read-back checks
  // leave such rows out.
  add(Pair(kvproto::kMajorRead, 0, 6, 90, {}, {'<', '&', '>', '"', 0x01, 0xFF}));
  add(Pair(kvproto::kMajorClose, 0, 7, 200, {}, {}));
  return all;
}

template <class View>
class GoldenTest : public ::testing::Test {
 protected:
  // Settings are set before Drain, because records are handled as they arrive. Filters are off so
  // every record reaches the view, and the view is pushed onto doc.views before Drain so it
  // receives the session. A failed CreateControl ends SetUp at the ASSERT, before any record is
  // drained.
  void SetUp() override {
    AppSettings& s = GetSettings();
    s.CountNumber = 16;
    s.DataMerge = true;
    s.DataMergeTimeout = 250;
    s.DumpPortOptions = true;
    doc.filtersEnabled = false;
    doc.store.m_startTime = kStart;
    doc.store.m_portList = L"COM1";
    view.SetListControl(&list);
    ASSERT_TRUE(view.CreateControl());
    doc.views.push_back(&view);
    doc.Drain(Session());
    view.TrimTo(doc.store.FirstNumber());
  }
  // Hands the view its path and format through the test shell, then returns that same path in the
  // scratch folder for the checks.
  std::filesystem::path Export(int type, const std::string& name) {
    shell.exportPath = (settings.Dir() / name).wstring();
    shell.exportType = type;
    view.OnExport();
    return settings.Dir() / name;
  }
  // When KESTROVA_UPDATE_GOLDEN is set to any value, the exported bytes overwrite the golden file
  // under KESTROVA_TEST_DATA and nothing is compared, so the test passes.
  void CompareWithGolden(const std::filesystem::path& file, const std::string& golden) {
    const std::filesystem::path expected = std::filesystem::path(KESTROVA_TEST_DATA) / golden;
    const std::string bytes = Slurp(file);
    if (std::getenv("KESTROVA_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(expected, std::ios::binary) << bytes;
      return;
    }
    EXPECT_EQ(bytes, Slurp(expected)) << golden;
  }
  // The list's rows as a file shows them: cells end in a tab there, a blank here.
  std::vector<std::string> ListRows() {
    std::vector<std::string> rows;
    for (std::int64_t i = 0; i < view.GetRowCount(); ++i) {
      std::string row;
      // Wide characters at or above 0x80 become '?', so every row is a byte string that can be
      // compared with a line of the file.
      for (wchar_t c : view.GetRowText(i)) row.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      rows.push_back(row);
    }
    return rows;
  }
  // A row's lineIndex picks one rendered line among its record's cached lines; that line's style
  // gives the HTML class checked in CheckHtml.
  int StyleOf(std::int64_t i) {
    // The view's rows are multiline rows.
    const auto* row = static_cast<const MultilineRow*>(view.GetRow(i));
    return view.GetCachedLines(*row)[static_cast<std::size_t>(row->lineIndex)].style;
  }
  // Splits the file on CR LF, and any text left without a terminating CR LF fails the test. Tabs
  // become blanks and bytes at or above 0x80 become '?', matching ListRows. The line count must
  // equal the row count even when some lines are skipped.
  void CheckTextReadsBack(const std::filesystem::path& file) {
    const std::string text = Slurp(file);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "a line without its CR LF";
      std::string line = text.substr(at, end - at);
      for (char& c : line) {
        if (c == '\t') c = ' ';
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      }
      lines.push_back(line);
      at = end + 2;
    }
    std::vector<std::string> rows = ListRows();
    // UTF-8 characters of the file are several bytes: compare line by line up to them.
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find('?') == std::string::npos) {
        EXPECT_EQ(lines[i], rows[i]) << i;
      }
    }
  }
  // tidy -e -q reports only errors and warnings. An exit status below 2 allows warnings but not
  // errors, and the output must not contain "Error:" either.
  void CheckHtml(const std::filesystem::path& file) {
    int status = 0;
    std::string out = Shell("tidy -e -q '" + file.string() + "' 2>&1", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_LT(WEXITSTATUS(status), 2) << out;
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    // Read back: the text of each table row, blanks collapsed, and its class.
    const std::string script =
        "import html.parser, re, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    def __init__(self):\n"
        "        super().__init__(); self.rows = []; self.cls = None\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        if tag == 'tr': self.rows.append([dict(attrs).get('class', ''), ''])\n"
        "        elif tag == 'td' and self.rows: self.rows[-1][1] += ' '\n"
        "    def handle_data(self, data):\n"
        "        if self.rows: self.rows[-1][1] += data\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "for cls, text in p.rows: print(cls + '|' + re.sub(r'\\s+', ' ', text).strip())\n";
    const std::filesystem::path scriptFile = settings.Dir() / "rows.py";
    std::ofstream(scriptFile) << script;
    out = Shell("/usr/bin/python3 '" + scriptFile.string() + "' '" + file.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> read;
    // Splits the script's output into lines; each printed line ends in '\n', so the loop stops
    // after the last one.
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      read.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    const std::vector<std::string> rows = ListRows();
    ASSERT_EQ(read.size(), rows.size()) << out;
    // Rebuilds what the script prints for this row. blank starts true, so leading blanks are
    // dropped, and runs of blanks collapse to one, as re.sub and strip do there. For example, "  a
    // b " becomes "a b".
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::string expected;
      bool blank = true;
      for (char c : rows[i]) {
        if (c == ' ') {
          if (!blank) expected += ' ';
          blank = true;
        } else {
          expected += c;
          blank = false;
        }
      }
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
      if (expected.find_first_not_of('-') == std::string::npos) expected.clear();  // the <hr />
      // Style 1 gives "s1", so a row is expected as "s1|" followed by its collapsed text.
      const std::string cls = "s" + std::to_string(StyleOf(static_cast<std::int64_t>(i)));
      if (expected.find('?') == std::string::npos) {
        EXPECT_EQ(read[i], cls + "|" + expected) << i;
      }
    }
  }

  // Members are built in this order: view is built last from doc and shell, and is destroyed
  // first.
  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  TestList list;
  View view{doc, shell};
};

using LineGolden = GoldenTest<CKvxLineView>;
using DumpGolden = GoldenTest<CKvxDataView>;

// Every test exports once, checks the bytes against its golden file, then checks the same file's
// structure against the list.
TEST_F(LineGolden, HtmlExport) {
  const std::filesystem::path file = Export(WriterHtml, "line.html");
  CompareWithGolden(file, "line_view.html");
  CheckHtml(file);
}

TEST_F(LineGolden, TextExport) {
  const std::filesystem::path file = Export(WriterAnsi, "line.txt");
  CompareWithGolden(file, "line_view.txt");
  CheckTextReadsBack(file);
}

TEST_F(DumpGolden, HtmlExport) {
  const std::filesystem::path file = Export(WriterHtml, "dump.html");
  CompareWithGolden(file, "dump_view.html");
  CheckHtml(file);
}

TEST_F(DumpGolden, TextExport) {
  const std::filesystem::path file = Export(WriterAnsi, "dump.txt");
  CompareWithGolden(file, "dump_view.txt");
  CheckTextReadsBack(file);
}

}  // namespace
