// Pool: tagged allocations accounted per driver and tag, so that pool a driver
// leaves behind at unload is reported; lookaside lists of fixed-size entries.
// Fresh allocations are filled with a pattern: nothing may rely on zeroed pool.
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// Every fresh allocation is filled with this byte before it is returned, so a driver that reads
// memory it never wrote sees this pattern and not zeros.
constexpr unsigned char kFreshPoolFill = 0xC7;
// Initialisation stores this in Valid and deletion clears it. Each lookaside call checks it first
// and reports a list that does not hold it.
constexpr ULONG kLookasideValid = 0x4C6F6F6B;
// A list initialised with depth 0 starts at this depth, which then grows on misses up to
// MaximumDepth.
constexpr USHORT kDefaultLookasideDepth = 16;

// What the pool knows of a live block, keyed by its address. size is the requested byte count, so
// a zero-byte request is recorded as 0. driver is the one current at allocation, and it decides
// whose unload reports the block.
struct PoolRecord {
  std::size_t size;
  ULONG tag;
  POOL_TYPE type;
  PDRIVER_OBJECT driver;
};

// The blocks, split by address into parts locked on their own, so that
// threads allocating side by side (a port's requests, a capture's fetches)
// seldom meet on one lock.
constexpr std::size_t kPoolShards = 64;
// Aligned to 64 bytes so that each part's lock and map begin on their own line and parts used by
// different threads do not share one.
struct alignas(64) PoolShard {
  std::mutex lock;
  std::unordered_map<const void*, PoolRecord> blocks;
};
PoolShard gPool[kPoolShards];

// For example, a block at 0x1230 gives 0x1230 >> 4 = 291, and 291 % 64 = 35. Allocation, lookup
// and free must all pass the same start address, or the record is not found.
PoolShard& ShardOf(const void* block) {
  // malloc aligns to 16 bytes: the bits above those pick the part.
  return gPool[(reinterpret_cast<std::uintptr_t>(block) >> 4) % kPoolShards];
}

// Pool types with the low bit set, such as PagedPool, count as paged and may be used only up to
// APC_LEVEL; the others may be used up to DISPATCH_LEVEL.
bool IsPaged(POOL_TYPE type) { return (type & 1) != 0; }

}  // namespace

// Reads the tag's bytes lowest first and stops at the first zero byte: tag 0x00006261 gives "ab".
std::string TagTextOf(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// Groups the blocks this driver still owns by tag and reports once per tag, with the block count
// and requested bytes. The blocks stay allocated and recorded.
void CheckPoolAtUnload(PDRIVER_OBJECT driver) {
  std::map<ULONG, std::pair<std::size_t, std::size_t>> byTag;  // blocks, bytes
  for (PoolShard& shard : gPool) {
    std::lock_guard guard(shard.lock);
    for (const auto& [block, record] : shard.blocks) {
      if (record.driver != driver) continue;
      auto& entry = byTag[record.tag];
      entry.first += 1;
      entry.second += record.size;
    }
  }
  for (const auto& [tag, counts] : byTag) {
    Report(Rule::PoolLeak, "driver " + Narrow(DriverName(driver)) + " unloaded with pool tag '" + TagTextOf(tag) +
                               "' still allocated: " + std::to_string(counts.first) + " block(s), " +
                               std::to_string(counts.second) + " bytes");
  }
}

// Frees every recorded block of every driver and forgets all records. Freeing any of those
// pointers afterwards is reported as misuse.
void FreeAllPool() {
  for (PoolShard& shard : gPool) {
    std::lock_guard guard(shard.lock);
    for (auto& [block, record] : shard.blocks) std::free(const_cast<void*>(block));
    shard.blocks.clear();
  }
}

}  // namespace kernel::detail

using namespace kernel::detail;

namespace kernel {

// Only the exact address that allocation returned is found. A pointer into a block, or to a freed
// block, gives nullopt.
std::optional<PoolBlock> DescribePool(const void* block) {
  PoolShard& shard = ShardOf(block);
  std::lock_guard guard(shard.lock);
  auto it = shard.blocks.find(block);
  if (it == shard.blocks.end()) return std::nullopt;
  return PoolBlock{it->second.type, it->second.tag, it->second.size};
}

// Locks each part in turn, so the count may miss blocks allocated or freed in a part already
// passed.
std::size_t OutstandingPoolBlocks(ULONG tag) {
  std::size_t n = 0;
  for (PoolShard& shard : gPool) {
    std::lock_guard guard(shard.lock);
    for (const auto& [block, record] : shard.blocks) n += record.tag == tag;
  }
  return n;
}

std::string TagText(ULONG tag) { return TagTextOf(tag); }

}  // namespace kernel

extern "C" {

// The IRQL check only reports and the allocation goes ahead. A zero-byte request takes one byte so
// that malloc returns a distinct block.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  KIRQL irql = Current().irql;
  if (IsPaged(PoolType) ? irql > APC_LEVEL : irql > DISPATCH_LEVEL) {
    Report(Rule::Irql, std::string(IsPaged(PoolType) ? "paged" : "non-paged") + " pool allocated at IRQL " +
                           std::to_string(irql) + " (tag '" + TagTextOf(Tag) + "')");
  }
  std::size_t size = NumberOfBytes == 0 ? 1 : NumberOfBytes;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, kFreshPoolFill, size);
  PoolShard& shard = ShardOf(block);
  std::lock_guard guard(shard.lock);
  shard.blocks[block] = PoolRecord{NumberOfBytes, Tag, PoolType, Current().driver};
  return block;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // "None"
}

