// Pool allocation and the cached system version of the capture driver.

#include "driver/pool.h"

namespace kvtrace {

namespace {
ULONG g_osVersion;  // 0 until the first query
}

ULONG GetOsVersion() {
  if (g_osVersion == 0) {
    RTL_OSVERSIONINFOW info;
    RtlZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (NT_SUCCESS(RtlGetVersion(&info))) {
      // Windows 10 reports 10.0, giving 10*100+0 = 1000. A failed query leaves the cache at 0, so
      // the next call asks again.
      g_osVersion = info.dwMajorVersion * 100 + info.dwMinorVersion;
    }
  }
  return g_osVersion;
}

void ResetOsVersion() { g_osVersion = 0; }

PVOID AllocatePool(POOL_TYPE poolType, SIZE_T size, ULONG tag) {
  // Only NonPagedPool requests are moved to the no-execute pool, and only from version 1000 on;
  // every other pool type passes through unchanged.
  if (poolType == NonPagedPool && GetOsVersion() >= 1000) {
    poolType = NonPagedPoolNx;
  }
  return ExAllocatePoolWithTag(poolType, size, tag);
}

void FreePool(PVOID memory) {
  if (memory != nullptr) {
    ExFreePool(memory);
  }
}

ULONG LookasideFlags() { return GetOsVersion() >= 1000 ? POOL_NX_ALLOCATION : 0; }

void FailFastCorruptList() {
  KeBugCheckEx(KERNEL_SECURITY_CHECK_FAILURE, FAST_FAIL_CORRUPT_LIST_ENTRY, 0, 0, 0);
  __builtin_trap();
}

}  // namespace kvtrace
