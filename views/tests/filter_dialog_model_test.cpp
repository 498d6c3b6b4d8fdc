// The filter dialog without its window: the two grids, loading presets by
// selection or Enter (never while typing), the buttons, "Save", "Save as" and
// "Delete" on the user's presets, and the flag that makes the views refilter.
#include "views/filter_dialog_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/filter_presets.h"
#include "app/registry_helper.h"
#include "views/tests/view_test_support.h"

using namespace view_testing;

namespace {

// Registry key, under HKEY_CURRENT_USER, that holds the stored presets as binary values. Tests
// write values here directly with CRegistry to get sizes and bytes that StorePreset's encoding
// would not produce.
const wchar_t* const kFilters = L"Software\\Norvane\\Kestrova\\Filters";

std::size_t ItemIndex(const FilterDialogModel& model, const std::wstring& text) {
  const auto& items = model.PresetItems();
  return static_cast<std::size_t>(std::find(items.begin(), items.end(), text) - items.begin());
}

// Feeds every prefix in turn, as keystrokes would: "Night" sends "N", "Ni", "Nig", "Nigh" and then
// "Night". Each step goes through OnPresetTyped, so a test also covers the states passed on the
// way to the full name.
void Type(FilterDialogModel& model, const std::wstring& text) {
  for (std::size_t n = 1; n <= text.size(); ++n) model.OnPresetTyped(text.substr(0, n));
}

// A stored preset: every flag hidden but the one request kind given, with mode
// and ports.
void StorePreset(const std::wstring& name, int shownKind, std::int16_t mode, PortSet ports) {
  FilterSet preset;
  // Starting from the Empty built-in sets every flag to 0, so the one flag set below is the only
  // flag shown.
  ApplyBuiltinPreset(BuiltinPreset::Empty, preset);
  // shownKind indexes typeFlags directly, so 3 is the Down byte of request row 3. Passing a kind
  // plus 67 would select an Up byte instead.
  preset.typeFlags[static_cast<std::size_t>(shownKind)] = 1;
  preset.portMode = mode;
  preset.ports = std::move(ports);
  // ASSERT_TRUE in a void helper ends only the helper. The failure is still recorded, and the
  // calling test goes on.
  ASSERT_TRUE(filter_presets::Write(name, EncodeFilterPreset(preset)));
}

// True when every type flag and every Modbus flag equals value, including the Modbus bytes that
// have no grid row. Tests call it with 1 to recognise Full and the default filter, and with 0 to
// recognise Empty.
bool AllFlags(const FilterSet& filter, std::uint8_t value) {
  const auto is = [value](std::uint8_t f) { return f == value; };
  return std::all_of(filter.typeFlags.begin(), filter.typeFlags.end(), is) &&
         std::all_of(filter.modbusFlags.begin(), filter.modbusFlags.end(), is);
}

// The fixture gives each test a fresh settings hive and a default FilterSet. The model is built
// over that FilterSet, so tests can check the session filter directly after each action.
class FilterDialogModelTest : public ::testing::Test {
 protected:
  SettingsScope settings;  // a hive of the test's own
  // The session's filter. Its fields change after OnSave or OnOK, so the model works on it by
  // reference rather than on a copy.
  FilterSet filter;
};

// Request rows map row r to byte r for Down and to r + 67 for Up. Modbus row r shows function r +
// 1, which maps to byte r + 1 for Down and to r + 129 for Up: row 15 is "16 (0x10)" with bytes 16
// and 144. Rows outside the grid, such as 67, -1 and 127, give no byte and empty texts.
TEST_F(FilterDialogModelTest, GridRowsCellsAndTexts) {
  FilterDialogModel model(filter);
  FilterGrid& kinds = model.RequestGrid();
  FilterGrid& modbus = model.ModbusGrid();
  EXPECT_EQ(kinds.RowCount(), 67);
  EXPECT_EQ(modbus.RowCount(), 127);
  struct Case {
    FilterGrid* grid;
    int row;
    std::optional<std::size_t> down, up;
    std::wstring code, description;
  };
  const Case cases[] = {
      {&kinds, 0, 0, 67, L"IRP_MJ_CREATE", L"Opens a COM port"},
      {&kinds, 1, 1, 68, L"IRP_MJ_CREATE_NAMED_PIPE", L""},
      {&kinds, 27, 27, 94, L"IRP_MJ_PNP", L"Requests to query devices and to start, stop, and remove"},
      {&kinds, 28, 28, 95, L"IOCTL_SERIAL_SET_BAUD_RATE",
       L"Request sets the baud rate on a COM port. Serial verifies the specified baud rate"},
      {&kinds, 66, 66, 133, L"IOCTL_SERIAL_SET_FIFO_CONTROL", L"Request sets the FIFO control register"},
      {&kinds, 67, std::nullopt, std::nullopt, L"", L""},
      {&kinds, -1, std::nullopt, std::nullopt, L"", L""},
      {&modbus, 0, 1, 129, L"1 (0x01)", L"Read Coils"},
      {&modbus, 15, 16, 144, L"16 (0x10)", L"Write Multiple Registers"},
      {&modbus, 126, 127, 255, L"127 (0x7f)", L""},
      {&modbus, 127, std::nullopt, std::nullopt, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.grid == &kinds ? "kinds" : "modbus") << " row " << c.row);
    EXPECT_EQ(c.grid->CellByte(c.row, FilterGrid::ColumnDown), c.down);
    EXPECT_EQ(c.grid->CellByte(c.row, FilterGrid::ColumnUp), c.up);
    // The code column never maps to a flag byte, on any row.
    EXPECT_EQ(c.grid->CellByte(c.row, FilterGrid::ColumnCode), std::nullopt);
    EXPECT_EQ(c.grid->Text(c.row, FilterGrid::ColumnCode), c.code);
    EXPECT_EQ(c.grid->Text(c.row, FilterGrid::ColumnDescription), c.description);
  }
  // No cell of the Modbus grid is byte 0 or 128.
  for (int row = 0; row < modbus.RowCount(); ++row) {
    // Because row 0 is function 1, bytes 0 and 128 belong to no Modbus cell. Only a preset load
    // such as Empty ever changes them.
    for (int column : {FilterGrid::ColumnDown, FilterGrid::ColumnUp}) {
      EXPECT_NE(modbus.CellByte(row, column), std::size_t{0});
      EXPECT_NE(modbus.CellByte(row, column), std::size_t{128});
    }
  }
}

