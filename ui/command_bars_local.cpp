// Interim command bars: the few commands the frames answer today.
#include "ui/command_bars_local.h"

#include <wx/artprov.h>

#include "resources/resource.h"
#include "ui/frame_logic.h"

namespace ui {
namespace {

using namespace frame_ids;

// The Session popup: New and Open always, Close, Save and Save As only when `session` is true,
// then Exit after a separator.
wxMenu* SessionMenu(bool session) {
  auto* menu = new wxMenu;
  menu->Append(ID_FILE_NEW, L"&New session\tCtrl+N");
  menu->Append(ID_FILE_OPEN, L"&Open session...\tCtrl+O");
  if (session) {
    menu->Append(ID_FILE_CLOSE, L"&Close session");
    menu->AppendSeparator();
    menu->Append(res::ID_FILE_SAVE, L"&Save session...\tCtrl+S");
    menu->Append(res::ID_FILE_SAVE_AS, L"Save session &As...");
  }
  menu->AppendSeparator();
  menu->Append(ID_APP_EXIT, L"E&xit");
  return menu;
}

// A new menu on each call, since a wxMenu can be attached to only one menu bar and both bars below
// need a Help popup.
wxMenu* HelpMenu() {
  auto* menu = new wxMenu;
  menu->Append(ID_HELP_MANUAL, L"&User manual\tF1");
  menu->Append(ID_HELP_HOMEPAGE, L"&Homepage");
  menu->Append(ID_HELP_CHECK_UPDATE, L"&Check for newer version");
  menu->AppendSeparator();
  menu->Append(ID_APP_ABOUT, L"&About Kestrova...");
  return menu;
}

}  // namespace

// The bar without a session: Session (no Close or Save) and Help only.
wxMenuBar* CreateMainMenuBar() {
  auto* bar = new wxMenuBar;
  bar->Append(SessionMenu(false), L"&Session");
  bar->Append(HelpMenu(), L"&Help");
  return bar;
}

wxMenuBar* CreateSessionMenuBar() {
  auto* bar = new wxMenuBar;
  bar->Append(SessionMenu(true), L"&Session");
  auto* monitoring = new wxMenu;
  monitoring->Append(res::ID_MONITORING_START, L"&Start\tF5");
  // Pause alone is a check item, so it can show whether monitoring is paused.
  monitoring->AppendCheckItem(res::ID_MONITORING_PAUSE, L"&Pause");
  monitoring->Append(res::ID_MONITORING_STOP, L"S&top\tShift+F5");
  bar->Append(monitoring, L"&Monitoring");
  auto* window = new wxMenu;
  window->Append(ID_WINDOW_TILE_HORZ, L"&Tile");
  bar->Append(window, L"&Window");
  bar->Append(HelpMenu(), L"&Help");
  return bar;
}

// These keys repeat the shortcuts written after the tab in the menu labels; a change to one
// belongs in the other.
wxAcceleratorTable CreateMainAccelerators() {
  wxAcceleratorEntry entries[] = {
      {wxACCEL_CTRL, 'N', ID_FILE_NEW},        {wxACCEL_CTRL, 'O', ID_FILE_OPEN},
      {wxACCEL_CTRL, 'S', res::ID_FILE_SAVE},  {wxACCEL_NORMAL, WXK_F5, res::ID_MONITORING_START},
      {wxACCEL_SHIFT, WXK_F5, res::ID_MONITORING_STOP},
  };
  // The count comes from the array, so an entry added above needs nothing else.
  return wxAcceleratorTable(static_cast<int>(std::size(entries)), entries);
}

wxAuiToolBar* CreateStandardToolBar(wxWindow* parent) {
  auto* bar = new wxAuiToolBar(parent, wxID_ANY);
  bar->AddTool(ID_FILE_OPEN, L"Open session", wxArtProvider::GetBitmapBundle(wxART_FILE_OPEN, wxART_TOOLBAR));
  bar->AddTool(res::ID_FILE_SAVE, L"Save session",
               wxArtProvider::GetBitmapBundle(wxART_FILE_SAVE, wxART_TOOLBAR));
  bar->AddSeparator();
  bar->AddTool(ID_APP_ABOUT, L"About", wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_TOOLBAR));
  // Realize must follow the last AddTool, or the toolbar does not lay out its tools.
  bar->Realize();
  return bar;
}

}  // namespace ui
