// The program's serial port over device I/O, and its event thread.
#include "ui/com_port.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "platform/text.h"
#include "protocol/ntddser.h"

namespace {

// The byte size of one u32, passed as the length of every single-word request and used by the
// event thread as the least answer that carries an event word.
constexpr std::uint32_t kU32 = sizeof(std::uint32_t);

}  // namespace

// A request's hold on the open handle: while one exists, Close waits before it
// closes the handle, so no request can reach a handle that was closed (and on
// this platform, whose number may already name another open file).
class CComPort::HandleUse {
 public:
  // Takes the handle only while the port is open, under m_lock, the same lock under which Close
  // clears m_open; so a use either starts before Close and is counted, or sees the port closed and
  // holds kInvalidHandle, which tests false.
  explicit HandleUse(CComPort& port) : m_port(port) {
    std::lock_guard lock(port.m_lock);
    if (!port.m_open.load() || port.m_handle == kInvalidHandle) return;
    m_handle = port.m_handle;
    ++port.m_users;
  }
  // A use that never took the handle counted nothing and so must not decrement; the last use to
  // let go wakes Close, which waits on m_unused for m_users to reach 0.
  ~HandleUse() {
    if (m_handle == kInvalidHandle) return;
    std::lock_guard lock(m_port.m_lock);
    if (--m_port.m_users == 0) m_port.m_unused.notify_all();
  }
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  explicit operator bool() const { return m_handle != kInvalidHandle; }
  Handle Get() const { return m_handle; }

 private:
  CComPort& m_port;
  Handle m_handle = kInvalidHandle;
};

CComPort::CComPort(platform::IDeviceIo& io) : m_io(io) {}

// Close also ends the event thread, and a std::thread still joinable when destroyed ends the
// program.
CComPort::~CComPort() {
  if (IsOpen()) Close();
}

bool CComPort::IsSerialControlCode(std::uint32_t code) {
  // The codes are built from the function numbers 1 through kSerialFunctionCount, compared one by
  // one; a code made from function 0 or one past the count is refused.
  for (std::uint32_t function = 1; function <= kvproto::kSerialFunctionCount; ++function) {
    if (code == kvproto::SerialControlCode(function)) return true;
  }
  return false;
}

CComPort::Handle CComPort::GetHandle() const {
  std::lock_guard lock(m_lock);
  return m_open.load() ? m_handle : kInvalidHandle;
}

std::wstring CComPort::GetName() const {
  std::lock_guard lock(m_lock);
  return m_name;
}

bool CComPort::SetName(const std::wstring& name) {
  // Shortening a long name would open another port; a separator would open
  // something that is not a port of the host's device directory.
  if (name.empty() || text::Utf16Length(name) > kMaxNameUnits || name.find_first_of(L"\\/") != std::wstring::npos) {
    return false;
  }
  std::lock_guard lock(m_lock);
  // A handle still set while m_open is false means a Close is under way; the name stays until that
  // Close has finished.
  if (m_open.load() || m_handle != kInvalidHandle) return false;
  m_name = name;
  return true;
}

bool CComPort::OpenPort(const std::wstring& name) { return SetName(name) && Open(); }

bool CComPort::Open() {
  std::wstring path;
  {
    std::lock_guard lock(m_lock);
    if (m_open.load() || m_handle != kInvalidHandle) return false;
    // The name becomes a device path: COM3 gives \\.\COM3.
    path = L"\\\\.\\" + m_name;
  }
  Handle handle = kInvalidHandle;
  // Opened outside the lock, so the device's own wait holds up neither GetName nor GetHandle.
  const std::uint32_t error = m_io.Open(path, handle);
  if (error != platform::ERROR_SUCCESS || handle == kInvalidHandle) {
    // A call that reports success but gives no handle is stored as ERROR_INVALID_HANDLE, so
    // LastOpenError is not 0 after this failure.
    m_openError.store(error != platform::ERROR_SUCCESS ? error : platform::ERROR_INVALID_HANDLE);
    return false;
  }
  m_openError.store(platform::ERROR_SUCCESS);
  {
    std::lock_guard lock(m_lock);
    m_handle = handle;
    // m_open must be true before StartEventThread, since its SetCommMask and GetHandle both act
    // only on an open port.
    m_open.store(true);
  }
  if (StartEventThread()) return true;
  {
    std::lock_guard lock(m_lock);
    m_open.store(false);
    m_handle = kInvalidHandle;
  }
  m_io.Close(handle);
  return false;
}

