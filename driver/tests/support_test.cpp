// The driver's support objects on the user-mode kernel: the list with its
// position cache and events, the I/O counter, pool and lookaside choices, and
// the table of captured serial control codes.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/filter_extension.h"
#include "driver/io_counter.h"
#include "driver/list.h"
#include "driver/pool.h"
#include "kernel/kernel.h"
#include "kernel/verifier.h"

namespace {

using namespace kvtrace;

// Each test gets a new fixture, so it runs on its own kernel::Machine with its own verifier
// collector.
class SupportTest : public ::testing::Test {
 protected:
  kernel::Machine m_machine;
  kernel::verifier::Collector m_violations;

  // TearDown runs after the test body but before the members are destroyed. Any violation the
  // kernel recorded while the test ran fails that test.
  void TearDown() override { EXPECT_TRUE(m_violations.Violations().empty()); }
};

// Turns a small integer into a distinct pointer value, so list tests can store and compare
// payloads without allocating anything.
PVOID Value(ULONG_PTR v) { return reinterpret_cast<PVOID>(v); }

TEST_F(SupportTest, ListKeepsOrderAndFindsByPosition) {
  auto* list = new CList();
  for (ULONG_PTR v = 1; v <= 5; ++v) {
    // The second argument of these list calls is true when the list should take its own lock. The
    // false form is used only where the caller already holds it; see the Find test.
    ASSERT_NE(list->AddTail(Value(v), true), nullptr);
  }
  EXPECT_EQ(list->GetCount(), 5);
  for (LONG i = 0; i < 5; ++i) {
    EXPECT_EQ(list->GetItem(i, true), Value(i + 1));
  }
  // Backwards and repeated reads restart from the head where they must.
  EXPECT_EQ(list->GetItem(3, true), Value(4));
  EXPECT_EQ(list->GetItem(1, true), Value(2));
  EXPECT_EQ(list->GetItemLocked(0), Value(1));
  // A negative position yields nullptr, just as a position past the end does.
  EXPECT_EQ(list->GetItem(-1, true), nullptr);
  // Removing the value 3 at position 2 shifts the value 4 down into position 2.
  list->RemoveAt(2, true);
  EXPECT_EQ(list->GetItem(2, true), Value(4));
  while (list->GetCount() != 0) {
    list->RemoveAt(0, true);
  }
  delete list;
}

TEST_F(SupportTest, ListPastTheEndGivesNothingAndStartsOverAtTheHead) {
  auto* list = new CList();
  list->AddTail(Value(10), true);
  list->AddTail(Value(20), true);
  EXPECT_EQ(list->GetItem(1, true), Value(20));
  // With two items, position 2 is past the end. The read after it must still find position 0 from
  // the head.
  EXPECT_EQ(list->GetItem(2, true), nullptr);
  EXPECT_EQ(list->GetItem(0, true), Value(10));
  EXPECT_EQ(list->GetItem(1, true), Value(20));
  list->RemoveAt(0, true);
  list->RemoveAt(0, true);
  delete list;
}

TEST_F(SupportTest, AddHeadIsSeenAtPositionZeroAfterACachedWalk) {
  auto* list = new CList();
  list->AddTail(Value(1), true);
  list->AddTail(Value(2), true);
  EXPECT_EQ(list->GetItem(1, true), Value(2));
  // The previous read left the walk at position 1. AddHead shifts every position by one, so the
  // next reads must give 7, 1, 2 rather than reuse the old position.
  list->AddHead(Value(7), true);
  EXPECT_EQ(list->GetItem(0, true), Value(7));
  EXPECT_EQ(list->GetItem(1, true), Value(1));
  EXPECT_EQ(list->GetItem(2, true), Value(2));
  while (list->GetCount() != 0) {
    list->RemoveAt(0, true);
  }
  delete list;
}

TEST_F(SupportTest, ListEventsFollowInsertionAndEmptying) {
  auto* list = new CList();
  list->WaitEmpty();  // empty: returns at once
  CListNode* node = list->AddTail(Value(1), true);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    list->WaitEmpty();
    woke = true;
  });
  // Removing the only node empties the list and must release the waiting thread. If the empty
  // event were never set, the join below would hang.
  list->RemoveNode(node, true);
  waiter.join();
  EXPECT_TRUE(woke);

  // WaitItem consumes the insertion it woke for; a later WaitItem waits for a newer one.
  list->AddTail(Value(2), true);
  // This consumes the signal left by inserting 2. The thread's WaitItem then has to wait for the
  // insertion of 3.
  list->WaitItem();
  std::atomic<bool> second{false};
  std::thread itemWaiter([&] {
    list->WaitItem();
    second = true;
  });
  std::this_thread::yield();
  list->AddTail(Value(3), true);
  itemWaiter.join();
  EXPECT_TRUE(second);
  while (list->GetCount() != 0) {
    list->RemoveAt(0, true);
  }
  delete list;
}