TEST_F(FilterDialogModelTest, CellClicksFlipWorkingFlagsOnly) {
  // Index 95 is the Up byte of row 28, since 28 + 67 = 95.
  filter.typeFlags[28 + 67] = 2;  // any value but 0 counts as shown
  FilterDialogModel model(filter);
  FilterGrid& kinds = model.RequestGrid();
  // IsChecked treats the stored 2 as checked.
  EXPECT_TRUE(kinds.IsChecked(28, FilterGrid::ColumnUp));
  // Clicking the code or the description selects the row and changes nothing.
  EXPECT_FALSE(model.OnCellClicked(kinds, 3, FilterGrid::ColumnCode));
  EXPECT_FALSE(model.OnCellClicked(kinds, 3, FilterGrid::ColumnDescription));
  EXPECT_EQ(model.Working(), filter);
  EXPECT_FALSE(model.Buttons().save);

  // A click writes 0 or 1. The second click leaves 1, not the original 2.
  EXPECT_TRUE(model.OnCellClicked(kinds, 28, FilterGrid::ColumnUp));
  EXPECT_EQ(model.Working().typeFlags[28 + 67], 0);
  EXPECT_TRUE(model.OnCellClicked(kinds, 28, FilterGrid::ColumnUp));
  EXPECT_EQ(model.Working().typeFlags[28 + 67], 1);
  EXPECT_TRUE(model.OnCellClicked(model.ModbusGrid(), 2, FilterGrid::ColumnDown));
  EXPECT_EQ(model.Working().modbusFlags[3], 0);
  EXPECT_TRUE(model.Buttons().save);
  // The session's filter waits for "Save".
  EXPECT_EQ(filter.modbusFlags[3], 1);
  EXPECT_EQ(filter.typeFlags[28 + 67], 2);
}

