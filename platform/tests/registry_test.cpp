// The registry on hive files: value types, names, order, escapes, error codes,
// sharing a hive between processes, and corrupt hives.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/hive.h"
#include "platform/hive_file.h"
#include "platform/paths.h"

using namespace win;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Utf16(std::u16string_view s) {
  Bytes b;
  for (char16_t u : s) {
    b.push_back(static_cast<std::uint8_t>(u & 0xFF));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return b;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array, and
    // on success m_dir names a fresh folder that only this test uses.
    char pattern[] = "/tmp/kestrova-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Both hives are pointed at files in subfolders that do not exist yet; tests that write expect
    // the file, and if needed its folder, to be made on the first change.
    registry::SetHiveFile(HKEY_CURRENT_USER, m_dir / "config/HKCU.reg");
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, m_dir / "state/HKLM.reg");
  }
  void TearDown() override {
    // Empty paths detach both hives from the folder that is about to be removed, so a later test
    // starts with nothing of this one.
    registry::SetHiveFile(HKEY_CURRENT_USER, {});
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, {});
    // Some tests leave folders read-only, and remove_all could not delete their entries without
    // write permission on the parent, so owner rights are added back first.
    std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(m_dir);
  }

  std::filesystem::path Hkcu() const { return m_dir / "config/HKCU.reg"; }

  // Forgets what this process holds in memory, as a new process would start.
  void Forget() { registry::SetHiveFile(HKEY_CURRENT_USER, Hkcu()); }

  // Uses EXPECT rather than ASSERT because ASSERT cannot return a value; on failure the caller
  // gets a null key and the test fails at its next check.
  HKEY Create(const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, HKEY root = HKEY_CURRENT_USER) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }

  // A null name sets the key's default value, which the file writes as @.
  static LSTATUS Set(HKEY key, const wchar_t* name, DWORD type, const Bytes& data) {
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }

  // Queries twice: the first call with a null buffer only reports the size, the second fills a
  // buffer of that size, prefilled with 0xCC so bytes the call leaves untouched show up in a
  // comparison; the result is the second call's status.
  static LSTATUS Get(HKEY key, const wchar_t* name, DWORD& type, Bytes& data) {
    DWORD size = 0;
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (s != ERROR_SUCCESS) return s;
    data.assign(size, 0xCC);
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  }

  // Walks indices from 0 until ERROR_NO_MORE_ITEMS; length goes in as the buffer capacity and
  // comes back as the name's length, so names of 256 or more units stop the loop with a failed
  // expectation.
  static std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      LSTATUS s = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      if (s != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  // Same index walk as ValueNames, over subkeys; the order returned is the order the registry
  // keeps, which EnumerationKeepsInsertionOrder pins down.
  static std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      LSTATUS s = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (s == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(s, ERROR_SUCCESS);
      if (s != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  // Temporary folder of this test; every hive file lives under it.
  std::filesystem::path m_dir;
};

struct TypedValue {
  const wchar_t* name;
  DWORD type;
  Bytes data;
  // Several entries are only a prefix of the line (expand, multi, binary), since their hex runs
  // long and the test only checks where it starts.
  const char* textInFile;  // how the value reads in the hive file
};

// Writes one value of each kind, checks how each reads in the hive file, then rereads them after
// Forget so type and bytes must come back exactly from the file.
TEST_F(RegistryTest, EveryTypeSurvivesTheFile) {
  // Worked cases: dword bytes EF BE AD DE read little-endian give deadbeef; three bytes are no
  // whole dword and fall back to hex(4); an odd byte count cannot be UTF-16 text and falls back to
  // hex(1); an unknown type keeps its number as hex(12345).
  const std::vector<TypedValue> cases = {
      {L"none", REG_NONE, {}, "\"none\"=hex(0):\n"},
      {L"noneBytes", REG_NONE, {1, 2}, "\"noneBytes\"=hex(0):01,02\n"},
      {L"text", REG_SZ, Utf16(u"abc"), "\"text\"=\"abc\"\n"},
      {L"terminated", REG_SZ, Utf16(std::u16string(u"abc\0", 4)), "\"terminated\"=\"abc\\0\"\n"},
      {L"odd", REG_SZ, {0x61, 0x00, 0x62}, "\"odd\"=hex(1):61,00,62\n"},
      {L"empty", REG_SZ, {}, "\"empty\"=\"\"\n"},
      {L"unicode", REG_SZ, Utf16(u"Gr\u00fc\u00dfe \U0001F600 \u65e5"),
       "\"unicode\"=\"Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x98\x80 \xe6\x97\xa5\"\n"},
      {L"controls", REG_SZ,
       Utf16(u"a\"b\\c\r\n\t\x01\x7f\x9f"
             u"\xd800z"),
       "\"controls\"=\"a\\\"b\\\\c\\r\\n\\t\\x0001\\x007f\\x009f\\xd800z\"\n"},
      {L"expand", REG_EXPAND_SZ, Utf16(std::u16string(u"%HOME%\0", 7)), "\"expand\"=hex(2):25,00,48,00"},
      {L"multi", REG_MULTI_SZ, Utf16(std::u16string(u"Kvtrace\0serenum\0\0", 17)), "\"multi\"=hex(7):4b,00"},
      {L"dword", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}, "\"dword\"=dword:deadbeef\n"},
      {L"shortDword", REG_DWORD, {1, 2, 3}, "\"shortDword\"=hex(4):01,02,03\n"},
      {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"},
      {L"binary", REG_BINARY, Bytes(100, 0xAB), "\"binary\"=hex:ab,ab,"},
      {L"emptyBinary", REG_BINARY, {}, "\"emptyBinary\"=hex:\n"},
      {L"oddType", 0x12345, {9}, "\"oddType\"=hex(12345):09\n"},
  };
  HKEY key = Create(L"Software\\Norvane\\Kestrova");
  // The expected text is streamed into each failure message so the failing case can be told apart.
  for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.textInFile;
  // The default value of the key is written as a bare @, unlike a value actually named "@".
  ASSERT_EQ(Set(key, nullptr, REG_SZ, Utf16(u"default")), ERROR_SUCCESS);
  RegCloseKey(key);

  std::string file = ReadAll(Hkcu());
  // rfind with position 0 only matches at the very start, so this checks that the header opens the
  // file.
  EXPECT_EQ(file.rfind("Windows Registry Editor Version 5.00\n\n", 0), 0u);
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Norvane\\Kestrova]\n"), std::string::npos);
  EXPECT_NE(file.find("@=\"default\"\n"), std::string::npos);
  for (const auto& c : cases) EXPECT_NE(file.find(c.textInFile), std::string::npos) << c.textInFile;
  // Each line must be at most 80 characters, so the 100-byte binary value, 300 characters as hex,
  // has to be wrapped over several lines.
  for (std::size_t start = 0, end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << "long line at " << start;

  // After Forget the values can only come from the file, so this half checks the parser against
  // what the writer produced.
  Forget();
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& c : cases) {
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS) << c.textInFile;
    EXPECT_EQ(type, c.type) << c.textInFile;
    EXPECT_EQ(data, c.data) << c.textInFile;
  }
  RegCloseKey(key);
}

