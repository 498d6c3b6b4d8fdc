// The preferences dialog on a display (Xvfb under CTest): each page opens with
// its title and the values of the settings it was given, the previews take
// their colours from the injected colour chooser, the alias buttons edit the
// list, and Enter and Escape typed inside a page do not end the dialog. Each
// page leaves a screenshot among the build's artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "app/registry_helper.h"
#include "resources/resource.h"
#include "ui/custom_controls.h"
#include "ui/prefs_dlg.h"
#include "ui/tests/event_pump.h"
#include "ui/tests/x11_focus.h"
#include "views/writer_format.h"

namespace {

// Records each colour the dialog asks about and answers from a queue that the test fills
// beforehand. An empty queue makes the chooser answer with no colour.
class QueueChooser : public ColorChooser {
 public:
  // The initial colour is recorded before the queue is checked, so `shown` grows even when no
  // answer is queued. Each call takes at most one answer, first in first out: with answers {A, B},
  // three calls return A, B, then nullopt.
  std::optional<std::uint32_t> Choose(std::uint32_t initial) override {
    shown.push_back(initial);
    if (answers.empty()) return std::nullopt;
    const std::uint32_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Filled by a test just before the action that opens the chooser.
  std::deque<std::uint32_t> answers;
  // Initial colours in call order. Tests compare them with a settings colour to see which preview
  // item the dialog offered for recolouring.
  std::vector<std::uint32_t> shown;
};

// Each test gets a fresh temporary directory holding the current-user hive file, an event loop
// activated for the test's lifetime, and `settings` that `Open` hands to a new dialog. `dialog` is
// destroyed in `TearDown` unless a test cleared it.
class PrefsDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // After `GTEST_SKIP` in `SetUp` the body does not run, but `TearDown` still does, so it must
    // cope with an empty `m_dir` and a null dialog.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    ASSERT_NE(wxTheApp, nullptr) << "wxWidgets did not start";
    // `mkdtemp` rewrites the trailing XXXXXX in place, so the pattern must be a writable array;
    // afterwards it holds the created directory's path.
    char pattern[] = "/tmp/kestrova-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Registry reads and writes under the current user, by `AppSettings` and `CRegistry` alike, go
    // to this file, so every test starts from an empty hive that `TearDown` deletes.
    registry::SetHiveFile(win::HKEY_CURRENT_USER, m_dir / "HKCU.reg");
    // Makes `m_loop` the active loop until `TearDown` resets the activator, so the pump helpers
    // dispatch events through it.
    m_activator = std::make_unique<wxEventLoopActivator>(&m_loop);
    // Every test starts from these defaults for string length and data format; tests needing
    // others overwrite them before `Open`.
    settings.CountNumber = AppSettings::kDefaultCountNumber;
    settings.DataFormat = AppSettings::kDefaultDataFormat;
  }
  // The order matters. wxWidgets deletes a destroyed top-level window on a later idle pass, so the
  // pump must run while the loop is still active. Only then is the loop deactivated, the hive file
  // detached, and its directory removed.
  void TearDown() override {
    if (dialog != nullptr) {
      dialog->Destroy();
      Pump();
    }
    m_activator.reset();
    registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
    // The `error_code` overload keeps a failed removal from throwing out of `TearDown`.
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  // The chooser is injected before `Show`, so any colour request from any page goes to the test's
  // queue rather than a real dialog.
  void Open() {
    dialog = new CPreferencesDlg(nullptr, settings);
    dialog->SetColorChooser(&chooser);
    dialog->Show();
    Pump();
  }
  template <typename Done>
  bool PumpUntil(Done done) {
    // Tests read the result as whether the condition became true while events were pumped.
    return displaytest::PumpEventsUntil(m_loop, done);
  }
  void Pump() { displaytest::PumpEvents(m_loop); }
  // Presses OK in a dialog that RunPreferences shows and owns: its return code.
  int PressOkOfRun() {
    // The click goes straight to the OK button's handler, so no mouse or focus is needed. The
    // return code is read afterwards. `dialog` is cleared because `RunPreferences` owns that
    // dialog, and `TearDown` must not destroy it a second time.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    const int result = dialog->GetReturnCode();
    dialog = nullptr;
    return result;
  }
  template <typename T>
  T* Control(PrefsPage page, int id) {
    // The lookup stays inside one page, so the same id on two pages finds that page's control. The
    // `dynamic_cast` turns a missing id or a wrong type into nullptr, which tests check before
    // use.
    wxWindow* window = dialog->PageWindow(page)->FindWindow(id);
    return dynamic_cast<T*>(window);
  }
  // Ticks "Save view layout" as a user does: a change of its own, so that OK
  // stores the settings whole.
  void TickSaveLayout() {
    // `SetValue` on a wxCheckBox sends no event. The checkbox event is built and processed by
    // hand, with `SetInt(1)`, so the dialog sees the tick as a user's change.
    dialog->ShowPage(PrefsPage::General);
    Pump();
    auto* layout = Control<wxCheckBox>(PrefsPage::General, res::IDC_PREFS_SAVE_LAYOUT);
    layout->SetValue(true);
    wxCommandEvent box(wxEVT_CHECKBOX, layout->GetId());
    box.SetEventObject(layout);
    box.SetInt(1);
    layout->GetEventHandler()->ProcessEvent(box);
  }
  void Screenshot(const std::string& name) {
    // Raise, refresh, update and four pumps give the window manager and toolkit time to paint
    // before the screen is copied.
    dialog->Raise();
    dialog->Refresh();
    dialog->Update();
    for (int i = 0; i < 4; ++i) Pump();
    const wxRect rect = dialog->GetScreenRect();
    wxBitmap shot(rect.width, rect.height);
    {
      // The DCs live in their own scope, so the memory DC releases the bitmap before `SaveFile`
      // uses it.
      wxScreenDC screen;
      wxMemoryDC memory(shot);
      memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    // Directory given by the build. It is created if missing, and each shot is named after `name`
    // with a .png suffix.
    std::filesystem::path dir = KESTROVA_ARTIFACTS;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot.SaveFile((dir / (name + ".png")).string(), wxBITMAP_TYPE_PNG)) << name;
  }

  AppSettings settings;
  QueueChooser chooser;
  // Raw pointer. It is null before `Open` and after `PressOkOfRun` or an explicit `Destroy`, which
  // is what `TearDown` relies on.
  CPreferencesDlg* dialog = nullptr;

 private:
  std::filesystem::path m_dir;
  wxGUIEventLoop m_loop;
  std::unique_ptr<wxEventLoopActivator> m_activator;
};

// A missing control counts as unchecked, so the checks read a value without dereferencing null.
bool Checked(wxCheckBox* box) { return box != nullptr && box->GetValue(); }
bool Checked(wxRadioButton* radio) { return radio != nullptr && radio->GetValue(); }

TEST_F(PrefsDisplayTest, EachPageOpensWithItsTitleAndTheValuesItWasGiven) {
  // Each value differs from its default, so each page shows that it read the settings it was given
  // rather than its own defaults.
  settings.CountLine = 5000;
  settings.TableField[3] = 0;
  settings.DataDumpASCII = false;
  settings.TermShowPort = true;
  settings.DateTimeFormat = 9;
  settings.DataFormat = 8;
  settings.CountNumber = 12;
  settings.MixedMode = 2;
  settings.MaxHist = 250;
  settings.sdAfter = true;
  settings.aliases = {{L"##run", L"ATZ"}, {L"##hang", L"ATH"}};
  Open();
  ASSERT_EQ(dialog->GetTitle(), L"Preferences");
  wxTreebook* book = dialog->Book();
  ASSERT_EQ(book->GetPageCount(), static_cast<size_t>(kPrefsPageCount));
  EXPECT_EQ(book->GetSelection(), 0);
  EXPECT_TRUE(dialog->SaveButton()->IsEnabled());
  // Pages 1 and 9 sit under pages 0 and 8 in the tree, while page 6 is at the top level.
  EXPECT_EQ(book->GetPageParent(1), 0);
  EXPECT_EQ(book->GetPageParent(9), 8);
  EXPECT_EQ(book->GetPageParent(6), wxNOT_FOUND);

  // Page index and `PrefsPage` value are the same number, so `i` indexes the book, `kPrefsTree`
  // and the enum alike.
  for (int i = 0; i < kPrefsPageCount; ++i) {
    const auto page = static_cast<PrefsPage>(i);
    dialog->ShowPage(page);
    Pump();
    SCOPED_TRACE(kPrefsTree[i].text);
    EXPECT_EQ(book->GetPageText(static_cast<size_t>(i)), kPrefsTree[i].text);
    EXPECT_EQ(book->GetSelection(), i);
    // Showing a page on X can finish only after some events, so the test waits for it to be on
    // screen before reading controls.
    EXPECT_TRUE(PumpUntil([&] { return dialog->PageWindow(page)->IsShownOnScreen(); }));
    // The General page counts as shown only while it is selected: switching pages hides the one
    // before.
    EXPECT_EQ(dialog->PageWindow(PrefsPage::General)->IsShown(), i == 0);
    switch (page) {
      case PrefsPage::General: {
        EXPECT_TRUE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_KEEP_LAST)));
        EXPECT_FALSE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_KEEP_ALL)));
        auto* count = Control<wxTextCtrl>(page, res::IDC_PREFS_COUNT);
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count->GetValue(), L"5000");
        EXPECT_TRUE(count->IsEnabled());
        break;
      }
      case PrefsPage::Table: {
        auto* list = Control<wxListCtrl>(page, res::IDC_PREFS_PREVIEW_LIST);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 6);
        EXPECT_EQ(list->GetItemText(4), L"IRP_MJ_READ");
        EXPECT_EQ(list->GetItemBackgroundColour(4), ColourOf(settings.clTabRead));
        EXPECT_TRUE(Checked(Control<wxCheckBox>(page, res::kPrefsColumnBoxes[2])));
        EXPECT_FALSE(Checked(Control<wxCheckBox>(page, res::kPrefsColumnBoxes[3])));
        EXPECT_EQ(Control<wxComboBox>(page, res::IDC_PREFS_COLOR_ITEM)->GetStringSelection(), L"Other Major Function");
        break;
      }
      case PrefsPage::Line:
      case PrefsPage::Modbus: {
        auto* preview = Control<wxRichTextCtrl>(page, res::IDC_PREFS_PREVIEW);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetNumberOfLines(), page == PrefsPage::Line ? 5 : 6);
        EXPECT_EQ(preview->GetLineText(0), L"[19/05/2004 10:00:00]");
        break;
      }
      case PrefsPage::Dump: {
        auto* preview = Control<wxRichTextCtrl>(page, res::IDC_PREFS_PREVIEW);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetLineText(2), L"Enabled DTR                   \tPort settings ");
        EXPECT_EQ(Control<wxTextCtrl>(page, res::IDC_PREFS_INTERVAL)->GetValue(), L"250");
        // ASCII is off: binary is the one left on, and cannot be turned off.
        EXPECT_TRUE(Checked(Control<wxCheckBox>(page, res::IDC_PREFS_DUMP_BINARY)));
        EXPECT_FALSE(Control<wxCheckBox>(page, res::IDC_PREFS_DUMP_BINARY)->IsEnabled());
        EXPECT_TRUE(Control<wxCheckBox>(page, res::IDC_PREFS_DUMP_ASCII)->IsEnabled());
        break;
      }
      case PrefsPage::Terminal: {
        auto* preview = Control<wxRichTextCtrl>(page, res::IDC_PREFS_PREVIEW);
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->GetValue(), L"Read data Write data");
        EXPECT_TRUE(Checked(Control<wxCheckBox>(page, res::IDC_PREFS_SHOW_PORT)));
        break;
      }
      case PrefsPage::Timestamp:
        // `DateTimeFormat` is 9, which none of the four radio buttons stands for, so none is
        // checked.
        for (int r = 0; r < 4; ++r) EXPECT_FALSE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_RADIO_FIRST + r)));
        break;
      case PrefsPage::DataFormat:
        EXPECT_EQ(Control<wxComboBox>(page, res::IDC_PREFS_STRING_LENGTH)->GetValue(), L"12");
        EXPECT_TRUE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_RADIO_FIRST + 1)));  // Octal
        EXPECT_FALSE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_RADIO_FIRST + 3)));
        break;
      case PrefsPage::Send:
        // `MixedMode` 2 checks the third mixed-mode button. With `sdAfter` set, only the after
        // text is enabled.
        EXPECT_TRUE(Checked(Control<wxRadioButton>(page, res::IDC_PREFS_MIXED_FIRST + 2)));
        EXPECT_EQ(Control<wxTextCtrl>(page, res::IDC_PREFS_MAX_HIST)->GetValue(), L"250");
        EXPECT_EQ(Control<wxTextCtrl>(page, res::IDC_PREFS_AFTER_TEXT)->GetValue(), L"#0D");
        EXPECT_TRUE(Control<wxTextCtrl>(page, res::IDC_PREFS_AFTER_TEXT)->IsEnabled());
        EXPECT_FALSE(Control<wxTextCtrl>(page, res::IDC_PREFS_BEFORE_TEXT)->IsEnabled());
        break;
      case PrefsPage::Aliases: {
        auto* list = Control<wxListCtrl>(page, res::IDC_PREFS_ALIAS_LIST);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 0), L"##run");
        EXPECT_EQ(list->GetItemText(1, 1), L"ATH");
        // With aliases present, Remove All is on. Add stays off while the name and command edits
        // are empty, and Remove stays off with no row selected.
        EXPECT_TRUE(Control<wxButton>(page, res::IDC_PREFS_ALIAS_REMOVE_ALL)->IsEnabled());
        EXPECT_FALSE(Control<wxButton>(page, res::IDC_PREFS_ALIAS_ADD)->IsEnabled());
        EXPECT_FALSE(Control<wxButton>(page, res::IDC_PREFS_ALIAS_REMOVE)->IsEnabled());
        break;
      }
    }
    Screenshot(std::string("prefs_page_") + std::to_string(i));
  }
  // Nothing changed: OK hands back the settings and no view.
  dialog->OnOK();
  EXPECT_FALSE(dialog->Changed());
  EXPECT_EQ(dialog->ViewChangeMask(), 0);
}

