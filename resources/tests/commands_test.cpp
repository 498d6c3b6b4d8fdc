// The menu, accelerator and toolbar tables hang together (ids unique, every
// toolbar and accelerator command reachable from a menu, keys agreeing with the
// menu texts), hold the program's own texts, and every command icon is an
// embedded, well-formed 16 x 16 SVG.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/commands.h"
#include "resources/resource.h"
#include "resources/strings.h"

namespace {

using res::MenuItem;
using res::MenuItemKind;

// Every item of a menu resource, depth first, with the labels of the popups above it.
struct FoundItem {
  // Points into the menu resource being walked, so it is only valid while that resource is.
  const MenuItem* item;
  // Labels of the enclosing popups, outermost first; a top-level popup gets an empty path.
  std::vector<std::wstring> path;
};

// Pre-order walk: a popup is recorded with the path above it, then its label is pushed while its
// children are visited and popped afterwards. For View > Toolbars > a placeholder, the
// placeholder's path is {"&View", "&Toolbars"}.
void Collect(std::span<const MenuItem> items, std::vector<std::wstring>& path, std::vector<FoundItem>& out) {
  for (const MenuItem& item : items) {
    out.push_back({&item, path});
    if (item.kind == MenuItemKind::Popup) {
      path.emplace_back(item.text);
      Collect(item.children, path, out);
      path.pop_back();
    }
  }
}

// Starts from the menu's top-level popups with an empty path, so every item of every depth appears
// once in walk order.
std::vector<FoundItem> AllItems(const res::MenuResource& menu) {
  std::vector<FoundItem> out;
  std::vector<std::wstring> path;
  Collect(menu.popups, path, out);
  return out;
}

// The command items (not separators or popups) of a menu, by id.
std::multimap<int, const MenuItem*> Commands(const res::MenuResource& menu) {
  // A multimap keeps every occurrence of an id, which lets the uniqueness test see repeats that a
  // map would drop. ToolbarList placeholders count as commands here.
  std::multimap<int, const MenuItem*> ids;
  for (const FoundItem& f : AllItems(menu)) {
    if (f.item->kind != MenuItemKind::Separator && f.item->kind != MenuItemKind::Popup) {
      ids.emplace(f.item->id, f.item);
    }
  }
  return ids;
}

// Built once and returned by reference; the main, session and toolbar-list menus are the three
// every menu-wide check covers.
const std::vector<const res::MenuResource*>& AllMenus() {
  static const std::vector<const res::MenuResource*> menus{&res::MainMenu(), &res::SessionMenu(),
                                                           &res::ToolbarListMenu()};
  return menus;
}

// The standard bar comes first, then each image toolbar in the order ImageToolbars gives them.
std::vector<const res::ToolbarResource*> AllToolbars() {
  std::vector<const res::ToolbarResource*> bars{&res::StandardToolbar()};
  for (const res::ToolbarResource& t : res::ImageToolbars()) bars.push_back(&t);
  return bars;
}

// True when any of the three menus holds the id at any depth; the command maps are rebuilt on each
// call.
bool InAnyMenu(int id) {
  for (const res::MenuResource* menu : AllMenus()) {
    if (Commands(*menu).count(id) != 0) return true;
  }
  return false;
}

// The ids of a popup's commands in order, separators as 0, a submenu as -1
// followed by its own commands.
std::vector<int> Flatten(std::span<const MenuItem> items) {
  // For items A, separator, submenu {B, C}, the result is {A, 0, -1, B, C}. Separators yield 0
  // only because they carry id 0, which the separator test checks. No marker ends a submenu, so
  // items after it read as if inside it.
  std::vector<int> ids;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItemKind::Popup) {
      ids.push_back(-1);
      for (int id : Flatten(item.children)) ids.push_back(id);
    } else {
      ids.push_back(item.id);
    }
  }
  return ids;
}

// Walks nested commands too, so the same id in two popups of one menu fails. Id 0 is rejected
// because separators use it, and a menu without commands fails.
TEST(MenuTables, IdsAreUniqueWithinEachMenu) {
  for (const res::MenuResource* menu : AllMenus()) {
    std::set<int> seen;
    for (const auto& [id, item] : Commands(*menu)) {
      EXPECT_NE(id, 0) << "menu " << menu->id;
      EXPECT_TRUE(seen.insert(id).second) << "menu " << menu->id << " repeats " << id;
    }
    EXPECT_FALSE(seen.empty()) << "menu " << menu->id;
  }
}

