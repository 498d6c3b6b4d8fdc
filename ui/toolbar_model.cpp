// The toolbars' model, the commands they may hold, the toolbar list popup and
// the stored layout.
#include "ui/toolbar_model.h"

#include <algorithm>
#include <span>

#include "app/registry_helper.h"
#include "resources/commands.h"

namespace {

// "&Session" -> "Session"; "&&" stays one ampersand.
std::wstring WithoutMnemonic(std::wstring_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An ampersand is dropped and the character after it is kept, so "&&" gives one "&" and "a&b"
    // gives "ab"; a lone "&" at the very end is kept, since no character follows it.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

// The standard toolbar resource's name wins over the menu label. The first button with this
// command and a non-null name is used; an empty answer means none, and CollectCommands then builds
// the name from the label.
std::wstring StandardButtonName(int command) {
  for (const res::ToolbarButton& b : res::StandardToolbar().buttons) {
    if (b.command == command && b.name != nullptr) return b.name;
  }
  return {};
}

// Walks a menu tree depth first and appends each command item once to out, in menu order. category
// stays that of the top popup. prefix is empty at the top and becomes the first submenu's label
// below it, so deeper submenus keep that label rather than their own.
void CollectCommands(std::span<const res::MenuItem> items, const std::wstring& category, const std::wstring& prefix,
                     std::vector<ToolbarCommand>& out) {
  for (const res::MenuItem& item : items) {
    switch (item.kind) {
      // These entries carry no command of their own and add nothing.
      case res::MenuItemKind::Separator:
      case res::MenuItemKind::RecentFiles:
      case res::MenuItemKind::ToolbarList:
        break;
      case res::MenuItemKind::Popup:
        // A submenu's commands are named after the submenu directly under the
        // category ("Table view: Export to...").
        CollectCommands(item.children, category, prefix.empty() ? WithoutMnemonic(res::MenuLabel(item.text)) : prefix,
                        out);
        break;
      case res::MenuItemKind::Command:
      case res::MenuItemKind::Check:
      case res::MenuItemKind::Radio: {
        // Duplicates are checked against everything collected so far, across both menus, so a
        // command reached twice keeps the name and category of its first appearance.
        const bool known =
            std::any_of(out.begin(), out.end(), [&](const ToolbarCommand& c) { return c.command == item.id; });
        if (known) break;
        std::wstring name = StandardButtonName(item.id);
        if (name.empty()) {
          name = WithoutMnemonic(res::MenuLabel(item.text));
          // Only names taken from a label get a prefix: an item "CSV" inside the submenu "Export"
          // becomes "Export: CSV", while a name from the standard toolbar is kept as it is.
          if (!prefix.empty()) name = prefix + L": " + name;
        }
        out.push_back({item.id, std::move(name), category});
        break;
      }
    }
  }
}

std::vector<ToolbarCommand> BuildCommands() {
  std::vector<ToolbarCommand> commands;
  // The session menu holds every command of menu 128 as well.
  for (const res::MenuResource* menu : {&res::SessionMenu(), &res::MainMenu()}) {
    for (const res::MenuItem& popup : menu->popups) {
      CollectCommands(popup.children, WithoutMnemonic(res::MenuLabel(popup.text)), L"", commands);
    }
  }
  return commands;
}

// Length counts wchar_t units, so 1 to kMaxToolbarNameLength units pass; the standard toolbar's
// empty name is checked separately by the layout parser.
bool ValidName(const std::wstring& name) { return !name.empty() && name.size() <= kMaxToolbarNameLength; }

bool IsDropDownCommand(int command) { return res::IsDropDownButton(command); }

}  // namespace

const std::vector<ToolbarCommand>& ToolbarCommands() {
  // Built on the first call and kept for the process; a function-local static is initialised once
  // even under concurrent first calls, so references and pointers into it stay valid.
  static const std::vector<ToolbarCommand> commands = BuildCommands();
  return commands;
}

// Categories come in the order of their first command, deduplicated by a linear search, with
// kAllCommands appended last although no command carries it as its category.
std::vector<std::wstring> ToolbarCategories() {
  std::vector<std::wstring> categories;
  for (const ToolbarCommand& c : ToolbarCommands()) {
    if (std::find(categories.begin(), categories.end(), c.category) == categories.end())
      categories.push_back(c.category);
  }
  categories.push_back(kAllCommands);
  return categories;
}

// Returns copies; an unknown category gives an empty list, and kAllCommands gives every command in
// collection order.
std::vector<ToolbarCommand> ToolbarCommandsOf(std::wstring_view category) {
  std::vector<ToolbarCommand> out;
  for (const ToolbarCommand& c : ToolbarCommands()) {
    if (category == kAllCommands || c.category == category) out.push_back(c);
  }
  return out;
}

// The pointer refers into the static list, so it stays valid; AddButton and ParseButtons use a
// null answer to refuse a command no menu has.
const ToolbarCommand* FindToolbarCommand(int command) {
  for (const ToolbarCommand& c : ToolbarCommands()) {
    if (c.command == command) return &c;
  }
  return nullptr;
}

// Half-open range: the last user id is kUserToolbarFirstId + kMaxUserToolbars - 1.
bool IsUserToolbarId(int id) { return id >= kUserToolbarFirstId && id < kUserToolbarFirstId + kMaxUserToolbars; }

int ToggleCommandOf(int toolbarId) {
  if (toolbarId == kStandardToolbarId) return res::ID_VIEW_TOOLBAR;
  // Toolbar ids and toggle commands run in parallel: toolbar kUserToolbarFirstId + 2 maps to
  // ID_VIEW_USER_TOOLBAR1 + 2.
  if (IsUserToolbarId(toolbarId)) return res::ID_VIEW_USER_TOOLBAR1 + (toolbarId - kUserToolbarFirstId);
  return 0;
}

int ToolbarOfToggle(int command) {
  if (command == res::ID_VIEW_TOOLBAR) return kStandardToolbarId;
  const int n = command - res::ID_VIEW_USER_TOOLBAR1;
  // n counts from the first user toggle; a command below it gives a negative n, and one past the
  // last gives n >= kMaxUserToolbars, both answering 0.
  return n >= 0 && n < kMaxUserToolbars ? kUserToolbarFirstId + n : 0;
}

std::vector<ToolButton> StandardToolbarButtons() {
  std::vector<ToolButton> buttons;
  for (const res::ToolbarButton& b : res::StandardToolbar().buttons)
    buttons.push_back({b.command, b.command != res::kSeparator && IsDropDownCommand(b.command)});
  return buttons;
}

// ---------------------------------------------------------------- ToolbarSet

ToolbarSet::ToolbarSet() {
  // The standard toolbar sits at index 0; CreateToolbar searches from index 1, ResetToolbar writes
  // to front(), and DeleteToolbar refuses it, so that position holds.
  Toolbar standard;
  standard.id = kStandardToolbarId;
  standard.buttons = StandardToolbarButtons();
  m_bars.push_back(std::move(standard));
}

const Toolbar* ToolbarSet::Find(int toolbarId) const {
  for (const Toolbar& bar : m_bars) {
    if (bar.id == toolbarId) return &bar;
  }
  return nullptr;
}

// The cast removes the const added by going through Find; m_bars itself is not const in this
// non-const member.
Toolbar* ToolbarSet::FindMutable(int toolbarId) { return const_cast<Toolbar*>(Find(toolbarId)); }

// Takes bars as given; ParseToolbarLayout calls it only after checking ids, uniqueness and the
// standard toolbar's place.
ToolbarSet ToolbarSet::FromBars(std::vector<Toolbar> bars) {
  ToolbarSet set;
  set.m_bars = std::move(bars);
  return set;
}

bool ToolbarSet::AddButton(int toolbarId, int command, std::size_t position) {
  Toolbar* bar = FindMutable(toolbarId);
  // position equal to the button count appends at the end; a position past it is refused.
  if (bar == nullptr || position > bar->buttons.size() || FindToolbarCommand(command) == nullptr) return false;
  const bool present =
      std::any_of(bar->buttons.begin(), bar->buttons.end(), [&](const ToolButton& b) { return b.command == command; });
  if (present) return false;
  bar->buttons.insert(bar->buttons.begin() + static_cast<std::ptrdiff_t>(position), ToolButton{command, false});
  return true;
}

bool ToolbarSet::AddSeparator(int toolbarId, std::size_t position) {
  Toolbar* bar = FindMutable(toolbarId);
  if (bar == nullptr || position > bar->buttons.size()) return false;
  // Separators may repeat and sit anywhere, unlike commands, which AddButton keeps unique per bar.
  bar->buttons.insert(bar->buttons.begin() + static_cast<std::ptrdiff_t>(position), ToolButton{});
  return true;
}

bool ToolbarSet::RemoveButton(int toolbarId, std::size_t index) {
  Toolbar* bar = FindMutable(toolbarId);
  if (bar == nullptr || index >= bar->buttons.size()) return false;
  bar->buttons.erase(bar->buttons.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool ToolbarSet::MoveButton(int toolbarId, std::size_t from, std::size_t to) {
  Toolbar* bar = FindMutable(toolbarId);
  if (bar == nullptr || from >= bar->buttons.size() || to >= bar->buttons.size()) return false;
  // to is an index in the final list: moving 0 to 2 in [A,B,C] erases A to give [B,C] and inserts
  // at 2, giving [B,C,A]. The button is copied first because erase invalidates references into the
  // vector.
  const ToolButton moved = bar->buttons[from];
  bar->buttons.erase(bar->buttons.begin() + static_cast<std::ptrdiff_t>(from));
  bar->buttons.insert(bar->buttons.begin() + static_cast<std::ptrdiff_t>(to), moved);
  return true;
}

std::optional<int> ToolbarSet::CreateToolbar(const std::wstring& name) {
  if (!ValidName(name)) return std::nullopt;
  // Ids are tried from the lowest up, so a deleted toolbar's id is the next one reused. Names need
  // not be unique here.
  for (int id = kUserToolbarFirstId; id < kUserToolbarFirstId + kMaxUserToolbars; ++id) {
    if (Find(id) != nullptr) continue;
    Toolbar bar;
    bar.id = id;
    bar.name = name;
    // Inserts before the first user toolbar with a larger id, keeping user toolbars sorted: with F
    // and F+2 present, a new F+1 lands between them.
    const auto after = std::find_if(m_bars.begin() + 1, m_bars.end(), [&](const Toolbar& b) { return b.id > id; });
    m_bars.insert(after, std::move(bar));
    return id;
  }
  return std::nullopt;
}

bool ToolbarSet::RenameToolbar(int toolbarId, const std::wstring& name) {
  // The standard toolbar cannot be renamed; its name stays empty, which ParseToolbarLine requires
  // of it.
  Toolbar* bar = IsUserToolbarId(toolbarId) ? FindMutable(toolbarId) : nullptr;
  if (bar == nullptr || !ValidName(name)) return false;
  bar->name = name;
  return true;
}

bool ToolbarSet::DeleteToolbar(int toolbarId) {
  // Only user toolbars can be removed, so index 0 keeps the standard toolbar.
  if (!IsUserToolbarId(toolbarId)) return false;
  const auto it = std::find_if(m_bars.begin(), m_bars.end(), [&](const Toolbar& b) { return b.id == toolbarId; });
  if (it == m_bars.end()) return false;
  m_bars.erase(it);
  return true;
}

bool ToolbarSet::ResetToolbar(int toolbarId) {
  if (toolbarId != kStandardToolbarId) return false;
  // Only the buttons are replaced; visibility stays as it was.
  m_bars.front().buttons = StandardToolbarButtons();
  return true;
}

bool ToolbarSet::SetVisible(int toolbarId, bool visible) {
  Toolbar* bar = FindMutable(toolbarId);
  if (bar == nullptr) return false;
  bar->visible = visible;
  return true;
}

std::wstring ToolbarSet::NextToolbarName() const {
  // At most m_bars.size() names exist, so some n no greater than m_bars.size() + 1 is free and the
  // loop ends; with "Custom 1" and "Custom 3" present it returns "Custom 2".
  for (int n = 1;; ++n) {
    std::wstring name = L"Custom " + std::to_wstring(n);
    if (std::none_of(m_bars.begin(), m_bars.end(), [&](const Toolbar& b) { return b.name == name; })) return name;
  }
}

ToggleState ToolbarSet::ToggleStateOf(int command) const {
  // A command that is no toggle maps to 0; like the toggle of a deleted user toolbar, it finds no
  // bar and gets the default disabled, unchecked state.
  const Toolbar* bar = Find(ToolbarOfToggle(command));
  if (bar == nullptr) return {};
  return {true, bar->visible};
}

std::vector<ToolbarListEntry> ToolbarSet::ListEntries() const {
  std::vector<ToolbarListEntry> entries;
  for (const Toolbar& bar : m_bars) {
    // The standard toolbar shows fixed text because its stored name is empty; each entry's command
    // is its toolbar's toggle, in m_bars order.
    const std::wstring text = bar.id == kStandardToolbarId ? std::wstring(kStandardToolbarListText) : bar.name;
    entries.push_back({false, ToggleCommandOf(bar.id), text, true, bar.visible});
  }
  // The separator and the customize entry are always appended, even when only the standard toolbar
  // exists.
  entries.push_back({true, 0, L"", false, false});
  entries.push_back({false, res::ID_VIEW_CUSTOMIZE, L"&Customize...", false, false});
  return entries;
}

// ---------------------------------------------------------------- the layout

namespace {

constexpr std::wstring_view kHeader = L"Kestrova toolbars 1";
constexpr std::wstring_view kEnd = L"end";
// A number of the layout: at most six digits, no sign.
constexpr std::size_t kMaxDigits = 6;

// Tabs and line feeds separate fields and lines in the layout, so they are escaped; backslash is
// escaped too, so that a real tab (written as backslash, t) and a literal backslash followed by t
// (written as backslash, backslash, t) stay distinct.
std::wstring EscapeName(const std::wstring& name) {
  std::wstring out;
  for (wchar_t c : name) {
    if (c == L'\\') {
      out += L"\\\\";
    } else if (c == L'\t') {
      out += L"\\t";
    } else if (c == L'\n') {
      out += L"\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Reverses EscapeName; a trailing lone backslash or any escape other than the three refuses the
// name, and with it the whole layout.
std::optional<std::wstring> UnescapeName(std::wstring_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case L'\\':
        out.push_back(L'\\');
        break;
      case L't':
        out.push_back(L'\t');
        break;
      case L'n':
        out.push_back(L'\n');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<int> ParseNumber(std::wstring_view text) {
  // The six-digit cap keeps value at most 999999, well inside int, so the loop cannot overflow; a
  // sign, a space or an empty text is refused, but leading zeros pass, so "007" reads as 7.
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// Empty parts are kept: "a,,b" gives three parts, an empty text gives one empty part, and a
// trailing separator gives an empty last part. The views point into text, which must outlive them.
std::vector<std::wstring_view> Split(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::wstring_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::vector<ToolButton>> ParseButtons(std::wstring_view text) {
  std::vector<ToolButton> buttons;
  // Checked first because Split would yield one empty field, which ParseNumber refuses; an empty
  // field here means a bar with no buttons.
  if (text.empty()) return buttons;
  for (std::wstring_view field : Split(text, L',')) {
    ToolButton button;
    // A trailing "*" is stripped before the number is read; "*" alone leaves an empty field and is
    // refused.
    if (!field.empty() && field.back() == L'*') {
      button.dropDown = true;
      field.remove_suffix(1);
    }
    const std::optional<int> original = ParseNumber(field);
    if (!original) return std::nullopt;
    // The stored numbers are the original resource ids, mapped back through res::WindowId;
    // FormatToolbarLayout writes them with res::OriginalId.
    button.command = *original == 0 ? res::kSeparator : res::WindowId(*original);
    if (button.command != res::kSeparator) {
      if (FindToolbarCommand(button.command) == nullptr) return std::nullopt;
      // A drop-down mark is accepted only on a command the resource marks as a drop-down button.
      if (button.dropDown && !IsDropDownCommand(button.command)) return std::nullopt;
      // Each command at most once per bar, the same rule AddButton keeps; separators may repeat.
      const bool twice =
          std::any_of(buttons.begin(), buttons.end(), [&](const ToolButton& b) { return b.command == button.command; });
      if (twice) return std::nullopt;
    } else if (button.dropDown) {
      return std::nullopt;
    }
    buttons.push_back(button);
  }
  return buttons;
}

std::optional<Toolbar> ParseToolbarLine(std::wstring_view line) {
  const std::vector<std::wstring_view> fields = Split(line, L'\t');
  // Four fields: id, shown flag, escaped name, buttons. An unescaped tab in a name would add a
  // field and refuse the line.
  if (fields.size() != 4) return std::nullopt;
  const std::optional<int> id = ParseNumber(fields[0]);
  if (!id || (*id != kStandardToolbarId && !IsUserToolbarId(*id))) return std::nullopt;
  if (fields[1] != L"0" && fields[1] != L"1") return std::nullopt;
  const std::optional<std::wstring> name = UnescapeName(fields[2]);
  if (!name) return std::nullopt;
  // The standard toolbar must carry an empty name and a user toolbar a valid one.
  if (*id == kStandardToolbarId ? !name->empty() : !ValidName(*name)) return std::nullopt;
  std::optional<std::vector<ToolButton>> buttons = ParseButtons(fields[3]);
  if (!buttons) return std::nullopt;
  Toolbar bar;
  bar.id = *id;
  bar.visible = fields[1] == L"1";
  bar.name = *name;
  bar.buttons = std::move(*buttons);
  return bar;
}

}  // namespace

std::wstring FormatToolbarLayout(const ToolbarSet& set) {
  std::wstring text(kHeader);
  text += L"\n";
  for (const Toolbar& bar : set.Bars()) {
    // Bars() keeps the standard toolbar first, as the parser requires; a bar without buttons ends
    // its line after the third tab, and ParseButtons reads that empty field back as no buttons.
    text += std::to_wstring(bar.id) + L"\t" + (bar.visible ? L"1" : L"0") + L"\t" + EscapeName(bar.name) + L"\t";
    for (std::size_t i = 0; i < bar.buttons.size(); ++i) {
      if (i > 0) text += L",";
      const ToolButton& b = bar.buttons[i];
      // Separators are written as 0 and commands as their original resource number, the inverse of
      // the mapping in ParseButtons.
      text += std::to_wstring(b.command == res::kSeparator ? 0 : res::OriginalId(b.command));
      if (b.dropDown) text += L"*";
    }
    text += L"\n";
  }
  text += kEnd;
  text += L"\n";
  return text;
}

std::optional<ToolbarSet> ParseToolbarLayout(std::wstring_view text) {
  // Every line ends in a line feed, the last one included: a text cut anywhere
  // lacks the end line or its line feed.
  if (text.empty() || text.back() != L'\n') return std::nullopt;
  // The final line feed is dropped before splitting; otherwise Split would add an empty last line
  // and the end check would fail.
  text.remove_suffix(1);
  const std::vector<std::wstring_view> lines = Split(text, L'\n');
  // Three lines at least: the header, the standard toolbar and the end line.
  if (lines.size() < 3 || lines.front() != kHeader || lines.back() != kEnd) return std::nullopt;
  std::vector<Toolbar> bars;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::optional<Toolbar> bar = ParseToolbarLine(lines[i]);
    if (!bar) return std::nullopt;
    // A toolbar id seen twice refuses the whole layout.
    const bool seen = std::any_of(bars.begin(), bars.end(), [&](const Toolbar& b) { return b.id == bar->id; });
    if (seen) return std::nullopt;
    // The standard toolbar comes first, and only there.
    if ((i == 1) != (bar->id == kStandardToolbarId)) return std::nullopt;
    bars.push_back(std::move(*bar));
  }
  // User toolbars by id, as the set keeps them.
  std::sort(bars.begin() + 1, bars.end(), [](const Toolbar& a, const Toolbar& b) { return a.id < b.id; });
  return ToolbarSet::FromBars(std::move(bars));
}

ToolbarSet LoadToolbarLayout() {
  std::wstring text;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kToolbarLayoutKey);
    // A missing value, a registry error and an unparsable text all give the default set.
    if (!key.ValueExists(kToolbarLayoutValue)) return {};
    text = key.GetString(kToolbarLayoutValue);
  } catch (const CRegistryException&) {
    return {};
  }
  std::optional<ToolbarSet> set = ParseToolbarLayout(text);
  return set ? std::move(*set) : ToolbarSet();
}

// Any CRegistryException, whether from opening the key or from writing, gives false.
bool StoreToolbarLayout(const ToolbarSet& set) {
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kToolbarLayoutKey);
    key.SetString(kToolbarLayoutValue, FormatToolbarLayout(set));
    return true;
  } catch (const CRegistryException&) {
    return false;
  }
}
