// Kept apart from the kernel's headers, whose access-right macros would rename
// the registry's constants.
#include "host/power_record.h"

#include <cstdio>

#include "platform/registry.h"

namespace host {

// Records a reboot request in the HKLM hive under kRebootKey instead of carrying it out, returning
// the registry status as the result. The prior "Requests" count is read and counts as 0 when it is
// missing, not a DWORD or of another size, so a stored 2 becomes 3. Flags, Reason and the count
// are written in turn; the first failing write skips the rest, the flush and the stderr message.
// The key is closed either way.
std::uint32_t RecordedPower::Reboot(std::uint32_t flags, std::uint32_t reason) {
  win::HKEY key;
  win::LSTATUS status = win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, kRebootKey, 0, nullptr,
                                             win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  win::DWORD requests = 0, type = 0, size = sizeof requests;
  if (win::RegQueryValueExW(key, L"Requests", nullptr, &type, reinterpret_cast<win::BYTE*>(&requests), &size) !=
          win::ERROR_SUCCESS ||
      type != win::REG_DWORD || size != sizeof requests) {
    requests = 0;
  }
  ++requests;
  auto put = [&](const wchar_t* name, win::DWORD value) {
    if (status == win::ERROR_SUCCESS) {
      status =
          win::RegSetValueExW(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), sizeof value);
    }
  };
  put(L"Flags", flags);
  put(L"Reason", reason);
  put(L"Requests", requests);
  if (status == win::ERROR_SUCCESS) status = win::RegFlushKey(key);
  win::RegCloseKey(key);
  if (status == win::ERROR_SUCCESS) {
    std::fprintf(stderr, "kestrova-host: reboot requested (flags 0x%X, reason 0x%08X), recorded only\n",
                 static_cast<unsigned>(flags), static_cast<unsigned>(reason));
  }
  return static_cast<std::uint32_t>(status);
}

}  // namespace host
