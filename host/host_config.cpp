// The port host's configuration in the HKLM hive. Kept apart from the kernel's
// headers, whose access-right macros would rename the registry's constants.
#include "host/port_host.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace host {

std::vector<std::pair<std::u16string, std::string>> ConfiguredPorts() {
  std::vector<std::pair<std::u16string, std::string>> ports;
  win::HKEY key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kHostPortsKey, 0, 0x20019 /*KEY_READ*/, &key) != 0) return ports;
  for (win::DWORD index = 0;; ++index) {
    wchar_t name[256];
    win::DWORD nameLength = 256;
    win::DWORD type = 0;
    win::BYTE data[4096];
    win::DWORD size = sizeof data;
    win::LSTATUS status = win::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size);
    if (status == 259 /*ERROR_NO_MORE_ITEMS*/) break;
    if (status != 0 || type != 1 /*REG_SZ*/ || nameLength == 0) continue;
    std::wstring path = text::FromUtf16Le(data, size);
    while (!path.empty() && path.back() == L'\0') path.pop_back();
    if (path.empty()) continue;
    ports.emplace_back(text::ToUtf16(std::wstring(name, nameLength)), text::ToUtf8(path));
  }
  win::RegCloseKey(key);
  return ports;
}

}  // namespace host
