// The capture session: the packet queue, delivery into fetch requests, the worker
// thread and the end of the session.

#include "driver/sniffer_hub.h"

#include "driver/control_device.h"
#include "driver/filter_extension.h"
#include "driver/pool.h"
#include "driver/sniffer.h"

namespace kvtrace {

void WriteAnswerHeader(PIRP irp, ULONG recordSize) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  WriteEmptyFetchAnswer(irp->AssociatedIrp.SystemBuffer, stack->Parameters.DeviceIoControl.OutputBufferLength,
                        recordSize);
  irp->IoStatus.Information = kCapturePacketHeaderSize;
}

CSerialSnifferHub::CSerialSnifferHub(CControlDeviceExtension* control)
    : m_workerThread(nullptr),
      m_control(control),
      m_irpSerial(0),
      m_controlNode(nullptr),
      m_fileObject(nullptr),
      m_packetPool(false, kSmallPacketSize, kTagPacket),
      m_returnedTail(nullptr),
      m_returnedCount(0),
      m_spareCount(0),
      m_stopping(0),
      m_droppedPackets(0),
      m_droppedUnreported(0),
      m_queuedBytes(0),
      m_roomForSmall(1),
      m_maxPackets(kMaxQueuedPackets),
      m_maxBytes(kMaxQueuedBytes) {
  m_returnedPackets.Next = nullptr;
  m_sparePackets.Next = nullptr;
  KeInitializeSpinLock(&m_spareLock);
  KeInitializeEvent(&m_workerWake, SynchronizationEvent, FALSE);
  HANDLE thread = nullptr;
  if (NT_SUCCESS(
          PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, WorkerThreadStart, this))) {
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr))) {
      m_workerThread = object;
    }
    ZwClose(thread);
  }
  SetName("CSerialSnifferHub");
  m_valid = 1;
}

CSerialSnifferHub::~CSerialSnifferHub() { StopSniffer(); }

void CSerialSnifferHub::SetQueueLimits(ULONG packets, ULONG bytes) {
  KIRQL irql = m_irpQueue.Lock();
  m_maxPackets = packets;
  m_maxBytes = bytes;
  NoteRoomLocked();
  m_irpQueue.Unlock(irql);
}

bool CSerialSnifferHub::AddSniffer(CSerialSniffer* sniffer) {
  CListNode* node = m_sniffers.AddTail(sniffer, true);
  if (node == nullptr) {
    return false;
  }
  sniffer->m_hubNode = node;
  sniffer->m_hub = this;
  return true;
}

CapturePacket* CSerialSnifferHub::AllocatePacket(ULONG size) {
  if (size <= kSmallPacketSize) {
    KIRQL irql;
    KeAcquireSpinLock(&m_spareLock, &irql);
    PSINGLE_LIST_ENTRY entry = PopEntryList(&m_sparePackets);
    if (entry != nullptr) {
      --m_spareCount;
    }
    KeReleaseSpinLock(&m_spareLock, irql);
    if (entry != nullptr) {
      return reinterpret_cast<CapturePacket*>(entry);
    }
    return static_cast<CapturePacket*>(m_packetPool.Allocate());
  }
  return static_cast<CapturePacket*>(AllocatePool(NonPagedPool, size, kTagPacket));
}

bool CSerialSnifferHub::ReturnPacketLocked(CapturePacket* packet) {
  if (packet->RecordSize > kSmallPacketSize || m_returnedCount >= kMaxSparePackets) {
    return false;
  }
  auto* entry = reinterpret_cast<PSINGLE_LIST_ENTRY>(packet);
  if (m_returnedCount == 0) {
    m_returnedTail = entry;
  }
  PushEntryList(&m_returnedPackets, entry);
  ++m_returnedCount;
  return true;
}

void CSerialSnifferHub::TakeReturnedPackets(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY tail, ULONG count) {
  KIRQL irql;
  KeAcquireSpinLock(&m_spareLock, &irql);
  const bool room = m_spareCount < kMaxSparePackets && count <= kMaxSparePackets - m_spareCount;
  if (room) {
    tail->Next = m_sparePackets.Next;
    m_sparePackets.Next = head;
    m_spareCount += count;
  }
  KeReleaseSpinLock(&m_spareLock, irql);
  if (!room) {
    FreePacketChain(head);
  }
}

void CSerialSnifferHub::FreePacketChain(PSINGLE_LIST_ENTRY entry) {
  while (entry != nullptr) {
    PSINGLE_LIST_ENTRY next = entry->Next;
    m_packetPool.Free(entry);
    entry = next;
  }
}

