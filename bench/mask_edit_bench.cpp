// The send terminal's numeric data box with a long hex text pasted in (a dump
// of N bytes): deleting the whole selection, as Delete, Backspace or a digit
// typed over it do, beside deleting its digits one at a time.
#include <string>

#include <benchmark/benchmark.h>

#include "ui/mask_edit_model.h"

namespace {

std::wstring HexDump(std::int64_t bytes) {
  std::wstring text;
  for (std::int64_t i = 0; i < bytes; ++i) text += L"A5 ";
  return text;
}

void BM_DeleteSelectionOfAHexDump(benchmark::State& state) {
  const std::wstring dump = HexDump(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MaskedControls::MaskEditModel model;
    model.SetMode(kSendHex, true);
    model.Paste(dump);
    model.SyncFromWindow(model.Text(), 0, static_cast<long>(model.Text().size()));
    state.ResumeTiming();
    model.OnKeyDown(MaskedControls::EditKey::Delete);
    benchmark::DoNotOptimize(model.Text());
  }
}
BENCHMARK(BM_DeleteSelectionOfAHexDump)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DeleteDigitsOneByOne(benchmark::State& state) {
  const std::wstring dump = HexDump(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MaskedControls::CHexFilter filter;
    filter.SetText(dump);
    state.ResumeTiming();
    for (std::int64_t i = 0; i < 2 * state.range(0); ++i) filter.DeleteDigit(0);
    benchmark::DoNotOptimize(filter.GetText());
  }
}
BENCHMARK(BM_DeleteDigitsOneByOne)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