bool CComPort::StartEventThread() {
  // Set before the thread exists, so its first wait already watches the default events.
  SetCommMask(kDefaultEvents);
  const Handle handle = GetHandle();
  // A Close may have run in between; with no handle no thread is started.
  if (handle == kInvalidHandle) return false;
  try {
    // The handle is passed by value, so the thread never reads m_handle, which Close clears.
    m_eventThread = std::thread(&CComPort::EventThreadProc, this, handle);
  } catch (const std::system_error&) {
    // std::thread reports a thread it cannot start as std::system_error; Open then undoes the
    // open.
    return false;
  }
  // Named for whoever lists the program's threads (a debugger, a test), here
  // rather than by the thread itself, so that the name is there once Open returns.
  pthread_setname_np(m_eventThread.native_handle(), kEventThreadName);
  return true;
}

bool CComPort::Close() {
  Handle handle;
  {
    std::lock_guard lock(m_lock);
    // Refused both for a port never opened and when another Close has already cleared m_open.
    if (!m_open.load() || m_handle == kInvalidHandle) return false;
    // From here no new request takes the handle, and the event thread stops
    // at its next look at the flag.
    m_open.store(false);
    handle = m_handle;
  }
  // A new mask ends the event thread's wait; the purge ends reads and writes
  // still waiting for the line, so that their holders let go.
  const std::uint32_t noEvents = 0;
  // Sent on the saved handle directly: a HandleUse would now be refused, as m_open is false.
  Control(handle, IOCTL_SERIAL_SET_WAIT_MASK, &noEvents, kU32, nullptr, 0, nullptr);
  const std::uint32_t abort = SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT;
  Control(handle, IOCTL_SERIAL_PURGE, &abort, kU32, nullptr, 0, nullptr);
  if (m_eventThread.joinable()) {
    // Joining the calling thread itself would throw std::system_error, so a Close from a hook
    // detaches instead.
    if (m_eventThread.get_id() == std::this_thread::get_id()) {
      // Closed from a hook: the thread ends by itself when the hook returns.
      m_eventThread.detach();
    } else {
      m_eventThread.join();
    }
  }
  {
    std::unique_lock lock(m_lock);
    // Waits for every HandleUse taken before m_open went false; the purge above makes their reads
    // and writes return.
    m_unused.wait(lock, [this] { return m_users == 0; });
  }
  // Last, once nothing uses it any more.
  m_io.Close(handle);
  std::lock_guard lock(m_lock);
  // Cleared only now, so Open and SetName keep refusing until the handle is really closed.
  m_handle = kInvalidHandle;
  return true;
}

std::uint32_t CComPort::Control(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytes) {
  // Each request has its own Overlapped, so no two threads ever share one.
  platform::Overlapped overlapped;
  std::uint32_t done = 0;
  std::uint32_t error =
      m_io.DeviceIoControl(handle, code, input, inputLength, output, outputLength, &done, &overlapped);
  // A pending request is waited for to its end, so the Overlapped on the stack outlives the
  // request.
  if (error == platform::ERROR_IO_PENDING) error = m_io.GetOverlappedResult(handle, overlapped, done, true);
  // The count is passed on even when the request failed.
  if (bytes != nullptr) *bytes = done;
  return error;
}

bool CComPort::ControlWhileOpen(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                std::uint32_t outputLength, std::uint32_t* bytes) {
  HandleUse use(*this);
  if (!use) return false;
  return Control(use.Get(), code, input, inputLength, output, outputLength, bytes) == platform::ERROR_SUCCESS;
}

bool CComPort::DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                               std::uint32_t outputLength, std::uint32_t* bytesReturned) {
  // Zeroed first, so each refusal below also leaves 0 in it.
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!IsSerialControlCode(code)) return false;
  // A length without a buffer is refused; a null buffer with length 0 passes.
  if ((inputLength != 0 && input == nullptr) || (outputLength != 0 && output == nullptr)) return false;
  return ControlWhileOpen(code, input, inputLength, output, outputLength, bytesReturned);
}

void CComPort::SetCommMask(std::uint32_t mask) {
  ControlWhileOpen(IOCTL_SERIAL_SET_WAIT_MASK, &mask, kU32, nullptr, 0);
}

