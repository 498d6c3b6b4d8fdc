// The preferences dialog's decisions without a display: what "Save" collects
// (the mask, the changed flag, the forced function column), the colour items
// with their preview texts and hit tests, the interlocks and up-down controls
// of the pages, and the aliases.
#include "ui/prefs_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

// Answers the colour dialog with the colours it was given, in order; nothing
// (Cancel) once they are used up. Keeps the initial colours it was shown.
class ScriptedChooser : public ColorChooser {
 public:
  // The answers are used up front to back, one for each call to Choose, so a single chooser can
  // serve several colour changes in turn.
  explicit ScriptedChooser(std::deque<std::uint32_t> answers) : m_answers(std::move(answers)) {}
  // Every call records the colour the dialog opened with, even a Cancel. An empty queue returns
  // nullopt, which the pages treat as Cancel, so ChangeColor reports false.
  std::optional<std::uint32_t> Choose(std::uint32_t initial) override {
    shown.push_back(initial);
    if (m_answers.empty()) return std::nullopt;
    const std::uint32_t answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  // The initial colours of all calls in call order. The colour tests use it to check that the
  // dialog opened with the field's current value.
  std::vector<std::uint32_t> shown;

 private:
  std::deque<std::uint32_t> m_answers;
};

// Every fixture starts from these settings: default-constructed AppSettings with CountNumber and
// DataFormat set to their defaults.
AppSettings Stored() {
  AppSettings s;
  s.CountNumber = AppSettings::kDefaultCountNumber;
  s.DataFormat = AppSettings::kDefaultDataFormat;
  return s;
}

struct Opened {
  // Init runs in the constructor, so each test sees the pages as they stand right after the dialog
  // opened, including notifications that fire while the pages start.
  explicit Opened(const AppSettings& s = Stored()) : model(s) { model.Init(); }
  PreferencesModel model;
};

// --- What "Save" collects -------------------------------------------------------

struct SaveCase {
  const char* name;
  std::function<void(PreferencesModel&)> change;
  std::uint8_t mask;
  // Expected m_changed. The alias and send cases set it while leaving the mask at 0, so the flag
  // and the mask are separate.
  bool changed;
};

TEST(PreferencesSave, MaskAndChangedFlagFollowThePagesThatChanged) {
  // The lambdas capture this chooser by reference, so the colour cases share it, and each takes
  // the next answer. It holds more answers than there are colour cases, so none of them cancels.
  ScriptedChooser chooser({0x123456, 0x123456, 0x123456, 0x123456, 0x123456});
  const std::vector<SaveCase> cases = {
      {"nothing", [](PreferencesModel&) {}, 0x00, false},
      {"table colour", [&](PreferencesModel& m) { ASSERT_TRUE(m.table.ChangeColor(chooser)); }, 0x01, true},
      {"line colour", [&](PreferencesModel& m) { ASSERT_TRUE(m.line.ChangeColor(chooser)); }, 0x02, true},
      {"dump binary", [](PreferencesModel& m) { m.dump.OnBinaryCheck(false); }, 0x04, true},
      {"show port name", [](PreferencesModel& m) { m.terminal.OnShowPort(true); }, 0x08, true},
      {"modbus colour", [&](PreferencesModel& m) { ASSERT_TRUE(m.modbus.ChangeColor(chooser)); }, 0x10, true},
      {"modbus mode", [](PreferencesModel& m) { m.modbus.OnModbusMode(2); }, 0x10, true},
      {"timestamp", [](PreferencesModel& m) { m.timestamp.OnFormat(2); }, 255, true},
      {"radix", [](PreferencesModel& m) { m.dataFormat.OnRadix(0); }, 255, true},
      {"keep all", [](PreferencesModel& m) { m.general.OnKeepAll(); }, 255, true},
      {"alias",
       [](PreferencesModel& m) {
         // Add acts on what the edits hold, so the edit notification has to come first.
         m.aliases.OnEditChange(L"run", L"ATZ");
         m.aliases.OnAdd();
       },
       0x00, true},
      {"send mixed mode", [](PreferencesModel& m) { m.send.OnMixedMode(1); }, 0x00, true},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh dialog, so only that case's change decides the mask and the flag.
    Opened dialog;
    c.change(dialog.model);
    dialog.model.OnOK();
    EXPECT_EQ(dialog.model.m_viewChangeMask, c.mask);
    EXPECT_EQ(dialog.model.m_changed, c.changed);
    // OnOK leaves the saved settings equal to the working copy.
    EXPECT_EQ(dialog.model.m_settings, dialog.model.m_working);
  }
}

TEST(PreferencesSave, AllKeyColumnsOffKeepsTheFunctionColumnAndThePageShowsIt) {
  Opened dialog;
  PreferencesModel& m = dialog.model;
  // Clears every table column before the single column under test is turned on.
  m.table.SelectAll(false);
  // Column 7 is on, yet the function column is still forced, because the data-length column is not
  // a key column.
  m.table.OnColumnCheck(7, true);  // "Data length" does not count
  m.OnSave();
  // Index 2, the function column, is forced on; column 7 stays as the user set it.
  std::array<std::uint32_t, 11> expected{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(m.m_settings.TableField, expected);
  // The page's own checkbox state also shows the forced column, not just the saved settings.
  EXPECT_EQ(m.table.m_columns[2], 1);
  EXPECT_EQ(m.m_viewChangeMask, 0x01);

  // One key column on: nothing is forced.
  Opened other;
  other.model.table.SelectAll(false);
  // With key column 0 on, the function column at index 2 stays off.
  other.model.table.OnColumnCheck(0, true);
  other.model.OnSave();
  EXPECT_EQ(other.model.m_settings.TableField[2], 0u);
  EXPECT_EQ(other.model.m_settings.TableField[0], 1u);
}

TEST(PreferencesSave, FlagsStickAcrossSavesAndTheMaskOnlyGrows) {
  ScriptedChooser chooser({0x0000FF});
  Opened dialog;
  PreferencesModel& m = dialog.model;
  ASSERT_TRUE(m.table.ChangeColor(chooser));
  // After a save the mask holds the table bit and Save is disabled until another change.
  m.OnSave();
  EXPECT_EQ(m.m_viewChangeMask, 0x01);
  EXPECT_FALSE(m.m_saveEnabled);
  // Any further change on a page enables Save again.
  m.terminal.OnShowPort(true);
  EXPECT_TRUE(m.m_saveEnabled);
  m.OnSave();
  // 0x09 is 0x01 from the first save OR 0x08 from the terminal page. The bits from earlier saves
  // are kept.
  EXPECT_EQ(m.m_viewChangeMask, 0x09);
  EXPECT_TRUE(m.m_changed);
  // "Save" then nothing more (Cancel): the result stays what "Save" made.
  const AppSettings saved = m.m_settings;
  // A change after the last save only reaches m_working, so a following Cancel leaves m_settings
  // as the save left it.
  m.general.OnKeepAll();
  EXPECT_EQ(m.m_settings, saved);
  // No Select was made before ChangeColor, so the colour went to item 0, the clTabMj field.
  EXPECT_EQ(m.m_settings.clTabMj, 0x0000FFu);
  EXPECT_TRUE(m.m_settings.TermShowPort);
}

TEST(PreferencesSave, SaveIsEnabledWhenTheDialogOpens) {
  // The dump page's interval notification runs while the page starts.
  Opened dialog;
  EXPECT_TRUE(dialog.model.m_saveEnabled);
  // Save is on at opening even though no page is flagged as changed.
  for (int i = 0; i < kPrefsPageCount; ++i) EXPECT_FALSE(dialog.model.Page(static_cast<PrefsPage>(i)).m_changed) << i;
}

// --- Colour pages ----------------------------------------------------------------

TEST(ColorPages, ItemsEditTheirOwnFieldsAndCancelChangesNothing) {
  struct Case {
    PrefsPage page;
    int item;
    // A pointer to member, so one loop can read and check the AppSettings field behind each item.
    std::uint32_t AppSettings::*field;
  };
  const std::vector<Case> cases = {
      {PrefsPage::Table, 0, &AppSettings::clTabMj},        {PrefsPage::Table, 5, &AppSettings::clTabWrite},
      {PrefsPage::Line, 2, &AppSettings::clLineDc},        {PrefsPage::Line, 4, &AppSettings::clLineParam},
      {PrefsPage::Dump, 3, &AppSettings::clDataOther},     {PrefsPage::Terminal, 1, &AppSettings::clTerminalWrite},
      {PrefsPage::Modbus, 5, &AppSettings::clModbusError}, {PrefsPage::Modbus, 3, &AppSettings::clModbusDetail},
  };
  for (const Case& c : cases) {
    Opened dialog;
    // Every page in the table is a colour page, which is what makes this downcast valid.
    auto& page = static_cast<ColorPageModel&>(dialog.model.Page(c.page));
    page.Select(c.item);
    const std::uint32_t before = dialog.model.m_working.*c.field;
    // An empty chooser answers Cancel on the first call.
    ScriptedChooser cancel({});
    EXPECT_FALSE(page.ChangeColor(cancel));
    EXPECT_FALSE(page.m_changed);
    // The dialog was opened exactly once, with the field's value before any change.
    ASSERT_EQ(cancel.shown, std::vector<std::uint32_t>{before});
    ScriptedChooser pick({0x00ABCDEF});
    EXPECT_TRUE(page.ChangeColor(pick));
    EXPECT_TRUE(page.m_changed);
    // On failure the item's text is printed, to show which row broke.
    EXPECT_EQ(dialog.model.m_working.*c.field, 0x00ABCDEFu) << page.Items()[c.item].text;
  }
}

TEST(ColorPages, LinePreviewLineThreeIsTheDeviceControlColour) {
  Opened dialog;
  LinePageModel& line = dialog.model.line;
  const std::vector<PreviewRun> runs = line.Runs();
  // The line preview is five runs; the third one is the device-control text.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[2].text, L"IOCTL_SERIAL_SET_RTS\n");
  // A click anywhere in the third line selects "Device control".
  const auto [start, end] = line.RunRange(2);
  // "IOCTL_SERIAL_SET_RTS" is 20 characters, while the run's text is 21 because of the newline.
  // The loop below checks the start, a middle point and the end index itself.
  EXPECT_EQ(end - start, 20);
  for (long index : {start, start + 5, end}) {
    // Going back to item 0 before each click makes the click, not an earlier selection, set the
    // result.
    line.Select(0);
    line.OnPreviewClick(index);
    EXPECT_EQ(line.Items()[line.Selected()].text, std::wstring(L"Device control")) << index;
  }
  ScriptedChooser pick({0x00112233});
  ASSERT_TRUE(line.ChangeColor(pick));
  EXPECT_EQ(dialog.model.m_working.clLineDc, 0x00112233u);
}

TEST(ColorPages, HitTestsOfEveryPreview) {
  Opened dialog;
  PreferencesModel& m = dialog.model;
  struct Case {
    const RichPreviewPageModel* page;
    long index;
    int item;
  };
  const std::vector<Case> cases = {
      {&m.terminal, 0, 0},  {&m.terminal, 9, 0},  {&m.terminal, 10, 1},  // "W" of "Write data" is index 10
      {&m.terminal, 11, 1}, {&m.terminal, 19, 1}, {&m.terminal, -1, -1}, {&m.line, 0, 0},  {&m.line, 21, 0},
      {&m.line, 22, 1},     {&m.modbus, 0, 0},    {&m.dump, 0, 0},       {&m.dump, 46, 1}, {&m.dump, 9999, -1},
  };
  // Worked indexes: "Read data " takes 10 characters, so indexes 0 to 9 are item 0 and 10 to 19
  // are item 1. Indexes before the text (-1) or past it (9999) give -1. On the line preview, 21 is
  // still item 0 and 22 is item 1. On the dump preview, 46 is the second item.
  for (const Case& c : cases) EXPECT_EQ(c.page->HitTest(c.index), c.item) << c.index;
  const std::vector<PreviewRun> runs = m.terminal.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].text + runs[1].text, L"Read data Write data");
  // Item 1 of the terminal preview spans 10 to 20, right after the 10 characters of "Read data ".
  EXPECT_EQ(m.terminal.RunRange(1), (std::pair<long, long>{10, 20}));
}

