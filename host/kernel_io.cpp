// Files and requests of the port host's clients in the user-mode kernel.
#include "host/kernel_io.h"

#include <unistd.h>

#include <algorithm>

#include "platform/text.h"

using namespace kernel::detail;

namespace host {

std::string ExecutableOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

PEPROCESS CreateProcessFor(pid_t pid) { return kernel::CreateProcess(text::ToUtf16(text::FromUtf8(ExecutableOf(pid)))); }

NTSTATUS OpenWin32Device(PEPROCESS process, std::u16string_view win32Name, PFILE_OBJECT* file) {
  static constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
  if (win32Name.size() <= kDevicePrefix.size() || win32Name.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::u16string name = u"\\??\\" + std::u16string(win32Name.substr(kDevicePrefix.size()));
  kernel::ProcessScope scope(process);
  NTSTATUS status = OpenDeviceFile(name, UserMode, GENERIC_READ | GENERIC_WRITE, file);
  if (NT_SUCCESS(status)) IncrementHandleCount(*file);
  return status;
}

void CloseDevice(PEPROCESS process, PFILE_OBJECT file) {
  kernel::ProcessScope scope(process);
  DecrementHandleCount(file);
  ObfDereferenceObject(file);
}

NTSTATUS IssueKernelRequest(PEPROCESS process, PFILE_OBJECT file, const std::shared_ptr<KernelRequest>& request,
                            std::function<void(NTSTATUS, ULONG_PTR)> done) {
  RequestParameters parameters = request->parameters;
  parameters.input = request->input.empty() ? nullptr : request->input.data();
  parameters.inputLength = static_cast<ULONG>(request->input.size());
  parameters.output = request->output.empty() ? nullptr : request->output.data();
  parameters.outputLength = static_cast<ULONG>(request->output.size());
  // The request's buffers live until its end is told.
  request->waiter->onDone = [request, done = std::move(done)](NTSTATUS status, ULONG_PTR information) {
    done(status, information);
  };
  kernel::ProcessScope scope(process);
  return IssueRequest(file, parameters, request->waiter);
}

void CancelKernelRequests(PFILE_OBJECT file, const std::vector<const RequestWaiter*>& waiters) {
  std::vector<PIRP> requests;
  {
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    for (PIRP irp : fp.requests) {
      IrpPrivate& p = IrpPrivateOf(irp);
      if (std::find(waiters.begin(), waiters.end(), p.waiter.get()) == waiters.end()) continue;
      p.references.fetch_add(1);
      requests.push_back(irp);
    }
  }
  for (PIRP irp : requests) {
    CancelIrp(irp, true);
    ReleaseIrp(irp);
  }
}

}  // namespace host
