// The view protocol on the table view with a test document, shell and list:
// the record path and the filter, replay and its progress, busy guards, the
// filter commands, export and redirect commands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "app/filter_set.h"
#include "platform/tests/elevation.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "view_test_support.h"
#include "views/table_view.h"

using namespace view_testing;

namespace {

// Reads the whole file as raw bytes with no newline translation, so CRLF endings stay as written;
// a file that cannot be opened yields an empty string.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test builds its own settings scope, document, shell, list and table view, and members are
// constructed in the order they are declared.
class ViewBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test list is attached first so that CreateControl has a control to build on, and the
    // ASSERT stops the test at once if creation fails.
    view.SetListControl(&list);
    ASSERT_TRUE(view.CreateControl());
    // Registering the view with the document is what lets Drain and refiltering in the document
    // reach this view.
    doc.views.push_back(&view);
  }

  // Provides Dir(), the scratch folder that export and redirect targets in these tests are placed
  // under.
  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  TestList list;
  // The clock lambda reads now each time it is called, so a test can move the view's time by
  // assigning now.
  CKvxTableView view{doc, shell, [this] { return now; }};
  std::int64_t now = 1700000000;
};

// Zeroing the completed-write flag hides the write, so the view's previous record must stay the
// read and not jump to the rejected record.
TEST_F(ViewBaseTest, ARecordTheFilterRejectsLeavesThePreviousRecord) {
  doc.typeFlags[*TypeFlagIndex(4, 0, true)] = 0;  // completed writes hidden
  IrpRecordPtr read = doc.store.Add(Read("a"));
  IrpRecordPtr write = doc.store.Add(Record(kvproto::kMajorWrite, true, {'b'}));
  view.AddRecord(read);
  view.AddRecord(write);
  EXPECT_EQ(view.Previous(), read);
  EXPECT_EQ(view.GetRowCount(), 1);
  IrpRecordPtr next = doc.store.Add(Read("c"));
  view.AddRecord(next);
  ASSERT_EQ(view.GetRowCount(), 2);
  // The row added after the hidden write links back to the last shown record, not to the write.
  EXPECT_EQ(view.GetRow(1)->previous, read);
}

// With filtering disabled even all-zero flags and an unknown major of 99 let all three records
// through.
TEST_F(ViewBaseTest, FiltersOffLetsEveryRecordThrough) {
  doc.typeFlags.fill(0);
  doc.filtersEnabled = false;
  doc.Drain({Read("a"), Record(kvproto::kMajorWrite, false, {'x'}), Record(99, true)});
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(view.GetRowCount(), 3);
}

// Major 40 and serial control code 60 have no type flag; such records are shown, and the filter
// must not even consult the document for them.
TEST_F(ViewBaseTest, AKindWithoutFlagIsShownAndNeverLookedUp) {
  doc.Drain({Record(40, true),
             Record(kvproto::kMajorDeviceControl, true, {}, 0, 0, L"COM1", kvproto::SerialControlCode(60))});
  view.TrimTo(doc.store.FirstNumber());
  EXPECT_EQ(view.GetRowCount(), 2);
  EXPECT_EQ(doc.flagLookups, 0);
}

// Progress is sent once per record before it is fed: i*100/3 for i = 0, 1, 2 gives 0, 33, 66,
// never 100. The replay then ends with the busy count back at zero and one status update.
TEST_F(ViewBaseTest, ReplayOfThreeRecordsSendsZeroThirtyThreeSixtySix) {
  for (int i = 0; i < 3; ++i) doc.store.Add(Read("x"));
  EXPECT_TRUE(view.ReplayRecords(doc.store.Snapshot()));
  EXPECT_EQ(shell.progress, (std::vector<int>{0, 33, 66}));
  EXPECT_EQ(shell.progressTexts.front(), L"Aplying filters in Table view ...");
  EXPECT_EQ(list.count, 3);
  EXPECT_FALSE(view.RowsChanged());
  EXPECT_EQ(doc.busy, 0);
  EXPECT_EQ(doc.statusUpdates, 1);
}

// An empty record list is a successful replay that reports no progress and fills nothing.
TEST_F(ViewBaseTest, ReplayOfNothingSendsNoProgressAndSucceeds) {
  EXPECT_TRUE(view.ReplayRecords({}));
  EXPECT_TRUE(shell.progress.empty());
  EXPECT_EQ(list.count, 0);
}

