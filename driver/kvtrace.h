// The capture driver Kvtrace as its loader sees it: the one entry point.
#pragma once

#include "driver/kvtrace_kernel.h"

// The driver's entry point. The Windows build exports it as DriverEntry; in the
// user-mode kernel, where several drivers share one process, it is registered
// as the entry of the "Kvtrace" service under its own name.
#if KVTRACE_WINDOWS
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
#define KVTRACE_DRIVER_ENTRY DriverEntry
#else
NTSTATUS NTAPI KvtraceDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
#define KVTRACE_DRIVER_ENTRY KvtraceDriverEntry
#endif
