// The pairing table of the record store: linear probing with removal by
// shifting the entries behind a removed one back, so no tombstones build up
// under endless pairing.
#include "app/pending_requests.h"

#include <utility>

std::size_t PendingRequests::Locate(std::int64_t key) const {
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = Home(key);
  while (m_slots[i].key != 0 && m_slots[i].key != key) i = (i + 1) & mask;
  return i;
}

void PendingRequests::Put(std::int64_t key, IrpRecordPtr record) {
  if (2 * (m_used + 1) > m_slots.size()) Grow();
  Slot& slot = m_slots[Locate(key)];
  if (slot.key == 0) {
    slot.key = key;
    ++m_used;
  }
  slot.record = std::move(record);
}

IrpRecordPtr PendingRequests::Take(std::int64_t key) {
  if (m_used == 0) return {};
  const std::size_t i = Locate(key);
  if (m_slots[i].key == 0) return {};
  IrpRecordPtr record = std::move(m_slots[i].record);
  RemoveAt(i);
  return record;
}

void PendingRequests::Forget(std::int64_t key, const IrpRecord* record) {
  if (m_used == 0) return;
  const std::size_t i = Locate(key);
  if (m_slots[i].key != 0 && m_slots[i].record.get() == record) RemoveAt(i);
}

void PendingRequests::Clear() {
  std::vector<Slot>().swap(m_slots);
  m_used = 0;
  m_shift = 64;
}

void PendingRequests::RemoveAt(std::size_t hole) {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t j = (hole + 1) & mask; m_slots[j].key != 0; j = (j + 1) & mask) {
    // An entry whose home lies cyclically in (hole, j] is still reachable from
    // it; any other moves back into the hole.
    const std::size_t home = Home(m_slots[j].key);
    const bool reachable = hole < j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!reachable) {
      m_slots[hole] = std::move(m_slots[j]);
      hole = j;
    }
  }
  m_slots[hole].key = 0;
  m_slots[hole].record.reset();
  --m_used;
}

void PendingRequests::Grow() {
  const std::size_t size = m_slots.empty() ? 16 : 2 * m_slots.size();
  std::vector<Slot> old(size);
  old.swap(m_slots);
  m_shift = 64;
  for (std::size_t s = size; s > 1; s >>= 1) --m_shift;
  for (Slot& slot : old) {
    if (slot.key != 0) m_slots[Locate(slot.key)] = std::move(slot);
  }
}