// The shell asks to quit after four pumps, so the replay returns false, keeps the four rows it
// already fed, and still releases both the document's busy count and the view's busy state.
TEST_F(ViewBaseTest, AQuitDuringReplayCancelsItAndKeepsTheRowsFedSoFar) {
  for (int i = 0; i < 10; ++i) doc.store.Add(Read("x"));
  shell.quitAfter = 4;
  EXPECT_FALSE(view.ReplayRecords(doc.store.Snapshot()));
  EXPECT_EQ(view.GetRowCount(), 4);
  EXPECT_EQ(doc.busy, 0);
  EXPECT_FALSE(view.IsBusy());
}

// At the second pump the view is busy replaying; every command sent then, including a nested
// replay, must be ignored, so the rows, the redirect state, the export file, the shell commands
// and the eleven list columns are all unchanged afterwards.
TEST_F(ViewBaseTest, CommandsThatArriveDuringTheReplayWaitUntilItEnds) {
  for (int i = 0; i < 5; ++i) doc.store.Add(Read("x"));
  shell.redirectTarget = RedirectTarget{(settings.Dir() / "r.txt").wstring(), false, WriterAnsi, NoSplit, 0};
  shell.exportPath = (settings.Dir() / "e.csv").wstring();
  shell.exportType = WriterCsv;
  bool replayed = true;
  shell.onPump = [&](int pump) {
    if (pump != 2) return;
    EXPECT_TRUE(view.IsBusy());
    EXPECT_FALSE(view.CommandsEnabled());
    view.OnEditClear();
    view.OnExport();
    view.OnRedirect();
    view.Reconfigure();
    view.CloseView();
    replayed = view.ReplayRecords(doc.store.Snapshot());
  };
  EXPECT_TRUE(view.ReplayRecords(doc.store.Snapshot()));
  EXPECT_FALSE(replayed);
  EXPECT_EQ(view.GetRowCount(), 5);
  EXPECT_FALSE(view.IsRedirecting());
  EXPECT_FALSE(std::filesystem::exists(settings.Dir() / "e.csv"));
  EXPECT_TRUE(shell.commands.empty());
  EXPECT_EQ(list.columns.size(), 11u);
}

// The view is destroyed from inside its own replay at the third pump; the replay must notice,
// return false without pumping again (pumps stays 3), and still release the document's busy count.
TEST(ViewLifetime, AViewDestroyedWhileItsReplayDispatchesIsNotTouchedAgain) {
  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  TestList list;
  auto view = std::make_unique<CKvxTableView>(doc, shell);
  view->SetListControl(&list);
  view->CreateControl();
  for (int i = 0; i < 10; ++i) doc.store.Add(Read("x"));
  shell.onPump = [&](int pump) {
    if (pump == 3) view.reset();
  };
  // Only this raw pointer starts the call, because the unique_ptr is reset while the call is still
  // running.
  CKvxTableView* raw = view.get();
  EXPECT_FALSE(raw->ReplayRecords(doc.store.Snapshot()));
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(doc.busy, 0);
  EXPECT_EQ(shell.pumps, 3);
}

// Row 1 is the completed write; hiding its kind clears exactly its flag, refilters once, and
// leaves the two reads.
TEST_F(ViewBaseTest, FilterThisEntryHidesTheSelectedKindAndRefilters) {
  doc.Drain({Read("a"), Record(kvproto::kMajorWrite, true, {'w'}), Read("b")});
  view.TrimTo(doc.store.FirstNumber());
  view.SelectRow(1);
  view.OnFilterThisEntry();
  EXPECT_EQ(doc.typeFlags[*TypeFlagIndex(4, 0, true)], 0);
  EXPECT_EQ(doc.refilters, 1);
  EXPECT_EQ(view.GetRowCount(), 2);
}

// Keeping only the selected read sets its flag to 1 and every other type flag to 0, while all
// modbus flags are set to 1.
TEST_F(ViewBaseTest, FilterOnlyThisKeepsOnlyTheSelectedKindOfItsTable) {
  doc.Drain({Read("a"), Record(kvproto::kMajorWrite, true, {'w'}), Read("b")});
  view.TrimTo(doc.store.FirstNumber());
  view.SelectRow(0);
  view.OnFilterOnlyThis();
  const int index = *TypeFlagIndex(3, 0, true);
  for (int i = 0; i < kTypeFlagCount; ++i) EXPECT_EQ(doc.typeFlags[i], i == index ? 1 : 0) << i;
  for (std::uint8_t f : doc.modbusFlags) EXPECT_EQ(f, 1);
  EXPECT_EQ(view.GetRowCount(), 2);
}

