// How IrpStore adds a record: numbering, totals, pairing and the ring, kept
// where the store and the session-file loader both compile it, so the loader's
// loop over millions of records adds each without a call.
#pragma once

#include "app/irp_store.h"
#include "protocol/requests.h"

// Pairing key: irpId read as a signed number; only positive keys pair.
inline std::int64_t PairKey(const IrpRecord& record) { return static_cast<std::int64_t>(record.irpId); }

// Forced inline, here and below: left to itself the compiler keeps these as
// calls inside the loader's loop, which costs about a twentieth of a load.
template <class Owner>
[[gnu::always_inline]] inline void IrpStore::AddOwned(IrpRecord& r, const Owner& owner, bool sameOwner) {
  r.number = m_nextNumber++;
  if (r.completed) {
    const auto size = static_cast<std::uint32_t>(r.data.size());
    if (r.majorFunction == kvproto::kMajorRead) {
      m_totals.bytesRead += size;
    } else if (r.majorFunction == kvproto::kMajorWrite) {
      m_totals.bytesWritten += size;
    }
    PairCompletion(r, owner);
    ++m_totals.irps;
  }
  if (m_startTime == 0) m_startTime = r.time;
  r.totalIrps = m_totals.irps;
  r.totalRead = m_totals.bytesRead;
  r.totalWritten = m_totals.bytesWritten;
  Push(r, owner, sameOwner);
  if (!r.completed) WaitForCompletion(r);
}

[[gnu::always_inline]] inline void IrpStore::AddPacked(IrpRecord& record, const boost::shared_ptr<void>& owner,
                                                       bool sameOwner) {
  AddOwned(record, owner, sameOwner);
}

template <class Owner>
[[gnu::always_inline]] inline void IrpStore::PairCompletion(IrpRecord& completion, const Owner& owner) {
  const std::int64_t key = PairKey(completion);
  if (key <= 0) return;
  const WaitingRequest request = m_pending.Take(key);
  if (!request.record) return;
  const boost::shared_ptr<void>& requestOwner = *request.owner;
  if (!requestOwner.owner_before(owner) && !owner.owner_before(requestOwner)) {
    // Records of one owner live and die together, so a link between them
    // needs to hold nothing (and costs no shared count).
    request.record->pair = IrpRecordPtr(boost::shared_ptr<void>(), &completion);
    completion.pair = IrpRecordPtr(boost::shared_ptr<void>(), request.record);
  } else {
    request.record->pair = IrpRecordPtr(owner, &completion);
    completion.pair = IrpRecordPtr(requestOwner, request.record);
  }
}

inline void IrpStore::WaitForCompletion(IrpRecord& request) {
  const std::int64_t key = PairKey(request);
  // A request already waiting under the same key is replaced and stays unpaired.
  if (key > 0) m_pending.Put(key, WaitingRequest{&request, &m_owners.back().owner});
}

template <class Owner>
[[gnu::always_inline]] inline void IrpStore::Push(IrpRecord& record, const Owner& owner, bool sameOwner) {
  // Only successful completions of a close or a control request tell the port state anything.
  if (record.completed && record.status == kvproto::kStatusSuccess &&
      (record.majorFunction == kvproto::kMajorClose || record.majorFunction == kvproto::kMajorDeviceControl)) {
    const bool monitoring = m_captureCreateClose != 0 || m_captureReadWrite != 0 || m_captureDeviceControl != 0;
    UpdatePortState(record, monitoring);
  }
  if (m_records.full()) {
    // The new record takes the place of the oldest one, which leaves the store.
    PopFront();
  }
  PushBack(record, owner, sameOwner);
}

template <class Owner>
[[gnu::always_inline]] inline void IrpStore::PushBack(IrpRecord& record, const Owner& owner, bool sameOwner) {
  m_records.push_back(&record);
  if (!m_owners.empty()) {
    // The run of the record added last is the newest one while it lasts: a
    // full ring may just have let it go.
    OwnerRun& last = m_owners.back();
    if (sameOwner || (!last.owner.owner_before(owner) && !owner.owner_before(last.owner))) {
      ++last.count;
      return;
    }
  }
  try {
    m_owners.push_back(OwnerRun{owner, 1});
  } catch (...) {
    m_records.pop_back();
    throw;
  }
}
