// The natural order of port names, the enumeration from the serial device map and
// the Ports class, and port lists.
#include "app/port_enum.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

using namespace win;

// One table row: the two names and whether PortNameLess(a, b) is expected to hold.
struct LessCase {
  const wchar_t* a;
  const wchar_t* b;
  bool less;
};

class PortNameLessTable : public ::testing::TestWithParam<LessCase> {};

// Both names are converted to UTF-8 for the failure message, so a failing row names its inputs.
TEST_P(PortNameLessTable, Compares) {
  const LessCase& c = GetParam();
  EXPECT_EQ(PortNameLess(c.a, c.b), c.less) << text::ToUtf8(c.a) << " < " << text::ToUtf8(c.b);
}

// The rows pin the natural order. A run of digits compares by its value over the whole run, so
// COM2 < COM10 and COM19 < COM100. Leading zeros do not matter, so COM1 and COM01 are equivalent.
// A prefix sorts first, a digit sorts before a letter at the same place, and case counts (COM1 <
// com1). The 20- and 21-digit runs are longer than a 64-bit integer holds, and the order still
// follows their length.
INSTANTIATE_TEST_SUITE_P(PortNames, PortNameLessTable,
                         ::testing::Values(LessCase{L"COM2", L"COM10", true}, LessCase{L"COM10", L"COM2", false},
                                           LessCase{L"COM9", L"COM10", true}, LessCase{L"COM1", L"COM10", true},
                                           LessCase{L"COM12", L"COM13", true}, LessCase{L"COM10", L"COM100", true},
                                           LessCase{L"COM19", L"COM100", true},  // the whole run counts
                                           LessCase{L"COM100", L"COM19", false}, LessCase{L"COM1", L"COM01", false},
                                           LessCase{L"COM01", L"COM1", false}, LessCase{L"COM1", L"COM1", false},
                                           LessCase{L"COM", L"COM1", true}, LessCase{L"COM1", L"COMA", true},
                                           LessCase{L"COM1", L"COM1A", true}, LessCase{L"COM1A", L"COM1B", true},
                                           LessCase{L"COM99999999999999999999", L"COM100000000000000000000", true},
                                           LessCase{L"COM2", L"LPT1", true}, LessCase{L"", L"COM1", true},
                                           LessCase{L"COM1", L"com1", true}));

// Checks the rules a map comparator needs over a mixed set: no name is less than itself, less is
// asymmetric and transitive, and equivalence is transitive. COM/ and COM: sit just either side of
// the digits in code order, and A1B2, A01B3 and A1B02 put leading zeros in more than one run.
TEST(PortNameLessOrder, IsAStrictWeakOrdering) {
  std::vector<std::wstring> names = {L"",      L"COM",   L"COM1",  L"COM01",  L"COM1A", L"COM01B", L"COM1B",
                                     L"COM10", L"COM2",  L"COM19", L"COM100", L"COMA",  L"COM/",   L"COM:",
                                     L"A1B2",  L"A01B3", L"A1B02", L"0",      L"00",    L"9"};
  // Two names are equivalent when neither is less, e.g. "0" and "00"; with 20 names the loops
  // below try all 8000 triples.
  auto equivalent = [](const std::wstring& a, const std::wstring& b) {
    return !PortNameLess(a, b) && !PortNameLess(b, a);
  };
  for (const auto& a : names) {
    EXPECT_FALSE(PortNameLess(a, a));
    for (const auto& b : names) {
      if (PortNameLess(a, b)) {
        EXPECT_FALSE(PortNameLess(b, a));
      }
      for (const auto& c : names) {
        if (PortNameLess(a, b) && PortNameLess(b, c)) {
          EXPECT_TRUE(PortNameLess(a, c));
        }
        if (equivalent(a, b) && equivalent(b, c)) {
          EXPECT_TRUE(equivalent(a, c)) << text::ToUtf8(a) << " " << text::ToUtf8(b) << " " << text::ToUtf8(c);
        }
      }
    }
  }
}

