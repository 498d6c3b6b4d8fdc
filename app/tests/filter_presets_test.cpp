// Filter presets: the stored layout both ways, values cut short or lying about
// their lengths, the built-in presets, the ports text, and the "Filters" key.
#include "app/filter_presets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/port_enum.h"
#include "app/registry_helper.h"

using namespace win;

namespace {

const wchar_t* const kFilters = L"Software\\Norvane\\Kestrova\\Filters";

// A filter unlike the one the document starts with: every flag a pattern of its
// own, port mode 1 and some ports.
FilterSet Patterned() {
  FilterSet filter;
  for (std::size_t i = 0; i < filter.typeFlags.size(); ++i) filter.typeFlags[i] = i % 3 == 0 ? 0 : 1;
  for (std::size_t i = 0; i < filter.modbusFlags.size(); ++i) filter.modbusFlags[i] = i % 5 == 0 ? 1 : 0;
  filter.portMode = 1;
  filter.ports = {L"COM1", L"COM10", L"PORT\U0001F600"};
  return filter;
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutName(std::vector<std::uint8_t>& out, const std::u16string& name) {
  PutU64(out, name.size());
  for (char16_t unit : name) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

// A stored preset of both flag parts (all hidden), the given mode and entries.
std::vector<std::uint8_t> Value(std::uint16_t mode, const std::vector<std::u16string>& names = {}) {
  std::vector<std::uint8_t> value(390, 0);
  value.push_back(static_cast<std::uint8_t>(mode));
  value.push_back(static_cast<std::uint8_t>(mode >> 8));
  for (const std::u16string& name : names) PutName(value, name);
  return value;
}

TEST(FilterPreset, LayoutRoundTrip) {
  const FilterSet original = Patterned();
  const std::vector<std::uint8_t> value = EncodeFilterPreset(original);
  // Flags, mode, then the three entries in the set's order (a character above
  // U+FFFF counts two units).
  ASSERT_EQ(value.size(), 392u + (8 + 2 * 4) + (8 + 2 * 5) + (8 + 2 * 6));
  EXPECT_TRUE(std::equal(original.typeFlags.begin(), original.typeFlags.end(), value.begin()));
  EXPECT_TRUE(std::equal(original.modbusFlags.begin(), original.modbusFlags.end(), value.begin() + 134));
  EXPECT_EQ(value[390], 1);
  EXPECT_EQ(value[391], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(value.begin() + 392, value.begin() + 408),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 'O', 0, 'M', 0, '1', 0}));

  FilterSet loaded;  // every flag shown, mode 0, no ports
  ASSERT_TRUE(DecodeFilterPreset(value, loaded));
  EXPECT_EQ(loaded, original);
  EXPECT_EQ(EncodeFilterPreset(loaded), value);
}

TEST(FilterPreset, PortsTextIsStoredUpperCasedInSetOrderAndShownJoined) {
  std::wstring text = L"com3;Com1";
  FilterSet filter;
  filter.ports = ParsePortsText(text);
  EXPECT_EQ(text, L"COM3;COM1");  // the text itself is upper-cased
  const std::vector<std::uint8_t> value = EncodeFilterPreset(filter);
  std::vector<std::uint8_t> expected(value.begin(), value.begin() + 392);
  PutName(expected, u"COM1");
  PutName(expected, u"COM3");
  EXPECT_EQ(value, expected);

  FilterSet loaded;
  ASSERT_TRUE(DecodeFilterPreset(value, loaded));
  EXPECT_EQ(JoinPortList(loaded.ports), L"COM1;COM3");
}

TEST(FilterPreset, PortsTextIsSplitAndTrimmed) {
  struct Case {
    std::wstring text;
    PortSet ports;
  };
  const Case cases[] = {
      {L"COM1; COM3", {L"COM1", L"COM3"}},
      {L" com1 ;\tcom2\t", {L"COM1", L"COM2"}},
      {L"COM1;;COM2;", {L"COM1", L"COM2"}},
      {L"", {}},
      {L";", {}},
      {L" ; ; ", {}},
      {L"COM 1", {L"COM 1"}},  // inside a name, white space stays
  };
  for (const Case& c : cases) {
    std::wstring text = c.text;
    EXPECT_EQ(ParsePortsText(text), c.ports) << testing::PrintToString(c.text);
  }
}

TEST(FilterPreset, ValuesByLength) {
  // Each value: the first `length` bytes of a preset whose flags are all 0, with
  // mode 1 and one port. The filter it loads into shows every flag and has mode
  // 1 and a port of its own, so what is taken and what is reset both show.
  std::vector<std::uint8_t> full = Value(1, {u"COM7"});
  struct Case {
    std::size_t length;
    bool loads;
    std::size_t modbusLoaded;  // Modbus bytes taken from the value
    int mode;
    PortSet ports;
  };
  const Case cases[] = {
      {0, false, 0, 1, {L"OLD"}},     {133, false, 0, 1, {L"OLD"}},  // shorter than the type flags: no preset
      {134, true, 0, 0, {}},          {200, true, 66, 0, {}},
      {389, true, 255, 0, {}},        {390, true, 256, 0, {}},  // both tables, mode 0, no ports
      {391, true, 256, 0, {}},                                  // half a mode is none
      {392, true, 256, 1, {}},                                  // the mode follows
      {399, true, 256, 1, {}},                                  // an entry's count cut short
      {400, true, 256, 1, {}},                                  // a count of 4 units with none there
      {407, true, 256, 1, {}},                                  // ... and with 3.5 of them
      {408, true, 256, 1, {L"COM7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FilterSet filter;
    filter.portMode = 1;
    filter.ports = {L"OLD"};
    EXPECT_EQ(DecodeFilterPreset(std::span(full.data(), c.length), filter), c.loads);
    const std::size_t typeLoaded = c.loads ? 134 : 0;
    EXPECT_EQ(std::count(filter.typeFlags.begin(), filter.typeFlags.end(), 0), static_cast<long>(typeLoaded));
    EXPECT_EQ(std::count(filter.modbusFlags.begin(), filter.modbusFlags.end(), 0), static_cast<long>(c.modbusLoaded));
    // The Modbus flags taken are the first ones; the rest keep their value.
    if (c.modbusLoaded > 0 && c.modbusLoaded < 256) {
      EXPECT_EQ(filter.modbusFlags[c.modbusLoaded - 1], 0);
      EXPECT_EQ(filter.modbusFlags[c.modbusLoaded], 1);
    }
    EXPECT_EQ(filter.portMode, c.mode);
    EXPECT_EQ(filter.ports, c.ports);
  }
}

TEST(FilterPreset, PortModeOtherThanZeroOrOneReadsAsZero) {
  for (std::uint16_t mode : {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF}) {
    FilterSet filter;
    ASSERT_TRUE(DecodeFilterPreset(Value(mode, {u"COM1"}), filter));
    EXPECT_EQ(filter.portMode, mode == 1 ? 1 : 0) << mode;
    // Read as 0, the listed port still shows; -1 would have hidden everything.
    EXPECT_TRUE(filter.PassesPort(mode == 1 ? L"COM2" : L"COM1")) << mode;
  }
}

TEST(FilterPreset, PortEntriesNeverReadPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> value;
    PortSet ports;
  };
  std::vector<Case> cases;
  const auto withCount = [](std::uint64_t count, std::size_t unitsThere) {
    std::vector<std::uint8_t> value = Value(0, {u"COM1"});
    PutU64(value, count);
    value.insert(value.end(), 2 * unitsThere, 'A');
    return value;
  };
  cases.push_back({"count one past the units", withCount(4, 3), {L"COM1"}});
  cases.push_back({"huge count", withCount(0xFFFFFFFFFFFFFFFFull, 4), {L"COM1"}});
  cases.push_back({"count whose bytes overflow", withCount(0x8000000000000001ull, 4), {L"COM1"}});
  cases.push_back({"count of the bytes, not the units", withCount(8, 4), {L"COM1"}});
  cases.push_back({"exact count", withCount(4, 4), {L"COM1", L"\x4141\x4141\x4141\x4141"}});
  std::vector<std::uint8_t> tail = Value(0, {u"COM1"});
  tail.insert(tail.end(), {1, 0, 0});  // less than a count
  cases.push_back({"bytes after the last entry", tail, {L"COM1"}});
  cases.push_back({"names with ; or NUL or none",
                   Value(0, {u"COM1;COM2",
                             std::u16string(u"COM\0"
                                            u"3",
                                            5),
                             u"", u"COM4"}),
                   {L"COM4"}});
  cases.push_back({"duplicates count once", Value(0, {u"COM2", u"COM1", u"COM2"}), {L"COM1", L"COM2"}});
  for (const Case& c : cases) {
    FilterSet filter;
    ASSERT_TRUE(DecodeFilterPreset(c.value, filter)) << c.what;
    EXPECT_EQ(filter.ports, c.ports) << c.what;
  }
}

TEST(FilterPreset, BuiltinNamesInAnyCase) {
  struct Case {
    const wchar_t* name;
    std::optional<BuiltinPreset> preset;
  };
  const Case cases[] = {
      {L"Empty", BuiltinPreset::Empty},
      {L"DEFAULT", BuiltinPreset::Default},
      {L"full", BuiltinPreset::Full},
      {L"fULL", BuiltinPreset::Full},
      {L"Fuller", std::nullopt},
      {L"Ful", std::nullopt},
      {L"", std::nullopt},
      {L" Full", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FindBuiltinPreset(c.name), c.preset) << testing::PrintToString(c.name);
}

TEST(FilterPreset, EmptyAndFullSetEveryByteAndClearThePorts) {
  for (BuiltinPreset preset : {BuiltinPreset::Empty, BuiltinPreset::Full}) {
    const std::uint8_t all = preset == BuiltinPreset::Full ? 1 : 0;
    FilterSet filter = Patterned();
    ApplyBuiltinPreset(preset, filter);
    EXPECT_EQ(std::count(filter.typeFlags.begin(), filter.typeFlags.end(), all), 134);
    EXPECT_EQ(std::count(filter.modbusFlags.begin(), filter.modbusFlags.end(), all), 256);
    // Also the bytes of Modbus code 0, which no grid row shows.
    EXPECT_EQ(filter.modbusFlags[0], all);
    EXPECT_EQ(filter.modbusFlags[128], all);
    EXPECT_EQ(filter.portMode, 0);
    EXPECT_TRUE(filter.ports.empty());
  }
}

TEST(FilterPreset, ExactBytesOfDefault) {
  FilterSet filter = Patterned();
  ApplyBuiltinPreset(BuiltinPreset::Default, filter);
  const std::vector<std::uint8_t> value = EncodeFilterPreset(filter);
  ASSERT_EQ(value.size(), 392u);
  // The offsets of the bytes that are 1; every other byte is 0.
  std::set<std::size_t> shown;
  const auto add = [&](std::size_t base, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [first, last] : ranges) {
      for (int i = first; i <= last; ++i) shown.insert(base + static_cast<std::size_t>(i));
    }
  };
  add(0, {{14, 14}, {28, 34}, {36, 42}, {44, 44}, {46, 46}, {50, 50}, {52, 52}, {55, 55}, {65, 65}});
  add(67, {{0, 0},
           {2, 4},
           {14, 14},
           {16, 16},
           {18, 18},
           {35, 35},
           {43, 43},
           {45, 45},
           {47, 49},
           {51, 51},
           {53, 54},
           {56, 57},
           {59, 62},
           {64, 64}});
  add(134, {{1, 4}, {15, 16}, {23, 24}, {43, 43}});
  add(134 + 128, {{1, 8}, {11, 12}, {15, 17}, {20, 24}, {43, 43}});
  for (std::size_t i = 0; i < value.size(); ++i) {
    EXPECT_EQ(value[i], shown.count(i) ? 1 : 0) << "byte " << i;
  }
}

TEST(FilterPreset, NamesCompareIgnoringCaseAndSortSo) {
  EXPECT_TRUE(SamePresetName(L"Night shift", L"NIGHT SHIFT"));
  EXPECT_FALSE(SamePresetName(L"Night", L"Night shift"));
  std::vector<std::wstring> names = {L"full", L"Default", L"apple", L"Empty", L"Zeta", L"Full"};
  std::stable_sort(names.begin(), names.end(),
                   [](const std::wstring& a, const std::wstring& b) { return PresetNameLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::wstring>{L"apple", L"Default", L"Empty", L"Full", L"full", L"Zeta"}));
}

TEST(FilterPreset, NameLengthIsCappedInUtf16Units) {
  EXPECT_TRUE(IsStorablePresetName(std::wstring(kMaxPresetNameUnits, L'x')));
  EXPECT_FALSE(IsStorablePresetName(std::wstring(kMaxPresetNameUnits + 1, L'x')));
  // A character above U+FFFF is two units.
  EXPECT_FALSE(IsStorablePresetName(std::wstring(kMaxPresetNameUnits - 1, L'x') + L"\U0001F600"));
  EXPECT_FALSE(IsStorablePresetName(L""));
  EXPECT_FALSE(IsStorablePresetName(std::wstring(L"a\0b", 3)));
}

class PresetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    registry::SetHiveFile(HKEY_CURRENT_USER, m_dir / "config/HKCU.reg");
  }
  void TearDown() override {
    registry::SetHiveFile(HKEY_CURRENT_USER, {});
    std::filesystem::remove_all(m_dir);
  }
  void MakeHiveUnusable() {
    std::ofstream(m_dir / "config") << "in the way";
    registry::SetHiveFile(HKEY_CURRENT_USER, m_dir / "config/HKCU.reg");
  }
  std::filesystem::path m_dir;
};

