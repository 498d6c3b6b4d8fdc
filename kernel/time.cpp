// The system time (100-ns units since 1601-01-01 UTC) and the tick count.
#include <chrono>

#include "kernel/internal.h"

extern "C" {

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  using namespace std::chrono;
  constexpr LONGLONG kUnixEpochIn1601 = 116444736000000000LL;
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Dividing the nanoseconds by 100 gives 100-ns units, and the offset moves the origin from 1970
  // to 1601, so a clock reading exactly the Unix epoch yields 116444736000000000.
  CurrentTime->QuadPart = kUnixEpochIn1601 + since / 100;
}

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  // One tick is 156250 units of 100 ns, which is 15.625 ms; only differences between counts mean
  // anything.
  TickCount->QuadPart = since / 100 / KeQueryTimeIncrement();
}

ULONG KeQueryTimeIncrement(void) { return 156250; }

}  // extern "C"
