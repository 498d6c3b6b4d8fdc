// The one place where the capture driver meets its kernel. In the Windows build
// this pulls in the DDK headers; everywhere else the user-mode kernel that runs
// the driver in tests and in the port host. Every driver file includes this first.
#pragma once

#if defined(_WIN32)
#define KVTRACE_WINDOWS 1
// mingw-w64's wdm.h defines these two itself; keep intrin.h from defining them again.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
extern "C" {
#include <ntifs.h>
}
#else
#define KVTRACE_WINDOWS 0
#include "kernel/ntddk.h"
#endif

#include <stddef.h>
#include <stdint.h>

// Wide literals: WCHAR is wchar_t under the DDK and char16_t in the user-mode kernel.
#if KVTRACE_WINDOWS
#define KV_TEXT(s) L##s
#else
#define KV_TEXT(s) u##s
#endif

// Exception guard around a kernel call that may raise an access fault.
//   KV_TRY { ...guarded... } KV_EXCEPT { ...on fault... }
// The user-mode kernel raises the fault as a C++ exception. mingw-w64 has no
// structured exception handling on i686, so the Windows build compiles the guarded
// block unguarded: a guarded block there must use only calls that report failure
// by status (see CopyFromUserMode), and gives up recovery from a fault raised
// inside it, which would stop the system instead.
#if KVTRACE_WINDOWS
#define KV_TRY if (true)
#define KV_EXCEPT else
#else
#define KV_TRY try
#define KV_EXCEPT catch (...)
#endif

#ifndef POOL_NX_ALLOCATION
#define POOL_NX_ALLOCATION 512
#endif
#ifndef FAST_FAIL_CORRUPT_LIST_ENTRY
#define FAST_FAIL_CORRUPT_LIST_ENTRY 3
#endif
#ifndef KERNEL_SECURITY_CHECK_FAILURE
#define KERNEL_SECURITY_CHECK_FAILURE 0x139
#endif

#if KVTRACE_WINDOWS
// Exported by ntoskrnl.exe but not declared by the mingw-w64 DDK headers.
extern "C" {
__declspec(dllimport) extern POBJECT_TYPE* IoDriverObjectType;
NTKERNELAPI PVOID NTAPI PsGetProcessPeb(PEPROCESS Process);
}
#ifndef DIRECTORY_QUERY
#define DIRECTORY_QUERY 0x0001
#endif
typedef struct _OBJECT_DIRECTORY_INFORMATION {
  UNICODE_STRING Name;
  UNICODE_STRING TypeName;
} OBJECT_DIRECTORY_INFORMATION, *POBJECT_DIRECTORY_INFORMATION;
#endif

namespace kvtrace {

// Copies `length` bytes of the current process's user-mode memory. Returns false,
// having copied nothing usable, when the range is not user memory or faults.
// The Windows build cannot catch a fault, so it checks the range itself and
// copies only pages that are resident: a paged-out page reads as a failure, and
// memory the process frees during the copy would still fault.
bool CopyFromUserMode(void* destination, const void* source, size_t length, ULONG alignment);

}  // namespace kvtrace