// Names compare without case, beyond ASCII too: a second Set under another spelling replaces the
// value but the first spelling is what is listed.
TEST_F(RegistryTest, NamesIgnoreCase) {
  HKEY key = Create(L"Software\\Norvane");
  ASSERT_EQ(Set(key, L"CountLine", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"COUNTLINE", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"\u00c4rger", REG_SZ, Utf16(u"x")), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"\u00e4RGER", REG_SZ, Utf16(u"y")), ERROR_SUCCESS);
  // Four Set calls, two names: each kept with the spelling it was first written in.
  EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"CountLine", L"\u00c4rger"}));
  DWORD type;
  Bytes data;
  ASSERT_EQ(Get(key, L"countline", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, (Bytes{2, 0, 0, 0}));
  RegCloseKey(key);

  HKEY again = nullptr;
  DWORD disposition = 0;
  // Opening the key by other spelling yields the existing key, which the disposition reports.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\norvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  // An empty path opens the hive's root itself; it holds just the one subkey under its first
  // spelling.
  HKEY root = Create(L"");
  EXPECT_EQ(SubkeyNames(root), std::vector<std::wstring>{L"Software"});
  // The handle opened before Forget stays usable afterwards, and reads the value from the file
  // through yet another spelling; the data is "y" from the second write.
  Forget();
  ASSERT_EQ(Get(again, L"\u00e4rger", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, Utf16(u"y"));
  RegCloseKey(again);
  RegCloseKey(root);
}

// Order trace: zeta, alpha, Mid, beta are added; ALPHA updates alpha in place; deleting mid
// removes Mid; adding mid again puts it at the end under the new spelling. Subkeys keep creation
// order K3, K1, K2, not sorted order.
TEST_F(RegistryTest, EnumerationKeepsInsertionOrder) {
  HKEY key = Create(L"Order");
  for (const wchar_t* name : {L"zeta", L"alpha", L"Mid", L"beta"}) ASSERT_EQ(Set(key, name, REG_SZ, {}), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"ALPHA", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);  // keeps its place
  ASSERT_EQ(RegDeleteValueW(key, L"mid"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"mid", REG_SZ, {}), ERROR_SUCCESS);  // comes back last
  // Each subkey is created by full path and its handle closed at once; only the key itself matters
  // here.
  for (const wchar_t* sub : {L"K3", L"K1", L"K2"}) RegCloseKey(Create((std::wstring(L"Order\\") + sub).c_str()));
  const std::vector<std::wstring> values = {L"zeta", L"alpha", L"beta", L"mid"};
  const std::vector<std::wstring> keys = {L"K3", L"K1", L"K2"};
  EXPECT_EQ(ValueNames(key), values);
  EXPECT_EQ(SubkeyNames(key), keys);
  // The same order after Forget shows the file keeps insertion order as well.
  Forget();
  EXPECT_EQ(ValueNames(key), values);
  EXPECT_EQ(SubkeyNames(key), keys);
  RegCloseKey(key);
}

// Names with quotes, backslashes, control characters, a surrogate pair, 300 units and a literal
// "@" must all be written to the file and read back unchanged.
TEST_F(RegistryTest, ValueNamesMayHoldAnyCharacter) {
  const std::vector<std::wstring> names = {L"@",           L"with \"quotes\"",  L"back\\slash",
                                           L"line\nbreak", L"tab\tand\rreturn", std::wstring(L"nul\0in", 6),
                                           L"=equals]",    L"\x1b[0m",          std::wstring(300, L'n'),
                                           L"\U0001F600",  L" spaces "};
  HKEY key = Create(L"Find");
  for (const auto& name : names) ASSERT_EQ(Set(key, name.c_str(), REG_SZ, Utf16(u"v")), ERROR_SUCCESS);
  Forget();
  std::vector<std::wstring> read;
  for (DWORD i = 0;; ++i) {
    // 400 units, so the 300-unit name fits; the shared ValueNames helper stops at 256.
    std::wstring buffer(400, L'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    LSTATUS s = RegEnumValueW(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    // Any status ends the loop, including a failure; a failure then shows as a mismatch at the
    // comparison below.
    if (s != ERROR_SUCCESS) break;
    read.push_back(buffer.substr(0, length));
  }
  // A NUL ends a name handed over as a C string, as on Windows.
  std::vector<std::wstring> expected = names;
  // Index 5 is the name with an embedded NUL; passed through c_str it ends at the NUL, so only
  // "nul" is stored.
  expected[5] = L"nul";
  EXPECT_EQ(read, expected);
  std::string file = ReadAll(Hkcu());
  // In the file a newline in a name is escaped as \n, ESC as a four-digit \x001b, and "@" is
  // quoted so it does not read as the default value.
  EXPECT_NE(file.find("\"line\\nbreak\"=\"v\""), std::string::npos);
  EXPECT_NE(file.find("\"\\x001b[0m\"=\"v\""), std::string::npos);
  EXPECT_NE(file.find("\"@\"=\"v\""), std::string::npos);
  RegCloseKey(key);
}

// Pins the Windows error code each failure returns, since callers branch on these codes.
TEST_F(RegistryTest, ErrorMeanings) {
  HKEY key = Create(L"E");
  HKEY missing = nullptr;
  // A missing key, a missing value and deleting a missing value all give ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"E\\none", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"none", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, L"none"), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(Set(key, L"text", REG_SZ, Utf16(u"hello")), ERROR_SUCCESS);
  BYTE small[4];
  size = sizeof small;
  // "hello" is five UTF-16 units with no terminator stored, so 10 bytes; a 4-byte buffer gets
  // ERROR_MORE_DATA with size set to the 10 needed.
  EXPECT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);  // five UTF-16 units
  wchar_t name[3];
  DWORD length = 3;
  // A 3-unit buffer cannot hold the name "text", so ERROR_MORE_DATA comes back with length set to
  // 4; index 1 is past the only value and the key has no subkeys.
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(length, 4u);
  length = 3;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD number = 0;
  size = sizeof number;
  // RegGetValueW only returns the types its flags allow; a REG_SZ asked for as a dword is refused
  // with ERROR_UNSUPPORTED_TYPE.
  EXPECT_EQ(RegGetValueW(key, nullptr, L"text", RRF_RT_REG_DWORD, &type, &number, &size), ERROR_UNSUPPORTED_TYPE);
  std::vector<BYTE> withTerminator(32);
  size = static_cast<DWORD>(withTerminator.size());
  EXPECT_EQ(RegGetValueW(key, nullptr, L"text", RRF_RT_REG_SZ, &type, withTerminator.data(), &size), ERROR_SUCCESS);
  // 10 stored bytes plus a 2-byte terminator give 12.
  EXPECT_EQ(size, 12u);  // the terminator a reader expects is added
  // A subkey path with a null buffer only asks for the size, and that succeeds.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"E", L"text", RRF_RT_ANY, &type, nullptr, &size), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"half", REG_DWORD, {1, 0}), ERROR_SUCCESS);
  size = sizeof number;
  // A REG_DWORD of only 2 bytes cannot fill a dword and gives ERROR_DATATYPE_MISMATCH.
  EXPECT_EQ(RegGetValueW(key, nullptr, L"half", RRF_RT_REG_DWORD, &type, &number, &size), ERROR_DATATYPE_MISMATCH);
  ASSERT_EQ(Set(key, L"full", REG_DWORD, {1, 2, 0, 0}), ERROR_SUCCESS);
  EXPECT_EQ(RegGetValueW(key, nullptr, L"full", RRF_RT_REG_DWORD, &type, &number, &size), ERROR_SUCCESS);
  // Bytes 01 02 00 00 read little-endian give 0x201, that is 513.
  EXPECT_EQ(number, 0x201u);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"E", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  // A handle opened with KEY_READ refuses writes with ERROR_ACCESS_DENIED.
  EXPECT_EQ(Set(readOnly, L"x", REG_DWORD, {0, 0, 0, 0}), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);

  HKEY child = Create(L"E\\child\\grandchild");
  // A key that still has subkeys is not deleted; deleting the leaf works, after which the open
  // handle to it gives ERROR_KEY_DELETED and deleting it again gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"E\\child"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"E\\child\\grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(Set(child, L"x", REG_DWORD, {0, 0, 0, 0}), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"E\\child\\grandchild"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(child);

  HKEY bad = nullptr;
  // An empty path component, a tab in a name and a 256-character name are each refused as invalid.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"E\\a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"E\\tab\tkey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(256, L'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &bad, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle closed once is no longer valid, both for closing again and for use.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(key, L"x", REG_DWORD, {0, 0, 0, 0}), ERROR_INVALID_HANDLE);
}

// T ends up with subkeys a and keep and one value v of 3 bytes: 2 subkeys, longest subkey name
// "keep" of 4, 1 value, longest value name 1, largest data 3. The long value name under T\a\b does
// not count, since only T's own values do.
TEST_F(RegistryTest, DeleteTreeAndQueryInfo) {
  HKEY key = Create(L"T\\a\\b");
  ASSERT_EQ(Set(key, L"longest value name", REG_BINARY, Bytes(7)), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(Create(L"T\\keep"));
  HKEY t = Create(L"T");
  ASSERT_EQ(Set(t, L"v", REG_BINARY, Bytes(3)), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(t, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSub, 4u);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxName, 1u);
  EXPECT_EQ(maxData, 3u);
  // Deleting the tree at a removes a and b with it; keep stays.
  EXPECT_EQ(RegDeleteTreeW(t, L"a"), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(t), std::vector<std::wstring>{L"keep"});
  // With a null subkey the tree call empties T of subkeys and values, but T itself remains, which
  // the flush on the same handle relies on.
  EXPECT_EQ(RegDeleteTreeW(t, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(t).empty());
  EXPECT_TRUE(ValueNames(t).empty());
  EXPECT_EQ(RegFlushKey(t), ERROR_SUCCESS);
  RegCloseKey(t);
}

// A write to HKLM goes only to its own file; HKCU gains no key and its file is never made.
TEST_F(RegistryTest, TheTwoHivesAreSeparateFiles) {
  HKEY machine = Create(L"SYSTEM\\Services\\Kvtrace", KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
  ASSERT_EQ(Set(machine, L"Start", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
  RegCloseKey(machine);
  HKEY user = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SYSTEM", 0, KEY_READ, &user), ERROR_FILE_NOT_FOUND);
  // The key header is followed directly by its value line in the HKLM file.
  EXPECT_NE(ReadAll(m_dir / "state/HKLM.reg")
                .find("[HKEY_LOCAL_MACHINE\\SYSTEM\\Services\\Kvtrace]\n\"Start\"=dword:00000002"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Hkcu()));
}

// Another process's change, made by writing a copy and renaming it over the hive, must show on a
// handle opened before, and this process's next write must keep it.
TEST_F(RegistryTest, SeesChangesOfOtherProcesses) {
  HKEY key = Create(L"Shared");
  ASSERT_EQ(Set(key, L"mine", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  // Another writer replaces the file, as a process of its own would.
  std::string text = ReadAll(Hkcu());
  text += "[HKEY_CURRENT_USER\\Shared\\Theirs]\n\"x\"=\"y\"\n";
  // Writing a separate file and renaming it replaces the hive in one step, so the registry never
  // sees it half written.
  WriteAll(m_dir / "config/other", text);
  std::filesystem::rename(m_dir / "config/other", Hkcu());
  EXPECT_EQ(SubkeyNames(key), std::vector<std::wstring>{L"Theirs"});
  ASSERT_EQ(Set(key, L"second", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
  std::string after = ReadAll(Hkcu());
  EXPECT_NE(after.find("\"x\"=\"y\""), std::string::npos);
  // The Set after the outside change merged into the new file: both the other writer's value and
  // this one are there.
  EXPECT_NE(after.find("\"second\"=dword:00000002"), std::string::npos);
  // Nothing is left beside the hive but its lock.
  std::vector<std::string> files;
  // Only the hive and its lock remain, so no temporary file is left behind after a write.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir / "config"))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKCU.reg", "HKCU.reg.lock"}));
  RegCloseKey(key);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // 150 values per process, 300 in total, all of which must survive both writers.
  constexpr int kEach = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // The key and the hive file exist before the fork, so both processes start from the same file.
  RegCloseKey(Create(L"Race"));  // both start from an existing hive file
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Value names are prefixed by process, so the two writers never touch the same name.
  const wchar_t* who = child == 0 ? L"child" : L"parent";
  if (child == 0) {
    close(go[1]);
    char c;
    // The child waits for the parent's byte so both start writing at about the same time; exit
    // code 3 means the signal never came.
    if (read(go[0], &c, 1) != 1) _exit(3);
  } else {
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
  }
  HKEY key = nullptr;
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, L"Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  int failures = s == ERROR_SUCCESS ? 0 : 1;
  // The loop stops at the first failure, so failures is 0 or 1.
  for (int i = 0; i < kEach && failures == 0; ++i) {
    std::wstring name = std::wstring(who) + std::to_wstring(i);
    DWORD value = static_cast<DWORD>(i);
    if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != ERROR_SUCCESS)
      ++failures;
  }
  RegCloseKey(key);
  // The child leaves through _exit so it never returns into the test framework, which would run
  // TearDown and delete the shared folder; its exit code carries the result.
  if (child == 0) _exit(failures == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, 0);

  // After Forget every value must be read from the file: 2 × 150 names, each holding i as a
  // little-endian dword, which fits in the low byte since i is below 150.
  Forget();
  key = Create(L"Race");
  std::vector<std::wstring> names = ValueNames(key);
  EXPECT_EQ(names.size(), 2u * kEach);
  for (const wchar_t* name : {L"child", L"parent"}) {
    for (int i = 0; i < kEach; ++i) {
      DWORD type = 0;
      Bytes data;
      ASSERT_EQ(Get(key, (std::wstring(name) + std::to_wstring(i)).c_str(), type, data), ERROR_SUCCESS) << "lost " << i;
      EXPECT_EQ(data, (Bytes{static_cast<std::uint8_t>(i), 0, 0, 0}));
    }
  }
  RegCloseKey(key);
}

// A program killed while it writes the hive: the hive stays whole with every
// value it reported written, its lock goes with it, and the next writer goes on.
TEST_F(RegistryTest, AWriterKilledMidwayLeavesTheHiveWholeAndUnlocked) {
  // The key exists before each child starts, so a child only ever adds values to an existing hive.
  RegCloseKey(Create(L"Killed"));
  // Each value is 2048 bytes, so the hive grows by that much with each reported write.
  const Bytes payload(2048, 0x5A);
  int reported = 0;
  for (int round = 0; round < 5; ++round) {
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes values without end and reports each success by one pipe byte; exit code 1
    // means the key could not be opened, 2 a write failed, 3 the pipe failed.
    if (child == 0) {
      close(done[0]);
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Killed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        _exit(1);
      for (int i = 0;; ++i) {
        const std::wstring name = L"r" + std::to_wstring(round) + L"v" + std::to_wstring(i);
        if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, payload.data(), static_cast<DWORD>(payload.size())) !=
            ERROR_SUCCESS)
          _exit(2);
        // Said only once the value is in the hive.
        if (write(done[1], "w", 1) != 1) _exit(3);
      }
    }
    // Closing the parent's write end means read returns 0 once the child is gone, which ends the
    // drain loop below.
    close(done[1]);
    // Killed in the middle of its writes, after a few of them.
    char c;
    // Waits for 3 + 2 × round reports before the kill: 3 in round 0, 11 in round 4.
    for (int i = 0; i < 3 + round * 2; ++i) ASSERT_EQ(read(done[0], &c, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    int written = 0;
    while (read(done[0], &c, 1) == 1) ++written;
    close(done[0]);
    written += 3 + round * 2;
    reported += written;

    // The next writer is not held up by a lock of the dead one.
    HKEY key = Create(L"Killed");
    const DWORD value = static_cast<DWORD>(round);
    EXPECT_EQ(RegSetValueExW(key, (L"after" + std::to_wstring(round)).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Forget();
    key = Create(L"Killed");
    // Every reported value, r<round>v0 up to written - 1, must be in the hive with its full
    // payload.
    for (int i = 0; i < written; ++i) {
      DWORD type = 0;
      Bytes data;
      const std::wstring name = L"r" + std::to_wstring(round) + L"v" + std::to_wstring(i);
      ASSERT_EQ(Get(key, name.c_str(), type, data), ERROR_SUCCESS) << "lost value " << i << " of round " << round;
      EXPECT_EQ(data, payload);
    }
    RegCloseKey(key);
  }
  EXPECT_GT(reported, 0);
  // No file marked corrupt may appear, so no kill ever left a hive that failed to parse.
  for (const auto& entry : std::filesystem::directory_iterator(Hkcu().parent_path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;
  }
}

TEST_F(RegistryTest, CorruptHiveIsKeptAsideAndDefaultsGoOn) {
  std::filesystem::create_directories(m_dir / "config");
  const std::string garbage = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:zz\n";
  WriteAll(Hkcu(), garbage);
  Forget();
  HKEY key = nullptr;
  // An unparsable hive reads as empty, so its key is not found rather than the call failing
  // otherwise.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // HiveProblem reports why the hive was not loaded, including the line that failed.
  std::string problem = registry::HiveProblem(HKEY_CURRENT_USER);
  EXPECT_NE(problem.find("line 4"), std::string::npos) << problem;

  // The bad file is renamed to HKCU.reg.corrupt- plus a suffix and kept byte for byte, so the hive
  // path itself is free.
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir / "config"))
    if (entry.path().filename().string().rfind("HKCU.reg.corrupt-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadAll(aside[0]), garbage);
  EXPECT_FALSE(std::filesystem::exists(Hkcu()));

  // Writing goes on into a new hive, and the set-aside copy is left as it was.
  key = Create(L"A");
  ASSERT_EQ(Set(key, L"x", REG_DWORD, {5, 0, 0, 0}), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ReadAll(aside[0]), garbage);
  EXPECT_NE(ReadAll(Hkcu()).find("\"x\"=dword:00000005"), std::string::npos);
}

// A hive this process may not replace: under root the check runs in a child that
// has become "nobody"; otherwise the folder is made read-only.
TEST_F(RegistryTest, HiveThatCannotBeReadOrMovedIsNeverOverwritten) {
  // Case one is readable but not a hive, and the read-only folder stops it being moved aside; case
  // two is a valid hive with mode 0, which cannot be read.
  const struct {
    std::string content;
    std::filesystem::perms mode;
    const char* problem;
  } cases[] = {
      {"not a hive\n", std::filesystem::perms(0644), "cannot be moved aside"},
      {"Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n", std::filesystem::perms(0), "cannot be read"},
  };
  const bool root = geteuid() == 0;
  for (const auto& c : cases) {
    std::filesystem::remove_all(m_dir / "config");
    std::filesystem::create_directories(m_dir / "config");
    WriteAll(Hkcu(), c.content);
    std::filesystem::permissions(Hkcu(), c.mode);
    // mkdtemp makes the folder 0700; 0755 lets a child running as nobody reach config, whose 0555
    // forbids any rename or new file in it.
    std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    std::filesystem::permissions(m_dir / "config", std::filesystem::perms(0555));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is dropped before the user, since after setuid the process could no longer
      // change its group; exit code 20 marks that failure.
      if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(20);
      Forget();
      HKEY key = nullptr;
      // In both cases the hive reads as empty, yet creating a key must be refused so that the file
      // is not overwritten; exit codes 10 to 12 tell which check failed.
      if (RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND) _exit(10);
      if (RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_ACCESS_DENIED)
        _exit(11);
      if (registry::HiveProblem(HKEY_CURRENT_USER).find(c.problem) == std::string::npos) _exit(12);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.problem << ": " << status;
    // Rights are given back only to read the result: the content is unchanged and the folder holds
    // only the hive, with no lock or set-aside copy.
    std::filesystem::permissions(m_dir / "config", std::filesystem::perms::owner_all);
    std::filesystem::permissions(Hkcu(), std::filesystem::perms(0644));
    EXPECT_EQ(ReadAll(Hkcu()), c.content);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "config"))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"HKCU.reg"});
  }
}

// Settings may hold what the user typed: a new hive is its user's alone,
// whatever the umask; a hive the user widened keeps its mode when replaced.
TEST_F(RegistryTest, ANewHiveIsReadableByItsUserOnly) {
  // With umask 0 a file created with wider rights would stay wide, so a 0600 result shows the mode
  // is set on purpose; the umask is restored at once for the other tests.
  const mode_t savedMask = umask(0);
  RegCloseKey(Create(L"Private"));
  umask(savedMask);
  struct stat st {};
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // After the user widens the hive to 0644, the replacement written by the next change must keep
  // 0644.
  ASSERT_EQ(chmod(Hkcu().c_str(), 0644), 0);
  HKEY key = Create(L"Private");
  ASSERT_EQ(Set(key, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A hive its user made read-only is not replaced by a rename in a folder that
// allows it: each change is refused, the refusal is said once, and the file
// stays as it was. Root may write anything, so the child runs as nobody.
TEST_F(RegistryTest, AReadOnlyHiveIsNeverReplaced) {
  // CRLF line ends make any rewrite visible, since the content is compared byte for byte
  // afterwards.
  const std::string content = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"x\"\r\n";
  std::filesystem::create_directories(m_dir / "config");
  WriteAll(Hkcu(), content);
  std::filesystem::permissions(Hkcu(), std::filesystem::perms(0444));
  std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
  // The folder allows renames, so only the file's own 0444 mode stops the hive from being
  // replaced.
  std::filesystem::permissions(m_dir / "config", std::filesystem::perms(0777));
  const std::filesystem::path log = m_dir / "stderr.txt";
  const bool root = geteuid() == 0;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // stderr goes to a file opened before dropping to nobody, who could not create a file in the
    // root-owned 0755 folder.
    FILE* err = std::freopen(log.c_str(), "w", stderr);
    if (err == nullptr) _exit(19);
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(20);
    Forget();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) _exit(10);
    const Bytes one{1, 0, 0, 0};
    // The same change is refused twice, and creating a key as well; the log must say so only once.
    if (Set(key, L"recent", REG_DWORD, one) != ERROR_ACCESS_DENIED) _exit(11);
    if (Set(key, L"recent", REG_DWORD, one) != ERROR_ACCESS_DENIED) _exit(12);
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
        ERROR_ACCESS_DENIED)
      _exit(13);
    DWORD type = 0;
    Bytes data;
    // Reading still works on the read-only hive.
    if (Get(key, L"v", type, data) != ERROR_SUCCESS || type != REG_SZ) _exit(14);  // still read
    // _exit does not flush stdio buffers, so anything still held for the log is written here.
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadAll(Hkcu()), content);
  struct stat st {};
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  const std::string said = ReadAll(log);
  const std::size_t first = said.find("may not be written");
  EXPECT_NE(first, std::string::npos) << said;
  // A second "may not be written" after the first would mean the refusal was reported more than
  // once.
  EXPECT_EQ(said.find("may not be written", first + 1), std::string::npos) << said;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir / "config"))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"HKCU.reg", "HKCU.reg.lock"}));
}

// Run through sudo, the program is root, which may write any file: the user's
// own hive that its owner made read-only stays as it is all the same.
TEST_F(RegistryTest, ARootRunLeavesAHiveItsOwnerMadeReadOnly) {
  // Root may write the file anyway, so the check is that the registry itself leaves a file its
  // owner made read-only.
  if (geteuid() != 0) GTEST_SKIP() << "only root may write a read-only file";
  const std::string content = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"x\"\r\n";
  std::filesystem::create_directories(m_dir / "config");
  WriteAll(Hkcu(), content);
  // The file belongs to uid 65534, with mode 0444; the test expects the owner and mode to stay
  // untouched.
  ASSERT_EQ(chown(Hkcu().c_str(), 65534, 65534), 0);
  std::filesystem::permissions(Hkcu(), std::filesystem::perms(0444));
  Forget();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, L"recent", REG_DWORD, {1, 0, 0, 0}), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Get(key, L"v", type, data), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ReadAll(Hkcu()), content);
  struct stat st {};
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_uid, 65534u);

  // Given back its write permission, the hive takes changes again.
  std::filesystem::permissions(Hkcu(), std::filesystem::perms(0644));
  // After chmod to 0644 the same root process may change the hive again.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, L"recent", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(ReadAll(Hkcu()).find("\"recent\"=dword:00000001"), std::string::npos);
}

