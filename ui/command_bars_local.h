// Interim menus, accelerators and toolbar of the frames.
// TODO(issue 11): removed when the command bars built from the resource tables
// land; the frames then include ui/command_bars.h, which declares the same.
#pragma once

#include <wx/accel.h>
#include <wx/aui/auibar.h>
#include <wx/menu.h>

namespace ui {

wxMenuBar* CreateMainMenuBar();
wxMenuBar* CreateSessionMenuBar();
wxAcceleratorTable CreateMainAccelerators();
wxAuiToolBar* CreateStandardToolBar(wxWindow* parent);

}  // namespace ui
