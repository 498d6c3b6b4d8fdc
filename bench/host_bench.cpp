// The port host under load: bytes and requests per second from one pty front to
// the other while both ports are captured, beside a plain socat pty pair in the
// same run; and capture packets fetched per second through the socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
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

namespace {

namespace fs = std::filesystem;
using benchhost::Host;
using benchhost::SpawnUntil;
using benchhost::StopChild;

int OpenRaw(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  ::tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  cfsetispeed(&settings, B921600);
  cfsetospeed(&settings, B921600);
  ::tcsetattr(fd, TCSANOW, &settings);
  return fd;
}

using platform::IDeviceIo;

IDeviceIo::Handle StartCapture(IDeviceIo& io, const wchar_t* ports) {
  IDeviceIo::Handle handle;
  if (io.Open(L"\\\\.\\Kvtrace", handle) != platform::ERROR_SUCCESS) return IDeviceIo::kInvalidHandle;
  CaptureStartRequest start{};
  start.FallbackSearch = start.CreateClose = start.ReadWrite = start.DeviceControl = 1;
  std::u16string list = text::ToUtf16(ports);
  std::memcpy(start.PortList, list.data(), list.size() * 2);
  std::uint32_t bytes;
  if (io.DeviceIoControl(handle, IOCTL_CAPTURE_START, &start, sizeof start, nullptr, 0, &bytes, nullptr) !=
      platform::ERROR_SUCCESS) {
    return IDeviceIo::kInvalidHandle;
  }
  return handle;
}

// One fetch as the capture thread makes it: a packet that does not fit makes the
// buffer grow to its size and is asked for again. False when the fetch failed.
bool FetchOne(IDeviceIo& io, IDeviceIo::Handle handle, std::vector<std::uint8_t>& buffer, CapturePacket& header) {
  for (;;) {
    std::uint32_t bytes;
    auto size = static_cast<std::uint32_t>(buffer.size());
    if (io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes,
                           nullptr) != platform::ERROR_SUCCESS) {
      return false;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.RecordSize <= size) return true;
    buffer.resize(header.RecordSize);
  }
}

// The capture thread's loop, without the 100 ms polls: fetch until the handle closes.
void DrainCapture(IDeviceIo& io, IDeviceIo::Handle handle, std::atomic<std::uint64_t>& packets,
                  std::atomic<int>& opened) {
  std::vector<std::uint8_t> buffer(280);
  CapturePacket header;
  while (FetchOne(io, handle, buffer, header)) {
    if (header.MajorFunction == kvproto::kMajorCreate && header.Completed != 0) opened.fetch_add(1);
    packets.fetch_add(1, std::memory_order_relaxed);
  }
}

