// File writers: the bytes of each format against checked-in golden files, the
// CSV read back by Python's csv module, the HTML checked by tidy, escaping and
// quoting, the byte-order mark, append, and failures to open and to write.
#include "views/file_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <initializer_list>
#include <set>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/text.h"
#include "views/output_writer.h"
#include "views/tests/test_support.h"

namespace {

using testing_support::PinnedFormat;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

const std::filesystem::path kData = KESTROVA_TEST_DATA;

HtmlFrame SampleFrame() {
  HtmlFrame frame;
  frame.title = L"COM1;COM<2>&\"x\"";
  frame.styles = {HtmlColorDeclaration(L"background-color", 0xF9F1FD),
                  HtmlColorDeclaration(L"background-color", 0xFEEEC4),
                  HtmlColorDeclaration(L"color", 0xAA3232),
                  HtmlColorDeclaration(L"color", 0x646405),
                  HtmlColorDeclaration(L"color", 0x640550) + L"font-size:150%;",
                  HtmlColorDeclaration(L"color", 0x0000FF)};
  frame.prologue = L"<table>\r\n";
  frame.epilogue = L"\r\n</table>";
  return frame;
}

// The table view's CreateWriter: CSV besides the formats every view makes.
std::unique_ptr<FileWriter> TableWriter(const ExportConfig& config, const std::wstring& closingText) {
  if (config.writerType == WriterCsv) return std::make_unique<CsvWriter>(config.path, config.append);
  return CreateWriter(config, closingText);
}

struct GoldenCase {
  const char* file;
  int writerType;
  const char* codePage;
};

// With KESTROVA_UPDATE_GOLDEN set, the files are written instead of compared.
void ExpectGolden(const std::filesystem::path& produced, const char* name) {
  const std::string bytes = ReadBytes(produced);
  if (std::getenv("KESTROVA_UPDATE_GOLDEN") != nullptr) {
    WriteBytes(kData / name, bytes);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(kData / name)) << name;
  EXPECT_EQ(bytes, ReadBytes(kData / name)) << "differs from " << name;
}

std::filesystem::path Export(const TempDir& dir, const GoldenCase& c) {
  PinnedFormat pin(2, 16, 8, c.codePage);
  const std::wstring path = dir.File(c.file);
  std::optional<FileError> error;
  auto w = CreateOutputWriter(ExportConfig{path, false, c.writerType}, SampleFrame(), TableWriter, &error);
  EXPECT_TRUE(w != nullptr);
  EXPECT_FALSE(error.has_value());
  if (w) {
    testing_support::RenderAll(*w, testing_support::SampleRecords());
    EXPECT_FALSE(w->Close().has_value());
  }
  return dir.Path() / c.file;
}

const GoldenCase kGoldenCases[] = {
    {"records.html", WriterHtml, "UTF-8"},         {"records.csv", WriterCsv, "CP1252"},
    {"records_utf8.txt", WriterAnsi, "UTF-8"},     {"records_latin1.txt", WriterAnsi, "ISO-8859-1"},
    {"records_utf16.txt", WriterUnicode, "UTF-8"},
};

TEST(FileWriterGolden, EachFormatByteForByte) {
  TempDir dir;
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.file);
    ExpectGolden(Export(dir, c), c.file);
  }
}

TEST(FileWriterGolden, Utf16FileStartsWithItsByteOrderMark) {
  TempDir dir;
  const std::string bytes = ReadBytes(Export(dir, kGoldenCases[4]));
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE#\0", 4));
  // Characters outside the ANSI code page stay intact in UTF-16.
  const std::wstring text = text::FromUtf16Le(bytes.data() + 2, bytes.size() - 2);
  EXPECT_NE(text.find(L"caf\u00e9 \u03b1=1"), std::wstring::npos);
}

TEST(FileWriterGolden, Latin1FileHoldsQuestionMarksNotZeroBytes) {
  TempDir dir;
  const std::string bytes = ReadBytes(Export(dir, kGoldenCases[3]));
  EXPECT_NE(bytes.find("caf\xE9 ?=1"), std::string::npos);
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  *status = ::pclose(pipe);
  return output;
}

