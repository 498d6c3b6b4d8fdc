// Saving and loading a session of 1,000,000 records (1-byte and 64-byte data,
// two ports, requests paired with their completions), beside a plain write and
// read of the same bytes, the load from those bytes already in memory, and the
// store's Add on its own. Loading also reports the heap taken per stored record
// (with and without the mapped blocks) and the data bytes among it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/irp_store.h"
#include "bench/session_mix.h"
#include "platform/text.h"

namespace {

// Compares saving and loading a session of one million mixed records with plain file I/O of the
// same bytes, a load straight from memory, and the store's Add alone. A single Session, built on
// first use, makes the records, saves them to a temporary folder and keeps the saved bytes in
// memory so every benchmark works on the same file. The load benchmark also measures heap growth
// through mallinfo2 and minor page faults through getrusage around each load. Teardown of stores
// is done with timing paused so only the work under test is counted.
constexpr std::size_t kRecords = 1'000'000;

std::vector<IrpRecordPtr> MakeRecords() {
  std::vector<IrpRecordPtr> records;
  records.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) records.push_back(benchmix::MixRecord(i));
  return records;
}

// One folder, one saved session and its bytes, shared by every benchmark.
struct Session {
  Session() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvx-bench-XXXXXX").string();
    // Without a folder, no benchmark can run, so the process stops.
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    path = folder + "/session.kvx";
    IrpStore store;
    for (const auto& r : MakeRecords()) store.Add(r);
    if (!store.Save(text::FromUtf8(path))) std::abort();
    const int fd = ::open(path.c_str(), O_RDONLY);
    // The file's size comes from seeking to its end, and pread then reads it whole from offset 0.
    bytes.resize(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
  }
  ~Session() { std::filesystem::remove_all(folder); }

  std::string folder;
  std::string path;
  std::vector<std::uint8_t> bytes;
};

// The function-local static is built by the first caller, before that caller's timed loop, and its
// destructor removes the folder at exit.
Session& TheSession() {
  static Session session;
  return session;
}

void SetRates(benchmark::State& state, std::size_t bytes) {
  // Items count records and bytes count the saved file's size for every iteration, so all
  // benchmarks report rates against the same amounts.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_SaveSession(benchmark::State& state) {
  Session& session = TheSession();
  IrpStore store;
  for (const auto& r : MakeRecords()) store.Add(r);
  const std::wstring path = text::FromUtf8(session.folder + "/saved.kvx");
  for (auto _ : state) {
    // The same store is saved over saved.kvx on every iteration.
    if (!store.Save(path)) state.SkipWithError("save failed");
  }
  SetRates(state, session.bytes.size());
}

void BM_LoadSession(benchmark::State& state) {
  Session& session = TheSession();
  const std::wstring path = text::FromUtf8(session.path);
  double perRecord = 0;
  double withMapped = 0;
  double dataPerRecord = 0;
  double faults = 0;
  for (auto _ : state) {
    const auto before = mallinfo2();
    rusage usageBefore{};
    ::getrusage(RUSAGE_SELF, &usageBefore);
    auto store = std::make_unique<IrpStore>();
    if (!store->Load(path)) state.SkipWithError("load failed");
    state.PauseTiming();
    rusage usageAfter{};
    ::getrusage(RUSAGE_SELF, &usageAfter);
    // Minor faults during the load; like the other counters, only the last iteration's value is
    // reported.
    faults = double(usageAfter.ru_minflt - usageBefore.ru_minflt);
    const auto after = mallinfo2();
    // uordblks is the arena's in-use bytes, so a rise of 96,000,000 bytes over 1,000,000 records
    // reads as 96.
    perRecord = double(after.uordblks - before.uordblks) / double(store->Size());
    // Large blocks (the store's ring of record pointers) are mapped, not in uordblks.
    withMapped = double(after.uordblks + after.hblkhd - before.uordblks - before.hblkhd) / double(store->Size());
    std::size_t data = 0;
    for (const IrpRecordPtr& r : store->Snapshot()) data += r->data.size();
    // Should the loaded data keep MixRecord's sizes, 1 byte for requests 0 and 1 of every four and
    // 64 for 2 and 3, each request giving two records, this reads (1+1+64+64)/4 = 32.5.
    dataPerRecord = double(data) / double(store->Size());
    // Freeing the store happens with timing paused, so only the load is timed.
    store.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_record"] = perRecord;
  state.counters["heap_and_mapped_bytes_per_record"] = withMapped;
  state.counters["data_bytes_per_record"] = dataPerRecord;
  state.counters["page_faults"] = faults;
  SetRates(state, session.bytes.size());
}

void PlainWrite(benchmark::State& state, bool sync) {
  Session& session = TheSession();
  const std::string path = session.folder + "/plain.kvx";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const std::uint8_t* p = session.bytes.data();
    std::size_t left = session.bytes.size();
    while (left > 0) {
      // At most 1 MiB per call; a failed or zero-length write ends the loop early.
      const ssize_t n = ::write(fd, p, std::min<std::size_t>(left, 1 << 20));
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // fdatasync makes the synced variant include getting the data to the device.
    if (sync) ::fdatasync(fd);
    ::close(fd);
  }
  SetRates(state, session.bytes.size());
}
void BM_PlainWrite(benchmark::State& state) { PlainWrite(state, false); }
void BM_PlainWriteSynced(benchmark::State& state) { PlainWrite(state, true); }

// The load from bytes already in memory: making the records alone, without
// reading the file.
void BM_LoadFromMemory(benchmark::State& state) {
  Session& session = TheSession();
  for (auto _ : state) {
    auto store = std::make_unique<IrpStore>();
    if (!store->LoadFromMemory(session.bytes.data(), session.bytes.size(), L"session")) {
      state.SkipWithError("load failed");
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  SetRates(state, session.bytes.size());
}

void BM_PlainRead(benchmark::State& state) {
  Session& session = TheSession();
  std::vector<std::uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(session.path.c_str(), O_RDONLY);
    std::size_t total = 0;
    // Reads until end of file or an error, counting bytes so the reads are not optimized away.
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  SetRates(state, session.bytes.size());
}

// Add alone, on records already built, into an unbounded and a bounded ring.
void BM_StoreAdd(benchmark::State& state) {
  const std::vector<IrpRecordPtr> records = MakeRecords();
  class Bound : public StoreSettings {
   public:
    explicit Bound(std::int32_t count) : m_count(count) {}
    // Returning the benchmark's argument as CountLine sets the store's ring bound; -1 and 100000
    // are the registered arguments.
    std::int32_t CountLine() const override { return m_count; }

   private:
    std::int32_t m_count;
  };
  const Bound bound(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    auto store = std::make_unique<IrpStore>(bound);
    for (const auto& r : records) store->Add(r);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}

}  // namespace

// Benchmarks run in registration order, so BM_PlainWrite builds the shared session before anything
// is timed.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteSynced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAdd)->Arg(-1)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
