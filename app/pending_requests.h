// The requests of a record store that wait for their completion, by pairing
// key. Keys are always positive (only those pair), so 0 marks a free slot: an
// open-addressing table with linear probing, kept at most half full, so that a
// steady stream of requests and completions pairs without any allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/irp_record.h"

class PendingRequests {
 public:
  std::size_t size() const { return m_used; }
  bool empty() const { return m_used == 0; }

  // Waits `record` under `key`; a request already waiting there is replaced.
  void Put(std::int64_t key, IrpRecordPtr record);
  // The request waiting under `key`, taken out; empty when none waits.
  IrpRecordPtr Take(std::int64_t key);
  // Forgets the request under `key` only when it is `record`.
  void Forget(std::int64_t key, const IrpRecord* record);
  // Forgets every request and gives the table's storage back.
  void Clear();

 private:
  struct Slot {
    std::int64_t key = 0;  // 0: free
    IrpRecordPtr record;
  };

  std::size_t Home(std::int64_t key) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> m_shift);
  }
  // The slot of `key`, or the free slot where it would go.
  std::size_t Locate(std::int64_t key) const;
  void RemoveAt(std::size_t slot);
  void Grow();

  std::vector<Slot> m_slots;  // a power of two in size, or empty
  std::size_t m_used = 0;
  unsigned m_shift = 64;
};