TEST(FileWriterFormats, CsvParsesWithPythonsCsvModule) {
  TempDir dir;
  const std::filesystem::path csv = Export(dir, kGoldenCases[1]);
  // Prints, per row, the number of fields and then the port and comment fields.
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
      "    for row in csv.reader(f, delimiter=';', strict=True):\n"
      "        print(len(row), row[2] if len(row) > 9 else '', row[9] if len(row) > 9 else '', sep='|')\n";
  const std::filesystem::path scriptFile = dir.Path() / "read_csv.py";
  WriteBytes(scriptFile, script);
  int status = 0;
  const std::string out = RunCommand(
      "PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + scriptFile.string() + "' '" + csv.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // Header, then each record's row (11 fields: ten cells and what follows the
  // last ';'); a record with data adds its dump rows and the end row.
  const std::string expected =
      "11|Port|Comment\n"
      "11|COM1|\n"
      "11|COM1|\n"
      "2||\n"
      "2||\n"
      "11|COM<2>&\"x\"|caf\xC3\xA9 ?=1; \"q\"\n"
      "2||\n"
      "2||\n"
      "2||\n"
      "11|COM1|\n"
      "2||\n"
      "2||\n"
      "2||\n"
      "11|COM1|\n"
      "11|COM1|a;b\n";
  EXPECT_EQ(out, expected);
}

TEST(FileWriterFormats, HtmlHasNoErrorsForTidy) {
  TempDir dir;
  const std::filesystem::path html = Export(dir, kGoldenCases[0]);
  int status = 0;
  const std::string out = RunCommand("tidy -e -q '" + html.string() + "' 2>&1", &status);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  // tidy exits with 2 on errors, 1 on warnings only.
  EXPECT_LT(WEXITSTATUS(status), 2) << out;
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
}

TEST(FileWriterFormats, HtmlEscapesOutsideTextOnly) {
  TempDir dir;
  PinnedFormat pin(2, 16, 16);
  const std::wstring path = dir.File("e.html");
  {
    HtmlWriter w(path, false, L"");
    w.WriteText(L"<a href=\"x\">&amp;</a>'");
    w.Write(L"<b>");
    const std::uint8_t data[] = {'<', '&', '>', '"'};
    w.WriteChars(data, 4);
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "e.html"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'<b>&lt;&amp;&gt;&quot;");
}

TEST(FileWriterFormats, CsvQuotesOutsideTextAndEndsEveryCell) {
  TempDir dir;
  const std::wstring path = dir.File("q.csv");
  {
    CsvWriter w(path, false);
    w.BeginRow(0);
    w.BeginCell(0);
    w.WriteText(L"a\"b");
    w.EndCell();
    w.BeginHeaderCell();
    w.Write(L"7");
    w.EndHeaderCell();
    w.EndRow();
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "q.csv"), "\"a\"\"b\";7;\r\n");
}

// Outside text (a port name, a comment, a process name from a session file)
// may hold line breaks, TABs and other control characters. In the text formats
// they would end the row or the cell they stand in, so they show as '.'; CSV
// keeps them inside its quotes, and HTML rows do not end at a line break.
TEST(FileWriterFormats, ControlCharactersInOutsideTextKeepRowsAndCells) {
  struct Case {
    int writerType;
    std::string bytes;
  } cases[] = {
      {WriterAnsi, "a..b.c.d.e<\"&\t1\t\r\n"},
      {WriterUnicode, std::string("\xFF\xFE", 2) + testing_support::Utf16Bytes(L"a..b.c.d.e<\"&\t1\t\r\n")},
      {WriterCsv,
       "\"a\r\nb\tc\x01"
       "d\x1F"
       "e<\"\"&\";\"1\";\r\n"},
      {WriterHtml,
       "<tr class=\"s0\"><td>a\r\nb\tc\x01"
       "d\x1F"
       "e&lt;&quot;&amp;</td><td>1</td></tr>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writerType);
    TempDir dir;
    const std::wstring path = dir.File("f");
    {
      auto w = TableWriter(ExportConfig{path, false, c.writerType}, L"");
      ASSERT_TRUE(w);
      if (c.writerType == WriterUnicode) w->Write(std::wstring(1, wchar_t(0xFEFF)));
      w->BeginRow(0);
      w->BeginCell(0);
      w->WriteText(
          L"a\r\nb\tc\x01"
          L"d\x1F"
          L"e<\"&");
      w->EndCell();
      w->BeginCell(0);
      w->WriteText(L"1");
      w->EndCell();
      w->EndRow();
    }
    EXPECT_EQ(ReadBytes(dir.Path() / "f"), c.bytes);
  }
}

// Captured bytes of the raw form are not outside text in a cell: they keep
// their line breaks and control characters in every format.
TEST(FileWriterFormats, RawDataKeepsItsControlCharacters) {
  PinnedFormat pin(2, 16, 16, "UTF-8");
  const std::uint8_t raw[] = {'a', '\r', '\n', '\t', 0x01, 'b'};
  struct Case {
    int writerType;
    std::string bytes;
  } cases[] = {
      {WriterAnsi,
       "a\r\n\t\x01"
       "b"},
      {WriterUnicode, testing_support::Utf16Bytes(L"a\r\n\t\x01"
                                                  L"b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writerType);
    TempDir dir;
    const std::wstring path = dir.File("r");
    {
      auto w = TableWriter(ExportConfig{path, false, c.writerType}, L"");
      ASSERT_TRUE(w);
      w->WriteRawData(raw);
    }
    EXPECT_EQ(ReadBytes(dir.Path() / "r"), c.bytes);
  }
}

struct MarkCase {
  int writerType;
  std::string bytes;
};

TEST(FileWriterFormats, MarksOfEachFormat) {
  const MarkCase cases[] = {
      {WriterAnsi, "    x\t\ty\t" + std::string(82, '-') + "\r\n"},
      {WriterHtml,
       "<tr class=\"s3\"><td width=\"5%\" /><td>x</td><td colspan=\"2\"></td><th>y</th><font class=\"s1\">"
       "</font><pre></pre><hr /></tr>\r\n"},
      {WriterCsv, "    x;;y;" + std::string(82, '-') + "\r\n"},
  };
  for (const MarkCase& c : cases) {
    TempDir dir;
    const std::wstring path = dir.File("m");
    {
      auto w = TableWriter(ExportConfig{path, false, c.writerType}, L"");
      ASSERT_TRUE(w);
      w->BeginRow(3);
      w->Indent();
      w->BeginCell(0);
      w->Write(L"x");
      w->EndCell();
      w->BeginCell(2);
      w->EndCell();
      w->BeginHeaderCell();
      w->Write(L"y");
      w->EndHeaderCell();
      w->BeginFont(1);
      w->EndFont();
      w->BeginPre();
      w->EndPre();
      w->Separator();
      w->EndRow();
    }
    EXPECT_EQ(ReadBytes(dir.Path() / "m"), c.bytes) << c.writerType;
  }
}

TEST(FileWriterFormats, Utf16WritesSurrogatePairsForCharactersBeyondTheBasicPlane) {
  TempDir dir;
  const std::wstring path = dir.File("u.txt");
  {
    UnicodeTextWriter w(path, false);
    w.Write(L"A\U0001F600");
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "u.txt"), std::string("A\0\x3D\xD8\x00\xDE", 6));
}

TEST(FileWriterAppend, ByteOrderMarkOnlyForAnEmptyFile) {
  TempDir dir;
  const std::wstring path = dir.File("u.txt");
  const HtmlFrame frame = SampleFrame();
  for (int i = 0; i < 2; ++i) {
    auto w = CreateOutputWriter(ExportConfig{path, true, WriterUnicode}, frame);
    ASSERT_TRUE(w);
    w->Write(L"ab");
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "u.txt"), std::string("\xFF\xFE"
                                                         "a\0b\0a\0b\0",
                                                         10));
}

TEST(FileWriterAppend, WithoutAppendTheFileIsReplaced) {
  TempDir dir;
  WriteBytes(dir.Path() / "a.txt", "old contents");
  {
    AnsiTextWriter w(dir.File("a.txt"), false);
    EXPECT_EQ(w.LengthAtOpen(), 0u);
    w.Write(L"new");
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "a.txt"), "new");
  {
    AnsiTextWriter w(dir.File("a.txt"), true);
    EXPECT_EQ(w.LengthAtOpen(), 3u);
    w.Write(L"er");
    EXPECT_EQ(w.Length(), 5u);
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "a.txt"), "newer");
}