// Writes `chunk`-byte writes into `writer` while a thread reads them from `reader`.
void Pump(benchmark::State& state, int writer, int reader, std::size_t chunk) {
  std::vector<std::uint8_t> out(chunk, 0x5A);
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    std::vector<std::uint8_t> in(65536);
    while (!stop.load()) {
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t got = ::read(reader, in.data(), in.size());
      if (got > 0) received.fetch_add(static_cast<std::uint64_t>(got));
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    ssize_t written = ::write(writer, out.data(), out.size());
    if (written > 0) sent += static_cast<std::uint64_t>(written);
    // Stay within a few buffers of the reader, as a program waiting for answers would.
    while (sent > received.load() + 16384) std::this_thread::yield();
  }
  while (received.load() < sent) std::this_thread::yield();
  stop = true;
  drain.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(sent));
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SocatPtyPair(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "kv-socat-bench-XXXXXX").string();
  fs::path folder = ::mkdtemp(pattern.data());
  pid_t socat = SpawnUntil({"socat", "-d", "-d", "pty,raw,echo=0,link=" + (folder / "A").string(),
                            "pty,raw,echo=0,link=" + (folder / "B").string()},
                           "", true, "starting data transfer loop");
  int a = OpenRaw(folder / "A"), b = OpenRaw(folder / "B");
  if (socat < 0 || a < 0 || b < 0) {
    state.SkipWithError("socat did not start");
  } else {
    Pump(state, a, b, static_cast<std::size_t>(state.range(0)));
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  StopChild(socat);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void BM_CapturedFronts(benchmark::State& state) {
  Host host;
  if (host.pid < 0) {
    state.SkipWithError("no port host");
    return;
  }
  platform::SocketDeviceIo io(host.root / "run" / "host.sock");
  IDeviceIo::Handle capture = StartCapture(io, L"COM1;COM2");
  std::atomic<std::uint64_t> packets{0};
  std::atomic<int> opened{0};
  std::thread fetcher;
  if (capture != IDeviceIo::kInvalidHandle) fetcher = std::thread([&] { DrainCapture(io, capture, packets, opened); });
  int a = OpenRaw(host.root / "run" / "ports" / "COM1"), b = OpenRaw(host.root / "run" / "ports" / "COM2");
  // A front opens its port when a program opens it; bytes sent to a port nobody
  // holds are lost, as on a cable. The capture of both creates says both are open.
  for (int wait = 0; wait < 10000 && opened.load() < 2; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (capture == IDeviceIo::kInvalidHandle || a < 0 || b < 0 || opened.load() < 2) {
    state.SkipWithError("the capture or the fronts did not open");
  } else {
    Pump(state, a, b, static_cast<std::size_t>(state.range(0)));
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  if (capture != IDeviceIo::kInvalidHandle) io.Close(capture);
  if (fetcher.joinable()) fetcher.join();
  state.counters["packets"] = static_cast<double>(packets.load());
}

// True once a byte written on `a` arrives on `b`: both fronts hold their ports.
// Bytes sent while one is not open yet are lost, so the probe is sent again.
bool FrontsPassData(int a, int b) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::uint8_t probe = 0x7E;
    if (::write(a, &probe, 1) != 1) return false;
    pollfd p{b, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      std::uint8_t in[64];
      // Late copies of earlier probes may follow; the pump's reader counts only what it reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      while (::poll(&p, 1, 0) > 0 && ::read(b, in, sizeof in) > 0) {}
      return true;
    }
  }
  return false;
}

// The same fronts with no capture session: what the fronts cost by themselves,
// so that a gap to the socat pair can be told apart from the capture's cost.
void BM_UncapturedFronts(benchmark::State& state) {
  Host host;
  if (host.pid < 0) {
    state.SkipWithError("no port host");
    return;
  }
  int a = OpenRaw(host.root / "run" / "ports" / "COM1"), b = OpenRaw(host.root / "run" / "ports" / "COM2");
  if (a < 0 || b < 0 || !FrontsPassData(a, b)) {
    state.SkipWithError("the fronts did not open");
  } else {
    Pump(state, a, b, static_cast<std::size_t>(state.range(0)));
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

// Packets are queued first (a write of one byte at a time on COM1 while it is
// captured), then fetched one by one as the capture thread fetches them.
constexpr int kQueuedWrites = 30000;

void BM_PacketsFetchedThroughSocket(benchmark::State& state) {
  Host host;
  if (host.pid < 0) {
    state.SkipWithError("no port host");
    return;
  }
  platform::SocketDeviceIo io(host.root / "run" / "host.sock");
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  IDeviceIo::Handle port;
  if (capture == IDeviceIo::kInvalidHandle || io.Open(L"\\\\.\\COM1", port) != platform::ERROR_SUCCESS) {
    state.SkipWithError("the capture did not start");
    return;
  }
  std::uint8_t byte = 0x41;
  std::uint32_t bytes;
  for (int i = 0; i < kQueuedWrites; ++i) io.Write(port, &byte, 1, &bytes, nullptr);
  std::vector<std::uint8_t> buffer(280);
  std::uint64_t fetched = 0;
  CapturePacket header;
  for (auto _ : state) {
    if (!FetchOne(io, capture, buffer, header) || header.MajorFunction > 14) {
      state.SkipWithError("a fetch failed");
      break;
    }
    ++fetched;
  }
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(fetched), benchmark::Counter::kIsRate);
  io.Close(port);
  io.Close(capture);
}

// A port read and written byte by byte, as fast as the socket lets a program go:
// `threads` threads each make one-byte writes on COM1 and as many make one-byte
// reads on COM2, through the socket, while a monitor on a connection of its own
// captures both ports. Each byte makes four packets (a write and a read, each
// with its completion); a 921600-baud port makes 92160 bytes a second, so
// keeping up with one asks for about 370,000 packets a second.
constexpr std::uint64_t kPacketsPerIteration = 4096;

void BM_CaptureOfBytewiseTraffic(benchmark::State& state) {
  Host host;
  if (host.pid < 0) {
    state.SkipWithError("no port host");
    return;
  }
  fs::path socket = host.root / "run" / "host.sock";
  platform::SocketDeviceIo monitor(socket);
  platform::SocketDeviceIo program(socket);
  IDeviceIo::Handle capture = StartCapture(monitor, L"COM1;COM2");
  IDeviceIo::Handle one = IDeviceIo::kInvalidHandle, two = IDeviceIo::kInvalidHandle;
  if (capture == IDeviceIo::kInvalidHandle || program.Open(L"\\\\.\\COM1", one) != platform::ERROR_SUCCESS ||
      program.Open(L"\\\\.\\COM2", two) != platform::ERROR_SUCCESS) {
    state.SkipWithError("the capture or the ports did not open");
    return;
  }
  std::atomic<std::uint64_t> packets{0};
  std::atomic<int> opened{0};
  std::thread fetcher([&] { DrainCapture(monitor, capture, packets, opened); });
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bytesRead{0};
  std::vector<std::thread> traffic;
  for (int i = 0; i < state.range(0); ++i) {
    traffic.emplace_back([&] {
      std::uint8_t byte = 0x55;
      std::uint32_t bytes;
      while (!stop.load(std::memory_order_relaxed)) {
        // Stay within a few bytes of the readers, as a line at its baud rate would.
        while (!stop.load(std::memory_order_relaxed) && packets.load() > 4 * bytesRead.load() + 4096) {
          std::this_thread::yield();
        }
        if (program.Write(one, &byte, 1, &bytes, nullptr) != platform::ERROR_SUCCESS) break;
      }
    });
    traffic.emplace_back([&] {
      std::uint8_t byte;
      std::uint32_t bytes;
      while (program.Read(two, &byte, 1, &bytes, nullptr) == platform::ERROR_SUCCESS) bytesRead.fetch_add(bytes);
    });
  }
  std::uint64_t target = packets.load();
  for (auto _ : state) {
    target += kPacketsPerIteration;
    while (packets.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  stop = true;
  // Closing COM2 ends the reads still waiting; the writers see the stop.
  for (std::size_t i = 0; i < traffic.size(); i += 2) traffic[i].join();
  program.Close(two);
  for (std::size_t i = 1; i < traffic.size(); i += 2) traffic[i].join();
  program.Close(one);
  monitor.Close(capture);
  fetcher.join();
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPacketsPerIteration), benchmark::Counter::kIsRate);
  state.counters["bytes read/s"] =
      benchmark::Counter(static_cast<double>(bytesRead.load()), benchmark::Counter::kIsRate);
}

// The stream itself, from the driver's queue to the program's fetch: the host
// sends at most a window of packets ahead of the program's fetches, so packets
// made while that window is full wait in the driver's queue. The bench fills the
// window with large writes, queues two packets per one-byte write behind them,
// and then fetches everything, timing from the program's first acknowledgement
// (when the host may go on) to the last small packet. That span also holds the
// fetch of the large packets, so the rate is a floor.
constexpr int kQueuedByteWrites = 30000;

void BM_QueuedPacketsThroughTheStream(benchmark::State& state) {
  for (auto _ : state) {
    Host host;
    if (host.pid < 0) {
      state.SkipWithError("no port host");
      return;
    }
    fs::path socket = host.root / "run" / "host.sock";
    platform::SocketDeviceIo monitor(socket);
    platform::SocketDeviceIo program(socket);
    IDeviceIo::Handle capture = StartCapture(monitor, L"COM1");
    IDeviceIo::Handle port;
    if (capture == IDeviceIo::kInvalidHandle || program.Open(L"\\\\.\\COM1", port) != platform::ERROR_SUCCESS) {
      state.SkipWithError("the capture or the port did not open");
      return;
    }
    std::vector<std::uint8_t> large(4096, 0x41);
    std::uint32_t bytes;
    int largeWrites = static_cast<int>(platform::wire::kStreamWindow / large.size()) + 256;
    for (int i = 0; i < largeWrites; ++i) program.Write(port, large.data(), 4096, &bytes, nullptr);
    std::uint8_t one = 0x42;
    for (int i = 0; i < kQueuedByteWrites; ++i) program.Write(port, &one, 1, &bytes, nullptr);

    std::vector<std::uint8_t> buffer(280);
    CapturePacket header;
    std::uint64_t consumed = 0;
    std::int64_t small = 0;
    std::chrono::steady_clock::time_point start;
    bool timing = false;
    while (small < 2 * kQueuedByteWrites && FetchOne(monitor, capture, buffer, header)) {
      consumed += header.RecordSize;
      if (!timing && consumed >= platform::wire::kAckEvery) {
        timing = true;
        start = std::chrono::steady_clock::now();
      }
      // The packets come in order: from the first one-byte write on, all are small.
      if (small > 0 || (header.MajorFunction == kvproto::kMajorWrite && header.RequestedLength == 1)) ++small;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (small < 2 * kQueuedByteWrites) state.SkipWithError("packets were missing");
    state.counters["packets/s"] = static_cast<double>(small) / seconds;
    program.Close(port);
    monitor.Close(capture);
  }
}

BENCHMARK(BM_SocatPtyPair)->Arg(1)->Arg(4096)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CapturedFronts)->Arg(1)->Arg(4096)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UncapturedFronts)->Arg(4096)->UseRealTime()->MinTime(2.0);
// Two packets per write, plus the open's two: every fetch finds one waiting.
BENCHMARK(BM_PacketsFetchedThroughSocket)->Iterations(2 * kQueuedWrites)->UseRealTime();
BENCHMARK(BM_CaptureOfBytewiseTraffic)->Arg(1)->Arg(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_QueuedPacketsThroughTheStream)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