// ASSERT in the default branch ends the test on a null text before MenuLabel reads it; every other
// kind is a command that must have a non-empty label.
TEST(MenuTables, SeparatorsAndPopupsCarryNoCommandAndCommandsHaveText) {
  for (const res::MenuResource* menu : AllMenus()) {
    for (const FoundItem& f : AllItems(*menu)) {
      switch (f.item->kind) {
        case MenuItemKind::Separator:
          EXPECT_EQ(f.item->id, 0);
          break;
        case MenuItemKind::Popup:
          EXPECT_EQ(f.item->id, 0);
          EXPECT_NE(f.item->text, nullptr);
          EXPECT_FALSE(f.item->children.empty()) << "empty popup in menu " << menu->id;
          break;
        case MenuItemKind::ToolbarList:
          EXPECT_EQ(f.item->id, res::ID_VIEW_TOOLBARS);
          break;
        default:
          ASSERT_NE(f.item->text, nullptr) << f.item->id;
          EXPECT_FALSE(res::MenuLabel(f.item->text).empty()) << f.item->id;
      }
    }
  }
}

// Only the top-level labels are compared, in menu-bar order; nested popups are not part of this
// check.
TEST(MenuTables, TopLevelPopupsInBarOrder) {
  auto labels = [](const res::MenuResource& m) {
    std::vector<std::wstring> out;
    for (const MenuItem& p : m.popups) out.emplace_back(p.text);
    return out;
  };
  EXPECT_EQ(labels(res::MainMenu()), (std::vector<std::wstring>{L"&Session", L"&View", L"&Help"}));
  EXPECT_EQ(labels(res::SessionMenu()),
            (std::vector<std::wstring>{L"&Session", L"&Edit", L"&View", L"&Monitoring", L"&Window", L"&Help"}));
  EXPECT_EQ(res::MainMenu().id, 128);
  EXPECT_EQ(res::SessionMenu().id, 7200);
  EXPECT_EQ(res::ToolbarListMenu().id, 131);
}

// The menu is named by its getter, so each case points at the resource without copying it.
struct TextCase {
  const res::MenuResource& (*menu)();
  int id;
  const wchar_t* text;
  MenuItemKind kind;
};

TEST(MenuTables, TextsAndKindsOfTheProgram) {
  const TextCase cases[] = {
      {res::MainMenu, 57601, L"&Open session\tCtrl+O", MenuItemKind::Command},
      {res::SessionMenu, 57601, L"&Open session...\tCtrl+O", MenuItemKind::Command},
      {res::MainMenu, 57664, L"&About Kestrova...", MenuItemKind::Command},
      {res::MainMenu, 156, L"&Check for newer version", MenuItemKind::Command},
      {res::MainMenu, 57665, L"E&xit", MenuItemKind::Command},
      {res::SessionMenu, 57604, L"Save session &As...", MenuItemKind::Command},
      {res::SessionMenu, 2137, L"Clear &All\tCtrl+Del", MenuItemKind::Command},
      {res::SessionMenu, 57632, L"Cl&ear\tCtrl+X", MenuItemKind::Command},
      {res::SessionMenu, 2144, L"S&top\tShift+F5", MenuItemKind::Command},
      {res::SessionMenu, 153, L"&Pause", MenuItemKind::Check},
      {res::SessionMenu, 2151, L"Switch the filters on/off", MenuItemKind::Check},
      {res::SessionMenu, 4027, L"Redirect to file", MenuItemKind::Check},
      {res::SessionMenu, 4041, L"Export raw data to...", MenuItemKind::Command},
      {res::SessionMenu, 4042, L"Redirect raw data to file", MenuItemKind::Check},
      {res::SessionMenu, 2141, L"Modbus ASCII", MenuItemKind::Radio},
      {res::SessionMenu, 32861, L"Monitor slave device", MenuItemKind::Check},
      {res::SessionMenu, 7210, L"Send dialog", MenuItemKind::Check},
      {res::SessionMenu, 57651, L"&Tile", MenuItemKind::Command},
      {res::SessionMenu, 32823, L"&Windows...", MenuItemKind::Command},
      {res::ToolbarListMenu, 59392, L"Standard Toolbar", MenuItemKind::Check},
      {res::ToolbarListMenu, 32802, L"<User Toolbar>", MenuItemKind::Check},
      {res::ToolbarListMenu, 32770, L"&Customize...", MenuItemKind::Command},
  };
  // The table's numbers go through res::WindowId before lookup, so cases hold those numbers and
  // the lookup uses the ids the menus carry. STREQ compares contents, not pointers.
  for (const TextCase& c : cases) {
    auto ids = Commands(c.menu());
    auto it = ids.find(res::WindowId(c.id));
    ASSERT_NE(it, ids.end()) << c.id;
    EXPECT_STREQ(it->second->text, c.text) << c.id;
    EXPECT_EQ(it->second->kind, c.kind) << c.id;
  }
}

