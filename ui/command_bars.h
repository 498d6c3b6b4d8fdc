// The main window's menu bars, popups, accelerators and the "Standard" toolbar,
// built from the plain tables of resources/commands.h with the SVG icons that the
// build embeds. The frames own what these return and handle the commands. Ids are
// resource.h's constants, as wx takes them; res::OriginalId gives the program's
// own number back (what the session document's OnCommand expects).
#pragma once

#include <span>
#include <vector>

#include <wx/accel.h>
#include <wx/aui/auibar.h>
#include <wx/bmpbndl.h>
#include <wx/menu.h>

#include "resources/commands.h"

namespace ui {

// Menu 128: no view frame is active.
wxMenuBar* CreateMainMenuBar();
// Menu 7200: a view frame of the session is active.
wxMenuBar* CreateSessionMenuBar();
// The session menu's popup of one view kind (0 table .. 4 Modbus); null for
// another kind. The toolbar drops these down under the view buttons.
wxMenu* CreateViewPopup(int viewKind);
// The "&Help" popup of menu 128; the About button drops it down.
wxMenu* CreateHelpPopup();
// A view's context menu (223, 224, 225); null for a menu that is not there.
wxMenu* CreateContextMenu(int menuId);
// Menu 131 as a fresh menu bar holds it: the standard toolbar and
// "&Customize..."; the user toolbars are no part of the resource but of the
// stored layout, and the toolbar host (ui/toolbar_host.h) lists those that
// exist each time the menu opens, on a right click on a bar as well.
wxMenu* CreateToolbarListPopup();

// Accelerators 128, as entries (for whoever wants to look at them) and as the
// table a frame installs.
std::vector<wxAcceleratorEntry> MainAcceleratorEntries();
// The entries of any accelerator table (the compare dialog installs 129).
std::vector<wxAcceleratorEntry> AcceleratorEntries(std::span<const res::Accelerator> table);
wxAcceleratorTable CreateMainAccelerators();

// Toolbar 128 "Standard": 22 x 22 buttons with 16 x 16 SVG images and tooltips;
// the five view buttons and About are drop-down buttons. The toolbar's name is
// "Standard" so that a pane manager can find it.
wxAuiToolBar* CreateStandardToolBar(wxWindow* parent);
// An empty toolbar styled as the "Standard" one; `name` lets a pane manager
// find it. The customise button (the overflow chevron with "Customize...")
// only when asked.
wxAuiToolBar* CreateEmptyToolBar(wxWindow* parent, const wxString& name, bool customizeButton);
// One button: the command's icon (its name drawn in its place when it has
// none), the name as tooltip and label, checkable when its menu item is;
// `dropDown` adds the arrow. A separator for res::kSeparator.
void AddToolBarButton(wxAuiToolBar* bar, int command, const wxString& name, bool dropDown);

// The menu that a drop-down button shows, for the frame's
// wxEVT_AUITOOLBAR_TOOL_DROPDOWN handler: the view popup for 4030..4034, the
// Help popup for About; null for any other command. The caller owns it.
// A view button runs Show view and drops its popup from the arrow; the About
// button has no command of its own, so the whole button drops the Help popup.
wxMenu* CreateToolDropDown(int commandId);

// The SVG icon of a command, for menus and toolbars, at 16 x 16 by default; an
// empty (not IsOk) bundle when the command has no icon.
wxBitmapBundle CommandIcon(int commandId);

}  // namespace ui
