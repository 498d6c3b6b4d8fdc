// The record store: numbering and totals, the bounded ring, request/completion
// pairing, the port state, snapshots, and records built from capture packets.
#include "app/irp_store.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include "app/tests/record_builders.h"
#include "protocol/ntddser.h"

using namespace testing_records;

namespace {

// Settings whose CountLine always returns the number it was built with, so each store sees a fixed
// ring bound. The ring cases show that a positive count bounds the ring and that zero or a
// negative count leaves it unbounded.
class FixedCountLine : public StoreSettings {
 public:
  explicit FixedCountLine(std::int32_t count) : m_count(count) {}
  std::int32_t CountLine() const override { return m_count; }

 private:
  std::int32_t m_count;
};

// Record numbers in Snapshot order, which is oldest first, so after the ring drops records the
// list starts at the oldest number still held.
std::vector<std::uint32_t> Numbers(const IrpStore& store) {
  std::vector<std::uint32_t> numbers;
  for (const auto& r : store.Snapshot()) numbers.push_back(r->number);
  return numbers;
}

}  // namespace

// --- numbering and totals ---------------------------------------------------

TEST(IrpStoreAdd, NumbersCountsAndStampsEveryRecord) {
  IrpStore store;
  // A request carrying 5 bytes; it must add nothing to the totals, because only completions are
  // counted.
  IrpRecordPtr write = Request(kWrite, 1).DataSize(5).Time(1000);
  // Add hands back the very pointer it was given, which is what lets later cases keep a record
  // from the call itself.
  EXPECT_EQ(store.Add(write), write);
  store.Add(Completion(kWrite, 1).DataSize(5).Time(1001));
  store.Add(Request(kRead, 2).Time(1002));
  store.Add(Completion(kRead, 2).DataSize(3).Time(1003));
  // A failed completion of another kind still counts as a completion.
  IrpRecordPtr failed = Completion(kDeviceControl, 3).Status(0xC0000001).DataSize(7);
  store.Add(failed);

  // Numbers run from 0 in order of adding, whatever kind or phase a record has.
  EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // Totals are {irps, read, written}: three completions give irps 3, the read completion gives
  // read 3 and the write completion gives written 5. The failed device-control completion's 7
  // bytes count as neither read nor written.
  EXPECT_EQ(store.m_totals, (SessionTotals{3, 3, 5}));
  EXPECT_EQ(store.m_startTime, 1000u);
  // Requests add nothing: the write request's stamp is all zero.
  EXPECT_EQ(write->totalIrps, 0u);
  EXPECT_EQ(write->totalWritten, 0u);
  // The last record's stamp equals the final totals {3, 3, 5}.
  EXPECT_EQ(failed->totalIrps, 3u);
  EXPECT_EQ(failed->totalRead, 3u);
  EXPECT_EQ(failed->totalWritten, 5u);
}

TEST(IrpStoreAdd, StartTimeIsTheFirstNonZeroTime) {
  // The start time is set once, by the first record with a non-zero time. A zero time leaves it
  // unset, and a later, smaller time such as 400 does not replace 500.
  IrpStore store;
  store.Add(Request(kRead, 1).Time(0));
  EXPECT_EQ(store.m_startTime, 0u);
  store.Add(Request(kRead, 2).Time(500));
  store.Add(Request(kRead, 3).Time(400));
  EXPECT_EQ(store.m_startTime, 500u);
}

TEST(IrpStoreAdd, TotalsWrapModulo2To32) {
  IrpStore store;
  // The totals are preset near the top of the u32 range, to show unsigned wrap-around on the next
  // completion.
  store.m_totals = SessionTotals{0xFFFFFFFF, 0xFFFFFFFE, 0};
  IrpRecordPtr r = Completion(kRead, 1).DataSize(4);
  store.Add(r);
  // irps 0xFFFFFFFF + 1 wraps to 0, and read 0xFFFFFFFE + 4 wraps to 2.
  EXPECT_EQ(store.m_totals, (SessionTotals{0, 2, 0}));
  // The record's stamp holds the wrapped value, not the value before the add.
  EXPECT_EQ(r->totalIrps, 0u);
}

