// The image path of the current process, as captured with a create request.
#pragma once

#include "driver/kvtrace_kernel.h"

namespace kvtrace {

constexpr ULONG kMaxImagePathChars = 1023;

// The characters of the current process's image path (at most 1023) and, in
// `userBuffer`, where they lie in the process's memory; 0 when it cannot be read
// (not at PASSIVE_LEVEL, a system process, an access fault).
ULONG GetCurrentImagePath(const WCHAR** userBuffer);

}  // namespace kvtrace
