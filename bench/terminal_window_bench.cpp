// The terminal window on a display (run it under Xvfb): drain ticks whose reads
// and writes alternate, as from a device that echoes each character or a binary
// exchange without line breaks, so that all of a tick's colour changes fall in
// the one paragraph the control keeps at its bound. A tick is the view's
// mirror of the records into the control (sync_ms) and the toolkit's work it
// leaves for the event loop, the new text's layout above all (events_ms). For
// comparison, the same exchange with a line break after each read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "protocol/requests.h"
#include "ui/terminal_view_wnd.h"
#include "views/tests/view_test_support.h"

namespace {

constexpr int kTickRecords = 1000;

bool g_wxReady = false;

// Writes and reads by turns, `length` characters each; with `lineBreaks` each
// read ends its line.
std::vector<IrpRecordPtr> Exchange(int first, int count, int length, bool lineBreaks) {
  std::vector<IrpRecordPtr> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    const bool write = i % 2 == 0;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length), static_cast<std::uint8_t>('a' + i % 26));
    if (lineBreaks && !write) data.back() = '\n';
    records.push_back(view_testing::Record(write ? kvproto::kMajorWrite : kvproto::kMajorRead, true, data));
  }
  return records;
}

// Handles what the toolkit has pending: the layout of the new text, redraws.
void HandleEvents(wxEventLoopBase& loop) {
  wxTheApp->ProcessPendingEvents();
  loop.YieldFor(wxEVT_CATEGORY_ALL);
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A frame with the terminal window, and the document that feeds it.
struct TerminalFixture {
  TerminalFixture() {
    frame = new wxFrame(nullptr, wxID_ANY, L"Kestrova", wxDefaultPosition, wxSize(1100, 600));
    window = new CTerminalViewWindow(frame, doc);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(window, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    doc.filtersEnabled = false;
    doc.views = {&window->View()};
    window->View().Reconfigure();
  }
  ~TerminalFixture() {
    doc.views.clear();
    frame->Destroy();
    HandleEvents(loop);
  }
  TerminalFixture(const TerminalFixture&) = delete;
  TerminalFixture& operator=(const TerminalFixture&) = delete;

  wxGUIEventLoop loop;
  wxEventLoopActivator activator{&loop};
  view_testing::TestDocument doc;
  wxFrame* frame = nullptr;
  CTerminalViewWindow* window = nullptr;
};

void Configure() {
  ansi::SetCodePage("UTF-8");
  AppSettings& s = GetSettings();
  s.TermShowPort = false;
  s.CountLine = -1;
}

// Ticks of 1,000 records onto a control that already holds a paragraph at its
// bound, which it trims at each tick; with `reader` the caret stands in the
// middle of the control, where a reader scrolled back to, and the window keeps
// that place at each tick instead of following the end.
void BM_TerminalWindowTick(benchmark::State& state) {
  if (!g_wxReady) {
    state.SkipWithError("no display: run under Xvfb");
    return;
  }
  const int length = static_cast<int>(state.range(0));
  const bool lineBreaks = state.range(1) != 0;
  const bool reader = state.range(2) != 0;
  Configure();
  TerminalFixture fixture;
  wxTextCtrl& text = fixture.window->TextControl();
  int next = 0;
  // Filled up to the bound and a tick beyond, the way a capture gets there.
  const std::uint64_t fillTo = kTerminalMirrorParagraphLimit + static_cast<std::uint64_t>(kTickRecords * length);
  while (fixture.window->Terminal().Text().Length() < fillTo) {
    fixture.doc.Drain(Exchange(next, kTickRecords, length, lineBreaks));
    next += kTickRecords;
    HandleEvents(fixture.loop);
  }
  if (reader) {
    const long middle = text.GetLastPosition() / 2;
    text.SetSelection(middle, middle);
    text.ShowPosition(middle);
    HandleEvents(fixture.loop);
  }

  double sync = 0;
  double events = 0;
  for (auto _ : state) {
    const std::vector<IrpRecordPtr> tick = Exchange(next, kTickRecords, length, lineBreaks);
    next += kTickRecords;
    const auto started = std::chrono::steady_clock::now();
    fixture.doc.Drain(tick);
    const double synced = MsSince(started);
    HandleEvents(fixture.loop);
    const double total = MsSince(started);
    sync += synced;
    events += total - synced;
    state.SetIterationTime(total / 1000);
  }
  if (text.GetValue().ToStdWstring() != fixture.window->Terminal().Text().Text().substr(
                                            fixture.window->Terminal().Text().Length() - text.GetLastPosition())) {
    state.SkipWithError("the control does not hold the end of the text");
  }
  state.counters["sync_ms"] = benchmark::Counter(sync, benchmark::Counter::kAvgIterations);
  state.counters["events_ms"] = benchmark::Counter(events, benchmark::Counter::kAvgIterations);
  state.counters["control_chars"] = static_cast<double>(text.GetLastPosition());
}

BENCHMARK(BM_TerminalWindowTick)
    ->ArgNames({"length", "line_breaks", "reader"})
    ->Args({8, 0, 0})
    ->Args({8, 1, 0})
    ->Args({8, 0, 1})
    ->Args({8, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One tick of a whole paragraph of alternating reads and writes onto an empty
// control, as when a session's records fill a new view.
void BM_TerminalWindowFill(benchmark::State& state) {
  if (!g_wxReady) {
    state.SkipWithError("no display: run under Xvfb");
    return;
  }
  const int length = static_cast<int>(state.range(0));
  Configure();
  const std::vector<IrpRecordPtr> records =
      Exchange(0, static_cast<int>(kTerminalMirrorParagraphLimit) / length, length, false);
  for (auto _ : state) {
    TerminalFixture fixture;
    const auto started = std::chrono::steady_clock::now();
    fixture.doc.Drain(records);
    HandleEvents(fixture.loop);
    state.SetIterationTime(MsSince(started) / 1000);
    if (fixture.window->TextControl().GetLastPosition() != static_cast<long>(kTerminalMirrorParagraphLimit)) {
      state.SkipWithError("the control does not hold the paragraph");
    }
  }
}

BENCHMARK(BM_TerminalWindowFill)
    ->ArgName("length")
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (std::getenv("DISPLAY") != nullptr) {
    static char name[] = "bench_terminal_window_bench";
    static char* wxArgv[] = {name, nullptr};
    int wxArgc = 1;
    wxApp::SetInstance(new wxApp());
    g_wxReady = wxEntryStart(wxArgc, wxArgv) && wxTheApp->CallOnInit();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_wxReady) {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  return 0;
}
