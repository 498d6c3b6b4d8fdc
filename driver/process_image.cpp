// Reading the current process's image path from its process parameters, and the
// guarded copy of user-mode memory that it needs.

#include "driver/process_image.h"

namespace kvtrace {

namespace {

// The leading fields of the process environment block and of the process
// parameters, as far as the image path.
struct PebPrefix {
  UCHAR Reserved1[2];
  UCHAR BeingDebugged;
  UCHAR Reserved2[1];
  PVOID Reserved3[2];
  PVOID Ldr;
  PVOID ProcessParameters;
};

struct ProcessParametersPrefix {
  UCHAR Reserved1[16];
  PVOID Reserved2[10];
  UNICODE_STRING ImagePathName;
};

}  // namespace

#if KVTRACE_WINDOWS
bool CopyFromUserMode(void* destination, const void* source, size_t length, ULONG alignment) {
  if (length == 0) {
    return true;
  }
  const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(source);
  const ULONG_PTR end = start + length;
  // The mask test expects a power-of-two alignment: with start 0x1003 and alignment 2, 0x1003 & 1
  // is 1, so the copy is refused. The check end < start catches a range that wraps around, and the
  // whole range must end at or below MmUserProbeAddress.
  if ((start & (alignment - 1)) != 0 || end < start || end > reinterpret_cast<ULONG_PTR>(MmUserProbeAddress)) {
    return false;
  }
  // This branch copies with no exception handler, so every page the range touches is first checked
  // for validity, starting from the page that holds start.
  for (ULONG_PTR page = start & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1); page < end; page += PAGE_SIZE) {
    if (!MmIsAddressValid(reinterpret_cast<PVOID>(page))) {
      return false;
    }
  }
  RtlCopyMemory(destination, source, length);
  return true;
}
#else
bool CopyFromUserMode(void* destination, const void* source, size_t length, ULONG alignment) {
  if (length == 0) {
    return true;
  }
  KV_TRY {
    ProbeForRead(const_cast<void*>(source), length, alignment);
    RtlCopyMemory(destination, source, length);
    return true;
  }
  // Any exception from the probe or the copy turns into a failed copy rather than a fault.
  KV_EXCEPT { return false; }
}
#endif

ULONG GetCurrentImagePath(const WCHAR** userBuffer) {
  *userBuffer = nullptr;
  // Above PASSIVE_LEVEL no user memory is touched, and the result is 0.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    return 0;
  }
  PVOID peb = PsGetProcessPeb(PsGetCurrentProcess());
  if (peb == nullptr) {
    return 0;
  }
  PebPrefix pebPrefix;
  if (!CopyFromUserMode(&pebPrefix, peb, sizeof(pebPrefix), alignof(PVOID)) || pebPrefix.ProcessParameters == nullptr) {
    return 0;
  }
  ProcessParametersPrefix parameters;
  if (!CopyFromUserMode(&parameters, pebPrefix.ProcessParameters, sizeof(parameters), alignof(PVOID))) {
    return 0;
  }
  // Length counts bytes, so 40 bytes gives 20 characters; anything longer is cut to 1023
  // characters. Only the user address of the path is handed back, so its characters still need a
  // guarded copy.
  ULONG chars = parameters.ImagePathName.Length / sizeof(WCHAR);
  if (chars > kMaxImagePathChars) {
    chars = kMaxImagePathChars;
  }
  if (parameters.ImagePathName.Buffer == nullptr) {
    return 0;
  }
  *userBuffer = parameters.ImagePathName.Buffer;
  return chars;
}

}  // namespace kvtrace