TEST(IrpStoreTotals, TotalsBetweenSubtractsTheStamps) {
  IrpStore store;
  // The stamps are {1, 0, 10}, then {2, 4, 10}, then {3, 4, 16}.
  IrpRecordPtr first = store.Add(Completion(kWrite, 1).DataSize(10));
  store.Add(Completion(kRead, 2).DataSize(4));
  IrpRecordPtr last = store.Add(Completion(kWrite, 3).DataSize(6));
  // The last stamp minus the first, {3, 4, 16} − {1, 0, 10}, gives {2, 4, 6}. The first record's
  // own bytes are left out, so the span covers what came after it.
  EXPECT_EQ(store.TotalsBetween(first, last), (SessionTotals{2, 4, 6}));
  EXPECT_EQ(store.TotalsBetween(last, last), (SessionTotals{0, 0, 0}));
  // Reversed, the u32 difference wraps.
  EXPECT_EQ(store.TotalsBetween(last, first).irps, 0xFFFFFFFEu);
  // A null end gives all-zero totals rather than a difference.
  EXPECT_EQ(store.TotalsBetween(nullptr, last), (SessionTotals{}));
}

// --- ring -------------------------------------------------------------------

TEST(IrpStoreRing, CountLineBoundsTheRingAndDropsTheOldest) {
  // With a bound of 3, the fourth and fifth adds drop records 0 and 1. FirstNumber then reports
  // the oldest number kept, not the count of records dropped.
  IrpStore store{FixedCountLine(3)};
  std::vector<IrpRecordPtr> added;
  // Records 0/1 are a request and its completion, as are 2/3; 4 is a request.
  added.push_back(store.Add(Request(kWrite, 1)));
  added.push_back(store.Add(Completion(kWrite, 1)));
  added.push_back(store.Add(Request(kWrite, 2)));
  added.push_back(store.Add(Completion(kWrite, 2)));
  added.push_back(store.Add(Request(kWrite, 3)));

  EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_EQ(store.FirstNumber(), 2u);
  EXPECT_TRUE(store.Bounded());
  // Both dropped records lose their links, while the kept pair 2/3 still points both ways.
  EXPECT_FALSE(added[0]->pair);
  EXPECT_FALSE(added[1]->pair);
  EXPECT_EQ(added[2]->pair, added[3]);
  EXPECT_EQ(added[3]->pair, added[2]);
}

TEST(IrpStoreRing, DroppingARequestBreaksItsPairOnBothSides) {
  // With a bound of 2, the third add drops the request. The completion, though still in the ring,
  // is unpaired too, so no link is left pointing at a dropped record.
  IrpStore store{FixedCountLine(2)};
  IrpRecordPtr request = store.Add(Request(kRead, 7));
  IrpRecordPtr completion = store.Add(Completion(kRead, 7));
  ASSERT_EQ(completion->pair, request);
  store.Add(Request(kRead, 8));
  EXPECT_FALSE(request->pair);
  EXPECT_FALSE(completion->pair);
}

TEST(IrpStoreRing, UnboundedByDefaultAndForZeroOrNegativeCountLine) {
  // Counts of 0 and −1 leave the ring unbounded: 1000 adds keep all 1000 records.
  for (std::int32_t count : {-1, 0}) {
    IrpStore store{FixedCountLine(count)};
    for (int i = 0; i < 1000; ++i) store.Add(Request(kRead, 0));
    EXPECT_EQ(store.Size(), 1000u) << count;
    EXPECT_FALSE(store.Bounded()) << count;
  }
  IrpStore store;
  EXPECT_FALSE(store.Bounded());
  // An empty store reports FirstNumber 0.
  EXPECT_EQ(store.FirstNumber(), 0u);
}

