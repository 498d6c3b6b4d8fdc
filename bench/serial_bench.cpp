// A one-byte write on one port of the virtual null-modem pair and the one-byte read
// that receives it on the other, through device I/O, the I/O manager and our serial
// port driver: serial requests per second.
//
// platform/registry.h comes before the kernel's headers, which define DELETE.
#include "platform/registry.h"

#include <stdlib.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/services.h"
#include "protocol/ntddser.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace {

void BM_NullModemByteReadWritePair(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "kv-serial-bench-XXXXXX").string();
  ::mkdtemp(folder.data());
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, std::filesystem::path(folder) / "HKLM.reg");
  auto ends = serial::MakeNullModemPair();
  {
    kernel::Machine machine;
    services::KernelServices services;
    pnp::PnpManager pnp(services, serial::SerialDriverEntry);
    kernel::InProcessDeviceIo io;
    if (pnp.PlugPort(u"COM1", *ends.first) != STATUS_SUCCESS || pnp.PlugPort(u"COM2", *ends.second) != STATUS_SUCCESS) {
      state.SkipWithError("the ports did not start");
      return;
    }
    platform::IDeviceIo::Handle com1 = 0, com2 = 0;
    io.Open(L"\\\\.\\COM1", com1);
    io.Open(L"\\\\.\\COM2", com2);
    std::uint8_t out = 0x55, in = 0;
    platform::Overlapped overlapped;
    std::uint32_t bytes = 0;
    for (auto _ : state) {
      io.Read(com2, &in, 1, &bytes, &overlapped);
      io.Write(com1, &out, 1, &bytes, nullptr);
      io.GetOverlappedResult(com2, overlapped, bytes, true);
      if (bytes != 1 || in != out) {
        state.SkipWithError("the byte did not arrive");
        break;
      }
    }
    state.counters["requests/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
    io.Close(com1);
    io.Close(com2);
  }
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_NullModemByteReadWritePair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
