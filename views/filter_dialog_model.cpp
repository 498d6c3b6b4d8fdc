// The filter dialog's grids, preset box, ports and buttons.
#include "views/filter_dialog_model.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "app/filter_presets.h"
#include "app/names.h"
#include "app/port_enum.h"
#include "views/modbus_decoder.h"

namespace {

// Name lookups can return null for a code without a name; the cell then shows empty text instead
// of dereferencing null.
std::wstring OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

// Kinds past the majors are device-control requests, by serial function number.
int SerialFunctionOfKind(int kind) { return kind - (IrpMajorCount - 1); }

}  // namespace

// ---------------------------------------------------------------- FilterGrid

// "Descripton" is the column's title as the program has always shown it.
const wchar_t* const FilterGrid::kColumnTitles[kColumnCount] = {L"DOWN", L"UP", L"Code", L"Descripton"};

// The grid keeps a span into the model's working table, so each click writes straight into that
// copy; m_working is declared before the grids, so it exists before they bind to it.
FilterGrid::FilterGrid(std::span<std::uint8_t> flags, bool modbus) : m_flags(flags), m_modbus(modbus) {}

int FilterGrid::RowCount() const {
  // The first half of the table holds requests and the second half holds completions or responses,
  // so one row covers a pair of bytes. For Modbus, code 0 has no row: a 256-byte table gives 127
  // rows for codes 1-127. std::max keeps a zero- or one-byte table at 0 rows instead of -1.
  const int half = static_cast<int>(m_flags.size() / 2);
  // Modbus function code 0 has no row.
  return m_modbus ? std::max(half - 1, 0) : half;
}

std::optional<std::size_t> FilterGrid::CellByte(int row, int column) const {
  if (row < 0 || row >= RowCount()) return std::nullopt;
  // Modbus rows are shifted by one so that row 0 is code 1. The UP byte is the same code in the
  // second half: in a 256-byte table, row 2 is code 3, with DOWN at byte 3 and UP at byte 131.
  const std::size_t first = static_cast<std::size_t>(row) + (m_modbus ? 1 : 0);
  switch (column) {
    case ColumnDown:
      return first;
    case ColumnUp:
      return first + m_flags.size() / 2;
    default:
      return std::nullopt;
  }
}

bool FilterGrid::IsChecked(int row, int column) const {
  const std::optional<std::size_t> byte = CellByte(row, column);
  return byte && m_flags[*byte] != 0;
}

bool FilterGrid::Click(int row, int column) {
  const std::optional<std::size_t> byte = CellByte(row, column);
  if (!byte) return false;
  // Any nonzero byte counts as checked and is cleared; only 0 becomes 1.
  m_flags[*byte] = m_flags[*byte] == 0 ? 1 : 0;
  return true;
}

std::wstring FilterGrid::Text(int row, int column) const {
  if (row < 0 || row >= RowCount()) return {};
  if (m_modbus) {
    // This uses the same one-row shift as CellByte. Code 16, for example, reads "16 (0x10)".
    const int code = row + 1;
    if (column == ColumnCode) return fmt::format(L"{} (0x{:02x})", code, code);
    if (column == ColumnDescription) return OrEmpty(GetModbusFunctionName(static_cast<unsigned>(code)));
    return {};
  }
  const int kind = row;
  if (kind < IrpMajorCount) {
    if (column == ColumnCode) return OrEmpty(GetIrpMajorName(kind));
    if (column == ColumnDescription) return OrEmpty(IrpMajorDescriptions[static_cast<std::size_t>(kind)]);
    return {};
  }
  // The first kind past the majors is serial function 1, and descriptions are indexed from 0,
  // hence function - 1.
  const int function = SerialFunctionOfKind(kind);
  if (column == ColumnCode) return OrEmpty(GetIoctlName(SerialIoctlCode(function)));
  if (column == ColumnDescription) return OrEmpty(IoctlDescriptions[static_cast<std::size_t>(function - 1)]);
  return {};
}

// ---------------------------------------------------------------- FilterDialogModel

FilterDialogModel::FilterDialogModel(FilterSet& filter)
    : m_filter(filter),
      m_working(filter),
      m_requestGrid(m_working.typeFlags, false),
      m_modbusGrid(m_working.modbusFlags, true),
      m_portsText(JoinPortList(filter.ports)),
      m_portMode(filter.portMode == 1 ? 1 : 0) {
  // Built-in names are listed first. The stable sort keeps that order among names that
  // PresetNameLess ranks equal.
  for (const wchar_t* name : kBuiltinPresetNames) m_presetItems.emplace_back(name);
  // A registry failure only leaves the user's presets out. A stored value under
  // a built-in name (written by hand) would never load, since the built-in one
  // wins: it is not listed a second time, but "Delete" can remove it.
  for (std::wstring& name : filter_presets::StoredNames()) {
    if (name.empty()) continue;
    if (FindBuiltinPreset(name)) {
      m_shadowingNames.push_back(std::move(name));
    } else {
      m_presetItems.push_back(std::move(name));
    }
  }
  std::stable_sort(m_presetItems.begin(), m_presetItems.end(),
                   [](const std::wstring& a, const std::wstring& b) { return PresetNameLess(a, b); });
}

