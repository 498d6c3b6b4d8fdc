// One drain tick's worth of records into the table view's model while the view
// redirects into a CSV file: 150,000 records (a heavy burst) should fit in one
// 400 ms tick. The records are stored beforehand; the view's part is measured:
// filter, rows, number-to-row map, redirect rows, and bringing the row count,
// selection and column widths up to date.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "app/irp_store.h"
#include "app/settings.h"
#include "bench/drain_records.h"
#include "platform/ansi_codepage.h"
#include "views/list_control.h"
#include "views/table_view.h"
#include "views/tests/view_test_support.h"

namespace {

constexpr int kRecords = 150000;

using Document = view_testing::TestDocument;
// The views' test doubles: a shell that records what it is told and a list in memory.
using Shell = view_testing::TestShell;
using List = view_testing::TestList;

// state.range(0): 1 with the redirect on, 0 without (the view's own share).
void BM_TableViewDrain(benchmark::State& state) {
  const bool redirect = state.range(0) != 0;
  ansi::SetCodePage("UTF-8");
  GetSettings().DateTimeFormat = 3;
  Document doc;
  // Reads and writes of a typical size, with their requests.
  benchdrain::StoreReadsAndWrites(doc, kRecords, 2);
  const std::vector<IrpRecordPtr> records = doc.store.Snapshot();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kestrova_table_bench_" + std::to_string(::getpid()) + ".csv");

  for (auto _ : state) {
    state.PauseTiming();
    Shell shell;
    List list;
    auto view = std::make_unique<CKvxTableView>(doc, shell);
    view->SetListControl(&list);
    view->CreateControl();
    if (redirect) view->ApplyRedirectTarget(RedirectTarget{file.wstring(), false, WriterCsv, NoSplit, 0});
    state.ResumeTiming();

    view->TrimTo(0);
    for (const IrpRecordPtr& r : records) view->AddRecord(r);
    view->EndDrain();
    view->TrimTo(0);  // the next tick brings the list up to date

    state.PauseTiming();
    if (!shell.fileErrors.empty() || list.count != kRecords) state.SkipWithError("redirect failed or rows missing");
    view.reset();
    state.ResumeTiming();
  }
  if (redirect) {
    state.counters["MB_written"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove(file);
  }
}

BENCHMARK(BM_TableViewDrain)->ArgName("redirect")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
