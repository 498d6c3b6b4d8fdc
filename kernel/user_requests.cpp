// User requests on the I/O manager: a request's client issuer rides in its
// waiter, so that a cancel can pick the requests of one client thread.
#include "kernel/user_requests.h"

#include <algorithm>
#include <mutex>

#include "kernel/internal.h"

using namespace kernel::detail;

namespace kernel {
namespace {

RequestParameters ParametersOf(const UserRequest& request) {
  RequestParameters parameters;
  parameters.major = request.major;
  parameters.ioControlCode = request.ioControlCode;
  parameters.input = request.input;
  parameters.inputLength = request.inputLength;
  parameters.output = request.output;
  parameters.outputLength = request.outputLength;
  return parameters;
}

std::shared_ptr<RequestWaiter> WaiterFor(const UserRequest& request, std::function<void(NTSTATUS, ULONG_PTR)> done) {
  auto waiter = std::make_shared<RequestWaiter>();
  waiter->onDone = std::move(done);
  waiter->clientIssuer = request.issuer;
  return waiter;
}

}  // namespace

NTSTATUS OpenUserFile(PEPROCESS process, std::u16string_view name, PFILE_OBJECT* file) {
  ProcessScope scope(process);
  NTSTATUS status = OpenDeviceFile(name, UserMode, GENERIC_READ | GENERIC_WRITE, file);
  if (NT_SUCCESS(status)) IncrementHandleCount(*file);
  return status;
}

void CloseUserFile(PEPROCESS process, PFILE_OBJECT file) {
  ProcessScope scope(process);
  DecrementHandleCount(file);
  ObfDereferenceObject(file);
}

NTSTATUS IssueUserRequest(PEPROCESS process, PFILE_OBJECT file, const UserRequest& request,
                          std::function<void(NTSTATUS, ULONG_PTR)> done) {
  std::shared_ptr<RequestWaiter> waiter = WaiterFor(request, std::move(done));
  ProcessScope scope(process);
  return IssueRequest(file, ParametersOf(request), std::move(waiter));
}

NTSTATUS CallUserRequest(PEPROCESS process, PFILE_OBJECT file, const UserRequest& request, ULONG_PTR* information,
                         const std::function<void()>& whilePending) {
  // The caller waits on the request's own waiter: no callback and no second
  // waiter are made for a call that waits anyway.
  std::shared_ptr<RequestWaiter> waiter = WaiterFor(request, {});
  NTSTATUS issued;
  {
    ProcessScope scope(process);
    issued = IssueRequest(file, ParametersOf(request), waiter);
  }
  if (issued == STATUS_PENDING && whilePending) whilePending();
  NTSTATUS status = WaitRequest(*waiter);
  if (information != nullptr) {
    std::lock_guard guard(waiter->lock);
    *information = waiter->information;
  }
  return status;
}

void CancelUserRequests(PFILE_OBJECT file, std::uint64_t issuer) {
  if (issuer == 0) return;  // nobody is named by 0
  CancelFileRequestsWhere(file, [issuer](const IrpPrivate& p) { return p.waiter && p.waiter->clientIssuer == issuer; });
}

}  // namespace kernel