TEST(IrpStoreRing, SetCapacityShrinkKeepsTheNewestRecords) {
  IrpStore store;
  std::vector<IrpRecordPtr> added;
  // Ids 1 to 4 give eight records, numbered 0 to 7, in request/completion pairs.
  for (std::uint64_t id = 1; id <= 4; ++id) {
    added.push_back(store.Add(Request(kWrite, id)));
    added.push_back(store.Add(Completion(kWrite, id)));
  }
  // Shrinking to 3 drops records 0 to 4 at once and keeps the newest three.
  store.SetCapacity(3);
  EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{5, 6, 7}));
  // Record 4 (a request) left while its completion 5 stays: both unpaired.
  EXPECT_FALSE(added[4]->pair);
  EXPECT_FALSE(added[5]->pair);
  EXPECT_EQ(added[6]->pair, added[7]);

  // The new bound holds for what comes next.
  store.Add(Request(kRead, 9));
  EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{6, 7, 8}));
}

TEST(IrpStoreRing, SetCapacityZeroOrNegativeKeepsEverything) {
  for (std::int32_t count : {0, -5}) {
    // The store starts with a bound of 2. SetCapacity with 0 or −5 lifts that bound, so all seven
    // later records stay, numbered 0 to 6.
    IrpStore store{FixedCountLine(2)};
    store.Add(Request(kRead, 0));
    store.Add(Request(kRead, 0));
    store.SetCapacity(count);
    for (int i = 0; i < 5; ++i) store.Add(Request(kRead, 0));
    EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6})) << count;
  }
}

TEST(IrpStoreRing, SetCapacityGrowingKeepsRecordsAndMakesRoom) {
  // Three adds under a bound of 2 keep records 1 and 2. Raising the bound to 4 keeps them, and the
  // next three adds fill the ring to 2, 3, 4, 5: only record 1 is dropped.
  IrpStore store{FixedCountLine(2)};
  for (int i = 0; i < 3; ++i) store.Add(Request(kRead, 0));
  store.SetCapacity(4);
  for (int i = 0; i < 3; ++i) store.Add(Request(kRead, 0));
  EXPECT_EQ(Numbers(store), (std::vector<std::uint32_t>{2, 3, 4, 5}));
}

// --- pairing ----------------------------------------------------------------

TEST(IrpStorePairing, RequestAndCompletionPointAtEachOther) {
  IrpStore store;
  // An id with bits set in both 32-bit halves, so the pairing uses all 64 bits of the id.
  IrpRecordPtr request = store.Add(Request(kWrite, 0x0000000100000001ull));
  // A request waits in the pending map until a completion with the same id arrives. The completion
  // takes it out, so the count drops back to 0.
  EXPECT_EQ(store.PendingCount(), 1u);
  IrpRecordPtr completion = store.Add(Completion(kWrite, 0x0000000100000001ull));
  EXPECT_EQ(request->pair, completion);
  EXPECT_EQ(completion->pair, request);
  EXPECT_EQ(store.PendingCount(), 0u);
  // A second completion with the same id finds nobody waiting.
  IrpRecordPtr again = store.Add(Completion(kWrite, 0x0000000100000001ull));
  EXPECT_FALSE(again->pair);
  EXPECT_EQ(request->pair, completion);
}

TEST(IrpStorePairing, CompletionWithoutRequestStaysUnpairedAndCounts) {
  IrpStore store;
  // A completion with nothing waiting is still added and counted in irps; it only lacks a pair.
  IrpRecordPtr completion = store.Add(Completion(kRead, 42));
  EXPECT_FALSE(completion->pair);
  EXPECT_EQ(store.m_totals.irps, 1u);
}

TEST(IrpStorePairing, SecondRequestWithSameIdReplacesTheFirst) {
  IrpStore store;
  IrpRecordPtr first = store.Add(Request(kWrite, 5));
  // A second request with id 5 takes the first one's place in the pending map, so the count stays
  // at 1. The first request never gets paired.
  IrpRecordPtr second = store.Add(Request(kWrite, 5));
  EXPECT_EQ(store.PendingCount(), 1u);
  IrpRecordPtr completion = store.Add(Completion(kWrite, 5));
  EXPECT_EQ(completion->pair, second);
  EXPECT_FALSE(first->pair);
}