TEST(ColorPages, DumpPreviewIsTheViewsOwnText) {
  // Static lines, needing no dialog. Each pads its columns to fixed widths, uses a tab before the
  // text column and ends with \r\n.
  const std::array<std::wstring, 4> lines = DumpPageModel::PreviewLines();
  EXPECT_EQ(lines[0], L"52 65 61 64 20 64 61 74 61    \tRead data     \r\n");
  EXPECT_EQ(lines[1], L"57 72 69 74 65 20 64 61 74 61 \tWrite data    \r\n");
  EXPECT_EQ(lines[2], L"Enabled DTR                   \tPort settings \r\n");
  EXPECT_EQ(lines[3], L"Other data    \r\n");
  Opened dialog;
  const std::vector<PreviewRun> runs = dialog.model.dump.Runs();
  ASSERT_EQ(runs.size(), 4u);
  // Only the last run of the dump preview, the other-data line, is bold.
  EXPECT_FALSE(runs[2].bold);
  EXPECT_TRUE(runs[3].bold);
}

TEST(ColorPages, TablePreviewRowsCarryTheirColours) {
  AppSettings s = Stored();
  s.clTabRead = 0x0000AA;
  Opened dialog(s);
  TablePageModel& table = dialog.model.table;
  // Row 4 shows the stored read colour and is labelled IRP_MJ_READ, so rows and colours share one
  // index.
  EXPECT_EQ(table.RowColors()[4], 0x0000AAu);
  EXPECT_EQ(std::wstring(TablePageModel::kRows[4]), L"IRP_MJ_READ");
  table.OnPreviewClick(3);
  EXPECT_EQ(table.Selected(), 3);
  // A click outside every row (-1) keeps the current selection instead of clearing it.
  table.OnPreviewClick(-1);
  EXPECT_EQ(table.Selected(), 3);
}

