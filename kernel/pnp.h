// The PnP manager: the device tree of the machine's serial ports. Each port is a bus
// device (PDO) of the manager's own bus driver, with our serial port driver's function
// device on it and the upper filters of the Ports class (the "UpperFilters" value of
// its class key in the HKLM hive, in order) above that. The manager starts, stops and
// removes the stacks, lets tests and the port host plug and unplug ports, passes power
// requests down, and keeps the device tree's registry keys (the Enum and class keys
// and the serial device map) as device setup and the port enumeration read them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/port_line.h"
#include "kernel/services.h"
#include "kernel/wdm.h"

namespace pnp {

inline constexpr char16_t kPortsClassGuid[] = u"{4D36E978-E325-11CE-BFC1-08002BE10318}";
inline constexpr wchar_t kClassRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\Class";
inline constexpr wchar_t kEnumRoot[] = L"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr wchar_t kSerialDeviceMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The service of our serial port driver, the function driver of every port.
inline constexpr char16_t kSerialService[] = u"Serial";

// For the port driver's add-device routine: the port behind a bus device and its line.
bool QueryPort(PDEVICE_OBJECT pdo, std::u16string& portName, PortLine*& line);

struct PortInfo {
  std::u16string portName;       // COMn
  std::u16string instanceId;     // ROOT\PORTS\0000
  std::u16string pdoName;        // \Device\00000001 (changes with each plug)
  std::u16string driverKeyName;  // {4D36E978-...}\0000 (kept across plugs)
  std::u16string deviceName;     // \Device\SerialN while started
  std::wstring description;
  bool present = false;
  bool started = false;
  NTSTATUS startStatus = STATUS_SUCCESS;  // of the last start
};

class PnpManager {
 public:
  // Registers the port driver (our serial port driver's DriverEntry, from serial/)
  // under kSerialService, installing its service key when missing, and loads the
  // bus driver.
  PnpManager(services::KernelServices& services, PDRIVER_INITIALIZE portDriverEntry);
  // Removes every port still plugged in, then unloads the bus driver.
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // Plugs a port in: creates its bus device, calls the add-device routines of the
  // function driver and of each class upper filter (loading their services when they
  // are installed but not running), and starts the stack. Returns the start's status;
  // a stack that fails to start is taken down again, and the port stays present but
  // not started. The line must outlive the port's stack.
  NTSTATUS PlugPort(const std::u16string& portName, PortLine& line, const std::wstring& description = {});
  // The device disappears: surprise removal, then removal once no handle is open on
  // it (at once, or at the next call of the manager after the last handle closed).
  NTSTATUS UnplugPort(const std::u16string& portName);
  // An orderly removal: query remove (which a driver may refuse; then nothing
  // changes), then remove. The port stays known but not present.
  NTSTATUS RemovePort(const std::u16string& portName);
  // Query stop and stop; StartPort starts a stopped port again.
  NTSTATUS StopPort(const std::u16string& portName);
  NTSTATUS StartPort(const std::u16string& portName);
  // A query that is then cancelled (IRP_MN_QUERY_STOP_DEVICE or IRP_MN_QUERY_REMOVE_DEVICE
  // followed by its cancel); returns the query's status.
  NTSTATUS QueryAndCancel(const std::u16string& portName, UCHAR queryMinor);
  NTSTATUS DeviceUsageNotification(const std::u16string& portName, DEVICE_USAGE_NOTIFICATION_TYPE type, bool inPath);
  NTSTATUS SetDevicePower(const std::u16string& portName, DEVICE_POWER_STATE state);

  // Sends removal to stacks whose surprise-removed device has no open handle left.
  void FinishRemovals();

  std::vector<PortInfo> Ports() const;
  // The bus device and the top of the stack of a present port, or null.
  PDEVICE_OBJECT PhysicalDevice(const std::u16string& portName) const;
  PDEVICE_OBJECT StackTop(const std::u16string& portName) const;
  // Runs `use` on the function device of a port whose stack stands (the port
  // driver's device, below every filter), holding a reference to it and keeping
  // the stack from being removed until `use` returns; false, without calling
  // it, when the port has no stack. `use` sends its own requests to the device
  // and waits for them; it must not call the manager.
  bool UseFunctionDevice(const std::u16string& portName, const std::function<void(PDEVICE_OBJECT)>& use) const;
  // Called by RemovePort and UnplugPort on the calling thread when they find the
  // manager busy (a stack in use, another call under way), just before they wait
  // their turn: tests see through it that a removal waits, without timing it. Set
  // it while no other thread calls the manager.
  void SetRemovalWaitHook(std::function<void()> hook) { m_removalWaitHook = std::move(hook); }
  // Whether a driver has devices in any port's stack (its add-device routine put them
  // there); such a driver cannot be unloaded.
  bool HasDevicesInStacks(PDRIVER_OBJECT driver) const;
  // Whether a stack still stands on `line` (a plugged port's, or a surprise-removed
  // one's that waits for its last handle): until it does not, the line must live.
  bool UsesLine(const PortLine& line) const;

 private:
  struct Stack;
  struct Port;
  std::unique_lock<std::mutex> LockForRemoval();
  Port* FindPort(const std::u16string& portName) const;
  NTSTATUS BuildAndStart(Port& port);
  void TearDown(Port& port, bool surprise);
  void RemoveStack(std::unique_ptr<Stack> stack);
  NTSTATUS Send(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, void (*setup)(PIO_STACK_LOCATION, const void*),
                const void* context);
  void WriteDeviceKeys(const Port& port);

  services::KernelServices& m_services;
  PDRIVER_OBJECT m_busDriver = nullptr;
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<Port>> m_ports;
  std::vector<std::unique_ptr<Stack>> m_dying;  // surprise-removed, waiting for handles
  unsigned m_nextPdoNumber = 1;
  std::function<void()> m_removalWaitHook;
};

}  // namespace pnp
