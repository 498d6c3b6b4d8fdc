// The kernel debugger's output: DbgPrint and DbgPrintEx write to standard error
// when KESTROVA_KERNEL_TRACE is set, and are silent otherwise.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kernel/internal.h"

extern "C" {

ULONG DbgPrint(PCSTR Format, ...) {
  static const bool enabled = std::getenv("KESTROVA_KERNEL_TRACE") != nullptr;
  if (!enabled) return 0;
  va_list args;
  va_start(args, Format);
  std::vfprintf(stderr, Format, args);
  va_end(args);
  return 0;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...) {
  static const bool enabled = std::getenv("KESTROVA_KERNEL_TRACE") != nullptr;
  if (!enabled) return 0;
  va_list args;
  va_start(args, Format);
  std::vfprintf(stderr, Format, args);
  va_end(args);
  return 0;
}

}  // extern "C"