// ViewPopup(k) must be the very object in the session menu's View popup, not an equal copy. The
// expected ids are built per kind: kind 3 adds the raw export and redirect group, kind 4 adds the
// RTU/ASCII submenu (-1 then its ids) and the slave command.
TEST(MenuTables, PopupsOfTheViewsFollowTheirKind) {
  for (int k = 0; k < 5; ++k) {
    const MenuItem* popup = res::ViewPopup(k);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup, &res::SessionMenu().popups[2].children[k]) << "the View popup's entry " << k;
    std::vector<int> expected{res::ID_VIEW_SHOW + k, res::ID_VIEW_EXPORT + k, res::ID_VIEW_REDIRECT + k, 0};
    if (k == 3) expected.insert(expected.end(), {res::ID_TERMINAL_EXPORT_RAW, res::ID_TERMINAL_REDIRECT_RAW, 0});
    expected.insert(expected.end(), {res::ID_VIEW_COPY + k, res::ID_VIEW_CLEAR + k, 0});
    if (k == 4)
      expected.insert(expected.end(), {-1, res::ID_MODBUS_RTU, res::ID_MODBUS_ASCII, res::ID_MODBUS_SLAVE, 0});
    expected.insert(expected.end(), {res::ID_VIEW_MINIMIZE + k, res::ID_VIEW_CLOSE + k});
    EXPECT_EQ(Flatten(popup->children), expected) << "view kind " << k;
  }
  // Kinds outside 0 to 4 give null, on both sides.
  EXPECT_EQ(res::ViewPopup(-1), nullptr);
  EXPECT_EQ(res::ViewPopup(5), nullptr);
  EXPECT_STREQ(res::ViewPopup(0)->text, L"&Table view");
  EXPECT_STREQ(res::ViewPopup(4)->text, L"Modbus view");
  // Index 7 of the Modbus popup is the submenu: show, export, redirect, separator, copy, clear and
  // separator take indices 0 to 6.
  EXPECT_STREQ(res::ViewPopup(4)->children[7].text, L"Switch between Modbus RTU/ASCII");
}

