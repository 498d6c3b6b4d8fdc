// The program's own serial port: opened like every device of the port host,
// through device I/O on "\\.\COMn", so what the program sends passes through the
// serial port driver and shows in a session on that port. One event thread per
// open port waits for communication events; received data is read and dropped.
// The send terminal owns one; the reproduce feature also reads and issues serial
// control requests through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/device_io.h"

class CComPort {
 public:
  // The name of the event thread (at most 15 characters, as threads are named).
  static constexpr const char* kEventThreadName = "kv-com-events";

  using Handle = platform::IDeviceIo::Handle;
  static constexpr Handle kInvalidHandle = platform::IDeviceIo::kInvalidHandle;
  // A name fills at most 249 UTF-16 units.
  static constexpr std::size_t kMaxNameUnits = 249;
  // The events the event thread waits for after Open: RXCHAR, CTS, DSR, RING.
  static constexpr std::uint32_t kDefaultEvents = 0x0119;

  explicit CComPort(platform::IDeviceIo& io);
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;
  // Closes the port when it is open. A derived class whose hooks do something
  // closes the port in its own destructor, before the event thread could call them.
  virtual ~CComPort();

  // Sets the event mask and starts the event thread.
  virtual bool StartEventThread();
  // Takes the name (only while closed) and opens the port under it.
  virtual bool OpenPort(const std::wstring& name);
  virtual bool Open();
  // False when the port was not open. Returns once the event thread has ended,
  // no request of another thread uses the handle, and the handle is closed.
  virtual bool Close();
  virtual void SetCommMask(std::uint32_t mask);
  virtual std::uint32_t GetCommMask();
  // Calls the hook of each event bit, lowest first.
  virtual void OnCommEvent(std::uint32_t events);

  // Hooks, called on the event thread; only OnRxChar does something.
  virtual void OnBreak() {}
  virtual void OnLineError(std::uint32_t errors) {}
  virtual void OnProviderEvent(std::uint32_t event) {}
  virtual void OnCtsChanged(int state) {}
  virtual void OnRlsdChanged(int state) {}
  virtual void OnDsrChanged(int state) {}
  // Reads and drops at most `count` of the bytes waiting.
  virtual void OnRxChar(std::uint32_t count);
  virtual void OnRing() {}
  virtual void OnRxFlag() {}
  virtual void OnTxEmpty() {}

  bool IsOpen() const { return m_open.load(); }
  // The Win32 error of the last Open that failed to open the device (0 after
  // one that succeeded), so that a caller tells a port in use from a missing one.
  std::uint32_t LastOpenError() const { return m_openError.load(); }
  // The handle while open, else kInvalidHandle. A request issued on it directly
  // is not held against Close: the port's own requests (DeviceIoControl) are.
  Handle GetHandle() const;
  std::wstring GetName() const;
  // Takes the name only while the port is closed; an empty name, one of 250
  // units or more or one with a path separator is refused (false).
  bool SetName(const std::wstring& name);

  // Bytes written (a write time-out gives the part that went), 0 when closed or
  // when the request fails at once.
  int Write(const void* data, std::uint32_t length);
  // The same, with the request's Win32 error: ERROR_SUCCESS also for a write
  // that the port's time-out cut short, an error for one the port failed (a
  // device that went away), ERROR_INVALID_HANDLE when the port is closed.
  int Write(const void* data, std::uint32_t length, std::uint32_t& error);
  // Bytes read under the port's time-outs, 0 when closed or on failure.
  int Read(void* buffer, std::uint32_t length);
  // A serial control request: false when closed, for any other control code,
  // for a buffer missing for its length, or when the request fails.
  bool DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                       std::uint32_t outputLength, std::uint32_t* bytesReturned = nullptr);

  bool SetTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                   std::uint32_t writeMultiplier, std::uint32_t writeConstant);
  void SetBaudRate(std::uint32_t rate);
  std::uint32_t GetBaudRate();
  bool SetLineControl(std::uint8_t stopBits, std::uint8_t parity, std::uint8_t wordLength);
  bool GetLineControl(std::uint8_t& stopBits, std::uint8_t& parity, std::uint8_t& wordLength);
  bool SetHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace, std::int32_t xonLimit,
                   std::int32_t xoffLimit);
  bool GetHandflow(std::uint32_t& controlHandShake, std::uint32_t& flowReplace, std::int32_t& xonLimit,
                   std::int32_t& xoffLimit);
  // The CTS line: 0 or 1 (0 when closed).
  int GetCts();

  // True when `code` is one of the serial device's control codes.
  static bool IsSerialControlCode(std::uint32_t code);

 private:
  class HandleUse;

  // One overlapped request on `handle`, waited for; its Win32 error.
  std::uint32_t Control(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength, std::uint32_t* bytes);
  // A control request while open, through a HandleUse.
  // A control request that answers one u32; 0 when it fails or answers less.
  std::uint32_t GetU32(std::uint32_t code);
  bool ControlWhileOpen(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength, std::uint32_t* bytes = nullptr);
  // A control request while open that answers a whole `T`; false when it fails or answers less.
  template <typename T>
  bool QueryWhileOpen(std::uint32_t code, T& answer) {
    std::uint32_t bytes = 0;
    constexpr auto kSize = static_cast<std::uint32_t>(sizeof(T));
    return ControlWhileOpen(code, nullptr, 0, &answer, kSize, &bytes) && bytes >= kSize;
  }
  bool CommStatus(std::uint32_t& errors, std::uint32_t& inQueue);
  bool ModemStatus(std::uint32_t& status);
  void EventThreadProc(Handle handle);

  platform::IDeviceIo& m_io;
  // m_lock guards the handle, the name and the count of requests using the
  // handle; m_open is also read without it (IsOpen, the event thread's loop).
  mutable std::mutex m_lock;
  std::condition_variable m_unused;
  Handle m_handle = kInvalidHandle;
  std::thread m_eventThread;
  std::wstring m_name = L"COM1";
  std::atomic<bool> m_open{false};
  std::atomic<std::uint32_t> m_openError{0};
  int m_users = 0;
};
