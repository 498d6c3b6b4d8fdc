// The requests of a record store that wait for their completion, by pairing
// key. Keys are always positive (only those pair), so 0 marks a free slot: an
// open-addressing table with linear probing, kept at most half full, so that a
// steady stream of requests and completions pairs without any allocation. A
// request that waits alone (the common case: each completion follows its own
// request) stays beside the table and pairs without hashing. Nothing here holds
// a reference: a waiting request is one its store holds, and the store forgets
// it here when it lets it go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/irp_record.h"

// A waiting request, and what keeps it alive in its store.
struct WaitingRequest {
  IrpRecord* record = nullptr;
  const boost::shared_ptr<void>* owner = nullptr;
};

class PendingRequests {
 public:
  std::size_t size() const { return m_used + (m_alone.key != 0 ? 1 : 0); }
  bool empty() const { return size() == 0; }

  // Waits `request` under `key`; a request already waiting there is replaced.
  void Put(std::int64_t key, WaitingRequest request) {
    if (m_used == 0 && (m_alone.key == 0 || m_alone.key == key)) {
      m_alone = Slot{key, request};
      return;
    }
    PutInTable(key, request);
  }
  // The request waiting under `key`, taken out; a null record when none waits.
  WaitingRequest Take(std::int64_t key) {
    if (m_alone.key != 0) {
      // The table is empty while a request waits alone.
      if (m_alone.key != key) return {};
      const WaitingRequest request = m_alone.request;
      m_alone = Slot{};
      return request;
    }
    return m_used == 0 ? WaitingRequest{} : TakeFromTable(key);
  }
  // Forgets the request under `key` only when it is `record`.
  void Forget(std::int64_t key, const IrpRecord* record) {
    if (m_alone.key != 0) {
      if (m_alone.key == key && m_alone.request.record == record) m_alone = Slot{};
      return;
    }
    if (m_used != 0) ForgetInTable(key, record);
  }
  // Forgets every request and gives the table's storage back.
  void Clear();

 private:
  struct Slot {
    std::int64_t key = 0;  // 0: free
    WaitingRequest request;
  };

  std::size_t Home(std::int64_t key) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> m_shift);
  }
  void PutInTable(std::int64_t key, WaitingRequest request);
  // Into a table with room for it.
  void Insert(std::int64_t key, WaitingRequest request);
  WaitingRequest TakeFromTable(std::int64_t key);
  void ForgetInTable(std::int64_t key, const IrpRecord* record);
  // The slot of `key`, or the free slot where it would go.
  std::size_t Locate(std::int64_t key) const;
  void RemoveAt(std::size_t slot);
  void Grow();

  Slot m_alone;               // the one waiting request while the table is empty
  std::vector<Slot> m_slots;  // a power of two in size, or empty
  std::size_t m_used = 0;
  unsigned m_shift = 64;
};