// Tag 0 skips the tag check. An unknown pointer or a tag mismatch is reported, and the block stays
// allocated and recorded. The IRQL check uses the recorded type, and the block is freed even when
// that check reports.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  PoolRecord record;
  {
    PoolShard& shard = ShardOf(P);
    std::lock_guard guard(shard.lock);
    auto it = shard.blocks.find(P);
    if (it == shard.blocks.end()) {
      Report(Rule::PoolMisuse, "ExFreePool of memory that is not allocated from pool");
      return;
    }
    record = it->second;
    if (Tag != 0 && Tag != record.tag) {
      Report(Rule::PoolMisuse, "ExFreePoolWithTag with tag '" + TagTextOf(Tag) + "' on a block allocated with tag '" +
                                   TagTextOf(record.tag) + "'");
      return;
    }
    shard.blocks.erase(it);
  }
  KIRQL irql = Current().irql;
  if (IsPaged(record.type) ? irql > APC_LEVEL : irql > DISPATCH_LEVEL) {
    Report(Rule::Irql, "pool freed at IRQL " + std::to_string(irql) + " (tag '" + TagTextOf(record.tag) + "')");
  }
  std::free(P);
}

VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

// Every other lookaside call checks Valid, so this must run first. Size is raised to at least one
// list entry because a cached entry holds its link in its own first bytes.
VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                     ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
  std::memset(Lookaside, 0, sizeof(*Lookaside));
  Lookaside->Type = (Flags & POOL_NX_ALLOCATION) != 0 ? NonPagedPoolNx : NonPagedPool;
  Lookaside->Tag = Tag;
  Lookaside->Size = static_cast<ULONG>(Size < sizeof(SINGLE_LIST_ENTRY) ? sizeof(SINGLE_LIST_ENTRY) : Size);
  Lookaside->Allocate = Allocate;
  Lookaside->Free = Free;
  Lookaside->Depth = Depth == 0 ? kDefaultLookasideDepth : Depth;
  Lookaside->MaximumDepth = 256;
  Lookaside->Valid = kLookasideValid;
  KeInitializeSpinLock(&Lookaside->Lock);
}

// Valid is cleared before the cached entries are released, so any later call on the list is
// reported. Each cached entry goes to Free when one is set, and otherwise back to pool under the
// list's tag.
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside->Valid != kLookasideValid) {
    Report(Rule::PoolMisuse, "a lookaside list deleted that is not initialised");
    return;
  }
  Lookaside->Valid = 0;
  while (PSINGLE_LIST_ENTRY entry = PopEntryList(&Lookaside->ListHead)) {
    if (Lookaside->Free != nullptr) {
      Lookaside->Free(entry);
    } else {
      ExFreePoolWithTag(entry, Lookaside->Tag);
    }
  }
  Lookaside->Cached = 0;
}

// The counters, the pop and the depth change happen under the spin lock; on a miss the new entry
// is allocated after the lock is released. For example, depth 16 and an empty list: the miss
// raises the depth to 17.
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside) {
  if (Lookaside->Valid != kLookasideValid) {
    Report(Rule::PoolMisuse, "an entry taken from a lookaside list that is not initialised");
    return nullptr;
  }
  KIRQL irql;
  KeAcquireSpinLock(&Lookaside->Lock, &irql);
  Lookaside->TotalAllocates++;
  PSINGLE_LIST_ENTRY entry = PopEntryList(&Lookaside->ListHead);
  if (entry != nullptr) {
    Lookaside->Cached--;
  } else {
    Lookaside->AllocateMisses++;
    // As the system tunes its lookaside lists to their use, a list that runs
    // dry keeps more entries from then on, up to its maximum depth.
    if (Lookaside->Depth < Lookaside->MaximumDepth) Lookaside->Depth++;
  }
  KeReleaseSpinLock(&Lookaside->Lock, irql);
  if (entry != nullptr) return entry;
  return Lookaside->Allocate != nullptr ? Lookaside->Allocate(Lookaside->Type, Lookaside->Size, Lookaside->Tag)
                                        : ExAllocatePoolWithTag(Lookaside->Type, Lookaside->Size, Lookaside->Tag);
}

// An entry is cached while fewer than Depth entries are cached; otherwise it is freed outside the
// lock. For example, depth 16 with 16 cached counts a free miss.
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  if (Lookaside->Valid != kLookasideValid) {
    Report(Rule::PoolMisuse, "an entry returned to a lookaside list that is not initialised");
    return;
  }
  KIRQL irql;
  KeAcquireSpinLock(&Lookaside->Lock, &irql);
  Lookaside->TotalFrees++;
  bool keep = Lookaside->Cached < Lookaside->Depth;
  if (keep) {
    PushEntryList(&Lookaside->ListHead, static_cast<PSINGLE_LIST_ENTRY>(Entry));
    Lookaside->Cached++;
  } else {
    Lookaside->FreeMisses++;
  }
  KeReleaseSpinLock(&Lookaside->Lock, irql);
  if (keep) return;
  if (Lookaside->Free != nullptr) {
    Lookaside->Free(Entry);
  } else {
    ExFreePoolWithTag(Entry, Lookaside->Tag);
  }
}

// The type is overwritten after the shared setup, so a paged list always takes paged pool,
// whatever its flags. The paged calls below share the non-paged code and its spin lock.
VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                    ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth) {
  ExInitializeNPagedLookasideList(Lookaside, Allocate, Free, Flags, Size, Tag, Depth);
  Lookaside->Type = PagedPool;
}
VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) { ExDeleteNPagedLookasideList(Lookaside); }
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside) {
  return ExAllocateFromNPagedLookasideList(Lookaside);
}
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry) {
  ExFreeToNPagedLookasideList(Lookaside, Entry);
}

}  // extern "C"
