// Device I/O with the meaning it has in Win32: open "\\.\NAME", overlapped
// device control, reads and writes, polling or waiting for an overlapped result,
// cancelling a handle's requests and closing it. The program talks to devices
// only through this interface; the kernel gives an in-process implementation
// for tests and the port host's socket client gives the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// Win32 error codes the device-I/O calls return.
constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_NOT_READY = 21;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_DEV_NOT_EXIST = 55;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_INVALID_NAME = 123;
constexpr std::uint32_t ERROR_BAD_PATHNAME = 161;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr std::uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr std::uint32_t ERROR_IO_PENDING = 997;
constexpr std::uint32_t ERROR_NOACCESS = 998;
constexpr std::uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr std::uint32_t ERROR_TIMEOUT = 1460;
constexpr std::uint32_t ERROR_DEVICE_REMOVED = 1617;

// The state of one overlapped request (the OVERLAPPED of Win32). The caller
// owns it and keeps it, and the request's buffers, until the request has ended;
// one Overlapped serves one request at a time.
class Overlapped {
 public:
  // Marks the request ended; called by the implementation.
  void Complete(std::uint32_t error, std::uint32_t bytes) {
    {
      std::lock_guard lock(m_lock);
      m_error = error;
      m_bytes = bytes;
      m_done = true;
    }
    m_cv.notify_all();
  }
  // Prepares for a new request; called by the implementation.
  void Reset() {
    std::lock_guard lock(m_lock);
    m_done = false;
    m_error = ERROR_IO_PENDING;
    m_bytes = 0;
  }
  bool Done() const {
    std::lock_guard lock(m_lock);
    return m_done;
  }
  // Waits for the end; returns the error and the bytes transferred.
  std::uint32_t Wait(std::uint32_t& bytes) const {
    std::unique_lock lock(m_lock);
    m_cv.wait(lock, [this] { return m_done; });
    bytes = m_bytes;
    return m_error;
  }
  // Waits at most `timeout` for the end; true when it came.
  bool WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_lock);
    return m_cv.wait_for(lock, timeout, [this] { return m_done; });
  }
  // The end if it came, else ERROR_IO_INCOMPLETE.
  std::uint32_t Poll(std::uint32_t& bytes) const {
    std::lock_guard lock(m_lock);
    bytes = m_bytes;
    return m_done ? m_error : ERROR_IO_INCOMPLETE;
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  bool m_done = true;
  std::uint32_t m_error = ERROR_SUCCESS;
  std::uint32_t m_bytes = 0;
};

class IDeviceIo {
 public:
  using Handle = std::intptr_t;
  static constexpr Handle kInvalidHandle = -1;

  virtual ~IDeviceIo() = default;

  // Opens a device by its Win32 name ("\\.\COM3"); ERROR_SUCCESS and a handle,
  // or the error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a port open elsewhere...).
  virtual std::uint32_t Open(const std::wstring& path, Handle& handle) = 0;

  // Each request below, given an Overlapped, returns ERROR_IO_PENDING when it goes
  // on (its end comes through GetOverlappedResult) or its result when it ended at
  // once (the Overlapped then holds it too). Without one, the call waits for the end.
  virtual std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                        void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                        Overlapped* overlapped) = 0;
  virtual std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                             Overlapped* overlapped) = 0;
  virtual std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
                              Overlapped* overlapped) = 0;

  // The result of an overlapped request: ERROR_IO_INCOMPLETE while it goes on and
  // `wait` is false; otherwise its error (ERROR_SUCCESS, ERROR_OPERATION_ABORTED...).
  virtual std::uint32_t GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes, bool wait) = 0;

  // Cancels the requests the calling thread issued on the handle.
  virtual std::uint32_t CancelIo(Handle handle) = 0;

  virtual std::uint32_t Close(Handle handle) = 0;

  // Whether what serves these calls is there: false once the connection to the
  // port host was lost, or when none could be made, until one is made again.
  // Asked after a failure, to tell a lost host from a refusing device. The
  // in-process implementation has nothing to lose.
  virtual bool Reachable() { return true; }
};

}  // namespace platform
