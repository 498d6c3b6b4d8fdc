// The menu bars, popups, accelerators and the "Standard" toolbar built on a
// display (Xvfb under CTest): every table entry arrives with its text, kind, key
// and icon, the drop-down buttons are marked, and each icon draws something at
// 16 x 16. A sheet of the icons is left in the build tree for whoever looks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "resources/commands.h"
#include "resources/resource.h"
#include "ui/command_bars.h"

namespace {

// The folder's display tests share one wx start; this file starts it itself only
// when it runs alone.
bool WxStarted() {
  if (wxTheApp != nullptr) return true;
  static bool started = [] {
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp());
    return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }();
  return started;
}

class CommandBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    ASSERT_TRUE(WxStarted()) << "wxWidgets could not start on DISPLAY " << std::getenv("DISPLAY");
    frame = new wxFrame(nullptr, wxID_ANY, L"Kestrova", wxDefaultPosition, wxSize(900, 400));
  }
  void TearDown() override {
    // A top-level window's Destroy only queues it for idle time; these tests run
    // no event loop, so without the idle pass here the frame, its bars and their
    // handlers would live on into whichever display test next yields.
    if (frame != nullptr) frame->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(wxTopLevelWindows.IsEmpty()) << "a frame outlived its test";
  }

  wxFrame* frame = nullptr;
};

wxItemKind ExpectedKind(res::MenuItemKind kind) {
  switch (kind) {
    case res::MenuItemKind::Check:
      return wxITEM_CHECK;
    case res::MenuItemKind::Radio:
      return wxITEM_RADIO;
    default:
      return wxITEM_NORMAL;
  }
}

const wxAcceleratorEntry* AcceleratorOf(const std::vector<wxAcceleratorEntry>& entries, int command) {
  for (const wxAcceleratorEntry& e : entries) {
    if (e.GetCommand() == command) return &e;
  }
  return nullptr;
}

// Walks a table and the wx menu built from it side by side.
void CompareMenu(const wxMenu& menu, std::span<const res::MenuItem> items, const std::string& where) {
  const std::vector<wxAcceleratorEntry> accelerators = ui::MainAcceleratorEntries();
  std::size_t position = 0;
  for (const res::MenuItem& item : items) {
    SCOPED_TRACE(where + " item " + std::to_string(item.id));
    if (item.kind == res::MenuItemKind::ToolbarList) {
      // The toolbar list takes the placeholder's place, without user toolbars.
      EXPECT_EQ(menu.FindItem(res::ID_VIEW_TOOLBARS), nullptr);
      const wxMenuItem* standard = menu.FindItemByPosition(position);
      EXPECT_EQ(standard->GetId(), res::ID_VIEW_TOOLBAR);
      EXPECT_TRUE(standard->IsCheckable());
      EXPECT_EQ(menu.FindItem(res::ID_VIEW_USER_TOOLBAR1), nullptr);
      EXPECT_NE(menu.FindItem(res::ID_VIEW_CUSTOMIZE), nullptr);
      position = menu.GetMenuItemCount();
      continue;
    }
    ASSERT_LT(position, menu.GetMenuItemCount());
    const wxMenuItem* built = menu.FindItemByPosition(position++);
    if (item.kind == res::MenuItemKind::Separator) {
      EXPECT_TRUE(built->IsSeparator());
      continue;
    }
    EXPECT_EQ(built->GetItemLabel().ToStdWstring(), item.text);
    if (item.kind == res::MenuItemKind::Popup) {
      ASSERT_NE(built->GetSubMenu(), nullptr);
      CompareMenu(*built->GetSubMenu(), item.children, where + " > " + wxString(item.text).ToStdString());
      continue;
    }
    EXPECT_EQ(built->GetId(), item.id);
    EXPECT_EQ(built->GetKind(), ExpectedKind(item.kind));
    EXPECT_EQ(built->IsEnabled(), item.kind != res::MenuItemKind::RecentFiles);
    // Plain commands show their icon; the others cannot carry one.
    const bool hasIcon = res::CommandIconName(item.id) != nullptr && item.kind == res::MenuItemKind::Command;
    EXPECT_EQ(built->GetBitmapBundle().IsOk(), hasIcon);
    // wx reads the key from the text the same way as the accelerator table has it.
    std::unique_ptr<wxAcceleratorEntry> key(built->GetAccel());
    if (res::MenuAccelSuffix(item.text).empty()) {
      EXPECT_EQ(key, nullptr);
    } else {
      ASSERT_NE(key, nullptr);
      const wxAcceleratorEntry* table = AcceleratorOf(accelerators, item.id);
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(key->GetFlags(), table->GetFlags());
      EXPECT_EQ(key->GetKeyCode(), table->GetKeyCode());
    }
  }
  EXPECT_EQ(position, menu.GetMenuItemCount()) << where;
}

