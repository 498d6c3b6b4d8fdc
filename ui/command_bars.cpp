// Builds the wx menu bars, popups, accelerator table and the "Standard" toolbar
// from the tables of resources/commands.h; the icons are the embedded SVGs.
#include "ui/command_bars.h"

#include <algorithm>

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "resources/commands.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/frame_logic.h"

namespace ui {
namespace {

// Icons are rendered 16 by 16, and a name image is never smaller.
constexpr int kIconSize = 16;
// The toolbar's art draws a button as the image plus this padding on each side:
// 16 + 2 * 3 = 22 pixels square.
constexpr int kToolPadding = 3;
// The label of the Customize entry added to the toolbar's overflow menu.
constexpr const wchar_t* kCustomizeText = L"Customize...";

bool IsUserToolbarItem(int id) {
  // User toolbar ids form one run of kUserToolbarCount ids from ID_VIEW_USER_TOOLBAR1, that id
  // included, the one past the run excluded.
  return id >= res::ID_VIEW_USER_TOOLBAR1 && id < res::ID_VIEW_USER_TOOLBAR1 + res::kUserToolbarCount;
}

// Declared ahead because AppendItems and AppendToolbarList call each other.
void AppendItems(wxMenu* menu, std::span<const res::MenuItem> items);

// The toolbar list in place, before any user toolbar is known.
void AppendToolbarList(wxMenu* menu) {
  // The list is the children of the resource's first popup, so that resource must hold at least
  // one popup.
  std::span<const res::MenuItem> items = res::ToolbarListMenu().popups.front().children;
  std::vector<res::MenuItem> shown;
  for (const res::MenuItem& item : items) {
    // User toolbar entries are left out; the others keep their order.
    if (!IsUserToolbarItem(item.id)) shown.push_back(item);
  }
  AppendItems(menu, shown);
}

void AppendItems(wxMenu* menu, std::span<const res::MenuItem> items) {
  for (const res::MenuItem& item : items) {
    switch (item.kind) {
      case res::MenuItemKind::Separator:
        menu->AppendSeparator();
        break;
      case res::MenuItemKind::Popup: {
        // The submenu is filled before it is appended; from then on the parent menu owns it.
        auto* sub = new wxMenu;
        AppendItems(sub, item.children);
        menu->AppendSubMenu(sub, item.text);
        break;
      }
      case res::MenuItemKind::Command: {
        auto* entry = new wxMenuItem(menu, item.id, item.text);
        // Only plain items can carry an image on every port.
        if (wxBitmapBundle icon = CommandIcon(item.id); icon.IsOk()) entry->SetBitmap(icon);
        menu->Append(entry);
        break;
      }
      case res::MenuItemKind::Check:
        menu->AppendCheckItem(item.id, item.text);
        break;
      case res::MenuItemKind::Radio:
        menu->AppendRadioItem(item.id, item.text);
        break;
      case res::MenuItemKind::RecentFiles:
        // Grey until the frame's file history puts files in its place.
        menu->Append(item.id, item.text);
        menu->Enable(item.id, false);
        break;
      case res::MenuItemKind::ToolbarList:
        // Its entries go into this menu in place, not as a submenu.
        AppendToolbarList(menu);
        break;
    }
  }
}

wxMenu* CreatePopup(const res::MenuItem& popup) {
  auto* menu = new wxMenu;
  AppendItems(menu, popup.children);
  return menu;
}

wxMenuBar* CreateMenuBar(const res::MenuResource& resource) {
  auto* bar = new wxMenuBar;
  // Each top-level popup becomes one menu of the bar, in table order.
  for (const res::MenuItem& popup : resource.popups) bar->Append(CreatePopup(popup), popup.text);
  return bar;
}

// A toolbar button toggles when the same command is a check item in the session
// menu (Pause, the filter switch).
wxItemKind ToolKind(int command) {
  // A depth-first walk over an explicit stack of item lists: a popup's children are pushed and
  // searched later; the first Check item with the id gives wxITEM_CHECK, and an id met only as
  // another kind stays normal.
  std::vector<std::span<const res::MenuItem>> pending{res::SessionMenu().popups};
  while (!pending.empty()) {
    std::span<const res::MenuItem> items = pending.back();
    pending.pop_back();
    for (const res::MenuItem& item : items) {
      if (item.kind == res::MenuItemKind::Popup) pending.push_back(item.children);
      if (item.id == command && item.kind == res::MenuItemKind::Check) return wxITEM_CHECK;
    }
  }
  return wxITEM_NORMAL;
}

// A button of a command without an icon shows its name, drawn as the image: the
// text in the window's colour on a transparent ground, as high as an icon.
wxBitmapBundle NameIcon(wxWindow& window, const wxString& name) {
  // A 1-by-1 bitmap selected into a memory DC gives a context in which to measure the text with
  // the window's font.
  wxBitmap probe(1, 1);
  wxMemoryDC measure(probe);
  measure.SetFont(window.GetFont());
  // An empty name is measured as ? so the image keeps a text height, though nothing is drawn.
  const wxSize extent = measure.GetTextExtent(name.empty() ? wxString(L"?") : name);
  measure.SelectObject(wxNullBitmap);
  // Two pixels on each side of the text, no less than an icon: text of 30 by 13 gives a 34 by 16
  // image, drawn at x 2, y (16 - 13) / 2 = 1.
  const int width = std::max(extent.x + 4, kIconSize);
  const int height = std::max(extent.y, kIconSize);
  // Black text on white, so each pixel's lightness tells how much of it the text covers.
  wxBitmap ink(width, height, 24);
  {
    wxMemoryDC dc(ink);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(window.GetFont());
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(name, 2, (height - extent.y) / 2);
  }
  // The darkness of each pixel becomes the text colour's opacity.
  wxImage image = ink.ConvertToImage();
  image.InitAlpha();
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // White (255) becomes alpha 0, black alpha 255, an antialiased grey of 128 alpha 127; every
      // pixel then takes the button-text colour.
      const int light = (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y)) / 3;
      image.SetAlpha(x, y, static_cast<unsigned char>(255 - light));
      image.SetRGB(x, y, text.Red(), text.Green(), text.Blue());
    }
  }
  return wxBitmapBundle(wxBitmap(image));
}

