// The spin-locked list of pointer-sized values and the lookaside list wrapper.
// Nodes come from a lookaside list, so list operations allocate no general pool
// and may run at DISPATCH_LEVEL.
#pragma once

#include "driver/base_object.h"

namespace kvtrace {

class CLookasideList : public virtual CBaseObject {
 public:
  CLookasideList(bool paged, ULONG entrySize, ULONG tag);
  ~CLookasideList() override;

  // One entry, or none when the list could not be created or memory is out.
  PVOID Allocate();
  void Free(PVOID entry);

  ULONG EntrySize() const { return m_entrySize; }
  ULONG Tag() const { return m_tag; }

 private:
  bool m_paged;
  PVOID m_header;  // NPAGED_ or PAGED_LOOKASIDE_LIST, from the non-paged pool
  ULONG m_entrySize;
  ULONG m_tag;
};

struct CListNode {
  CListNode* next;
  CListNode* prev;
  PVOID value;
};

// A list keeps at most this many spare nodes (the peak of a busy capture queue
// between two fetch polls is a few thousand).
constexpr LONG kMaxSpareNodes = 4096;

class CList : public virtual CBaseObject {
 public:
  CList();
  // Owners empty their lists before destroying them.
  ~CList() override;

  virtual PVOID GetItemLocked(LONG index);
  virtual CListNode* AddTail(PVOID value, bool lock);
  virtual CListNode* AddHead(PVOID value, bool lock);
  virtual bool RemoveNode(CListNode* node, bool lock);
  virtual bool RemoveAt(LONG index, bool lock);
  virtual PVOID GetItem(LONG index, bool lock);
  virtual LONG GetCount() const;
  virtual void WaitEmpty();
  virtual void WaitItem();

  KIRQL Lock();
  void Unlock(KIRQL previousIrql);

  // Walking the nodes; the caller holds the lock.
  CListNode* First() { return m_head.next != &m_head ? m_head.next : nullptr; }
  CListNode* Next(CListNode* node) { return node->next != &m_head ? node->next : nullptr; }
  // The first node holding the value, or none; the caller holds the lock.
  CListNode* Find(PVOID value);

  // Wakes a thread in WaitItem without adding anything (a stop request).
  void SignalItemAdded();

 private:
  CListNode* Seek(LONG index);
  void ClearCache() {
    m_cachedNode = nullptr;
    m_cachedIndex = -1;
  }
  void InsertAfter(CListNode* previous, CListNode* node);
  // A node for an insertion, with the lock held: a spare one, else one from the
  // lookaside list (non-paged, so allowed at DISPATCH_LEVEL).
  CListNode* TakeNodeLocked();
  // With the lock held: keeps a removed node as a spare, or says it must go back
  // to the lookaside list.
  bool KeepNodeLocked(CListNode* node);

  CListNode m_head;
  CListNode* m_cachedNode;
  LONG m_cachedIndex;
  volatile LONG m_count;
  KSPIN_LOCK m_lock;
  CLookasideList m_nodes;
  // Nodes of removed values kept for the next insertions, under the lock: a
  // queue that one thread fills while another drains it then trades no node
  // through the lookaside list's own lock.
  CListNode* m_spareNodes;
  LONG m_spareCount;
  KEVENT m_emptyEvent;      // signalled while empty
  KEVENT m_itemAddedEvent;  // signalled by every insertion
};

}  // namespace kvtrace
