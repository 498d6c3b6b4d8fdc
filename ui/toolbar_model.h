// The main window's toolbars as plain data: the "Standard" toolbar and up to ten
// user toolbars, their buttons and visibility, the commands a toolbar may hold
// (taken from the menus, by category), the toolbar list popup, and the layout
// text kept in the user's registry hive. The window half is ui/toolbar_host.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/commands.h"
#include "resources/resource.h"

// --- Commands a toolbar may hold ---------------------------------------------

struct ToolbarCommand {
  int command = 0;        // the id menus and toolbars use (resource.h)
  std::wstring name;      // as a button's tooltip and the customisation list show it
  std::wstring category;  // the menu it comes from, without its "&"
};

// Every command of the menus, once, in menu order; the recent files and the
// toolbar list's own entries are not commands of their own.
const std::vector<ToolbarCommand>& ToolbarCommands();
// The categories in menu order ("Session", "Edit", ...), then kAllCommands.
std::vector<std::wstring> ToolbarCategories();
inline constexpr const wchar_t* kAllCommands = L"All Commands";
// The commands of one category (every command for kAllCommands).
std::vector<ToolbarCommand> ToolbarCommandsOf(std::wstring_view category);
// Null for a command no menu has.
const ToolbarCommand* FindToolbarCommand(int command);

// --- The toolbars ------------------------------------------------------------

inline constexpr int kStandardToolbarId = res::AFX_IDW_TOOLBAR;
inline constexpr int kUserToolbarFirstId = res::ID_USER_TOOLBAR_FIRST;
inline constexpr int kMaxUserToolbars = res::kUserToolbarCount;
inline constexpr std::size_t kMaxToolbarNameLength = 255;
inline constexpr const wchar_t* kStandardToolbarListText = L"Standard Toolbar";

struct ToolButton {
  int command = res::kSeparator;  // kSeparator for a separator
  // Drops a menu down: the view buttons and About of the standard toolbar as
  // its reset makes them; a command added by the user is a plain button.
  bool dropDown = false;
  bool operator==(const ToolButton&) const = default;
};

struct Toolbar {
  int id = 0;  // kStandardToolbarId, or kUserToolbarFirstId + n
  std::wstring name;
  bool visible = true;
  std::vector<ToolButton> buttons;
  bool operator==(const Toolbar&) const = default;
};

bool IsUserToolbarId(int id);
// The toggle command of a toolbar (59392 for the standard one, 32793 + n for
// user toolbar n) and the toolbar a toggle command stands for; 0 for neither.
int ToggleCommandOf(int toolbarId);
int ToolbarOfToggle(int command);

struct ToggleState {
  bool enabled = false;
  bool checked = false;
  bool operator==(const ToggleState&) const = default;
};

// One entry of the toolbar list popup (menu 131).
struct ToolbarListEntry {
  bool separator = false;
  int command = 0;
  std::wstring text;
  bool checkable = false;
  bool checked = false;
  bool operator==(const ToolbarListEntry&) const = default;
};

class ToolbarSet {
 public:
  // The standard toolbar as its reset makes it, and no user toolbars.
  ToolbarSet();

  // The standard toolbar first, then the user toolbars by id.
  const std::vector<Toolbar>& Bars() const { return m_bars; }
  const Toolbar* Find(int toolbarId) const;
  int UserToolbarCount() const { return static_cast<int>(m_bars.size()) - 1; }

  // Each edit answers false and changes nothing when it is refused: an unknown
  // toolbar or command, a position outside the bar, a command the bar holds
  // already, an eleventh user toolbar, an empty or overlong name.
  bool AddButton(int toolbarId, int command, std::size_t position);
  bool AddSeparator(int toolbarId, std::size_t position);
  bool RemoveButton(int toolbarId, std::size_t index);
  bool MoveButton(int toolbarId, std::size_t from, std::size_t to);
  // The new toolbar's id (the lowest free one); it is empty and visible.
  std::optional<int> CreateToolbar(const std::wstring& name);
  bool RenameToolbar(int toolbarId, const std::wstring& name);
  bool DeleteToolbar(int toolbarId);
  // The standard toolbar only: the buttons of resource 128, with the five view
  // buttons and About dropping down their menus.
  bool ResetToolbar(int toolbarId);
  bool SetVisible(int toolbarId, bool visible);

  // A name for the next new toolbar: "Custom n", the lowest n no toolbar has.
  std::wstring NextToolbarName() const;

  // The update of a toggle command: disabled when its toolbar does not exist,
  // else enabled and checked while visible.
  ToggleState ToggleStateOf(int command) const;
  // Menu 131 as it shows now: the standard toolbar and the user toolbars that
  // exist under their names, checked while visible, a separator, "&Customize...".
  std::vector<ToolbarListEntry> ListEntries() const;

  bool operator==(const ToolbarSet&) const = default;

  // Toolbars read back from a stored layout that has been checked whole: the
  // standard toolbar first, then user toolbars by id, each id once.
  static ToolbarSet FromBars(std::vector<Toolbar> bars);

 private:
  Toolbar* FindMutable(int toolbarId);
  std::vector<Toolbar> m_bars;
};

// The buttons of resource 128 as the reset makes them.
std::vector<ToolButton> StandardToolbarButtons();

// --- The stored layout ---------------------------------------------------------
// A REG_SZ value of lines, each ending in "\n":
//   "Kestrova toolbars 1"                         the header
//   "<id>\t<shown 0|1>\t<name>\t<buttons>"         one per toolbar, the standard one first
//   "end"                                          the last line
// <buttons> are the commands' own numbers (resource.h's originals) separated by
// ",", 0 for a separator, "*" after a button that drops down; the standard
// toolbar's name is empty. In a name "\\", "\t" and "\n" stand for a backslash,
// a tab and a line feed.

inline constexpr const wchar_t* kToolbarLayoutKey = L"Software\\Norvane\\Kestrova\\Kestrova\\Settings";
inline constexpr const wchar_t* kToolbarLayoutValue = L"Toolbars";

std::wstring FormatToolbarLayout(const ToolbarSet& set);
// Nothing for a text that is not a whole layout: a missing header or end, a
// malformed line, an unknown toolbar or command, a command twice on a bar, a
// standard toolbar missing or repeated, a name empty or too long.
std::optional<ToolbarSet> ParseToolbarLayout(std::wstring_view text);

// The layout kept in the current user's hive; the default set when there is
// none or it cannot be trusted. Storing answers false when the hive refused.
ToolbarSet LoadToolbarLayout();
bool StoreToolbarLayout(const ToolbarSet& set);
