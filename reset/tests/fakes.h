// In-memory machines for the cleanup's tests: a registry with both views, a
// service manager whose services stop at once, slowly or never, device setup
// with raw hardware-id properties, and a system that records instead of acting.
#pragma once

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/power.h"
#include "platform/text.h"
#include "reset/machine.h"

namespace resettest {

using reset::View;

// Every key path, value name and service name goes through this before it is stored or looked up,
// so the fakes match names without regard to case: "Software\\A" and "SOFTWARE\\a" reach the same
// entry. towupper follows the current C locale.
inline std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// UTF-16LE bytes of the entries, each with its terminator, then the list's.
inline std::vector<std::uint8_t> MultiSz(const std::vector<std::wstring>& entries, bool terminated = true) {
  // For {L"A", L"B"} the terminated form is 41 00 00 00 42 00 00 00 00 00, ten bytes. Unterminated
  // it is 41 00 00 00 42 00, six bytes, with no separator after the last entry and no closing
  // pair. An empty list gives 00 00, or no bytes at all when unterminated.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text::AppendUtf16Le(bytes, entries[i]);
    if (terminated || i + 1 < entries.size()) bytes.insert(bytes.end(), {0, 0});
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// With terminated false only the characters are written, so Sz(L"ab", false) is four bytes: a
// string value that lacks its closing zero.
inline std::vector<std::uint8_t> Sz(const std::wstring& text, bool terminated = true) {
  std::vector<std::uint8_t> bytes;
  text::AppendUtf16Le(bytes, text);
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Keys live in one map ordered by view and upper-case path, so the two views never share keys or
// values. A key must be added in the same view where it is later written.
class FakeRegistry : public reset::Registry {
 public:
  struct Key {
    std::map<std::wstring, reset::RegistryValue> values;  // by upper-case name
  };

  // operator[] creates an empty key when none exists and leaves an existing key's values as they
  // are.
  void AddKey(View view, const std::wstring& key) { m_keys[{view, Upper(key)}]; }
  void Set(View view, const std::wstring& key, const std::wstring& name, std::uint32_t type,
           std::vector<std::uint8_t> data) {
    // Unlike WriteValue, this creates the key when it is missing and replaces any value of the
    // same name, whatever its type.
    m_keys[{view, Upper(key)}].values[Upper(name)] = {type, std::move(data)};
  }
  // The pointer stays valid while the fake lives, since std::map never moves its elements on
  // insert and nothing here erases a value. A missing key and a missing value both give null.
  const reset::RegistryValue* Get(View view, const std::wstring& key, const std::wstring& name) const {
    auto k = m_keys.find({view, Upper(key)});
    if (k == m_keys.end()) return nullptr;
    auto v = k->second.values.find(Upper(name));
    return v == k->second.values.end() ? nullptr : &v->second;
  }

  std::uint32_t ReadValue(View view, const std::wstring& key, const std::wstring& name,
                          reset::RegistryValue& value) override {
    const reset::RegistryValue* found = Get(view, key, name);
    // A missing key and a missing value both answer kErrorFileNotFound, and value is left
    // untouched then.
    if (!found) return reset::kErrorFileNotFound;
    value = *found;
    return 0;
  }
  std::uint32_t WriteValue(View view, const std::wstring& key, const std::wstring& name,
                           const reset::RegistryValue& value) override {
    // Counted before any check, so failed attempts add to writes as well.
    ++writes;
    // A nonzero writeError makes every write fail with that code, even to a key that exists.
    if (writeError) return writeError;
    auto k = m_keys.find({view, Upper(key)});
    // Writing never creates a key: it must have been added with AddKey or Set first.
    if (k == m_keys.end()) return reset::kErrorFileNotFound;
    k->second.values[Upper(name)] = value;
    return 0;
  }
  std::uint32_t Subkeys(View view, const std::wstring& key, std::vector<std::wstring>& names) override {
    // The list is cleared first, so a failing call hands back no names.
    names.clear();
    if (subkeysError) return subkeysError;
    std::wstring prefix = Upper(key) + L"\\";
    // A key exists when it was added itself or when any deeper key was, so after Set on "A\\B\\C"
    // both "A" and "A\\B" answer with success.
    bool exists = m_keys.count({view, Upper(key)}) != 0;
    for (const auto& [where, data] : m_keys) {
      if (where.first != view || where.second.compare(0, prefix.size(), prefix) != 0) continue;
      exists = true;
      std::wstring rest = where.second.substr(prefix.size());
      // Only the first component after the prefix is a child. Keys "A\\B\\C", "A\\B\\E" and "A\\D"
      // make Subkeys("a") yield "B" and "D", upper-case and in the map's sorted order, with the
      // find below dropping the second "B".
      std::wstring child = rest.substr(0, rest.find(L'\\'));
      if (std::find(names.begin(), names.end(), child) == names.end()) names.push_back(child);
    }
    return exists ? 0 : reset::kErrorFileNotFound;
  }

  std::uint32_t writeError = 0;
  std::uint32_t subkeysError = 0;
  int writes = 0;

 private:
  std::map<std::pair<View, std::wstring>, Key> m_keys;
};

class FakeServices : public reset::Services {
 public:
  struct Service {
    // A service added with defaults is already stopped, so Stop on it answers
    // kErrorServiceNotActive.
    std::uint32_t state = platform::kServiceStopped;
    std::uint32_t waitHint = 0;
    int pollsUntilStopped = 0;  // -1: never stops
    std::uint32_t stopError = 0;
    bool deletePending = false;
  };

  // Replaces any service already known under the same name in any case.
  void Add(const std::wstring& name, Service service) { services[Upper(name)] = service; }
  bool Has(const std::wstring& name) const { return services.count(Upper(name)) != 0; }
  // std::map::at throws std::out_of_range when the service is unknown, which includes one that
  // Settle has removed after deletion.
  const Service& At(const std::wstring& name) { return services.at(Upper(name)); }

  std::uint32_t OpenManager(std::uint32_t access) override {
    log.push_back(L"manager " + std::to_wstring(access));
    // Any requested bit outside allowedManagerAccess is refused before managerError is looked at.
    // With allowed 0x1, asking for 0x3 gives kErrorAccessDenied even when managerError is set.
    return (access & ~allowedManagerAccess) != 0 ? reset::kErrorAccessDenied : managerError;
  }
  std::uint32_t OpenService(const std::wstring& name, std::uint32_t access) override {
    log.push_back(L"open " + name + L" " + std::to_wstring(access));
    // The access check comes first; an unknown name is reported only once the access is allowed.
    if ((access & ~allowedServiceAccess) != 0) return reset::kErrorAccessDenied;
    return Has(name) ? 0 : platform::kErrorServiceDoesNotExist;
  }
  // Checks run in this order: unknown name, then stopError, then an already stopped service. A
  // service with pollsUntilStopped 0 stops at once; any other value leaves it stop-pending for
  // QueryStatus to finish.
  std::uint32_t Stop(const std::wstring& name, platform::ServiceStatus& status) override {
    log.push_back(L"stop " + name);
    if (!Has(name)) return platform::kErrorServiceDoesNotExist;
    Service& service = services[Upper(name)];
    if (service.stopError) return service.stopError;
    if (service.state == platform::kServiceStopped) return platform::kErrorServiceNotActive;
    service.state = service.pollsUntilStopped == 0 ? platform::kServiceStopped : platform::kServiceStopPending;
    Settle(name);
    status = {service.state, service.waitHint, service.deletePending};
    return 0;
  }
  std::uint32_t QueryStatus(const std::wstring& name, platform::ServiceStatus& status) override {
    // Counted for every call, known service or not.
    ++queries;
    if (!Has(name)) return platform::kErrorServiceDoesNotExist;
    Service& service = services[Upper(name)];
    // With pollsUntilStopped 2, Stop leaves the service pending, the first query lowers the count
    // to 1 and the second stops it. At -1 the count is never above zero, so the service stays
    // pending for good.
    if (service.state == platform::kServiceStopPending && service.pollsUntilStopped > 0 &&
        --service.pollsUntilStopped == 0) {
      service.state = platform::kServiceStopped;
    }
    status = {service.state, service.waitHint, service.deletePending};
    // A service marked for deletion that stops on this query is removed, and the call answers
    // kErrorServiceDoesNotExist although status was already filled with the stopped state.
    if (Settle(name)) return platform::kErrorServiceDoesNotExist;
    return 0;
  }
  std::uint32_t Delete(const std::wstring& name) override {
    log.push_back(L"delete " + name);
    if (!Has(name)) return platform::kErrorServiceDoesNotExist;
    Service& service = services[Upper(name)];
    // A second Delete of the same service answers kErrorServiceMarkedForDelete while it is still
    // pending.
    if (service.deletePending) return platform::kErrorServiceMarkedForDelete;
    service.deletePending = true;
    // A stopped service is removed at once; a running one stays until Stop or QueryStatus brings
    // it to the stopped state.
    Settle(name);
    return 0;
  }

  // Keyed by upper-case name; public so a test can inspect or change a service between calls.
  std::map<std::wstring, Service> services;
  // Entries read like "manager 1", "open Name 4", "stop Name" or "delete Name", in call order,
  // with the name as the caller wrote it.
  std::vector<std::wstring> log;
  std::uint32_t managerError = 0;
  // ~0u permits every access bit, so nothing is refused until a test narrows it.
  std::uint32_t allowedManagerAccess = ~0u;
  std::uint32_t allowedServiceAccess = ~0u;
  int queries = 0;

 private:
  // A service marked for deletion goes once it has stopped; true when it went.
  bool Settle(const std::wstring& name) {
    // operator[] would add a default service for an unknown name; every caller checks Has first.
    Service& service = services[Upper(name)];
    if (!service.deletePending || service.state != platform::kServiceStopped) return false;
    services.erase(Upper(name));
    return true;
  }
};

// List handles count up from 1 and are never reused; openLists holds those not yet closed, so a
// test can see whether every opened list was closed.
class FakeDevices : public reset::Devices {
 public:
  struct Device {
    std::wstring id;
    std::optional<std::vector<std::uint8_t>> hardwareIds;  // none: the device has no such property
    std::uint32_t propertyError = 0;                       // answered instead of the property
    std::uint32_t removeError = 0;
  };

  std::uint32_t OpenList(std::uint32_t& list) override {
    // A failing open hands out no handle and adds nothing to openLists.
    if (openError) return openError;
    list = ++m_lastList;
    openLists.insert(list);
    return 0;
  }
  std::uint32_t Enumerate(std::uint32_t list, std::uint32_t index) override {
    // Calls on a list that is not open fail before anything is counted.
    if (!openLists.count(list)) return 6;
    ++enumerated;
    // enumError applies only when nonzero and only at enumErrorAt. Otherwise with two devices,
    // indexes 0 and 1 answer 0 and index 2 answers kErrorNoMoreItems.
    if (enumError && index == enumErrorAt) return enumError;
    return index < devices.size() ? 0 : reset::kErrorNoMoreItems;
  }
  std::uint32_t HardwareIds(std::uint32_t list, std::uint32_t index, std::uint8_t* buffer, std::uint32_t size,
                            std::uint32_t& required) override {
    if (!openLists.count(list) || index >= devices.size()) return 6;
    const Device& device = devices[index];
    // Errors come in this order: propertyError, then a missing property, then a short buffer;
    // required is set only on the last of these.
    if (device.propertyError) return device.propertyError;
    if (!device.hardwareIds) return reset::kErrorInvalidData;
    // required is set before the size check, so a caller can ask with size 0 to learn the length
    // and call again: a ten-byte list with size 8 gives kErrorInsufficientBuffer and required 10,
    // and size 10 copies it.
    required = static_cast<std::uint32_t>(device.hardwareIds->size());
    if (size < required) return reset::kErrorInsufficientBuffer;
    std::copy(device.hardwareIds->begin(), device.hardwareIds->end(), buffer);
    return 0;
  }
  std::uint32_t Remove(std::uint32_t list, std::uint32_t index) override {
    if (!openLists.count(list) || index >= devices.size()) return 6;
    if (devices[index].removeError) return devices[index].removeError;
    // Removal only records the id; the device stays in devices, so the indexes of the others do
    // not shift during enumeration.
    removed.push_back(devices[index].id);
    return 0;
  }
  // Closing a list that is not open does nothing.
  void CloseList(std::uint32_t list) override { openLists.erase(list); }

  std::vector<Device> devices;
  std::vector<std::wstring> removed;
  std::set<std::uint32_t> openLists;
  std::uint32_t openError = 0;
  std::uint32_t enumError = 0;
  std::uint32_t enumErrorAt = 0;
  int enumerated = 0;

 private:
  std::uint32_t m_lastList = 0;
};

// Each call returns the configured error or records its arguments; nothing here acts on the
// running system.
class FakeSystem : public reset::System {
 public:
  std::uint32_t EnableShutdownPrivilege() override { return privilegeError; }
  std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) override {
    // The request is recorded even when rebootError makes the call fail.
    reboots.push_back({flags, reason});
    return rebootError;
  }
  // Sleeps are recorded and return at once, so waits in the cleanup cost no time in tests.
  void Sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  void Print(const char* line) override { printed.emplace_back(line); }

  std::uint32_t privilegeError = 0;
  std::uint32_t rebootError = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reboots;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::string> printed;
};

// The four fakes are declared before machine, so they are constructed first and machine receives
// references to finished objects; moving machine above them would hand it unconstructed ones.
struct FakeMachine {
  FakeRegistry registry;
  FakeServices services;
  FakeDevices devices;
  FakeSystem system;
  reset::Machine machine{registry, services, devices, system};
};

}  // namespace resettest
