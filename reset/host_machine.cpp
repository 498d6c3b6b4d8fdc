// The cleanup's machine on the port host: registry calls on the HKLM hive file,
// the rest as calls of the host's socket clients.
#include "reset/host_machine.h"

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <thread>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace reset {
namespace {

// The 32-bit view of HKLM\SOFTWARE lies below its "WOW6432Node" subkey.
std::wstring InView(View view, const std::wstring& key) {
  // Keys are matched against "SOFTWARE" without regard to case. Only keys at or below SOFTWARE
  // have a second view; every other key reads the same in both.
  const std::wstring software = L"SOFTWARE";
  // True only for exactly "SOFTWARE" or a key that goes on with a backslash after it. "SOFTWAREX"
  // fails here, while "Software\Foo" passes on to the case test below.
  bool underSoftware =
      key.size() >= software.size() && (key.size() == software.size() || key[software.size()] == L'\\');
  // Compares the first eight characters upper-cased with "SOFTWARE". The loop stops at the first
  // mismatch because underSoftware turns false.
  for (std::size_t i = 0; underSoftware && i < software.size(); ++i)
    underSoftware = static_cast<wchar_t>(std::towupper(key[i])) == software[i];
  if (view == View::k64 || !underSoftware) return key;
  // Example: k32 with "Software\Foo" gives "SOFTWARE\WOW6432Node\Foo". The prefix comes back in
  // upper case and the rest, from its backslash on, is kept as it was.
  return software + L"\\WOW6432Node" + key.substr(software.size());
}

// Closes the key on every return path of the methods below. The handle stays null when the open
// fails, so nothing is closed then.
struct OpenedKey {
  win::HKEY handle = nullptr;
  ~OpenedKey() {
    if (handle) win::RegCloseKey(handle);
  }
};

// Returns the RegOpenKeyExW status, so a non-zero result can be handed straight back as the
// caller's error.
std::uint32_t Open(View view, const std::wstring& key, win::REGSAM access, OpenedKey& opened) {
  return static_cast<std::uint32_t>(
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, InView(view, key).c_str(), 0, access, &opened.handle));
}

}  // namespace