TEST_F(FilterDialogModelTest, StartsFromTheFilterWithTheButtonsOff) {
  // The stored names are listed among the three built-ins, sorted.
  StorePreset(L"night", 3, 0, {});
  StorePreset(L"Alpha", 3, 0, {});
  filter.portMode = 1;
  filter.ports = {L"COM3", L"COM1"};
  FilterDialogModel model(filter);
  // The ports are shown in set order, COM1 before COM3, whatever order they were given in.
  EXPECT_EQ(model.PortsText(), L"COM1;COM3");
  EXPECT_EQ(model.PortMode(), 1);
  // A fresh dialog has nothing to save and no name in the box, so every button is off.
  EXPECT_EQ(model.Buttons(), FilterDialogButtons{});
  EXPECT_FALSE(model.Applied());
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Alpha", L"Default", L"Empty", L"Full", L"night"}));
}

TEST_F(FilterDialogModelTest, TypingNeverLoadsEnterAndSelectionDo) {
  FilterDialogModel model(filter);
  model.OnCellClicked(model.RequestGrid(), 5, FilterGrid::ColumnDown);
  const FilterSet edited = model.Working();
  // On the way to "Fuller" the box reads "Full": the edits stay.
  struct Step {
    std::wstring text;
    bool userName;
  };
  // userName is false only for "Full", a built-in. For that text Save as and Delete are off, and
  // for every other prefix they are on.
  const Step steps[] = {{L"F", true},     {L"Fu", true},    {L"Ful", true},
                        {L"Full", false}, {L"Fulle", true}, {L"Fuller", true}};
  for (const Step& step : steps) {
    model.OnPresetTyped(step.text);
    EXPECT_EQ(model.Working(), edited) << testing::PrintToString(step.text);
    EXPECT_EQ(model.Buttons().saveAs, step.userName) << testing::PrintToString(step.text);
    EXPECT_EQ(model.Buttons().remove, step.userName) << testing::PrintToString(step.text);
  }
  // "full" and Enter loads "Full".
  model.OnSave();
  Type(model, L"full");
  EXPECT_FALSE(model.Buttons().save);
  // Enter matches the typed "full" to "Full" regardless of case, loads it and turns Save on. The
  // name is built-in, so Save as and Delete stay off.
  model.OnPresetEnter();
  EXPECT_TRUE(AllFlags(model.Working(), 1));
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{true, false, false}));
  // Picking "Empty" from the list loads it, also the Modbus bytes that have no row.
  model.OnPresetSelected(ItemIndex(model, L"Empty"));
  EXPECT_EQ(model.PresetText(), L"Empty");
  EXPECT_TRUE(AllFlags(model.Working(), 0));
  // The box emptied: an edit, nothing else.
  model.OnSave();
  // An empty box loads nothing but counts as a change: Save comes back on, and with no name Save
  // as and Delete are off.
  model.OnPresetTyped(L"");
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{true, false, false}));
  EXPECT_TRUE(AllFlags(model.Working(), 0));
}

TEST_F(FilterDialogModelTest, BuiltinPresetsResetPortsAndMode) {
  filter.portMode = 1;
  filter.ports = {L"COM2"};
  FilterDialogModel model(filter);
  // Selecting a built-in preset clears the port list and sets the mode to 0, even though the
  // session filter had COM2 in mode 1.
  model.OnPresetSelected(ItemIndex(model, L"Default"));
  EXPECT_EQ(model.PortMode(), 0);
  EXPECT_EQ(model.PortsText(), L"");
  // Default shows byte 14 and hides byte 0.
  EXPECT_EQ(model.Working().typeFlags[14], 1);
  EXPECT_EQ(model.Working().typeFlags[0], 0);
}

