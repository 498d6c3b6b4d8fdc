// Pool allocation of the capture driver: every allocation goes through
// AllocatePool, which picks the no-execute non-paged pool on newer systems.
#pragma once

#include "driver/kvtrace_kernel.h"

namespace kvtrace {

// Four-character pool tags. The first three read as multi-character constants
// would, so their bytes lie in memory in reverse order.
constexpr ULONG MakeTag(char a, char b, char c, char d) {
  return (ULONG(uint8_t(a)) << 24) | (ULONG(uint8_t(b)) << 16) | (ULONG(uint8_t(c)) << 8) | ULONG(uint8_t(d));
}
constexpr ULONG kTagObject = MakeTag('C', 'B', 'D', 'E');   // every driver object
constexpr ULONG kTagList = MakeTag('L', 'I', 'S', 'T');     // list node lookasides
constexpr ULONG kTagKvtrace = MakeTag('K', 'V', 'T', 'R');  // names, tracked requests
constexpr ULONG kTagPacket = 0x004D454D;                    // capture packets: "MEM\0"

// Major version times 100 plus minor version, queried once (1000 on Windows 10).
ULONG GetOsVersion();
// Forgets the cached version; the driver entry asks again on every load.
void ResetOsVersion();

PVOID AllocatePool(POOL_TYPE poolType, SIZE_T size, ULONG tag);
void FreePool(PVOID memory);

// Lookaside flags of every list the driver creates.
ULONG LookasideFlags();

// Stops the system: a list link was found corrupted.
[[noreturn]] void FailFastCorruptList();

}  // namespace kvtrace
