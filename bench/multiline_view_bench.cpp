// One drain tick's worth of records into the line and the dump view models
// while each view redirects into a text file: 150,000 records (a heavy burst)
// should fit in one 400 ms tick. The records are stored beforehand; the view's
// part is measured: filter, rendering counted into rows, merging, the
// number-to-row map, the redirect file, and bringing the row count up to date.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/irp_store.h"
#include "app/settings.h"
#include "bench/drain_records.h"
#include "platform/ansi_codepage.h"
#include "views/dump_view.h"
#include "views/line_view.h"
#include "views/list_control.h"
#include "views/tests/view_test_support.h"

namespace {

constexpr int kRecords = 150000;

using Document = view_testing::TestDocument;
// The views' test doubles: a shell that records what it is told and a list in memory.
using Shell = view_testing::TestShell;
using List = view_testing::TestList;

// state.range(0): 1 with the redirect on, 0 without (the view's own share).
// Records come completed with a request before each, so the line view shows
// half of them and the dump view merges runs of reads and of writes.
template <class View>
void DrainInto(benchmark::State& state, const char* fileName, int writerType) {
  const bool redirect = state.range(0) != 0;
  ansi::SetCodePage("UTF-8");
  AppSettings& s = GetSettings();
  s.DateTimeFormat = 3;
  s.CountNumber = 16;
  s.DataFormat = 16;
  s.DataMerge = true;
  s.DataMergeTimeout = 250;
  Document doc;
  // Four reads, then four writes (request and completion each).
  benchdrain::StoreReadsAndWrites(doc, kRecords, 8);
  const std::vector<IrpRecordPtr> records = doc.store.Snapshot();
  const std::filesystem::path file = std::filesystem::temp_directory_path() / (fileName + std::to_string(::getpid()));

  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Shell shell;
    List list;
    auto view = std::make_unique<View>(doc, shell);
    view->SetListControl(&list);
    view->CreateControl();
    if (redirect) view->ApplyRedirectTarget(RedirectTarget{file.wstring(), false, writerType, NoSplit, 0});
    state.ResumeTiming();

    view->TrimTo(0);
    for (const IrpRecordPtr& r : records) view->AddRecord(r);
    view->EndDrain();
    view->TrimTo(0);  // the next tick brings the list up to date

    state.PauseTiming();
    rows = view->GetRowCount();
    if (!shell.fileErrors.empty() || list.count != rows || rows == 0)
      state.SkipWithError("redirect failed or rows missing");
    view.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  if (redirect) {
    state.counters["MB_written"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
  }
}

void BM_LineViewDrain(benchmark::State& state) { DrainInto<CKvxLineView>(state, "kestrova_line_bench_", WriterAnsi); }

void BM_DumpViewDrain(benchmark::State& state) { DrainInto<CKvxDataView>(state, "kestrova_dump_bench_", WriterAnsi); }

BENCHMARK(BM_LineViewDrain)->ArgName("redirect")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DumpViewDrain)->ArgName("redirect")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