// Two queries: the first, with no buffer, yields the type and the size; the second fills a buffer
// of that size.
std::uint32_t HostRegistry::ReadValue(View view, const std::wstring& key, const std::wstring& name,
                                      RegistryValue& value) {
  OpenedKey opened;
  if (std::uint32_t error = Open(view, key, win::KEY_QUERY_VALUE, opened)) return error;
  win::DWORD type = 0, size = 0;
  win::LSTATUS status = win::RegQueryValueExW(opened.handle, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  std::vector<std::uint8_t> data(size);
  status = win::RegQueryValueExW(opened.handle, name.c_str(), nullptr, &type, data.data(), &size);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  // The second query writes back the size actually stored, so a value that shrank in between is
  // trimmed. One that grew makes that query fail, and its status is returned.
  data.resize(std::min<std::size_t>(size, data.size()));
  // `value` is assigned only on success, so every failure leaves the caller's value as it was.
  value.type = type;
  value.data = std::move(data);
  return kErrorSuccess;
}

// Opens with KEY_SET_VALUE only, so a missing key is never created: the open's error is returned.
// The flush runs only after a successful set, and its status becomes the result.
std::uint32_t HostRegistry::WriteValue(View view, const std::wstring& key, const std::wstring& name,
                                       const RegistryValue& value) {
  OpenedKey opened;
  if (std::uint32_t error = Open(view, key, win::KEY_SET_VALUE, opened)) return error;
  win::LSTATUS status = win::RegSetValueExW(opened.handle, name.c_str(), 0, value.type, value.data.data(),
                                            static_cast<win::DWORD>(value.data.size()));
  if (status == win::ERROR_SUCCESS) status = win::RegFlushKey(opened.handle);
  return static_cast<std::uint32_t>(status);
}

// `names` is cleared first, so a failed open leaves it empty. An error partway through returns
// with the names gathered so far.
std::uint32_t HostRegistry::Subkeys(View view, const std::wstring& key, std::vector<std::wstring>& names) {
  names.clear();
  OpenedKey opened;
  if (std::uint32_t error = Open(view, key, win::KEY_ENUMERATE_SUB_KEYS, opened)) return error;
  for (win::DWORD index = 0;; ++index) {
    // Registry key names are at most 255 characters, so 256 wide characters hold any name.
    // `length` comes back without the terminator.
    wchar_t name[256];
    win::DWORD length = 256;
    win::LSTATUS status = win::RegEnumKeyExW(opened.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    // Running past the last index is the walk's normal end, not an error.
    if (status == win::ERROR_NO_MORE_ITEMS) return kErrorSuccess;
    if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
    names.emplace_back(name, length);
  }
}

// The socket manager only takes read or write. Connect alone (0x0001) asks read-only, while
// kManagerAllAccess (0xF003F) has bits outside kReadOnly and asks for write.
std::uint32_t HostServices::OpenManager(std::uint32_t access) {
  // Connecting, enumerating and querying the lock only read.
  constexpr std::uint32_t kReadOnly = 0x0001 | 0x0004 | 0x0010 | 0x00020000;
  return m_manager.OpenManager((access & ~kReadOnly) != 0);
}

std::uint32_t HostServices::OpenService(const std::wstring& name, std::uint32_t access) {
  return m_manager.OpenServiceFor(name, access);
}

// A failed stop is returned at once with `status` untouched. After a successful stop, `status` is
// queried again.
std::uint32_t HostServices::Stop(const std::wstring& name, platform::ServiceStatus& status) {
  std::uint32_t error = m_manager.StopService(name);
  if (error != kErrorSuccess) return error;
  // Query errors other than a missing service are not passed on: the stop's success stands.
  std::uint32_t queried = m_manager.QueryServiceStatus(name, status);
  // A service marked for deletion may be gone as soon as it stopped.
  if (queried == platform::kErrorServiceDoesNotExist) status = platform::ServiceStatus{};
  return kErrorSuccess;
}

std::uint32_t HostServices::QueryStatus(const std::wstring& name, platform::ServiceStatus& status) {
  return m_manager.QueryServiceStatus(name, status);
}

std::uint32_t HostServices::Delete(const std::wstring& name) { return m_manager.DeleteService(name); }

// Takes a snapshot of the present devices. Enumerate, HardwareIds and Remove all read this
// snapshot, not the live set. Handles count up from 1. On failure nothing is stored and `list` is
// left unset.
std::uint32_t HostDevices::OpenList(std::uint32_t& list) {
  std::vector<platform::DeviceEntry> devices;
  if (std::uint32_t error = m_setup.AllPresentDevices(devices)) return error;
  list = m_nextList++;
  m_lists[list] = std::move(devices);
  return kErrorSuccess;
}

// Null for an unknown handle or for an index past the list's end.
const platform::DeviceEntry* HostDevices::Find(std::uint32_t list, std::uint32_t index) const {
  auto it = m_lists.find(list);
  if (it == m_lists.end() || index >= it->second.size()) return nullptr;
  return &it->second[index];
}

// An unknown handle is ERROR_INVALID_HANDLE. A known handle past its last entry is
// kErrorNoMoreItems, the normal end of a walk.
std::uint32_t HostDevices::Enumerate(std::uint32_t list, std::uint32_t index) {
  if (m_lists.count(list) == 0) return platform::ERROR_INVALID_HANDLE;
  return Find(list, index) ? kErrorSuccess : kErrorNoMoreItems;
}

// Rebuilds the multi-string from the snapshot on each call. Example: {"Zelnod"} gives 6×2 bytes,
// plus 2 for its terminator and 2 for the list's: 16 bytes.
std::uint32_t HostDevices::HardwareIds(std::uint32_t list, std::uint32_t index, std::uint8_t* buffer,
                                       std::uint32_t size, std::uint32_t& required) {
  const platform::DeviceEntry* device = Find(list, index);
  if (!device) return kErrorNoMoreItems;
  if (!device->hardwareIds) return kErrorInvalidData;
  std::vector<std::uint8_t> bytes;
  for (const std::wstring& id : *device->hardwareIds) {
    text::AppendUtf16Le(bytes, id);
    bytes.insert(bytes.end(), {0, 0});
  }
  // With no ids at all, the property is only these two zero bytes.
  bytes.insert(bytes.end(), {0, 0});
  // `required` is set even when the buffer is too small, so the caller can size a second call. The
  // buffer is left untouched then.
  required = static_cast<std::uint32_t>(bytes.size());
  if (size < bytes.size()) return kErrorInsufficientBuffer;
  std::copy(bytes.begin(), bytes.end(), buffer);
  return kErrorSuccess;
}

// Removal goes by instance id. The snapshot keeps the entry, so the same index still finds it
// afterwards.
std::uint32_t HostDevices::Remove(std::uint32_t list, std::uint32_t index) {
  const platform::DeviceEntry* device = Find(list, index);
  if (!device) return kErrorNoMoreItems;
  return m_setup.RemoveDevice(device->instanceId);
}

// Closing an unknown handle does nothing.
void HostDevices::CloseList(std::uint32_t list) { m_lists.erase(list); }

std::uint32_t HostSystem::EnableShutdownPrivilege() { return m_power.EnableShutdownPrivilege(); }

std::uint32_t HostSystem::Reboot(std::uint32_t flags, std::uint32_t reason) { return m_power.Reboot(flags, reason); }

void HostSystem::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// fputs adds no newline, hence the fputc. The flush pushes each line out at once.
void HostSystem::Print(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Binds HKLM to the host's hive file for this object's life. Every HostRegistry call in that span
// goes to that file; the destructor unbinds it with an empty path.
HostMachine::HostMachine() { registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, paths::HklmHive()); }

HostMachine::~HostMachine() { registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {}); }

// A read-only open of the socket manager. Only its success counts.
bool HostMachine::Reachable() { return m_manager.OpenManager(false) == kErrorSuccess; }

}  // namespace reset