TEST_F(SupportTest, NodesOfRemovedValuesServeLaterInsertionsAndGoWithTheList) {
  const std::size_t before = kernel::OutstandingPoolBlocks(kTagList);
  auto* list = new CList();
  // More nodes than a list keeps for reuse: the rest go back to the lookaside list.
  std::vector<CListNode*> nodes;
  // Every node is created and then removed. This fills the list's spare nodes, and the 100 extra
  // nodes go back to the lookaside list.
  for (ULONG_PTR v = 1; v <= kMaxSpareNodes + 100; ++v) {
    nodes.push_back(list->AddTail(Value(v), true));
    ASSERT_NE(nodes.back(), nullptr);
  }
  for (CListNode* node : nodes) list->RemoveNode(node, true);
  EXPECT_EQ(list->GetCount(), 0);
  list->WaitEmpty();  // signalled by the last removal
  // Reused nodes carry their new values in order, at both ends.
  for (ULONG_PTR v = 1; v <= 50; ++v) list->AddTail(Value(v), true);
  list->AddHead(Value(99), false);
  EXPECT_EQ(list->GetCount(), 51);
  // The head insertion comes first, and the 50 tail insertions follow at positions 1 to 50.
  EXPECT_EQ(list->GetItem(0, true), Value(99));
  for (LONG i = 1; i <= 50; ++i) EXPECT_EQ(list->GetItem(i, true), Value(i));
  while (list->GetCount() != 0) list->RemoveAt(0, true);
  delete list;
  // The count is compared with the count taken before the list existed. Deleting the list must
  // return every kTagList block it took for nodes and spares.
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kTagList), before);
}

TEST_F(SupportTest, FindLocatesAValueUnderTheLock) {
  auto* list = new CList();
  list->AddTail(Value(1), true);
  CListNode* two = list->AddTail(Value(2), true);
  // Lock returns the previous IRQL, which Unlock restores. Find and the RemoveNode with false both
  // run while this lock is held.
  KIRQL irql = list->Lock();
  EXPECT_EQ(list->Find(Value(2)), two);
  EXPECT_EQ(list->Find(Value(9)), nullptr);
  list->RemoveNode(two, false);
  list->Unlock(irql);
  EXPECT_EQ(list->GetCount(), 1);
  list->RemoveAt(0, true);
  delete list;
}

TEST_F(SupportTest, CounterSignalsIdleWhenBackToTheOwnersCount) {
  auto* counter = new CIoCounter();
  ASSERT_TRUE(counter->Acquire());
  ASSERT_TRUE(counter->Acquire());
  // The counter starts at the owner's count of 1, so two Acquire calls give 1 + 2 = 3.
  EXPECT_EQ(counter->GetCount(), 3);
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    counter->WaitIdle();
    idle = true;
  });
  counter->Release();
  // The count is now 2, still above the owner's 1, so the waiter cannot have woken yet.
  EXPECT_FALSE(idle);
  counter->Release();
  waiter.join();
  EXPECT_TRUE(idle);
  // This drops the owner's count from 1 to 0. No other holder remains, so there is nothing to wait
  // for.
  counter->ReleaseAndWait();  // idle: returns at once
  EXPECT_EQ(counter->GetCount(), 0);
  delete counter;
}

TEST_F(SupportTest, CounterRefusesWorkOnceTeardownBegan) {
  auto* counter = new CIoCounter();
  ASSERT_TRUE(counter->Acquire());
  std::atomic<bool> done{false};
  std::thread teardown([&] {
    counter->ReleaseAndWait();
    done = true;
  });
  // The count goes from 2 to 1 once ReleaseAndWait has given up the owner's count. Teardown has
  // begun from that point.
  while (counter->GetCount() != 1) {
    std::this_thread::yield();
  }
  // Once teardown has begun, Acquire refuses even though a holder remains. ReleaseAndWait keeps
  // waiting for that holder.
  EXPECT_FALSE(counter->Acquire());
  EXPECT_FALSE(done);
  counter->Release();
  teardown.join();
  EXPECT_TRUE(done);
  // Reset makes the counter usable again. The Acquire, Release, ReleaseAndWait sequence afterwards
  // returns it to 0 before the delete.
  counter->Reset();
  EXPECT_TRUE(counter->Acquire());
  counter->Release();
  counter->ReleaseAndWait();
  delete counter;
}

