// The lookaside list wrapper and the spin-locked list of the capture driver.

#include "driver/list.h"

#include "driver/pool.h"

namespace kvtrace {

// The header comes from nonpaged pool even for a paged list. If that allocation fails, m_header
// stays null: Allocate then returns null and Free ignores its entry, so the list hands out
// nothing.
CLookasideList::CLookasideList(bool paged, ULONG entrySize, ULONG tag)
    : m_paged(paged), m_header(nullptr), m_entrySize(entrySize), m_tag(tag) {
  if (paged) {
    auto* header = static_cast<PPAGED_LOOKASIDE_LIST>(AllocatePool(NonPagedPool, sizeof(PAGED_LOOKASIDE_LIST), tag));
    if (header != nullptr) {
      ExInitializePagedLookasideList(header, nullptr, nullptr, LookasideFlags(), entrySize, tag, 0);
    }
    m_header = header;
  } else {
    auto* header = static_cast<PNPAGED_LOOKASIDE_LIST>(AllocatePool(NonPagedPool, sizeof(NPAGED_LOOKASIDE_LIST), tag));
    if (header != nullptr) {
      ExInitializeNPagedLookasideList(header, nullptr, nullptr, LookasideFlags(), entrySize, tag, 0);
    }
    m_header = header;
  }
  m_valid = 1;
}

// Runs before the member is gone. The lookaside list is deleted before its header is freed, and a
// header that was never allocated leaves nothing to delete.
CLookasideList::~CLookasideList() {
  if (m_header == nullptr) {
    return;
  }
  if (m_paged) {
    ExDeletePagedLookasideList(static_cast<PPAGED_LOOKASIDE_LIST>(m_header));
  } else {
    ExDeleteNPagedLookasideList(static_cast<PNPAGED_LOOKASIDE_LIST>(m_header));
  }
  FreePool(m_header);
}

PVOID CLookasideList::Allocate() {
  if (m_header == nullptr) {
    return nullptr;
  }
  if (m_paged) {
    return ExAllocateFromPagedLookasideList(static_cast<PPAGED_LOOKASIDE_LIST>(m_header));
  }
  return ExAllocateFromNPagedLookasideList(static_cast<PNPAGED_LOOKASIDE_LIST>(m_header));
}

void CLookasideList::Free(PVOID entry) {
  if (entry == nullptr || m_header == nullptr) {
    return;
  }
  if (m_paged) {
    ExFreeToPagedLookasideList(static_cast<PPAGED_LOOKASIDE_LIST>(m_header), entry);
  } else {
    ExFreeToNPagedLookasideList(static_cast<PNPAGED_LOOKASIDE_LIST>(m_header), entry);
  }
}

// The head is a sentinel that points at itself, so linking and unlinking need no null checks at
// the ends. The empty event starts signalled because the list starts empty.
CList::CList()
    : m_cachedNode(nullptr),
      m_cachedIndex(-1),
      m_count(0),
      m_nodes(false, sizeof(CListNode), kTagList),
      m_spareNodes(nullptr),
      m_spareCount(0) {
  m_head.next = &m_head;
  m_head.prev = &m_head;
  m_head.value = nullptr;
  KeInitializeSpinLock(&m_lock);
  KeInitializeEvent(&m_emptyEvent, SynchronizationEvent, TRUE);
  KeInitializeEvent(&m_itemAddedEvent, SynchronizationEvent, FALSE);
  SetName("CList");
  m_valid = 1;
}

CList::~CList() {
  // Spare nodes are returned to m_nodes here, in the destructor body, while that member still
  // exists.
  while (m_spareNodes != nullptr) {
    CListNode* node = m_spareNodes;
    m_spareNodes = node->next;
    m_nodes.Free(node);
  }
  m_spareCount = 0;
}

KIRQL CList::Lock() {
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  return irql;
}

void CList::Unlock(KIRQL previousIrql) { KeReleaseSpinLock(&m_lock, previousIrql); }

void CList::InsertAfter(CListNode* previous, CListNode* node) {
  CListNode* next = previous->next;
  // The caller holds the lock. If the two neighbours no longer point at each other, the list stops
  // the system at once instead of linking into a broken chain.
  if (next->prev != previous || previous->next != next) {
    FailFastCorruptList();
  }
  node->prev = previous;
  node->next = next;
  next->prev = node;
  previous->next = node;
  // Both events change only when their state would: a busy queue's insertions
  // then write no line that its consumer reads.
  if (InterlockedIncrement(&m_count) == 1) {
    KeClearEvent(&m_emptyEvent);
  }
  if (KeReadStateEvent(&m_itemAddedEvent) == 0) {
    KeSetEvent(&m_itemAddedEvent, IO_NO_INCREMENT, FALSE);
  }
}

// The caller holds the lock. A spare node is reused before the lookaside list is asked, and null
// comes back only when that allocation fails.
CListNode* CList::TakeNodeLocked() {
  CListNode* node = m_spareNodes;
  if (node != nullptr) {
    m_spareNodes = node->next;
    --m_spareCount;
    return node;
  }
  return static_cast<CListNode*>(m_nodes.Allocate());
}

bool CList::KeepNodeLocked(CListNode* node) {
  // A full spare stack returns false, and the caller frees the node itself.
  if (m_spareCount >= kMaxSpareNodes) {
    return false;
  }
  node->next = m_spareNodes;
  node->prev = nullptr;
  node->value = nullptr;
  m_spareNodes = node;
  ++m_spareCount;
  return true;
}

// Passing lock false means the caller already holds Lock(). When no node can be had, nothing is
// added and null is returned. Appending at the tail shifts no earlier index, so Seek's cache
// stays.
CListNode* CList::AddTail(PVOID value, bool lock) {
  KIRQL irql = PASSIVE_LEVEL;
  if (lock) {
    irql = Lock();
  }
  CListNode* node = TakeNodeLocked();
  if (node != nullptr) {
    node->value = value;
    InsertAfter(m_head.prev, node);
  }
  if (lock) {
    Unlock(irql);
  }
  return node;
}

CListNode* CList::AddHead(PVOID value, bool lock) {
  KIRQL irql = PASSIVE_LEVEL;
  if (lock) {
    irql = Lock();
  }
  CListNode* node = TakeNodeLocked();
  if (node != nullptr) {
    node->value = value;
    InsertAfter(&m_head, node);
    // A head insertion moves every index up by one, so the cached position would be off by one.
    ClearCache();
  }
  if (lock) {
    Unlock(irql);
  }
  return node;
}

bool CList::RemoveNode(CListNode* node, bool lock) {
  KIRQL irql = PASSIVE_LEVEL;
  if (lock) {
    irql = Lock();
  }
  CListNode* next = node->next;
  CListNode* prev = node->prev;
  if (next->prev != node || prev->next != node) {
    FailFastCorruptList();
  }
  prev->next = next;
  next->prev = prev;
  // The cache may point at the removed node or past it.
  ClearCache();
  if (InterlockedDecrement(&m_count) == 0) {
    KeSetEvent(&m_emptyEvent, IO_NO_INCREMENT, FALSE);
  }
  const bool kept = KeepNodeLocked(node);
  if (lock) {
    Unlock(irql);
  }
  // A node that could not be kept goes back to the lookaside list only after the lock is released.
  if (!kept) {
    m_nodes.Free(node);
  }
  return true;
}

// The caller holds the lock. The walk starts from the cached node when the index is at or after
// it, otherwise from the first node. With the cache at 3, index 5 takes two steps, while index 2
// restarts at position 0. A negative index or one past the end clears the cache and returns null.
CListNode* CList::Seek(LONG index) {
  if (index < 0) {
    ClearCache();
    return nullptr;
  }
  CListNode* node;
  LONG position;
  if (m_cachedNode == nullptr || index < m_cachedIndex) {
    node = m_head.next;
    position = 0;
  } else {
    node = m_cachedNode;
    position = m_cachedIndex;
  }
  while (node != &m_head) {
    m_cachedIndex = position;
    if (position == index) {
      m_cachedNode = node;
      return node;
    }
    node = node->next;
    ++position;
  }
  ClearCache();
  return nullptr;
}

bool CList::RemoveAt(LONG index, bool lock) {
  KIRQL irql = PASSIVE_LEVEL;
  if (lock) {
    irql = Lock();
  }
  CListNode* node = Seek(index);
  if (node != nullptr) {
    RemoveNode(node, false);
  }
  if (lock) {
    Unlock(irql);
  }
  // True even when no node sits at that index.
  return true;
}

PVOID CList::GetItem(LONG index, bool lock) {
  KIRQL irql = PASSIVE_LEVEL;
  if (lock) {
    irql = Lock();
  }
  CListNode* node = Seek(index);
  PVOID value = node != nullptr ? node->value : nullptr;
  if (lock) {
    Unlock(irql);
  }
  return value;
}

PVOID CList::GetItemLocked(LONG index) { return GetItem(index, true); }

LONG CList::GetCount() const { return m_count; }

// Returns the first match; a later node with the same value is never reached.
CListNode* CList::Find(PVOID value) {
  for (CListNode* node = First(); node != nullptr; node = Next(node)) {
    if (node->value == value) {
      return node;
    }
  }
  return nullptr;
}

void CList::WaitEmpty() {
  // With the count already 0 it returns without waiting, since the synchronization event may
  // already have been consumed by an earlier waiter.
  if (m_count != 0) {
    KeWaitForSingleObject(&m_emptyEvent, Executive, KernelMode, FALSE, nullptr);
  }
}

// InsertAfter sets this event only when it reads unsignalled, so several insertions before the
// wait wake it once.
void CList::WaitItem() {
  KeWaitForSingleObject(&m_itemAddedEvent, Executive, KernelMode, FALSE, nullptr);
  KeClearEvent(&m_itemAddedEvent);
}

// Wakes a WaitItem waiter without adding anything.
void CList::SignalItemAdded() { KeSetEvent(&m_itemAddedEvent, IO_NO_INCREMENT, FALSE); }

}  // namespace kvtrace
