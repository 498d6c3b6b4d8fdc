// The C++ runtime pieces a kernel image has to bring itself: the global
// allocation operators (driver objects use their own) and the handler of a pure
// virtual call. Built only into Kvtrace.sys.

#include "driver/kvtrace_kernel.h"
#include "driver/pool.h"

void* operator new(size_t size) { return kvtrace::AllocatePool(NonPagedPool, size, kvtrace::kTagObject); }
void* operator new[](size_t size) { return kvtrace::AllocatePool(NonPagedPool, size, kvtrace::kTagObject); }
void operator delete(void* memory) noexcept { kvtrace::FreePool(memory); }
void operator delete[](void* memory) noexcept { kvtrace::FreePool(memory); }
void operator delete(void* memory, size_t) noexcept { kvtrace::FreePool(memory); }
void operator delete[](void* memory, size_t) noexcept { kvtrace::FreePool(memory); }

// A pure virtual call means a destroyed object was used: stop the system.
extern "C" void __cxa_pure_virtual() { KeBugCheckEx(KERNEL_SECURITY_CHECK_FAILURE, 0, 0, 0, 0); }