// PortMap treats COM01 as the key COM1 already made. operator[] keeps the first key and the value
// "first", and iteration yields COM1, COM2, COM10 rather than the code order COM1, COM10, COM2.
TEST(PortMapOrder, EquivalentNamesAreOneKeyAndNamesSortNaturally) {
  PortMap map;
  map[L"COM10"];
  map[L"COM2"];
  map[L"COM1"] = L"first";
  map[L"COM01"];
  std::vector<std::wstring> keys;
  for (const auto& [name, description] : map) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"COM1", L"COM2", L"COM10"}));
  EXPECT_EQ(map.find(L"COM01")->second, L"first");
}

// Device setup that lists the devices a test gives it.
class ListedDevices : public platform::IDeviceSetup {
 public:
  // Devices handed back by both listing calls; a test fills this before enumerating.
  std::vector<platform::DeviceEntry> devices;
  // The class identifier last passed to PresentDevices, so a test can check what was asked for.
  std::wstring askedFor;
  // Filter and removal calls only return fixed nonzero codes; the two listing calls are what give
  // the test's devices.
  std::uint32_t ReadClassFilters(const std::wstring&, bool, platform::ClassFilters&) override { return 2; }
  std::uint32_t WriteClassFilters(const std::wstring&, bool, const platform::ClassFilters&) override { return 5; }
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring& classGuid) override {
    askedFor = classGuid;
    return devices;
  }
  std::uint32_t AllPresentDevices(std::vector<platform::DeviceEntry>& all) override {
    all = devices;
    return 0;
  }
  std::uint32_t RemoveDevice(const std::wstring&) override { return 5; }
};

// Each test gets its own temporary directory and points the machine hive at a file inside it, so
// registry writes go there and the destructor removes them.
class EnumerateTest : public ::testing::Test {
 protected:
  EnumerateTest() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer;
    // std::string::data gives one.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-ports-XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, m_dir / "HKLM.reg");
  }
  ~EnumerateTest() override {
    // Unhooks the hive before deleting its directory; removal errors are swallowed so cleanup
    // cannot fail a test.
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, {});
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  // The key is created if missing, so the first value works on a fresh hive; a failing ASSERT here
  // returns only from this helper, not from the test.
  void SetValue(const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The bytes are stored exactly as given, so tests can write values with no terminator or an
    // odd length.
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // UTF-16LE, with a two-byte NUL appended unless terminated is false.
  static std::vector<BYTE> Utf16(std::wstring_view textValue, bool terminated = true) {
    std::vector<BYTE> bytes;
    text::AppendUtf16Le(bytes, textValue);
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
  }

  std::filesystem::path m_dir;
  ListedDevices m_setup;
};

// Odd values are dropped or trimmed while well-formed ones survive. The oversized value and name
// are skipped, and the DWORD and empty values give nothing. The unterminated COM2 is still read,
// and the lower-case com10 is listed as COM10.
TEST_F(EnumerateTest, OddValuesOfTheSerialDeviceMapAreSkippedNotFatal) {
  SetValue(L"\\Device\\Serial0", REG_SZ, Utf16(L"com10"));
  SetValue(L"\\Device\\TooLong", REG_SZ, Utf16(std::wstring(300, L'X')));  // does not fit the buffer
  SetValue(std::wstring(300, L'N').c_str(), REG_SZ, Utf16(L"COM77"));      // name does not fit
  SetValue(L"\\Device\\Number", REG_DWORD, {3, 0, 0, 0});
  SetValue(L"\\Device\\Empty", REG_SZ, {});
  SetValue(L"\\Device\\Unterminated", REG_SZ, Utf16(L"COM2", false));
  // Nine bytes: four whole UTF-16 units and half of a fifth; the listing keeps COM3.
  SetValue(L"\\Device\\Odd", REG_SZ, {'C', 0, 'O', 0, 'M', 0, '3', 0, 'Z'});  // a stray byte
  // The NUL after COM4 ends the name, and the text after it is not listed.
  SetValue(L"\\Device\\Trailing", REG_SZ, {'C', 0, 'O', 0, 'M', 0, '4', 0, 0, 0, 'J', 0, 'U', 0, 'N', 0, 'K', 0});
  SetValue(L"\\Device\\Serial1", REG_SZ, Utf16(L"COM1"));

  PortMap map;
  EnumerateSerialPorts(map, m_setup);
  std::vector<std::wstring> keys;
  for (const auto& [name, description] : map) {
    keys.push_back(name);
    EXPECT_TRUE(description.empty()) << "the serial device map knows no descriptions";
  }
  // Natural order puts COM10 last, though it was written first.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"COM1", L"COM2", L"COM3", L"COM4", L"COM10"}));
}

