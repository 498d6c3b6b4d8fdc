// libreset.so as an installer uses it: loaded by path, its six calls found by
// name (and nothing else exported), run against a port host of the test's own
// seeded with the filter, both services, two hub devices and the client tokens.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/power_record.h"
#include "host/tests/host_fixture.h"
#include "platform/device_io_socket.h"
#include "platform/device_setup_socket.h"
#include "platform/registry.h"
#include "platform/service_manager_socket.h"
#include "protocol/requests.h"
#include "reset/cleanup.h"
#include "reset/tests/fakes.h"

namespace resettest {
namespace {

namespace fs = std::filesystem;

// The exact set checked both against the library's dynamic symbol table and through dlsym; a new
// export has to be added here for both checks to pass.
const std::set<std::string> kExports = {"Reset",     "ForceReboot", "VerifyExistFilter", "VerifyExistTokens",
                                        "DeleteAll", "DeleteAllEx"};

// The names the library's dynamic symbol table defines.
std::set<std::string> DefinedNames(const std::string& library) {
  std::set<std::string> names;
  // The path is wrapped in single quotes for the shell; --defined-only leaves out symbols the
  // library only imports.
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // When nm cannot be started the empty set comes back, which then fails the comparison with
  // kExports.
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Each line for a defined symbol holds address, type letter and name; a line with fewer fields
    // is skipped.
    if (fields >> address >> kind >> name) names.insert(name);
  }
  // A nonzero exit status from nm fails the test even when some names were read.
  EXPECT_EQ(::pclose(pipe), 0);
  return names;
}

// Holds one handle from dlopen for its lifetime and closes it when destroyed; every lookup goes
// through that handle.
class Library {
 public:
  // RTLD_NOW resolves every undefined symbol at load, so an unresolved dependency shows as a
  // failed load with dlerror's text; RTLD_LOCAL keeps the library's symbols out of lookups by
  // objects loaded later.
  Library() : m_handle(::dlopen(KESTROVA_RESET_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (m_handle) ::dlclose(m_handle);
  }
  bool Loaded() const { return m_handle != nullptr; }
  template <typename Function>
  Function* Find(const char* name) const {
    // Gives null when the name is not exported. The function type is only asserted by the cast, so
    // a wrong signature goes undetected.
    return reinterpret_cast<Function*>(::dlsym(m_handle, name));
  }
  bool Call(const char* name) const {
    auto* call = Find<bool()>(name);
    // A missing call records a failure and yields false instead of calling through a null pointer.
    EXPECT_NE(call, nullptr) << name;
    return call && call();
  }
  bool DeleteAllEx(const char* service) const {
    auto* call = Find<bool(const char*)>("DeleteAllEx");
    EXPECT_NE(call, nullptr);
    // The argument is passed as given, nullptr included.
    return call && call(service);
  }

 private:
  void* m_handle;
};

class RootScope {
 public:
  // The third argument 1 overwrites any value already set; the destructor unsets the variable
  // rather than restoring an earlier value.
  explicit RootScope(const fs::path& root) { ::setenv("KESTROVA_ROOT", root.c_str(), 1); }
  ~RootScope() { ::unsetenv("KESTROVA_ROOT"); }
};

// The USB class key under the class root, where both the filter list and each hub's driver subkey
// live.
const std::wstring kUsbClassKey = std::wstring(reset::kClassRoot) + L"\\" + reset::kUsbClass;
const std::wstring kServices = L"SYSTEM\\CurrentControlSet\\Services\\";
const std::wstring kEnum = L"SYSTEM\\CurrentControlSet\\Enum\\";

// RegCreateKeyExW creates any missing part of the path. The ASSERT inside returns only from this
// helper, so the calling test carries on after a failure.
void SetValue(const std::wstring& keyPath, const wchar_t* name, std::uint32_t type,
              const std::vector<std::uint8_t>& data) {
  win::HKEY key;
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
            win::ERROR_SUCCESS);
  EXPECT_EQ(win::RegSetValueExW(key, name, 0, type, data.data(), static_cast<win::DWORD>(data.size())),
            win::ERROR_SUCCESS);
  win::RegCloseKey(key);
}

// Little-endian, low byte first: 3 becomes 03 00 00 00.
void SetDword(const std::wstring& keyPath, const wchar_t* name, std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  SetValue(keyPath, name, win::REG_DWORD, bytes);
}

void AddService(const std::wstring& name) {
  SetDword(kServices + name, L"Type", 1);
  SetDword(kServices + name, L"Start", 3);
  SetDword(kServices + name, L"ErrorControl", 1);
  SetValue(kServices + name, L"ImagePath", win::REG_EXPAND_SZ, Sz(L"/usr/lib/quvera/" + name + L".sys"));
}

// Writes the device instance under Enum with its Driver value naming a subkey of the USB class,
// and gives that class subkey a description; the test later expects this class subkey to be gone
// for each removed hub.
void AddHub(const std::wstring& instance, const std::vector<std::wstring>& ids, const std::wstring& driverKey,
            std::uint32_t idsType = win::REG_MULTI_SZ) {
  SetValue(kEnum + instance, L"ClassGUID", win::REG_SZ, Sz(reset::kUsbClass));
  SetValue(kEnum + instance, L"Service", win::REG_SZ, Sz(L"Quonsetd"));
  SetValue(kEnum + instance, L"Driver", win::REG_SZ, Sz(std::wstring(reset::kUsbClass) + L"\\" + driverKey));
  // For REG_SZ only the first id is stored; any other type stores the multi-string bytes under
  // that type, so the ROOT\\USB\\0003 hub carries a matching id in a value of another type.
  SetValue(kEnum + instance, L"HardwareID", idsType, idsType == win::REG_SZ ? Sz(ids.front()) : MultiSz(ids));
  SetValue(kUsbClassKey + L"\\" + driverKey, L"DriverDesc", win::REG_SZ, Sz(L"USB hub"));
}

// Reads one DWORD of the reboot record; nullopt when the record key or the value is missing, which
// lets a test check that no request was made yet.
std::optional<std::uint32_t> RecordedDword(const wchar_t* name) {
  win::HKEY key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, host::kRebootKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  win::DWORD type = 0, size = sizeof value;
  win::LSTATUS status = win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size);
  win::RegCloseKey(key);
  if (status != win::ERROR_SUCCESS) return std::nullopt;
  return value;
}

