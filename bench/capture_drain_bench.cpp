// Capture packets through the program's side, in process: the capture thread's
// fetches from the driver's control device, the building of records, the
// document's incoming queue under its real lock, and the drain into the record
// store; and how long Stop takes while a fetch waits in the driver. The
// packets come from a client's writes on COM1 of the user-mode kernel, held
// back in the driver's queue until the timed part begins.
#include "app/tests/live_capture_world.h"  // first: the registry before the kernel

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/document.h"
#include "app/driver_install.h"

namespace {

using namespace std::chrono_literals;
using livecapture::Handle;

constexpr auto kHangBound = 30s;

// The window side, with no view open: records go into the store alone.
class NoWindows : public CSessionHost, public StatusSink, public MessageDispatcher {
 public:
  ViewOperations* CreateViewFrame(ViewKind) override { return nullptr; }
  void InitialUpdateViewFrame(ViewKind) override {}
  void ShowViewFrame(ViewKind, FrameShow) override {}
  void DestroyViewFrame(ViewKind) override {}
  void CloseDocument() override {}
  MessageAnswer ShowMessage(const std::wstring&, const std::wstring&, MessageButtons, MessageIcon) override {
    ++messages;
    return MessageAnswer::Ok;
  }
  bool AskSavePath(const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
  bool RunFilterDialog(FilterSet&) override { return false; }
  void PostCommand(int) override { ++posted; }
  bool GetTableSelectionRange(IrpRecordPtr&, IrpRecordPtr&) override { return false; }
  std::wstring GetPortDescription(const std::wstring&) override { return {}; }
  void SetDocumentTitle(const std::wstring&) override {}
  void SetMainTitle(const std::wstring&) override {}
  void AddToRecentFiles(const std::wstring&) override {}

  void StatusText(const std::wstring&) override {}
  void StatusProgress(int, const std::wstring&) override {}
  void StatusStatistics(const SessionTotals&, const PortState&) override {}
  void StatusReset() override {}

  Result DispatchOne() override { return Result::Idle; }

  std::atomic<int> messages{0};
  std::atomic<int> posted{0};
};

// Holds the capture thread's fetches back while closed, so that packets pile
// up in the driver's queue, and tells when a fetch waits in the driver; open,
// it costs a few atomic operations per fetch.
class GatedDeviceIo : public platform::IDeviceIo {
 public:
  explicit GatedDeviceIo(platform::IDeviceIo& inner) : m_inner(inner) {}

  void CloseGate() { m_open.store(false); }
  void OpenGate() {
    {
      std::lock_guard guard(m_lock);
      m_open.store(true);
    }
    m_changed.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, kHangBound, [&] { return m_held; });
  }
  bool WaitFetchPending() {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (!m_fetchPending.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::uint32_t Open(const std::wstring& path, Handle& handle) override { return m_inner.Open(path, handle); }
  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override {
    if (code == IOCTL_CAPTURE_GET_RECORD && !m_open.load()) {
      std::unique_lock guard(m_lock);
      m_held = true;
      m_changed.notify_all();
      m_changed.wait(guard, [&] { return m_open.load(); });
      m_held = false;
    }
    const std::uint32_t error =
        m_inner.DeviceIoControl(handle, code, input, inputLength, output, outputLength, bytesReturned, overlapped);
    if (code == IOCTL_CAPTURE_GET_RECORD && error == platform::ERROR_IO_PENDING) m_fetchPending.store(true);
    return error;
  }
  std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                     platform::Overlapped* overlapped) override {
    return m_inner.Read(handle, buffer, length, bytesRead, overlapped);
  }
  std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
                      platform::Overlapped* overlapped) override {
    return m_inner.Write(handle, buffer, length, bytesWritten, overlapped);
  }
  std::uint32_t GetOverlappedResult(Handle handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    const std::uint32_t error = m_inner.GetOverlappedResult(handle, overlapped, bytes, wait);
    if (error != platform::ERROR_IO_INCOMPLETE) m_fetchPending.store(false);
    return error;
  }
  std::uint32_t CancelIo(Handle handle) override { return m_inner.CancelIo(handle); }
  std::uint32_t Close(Handle handle) override { return m_inner.Close(handle); }

 private:
  platform::IDeviceIo& m_inner;
  std::atomic<bool> m_open{true};
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  std::atomic<bool> m_fetchPending{false};
};

// The machine with the driver installed and a document whose capture of COM1
// (reads and writes) runs.
struct Rig {
  Rig() {
    settings.CountLine = 0;
    ok = machine.plugged &&
         InstallDriver(machine.serviceManager, machine.deviceSetup, machine.folder.ProgramFolder()).ok;
    doc = std::make_unique<CKestrovaDoc>(CKestrovaDoc::Services{windows, windows, windows, gate, settings, {}});
    SessionParams params([](std::wstring_view) { return std::optional<std::uint32_t>(); });
    params.ports = L"COM1";
    params.createClose = 0;
    params.readWrite = 1;
    params.deviceControl = 0;
    params.autoStart = 0;
    ok = ok && doc->InitSession(params);
    ok = ok && machine.clientIo.Open(L"\\\\.\\COM1", client) == platform::ERROR_SUCCESS;
  }
  ~Rig() {
    gate.OpenGate();
    doc.reset();
    machine.clientIo.Close(client);
  }