// --- Dump options ------------------------------------------------------------------

TEST(DumpPage, AsciiOffDisablesBinaryAndBothOffFromTheRegistryLeavesBothUsable) {
  Opened dialog;
  DumpPageModel& dump = dialog.model.dump;
  EXPECT_TRUE(dump.BinaryEnabled());
  EXPECT_TRUE(dump.AsciiEnabled());
  // With ASCII off, Binary is disabled, so the one option left on cannot be turned off too.
  dump.OnAsciiCheck(false);
  EXPECT_FALSE(dump.BinaryEnabled());
  EXPECT_TRUE(dump.AsciiEnabled());
  EXPECT_FALSE(dialog.model.m_working.DataDumpASCII);
  dump.OnAsciiCheck(true);
  EXPECT_TRUE(dump.BinaryEnabled());

  AppSettings s = Stored();
  s.DataDumpASCII = false;
  s.DataDumpBinary = false;
  Opened neither(s);
  // Settings loaded with both options off leave both checkboxes usable, so the user can turn one
  // back on.
  EXPECT_TRUE(neither.model.dump.BinaryEnabled());
  EXPECT_TRUE(neither.model.dump.AsciiEnabled());
  // Checking Binary while ASCII is off brings the interlock back, and Binary is the one locked.
  neither.model.dump.OnBinaryCheck(true);
  // The interlock holds again: binary is the one left on.
  EXPECT_FALSE(neither.model.dump.BinaryEnabled());
  EXPECT_TRUE(neither.model.dump.AsciiEnabled());
}