// Registry names and class devices merge into one map. The device's description attaches to COM5
// despite the case difference. COM6, found only in the registry, and COM7, a device without a
// description, both get empty strings. Devices with a missing or empty port name, or named
// Null_Port or NULL_, are left out.
TEST_F(EnumerateTest, PortsClassDevicesGiveNamesAndDescriptions) {
  SetValue(L"\\Device\\Serial0", REG_SZ, Utf16(L"COM5"));
  SetValue(L"\\Device\\Serial1", REG_SZ, Utf16(L"COM6"));
  m_setup.devices = {
      {L"ROOT\\PORTS\\0000", L"com5", L"Null-modem pair (COM5)", {}, {}},
      {L"ROOT\\PORTS\\0001", L"Null_Port", L"a null device", {}, {}},
      {L"ROOT\\PORTS\\0002", L"COM7", std::nullopt, {}, {}},
      {L"ROOT\\PORTS\\0003", std::nullopt, L"no port name", {}, {}},
      {L"ROOT\\PORTS\\0004", L"", L"empty port name", {}, {}},
      {L"ROOT\\PORTS\\0005", L"NULL_", L"null", {}, {}},
      {L"ROOT\\PORTS\\0006", L"COM8", L"tty /dev/ttyUSB0", {}, {}},
  };
  PortMap map;
  EnumerateSerialPorts(map, m_setup);
  // The exact class identifier passed to the device listing is checked.
  EXPECT_EQ(m_setup.askedFor, L"{4D36E978-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(
      map,
      (PortMap{{L"COM5", L"Null-modem pair (COM5)"}, {L"COM6", L""}, {L"COM7", L""}, {L"COM8", L"tty /dev/ttyUSB0"}}));
}

// A port named in lower case, as a user may type it, is the listed port.
TEST(PortDescriptionIn, FindsAPortNamedInAnyCase) {
  // Lookup ignores case and leading zeros, so com5 and Com05 find COM5. An absent port (com7)
  // returns the same empty string as COM6's empty description.
  const PortMap map{{L"COM5", L"Null-modem pair (COM5)"}, {L"COM6", L""}};
  EXPECT_EQ(PortDescriptionIn(map, L"COM5"), L"Null-modem pair (COM5)");
  EXPECT_EQ(PortDescriptionIn(map, L"com5"), L"Null-modem pair (COM5)");
  EXPECT_EQ(PortDescriptionIn(map, L"Com05"), L"Null-modem pair (COM5)");
  EXPECT_EQ(PortDescriptionIn(map, L"com6"), L"");
  EXPECT_EQ(PortDescriptionIn(map, L"com7"), L"");
}

// The fresh hive has no serial device map key; enumeration still returns the class devices.
TEST_F(EnumerateTest, WithoutTheSerialDeviceMapOnlyClassDevicesAreListed) {
  m_setup.devices = {{L"ROOT\\PORTS\\0000", L"COM2", L"scripted", {}, {}}};
  PortMap map;
  EnumerateSerialPorts(map, m_setup);
  EXPECT_EQ(map, (PortMap{{L"COM2", L"scripted"}}));
}