TEST_F(FilterDialogModelTest, StoredPresetsLoadWithTheirPortsAndMode) {
  StorePreset(L"Reads", 3, 1, {L"COM7", L"COM2"});
  FilterDialogModel model(filter);
  model.OnPresetSelected(ItemIndex(model, L"Reads"));
  EXPECT_EQ(model.Working().typeFlags[3], 1);
  // Exactly one flag is set, so the load replaced the working flags rather than merging them.
  EXPECT_EQ(std::count(model.Working().typeFlags.begin(), model.Working().typeFlags.end(), 1), 1);
  EXPECT_EQ(model.PortMode(), 1);
  EXPECT_EQ(model.PortsText(), L"COM2;COM7");
  // All three buttons are on: loading changed the working filter, and "Reads" is a user name.
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{true, true, true}));
  // Typed in another case, it loads on Enter.
  model.OnPresetSelected(ItemIndex(model, L"Full"));
  model.OnSave();
  Type(model, L"READS");
  EXPECT_TRUE(AllFlags(model.Working(), 1));
  // Enter finds the stored "Reads" regardless of case. Flag 0 drops to 0 and the stored ports come
  // back.
  model.OnPresetEnter();
  EXPECT_EQ(model.Working().typeFlags[0], 0);
  EXPECT_EQ(model.PortsText(), L"COM2;COM7");
}

TEST_F(FilterDialogModelTest, ValuesOfExactly390And392BytesLoad) {
  CRegistry key(win::HKEY_CURRENT_USER, kFilters);
  // A 390-byte value carries only the flags. Bytes 390 and 391 carry the mode, and byte 390 = 1
  // gives mode 1. All the flags are 0.
  std::vector<std::uint8_t> value(392, 0);
  value[390] = 1;
  key.SetBinary(L"Flags only", value.data(), 390);
  key.SetBinary(L"With mode", value.data(), 392);
  filter.portMode = 1;
  filter.ports = {L"COM9"};
  FilterDialogModel model(filter);
  // With no mode bytes, the mode falls to 0. The ports are cleared in both cases because neither
  // value carries any.
  model.OnPresetSelected(ItemIndex(model, L"Flags only"));
  EXPECT_TRUE(AllFlags(model.Working(), 0));
  EXPECT_EQ(model.PortMode(), 0);
  EXPECT_EQ(model.PortsText(), L"");
  model.OnPresetSelected(ItemIndex(model, L"With mode"));
  EXPECT_EQ(model.PortMode(), 1);
  EXPECT_EQ(model.PortsText(), L"");
}

TEST_F(FilterDialogModelTest, AStoredModeOfAllOnesIsNeverApplied) {
  CRegistry key(win::HKEY_CURRENT_USER, kFilters);
  FilterSet preset;
  preset.ports = {L"COM1"};
  std::vector<std::uint8_t> value = EncodeFilterPreset(preset);
  // A stored mode of 0xFFFF, which is -1 as std::int16_t.
  value[390] = value[391] = 0xFF;
  key.SetBinary(L"Broken", value.data(), value.size());
  FilterDialogModel model(filter);
  model.OnPresetSelected(ItemIndex(model, L"Broken"));
  // After OK the session filter holds mode 0, and COM1 still passes even though the preset listed
  // it.
  model.OnOK();
  EXPECT_EQ(filter.portMode, 0);
  EXPECT_TRUE(filter.PassesPort(L"COM1"));
}

TEST_F(FilterDialogModelTest, AShortPresetLoadsNothingYetCanBeDeleted) {
  CRegistry key(win::HKEY_CURRENT_USER, kFilters);
  // Ten bytes is shorter than the flag block. The value is still listed, but selecting it loads
  // nothing.
  const std::uint8_t bytes[10] = {};
  key.SetBinary(L"Short", bytes, sizeof bytes);
  FilterDialogModel model(filter);
  model.OnPresetSelected(ItemIndex(model, L"Short"));
  // Working keeps the default all-ones flags. Save stays off because nothing changed, while Save
  // as and Delete are on for the user name.
  EXPECT_TRUE(AllFlags(model.Working(), 1));
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{false, true, true}));
  // Delete removes the item from the list and the value from the registry.
  model.OnDeletePreset();
  EXPECT_EQ(ItemIndex(model, L"Short"), model.PresetItems().size());
  EXPECT_FALSE(key.ValueExists(L"Short"));
}