TEST(FileWriterAppend, AppendedHtmlHoldsOneWholeDocumentAfterAnother) {
  TempDir dir;
  const std::wstring path = dir.File("a.html");
  HtmlFrame frame = SampleFrame();
  frame.styles.clear();
  frame.title = L"COM1";
  for (int i = 0; i < 2; ++i) {
    auto w = CreateOutputWriter(ExportConfig{path, true, WriterHtml}, frame);
    ASSERT_TRUE(w);
    w->BeginRow(0);
    w->EndRow();
  }
  const std::string one =
      "<html>\r\n<head><title>COM1</title></head>\r\n<body>\r\n<style>\r\n</style>\r\n<table>\r\n"
      "<tr class=\"s0\"></tr>\r\n\r\n</table>\r\n</body>\r\n</html>\r\n";
  EXPECT_EQ(ReadBytes(dir.Path() / "a.html"), one + one);
}

TEST(FileWriterOnDestroy, TheFunctionRunsBeforeTheClosingText) {
  TempDir dir;
  const std::wstring path = dir.File("d.html");
  {
    auto w = std::make_unique<OnDestroyMixin<HtmlWriter>>(path, false, L"[end]");
    w->m_onDestroy = [](writer::Interface& out) { out.Write(L"[held back]"); };
    w->Write(L"[rows]");
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "d.html"), "[rows][held back][end]");
  {
    OnDestroyMixin<AnsiTextWriter> w(dir.File("d.txt"), false);
    w.Write(L"x");
    EXPECT_FALSE(w.Close().has_value());  // nothing set: nothing called
  }
  EXPECT_EQ(ReadBytes(dir.Path() / "d.txt"), "x");
}

