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

// Packets up to this size (header, a port name and a few dozen data bytes: every
// control request and the byte-sized reads and writes that dominate serial
// traffic) come from the session's lookaside list; larger ones from the pool.
constexpr ULONG kSmallPacketSize = 256;

// Fetched small packets are kept for new ones, up to this many per session, so
// that the ports' threads and the fetching thread do not trade every packet
// through the lookaside list's lock.
constexpr ULONG kMaxSparePackets = 8192;
// AddPacket moves returned packets to the spares in batches of at least this many.
constexpr ULONG kReturnedBatch = 16;

struct TrackedIrp;

class CSerialSnifferHub : public virtual CBaseObject {
 public:
  // Starts the worker thread at once.
  explicit CSerialSnifferHub(CControlDeviceExtension* control);
  // Stops the session (StopSniffer).
  ~CSerialSnifferHub() override;

  bool AddSniffer(CSerialSniffer* sniffer);
  // Packet memory: non-paged, so that a packet can be stamped under the queue's
  // lock and handed over at any IRQL up to DISPATCH_LEVEL.
  CapturePacket* AllocatePacket(ULONG size);
  void FreePacket(CapturePacket* packet);
  // Whether a packet of `size` bytes would pass the queue's bounds now (read
  // without the lock: a packet that passes may still be dropped at AddPacket).
  bool HasRoomFor(ULONG size) const;
  // Queues the packet of a captured request in one of its phases, or counts a
  // drop (a null packet is one that could not be built). The request phase gets
  // its serial here, under the queue's lock, so that request packets lie in the
  // queue in the order of their serials.
  bool AddPacket(CapturePacket* packet, ULONG size, TrackedIrp* tracked, ULONG snifferId);
  // Lists a fetch request that found no packet. The request is marked pending and
  // carries one count of this session's and of the control device's counters;
  // when it cannot be listed it is completed here at once.
  void AddAppRequest(PIRP irp);
  // Moves the head packet into the fetch request's buffer: STATUS_SUCCESS,
  // STATUS_PENDING (queue empty), STATUS_BUFFER_TOO_SMALL (no room for the
  // 80-byte header, nothing written) or STATUS_INVALID_PARAMETER (no request).
  // The head is taken off under the queue's lock, so fetches need no other
  // ordering among themselves. Once the session is ending nothing is delivered
  // (STATUS_PENDING): the fetch is then cancelled, and what was delivered stays
  // the unbroken head of the queue.
  NTSTATUS FetchPacket(PIRP irp);
  CSerialSniffer* FindSniffer(const WCHAR* portName, const WCHAR* pdoName, const WCHAR* driverKeyName);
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
  friend struct HubTestAccess;  // the tests' hold on a delivery's single steps

  static VOID NTAPI WorkerThreadStart(PVOID context);
  void WorkerThread();
  static VOID NTAPI CancelFetch(PDEVICE_OBJECT device, PIRP irp);
  // Takes the oldest request whose cancel routine could be cleared; with the
  // lock of m_appRequests held.
  PIRP TakeRequestLocked();
  // Puts a request back at the head after another fetch took its packet, or
  // completes it as cancelled once the session is ending.
  void RequeueRequest(PIRP irp);
  // With the fetch list locked: lists the fetch, cancellable, at the head or the
  // tail. True with the lock still held; otherwise the lock is released and the
  // fetch completed (no room to list it, or cancelled meanwhile).
  bool ListFetchLocked(PIRP irp, bool atHead, KIRQL irql);
  // Hands queued packets to listed fetches, in the caller's thread at
  // PASSIVE_LEVEL, else through the worker; the caller holds a count of
  // m_ioCounter.
  void DeliverToWaitingFetches();
  // Completes a listed fetch and releases the counts it carried.
  void CompleteFetch(PIRP irp, NTSTATUS status);
  void CompleteFetchCancelled(PIRP irp);

  // A fetched small packet: kept for reuse when there is room, else freed.
  // With the lock of m_irpQueue held; false: the caller frees it after the lock.
  bool ReturnPacketLocked(CapturePacket* packet);
  // Moves the packets the fetches returned to the spares of the ports' threads.
  void TakeReturnedPackets(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY tail, ULONG count);
  void FreePacketChain(PSINGLE_LIST_ENTRY entry);

  CLookasideList m_packetPool;  // packets of up to kSmallPacketSize bytes
  // Small packets for reuse. The fetches return them under the queue's lock;
  // AddPacket, holding that lock anyway, moves them on to the spares, which
  // the packet builders take under a lock of their own, one the fetching
  // thread never takes.
  SINGLE_LIST_ENTRY m_returnedPackets;  // under the lock of m_irpQueue
  PSINGLE_LIST_ENTRY m_returnedTail;    // the first one returned: the chain's end
  ULONG m_returnedCount;
  SINGLE_LIST_ENTRY m_sparePackets;  // under m_spareLock
  ULONG m_spareCount;
  KSPIN_LOCK m_spareLock;
  // Wakes the worker: a packet queued at DISPATCH_LEVEL for a waiting fetch,
  // or the session's end.
  KEVENT m_workerWake;
  volatile LONG m_stopping;
  volatile LONG m_droppedPackets;
  // Dropped since the last delivery: told to the program with the next packet.
  volatile LONG m_droppedUnreported;
  ULONG m_queuedBytes;  // changed under the lock of m_irpQueue
  // Whether a packet of `size` bytes passes the queue's bounds with `queuedBytes`
  // queued (exact with the lock of m_irpQueue held).
  bool Fits(ULONG size, ULONG queuedBytes) const;
  // Gives a request its IrpId, the sniffer's id over the session's next serial,
  // unless it has one.
  void StampIrpId(TrackedIrp* tracked, ULONG snifferId);
  // With the lock of m_irpQueue held: notes whether any small packet fits now.
  void NoteRoomLocked();
  // Read by every packet builder without the lock, so it sits on a line of its
  // own and changes only when the queue reaches or leaves its bounds: the
  // counts the fetching thread changes with each packet are not read.
  [[maybe_unused]] UCHAR m_padBefore[64];
  volatile LONG m_roomForSmall;  // a packet of kSmallPacketSize bytes fits
  ULONG m_maxPackets;
  ULONG m_maxBytes;
  [[maybe_unused]] UCHAR m_padAfter[64];
};

// Answers a fetch that delivers no packet with the empty answer of
// protocol/capture.h (BufferSize the output length, RecordSize as given).
void WriteAnswerHeader(PIRP irp, ULONG recordSize);

}  // namespace kvtrace
