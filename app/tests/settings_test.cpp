// The settings record: its defaults, what Load accepts from the registry, the
// aliases' order and rewrite, and the texts of times.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "app/registry_helper.h"

using namespace win;

namespace {

const wchar_t* const kBase = L"Software\\Norvane\\Kestrova";
const wchar_t* const kAliases = L"Software\\Norvane\\Kestrova\\Aliases";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array. The
    // ASSERT ends the test at once if no folder could be made.
    char pattern[] = "/tmp/kestrova-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Each test gets its own empty folder, and HKEY_CURRENT_USER is bound to a hive file inside
    // it, so no test sees another's values. The config folder is not made here; the test that
    // writes a hive by hand creates it itself.
    registry::SetHiveFile(HKEY_CURRENT_USER, Hive());
  }
  void TearDown() override {
    // The hive file is reset with an empty path before the temporary folder, and everything
    // written to it, is deleted.
    registry::SetHiveFile(HKEY_CURRENT_USER, {});
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path Hive() const { return m_dir / "config/HKCU.reg"; }

  // A hive whose folder cannot exist: a file stands where it should be.
  void MakeHiveUnusable() {
    // A plain file named config takes the place of the folder, so config/HKCU.reg can never be
    // created. The temporary stream closes at the end of the statement, before the hive is bound
    // again to the blocked path.
    std::ofstream(m_dir / "config") << "in the way";
    registry::SetHiveFile(HKEY_CURRENT_USER, Hive());
  }

  // Returns the alias value names in the order the key lists them; the rewrite tests compare that
  // order.
  static std::vector<std::wstring> AliasNames() {
    CRegistry reg(HKEY_CURRENT_USER, kAliases);
    return reg.GetValueNames();
  }

  std::filesystem::path m_dir;
};

// Every field that Load reads, with the value of the registry's default table.
struct Field {
  // The label printed when an expectation fails, and the name a test case uses to pick the field.
  const char* name;
  // Widens every field to int64, so the signed CountLine (-1 by default) and the unsigned fields
  // compare the same way.
  std::function<std::int64_t(const AppSettings&)> get;
  std::int64_t tableDefault;
};