  bool Start() {
    doc->OnMonitoringStart();
    return doc->IsMonitoring() && gate.WaitFetchPending();
  }

  // One-byte writes; COM2 is closed, so the line takes them at once.
  bool Write(int count) {
    const std::uint8_t byte = 'x';
    for (int i = 0; i < count; ++i) {
      std::uint32_t written = 0;
      if (machine.clientIo.Write(client, &byte, 1, &written, nullptr) != platform::ERROR_SUCCESS) return false;
    }
    return true;
  }

  livecapture::LiveMachine machine;
  GatedDeviceIo gate{machine.programIo};
  NoWindows windows;
  AppSettings settings;
  std::unique_ptr<CKestrovaDoc> doc;
  Handle client = platform::IDeviceIo::kInvalidHandle;
  bool ok = false;
};

// What one iteration times, of the way from the driver's queue into the store.
enum class Stage {
  Whole,     // the capture thread fetches while this thread drains, as the
             // user-interface thread does; the two meet at the queue lock
  Fetching,  // fetches, record building and the queue alone, nothing drained
  Draining,  // the drain of a queue the capture thread has already filled
};

// Records per second from the driver's queue into the record store.
void BM_CaptureIntoStore(benchmark::State& state, Stage stage) {
  const int writes = static_cast<int>(state.range(0));
  Rig rig;
  if (!rig.ok || !rig.Start()) {
    state.SkipWithError("the capture did not start");
    return;
  }
  const auto stored = [&] { return rig.doc->Store().Size(); };
  const auto fetched = [&] { return rig.doc->Store().Size() + rig.doc->IncomingCount(); };
  std::int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.doc->OnEditClearAll();
    const std::size_t before = fetched();
    rig.gate.CloseGate();
    // The fetch waiting in the driver takes the first packet; the capture
    // thread's next fetch waits at the gate, and the rest stay queued.
    if (!rig.Write(writes) || !rig.gate.WaitHeld()) {
      state.SkipWithError("the packets did not pile up");
      break;
    }
    const std::size_t target = before + 2 * static_cast<std::size_t>(writes);
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    bool late = false;
    const auto waitFetched = [&] {
      while (fetched() < target && !(late = std::chrono::steady_clock::now() > deadline)) {
        std::this_thread::yield();
      }
    };
    const auto drain = [&] {
      while (stored() < target && !(late = std::chrono::steady_clock::now() > deadline)) {
        rig.doc->OnDrainTimer();
        if (rig.doc->IncomingCount() == 0) std::this_thread::yield();
      }
    };
    if (stage == Stage::Draining) {
      rig.gate.OpenGate();
      waitFetched();
    }
    state.ResumeTiming();

    switch (stage) {
      case Stage::Whole:
        rig.gate.OpenGate();
        drain();
        break;
      case Stage::Fetching:
        rig.gate.OpenGate();
        waitFetched();
        break;
      case Stage::Draining:
        drain();
        break;
    }

    state.PauseTiming();
    if (stage == Stage::Fetching) drain();
    if (late || stored() != target) {
      state.SkipWithError("records went missing");
      break;
    }
    records += 2 * writes;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(records);
  rig.doc->OnMonitoringStop();
}
BENCHMARK_CAPTURE(BM_CaptureIntoStore, whole, Stage::Whole)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureIntoStore, fetching, Stage::Fetching)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureIntoStore, draining, Stage::Draining)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Stop while the capture thread's fetch waits in the driver: Stop returns at
// once; the thread is woken, cancels its own fetch and closes its handle. The
// time runs until the run has ended, so it covers the whole stop.
void BM_StopDuringPendingFetch(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("no machine");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.Start()) {
      state.SkipWithError("the capture did not start");
      break;
    }
    state.ResumeTiming();
    rig.doc->OnMonitoringStop();
    if (!rig.doc->Capture().WaitRetired(std::chrono::seconds(10))) {
      state.SkipWithError("the stopped run did not end");
      break;
    }
  }
  if (rig.doc->Capture().AbandonedRequests() != 0 || rig.windows.posted != 0) {
    state.SkipWithError("a fetch was abandoned or the thread posted its end");
  }
}
BENCHMARK(BM_StopDuringPendingFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
