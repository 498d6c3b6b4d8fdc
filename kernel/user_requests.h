// Requests of user processes served from outside the kernel's own code: the port
// host opens files in a client's name, issues requests whose end is told to a
// callback, and cancels those of one client thread, as CancelIo would.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "kernel/kernel.h"

namespace kernel {

struct UserRequest {
  UCHAR major = 0;
  ULONG ioControlCode = 0;
  const void* input = nullptr;
  ULONG inputLength = 0;
  void* output = nullptr;  // the caller keeps both buffers until the end is told
  ULONG outputLength = 0;
  std::uint64_t issuer = 0;  // the client thread that CancelUserRequests names; 0: none
};

// Opens a device by its name in the object namespace ("\??\COM1") as `process`
// would; the file carries one handle.
NTSTATUS OpenUserFile(PEPROCESS process, std::u16string_view name, PFILE_OBJECT* file);
// Closes that handle: its requests are cancelled, cleanup and (with the last
// reference) close follow.
void CloseUserFile(PEPROCESS process, PFILE_OBJECT file);
// Issues the request in the context of `process`; STATUS_PENDING when it goes on.
// `done` runs exactly once, from whatever thread ends the request.
NTSTATUS IssueUserRequest(PEPROCESS process, PFILE_OBJECT file, const UserRequest& request,
                          std::function<void(NTSTATUS status, ULONG_PTR information)> done);
// Issues the request and waits for its end in the calling thread: its final
// status, and its information in `information` when asked. `whilePending` runs
// before the wait when the request goes on.
NTSTATUS CallUserRequest(PEPROCESS process, PFILE_OBJECT file, const UserRequest& request,
                         ULONG_PTR* information = nullptr, const std::function<void()>& whilePending = {});
// Cancels the outstanding requests of `file` that `issuer` (not 0) issued.
void CancelUserRequests(PFILE_OBJECT file, std::uint64_t issuer);

}  // namespace kernel
