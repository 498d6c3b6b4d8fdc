// A capture session: one per control-device handle that started a capture. It
// holds the queue of capture packets of all its ports, the program's waiting
// fetch requests and the worker thread that hands packets to them.
#pragma once

#include "driver/io_counter.h"
#include "driver/list.h"
#include "protocol/capture.h"

namespace kvtrace {

class CControlDeviceExtension;
class CSerialSniffer;

// The queue holds at most this many packets or bytes; newer packets are dropped
// and counted, so a client that never fetches cannot exhaust the pool.
constexpr ULONG kMaxQueuedPackets = 65536;
constexpr ULONG kMaxQueuedBytes = 64u * 1024u * 1024u;

class CSerialSnifferHub : public virtual CBaseObject {
 public:
  // Starts the worker thread at once.
  explicit CSerialSnifferHub(CControlDeviceExtension* control);
  // Stops the session (StopSniffer).
  ~CSerialSnifferHub() override;

  bool AddSniffer(CSerialSniffer* sniffer);
  // Queues a packet of `size` bytes, or frees it and counts a drop.
  bool AddPacket(CapturePacket* packet, ULONG size);
  // Lists a fetch request that found no packet. The request is marked pending and
  // carries one count of this session's and of the control device's counters;
  // when it cannot be listed it is completed here at once.
  void AddAppRequest(PIRP irp);
  // Moves the head packet into the fetch request's buffer: STATUS_SUCCESS,
  // STATUS_PENDING (queue empty), STATUS_BUFFER_TOO_SMALL (no room for the
  // 80-byte header, nothing written) or STATUS_INVALID_PARAMETER (no request).
  NTSTATUS FetchPacket(PIRP irp);
  CSerialSniffer* FindSniffer(const WCHAR* portName, const WCHAR* pdoName,
                              const WCHAR* driverKeyName);
  void StopSniffer();

  // Packets lost to the queue bound or to a missing list node.
  LONG GetDroppedPackets() const { return m_droppedPackets; }
  void SetQueueLimits(ULONG packets, ULONG bytes);

  CList m_irpQueue;
  CList m_appRequests;
  PVOID m_workerThread;
  CIoCounter m_ioCounter;
  CList m_sniffers;
  CControlDeviceExtension* m_control;
  volatile LONG m_irpSerial;
  CListNode* m_controlNode;
  PFILE_OBJECT m_fileObject;  // the handle the session is bound to, once bound

 private:
  NTSTATUS MovePacket(PIRP irp, UCHAR* buffer, ULONG outputLength);
  static VOID NTAPI WorkerThreadStart(PVOID context);
  void WorkerThread();
  static VOID NTAPI CancelFetch(PDEVICE_OBJECT device, PIRP irp);
  // Takes the oldest request whose cancel routine could be cleared; with the
  // lock of m_appRequests held.
  PIRP TakeRequestLocked();
  // Puts a request back at the head after another fetch took its packet.
  void RequeueRequest(PIRP irp);
  // Completes a listed fetch and releases the counts it carried.
  void CompleteFetch(PIRP irp, NTSTATUS status);
  void CompleteFetchCancelled(PIRP irp);

  // One fetch at a time takes packets off the queue: a packet is read after its
  // lock is dropped (it may be paged), so no other fetch may free it meanwhile.
  KEVENT m_fetchGate;
  volatile LONG m_stopping;
  volatile LONG m_droppedPackets;
  ULONG m_queuedBytes;  // under the lock of m_irpQueue
  ULONG m_maxPackets;
  ULONG m_maxBytes;
};

// Writes a whole 80-byte answer header for a fetch that delivers no packet:
// zero but for BufferSize (the output length) and RecordSize.
void WriteAnswerHeader(PIRP irp, ULONG recordSize);

}  // namespace kvtrace