TEST(DumpPage, ATypedIntervalOutsideTheRangeKeepsTheLastValidPosition) {
  Opened dialog;
  DumpPageModel& dump = dialog.model.dump;
  // The interval up-down opens at 250.
  EXPECT_EQ(dump.m_interval.Position(), 250);
  const std::vector<std::pair<std::wstring, std::int64_t>> typed = {
      {L"50", 250}, {L"", 250}, {L"1200", 1200}, {L"12x", 1200}, {L"100000", 1200}, {L"99999", 99999}, {L"-5", 99999},
  };
  for (const auto& [text, stored] : typed) {
    dump.OnIntervalChange(text);
    EXPECT_EQ(dialog.model.m_working.DataMergeTimeout, stored) << text;
  }
  // Turning merging off disables the interval edit and clears DataMerge in the working copy.
  dump.OnMergeCheck(false);
  EXPECT_FALSE(dump.IntervalEnabled());
  EXPECT_FALSE(dialog.model.m_working.DataMerge);
}

TEST(PreferencesSave, StoredNumbersOutsideTheUpDownRangesStayUntilTheUserChangesThem) {
  // The store keeps any positive count, and the dump merges with any interval
  // that is not negative: a value the registry held beyond the up-down's range
  // is what is in effect, shown as it is and handed back as it is when another
  // preference is saved.
  struct Case {
    std::int32_t countLine;
    std::int64_t mergeTimeout;
  };
  // Each case puts the stored count or interval outside the up-down range: count 1 and 5000,
  // intervals 50, 0 and 200000.
  for (const Case& c : std::vector<Case>{{50, 250}, {1, 50}, {5000, 0}, {5000, 200000}}) {
    AppSettings s = Stored();
    s.CountLine = c.countLine;
    s.DataMergeTimeout = c.mergeTimeout;
    Opened dialog(s);
    // The up-downs open at the stored value even when it lies outside their range.
    EXPECT_EQ(dialog.model.general.m_count.Position(), c.countLine);
    EXPECT_EQ(dialog.model.dump.m_interval.Position(), c.mergeTimeout);
    ScriptedChooser chooser({0x123456});
    // Item 1 of the table page is the clTabIoGet colour. This unrelated change makes OnOK save.
    dialog.model.table.Select(1);
    ASSERT_TRUE(dialog.model.table.ChangeColor(chooser));
    dialog.model.OnOK();
    EXPECT_EQ(dialog.model.m_settings.clTabIoGet, 0x123456u);
    EXPECT_EQ(dialog.model.m_settings.CountLine, c.countLine);
    EXPECT_EQ(dialog.model.m_settings.DataMergeTimeout, c.mergeTimeout);

    // What the user types is held to the range as before.
    dialog.model.general.OnCountChange(L"150");
    dialog.model.dump.OnIntervalChange(L"300");
    dialog.model.OnOK();
    EXPECT_EQ(dialog.model.m_settings.CountLine, 150);
    EXPECT_EQ(dialog.model.m_settings.DataMergeTimeout, 300);
  }
}

