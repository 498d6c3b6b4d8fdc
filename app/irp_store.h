// The record store of one monitoring session: it numbers every captured record,
// keeps the session totals, pairs each request with its completion, follows the
// port state and keeps the newest records in a ring bounded by CountLine. It is
// also the in-memory form of the session file (session_file.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "app/irp_record.h"
#include "app/pending_requests.h"
#include "protocol/capture.h"

// Where a store reads its ring bound. CountLine greater than 0 bounds the ring;
// 0 or less keeps every record.
class StoreSettings {
 public:
  virtual ~StoreSettings() = default;
  virtual std::int32_t CountLine() const = 0;
};

// A manual-reset event that another thread signals to stop a running load or
// save; the store tests it once per record.
class CancelEvent {
 public:
  void Set() noexcept { m_signalled.store(true, std::memory_order_release); }
  void Reset() noexcept { m_signalled.store(false, std::memory_order_release); }
  bool IsSet() const noexcept { return m_signalled.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_signalled{false};
};

// Receives the progress of a load or save: the percentage and the status text
// ("Loading file <path>" / "Saving file <path>"). Called on the working thread.
using ProgressSink = std::function<void(int percent, const std::wstring& text)>;

class IrpStore {
 public:
  // Unbounded, as with the default CountLine of -1.
  IrpStore();
  explicit IrpStore(const StoreSettings& settings);
  ~IrpStore();
  IrpStore(const IrpStore&) = delete;
  IrpStore& operator=(const IrpStore&) = delete;

  // Numbers, counts, pairs and stores one record; returns the same pointer.
  IrpRecordPtr Add(IrpRecordPtr record);
  // Drops every stored record and restarts the totals; numbering goes on.
  void Clear();
  // Number of the oldest stored record, 0 when the store is empty.
  std::uint32_t FirstNumber() const;
  // Running totals of `last` minus those of `first` (u32 arithmetic).
  SessionTotals TotalsBetween(const IrpRecordPtr& first, const IrpRecordPtr& last) const;
  // Every stored record, oldest first; the records are shared, not copied.
  std::vector<IrpRecordPtr> Snapshot() const;
  // Ring bound: count greater than 0 bounds it, otherwise unbounded. Shrinking
  // keeps the newest records.
  void SetCapacity(std::int32_t count);

  std::size_t Size() const { return m_records.size(); }
  bool Bounded() const;
  // Requests waiting for their completion.
  std::size_t PendingCount() const { return m_pending.size(); }

  // The session file. Save always writes the third version; it writes a
  // temporary file beside `path` and puts it in place only when complete, so a
  // failed or cancelled save leaves an existing file untouched (only in a
  // folder that may not be written to is an existing, writable file written
  // in place). Load reads all
  // three versions and adds the records through Add; records read before a
  // failure stay in the store.
  bool Save(const std::wstring& path, const ProgressSink& progress = {});
  bool Load(const std::wstring& path, const ProgressSink& progress = {});
  // Load from bytes already in memory; `name` stands for the path in the
  // progress text.
  bool LoadFromMemory(const void* bytes, std::size_t size, const std::wstring& name, const ProgressSink& progress = {});

 private:
  class Source;
  // The ring holds plain record pointers; what keeps the records alive is
  // held once per run of consecutive records that share an owner (a block of
  // packed records, or a record of its own), oldest first, beside it.
  using Ring = boost::circular_buffer_space_optimized<IrpRecord*>;
  struct OwnerRun {
    boost::shared_ptr<void> owner;
    std::size_t count;
  };

  // Add, Pair and Push for a record that `owner` keeps alive: the record's
  // own pointer, or the owner of a record made by a RecordPacker. `sameOwner`
  // tells that `owner` is that of the record added last.
  template <class Owner>
  void AddOwned(IrpRecord& record, const Owner& owner, bool sameOwner = false);
  // Pairing, in two halves: a completion takes its request before it is
  // stored, a request waits once it is stored (the ring then holds its owner).
  template <class Owner>
  void PairCompletion(IrpRecord& completion, const Owner& owner);
  void WaitForCompletion(IrpRecord& request);
  template <class Owner>
  void Push(IrpRecord& record, const Owner& owner, bool sameOwner);
  void UpdatePortState(const IrpRecord& record, bool monitoring);
  static void Unpair(IrpRecord& record);
  // A record leaves the store: break its pair link and forget it as a waiting
  // request, so nothing outside the ring keeps it alive.
  void Release(IrpRecord& record);
  // The ring takes a record in at the new end, or lets the oldest one go.
  template <class Owner>
  void PushBack(IrpRecord& record, const Owner& owner, bool sameOwner);
  void PopFront();
  // Room for about `count` more records, made at once rather than by
  // doubling, for a load that can tell how many it brings; EndReserve, when
  // it is done, keeps that room only when it was about right.
  void ReserveMore(std::size_t count);
  void EndReserve();
  // Add for a record made by the RecordPacker of a load.
  void AddPacked(IrpRecord& record, const boost::shared_ptr<void>& owner, bool sameOwner);
  bool ReadHeader(Source& source, std::uint32_t& completions);
  bool LoadFrom(Source& source, const std::wstring& name, const ProgressSink& progress);

  Ring m_records;
  std::deque<OwnerRun> m_owners;
  PendingRequests m_pending;  // keyed by irpId read as a signed number

 public:
  std::uint32_t m_nextNumber = 0;
  SessionTotals m_totals;
  std::uint64_t m_startTime = 0;  // time of the first record added
  std::wstring m_portList = L"COM1";
  std::uint8_t m_viewFlags = 0;  // the session file's view-flags byte
  PortState m_portState;
  CancelEvent m_cancelEvent;  // stops a running Load or Save
  // Capture switches of the running session (source of CaptureStartRequest).
  std::uint32_t m_captureCreateClose = 0;
  std::uint32_t m_captureReadWrite = 0;
  std::uint32_t m_captureDeviceControl = 0;
};

// A new record filled from a capture packet; `available` is the number of
// readable bytes starting at the packet header. The port name and the data are
// taken only when they lie inside those bytes. Number, comment, totals and pair
// are left for IrpStore::Add.
IrpRecordPtr IrpRecordFromPacket(const CapturePacket& packet, std::size_t available);
// The same, trusting BufferSize as the size of the buffer that holds the packet.
IrpRecordPtr IrpRecordFromPacket(const CapturePacket& packet);
