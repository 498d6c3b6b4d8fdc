// Menus, accelerators and toolbars of the main window as plain tables, and the
// SVG icons of the commands. The window code (ui/command_bars.h) builds its menus
// and bars from these; nothing here needs a display, so tests read them directly.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace res {

// --- Menus ----------------------------------------------------------------
enum class MenuItemKind {
  Command,  // a plain command
  Check,    // a command whose update handler sets a check mark
  Radio,    // a command whose update handler sets a radio mark
  Separator,
  Popup,        // a submenu: text and children
  RecentFiles,  // where the recent-file list goes (the command of its first file)
  ToolbarList,  // stands for the toolbar list (menu 131), filled when shown
};

struct MenuItem {
  MenuItemKind kind;
  int id;  // the id wx uses (resource.h moves some); 0 for separators and popups
  const wchar_t* text;
  std::span<const MenuItem> children{};
};

struct MenuResource {
  int id;
  std::span<const MenuItem> popups;  // the top-level popups, in bar order
};

// Menu 128 (no view frame active), menu 7200 (the session menu, shared by the
// resources 7202, 7204, 7208 and 7209) and menu 131 (the toolbar list).
const MenuResource& MainMenu();
const MenuResource& SessionMenu();
const MenuResource& ToolbarListMenu();
// The session menu's popup of one view kind (0..4); null for another kind.
const MenuItem* ViewPopup(int viewKind);
// The "&Help" popup of menu 128.
const MenuItem& HelpPopup();
// A view's context menu (223 table, 224 the views' shared one, 225 line, 226
// terminal, 227 Modbus) as
// the popup it shows; null for a menu that is not here.
const MenuItem* ContextMenu(int menuId);

// The text of a menu item without its accelerator suffix, and the suffix
// ("Ctrl+N" for "&New session\tCtrl+N"; empty when there is none).
std::wstring_view MenuLabel(const wchar_t* text);
std::wstring_view MenuAccelSuffix(const wchar_t* text);

// --- Accelerators ---------------------------------------------------------
// Keys are virtual-key codes: letters as their upper-case character.
constexpr int kVkDelete = 0x2E;
constexpr int kVkUp = 0x26;
constexpr int kVkDown = 0x28;
constexpr int kVkF1 = 0x70;  // F2.. follow in order
constexpr int kVkF12 = 0x7B;

enum AccelModifier : int { ACCEL_NONE = 0, ACCEL_SHIFT = 1, ACCEL_CTRL = 2, ACCEL_ALT = 4 };

struct Accelerator {
  int modifiers;  // AccelModifier bits
  int key;        // virtual-key code
  int command;
};

// Accelerators 128.
std::span<const Accelerator> MainAccelerators();
// Accelerators 129, the compare dialog's own: find, find next, previous and
// next difference.
std::span<const Accelerator> CompareAccelerators();
// A key as menus write it: "Ctrl+X", "Shift+F5", "Ctrl+Del".
std::wstring AcceleratorText(const Accelerator& accelerator);

// --- Toolbars -------------------------------------------------------------
constexpr int kSeparator = 0;

struct ToolbarButton {
  int command;  // kSeparator for a separator
  const wchar_t* name;
};

struct ToolbarResource {
  int id;
  int bitmap;  // the image strip the button images came from
  std::span<const ToolbarButton> buttons;
};

// Toolbar 128 "Standard", with its separators.
const ToolbarResource& StandardToolbar();
// The image-only toolbars that give menu commands their images: 166, and the
// per-view toolbars 5020..5024 (moved ids, see resource.h), one per view kind.
std::span<const ToolbarResource> ImageToolbars();
// The toolbar 128 buttons that drop down a menu: the view buttons and About.
bool IsDropDownButton(int command);

// --- Icons ----------------------------------------------------------------
struct EmbeddedIcon {
  const char* name;      // file name under resources/icons without ".svg"
  std::string_view svg;  // the file's bytes; svg.data() is NUL-terminated
};

// Every SVG file of resources/icons, embedded by the build.
std::span<const EmbeddedIcon> EmbeddedIcons();
// The SVG of an icon by name; empty when there is none.
std::string_view IconSvg(std::string_view name);

struct CommandIconEntry {
  int command;
  const char* icon;
};

// Which icon each command shows in menus and toolbars.
std::span<const CommandIconEntry> CommandIcons();
// The icon name of a command; null when it has none.
const char* CommandIconName(int command);
// The icons of the preferences dialog's tree that no command shows.
std::span<const char* const> PreferencesTreeIcons();

}  // namespace res
