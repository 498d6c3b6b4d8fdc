// Aligning two sessions as the compare dialog does: serial polling traffic (a
// few requests and answers that repeat, with answer data from a small set), the
// second session a copy of the first with 1% of its records changed. Reports
// the time, the heap the alignment takes at its peak beyond the two sessions,
// and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "views/compare.h"

// Heap accounting of the whole program: what is allocated now, and the peak
// since the last reset.
namespace {
std::atomic<std::size_t> g_heapNow{0};
std::atomic<std::size_t> g_heapPeak{0};

// Not inlined: the allocation functions below pair malloc with free, which the
// compiler would otherwise take for a new released by free.
[[gnu::noinline]] void* Counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = g_heapNow.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
  return p;
}

[[gnu::noinline]] void Uncounted(void* p) {
  if (p == nullptr) return;
  g_heapNow.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return Counted(std::malloc(size == 0 ? 1 : size)); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace {

constexpr std::uint32_t kRead = kvproto::kMajorRead;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;
constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;
constexpr std::uint32_t kGetModemStatus = IOCTL_SERIAL_GET_MODEMSTATUS;

// A master polling slaves: write the request, its completion, read the answer,
// its completion with the answer's bytes; now and then a modem-status request.
std::vector<IrpRecordPtr> PollingSession(std::size_t count, std::mt19937& random) {
  std::vector<IrpRecordPtr> records;
  records.reserve(count);
  std::uint32_t number = 0;
  while (records.size() < count) {
    const std::uint8_t slave = static_cast<std::uint8_t>(1 + random() % 4);
    const auto add = [&](std::uint32_t major, bool completed, const std::vector<std::uint8_t>& data,
                         std::uint32_t ioctl = 0) {
      if (records.size() == count) return;
      IrpRecordPtr r = MakeIrpRecord();
      r->number = number++;
      r->time = 0x01DB000000000000ull + r->number * 10000ull;
      r->majorFunction = major;
      r->ioControlCode = ioctl;
      r->completed = completed;
      r->requestedLength = 8;
      r->data = data;
      r->port = L"COM1";
      records.push_back(std::move(r));
    };
    add(kWrite, false, {slave, 0x03, 0x00, 0x10, 0x00, 0x02, 0xC5, 0xCE});
    add(kWrite, true, {});
    add(kRead, false, {});
    // Register values drift through a few states, as measurements do.
    const std::uint8_t value = static_cast<std::uint8_t>(random() % 6);
    add(kRead, true, {slave, 0x03, 0x04, 0x00, value, 0x00, 0x01, 0x3A, value});
    if (random() % 10 == 0) {
      add(kDeviceControl, false, {}, kGetModemStatus);
      add(kDeviceControl, true, {0x30, 0, 0, 0}, kGetModemStatus);
    }
  }
  return records;
}

// A copy of the session (records of its own) with `changed` of every 10,000
// records changed: different data, or a failed status where there is none.
std::vector<IrpRecordPtr> ChangedCopy(const std::vector<IrpRecordPtr>& from, std::size_t perTenThousand,
                                      std::mt19937& random) {
  std::vector<IrpRecordPtr> copy;
  copy.reserve(from.size());
  for (const IrpRecordPtr& r : from) {
    IrpRecordPtr c = MakeIrpRecord();
    *c = *r;
    c->pair.reset();
    if (random() % 10000 < perTenThousand) {
      if (c->data.empty()) {
        c->status = kvproto::kStatusCancelled;
      } else {
        c->data[random() % c->data.size()] ^= 0x5A;
      }
    }
    copy.push_back(std::move(c));
  }
  return copy;
}

long PeakRssKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_CompareSessions(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::mt19937 random(27);
  const std::vector<IrpRecordPtr> a = PollingSession(count, random);
  const std::vector<IrpRecordPtr> b = ChangedCopy(a, 100, random);
  std::atomic<bool> cancel{false};
  std::size_t alignmentPeak = 0;
  std::size_t lines = 0;
  std::size_t same = 0;
  for (auto _ : state) {
    DiffResult result;
    const std::size_t before = g_heapNow.load();
    g_heapPeak.store(before);
    if (!CompareSnapshots(a, b, cancel, {}, result)) state.SkipWithError("cancelled");
    alignmentPeak = std::max(alignmentPeak, g_heapPeak.load() - before);
    lines = result.Lines();
    same = 0;
    for (const DiffRow& row : result.rowsA) same += row.kind == DIFF_SAME;
    benchmark::DoNotOptimize(result);
  }
  state.counters["records_per_side"] = static_cast<double>(count);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["same_lines"] = static_cast<double>(same);
  state.counters["alignment_heap_peak_MB"] = static_cast<double>(alignmentPeak) / (1024.0 * 1024.0);
  state.counters["process_peak_rss_MB"] = static_cast<double>(PeakRssKilobytes()) / 1024.0;
}

BENCHMARK(BM_CompareSessions)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

// One write of the largest size a transfer takes (16 MB).
IrpRecordPtr LargestWrite() {
  IrpRecordPtr large = MakeIrpRecord();
  large->majorFunction = kvproto::kMajorWrite;
  large->data.assign(std::size_t{16} << 20, 0x5A);
  return large;
}

// The details of a selected line that holds one write of the largest size a
// transfer takes (16 MB), against the other side's small write: what a click
// on that line costs the window.
void BM_SelectedDetailsOfALargeWrite(benchmark::State& state) {
  const IrpRecordPtr large = LargestWrite();
  const IrpRecordPtr small = MakeIrpRecord();
  small->majorFunction = kvproto::kMajorWrite;
  small->data.assign(8, 0x5A);
  std::atomic<bool> cancel{false};
  DiffResult result;
  if (!CompareSnapshots({large}, {small}, cancel, {}, result)) state.SkipWithError("cancelled");
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < result.Lines(); ++i) lines.push_back(i);
  for (auto _ : state) {
    DetailsTexts texts = SelectedDetails(result, lines);
    benchmark::DoNotOptimize(texts);
  }
}

BENCHMARK(BM_SelectedDetailsOfALargeWrite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Find next over the aligned lines of two polling sessions for a text that no
// line holds: every line's details are searched, both sides of a line when its
// first side does not hold the text.
void BM_FindTextNotFound(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::mt19937 random(27);
  const std::vector<IrpRecordPtr> a = PollingSession(count, random);
  const std::vector<IrpRecordPtr> b = ChangedCopy(a, 100, random);
  std::atomic<bool> cancel{false};
  DiffResult result;
  if (!CompareSnapshots(a, b, cancel, {}, result)) state.SkipWithError("cancelled");
  const FindOptions options{L"no such text", false, false, false};
  for (auto _ : state) {
    const std::optional<FindHit> hit = FindDifferenceLine(result, -1, options, {});
    if (hit) state.SkipWithError("found");
    benchmark::DoNotOptimize(hit);
  }
  state.counters["lines"] = static_cast<double>(result.Lines());
}

BENCHMARK(BM_FindTextNotFound)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Find next over one line that holds a write of the largest size a transfer
// takes (16 MB), for a text it does not hold, a step at a time as the window
// takes it: the whole search, the longest step (what the window waits for
// before it can answer again) and the heap that one line's search takes at
// its peak.
void BM_FindInALargeWrite(benchmark::State& state) {
  const IrpRecordPtr large = LargestWrite();
  DiffResult result;
  result.rowsA.push_back(DiffRow{L"", large, DIFF_ONE_SIDE});
  result.rowsB.push_back(DiffRow{});
  const FindOptions options{L"no such text", false, false, false};
  std::size_t peak = 0;
  double longestStep = 0;
  for (auto _ : state) {
    const std::size_t before = g_heapNow.load();
    g_heapPeak.store(before);
    LineSearch search(result, -1, options);
    for (bool ended = false; !ended;) {
      const auto start = std::chrono::steady_clock::now();
      ended = search.Step(1);
      longestStep = std::max(
          longestStep, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    peak = std::max(peak, g_heapPeak.load() - before);
    if (search.Hit()) state.SkipWithError("found");
  }
  state.counters["search_heap_peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["longest_step_ms"] = longestStep;
}

BENCHMARK(BM_FindInALargeWrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
