// Shutdown privilege and reboot, as a program sees them. The port host stands in
// for the machine: it judges the privilege by the caller's credentials and only
// records a reboot in its state, so nothing here ever restarts this computer.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;  // the privilege is not held

// Log-off flags and shutdown reasons of a reboot request.
inline constexpr std::uint32_t kExitWindowsReboot = 0x00000002;
inline constexpr std::uint32_t kExitWindowsForce = 0x00000004;
inline constexpr std::uint32_t kExitWindowsForceIfHung = 0x00000010;
inline constexpr std::uint32_t kReasonMajorApplication = 0x00040000;
inline constexpr std::uint32_t kReasonMinorInstallation = 0x00000002;
inline constexpr std::uint32_t kReasonFlagPlanned = 0x80000000;

class IPower {
 public:
  virtual ~IPower() = default;
  // Enables the shutdown privilege of the calling process: kErrorNotAllAssigned
  // when the process does not hold it.
  virtual std::uint32_t EnableShutdownPrivilege() = 0;
  // Asks for a reboot with log-off `flags` and a shutdown `reason`.
  virtual std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) = 0;
};

}  // namespace platform
