// The capture path's cost: one-byte requests on the virtual null-modem pair with
// capture off, on with a thread fetching as the program does, and on with nobody
// fetching (the session's bounded queue drops); and packets fetched per second
// through the control device. Everything runs in process: device I/O, the I/O
// manager, Kvtrace's filters and session, our serial port driver.
//
// platform/registry.h comes before the kernel's headers, which define DELETE.
#include "platform/registry.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/kvtrace.h"
#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/services.h"
#include "protocol/capture.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace {

using Handle = platform::IDeviceIo::Handle;

enum Capture { kOff = 0, kFetched = 1, kUnfetched = 2 };

const char* CaptureLabel(int64_t mode) {
  switch (mode) {
    case kOff:
      return "capture off";
    case kFetched:
      return "capture on, fetched (pending fetches polled every 10 ms)";
    default:
      return "capture on, nobody fetching";
  }
}

// A machine with the null-modem pair as COM1 and COM2 and Kvtrace loaded.
class Rig {
 public:
  explicit Rig(bool openPeer) : m_folder(MakeFolder()) {
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, std::filesystem::path(m_folder) / "HKLM.reg");
    m_machine = std::make_unique<kernel::Machine>();
    m_services = std::make_unique<services::KernelServices>();
    m_pnp = std::make_unique<pnp::PnpManager>(*m_services, serial::SerialDriverEntry);
    m_io = std::make_unique<kernel::InProcessDeviceIo>();
    auto ends = serial::MakeNullModemPair();
    m_ok = m_pnp->PlugPort(u"COM1", *ends.first) == STATUS_SUCCESS &&
           m_pnp->PlugPort(u"COM2", *ends.second) == STATUS_SUCCESS;
    m_ends = std::move(ends);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_kvtrace = kernel::LoadDriver(u"Kvtrace", KvtraceDriverEntry, &status);
    m_ok = m_ok && m_kvtrace != nullptr && m_io->Open(L"\\\\.\\COM1", m_com1) == platform::ERROR_SUCCESS &&
           (!openPeer || m_io->Open(L"\\\\.\\COM2", m_com2) == platform::ERROR_SUCCESS);
  }

  ~Rig() {
    StopCapture();
    if (m_com1 != 0) m_io->Close(m_com1);
    if (m_com2 != 0) m_io->Close(m_com2);
    if (m_kvtrace != nullptr) kernel::UnloadDriver(m_kvtrace);
    m_io.reset();
    m_pnp.reset();
    m_services.reset();
    m_machine.reset();
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    std::filesystem::remove_all(m_folder);
  }

  bool Ok() const { return m_ok; }
  kernel::InProcessDeviceIo& Io() { return *m_io; }
  Handle Com1() const { return m_com1; }
  Handle Com2() const { return m_com2; }

  // Starts a capture of both ports (reads, writes, control requests, opens and
  // closes), with a fetching thread when asked.
  bool StartCapture(bool fetch) {
    if (m_io->Open(L"\\\\.\\Kvtrace", m_control) != platform::ERROR_SUCCESS) return false;
    CaptureStartRequest request{};
    request.FallbackSearch = 1;  // the ports are open: found through their links
    request.CreateClose = 1;
    request.ReadWrite = 1;
    request.DeviceControl = 1;
    std::memcpy(request.PortList, u"COM1;COM2", sizeof(u"COM1;COM2"));
    std::uint32_t bytes = 0;
    if (m_io->DeviceIoControl(m_control, IOCTL_CAPTURE_START, &request, sizeof(request), nullptr, 0, &bytes, nullptr) !=
        platform::ERROR_SUCCESS) {
      return false;
    }
    if (fetch) m_fetcher = std::thread([this] { FetchUntilClosed(); });
    return true;
  }

  void StopCapture() {
    if (m_control == 0) return;
    m_io->Close(m_control);
    if (m_fetcher.joinable()) m_fetcher.join();
    m_control = 0;
  }

  // One fetch as the program sends it; false once the handle is closed.
  bool FetchOne(std::vector<std::uint8_t>& buffer) {
    platform::Overlapped overlapped;
    std::uint32_t bytes = 0;
    std::uint32_t error = IssueFetch(buffer, overlapped, bytes);
    if (error == platform::ERROR_IO_PENDING) error = overlapped.Wait(bytes);
    return error == platform::ERROR_SUCCESS;
  }

  std::uint64_t Fetched() const { return m_fetched.load(); }

 private:
  static std::string MakeFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "kv-capture-bench-XXXXXX").string();
    ::mkdtemp(folder.data());
    return folder;
  }

  // A fetch as the program sends it, its buffer's size in the first four bytes.
  std::uint32_t IssueFetch(std::vector<std::uint8_t>& buffer, platform::Overlapped& overlapped, std::uint32_t& bytes) {
    auto size = static_cast<std::uint32_t>(buffer.size());
    std::memcpy(buffer.data(), &size, 4);
    return m_io->DeviceIoControl(m_control, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes,
                                 &overlapped);
  }

  // The program's capture thread: a fetch that does not complete at once is
  // polled, not waited for, so a busy queue is drained by fetches that complete
  // in the caller's thread.
  void FetchUntilClosed() {
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
      platform::Overlapped overlapped;
      std::uint32_t bytes = 0;
      std::uint32_t error = IssueFetch(buffer, overlapped, bytes);
      while (error == platform::ERROR_IO_PENDING) {
        std::this_thread::sleep_for(kPollInterval);
        error = overlapped.Poll(bytes);
        if (error == platform::ERROR_IO_INCOMPLETE) error = platform::ERROR_IO_PENDING;
      }
      if (error != platform::ERROR_SUCCESS) return;
      m_fetched.fetch_add(1, std::memory_order_relaxed);
    }
  }

  static constexpr std::chrono::milliseconds kPollInterval{10};

  std::string m_folder;
  std::unique_ptr<kernel::Machine> m_machine;
  std::unique_ptr<services::KernelServices> m_services;
  std::unique_ptr<pnp::PnpManager> m_pnp;
  std::unique_ptr<kernel::InProcessDeviceIo> m_io;
  std::pair<std::unique_ptr<serial::Backend>, std::unique_ptr<serial::Backend>> m_ends;
  PDRIVER_OBJECT m_kvtrace = nullptr;
  Handle m_com1 = 0;
  Handle m_com2 = 0;
  Handle m_control = 0;
  std::thread m_fetcher;
  std::atomic<std::uint64_t> m_fetched{0};
  bool m_ok = false;
};