// A program that ends without destroying its writers (a second end signal)
// closes every file still open: each document gets its end, and the writers
// write nothing more afterwards; files already closed are left as they are.
TEST(FileWriterOnDestroy, ClosingAllFileWritersEndsEveryOpenDocument) {
  TempDir dir;
  auto html = std::make_unique<HtmlWriter>(dir.File("a.html"), false, L"[end]");
  auto dump = std::make_unique<OnDestroyMixin<HtmlWriter>>(dir.File("b.html"), false, L"[end]");
  dump->m_onDestroy = [](writer::Interface& out) { out.Write(L"[held back]"); };
  auto text = std::make_unique<UnicodeTextWriter>(dir.File("c.txt"), false);
  auto closed = std::make_unique<HtmlWriter>(dir.File("d.html"), false, L"[end]");
  for (FileWriter* w : std::initializer_list<FileWriter*>{html.get(), dump.get(), text.get(), closed.get()}) {
    w->Write(L"[rows]");
  }
  EXPECT_FALSE(closed->Close().has_value());
  closed->Write(L"[after]");

  CloseAllFileWriters();
  EXPECT_EQ(ReadBytes(dir.Path() / "a.html"), "[rows][end]");
  EXPECT_EQ(ReadBytes(dir.Path() / "b.html"), "[rows][held back][end]");
  EXPECT_EQ(ReadBytes(dir.Path() / "c.txt"), testing_support::Utf16Bytes(L"[rows]"));
  EXPECT_EQ(ReadBytes(dir.Path() / "d.html"), "[rows][end]");
  for (FileWriter* w : std::initializer_list<FileWriter*>{html.get(), dump.get(), text.get()}) {
    EXPECT_FALSE(w->IsOpen());
    w->Write(L"[after]");
  }
  html.reset();
  dump.reset();
  text.reset();
  closed.reset();
  EXPECT_EQ(ReadBytes(dir.Path() / "a.html"), "[rows][end]");
  EXPECT_EQ(ReadBytes(dir.Path() / "b.html"), "[rows][held back][end]");
}

TEST(FileWriterFailure, AFileThatCannotBeOpenedGivesNoWriterAndNamesTheFile) {
  TempDir dir;
  const std::wstring path = dir.File("missing/x.html");
  std::optional<FileError> error;
  EXPECT_EQ(CreateOutputWriter(ExportConfig{path, false, WriterHtml}, SampleFrame(), CreateWriter, &error), nullptr);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Open);
  EXPECT_EQ(error->code, ENOENT);
  EXPECT_NE(error->Text().find(path), std::wstring::npos);
  // A type that names no writer is no failure of the file.
  EXPECT_EQ(CreateOutputWriter(ExportConfig{dir.File("y"), false, WriterCsv}, SampleFrame(), CreateWriter, &error),
            nullptr);
  EXPECT_FALSE(error.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "y"));
}