TEST_F(FilterDialogModelTest, SaveWritesTheFilterAndMarksItApplied) {
  FilterDialogModel model(filter);
  model.OnCellClicked(model.RequestGrid(), 28, FilterGrid::ColumnDown);
  // Entries are trimmed, uppercased and deduplicated into the port set. The empty entry after the
  // last ';' is dropped.
  model.OnPortsEdited(L"com3;Com1 ; ");
  model.OnPortModeChosen(1);
  EXPECT_TRUE(model.Buttons().save);
  model.OnSave();
  // What a later "Cancel" leaves: the filter as saved, and the views refilter.
  EXPECT_TRUE(model.Applied());
  EXPECT_FALSE(model.Buttons().save);
  EXPECT_EQ(filter.typeFlags[28], 0);
  EXPECT_EQ(filter.portMode, 1);
  // In mode 1 the listed ports are refused, so COM3 fails, also when written as com3, and COM2
  // passes.
  EXPECT_EQ(filter.ports, (PortSet{L"COM1", L"COM3"}));
  // After Save, the box keeps the typed order and spacing and is only uppercased.
  EXPECT_EQ(model.PortsText(), L"COM3;COM1 ; ");
  EXPECT_FALSE(filter.PassesPort(L"com3"));
  EXPECT_TRUE(filter.PassesPort(L"COM2"));
}

TEST_F(FilterDialogModelTest, SaveAsStoresThePresetAndListsItOnce) {
  FilterDialogModel model(filter);
  model.OnCellClicked(model.RequestGrid(), 4, FilterGrid::ColumnUp);
  model.OnPortsEdited(L"com3;Com1");
  Type(model, L"Night");
  ASSERT_TRUE(model.Buttons().save);  // from the cell's click
  model.OnSaveAs();
  const std::vector<std::wstring> once = {L"Default", L"Empty", L"Full", L"Night"};
  EXPECT_EQ(model.PresetItems(), once);
  // Save as uppercases the box but keeps the typed order.
  EXPECT_EQ(model.PortsText(), L"COM3;COM1");
  // The session's filter is not touched; nor is "Save".
  EXPECT_EQ(filter, FilterSet());
  EXPECT_TRUE(model.Buttons().save);
  EXPECT_FALSE(model.Applied());

  // Under the same name in other letters: the value is replaced, no new item.
  model.OnCellClicked(model.RequestGrid(), 5, FilterGrid::ColumnUp);
  // "NIGHT" matches the stored "Night" regardless of case. The value is overwritten under the
  // first spelling, and no second item appears.
  model.OnPresetTyped(L"NIGHT");
  model.OnSaveAs();
  EXPECT_EQ(model.PresetItems(), once);
  EXPECT_EQ(filter_presets::StoredNames(), std::vector<std::wstring>{L"Night"});
  // A prefix of a listed name is a name of its own, placed in order.
  model.OnPresetTyped(L"Nig");
  model.OnSaveAs();
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Default", L"Empty", L"Full", L"Nig", L"Night"}));

  // A new dialog loads what was stored, ports in set order.
  FilterSet other;
  FilterDialogModel next(other);
  next.OnPresetSelected(ItemIndex(next, L"Night"));
  // Both clicks reached the stored value: bytes 71 and 72, the Up bytes of rows 4 and 5. The ports
  // come back in set order.
  EXPECT_EQ(next.Working().typeFlags[4 + 67], 0);
  EXPECT_EQ(next.Working().typeFlags[5 + 67], 0);
  EXPECT_EQ(next.PortsText(), L"COM1;COM3");
}

TEST_F(FilterDialogModelTest, SaveAsRefusesEmptyBuiltinAndOverlongNames) {
  FilterDialogModel model(filter);
  const std::vector<std::wstring> builtins = model.PresetItems();
  for (const std::wstring& name :
       {std::wstring(), std::wstring(L"full"), std::wstring(kMaxPresetNameUnits + 1, L'n')}) {
    model.OnPresetTyped(name);
    model.OnSaveAs();
    EXPECT_EQ(model.PresetItems(), builtins);
  }
  // Nothing reached the registry for any of the three names.
  EXPECT_TRUE(filter_presets::StoredNames().empty());
}