// Built once on first use and shared by every test. Only TableField entries 0 and 10 are listed;
// ExpectTableDefaults checks the whole array on its own.
const std::vector<Field>& StoredFields() {
  static const std::vector<Field> fields = {
      {"clTabMj", [](const AppSettings& s) { return s.clTabMj; }, 0xF9F1FD},
      {"clTabIoGet", [](const AppSettings& s) { return s.clTabIoGet; }, 0xFEEEC4},
      {"clTabIoSet", [](const AppSettings& s) { return s.clTabIoSet; }, 0xA4FAEB},
      {"clTabIo", [](const AppSettings& s) { return s.clTabIo; }, 0xFBB4A3},
      {"clTabRead", [](const AppSettings& s) { return s.clTabRead; }, 0xFCA2E1},
      {"clTabWrite", [](const AppSettings& s) { return s.clTabWrite; }, 0xC6D3D8},
      {"clDataRead", [](const AppSettings& s) { return s.clDataRead; }, 0x646405},
      {"clDataWrite", [](const AppSettings& s) { return s.clDataWrite; }, 0x640550},
      {"clDataSettings", [](const AppSettings& s) { return s.clDataSettings; }, 0xAA3232},
      {"clDataOther", [](const AppSettings& s) { return s.clDataOther; }, 0x000000},
      {"clTerminalRead", [](const AppSettings& s) { return s.clTerminalRead; }, 0x646405},
      {"clTerminalWrite", [](const AppSettings& s) { return s.clTerminalWrite; }, 0x640550},
      {"clDateTime", [](const AppSettings& s) { return s.clDateTime; }, 0xAA3232},
      {"clLineMj", [](const AppSettings& s) { return s.clLineMj; }, 0x646405},
      {"clLineDc", [](const AppSettings& s) { return s.clLineDc; }, 0x640550},
      {"clLineStatus", [](const AppSettings& s) { return s.clLineStatus; }, 0x000000},
      {"clLineParam", [](const AppSettings& s) { return s.clLineParam; }, 0x640064},
      {"clLineSeparator", [](const AppSettings& s) { return s.clLineSeparator; }, 0x8C8C8C},
      {"clModbusDateTime", [](const AppSettings& s) { return s.clModbusDateTime; }, 0xAA3232},
      {"clModbusHeader", [](const AppSettings& s) { return s.clModbusHeader; }, 0x646405},
      {"clModbusStruct", [](const AppSettings& s) { return s.clModbusStruct; }, 0x640550},
      {"clModbusDetail", [](const AppSettings& s) { return s.clModbusDetail; }, 0xAB8232},
      {"clModbusChecksum", [](const AppSettings& s) { return s.clModbusChecksum; }, 0x000000},
      {"clModbusError", [](const AppSettings& s) { return s.clModbusError; }, 0x0000FF},
      {"clModbusSeparator", [](const AppSettings& s) { return s.clModbusSeparator; }, 0x8C8C8C},
      {"TableField0", [](const AppSettings& s) { return s.TableField[0]; }, 1},
      {"TableField10", [](const AppSettings& s) { return s.TableField[10]; }, 1},
      {"DateTimeFormat", [](const AppSettings& s) { return s.DateTimeFormat; }, 0},
      {"CountNumber", [](const AppSettings& s) { return s.CountNumber; }, 16},
      {"DataFormat", [](const AppSettings& s) { return s.DataFormat; }, 16},
      {"CountLine", [](const AppSettings& s) { return s.CountLine; }, -1},
      {"SaveLayout", [](const AppSettings& s) { return s.SaveLayout; }, 0},
      {"SyncSelection", [](const AppSettings& s) { return s.SyncSelection; }, 0},
      {"TermShowPort", [](const AppSettings& s) { return s.TermShowPort; }, 0},
      {"MixedMode", [](const AppSettings& s) { return s.MixedMode; }, 0},
      {"MaxHist", [](const AppSettings& s) { return s.MaxHist; }, 20},
      {"sdBefore", [](const AppSettings& s) { return s.sdBefore; }, 0},
      {"sdAfter", [](const AppSettings& s) { return s.sdAfter; }, 0},
      {"DataMerge", [](const AppSettings& s) { return s.DataMerge; }, 1},
      {"DataMergeTimeout", [](const AppSettings& s) { return s.DataMergeTimeout; }, 250},
      {"DataDumpBinary", [](const AppSettings& s) { return s.DataDumpBinary; }, 1},
      {"DataDumpASCII", [](const AppSettings& s) { return s.DataDumpASCII; }, 1},
      {"DumpPortOptions", [](const AppSettings& s) { return s.DumpPortOptions; }, 0},
      {"ModbusMode", [](const AppSettings& s) { return s.ModbusMode; }, 1},
      {"ModbusSlave", [](const AppSettings& s) { return s.ModbusSlave; }, 0},
  };
  return fields;
}

// Used wherever Load must leave nothing but the table: every listed field, every TableField entry,
// both send strings and an empty alias list.
void ExpectTableDefaults(const AppSettings& s) {
  for (const Field& f : StoredFields()) EXPECT_EQ(f.get(s), f.tableDefault) << f.name;
  for (std::uint32_t shown : s.TableField) EXPECT_EQ(shown, 1u);
  EXPECT_EQ(s.sdBeforeStr, L"");
  EXPECT_EQ(s.sdAfterStr, L"#0D");
  EXPECT_TRUE(s.aliases.empty());
}

TEST_F(SettingsTest, ConstructorDiffersFromTheTableInTwoFields) {
  // A constructed record holds 4 and 2 where the table holds 16 and 16. Once those two are set to
  // 16, everything else must already match the table.
  AppSettings s;
  EXPECT_EQ(s.CountNumber, 4u);
  EXPECT_EQ(s.DataFormat, 2u);
  s.CountNumber = 16;
  s.DataFormat = 16;
  ExpectTableDefaults(s);
}