void CSerialSnifferHub::FreePacket(CapturePacket* packet) {
  if (packet->RecordSize <= kSmallPacketSize) {
    m_packetPool.Free(packet);
  } else {
    FreePool(packet);
  }
}

bool CSerialSnifferHub::Fits(ULONG size, ULONG queuedBytes) const {
  return static_cast<ULONG>(m_irpQueue.GetCount()) < m_maxPackets && queuedBytes <= m_maxBytes &&
         size <= m_maxBytes - queuedBytes;
}

void CSerialSnifferHub::StampIrpId(TrackedIrp* tracked, ULONG snifferId) {
  if (tracked->irpId == 0) {
    const ULONG serial = static_cast<ULONG>(InterlockedIncrement(&m_irpSerial));
    tracked->irpId = (static_cast<ULONGLONG>(snifferId) << 32) | serial;
  }
}

void CSerialSnifferHub::NoteRoomLocked() {
  const LONG room = Fits(kSmallPacketSize, m_queuedBytes);
  if (m_roomForSmall != room) {
    m_roomForSmall = room;
  }
}

bool CSerialSnifferHub::HasRoomFor(ULONG size) const {
  if (size <= kSmallPacketSize && m_roomForSmall != 0) {
    return true;
  }
  return Fits(size, *static_cast<const volatile ULONG*>(&m_queuedBytes));
}

bool CSerialSnifferHub::AddPacket(CapturePacket* packet, ULONG size, TrackedIrp* tracked, ULONG snifferId) {
  bool queued = false;
  if (m_ioCounter.Acquire()) {
    PSINGLE_LIST_ENTRY returned = nullptr;
    PSINGLE_LIST_ENTRY returnedTail = nullptr;
    ULONG returnedCount = 0;
    KIRQL irql = m_irpQueue.Lock();
    StampIrpId(tracked, snifferId);
    if (packet != nullptr && Fits(size, m_queuedBytes)) {
      packet->IrpId = tracked->irpId;
      // Under the lock: a packet that took long to build (a large write) gets
      // no earlier time than one queued before it.
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      packet->Time = static_cast<uint64_t>(now.QuadPart);
      if (m_irpQueue.AddTail(packet, false) != nullptr) {
        m_queuedBytes += size;
        queued = true;
        NoteRoomLocked();
      }
    }
    if (m_returnedCount >= kReturnedBatch) {
      returned = m_returnedPackets.Next;
      returnedTail = m_returnedTail;
      returnedCount = m_returnedCount;
      m_returnedPackets.Next = nullptr;
      m_returnedTail = nullptr;
      m_returnedCount = 0;
    }
    m_irpQueue.Unlock(irql);
    if (returned != nullptr) {
      TakeReturnedPackets(returned, returnedTail, returnedCount);
    }
    if (queued) {
      DeliverToWaitingFetches();
    }
    m_ioCounter.Release();
  } else {
    StampIrpId(tracked, snifferId);
  }
  if (!queued) {
    InterlockedIncrement(&m_droppedPackets);
    InterlockedIncrement(&m_droppedUnreported);
    Trace(5, "packet dropped, %ld so far", m_droppedPackets);
    if (packet != nullptr) {
      FreePacket(packet);
    }
  }
  return queued;
}