// With no selection, and then with a selected row of a kind that has no flag, both filter commands
// must change nothing, refilter nothing and look up no flag.
TEST_F(ViewBaseTest, FilterCommandsDoNothingWithoutSelectionOrForAnUnknownKind) {
  doc.Drain({Record(60, true), Read("a")});
  view.TrimTo(doc.store.FirstNumber());
  list.SetSelection({}, -1);
  // The lookup counter is reset here so that only lookups made by the commands below are counted.
  doc.flagLookups = 0;
  const auto before = doc.typeFlags;
  view.OnFilterThisEntry();
  view.OnFilterOnlyThis();
  view.SelectRow(0);  // the record of major 60 has no flag
  view.OnFilterThisEntry();
  view.OnFilterOnlyThis();
  EXPECT_EQ(doc.typeFlags, before);
  EXPECT_EQ(doc.refilters, 0);
  EXPECT_EQ(doc.flagLookups, 0);
}

// While the document is busy the view's own commands stay enabled but session commands do not, so
// filtering and export are ignored until EndBusy.
TEST_F(ViewBaseTest, FilterAndExportCommandsWaitWhileTheDocumentIsBusy) {
  doc.Drain({Read("a"), Record(kvproto::kMajorWrite, true, {'w'}), Read("b")});
  view.TrimTo(doc.store.FirstNumber());
  view.SelectRow(1);
  shell.exportPath = (settings.Dir() / "busy.csv").wstring();
  shell.exportType = WriterCsv;
  const auto before = doc.typeFlags;

  // A load or a save of the session runs (or another view refills): a filter
  // changed now would not reach the views, and the store is not the view's.
  doc.BeginBusy();
  EXPECT_TRUE(view.CommandsEnabled());
  EXPECT_FALSE(view.SessionCommandsEnabled());
  view.OnFilterThisEntry();
  view.OnFilterOnlyThis();
  view.OnExport();
  EXPECT_EQ(doc.typeFlags, before);
  EXPECT_FALSE(std::filesystem::exists(settings.Dir() / "busy.csv"));
  EXPECT_EQ(view.GetRowCount(), 3);
  doc.EndBusy();

  EXPECT_TRUE(view.SessionCommandsEnabled());
  view.OnFilterThisEntry();
  EXPECT_EQ(doc.typeFlags[*TypeFlagIndex(4, 0, true)], 0);
  EXPECT_EQ(view.GetRowCount(), 2);
  view.OnExport();
  EXPECT_TRUE(std::filesystem::exists(settings.Dir() / "busy.csv"));
}

// Only the number, character and comment columns are switched on, so the CSV has exactly three
// fields. Each field ends with a semicolon and each line with CRLF, text is quoted, and the
// comment "a;b" stays one field inside its quotes.
TEST_F(ViewBaseTest, ExportWritesTheShownColumnsOfEveryPassingRecordToCsv) {
  GetSettings().TableField.fill(0);
  GetSettings().TableField[ColumnNumber] = 1;
  GetSettings().TableField[ColumnChars] = 1;
  GetSettings().TableField[ColumnComments] = 1;
  view.Reconfigure();
  IrpRecordPtr a = Read("hi");
  a->comment = L"a;b";
  doc.Drain({a, Record(kvproto::kMajorWrite, true, {'<'})});
  shell.exportPath = (settings.Dir() / "out.csv").wstring();
  shell.exportType = WriterCsv;
  view.OnExport();
  EXPECT_EQ(shell.lastFilter, std::wstring(res::text::kTableExportFilter));
  EXPECT_EQ(FileText(settings.Dir() / "out.csv"), "#;Data (chars);Comments;\r\n0;\"hi\";\"a;b\";\r\n1;\"<\";\"\";\r\n");
  EXPECT_EQ(shell.progressTexts.front(), L"Exporing ...");
  EXPECT_EQ(doc.busy, 0);
  EXPECT_EQ(view.Export().writerType, WriterCsv);
}

