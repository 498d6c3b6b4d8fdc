// The record's compact fields: shared port names, the comment kept only when
// set, the data bytes in or beside the record, and records packed in blocks.
#include <gtest/gtest.h>

#include <vector>

#include "app/irp_record.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PortName, OneSharedNamePerTextComparedAsItIs) {
  const std::size_t before = PortName::InternedCount();
  {
    PortName a = L"COM7-test";
    const PortName b = std::wstring(L"COM7-test");
    const PortName c = L"com7-test";
    EXPECT_EQ(PortName::InternedCount(), before + 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.c_str(), b.c_str()) << "the same text is held once";
    EXPECT_FALSE(a == c) << "names are compared as they are, case included";
    EXPECT_EQ(a, L"COM7-test");
    EXPECT_EQ(a, std::wstring(L"COM7-test"));
    a = L"";
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.str(), L"");
  }
  EXPECT_EQ(PortName::InternedCount(), before) << "a name goes with its last user";
}

TEST(RecordComment, HoldsTextOnlyWhenSet) {
  RecordComment c;
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.str(), L"");
  c = L"a;<b>";
  RecordComment copy = c;
  c = std::wstring();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(copy, L"a;<b>");
}

TEST(RecordBytes, ReadsAndChangesLikeAByteVector) {
  for (std::size_t n : {0u, 1u, 8u, 9u, 64u, 1000u}) {
    Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + 1);
    RecordBytes b = v;
    EXPECT_EQ(b, v) << n;
    RecordBytes copy = b;
    b.resize(n + 3);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)), v) << n;
    EXPECT_EQ(Bytes(b.end() - 3, b.end()), Bytes(3, 0)) << n;
    b.resize(n / 2);
    EXPECT_EQ(b, Bytes(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2))) << n;
    EXPECT_EQ(copy, v) << n;
    // Assigning a part of its own bytes.
    copy.assign(copy.begin() + static_cast<std::ptrdiff_t>(n / 2), copy.end());
    EXPECT_EQ(copy, Bytes(v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.end())) << n;
  }
}

TEST(PackedIrpRecord, DataIsZeroedAndLivesAsLongAsItsRecord) {
  std::vector<IrpRecordPtr> records;
  for (std::size_t i = 0; i < 5000; ++i) {
    records.push_back(MakePackedIrpRecord(i % 3 == 0 ? 1 : i % 3 == 1 ? 64 : 200));
    EXPECT_EQ(records.back()->data, Bytes(records.back()->data.size(), 0)) << i;
    std::fill(records.back()->data.begin(), records.back()->data.end(), std::uint8_t(i));
    records.back()->port = i % 2 ? L"COM1" : L"COM12";
  }
  records.back()->comment = L"kept";
  // Moved out of its record, the data must not stay in the record's block.
  RecordBytes moved = std::move(records[1]->data);
  const IrpRecordPtr kept = records[4000];
  records.clear();  // every block but the kept record's goes
  EXPECT_EQ(kept->data, Bytes(64, std::uint8_t(4000)));
  EXPECT_EQ(kept->port, L"COM12");
  EXPECT_EQ(moved, Bytes(64, std::uint8_t(1)));
  // Large data takes its own allocation.
  const IrpRecordPtr large = MakePackedIrpRecord(100000);
  EXPECT_EQ(large->data, Bytes(100000, 0));
}

}  // namespace
