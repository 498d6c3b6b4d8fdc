// Device setup, as the program sees it: the filter lists of a device-setup class
// (the "UPPERFILTERS" or "LOWERFILTERS" value of its class key) and the present
// devices of a class with their port names and descriptions. Calls answer with a
// Win32 error code (0 on success). The in-process implementation is in kernel/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kRegMultiSz = 7;

struct ClassFilters {
  std::vector<std::wstring> entries;
  std::uint32_t type = kRegMultiSz;  // the value's own type, kept when it is written back
};

struct DeviceEntry {
  std::wstring instanceId;
  std::optional<std::wstring> portName;     // the "PortName" value of the device's key
  std::optional<std::wstring> description;  // the device's description property
};

class IDeviceSetup {
 public:
  virtual ~IDeviceSetup() = default;
  // Reads a class's filter list; a missing value is an empty list. 2 (file not
  // found) when the class has no key.
  virtual std::uint32_t ReadClassFilters(const std::wstring& classGuid, bool upper, ClassFilters& filters) = 0;
  // Writes the list, creating the class key when it is missing.
  virtual std::uint32_t WriteClassFilters(const std::wstring& classGuid, bool upper,
                                          const ClassFilters& filters) = 0;
  // The devices of the class that are present now.
  virtual std::vector<DeviceEntry> PresentDevices(const std::wstring& classGuid) = 0;
};

}  // namespace platform
