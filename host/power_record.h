// The port host's power: it stands in for the machine, so a reboot asked of it is
// recorded in its HKLM hive (and told on its standard error), never carried out.
#pragma once

#include "platform/power.h"

namespace host {

// The key under which the last reboot request is kept: "Flags" and "Reason"
// (DWORDs, as asked) and "Requests" (a DWORD counting them).
inline constexpr wchar_t kRebootKey[] = L"SOFTWARE\\Norvane\\Kestrova\\Host\\Reboot";

class RecordedPower : public platform::IPower {
 public:
  // The host runs as root: its own privilege is always held.
  std::uint32_t EnableShutdownPrivilege() override { return 0; }
  std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) override;
};

}  // namespace host