// --- General, timestamp and data representation -----------------------------------

TEST(GeneralPage, CountLineOpensAndChangesAsTheRecordStoreReadsIt) {
  struct Case {
    std::int32_t stored;
    bool keepLast;
    std::int32_t working;  // CountLine once the page has opened
  };
  // A positive CountLine opens in keep-last mode. -1, 0 and -7 open as Keep all, with CountLine
  // unchanged in the working copy.
  for (const Case& c : std::vector<Case>{{5000, true, 5000}, {-1, false, -1}, {0, false, 0}, {-7, false, -7}}) {
    AppSettings s = Stored();
    s.CountLine = c.stored;
    Opened dialog(s);
    EXPECT_EQ(dialog.model.general.m_keepLast, c.keepLast) << c.stored;
    EXPECT_EQ(dialog.model.general.CountEnabled(), c.keepLast);
    // The count edit's own notifications never turn "Keep all" into a count.
    dialog.model.general.OnCountChange(L"100");
    EXPECT_EQ(dialog.model.m_working.CountLine, c.keepLast ? 100 : c.working) << c.stored;
    EXPECT_FALSE(dialog.model.general.m_changed && !c.keepLast);
  }
  Opened dialog(Stored());
  GeneralPageModel& general = dialog.model.general;
  // Switching to keep-last with the edit's text enables the count.
  general.OnKeepLast(L"1000");
  // 1000000 is in range and stored; the 50 after it is below the range, so the previous value
  // stays.
  general.OnCountChange(L"1000000");
  EXPECT_EQ(dialog.model.m_working.CountLine, 1000000);
  general.OnCountChange(L"50");
  EXPECT_EQ(dialog.model.m_working.CountLine, 1000000);
  general.OnKeepAll();
  // Keep all stores -1 and disables the count edit.
  EXPECT_EQ(dialog.model.m_working.CountLine, -1);
  EXPECT_FALSE(general.CountEnabled());
  general.OnLayoutOption(true, false);
  EXPECT_TRUE(dialog.model.m_working.SaveLayout);
}