void FilterDialogModel::UpdatePresetButtons() {
  // "Save as" only accepts a non-empty name that is not built-in. "Delete" also accepts a built-in
  // name when a stored value shadows it.
  const bool userName = !m_presetText.empty() && !FindBuiltinPreset(m_presetText);
  m_buttons.saveAs = userName;
  m_buttons.remove = userName || ShadowingName() != m_shadowingNames.end();
}

void FilterDialogModel::OnPresetTyped(const std::wstring& text) {
  m_presetText = text;
  UpdatePresetButtons();
  // Emptying the box counts as an edit.
  if (m_presetText.empty()) m_buttons.save = true;
}

void FilterDialogModel::OnPresetSelected(std::size_t item) {
  // An index outside the list is ignored, and the box keeps its text.
  if (item >= m_presetItems.size()) return;
  m_presetText = m_presetItems[item];
  LoadPreset();
}

void FilterDialogModel::OnPresetEnter() { LoadPreset(); }

void FilterDialogModel::LoadPreset() {
  UpdatePresetButtons();
  if (m_presetText.empty()) {
    m_buttons.save = true;
    return;
  }
  // A built-in preset wins over a stored value of the same name.
  if (const std::optional<BuiltinPreset> builtin = FindBuiltinPreset(m_presetText)) {
    ApplyBuiltinPreset(*builtin, m_working);
  } else {
    const std::optional<std::vector<std::uint8_t>> value = filter_presets::Read(m_presetText);
    // A value too short to be a preset changes nothing.
    if (!value || !DecodeFilterPreset(*value, m_working)) return;
  }
  // The grids already show m_working through their spans; only the ports text and the mode need to
  // be refreshed.
  m_portMode = m_working.portMode;
  m_portsText = JoinPortList(m_working.ports);
  m_buttons.save = true;
}

bool FilterDialogModel::OnCellClicked(FilterGrid& grid, int row, int column) {
  if (!grid.Click(row, column)) return false;
  m_buttons.save = true;
  return true;
}

void FilterDialogModel::OnPortsEdited(const std::wstring& text) {
  m_portsText = text;
  m_buttons.save = true;
}

void FilterDialogModel::OnPortModeChosen(int mode) {
  m_portMode = mode == 1 ? 1 : 0;
  m_buttons.save = true;
}

void FilterDialogModel::OnSave() {
  // Only the flag tables, port mode and ports are copied to the session's filter. The ports text
  // is parsed only now, so edits in the box count only once saved.
  m_filter.typeFlags = m_working.typeFlags;
  m_filter.modbusFlags = m_working.modbusFlags;
  m_filter.portMode = static_cast<std::int16_t>(m_portMode);
  m_filter.ports = ParsePortsText(m_portsText);
  m_buttons.save = false;
  m_applied = true;
}

void FilterDialogModel::OnSaveAs() {
  const std::wstring name = m_presetText;
  // A built-in name would never load the stored value.
  if (!IsStorablePresetName(name) || FindBuiltinPreset(name)) return;
  FilterSet preset = m_working;
  preset.portMode = static_cast<std::int16_t>(m_portMode);
  preset.ports = ParsePortsText(m_portsText);
  // If the registry refuses the write, the list stays unchanged.
  if (!filter_presets::Write(name, EncodeFilterPreset(preset))) return;
  const bool listed = std::any_of(m_presetItems.begin(), m_presetItems.end(),
                                  [&](const std::wstring& item) { return SamePresetName(item, name); });
  if (listed) return;
  // upper_bound with the same ordering the constructor sorted by keeps the list sorted.
  const auto at = std::upper_bound(m_presetItems.begin(), m_presetItems.end(), name,
                                   [](const std::wstring& a, const std::wstring& b) { return PresetNameLess(a, b); });
  m_presetItems.insert(at, name);
}

std::vector<std::wstring>::iterator FilterDialogModel::ShadowingName() {
  // A shadowing value only matters when the box names a built-in preset; the match uses
  // SamePresetName.
  if (!FindBuiltinPreset(m_presetText)) return m_shadowingNames.end();
  return std::find_if(m_shadowingNames.begin(), m_shadowingNames.end(),
                      [&](const std::wstring& stored) { return SamePresetName(stored, m_presetText); });
}

void FilterDialogModel::OnDeletePreset() {
  const std::wstring name = m_presetText;
  if (const auto stored = ShadowingName(); stored != m_shadowingNames.end()) {
    // The stored value under a built-in name goes; the built-in item stays.
    if (filter_presets::Delete(*stored)) m_shadowingNames.erase(stored);
    UpdatePresetButtons();
    return;
  }
  // Built-in names and an empty box have nothing that can be deleted.
  if (name.empty() || FindBuiltinPreset(name)) return;
  // The list loses the name also when the registry kept the value.
  filter_presets::Delete(name);
  const auto item = std::find_if(m_presetItems.begin(), m_presetItems.end(),
                                 [&](const std::wstring& text) { return SamePresetName(text, name); });
  if (item != m_presetItems.end()) m_presetItems.erase(item);
}