TEST_F(SupportTest, CounterIdleWaitSurvivesRacingAcquireAndRelease) {
  auto* counter = new CIoCounter();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      if (counter->Acquire()) {
        counter->Release();
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(counter->Acquire());
    counter->Release();
    counter->WaitIdle();
    // The racing worker never takes the count below the owner's 1, whenever WaitIdle returns.
    EXPECT_GE(counter->GetCount(), 1);
  }
  stop = true;
  worker.join();
  counter->WaitIdle();
  EXPECT_EQ(counter->GetCount(), 1);
  counter->ReleaseAndWait();
  delete counter;
}

// For each case, major and minor go to the kernel, and expected is what GetOsVersion reports. The
// cases show major times 100 plus minor: 6.1 gives 601 and 10.0 gives 1000. nonPaged is the pool
// type that a NonPagedPool request should become.
struct VersionCase {
  ULONG major;
  ULONG minor;
  ULONG expected;
  POOL_TYPE nonPaged;
};

class PoolVersionTest : public SupportTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PoolVersionTest, NonPagedPoolIsNoExecuteFromVersion1000) {
  const VersionCase& c = GetParam();
  kernel::SetVersion(c.major, c.minor, 1);
  // This is called after SetVersion, so GetOsVersion reflects this case's version. The second call
  // at the end keeps the version out of later tests.
  ResetOsVersion();
  EXPECT_EQ(GetOsVersion(), c.expected);
  PVOID block = AllocatePool(NonPagedPool, 32, kTagKvtrace);
  ASSERT_NE(block, nullptr);
  auto info = kernel::DescribePool(block);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->type, c.nonPaged);
  EXPECT_EQ(info->tag, kTagKvtrace);
  FreePool(block);
  PVOID paged = AllocatePool(PagedPool, 32, kTagPacket);
  // Paged requests keep their type on every version.
  EXPECT_EQ(kernel::DescribePool(paged)->type, PagedPool);
  FreePool(paged);
  // Lookaside lists get POOL_NX_ALLOCATION only from version 1000.
  EXPECT_EQ(LookasideFlags(), c.expected >= 1000 ? ULONG(POOL_NX_ALLOCATION) : 0u);
  ResetOsVersion();
}

INSTANTIATE_TEST_SUITE_P(Versions, PoolVersionTest,
                         ::testing::Values(VersionCase{6, 1, 601, NonPagedPool}, VersionCase{6, 3, 603, NonPagedPool},
                                           VersionCase{10, 0, 1000, NonPagedPoolNx}));

TEST_F(SupportTest, TagsReadAsTheirCharacters) {
  EXPECT_EQ(kernel::TagText(kTagPacket), "MEM");
  // Written as multi-character constants: the bytes lie in reverse order.
  EXPECT_EQ(kernel::TagText(kTagObject), "EDBC");
  EXPECT_EQ(kernel::TagText(kTagList), "TSIL");
  EXPECT_EQ(kernel::TagText(kTagKvtrace), "RTVK");
  auto* object = new CIoCounter();
  // A CIoCounter created with new carries kTagObject, so these objects come from tagged pool.
  EXPECT_EQ(kernel::DescribePool(object)->tag, kTagObject);
  delete object;
}

TEST_F(SupportTest, LookasideHandsOutEntriesOfItsTag) {
  auto* lookaside = new CLookasideList(false, 48, kTagKvtrace);
  PVOID a = lookaside->Allocate();
  PVOID b = lookaside->Allocate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  lookaside->Free(a);
  lookaside->Free(b);
  delete lookaside;
  // Both entries went back before the delete, so no block of the lookaside's tag may remain.
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kTagKvtrace), 0u);
}

TEST_F(SupportTest, CapturedSerialControlCodes) {
  struct Case {
    ULONG code;
    bool captured;
  };
  const Case cases[] = {
      {0x1B0004, true},   // set baud rate
      {0x1B0068, true},   // get modem status
      {0x1B0080, true},   // function 32
      {0x1B0084, false},  // function 33
      {0x1B0088, false},  // function 34
      {0x1B008C, true},   // function 35
      {0x1B009C, true},   // function 39
      {0x1B00A0, false},  // function 40
      {0x1B0000, false},  // function 0
      {0x1B0005, false},  // another transfer method
      {0x1B4004, false},  // another access
      {0x2B0004, false},  // another device type
      {0x220000, false},  // the driver's own start code
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCapturedSerialIoctl(c.code), c.captured) << std::hex << c.code;
  }
  int count = 0;
  for (ULONG function = 0; function < 0x1000; ++function) {
    // This builds the control code for device type 0x1B, function access and method 0. For
    // example, function 35 gives 35 << 2 = 0x8C, so the code is 0x1B008C. Of the 4096 functions,
    // exactly 37 must be captured.
    count += IsCapturedSerialIoctl(0x1B0000u | (function << 2)) ? 1 : 0;
  }
  EXPECT_EQ(count, 37);
}

}  // namespace
