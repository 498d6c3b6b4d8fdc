// The record store: numbering, totals, request/completion pairing, the port
// state followed from completed control requests, and the bounded ring. The
// session file half of IrpStore lives in session_file.cpp.
#include "app/irp_store.h"
#include "app/irp_store_add.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace {

using kvproto::kMajorClose;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorRead;
using kvproto::kMajorWrite;

// Reads four bytes at offset as an unsigned little-endian number, whatever the host's byte order;
// the caller checks that offset + 4 lies inside bytes. Bytes 80 25 00 00 give 0x2580, that is
// 9600.
std::uint32_t U32At(const RecordBytes& bytes, std::size_t offset) {
  return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 | std::uint32_t(bytes[offset + 2]) << 16 |
         std::uint32_t(bytes[offset + 3]) << 24;
}

}  // namespace

IrpStore::IrpStore() { SetCapacity(-1); }

IrpStore::IrpStore(const StoreSettings& settings) { SetCapacity(settings.CountLine()); }

// Clear breaks every pair link first: two records of different owners that point at each other
// hold each other's owner, and those owners would otherwise keep one another alive after the store
// is gone.
IrpStore::~IrpStore() { Clear(); }

IrpRecordPtr IrpStore::Add(IrpRecordPtr record) {
  if (record) AddOwned(*record, record);
  return record;
}

// The ring's front record always belongs to the front owner run, because runs are appended in the
// same order as records and their counts add up to the ring's size. The run is dropped only at a
// count of zero, which may release the store's last reference to that block.
void IrpStore::PopFront() {
  IrpRecord* leaving = m_records.front();
  m_records.pop_front();
  // Released while its owner still holds it.
  Release(*leaving);
  if (--m_owners.front().count == 0) m_owners.pop_front();
}

// Only a successful completion changes the state. A close restores the default PortState only
// while a capture switch is on; with all switches off, a close leaves the followed state as it is.
void IrpStore::UpdatePortState(const IrpRecord& record, bool monitoring) {
  if (!record.completed || record.status != kvproto::kStatusSuccess) return;
  if (record.majorFunction == kMajorClose) {
    if (monitoring) m_portState = PortState{};
    return;
  }
  if (record.majorFunction != kMajorDeviceControl) return;

  // Set requests carried their value down in the request; the completion of a
  // get request carries it back in its own data.
  const RecordBytes* requestData = record.pair ? &record.pair->data : nullptr;
  const RecordBytes& ownData = record.data;
  PortState& s = m_portState;
  // A set code takes its value from the paired request, so an unpaired set completion changes
  // nothing; a get code reads the completion's own data. A buffer shorter than the structure is
  // skipped and the earlier value stays.
  switch (record.ioControlCode) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
    case IOCTL_SERIAL_GET_BAUD_RATE: {
      const auto* d = record.ioControlCode == IOCTL_SERIAL_SET_BAUD_RATE ? requestData : &ownData;
      // For example, request data 80 25 00 00 on a successful set makes baudRate 9600.
      if (d && d->size() >= sizeof(SERIAL_BAUD_RATE)) s.baudRate = U32At(*d, offsetof(SERIAL_BAUD_RATE, BaudRate));
      break;
    }
    case IOCTL_SERIAL_SET_LINE_CONTROL:
    case IOCTL_SERIAL_GET_LINE_CONTROL: {
      const auto* d = record.ioControlCode == IOCTL_SERIAL_SET_LINE_CONTROL ? requestData : &ownData;
      if (d && d->size() >= sizeof(SERIAL_LINE_CONTROL)) {
        s.stopBits = (*d)[offsetof(SERIAL_LINE_CONTROL, StopBits)];
        s.parity = (*d)[offsetof(SERIAL_LINE_CONTROL, Parity)];
        s.wordLength = (*d)[offsetof(SERIAL_LINE_CONTROL, WordLength)];
      }
      break;
    }
    case IOCTL_SERIAL_SET_HANDFLOW:
    case IOCTL_SERIAL_GET_HANDFLOW: {
      const auto* d = record.ioControlCode == IOCTL_SERIAL_SET_HANDFLOW ? requestData : &ownData;
      if (d && d->size() >= sizeof(SERIAL_HANDFLOW)) {
        s.controlHandShake = U32At(*d, offsetof(SERIAL_HANDFLOW, ControlHandShake));
        s.flowReplace = U32At(*d, offsetof(SERIAL_HANDFLOW, FlowReplace));
      }
      break;
    }
    case IOCTL_SERIAL_SET_DTR:
      s.dtr = 1;
      break;
    case IOCTL_SERIAL_CLR_DTR:
      s.dtr = 0;
      break;
    case IOCTL_SERIAL_SET_RTS:
      s.rts = 1;
      break;
    case IOCTL_SERIAL_CLR_RTS:
      s.rts = 0;
      break;
    case IOCTL_SERIAL_GET_MODEMSTATUS:
      if (ownData.size() >= sizeof(std::uint32_t)) {
        const std::uint32_t v = U32At(ownData, 0);
        s.cts = (v & SERIAL_MSR_CTS) != 0;
        s.dsr = (v & SERIAL_MSR_DSR) != 0;
        s.ri = (v & SERIAL_MSR_RI) != 0;
        s.dcd = (v & SERIAL_MSR_DCD) != 0;
      }
      break;
    default:
      break;
  }
}