TEST(FileWriterFailure, ASecondWriterOfTheSameFileIsRefused) {
  TempDir dir;
  const std::wstring path = dir.File("x.txt");
  AnsiTextWriter first(path, false);
  ASSERT_TRUE(first.IsOpen());
  first.Write(L"kept");
  first.Flush();
  AnsiTextWriter second(path, false);
  EXPECT_FALSE(second.IsOpen());
  std::optional<FileError> error = second.TakeError();
  ASSERT_TRUE(error.has_value());
  // The user reads why, not the lock's errno text ("Resource temporarily unavailable").
  EXPECT_EQ(error->step, FileError::Step::InUse);
  EXPECT_EQ(error->Text(),
            L"Unable to open the file \"" + path + L"\": it is in use by another writer (a redirect or an export).");
  EXPECT_EQ(ReadBytes(dir.Path() / "x.txt"), "kept");  // not emptied by the refused one
}

TEST(FileWriterFailure, AFullDiskIsReportedOnceAndNothingMoreIsWritten) {
  TempDir dir;
  testing_support::FullDisk full;
  AnsiTextWriter w(dir.File("full.txt"), false);
  ASSERT_TRUE(w.IsOpen());
  w.Write(L"record one");
  EXPECT_FALSE(w.Flush());
  std::optional<FileError> error = w.TakeError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Write);
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_TRUE(w.Failed());
  w.Write(L"record two");
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.TakeError().has_value());  // once
  EXPECT_FALSE(w.Close().has_value());
}

TEST(FileWriterFailure, AFailureOnlyAtCloseIsReturnedByClose) {
  TempDir dir;
  testing_support::FullDisk full;
  HtmlWriter w(dir.File("full.html"), false, L"closing text");
  ASSERT_TRUE(w.IsOpen());
  std::optional<FileError> error = w.Close();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EFBIG);
}

TEST(FileWriterFailure, ARemovedFileIsNoticed) {
  TempDir dir;
  AnsiTextWriter w(dir.File("gone.txt"), false);
  ASSERT_TRUE(w.IsOpen());
  EXPECT_TRUE(w.CheckStillLinked());
  std::filesystem::remove_all(dir.Path());
  EXPECT_FALSE(w.CheckStillLinked());
  std::optional<FileError> error = w.TakeError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ENOENT);
}

// ---------------------------------------------------------------- not a file

// A name that is a pipe or a device is refused at once: opening a pipe for
// writing would wait for a reader for ever. The alarm ends a writer that blocks.
TEST(FileWriterTarget, PipesDevicesAndFoldersAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::filesystem::path fifo = dir.Path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring targets[] = {fifo.wstring(), L"/dev/null", dir.Path().wstring()};
  for (const std::wstring& target : targets) {
    for (bool append : {false, true}) {
      ::alarm(20);
      CsvWriter w(target, append);
      ::alarm(0);
      EXPECT_FALSE(w.IsOpen());
      std::optional<FileError> error = w.TakeError();
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->step, FileError::Step::NotAFile);
      EXPECT_NE(error->Text().find(L"not a regular file"), std::wstring::npos);
      EXPECT_NE(error->Text().find(target), std::wstring::npos);
    }
  }
  // Through the export and redirect path, too: no writer.
  std::optional<FileError> error;
  ::alarm(20);
  EXPECT_EQ(CreateOutputWriter(ExportConfig{fifo.wstring(), false, WriterHtml}, SampleFrame(), TableWriter, &error),
            nullptr);
  ::alarm(0);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::NotAFile);
  // A new file and an existing regular one (through a link as well) are fine.
  const std::filesystem::path file = dir.Path() / "real.csv";
  const std::filesystem::path link = dir.Path() / "link.csv";
  EXPECT_TRUE(CsvWriter(file.wstring(), false).IsOpen());
  std::filesystem::create_symlink(file, link);
  EXPECT_TRUE(CsvWriter(link.wstring(), true).IsOpen());
}

