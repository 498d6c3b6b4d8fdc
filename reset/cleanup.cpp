// The cleanup's steps on any machine of machine.h. Values read from the registry
// and device properties are outside input: every walk over them stays within
// the bytes they have, whatever their terminators or length.
#include "reset/cleanup.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>

#include "platform/ansi_codepage.h"
#include "platform/power.h"
#include "platform/text.h"

namespace reset {
namespace {

// A hardware-id property bigger than this is not believed.
constexpr std::uint32_t kMaxHardwareIdBytes = 1024 * 1024;
// How often a property that keeps growing is asked for again.
constexpr int kPropertyAttempts = 4;

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// The entries of a list value as device setup reads it: a multi-string, or a
// single string as a list of one; a value of any other type is no list.
std::optional<std::vector<std::wstring>> ListEntries(const RegistryValue& value) {
  return text::StringListValue(value.type, value.data.data(), value.data.size());
}

std::wstring ClassKey(const std::wstring& classGuid) { return std::wstring(kClassRoot) + L"\\" + classGuid; }

bool ListNames(const RegistryValue& value, const std::wstring& name) {
  std::optional<std::vector<std::wstring>> entries = ListEntries(value);
  return entries &&
         std::any_of(entries->begin(), entries->end(), [&](const std::wstring& e) { return SameName(e, name); });
}

struct ListCloser {
  Devices& devices;
  std::uint32_t list;
  ~ListCloser() { devices.CloseList(list); }
};

}  // namespace

bool ForceReboot(System& system) {
  if (system.EnableShutdownPrivilege() != kErrorSuccess) return false;
  // A planned reboot for an installation: programs are asked to close and may
  // save their work; only those that do not answer are ended.
  const std::uint32_t flags = platform::kExitWindowsReboot | platform::kExitWindowsForceIfHung;
  const std::uint32_t reason =
      platform::kReasonMajorApplication | platform::kReasonMinorInstallation | platform::kReasonFlagPlanned;
  return system.Reboot(flags, reason) == kErrorSuccess;
}

FilterPresence VerifyExistFilter(Services& services) {
  if (services.OpenManager(kManagerConnect) != kErrorSuccess) return FilterPresence::kCannotOpen;
  std::uint32_t error = services.OpenService(kFilterService, platform::kServiceQueryStatus);
  if (error == kErrorSuccess) return FilterPresence::kExists;
  if (error == platform::kErrorServiceDoesNotExist) return FilterPresence::kMissing;
  return FilterPresence::kCannotOpen;
}

bool RemoveUpperFilter(Registry& registry, const std::wstring& classGuid, const std::wstring& service) {
  RegistryValue value;
  if (registry.ReadValue(View::k64, ClassKey(classGuid), L"UPPERFILTERS", value) != kErrorSuccess) return false;
  std::optional<std::vector<std::wstring>> list = ListEntries(value);
  if (!list) return false;
  std::vector<std::wstring>& entries = *list;
  auto named = [&](const std::wstring& entry) { return SameName(entry, service); };
  auto kept = std::remove_if(entries.begin(), entries.end(), named);
  if (kept == entries.end()) return false;
  entries.erase(kept, entries.end());
  RegistryValue written;
  written.type = value.type;  // written back with the type it had
  for (const std::wstring& entry : entries) {
    text::AppendUtf16Le(written.data, entry);
    written.data.insert(written.data.end(), {0, 0});
  }
  written.data.insert(written.data.end(), {0, 0});
  if (value.type == kRegMultiSz) {
    std::vector<std::uint8_t> after = text::AfterMultiStringEnd(value.data.data(), value.data.size());
    written.data.insert(written.data.end(), after.begin(), after.end());
  }
  return registry.WriteValue(View::k64, ClassKey(classGuid), L"UPPERFILTERS", written) == kErrorSuccess;
}

bool NamedByClassFilter(Registry& registry, const std::wstring& service) {
  std::vector<std::wstring> classes;
  std::uint32_t error = registry.Subkeys(View::k64, kClassRoot, classes);
  if (error == kErrorFileNotFound) return false;
  if (error != kErrorSuccess) return true;
  for (const std::wstring& classGuid : classes) {
    for (const wchar_t* list : {L"UPPERFILTERS", L"LOWERFILTERS"}) {
      RegistryValue value;
      if (registry.ReadValue(View::k64, ClassKey(classGuid), list, value) == kErrorSuccess &&
          ListNames(value, service)) {
        return true;
      }
    }
  }
  return false;
}

bool StopService(Services& services, System& system, const std::wstring& name) {
  if (services.OpenService(name, platform::kServiceStop | platform::kServiceQueryStatus) != kErrorSuccess) {
    return false;
  }
  platform::ServiceStatus status;
  std::uint32_t error = services.Stop(name, status);
  if (error == platform::kErrorServiceNotActive || error == kErrorShutdownInProgress) return true;
  if (error != kErrorSuccess) return false;
  std::uint32_t waited = 0;
  while (status.state != platform::kServiceStopped) {
    if (waited >= kStopWaitLimitMs) return false;
    std::uint32_t interval = std::clamp(status.waitHint / 10, kStopPollMinMs, kStopPollMaxMs);
    system.Sleep(interval);
    waited += interval;
    error = services.QueryStatus(name, status);
    // A service marked for deletion is gone once it has stopped.
    if (error == platform::kErrorServiceDoesNotExist) return true;
    if (error != kErrorSuccess) return false;
  }
  return true;
}

void RemoveService(Machine& machine, const std::wstring& name) {
  // A filter entry naming a deleted service would keep the class's devices from
  // starting: the service stays while any class still lists it.
  if (NamedByClassFilter(machine.registry, name)) return;
  if (machine.services.OpenManager(kManagerAllAccess) != kErrorSuccess) return;
  const std::uint32_t access = platform::kServiceStop | platform::kServiceQueryStatus | platform::kServiceDelete;
  if (machine.services.OpenService(name, access) != kErrorSuccess) return;
  // Deleted even when the stop is not confirmed: it then goes once it stops.
  StopService(machine.services, machine.system, name);
  machine.services.Delete(name);
}

bool RemoveDevicesByHardwareId(Devices& devices, System& system) {
  std::uint32_t list = 0;
  if (devices.OpenList(list) != kErrorSuccess) {
    system.Print("GetClassDevs(All Present Devices)");
    return false;
  }
  ListCloser closer{devices, list};
  bool removed = false;
  std::vector<std::uint8_t> buffer;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t error = devices.Enumerate(list, index);
    if (error != kErrorSuccess) {
      if (error != kErrorNoMoreItems) system.Print("EnumDeviceInfo");
      return removed;
    }
    std::uint32_t required = 0;
    error = kErrorInsufficientBuffer;
    for (int attempt = 0; attempt < kPropertyAttempts && error == kErrorInsufficientBuffer; ++attempt) {
      if (required > buffer.size()) {
        if (required > kMaxHardwareIdBytes) return removed;
        buffer.assign(required, 0);
      }
      std::fill(buffer.begin(), buffer.end(), 0);
      error = devices.HardwareIds(list, index, buffer.data(), static_cast<std::uint32_t>(buffer.size()), required);
      if (error == kErrorInsufficientBuffer && required <= buffer.size()) return removed;  // no way to grow
    }
    if (error == kErrorInvalidData) continue;  // a device without hardware ids
    if (error != kErrorSuccess) return removed;
    std::size_t filled = std::min<std::size_t>(required, buffer.size());
    std::vector<std::wstring> ids = text::SplitMultiString(buffer.data(), filled);
    bool hub = std::any_of(ids.begin(), ids.end(), [](const std::wstring& id) { return SameName(id, kHubHardwareId); });
    if (!hub) continue;
    if (devices.Remove(list, index) == kErrorSuccess) {
      removed = true;
    } else {
      system.Print("CallClassInstaller(REMOVE)");
    }
  }
}

std::string WideToUtf8(const std::wstring& text) { return text::ToUtf8(text); }

bool ReadDriverClients(Registry& registry, std::string& text) {
  RegistryValue value;
  if (registry.ReadValue(View::k64, kTokensKey, kTokensValue, value) != kErrorSuccess) return false;
  if (value.type != kRegSz) return false;
  text = WideToUtf8(text::FromUtf16Le(value.data.data(), value.data.size(), /*stopAtNul=*/true));
  return true;
}

void SplitTokens(std::vector<std::string>& list, const std::string& text) {
  list.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) list.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool HasDriverClients(Registry& registry) {
  std::string text;
  std::vector<std::string> tokens;
  if (ReadDriverClients(registry, text)) SplitTokens(tokens, text);
  return !tokens.empty();
}

bool DeleteAllEx(Machine& machine, const char* hubService) {
  RemoveUpperFilter(machine.registry, kUsbClass);
  RemoveService(machine, kFilterService);
  if (hubService != nullptr) {
    std::wstring name = ansi::FromAnsi(hubService, std::strlen(hubService));
    if (!name.empty()) RemoveService(machine, name);
  }
  RemoveDevicesByHardwareId(machine.devices, machine.system);
  return true;
}

}  // namespace reset
