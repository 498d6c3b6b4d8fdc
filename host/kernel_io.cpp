// Files and requests of the port host's clients in the user-mode kernel.
#include "host/kernel_io.h"

#include <unistd.h>

#include "platform/text.h"

namespace host {

// readlink writes no terminating NUL, so the buffer is cut to the byte count it returns; a failure
// (-1) or an empty link gives the empty string, which becomes a process with no name.
std::string ExecutableOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

PEPROCESS CreateProcessFor(pid_t pid) { return CreateProcessForImage(ExecutableOf(pid)); }

PEPROCESS CreateProcessForImage(const std::string& executable) {
  return kernel::CreateProcess(text::ToUtf16(text::FromUtf8(executable)));
}

NTSTATUS OpenWin32Device(PEPROCESS process, std::u16string_view win32Name, PFILE_OBJECT* file) {
  static constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
  if (win32Name.size() <= kDevicePrefix.size() || win32Name.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::u16string name = u"\\??\\" + std::u16string(win32Name.substr(kDevicePrefix.size()));
  return kernel::OpenUserFile(process, name, file);
}

void CloseDevice(PEPROCESS process, PFILE_OBJECT file) { kernel::CloseUserFile(process, file); }

// Copies the request's shape into a kernel::UserRequest that points at its own vectors; the
// callback handed to the kernel captures `request`, so the shared object outlives the call.
NTSTATUS IssueKernelRequest(PEPROCESS process, PFILE_OBJECT file, const std::shared_ptr<KernelRequest>& request,
                            std::function<void(NTSTATUS, ULONG_PTR)> done) {
  kernel::UserRequest shape;
  shape.major = request->major;
  shape.ioControlCode = request->ioControlCode;
  // Empty vectors are passed as null pointers with length zero.
  shape.input = request->input.empty() ? nullptr : request->input.data();
  shape.inputLength = static_cast<ULONG>(request->input.size());
  shape.output = request->output.empty() ? nullptr : request->output.data();
  shape.outputLength = static_cast<ULONG>(request->output.size());
  shape.issuer = request->issuer;
  // The request's buffers live until its end is told.
  return kernel::IssueUserRequest(
      process, file, shape,
      [request, done = std::move(done)](NTSTATUS status, ULONG_PTR information) { done(status, information); });
}

NTSTATUS CallKernel(PEPROCESS process, PFILE_OBJECT file, const kernel::UserRequest& request, ULONG_PTR* information,
                    const std::function<void()>& whilePending) {
  return kernel::CallUserRequest(process, file, request, information, whilePending);
}

void CancelKernelRequests(PFILE_OBJECT file, std::uint64_t issuer) { kernel::CancelUserRequests(file, issuer); }

}  // namespace host
