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

TEST(RecordComment, TextGoesWithItsRecordWhereverTheRecordWasMade) {
  const std::size_t before = RecordComment::HeldCount();
  {
    std::vector<IrpRecordPtr> records;
    for (int i = 0; i < 300; ++i) records.push_back(i % 2 ? MakePackedIrpRecord(i % 5) : MakeIrpRecord());
    for (int i = 0; i < 300; i += 3) records[i]->comment = L"note " + std::to_wstring(i);
    EXPECT_EQ(RecordComment::HeldCount(), before + 100);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(records[i]->comment, i % 3 ? L"" : L"note " + std::to_wstring(i)) << i;
    // Taken over, assigned its own text, cleared: each comment keeps to its own.
    RecordComment moved = std::move(records[3]->comment);
    EXPECT_EQ(moved, L"note 3");
    EXPECT_TRUE(records[3]->comment.empty());
    records[6]->comment = std::wstring_view(records[6]->comment.str()).substr(5);
    EXPECT_EQ(records[6]->comment, L"6");
    records[9]->comment = L"";
    EXPECT_TRUE(records[9]->comment.empty());
    EXPECT_EQ(records[12]->comment, L"note 12");
  }
  // The block this thread is filling is held until it is full: fill it.
  for (int i = 0; i < 2000; ++i) MakePackedIrpRecord(1);
  EXPECT_EQ(RecordComment::HeldCount(), before) << "a comment's text goes with its record";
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