// Run through sudo or pkexec, an export is the user's who asked for it; an
// export over an existing file keeps that file's owner and mode.
TEST_F(ViewBaseTest, ANewExportBelongsToTheUserBehindSudoOrPkexec) {
  // Giving a file to another owner needs root, so the test is skipped for any other user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  using elevation::Runner;
  constexpr uid_t kOther = 65533;
  struct Case {
    Runner runner;
    std::optional<uid_t> existingOwner;  // none: the file is new
  };
  // The three new-file cases expect the owner that ExpectedOwner gives for each runner and mode
  // 0600. The two cases over an existing file expect that file's owner, group and mode 0644 to be
  // kept.
  const Case cases[] = {
      {Runner::Sudo, std::nullopt}, {Runner::Pkexec, std::nullopt}, {Runner::Root, std::nullopt},
      {Runner::Sudo, kOther},       {Runner::Pkexec, ::geteuid()},
  };
  doc.Drain({Read("a")});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(elevation::NameOf(c.runner)) + (c.existingOwner ? ", over a file" : ", new"));
    const std::filesystem::path file = settings.Dir() / ("out" + std::to_string(n++) + ".csv");
    std::pair<uid_t, gid_t> expected = elevation::ExpectedOwner(c.runner);
    mode_t expectedMode = 0600;
    if (c.existingOwner) {
      std::ofstream(file) << "before";
      // The group follows the owner: kOther's file gets group kOther, and the current user's file
      // gets the effective group.
      expected = {*c.existingOwner, *c.existingOwner == kOther ? kOther : ::getegid()};
      expectedMode = 0644;
      ASSERT_EQ(::chown(file.c_str(), expected.first, expected.second), 0);
      ASSERT_EQ(::chmod(file.c_str(), expectedMode), 0);
    }
    shell.exportPath = file.wstring();
    shell.exportType = WriterCsv;
    {
      // The runner is only in effect for the duration of the export; leaving the block puts the
      // previous state back.
      elevation::Scoped scope(c.runner);
      view.OnExport();
    }
    EXPECT_TRUE(shell.fileErrors.empty());
    EXPECT_NE(FileText(file).find('a'), std::string::npos);
    const std::optional<struct stat> st = elevation::StatOf(file.string());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_uid, expected.first);
    EXPECT_EQ(st->st_gid, expected.second);
    EXPECT_EQ(st->st_mode & 07777, expectedMode);
  }
}

// No export path is set in the shell, so the dialog counts as cancelled: no progress is shown and
// no error is reported.
TEST_F(ViewBaseTest, ExportCancelledInTheDialogWritesNothing) {
  doc.Drain({Read("a")});
  view.OnExport();
  EXPECT_TRUE(shell.progress.empty());
  EXPECT_TRUE(shell.fileErrors.empty());
}

// The open fails on the missing folder; exactly one file error is reported, and the busy count is
// released even on this path.
TEST_F(ViewBaseTest, ExportIntoAFolderThatDoesNotExistShowsTheFileError) {
  doc.Drain({Read("a")});
  shell.exportPath = (settings.Dir() / "missing" / "out.csv").wstring();
  shell.exportType = WriterCsv;
  view.OnExport();
  EXPECT_EQ(shell.fileErrors.size(), 1u);
  EXPECT_EQ(doc.busy, 0);
}

// Clearing empties the rows and resets the previous record but leaves the redirect file open, so
// records drained after the clear still reach it.
TEST_F(ViewBaseTest, ClearWhileRedirectingKeepsTheFileOpenForTheNextRecords) {
  GetSettings().TableField.fill(0);
  GetSettings().TableField[ColumnChars] = 1;
  view.Reconfigure();
  shell.redirectTarget = RedirectTarget{(settings.Dir() / "r.txt").wstring(), false, WriterAnsi, NoSplit, 0};
  view.OnRedirect();
  ASSERT_TRUE(view.IsRedirecting());
  doc.Drain({Read("one")});
  view.OnEditClear();
  EXPECT_EQ(view.GetRowCount(), 0);
  EXPECT_EQ(view.Previous(), nullptr);
  EXPECT_TRUE(view.IsRedirecting());
  doc.Drain({Read("two")});
  view.OnRedirect();  // off
  EXPECT_FALSE(view.IsRedirecting());
  const std::string text = FileText(settings.Dir() / "r.txt");
  SCOPED_TRACE(text);
  // All eleven columns, whatever the view shows, with the header row first.
  EXPECT_EQ(
      text.rfind(
          "#\tTime\tFunction\tDirection\tStatus\tData\tData (chars)\tData length\tReq. length\tPort\tComments\t\r\n",
          0),
      0u);
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
}

