// What the cleanup needs of a machine, as four small interfaces: its registry
// (HKEY_LOCAL_MACHINE in the 32-bit or 64-bit view), its service manager, its
// device setup and its system calls (privilege, reboot, sleep, console). Every
// call answers with a Win32 error code (0 on success). The library binds them to
// the port host's state (host_machine.h); tests give in-memory fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_setup.h"
#include "platform/service_manager.h"

namespace reset {

inline constexpr std::uint32_t kErrorSuccess = platform::ERROR_SUCCESS;
inline constexpr std::uint32_t kErrorFileNotFound = platform::ERROR_FILE_NOT_FOUND;
inline constexpr std::uint32_t kErrorAccessDenied = platform::ERROR_ACCESS_DENIED;
inline constexpr std::uint32_t kErrorInvalidData = 13;  // a device property that the device does not have
inline constexpr std::uint32_t kErrorInsufficientBuffer = platform::ERROR_INSUFFICIENT_BUFFER;
inline constexpr std::uint32_t kErrorNoMoreItems = platform::ERROR_NO_MORE_ITEMS;
inline constexpr std::uint32_t kErrorShutdownInProgress = 1115;

// The registry's two views of HKEY_LOCAL_MACHINE\SOFTWARE: a 32-bit program sees
// the 32-bit one unless it asks for the other.
enum class View { k32, k64 };

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegMultiSz = platform::kRegMultiSz;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // the stored bytes; strings in UTF-16LE
};

class Registry {
 public:
  virtual ~Registry() = default;
  // kErrorFileNotFound when the key or the value is missing.
  virtual std::uint32_t ReadValue(View view, const std::wstring& key, const std::wstring& name,
                                  RegistryValue& value) = 0;
  // Writes a value of an existing key (a missing key is not created) and flushes
  // the key to disk.
  virtual std::uint32_t WriteValue(View view, const std::wstring& key, const std::wstring& name,
                                   const RegistryValue& value) = 0;
  virtual std::uint32_t Subkeys(View view, const std::wstring& key, std::vector<std::wstring>& names) = 0;
};

// Service manager access rights.
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kManagerAllAccess = 0xF003F;

class Services {
 public:
  virtual ~Services() = default;
  virtual std::uint32_t OpenManager(std::uint32_t access) = 0;
  // Opens the service for `access` (platform::kService* rights);
  // platform::kErrorServiceDoesNotExist when there is none.
  virtual std::uint32_t OpenService(const std::wstring& name, std::uint32_t access) = 0;
  // Sends the stop control; on success `status` is what the service reports then.
  virtual std::uint32_t Stop(const std::wstring& name, platform::ServiceStatus& status) = 0;
  virtual std::uint32_t QueryStatus(const std::wstring& name, platform::ServiceStatus& status) = 0;
  virtual std::uint32_t Delete(const std::wstring& name) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // A list of the devices of every class that are present now, to be closed.
  virtual std::uint32_t OpenList(std::uint32_t& list) = 0;
  // 0 while `index` names a device of the list, kErrorNoMoreItems past the last.
  virtual std::uint32_t Enumerate(std::uint32_t list, std::uint32_t index) = 0;
  // The device's hardware ids as a multi-string (UTF-16LE) into `buffer`;
  // `required` is the size the property needs (kErrorInsufficientBuffer when
  // `size` is less). kErrorInvalidData when the device has no hardware ids.
  virtual std::uint32_t HardwareIds(std::uint32_t list, std::uint32_t index, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t& required) = 0;
  // Removes the device through its class installer.
  virtual std::uint32_t Remove(std::uint32_t list, std::uint32_t index) = 0;
  virtual void CloseList(std::uint32_t list) = 0;
};

class System {
 public:
  virtual ~System() = default;
  // platform::kErrorNotAllAssigned when the process does not hold the privilege.
  virtual std::uint32_t EnableShutdownPrivilege() = 0;
  virtual std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // A line on the standard output.
  virtual void Print(const char* line) = 0;
};

struct Machine {
  Registry& registry;
  Services& services;
  Devices& devices;
  System& system;
};

}  // namespace reset
