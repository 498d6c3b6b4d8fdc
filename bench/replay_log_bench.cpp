// The reproduce dialog's log on its way to the pane: a replay adds N lines
// between two takes of the pane's timer (a fast run, or a pane held up), and
// only the newest 5,000 are kept for it.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ui/replay.h"

namespace {

void BM_ReplayLogLinesBetweenTwoTakes(benchmark::State& state) {
  std::vector<std::wstring> lines;
  for (std::int64_t i = 0; i < state.range(0); ++i) lines.push_back(L"IRP_MJ_WRITE " + std::to_wstring(i));
  for (auto _ : state) {
    ReplayLog log;
    for (const std::wstring& line : lines) log.Add(line);
    ReplayLog::Batch batch = log.Take();
    benchmark::DoNotOptimize(batch.append.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplayLogLinesBetweenTwoTakes)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