TEST(MenuTables, ContextMenusOfTheViews) {
  // (id, text) in order; 0 stands for a separator.
  const std::vector<std::pair<int, std::wstring>> table{
      {res::ID_EDIT_COPY, L"&Copy"},
      {res::ID_PAIR, L"&Pair"},
      {0, L""},
      {res::ID_EXPORT_TO, L"Export to..."},
      {res::ID_REDIRECT_TO_FILE, L"Redirect to file"},
      {0, L""},
      {res::ID_EDIT_CLEAR, L"Clear &View"},
      {0, L""},
      {res::ID_FILTER_THIS_ENTRY, L"Filter this &entry"},
      {res::ID_FILTER_ONLY_THIS, L"Filter only this"},
      {0, L""},
      {res::ID_FILTERS_TOGGLE, L"Switch the filters on/off"},
      {res::ID_FILTERS_EDIT, L"Edit Filters..."},
      {0, L""},
      {res::ID_MINIMIZE_VIEW, L"Minimize"},
      {res::ID_CLOSE_VIEW, L"Close"},
  };
  // A missing context menu yields an empty list, so the comparison fails instead of dereferencing
  // null. Separators and popups with null text compare as empty strings.
  auto items = [](int menuId) {
    std::vector<std::pair<int, std::wstring>> out;
    const MenuItem* menu = res::ContextMenu(menuId);
    if (menu == nullptr) return out;
    for (const MenuItem& item : menu->children) {
      out.emplace_back(item.id, item.text != nullptr ? item.text : L"");
    }
    return out;
  };
  EXPECT_EQ(items(res::IDR_TABLE_CONTEXT), table);
  // 224 is the table's without "&Pair"; the line view's 225 holds 224's items.
  std::vector<std::pair<int, std::wstring>> view = table;
  // Drops index 1, the Pair entry, leaving 15 items.
  view.erase(view.begin() + 1);
  EXPECT_EQ(items(res::IDR_VIEW_CONTEXT), view);
  EXPECT_EQ(items(res::IDR_LINE_CONTEXT), view);
  // The redirect item shows whether the view redirects.
  EXPECT_EQ(res::ContextMenu(res::IDR_VIEW_CONTEXT)->children[3].kind, MenuItemKind::Check);
  // 226: 224's items with the raw export and redirect between separators after Redirect.
  std::vector<std::pair<int, std::wstring>> terminal = view;
  // Index 5 of the reduced list is Clear, so the raw items land after the separator that follows
  // Redirect, and a new separator divides them from Clear.
  terminal.insert(terminal.begin() + 5, {{res::ID_TERMINAL_EXPORT_RAW, L"Export raw data to..."},
                                         {res::ID_TERMINAL_REDIRECT_RAW, L"Redirect raw data to file"},
                                         {0, L""}});
  EXPECT_EQ(items(res::IDR_TERMINAL_CONTEXT), terminal);
  // The raw commands map back to 4041 and 4042, the numbers the session menu cases above use.
  EXPECT_EQ(res::OriginalId(res::ID_TERMINAL_EXPORT_RAW), 4041);
  EXPECT_EQ(res::OriginalId(res::ID_TERMINAL_REDIRECT_RAW), 4042);
  // Index 6 is the raw redirect: the raw export took index 5.
  EXPECT_EQ(res::ContextMenu(res::IDR_TERMINAL_CONTEXT)->children[6].kind, MenuItemKind::Check);
  // 227: 224's items with the mode popup and the slave command before Minimize.
  std::vector<std::pair<int, std::wstring>> modbus = view;
  // end() - 2 is Minimize in the 15-item list, so the popup lands at 13 and the slave command at
  // 14, the indices checked next.
  modbus.insert(modbus.end() - 2,
                {{0, L"Switch between Modbus RTU/ASCII"}, {res::ID_MODBUS_SLAVE, L"Monitor slave device"}, {0, L""}});
  EXPECT_EQ(items(res::IDR_MODBUS_CONTEXT), modbus);
  // The list above compares only top-level items; the popup's own radio children are checked here.
  const MenuItem& modes = res::ContextMenu(res::IDR_MODBUS_CONTEXT)->children[13];
  ASSERT_EQ(modes.children.size(), 2u);
  EXPECT_EQ(modes.children[0].id, 2140);
  EXPECT_EQ(modes.children[1].id, 2141);
  EXPECT_EQ(modes.children[0].kind, MenuItemKind::Radio);
  EXPECT_EQ(res::ContextMenu(res::IDR_MODBUS_CONTEXT)->children[14].kind, MenuItemKind::Check);
  // Monitor slave device keeps 32861, the number of the compare dialog's Next
  // Difference, which lives only in the dialog's own accelerators.
  EXPECT_EQ(res::OriginalId(res::ID_MODBUS_SLAVE), 32861);
  // One number serves both commands.
  EXPECT_EQ(res::ID_MODBUS_SLAVE, res::ID_COMPARE_NEXT_DIFF);
}

TEST(MenuTables, HelpPopupIsTheMainMenusAndTheSessionMenuShowsTheSame) {
  const MenuItem& help = res::HelpPopup();
  EXPECT_STREQ(help.text, L"&Help");
  // The last entry goes through WindowId like the About case of the text table.
  EXPECT_EQ(Flatten(help.children), (std::vector<int>{2132, 154, 156, 0, res::WindowId(57664)}));
  // Only the flattened ids are compared, so the session menu's Help popup may differ in texts.
  EXPECT_EQ(Flatten(res::SessionMenu().popups.back().children), Flatten(help.children));
}

// Exactly one placeholder per menu, and only under View > Toolbars; a second one anywhere fails
// the count.
TEST(MenuTables, ToolbarListStandsInBothViewMenus) {
  for (const res::MenuResource* menu : {&res::MainMenu(), &res::SessionMenu()}) {
    int placeholders = 0;
    for (const FoundItem& f : AllItems(*menu)) {
      if (f.item->kind != MenuItemKind::ToolbarList) continue;
      ++placeholders;
      EXPECT_EQ(f.path, (std::vector<std::wstring>{L"&View", L"&Toolbars"})) << "menu " << menu->id;
    }
    EXPECT_EQ(placeholders, 1) << "menu " << menu->id;
  }
}

// ASSERT_GE guards the end() - 3 below from reaching before the start. The first popup must end
// with the first recent-file entry, a separator and Exit.
TEST(MenuTables, RecentFilesSitBeforeExit) {
  for (const res::MenuResource* menu : {&res::MainMenu(), &res::SessionMenu()}) {
    std::vector<int> ids = Flatten(menu->popups[0].children);
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<int>(ids.end() - 3, ids.end()),
              (std::vector<int>{res::ID_FILE_MRU_FILE1, 0, res::ID_APP_EXIT}))
        << "menu " << menu->id;
  }
}

// --- Accelerators ---------------------------------------------------------------