TEST_F(PresetStoreTest, StoresReadsListsAndDeletes) {
  EXPECT_TRUE(filter_presets::StoredNames().empty());
  const std::vector<std::uint8_t> night = EncodeFilterPreset(Patterned());
  ASSERT_TRUE(filter_presets::Write(L"Night", night));
  ASSERT_TRUE(filter_presets::Write(L"Day", {1, 2, 3}));
  EXPECT_EQ(filter_presets::StoredNames(), (std::vector<std::wstring>{L"Night", L"Day"}));
  // Each is a binary value of the key, named as typed.
  CRegistry key(HKEY_CURRENT_USER, kFilters);
  EXPECT_EQ(key.GetBinary(L"Night"), night);
  EXPECT_EQ(filter_presets::Read(L"NIGHT"), night);
  EXPECT_EQ(filter_presets::Read(L"Nigh"), std::nullopt);
  // Another case of the name overwrites the value and keeps its place.
  ASSERT_TRUE(filter_presets::Write(L"NIGHT", {9}));
  EXPECT_EQ(filter_presets::StoredNames(), (std::vector<std::wstring>{L"Night", L"Day"}));
  EXPECT_EQ(filter_presets::Read(L"Night"), (std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(filter_presets::Delete(L"night"));
  EXPECT_FALSE(filter_presets::Delete(L"night"));
  EXPECT_EQ(filter_presets::StoredNames(), std::vector<std::wstring>{L"Day"});
}

TEST_F(PresetStoreTest, ValuesOfOtherTypesAndTheDefaultValueAreNoPresets) {
  CRegistry key(HKEY_CURRENT_USER, kFilters);
  key.SetString(L"Text", L"not a preset");
  key.SetBinary(L"", Value(0).data(), 392);
  EXPECT_EQ(filter_presets::Read(L"Text"), std::nullopt);
  EXPECT_EQ(filter_presets::Read(L""), std::nullopt);
}

TEST_F(PresetStoreTest, ATooLongNameIsNotStoredAndLaterPresetsStillList) {
  ASSERT_TRUE(filter_presets::Write(L"First", {1}));
  EXPECT_FALSE(filter_presets::Write(std::wstring(kMaxPresetNameUnits + 1, L'n'), {2}));
  ASSERT_TRUE(filter_presets::Write(std::wstring(kMaxPresetNameUnits, L'n'), {3}));
  ASSERT_TRUE(filter_presets::Write(L"Last", {4}));
  const std::vector<std::wstring> names = filter_presets::StoredNames();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].size(), kMaxPresetNameUnits);
  EXPECT_EQ(names[2], L"Last");
}

TEST_F(PresetStoreTest, ARegistryFailureIsSwallowed) {
  MakeHiveUnusable();
  EXPECT_TRUE(filter_presets::StoredNames().empty());
  EXPECT_FALSE(filter_presets::Write(L"Night", {1}));
  EXPECT_EQ(filter_presets::Read(L"Night"), std::nullopt);
  EXPECT_FALSE(filter_presets::Delete(L"Night"));
}

}  // namespace
