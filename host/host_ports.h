// The port host's ports as its configuration and the devices behind them make
// them: each plugged through the PnP manager with its backend and its pty front,
// unplugged when the configuration drops it, its tty goes away or device setup
// removes it, and plugged again when a configured tty comes back. Every arrival
// and removal is told. Its calls may come from any thread; they take turns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/port_host.h"
#include "kernel/wdm.h"

namespace pnp {
class PnpManager;
}
namespace serial {
class Backend;
}

namespace host {

class ArrivalGate;
class PtyFront;

class HostPorts {
 public:
  // Told after a port arrived (wire::kNoticePortArrival) or left (kNoticePortRemoval).
  using Notify = std::function<void(std::uint32_t event, const std::u16string& port)>;

  // Fronts are made in `frontFolder`, one link per port named for it.
  HostPorts(pnp::PnpManager& pnp, std::filesystem::path frontFolder, Notify notify);
  // Removes every port (RemoveAll).
  ~HostPorts();
  HostPorts(const HostPorts&) = delete;
  HostPorts& operator=(const HostPorts&) = delete;

  // Makes the ports those of `wanted`: ports it no longer names are removed,
  // new ones plugged, a changed tty re-plugged, a changed front line taken for
  // the next open. A port whose tty is missing or fails to start is kept as
  // wanted and tried again by Service.
  void Apply(const std::vector<PortConfig>& wanted);
  // Removes the ports whose tty went away since the last call, plugs wanted ones
  // whose tty is there again, and lets go of lines whose stacks are gone.
  void Service();
  // Readable (an eventfd) when a line went away: call Service.
  int WakeFd() const { return m_wake; }
  // Device setup removes the port's device: an orderly removal, which its
  // drivers refuse while a handle is open on it (then nothing changes). Once it
  // is done the port leaves as an unplugged one does (its front goes, the
  // removal is told) and stays away, its tty's coming and going aside, until
  // the configuration names it anew (added again, or on another tty) or the
  // host starts again. A port the host did not plug is left to the PnP manager.
  NTSTATUS RemoveDevice(const std::u16string& portName);
  void RemoveAll();
  // The names of the ports plugged now, in configuration order.
  std::vector<std::u16string> Plugged() const;

 private:
  struct Port;
  void TakeLost();
  bool Plug(Port& port, bool report);
  void Unplug(Port& port, bool surprise);
  void Retire(std::unique_ptr<serial::Backend> backend);
  void ReleaseRetired();
  std::unique_ptr<ArrivalGate> MakeBackend(const PortConfig& config, std::uint64_t generation);

  mutable std::mutex m_lock;  // taken by every public call
  pnp::PnpManager& m_pnp;
  std::filesystem::path m_frontFolder;
  Notify m_notify;
  std::vector<std::unique_ptr<Port>> m_ports;
  // The other end of the virtual pair, made with the first and given to the second.
  std::unique_ptr<ArrivalGate> m_pairSpare;
  // Lines of removed ports whose stacks still stand (a handle open on them).
  std::vector<std::unique_ptr<serial::Backend>> m_retired;
  // Each line made gets a number of its own, never used again: a loss reported
  // for a line that is gone by the time it is taken matches no later port.
  std::uint64_t m_lastGeneration = 0;
  mutable std::mutex m_lostLock;
  std::vector<std::uint64_t> m_lost;  // generations reported by backend threads
  int m_wake = -1;
};

}  // namespace host