// A user who may use the ports but is no administrator: the machine's hive is
// root's alone, so its serial device map is not tried and nothing is said about
// it; the Ports class still lists every port.
TEST_F(EnumerateTest, AUserSeesTheClassDevicesAndNoWordOfTheMachineHive) {
  // Switching to another user and group id needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "the child becomes another user";
  SetValue(L"\\Device\\Serial0", REG_SZ, Utf16(L"COM9"));
  // The hive file becomes owner-only while its directory stays readable and traversable.
  ASSERT_EQ(::chmod((m_dir / "HKLM.reg").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  m_setup.devices = {{L"ROOT\\PORTS\\0000", L"COM2", L"scripted", {}, {}}};
  const std::filesystem::path said = m_dir / "stderr.txt";
  // Only a forked child drops its ids, so the parent keeps root for the second half; the child's
  // stderr goes to a file the parent reads back.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes 19, 20 and 10 tell which step of the child failed; 0 means the map held just the
    // class device.
    if (std::freopen(said.c_str(), "w", stderr) == nullptr) _exit(19);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(20);
    // The hive is set again in the child, now running under the new ids.
    registry::SetHiveFile(HKEY_LOCAL_MACHINE, m_dir / "HKLM.reg");
    PortMap map;
    EnumerateSerialPorts(map, m_setup);
    // _exit does not flush stdio streams, so stderr is flushed first.
    std::fflush(stderr);
    _exit(map == PortMap{{L"COM2", L"scripted"}} ? 0 : 10);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Passes only if the child exited normally with code 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file shows the unreadable hive produced no message.
  EXPECT_EQ(text, "");

  // An administrator reads the map as well.
  PortMap map;
  // The parent, still root, reads the map too, so COM9 joins the class device.
  EnumerateSerialPorts(map, m_setup);
  EXPECT_EQ(map, (PortMap{{L"COM2", L"scripted"}, {L"COM9", L""}}));
}

// One row: the list text, the names the set should hold in order, and the text JoinPortList should
// write back.
struct SplitCase {
  std::wstring list;
  std::vector<std::wstring> names;
  std::wstring joined;
};

class PortListTable : public ::testing::TestWithParam<SplitCase> {};

// Each row is split into a set, compared in set order, then joined again.
TEST_P(PortListTable, SplitsAndJoins) {
  const SplitCase& c = GetParam();
  PortSet set;
  SplitPortList(c.list, set);
  EXPECT_EQ(std::vector<std::wstring>(set.begin(), set.end()), c.names);
  EXPECT_EQ(JoinPortList(set), c.joined);
}

// Rows show duplicates and empty pieces dropped. The set is case-sensitive, with COM1 before com1,
// and ordered by plain code order, so COM10 comes before COM9. A list made only of separators
// comes back as one name.
INSTANTIATE_TEST_SUITE_P(PortLists, PortListTable,
                         ::testing::Values(SplitCase{L"COM3;COM1", {L"COM1", L"COM3"}, L"COM1;COM3"},
                                           SplitCase{L"com1;COM1", {L"COM1", L"com1"}, L"COM1;com1"},
                                           SplitCase{L"", {}, L""}, SplitCase{L";", {L";"}, L";"},
                                           SplitCase{L";;", {L";;"}, L";;"},
                                           SplitCase{L";;COM2;;COM2;", {L"COM2"}, L"COM2"},
                                           SplitCase{L"COM10;COM9", {L"COM10", L"COM9"}, L"COM10;COM9"}));

// SplitPortList adds to the set without clearing it, so the COM4 already there stays.
TEST(PortList, AddsToWhatTheSetHolds) {
  PortSet set{L"COM4"};
  SplitPortList(L"COM3", set);
  EXPECT_EQ(JoinPortList(set), L"COM3;COM4");
}

}  // namespace
