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

void PendingRequests::PutInTable(std::int64_t key, WaitingRequest request) {
  // A request waiting alone moves into the table as a second one comes; room
  // for both is made first, so a failure to grow loses neither.
  const std::size_t adding = m_alone.key != 0 ? 2 : 1;
  if (2 * (m_used + adding) > m_slots.size()) Grow();
  if (m_alone.key != 0) {
    Insert(m_alone.key, m_alone.request);
    m_alone = Slot{};
  }
  Insert(key, request);
}

void PendingRequests::Insert(std::int64_t key, WaitingRequest request) {
  Slot& slot = m_slots[Locate(key)];
  if (slot.key == 0) {
    slot.key = key;
    ++m_used;
  }
  slot.request = request;
}

WaitingRequest PendingRequests::TakeFromTable(std::int64_t key) {
  const std::size_t i = Locate(key);
  if (m_slots[i].key == 0) return {};
  const WaitingRequest request = m_slots[i].request;
  RemoveAt(i);
  return request;
}

void PendingRequests::ForgetInTable(std::int64_t key, const IrpRecord* record) {
  const std::size_t i = Locate(key);
  if (m_slots[i].key != 0 && m_slots[i].request.record == record) RemoveAt(i);
}

void PendingRequests::Clear() {
  m_alone = Slot{};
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
      m_slots[hole] = m_slots[j];
      hole = j;
    }
  }
  m_slots[hole] = Slot{};
  --m_used;
}

void PendingRequests::Grow() {
  const std::size_t size = m_slots.empty() ? 16 : 2 * m_slots.size();
  std::vector<Slot> old(size);
  old.swap(m_slots);
  m_shift = 64;
  for (std::size_t s = size; s > 1; s >>= 1) --m_shift;
  for (Slot& slot : old) {
    if (slot.key != 0) m_slots[Locate(slot.key)] = slot;
  }
}
