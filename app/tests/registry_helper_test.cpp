// CRegistry: its fixed exception texts, the type rules of its reads, and the
// keys it opens, creates, closes and deletes.
#include "app/registry_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace win;

namespace {

// Hives of a test's own, in a folder of its own.
class HelperTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, and both hives are pointed at files inside it, so
  // values written by one test never reach another. `mkdtemp` fills in the XXXXXX of `pattern` in
  // place, which is why `pattern` then names the folder.
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-helper-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    registry::SetHiveFile(HKEY_CURRENT_USER, m_dir / "HKCU.reg");
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, m_dir / "HKLM.reg");
  }
  // The hive files are set back to an empty path before the folder goes, so neither hive is left
  // pointing into a folder that no longer exists.
  void TearDown() override {
    registry::SetHiveFile(HKEY_CURRENT_USER, {});
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, {});
    std::filesystem::remove_all(m_dir);
  }

  // Writes the value through the plain Win32 calls rather than through `CRegistry`, with any type
  // and any byte count, so reads can be checked against values `CRegistry` would never write
  // itself. A failed ASSERT only returns from this helper, not from the calling test.
  static void SetRaw(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Only a `CRegistryException` is caught; any other exception passes through. When nothing is
  // thrown, "(no exception)" comes back, so a missing throw shows up as a text mismatch.
  static std::string TextOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const CRegistryException& e) {
      return e.what();
    }
    return "(no exception)";
  }

  std::filesystem::path m_dir;
};

// Exposes the handle, to see what Create does with a key already held.
struct ProbeRegistry : CRegistry {
  using CRegistry::CRegistry;
  // Handle and SubKey expose the protected `m_hKey` and `m_SubKey`, so a test can see which handle
  // `Create` kept and what `Close` cleared.
  HKEY Handle() const { return m_hKey; }
  const std::wstring& SubKey() const { return m_SubKey; }
};

// The same key that `SetRaw` writes under.
const wchar_t* const kBase = L"Software\\Norvane\\Kestrova";

TEST_F(HelperTest, EveryAccessWithoutAKeyThrowsItsText) {
  // The doubled backslash makes an empty path part, so no key is opened or created and the object
  // holds no handle.
  CRegistry failed(HKEY_CURRENT_USER, L"bad\\\\name");
  EXPECT_FALSE(failed.IsOpened());
  EXPECT_FALSE(failed.IsCreated());
  // `ValueExists` and `GetUIntOr` never throw without a key: they give false and the default.
  EXPECT_FALSE(failed.ValueExists(L"x"));
  EXPECT_EQ(failed.GetUIntOr(L"x", 7u), 7u);
  std::vector<uint8_t> bytes(3);
  // Several methods report another method's text: `GetBinary` and `GetValueNames` give
  // GetString's, `GetBool` gives GetUInt's, `SetBinary` gives SetString's and `SetBool` gives
  // SetUInt's. `DeleteValue` gives its failed-delete text rather than an m_hKey text. So the text
  // alone does not say which method was called.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { failed.GetString(L"x"); }, "CRegistry::GetString(name): m_hKey == NULL."},
      {[&] { failed.GetBinary(L"x"); }, "CRegistry::GetString(name): m_hKey == NULL."},
      {[&] { failed.GetValueNames(); }, "CRegistry::GetString(name): m_hKey == NULL."},
      {[&] { failed.GetUInt(L"x"); }, "CRegistry::GetUInt(name): m_hKey == NULL."},
      {[&] { failed.GetBool(L"x"); }, "CRegistry::GetUInt(name): m_hKey == NULL."},
      {[&] { failed.SetString(L"x", L"v"); }, "CRegistry::SetString(name,value): m_hKey == NULL."},
      {[&] { failed.SetBinary(L"x", bytes.data(), bytes.size()); },
       "CRegistry::SetString(name,value): m_hKey == NULL."},
      {[&] { failed.SetUInt(L"x", 1); }, "CRegistry::SetUInt(name,value): m_hKey == NULL."},
      {[&] { failed.SetBool(L"x", true); }, "CRegistry::SetUInt(name,value): m_hKey == NULL."},
      {[&] { failed.DeleteValue(L"x"); }, "CRegistry::DeleteValue(name): Don;t delete value."},
      {[&] { failed.DeleteKey(); }, "CRegistry::DeleteKey(): m_hKey == NULL or m_SubKey is empty."},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(TextOf(action), text);
}