// A target whose format is WriterNone is refused, while the same call with CSV starts a redirect.
TEST_F(ViewBaseTest, ATargetWithoutFormatStartsNoRedirect) {
  view.ApplyRedirectTarget(RedirectTarget{(settings.Dir() / "r.txt").wstring(), false, WriterNone, NoSplit, 0});
  EXPECT_FALSE(view.IsRedirecting());
  view.ApplyRedirectTarget(RedirectTarget{(settings.Dir() / "r.csv").wstring(), false, WriterCsv, NoSplit, 0});
  EXPECT_TRUE(view.IsRedirecting());
}

// The size taken right after the file is opened is the baseline, and the drained records must have
// been flushed by the time Drain returns.
TEST_F(ViewBaseTest, RedirectedRecordsOfATickReachTheFileWhenTheTickEnds) {
  shell.redirectTarget = RedirectTarget{(settings.Dir() / "r.csv").wstring(), false, WriterCsv, NoSplit, 0};
  view.OnRedirect();
  const auto size0 = std::filesystem::file_size(settings.Dir() / "r.csv");
  doc.Drain({Read("a"), Read("b")});
  EXPECT_GT(std::filesystem::file_size(settings.Dir() / "r.csv"), size0);
}

// The shell records the commands in call order, minimize first and then close.
TEST_F(ViewBaseTest, MinimizeAndCloseGoToTheViewsOwnWindowWithItsKind) {
  view.MinimizeView();
  view.CloseView();
  EXPECT_EQ(shell.commands, (std::vector<int>{4015, 4020}));
}

// The bytes saved from the shell come back unchanged when the placement is loaded.
TEST_F(ViewBaseTest, WindowPlacementIsKeptUnderLayout) {
  shell.placement = std::vector<std::uint8_t>{1, 2, 3, 4};
  view.SaveWindowPlacement();
  view.LoadWindowPlacement();
  ASSERT_TRUE(shell.applied);
  EXPECT_EQ(*shell.applied, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// The search starts after the selected row 2 and finds "alpha" in row 0, so it reports a wrap. A
// failed Find Next then shows one message box and leaves the mark on row 0.
TEST_F(ViewBaseTest, FindReportsFoundWrappedAndNotFoundThroughTheStatusBar) {
  doc.Drain({Read("alpha"), Read("beta"), Read("gamma")});
  view.TrimTo(doc.store.FirstNumber());
  shell.findAnswer = FindOptions{L"alpha", false, false, false};
  view.SelectRow(2);
  view.OnEditFind();
  EXPECT_EQ(list.mark, 0);
  EXPECT_EQ(shell.statusTexts, (std::vector<std::wstring>{L"Searching...", L"Found. Wrapped past end of file."}));
  EXPECT_EQ(doc.find.text, L"alpha");
  doc.find.text = L"delta";
  view.OnEditFindNext();
  EXPECT_EQ(shell.statusTexts.back(), L"Not found");
  EXPECT_EQ(shell.boxes, (std::vector<std::wstring>{L"Text not found|Kestrova"}));
  EXPECT_EQ(list.mark, 0);
}

}  // namespace

// The views index the session's filter flags themselves; they must land on the
// flag the filter set looks up for the same record.
TEST(TypeFlagIndexTest, AgreesWithTheFilterSetsFlags) {
  // Every case is checked both completed and not completed: either both sides have no flag, or the
  // index equals the flag's offset in filter.typeFlags. The cases include control codes with the
  // function field shifted by two, a zero code, and one with bits both above and below that field
  // set.
  FilterSet filter;
  constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;
  const struct {
    std::uint32_t major;
    std::uint32_t ioControlCode;
  } cases[] = {{0, 0},
               {3, 0},
               {4, 0},
               {27, 0},
               {28, 0},
               {kDeviceControl, 1 << 2},
               {kDeviceControl, 39 << 2},
               {kDeviceControl, 0},
               {kDeviceControl, 40 << 2},
               {kDeviceControl, (0x1B << 16) | (7 << 2) | 3}};
  for (const auto& c : cases) {
    for (bool completed : {false, true}) {
      const std::optional<int> index = TypeFlagIndex(c.major, c.ioControlCode, completed);
      const std::uint8_t* flag = filter.GetTypeFlag(c.major, c.ioControlCode, completed);
      ASSERT_EQ(index.has_value(), flag != nullptr) << c.major << ' ' << c.ioControlCode;
      if (!index) continue;
      EXPECT_LT(*index, kTypeFlagCount);
      // The pointer difference counts elements of typeFlags, so it compares directly with the
      // index.
      EXPECT_EQ(flag - filter.typeFlags.data(), *index) << c.major << ' ' << c.ioControlCode;
    }
  }
}