TEST_F(SettingsTest, EmptyHiveGivesEveryDefaultAndCreatesTheKeys) {
  AppSettings s;
  // On a hive with nothing in it, Load still reports success. The raw open of the Aliases key that
  // follows succeeds only if the key now exists.
  EXPECT_TRUE(s.Load());
  ExpectTableDefaults(s);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAliases, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(SettingsTest, UnopenableKeyGivesTheTableDefaultsAndReportsFailure) {
  MakeHiveUnusable();
  AppSettings s;
  // Values set before a failing Load do not survive: MaxHist returns to 20 and the alias list is
  // emptied. Save then fails as well, since the hive cannot be written.
  s.MaxHist = 77;
  s.aliases.emplace_back(L"##x", L"y");
  EXPECT_FALSE(s.Load());
  ExpectTableDefaults(s);
  EXPECT_FALSE(s.Save());
}

TEST_F(SettingsTest, SaveThenLoadGivesTheSameRecord) {
  AppSettings saved;
  // Loading first creates the keys and starts the record from the table defaults before each field
  // is changed.
  ASSERT_TRUE(saved.Load());
  saved.clTabMj = 0x010203;
  saved.clModbusError = 0x00FF00;
  saved.TableField[3] = 0;
  saved.DateTimeFormat = 3;
  saved.CountNumber = 8;
  saved.DataFormat = 10;
  saved.CountLine = 5000;
  saved.SaveLayout = saved.SyncSelection = saved.TermShowPort = true;
  saved.MixedMode = 2;
  saved.MaxHist = 1000;
  saved.sdBefore = saved.sdAfter = true;
  // A non-ASCII letter, a quote, a backslash and a newline: characters the hive's text form has to
  // escape, which must come back unchanged.
  saved.sdBeforeStr = L"\u00e4\"\\\n";
  saved.sdAfterStr = L"";
  saved.aliases = {{L"##run", L"RUN\r"}, {L"##stop", L"STOP"}};
  saved.DataMerge = false;
  // The largest DataMergeTimeout that Load keeps. Values with the top bit set fall back to 250, as
  // the range cases show.
  saved.DataMergeTimeout = 0x7FFFFFFF;
  saved.DataDumpBinary = saved.DataDumpASCII = false;
  saved.DumpPortOptions = true;
  ASSERT_TRUE(saved.Save());

  registry::SetHiveFile(HKEY_CURRENT_USER, Hive());  // as the next run reads it
  AppSettings loaded;
  ASSERT_TRUE(loaded.Load());
  // The strings, the aliases and CountLine are also checked on their own, so a failure names the
  // field that differs.
  EXPECT_TRUE(loaded == saved);
  EXPECT_EQ(loaded.sdBeforeStr, saved.sdBeforeStr);
  EXPECT_EQ(loaded.aliases, saved.aliases);
  EXPECT_EQ(loaded.CountLine, 5000);

  // The wizard's two values are not the record's to write.
  saved.ModbusMode = 2;
  saved.ModbusSlave = true;
  ASSERT_TRUE(saved.Save());
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  // Save writes neither Modbus value, and not clLineSeparator either. TableField3 is written,
  // holding the 0 it was given.
  EXPECT_FALSE(reg.ValueExists(L"ModbusMode"));
  EXPECT_FALSE(reg.ValueExists(L"ModbusSlave"));
  EXPECT_FALSE(reg.ValueExists(L"clLineSeparator"));
  EXPECT_EQ(reg.GetUInt(L"TableField3"), 0u);
}

TEST_F(SettingsTest, LoadChecksTypesAndRanges) {
  // Each case writes one raw value and names the field that a fresh Load must then hold. Cases run
  // against the same hive, so earlier values stay in place. The ranges they show: DataFormat keeps
  // only 2, 8, 10 and 16. CountNumber keeps 1 to 4096, clamps anything larger to 4096, and turns 0
  // into 16. MaxHist keeps 1 to 1000, otherwise 20. DateTimeFormat keeps 0 to 3 and MixedMode 0 to
  // 2, otherwise 0. ModbusMode keeps 1 and 2, otherwise 1. A value of the wrong type, or a DWORD
  // that is not four bytes long, gives the default.
  const struct {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
    const char* field;
    std::int64_t expected;
  } cases[] = {
      {L"CountLine", REG_SZ, {'5', 0}, "CountLine", -1},
      {L"CountLine", REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}, "CountLine", -2},
      {L"DataMergeTimeout", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "DataMergeTimeout", 250},
      {L"DataMergeTimeout", REG_DWORD, {0x00, 0x00, 0x00, 0x80}, "DataMergeTimeout", 250},
      {L"DataMergeTimeout", REG_DWORD, {0xFF, 0xFF, 0xFF, 0x7F}, "DataMergeTimeout", 0x7FFFFFFF},
      {L"DataMergeTimeout", REG_DWORD, {0, 0, 0, 0}, "DataMergeTimeout", 0},
      {L"DataFormat", REG_DWORD, {3, 0, 0, 0}, "DataFormat", 16},
      {L"DataFormat", REG_DWORD, {0, 0, 0, 0}, "DataFormat", 16},
      {L"DataFormat", REG_DWORD, {2, 0, 0, 0}, "DataFormat", 2},
      {L"DataFormat", REG_DWORD, {8, 0, 0, 0}, "DataFormat", 8},
      {L"DataFormat", REG_DWORD, {10, 0, 0, 0}, "DataFormat", 10},
      {L"DataFormat", REG_DWORD, {16, 0, 1, 0}, "DataFormat", 16},
      {L"CountNumber", REG_DWORD, {0, 0, 0, 0}, "CountNumber", 16},
      {L"CountNumber", REG_DWORD, {1, 0, 0, 0}, "CountNumber", 1},
      {L"CountNumber", REG_DWORD, {0x00, 0x10, 0, 0}, "CountNumber", 4096},
      {L"CountNumber", REG_DWORD, {0x01, 0x10, 0, 0}, "CountNumber", 4096},
      {L"CountNumber", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "CountNumber", 4096},
      {L"MaxHist", REG_DWORD, {0, 0, 0, 0}, "MaxHist", 20},
      {L"MaxHist", REG_DWORD, {1, 0, 0, 0}, "MaxHist", 1},
      {L"MaxHist", REG_DWORD, {0xE8, 0x03, 0, 0}, "MaxHist", 1000},
      {L"MaxHist", REG_DWORD, {0xE9, 0x03, 0, 0}, "MaxHist", 20},
      {L"MaxHist", REG_BINARY, {5, 0, 0, 0}, "MaxHist", 20},
      {L"DateTimeFormat", REG_DWORD, {3, 0, 0, 0}, "DateTimeFormat", 3},
      {L"DateTimeFormat", REG_DWORD, {4, 0, 0, 0}, "DateTimeFormat", 0},
      {L"DateTimeFormat", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "DateTimeFormat", 0},
      {L"MixedMode", REG_DWORD, {2, 0, 0, 0}, "MixedMode", 2},
      {L"MixedMode", REG_DWORD, {3, 0, 0, 0}, "MixedMode", 0},
      {L"ModbusMode", REG_DWORD, {2, 0, 0, 0}, "ModbusMode", 2},
      {L"ModbusMode", REG_DWORD, {0, 0, 0, 0}, "ModbusMode", 1},
      {L"ModbusMode", REG_DWORD, {3, 0, 0, 0}, "ModbusMode", 1},
      {L"SaveLayout", REG_DWORD, {2, 0, 0, 0}, "SaveLayout", 1},
      {L"DataMerge", REG_DWORD, {0, 0, 0, 0}, "DataMerge", 0},
      {L"DataMerge", REG_DWORD, {0, 0}, "DataMerge", 1},
      {L"clTabIo", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, "clTabIo", 0xFBB4A3},
  };
  // As the bytes are little-endian, {0xFE, 0xFF, 0xFF, 0xFF} reads as -2 for the signed CountLine.
  // The same four bytes with 0x80 or 0xFF on top give 250 for DataMergeTimeout.
  for (const auto& c : cases) {
    {
      // The block closes the raw handle and ends the CRegistry object before Load reads the hive.
      CRegistry reg(HKEY_CURRENT_USER, kBase);
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    AppSettings s;
    // Load still reports success when it rejects a value and uses the default instead.
    EXPECT_TRUE(s.Load());
    bool found = false;
    for (const Field& f : StoredFields()) {
      if (std::string(f.name) == c.field) {
        EXPECT_EQ(f.get(s), c.expected) << c.field << " stored with " << c.data.size() << " bytes";
        found = true;
      }
    }
    // Guards against a case whose field name matches no entry and would otherwise pass without
    // checking anything.
    EXPECT_TRUE(found) << c.field;
  }
}

// A value as the hive holds it: its type and bytes.
struct StoredValue {
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const StoredValue&) const = default;
};