std::uint32_t CComPort::GetCommMask() { return GetU32(IOCTL_SERIAL_GET_WAIT_MASK); }

std::uint32_t CComPort::GetU32(std::uint32_t code) {
  std::uint32_t value = 0;
  // 0 stands both for an answer of 0 and for a failed or short request.
  return QueryWhileOpen(code, value) ? value : 0;
}

int CComPort::Write(const void* data, std::uint32_t length) {
  std::uint32_t error = platform::ERROR_SUCCESS;
  return Write(data, length, error);
}

int CComPort::Write(const void* data, std::uint32_t length, std::uint32_t& error) {
  error = platform::ERROR_INVALID_PARAMETER;
  // The count is returned as int, so a longer length could not be reported: 0x80000000 would come
  // back negative.
  if (length > static_cast<std::uint32_t>(INT32_MAX) || (length != 0 && data == nullptr)) return 0;
  // error is set before each early return, so the caller learns which check stopped the write.
  error = platform::ERROR_INVALID_HANDLE;
  HandleUse use(*this);
  if (!use) return 0;
  platform::Overlapped overlapped;
  std::uint32_t written = 0;
  error = m_io.Write(use.Get(), data, length, &written, &overlapped);
  if (error == platform::ERROR_IO_PENDING) {
    // A time-out or a purge still reports the bytes that went.
    error = m_io.GetOverlappedResult(use.Get(), overlapped, written, true);
  } else if (error != platform::ERROR_SUCCESS) {
    return 0;
  }
  // After a pending write the count is returned whatever the wait's result, so a cut-short write
  // still reports its part.
  return static_cast<int>(written);
}

int CComPort::Read(void* buffer, std::uint32_t length) {
  if (length > static_cast<std::uint32_t>(INT32_MAX) || (length != 0 && buffer == nullptr)) return 0;
  HandleUse use(*this);
  if (!use) return 0;
  platform::Overlapped overlapped;
  std::uint32_t read = 0;
  std::uint32_t error = m_io.Read(use.Get(), buffer, length, &read, &overlapped);
  if (error == platform::ERROR_IO_PENDING) error = m_io.GetOverlappedResult(use.Get(), overlapped, read, true);
  // An aborted read still counts: a purge such as Close sends ends it, and the bytes that had
  // arrived are returned.
  if (error != platform::ERROR_SUCCESS && error != platform::ERROR_OPERATION_ABORTED) return 0;
  return static_cast<int>(read);
}

bool CComPort::SetTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                           std::uint32_t writeMultiplier, std::uint32_t writeConstant) {
  // The fields follow SERIAL_TIMEOUTS: the three read values, then the two write values.
  const SERIAL_TIMEOUTS timeouts{readInterval, readMultiplier, readConstant, writeMultiplier, writeConstant};
  return ControlWhileOpen(IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0);
}

void CComPort::SetBaudRate(std::uint32_t rate) {
  ControlWhileOpen(IOCTL_SERIAL_SET_BAUD_RATE, &rate, kU32, nullptr, 0);
}

std::uint32_t CComPort::GetBaudRate() { return GetU32(IOCTL_SERIAL_GET_BAUD_RATE); }

bool CComPort::SetLineControl(std::uint8_t stopBits, std::uint8_t parity, std::uint8_t wordLength) {
  const SERIAL_LINE_CONTROL line{stopBits, parity, wordLength};
  return ControlWhileOpen(IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof line, nullptr, 0);
}

bool CComPort::GetLineControl(std::uint8_t& stopBits, std::uint8_t& parity, std::uint8_t& wordLength) {
  SERIAL_LINE_CONTROL line{};
  if (!QueryWhileOpen(IOCTL_SERIAL_GET_LINE_CONTROL, line)) return false;
  stopBits = line.StopBits;
  parity = line.Parity;
  wordLength = line.WordLength;
  return true;
}

bool CComPort::SetHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace, std::int32_t xonLimit,
                           std::int32_t xoffLimit) {
  const SERIAL_HANDFLOW flow{controlHandShake, flowReplace, xonLimit, xoffLimit};
  return ControlWhileOpen(IOCTL_SERIAL_SET_HANDFLOW, &flow, sizeof flow, nullptr, 0);
}