int WxKey(int key) {
  // F keys map by offset, so kVkF1 + 4 gives WXK_F1 + 4; keys not listed pass unchanged.
  if (key >= res::kVkF1 && key <= res::kVkF12) return WXK_F1 + (key - res::kVkF1);
  if (key == res::kVkDelete) return WXK_DELETE;
  if (key == res::kVkUp) return WXK_UP;
  if (key == res::kVkDown) return WXK_DOWN;
  return key;
}

int WxModifiers(int modifiers) {
  // Each resource modifier bit adds its wx flag; with no bits the entry stays wxACCEL_NORMAL.
  int flags = wxACCEL_NORMAL;
  if (modifiers & res::ACCEL_CTRL) flags |= wxACCEL_CTRL;
  if (modifiers & res::ACCEL_ALT) flags |= wxACCEL_ALT;
  if (modifiers & res::ACCEL_SHIFT) flags |= wxACCEL_SHIFT;
  return flags;
}

}  // namespace

wxMenuBar* CreateMainMenuBar() { return CreateMenuBar(res::MainMenu()); }

wxMenuBar* CreateSessionMenuBar() { return CreateMenuBar(res::SessionMenu()); }

wxMenu* CreateViewPopup(int viewKind) {
  const res::MenuItem* popup = res::ViewPopup(viewKind);
  // Null when the table has no popup for this kind; otherwise the caller gets a new menu.
  return popup != nullptr ? CreatePopup(*popup) : nullptr;
}

wxMenu* CreateContextMenu(int menuId) {
  const res::MenuItem* menu = res::ContextMenu(menuId);
  return menu != nullptr ? CreatePopup(*menu) : nullptr;
}

wxMenu* CreateHelpPopup() { return CreatePopup(res::HelpPopup()); }

