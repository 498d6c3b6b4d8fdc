// The records of the view drain benchmarks: reads and writes of a typical size
// on COM1, each completion after its request, stored in the test document.
#pragma once

#include <cstdint>

#include "app/irp_store.h"
#include "views/tests/view_test_support.h"

namespace benchdrain {

// Stores `count` records; the requests alternate between runs of reads and of
// writes, `runBit` (a power of two) records long.
inline void StoreReadsAndWrites(view_testing::TestDocument& doc, int count, int runBit) {
  for (int i = 0; i < count; ++i) {
    IrpRecordPtr r = MakeIrpRecord();
    r->time = 133500000000000000ull + static_cast<std::uint64_t>(i) * 10000;
    r->majorFunction = (i & runBit) ? 3 : 4;
    r->completed = (i & 1) != 0;
    r->irpId = static_cast<std::uint64_t>(i) / 2 + 1;
    r->data.assign(16 + i % 48, static_cast<std::uint8_t>('a' + i % 26));
    r->port = L"COM1";
    doc.store.Add(r);
  }
}

}  // namespace benchdrain