bool CComPort::GetHandflow(std::uint32_t& controlHandShake, std::uint32_t& flowReplace, std::int32_t& xonLimit,
                           std::int32_t& xoffLimit) {
  SERIAL_HANDFLOW flow{};
  if (!QueryWhileOpen(IOCTL_SERIAL_GET_HANDFLOW, flow)) return false;
  controlHandShake = flow.ControlHandShake;
  flowReplace = flow.FlowReplace;
  xonLimit = flow.XonLimit;
  xoffLimit = flow.XoffLimit;
  return true;
}

bool CComPort::ModemStatus(std::uint32_t& status) { return QueryWhileOpen(IOCTL_SERIAL_GET_MODEMSTATUS, status); }

int CComPort::GetCts() {
  std::uint32_t status = 0;
  // A failed query gives 0, the same as CTS low.
  return ModemStatus(status) && (status & SERIAL_MSR_CTS) != 0 ? 1 : 0;
}

bool CComPort::CommStatus(std::uint32_t& errors, std::uint32_t& inQueue) {
  SERIAL_STATUS status{};
  if (!QueryWhileOpen(IOCTL_SERIAL_GET_COMMSTATUS, status)) return false;
  errors = status.Errors;
  inQueue = status.AmountInInQueue;
  return true;
}

void CComPort::EventThreadProc(Handle handle) {
  // The handle stays open until Close has joined this thread.
  while (m_open.load()) {
    std::uint32_t events = 0;
    platform::Overlapped overlapped;
    std::uint32_t bytes = 0;
    std::uint32_t error =
        m_io.DeviceIoControl(handle, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, kU32, &bytes, &overlapped);
    if (error == platform::ERROR_IO_PENDING) {
      // A failed wait, such as one ended by Close's mask change, just goes round again, where the
      // flag decides.
      if (m_io.GetOverlappedResult(handle, overlapped, bytes, true) != platform::ERROR_SUCCESS) continue;
    } else if (error != platform::ERROR_SUCCESS) {
      // A request refused at once ends the thread; no new one starts before the next Open.
      return;
    }
    // An answer without a whole event word carries no events.
    if (bytes < kU32) continue;
    OnCommEvent(events);
  }
}

void CComPort::OnCommEvent(std::uint32_t events) {
  // bit runs 1, 2, 4 up to 0x80000000 and then shifts out to 0, so each of the 32 bits is tried
  // once, lowest first.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((events & bit) == 0) continue;
    std::uint32_t status = 0;
    std::uint32_t errors = 0;
    std::uint32_t queued = 0;
    // Bits without a case are passed over.
    switch (bit) {
      case SERIAL_EV_RXCHAR:
        // Called only when bytes wait, with their count.
        if (CommStatus(errors, queued) && queued > 0) OnRxChar(queued);
        break;
      case SERIAL_EV_RXFLAG:
        OnRxFlag();
        break;
      case SERIAL_EV_TXEMPTY:
        OnTxEmpty();
        break;
      case SERIAL_EV_CTS:
        // The line's state goes to the hook as 0 or 1; a failed status query calls no hook.
        if (ModemStatus(status)) OnCtsChanged((status & SERIAL_MSR_CTS) != 0 ? 1 : 0);
        break;
      case SERIAL_EV_DSR:
        if (ModemStatus(status)) OnDsrChanged((status & SERIAL_MSR_DSR) != 0 ? 1 : 0);
        break;
      case SERIAL_EV_RLSD:
        if (ModemStatus(status)) OnRlsdChanged((status & SERIAL_MSR_DCD) != 0 ? 1 : 0);
        break;
      case SERIAL_EV_BREAK:
        OnBreak();
        break;
      case SERIAL_EV_ERR:
        if (CommStatus(errors, queued)) OnLineError(errors);
        break;
      case SERIAL_EV_RING:
        OnRing();
        break;
      case SERIAL_EV_EVENT1:
      case SERIAL_EV_EVENT2:
        OnProviderEvent(bit);
        break;
      default:
        break;
    }
  }
}

void CComPort::OnRxChar(std::uint32_t count) {
  std::uint32_t errors = 0;
  std::uint32_t queued = 0;
  if (!CommStatus(errors, queued)) queued = 0;
  // Never more than asked nor than waits now: count 10 with 6 queued reads 6; a failed query reads
  // nothing.
  const std::uint32_t take = std::min(count, queued);
  if (take == 0) return;
  std::vector<std::uint8_t> buffer(take);
  // The bytes are read into a buffer that is dropped on return.
  Read(buffer.data(), take);
}
