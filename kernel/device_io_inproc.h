// Device I/O in the process that runs the kernel: the platform's device-I/O
// interface carried straight onto the I/O manager, as one user process with its
// own handles and image path.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kernel/kernel.h"
#include "platform/device_io.h"

namespace kernel {

// The Win32 error a status becomes at the user-mode edge.
std::uint32_t Win32ErrorFromStatus(NTSTATUS status);

class InProcessDeviceIo : public platform::IDeviceIo {
 public:
  // Requests run in the context of a new process with this image path.
  explicit InProcessDeviceIo(const std::u16string& imagePath = u"C:\\Program Files\\Kestrova\\kestrova.exe");
  ~InProcessDeviceIo() override;

  std::uint32_t Open(const std::wstring& path, Handle& handle) override;
  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override;
  std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                     platform::Overlapped* overlapped) override;
  std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
                      platform::Overlapped* overlapped) override;
  std::uint32_t GetOverlappedResult(Handle handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override;
  std::uint32_t CancelIo(Handle handle) override;
  std::uint32_t Close(Handle handle) override;

  PEPROCESS Process() const { return m_process; }

 private:
  PFILE_OBJECT ReferenceFile(Handle handle);
  std::uint32_t Issue(Handle handle, const struct RequestShape& shape, std::uint32_t* bytes,
                      platform::Overlapped* overlapped);

  PEPROCESS m_process;
  std::mutex m_lock;
  std::map<Handle, PFILE_OBJECT> m_handles;
  Handle m_nextHandle = 0x100;
};

}  // namespace kernel
