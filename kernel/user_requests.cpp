// User requests on the I/O manager: each request's issuer is kept beside its
// waiter for as long as the request is outstanding, so that a cancel can pick it.
#include "kernel/user_requests.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kernel/internal.h"

using namespace kernel::detail;

namespace kernel {
namespace {

std::mutex gIssuersLock;
std::map<const RequestWaiter*, std::uint64_t> gIssuers;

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
  RequestParameters parameters;
  parameters.major = request.major;
  parameters.ioControlCode = request.ioControlCode;
  parameters.input = request.input;
  parameters.inputLength = request.inputLength;
  parameters.output = request.output;
  parameters.outputLength = request.outputLength;
  auto waiter = std::make_shared<RequestWaiter>();
  const RequestWaiter* key = waiter.get();
  if (request.issuer == 0) {
    // Nobody cancels by issuer 0: such requests are not entered at all.
    waiter->onDone = std::move(done);
  } else {
    {
      std::lock_guard guard(gIssuersLock);
      gIssuers[key] = request.issuer;
    }
    waiter->onDone = [key, done = std::move(done)](NTSTATUS status, ULONG_PTR information) {
      {
        std::lock_guard guard(gIssuersLock);
        gIssuers.erase(key);
      }
      done(status, information);
    };
  }
  ProcessScope scope(process);
  return IssueRequest(file, parameters, std::move(waiter));
}

void CancelUserRequests(PFILE_OBJECT file, std::uint64_t issuer) {
  std::vector<PIRP> requests;
  {
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    std::lock_guard issuers(gIssuersLock);
    for (PIRP irp : fp.requests) {
      IrpPrivate& p = IrpPrivateOf(irp);
      auto it = gIssuers.find(p.waiter.get());
      if (it == gIssuers.end() || it->second != issuer) continue;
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