TEST_F(HelperTest, ReadsCheckTypeAndPresence) {
  // A REG_SZ holds UTF-16LE bytes, here "abc" with no terminator.
  SetRaw(L"text", REG_SZ, {'a', 0, 'b', 0, 'c', 0});
  // The bytes are little-endian, so this reads back as 0x12345678.
  SetRaw(L"number", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
  SetRaw(L"wide", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  SetRaw(L"narrow", REG_DWORD, {1, 0});
  SetRaw(L"blob", REG_BINARY, {1, 2, 3});
  SetRaw(L"empty", REG_BINARY, {});
  SetRaw(L"short", REG_SZ, {'a', 0});
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  const std::string notString = "CRegistry::GetString(name): type in registry is not string(REG_SZ).";
  const std::string noString = "CRegistry::GetString(name): Don't read string from registry.";
  const std::string noDword = "CRegistry::GetUInt(name): Don't set value in registry.";
  const std::string notDword =
      "CRegistry::GetUInt(name): Don't read DWORD from registry. Type of value in registry is not DWORD";
  // A missing name and an eight-byte DWORD both give `noDword`. A wrong type or a two-byte DWORD
  // gives `notDword`. `GetBinary` refuses a REG_SZ with the text that names REG_SZ.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { reg.GetString(L"missing"); }, noString}, {[&] { reg.GetString(L"number"); }, notString},
      {[&] { reg.GetBinary(L"missing"); }, noString}, {[&] { reg.GetBinary(L"text"); }, notString},
      {[&] { reg.GetUInt(L"missing"); }, noDword},    {[&] { reg.GetUInt(L"text"); }, notDword},
      {[&] { reg.GetUInt(L"short"); }, notDword},     {[&] { reg.GetUInt(L"blob"); }, notDword},
      {[&] { reg.GetUInt(L"wide"); }, noDword},       {[&] { reg.GetUInt(L"narrow"); }, notDword},
      {[&] { reg.GetBool(L"missing"); }, noDword},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(TextOf(action), text);
  // The lookup ignores case: "TEXT" finds the value written as "text".
  EXPECT_EQ(reg.GetString(L"TEXT"), L"abc");
  EXPECT_EQ(reg.GetUInt(L"number"), 0x12345678u);
  EXPECT_TRUE(reg.GetBool(L"number"));
  EXPECT_EQ(reg.GetBinary(L"blob"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(reg.GetBinary(L"empty").empty());
  // The default comes back for a missing value, a wrong type and either wrong DWORD size alike.
  for (const wchar_t* name : {L"missing", L"text", L"wide", L"narrow"}) EXPECT_EQ(reg.GetUIntOr(name, 42u), 42u);
  EXPECT_EQ(reg.GetUIntOr(L"number", 42u), 0x12345678u);
  EXPECT_TRUE(reg.ValueExists(L"blob"));
  EXPECT_FALSE(reg.ValueExists(L"missing"));
}

TEST_F(HelperTest, WritesReadBack) {
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  // Strings are stored without a terminator: 3 UTF-16 units of 2 bytes each give 6 bytes, as the
  // query below checks.
  reg.SetString(L"abc", L"abc");
  // The character outside the BMP is stored as a surrogate pair and must come back whole.
  reg.SetString(L"unicode", L"\u00e4\U0001F600");
  std::vector<uint8_t> blob(44);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  reg.SetBinary(L"blob", blob.data(), blob.size());
  // A null pointer with a zero size is accepted and reads back as an empty vector.
  reg.SetBinary(L"none", nullptr, 0);
  reg.SetUInt(L"n", 0xFFFFFFFFu);
  // `SetBool` stores a 4-byte REG_DWORD, 1 for true and 0 for false.
  reg.SetBool(L"yes", true);
  reg.SetBool(L"no", false);

  DWORD type = 0, size = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(key, L"abc", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);  // no terminator
  ASSERT_EQ(RegQueryValueExW(key, L"yes", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);

  // Read back from the file, as the next run of the program would.
  registry::SetHiveFile(HKEY_CURRENT_USER, m_dir / "HKCU.reg");
  // Each type is read back through its own getter, so the saved file has to keep type, size and
  // bytes.
  CRegistry again(HKEY_CURRENT_USER, kBase);
  EXPECT_TRUE(again.IsOpened());
  EXPECT_EQ(again.GetString(L"abc"), L"abc");
  EXPECT_EQ(again.GetString(L"unicode"), L"\u00e4\U0001F600");
  EXPECT_EQ(again.GetBinary(L"blob"), blob);
  EXPECT_TRUE(again.GetBinary(L"none").empty());
  EXPECT_EQ(again.GetUInt(L"n"), 0xFFFFFFFFu);
  EXPECT_EQ(again.GetUInt(L"yes"), 1u);
  EXPECT_EQ(again.GetUInt(L"no"), 0u);
  EXPECT_FALSE(again.GetBool(L"no"));
}

TEST_F(HelperTest, StringsEndAtTheirFirstNul) {
  // `GetString` stops at the first NUL. With a terminator the result is "hi"; with a NUL inside,
  // only "a" is kept. With an odd byte count, the trailing lone byte is dropped, giving "a".
  SetRaw(L"terminated", REG_SZ, {'h', 0, 'i', 0, 0, 0});
  SetRaw(L"inner", REG_SZ, {'a', 0, 0, 0, 'b', 0});
  SetRaw(L"odd", REG_SZ, {'a', 0, 'b'});
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(reg.GetString(L"terminated"), L"hi");
  EXPECT_EQ(reg.GetString(L"inner"), L"a");
  EXPECT_EQ(reg.GetString(L"odd"), L"a");
}

TEST_F(HelperTest, WritesThroughAReadOnlyKeyFail) {
  { CRegistry create(HKEY_CURRENT_USER, kBase); }
  CRegistry reg;
  // With only KEY_READ the key opens, but every write fails with a "Don't set value" text rather
  // than the m_hKey == NULL text of a failed open.
  reg.Create(HKEY_CURRENT_USER, kBase, REG_OPTION_NON_VOLATILE, KEY_READ);
  ASSERT_TRUE(reg.IsOpened());
  uint8_t byte = 1;
  EXPECT_EQ(TextOf([&] { reg.SetString(L"x", L"v"); }), "CRegistry::SetString(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.SetBinary(L"x", &byte, 1); }), "CRegistry::SetString(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.SetUInt(L"x", 1); }), "CRegistry::SetUInt(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.SetBool(L"x", true); }), "CRegistry::SetUInt(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.DeleteValue(L"missing"); }), "CRegistry::DeleteValue(name): Don;t delete value.");
}

TEST_F(HelperTest, ValueNamesComeWholeAndInOrder) {
  // The constructor creates this subkey new, so it starts with no values.
  CRegistry reg(HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova\\Find");
  EXPECT_TRUE(reg.GetValueNames().empty());
  // The 249-, 250- and 5000-character names check that long names are returned whole; the list
  // must keep the order the values were written in, also after a delete.
  const std::vector<std::wstring> names = {L"short", std::wstring(249, L'a'), std::wstring(250, L'b'),
                                           std::wstring(5000, L'c'), L"last"};
  for (const auto& name : names) reg.SetString(name, L"");
  EXPECT_EQ(reg.GetValueNames(), names);
  reg.DeleteValue(names[1]);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::wstring>{names[0], names[2], names[3], names[4]}));
}

// The registry reads a name up to its first NUL; one with a NUL inside
// (written into the hive by hand) must reach neither itself nor its head.
TEST_F(HelperTest, ANameWithANulInsideReachesNoValue) {
  // The hive file is written before any key is opened. It holds a value whose name has an escaped
  // NUL between "a" and "b", beside plain values "a" and "c".
  std::ofstream(m_dir / "HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                       "[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova]\n"
                                       "\"a\"=\"head\"\n"
                                       "\"a\\0b\"=\"inside\"\n"
                                       "\"c\"=\"after\"\n";
  CRegistry reg(HKEY_CURRENT_USER, kBase);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::wstring>({L"a", L"c"}));
  // The explicit length keeps the NUL inside; without it the string would be just "a".
  const std::wstring inside(L"a\0b", 3);
  EXPECT_FALSE(reg.ValueExists(inside));
  EXPECT_EQ(TextOf([&] { reg.GetString(inside); }), "CRegistry::GetString(name): Don't read string from registry.");
  EXPECT_EQ(TextOf([&] { reg.GetBinary(inside); }), "CRegistry::GetString(name): Don't read string from registry.");
  EXPECT_EQ(TextOf([&] { reg.GetUInt(inside); }), "CRegistry::GetUInt(name): Don't set value in registry.");
  EXPECT_EQ(reg.GetUIntOr(inside, 7), 7u);
  EXPECT_EQ(TextOf([&] { reg.SetString(inside, L"x"); }), "CRegistry::SetString(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.SetBinary(inside, "x", 1); }), "CRegistry::SetString(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.SetUInt(inside, 1); }), "CRegistry::SetUInt(name,value): Don't set value.");
  EXPECT_EQ(TextOf([&] { reg.DeleteValue(inside); }), "CRegistry::DeleteValue(name): Don;t delete value.");
  // None of the writes or deletes under the NUL name touched the value "a".
  EXPECT_EQ(reg.GetString(L"a"), L"head");
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::wstring>({L"a", L"c"}));
}