NTSTATUS CSerialSnifferHub::FetchPacket(PIRP irp) {
  if (irp == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  if (outputLength < kCapturePacketHeaderSize || buffer == nullptr) {
    irp->IoStatus.Information = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  KIRQL irql = m_irpQueue.Lock();
  CListNode* head = m_irpQueue.First();
  if (head == nullptr || m_stopping != 0) {
    m_irpQueue.Unlock(irql);
    return STATUS_PENDING;
  }
  auto* packet = static_cast<CapturePacket*>(head->value);
  const ULONG recordSize = packet->RecordSize;
  if (recordSize > outputLength) {
    m_irpQueue.Unlock(irql);  // the packet stays at the head for a larger buffer
    WriteAnswerHeader(irp, recordSize);
    return STATUS_SUCCESS;
  }
  m_irpQueue.RemoveNode(head, false);
  m_queuedBytes -= recordSize;
  NoteRoomLocked();
  // Copied under the lock, so that a small packet goes back for reuse in the
  // same hold of the lock.
  RtlCopyMemory(buffer, packet, recordSize);
  const bool returned = ReturnPacketLocked(packet);
  m_irpQueue.Unlock(irql);

  StampFetchedPacket(buffer, outputLength);
  const ULONG droppedBefore = static_cast<ULONG>(InterlockedExchange(&m_droppedUnreported, 0));
  RtlCopyMemory(buffer + offsetof(CapturePacket, DroppedBefore), &droppedBefore, sizeof droppedBefore);
  if (!returned) {
    FreePacket(packet);
  }
  irp->IoStatus.Information = recordSize;
  return STATUS_SUCCESS;
}

void CSerialSnifferHub::AddAppRequest(PIRP irp) {
  irp->Tail.Overlay.DriverContext[0] = this;
  KIRQL irql = m_appRequests.Lock();
  if (m_stopping != 0) {
    m_appRequests.Unlock(irql);
    CompleteFetchCancelled(irp);
    return;
  }
  if (!ListFetchLocked(irp, false, irql)) return;
  m_appRequests.Unlock(irql);
  // A packet queued between the fetch's look at the queue and its listing
  // found no fetch to hand itself to: this one takes it.
  if (m_ioCounter.Acquire()) {
    DeliverToWaitingFetches();
    m_ioCounter.Release();
  }
}

void CSerialSnifferHub::DeliverToWaitingFetches() {
  // At DISPATCH_LEVEL (a completion from a DPC) the worker hands the packet
  // over at PASSIVE_LEVEL; elsewhere the caller does it at once, which spares
  // waking the worker for every packet.
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    if (m_appRequests.GetCount() != 0) {
      KeSetEvent(&m_workerWake, IO_NO_INCREMENT, FALSE);
    }
    return;
  }
  while (m_stopping == 0 && m_appRequests.GetCount() != 0 && m_irpQueue.GetCount() != 0) {
    KIRQL irql = m_appRequests.Lock();
    PIRP irp = TakeRequestLocked();
    m_appRequests.Unlock(irql);
    if (irp == nullptr) {
      return;  // the waiting ones are being cancelled
    }
    NTSTATUS status = FetchPacket(irp);
    if (status == STATUS_PENDING) {
      RequeueRequest(irp);  // another fetch took the packet, or the session ends
      continue;
    }
    CompleteFetch(irp, status);
  }
}

PIRP CSerialSnifferHub::TakeRequestLocked() {
  for (CListNode* node = m_appRequests.First(); node != nullptr; node = m_appRequests.Next(node)) {
    auto* irp = static_cast<PIRP>(node->value);
    // A request whose cancel routine is already gone is being cancelled: the
    // cancel routine takes it off the list and completes it.
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
      m_appRequests.RemoveNode(node, false);
      return irp;
    }
  }
  return nullptr;
}

VOID NTAPI CSerialSnifferHub::CancelFetch(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* hub = static_cast<CSerialSnifferHub*>(irp->Tail.Overlay.DriverContext[0]);
  KIRQL irql = hub->m_appRequests.Lock();
  CListNode* node = hub->m_appRequests.Find(irp);
  if (node != nullptr) {
    hub->m_appRequests.RemoveNode(node, false);
  }
  // The worker may have left a packet for a request it could not take while
  // this one was being cancelled.
  KeSetEvent(&hub->m_workerWake, IO_NO_INCREMENT, FALSE);
  hub->m_appRequests.Unlock(irql);
  if (node != nullptr) {
    // Cancelled by the system (CancelIo, the thread's end): the session goes on.
    hub->CompleteFetchCancelled(irp);
  }
}

void CSerialSnifferHub::CompleteFetch(PIRP irp, NTSTATUS status) {
  CControlDeviceExtension* control = m_control;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  control->m_ioCounter.Release();
  m_ioCounter.Release();  // last: the session may end right after
}

void CSerialSnifferHub::CompleteFetchCancelled(PIRP irp) {
  WriteAnswerHeader(irp, 0);
  CompleteFetch(irp, STATUS_CANCELLED);
}

void CSerialSnifferHub::RequeueRequest(PIRP irp) {
  KIRQL irql = m_appRequests.Lock();
  if (m_stopping != 0) {
    // The session's end may have taken the listed fetches already: one put
    // back now would stay listed, never completed, in a session that is gone.
    m_appRequests.Unlock(irql);
    CompleteFetchCancelled(irp);
    return;
  }
  if (ListFetchLocked(irp, true, irql)) m_appRequests.Unlock(irql);
}

bool CSerialSnifferHub::ListFetchLocked(PIRP irp, bool atHead, KIRQL irql) {
  CListNode* node = atHead ? m_appRequests.AddHead(irp, false) : m_appRequests.AddTail(irp, false);
  if (node == nullptr) {
    m_appRequests.Unlock(irql);
    irp->IoStatus.Information = 0;
    CompleteFetch(irp, STATUS_INSUFFICIENT_RESOURCES);
    return false;
  }
  IoSetCancelRoutine(irp, CancelFetch);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    m_appRequests.RemoveNode(node, false);
    m_appRequests.Unlock(irql);
    CompleteFetchCancelled(irp);
    return false;
  }
  return true;
}

