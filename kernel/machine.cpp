// The machine: brings up the namespace, the system process and the kernel's
// threads, and at its end stops them and frees whatever is left, so that each
// test starts from a clean kernel.
#include <cstdio>
#include <cstdlib>

#include "kernel/internal.h"

namespace kernel::detail {

void CreateSystemProcess();

namespace {
std::atomic<bool> gRunning{false};
std::atomic<unsigned> gGeneration{0};
}  // namespace

unsigned Generation() { return gGeneration; }

}  // namespace kernel::detail

using namespace kernel::detail;

namespace kernel {

Machine::Machine() {
  if (gRunning.exchange(true)) {
    std::fprintf(stderr, "kernel: a second machine started while one runs\n");
    std::abort();
  }
  ++gGeneration;
  Current() = ThreadState{};
  SetVersionNumbers(10, 0, 19045);
  CreateNamespace();
  CreateSystemProcess();
  StartThreads();
}

Machine::~Machine() {
  DrainDeferredWork();
  StopThreads();
  JoinSystemThreads();
  CloseAllHandles();
  DestroyAllObjects();
  FreeIrpQuarantine();
  FreeAllPool();
  ResetDevices();
  ResetProcesses();
  ReleaseThreadObjects();
  Current() = ThreadState{};
  gRunning = false;
}

}  // namespace kernel
