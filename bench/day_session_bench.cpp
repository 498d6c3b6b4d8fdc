// A day of traffic: a 10,000,000-record session of the same mix as the session
// file benchmark (1-byte and 64-byte data, two ports, requests paired with their
// completions) built and held in a store, added to the table view's model,
// saved, and loaded again into a fresh store once the first one is gone. Each
// phase is timed on its own; the counters give the peak resident memory after
// each phase and the heap the held session takes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/irp_store.h"
#include "app/settings.h"
#include "bench/session_mix.h"
#include "platform/text.h"
#include "views/list_control.h"
#include "views/table_view.h"
#include "views/tests/view_test_support.h"

namespace {

constexpr std::size_t kRecords = 10'000'000;

double PeakRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

double HeapMb() {
  const auto info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / 1e6;
}

struct Document : ViewDocument {
  void BeginBusy() override {}
  void EndBusy() override {}
  bool IsBusy() const override { return false; }
  std::vector<IrpRecordPtr> Snapshot() const override { return store->Snapshot(); }
  std::uint64_t SessionStartTime() const override { return store->m_startTime; }
  std::wstring PortList() const override { return L"COM1"; }
  bool FiltersEnabled() const override { return true; }
  std::uint8_t* GetRecordFilterFlag(const IrpRecord& r) override {
    auto index = TypeFlagIndex(r.majorFunction, r.ioControlCode, r.completed);
    return index ? &flags[*index] : nullptr;
  }
  std::uint8_t* GetModbusFilterFlag(std::uint8_t, bool) override { return nullptr; }
  std::span<std::uint8_t> GetFilterTable(const std::uint8_t*) override { return {}; }
  bool PassesPortFilter(const IrpRecord&) const override { return true; }
  bool HasWaitingRecord(const PortName&) const override { return false; }
  bool RefilterViews(std::uint8_t) override { return true; }
  void SyncSelection(std::uint32_t, std::uint8_t) override {}
  void SetModifiedFlag(bool) override {}
  void UpdateStatusBar() override {}
  FindOptions& GetFindOptions() override { return find; }

  std::unique_ptr<IrpStore> store = std::make_unique<IrpStore>();
  std::array<std::uint8_t, kTypeFlagCount> flags = [] {
    std::array<std::uint8_t, kTypeFlagCount> f{};
    f.fill(1);
    return f;
  }();
  FindOptions find;
};

// The views' test doubles: a shell that records what it is told and a list in memory.
using Shell = view_testing::TestShell;
using List = view_testing::TestList;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_DaySession(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvx-day-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const std::string folder = pattern;
  const std::wstring path = text::FromUtf8(folder + "/day.kvx");
  GetSettings().DateTimeFormat = 3;

  for (auto _ : state) {
    const double heapBefore = HeapMb();
    Document doc;
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kRecords; ++i) doc.store->Add(benchmix::MixRecord(i));
    state.counters["build_s"] = Seconds(start);
    state.counters["held_heap_MB"] = HeapMb() - heapBefore;
    state.counters["rss_after_build_MB"] = PeakRssMb();

    Shell shell;
    List list;
    auto view = std::make_unique<CKvxTableView>(doc, shell);
    view->SetListControl(&list);
    view->CreateControl();
    start = std::chrono::steady_clock::now();
    view->TrimTo(0);
    for (const IrpRecordPtr& r : doc.store->Snapshot()) view->AddRecord(r);
    view->EndDrain();
    view->TrimTo(0);
    state.counters["view_s"] = Seconds(start);
    state.counters["rss_after_view_MB"] = PeakRssMb();
    if (list.count != static_cast<int>(kRecords)) state.SkipWithError("rows missing");

    start = std::chrono::steady_clock::now();
    if (!doc.store->Save(path)) state.SkipWithError("save failed");
    state.counters["save_s"] = Seconds(start);
    state.counters["file_MB"] = double(std::filesystem::file_size(folder + "/day.kvx")) / 1e6;
    state.counters["rss_after_save_MB"] = PeakRssMb();

    view.reset();
    doc.store.reset();
    auto loaded = std::make_unique<IrpStore>();
    start = std::chrono::steady_clock::now();
    if (!loaded->Load(path) || loaded->Size() != kRecords) state.SkipWithError("load failed");
    state.counters["load_s"] = Seconds(start);
    state.counters["rss_peak_MB"] = PeakRssMb();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_DaySession)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