TEST(IrpStorePairing, ZeroAndNegativeIdsNeverPair) {
  // Read as signed 64-bit values these ids are zero or negative. Such requests never enter the
  // pending map, and their completions never pair.
  for (std::uint64_t id : {0ull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
    IrpStore store;
    IrpRecordPtr request = store.Add(Request(kWrite, id));
    IrpRecordPtr completion = store.Add(Completion(kWrite, id));
    EXPECT_FALSE(request->pair) << id;
    EXPECT_FALSE(completion->pair) << id;
    EXPECT_EQ(store.PendingCount(), 0u) << id;
  }
}

TEST(IrpStorePairing, RequestLeavingTheRingLeavesThePendingMap) {
  IrpStore store{FixedCountLine(2)};
  boost::weak_ptr<IrpRecord> lost;
  {
    IrpRecordPtr request = Request(kRead, 1);
    lost = request;
    store.Add(request);
  }
  store.Add(Request(kRead, 2));
  // Pending holds ids 2 and 3 only: the entry for id 1 left with its record. The expired weak
  // pointer shows that the pending map does not keep the request alive.
  store.Add(Request(kRead, 3));  // the request with id 1 has left the ring
  EXPECT_EQ(store.PendingCount(), 2u);
  EXPECT_TRUE(lost.expired()) << "a request that left the ring is still held";
  // A completion for a request that has left the ring stays unpaired instead of reaching a freed
  // record.
  IrpRecordPtr late = store.Add(Completion(kRead, 1));
  EXPECT_FALSE(late->pair);
}

TEST(IrpStorePairing, PendingMapStaysBoundedUnderEndlessUnansweredRequests) {
  // Ten thousand requests with no completions: because entries leave with their records, the
  // pending map can never outgrow the ring of 100.
  IrpStore store{FixedCountLine(100)};
  for (std::uint64_t id = 1; id <= 10000; ++id) store.Add(Request(kRead, id));
  EXPECT_EQ(store.Size(), 100u);
  EXPECT_LE(store.PendingCount(), 100u);
}

TEST(IrpStorePairing, ReplacedRequestLeavingTheRingKeepsTheNewerWaiting) {
  IrpStore store{FixedCountLine(3)};
  // The ring holds ids 1 (old), 0 and 1 (newer). The request with id 0 never enters the pending
  // map, so pending holds the newer id 1 and, once added, id 2.
  store.Add(Request(kRead, 1));
  store.Add(Request(kRead, 0));
  IrpRecordPtr newer = store.Add(Request(kRead, 1));
  // The older id-1 request leaves the ring. Its departure must not remove the pending entry that
  // now belongs to the newer request with the same id.
  store.Add(Request(kRead, 2));  // the older request with id 1 leaves
  EXPECT_EQ(store.PendingCount(), 2u);
  IrpRecordPtr completion = store.Add(Completion(kRead, 1));
  EXPECT_EQ(completion->pair, newer);
}

// --- clear ------------------------------------------------------------------

TEST(IrpStoreClear, DropsRecordsAndTotalsButKeepsNumberingAndState) {
  IrpStore store;
  store.m_captureReadWrite = 1;
  store.Add(Request(kRead, 1).Time(77));
  IrpRecordPtr request = store.Add(Request(kDeviceControl, 2));
  store.Add(Request(kDeviceControl, 3).Ioctl(IOCTL_SERIAL_SET_DTR));
  IrpRecordPtr dtr = store.Add(Completion(kDeviceControl, 3).Ioctl(IOCTL_SERIAL_SET_DTR));
  // The port list and view flags are set only so the case can check that Clear keeps them.
  store.m_portList = L"COM3;COM4";
  store.m_viewFlags = 0x11;
  ASSERT_EQ(store.m_portState.dtr, 1);
  ASSERT_TRUE(dtr->pair);

  // Clear removes the records, totals, pending entries and pair links. It keeps the next number,
  // the start time, the port list, the view flags and the port state.
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.FirstNumber(), 0u);
  EXPECT_EQ(store.m_totals, SessionTotals{});
  EXPECT_EQ(store.PendingCount(), 0u);
  EXPECT_FALSE(dtr->pair);
  EXPECT_EQ(store.m_startTime, 77u);
  EXPECT_EQ(store.m_portList, L"COM3;COM4");
  EXPECT_EQ(store.m_viewFlags, 0x11);
  EXPECT_EQ(store.m_portState.dtr, 1);

  // Numbering goes on from 4, and the totals restart from zero, so this read completion alone
  // gives {1, 2, 0}.
  IrpRecordPtr next = store.Add(Completion(kRead, 1).DataSize(2));
  EXPECT_EQ(next->number, 4u);
  EXPECT_EQ(store.m_totals, (SessionTotals{1, 2, 0}));
  // The pending map was emptied, so id 1 from before the clear finds nothing to pair with.
  EXPECT_FALSE(next->pair) << "the request before the clear must not pair";
  EXPECT_FALSE(request->pair);
}

