// One drain tick's worth of records into the terminal view: 150,000 completed
// reads and writes (a heavy burst) should fit in one 400 ms tick. Measured: the
// filter, the port lines, the text model, the mirror plan the window carries
// out at the tick's end (at most its last 2,000,000 characters), and, with
// redirect on, the view's text redirect and its raw-data redirect.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "views/terminal_view.h"
#include "views/tests/view_test_support.h"

namespace {

constexpr int kRecords = 150000;

// The window's share without a display: the plan is computed and its runs
// are put together as the control would take them.
class MirrorControl : public TerminalControl {
 public:
  explicit MirrorControl(const TerminalText& text) : m_text(text) {}
  TerminalRange GetSelection() const override { return {}; }
  void SetSelection(const TerminalRange&) override {}
  void SyncText() override {
    const TerminalMirrorPlan plan = PlanTerminalMirror(m_text, m_shown);
    if (plan.reset) m_characters = 0;
    m_characters -= plan.removeFront;
    for (const TerminalRun& run : plan.runs) m_characters += run.text.size();
    m_shown = plan.next;
  }
  TerminalRange ShownRange() const override { return ShownPart(m_text, m_shown); }
  std::uint64_t Characters() const { return m_characters; }

 private:
  const TerminalText& m_text;
  TerminalMirrorState m_shown;
  std::uint64_t m_characters = 0;
};

void BM_TerminalViewDrain(benchmark::State& state) {
  const bool redirect = state.range(0) != 0;
  ansi::SetCodePage("UTF-8");
  AppSettings& s = GetSettings();
  s.TermShowPort = true;
  s.CountLine = -1;
  view_testing::TestDocument doc;
  for (int i = 0; i < kRecords; ++i) {
    IrpRecordPtr r = MakeIrpRecord();
    r->time = 133500000000000000ull + static_cast<std::uint64_t>(i) * 10000;
    // Runs of four reads and four writes, on two ports by turns of 16.
    r->majorFunction = (i & 4) ? 3 : 4;
    r->completed = true;
    std::vector<std::uint8_t> data(16 + i % 48, static_cast<std::uint8_t>('a' + i % 26));
    if (i % 10 == 0) data.back() = '\n';
    r->data = data;
    r->port = (i & 16) ? L"COM2" : L"COM1";
    doc.store.Add(r);
  }
  const std::vector<IrpRecordPtr> records = doc.store.Snapshot();
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path text = dir / ("kestrova_terminal_bench_" + std::to_string(::getpid()));
  const std::filesystem::path raw = dir / ("kestrova_terminal_raw_bench_" + std::to_string(::getpid()));

  std::uint64_t shown = 0;
  std::uint64_t modelLength = 0;
  for (auto _ : state) {
    state.PauseTiming();
    view_testing::TestShell shell;
    auto view = std::make_unique<CKvxTerminalView>(doc, shell);
    MirrorControl control(view->Text());
    view->SetControl(&control);
    view->Reconfigure();
    if (redirect) {
      view->ApplyRedirectTarget(RedirectTarget{text.wstring(), false, WriterAnsi, NoSplit, 0});
      view->RawRedirect().ApplyRedirectTarget(RedirectTarget{raw.wstring(), false, WriterAnsi, NoSplit, 0});
    }
    state.ResumeTiming();

    view->TrimTo(0);
    for (const IrpRecordPtr& r : records) view->AddRecord(r);
    view->EndDrain();

    state.PauseTiming();
    shown = control.Characters();
    modelLength = view->Text().Length();
    if (!shell.fileErrors.empty() || shown == 0) state.SkipWithError("redirect failed or nothing shown");
    view.reset();
    state.ResumeTiming();
  }
  state.counters["model_chars"] = static_cast<double>(modelLength);
  state.counters["mirrored_chars"] = static_cast<double>(shown);
  if (redirect) {
    state.counters["MB_written"] =
        static_cast<double>(std::filesystem::file_size(text) + std::filesystem::file_size(raw)) / 1e6;
    std::filesystem::remove(text);
    std::filesystem::remove(raw);
  }
}

BENCHMARK(BM_TerminalViewDrain)
    ->ArgName("redirect")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