// gtest finds this overload next to StoredValue and prints the type and the bytes in decimal when
// two stored values differ.
void PrintTo(const StoredValue& value, std::ostream* out) {
  *out << "type " << value.type << ", bytes";
  for (BYTE b : value.data) *out << ' ' << static_cast<int>(b);
}

// Creates kBase if needed and writes the raw bytes. EXPECT is used rather than ASSERT, since
// ASSERT cannot return from a function that returns a value.
StoredValue Store(const wchar_t* name, const StoredValue& value) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return value;
}

// Two queries: the first learns the size, the second fills the buffer. A missing key or value
// gives REG_NONE with no bytes. The second query's result is not checked.
StoredValue Stored(const wchar_t* name) {
  HKEY key = nullptr;
  StoredValue value{REG_NONE, {}};
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  }
  RegCloseKey(key);
  return value;
}

// Little-endian bytes, as a REG_DWORD holds them: Dword(5000) is {0x88, 0x13, 0, 0}.
StoredValue Dword(std::uint32_t v) {
  return {REG_DWORD,
          {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)}};
}

TEST_F(SettingsTest, SavingLeavesAValueOutOfRangeOrTypeAsItIsUntilItsFieldChanges) {
  // Each stored value reads as its default (or as itself, where any value is
  // one the program uses); saving the record after another preference changed
  // leaves it as the user left it.
  const struct {
    const wchar_t* name;
    StoredValue stored;
    const char* field;
    std::int64_t reads;
  } cases[] = {
      {L"MaxHist", Dword(5000), "MaxHist", 20},
      {L"MaxHist", Dword(0), "MaxHist", 20},
      {L"DateTimeFormat", Dword(9), "DateTimeFormat", 0},
      {L"MixedMode", Dword(7), "MixedMode", 0},
      {L"DataFormat", Dword(3), "DataFormat", 16},
      {L"CountNumber", Dword(0), "CountNumber", 16},
      {L"CountNumber", Dword(10000), "CountNumber", 4096},
      {L"DataMergeTimeout", Dword(0xFFFFFFFF), "DataMergeTimeout", 250},
      {L"DataMergeTimeout", Dword(50), "DataMergeTimeout", 50},
      {L"CountLine", Dword(50), "CountLine", 50},
      {L"CountLine", {REG_SZ, {'5', 0}}, "CountLine", -1},
      {L"SaveLayout", Dword(2), "SaveLayout", 1},
      {L"clTabIo", {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, "clTabIo", 0xFBB4A3},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty hive holding just this one value. Clearing it at the end of
    // the loop keeps one case's value from affecting the next.
    Store(c.name, c.stored);
    AppSettings s;
    ASSERT_TRUE(s.Load());
    const auto field = std::find_if(StoredFields().begin(), StoredFields().end(),
                                    [&](const Field& f) { return std::string(f.name) == c.field; });
    ASSERT_NE(field, StoredFields().end()) << c.field;
    EXPECT_EQ(field->get(s), c.reads) << c.field;
    // Changes an unrelated field, so Save has something to write. The case's own value must then
    // come back byte for byte: CountNumber stays 10000, for example, although it reads as 4096.
    s.clTabMj = 0x010203;
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Stored(c.name), c.stored) << c.field;
    EXPECT_EQ(Stored(L"clTabMj"), Dword(0x010203));
    AppSettings again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(field->get(again), c.reads) << c.field;
    // Deleting the file and binding the path again leaves the next case an empty hive.
    std::filesystem::remove(Hive());
    registry::SetHiveFile(HKEY_CURRENT_USER, Hive());
  }

  // A field the user changed is written, whatever the hive held for it.
  Store(L"MaxHist", Dword(5000));
  // A DWORD where a string belongs. Once the user sets the field, Save replaces it with a string
  // value, just as it replaces the out-of-range MaxHist.
  Store(L"sdAfterStr", Dword(5));
  AppSettings s;
  ASSERT_TRUE(s.Load());
  s.MaxHist = 30;
  s.sdAfterStr = L"#0A";
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Stored(L"MaxHist"), Dword(30));
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(reg.GetString(L"sdAfterStr"), L"#0A");
}

