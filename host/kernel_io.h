// The port host's path into the user-mode kernel: files opened in the context
// of a client process, requests whose end is told to a callback, and the cancel
// of chosen requests, as the socket server and the pty fronts need them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/internal.h"

namespace host {

// A kernel process for a Linux process: its image path is the executable.
PEPROCESS CreateProcessFor(pid_t pid);
// The executable of a Linux process, or empty when it cannot be read.
std::string ExecutableOf(pid_t pid);

// Opens a Win32 device name ("\\.\COM1") as `process` would; the file carries one handle.
NTSTATUS OpenWin32Device(PEPROCESS process, std::u16string_view win32Name, PFILE_OBJECT* file);
// Closes the handle: its requests are cancelled, cleanup and (with the last reference) close follow.
void CloseDevice(PEPROCESS process, PFILE_OBJECT file);

// A request whose end is reported to `done` (from whatever thread completes it).
struct KernelRequest {
  kernel::detail::RequestParameters parameters;
  std::vector<std::uint8_t> input;
  std::vector<std::uint8_t> output;
  std::shared_ptr<kernel::detail::RequestWaiter> waiter = std::make_shared<kernel::detail::RequestWaiter>();
};
// Issues the request; STATUS_PENDING when it goes on. `done` runs exactly once.
NTSTATUS IssueKernelRequest(PEPROCESS process, PFILE_OBJECT file, const std::shared_ptr<KernelRequest>& request,
                            std::function<void(NTSTATUS, ULONG_PTR)> done);
// Cancels those outstanding requests of `file` whose waiters are listed.
void CancelKernelRequests(PFILE_OBJECT file, const std::vector<const kernel::detail::RequestWaiter*>& waiters);

}  // namespace host
