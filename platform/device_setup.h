// Device setup, as the program sees it: the filter lists of a device-setup class
// (the "UPPERFILTERS" or "LOWERFILTERS" value of its class key) and the present
// devices of a class with their port names and descriptions, or of every class
// with their hardware ids, and device removal. Calls answer with a
// Win32 error code (0 on success). The in-process implementation is in kernel/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020B;

struct ClassFilters {
  std::vector<std::wstring> entries;
  std::uint32_t type = kRegMultiSz;  // the value's own type, kept when it is written back
};

struct DeviceEntry {
  std::wstring instanceId;
  std::optional<std::wstring> portName;     // the "PortName" value of the device's key
  std::optional<std::wstring> description;  // the device's description property
  // Filled by AllPresentDevices only: the device's setup class and its hardware
  // ids (none for a device that has no "HardwareID" value).
  std::wstring classGuid;
  std::optional<std::vector<std::wstring>> hardwareIds;
};

class IDeviceSetup {
 public:
  virtual ~IDeviceSetup() = default;
  // Reads a class's filter list; a missing value is an empty list. 2 (file not
  // found) when the class has no key.
  virtual std::uint32_t ReadClassFilters(const std::wstring& classGuid, bool upper, ClassFilters& filters) = 0;
  // Writes the list, creating the class key when it is missing. A multi-string
  // written in place of one keeps what the old value held after the empty entry
  // that ended its list.
  virtual std::uint32_t WriteClassFilters(const std::wstring& classGuid, bool upper, const ClassFilters& filters) = 0;
  // The devices of the class that are present now.
  virtual std::vector<DeviceEntry> PresentDevices(const std::wstring& classGuid) = 0;
  // The devices of every class that are present now, with class and hardware ids.
  virtual std::uint32_t AllPresentDevices(std::vector<DeviceEntry>& devices) = 0;
  // Removes a present device the way its class installer does; its keys go with
  // it. ERROR_NO_SUCH_DEVINST (0xE000020B) when no such device is present.
  virtual std::uint32_t RemoveDevice(const std::wstring& instanceId) = 0;
};

}  // namespace platform
