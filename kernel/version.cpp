// The version query drivers make (RtlGetVersion, PsGetVersion), answered with
// numbers that tests can set.
#include <atomic>

#include "kernel/internal.h"

namespace kernel::detail {
namespace {

// Each number is atomic on its own, so tests may set them while drivers read them; the three are
// not updated as one.
std::atomic<ULONG> gMajor{10}, gMinor{0}, gBuild{19045};

}  // namespace

void SetVersionNumbers(ULONG major, ULONG minor, ULONG build) {
  gMajor = major;
  gMinor = minor;
  gBuild = build;
}

}  // namespace kernel::detail

namespace kernel {

// Public entry that forwards to the detail setter; the new numbers apply to every later query.
void SetVersion(ULONG major, ULONG minor, ULONG build) { detail::SetVersionNumbers(major, minor, build); }

}  // namespace kernel

using namespace kernel::detail;

extern "C" {

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation) {
  ULONG size = VersionInformation->dwOSVersionInfoSize;
  // Only the two exact structure sizes are accepted; any other size, 0 included, fails before
  // anything is written.
  if (size != sizeof(RTL_OSVERSIONINFOW) && size != sizeof(RTL_OSVERSIONINFOEXW)) return STATUS_INVALID_PARAMETER;
  VersionInformation->dwMajorVersion = gMajor;
  VersionInformation->dwMinorVersion = gMinor;
  VersionInformation->dwBuildNumber = gBuild;
  VersionInformation->dwPlatformId = 2;
  // Clearing the first character leaves an empty service-pack string.
  VersionInformation->szCSDVersion[0] = 0;
  if (size == sizeof(RTL_OSVERSIONINFOEXW)) {
    // The extended structure begins with the same fields, so the same pointer reaches its extra
    // members.
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(VersionInformation);
    ex->wServicePackMajor = ex->wServicePackMinor = ex->wSuiteMask = 0;
    ex->wProductType = 1;
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber, PUNICODE_STRING CSDVersion) {
  if (MajorVersion != nullptr) *MajorVersion = gMajor;
  if (MinorVersion != nullptr) *MinorVersion = gMinor;
  if (BuildNumber != nullptr) *BuildNumber = gBuild;
  // Only Length is cleared; the buffer is not touched.
  if (CSDVersion != nullptr) CSDVersion->Length = 0;
  return FALSE;  // not a checked build
}

}  // extern "C"