TEST(TimestampAndDataPages, RadiosOfValuesOutsideTheirSetStayUnchecked) {
  for (std::uint32_t format : {0u, 3u, 4u, 0xFFFFFFFFu}) {
    AppSettings s = Stored();
    s.DateTimeFormat = format;
    Opened dialog(s);
    // Formats 0 to 3 check their radio; any other value checks none, which gives -1.
    EXPECT_EQ(dialog.model.timestamp.Checked(), format <= 3 ? static_cast<int>(format) : -1) << format;
  }
  for (std::uint32_t radix : {2u, 8u, 10u, 16u, 3u}) {
    AppSettings s = Stored();
    s.DataFormat = radix;
    Opened dialog(s);
    // Radixes found in kRadixes check the radio at that index; 3 is not there, so none is checked.
    const int checked = dialog.model.dataFormat.CheckedRadix();
    if (radix == 3) {
      EXPECT_EQ(checked, -1);
    } else {
      ASSERT_GE(checked, 0);
      EXPECT_EQ(DataFormatPageModel::kRadixes[checked], radix);
    }
  }
}

TEST(TimestampAndDataPages, StringLengthFromTheEditOrTheList) {
  Opened dialog;
  DataFormatPageModel& page = dialog.model.dataFormat;
  // The default length in Stored() shows as 16.
  EXPECT_EQ(page.LengthText(), L"16");
  // A length beyond the longest row the dump makes is stored as that row's length.
  const std::vector<std::pair<std::wstring, std::uint32_t>> typed = {
      {L"", 16},       {L"7", 7},       {L"x", 16},
      {L"0", 16},      {L"-3", 16},     {L"4096", 4096},
      {L"4097", 4096}, {L"9999", 4096}, {L"1234567890123", 4096}};
  for (const auto& [text, stored] : typed) {
    page.OnLengthEdit(text);
    EXPECT_EQ(dialog.model.m_working.CountNumber, stored) << text;
  }
  // List entry 4 stands for a length of 12.
  page.OnLengthSelect(4);
  EXPECT_EQ(dialog.model.m_working.CountNumber, 12u);
}

// --- Send dialog and aliases ----------------------------------------------------------