TEST(IrpStoreLifetime, DestroyingTheStoreReleasesPairedRecords) {
  boost::weak_ptr<IrpRecord> request;
  boost::weak_ptr<IrpRecord> waiting;
  IrpRecordPtr completion;
  {
    // A completed pair and one waiting request, all held only by the store except for the
    // completion kept outside.
    IrpStore store;
    request = store.Add(Request(kWrite, 1));
    completion = store.Add(Completion(kWrite, 1));
    waiting = store.Add(Request(kWrite, 2));
  }
  // Destroying the store frees both requests even though the completion pointed at one of them,
  // because the store clears the links as it goes.
  EXPECT_TRUE(request.expired());
  EXPECT_TRUE(waiting.expired());
  EXPECT_FALSE(completion->pair);
}

TEST(IrpStoreLifetime, TheStoreAloneKeepsRecordsOfEveryMakeAlive) {
  // Packed records share blocks, others stand alone; runs of both, through a
  // ring that drops the oldest, must keep exactly the stored ones alive.
  IrpStore store{FixedCountLine(700)};
  std::vector<boost::weak_ptr<IrpRecord>> made;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    IrpRecordPtr r = (i / 250) % 2 ? MakeIrpRecord() : MakePackedIrpRecord(i % 3 ? 1 : 64);
    r->majorFunction = kWrite;
    // Ids i/2 + 1 pair record 2k with record 2k + 1.
    r->irpId = i / 2 + 1;
    r->completed = i % 2 == 1;
    r->time = i;
    std::fill(r->data.begin(), r->data.end(), std::uint8_t(i));
    made.push_back(r);
    store.Add(std::move(r));
  }
  // The 700 records kept are the adds 2300 to 2999. Since 2300 is even, every kept request has its
  // completion right after it.
  std::vector<IrpRecordPtr> kept = store.Snapshot();
  ASSERT_EQ(kept.size(), 700u);
  for (std::uint32_t i = 0; i < 700; ++i) {
    const IrpRecord& r = *kept[i];
    EXPECT_EQ(r.time, 2300 + i);
    // (2300 + i) / 250 decides the make. Record 2300 is in run 9, so it is standalone, and a
    // standalone record carries no data bytes.
    const bool packed = ((2300 + i) / 250) % 2 == 0;
    const std::size_t size = !packed ? 0 : (2300 + i) % 3 ? 1 : 64;
    EXPECT_EQ(r.data, Bytes(size, std::uint8_t(2300 + i))) << i;
    EXPECT_EQ(r.pair, i % 2 ? kept[i - 1] : kept[i + 1]) << i;
  }
  // Dropped records of standalone make are gone at once; packed ones may wait
  // for the rest of their block, which the store no longer holds either.
  for (std::uint32_t i = 0; i < 2300; ++i) {
    if ((i / 250) % 2) {
      EXPECT_TRUE(made[i].expired()) << i;
    }
  }
  store.Clear();
  kept.clear();
  // The block this thread is filling is held until it is full: fill it.
  for (int i = 0; i < 2000; ++i) MakePackedIrpRecord(1);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    if (made[i].expired()) continue;
    ADD_FAILURE() << "record " << i << " outlived the store";
    break;
  }
}

TEST(IrpStoreSnapshot, SharesTheStoredRecordsOldestFirst) {
  // With a bound of 3 and four adds, the snapshot holds records 1 to 3, the same pointers the adds
  // returned, oldest first.
  IrpStore store{FixedCountLine(3)};
  std::vector<IrpRecordPtr> added;
  for (int i = 0; i < 4; ++i) added.push_back(store.Add(Request(kRead, 0)));
  const std::vector<IrpRecordPtr> snapshot = store.Snapshot();
  ASSERT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot[0], added[1]);
  EXPECT_EQ(snapshot[1], added[2]);
  EXPECT_EQ(snapshot[2], added[3]);
  // The snapshot keeps its records when the store moves on.
  store.Clear();
  EXPECT_EQ(snapshot[0]->number, 1u);
}