TEST(Accelerators, KeysAreUniqueAndEveryCommandIsInAMenu) {
  // Keys are compared through their text, so a repeat is found only if AcceleratorText renders
  // each distinct key differently. Every accelerated command must also be reachable from a menu.
  std::set<std::wstring> keys;
  for (const res::Accelerator& a : res::MainAccelerators()) {
    EXPECT_TRUE(keys.insert(res::AcceleratorText(a)).second) << "key used twice";
    EXPECT_TRUE(InAnyMenu(a.command)) << a.command;
  }
  EXPECT_FALSE(keys.empty());
}

// The compare dialog's keys and commands must match exactly and in this order.
TEST(Accelerators, TheCompareDialogHasATableOfItsOwn) {
  std::vector<std::wstring> keys;
  std::vector<int> commands;
  for (const res::Accelerator& a : res::CompareAccelerators()) {
    keys.push_back(res::AcceleratorText(a));
    commands.push_back(a.command);
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Ctrl+F", L"F3", L"Alt+Up", L"Alt+Down"}));
  EXPECT_EQ(commands, (std::vector<int>{res::ID_EDIT_FIND, res::ID_EDIT_FIND_NEXT, res::ID_COMPARE_PREV_DIFF,
                                        res::ID_COMPARE_NEXT_DIFF}));
  EXPECT_EQ(res::OriginalId(res::ID_COMPARE_PREV_DIFF), 32860);
  // Next Difference and the Modbus view's slave command are one number; the
  // dialog's table is its own, so the main window's keys never reach it.
  EXPECT_EQ(res::OriginalId(res::ID_COMPARE_NEXT_DIFF), 32861);
  EXPECT_EQ(res::ID_COMPARE_NEXT_DIFF, res::ID_MODBUS_SLAVE);
  // The main table must not hold either compare command, so its keys never trigger them.
  for (const res::Accelerator& a : res::MainAccelerators()) {
    EXPECT_NE(a.command, res::ID_COMPARE_NEXT_DIFF);
    EXPECT_NE(a.command, res::ID_COMPARE_PREV_DIFF);
  }
}

TEST(Accelerators, AgreeWithTheKeysTheMenusShow) {
  // One command may have several keys; all of their texts are kept, in table order.
  std::map<int, std::vector<std::wstring>> keysOf;
  for (const res::Accelerator& a : res::MainAccelerators()) keysOf[a.command].push_back(res::AcceleratorText(a));
  int suffixes = 0;
  for (const res::MenuResource* menu : AllMenus()) {
    for (const auto& [id, item] : Commands(*menu)) {
      // The suffix is the text after the tab; items without one are skipped, and at least one must
      // have one so the loop is not vacuous.
      const std::wstring_view suffix = res::MenuAccelSuffix(item->text);
      if (suffix.empty()) continue;
      ++suffixes;
      auto found = keysOf.find(id);
      ASSERT_NE(found, keysOf.end()) << "menu " << menu->id << " shows a key for " << id << " that no accelerator has";
      EXPECT_NE(std::find(found->second.begin(), found->second.end(), suffix), found->second.end())
          << "menu " << menu->id << " shows another key for " << id;
    }
  }
  EXPECT_GT(suffixes, 0);
  // Every accelerated command that a menu names with a key shows that very key;
  // only cascade and tile go without one.
  for (const auto& [command, keys] : keysOf) {
    // Every accelerated command must sit in the session menu, and its shown key must be the first
    // key the table lists for it.
    auto ids = Commands(res::SessionMenu());
    auto it = ids.find(command);
    ASSERT_NE(it, ids.end()) << command;
    const std::wstring_view suffix = res::MenuAccelSuffix(it->second->text);
    // These two must show no key even though they have accelerators.
    if (command == res::ID_WINDOW_CASCADE || command == res::ID_WINDOW_TILE_HORZ) {
      EXPECT_TRUE(suffix.empty()) << command;
    } else {
      EXPECT_EQ(std::wstring(suffix), keys.front()) << command;
    }
  }
}

TEST(Accelerators, TextOfAKey) {
  struct Case {
    res::Accelerator accelerator;
    const wchar_t* text;
  };
  // Function keys are counted from kVkF1, as F1 + 2 giving F3 and F1 + 4 giving F5 show.
  const Case cases[] = {
      {{res::ACCEL_CTRL, 'X', 0}, L"Ctrl+X"},
      {{res::ACCEL_NONE, res::kVkF1 + 2, 0}, L"F3"},
      {{res::ACCEL_SHIFT, res::kVkF1 + 4, 0}, L"Shift+F5"},
      {{res::ACCEL_CTRL, res::kVkDelete, 0}, L"Ctrl+Del"},
      {{res::ACCEL_ALT, 'T', 0}, L"Alt+T"},
      {{res::ACCEL_NONE, res::kVkF12, 0}, L"F12"},
  };
  for (const Case& c : cases) EXPECT_EQ(res::AcceleratorText(c.accelerator), c.text);
}

TEST(Accelerators, MenuLabelAndSuffix) {
  struct Case {
    const wchar_t* text;
    const wchar_t* label;
    const wchar_t* suffix;
  };
  // A trailing tab with nothing after it gives the label without the tab and an empty suffix. A
  // null text gives an empty label.
  const Case cases[] = {
      {L"&New session\tCtrl+N", L"&New session", L"Ctrl+N"},
      {L"Find &next\tF3", L"Find &next", L"F3"},
      {L"Send dialog", L"Send dialog", L""},
      {L"odd\t", L"odd", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(res::MenuLabel(c.text), c.label);
    EXPECT_EQ(res::MenuAccelSuffix(c.text), c.suffix);
  }
  EXPECT_TRUE(res::MenuLabel(nullptr).empty());
}

// --- Toolbars -----------------------------------------------------------------------

TEST(Toolbars, CommandsAreUniqueAndEveryIdIsOneWxTakes) {
  for (const res::ToolbarResource* bar : AllToolbars()) {
    // Toolbar ids, button commands, menu ids and accelerator commands must all lie outside the
    // reserved range and below kMenuIdLimit.
    EXPECT_TRUE(bar->id < res::kReservedLowest || bar->id > res::kReservedHighest) << bar->id;
    EXPECT_LT(bar->id, res::kMenuIdLimit) << bar->id;
    std::set<int> seen;
    for (const res::ToolbarButton& b : bar->buttons) {
      // Separators are exempt from the uniqueness and name checks; ASSERT stops before a null name
      // is turned into a wstring.
      if (b.command == res::kSeparator) continue;
      EXPECT_TRUE(seen.insert(b.command).second) << "toolbar " << bar->id << " repeats " << b.command;
      EXPECT_TRUE(b.command < res::kReservedLowest || b.command > res::kReservedHighest) << b.command;
      EXPECT_LT(b.command, res::kMenuIdLimit) << b.command;
      ASSERT_NE(b.name, nullptr);
      EXPECT_NE(std::wstring(b.name), L"");
    }
  }
  for (const res::MenuResource* menu : AllMenus()) {
    for (const auto& [id, item] : Commands(*menu)) {
      EXPECT_TRUE(id < res::kReservedLowest || id > res::kReservedHighest) << id;
      EXPECT_LT(id, res::kMenuIdLimit) << id;
    }
  }
  for (const res::Accelerator& a : res::MainAccelerators()) EXPECT_LT(a.command, res::kMenuIdLimit) << a.command;
}

TEST(Toolbars, StandardGroupsSeparatorsAndDropDowns) {
  const res::ToolbarResource& bar = res::StandardToolbar();
  EXPECT_EQ(bar.id, 128);
  // Starts with one empty group; each separator opens a new one and each button adds to the last.
  // A leading, trailing or doubled separator would show up as a 0 in the list.
  std::vector<int> groups{0};
  std::set<int> dropDowns;
  for (const res::ToolbarButton& b : bar.buttons) {
    if (b.command == res::kSeparator) {
      groups.push_back(0);
    } else {
      ++groups.back();
      if (res::IsDropDownButton(b.command)) dropDowns.insert(b.command);
    }
  }
  // New, Open, Save, Close | Copy | Start, Pause, Stop | five views | filters, clear | find | About.
  EXPECT_EQ(groups, (std::vector<int>{4, 1, 3, 5, 3, 2, 1}));
  EXPECT_EQ(dropDowns, (std::set<int>{4030, 4031, 4032, 4033, 4034, res::WindowId(57664)}));
  EXPECT_EQ(bar.buttons.front().command, res::ID_FILE_NEW);
  EXPECT_STREQ(bar.buttons[2].name, L"Save session");
  EXPECT_EQ(bar.buttons[3].command, res::ID_FILE_CLOSE);
  // Counting separators as entries, the views occupy indices 11 to 15, so 15 is the fifth view.
  EXPECT_STREQ(bar.buttons[15].name, L"Modbus view");
  EXPECT_EQ(bar.buttons.back().command, res::ID_APP_ABOUT);
  // The id one past the five view-show commands is not a drop-down.
  EXPECT_FALSE(res::IsDropDownButton(res::ID_VIEW_SHOW + 5));
  EXPECT_FALSE(res::IsDropDownButton(res::ID_HELP_MANUAL));
}

TEST(Toolbars, StandardButtonsAndAcceleratorsReachMenuCommands) {
  for (const res::ToolbarButton& b : res::StandardToolbar().buttons) {
    if (b.command != res::kSeparator) {
      EXPECT_TRUE(InAnyMenu(b.command)) << b.command;
    }
  }
}

TEST(Toolbars, ImageToolbarsPerViewAndForTheContextMenus) {
  std::span<const res::ToolbarResource> bars = res::ImageToolbars();
  // Six bars: index 0 for the context menus, 1 to 5 one per view kind.
  ASSERT_EQ(bars.size(), 6u);
  EXPECT_EQ(bars[0].id, 166);
  EXPECT_EQ(bars[0].bitmap, 170);
  for (const res::ToolbarButton& b : bars[0].buttons) {
    // The image toolbar of the context menus: commands of a menu here, or of a
    // view's context menu, which the string table names.
    EXPECT_TRUE(InAnyMenu(b.command) || res::LoadString(b.command) != nullptr) << b.command;
  }
  EXPECT_EQ(bars[0].buttons[2].command, res::WindowId(5029));
  for (int k = 0; k < 5; ++k) {
    const res::ToolbarResource& bar = bars[1 + k];
    // Each view bar's id and commands advance by the view kind k, and all five share bitmap 171.
    EXPECT_EQ(bar.id, res::WindowId(5020 + k));
    EXPECT_EQ(bar.bitmap, 171);
    std::vector<int> commands;
    for (const res::ToolbarButton& b : bar.buttons) {
      commands.push_back(b.command);
      EXPECT_TRUE(InAnyMenu(b.command)) << b.command;
    }
    EXPECT_EQ(commands, (std::vector<int>{4010 + k, 4025 + k, 4005 + k, 4000 + k, 4015 + k, 4020 + k}));
  }
}

// --- Icons -------------------------------------------------------------------------------

// A small XML well-formedness check: balanced elements, quoted attributes, one
// root; enough to catch a broken hand edit of an icon.
std::optional<std::string> XmlError(std::string_view xml, std::string* root = nullptr) {
  // Stack of open element names; a closing tag must match its top.
  std::vector<std::string> open;
  int roots = 0;
  std::size_t i = 0;
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_'; };
  while (i < xml.size()) {
    if (xml[i] != '<') {
      // Only whitespace may sit outside the root, so "stray<svg/>" fails at its first letter.
      if (open.empty() && !std::isspace(static_cast<unsigned char>(xml[i]))) return "text outside the root";
      ++i;
      continue;
    }
    // Comments and declarations are skipped whole up to their end marker, with nothing inside
    // checked.
    if (xml.substr(i, 4) == "<!--") {
      std::size_t end = xml.find("-->", i);
      if (end == std::string_view::npos) return "unclosed comment";
      i = end + 3;
      continue;
    }
    if (xml.substr(i, 2) == "<?") {
      std::size_t end = xml.find("?>", i);
      if (end == std::string_view::npos) return "unclosed declaration";
      i = end + 2;
      continue;
    }
    // A closing tag allows spaces after its name, then must end with '>'.
    const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    std::size_t start = j;
    while (j < xml.size() && isName(xml[j])) ++j;
    std::string name(xml.substr(start, j - start));
    if (name.empty()) return "tag without a name";
    if (closing) {
      while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
      if (j >= xml.size() || xml[j] != '>') return "bad closing tag " + name;
      if (open.empty() || open.back() != name) return "closing " + name + " does not match";
      open.pop_back();
      i = j + 1;
      continue;
    }
    // Attributes: name="value" or name='value'.
    bool selfClosing = false;
    for (;;) {
      while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
      if (j >= xml.size()) return "unclosed tag " + name;
      if (xml[j] == '>') break;
      // j is moved onto the '>' of "/>", so i = j + 1 below steps past the tag as for '>'.
      if (xml.substr(j, 2) == "/>") {
        selfClosing = true;
        ++j;
        break;
      }
      std::size_t a = j;
      while (j < xml.size() && isName(xml[j])) ++j;
      if (a == j) return "bad attribute in " + name;
      if (j >= xml.size() || xml[j] != '=') return "attribute without value in " + name;
      ++j;
      if (j >= xml.size() || (xml[j] != '"' && xml[j] != '\'')) return "unquoted attribute in " + name;
      // The value ends at the next matching quote, so a '>' or the other quote inside it is
      // allowed.
      std::size_t end = xml.find(xml[j], j + 1);
      if (end == std::string_view::npos) return "unterminated attribute in " + name;
      j = end + 1;
    }
    // An element opened with an empty stack is a root; the out-parameter keeps the last one's
    // name.
    if (open.empty()) {
      ++roots;
      if (root != nullptr) *root = name;
    }
    if (!selfClosing) open.push_back(name);
    i = j + 1;
  }
  // After the scan, any open element or a root count other than one is an error; "<svg/><svg/>"
  // gives two roots.
  if (!open.empty()) return "unclosed element " + open.back();
  if (roots != 1) return "not one root element";
  return std::nullopt;
}

TEST(Icons, TheXmlCheckFindsBrokenFiles) {
  const char* bad[] = {
      "<svg><path d=\"M0 0\"></svg>",  // unclosed path
      "<svg><g></svg></g>",            // crossed
      "<svg width=16/>",               // unquoted
      "<svg/><svg/>",                  // two roots
      "<svg x=\"1/>",                  // unterminated value
      "stray<svg/>",
  };
  for (const char* xml : bad) EXPECT_TRUE(XmlError(xml).has_value()) << xml;
  // A declaration, a comment, single-quoted attributes and self-closing elements must all pass.
  EXPECT_FALSE(XmlError("<?xml version=\"1.0\"?>\n<!-- c --><svg a='1'><g><path d=\"M1 1\"/></g></svg>\n").has_value());
}

TEST(Icons, EveryFileIsEmbeddedAsItIsAndIsA16By16Svg) {
  std::map<std::string, std::string> files;
  // Files are read in binary and keyed by the name without extension, so the embedded bytes must
  // match each file byte for byte and the two name sets must be equal.
  for (const auto& entry : std::filesystem::directory_iterator(KESTROVA_ICON_DIR)) {
    if (entry.path().extension() != ".svg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().stem().string()] = bytes.str();
  }
  ASSERT_FALSE(files.empty());
  std::map<std::string, std::string> embedded;
  for (const res::EmbeddedIcon& icon : res::EmbeddedIcons()) {
    embedded[icon.name] = std::string(icon.svg);
    // The byte just past the view must be a NUL, so the svg text can also be handed on as a C
    // string.
    EXPECT_EQ(icon.svg.data()[icon.svg.size()], '\0') << icon.name;
    std::string root;
    std::optional<std::string> error = XmlError(icon.svg, &root);
    EXPECT_FALSE(error.has_value()) << icon.name << ": " << error.value_or("");
    EXPECT_EQ(root, "svg") << icon.name;
    // Plain text search: the viewBox and the namespace must appear exactly in this spelling and
    // quoting.
    EXPECT_NE(icon.svg.find("viewBox=\"0 0 16 16\""), std::string_view::npos) << icon.name;
    EXPECT_NE(icon.svg.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string_view::npos) << icon.name;
  }
  EXPECT_EQ(embedded, files);
}

TEST(Icons, EveryToolbarCommandHasOneAndEveryIconIsUsed) {
  for (const res::ToolbarResource* bar : AllToolbars()) {
    for (const res::ToolbarButton& b : bar->buttons) {
      if (b.command == res::kSeparator) continue;
      // Every non-separator button must map to an icon name with non-empty svg; ASSERT stops
      // before a null name is used.
      const char* name = res::CommandIconName(b.command);
      ASSERT_NE(name, nullptr) << "toolbar " << bar->id << " command " << b.command;
      EXPECT_FALSE(res::IconSvg(name).empty()) << name;
    }
  }
  std::set<std::string> used;
  std::set<int> commands;
  for (const res::CommandIconEntry& e : res::CommandIcons()) {
    // Each command may have only one icon entry.
    EXPECT_TRUE(commands.insert(e.command).second) << "two icons for " << e.command;
    EXPECT_FALSE(res::IconSvg(e.icon).empty()) << e.icon;
    used.insert(e.icon);
  }
  for (const char* icon : res::PreferencesTreeIcons()) {
    EXPECT_FALSE(res::IconSvg(icon).empty()) << icon;
    used.insert(icon);
  }
  // An embedded icon used by no command and no preferences tree entry fails.
  for (const res::EmbeddedIcon& icon : res::EmbeddedIcons()) EXPECT_TRUE(used.count(icon.name)) << icon.name;
  // The preferences command has no icon, and an unknown name gives empty svg.
  EXPECT_EQ(res::CommandIconName(res::ID_PREFERENCES), nullptr);
  EXPECT_TRUE(res::IconSvg("no such icon").empty());
  // The views' own commands share the images of the single view strip.
  EXPECT_STREQ(res::CommandIconName(res::ID_VIEW_EXPORT + 3), res::CommandIconName(res::ID_EXPORT_TO));
  EXPECT_STRNE(res::CommandIconName(res::ID_VIEW_SHOW + 0), res::CommandIconName(res::ID_VIEW_SHOW + 1));
}

}  // namespace