TEST_F(HelperTest, CreateOpensCreatesAndReplacesTheKeyHeld) {
  // On a key that did not exist, the constructor creates it: `IsCreated` is true and `IsOpened`
  // false, so the flags tell which happened.
  ProbeRegistry first(HKEY_CURRENT_USER, L"Software\\A");
  EXPECT_TRUE(first.IsCreated());
  EXPECT_FALSE(first.IsOpened());
  HKEY held = first.Handle();
  first.Create(HKEY_CURRENT_USER, L"Software\\A");
  EXPECT_TRUE(first.IsOpened());
  EXPECT_FALSE(first.IsCreated());
  // The second Create closed the first handle.
  EXPECT_NE(first.Handle(), held);
  // Closing the old handle again fails with ERROR_INVALID_HANDLE, which shows `Create` already
  // closed it.
  EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);

  HKEY second = first.Handle();
  first.Close(true);
  EXPECT_EQ(first.Handle(), nullptr);
  EXPECT_TRUE(first.SubKey().empty());
  EXPECT_TRUE(first.IsOpened());  // the flags outlive Close
  EXPECT_EQ(RegCloseKey(second), ERROR_INVALID_HANDLE);
  // After `Close`, reads act as with no key: the default from `GetUIntOr`, the m_hKey text from
  // `GetUInt`.
  EXPECT_EQ(first.GetUIntOr(L"x", 3u), 3u);
  EXPECT_EQ(TextOf([&] { first.GetUInt(L"x"); }), "CRegistry::GetUInt(name): m_hKey == NULL.");

  // A failed `Create` clears both flags and leaves no handle.
  first.Create(HKEY_CURRENT_USER, L"bad\\\\name");
  EXPECT_FALSE(first.IsOpened());
  EXPECT_FALSE(first.IsCreated());
  EXPECT_EQ(first.Handle(), nullptr);
}

