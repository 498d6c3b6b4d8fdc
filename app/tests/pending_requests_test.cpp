// The store's table of requests waiting for their completion, against an
// ordered map doing the same: keys that collide and wrap round the table,
// removals from the middle of a run of them, and a request waiting alone
// beside the table moving into it when a second one comes.
#include "app/pending_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// Records the table can point at; the table itself holds none of them.
class Records {
 public:
  IrpRecord* Make() {
    m_held.push_back(MakeIrpRecord());
    return m_held.back().get();
  }
  const boost::shared_ptr<void>* Owner() const { return &m_owner; }

 private:
  std::vector<IrpRecordPtr> m_held;
  boost::shared_ptr<void> m_owner = boost::make_shared<int>(0);
};

TEST(PendingRequests, AgreesWithAMapUnderPutsTakesAndForgets) {
  // Few keys at a time now and then, so the table empties often and a request
  // waits alone; many at other times, so runs of colliding entries form and
  // are cut often; large keys too, so the hash spreads the whole range.
  for (const std::uint64_t spread : {3u, 300u}) {
    std::mt19937_64 random(7);
    Records records;
    PendingRequests table;
    std::map<std::int64_t, IrpRecord*> model;
    auto key = [&random, spread] {
      const std::int64_t k = static_cast<std::int64_t>(random() % spread) + 1;
      return random() % 4 == 0 ? k << 40 : k;
    };
    for (int step = 0; step < 200000; ++step) {
      const std::int64_t k = key();
      switch (random() % 3) {
        case 0: {
          IrpRecord* r = records.Make();
          table.Put(k, WaitingRequest{r, records.Owner()});
          model[k] = r;
          break;
        }
        case 1: {
          auto it = model.find(k);
          IrpRecord* const expected = it == model.end() ? nullptr : it->second;
          if (it != model.end()) model.erase(it);
          const WaitingRequest taken = table.Take(k);
          ASSERT_EQ(taken.record, expected) << "step " << step;
          if (expected) {
            ASSERT_EQ(taken.owner, records.Owner()) << "step " << step;
          }
          break;
        }
        default: {
          // Forgets only the very record it is given.
          auto it = model.find(k);
          table.Forget(k, records.Make());
          if (it != model.end() && random() % 2) {
            table.Forget(k, it->second);
            model.erase(it);
          }
        }
      }
      ASSERT_EQ(table.size(), model.size()) << "step " << step;
    }
    for (const auto& [k, r] : model) EXPECT_EQ(table.Take(k).record, r);
    EXPECT_TRUE(table.empty());
  }
}

TEST(PendingRequests, ARequestWaitingAloneJoinsTheTableWhenAnotherComes) {
  Records records;
  PendingRequests table;
  IrpRecord* first = records.Make();
  IrpRecord* second = records.Make();
  IrpRecord* third = records.Make();
  table.Put(5, {first, records.Owner()});
  EXPECT_EQ(table.Take(6).record, nullptr);  // another key finds nothing
  EXPECT_EQ(table.size(), 1u);
  table.Put(5, {second, records.Owner()});  // the same key replaces it
  EXPECT_EQ(table.size(), 1u);
  table.Put(9, {third, records.Owner()});  // a second key: both in the table
  EXPECT_EQ(table.size(), 2u);
  table.Forget(5, first);  // replaced already: nothing to forget
  EXPECT_EQ(table.Take(5).record, second);
  EXPECT_EQ(table.Take(9).record, third);
  EXPECT_TRUE(table.empty());
}

TEST(PendingRequests, ClearForgetsEveryRequestAndTheTableWorksAfter) {
  Records records;
  PendingRequests table;
  table.Put(5, {records.Make(), records.Owner()});
  for (std::int64_t k = 6; k < 100; ++k) table.Put(k, {records.Make(), records.Owner()});
  table.Clear();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.Take(5).record, nullptr);
  IrpRecord* again = records.Make();
  table.Put(5, {again, records.Owner()});
  EXPECT_EQ(table.Take(5).record, again);
  table.Put(7, {again, records.Owner()});
  table.Clear();  // clears a request waiting alone too
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Take(7).record, nullptr);
}

}  // namespace
