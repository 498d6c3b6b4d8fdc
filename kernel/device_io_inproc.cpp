// The in-process device I/O: Win32 names become \?? names, each handle is a
// file object with one handle count, and each call becomes a request of the I/O
// manager whose end reaches the caller's Overlapped.
#include "kernel/device_io_inproc.h"

#include "kernel/internal.h"
#include "platform/text.h"

using namespace kernel::detail;
using platform::Overlapped;

namespace kernel {
namespace {

// Pairs a driver's status with the Win32 error it becomes; several statuses share one error, such
// as ERROR_FILE_NOT_FOUND for both STATUS_NO_SUCH_DEVICE and STATUS_OBJECT_NAME_NOT_FOUND.
struct StatusError {
  NTSTATUS status;
  std::uint32_t error;
};

// The status values drivers answer with and the Win32 errors they become.
constexpr StatusError kStatusErrors[] = {
    {STATUS_PENDING, platform::ERROR_IO_PENDING},
    {STATUS_BUFFER_OVERFLOW, platform::ERROR_MORE_DATA},
    {STATUS_NO_MORE_ENTRIES, platform::ERROR_NO_MORE_ITEMS},
    {STATUS_DATATYPE_MISALIGNMENT, platform::ERROR_NOACCESS},
    {STATUS_UNSUCCESSFUL, platform::ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, platform::ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_HANDLE, platform::ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, platform::ERROR_INVALID_PARAMETER},
    {STATUS_NO_SUCH_DEVICE, platform::ERROR_FILE_NOT_FOUND},
    {STATUS_INVALID_DEVICE_REQUEST, platform::ERROR_INVALID_FUNCTION},
    {STATUS_END_OF_FILE, platform::ERROR_HANDLE_EOF},
    {STATUS_NO_MEMORY, platform::ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_ACCESS_DENIED, platform::ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, platform::ERROR_INSUFFICIENT_BUFFER},
    {STATUS_OBJECT_TYPE_MISMATCH, platform::ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_NAME_INVALID, platform::ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_NOT_FOUND, platform::ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, platform::ERROR_ACCESS_DENIED},
    {STATUS_OBJECT_PATH_INVALID, platform::ERROR_BAD_PATHNAME},
    {STATUS_OBJECT_PATH_NOT_FOUND, platform::ERROR_PATH_NOT_FOUND},
    {STATUS_OBJECT_PATH_SYNTAX_BAD, platform::ERROR_BAD_PATHNAME},
    {STATUS_SHARING_VIOLATION, platform::ERROR_SHARING_VIOLATION},
    {STATUS_DELETE_PENDING, platform::ERROR_ACCESS_DENIED},
    {STATUS_INSUFFICIENT_RESOURCES, platform::ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_CONNECTED, platform::ERROR_NOT_READY},
    {STATUS_DEVICE_NOT_READY, platform::ERROR_NOT_READY},
    {STATUS_NOT_SUPPORTED, platform::ERROR_NOT_SUPPORTED},
    {STATUS_CANCELLED, platform::ERROR_OPERATION_ABORTED},
    {STATUS_DEVICE_DOES_NOT_EXIST, platform::ERROR_DEV_NOT_EXIST},
    {STATUS_DEVICE_REMOVED, platform::ERROR_DEVICE_REMOVED},
    {STATUS_INVALID_DEVICE_STATE, platform::ERROR_GEN_FAILURE},
    {STATUS_NOT_FOUND, platform::ERROR_FILE_NOT_FOUND},
    {STATUS_ACCESS_VIOLATION, platform::ERROR_NOACCESS},
};

}  // namespace

// Wraps the request parameters so each call fills only the fields its kind of request uses and
// leaves the rest at their defaults.
struct RequestShape {
  RequestParameters parameters;
};

// Searches the table in order and returns the first match. A status not listed becomes
// ERROR_SUCCESS if NT_SUCCESS holds for it and ERROR_MR_MID_NOT_FOUND otherwise. STATUS_PENDING is
// a success status, but it is in the table, so it becomes ERROR_IO_PENDING and not ERROR_SUCCESS.
std::uint32_t Win32ErrorFromStatus(NTSTATUS status) {
  for (const auto& entry : kStatusErrors) {
    if (entry.status == status) return entry.error;
  }
  return NT_SUCCESS(status) ? platform::ERROR_SUCCESS : platform::ERROR_MR_MID_NOT_FOUND;
}

InProcessDeviceIo::InProcessDeviceIo(const std::u16string& imagePath) : m_process(CreateProcess(imagePath)) {}

// Copies the handles under the lock and closes them after releasing it, because Close takes m_lock
// itself and std::mutex cannot be locked twice by one thread. The process reference from the
// constructor is dropped only after every file is closed.
InProcessDeviceIo::~InProcessDeviceIo() {
  std::vector<Handle> open;
  {
    std::lock_guard guard(m_lock);
    for (const auto& [handle, file] : m_handles) open.push_back(handle);
  }
  for (Handle handle : open) Close(handle);
  ObfDereferenceObject(m_process);
}

std::uint32_t InProcessDeviceIo::Open(const std::wstring& path, Handle& handle) {
  handle = kInvalidHandle;
  static constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
  if (path.size() <= kDevicePrefix.size() || path.compare(0, kDevicePrefix.size(), kDevicePrefix) != 0) {
    return platform::ERROR_FILE_NOT_FOUND;
  }
  std::u16string name = u"\\??\\" + text::ToUtf16(std::wstring_view(path).substr(kDevicePrefix.size()));
  PFILE_OBJECT file;
  NTSTATUS status;
  {
    ProcessScope scope(m_process);
    status = OpenDeviceFile(name, UserMode, GENERIC_READ | GENERIC_WRITE, &file);
  }
  if (!NT_SUCCESS(status)) return Win32ErrorFromStatus(status);
  IncrementHandleCount(file);
  std::lock_guard guard(m_lock);
  handle = m_nextHandle;
  m_nextHandle += 4;
  m_handles[handle] = file;
  return platform::ERROR_SUCCESS;
}

// Takes an extra reference while holding the lock, so a Close on another thread cannot free the
// file while a request uses it. The caller must dereference the result.
PFILE_OBJECT InProcessDeviceIo::ReferenceFile(Handle handle) {
  std::lock_guard guard(m_lock);
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return nullptr;
  ObfReferenceObject(it->second);
  return it->second;
}

// With an Overlapped, the waiter's completion is routed into Overlapped::Complete. A pending
// request then returns ERROR_IO_PENDING at once, and the caller collects the result through
// GetOverlappedResult. Every other case waits here and reports the request's information as the
// byte count. The shared waiter stays alive past the file's dereference for as long as the request
// holds it.
std::uint32_t InProcessDeviceIo::Issue(Handle handle, const RequestShape& shape, std::uint32_t* bytes,
                                       Overlapped* overlapped) {
  if (bytes != nullptr) *bytes = 0;
  PFILE_OBJECT file = ReferenceFile(handle);
  if (file == nullptr) return platform::ERROR_INVALID_HANDLE;
  auto waiter = std::make_shared<RequestWaiter>();
  if (overlapped != nullptr) {
    overlapped->Reset();
    waiter->onDone = [overlapped](NTSTATUS status, ULONG_PTR information) {
      overlapped->Complete(Win32ErrorFromStatus(status), static_cast<std::uint32_t>(information));
    };
  }
  NTSTATUS status;
  {
    ProcessScope scope(m_process);
    status = IssueRequest(file, shape.parameters, waiter);
  }
  ObfDereferenceObject(file);
  if (overlapped != nullptr && status == STATUS_PENDING) return platform::ERROR_IO_PENDING;
  NTSTATUS final = WaitRequest(*waiter);
  if (bytes != nullptr) *bytes = static_cast<std::uint32_t>(waiter->information);
  return Win32ErrorFromStatus(final);
}

// A null buffer forces its length to 0, so a length given with no buffer never reaches the driver.
std::uint32_t InProcessDeviceIo::DeviceIoControl(Handle handle, std::uint32_t code, const void* input,
                                                 std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                                 std::uint32_t* bytesReturned, Overlapped* overlapped) {
  RequestShape shape;
  shape.parameters.major = IRP_MJ_DEVICE_CONTROL;
  shape.parameters.ioControlCode = code;
  shape.parameters.input = input;
  shape.parameters.inputLength = input != nullptr ? inputLength : 0;
  shape.parameters.output = output;
  shape.parameters.outputLength = output != nullptr ? outputLength : 0;
  return Issue(handle, shape, bytesReturned, overlapped);
}

// A read has only an output buffer.
std::uint32_t InProcessDeviceIo::Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                                      Overlapped* overlapped) {
  RequestShape shape;
  shape.parameters.major = IRP_MJ_READ;
  shape.parameters.output = buffer;
  shape.parameters.outputLength = length;
  return Issue(handle, shape, bytesRead, overlapped);
}