TEST_F(HelperTest, DeleteKey) {
  { CRegistry child(HKEY_CURRENT_USER, L"Software\\A\\B"); }
  CRegistry parent(HKEY_CURRENT_USER, L"Software\\A");
  // A key with a subkey is refused; the child has to go first. Deleting a key already gone fails
  // with the same text.
  EXPECT_EQ(TextOf([&] { parent.DeleteKey(); }), "CRegistry::DeleteKey(): Don't delete key.");
  CRegistry child(HKEY_CURRENT_USER, L"Software\\A\\B");
  child.DeleteKey();
  parent.DeleteKey();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(TextOf([&] { parent.DeleteKey(); }), "CRegistry::DeleteKey(): Don't delete key.");
  // An empty subkey opens HKCU itself, and `DeleteKey` refuses it because `m_SubKey` is empty.
  CRegistry root(HKEY_CURRENT_USER, L"");
  EXPECT_TRUE(root.IsOpened());
  EXPECT_EQ(TextOf([&] { root.DeleteKey(); }), "CRegistry::DeleteKey(): m_hKey == NULL or m_SubKey is empty.");
}

TEST(RegistryException, KeepsItsOwnCopyOfTheText) {
  // The exception keeps its own copy: changing `text` after construction, then copying the
  // exception, leaves `what()` unchanged, also when read through `std::exception`.
  std::string text = "CRegistry::GetUInt(name): m_hKey == NULL.";
  CRegistryException original(text);
  text.assign("changed");
  CRegistryException copy = original;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_STREQ(copy.what(), "CRegistry::GetUInt(name): m_hKey == NULL.");
  const std::exception& base = copy;
  EXPECT_STREQ(base.what(), original.what());
}

}  // namespace