// An export or a redirect goes where the user's name leads: through a link to
// the file it names (made when it is not there yet), the link staying a link,
// and under a name with blanks and letters beyond ASCII exactly as given.
TEST(FileWriterTarget, LinksAndUnusualNamesAreWrittenWhereTheyLead) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "logs");
  WriteBytes(dir.Path() / "logs/old.txt", "the user's earlier export\r\n");
  std::filesystem::create_symlink("logs/old.txt", dir.Path() / "to-old.txt");
  std::filesystem::create_symlink("logs/new.txt", dir.Path() / "to-new.txt");
  struct Case {
    const char* name;  // the name given, UTF-8
    const char* file;  // the file that is written
    bool link;
  };
  const Case cases[] = {
      {"to-old.txt", "logs/old.txt", true},
      {"to-new.txt", "logs/new.txt", true},
      {"Sitzung M\xC3\xA4rz \xCE\xB1\xCE\xB2 1.txt", "Sitzung M\xC3\xA4rz \xCE\xB1\xCE\xB2 1.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = text::FromUtf8((dir.Path() / c.name).string());
    for (bool append : {false, true}) {
      std::optional<FileError> error;
      std::unique_ptr<FileWriter> w =
          CreateOutputWriter(ExportConfig{path, append, WriterAnsi}, SampleFrame(), TableWriter, &error);
      ASSERT_TRUE(w) << (error ? text::ToUtf8(error->Text()) : "");
      w->Write(append ? L"more" : L"rows");
      w->EndRow();
      EXPECT_FALSE(w->Close().has_value());
    }
    EXPECT_EQ(std::filesystem::is_symlink(dir.Path() / c.name), c.link);
    EXPECT_EQ(ReadBytes(dir.Path() / c.file), "rows\r\nmore\r\n");
  }
}

// ---------------------------------------------------------------- permissions

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Captured data may hold passwords: a new file is its owner's alone, whatever
// the umask; a file the user has widened keeps its mode.
TEST(FileWriterTarget, NewFilesAreReadableByTheirOwnerOnly) {
  TempDir dir;
  const mode_t savedMask = ::umask(0);
  for (int type : {WriterHtml, WriterAnsi, WriterUnicode, WriterCsv}) {
    const std::filesystem::path path = dir.Path() / ("new" + std::to_string(type));
    std::optional<FileError> error;
    std::unique_ptr<FileWriter> w =
        CreateOutputWriter(ExportConfig{path.wstring(), false, type}, SampleFrame(), TableWriter, &error);
    ASSERT_TRUE(w) << type;
    w->Close();
    EXPECT_EQ(ModeOf(path), 0600u) << type;
  }
  const std::filesystem::path shared = dir.Path() / "shared.txt";
  WriteBytes(shared, "old\r\n");
  ::chmod(shared.c_str(), 0644);
  for (bool append : {true, false}) {
    AnsiTextWriter w(shared.wstring(), append);
    EXPECT_TRUE(w.IsOpen());
    w.Close();
    EXPECT_EQ(ModeOf(shared), 0644u);
  }
  ::umask(savedMask);
}