void CompareBar(wxMenuBar& bar, const res::MenuResource& resource) {
  ASSERT_EQ(bar.GetMenuCount(), resource.popups.size());
  for (std::size_t i = 0; i < resource.popups.size(); ++i) {
    EXPECT_EQ(bar.GetMenuLabel(i).ToStdWstring(), resource.popups[i].text);
    CompareMenu(*bar.GetMenu(i), resource.popups[i].children,
                "menu " + std::to_string(resource.id) + " " + wxString(resource.popups[i].text).ToStdString());
  }
}

TEST_F(CommandBarsTest, MenuBarsHoldTheTablesOnAFrame) {
  wxMenuBar* main = ui::CreateMainMenuBar();
  frame->SetMenuBar(main);
  CompareBar(*main, res::MainMenu());
  // The frame swaps bars when a view frame becomes active.
  wxMenuBar* session = ui::CreateSessionMenuBar();
  frame->SetMenuBar(session);
  delete main;
  frame->Show();
  wxTheApp->ProcessPendingEvents();
  CompareBar(*session, res::SessionMenu());
  EXPECT_NE(session->FindItem(res::ID_MODBUS_SLAVE), nullptr);
  EXPECT_EQ(session->FindItem(res::ID_VIEW_TOOLBARS), nullptr);
}

TEST_F(CommandBarsTest, PopupsForTheDropDownsAndTheToolbarList) {
  for (int k = 0; k < 5; ++k) {
    std::unique_ptr<wxMenu> popup(ui::CreateViewPopup(k));
    ASSERT_NE(popup, nullptr);
    CompareMenu(*popup, res::ViewPopup(k)->children, "view popup " + std::to_string(k));
    std::unique_ptr<wxMenu> dropDown(ui::CreateToolDropDown(res::ID_VIEW_SHOW + k));
    ASSERT_NE(dropDown, nullptr);
    EXPECT_NE(dropDown->FindItem(res::ID_VIEW_SHOW + k), nullptr);
    EXPECT_EQ(dropDown->GetMenuItemCount(), popup->GetMenuItemCount());
  }
  EXPECT_EQ(ui::CreateViewPopup(5), nullptr);
  std::unique_ptr<wxMenu> help(ui::CreateToolDropDown(res::ID_APP_ABOUT));
  ASSERT_NE(help, nullptr);
  CompareMenu(*help, res::HelpPopup().children, "about drop-down");
  EXPECT_EQ(ui::CreateToolDropDown(res::ID_FILE_NEW), nullptr);
  EXPECT_EQ(ui::CreateToolDropDown(res::ID_VIEW_SHOW + 5), nullptr);

  std::unique_ptr<wxMenu> list(ui::CreateToolbarListPopup());
  ASSERT_EQ(list->GetMenuItemCount(), 3u);
  EXPECT_EQ(list->FindItemByPosition(0)->GetItemLabel(), L"Standard Toolbar");
  EXPECT_TRUE(list->FindItemByPosition(1)->IsSeparator());
  EXPECT_EQ(list->FindItemByPosition(2)->GetId(), res::ID_VIEW_CUSTOMIZE);
}

TEST_F(CommandBarsTest, AcceleratorsAsTheMenusWriteThem) {
  const std::vector<wxAcceleratorEntry> entries = ui::MainAcceleratorEntries();
  ASSERT_EQ(entries.size(), res::MainAccelerators().size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const res::Accelerator& a = res::MainAccelerators()[i];
    wxAcceleratorEntry parsed;
    ASSERT_TRUE(parsed.FromString(L"x\t" + res::AcceleratorText(a))) << a.command;
    EXPECT_EQ(entries[i].GetFlags(), parsed.GetFlags()) << a.command;
    EXPECT_EQ(entries[i].GetKeyCode(), parsed.GetKeyCode()) << a.command;
    EXPECT_EQ(entries[i].GetCommand(), a.command);
  }
  EXPECT_EQ(AcceleratorOf(entries, res::ID_EDIT_CLEAR_ALL)->GetKeyCode(), WXK_DELETE);
  EXPECT_EQ(AcceleratorOf(entries, res::ID_MONITORING_STOP)->GetFlags(), wxACCEL_SHIFT);
  wxAcceleratorTable table = ui::CreateMainAccelerators();
  EXPECT_TRUE(table.IsOk());
  frame->SetAcceleratorTable(table);
}