wxMenu* CreateToolbarListPopup() {
  auto* menu = new wxMenu;
  AppendToolbarList(menu);
  return menu;
}

std::vector<wxAcceleratorEntry> AcceleratorEntries(std::span<const res::Accelerator> table) {
  std::vector<wxAcceleratorEntry> entries;
  // The entries keep the table's order.
  for (const res::Accelerator& a : table) entries.emplace_back(WxModifiers(a.modifiers), WxKey(a.key), a.command);
  return entries;
}

std::vector<wxAcceleratorEntry> MainAcceleratorEntries() { return AcceleratorEntries(res::MainAccelerators()); }

wxAcceleratorTable CreateMainAccelerators() {
  std::vector<wxAcceleratorEntry> entries = MainAcceleratorEntries();
  return wxAcceleratorTable(static_cast<int>(entries.size()), entries.data());
}

wxAuiToolBar* CreateEmptyToolBar(wxWindow* parent, const wxString& name, bool customizeButton) {
  long style = wxAUI_TB_DEFAULT_STYLE | wxAUI_TB_HORIZONTAL;
  // The overflow button is shown only when it carries the Customize entry.
  if (customizeButton) style |= wxAUI_TB_OVERFLOW;
  auto* bar = new wxAuiToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
  bar->SetName(name);
  bar->SetToolBorderPadding(kToolPadding);
  if (customizeButton) {
    wxAuiToolBarItem customize;
    customize.SetKind(wxITEM_NORMAL);
    customize.SetId(res::ID_VIEW_CUSTOMIZE);
    customize.SetLabel(kCustomizeText);
    wxAuiToolBarItemArray none;
    wxAuiToolBarItemArray append;
    append.Add(customize);
    // Nothing goes before the toolbar's own overflow items; Customize is appended after them.
    bar->SetCustomOverflowItems(none, append);
  }
  return bar;
}

void AddToolBarButton(wxAuiToolBar* bar, int command, const wxString& name, bool dropDown) {
  // The separator marker gives a separator, not a tool with that id.
  if (command == res::kSeparator) {
    bar->AddSeparator();
    return;
  }
  wxBitmapBundle icon = CommandIcon(command);
  // A command without an embedded icon shows its name as the image.
  if (!icon.IsOk()) icon = NameIcon(*bar, name);
  // The name is both label and tooltip; the kind comes from the session menu.
  bar->AddTool(command, name, icon, name, ToolKind(command));
  if (dropDown) bar->SetToolDropDown(command, true);
}

wxAuiToolBar* CreateStandardToolBar(wxWindow* parent) {
  wxAuiToolBar* bar = CreateEmptyToolBar(parent, res::LoadString(res::IDS_TOOLBAR_STANDARD), true);
  for (const res::ToolbarButton& button : res::StandardToolbar().buttons) {
    // A null name becomes empty, and a separator never asks for a drop-down.
    AddToolBarButton(bar, button.command, button.name != nullptr ? button.name : L"",
                     button.command != res::kSeparator && res::IsDropDownButton(button.command));
  }
  // Realize lays out the buttons added above.
  bar->Realize();
  return bar;
}

wxMenu* CreateToolDropDown(int commandId) {
  // A kind of 0 or more marks a show command, whose drop-down is that view's popup; About drops
  // down the Help popup, and other commands get none.
  if (const int kind = ShowCommandKind(commandId); kind >= 0) return CreateViewPopup(kind);
  if (commandId == res::ID_APP_ABOUT) return CreateHelpPopup();
  return nullptr;
}

wxBitmapBundle CommandIcon(int commandId) {
  const char* name = res::CommandIconName(commandId);
  // No icon name or no SVG gives an empty bundle, which callers test with IsOk.
  if (name == nullptr) return {};
  const std::string_view svg = res::IconSvg(name);
  if (svg.empty()) return {};
  // The embedded bytes end with a NUL; this overload copies them before parsing.
  return wxBitmapBundle::FromSVG(svg.data(), wxSize(kIconSize, kIconSize));
}

}  // namespace ui