TEST_F(FilterDialogModelTest, DeleteRemovesTheNamedItemOnly) {
  StorePreset(L"Day", 3, 0, {});
  StorePreset(L"Night", 4, 0, {});
  FilterDialogModel model(filter);
  // "Night" picked, then "day" typed: "Day" goes, "Night" stays.
  model.OnPresetSelected(ItemIndex(model, L"Night"));
  model.OnPresetTyped(L"day");
  model.OnDeletePreset();
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Default", L"Empty", L"Full", L"Night"}));
  EXPECT_EQ(filter_presets::StoredNames(), std::vector<std::wstring>{L"Night"});
  EXPECT_EQ(model.PresetText(), L"day");
  // A built-in name deletes nothing, whatever the case.
  model.OnPresetTyped(L"FULL");
  model.OnDeletePreset();
  EXPECT_EQ(model.PresetItems().size(), 4u);
  // A name nobody stored removes nothing either.
  model.OnPresetTyped(L"Nigh");
  model.OnDeletePreset();
  EXPECT_EQ(model.PresetItems().size(), 4u);
}

TEST_F(FilterDialogModelTest, AStoredValueUnderABuiltinNameIsListedOnceAndCanBeDeleted) {
  // Written by hand into the hive: "Save as" refuses these names.
  StorePreset(L"Default", 3, 1, {L"COM7"});
  StorePreset(L"full", 3, 1, {L"COM7"});
  StorePreset(L"Day", 3, 0, {});
  FilterDialogModel model(filter);
  // A stored value under a built-in name is listed once, under the built-in spelling.
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Day", L"Default", L"Empty", L"Full"}));

  // The built-in one loads, as every built-in name does.
  model.OnPresetSelected(ItemIndex(model, L"Default"));
  EXPECT_EQ(model.Working().typeFlags[14], 1);
  EXPECT_EQ(model.Working().typeFlags[3], 0);
  EXPECT_EQ(model.PortMode(), 0);
  EXPECT_EQ(model.PortsText(), L"");
  // "Delete" is offered for the stored value, "Save as" is not.
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{true, false, true}));
  model.OnDeletePreset();
  // Only the stored "Default" went. StoredNames keeps registry order, not sorted order.
  EXPECT_EQ(filter_presets::StoredNames(), (std::vector<std::wstring>{L"full", L"Day"}));
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Day", L"Default", L"Empty", L"Full"}));
  // The built-in item stays listed, and with no stored value left under the name, Delete turns
  // off.
  EXPECT_FALSE(model.Buttons().remove);
  model.OnDeletePreset();  // nothing left under that name
  EXPECT_EQ(filter_presets::StoredNames().size(), 2u);

  // Typed in other letters; "Empty" has no stored value and stays as it was.
  model.OnPresetTyped(L"Empty");
  EXPECT_FALSE(model.Buttons().remove);
  // The stored "full" matches "FULL", so Delete is on and removes it. The list still has its four
  // items.
  model.OnPresetTyped(L"FULL");
  EXPECT_TRUE(model.Buttons().remove);
  model.OnDeletePreset();
  EXPECT_EQ(filter_presets::StoredNames(), std::vector<std::wstring>{L"Day"});
  EXPECT_EQ(model.PresetItems().size(), 4u);

  FilterDialogModel next(filter);
  next.OnPresetSelected(ItemIndex(next, L"Full"));
  // A fresh dialog finds no stored "full", so only Save is on.
  EXPECT_EQ(next.Buttons(), (FilterDialogButtons{true, false, false}));
}

TEST_F(FilterDialogModelTest, ARegistryFailureLeavesTheBuiltinsOnly) {
  StorePreset(L"Day", 3, 0, {});
  // A regular file where the hive's folder would be makes the hive path below unusable. Registry
  // reads and writes then fail.
  std::ofstream(settings.Dir() / "blocked") << "in the way";
  registry::SetHiveFile(win::HKEY_CURRENT_USER, settings.Dir() / "blocked/HKCU.reg");
  FilterDialogModel model(filter);
  // When presets cannot be read, only the built-ins are listed and the stored "Day" is missing.
  EXPECT_EQ(model.PresetItems(), (std::vector<std::wstring>{L"Default", L"Empty", L"Full"}));
  model.OnPresetTyped(L"Day");
  model.OnPresetEnter();
  // Enter on an unlisted name loads nothing. Save as and Delete are still offered for the user
  // name.
  EXPECT_EQ(model.Working(), filter);
  EXPECT_EQ(model.Buttons(), (FilterDialogButtons{false, true, true}));
  model.OnSaveAs();
  // The failed write adds no item to the list.
  EXPECT_EQ(model.PresetItems().size(), 3u);
}

}  // namespace