TEST_F(CommandBarsTest, StandardToolBarButtonsAndDropDowns) {
  wxAuiToolBar* bar = ui::CreateStandardToolBar(frame);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(bar, 0, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  frame->Layout();
  wxTheApp->ProcessPendingEvents();

  EXPECT_EQ(bar->GetName(), L"Standard");
  // Its customise button: the arrow at its end, which offers "Customize...".
  EXPECT_TRUE(bar->GetOverflowVisible());
  std::span<const res::ToolbarButton> buttons = res::StandardToolbar().buttons;
  ASSERT_EQ(static_cast<std::size_t>(bar->GetToolCount()), buttons.size());
  std::set<int> dropDowns;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const wxAuiToolBarItem* tool = bar->FindToolByIndex(static_cast<int>(i));
    ASSERT_NE(tool, nullptr);
    if (buttons[i].command == res::kSeparator) {
      EXPECT_EQ(tool->GetKind(), wxITEM_SEPARATOR) << i;
      continue;
    }
    const int id = buttons[i].command;
    EXPECT_EQ(tool->GetId(), id);
    EXPECT_EQ(bar->GetToolShortHelp(id).ToStdWstring(), buttons[i].name);
    EXPECT_TRUE(tool->GetBitmapBundle().IsOk()) << id;
    EXPECT_EQ(tool->GetBitmapBundle().GetDefaultSize(), wxSize(16, 16)) << id;
    if (bar->GetToolDropDown(id)) dropDowns.insert(id);
    EXPECT_EQ(res::IsDropDownButton(id), bar->GetToolDropDown(id)) << id;
    // Pause and the filter switch show their state as a pressed button.
    const bool toggles = id == res::ID_MONITORING_PAUSE || id == res::ID_FILTERS_TOGGLE;
    EXPECT_EQ(tool->GetKind(), toggles ? wxITEM_CHECK : wxITEM_NORMAL) << id;
    if (!bar->GetToolDropDown(id)) {
      EXPECT_EQ(bar->GetToolRect(id).GetSize(), wxSize(22, 22)) << id;
    }
  }
  EXPECT_EQ(dropDowns, (std::set<int>{4030, 4031, 4032, 4033, 4034, res::WindowId(57664)}));
  // A drop-down button is the same height, wider by its arrow.
  const wxRect table = bar->GetToolRect(res::ID_VIEW_SHOW);
  EXPECT_EQ(table.height, 22);
  EXPECT_GT(table.width, 22);
}

// Non-transparent pixels and distinct colours of an image.
struct Ink {
  int opaque = 0;
  std::set<unsigned long> colours;
};

Ink InkOf(const wxImage& image) {
  Ink ink;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      if (image.HasAlpha() && image.GetAlpha(x, y) < 128) continue;
      ++ink.opaque;
      ink.colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) |
                         (static_cast<unsigned long>(image.GetGreen(x, y)) << 8) | image.GetBlue(x, y));
    }
  }
  return ink;
}

TEST_F(CommandBarsTest, EveryIconDrawsAt16By16) {
  std::span<const res::CommandIconEntry> icons = res::CommandIcons();
  ASSERT_FALSE(icons.empty());
  // The sheet: each icon once, at 16 and at 48 pixels, nine to a row.
  constexpr int kCell = 72;
  constexpr int kColumns = 9;
  const int rows = static_cast<int>(res::EmbeddedIcons().size() + kColumns - 1) / kColumns;
  wxBitmap sheet(kColumns * kCell, rows * 56);
  wxMemoryDC dc(sheet);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  std::set<std::string> drawn;
  for (const res::CommandIconEntry& e : icons) {
    SCOPED_TRACE(std::string(e.icon) + " for " + std::to_string(e.command));
    wxBitmapBundle bundle = ui::CommandIcon(e.command);
    ASSERT_TRUE(bundle.IsOk());
    wxBitmap small = bundle.GetBitmap(wxSize(16, 16));
    ASSERT_TRUE(small.IsOk());
    EXPECT_EQ(small.GetSize(), wxSize(16, 16));
    wxImage image = small.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    const Ink ink = InkOf(image);
    // Drawn, not blank and not a filled square: some of it is transparent.
    EXPECT_GE(ink.opaque, 20);
    EXPECT_LT(ink.opaque, 16 * 16);
    EXPECT_GE(ink.colours.size(), 2u);
    wxBitmap large = bundle.GetBitmap(wxSize(48, 48));
    EXPECT_EQ(large.GetSize(), wxSize(48, 48));
    if (!drawn.insert(e.icon).second) continue;
    const int n = static_cast<int>(drawn.size()) - 1;
    const int x = (n % kColumns) * kCell;
    const int y = (n / kColumns) * 56;
    dc.DrawBitmap(small, x + 2, y + 4, true);
    // Drawn at its pixel size, not scaled back to the logical 16.
    dc.DrawBitmap(wxBitmap(large.ConvertToImage()), x + 20, y + 4, true);
  }
  dc.SelectObject(wxNullBitmap);
  // The rest are the preferences tree's own.
  EXPECT_EQ(drawn.size() + res::PreferencesTreeIcons().size(), res::EmbeddedIcons().size());
  EXPECT_FALSE(ui::CommandIcon(res::ID_PREFERENCES).IsOk());
  std::filesystem::path dir = KESTROVA_ARTIFACTS;
  std::filesystem::create_directories(dir);
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  EXPECT_TRUE(sheet.SaveFile((dir / "command_icons.png").string(), wxBITMAP_TYPE_PNG));
}

}  // namespace