// A write has only an input buffer.
std::uint32_t InProcessDeviceIo::Write(Handle handle, const void* buffer, std::uint32_t length,
                                       std::uint32_t* bytesWritten, Overlapped* overlapped) {
  RequestShape shape;
  shape.parameters.major = IRP_MJ_WRITE;
  shape.parameters.input = buffer;
  shape.parameters.inputLength = length;
  return Issue(handle, shape, bytesWritten, overlapped);
}

// Checks only that the handle is still open; the result itself comes from the Overlapped, which
// the request's completion fills.
std::uint32_t InProcessDeviceIo::GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes,
                                                     bool wait) {
  {
    std::lock_guard guard(m_lock);
    if (m_handles.count(handle) == 0) return platform::ERROR_INVALID_HANDLE;
  }
  return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
}

// Passes the calling thread's id to CancelFileRequests and succeeds whenever the handle is open.
std::uint32_t InProcessDeviceIo::CancelIo(Handle handle) {
  PFILE_OBJECT file = ReferenceFile(handle);
  if (file == nullptr) return platform::ERROR_INVALID_HANDLE;
  std::thread::id self = std::this_thread::get_id();
  CancelFileRequests(file, &self);
  ObfDereferenceObject(file);
  return platform::ERROR_SUCCESS;
}

// Removes the handle under the lock first, so ReferenceFile can no longer find it. The handle
// count is then dropped in the process's context, followed by the reference that Open took.
std::uint32_t InProcessDeviceIo::Close(Handle handle) {
  PFILE_OBJECT file;
  {
    std::lock_guard guard(m_lock);
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) return platform::ERROR_INVALID_HANDLE;
    file = it->second;
    m_handles.erase(it);
  }
  ProcessScope scope(m_process);
  DecrementHandleCount(file);
  ObfDereferenceObject(file);
  return platform::ERROR_SUCCESS;
}

}  // namespace kernel
