// The port host's path into the user-mode kernel: files opened in the context
// of a client process, requests whose end is told to a callback or waited for,
// and the cancel of one client thread's requests, as the socket server and the
// pty fronts need them. Only the kernel's public headers are used.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/user_requests.h"

namespace host {

// A kernel process for a Linux process: its image path is the executable.
PEPROCESS CreateProcessFor(pid_t pid);
// A kernel process with `executable` as its image path (empty: no name).
PEPROCESS CreateProcessForImage(const std::string& executable);
// The executable of a Linux process, or empty when it cannot be read.
std::string ExecutableOf(pid_t pid);

// Opens a Win32 device name ("\\.\COM1") as `process` would; the file carries one handle.
NTSTATUS OpenWin32Device(PEPROCESS process, std::u16string_view win32Name, PFILE_OBJECT* file);
// Closes the handle: its requests are cancelled, cleanup and (with the last reference) close follow.
void CloseDevice(PEPROCESS process, PFILE_OBJECT file);

// A request that owns its buffers until its end is told.
struct KernelRequest {
  UCHAR major = 0;
  ULONG ioControlCode = 0;
  std::uint64_t issuer = 0;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
};
// Issues the request; STATUS_PENDING when it goes on. `done` runs exactly once.
NTSTATUS IssueKernelRequest(PEPROCESS process, PFILE_OBJECT file, const std::shared_ptr<KernelRequest>& request,
                            std::function<void(NTSTATUS, ULONG_PTR)> done);
// Issues a request on the caller's buffers and waits for its end: its final
// status, and its information in `information` when asked. `whilePending` runs
// before the wait when the request goes on.
NTSTATUS CallKernel(PEPROCESS process, PFILE_OBJECT file, const kernel::UserRequest& request,
                    ULONG_PTR* information = nullptr, const std::function<void()>& whilePending = {});
// Cancels the outstanding requests of `file` that `issuer` issued.
void CancelKernelRequests(PFILE_OBJECT file, std::uint64_t issuer);

}  // namespace host
