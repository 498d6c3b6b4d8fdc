// What the filter dialog shows and does, without its window: the two check
// grids over working copies of the session's flag tables, the ports text and
// mode, the preset box with its list, and the state of the "Save", "Save as"
// and "Delete" buttons. The session's filter changes only on "Save" and "OK".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/filter_set.h"

// One check grid: rows of request kinds (0-66) or of Modbus function codes
// (1-127; codes 0 and 128 + 0 have no row), a "DOWN" and an "UP" check cell
// per row, and the row's code and description.
class FilterGrid {
 public:
  enum Column { ColumnDown = 0, ColumnUp = 1, ColumnCode = 2, ColumnDescription = 3 };
  static constexpr int kColumnCount = 4;
  static const wchar_t* const kColumnTitles[kColumnCount];

  // `flags` is the table shown (kept by reference): requests in its first
  // half, completions or responses in its second.
  FilterGrid(std::span<std::uint8_t> flags, bool modbus);

  bool IsModbus() const { return m_modbus; }
  int RowCount() const;
  // The table byte of a check cell; none for a text column or a row outside.
  std::optional<std::size_t> CellByte(int row, int column) const;
  bool IsChecked(int row, int column) const;
  // A click on a cell: a check cell flips (0 becomes 1, anything else 0) and
  // the answer is true; any other cell changes nothing.
  bool Click(int row, int column);
  // The cell's text: the code or the description (empty for check cells).
  std::wstring Text(int row, int column) const;

 private:
  std::span<std::uint8_t> m_flags;
  bool m_modbus;
};

struct FilterDialogButtons {
  bool save = false;
  bool saveAs = false;
  bool remove = false;  // "Delete"
  bool operator==(const FilterDialogButtons&) const = default;
};

class FilterDialogModel {
 public:
  // Working copies of `filter`; the preset list holds the built-in names and
  // the stored ones, sorted. "Save", "Save as" and "Delete" start disabled.
  explicit FilterDialogModel(FilterSet& filter);
  FilterDialogModel(const FilterDialogModel&) = delete;
  FilterDialogModel& operator=(const FilterDialogModel&) = delete;

  FilterGrid& RequestGrid() { return m_requestGrid; }
  FilterGrid& ModbusGrid() { return m_modbusGrid; }
  const FilterSet& Working() const { return m_working; }
  const std::wstring& PortsText() const { return m_portsText; }
  int PortMode() const { return m_portMode; }
  const std::wstring& PresetText() const { return m_presetText; }
  const std::vector<std::wstring>& PresetItems() const { return m_presetItems; }
  const FilterDialogButtons& Buttons() const { return m_buttons; }
  // Whether any "Save" (or "OK") has written the session's filter: the views
  // then refilter, also when the dialog ends with "Cancel".
  bool Applied() const { return m_applied; }

  // The preset box's text edited: only the buttons follow. Nothing loads while
  // a name is typed (on its way to "Fuller" it reads "Full").
  void OnPresetTyped(const std::wstring& text);
  // An item picked from the list: its name goes into the box and loads.
  void OnPresetSelected(std::size_t item);
  // Enter in the preset box: the preset it names loads.
  void OnPresetEnter();
  // A check cell of a grid clicked; true when a flag changed.
  bool OnCellClicked(FilterGrid& grid, int row, int column);
  // The ports text or the port mode edited.
  void OnPortsEdited(const std::wstring& text);
  void OnPortModeChosen(int mode);

  // "Save": the working copies become the session's filter.
  void OnSave();
  // "OK" is "Save"; the dialog then closes.
  void OnOK() { OnSave(); }
  // "Save as": the working copies stored as the preset named in the box, which
  // joins the list unless it holds the name already in some letter case.
  void OnSaveAs();
  // "Delete": the stored preset named in the box goes, and so does its item
  // (the one whose text matches ignoring case). Built-in names stay; for one
  // that a stored value shadows, that value goes.
  void OnDeletePreset();

 private:
  void LoadPreset();
  void UpdatePresetButtons();
  // The stored value under the built-in name in the box, if any.
  std::vector<std::wstring>::iterator ShadowingName();

  FilterSet& m_filter;
  FilterSet m_working;
  FilterGrid m_requestGrid;
  FilterGrid m_modbusGrid;
  std::wstring m_portsText;
  int m_portMode = 0;
  std::wstring m_presetText;
  std::vector<std::wstring> m_presetItems;
  // Stored values named like a built-in preset: not listed, never loaded (the
  // built-in one wins), but "Delete" removes them.
  std::vector<std::wstring> m_shadowingNames;
  FilterDialogButtons m_buttons;
  bool m_applied = false;
};