// Starts the capture the benchmark's argument asks for; false (and the run
// skipped) when the rig did not come up.
bool Start(benchmark::State& state, Rig& rig) {
  if (rig.Ok() && (state.range(0) == kOff || rig.StartCapture(state.range(0) == kFetched))) return true;
  state.SkipWithError("the rig did not start");
  return false;
}

// Requests per second (`requestsPerIteration` each), packets fetched per second
// when a thread fetched, and the capture's label; ends the capture.
void Report(benchmark::State& state, Rig& rig, int requestsPerIteration) {
  state.counters["requests/s"] =
      benchmark::Counter(requestsPerIteration * double(state.iterations()), benchmark::Counter::kIsRate);
  std::uint64_t fetched = rig.Fetched();
  rig.StopCapture();
  if (state.range(0) == kFetched) {
    state.counters["fetched/s"] = benchmark::Counter(double(fetched), benchmark::Counter::kIsRate);
  }
  state.SetLabel(CaptureLabel(state.range(0)));
}

// One-byte writes on COM1 whose far end is closed (the bytes leave at once):
// the cost of a request through the port's stack, with and without capture.
void BM_ByteWrites(benchmark::State& state) {
  Rig rig(false);
  if (!Start(state, rig)) return;
  std::uint8_t out = 0x55;
  std::uint32_t bytes = 0;
  for (auto _ : state) {
    if (rig.Io().Write(rig.Com1(), &out, 1, &bytes, nullptr) != platform::ERROR_SUCCESS || bytes != 1) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  Report(state, rig, 1);
}
BENCHMARK(BM_ByteWrites)->Arg(kOff)->Arg(kFetched)->Arg(kUnfetched)->UseRealTime();

// A one-byte read pended on COM2 and the one-byte write on COM1 that satisfies
// it: two requests per iteration, as a program echoing byte by byte makes them.
void BM_ByteReadWritePairs(benchmark::State& state) {
  Rig rig(true);
  if (!Start(state, rig)) return;
  std::uint8_t out = 0x55, in = 0;
  std::uint32_t bytes = 0;
  platform::Overlapped overlapped;
  for (auto _ : state) {
    rig.Io().Read(rig.Com2(), &in, 1, &bytes, &overlapped);
    rig.Io().Write(rig.Com1(), &out, 1, &bytes, nullptr);
    rig.Io().GetOverlappedResult(rig.Com2(), overlapped, bytes, true);
    if (bytes != 1 || in != out) {
      state.SkipWithError("the byte did not arrive");
      break;
    }
  }
  Report(state, rig, 2);
}
BENCHMARK(BM_ByteReadWritePairs)->Arg(kOff)->Arg(kFetched)->Arg(kUnfetched)->UseRealTime();

// Packets fetched per second by one thread through the control device, from a
// queue that writes filled beforehand (two packets per write); the filling is
// not timed.
void BM_FetchPackets(benchmark::State& state) {
  Rig rig(false);
  if (!rig.Ok() || !rig.StartCapture(false)) {
    state.SkipWithError("the rig did not start");
    return;
  }
  const auto writes = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> buffer(4096);
  std::uint8_t out = 0x55;
  std::uint32_t bytes = 0;
  std::uint64_t packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < writes; ++i) rig.Io().Write(rig.Com1(), &out, 1, &bytes, nullptr);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2 * writes; ++i) {
      if (!rig.FetchOne(buffer)) {
        state.SkipWithError("a fetch failed");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    packets += 2 * writes;
  }
  state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchPackets)->Arg(10000)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