VOID NTAPI CSerialSnifferHub::WorkerThreadStart(PVOID context) {
  static_cast<CSerialSnifferHub*>(context)->WorkerThread();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void CSerialSnifferHub::WorkerThread() {
  if (!m_ioCounter.Acquire()) {
    return;
  }
  while (m_stopping == 0) {
    DeliverToWaitingFetches();
    KeWaitForSingleObject(&m_workerWake, Executive, KernelMode, FALSE, nullptr);
  }
  m_ioCounter.Release();
}

CSerialSniffer* CSerialSnifferHub::FindSniffer(const WCHAR* portName, const WCHAR* pdoName,
                                               const WCHAR* driverKeyName) {
  if (portName == nullptr && (pdoName == nullptr || driverKeyName == nullptr)) {
    return nullptr;
  }
  CSerialSniffer* found = nullptr;
  KIRQL irql = m_sniffers.Lock();
  for (CListNode* node = m_sniffers.First(); node != nullptr; node = m_sniffers.Next(node)) {
    auto* sniffer = static_cast<CSerialSniffer*>(node->value);
    if (driverKeyName != nullptr && sniffer->m_driverKeyName != nullptr &&
        WideEqual(driverKeyName, sniffer->m_driverKeyName)) {
      found = sniffer;
      break;
    }
    if (portName != nullptr && sniffer->m_portName != nullptr && WideEqual(portName, sniffer->m_portName)) {
      found = sniffer;
      break;
    }
  }
  m_sniffers.Unlock(irql);
  return found;
}

void CSerialSnifferHub::StopSniffer() {
  // 1. The ports: detach each current filter, then end the sniffer, which waits
  //    for the packets its filters are building.
  for (;;) {
    KIRQL irql = m_sniffers.Lock();
    auto* sniffer = static_cast<CSerialSniffer*>(m_sniffers.GetItem(0, false));
    if (sniffer != nullptr) {
      m_sniffers.RemoveAt(0, false);
    }
    m_sniffers.Unlock(irql);
    if (sniffer == nullptr) {
      break;
    }
    CFilterExtension* filter = sniffer->TakeCurrentFilter();
    if (filter != nullptr) {
      CFilterExtension::Dispose(filter);
    }
    delete sniffer;
  }
  CFilterExtension::ReleasePassThroughFilters();

  // 2. The worker: a flag and the two wake-up events stop it with no allocation.
  KIRQL irql = m_appRequests.Lock();
  InterlockedExchange(&m_stopping, 1);
  m_appRequests.Unlock(irql);
  if (m_workerThread != nullptr) {
    KeSetEvent(&m_workerWake, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(m_workerThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(m_workerThread);
    m_workerThread = nullptr;
  }

  // 3. The waiting fetches complete as cancelled; no new one is listed now.
  for (;;) {
    irql = m_appRequests.Lock();
    PIRP irp = TakeRequestLocked();
    LONG left = m_appRequests.GetCount();
    m_appRequests.Unlock(irql);
    if (irp != nullptr) {
      PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
      if (fileObject != nullptr) {
        InterlockedCompareExchangePointer(&fileObject->FsContext, nullptr, this);
      }
      CompleteFetchCancelled(irp);
      continue;
    }
    if (left == 0) {
      break;
    }
    m_appRequests.WaitEmpty();  // the rest are in their cancel routines
  }

  // 4. The packets nobody fetched.
  for (;;) {
    irql = m_irpQueue.Lock();
    auto* packet = static_cast<CapturePacket*>(m_irpQueue.GetItem(0, false));
    if (packet != nullptr) {
      m_irpQueue.RemoveAt(0, false);
      m_queuedBytes -= packet->RecordSize;
      NoteRoomLocked();
    }
    m_irpQueue.Unlock(irql);
    if (packet == nullptr) {
      break;
    }
    FreePacket(packet);
  }

  // 5. Every insertion, fetch and cancel routine under way has ended.
  m_ioCounter.ReleaseAndWait();
  m_ioCounter.Reset();

  // 6. The packets kept for reuse.
  irql = m_irpQueue.Lock();
  PSINGLE_LIST_ENTRY chain = m_returnedPackets.Next;
  m_returnedPackets.Next = nullptr;
  m_returnedTail = nullptr;
  m_returnedCount = 0;
  m_irpQueue.Unlock(irql);
  FreePacketChain(chain);
  KeAcquireSpinLock(&m_spareLock, &irql);
  chain = m_sparePackets.Next;
  m_sparePackets.Next = nullptr;
  m_spareCount = 0;
  KeReleaseSpinLock(&m_spareLock, irql);
  FreePacketChain(chain);
}

}  // namespace kvtrace
