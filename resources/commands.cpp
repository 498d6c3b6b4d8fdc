// The main window's menus, accelerators and toolbars as data: a reviewer checks
// these tables against the resource script they stand for, item by item.
#include "resources/commands.h"

#include <algorithm>
#include <array>

#include "resources/resource.h"

namespace res {
namespace {

using K = MenuItemKind;
// Separators carry id 0 and null text, so MenuLabel and MenuAccelSuffix give empty views for them.
constexpr MenuItem Sep{K::Separator, 0, nullptr};
// Cmd, Check and Radio differ only in kind; each leaves the child list at its default.
constexpr MenuItem Cmd(int id, const wchar_t* text) { return {K::Command, id, text}; }
constexpr MenuItem Check(int id, const wchar_t* text) { return {K::Check, id, text}; }
constexpr MenuItem Radio(int id, const wchar_t* text) { return {K::Radio, id, text}; }
// Popups carry id 0. The span only views the child array, so children must be arrays with static
// storage like the tables here.
constexpr MenuItem Popup(const wchar_t* text, std::span<const MenuItem> children) {
  return {K::Popup, 0, text, children};
}

// The Toolbars popup of both View menus holds this single item of kind ToolbarList, carrying
// ID_VIEW_TOOLBARS and no text.
constexpr MenuItem kToolbarsPlaceholder[] = {{K::ToolbarList, ID_VIEW_TOOLBARS, nullptr}};
// One object shared by both Session popups, of kind RecentFiles with the first MRU command id.
constexpr MenuItem kRecentFiles{K::RecentFiles, ID_FILE_MRU_FILE1, L"Recent File"};

// --- Menu 128 --------------------------------------------------------------
constexpr MenuItem kMainSession[] = {
    Cmd(ID_FILE_NEW, L"&New session\tCtrl+N"),
    Cmd(ID_FILE_OPEN, L"&Open session\tCtrl+O"),
    Sep,
    Cmd(ID_PREFERENCES, L"Preferences...\tCtrl+P"),
    Sep,
    kRecentFiles,
    Sep,
    Cmd(ID_APP_EXIT, L"E&xit"),
};
// The main menu's View holds only Toolbars, Send dialog and Status Bar; the session menu's View
// puts the five view popups and a separator before the same three items.
constexpr MenuItem kMainView[] = {
    Popup(L"&Toolbars", kToolbarsPlaceholder),
    Check(ID_SEND_DIALOG, L"Send dialog"),
    Check(ID_VIEW_STATUS_BAR, L"&Status Bar"),
};
// Shared by the main and session menus, so an edit here changes both Help popups.
constexpr MenuItem kHelp[] = {
    Cmd(ID_HELP_MANUAL, L"&User manual\tF1"),
    Cmd(ID_HELP_HOMEPAGE, L"&Homepage"),
    Cmd(ID_HELP_CHECK_UPDATE, L"&Check for newer version"),
    Sep,
    Cmd(ID_APP_ABOUT, L"&About Kestrova..."),
};
// HelpPopup returns entry 2 of this array, so Help must stay third.
constexpr MenuItem kMainPopups[] = {
    Popup(L"&Session", kMainSession),
    Popup(L"&View", kMainView),
    Popup(L"&Help", kHelp),
};
// Uses IDR_MAINFRAME, the same id the standard toolbar carries.
constexpr MenuResource kMainMenu{IDR_MAINFRAME, kMainPopups};

// --- Menu 7200 -------------------------------------------------------------
constexpr MenuItem kSessionSession[] = {
    Cmd(ID_FILE_NEW, L"&New session\tCtrl+N"),
    Cmd(ID_FILE_OPEN, L"&Open session...\tCtrl+O"),
    Cmd(ID_FILE_CLOSE, L"&Close session"),
    Cmd(ID_SESSION_COMPARE, L"Compare sessions"),
    Cmd(ID_SESSION_REPRODUCE, L"Reproduce session"),
    Sep,
    Cmd(ID_FILE_SAVE, L"&Save session...\tCtrl+S"),
    Cmd(ID_FILE_SAVE_AS, L"Save session &As..."),
    Sep,
    Cmd(ID_PREFERENCES, L"Preferences...\tCtrl+P"),
    Sep,
    kRecentFiles,
    Sep,
    Cmd(ID_APP_EXIT, L"E&xit"),
};
// The text after each tab is display only: the key itself is bound in kAccelerators, so Ctrl+X
// here has to agree with the {ACCEL_CTRL, 'X', ID_EDIT_CLEAR} entry there, and changing one alone
// makes the menu show a key that does something else.
constexpr MenuItem kSessionEdit[] = {
    Cmd(ID_EDIT_COPY, L"&Copy\tCtrl+C"),
    Sep,
    Cmd(ID_EDIT_FIND, L"&Find...\tCtrl+F"),
    Cmd(ID_EDIT_FIND_NEXT, L"Find &next\tF3"),
    Sep,
    Check(ID_FILTERS_TOGGLE, L"Switch the filters on/off"),
    Cmd(ID_FILTERS_EDIT, L"Edit Filters..."),
    Sep,
    Cmd(ID_EDIT_CLEAR, L"Cl&ear\tCtrl+X"),
    Cmd(ID_EDIT_CLEAR_ALL, L"Clear &All\tCtrl+Del"),
};

// One popup per view kind k: 4030+k, 4010+k, 4025+k | 4005+k, 4000+k | 4015+k, 4020+k.
constexpr MenuItem kTableViewPopup[] = {
    Cmd(ID_VIEW_SHOW + 0, L"Show view"),
    Cmd(ID_VIEW_EXPORT + 0, L"Export to..."),
    Check(ID_VIEW_REDIRECT + 0, L"Redirect to file"),
    Sep,
    Cmd(ID_VIEW_COPY + 0, L"Copy this log to clipboard"),
    Cmd(ID_VIEW_CLEAR + 0, L"Clear this log"),
    Sep,
    Cmd(ID_VIEW_MINIMIZE + 0, L"Minimize"),
    Cmd(ID_VIEW_CLOSE + 0, L"Close"),
};
// Identical to the table popup with every per-view id offset by 1 instead of 0.
constexpr MenuItem kLineViewPopup[] = {
    Cmd(ID_VIEW_SHOW + 1, L"Show view"),
    Cmd(ID_VIEW_EXPORT + 1, L"Export to..."),
    Check(ID_VIEW_REDIRECT + 1, L"Redirect to file"),
    Sep,
    Cmd(ID_VIEW_COPY + 1, L"Copy this log to clipboard"),
    Cmd(ID_VIEW_CLEAR + 1, L"Clear this log"),
    Sep,
    Cmd(ID_VIEW_MINIMIZE + 1, L"Minimize"),
    Cmd(ID_VIEW_CLOSE + 1, L"Close"),
};
// The same layout again with offset 2.
constexpr MenuItem kDumpViewPopup[] = {
    Cmd(ID_VIEW_SHOW + 2, L"Show view"),
    Cmd(ID_VIEW_EXPORT + 2, L"Export to..."),
    Check(ID_VIEW_REDIRECT + 2, L"Redirect to file"),
    Sep,
    Cmd(ID_VIEW_COPY + 2, L"Copy this log to clipboard"),
    Cmd(ID_VIEW_CLEAR + 2, L"Clear this log"),
    Sep,
    Cmd(ID_VIEW_MINIMIZE + 2, L"Minimize"),
    Cmd(ID_VIEW_CLOSE + 2, L"Close"),
};
// The terminal view also exports and redirects its raw data.
constexpr MenuItem kTerminalViewPopup[] = {
    Cmd(ID_VIEW_SHOW + 3, L"Show view"),
    Cmd(ID_VIEW_EXPORT + 3, L"Export to..."),
    Check(ID_VIEW_REDIRECT + 3, L"Redirect to file"),
    Sep,
    Cmd(ID_TERMINAL_EXPORT_RAW, L"Export raw data to..."),
    Check(ID_TERMINAL_REDIRECT_RAW, L"Redirect raw data to file"),
    Sep,
    Cmd(ID_VIEW_COPY + 3, L"Copy this log to clipboard"),
    Cmd(ID_VIEW_CLEAR + 3, L"Clear this log"),
    Sep,
    Cmd(ID_VIEW_MINIMIZE + 3, L"Minimize"),
    Cmd(ID_VIEW_CLOSE + 3, L"Close"),
};
// The Modbus view also switches its framing and which side it watches; the two
// form a group of their own before Minimize, as in the view's context menu.
constexpr MenuItem kModbusModes[] = {
    Radio(ID_MODBUS_RTU, L"Modbus RTU"),
    Radio(ID_MODBUS_ASCII, L"Modbus ASCII"),
};
// Kind 4 adds a mode popup and the slave check in a group of their own; the mode radios use ids
// shared by all views, not offset by kind.
constexpr MenuItem kModbusViewPopup[] = {
    Cmd(ID_VIEW_SHOW + 4, L"Show view"),
    Cmd(ID_VIEW_EXPORT + 4, L"Export to..."),
    Check(ID_VIEW_REDIRECT + 4, L"Redirect to file"),
    Sep,
    Cmd(ID_VIEW_COPY + 4, L"Copy this log to clipboard"),
    Cmd(ID_VIEW_CLEAR + 4, L"Clear this log"),
    Sep,
    Popup(L"Switch between Modbus RTU/ASCII", kModbusModes),
    Check(ID_MODBUS_SLAVE, L"Monitor slave device"),
    Sep,
    Cmd(ID_VIEW_MINIMIZE + 4, L"Minimize"),
    Cmd(ID_VIEW_CLOSE + 4, L"Close"),
};
// ViewPopup indexes this array by view kind, so the five view popups must stay first and in kind
// order: ViewPopup(3) is the Terminal view popup.
constexpr MenuItem kSessionView[] = {
    Popup(L"&Table view", kTableViewPopup),    Popup(L"&Line view", kLineViewPopup),
    Popup(L"&Dump view", kDumpViewPopup),      Popup(L"Terminal view", kTerminalViewPopup),
    Popup(L"Modbus view", kModbusViewPopup),   Sep,
    Popup(L"&Toolbars", kToolbarsPlaceholder), Check(ID_SEND_DIALOG, L"Send dialog"),
    Check(ID_VIEW_STATUS_BAR, L"&Status Bar"),
};
// F5 and Shift+F5 match the kVkF1 + 4 entries of kAccelerators, with and without ACCEL_SHIFT.
constexpr MenuItem kSessionMonitoring[] = {
    Cmd(ID_MONITORING_START, L"&Start\tF5"),
    Check(ID_MONITORING_PAUSE, L"&Pause"),
    Cmd(ID_MONITORING_STOP, L"S&top\tShift+F5"),
};
// The popup opens with a separator ahead of Cascade.
constexpr MenuItem kSessionWindow[] = {
    Sep,
    Cmd(ID_WINDOW_CASCADE, L"&Cascade"),
    Cmd(ID_WINDOW_TILE_HORZ, L"&Tile"),
    // The window manager, which the frame adds at the end with string 107.
    Cmd(ID_WINDOW_MANAGER, L"&Windows..."),
};
// Six popups in this order; nothing indexes this array, unlike kSessionView and kMainPopups.
constexpr MenuItem kSessionPopups[] = {
    Popup(L"&Session", kSessionSession),       Popup(L"&Edit", kSessionEdit),     Popup(L"&View", kSessionView),
    Popup(L"&Monitoring", kSessionMonitoring), Popup(L"&Window", kSessionWindow), Popup(L"&Help", kHelp),
};
constexpr MenuResource kSessionMenu{IDR_SESSION, kSessionPopups};

// --- Menu 131 --------------------------------------------------------------
constexpr MenuItem kToolbarList[] = {
    Check(ID_VIEW_TOOLBAR, L"Standard Toolbar"),
    Check(ID_VIEW_USER_TOOLBAR1 + 0, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 1, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 2, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 3, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 4, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 5, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 6, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 7, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 8, L"<User Toolbar>"),
    Check(ID_VIEW_USER_TOOLBAR1 + 9, L"<User Toolbar>"),
    Sep,
    Cmd(ID_VIEW_CUSTOMIZE, L"&Customize..."),
};
// A single popup with empty text around the list, whose ten user toolbar checks use the
// consecutive ids ID_VIEW_USER_TOOLBAR1 + 0 to + 9.
constexpr MenuItem kToolbarListPopups[] = {Popup(L"", kToolbarList)};

// --- Context menus 223 to 227 ---------------------------------------------
constexpr MenuItem kTableContext[] = {
    Cmd(ID_EDIT_COPY, L"&Copy"),
    Cmd(ID_PAIR, L"&Pair"),
    Sep,
    Cmd(ID_EXPORT_TO, L"Export to..."),
    Check(ID_REDIRECT_TO_FILE, L"Redirect to file"),
    Sep,
    Cmd(ID_EDIT_CLEAR, L"Clear &View"),
    Sep,
    Cmd(ID_FILTER_THIS_ENTRY, L"Filter this &entry"),
    Cmd(ID_FILTER_ONLY_THIS, L"Filter only this"),
    Sep,
    Cmd(ID_FILTERS_TOGGLE, L"Switch the filters on/off"),
    Cmd(ID_FILTERS_EDIT, L"Edit Filters..."),
    Sep,
    Cmd(ID_MINIMIZE_VIEW, L"Minimize"),
    Cmd(ID_CLOSE_VIEW, L"Close"),
};
// The table context's items without Pair. ContextMenu hands back this same child array for
// IDR_VIEW_CONTEXT and IDR_LINE_CONTEXT, so an edit shows in both menus.
constexpr MenuItem kViewContext[] = {
    Cmd(ID_EDIT_COPY, L"&Copy"),
    Sep,
    Cmd(ID_EXPORT_TO, L"Export to..."),
    Check(ID_REDIRECT_TO_FILE, L"Redirect to file"),
    Sep,
    Cmd(ID_EDIT_CLEAR, L"Clear &View"),
    Sep,
    Cmd(ID_FILTER_THIS_ENTRY, L"Filter this &entry"),
    Cmd(ID_FILTER_ONLY_THIS, L"Filter only this"),
    Sep,
    Cmd(ID_FILTERS_TOGGLE, L"Switch the filters on/off"),
    Cmd(ID_FILTERS_EDIT, L"Edit Filters..."),
    Sep,
    Cmd(ID_MINIMIZE_VIEW, L"Minimize"),
    Cmd(ID_CLOSE_VIEW, L"Close"),
};
// The same two radio items as kModbusModes, in an array of its own: editing one leaves the other
// unchanged.
constexpr MenuItem kModbusContextModes[] = {
    Radio(ID_MODBUS_RTU, L"Modbus RTU"),
    Radio(ID_MODBUS_ASCII, L"Modbus ASCII"),
};
// The view context's items with the mode popup and the slave check placed after the filter group,
// before Minimize.
constexpr MenuItem kModbusContext[] = {
    Cmd(ID_EDIT_COPY, L"&Copy"),
    Sep,
    Cmd(ID_EXPORT_TO, L"Export to..."),
    Check(ID_REDIRECT_TO_FILE, L"Redirect to file"),
    Sep,
    Cmd(ID_EDIT_CLEAR, L"Clear &View"),
    Sep,
    Cmd(ID_FILTER_THIS_ENTRY, L"Filter this &entry"),
    Cmd(ID_FILTER_ONLY_THIS, L"Filter only this"),
    Sep,
    Cmd(ID_FILTERS_TOGGLE, L"Switch the filters on/off"),
    Cmd(ID_FILTERS_EDIT, L"Edit Filters..."),
    Sep,
    Popup(L"Switch between Modbus RTU/ASCII", kModbusContextModes),
    Check(ID_MODBUS_SLAVE, L"Monitor slave device"),
    Sep,
    Cmd(ID_MINIMIZE_VIEW, L"Minimize"),
    Cmd(ID_CLOSE_VIEW, L"Close"),
};
// The view context's items with a raw-data group inserted after Redirect.
constexpr MenuItem kTerminalContext[] = {
    Cmd(ID_EDIT_COPY, L"&Copy"),
    Sep,
    Cmd(ID_EXPORT_TO, L"Export to..."),
    Check(ID_REDIRECT_TO_FILE, L"Redirect to file"),
    Sep,
    Cmd(ID_TERMINAL_EXPORT_RAW, L"Export raw data to..."),
    Check(ID_TERMINAL_REDIRECT_RAW, L"Redirect raw data to file"),
    Sep,
    Cmd(ID_EDIT_CLEAR, L"Clear &View"),
    Sep,
    Cmd(ID_FILTER_THIS_ENTRY, L"Filter this &entry"),
    Cmd(ID_FILTER_ONLY_THIS, L"Filter only this"),
    Sep,
    Cmd(ID_FILTERS_TOGGLE, L"Switch the filters on/off"),
    Cmd(ID_FILTERS_EDIT, L"Edit Filters..."),
    Sep,
    Cmd(ID_MINIMIZE_VIEW, L"Minimize"),
    Cmd(ID_CLOSE_VIEW, L"Close"),
};
// The line view's menu holds the items of 224.
constexpr MenuItem kContextMenus[] = {
    {K::Popup, IDR_TABLE_CONTEXT, L"", kTableContext},   {K::Popup, IDR_VIEW_CONTEXT, L"", kViewContext},
    {K::Popup, IDR_LINE_CONTEXT, L"", kViewContext},     {K::Popup, IDR_TERMINAL_CONTEXT, L"", kTerminalContext},
    {K::Popup, IDR_MODBUS_CONTEXT, L"", kModbusContext},
};
// A resource of its own, separate from the View menus' Toolbars popups.
constexpr MenuResource kToolbarListMenu{IDR_TOOLBAR_LIST, kToolbarListPopups};

// --- Accelerators 128 --------------------------------------------------------
constexpr Accelerator kAccelerators[] = {
    {ACCEL_CTRL, 'X', ID_EDIT_CLEAR},
    {ACCEL_CTRL, 'C', ID_EDIT_COPY},
    {ACCEL_CTRL, 'F', ID_EDIT_FIND},
    {ACCEL_NONE, kVkF1 + 2, ID_EDIT_FIND_NEXT},
    {ACCEL_CTRL, 'N', ID_FILE_NEW},
    {ACCEL_CTRL, 'O', ID_FILE_OPEN},
    {ACCEL_CTRL, 'P', ID_PREFERENCES},
    {ACCEL_CTRL, 'S', ID_FILE_SAVE},
    {ACCEL_NONE, kVkF1, ID_HELP_MANUAL},
    {ACCEL_NONE, kVkF1 + 4, ID_MONITORING_START},
    {ACCEL_SHIFT, kVkF1 + 4, ID_MONITORING_STOP},
    {ACCEL_CTRL, kVkDelete, ID_EDIT_CLEAR_ALL},
    {ACCEL_ALT, 'C', ID_WINDOW_CASCADE},
    {ACCEL_ALT, 'T', ID_WINDOW_TILE_HORZ},
};

// --- Accelerators 129 (compare dialog) ----------------------------------------
constexpr Accelerator kCompareAccelerators[] = {
    {ACCEL_CTRL, 'F', ID_EDIT_FIND},
    {ACCEL_NONE, kVkF1 + 2, ID_EDIT_FIND_NEXT},
    {ACCEL_ALT, kVkUp, ID_COMPARE_PREV_DIFF},
    {ACCEL_ALT, kVkDown, ID_COMPARE_NEXT_DIFF},
};

// --- Toolbars ----------------------------------------------------------------
constexpr ToolbarButton kStandardButtons[] = {
    {ID_FILE_NEW, L"New session"},
    {ID_FILE_OPEN, L"Open session"},
    {ID_FILE_SAVE, L"Save session"},
    {ID_FILE_CLOSE, L"Close session"},
    {kSeparator, nullptr},
    {ID_EDIT_COPY, L"Copy"},
    {kSeparator, nullptr},
    {ID_MONITORING_START, L"Start"},
    {ID_MONITORING_PAUSE, L"Pause"},
    {ID_MONITORING_STOP, L"Stop"},
    {kSeparator, nullptr},
    {ID_VIEW_SHOW + 0, L"Table view"},
    {ID_VIEW_SHOW + 1, L"Line view"},
    {ID_VIEW_SHOW + 2, L"Dump view"},
    {ID_VIEW_SHOW + 3, L"Terminal view"},
    {ID_VIEW_SHOW + 4, L"Modbus view"},
    {kSeparator, nullptr},
    {ID_FILTERS_TOGGLE, L"Switch the filters on/off"},
    {ID_FILTERS_EDIT, L"Edit Filters"},
    {ID_EDIT_CLEAR_ALL, L"Clear All"},
    {kSeparator, nullptr},
    {ID_EDIT_FIND, L"Find"},
    {ID_EDIT_FIND_NEXT, L"Find next"},
    {kSeparator, nullptr},
    {ID_APP_ABOUT, L"About"},
};
// Separator buttons carry kSeparator and null text.
constexpr ToolbarResource kStandardToolbar{IDR_MAINFRAME, IDB_TOOLBAR, kStandardButtons};

// Pairs context-menu and Help commands with the IDB_MENU_IMAGES bitmap.
constexpr ToolbarButton kMenuImageButtons[] = {
    {ID_HELP_MANUAL, L"User manual"},
    {ID_HELP_HOMEPAGE, L"Homepage"},
    {ID_FILTER_THIS_ENTRY, L"Filter this entry"},
    {ID_EXPORT_TO, L"Export to..."},
    {ID_REDIRECT_TO_FILE, L"Redirect to file"},
    {ID_MINIMIZE_VIEW, L"Minimize"},
    {ID_CLOSE_VIEW, L"Close"},
    {ID_EDIT_CLEAR, L"Clear"},
};
// Per view kind k: Export, Redirect, Copy, Clear, Minimize, Close.
#define KV_VIEW_IMAGE_BUTTONS(k)                                                                     \
  {ID_VIEW_EXPORT + (k), L"Export to..."}, {ID_VIEW_REDIRECT + (k), L"Redirect to file"},            \
      {ID_VIEW_COPY + (k), L"Copy this log to clipboard"}, {ID_VIEW_CLEAR + (k), L"Clear this log"}, \
      {ID_VIEW_MINIMIZE + (k), L"Minimize"}, {                                                       \
    ID_VIEW_CLOSE + (k), L"Close"                                                                    \
  }
// Each line expands the macro to six buttons with the kind's offset: kind 0 gives ID_VIEW_EXPORT +
// 0 through ID_VIEW_CLOSE + 0.
constexpr ToolbarButton kTableImageButtons[] = {KV_VIEW_IMAGE_BUTTONS(0)};
constexpr ToolbarButton kLineImageButtons[] = {KV_VIEW_IMAGE_BUTTONS(1)};
constexpr ToolbarButton kDumpImageButtons[] = {KV_VIEW_IMAGE_BUTTONS(2)};
constexpr ToolbarButton kTerminalImageButtons[] = {KV_VIEW_IMAGE_BUTTONS(3)};
constexpr ToolbarButton kModbusImageButtons[] = {KV_VIEW_IMAGE_BUTTONS(4)};
#undef KV_VIEW_IMAGE_BUTTONS

// ImageToolbars returns these six; the five view toolbars use ids IDR_VIEW_TOOLBAR + k and all
// share IDB_VIEW_IMAGES.
constexpr ToolbarResource kImageToolbars[] = {
    {IDR_TOOLBAR_IMAGES, IDB_MENU_IMAGES, kMenuImageButtons},
    {IDR_VIEW_TOOLBAR + 0, IDB_VIEW_IMAGES, kTableImageButtons},
    {IDR_VIEW_TOOLBAR + 1, IDB_VIEW_IMAGES, kLineImageButtons},
    {IDR_VIEW_TOOLBAR + 2, IDB_VIEW_IMAGES, kDumpImageButtons},
    {IDR_VIEW_TOOLBAR + 3, IDB_VIEW_IMAGES, kTerminalImageButtons},
    {IDR_VIEW_TOOLBAR + 4, IDB_VIEW_IMAGES, kModbusImageButtons},
};

// --- Icons of the commands -----------------------------------------------------
// The per-view commands share the images of the view toolbars' one strip.
#define KV_VIEW_ICONS(k)                                                                                \
  {ID_VIEW_EXPORT + (k), "export"}, {ID_VIEW_REDIRECT + (k), "redirect"}, {ID_VIEW_COPY + (k), "copy"}, \
      {ID_VIEW_CLEAR + (k), "clear"}, {ID_VIEW_MINIMIZE + (k), "minimize"}, {                           \
    ID_VIEW_CLOSE + (k), "close_view"                                                                   \
  }
// Several commands share one icon name: ID_EDIT_COPY and every ID_VIEW_COPY + k map to "copy".
// CommandIconName takes the first match, so a command listed twice gets only its first icon.
constexpr CommandIconEntry kCommandIcons[] = {
    {ID_FILE_NEW, "new_session"},
    {ID_FILE_OPEN, "open_session"},
    {ID_FILE_SAVE, "save_session"},
    {ID_FILE_CLOSE, "close_session"},
    {ID_EDIT_COPY, "copy"},
    {ID_MONITORING_START, "start"},
    {ID_MONITORING_PAUSE, "pause"},
    {ID_MONITORING_STOP, "stop"},
    {ID_VIEW_SHOW + 0, "view_table"},
    {ID_VIEW_SHOW + 1, "view_line"},
    {ID_VIEW_SHOW + 2, "view_dump"},
    {ID_VIEW_SHOW + 3, "view_terminal"},
    {ID_VIEW_SHOW + 4, "view_modbus"},
    {ID_FILTERS_TOGGLE, "filters_toggle"},
    {ID_FILTERS_EDIT, "filters_edit"},
    {ID_EDIT_CLEAR_ALL, "clear_all"},
    {ID_EDIT_FIND, "find"},
    {ID_EDIT_FIND_NEXT, "find_next"},
    {ID_APP_ABOUT, "about"},
    {ID_HELP_MANUAL, "manual"},
    {ID_HELP_HOMEPAGE, "homepage"},
    {ID_FILTER_THIS_ENTRY, "filter_entry"},
    {ID_EXPORT_TO, "export"},
    {ID_REDIRECT_TO_FILE, "redirect"},
    {ID_MINIMIZE_VIEW, "minimize"},
    {ID_CLOSE_VIEW, "close_view"},
    {ID_EDIT_CLEAR, "clear"},
    KV_VIEW_ICONS(0),
    KV_VIEW_ICONS(1),
    KV_VIEW_ICONS(2),
    KV_VIEW_ICONS(3),
    KV_VIEW_ICONS(4),
};
#undef KV_VIEW_ICONS

// The F-key range assumes kVkF1 to kVkF12 are consecutive: kVkF1 + 2 gives "F3" and kVkF1 + 4
// gives "F5". Any other unlisted key is taken as its own character, so 'X' gives "X".
std::wstring KeyName(int key) {
  if (key >= kVkF1 && key <= kVkF12) return L"F" + std::to_wstring(key - kVkF1 + 1);
  if (key == kVkDelete) return L"Del";
  if (key == kVkUp) return L"Up";
  if (key == kVkDown) return L"Down";
  return std::wstring(1, static_cast<wchar_t>(key));
}

}  // namespace

// Each accessor hands out a reference to a constexpr table with static storage, valid for the
// whole program.
const MenuResource& MainMenu() { return kMainMenu; }
const MenuResource& SessionMenu() { return kSessionMenu; }
const MenuResource& ToolbarListMenu() { return kToolbarListMenu; }

// Bounds checked because index 5 of kSessionView is the separator and later entries are not view
// popups; the result points into the static table.
const MenuItem* ViewPopup(int viewKind) {
  if (viewKind < 0 || viewKind > 4) return nullptr;
  return &kSessionView[viewKind];
}

// Index 2 of kMainPopups is the Help popup wrapping kHelp.
const MenuItem& HelpPopup() { return kMainPopups[2]; }

// Linear search by resource id; null for an unknown id. IDR_VIEW_CONTEXT and IDR_LINE_CONTEXT give
// distinct items over the same children.
const MenuItem* ContextMenu(int menuId) {
  for (const MenuItem& menu : kContextMenus) {
    if (menu.id == menuId) return &menu;
  }
  return nullptr;
}

// The view points into the caller's text, so it lives as long as that text does. "&New
// session\tCtrl+N" gives "&New session", the mnemonic kept; text without a tab comes back whole.
std::wstring_view MenuLabel(const wchar_t* text) {
  if (text == nullptr) return {};
  std::wstring_view t(text);
  return t.substr(0, t.find(L'\t'));
}

// "S&top\tShift+F5" gives "Shift+F5"; text without a tab gives an empty view.
std::wstring_view MenuAccelSuffix(const wchar_t* text) {
  if (text == nullptr) return {};
  std::wstring_view t(text);
  const std::size_t tab = t.find(L'\t');
  return tab == std::wstring_view::npos ? std::wstring_view{} : t.substr(tab + 1);
}

// Both spans view static arrays.
std::span<const Accelerator> MainAccelerators() { return kAccelerators; }
std::span<const Accelerator> CompareAccelerators() { return kCompareAccelerators; }

// Modifiers come in the fixed order Ctrl, Alt, Shift whatever the flag order, and ACCEL_NONE adds
// nothing. {ACCEL_SHIFT, kVkF1 + 4} gives "Shift+F5" and {ACCEL_CTRL, kVkDelete} gives "Ctrl+Del",
// equal to what MenuAccelSuffix gives for the Stop and Clear All items.
std::wstring AcceleratorText(const Accelerator& accelerator) {
  std::wstring text;
  if (accelerator.modifiers & ACCEL_CTRL) text += L"Ctrl+";
  if (accelerator.modifiers & ACCEL_ALT) text += L"Alt+";
  if (accelerator.modifiers & ACCEL_SHIFT) text += L"Shift+";
  return text + KeyName(accelerator.key);
}

// The standard toolbar lives apart from the image toolbars that ImageToolbars returns.
const ToolbarResource& StandardToolbar() { return kStandardToolbar; }
std::span<const ToolbarResource> ImageToolbars() { return kImageToolbars; }

// True for the five view-show buttons, ID_VIEW_SHOW + 0 to + 4, and About; ID_VIEW_SHOW + 5 gives
// false.
bool IsDropDownButton(int command) {
  return (command >= ID_VIEW_SHOW && command <= ID_VIEW_SHOW + 4) || command == ID_APP_ABOUT;
}

// The span views the static table, in its written order.
std::span<const CommandIconEntry> CommandIcons() { return kCommandIcons; }

// Linear scan returning the first matching entry's name, or null for a command without an icon.
const char* CommandIconName(int command) {
  for (const CommandIconEntry& e : kCommandIcons) {
    if (e.command == command) return e.icon;
  }
  return nullptr;
}

// The static array outlives every caller, so the span stays valid; five names in this order.
std::span<const char* const> PreferencesTreeIcons() {
  static constexpr const char* kIcons[] = {"prefs_windows", "prefs_timestamp", "prefs_data", "prefs_send",
                                           "prefs_aliases"};
  return kIcons;
}

// Exact, case-sensitive match on the name; an unknown name gives an empty view.
std::string_view IconSvg(std::string_view name) {
  for (const EmbeddedIcon& icon : EmbeddedIcons()) {
    if (name == icon.name) return icon.svg;
  }
  return {};
}

}  // namespace res
