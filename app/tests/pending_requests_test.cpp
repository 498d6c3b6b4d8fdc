// The store's table of requests waiting for their completion, against an
// ordered map doing the same: keys that collide and wrap round the table, and
// removals from the middle of a run of them.
#include "app/pending_requests.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include <boost/weak_ptr.hpp>

namespace {

TEST(PendingRequests, AgreesWithAMapUnderPutsTakesAndForgets) {
  std::mt19937_64 random(7);
  PendingRequests table;
  std::map<std::int64_t, IrpRecordPtr> model;
  // Few distinct keys, so runs of colliding entries form and are cut often;
  // large ones too, so the hash spreads the whole range.
  auto key = [&random] {
    const std::int64_t k = static_cast<std::int64_t>(random() % 300) + 1;
    return random() % 4 == 0 ? k << 40 : k;
  };
  for (int step = 0; step < 200000; ++step) {
    const std::int64_t k = key();
    switch (random() % 3) {
      case 0: {
        IrpRecordPtr r = MakeIrpRecord();
        r->irpId = static_cast<std::uint64_t>(k);
        table.Put(k, r);
        model[k] = r;
        break;
      }
      case 1: {
        auto it = model.find(k);
        const IrpRecordPtr expected = it == model.end() ? IrpRecordPtr() : it->second;
        if (it != model.end()) model.erase(it);
        ASSERT_EQ(table.Take(k), expected) << "step " << step;
        break;
      }
      default: {
        // Forgets only the very record it is given.
        auto it = model.find(k);
        const IrpRecordPtr other = MakeIrpRecord();
        table.Forget(k, other.get());
        if (it != model.end() && random() % 2) {
          table.Forget(k, it->second.get());
          model.erase(it);
        }
      }
    }
    ASSERT_EQ(table.size(), model.size()) << "step " << step;
  }
  for (const auto& [k, r] : model) EXPECT_EQ(table.Take(k), r);
  EXPECT_TRUE(table.empty());
}

TEST(PendingRequests, ClearReleasesTheRequestsAndTheTableWorksAfter) {
  PendingRequests table;
  boost::weak_ptr<IrpRecord> held;
  {
    IrpRecordPtr r = MakeIrpRecord();
    held = r;
    table.Put(5, r);
    for (std::int64_t k = 6; k < 100; ++k) table.Put(k, MakeIrpRecord());
  }
  EXPECT_FALSE(held.expired());
  table.Clear();
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.Take(5));
  const IrpRecordPtr again = MakeIrpRecord();
  table.Put(5, again);
  EXPECT_EQ(table.Take(5), again);
}

}  // namespace
