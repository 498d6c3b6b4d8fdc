// The filter device on top of a monitored port's stack: passes every request
// down, captures the selected ones with their completions, follows the stack's
// Plug and Play requests and detaches cleanly.
#pragma once

#include "driver/base_object.h"
#include "driver/io_counter.h"
#include "driver/list.h"

namespace kvtrace {

class CSerialSniffer;

// A captured request between its two packets.
struct TrackedIrp {
  ULONGLONG irpId;  // 0 until the request packet is queued, which gives it its serial
  PIRP irp;
  LONG completed;   // 1 from the completion routine on
  CListNode* node;  // in m_trackedIrps; none once detachment took it off
  // 1 for the completion routine, and 1 more while detachment cancels the
  // request: whoever drops the last one finishes the request and frees the entry.
  volatile LONG references;
  LONG cancelAsked;  // 1 once the filter's end asked for its cancellation (under the list lock)
};

// The device-control codes captured: serial port type 0x1B, buffered, any
// access, functions 1 to 32 and 35 to 39.
bool IsCapturedSerialIoctl(ULONG code);

// The driver's own opens of a port: looking a port up by name opens it, and
// releasing the file object of that open closes it. While a thread holds a
// mark, the filters pass its creates and closes uncaptured, so that no session
// shows them as the monitored port's traffic. The mark lives on the marking
// thread's stack, from its construction to its destruction.
class OwnPortAccess {
 public:
  OwnPortAccess();
  ~OwnPortAccess();
  OwnPortAccess(const OwnPortAccess&) = delete;
  OwnPortAccess& operator=(const OwnPortAccess&) = delete;

  // True when the current thread holds a mark.
  static bool IsMarked();

 private:
  PVOID m_thread;
  OwnPortAccess* m_next;
};

class CFilterExtension : public CBaseDeviceExtension {
 public:
  CFilterExtension();
  // Unlinks from the sniffer, detaches and deletes the device.
  ~CFilterExtension() override;

  NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchDefault(PDEVICE_OBJECT device, PIRP irp) override;
  virtual NTSTATUS DispatchFilterSave(PDEVICE_OBJECT device, PIRP irp);

  bool AttachToDevice(PDEVICE_OBJECT target);
  void DetachFromDevice();

  // Ends a filter that its session no longer needs: deleted (and detached) at
  // once, unless another device sits above it, or a request it follows does
  // not end when cancelled (a lower driver that ignores cancel): then it stays
  // on the stack as a pass-through until the stack is removed, or the device
  // above and the requests are gone. Its wait for the requests is bounded.
  static void Dispose(CFilterExtension* filter);
  // Deletes the pass-through filters that no device sits above any more and
  // that no request holds any more. The reaper thread calls it as soon as the
  // last request of a filter kept for its requests ends.
  static void ReleasePassThroughFilters();
  // Driver entry: the pass-through list and the reaper thread.
  static void InitializeGlobals();
  // Unload: stops the reaper thread and waits for it.
  static void ShutdownGlobals();

  CSerialSniffer* m_sniffer;  // under the link lock
  PDEVICE_OBJECT m_lowerDevice;
  volatile LONG m_attached;
  CIoCounter m_ioCounter;
  CList m_trackedIrps;
  CLookasideList m_trackedIrpPool;

 private:
  enum CaptureKind { kAlways, kCreateClose, kReadWrite, kDeviceControl };
  // The sniffer with its counter acquired when it captures this kind, or none.
  CSerialSniffer* AcquireSniffer(CaptureKind kind);
  NTSTATUS CaptureOrForward(PDEVICE_OBJECT device, PIRP irp, CaptureKind kind);
  // Exactly one path deletes a filter: the first to claim it.
  bool ClaimDeletion() { return InterlockedExchange(&m_deleteClaimed, 1) == 0; }
  // Asks every request the filter follows to cancel, without leaving the
  // stack, and waits up to kCancelWait for them to end: false when some still
  // have not.
  bool CancelTrackedIrps();
  bool HasTrackedIrps();
  NTSTATUS HandleRemove(PIRP irp);
  NTSTATUS ForwardAndRelease(PIRP irp);

  static NTSTATUS NTAPI FilterCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS NTAPI FilterStartCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS NTAPI FilterDeviceUsageNotificationCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context);

  volatile LONG m_deleteClaimed;
  volatile LONG m_dispatchesInFlight;  // capturing dispatches not yet returned
  CFilterExtension* m_nextPassThrough;
  bool m_passThrough;
  // 1 once the filter stayed as a pass-through because requests it follows
  // did not end: the completion of the last one wakes the reaper.
  volatile LONG m_awaitingRequests;
  LONG m_ownEntries;  // entry routines of the deleting thread on this device
};

}  // namespace kvtrace