std::vector<std::uint8_t> UpperFilters() {
  win::HKEY key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kUsbClassKey.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    // A single '?' byte cannot equal any multi-string, so a missing key, missing value or value of
    // another type fails the comparison visibly.
    return {'?'};
  }
  std::vector<std::uint8_t> data(256);
  win::DWORD type = 0, size = static_cast<win::DWORD>(data.size());
  win::LSTATUS status = win::RegQueryValueExW(key, L"UpperFilters", nullptr, &type, data.data(), &size);
  win::RegCloseKey(key);
  if (status != win::ERROR_SUCCESS || type != win::REG_MULTI_SZ) return {'?'};
  // Trimmed to the size the read reported: an empty list comes back as 00 00.
  data.resize(size);
  return data;
}

// The raw bytes and type of a filter value, or nothing when it cannot be read.
std::optional<std::pair<std::uint32_t, std::vector<std::uint8_t>>> RawValue(const std::wstring& keyPath,
                                                                            const wchar_t* name) {
  win::HKEY key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(1024);
  win::DWORD type = 0, size = static_cast<win::DWORD>(data.size());
  win::LSTATUS status = win::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  win::RegCloseKey(key);
  if (status != win::ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return std::make_pair(type, data);
}

// A failure of the device query is recorded, but the ids gathered are still returned, in the order
// the host lists them.
std::vector<std::wstring> PresentIds(platform::IDeviceSetup& setup) {
  std::vector<platform::DeviceEntry> devices;
  EXPECT_EQ(setup.AllPresentDevices(devices), 0u);
  std::vector<std::wstring> ids;
  for (const platform::DeviceEntry& device : devices) ids.push_back(device.instanceId);
  return ids;
}

// The other product's filter, services and one hub of its, in the hive of
// `host` (not started yet).
void InstallTheOtherProduct(const hosttest::HostProcess& host) {
  // Points HKLM at the host's hive file before anything is written, so the values below land in
  // the state the host is started with; each test detaches it again at its end.
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, host.Root() / "state" / "HKLM.reg");
  SetValue(kUsbClassKey, L"UpperFilters", win::REG_MULTI_SZ, MultiSz({L"Quonflt"}));
  AddService(L"Quonflt");
  AddService(L"Quonsetd");
  // This hub's only id is Zelnod, so it is among those the cleanup removes.
  AddHub(L"ROOT\\USB\\0000", {L"Zelnod"}, L"0000");
}

