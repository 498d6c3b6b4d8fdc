// Stopping the system: a raised status, a bug check, a fast fail. A test sees the
// first and the last as exceptions; a bug check ends the process, as it would the
// machine.
#include <cstdio>
#include <cstdlib>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

extern "C" {

VOID ExRaiseStatus(NTSTATUS Status) { throw kernel::RaisedStatus{Status}; }

VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
  std::fprintf(stderr, "kernel: stop 0x%08X (%#lx, %#lx, %#lx, %#lx)\n", BugCheckCode, static_cast<unsigned long>(P1),
               static_cast<unsigned long>(P2), static_cast<unsigned long>(P3), static_cast<unsigned long>(P4));
  std::abort();
}

VOID RtlFailFast(ULONG Code) {
  Report(Code == FAST_FAIL_CORRUPT_LIST_ENTRY ? Rule::CorruptList : Rule::CorruptList,
         "fast fail, code " + std::to_string(Code));
  // The system would stop here; a test that takes the report sees an exception.
  throw kernel::RaisedStatus{static_cast<NTSTATUS>(0xC0000409)};
}

}  // extern "C"