// --- port state ---------------------------------------------------------------

namespace {

// One port-state rule. The expected state is built from a default PortState, so any field a rule
// must leave alone stays at its default.
struct PortStateCase {
  const char* name;
  std::uint32_t code;
  Bytes requestData;     // carried down by the request
  Bytes completionData;  // carried back by the completion
  std::uint32_t status;
  bool withRequest;
  PortState expected;
};

// Runs the given change on a default PortState, so each row in the table names only the fields it
// changes.
PortState With(void (*change)(PortState&)) {
  PortState s;
  change(s);
  return s;
}

std::ostream& operator<<(std::ostream& os, const PortStateCase& c) { return os << c.name; }

class PortStateRules : public ::testing::TestWithParam<PortStateCase> {};

}  // namespace

TEST_P(PortStateRules, FollowsCompletedControlRequests) {
  const PortStateCase& c = GetParam();
  IrpStore store;
  // The request and the completion share id 9, so they pair whenever the request is present.
  if (c.withRequest) store.Add(RecordBuilder().Ioctl(c.code).Id(9).Data(c.requestData));
  store.Add(RecordBuilder().Ioctl(c.code).Id(9).Completed().Status(c.status).Data(c.completionData));
  EXPECT_EQ(store.m_portState, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortStateRules,
    ::testing::Values(
        PortStateCase{"set_baud", IOCTL_SERIAL_SET_BAUD_RATE, U32Bytes(9600), {}, 0, true, With([](PortState& s) {
                        s.baudRate = 9600;
                      })},
        PortStateCase{"set_baud_failed", IOCTL_SERIAL_SET_BAUD_RATE, U32Bytes(9600), {}, 0xC0000010, true, {}},
        PortStateCase{"set_baud_without_request", IOCTL_SERIAL_SET_BAUD_RATE, {}, U32Bytes(9600), 0, false, {}},
        PortStateCase{"set_baud_short_data", IOCTL_SERIAL_SET_BAUD_RATE, {0x80, 0x25, 0}, {}, 0, true, {}},
        PortStateCase{"set_baud_ignores_own_data", IOCTL_SERIAL_SET_BAUD_RATE, U32Bytes(19200), U32Bytes(1), 0, true,
                      With([](PortState& s) { s.baudRate = 19200; })},
        PortStateCase{"get_baud", IOCTL_SERIAL_GET_BAUD_RATE, {}, U32Bytes(115200), 0, false, With([](PortState& s) {
                        s.baudRate = 115200;
                      })},
        PortStateCase{"set_line_control", IOCTL_SERIAL_SET_LINE_CONTROL, {2, 1, 7}, {}, 0, true, With([](PortState& s) {
                        s.stopBits = 2;
                        s.parity = 1;
                        s.wordLength = 7;
                      })},
        PortStateCase{
            "get_line_control", IOCTL_SERIAL_GET_LINE_CONTROL, {}, {0, 0, 8, 0xFF}, 0, false, With([](PortState& s) {
              s.stopBits = 0;
              s.parity = 0;
              s.wordLength = 8;
            })},
        PortStateCase{"get_line_control_short", IOCTL_SERIAL_GET_LINE_CONTROL, {}, {0, 0}, 0, false, {}},
        PortStateCase{"set_handflow",
                      IOCTL_SERIAL_SET_HANDFLOW,
                      {1, 0, 0, 0, 0x40, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0},
                      {},
                      0,
                      true,
                      With([](PortState& s) {
                        s.controlHandShake = 1;
                        s.flowReplace = 0x80000040;
                      })},
        PortStateCase{"set_handflow_short", IOCTL_SERIAL_SET_HANDFLOW, Bytes(15, 1), {}, 0, true, {}},
        PortStateCase{"get_handflow", IOCTL_SERIAL_GET_HANDFLOW, {}, Bytes(16, 0), 0, false, With([](PortState& s) {
                        s.controlHandShake = 0;
                        s.flowReplace = 0;
                      })},
        PortStateCase{"set_dtr", IOCTL_SERIAL_SET_DTR, {}, {}, 0, false, With([](PortState& s) { s.dtr = 1; })},
        PortStateCase{"clr_dtr", IOCTL_SERIAL_CLR_DTR, {}, {}, 0, true, With([](PortState& s) { s.dtr = 0; })},
        PortStateCase{"set_rts", IOCTL_SERIAL_SET_RTS, {}, {}, 0, true, With([](PortState& s) { s.rts = 1; })},
        PortStateCase{"clr_rts", IOCTL_SERIAL_CLR_RTS, {}, {}, 0, false, With([](PortState& s) { s.rts = 0; })},
        PortStateCase{"clr_rts_failed", IOCTL_SERIAL_CLR_RTS, {}, {}, 0x103, false, {}},
        PortStateCase{
            "modem_status", IOCTL_SERIAL_GET_MODEMSTATUS, {}, U32Bytes(0xB0), 0, false, With([](PortState& s) {
              s.cts = 1;
              s.dsr = 1;
              s.ri = 0;
              s.dcd = 1;
            })},
        PortStateCase{"modem_status_ri_only",
                      IOCTL_SERIAL_GET_MODEMSTATUS,
                      {},
                      U32Bytes(0xFFFFFF4F),
                      0,
                      false,
                      With([](PortState& s) {
                        s.cts = 0;
                        s.dsr = 0;
                        s.ri = 1;
                        s.dcd = 0;
                      })},
        PortStateCase{"modem_status_short", IOCTL_SERIAL_GET_MODEMSTATUS, {}, {0xF0, 0, 0}, 0, false, {}},
        PortStateCase{"other_code", IOCTL_SERIAL_SET_WAIT_MASK, U32Bytes(0xFFFF), U32Bytes(0xFFFF), 0, true, {}}),
    [](const ::testing::TestParamInfo<PortStateCase>& info) { return std::string(info.param.name); });

TEST(IrpStorePortState, RequestsChangeNothing) {
  IrpStore store;
  // Requests alone change nothing, even one carrying what would be a valid baud rate.
  store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_SET_DTR).Id(1));
  store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_GET_BAUD_RATE).Id(2).Data(U32Bytes(9600)));
  EXPECT_EQ(store.m_portState, PortState{});
}