TEST_F(RegistryTest, RootMakesNewHivesForTheFolderOwner) {
  // A hive made by root in a folder owned by 65534 must belong to 65534, and so must its
  // replacement after a later change.
  if (geteuid() != 0) GTEST_SKIP() << "only root creates files for others";
  std::filesystem::create_directories(m_dir / "config");
  ASSERT_EQ(chown((m_dir / "config").c_str(), 65534, 65534), 0);
  RegCloseKey(Create(L"Owned"));
  struct stat st {};
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  HKEY key = Create(L"Owned");
  ASSERT_EQ(Set(key, L"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);  // a replacement keeps the owner
  RegCloseKey(key);
  ASSERT_EQ(stat(Hkcu().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// ---- the text form on its own ----

TEST(HiveText, ReadsWhatPeopleWrite) {
  // Text as written by hand: a byte order mark, CRLF line ends, a comment, a four-digit \x0007
  // escape, \0, a hex list continued with a backslash onto an indented line, and a dword with
  // fewer than eight digits.
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; written by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Norvane]\r\n"
      "\"Esc\"=\"\\x0007\\0\"\r\n"
      "\"Wrapped\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Short\"=dword:1f\r\n";
  hive::Key root;
  hive::ParseError error;
  // Parse fills root with the keys found under the given root name and, on failure, sets the line
  // and reason in error.
  ASSERT_TRUE(hive::Parse(text, u"HKEY_CURRENT_USER", root, error)) << error.line << ": " << error.reason;
  // Subkeys are found regardless of case.
  const hive::Key* key = root.FindSubkey(u"software");
  ASSERT_NE(key, nullptr);
  key = key->FindSubkey(u"NORVANE");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->Values().size(), 3u);
  EXPECT_EQ(key->Values()[0].data, Utf16(std::u16string(u"\x07\0", 2)));
  EXPECT_EQ(key->Values()[1].data, (Bytes{1, 2, 3, 4}));
  // dword:1f is stored as four little-endian bytes, 1f 00 00 00.
  EXPECT_EQ(key->Values()[2].data, (Bytes{0x1f, 0, 0, 0}));
}

TEST(HiveText, RefusesMalformedText) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const struct {
    std::string body;
    std::size_t line;
  } cases[] = {
      {"[HKEY_CURRENT_USER]\n\"a\"=\"x", 4},
      {"\"a\"=\"x\"\n", 3},
      {"[HKEY_LOCAL_MACHINE\\A]\n", 3},
      {"[HKEY_CURRENT_USER\\A\\\\B]\n", 3},
      {"[HKEY_CURRENT_USER\\A\n", 3},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"\\q\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"\\x12\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"raw\x01\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"\xC3\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"\xED\xA0\x80\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=dword:123456789\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=hex:1,02\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=hex:01,\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=hex:01,\\\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=hex(2:01\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=-\n", 4},
      {"[HKEY_CURRENT_USER]\n\"\"=\"x\"\n", 4},
      {"[HKEY_CURRENT_USER]\n\"a\"=\"x\" trailing\n", 4},
      {"[HKEY_CURRENT_USER]\nstray\n", 4},
  };
  for (const auto& c : cases) {
    hive::Key root;
    hive::ParseError error;
    EXPECT_FALSE(hive::Parse(header + c.body, u"HKEY_CURRENT_USER", root, error)) << c.body;
    EXPECT_EQ(error.line, c.line) << c.body;
    EXPECT_FALSE(error.reason.empty());
  }
  hive::Key root;
  hive::ParseError error;
  EXPECT_FALSE(hive::Parse("REGEDIT4\n", u"HKEY_CURRENT_USER", root, error));
  EXPECT_EQ(error.line, 1u);
}

// A tree serialized, parsed and serialized again gives the same text, which holds only if names
// with brackets, quotes, newlines and surrogate pairs survive both steps.
TEST(HiveText, SerializedTreeParsesToTheSameText) {
  hive::Key root;
  hive::Key& a = root.AddSubkey(u"A]b");
  // An empty name is the default value, written as @.
  a.SetValue(u"", hive::kString, Utf16(u"\\\"\n"));
  a.AddSubkey(u"\U0001F600").SetValue(u"q", hive::kQword, Bytes(8, 0xFF));
  // A key without values is still written, so it survives the round trip.
  root.AddSubkey(u"Empty");
  std::string text = hive::Serialize(root, u"HKEY_LOCAL_MACHINE");
  hive::Key back;
  hive::ParseError error;
  ASSERT_TRUE(hive::Parse(text, u"HKEY_LOCAL_MACHINE", back, error)) << error.reason << "\n" << text;
  EXPECT_EQ(hive::Serialize(back, u"HKEY_LOCAL_MACHINE"), text);
  // The ']' in A]b is written unescaped, so the parser must take it as part of the name rather
  // than the end of the key line.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\A]b\\\xF0\x9F\x98\x80]\n\"q\"=hex(b):ff,ff"), std::string::npos) << text;
}

// ---- where the files are ----

class ScopedEnv {
 public:
  // Saves the variable's old value, then sets it or, for a null value, unsets it; the name is kept
  // as a pointer, so it must outlive the object, as string literals do.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the saved value or unsets the variable if it had none; nested guards for one name
  // undo in reverse order, as noXdg and xdg do in DefaultsWithoutARoot.
  ~ScopedEnv() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  // Empty when the variable was unset, which differs from set to an empty string.
  std::optional<std::string> m_old;
};

// With KESTROVA_ROOT set, every path lies under it: run for sockets and ports, state for HKLM and
// drivers, config for HKCU.
TEST(Paths, KestrovaRootHoldsEverything) {
  ScopedEnv root("KESTROVA_ROOT", "/tmp/kv-root");
  EXPECT_EQ(paths::HostSocket(), "/tmp/kv-root/run/host.sock");
  EXPECT_EQ(paths::PortsFolder(), "/tmp/kv-root/run/ports");
  EXPECT_EQ(paths::HklmHive(), "/tmp/kv-root/state/HKLM.reg");
  EXPECT_EQ(paths::DriverStore(), "/tmp/kv-root/state/drivers");
  EXPECT_EQ(paths::HkcuHive(), "/tmp/kv-root/config/HKCU.reg");
}

// Without a root and with no elevation variables, system paths are fixed and HKCU follows
// XDG_CONFIG_HOME, then HOME/.config once that is unset.
TEST(Paths, DefaultsWithoutARoot) {
  ScopedEnv root("KESTROVA_ROOT", nullptr);
  ScopedEnv sudo("SUDO_UID", nullptr);
  ScopedEnv sudoUser("SUDO_USER", nullptr);
  ScopedEnv pkexec("PKEXEC_UID", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", "/home/someone/.cfg");
  EXPECT_EQ(paths::HostSocket(), "/run/kestrova/host.sock");
  EXPECT_EQ(paths::PortsFolder(), "/run/kestrova/ports");
  EXPECT_EQ(paths::HklmHive(), "/var/lib/kestrova/HKLM.reg");
  EXPECT_EQ(paths::DriverStore(), "/var/lib/kestrova/drivers");
  EXPECT_EQ(paths::HkcuHive(), "/home/someone/.cfg/kestrova/HKCU.reg");
  ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(paths::HkcuHive(), "/home/someone/.config/kestrova/HKCU.reg");
}

// Each elevation variable is tried on its own: when the real uid is root the HKCU hive moves to
// uid 65534's home, otherwise the variable is ignored and HOME is used.
TEST(Paths, HkcuFollowsTheUserBehindSudoAndPkexec) {
  ScopedEnv root("KESTROVA_ROOT", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", "/root/.config");
  ScopedEnv sudoUser("SUDO_USER", nullptr);
  ScopedEnv home("HOME", "/root");
  // 65534 is "nobody" on Debian, whose home is /nonexistent.
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
    ScopedEnv elevated(variable, "65534");
    if (getuid() == 0) {
      EXPECT_EQ(paths::HkcuHive(), "/nonexistent/.config/kestrova/HKCU.reg") << variable;
    } else {
      // Only root's environment is believed.
      EXPECT_EQ(paths::HkcuHive(), "/root/.config/kestrova/HKCU.reg") << variable;
    }
  }
}

}  // namespace
