// Our serial port driver's function device: one per port, on top of the port's bus
// device, named \Device\SerialN with the link \DosDevices\COMn. The dispatch routines
// (create and close in driver.cpp, reads and writes in readwrite.cpp,
// control requests in control.cpp, Plug and Play and power in pnp.cpp)
// share this state; every field below the lock is guarded by it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/wdm.h"
#include "serial/backend.h"
#include "serial/driver.h"
#include "serial/port.h"
#include "serial/timer.h"

namespace serial {

enum class PnpState { kNotStarted, kStarted, kStopPending, kStopped, kRemovePending, kSurpriseRemoved, kRemoved };

// A request that has left the lock and only waits for IoCompleteRequest.
struct Finished {
  PIRP irp;
  NTSTATUS status;
};
using FinishedList = std::vector<Finished>;

// A counted string of the kernel's own holding a copy of `text`, for the
// device and link names the driver hands to the I/O manager.
class UnicodeName {
 public:
  explicit UnicodeName(const std::u16string& text) : m_text(text) {
    m_string.Buffer = m_text.data();
    m_string.Length = static_cast<USHORT>(m_text.size() * sizeof(WCHAR));
    m_string.MaximumLength = m_string.Length;
  }
  PUNICODE_STRING get() { return &m_string; }

 private:
  std::u16string m_text;
  UNICODE_STRING m_string{};
};

class SerialDevice final : public BackendEvents {
 public:
  SerialDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo, Backend& backend, std::u16string portName,
               std::u16string deviceName);
  ~SerialDevice() override;

  static SerialDevice* From(PDEVICE_OBJECT device) { return *static_cast<SerialDevice**>(device->DeviceExtension); }

  // --- dispatch (each completes or pends the request and returns its status)
  NTSTATUS Create(PIRP irp);
  NTSTATUS Close(PIRP irp);
  NTSTATUS Cleanup(PIRP irp);
  NTSTATUS Read(PIRP irp);
  NTSTATUS Write(PIRP irp);
  NTSTATUS Flush(PIRP irp);
  NTSTATUS DeviceControl(PIRP irp);
  NTSTATUS Pnp(PIRP irp);
  NTSTATUS Power(PIRP irp);

  static DRIVER_CANCEL CancelRoutine;

  // --- backend events: each is handed to the completion thread, as a DPC would be
  void OnReceiveReady() override;
  void OnTransmitReady() override;
  void OnTransmitDone(std::size_t taken) override;
  void OnModemChange() override;
  void OnLineEvent(std::uint32_t events) override;

  const std::u16string& PortName() const { return m_portName; }
  const std::u16string& DeviceName() const { return m_deviceName; }
  PDEVICE_OBJECT Lower() const { return m_lower; }
  void SetLower(PDEVICE_OBJECT lower) { m_lower = lower; }

 private:
  friend struct SerialDeviceAccess;

  // Runs `work` on the completion thread; the device is not freed while work waits.
  void Defer(std::function<void()> work);

  bool AcceptsRequests(NTSTATUS& refusal) const;
  // With m_lock held: whether a read or write of `length` bytes goes on. One
  // that ends here (refused, aborted after a line error, or of no length) has
  // the lock released (back to `irql`) and is completed with `status`.
  bool AdmitTransferLocked(PIRP irp, ULONG length, KIRQL irql, NTSTATUS& status);
  // Pends `irp` with the cancel routine set; false (and a finished entry) when it was
  // cancelled already.
  bool PendLocked(PIRP irp, std::deque<PIRP>& queue, FinishedList& finished);
  // Takes `irp` out of the driver's hands for completion unless its cancel routine is
  // already running (which then owns it). Must be called under the lock.
  bool ClaimLocked(PIRP irp);
  void CompleteAll(FinishedList& finished);

  // Reads.
  void FillReadsLocked(FinishedList& finished);
  void ServiceReceive();
  // Writes.
  void Pump();
  // The write with the line has had `taken` more of its bytes sent: it is
  // completed when all are sent or an abort came meanwhile, cancelled when a
  // cancel came meanwhile, and otherwise waits at the front again (true).
  bool SettleInFlightLocked(PIRP irp, std::size_t taken, FinishedList& finished);
  void ArmWriteTimerLocked();
  // Waits and events.
  void SignalEventsLocked(FinishedList& finished);
  void AbortLocked(std::deque<PIRP>& queue, NTSTATUS status, FinishedList& finished);
  void AbortAllLocked(NTSTATUS status, FinishedList& finished);
  void OnTimeout(PortTimers::Slot slot, std::uint64_t generation);

  // Plug and Play.
  NTSTATUS ForwardAndWait(PIRP irp);
  NTSTATUS StartDevice();
  void StopDevice();

  PDEVICE_OBJECT m_self;
  PDEVICE_OBJECT m_pdo;
  PDEVICE_OBJECT m_lower = nullptr;
  Backend& m_backend;
  std::u16string m_portName;    // COMn
  std::u16string m_deviceName;  // \Device\SerialN
  std::u16string m_linkName;    // \DosDevices\COMn
  bool m_linked = false;

  std::mutex m_deferredLock;
  std::condition_variable m_deferredIdle;
  int m_deferred = 0;
  // A receive service is queued and has not started: further arrivals are taken
  // by it, as a DPC already queued is not queued twice.
  std::atomic<bool> m_receiveQueued{false};

  KSPIN_LOCK m_lock;
  PortCore m_core;
  PnpState m_pnpState = PnpState::kNotStarted;
  PnpState m_previousPnpState = PnpState::kNotStarted;
  bool m_lineOpen = false;
  int m_openCount = 0;

  std::deque<PIRP> m_reads;  // the front is the current read
  std::uint64_t m_readTotalGeneration = 0;
  std::uint64_t m_readIntervalGeneration = 0;
  bool m_pulling = false;
  bool m_pullAgain = false;

  std::deque<PIRP> m_writes;  // writes and flushes in order; the front is current
  std::uint64_t m_writeGeneration = 0;
  bool m_pumping = false;
  bool m_pumpAgain = false;
  PIRP m_inFlight = nullptr;                  // the write whose bytes are with the line now
  bool m_linePending = false;                 // the line holds m_inFlight's bytes (kPending)
  NTSTATUS m_inFlightAbort = STATUS_SUCCESS;  // how m_inFlight ends once it is back
  std::uint8_t m_oneByte = 0;                 // an XON, XOFF or immediate character on its way
  bool m_wasTransmitting = false;

  std::deque<PIRP> m_waits;  // the one wait-on-mask in progress, when there is one

  std::unique_ptr<PortTimers> m_timers;
};

}  // namespace serial