TEST(IrpStorePortState, SuccessfulCloseResetsOnlyWhileMonitoring) {
  struct Case {
    std::uint32_t createClose, readWrite, deviceControl;
    std::uint32_t closeStatus;
    bool resets;
  };
  for (const Case& c : {Case{0, 0, 0, 0, false}, Case{1, 0, 0, 0, true}, Case{0, 1, 0, 0, true}, Case{0, 0, 1, 0, true},
                        Case{1, 1, 1, 0xC0000001, false}}) {
    IrpStore store;
    store.m_captureCreateClose = c.createClose;
    store.m_captureReadWrite = c.readWrite;
    store.m_captureDeviceControl = c.deviceControl;
    // RTS is first set to 1 by a completed SET_RTS.
    store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_SET_RTS).Id(1).Completed());
    // A successful close sets RTS back to kUnknownLine if any capture flag is non-zero. With all
    // flags zero, or with a failed close, RTS stays 1.
    store.Add(Completion(kClose, 2).Status(c.closeStatus));
    EXPECT_EQ(store.m_portState.rts, c.resets ? PortState::kUnknownLine : 1)
        << c.createClose << c.readWrite << c.deviceControl << " status " << c.closeStatus;
  }
}

TEST(IrpStorePortState, ModemStatusNeverTouchesRtsOrDtr) {
  IrpStore store;
  store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_SET_RTS).Completed());
  store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_CLR_DTR).Completed());
  // An all-ones modem status sets the four input lines but must leave RTS at 1 and DTR at 0.
  store.Add(RecordBuilder().Ioctl(IOCTL_SERIAL_GET_MODEMSTATUS).Completed().Data(U32Bytes(0xFFFFFFFF)));
  EXPECT_EQ(store.m_portState.rts, 1);
  EXPECT_EQ(store.m_portState.dtr, 0);
  EXPECT_EQ(store.m_portState.cts, 1);
}

