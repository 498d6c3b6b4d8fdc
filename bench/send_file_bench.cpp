// The send terminal's file sender through the virtual null-modem pair of a port
// host of its own, with a capture of COM1 running: bytes per second from a file
// to COM2's front, beside a plain loop of 4096-byte writes on the same port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_host.h"
#include "kernel/services_registry.h"
#include "platform/device_io_socket.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "protocol/capture.h"
#include "protocol/requests.h"
#include "ui/com_port.h"
#include "ui/send_loop.h"
#include "ui/send_port.h"

namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;

// Measures how fast the send terminal's file sender moves a file from COM1 to COM2's front
// compared with a plain loop of writes, while a capture of both ports runs. Bench starts a port
// host, opens device I/O over the host's socket, and starts a capture whose fetcher thread drains
// records and counts completed creates. It then opens COM2's front in raw mode with a reader
// thread that adds up every byte that arrives. Each benchmark writes a 1 MiB file's worth per
// iteration and waits until the reader's running total catches up. Bench tears down in reverse:
// reader, front, capture handle, fetcher, then device I/O.
constexpr std::size_t kFileSize = 1 << 20;

// A port host on a temporary root with the capture driver installed, a capture of
// COM1 and COM2 drained as the program's capture thread would, and a reader that
// counts what arrives on COM2's front.
struct Bench {
  // Members are destroyed in reverse order of declaration, so declaring the host first keeps its
  // socket and ports alive while the threads and handles below are shut down.
  benchhost::Host host;  // first in, last out: the host outlives the rest
  std::unique_ptr<platform::SocketDeviceIo> io;
  IDeviceIo::Handle capture = IDeviceIo::kInvalidHandle;
  std::thread fetcher;
  std::atomic<int> creates{0};
  int front = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0};

  Bench() {
    // A host that did not start leaves every handle invalid, so Ready() reports false and the
    // benchmark skips.
    if (host.pid < 0) return;
    io = std::make_unique<platform::SocketDeviceIo>(host.root / "run" / "host.sock");
    // The capture starts before the front is opened so that the front's own create is captured;
    // the wait at the end of the constructor counts on that create.
    StartCapture();
    front = ::open((host.root / "run" / "ports" / "COM2").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (front >= 0) {
      termios settings{};
      ::tcgetattr(front, &settings);
      // Raw mode stops the terminal layer from changing or echoing bytes, so the reader's count
      // matches what was written.
      cfmakeraw(&settings);
      ::tcsetattr(front, TCSANOW, &settings);
      reader = std::thread([this] {
        std::vector<std::uint8_t> in(65536);
        while (!stop.load()) {
          pollfd p{front, POLLIN, 0};
          // The 50 ms poll timeout lets the loop notice stop within about 50 ms even when nothing
          // arrives.
          if (::poll(&p, 1, 50) <= 0) continue;
          const ssize_t got = ::read(front, in.data(), in.size());
          if (got > 0) received.fetch_add(static_cast<std::uint64_t>(got));
        }
      });
    }
    // The front holds COM2 once its create was captured.
    for (int i = 0; i < 10000 && creates.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Bench() {
    stop = true;
    if (reader.joinable()) reader.join();
    if (front >= 0) ::close(front);
    // The fetcher only returns once a record request fails, so the capture handle is closed before
    // the fetcher is joined.
    if (capture != IDeviceIo::kInvalidHandle) io->Close(capture);
    if (fetcher.joinable()) fetcher.join();
    io.reset();
  }
  bool Ready() const {
    return host.pid > 0 && capture != IDeviceIo::kInvalidHandle && front >= 0 && creates.load() >= 1;
  }

  void StartCapture() {
    // If the open fails, capture stays invalid and no fetcher is started.
    if (io->Open(L"\\\\.\\Kvtrace", capture) != platform::ERROR_SUCCESS) return;
    CaptureStartRequest start{};
    start.FallbackSearch = start.CreateClose = start.ReadWrite = start.DeviceControl = 1;
    const std::u16string list = text::ToUtf16(L"COM1;COM2");
    // The copy writes no terminator; start was zeroed by {}, so the bytes after the list stay
    // zero.
    std::memcpy(start.PortList, list.data(), list.size() * 2);
    std::uint32_t bytes = 0;
    if (io->DeviceIoControl(capture, IOCTL_CAPTURE_START, &start, sizeof start, nullptr, 0, &bytes, nullptr) !=
        platform::ERROR_SUCCESS) {
      io->Close(capture);
      capture = IDeviceIo::kInvalidHandle;
      return;
    }
    fetcher = std::thread([this] {
      std::vector<std::uint8_t> buffer(280);
      CapturePacket header{};
      for (;;) {
        std::uint32_t bytes = 0;
        const auto size = static_cast<std::uint32_t>(buffer.size());
        if (io->DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes,
                                nullptr) != platform::ERROR_SUCCESS)
          return;
        std::memcpy(&header, buffer.data(), sizeof header);
        // A record larger than the buffer makes the buffer grow to its size, and the request is
        // issued again.
        if (header.RecordSize > size) {
          buffer.resize(header.RecordSize);
          continue;
        }
        // Only completed creates are counted, which is what the constructor waits for.
        if (header.MajorFunction == kvproto::kMajorCreate && header.Completed != 0) creates.fetch_add(1);
      }
    });
  }

  // Waits until COM2's front has everything that was sent.
  bool WaitReceived(std::uint64_t total) {
    // Polls every millisecond for at most about 30 seconds.
    for (int i = 0; i < 30000 && received.load() < total; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return received.load() >= total;
  }
};

fs::path MakeFile(const fs::path& folder) {
  fs::path path = folder / "send.bin";
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < kFileSize; ++i) out.put(static_cast<char>(i * 31 + 7));
  return path;
}

// COM1 is the pair's other end from the front the reader holds.
bool OpenTerminalPort(CComPort& port) { return port.OpenPort(L"COM1") && port.SetTimeouts(0, 0, 300, 0, 300); }

void BM_FileSender(benchmark::State& state) {
  Bench bench;
  CComPort port(*bench.io);
  if (!bench.Ready() || !OpenTerminalPort(port)) {
    state.SkipWithError("the port host, the capture or the ports did not open");
    return;
  }
  const fs::path file = MakeFile(bench.host.root);
  CComSendPort sendPort(port);
  CFileSender sender(sendPort);
  std::uint64_t sent = 0;
  // Each iteration sends the whole file; sent is cumulative because received is never reset.
  for (auto _ : state) {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    CFileSender::Callbacks callbacks;
    callbacks.ended = [&](const FileSendResult&) {
      std::lock_guard guard(lock);
      ended = true;
      changed.notify_all();
    };
    sender.Start(file, callbacks);
    {
      std::unique_lock guard(lock);
      // The predicate covers an ended callback that fires before the wait begins.
      changed.wait(guard, [&] { return ended; });
    }
    sent += kFileSize;
    if (!bench.WaitReceived(sent)) state.SkipWithError("bytes were lost");
  }
  sender.Stop();
  port.Close();
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
}

void BM_PlainWriteLoop(benchmark::State& state) {
  Bench bench;
  CComPort port(*bench.io);
  if (!bench.Ready() || !OpenTerminalPort(port)) {
    state.SkipWithError("the port host, the capture or the ports did not open");
    return;
  }
  std::vector<std::uint8_t> chunk(CFileSender::kChunk);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (std::size_t done = 0; done < kFileSize;) {
      // With 4096-byte chunks, a 1 MiB file takes 256 full pieces.
      const std::size_t take = std::min(chunk.size(), kFileSize - done);
      std::size_t written = 0;
      // Partial writes are retried until the whole piece is taken.
      while (written < take) {
        const int n = port.Write(chunk.data() + written, static_cast<std::uint32_t>(take - written));
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      done += take;
    }
    sent += kFileSize;
    if (!bench.WaitReceived(sent)) state.SkipWithError("bytes were lost");
  }
  port.Close();
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
}

// Real time is used because the sending, capture and reading happen on other threads and in the
// host, which the main thread's CPU time would miss.
BENCHMARK(BM_FileSender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainWriteLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