TEST(ResetLibrary, ExportsExactlyTheSixCalls) {
  EXPECT_EQ(DefinedNames(KESTROVA_RESET_LIBRARY), kExports);
  Library library;
  ASSERT_TRUE(library.Loaded()) << ::dlerror();
  // Every name must also resolve through dlopen; the cast to void() only tests presence.
  for (const std::string& name : kExports) EXPECT_NE(library.Find<void()>(name.c_str()), nullptr) << name;
}

TEST(ResetLibrary, CleansTheHostStateAndOnlyRecordsTheReboot) {
  hosttest::HostProcess host;
  InstallTheOtherProduct(host);
  // The second id is lower-case, yet this hub is removed like the one listing "ZELNOD", so ids
  // match without regard to case.
  AddHub(L"ROOT\\USB\\0001", {L"USB\\ROOT_HUB", L"zelnod"}, L"0001");
  // Some installers write the id list as a single string.
  AddHub(L"ROOT\\USB\\0002", {L"ZELNOD"}, L"0002", win::REG_SZ);
  // A value of another type names no id: that device stays.
  AddHub(L"ROOT\\USB\\0003", {L"Zelnod"}, L"0003", win::REG_EXPAND_SZ);
  SetValue(L"SOFTWARE\\QUVERA Software", L"usb_driver_clients", win::REG_SZ, Sz(L"installer  updater"));
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  RootScope root(host.Root());
  platform::SocketServiceManager services(host.Socket());
  platform::SocketDeviceSetup setup(host.Socket());
  // The host's two port devices plus the four hubs, before anything is cleaned.
  ASSERT_EQ(PresentIds(setup),
            (std::vector<std::wstring>{L"ROOT\\PORTS\\0000", L"ROOT\\PORTS\\0001", L"ROOT\\USB\\0000",
                                       L"ROOT\\USB\\0001", L"ROOT\\USB\\0002", L"ROOT\\USB\\0003"}));

  Library library;
  ASSERT_TRUE(library.Loaded()) << ::dlerror();
  // Before cleanup both checks find what the seeding put in place.
  EXPECT_TRUE(library.Call("VerifyExistFilter"));
  EXPECT_TRUE(library.Call("VerifyExistTokens"));

  EXPECT_TRUE(library.DeleteAllEx("Quonsetd"));
  // The filter list stays behind as an empty multi-string instead of being deleted.
  EXPECT_EQ(UpperFilters(), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(services.OpenService(L"Quonflt"), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(services.OpenService(L"Quonsetd"), platform::kErrorServiceDoesNotExist);
  // The host's own Kvtrace service survives; only Quonflt and Quonsetd go.
  EXPECT_EQ(services.OpenService(L"Kvtrace"), 0u);
  // Hubs 0000 to 0002 are gone; 0003, whose id value is REG_EXPAND_SZ, stays.
  EXPECT_EQ(PresentIds(setup),
            (std::vector<std::wstring>{L"ROOT\\PORTS\\0000", L"ROOT\\PORTS\\0001", L"ROOT\\USB\\0003"}));
  win::HKEY gone;
  // The class subkey named by a removed hub's Driver value is deleted with it.
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, (kUsbClassKey + L"\\0001").c_str(), 0, win::KEY_READ, &gone),
            win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(library.Call("VerifyExistFilter"));
  EXPECT_TRUE(library.Call("VerifyExistTokens"));  // the other product's tokens are not ours to remove

  // Nothing left to clean: still true.
  EXPECT_TRUE(library.Call("DeleteAll"));

  // ForceReboot only adds to the host's reboot record: no request is counted before it and one
  // after, with the flags and reason checked below.
  EXPECT_FALSE(RecordedDword(L"Requests"));
  EXPECT_TRUE(library.Call("ForceReboot"));
  EXPECT_EQ(RecordedDword(L"Requests"), 1u);
  EXPECT_EQ(RecordedDword(L"Flags"), platform::kExitWindowsReboot | platform::kExitWindowsForceIfHung);
  EXPECT_EQ(RecordedDword(L"Reason"),
            platform::kReasonFlagPlanned | platform::kReasonMajorApplication | platform::kReasonMinorInstallation);
  // Reset adds a second request to the same counter.
  EXPECT_TRUE(library.Call("Reset"));
  EXPECT_EQ(RecordedDword(L"Requests"), 2u);
  // Detaches the hive so later tests do not write into this host's file.
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
}

TEST(ResetLibrary, ACleanupWhileACaptureRunsLeavesTheCaptureAndItsDriverAlone) {
  hosttest::HostProcess host;
  InstallTheOtherProduct(host);
  const std::wstring portsClassKey = std::wstring(reset::kClassRoot) + L"\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
  // The ports class's filter list is read before the host starts and must come back byte for byte:
  // the cleanup alters only the USB class's filters.
  const auto portsFilters = RawValue(portsClassKey, L"UpperFilters");
  ASSERT_TRUE(portsFilters);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  RootScope root(host.Root());
  platform::SocketDeviceIo io(host.Socket());
  // A capture on COM1 stays open across the whole cleanup.
  platform::IDeviceIo::Handle capture = hosttest::StartCapture(io, L"COM1");
  ASSERT_NE(capture, platform::IDeviceIo::kInvalidHandle);

  Library library;
  ASSERT_TRUE(library.Loaded()) << ::dlerror();
  EXPECT_TRUE(library.Call("DeleteAll"));
  EXPECT_EQ(UpperFilters(), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(RawValue(portsClassKey, L"UpperFilters"), portsFilters);
  platform::SocketServiceManager services(host.Socket());
  std::uint32_t state = 0;
  // The service behind the capture is still running after DeleteAll.
  EXPECT_EQ(services.QueryServiceState(L"Kvtrace", state), 0u);
  EXPECT_EQ(state, platform::kServiceRunning);
  EXPECT_EQ(services.OpenService(L"Quonflt"), platform::kErrorServiceDoesNotExist);

  // The capture goes on: a write through the port's front still arrives.
  int front = ::open(host.Front("COM1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(front, 0);
  ASSERT_EQ(::write(front, "after", 5), 5);
  hosttest::Captured packet;
  bool seen = false;
  // Packets are read until an uncompleted write carrying "after" turns up, or until FetchPacket
  // fails, which leaves seen false.
  while (!seen && hosttest::FetchPacket(io, capture, packet)) {
    seen = packet.major == kvproto::kMajorWrite && !packet.completed &&
           std::string(packet.data.begin(), packet.data.end()) == "after";
  }
  EXPECT_TRUE(seen);
  ::close(front);
  io.Close(capture);
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
}

TEST(ResetLibrary, WithNoHostEveryCallIsFalseAndNothingIsWritten) {
  // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer that pattern.data()
  // gives.
  std::string pattern = (fs::temp_directory_path() / "kv-reset-XXXXXX").string();
  fs::path empty = ::mkdtemp(pattern.data());
  // An empty state directory and no host started: every call below finds no host to talk to.
  fs::create_directories(empty / "state");
  {
    RootScope root(empty);
    Library library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    for (const char* name : {"VerifyExistFilter", "VerifyExistTokens", "DeleteAll", "ForceReboot", "Reset"}) {
      EXPECT_FALSE(library.Call(name)) << name;
    }
    EXPECT_FALSE(library.DeleteAllEx("Quonsetd"));
    // A null service name is answered false as well.
    EXPECT_FALSE(library.DeleteAllEx(nullptr));
  }
  // None of the failed calls wrote anything under state.
  EXPECT_TRUE(fs::is_empty(empty / "state"));
  std::error_code ignored;
  // Removal errors are collected rather than thrown, so deleting the temporary directory cannot
  // fail the test.
  fs::remove_all(empty, ignored);
}

}  // namespace
}  // namespace resettest