TEST(SendPage, MaxHistoryIsStoredAsTypedWithinOneToAThousand) {
  Opened dialog;
  SendPageModel& send = dialog.model.send;
  const std::vector<std::pair<std::wstring, std::uint32_t>> typed = {
      {L"250", 250}, {L"1000", 1000}, {L"abc", 1000}, {L"5000", 1000}, {L"0", 1}, {L"-1", 1}, {L"", 1}, {L"37", 37},
  };
  for (const auto& [text, stored] : typed) {
    send.OnMaxHistChange(text);
    EXPECT_EQ(dialog.model.m_working.MaxHist, stored) << text;
  }
  // Changing the history size enables Save.
  EXPECT_TRUE(dialog.model.m_saveEnabled);
}

TEST(SendPage, TextsFollowTheirBoxes) {
  Opened dialog;
  SendPageModel& send = dialog.model.send;
  // The before-text edit stays disabled until its checkbox is checked.
  EXPECT_FALSE(send.BeforeTextEnabled());
  send.OnBeforeCheck(true);
  send.OnBeforeTextChange(L"#02");
  EXPECT_TRUE(send.BeforeTextEnabled());
  EXPECT_TRUE(dialog.model.m_working.sdBefore);
  EXPECT_EQ(dialog.model.m_working.sdBeforeStr, L"#02");
  AppSettings s = Stored();
  s.MixedMode = 7;
  Opened other(s);
  // A stored mixed mode outside the known choices selects nothing, which gives -1.
  EXPECT_EQ(other.model.send.MixedMode(), -1);
}

TEST(AliasPage, AddReplacesTheSameNameInAnyCaseAndRemoveFindsItToo) {
  Opened dialog;
  AliasPageModel& page = dialog.model.aliases;
  std::vector<AliasEntry>& list = dialog.model.m_working.aliases;
  page.OnEditChange(L"run", L"ATZ");
  EXPECT_TRUE(page.m_addEnabled);
  page.OnAdd();
  // The stored key is the name with "##" in front of it.
  ASSERT_EQ(list, std::vector<AliasEntry>{AliasEntry(L"##run", L"ATZ")});
  EXPECT_TRUE(page.m_removeAllEnabled);
  page.OnEditChange(L"run", L"ATH");
  page.OnAdd();
  EXPECT_EQ(list, std::vector<AliasEntry>{AliasEntry(L"##run", L"ATH")});
  page.OnEditChange(L"Run", L"AT&F");
  // "Run" matches "##run" regardless of case. The command is replaced, and the key keeps its first
  // spelling.
  page.OnAdd();
  EXPECT_EQ(list, std::vector<AliasEntry>{AliasEntry(L"##run", L"AT&F")});
  page.OnEditChange(L"stop", L"+++");
  page.OnAdd();
  ASSERT_EQ(list.size(), 2u);

  page.OnEditChange(L"missing", L"x");
  // Removing a name that is not in the list changes nothing.
  page.OnRemove();
  EXPECT_EQ(list.size(), 2u);
  page.OnEditChange(L"RUN", L"");
  // An empty command disables Add, yet Remove still works by name.
  EXPECT_FALSE(page.m_addEnabled);
  // "RUN" finds "##run" regardless of case.
  page.OnRemove();
  EXPECT_EQ(list, std::vector<AliasEntry>{AliasEntry(L"##stop", L"+++")});
  page.OnRemoveAll();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(page.m_removeAllEnabled);
  EXPECT_FALSE(page.m_removeEnabled);
}