// A save that fails midway keeps what it wrote before the failure, so the
// order of the writes is part of what a save does; a new key lists its values
// in the order they were written.
TEST_F(SettingsTest, SaveWritesTheValuesInItsOwnOrder) {
  AppSettings s;
  // A constructed record saved without a Load. Only the names from CountNumber to the end are
  // checked; they must come in exactly this order, with nothing after them. The names before
  // CountNumber are not checked.
  ASSERT_TRUE(s.Save());
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  const std::vector<std::wstring> names = reg.GetValueNames();
  const auto countNumber = std::find(names.begin(), names.end(), L"CountNumber");
  ASSERT_NE(countNumber, names.end());
  EXPECT_EQ(std::vector<std::wstring>(countNumber, names.end()),
            (std::vector<std::wstring>{L"CountNumber", L"MixedMode", L"MaxHist", L"CountLine", L"SaveLayout",
                                       L"SyncSelection", L"TermShowPort", L"sdBefore", L"sdAfter", L"sdBeforeStr",
                                       L"sdAfterStr", L"DataMerge", L"DataMergeTimeout", L"DataDumpBinary",
                                       L"DataDumpASCII", L"DumpPortOptions"}));
}

TEST_F(SettingsTest, AHiveThatMayNotBeWrittenRefusesOnlyAChange) {
  AppSettings s;
  ASSERT_TRUE(s.Load());
  s.aliases = {{L"##run", L"ATZ"}};
  ASSERT_TRUE(s.Save());
  // With the first save written, the hive is made read-only for its owner.
  std::filesystem::permissions(Hive(), std::filesystem::perms::owner_read);
  // Nothing differs from what the hive holds: nothing to store, nothing refused.
  EXPECT_TRUE(s.Save());
  s.MaxHist = 99;
  // A real change cannot be written, so Save reports failure.
  EXPECT_FALSE(s.Save());
  std::filesystem::permissions(Hive(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Binding the file again rereads it, showing that the refused save left MaxHist at 20 and the
  // aliases as first saved.
  registry::SetHiveFile(HKEY_CURRENT_USER, Hive());
  AppSettings stored;
  ASSERT_TRUE(stored.Load());
  EXPECT_EQ(stored.MaxHist, 20u);
  EXPECT_EQ(stored.aliases, s.aliases);
}

TEST_F(SettingsTest, StringsOfAnotherTypeKeepTheirDefaults) {
  {
    CRegistry reg(HKEY_CURRENT_USER, kBase);
    reg.SetUInt(L"sdAfterStr", 5);
    reg.SetString(L"sdBeforeStr", L"#02");
  }
  AppSettings s;
  EXPECT_TRUE(s.Load());
  EXPECT_EQ(s.sdAfterStr, L"#0D");
  EXPECT_EQ(s.sdBeforeStr, L"#02");
}

TEST_F(SettingsTest, AliasesKeepTheirOrderAndOnlyTheListStays) {
  {
    CRegistry reg(HKEY_CURRENT_USER, kAliases);
    // Written by hand in an order that is not sorted; Load must return them in that same stored
    // order.
    reg.SetString(L"##byhand", L"gone after Save");
    reg.SetString(L"##b", L"old b");
    reg.SetString(L"##a", L"old a");
  }
  AppSettings s;
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(s.aliases,
            (std::vector<AliasEntry>{{L"##byhand", L"gone after Save"}, {L"##b", L"old b"}, {L"##a", L"old a"}}));

  const std::vector<std::vector<AliasEntry>> lists = {
      {{L"##c", L"C"}, {L"##a", L"A"}, {L"##b", L"B"}},  // a stays before b, c goes first
      {{L"##a", L"A"}, {L"##c", L"C"}},
      {{L"##A", L"upper"}, {L"##c", L"C"}, {L"##new", L"N"}},  // case-insensitive: one value
      {},
  };
  // Each list is saved over the hive left by the one before. The first save drops ##byhand, since
  // it is not in the list. In the third list, ##A is the same alias as the stored ##a, so only one
  // value remains.
  for (const auto& list : lists) {
    s.aliases = list;
    ASSERT_TRUE(s.Save());
    registry::SetHiveFile(HKEY_CURRENT_USER, Hive());
    AppSettings loaded;
    ASSERT_TRUE(loaded.Load());
    ASSERT_EQ(loaded.aliases.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Names keep the case they were first stored with; commands are the list's.
      EXPECT_EQ(loaded.aliases[i].key.substr(0, 2), L"##");
      // Only the third character can differ in case, so it is compared without case, and the
      // length confirms nothing else was added.
      EXPECT_EQ(towlower(loaded.aliases[i].key[2]), towlower(list[i].key[2])) << i;
      EXPECT_EQ(loaded.aliases[i].key.size(), list[i].key.size());
      EXPECT_EQ(loaded.aliases[i].command, list[i].command);
    }
  }
}

TEST_F(SettingsTest, AnOverlongAliasNameIsCappedAndNoEntryIsLost) {
  {
    CRegistry reg(HKEY_CURRENT_USER, kAliases);
    reg.SetString(L"##stale", L"S");
    reg.SetString(L"##kept", L"K");
  }
  AppSettings s;
  ASSERT_TRUE(s.Load());
  // A name longer than the registry holds once made the rewrite fail midway;
  // it is cut to the longest value name instead, and the entries after it stay.
  const std::wstring longKey = L"##" + std::wstring(20000, L'x');
  s.aliases = {{L"##kept", L"K2"}, {L"##new", L"N"}, {longKey, L"too long"}, {L"##after", L"A"}};
  ASSERT_TRUE(s.Save());
  // kMaxAliasKeyLength bounds the name. The 20002-unit name keeps its first kMaxAliasKeyLength
  // units and its place in the list. ##stale is gone because the list does not hold it.
  const std::wstring capped = longKey.substr(0, kMaxAliasKeyLength);
  EXPECT_EQ(AliasNames(), (std::vector<std::wstring>{L"##kept", L"##new", capped, L"##after"}));
  CRegistry reg(HKEY_CURRENT_USER, kAliases);
  EXPECT_EQ(reg.GetString(capped), L"too long");
  EXPECT_EQ(reg.GetString(L"##after"), L"A");
}

TEST(AliasKeys, AreComparedWithoutCaseAndCappedByUtf16Units) {
  // The comparison ignores case but not length, so a longer name is a different alias.
  EXPECT_TRUE(SameAliasKey(L"##run", L"##RUN"));
  EXPECT_FALSE(SameAliasKey(L"##run", L"##runs"));
  std::vector<AliasEntry> list = {{L"##Run", L"ATZ"}, {L"##stop", L"ATH"}};
  // FindAlias returns a pointer into the list, or nullptr when no name matches without case.
  ASSERT_NE(FindAlias(list, L"##run"), nullptr);
  EXPECT_EQ(FindAlias(list, L"##run")->command, L"ATZ");
  EXPECT_EQ(FindAlias(list, L"##go"), nullptr);
  // A character beyond the basic plane takes two units and is never split.
  const std::wstring wide(kMaxAliasKeyLength / 2 + 1, static_cast<wchar_t>(0x1F600));
  const std::wstring cut = CapAliasKey(wide);
  EXPECT_EQ(cut.size(), kMaxAliasKeyLength / 2);
  EXPECT_EQ(CapAliasKey(L"##short"), L"##short");
  EXPECT_EQ(CapAliasKey(std::wstring(kMaxAliasKeyLength + 5, L'a')).size(), kMaxAliasKeyLength);
}

TEST_F(SettingsTest, AnUnreadableAliasIsLeftOutAndTheOthersAreKept) {
  {
    CRegistry reg(HKEY_CURRENT_USER, kAliases);
    reg.SetString(L"##one", L"1");
    // A DWORD in the Aliases key cannot be read as a command.
    reg.SetUInt(L"##two", 2);
    reg.SetString(L"##three", L"3");
  }
  AppSettings s;
  // Load reports failure, yet keeps the readable aliases in order and still gives the other fields
  // their defaults, such as MaxHist 20.
  EXPECT_FALSE(s.Load());
  const std::vector<AliasEntry> readable = {AliasEntry(L"##one", L"1"), AliasEntry(L"##three", L"3")};
  EXPECT_EQ(s.aliases, readable);
  EXPECT_EQ(s.MaxHist, 20u);
  // Saved again (the preferences' OK), every readable alias stays.
  ASSERT_TRUE(s.Save());
  AppSettings again;
  EXPECT_TRUE(again.Load());
  EXPECT_EQ(again.aliases, readable);
}

// A hand-edited hive may name a value with a NUL in it ("\0" in the file).
// No one can reach such a value by its name: it must not pass for the alias
// whose name ends at that NUL, whose changes it would then undo.
TEST_F(SettingsTest, AnAliasNamedWithANulIsNotTakenForAnother) {
  std::filesystem::create_directories(Hive().parent_path());
  // The hive is written in the registry's text form before anything reads it. The C++ "\\0" puts a
  // backslash and a 0 into the file.
  std::ofstream(Hive()) << "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova\\Aliases]\n"
                           "\"##a\"=\"old\"\n"
                           "\"##a\\0b\"=\"hidden\"\n";
  AppSettings s;
  EXPECT_TRUE(s.Load());
  EXPECT_EQ(s.aliases, std::vector<AliasEntry>({AliasEntry(L"##a", L"old")}));

  // The user changes ##a on the aliases page and saves.
  s.aliases[0].command = L"new";
  // The save must change ##a alone and leave no second entry that, read back, would restore "old".
  ASSERT_TRUE(s.Save());
  AppSettings again;
  EXPECT_TRUE(again.Load());
  EXPECT_EQ(again.aliases, std::vector<AliasEntry>({AliasEntry(L"##a", L"new")}));
}

TEST(AliasEntry, NullTextsAreEmpty) {
  // A null pointer for either text gives an empty string.
  AliasEntry entry(nullptr, nullptr);
  EXPECT_EQ(entry.key, L"");
  EXPECT_EQ(entry.command, L"");
  AliasEntry named(L"##go", nullptr);
  EXPECT_EQ(named.key, L"##go");
  EXPECT_EQ(named.command, L"");
}

TEST(Settings, GetSettingsIsOneRecord) {
  // Every call returns the same object, so a change made through one reference shows through the
  // next call.
  AppSettings& first = GetSettings();
  first.MaxHist = 321;
  EXPECT_EQ(&GetSettings(), &first);
  EXPECT_EQ(GetSettings().MaxHist, 321u);
  // Resets the shared record, so tests that run later see a constructed one.
  first = AppSettings();
}

// ---- times ----

class PinnedZone {
 public:
  // Keeps the old TZ, sets the new one and calls tzset, so local-time conversions use the pinned
  // zone until the destructor restores or unsets it.
  explicit PinnedZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedZone() {
    if (m_old.empty())
      unsetenv("TZ");
    else
      setenv("TZ", m_old.c_str(), 1);
    tzset();
  }

 private:
  std::string m_old;
};

// Times are counted in 100-ns units: 10^7 per second and 10^4 per millisecond.
constexpr std::uint64_t kSecond = 10000000ULL;
constexpr std::uint64_t kMillisecond = 10000ULL;

// 100-ns units since 1601 of a UTC calendar time.
std::uint64_t FileTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Zeroed fields. timegm reads the fields as UTC, unlike mktime, whatever TZ holds.
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // 11644473600 is the number of seconds from 1601 to 1970, so FileTime(1970, 1, 1, 0, 0, 0, 0)
  // gives 11644473600 * 10^7.
  return (static_cast<std::uint64_t>(timegm(&t)) + 11644473600ULL) * kSecond + millisecond * kMillisecond;
}

std::wstring Format(std::uint32_t format, std::uint64_t time) {
  // A fresh record in which only the format is chosen.
  AppSettings s;
  s.DateTimeFormat = format;
  return s.FormatTime(time);
}

TEST(FormatTime, AbsoluteTimesInThePinnedZone) {
  const std::uint64_t march = FileTime(2024, 3, 5, 14, 7, 9, 123);
  const std::uint64_t july = FileTime(2024, 7, 15, 23, 30, 0, 999);
  {
    PinnedZone zone("UTC0");
    // Format 0 is day/month/year with seconds; format 1 is the time with milliseconds after a
    // colon.
    EXPECT_EQ(Format(0, march), L"05/03/2024 14:07:09");
    EXPECT_EQ(Format(1, march), L"14:07:09:123");
    EXPECT_EQ(Format(0, 0), L"01/01/1601 00:00:00");
    EXPECT_EQ(Format(1, 0), L"00:00:00:000");
    EXPECT_EQ(Format(0, july), L"15/07/2024 23:30:00");
  }
  {
    PinnedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // CET is one hour ahead in March. In July, summer time is two hours ahead, so 23:30 UTC moves
    // into the next day.
    EXPECT_EQ(Format(0, march), L"05/03/2024 15:07:09");
    EXPECT_EQ(Format(1, march), L"15:07:09:123");
    EXPECT_EQ(Format(0, july), L"16/07/2024 01:30:00");  // summer time, next day
    EXPECT_EQ(Format(1, july), L"01:30:00:999");
  }
  {
    PinnedZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(Format(0, march), L"05/03/2024 09:07:09");
  }
  // A time with the top bit set gives an empty text in either format.
  EXPECT_EQ(Format(0, 0x8000000000000000ULL), L"");
  EXPECT_EQ(Format(1, ~0ULL), L"");
}

// Formats 2 and 3 read the time as a signed difference. 15000000 is 1.5 s, giving "01:500". A
// minutes field appears from 60 s, and an hours field from 3600 s, with hours not wrapped at 24.
// 59.9999999 s is cut to 59:999, not rounded. -1 keeps its sign as "-00:000".
TEST(FormatTime, DifferencesShowHoursPastADayAndTheirSign) {
  const struct {
    std::int64_t difference;
    const wchar_t* text;
  } cases[] = {
      {0, L"00:000"},
      {15000000, L"01:500"},
      {615000000, L"01:01:500"},
      {36615000000, L"01:01:01:500"},
      {3600 * 10000000LL, L"01:00:00:000"},
      {25 * 3600 * 10000000LL, L"25:00:00:000"},
      {100 * 3600 * 10000000LL + 10000, L"100:00:00:001"},
      {59 * 10000000LL + 9999999, L"59:999"},
      {-15000000, L"-01:500"},
      {-36615000000, L"-01:01:01:500"},
      {-1, L"-00:000"},
  };
  for (std::uint32_t format : {2u, 3u}) {
    for (const auto& c : cases)
      EXPECT_EQ(Format(format, static_cast<std::uint64_t>(c.difference)), c.text) << c.difference;
  }
  // A format outside 0 to 3 gives an empty text.
  EXPECT_EQ(Format(4, 15000000), L"");
  EXPECT_EQ(Format(0xFFFFFFFF, 15000000), L"");
}

}  // namespace
