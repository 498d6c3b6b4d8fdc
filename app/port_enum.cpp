#include "app/port_enum.h"

#include <cwctype>
#include <vector>

#include "app/driver_install.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The text of string data of `size` bytes, up to its first terminator.
std::wstring StringData(const win::BYTE* data, win::DWORD size) {
  return text::FromUtf16Le(data, size & ~win::DWORD{1}, true);
}

void AddSerialDeviceMap(PortMap& map) {
  // The map lies in the machine's hive, which only an administrator may read:
  // for anyone else the Ports class alone lists the ports, and the hive is not
  // even tried (it would only say on every start that it cannot be read).
  if (!process::IsAdministrator()) return;
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS)
    return;
  for (win::DWORD index = 0;; ++index) {
    wchar_t name[256];
    win::BYTE data[256];
    win::DWORD nameLength = 256, size = sizeof data, type = 0;
    win::LSTATUS status = win::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size);
    if (status == win::ERROR_MORE_DATA) continue;  // a value too long for a port name
    if (status != win::ERROR_SUCCESS) break;
    if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) continue;
    std::wstring port = StringData(data, std::min<win::DWORD>(size, sizeof data));
    if (!port.empty()) map[Upper(port)];
  }
  win::RegCloseKey(key);
}

// A number run with its leading zeros dropped compares by length, then by digits.
int CompareRuns(const std::wstring& a, std::size_t& i, const std::wstring& b, std::size_t& j) {
  std::size_t aEnd = i, bEnd = j;
  while (aEnd < a.size() && IsDigit(a[aEnd])) ++aEnd;
  while (bEnd < b.size() && IsDigit(b[bEnd])) ++bEnd;
  std::size_t aStart = i, bStart = j;
  while (aStart + 1 < aEnd && a[aStart] == L'0') ++aStart;
  while (bStart + 1 < bEnd && b[bStart] == L'0') ++bStart;
  int result = 0;
  if (aEnd - aStart != bEnd - bStart) {
    result = aEnd - aStart < bEnd - bStart ? -1 : 1;
  } else {
    for (std::size_t k = 0; k < aEnd - aStart && result == 0; ++k)
      if (a[aStart + k] != b[bStart + k]) result = a[aStart + k] < b[bStart + k] ? -1 : 1;
  }
  i = aEnd;
  j = bEnd;
  return result;
}

}  // namespace

bool PortNameLess(const std::wstring& a, const std::wstring& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      if (int order = CompareRuns(a, i, b, j)) return order < 0;
      continue;
    }
    // Compared as UTF-16 units; a digit against anything else compares as any
    // digit would, since no other character lies between '0' and '9'.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
    std::uint32_t ca = static_cast<std::uint32_t>(a[i]), cb = static_cast<std::uint32_t>(b[j]);
    if (ca >= 0x10000) ca = 0xD800 + ((ca - 0x10000) >> 10);
    if (cb >= 0x10000) cb = 0xD800 + ((cb - 0x10000) >> 10);
    if (ca != cb) return ca < cb;
    if (static_cast<std::uint32_t>(a[i]) != static_cast<std::uint32_t>(b[j])) return a[i] < b[j];
    ++i;
    ++j;
  }
  return i == a.size() && j < b.size();
}

void EnumerateSerialPorts(PortMap& map, platform::IDeviceSetup& setup) {
  AddSerialDeviceMap(map);
  for (const platform::DeviceEntry& device : setup.PresentDevices(kPortsClass)) {
    if (!device.portName || device.portName->empty()) continue;
    std::wstring name = Upper(*device.portName);
    if (name.compare(0, 5, L"NULL_") == 0) continue;
    std::wstring& description = map[name];
    description.clear();
    if (device.description) description = *device.description;
  }
}

std::wstring PortDescriptionIn(const PortMap& map, const std::wstring& port) {
  auto it = map.find(Upper(port));
  return it == map.end() ? std::wstring() : it->second;
}

void SplitPortList(const std::wstring& list, PortSet& set) {
  bool any = false;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) {
      set.insert(list.substr(start, end - start));
      any = true;
    }
    start = end + 1;
  }
  if (!list.empty() && !any) set.insert(list);
}

std::wstring JoinPortList(const PortSet& set) {
  std::wstring list;
  bool first = true;
  for (const std::wstring& name : set) {
    if (!first) list += L';';
    list += name;
    first = false;
  }
  return list;
}
