// User requests on the I/O manager: a request's issuer rides in its waiter's
// callback for as long as the request is outstanding, so that a cancel can pick it.
#include "kernel/user_requests.h"

#include <algorithm>
#include <mutex>

#include "kernel/internal.h"

using namespace kernel::detail;

namespace kernel {
namespace {

// The waiter's callback of a request with an issuer. A cancel finds the issuer
// here while the request is listed on its file: the completion takes the request
// off that list before it touches the callback, so no lock of its own is needed.
struct IssuedEnd {
  std::uint64_t issuer = 0;
  std::function<void(NTSTATUS, ULONG_PTR)> done;
  void operator()(NTSTATUS status, ULONG_PTR information) const {
    if (done) done(status, information);
  }
};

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

std::shared_ptr<RequestWaiter> WaiterFor(const UserRequest& request,
                                         std::function<void(NTSTATUS, ULONG_PTR)> done) {
  auto waiter = std::make_shared<RequestWaiter>();
  if (request.issuer == 0) {
    // Nobody cancels by issuer 0: such requests carry no issuer at all.
    waiter->onDone = std::move(done);
  } else {
    waiter->onDone = IssuedEnd{request.issuer, std::move(done)};
  }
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

NTSTATUS CallUserRequest(PEPROCESS process, PFILE_OBJECT file, const UserRequest& request,
                         ULONG_PTR* information, const std::function<void()>& whilePending) {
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
  std::vector<PIRP> requests;
  {
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    for (PIRP irp : fp.requests) {
      IrpPrivate& p = IrpPrivateOf(irp);
      if (!p.waiter) continue;
      const IssuedEnd* end = p.waiter->onDone.target<IssuedEnd>();
      if (end == nullptr || end->issuer != issuer) continue;
      p.references.fetch_add(1);
      requests.push_back(irp);
    }
  }
  for (PIRP irp : requests) {
    CancelIrp(irp, true);
    ReleaseIrp(irp);
  }
}

}  // namespace kernel