TEST(AliasPage, OpensWithStoredRowsAndASelectedRowFillsTheEdits) {
  AppSettings s = Stored();
  s.aliases = {{L"##b", L"B"}, {L"##a", L"A"}};
  Opened dialog(s);
  AliasPageModel& page = dialog.model.aliases;
  // Rows appear in stored order, unsorted.
  EXPECT_EQ(page.Rows(), s.aliases);
  EXPECT_TRUE(page.m_removeAllEnabled);
  EXPECT_FALSE(page.m_addEnabled);
  EXPECT_FALSE(page.m_removeEnabled);
  // Selecting a row fills the edits with the name minus its "##" prefix and with the command. It
  // enables both Remove and Add.
  page.OnItemChanged(1);
  EXPECT_EQ(page.m_alias, L"a");
  EXPECT_EQ(page.m_command, L"A");
  EXPECT_TRUE(page.m_removeEnabled);
  EXPECT_TRUE(page.m_addEnabled);
  // Removing the selected row leaves nothing selected, so Remove is disabled.
  page.OnRemove();
  EXPECT_FALSE(page.m_removeEnabled);
  EXPECT_EQ(page.Rows(), std::vector<AliasEntry>{AliasEntry(L"##b", L"B")});
  // A name longer than the registry takes is cut where its key would end.
  page.OnEditChange(std::wstring(kMaxAliasKeyLength + 10, L'n'), L"long");
  page.OnAdd();
  // The cut is made on the whole key, "##" included, so the key is exactly kMaxAliasKeyLength
  // long.
  EXPECT_EQ(page.Rows().back().key.size(), kMaxAliasKeyLength);
}

// The pages show stored texts cleaned of lone surrogates (U+FFFD in their
// place) and hand back what their edits hold: the cleaned form of an entry
// stands for the stored one, an edit for itself.
TEST(SendAndAliasPages, TheShownFormOfAStoredTextKeepsItsCodeUnits) {
  AppSettings s = Stored();
  s.sdBeforeStr = L"<\xD800>";
  s.sdAfterStr = L"\xDC01;";
  s.aliases = {{L"##r\xDBFF", L"AT\xDC00Z"}};
  struct Case {
    std::wstring beforeShown;  // what the before edit hands back
    std::wstring nameShown;    // and the alias edits, after the row was selected
    std::wstring commandShown;
    std::wstring before;  // what the working copy then holds, with Add pressed
    std::vector<AliasEntry> aliases;
  };
  const Case cases[] = {
      {L"<\uFFFD>", L"r\uFFFD", L"AT\uFFFDZ", L"<\xD800>", {{L"##r\xDBFF", L"AT\xDC00Z"}}},
      {L"<\uFFFD>x", L"r\uFFFD", L"ATH", L"<\uFFFD>x", {{L"##r\xDBFF", L"ATH"}}},
      {L"", L"r", L"AT\uFFFDZ", L"", {{L"##r\xDBFF", L"AT\xDC00Z"}, {L"##r", L"AT\xDC00Z"}}},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    Opened dialog(s);
    dialog.model.send.OnBeforeTextChange(c.beforeShown);
    EXPECT_EQ(dialog.model.m_working.sdBeforeStr, c.before);
    // The after text was never edited, so it stays as stored.
    EXPECT_EQ(dialog.model.m_working.sdAfterStr, s.sdAfterStr);
    AliasPageModel& page = dialog.model.aliases;
    page.OnItemChanged(0);
    page.OnEditChange(c.nameShown, c.commandShown);
    page.OnAdd();
    EXPECT_EQ(page.Rows(), c.aliases);
  }
}

TEST(PrefsTree, PagesInCreationOrderWithTheirParents) {
  const std::vector<std::wstring> texts = {
      L"Windows",     L"Table view",       L"Line view",           L"Dump view",   L"Terminal view",
      L"Modbus view", L"Timestamp format", L"Data representation", L"Send dialog", L"Aliases"};
  for (int i = 0; i < kPrefsPageCount; ++i) {
    EXPECT_EQ(kPrefsTree[i].text, texts[i]);
    // Each tree entry's page value equals its position, so the entries follow the PrefsPage order.
    EXPECT_EQ(static_cast<int>(kPrefsTree[i].page), i);
  }
  // Only some pages are children: Modbus view and Aliases are, while Windows and Send dialog are
  // not.
  EXPECT_FALSE(kPrefsTree[0].child);
  EXPECT_TRUE(kPrefsTree[5].child);
  EXPECT_FALSE(kPrefsTree[8].child);
  EXPECT_TRUE(kPrefsTree[9].child);
}

}  // namespace