// An export or a redirect writes an existing file in place, as a session
// save into such a folder does: a folder its user may not write to takes no
// new file, but a file there that may be written is emptied and written.
// Root writes anywhere, so the writing child runs as nobody under root.
TEST(FileWriterTarget, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
  TempDir dir;
  const std::filesystem::path folder = dir.Path() / "locked";
  std::filesystem::create_directory(folder);
  WriteBytes(folder / "export.txt", "old contents\r\n");
  ASSERT_EQ(::chmod((folder / "export.txt").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  constexpr int kNotEnforced = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(20);
    if (::access(folder.c_str(), W_OK) == 0) ::_exit(kNotEnforced);
    {
      std::unique_ptr<FileWriter> w = CreateOutputWriter(
          ExportConfig{(folder / "export.txt").wstring(), false, WriterAnsi}, SampleFrame(), TableWriter);
      if (!w) ::_exit(10);
      w->Write(L"new");
      if (w->Close().has_value()) ::_exit(11);
    }
    // Told as what it is: no access, to the file named.
    std::optional<FileError> error;
    if (CreateOutputWriter(ExportConfig{(folder / "new.txt").wstring(), false, WriterAnsi}, SampleFrame(), TableWriter,
                           &error))
      ::_exit(12);
    if (!error ||
        error->Text() != L"Unable to open the file \"" + (folder / "new.txt").wstring() + L"\": Permission denied.")
      ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNotEnforced) GTEST_SKIP() << "file permissions are not enforced for this user";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: not opened, 11: not written, 12: a new file was made, 13: the error";
  EXPECT_EQ(ReadBytes(folder / "export.txt"), "new");
  EXPECT_EQ(ModeOf(folder / "export.txt"), 0666u);
  EXPECT_FALSE(std::filesystem::exists(folder / "new.txt"));
}

// ---------------------------------------------------------------- whole rows

struct RowCase {
  const char* name;
  std::function<std::unique_ptr<FileWriter>(const std::wstring& path)> make;
};

// Row `i`: three cells of different lengths, so that any byte count the old
// writer flushed at would fall inside a row.
void WriteRow(writer::Interface& w, int i) {
  w.BeginRow(i % 3);
  for (int cell = 0; cell < 3; ++cell) {
    w.BeginCell(0);
    w.WriteText(
        std::wstring(static_cast<std::size_t>(97 + (i * 31 + cell * 57) % 400), L"abcdefghij"[(i + cell) % 10]));
    w.EndCell();
  }
  w.EndRow();
}

// What a writer has written after each whole row, from a writer that is let end.
std::vector<std::size_t> RowBoundaries(const RowCase& c, const std::filesystem::path& path, int rows,
                                       std::string& bytes) {
  std::vector<std::size_t> ends{0};
  std::unique_ptr<FileWriter> w = c.make(path.wstring());
  for (int i = 0; i < rows; ++i) {
    WriteRow(*w, i);
    w->Flush();
    ends.push_back(static_cast<std::size_t>(w->Length()));
  }
  w.reset();
  bytes = ReadBytes(path);
  return ends;
}

// A program killed while it writes (kill -9 during fast traffic) must leave a
// file that ends at a row boundary, whatever the format: the child writes rows,
// then dies between two rows or in the middle of one, and the parent reads what
// reached the file.
TEST(FileWriterRows, AWriterKilledBetweenRowsOrInsideARowLeavesWholeRows) {
  const RowCase cases[] = {
      {"ANSI text", [](const std::wstring& p) { return std::make_unique<AnsiTextWriter>(p, false); }},
      {"UTF-16 text", [](const std::wstring& p) { return std::make_unique<UnicodeTextWriter>(p, false); }},
      {"HTML", [](const std::wstring& p) { return std::make_unique<HtmlWriter>(p, false, L"</table>"); }},
      {"CSV", [](const std::wstring& p) { return std::make_unique<CsvWriter>(p, false); }},
  };
  constexpr int kRows = 700;
  TempDir dir;
  for (const RowCase& c : cases) {
    std::string whole;
    const std::vector<std::size_t> ends = RowBoundaries(c, dir.Path() / "whole", kRows, whole);
    const std::set<std::size_t> boundaries(ends.begin(), ends.end());
    for (bool insideARow : {false, true}) {
      const std::filesystem::path path = dir.Path() / (insideARow ? "inside" : "between");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::unique_ptr<FileWriter> w = c.make(path.wstring());
        for (int i = 0; i < kRows; ++i) WriteRow(*w, i);
        if (insideARow) {
          w->BeginRow(0);
          w->BeginCell(0);
          w->WriteText(std::wstring(100000, L'x'));  // more than any batch
          w->EndCell();
        }
        ::raise(SIGKILL);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
      const std::string left = ReadBytes(path);
      const std::string shown = std::string(c.name) + (insideARow ? ", inside a row" : ", between rows");
      EXPECT_GT(left.size(), 0u) << shown;  // whole rows did reach the file on the way
      EXPECT_EQ(whole.compare(0, left.size(), left), 0) << shown;
      EXPECT_EQ(boundaries.count(left.size()), 1u)
          << shown << ": the file ends " << left.size() << " bytes in, inside a row";
    }
  }
}

}  // namespace