TEST_F(PrefsDisplayTest, DoubleClickOnAPreviewLineRecoloursItThroughTheChooser) {
  Open();
  dialog->ShowPage(PrefsPage::Line);
  Pump();
  auto* preview = Control<wxRichTextCtrl>(PrefsPage::Line, res::IDC_PREFS_PREVIEW);
  ASSERT_NE(preview, nullptr);
  // Column 3 of line index 2, the third preview line, which the chooser shows with the `clLineDc`
  // colour.
  const long third = preview->XYToPosition(3, 2);
  preview->SetInsertionPoint(third);
  chooser.answers = {0x0000C0};
  wxMouseEvent click(wxEVT_LEFT_DCLICK);
  click.SetEventObject(preview);
  // A processed double-click event, not a real mouse action, so the caret set above decides which
  // line is recoloured.
  preview->GetEventHandler()->ProcessEvent(click);
  ASSERT_TRUE(PumpUntil([&] { return !chooser.shown.empty(); }));
  // Exactly one request, carrying the line's current colour, which shows the dialog found the
  // line's item from the caret.
  EXPECT_EQ(chooser.shown, std::vector<std::uint32_t>{settings.clLineDc});
  EXPECT_EQ(Control<wxComboBox>(PrefsPage::Line, res::IDC_PREFS_COLOR_ITEM)->GetStringSelection(), L"Device control");
  wxRichTextAttr attr;
  ASSERT_TRUE(preview->GetStyle(third, attr));
  EXPECT_TRUE(attr.HasTextColour());
  EXPECT_EQ(attr.GetTextColour(), ColourOf(0x0000C0));
  // The line above keeps its colour.
  wxRichTextAttr above;
  ASSERT_TRUE(preview->GetStyle(preview->XYToPosition(3, 1), above));
  // Only the clicked line is recoloured. Line index 1 keeps `clLineMj`.
  EXPECT_EQ(above.GetTextColour(), ColourOf(settings.clLineMj));

  // A table row's colour, and "Select none": the function column is kept and shown.
  dialog->ShowPage(PrefsPage::Table);
  Pump();
  auto* list = Control<CColorListCtrl>(PrefsPage::Table, res::IDC_PREFS_PREVIEW_LIST);
  ASSERT_NE(list, nullptr);
  // Selecting row 5 also selects item 5 in the colour-item box, so Change Colour then edits that
  // row.
  list->SetItemState(5, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Pump();
  EXPECT_EQ(Control<wxComboBox>(PrefsPage::Table, res::IDC_PREFS_COLOR_ITEM)->GetSelection(), 5);
  chooser.answers = {0x00FF00};
  wxCommandEvent change(wxEVT_BUTTON, res::IDC_PREFS_CHANGE_COLOR);
  Control<wxButton>(PrefsPage::Table, res::IDC_PREFS_CHANGE_COLOR)->GetEventHandler()->ProcessEvent(change);
  EXPECT_EQ(list->GetItemBackgroundColour(5), ColourOf(0x00FF00));
  wxCommandEvent none(wxEVT_BUTTON, res::IDC_PREFS_SELECT_NONE);
  // Select None clears the column boxes, including the function column. The save below puts column
  // 2 back, as the test's comment requires.
  Control<wxButton>(PrefsPage::Table, res::IDC_PREFS_SELECT_NONE)->GetEventHandler()->ProcessEvent(none);
  EXPECT_FALSE(Checked(Control<wxCheckBox>(PrefsPage::Table, res::kPrefsColumnBoxes[2])));
  // Saving keeps the dialog open, disables the Save button, and leaves the combined result in
  // `Result`, including the line colour chosen earlier.
  dialog->OnSave();
  EXPECT_TRUE(Checked(Control<wxCheckBox>(PrefsPage::Table, res::kPrefsColumnBoxes[2])));
  EXPECT_FALSE(dialog->SaveButton()->IsEnabled());
  EXPECT_EQ(dialog->Result().clTabWrite, 0x00FF00u);
  EXPECT_EQ(dialog->Result().clLineDc, 0x0000C0u);
  EXPECT_EQ(dialog->Result().TableField[2], 1u);
  EXPECT_EQ(dialog->Result().TableField[0], 0u);
  EXPECT_EQ(dialog->ViewChangeMask(), 0x03);
  EXPECT_TRUE(dialog->Changed());
  Screenshot("prefs_table_after_save");
}

// Preferences as the program runs them (the hive read, the dialog, the hive
// written): numbers the hive holds beyond what the pages' controls would offer
// show as they are in effect, and saving another preference leaves them stored
// as they were.
TEST_F(PrefsDisplayTest, NumbersFromTheHiveBeyondThePagesRangesShowAsInEffectAndStayStored) {
  // These four numbers lie outside what the page controls offer. The dialog and the in-memory
  // settings may adjust them, but the hive must still hold them after an unrelated save.
  const wchar_t* const base = L"Software\\Norvane\\Kestrova";
  {
    CRegistry reg(win::HKEY_CURRENT_USER, base);
    reg.SetUInt(L"CountLine", 50);
    reg.SetUInt(L"DataMergeTimeout", 200000);
    reg.SetUInt(L"MaxHist", 5000);
    reg.SetUInt(L"CountNumber", 10000);
  }
  AppSettings loaded;
  ASSERT_TRUE(loaded.Load());
  bool ran = false;
  // The callback stands in for running the dialog: it receives the dialog, drives it, and returns
  // the code the dialog would end with. A dialog of another type is answered with Cancel.
  const bool stored = RunPreferences(nullptr, loaded, nullptr, [&](wxDialog& shown) {
    dialog = dynamic_cast<CPreferencesDlg*>(&shown);
    if (dialog == nullptr) return static_cast<int>(wxID_CANCEL);
    ran = true;
    dialog->Show();
    Pump();
    EXPECT_TRUE(Checked(Control<wxRadioButton>(PrefsPage::General, res::IDC_PREFS_KEEP_LAST)));
    EXPECT_EQ(Control<wxTextCtrl>(PrefsPage::General, res::IDC_PREFS_COUNT)->GetValue(), L"50");
    dialog->ShowPage(PrefsPage::Dump);
    Pump();
    EXPECT_EQ(Control<wxTextCtrl>(PrefsPage::Dump, res::IDC_PREFS_INTERVAL)->GetValue(), L"200000");
    dialog->ShowPage(PrefsPage::Send);
    Pump();
    // `MaxHist` 5000 shows as 20, while `CountLine` 50 and `DataMergeTimeout` 200000 show
    // unchanged.
    EXPECT_EQ(Control<wxTextCtrl>(PrefsPage::Send, res::IDC_PREFS_MAX_HIST)->GetValue(), L"20");
    // The dump makes rows of at most 4096 bytes.
    dialog->ShowPage(PrefsPage::DataFormat);
    Pump();
    EXPECT_EQ(Control<wxComboBox>(PrefsPage::DataFormat, res::IDC_PREFS_STRING_LENGTH)->GetValue(), L"4096");
    // Another preference changes: "Save view layout", then OK.
    TickSaveLayout();
    Screenshot("prefs_stored_numbers_beyond_the_ranges");
    // Screenshot first, while `dialog` still points at the shown window, since `PressOkOfRun`
    // clears it.
    return PressOkOfRun();
  });
  ASSERT_TRUE(ran);
  // The settings object holds the shown values (`MaxHist` 20, `CountNumber` 4096), yet the hive
  // keeps 5000 and 10000, because only the changed layout preference is written.
  EXPECT_TRUE(stored);
  EXPECT_TRUE(loaded.SaveLayout);
  EXPECT_EQ(loaded.CountLine, 50);
  EXPECT_EQ(loaded.DataMergeTimeout, 200000);
  EXPECT_EQ(loaded.MaxHist, 20u);
  EXPECT_EQ(loaded.CountNumber, 4096u);
  EXPECT_EQ(writer::ReadFormatSettings(loaded).countNumber, loaded.CountNumber);
  CRegistry reg(win::HKEY_CURRENT_USER, base);
  EXPECT_EQ(reg.GetUInt(L"SaveLayout"), 1u);
  EXPECT_EQ(reg.GetUInt(L"CountLine"), 50u);
  EXPECT_EQ(reg.GetUInt(L"DataMergeTimeout"), 200000u);
  EXPECT_EQ(reg.GetUInt(L"MaxHist"), 5000u);
  EXPECT_EQ(reg.GetUInt(L"CountNumber"), 10000u);
}

// A hive may hold lone UTF-16 surrogates in the send texts and the aliases,
// which the toolkit's UTF-8 cannot carry: the pages show U+FFFD in their place.
// Saved with another preference, an entry the user did not change keeps its
// stored code units; an edited one is stored as edited, under its stored name.
TEST_F(PrefsDisplayTest, LoneSurrogatesFromTheHiveShowCleanedAndStayStoredUntilEdited) {
  const std::wstring base = L"Software\\Norvane\\Kestrova";
  const std::wstring before = L"<\xD800>";
  const std::wstring after = L"\xDC01;";
  const std::wstring key = L"##r\xDBFF";
  const std::wstring command = L"AT\xDC00Z";
  // The same hive is reused for both cases. Each pass rewrites the send texts, resets `SaveLayout`
  // to 0 so the tick is again a change, and empties the Aliases key so the last pass's entries do
  // not remain.
  struct Case {
    const char* what;
    bool edit;
  };
  for (const Case& c : {Case{"nothing edited", false}, Case{"edited", true}}) {
    SCOPED_TRACE(c.what);
    {
      CRegistry reg(win::HKEY_CURRENT_USER, base);
      reg.SetString(L"sdBeforeStr", before);
      reg.SetString(L"sdAfterStr", after);
      reg.SetUInt(L"SaveLayout", 0);
      CRegistry aliases(win::HKEY_CURRENT_USER, base + L"\\Aliases");
      // Deletes every existing value under the key, leaving `key` as the only alias.
      for (const std::wstring& name : aliases.GetValueNames()) aliases.DeleteValue(name);
      aliases.SetString(key, command);
    }
    AppSettings loaded;
    ASSERT_TRUE(loaded.Load());
    ASSERT_EQ(loaded.sdBeforeStr, before);
    bool ran = false;
    const bool stored = RunPreferences(nullptr, loaded, nullptr, [&](wxDialog& shown) {
      dialog = dynamic_cast<CPreferencesDlg*>(&shown);
      if (dialog == nullptr) return static_cast<int>(wxID_CANCEL);
      ran = true;
      dialog->Show();
      dialog->ShowPage(PrefsPage::Send);
      Pump();
      auto* beforeText = Control<wxTextCtrl>(PrefsPage::Send, res::IDC_PREFS_BEFORE_TEXT);
      auto* afterText = Control<wxTextCtrl>(PrefsPage::Send, res::IDC_PREFS_AFTER_TEXT);
      dialog->ShowPage(PrefsPage::Aliases);
      Pump();
      auto* list = Control<wxListCtrl>(PrefsPage::Aliases, res::IDC_PREFS_ALIAS_LIST);
      auto* name = Control<wxTextCtrl>(PrefsPage::Aliases, res::IDC_PREFS_ALIAS_NAME);
      auto* edit = Control<wxTextCtrl>(PrefsPage::Aliases, res::IDC_PREFS_ALIAS_COMMAND);
      EXPECT_TRUE(beforeText && afterText && list && name && edit);
      // Stops before dereferencing a missing control; Cancel makes `RunPreferences` end without
      // storing.
      if (!(beforeText && afterText && list && name && edit)) return static_cast<int>(wxID_CANCEL);
      EXPECT_EQ(beforeText->GetValue(), L"<\xFFFD>");
      EXPECT_EQ(afterText->GetValue(), L"\xFFFD;");
      EXPECT_EQ(list->GetItemCount(), 1);
      EXPECT_EQ(list->GetItemText(0, 0), L"##r\xFFFD");
      EXPECT_EQ(list->GetItemText(0, 1), L"AT\xFFFDZ");
      list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      Pump();
      // The name edit shows the alias without its leading "##".
      EXPECT_EQ(name->GetValue(), L"r\xFFFD");
      EXPECT_EQ(edit->GetValue(), L"AT\xFFFDZ");
      if (c.edit) {
        // A character typed after the shown text, and another command for the row.
        beforeText->SetValue(beforeText->GetValue() + L"x");
        edit->SetValue(L"ATH0");
        wxCommandEvent add(wxEVT_BUTTON, res::IDC_PREFS_ALIAS_ADD);
        // Add with the shown name replaces the selected row's command rather than adding a row.
        // The stored name keeps its surrogate, as the value-name check below shows.
        Control<wxButton>(PrefsPage::Aliases, res::IDC_PREFS_ALIAS_ADD)->GetEventHandler()->ProcessEvent(add);
        EXPECT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 1), L"ATH0");
      }
      // Another preference changes, so that OK stores the settings whole.
      TickSaveLayout();
      return PressOkOfRun();
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(stored);
    CRegistry reg(win::HKEY_CURRENT_USER, base);
    EXPECT_EQ(reg.GetUInt(L"SaveLayout"), 1u);
    EXPECT_EQ(reg.GetString(L"sdBeforeStr"), c.edit ? std::wstring(L"<\xFFFD>x") : before);
    EXPECT_EQ(reg.GetString(L"sdAfterStr"), after);
    CRegistry aliases(win::HKEY_CURRENT_USER, base + L"\\Aliases");
    EXPECT_EQ(aliases.GetValueNames(), std::vector<std::wstring>{key});
    EXPECT_EQ(aliases.GetString(key), c.edit ? std::wstring(L"ATH0") : command);
  }
}

// GTK greys an up-down's arrow while the control's own value sits at that end
// of its range: the value must follow the number in the edit, or an arrow stays
// dead. A click on the "-" half lowers the number by one step.
TEST_F(PrefsDisplayTest, UpDownArrowsFollowTheNumberInTheirEdit) {
  // Mid-range values, so both arrows start live.
  settings.CountLine = 150;
  settings.DataMergeTimeout = 100;
  settings.MaxHist = 20;
  Open();
  struct Case {
    PrefsPage page;
    int edit;
    int spin;
    const wchar_t* shown;
    const wchar_t* typed;
    int typedValue;
    const wchar_t* lowered;  // after a click on "-"
  };
  const Case cases[] = {
      {PrefsPage::General, res::IDC_PREFS_COUNT, res::IDC_PREFS_COUNT_SPIN, L"150", L"300", 300, L"299"},
      {PrefsPage::Dump, res::IDC_PREFS_INTERVAL, res::IDC_PREFS_INTERVAL_SPIN, L"100", L"700", 700, L"600"},
      {PrefsPage::Send, res::IDC_PREFS_MAX_HIST, res::IDC_PREFS_HISTORY_SPIN, L"20", L"50", 50, L"49"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    dialog->ShowPage(c.page);
    auto* edit = Control<wxTextCtrl>(c.page, c.edit);
    auto* spin = Control<wxSpinButton>(c.page, c.spin);
    ASSERT_TRUE(edit != nullptr && spin != nullptr);
    // The spin button's screen rectangle is only meaningful once it is shown, and the mouse is
    // aimed from it.
    ASSERT_TRUE(PumpUntil([&] { return spin->IsShownOnScreen(); }));
    EXPECT_EQ(edit->GetValue(), c.shown);
    EXPECT_EQ(std::to_wstring(spin->GetValue()), c.shown);
    edit->SetValue(c.typed);
    // After the edit changes, the spin value follows it within some pumped events.
    EXPECT_TRUE(PumpUntil([&] { return spin->GetValue() == c.typedValue; })) << spin->GetValue();

    const wxRect arrows = spin->GetScreenRect();
    wxUIActionSimulator mouse;
    // A quarter of the width in, half the height down. The test's comment calls this the "-" half.
    // The move is pumped before the click so the pointer is there when the button goes down.
    mouse.MouseMove(arrows.x + arrows.width / 4, arrows.y + arrows.height / 2);
    Pump();
    mouse.MouseClick();
    // One step down: 300 to 299 and 50 to 49, but 700 to 600, so the interval moves by 100.
    EXPECT_TRUE(PumpUntil([&] { return edit->GetValue() == c.lowered; })) << edit->GetValue();
  }
  dialog->OnOK();
  EXPECT_EQ(dialog->Result().CountLine, 299);
  EXPECT_EQ(dialog->Result().DataMergeTimeout, 600);
  EXPECT_EQ(dialog->Result().MaxHist, 49u);
}

// The list offers lengths of two digits; a longer one from the registry is
// still shown as it is, not as an empty box.
TEST_F(PrefsDisplayTest, AStoredStringLengthOfMoreDigitsIsShown) {
  // 128 lies beyond the offered two-digit lengths, and 4294967295 beyond the dump's cap. The box
  // shows what `ReadFormatSettings` yields: 128 as is, the other as 4096.
  for (std::uint32_t stored : {128u, 4294967295u}) {
    settings.CountNumber = stored;
    Open();
    dialog->ShowPage(PrefsPage::DataFormat);
    Pump();
    auto* length = Control<wxComboBox>(PrefsPage::DataFormat, res::IDC_PREFS_STRING_LENGTH);
    ASSERT_NE(length, nullptr);
    // The length the dump makes rows of.
    EXPECT_EQ(length->GetValue(), std::to_wstring(writer::ReadFormatSettings(settings).countNumber));
    EXPECT_EQ(length->GetValue(), stored == 128u ? L"128" : L"4096");
    // Nothing changed: the stored length stays.
    dialog->OnOK();
    EXPECT_EQ(dialog->Result().CountNumber, stored);
    // Each pass opens its own dialog. It is destroyed and pumped here, and `dialog` is cleared so
    // `TearDown` does not destroy it again.
    dialog->Destroy();
    dialog = nullptr;
    Pump();
  }
}

// A stored length of four digits lets the box take four: a length typed there
// is stored as the length the dump makes rows of, so that the hive, read again,
// holds what was in effect.
TEST_F(PrefsDisplayTest, ATypedStringLengthIsStoredAsTheDumpUsesIt) {
  const wchar_t* const base = L"Software\\Norvane\\Kestrova";
  const wchar_t* const title = L"Preferences: string length typed";
  struct Case {
    const char* typed;
    std::uint32_t stored;
  };
  // Typed values map to stored ones: 9999 is stored as 4096, 4095 as 4095, and 0 as 16. Each is
  // the length `ReadFormatSettings` then reports, checked below.
  for (const Case& c : {Case{"9999", 4096}, Case{"4095", 4095}, Case{"0", 16}}) {
    SCOPED_TRACE(c.typed);
    // Storing `kMaxCountNumber` makes the box open at "4096", and by the file's comment it then
    // accepts four digits.
    CRegistry(win::HKEY_CURRENT_USER, base).SetUInt(L"CountNumber", AppSettings::kMaxCountNumber);
    AppSettings loaded;
    ASSERT_TRUE(loaded.Load());
    bool ran = false;
    const bool saved = RunPreferences(nullptr, loaded, nullptr, [&](wxDialog& shown) {
      dialog = dynamic_cast<CPreferencesDlg*>(&shown);
      if (dialog == nullptr) return static_cast<int>(wxID_CANCEL);
      ran = true;
      // A title of its own lets the X11 helper find this window among others on the display.
      dialog->SetTitle(title);
      dialog->Show();
      dialog->ShowPage(PrefsPage::DataFormat);
      Pump();
      auto* length = Control<wxComboBox>(PrefsPage::DataFormat, res::IDC_PREFS_STRING_LENGTH);
      EXPECT_NE(length, nullptr);
      if (length == nullptr) return static_cast<int>(wxID_CANCEL);
      EXPECT_EQ(length->GetValue(), L"4096");
      // Focusing can fail while the window manager has not yet activated the dialog, so focus is
      // retried inside the pump until the combo box reports it.
      const bool focused = PumpUntil([&] {
        if (!x11test::FocusTopLevel(wxString(title).ToStdString())) return false;
        length->SetFocus();
        return length->HasFocus();
      });
      EXPECT_TRUE(focused);
      // Selecting all first makes the typed text replace "4096" rather than add to it.
      length->SelectAll();
      wxUIActionSimulator keys;
      keys.Text(c.typed);
      EXPECT_TRUE(PumpUntil([&] { return length->GetValue() == c.typed; })) << length->GetValue();
      return PressOkOfRun();
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(saved);
    EXPECT_EQ(loaded.CountNumber, c.stored);
    EXPECT_EQ(writer::ReadFormatSettings(loaded).countNumber, loaded.CountNumber);
    AppSettings reread;
    ASSERT_TRUE(reread.Load());
    // Reading the hive again gives the length in effect, so a later load changes nothing.
    EXPECT_EQ(reread.CountNumber, loaded.CountNumber);
  }
}

TEST_F(PrefsDisplayTest, AliasButtonsAddReplaceAndRemove) {
  Open();
  dialog->ShowPage(PrefsPage::Aliases);
  Pump();
  const PrefsPage page = PrefsPage::Aliases;
  auto* name = Control<wxTextCtrl>(page, res::IDC_PREFS_ALIAS_NAME);
  auto* command = Control<wxTextCtrl>(page, res::IDC_PREFS_ALIAS_COMMAND);
  auto* add = Control<wxButton>(page, res::IDC_PREFS_ALIAS_ADD);
  auto* list = Control<wxListCtrl>(page, res::IDC_PREFS_ALIAS_LIST);
  ASSERT_TRUE(name && command && add && list);
  const auto press = [&](int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    Control<wxButton>(page, id)->GetEventHandler()->ProcessEvent(event);
  };
  name->SetValue(L"run");
  // Add needs both a name and a command.
  EXPECT_FALSE(add->IsEnabled());
  command->SetValue(L"ATZ");
  EXPECT_TRUE(add->IsEnabled());
  press(res::IDC_PREFS_ALIAS_ADD);
  name->SetValue(L"Run");
  command->SetValue(L"ATH");
  // "Run" matches the existing "##run" regardless of case, so the row keeps its first spelling and
  // takes the new command, leaving one row.
  press(res::IDC_PREFS_ALIAS_ADD);
  ASSERT_EQ(list->GetItemCount(), 1);
  EXPECT_EQ(list->GetItemText(0, 0), L"##run");
  EXPECT_EQ(list->GetItemText(0, 1), L"ATH");
  // Selecting the row fills the edits without the prefix.
  list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Pump();
  EXPECT_EQ(name->GetValue(), L"run");
  EXPECT_EQ(command->GetValue(), L"ATH");
  EXPECT_TRUE(Control<wxButton>(page, res::IDC_PREFS_ALIAS_REMOVE)->IsEnabled());
  press(res::IDC_PREFS_ALIAS_REMOVE);
  EXPECT_EQ(list->GetItemCount(), 0);
  // With the list empty, Remove All is disabled too.
  EXPECT_FALSE(Control<wxButton>(page, res::IDC_PREFS_ALIAS_REMOVE_ALL)->IsEnabled());
  dialog->OnOK();
  EXPECT_TRUE(dialog->Changed());
  // Changing aliases marks the settings changed but asks no view to change.
  EXPECT_EQ(dialog->ViewChangeMask(), 0);
  EXPECT_TRUE(dialog->Result().aliases.empty());
}

TEST_F(PrefsDisplayTest, CancelWritesNothingAndOkKeepsTheChange) {
  // Another window of the program saved its preferences after this one loaded.
  AppSettings other = settings;
  other.clTabMj = 0x123456;
  other.aliases = {{L"##run", L"AT\r"}};
  // Written after `settings` was taken, as another window's save would be, so the hive now differs
  // from `settings`.
  ASSERT_TRUE(other.Save());
  const auto stored = [] {
    AppSettings loaded;
    EXPECT_TRUE(loaded.Load());
    return loaded;
  };
  const auto press = [](wxDialog& shown, int id) {
    shown.Show();
    wxCommandEvent click(wxEVT_BUTTON, id);
    shown.FindWindow(id)->GetEventHandler()->ProcessEvent(click);
    // A return code still 0 means nothing ended the dialog with a code, so the pressed button's id
    // is used instead. Hiding afterwards undoes the `Show`.
    const int code = shown.GetReturnCode() != 0 ? shown.GetReturnCode() : id;
    shown.Hide();
    return code;
  };

  // Cancel, and OK without a change, leave the other window's values stored.
  for (int button : {wxID_CANCEL, wxID_OK}) {
    RunPreferences(nullptr, settings, nullptr, [&](wxDialog& shown) { return press(shown, button); });
    EXPECT_EQ(stored().clTabMj, 0x123456u) << button;
    EXPECT_EQ(stored().aliases, other.aliases) << button;
  }
  // Neither Cancel nor an unchanged OK alters the caller's settings.
  EXPECT_EQ(settings.clTabMj, AppSettings().clTabMj);

  // A change confirmed with OK is this window's record, stored whole.
  RunPreferences(nullptr, settings, nullptr, [&](wxDialog& shown) -> int {
    auto& prefs = dynamic_cast<CPreferencesDlg&>(shown);
    prefs.ShowPage(PrefsPage::Timestamp);
    auto* since = dynamic_cast<wxRadioButton*>(
        prefs.PageWindow(PrefsPage::Timestamp)->FindWindow(res::IDC_PREFS_RADIO_FIRST + 2));
    EXPECT_NE(since, nullptr);
    if (since == nullptr) return wxID_CANCEL;
    // `SetValue` sends no event, so the radio event is processed by hand to make the pick count as
    // a change.
    since->SetValue(true);
    wxCommandEvent pick(wxEVT_RADIOBUTTON, since->GetId());
    pick.SetEventObject(since);
    since->GetEventHandler()->ProcessEvent(pick);
    return press(shown, wxID_OK);
  });
  EXPECT_EQ(settings.DateTimeFormat, 2u);
  EXPECT_EQ(stored().DateTimeFormat, 2u);
  // A confirmed change stores this window's whole record, replacing the other window's colour and
  // aliases in the hive.
  EXPECT_EQ(stored().clTabMj, settings.clTabMj);
  EXPECT_TRUE(stored().aliases.empty());
}

TEST_F(PrefsDisplayTest, EnterAndEscapeInsideAPageDoNotEndTheDialog) {
  Open();
  dialog->ShowPage(PrefsPage::Send);
  // A title of its own: other display tests may show dialogs on the same display.
  dialog->SetTitle(L"Preferences: keys stay in the page");
  Pump();
  auto* edit = Control<wxTextCtrl>(PrefsPage::Send, res::IDC_PREFS_MAX_HIST);
  ASSERT_NE(edit, nullptr);
  // Refocuses the dialog and the given window before each key. It returns false if the window
  // manager or toolkit never hands focus over.
  const auto focus = [&](wxWindow* window) {
    if (!x11test::FocusTopLevel("Preferences: keys stay in the page")) return false;
    window->SetFocus();
    return PumpUntil([&] { return wxWindow::FindFocus() == window; });
  };
  wxUIActionSimulator keys;
  ASSERT_TRUE(focus(edit));
  keys.Char(WXK_RETURN);
  Pump();
  ASSERT_TRUE(focus(edit));
  keys.Char(WXK_ESCAPE);
  Pump();
  EXPECT_TRUE(dialog->IsShown());
  // A return code of 0 shows that no key ended the dialog.
  EXPECT_EQ(dialog->GetReturnCode(), 0);
  // Typing still reaches the page.
  ASSERT_TRUE(focus(edit));
  edit->SelectAll();
  keys.Text("42");
  // The typed number reaches the dialog's working settings, so the page still takes keys after
  // Enter and Escape.
  EXPECT_TRUE(PumpUntil([&] { return dialog->Model().m_working.MaxHist == 42; }));
  // The same Escape outside the pages cancels.
  ASSERT_TRUE(focus(dialog->Book()->GetTreeCtrl()));
  keys.Char(WXK_ESCAPE);
  EXPECT_TRUE(PumpUntil([&] { return !dialog->IsShown(); }));
}

}  // namespace
