// Comparing two sessions without a display: equality of records, the aligned
// lines (against the full longest-common-subsequence table on small inputs),
// cancel and progress, steps between differences, search with wrap, details.
#include <gtest/gtest.h>

#include <random>

#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "views/compare.h"
#include "views/sequence_align.h"
#include "views/tests/test_support.h"

using testing_support::kMs;
using testing_support::kStart;
using testing_support::MakeRecord;
using testing_support::PinnedFormat;

namespace {

using namespace testing_support::request_names;
constexpr std::uint32_t kSetBaudRate = IOCTL_SERIAL_SET_BAUD_RATE;

using Bytes = std::vector<std::uint8_t>;
using Records = std::vector<IrpRecordPtr>;

IrpRecordPtr Rec(std::uint32_t major, bool completed, Bytes data = {}, std::uint32_t number = 0,
                 std::uint32_t status = 0, std::uint32_t ioctl = 0) {
  return MakeRecord(number, kStart + number * kMs, major, ioctl, status, completed, std::move(data), L"COM1");
}

Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// A session's records renumbered in order, as a store would.
Records Numbered(Records records) {
  std::uint32_t n = 0;
  for (IrpRecordPtr& r : records) r->number = n++;
  return records;
}

DiffResult Compare(const Records& a, const Records& b) {
  std::atomic<bool> cancel{false};
  DiffResult result;
  EXPECT_TRUE(CompareSnapshots(a, b, cancel, {}, result));
  return result;
}

std::vector<DiffKind> Kinds(const std::vector<DiffRow>& rows) {
  std::vector<DiffKind> kinds;
  for (const DiffRow& r : rows) kinds.push_back(r.kind);
  return kinds;
}

std::size_t CountKind(const DiffResult& r, DiffKind kind) {
  std::size_t n = 0;
  for (const DiffRow& row : r.rowsA) n += row.kind == kind;
  return n;
}

// The alignment as the full table of R x C cells describes it, over the
// sequences reversed behind a sentinel, with its backtrack; where the table
// leaves the step open (equal neighbours, a diagonal one less, unequal items),
// the record of the first side is shown alone. Small inputs only.
DiffResult TableOracle(const Records& recordsA, const Records& recordsB) {
  std::vector<DiffItem> a{DiffItem{}};
  std::vector<DiffItem> b{DiffItem{}};
  for (auto it = recordsA.rbegin(); it != recordsA.rend(); ++it) a.push_back(MakeDiffItem(*it));
  for (auto it = recordsB.rbegin(); it != recordsB.rend(); ++it) b.push_back(MakeDiffItem(*it));
  const std::size_t R = a.size();
  const std::size_t C = b.size();
  std::vector<std::vector<int>> c(R, std::vector<int>(C, 0));
  for (std::size_t i = 1; i < R; ++i) {
    for (std::size_t j = 1; j < C; ++j) {
      c[i][j] = ItemsEqual(a[i], b[j]) ? c[i - 1][j - 1] + 1 : std::max(c[i][j - 1], c[i - 1][j]);
    }
  }
  DiffResult out;
  const auto row = [](const DiffItem& item, DiffKind kind) { return DiffRow{item.text, item.record, kind}; };
  std::size_t i = R - 1;
  std::size_t j = C - 1;
  for (;;) {
    if (i == 0 && j == 0) break;
    if (i == 0) {
      out.rowsA.push_back(DiffRow{});
      out.rowsB.push_back(row(b[j--], DIFF_ONE_SIDE));
    } else if (j == 0 || (!ItemsEqual(a[i], b[j]) && c[i][j - 1] < c[i - 1][j])) {
      out.rowsA.push_back(row(a[i--], DIFF_ONE_SIDE));
      out.rowsB.push_back(DiffRow{});
    } else if (ItemsEqual(a[i], b[j])) {
      out.rowsA.push_back(row(a[i--], DIFF_SAME));
      out.rowsB.push_back(row(b[j--], DIFF_SAME));
    } else if (c[i][j - 1] > c[i - 1][j]) {
      out.rowsA.push_back(DiffRow{});
      out.rowsB.push_back(row(b[j--], DIFF_ONE_SIDE));
    } else if (c[i - 1][j - 1] == c[i][j]) {
      out.rowsA.push_back(row(a[i--], DIFF_CHANGED));
      out.rowsB.push_back(row(b[j--], DIFF_CHANGED));
    } else {
      out.rowsA.push_back(row(a[i--], DIFF_ONE_SIDE));
      out.rowsB.push_back(DiffRow{});
    }
  }
  return out;
}

// What every alignment must hold, whichever longest subsequence it chose.
void ExpectWellFormed(const DiffResult& r, const Records& a, const Records& b) {
  ASSERT_EQ(r.rowsA.size(), r.rowsB.size());
  Records shownA;
  Records shownB;
  for (std::size_t k = 0; k < r.Lines(); ++k) {
    const DiffRow& x = r.rowsA[k];
    const DiffRow& y = r.rowsB[k];
    if (x.record) shownA.push_back(x.record);
    if (y.record) shownB.push_back(y.record);
    switch (x.kind) {
      case DIFF_SAME:
        EXPECT_EQ(y.kind, DIFF_SAME) << k;
        ASSERT_TRUE(x.record && y.record) << k;
        EXPECT_TRUE(ItemsEqual(MakeDiffItem(x.record), MakeDiffItem(y.record))) << k;
        break;
      case DIFF_CHANGED:
        EXPECT_EQ(y.kind, DIFF_CHANGED) << k;
        ASSERT_TRUE(x.record && y.record) << k;
        // A changed pair of equal records would have made the subsequence longer.
        EXPECT_FALSE(ItemsEqual(MakeDiffItem(x.record), MakeDiffItem(y.record))) << k;
        break;
      case DIFF_ONE_SIDE:
        EXPECT_EQ(y.kind, DIFF_ONE_SIDE) << k;
        EXPECT_NE(x.record == nullptr, y.record == nullptr) << k;
        break;
      default:
        ADD_FAILURE() << "kind " << x.kind << " at " << k;
    }
    EXPECT_EQ(x.text, RecordLineText(x.record.get())) << k;
  }
  EXPECT_EQ(shownA, a);
  EXPECT_EQ(shownB, b);
  // Changed lines only inside a stretch between common lines where both sides
  // hold records of their own: such a stretch's changed lines come first, as
  // many as the shorter side has.
  std::size_t k = 0;
  while (k < r.Lines()) {
    if (r.rowsA[k].kind == DIFF_SAME) {
      ++k;
      continue;
    }
    std::size_t onlyA = 0;
    std::size_t onlyB = 0;
    std::size_t changed = 0;
    std::size_t end = k;
    for (; end < r.Lines() && r.rowsA[end].kind != DIFF_SAME; ++end) {
      if (r.rowsA[end].kind == DIFF_CHANGED) {
        EXPECT_EQ(onlyA + onlyB, 0u) << "a changed line after a one-sided one at " << end;
        ++changed;
      } else if (r.rowsA[end].record) {
        ++onlyA;
      } else {
        ++onlyB;
      }
    }
    EXPECT_TRUE(onlyA == 0 || onlyB == 0) << "one-sided runs of both sides left unpaired before " << end;
    k = end;
  }
}

TEST(CompareTexts, LineTextIsFunctionCodeDirectionAndStatusBackToBack) {
  EXPECT_EQ(RecordLineText(Rec(kWrite, false).get()), L"IRP_MJ_WRITEDOWNSTATUS_SUCCESS");
  EXPECT_EQ(RecordLineText(Rec(kDeviceControl, true, {}, 0, 0, kSetBaudRate).get()),
            L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE)UPSTATUS_SUCCESS");
  EXPECT_EQ(RecordLineText(Rec(kRead, true, {}, 0, kCancelled).get()), L"IRP_MJ_READUPSTATUS_CANCELLED");
  EXPECT_EQ(RecordLineText(nullptr), L"");
}

TEST(CompareTexts, RowTextIsNumberFunctionAndDirection) {
  EXPECT_EQ(RecordRowText(Rec(kRead, true, {}, 17).get()), L"17 - IRP_MJ_READ - UP");
  EXPECT_EQ(RecordRowText(Rec(kDeviceControl, false, {}, 3, 0, kSetBaudRate).get()),
            L"3 - IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE) - DOWN");
  EXPECT_EQ(RecordRowText(nullptr), L"");
}

TEST(CompareEquality, TimeNumberPortAndCommentAreIgnored) {
  const IrpRecordPtr base = MakeRecord(5, kStart, kWrite, 0, 0, false, {'a', 'b'}, L"COM1");
  struct Case {
    const char* what;
    IrpRecordPtr other;
    bool equal;
  };
  const Case cases[] = {
      {"time", MakeRecord(5, kStart + 99 * kMs, kWrite, 0, 0, false, {'a', 'b'}, L"COM1"), true},
      {"number", MakeRecord(77, kStart, kWrite, 0, 0, false, {'a', 'b'}, L"COM1"), true},
      {"port", MakeRecord(5, kStart, kWrite, 0, 0, false, {'a', 'b'}, L"COM9"), true},
      {"comment", MakeRecord(5, kStart, kWrite, 0, 0, false, {'a', 'b'}, L"COM1", L"note"), true},
      {"data", MakeRecord(5, kStart, kWrite, 0, 0, false, {'a', 'c'}, L"COM1"), false},
      {"data length", MakeRecord(5, kStart, kWrite, 0, 0, false, {'a'}, L"COM1"), false},
      {"direction", MakeRecord(5, kStart, kWrite, 0, 0, true, {'a', 'b'}, L"COM1"), false},
      {"status", MakeRecord(5, kStart, kWrite, 0, kCancelled, false, {'a', 'b'}, L"COM1"), false},
      {"function", MakeRecord(5, kStart, kRead, 0, 0, false, {'a', 'b'}, L"COM1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemsEqual(MakeDiffItem(base), MakeDiffItem(c.other)), c.equal) << c.what;
    const DiffResult r = Compare({base}, {c.other});
    ASSERT_EQ(r.Lines(), 1u) << c.what;
    EXPECT_EQ(r.rowsA[0].kind, c.equal ? DIFF_SAME : DIFF_CHANGED) << c.what;
  }
}

TEST(CompareEquality, OpensOfDifferentProcessesAreEqual) {
  const IrpRecordPtr a = Rec(kCreate, true, Utf16(u"/usr/bin/python3"));
  const IrpRecordPtr b = Rec(kCreate, true, Utf16(u"/usr/bin/minicom"));
  EXPECT_TRUE(ItemsEqual(MakeDiffItem(a), MakeDiffItem(b)));
  const DiffResult r = Compare({a, Rec(kClose, true)}, {b, Rec(kClose, true)});
  EXPECT_EQ(Kinds(r.rowsA), (std::vector<DiffKind>{DIFF_SAME, DIFF_SAME}));
}

TEST(CompareEquality, CodesWithoutANameCompareByTheirNumber) {
  // Neither code has a name, so both line texts leave it out.
  const IrpRecordPtr major40 = Rec(40, false);
  const IrpRecordPtr major41 = Rec(41, false);
  ASSERT_EQ(RecordLineText(major40.get()), RecordLineText(major41.get()));
  EXPECT_FALSE(ItemsEqual(MakeDiffItem(major40), MakeDiffItem(major41)));
  EXPECT_TRUE(ItemsEqual(MakeDiffItem(major40), MakeDiffItem(Rec(40, false))));

  const IrpRecordPtr ioctlA = Rec(kDeviceControl, false, {}, 0, 0, 0x00AA0000);
  const IrpRecordPtr ioctlB = Rec(kDeviceControl, false, {}, 0, 0, 0x00BB0000);
  ASSERT_EQ(RecordLineText(ioctlA.get()), RecordLineText(ioctlB.get()));
  EXPECT_FALSE(ItemsEqual(MakeDiffItem(ioctlA), MakeDiffItem(ioctlB)));

  const DiffResult r = Compare({major40, ioctlA}, {major41, ioctlB});
  EXPECT_EQ(Kinds(r.rowsA), (std::vector<DiffKind>{DIFF_CHANGED, DIFF_CHANGED}));
}

TEST(CompareAlignment, IdenticalSessionsAreAllSameAndHaveNoDifference) {
  const Records a = Numbered({Rec(kCreate, false), Rec(kCreate, true, Utf16(u"x")), Rec(kWrite, false, {'h', 'i'}),
                              Rec(kWrite, true), Rec(kClose, false), Rec(kClose, true)});
  Records b;
  for (const IrpRecordPtr& r : a)
    b.push_back(MakeRecord(r->number, r->time + kMs, r->majorFunction, r->ioControlCode, r->status, r->completed,
                           r->data, L"COM2"));
  const DiffResult r = Compare(a, b);
  EXPECT_EQ(Kinds(r.rowsA), std::vector<DiffKind>(a.size(), DIFF_SAME));
  EXPECT_EQ(Kinds(r.rowsB), std::vector<DiffKind>(a.size(), DIFF_SAME));
  for (std::size_t k = 0; k < r.Lines(); ++k) EXPECT_FALSE(r.IsDifferenceLine(k));
  EXPECT_EQ(NextDifference(r, -1), std::nullopt);
  EXPECT_EQ(NextDifference(r, 2), std::nullopt);
  EXPECT_EQ(PreviousDifference(r, 5), std::nullopt);
  ExpectWellFormed(r, a, b);
}

TEST(CompareAlignment, AgainstAnEmptySessionEveryLineIsOneSidedOnItsSide) {
  const Records a = Numbered({Rec(kCreate, false), Rec(kWrite, false, {'1'}), Rec(kWrite, true)});
  for (bool emptyFirst : {false, true}) {
    const DiffResult r = emptyFirst ? Compare({}, a) : Compare(a, {});
    const std::vector<DiffRow>& full = emptyFirst ? r.rowsB : r.rowsA;
    const std::vector<DiffRow>& empty = emptyFirst ? r.rowsA : r.rowsB;
    ASSERT_EQ(r.Lines(), a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(full[k].kind, DIFF_ONE_SIDE);
      EXPECT_EQ(full[k].record, a[k]);
      EXPECT_EQ(empty[k].kind, DIFF_ONE_SIDE);
      EXPECT_EQ(empty[k].record, nullptr);
      EXPECT_TRUE(empty[k].text.empty());
      EXPECT_TRUE(r.IsDifferenceLine(k));
    }
  }
  DiffResult none = Compare({}, {});
  EXPECT_EQ(none.Lines(), 0u);
}

TEST(CompareAlignment, DifferentWriteDataGivesOneChangedLine) {
  const Records a = Numbered(
      {Rec(kCreate, true, Utf16(u"p")), Rec(kWrite, false, {'A', 'T', '\r'}), Rec(kWrite, true), Rec(kClose, true)});
  const Records b = Numbered({Rec(kCreate, true, Utf16(u"q")), Rec(kWrite, false, {'A', 'T', 'Z', '\r'}),
                              Rec(kWrite, true), Rec(kClose, true)});
  const DiffResult r = Compare(a, b);
  EXPECT_EQ(Kinds(r.rowsA), (std::vector<DiffKind>{DIFF_SAME, DIFF_CHANGED, DIFF_SAME, DIFF_SAME}));
  EXPECT_EQ(r.rowsA[1].text, r.rowsB[1].text);
  EXPECT_EQ(r.rowsA[1].record, a[1]);
  EXPECT_EQ(r.rowsB[1].record, b[1]);
  EXPECT_EQ(NextDifference(r, -1), 1u);
  ExpectWellFormed(r, a, b);
}

TEST(CompareAlignment, TwoRecordsInOppositeOrderAreAllShown) {
  // The table's backtrack would stop at once here and show no line at all.
  const Records a = Numbered({Rec(kRead, false), Rec(kWrite, false)});
  const Records b = Numbered({Rec(kWrite, false), Rec(kRead, false)});
  const DiffResult r = Compare(a, b);
  EXPECT_EQ(CountKind(r, DIFF_SAME), 1u);
  ExpectWellFormed(r, a, b);
  ExpectWellFormed(TableOracle(a, b), a, b);
}

TEST(CompareAlignment, RandomSessionsWithManyRepeatsMatchTheTable) {
  // A handful of distinct records, so that traffic repeats as serial polling does.
  const std::vector<std::function<IrpRecordPtr()>> kinds = {
      [] {
        return Rec(kWrite, false, {0x01, 0x03});
      },
      [] { return Rec(kWrite, true); },
      [] { return Rec(kRead, false); },
      [] {
        return Rec(kRead, true, {0x01, 0x03, 0x02});
      },
      [] {
        return Rec(kRead, true, {0x01, 0x83});
      },
      [] { return Rec(kCreate, true, Utf16(u"a")); },
      [] { return Rec(kCreate, true, Utf16(u"b")); },
      [] { return Rec(kRead, true, {}, 0, kCancelled); },
      [] { return Rec(kDeviceControl, false, {}, 0, 0, kSetBaudRate); },
  };
  std::mt19937 random(20261215);
  for (int round = 0; round < 400; ++round) {
    const std::size_t alphabet = 2 + random() % (kinds.size() - 1);
    const auto draw = [&] { return kinds[random() % alphabet](); };
    Records a;
    const std::size_t n = random() % 40;
    for (std::size_t i = 0; i < n; ++i) a.push_back(draw());
    // The second session: the first with some records changed, dropped or added.
    Records b;
    for (const IrpRecordPtr& r : a) {
      switch (random() % 8) {
        case 0:
          break;
        case 1:
          b.push_back(draw());
          break;
        case 2:
          b.push_back(draw());
          b.push_back(MakeRecord(0, 0, r->majorFunction, r->ioControlCode, r->status, r->completed, r->data, L"X"));
          break;
        default:
          b.push_back(MakeRecord(0, 0, r->majorFunction, r->ioControlCode, r->status, r->completed, r->data, L"X"));
      }
    }
    if (round % 7 == 0) {
      b.clear();
      for (std::size_t i = random() % 30; i > 0; --i) b.push_back(draw());
    }
    a = Numbered(a);
    b = Numbered(b);
    SCOPED_TRACE("round " + std::to_string(round));
    const DiffResult r = Compare(a, b);
    const DiffResult oracle = TableOracle(a, b);
    EXPECT_EQ(CountKind(r, DIFF_SAME), CountKind(oracle, DIFF_SAME));
    ExpectWellFormed(r, a, b);
    ExpectWellFormed(oracle, a, b);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(CompareAlignment, ACancelledCompareBuildsNoRowsAndReportsNothing) {
  Records a;
  Records b;
  for (int i = 0; i < 2000; ++i) {
    a.push_back(Rec(kWrite, false, {static_cast<std::uint8_t>(i % 7)}));
    b.push_back(Rec(kWrite, false, {static_cast<std::uint8_t>(i % 5)}));
  }
  std::atomic<bool> cancel{true};
  std::vector<int> progress;
  DiffResult result;
  result.rowsA.resize(3);
  EXPECT_FALSE(CompareSnapshots(
      a, b, cancel, [&](int p) { progress.push_back(p); }, result));
  EXPECT_EQ(result.Lines(), 0u);
  EXPECT_TRUE(result.rowsB.empty());
  EXPECT_TRUE(progress.empty());

  // Not cancelled: the progress grows to 100.
  cancel = false;
  EXPECT_TRUE(CompareSnapshots(
      a, b, cancel, [&](int p) { progress.push_back(p); }, result));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  ExpectWellFormed(result, a, b);
}

TEST(CompareAlignment, SparseSymbolsAlignAsDenseOnes) {
  const std::vector<std::uint32_t> a = {0xFFFFFFF0u, 7, 0x80000000u, 7, 3};
  const std::vector<std::uint32_t> b = {7, 0x80000000u, 0xFFFFFFF0u, 3};
  std::atomic<bool> cancel{false};
  SequenceAlignment alignment;
  ASSERT_TRUE(AlignSequences(a, b, cancel, {}, alignment));
  EXPECT_EQ(alignment.commonLength, 3u);  // 7, 0x80000000, 3
  EXPECT_EQ(alignment.inCommonA, (std::vector<std::uint8_t>{0, 1, 1, 0, 1}));
  EXPECT_EQ(alignment.inCommonB, (std::vector<std::uint8_t>{1, 1, 0, 1}));
}

// Lines: 0 same, 1-2 differences, 3 same, 4 difference, 5 same.
DiffResult Pattern() {
  const Records a = Numbered({Rec(kCreate, false), Rec(kWrite, false, {'x'}), Rec(kWrite, false, {'y'}),
                              Rec(kRead, false), Rec(kWrite, false, {'z'}), Rec(kClose, false)});
  const Records b = Numbered({Rec(kCreate, false), Rec(kWrite, false, {0xAB}), Rec(kWrite, false, {0xCD}),
                              Rec(kRead, false), Rec(kClose, false)});
  return Compare(a, b);
}

TEST(CompareNavigation, NextAndPreviousSkipTheRunTheyStartIn) {
  const DiffResult r = Pattern();
  ASSERT_EQ(r.Lines(), 6u);
  ASSERT_EQ(Kinds(r.rowsA),
            (std::vector<DiffKind>{DIFF_SAME, DIFF_CHANGED, DIFF_CHANGED, DIFF_SAME, DIFF_ONE_SIDE, DIFF_SAME}));
  struct Case {
    long mark;
    std::optional<std::size_t> next;
    std::optional<std::size_t> previous;
  };
  const Case cases[] = {
      {-1, 1, std::nullopt}, {0, 1, std::nullopt}, {1, 4, std::nullopt}, {2, 4, std::nullopt}, {3, 4, 2},
      {4, std::nullopt, 2},  {5, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextDifference(r, c.mark), c.next) << c.mark;
    EXPECT_EQ(PreviousDifference(r, c.mark), c.previous) << c.mark;
  }
}

TEST(CompareFind, WrapsPastTheEndInEitherDirection) {
  PinnedFormat format(0, 16, 16);
  const DiffResult r = Pattern();
  FindOptions options{L"IRP_MJ_CREATE", false, false, false};
  // Found only in the line above the selection, searching down: wraps.
  std::vector<int> progress;
  std::optional<FindHit> hit = FindDifferenceLine(r, 2, options, [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line, 0u);
  EXPECT_TRUE(hit->wrapped);
  EXPECT_EQ(progress.back(), 100 * 1 / 3);  // the wrapped stretch 0..2 stopped at its first line
  // Without a selection, from the top, no wrap.
  hit = FindDifferenceLine(r, -1, options, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line, 0u);
  EXPECT_FALSE(hit->wrapped);
  // Upwards, below the selection only: wraps from the end.
  options = FindOptions{L"irp_mj_close", false, false, true};
  hit = FindDifferenceLine(r, 2, options, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line, 5u);
  EXPECT_TRUE(hit->wrapped);
  // Case and whole word.
  options = FindOptions{L"irp_mj_close", false, true, false};
  EXPECT_FALSE(FindDifferenceLine(r, -1, options, {}));
  options = FindOptions{L"IRP_M", true, true, false};
  EXPECT_FALSE(FindDifferenceLine(r, -1, options, {}));
  // A text of the second side only: its data 0xCD.
  options = FindOptions{L"cd", false, false, false};
  hit = FindDifferenceLine(r, 0, options, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line, 2u);
  EXPECT_FALSE(hit->wrapped);
  options.text = L"no such text";
  EXPECT_FALSE(FindDifferenceLine(r, 3, options, {}));
}

// Lines whose details tell them apart; the rows are set directly, so that the
// search is pinned whatever the alignment would make of them.
//   0: an open by "python3" on COM1      | an open by "minicom" on COM2
//   1: a write of 'x'                    | a write of 0xAB on COM2
//   2: (empty)                           | a completed read, comment "ports"
//   3: a read, comment "port:"           | (empty)
//   4: set baud rate 9600                | set baud rate 9600
//   5: a cancelled write, comment "COM9 at the end port" | a completed write on COM2
//   6: a close, comment "MÜNCHEN"         | a close on COM2
DiffResult FindLines() {
  const auto side = [](std::uint32_t number, std::uint32_t major, bool completed, Bytes data, std::wstring port,
                       std::wstring comment = L"", std::uint32_t status = 0, std::uint32_t ioctl = 0) {
    return DiffRow{L"",
                   MakeRecord(number, kStart + number * kMs, major, ioctl, status, completed, std::move(data),
                              std::move(port), std::move(comment)),
                   DIFF_CHANGED};
  };
  DiffResult r;
  r.rowsA = {side(0, kCreate, true, Utf16(u"python3"), L"COM1"),
             side(1, kWrite, false, {'x'}, L"COM1"),
             DiffRow{},
             side(3, kRead, false, {}, L"COM1", L"port:"),
             side(4, kDeviceControl, false, {0x80, 0x25, 0, 0}, L"COM1", L"", 0, kSetBaudRate),
             side(5, kWrite, true, {}, L"COM1", L"COM9 at the end port", kCancelled),
             side(6, kClose, false, {}, L"COM1", L"M\u00dcNCHEN")};
  r.rowsB = {side(10, kCreate, true, Utf16(u"minicom"), L"COM2"),
             side(11, kWrite, false, {0xAB}, L"COM2"),
             side(12, kRead, true, {}, L"COM2", L"ports"),
             DiffRow{},
             side(14, kDeviceControl, false, {0x80, 0x25, 0, 0}, L"COM2", L"", 0, kSetBaudRate),
             side(15, kWrite, true, {}, L"COM2"),
             side(16, kClose, false, {}, L"COM2")};
  return r;
}

// Which line a search lands on, by text, options, direction and selection.
TEST(CompareFind, LandsOnTheLineTheOptionsAndSelectionGive) {
  PinnedFormat format(0, 16, 16);
  const DiffResult r = FindLines();
  struct Case {
    std::wstring text;
    bool wholeWord;
    bool matchCase;
    bool up;
    long mark;
    std::optional<std::size_t> line;  // empty: not found
    bool wrapped;
  };
  const std::optional<std::size_t> none;
  const Case cases[] = {
      // Direction, wrap and no selection.
      {L"IRP_MJ_WRITE", false, false, false, -1, 1, false},
      {L"IRP_MJ_WRITE", false, false, false, 1, 5, false},
      {L"IRP_MJ_WRITE", false, false, false, 5, 1, true},
      {L"IRP_MJ_WRITE", false, false, true, 5, 1, false},
      {L"IRP_MJ_WRITE", false, false, true, 1, 5, true},
      {L"IRP_MJ_WRITE", false, false, true, -1, 5, false},
      // The only occurrence in the selected line: found again after the wrap.
      {L"python3", false, false, false, 0, 0, true},
      {L"python3", false, false, true, 0, 0, true},
      // The second side is searched when the first, holding a record, has no hit.
      {L"minicom", false, false, false, -1, 0, false},
      {L"ab", false, false, false, 0, 1, false},
      // Whole words: "ports" is none, "port:" and "port" at the end are.
      {L"port", false, false, false, -1, 2, false},
      {L"port", true, false, false, -1, 3, false},
      {L"port", true, false, false, 3, 5, false},
      {L"port", true, false, false, 5, 3, true},
      {L"port", true, false, true, 3, 5, true},
      {L"IRP_M", true, false, false, -1, none, false},
      {L"IRP_MJ_CLOSE", true, false, false, -1, 6, false},
      // Letter case.
      {L"com2", false, false, false, -1, 0, false},
      {L"com2", false, true, false, -1, none, false},
      {L"COM2", false, true, true, 6, 5, false},
      {L"m\u00fcnchen", false, false, false, 2, 6, false},
      {L"m\u00fcnchen", false, true, false, 2, none, false},
      // Texts that run across the rows of the details.
      {L"up (status_cancelled)", false, false, false, -1, 5, false},
      {L"up (status_success)", false, false, false, 0, 2, false},
      {L"9600", false, false, false, -1, 4, false},
      // The empty text is in every line.
      {L"", false, false, false, 2, 3, false},
      {L"", false, false, true, -1, 6, false},
      {L"", false, false, false, 6, 0, true},
      // A mark past the end counts as the last line.
      {L"IRP_MJ_CREATE", false, false, false, 40, 0, true},
      {L"no such text", false, false, false, 3, none, false},
      {L"no such text", false, false, true, -1, none, false},
  };
  for (const Case& c : cases) {
    const FindOptions options{c.text, c.wholeWord, c.matchCase, c.up};
    const std::optional<FindHit> hit = FindDifferenceLine(r, c.mark, options, {});
    const std::string label = testing::PrintToString(c.text) + " word " + std::to_string(c.wholeWord) + " case " +
                              std::to_string(c.matchCase) + " up " + std::to_string(c.up) + " from " +
                              std::to_string(c.mark);
    ASSERT_EQ(hit.has_value(), c.line.has_value()) << label;
    // Taken one line at a time, as the window does between its events, the
    // search lands on the same line after searching as many.
    LineSearch search(r, c.mark, options);
    EXPECT_FALSE(search.Step(0)) << label;
    std::size_t lines = 1;
    while (!search.Step(1)) ++lines;
    ASSERT_EQ(search.Hit().has_value(), c.line.has_value()) << label;
    if (!hit) {
      EXPECT_EQ(lines, r.Lines()) << label;  // every line once, the selected one too
      continue;
    }
    EXPECT_EQ(hit->line, *c.line) << label;
    EXPECT_EQ(hit->wrapped, c.wrapped) << label;
    EXPECT_EQ(search.Hit()->line, *c.line) << label;
    EXPECT_EQ(search.Hit()->wrapped, c.wrapped) << label;
  }
}

// A line whose data runs over several slices of a search is searched a slice
// at a time, and finds what its whole details text holds: across the seams
// of the slices, after the dump, and on the second side. The long data is the
// record's own, or that of its pair, which an immediate character's details
// dump.
TEST(CompareFind, ALongDumpIsSearchedInSlicesAndFindsWhatItsWholeTextHolds) {
  PinnedFormat format(0, 16, 16);
  constexpr std::uint32_t kImmediateChar = IOCTL_SERIAL_IMMEDIATE_CHAR;
  Bytes data(40000, 0x11);
  // The last row of the first slice ends "ab cd", the first of the next begins "ef 12".
  const std::size_t seam = kSearchSliceBytes;
  data[seam - 2] = 0xAB;
  data[seam - 1] = 0xCD;
  data[seam] = 0xEF;
  data[seam + 1] = 0x12;
  const IrpRecordPtr write = MakeRecord(1, kStart, kWrite, 0, 0, false, data, L"COM1", L"tail note");
  const IrpRecordPtr charRequest = MakeRecord(1, kStart, kDeviceControl, kImmediateChar, 0, false, data, L"COM1");
  const IrpRecordPtr charCompletion =
      MakeRecord(2, kStart, kDeviceControl, kImmediateChar, 0, true, {0x42}, L"COM1", L"tail note");
  charCompletion->pair = charRequest;
  struct Fixture {
    const char* what;
    IrpRecordPtr longRecord;
  };
  const Fixture fixtures[] = {{"write", write}, {"immediate character's completion", charCompletion}};
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.what);
    DiffResult r;
    r.rowsA.push_back(DiffRow{L"", fixture.longRecord, DIFF_CHANGED});
    r.rowsB.push_back(
        DiffRow{L"", MakeRecord(2, kStart, kWrite, 0, 0, false, {0x42}, L"COM2", L"other side"), DIFF_CHANGED});
    const std::wstring wholeA = RecordDetailsText(r.rowsA[0].record);
    const std::wstring wholeB = RecordDetailsText(r.rowsB[0].record);
    // From the last row of the first slice into the first row of the next.
    const std::size_t seamFrom = wholeA.find(L"ab cd");
    const std::size_t seamTo = wholeA.find(L"ef 12");
    ASSERT_NE(seamFrom, std::wstring::npos);
    ASSERT_NE(seamTo, std::wstring::npos);
    const std::wstring acrossSeam = wholeA.substr(seamFrom, seamTo + 5 - seamFrom);
    ASSERT_NE(acrossSeam.find(L"\r\n"), std::wstring::npos);
    struct Case {
      std::wstring text;
      bool wholeWord;
      bool matchCase;
      bool found;
    };
    const Case cases[] = {
        {acrossSeam, false, false, true},
        {L"cd", true, false, true},  // a whole word at the end of a slice
        {L"ef", true, false, true},  // and at the start of the next
        {L"AB CD", false, false, true},
        {L"AB CD", false, true, false},
        {L"ab cd ef", false, false, false},  // a row break lies between
        {L"tail note", false, false, true},  // after the dump
        {L"other side", false, false, true},
        {L"11 11 11", false, false, true},
        {L"ef 1", true, false, false},  // "2" follows
        {L"no such text", false, false, false},
    };
    for (const Case& c : cases) {
      const FindOptions options{c.text, c.wholeWord, c.matchCase, false};
      const bool whole = TextMatches(wholeA, c.text, options) || TextMatches(wholeB, c.text, options);
      ASSERT_EQ(whole, c.found) << testing::PrintToString(c.text);
      std::vector<int> progress;
      LineSearch search(r, -1, options, [&](int p) { progress.push_back(p); });
      std::size_t steps = 1;
      while (!search.Step(1)) ++steps;
      EXPECT_EQ(search.Hit().has_value(), c.found) << testing::PrintToString(c.text);
      if (!c.found) {
        // Every slice of the line was a step of its own; the progress counts lines.
        EXPECT_GE(steps, data.size() / kSearchSliceBytes + 1) << testing::PrintToString(c.text);
      }
      EXPECT_EQ(progress, std::vector<int>{100}) << testing::PrintToString(c.text);
      EXPECT_EQ(FindDifferenceLine(r, -1, options, {}).has_value(), c.found) << testing::PrintToString(c.text);
    }
  }
}

TEST(CompareDetails, RecordDetailsFollowTheFunction) {
  PinnedFormat format(2, 16, 16);
  IrpRecordPtr write = MakeRecord(5, kStart, kWrite, 0, 0, false, {'a', 'b', 'c'}, L"COM1", L"first try");
  write->requestedLength = 3;
  const std::wstring details = RecordDetailsText(write);
  EXPECT_EQ(details.substr(0, details.find(L"\r\n")), L"[" + GetSettings().FormatTime(kStart) + L"] COM1");
  EXPECT_NE(details.find(L"\r\nDirection: DOWN\r\n    5 - IRP_MJ_WRITE\r\n"), std::wstring::npos) << details;
  EXPECT_NE(details.find(L"\r\n        Requested length: 3\r\n        Data length: 3\r\n            61 62 63 "),
            std::wstring::npos)
      << details;
  EXPECT_NE(details.find(L"\r\nComment: first try\r\n"), std::wstring::npos) << details;

  const std::wstring done = RecordDetailsText(MakeRecord(6, kStart, kRead, 0, kCancelled, true, {}, L""));
  EXPECT_NE(done.find(L"Direction: UP (STATUS_CANCELLED)\r\n"), std::wstring::npos) << done;
  EXPECT_EQ(done.find(L"Data length"), std::wstring::npos);

  const std::wstring control =
      RecordDetailsText(MakeRecord(7, kStart, kDeviceControl, kSetBaudRate, 0, false, {0x80, 0x25, 0, 0}, L"COM1"));
  EXPECT_NE(control.find(L"IOCTL_SERIAL_SET_BAUD_RATE"), std::wstring::npos) << control;
  EXPECT_NE(control.find(L"Data length: 4"), std::wstring::npos) << control;
  EXPECT_EQ(RecordDetailsText(nullptr), L"");
}

// The whole details of records of each kind, pinned: the dump rows, the rows
// around them and the line breaks, in two dump formats.
TEST(CompareDetails, WholeTextsByKindAndFormat) {
  constexpr std::uint32_t kGetModemStatus = IOCTL_SERIAL_GET_MODEMSTATUS;
  Bytes counting(20);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  IrpRecordPtr write = MakeRecord(5, kStart, kWrite, 0, 0, false, counting, L"COM1", L"first try");
  write->requestedLength = 20;
  IrpRecordPtr sixteen = MakeRecord(9, kStart, kWrite, 0, 0, false, Bytes(16, 0xFF), L"COM1");
  sixteen->requestedLength = 16;
  IrpRecordPtr bareRead = MakeRecord(6, kStart, kRead, 0, 0, false, {}, L"COM1");
  // Its details show the character its request sent, then its own data.
  IrpRecordPtr charCompletion =
      MakeRecord(16, kStart, kDeviceControl, IOCTL_SERIAL_IMMEDIATE_CHAR, 0, true, {0x42}, L"COM1", L"sent");
  charCompletion->pair =
      MakeRecord(15, kStart, kDeviceControl, IOCTL_SERIAL_IMMEDIATE_CHAR, 0, false, Bytes(17, 'A'), L"COM1");
  struct Case {
    const char* what;
    std::uint32_t dataFormat;
    std::uint32_t countNumber;
    IrpRecordPtr record;
    std::wstring afterTime;  // the text after the time in brackets
  };
  const Case cases[] = {
      {"write request", 16, 16, write,
       L" COM1\r\nDirection: DOWN\r\n    5 - IRP_MJ_WRITE\r\n        Requested length: 20\r\n"
       L"        Data length: 20\r\n"
       L"            00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  \r\n"
       L"            10 11 12 13  \r\n"
       L"Comment: first try\r\n"},
      {"write request, decimal, 8 a row", 10, 8, write,
       L" COM1\r\nDirection: DOWN\r\n    5 - IRP_MJ_WRITE\r\n        Requested length: 20\r\n"
       L"        Data length: 20\r\n"
       L"            000 001 002 003 004 005 006 007  \r\n"
       L"            008 009 010 011 012 013 014 015  \r\n"
       L"            016 017 018 019  \r\n"
       L"Comment: first try\r\n"},
      {"write request, binary, 3 a row", 2, 3, write,
       L" COM1\r\nDirection: DOWN\r\n    5 - IRP_MJ_WRITE\r\n        Requested length: 20\r\n"
       L"        Data length: 20\r\n"
       L"            00000000 00000001 00000010  \r\n"
       L"            00000011 00000100 00000101  \r\n"
       L"            00000110 00000111 00001000  \r\n"
       L"            00001001 00001010 00001011  \r\n"
       L"            00001100 00001101 00001110  \r\n"
       L"            00001111 00010000 00010001  \r\n"
       L"            00010010 00010011  \r\n"
       L"Comment: first try\r\n"},
      {"write of one full row", 16, 16, sixteen,
       L" COM1\r\nDirection: DOWN\r\n    9 - IRP_MJ_WRITE\r\n        Requested length: 16\r\n"
       L"        Data length: 16\r\n"
       L"            ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff  \r\n"},
      {"completed read without a port", 16, 16, MakeRecord(7, kStart, kRead, 0, 0, true, {'A', 'B', '\r', '\n'}, L""),
       L"\r\nDirection: UP (STATUS_SUCCESS)\r\n    7 - IRP_MJ_READ\r\n        Data length: 4\r\n"
       L"            41 42 0d 0a  \r\n"},
      {"read request without data", 16, 16, bareRead, L" COM1\r\nDirection: DOWN\r\n    6 - IRP_MJ_READ\r\n"},
      {"cancelled write", 16, 16, MakeRecord(8, kStart, kWrite, 0, kCancelled, true, {}, L"COM2"),
       L" COM2\r\nDirection: UP (STATUS_CANCELLED)\r\n    8 - IRP_MJ_WRITE\r\n"},
      {"set baud rate", 16, 16,
       MakeRecord(10, kStart, kDeviceControl, kSetBaudRate, 0, false, {0x80, 0x25, 0, 0}, L"COM1"),
       L" COM1\r\nDirection: DOWN\r\n    10 - IRP_MJ_DEVICE_CONTROL\r\n        IOCTL_SERIAL_SET_BAUD_RATE \r\n"
       L"            BaudRate - 9600 \r\n        Data length: 4\r\n            80 25 00 00  \r\n"},
      {"modem status", 16, 16,
       MakeRecord(11, kStart, kDeviceControl, kGetModemStatus, 0, true, {0x30, 0, 0, 0}, L"COM1"),
       L" COM1\r\nDirection: UP (STATUS_SUCCESS)\r\n    11 - IRP_MJ_DEVICE_CONTROL\r\n"
       L"        IOCTL_SERIAL_GET_MODEMSTATUS \r\n"
       L"            Modem Status - 0x00000030 (MS_CTS_ON | MS_DSR_ON) \r\n"
       L"        Data length: 4\r\n            30 00 00 00  \r\n"},
      {"open", 16, 16, MakeRecord(12, kStart, kCreate, 0, 0, true, Utf16(u"python3"), L"COM1"),
       L" COM1\r\nDirection: UP (STATUS_SUCCESS)\r\n    12 - IRP_MJ_CREATE\r\n    Opened by:\r\n        python3\r\n"},
      {"open request", 16, 16, MakeRecord(13, kStart, kCreate, 0, 0, false, {}, L"COM1"),
       L" COM1\r\nDirection: DOWN\r\n    13 - IRP_MJ_CREATE\r\n"},
      {"close with a comment", 16, 16, MakeRecord(14, kStart, kClose, 0, 0, false, {}, L"COM1", L"done"),
       L" COM1\r\nDirection: DOWN\r\n    14 - IRP_MJ_CLOSE\r\nComment: done\r\n"},
      {"immediate character's completion", 16, 16, charCompletion,
       L" COM1\r\nDirection: UP (STATUS_SUCCESS)\r\n    16 - IRP_MJ_DEVICE_CONTROL\r\n"
       L"        IOCTL_SERIAL_IMMEDIATE_CHAR \r\n"
       L"            41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41   AAAAAAAAAAAAAAAA \r\n"
       L"            41                                                A                \r\n"
       L"        Data length: 1\r\n            42  \r\nComment: sent\r\n"},
      {"unnamed function with data", 16, 16, MakeRecord(15, kStart, 0x1F, 0, 0, false, {1, 2}, L"COM1"),
       L" COM1\r\nDirection: DOWN\r\n    15 - \r\n"},
  };
  for (const Case& c : cases) {
    PinnedFormat format(2, c.dataFormat, c.countNumber);
    const std::wstring time = L"[" + GetSettings().FormatTime(kStart) + L"]";
    const std::wstring details = RecordDetailsText(c.record);
    ASSERT_EQ(details.substr(0, time.size()), time) << c.what;
    EXPECT_EQ(details.substr(time.size()), c.afterTime) << c.what;
  }
}

TEST(CompareDetails, OpenerNameIsBoundedByTheDataLength) {
  PinnedFormat format(2, 16, 16);
  struct Case {
    Bytes data;
    std::wstring name;
  };
  Bytes odd = Utf16(u"python3");
  odd.push_back('!');  // an odd length: the stray byte is no character
  const Case cases[] = {
      {Utf16(u"python3"), L"python3"},  // no terminator
      {odd, L"python3"},
      {Utf16(std::u16string(u"mini\0com", 8)), L"mini"},
      {{}, L"(Unknown)"},
  };
  for (const Case& c : cases) {
    const std::wstring details = RecordDetailsText(MakeRecord(1, kStart, kCreate, 0, 0, true, c.data, L"COM1"));
    EXPECT_NE(details.find(L"    Opened by:\r\n        " + c.name + L"\r\n"), std::wstring::npos) << details;
  }
  // A request does not say who opens.
  EXPECT_EQ(RecordDetailsText(MakeRecord(1, kStart, kCreate, 0, 0, false, {}, L"COM1")).find(L"Opened by"),
            std::wstring::npos);
}

TEST(CompareDetails, DetailsOverTheLimitEndWithDots) {
  PinnedFormat format(2, 16, 16);
  const DiffResult r = Compare(Numbered({Rec(kWrite, false, Bytes(64, 'a')), Rec(kWrite, false, Bytes(12000, 'b'))}),
                               Numbered({Rec(kWrite, false, Bytes(64, 'a')), Rec(kWrite, false, {'c'})}));
  ASSERT_EQ(r.Lines(), 2u);
  const std::wstring first = RecordDetailsText(r.rowsA[0].record) + L"\r\n";
  // Within the limit: both lines' details, each with its CR LF.
  DetailsTexts texts = SelectedDetails(r, {0, 1}, 1000000);
  EXPECT_EQ(texts.a, first + RecordDetailsText(r.rowsA[1].record) + L"\r\n");
  EXPECT_EQ(texts.b.substr(0, first.size()), RecordDetailsText(r.rowsB[0].record) + L"\r\n");
  // The second line's first side passes the limit: both stop after the first with "...".
  std::vector<int> progress;
  texts = SelectedDetails(r, {0, 1}, kDetailsTextLimit, [&](int p) { progress.push_back(p); });
  ASSERT_GT(RecordDetailsText(r.rowsA[1].record).size(), kDetailsTextLimit);
  EXPECT_EQ(texts.a, first + L"...");
  EXPECT_EQ(texts.b, RecordDetailsText(r.rowsB[0].record) + L"\r\n...");
  EXPECT_EQ(progress, std::vector<int>{50});
  // The one selected line passes it: only the dots.
  texts = SelectedDetails(r, {1}, kDetailsTextLimit);
  EXPECT_EQ(texts.a, L"...");
  EXPECT_EQ(texts.b, L"...");
}

// What the details would hold is known to pass the limit before the text is
// built; the bound must never stop details that fit.
TEST(CompareDetails, ARecordsDumpIsNeverShorterThanItsBound) {
  PinnedFormat format(2, 16, 16);
  for (std::uint32_t major : {kRead, kWrite, kDeviceControl, kCreate}) {
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 16383u, 16384u}) {
      for (bool completed : {false, true}) {
        const IrpRecordPtr record = MakeRecord(1, kStart, major, 0, 0, completed, Bytes(size, 'x'), L"COM1");
        EXPECT_GE(RecordDetailsText(record).size(), RecordDetailsTextAtLeast(record)) << major << " " << size;
      }
    }
  }
  EXPECT_EQ(RecordDetailsTextAtLeast(nullptr), 0u);
  // Right at the limit: the largest write whose details fit is shown whole,
  // one byte more gives the dots.
  const auto details = [](std::size_t size) {
    const DiffResult r = Compare(Numbered({Rec(kWrite, false, Bytes(size, 'a'))}), Numbered({Rec(kWrite, false, {})}));
    return std::pair(RecordDetailsText(r.rowsA[0].record) + L"\r\n", SelectedDetails(r, {0}, kDetailsTextLimit).a);
  };
  std::size_t fits = 0;
  std::size_t passes = kDetailsTextLimit;
  while (passes - fits > 1) {
    const std::size_t mid = (fits + passes) / 2;
    (details(mid).first.size() <= kDetailsTextLimit ? fits : passes) = mid;
  }
  const auto [whole, shown] = details(fits);
  EXPECT_EQ(shown, whole) << fits;
  EXPECT_EQ(details(passes).second, L"...") << passes;
}

}  // namespace