// --- records from capture packets -------------------------------------------------

TEST(IrpRecordFromPacket, TakesHeaderFieldsPortAndData) {
  PacketFields f;
  f.major = kWrite;
  f.status = 0x103;
  f.completed = true;
  f.time = 0x01DA000012345678ull;
  f.requested = 6;
  f.irpId = 0x0000000200000009ull;
  f.port = L"COM12";
  f.data = {1, 2, 3, 4, 5, 6};
  // PacketBytes lays the fields out as one packet buffer, which is then read through the
  // CapturePacket header.
  const Bytes packet = PacketBytes(f);
  // Every header field is copied. The number, comment and pair stay empty until the store's Add
  // fills them in.
  const IrpRecordPtr r = IrpRecordFromPacket(*reinterpret_cast<const CapturePacket*>(packet.data()));
  EXPECT_EQ(r->time, f.time);
  EXPECT_EQ(r->majorFunction, kWrite);
  EXPECT_EQ(r->ioControlCode, 0u);
  EXPECT_EQ(r->status, 0x103u);
  EXPECT_EQ(r->requestedLength, 6u);
  EXPECT_EQ(r->irpId, f.irpId);
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->data, f.data);
  EXPECT_EQ(r->port, L"COM12");
  EXPECT_EQ(r->number, 0u);
  EXPECT_TRUE(r->comment.empty());
  EXPECT_FALSE(r->pair);
}

TEST(IrpRecordFromPacket, ZeroLengthsLeaveDataAndPortEmpty) {
  PacketFields f;
  f.major = kDeviceControl;
  f.ioctl = IOCTL_SERIAL_GET_BAUD_RATE;
  Bytes packet = PacketBytes(f);
  auto* header = reinterpret_cast<CapturePacket*>(packet.data());
  // A port-name length of 0 gives an empty port name even though the packet holds a name.
  header->PortNameLength = 0;
  const IrpRecordPtr r = IrpRecordFromPacket(*header);
  EXPECT_TRUE(r->data.empty());
  EXPECT_TRUE(r->port.empty());
  EXPECT_EQ(r->ioControlCode, IOCTL_SERIAL_GET_BAUD_RATE);
  EXPECT_FALSE(r->completed);
}

TEST(IrpRecordFromPacket, LengthsBeyondTheBufferAreNotRead) {
  PacketFields f;
  f.data = {9, 9, 9};
  Bytes packet = PacketBytes(f);
  auto* header = reinterpret_cast<CapturePacket*>(packet.data());
  // Lengths far beyond the packet make both reads be skipped rather than clamped.
  header->DataLength = 0xFFFFFFF0;
  header->PortNameLength = 4000;
  const IrpRecordPtr r = IrpRecordFromPacket(*header);
  EXPECT_TRUE(r->data.empty());
  EXPECT_TRUE(r->port.empty());
  // The same packet read with a smaller bound than its own BufferSize.
  header->DataLength = 3;
  header->PortNameLength = 10;
  // The second argument bounds the reads as well. With one byte less than the packet's size the
  // data is dropped, and with the exact size the three bytes are read.
  EXPECT_TRUE(IrpRecordFromPacket(*header, packet.size() - 1)->data.empty());
  EXPECT_EQ(IrpRecordFromPacket(*header, packet.size())->data, f.data);
}

TEST(IrpRecordFromPacket, CreateCarriesTheImagePathWithItsNul) {
  PacketFields f;
  f.major = kCreate;
  // A create carries a UTF-16 path of two units plus a terminating zero unit, and all 6 bytes are
  // kept as data.
  f.data = {'/', 0, 'x', 0, 0, 0};
  const Bytes packet = PacketBytes(f);
  const IrpRecordPtr r = IrpRecordFromPacket(*reinterpret_cast<const CapturePacket*>(packet.data()));
  EXPECT_EQ(r->data.size(), 6u);
  EXPECT_EQ(r->port, L"COM1");
}