void IrpStore::Unpair(IrpRecord& record) {
  if (record.pair) record.pair->pair.reset();
  record.pair.reset();
}

void IrpStore::Release(IrpRecord& record) {
  Unpair(record);
  // Only uncompleted records with a key above 0 were put in m_pending by WaitForCompletion, so the
  // others have nothing to forget.
  if (record.completed) return;
  const std::int64_t key = PairKey(record);
  if (key <= 0) return;
  m_pending.Forget(key, &record);
}

void IrpStore::Clear() {
  for (IrpRecord* record : m_records) Unpair(*record);
  m_records.clear();
  // Room a load kept goes too.
  m_records.set_capacity(Ring::capacity_type(m_records.capacity().capacity(), 0));
  // Requests still waiting belong to records that are gone now.
  m_pending.Clear();
  m_owners.clear();
  m_totals = SessionTotals{};
}

std::uint32_t IrpStore::FirstNumber() const { return m_records.empty() ? 0 : m_records.front()->number; }

// Each record keeps the running totals as they stood after it was added, so the difference counts
// what came after first, up to and including last: totalIrps of 10 and 25 give 15. A null end
// gives all zeros.
SessionTotals IrpStore::TotalsBetween(const IrpRecordPtr& first, const IrpRecordPtr& last) const {
  if (!first || !last) return {};
  return SessionTotals{last->totalIrps - first->totalIrps, last->totalRead - first->totalRead,
                       last->totalWritten - first->totalWritten};
}

// left counts the records still due from the current owner run; at zero the walk moves to the next
// run. With runs {A, 2} and {B, 1}, the first two records share A's owner and the third B's, so
// each stays alive while the vector holds it.
std::vector<IrpRecordPtr> IrpStore::Snapshot() const {
  std::vector<IrpRecordPtr> records;
  records.reserve(m_records.size());
  auto run = m_owners.begin();
  std::size_t left = run == m_owners.end() ? 0 : run->count;
  for (IrpRecord* record : m_records) {
    if (left == 0) left = (++run)->count;
    records.emplace_back(run->owner, record);
    --left;
  }
  return records;
}

void IrpStore::ReserveMore(std::size_t count) {
  const std::size_t bound = m_records.capacity().capacity();
  // The count is clamped to the bound before adding, so the sum cannot overflow: bound 1000, size
  // 900 and count 500 give want 1000.
  const std::size_t want = std::min(bound, m_records.size() + std::min(count, bound));
  if (want > m_records.capacity().min_capacity()) m_records.set_capacity(Ring::capacity_type(bound, want));
}

void IrpStore::EndReserve() {
  // Room well beyond what came is given back; otherwise the room stays, as
  // giving it back would only move the records into storage of about the
  // same size.
  const std::size_t reserved = m_records.capacity().min_capacity();
  // The room stays when at least three quarters of it is used: with 1000 reserved, 700 records
  // give it back and 800 keep it. With nothing reserved the test is false.
  if (m_records.size() < reserved - reserved / 4) {
    m_records.set_capacity(Ring::capacity_type(m_records.capacity().capacity(), 0));
  }
}

bool IrpStore::Bounded() const { return m_records.capacity().capacity() < m_records.max_size(); }

void IrpStore::SetCapacity(std::int32_t count) {
  // Zero or a negative count makes the bound max_size, which Bounded reads as unbounded.
  if (count > 0) {
    // The container would cut the newest records; drop the oldest ones here.
    while (m_records.size() > static_cast<std::size_t>(count)) PopFront();
    m_records.set_capacity(Ring::capacity_type(static_cast<std::size_t>(count), 0));
  } else {
    m_records.set_capacity(Ring::capacity_type(m_records.max_size(), 0));
  }
}

IrpRecordPtr IrpRecordFromPacket(const CapturePacket& packet, std::size_t available) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(&packet);
  const auto fits = [available](std::uint32_t offset, std::uint32_t length) {
    // The sum is taken in 64 bits so it cannot wrap: offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010, past any available.
    return std::uint64_t(offset) + length <= available;
  };
  const bool withData = packet.DataLength != 0 && fits(packet.DataOffset, packet.DataLength);
  IrpRecordPtr record;
  // Running out of memory for the data falls back to a record without it; a failure of that
  // second, data-less allocation is not caught.
  try {
    record = MakePackedIrpRecord(withData ? packet.DataLength : 0);
    if (withData) std::memcpy(record->data.data(), base + packet.DataOffset, packet.DataLength);
  } catch (const std::bad_alloc&) {
    record = MakePackedIrpRecord(0);  // the record still goes on, without its data
  }
  IrpRecord& r = *record;
  r.time = packet.Time;
  r.majorFunction = packet.MajorFunction;
  r.ioControlCode = packet.IoControlCode;
  r.status = packet.Status;
  r.requestedLength = packet.RequestedLength;
  r.irpId = packet.IrpId;
  r.completed = packet.Completed != 0;

  if (packet.PortNameLength != 0 && fits(packet.PortNameOffset, packet.PortNameLength)) {
    r.port = text::FromUtf16Le(base + packet.PortNameOffset, packet.PortNameLength, true);
  }
  return record;
}

IrpRecordPtr IrpRecordFromPacket(const CapturePacket& packet) { return IrpRecordFromPacket(packet, packet.BufferSize); }
