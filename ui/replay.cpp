// The replay of a captured session against a serial port.
#include "ui/replay.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <limits>

#include "app/names.h"
#include "app/port_enum.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace {

// The all-ones 32-bit value; in the read time-outs set by OpenPort it fills the interval and
// multiplier fields, so only the read time-out constant bounds a read.
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// How often a waiting transfer looks at the cancel signal.
constexpr std::chrono::milliseconds kCancelPoll{50};

// Formats a code in lower-case hex without padding, for log lines: 995 gives "0x3e3". Sixteen
// characters hold "0x", eight digits and the terminator.
std::wstring Hex(std::uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, std::size(text), L"0x%x", value);
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// Port names match regardless of letter case, by comparing upper-cased copies: "com3" and "COM3"
// are the same port.
bool SamePort(const std::wstring& a, const std::wstring& b) { return Upper(a) == Upper(b); }

}  // namespace

// ---------------------------------------------------------------- cancel

void ReplayCancel::Signal() {
  {
    // The flag is stored under the lock so that a waiter cannot check it, find it clear, and then
    // miss the notification before it starts waiting.
    std::lock_guard lock(m_lock);
    m_set.store(true);
  }
  m_cv.notify_all();
}

// Clears the signal for the next run; a waiter already woken keeps its result.
void ReplayCancel::Reset() {
  std::lock_guard lock(m_lock);
  m_set.store(false);
}

// The bound keeps the deadline that wait_for derives from the duration within range, while still
// waiting far longer than any recorded interval.
bool ReplayCancel::WaitFor(std::uint64_t ms) const {
  std::unique_lock lock(m_lock);
  // Beyond a few centuries a wait is a wait without end.
  const std::uint64_t bounded = std::min<std::uint64_t>(ms, std::uint64_t{1} << 40);
  // The predicate form returns the flag's value at the end, so a signal that came before the call
  // returns true at once and a spurious wake-up does not end the wait.
  return m_cv.wait_for(lock, std::chrono::milliseconds(bounded), [this] { return m_set.load(); });
}

// ---------------------------------------------------------------- the device I/O port

DeviceIoReplayPort::~DeviceIoReplayPort() {
  // A port still open when the object goes is closed here, so the handle is not left behind.
  if (IsOpen()) Close();
}

std::uint32_t DeviceIoReplayPort::Open(const std::wstring& name) {
  // A second Open keeps the current handle and reports ERROR_ACCESS_DENIED instead of replacing
  // it.
  if (IsOpen()) return platform::ERROR_ACCESS_DENIED;
  // Only a bare device name gets the "\\.\" prefix: "COM3" opens "\\.\COM3"; an empty name or one
  // with either slash never reaches the device layer.
  if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) return platform::ERROR_INVALID_NAME;
  platform::IDeviceIo::Handle handle = platform::IDeviceIo::kInvalidHandle;
  const std::uint32_t error = m_io.Open(L"\\\\.\\" + name, handle);
  if (error != platform::ERROR_SUCCESS) return error;
  // A success that still yields no handle is reported as an error, so IsOpen never turns true
  // without a usable handle.
  if (handle == platform::IDeviceIo::kInvalidHandle) return platform::ERROR_INVALID_HANDLE;
  m_handle = handle;
  return platform::ERROR_SUCCESS;
}

std::uint32_t DeviceIoReplayPort::Close() {
  if (!IsOpen()) return platform::ERROR_INVALID_HANDLE;
  // The handle is forgotten before closing, so the port counts as closed even when the close
  // itself reports an error.
  const platform::IDeviceIo::Handle handle = m_handle;
  m_handle = platform::IDeviceIo::kInvalidHandle;
  return m_io.Close(handle);
}

std::uint32_t DeviceIoReplayPort::Finish(std::uint32_t error, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                         const ReplayCancel& cancel) {
  // A request that finished or failed at once is returned as it stands; `bytes` was already filled
  // by the call.
  if (error != platform::ERROR_IO_PENDING) return error;
  // Polling every kCancelPoll means a cancel is noticed within about 50 ms even while a read waits
  // on a silent line.
  while (!overlapped.WaitFor(kCancelPoll)) {
    if (cancel.IsSet()) {
      // The requests are this thread's own: cancelling them ends the wait below.
      m_io.CancelIo(m_handle);
      break;
    }
  }
  // The blocking wait collects the final result and byte count, whether the request completed or
  // was cancelled above.
  return m_io.GetOverlappedResult(m_handle, overlapped, bytes, true);
}

// Each request gets its own overlapped block on the stack; Finish waits for it before returning,
// so the block outlives the request.
std::uint32_t DeviceIoReplayPort::Control(std::uint32_t code, const void* input, std::uint32_t inputLength,
                                          void* output, std::uint32_t outputLength, const ReplayCancel& cancel) {
  if (!IsOpen()) return platform::ERROR_INVALID_HANDLE;
  platform::Overlapped overlapped;
  std::uint32_t bytes = 0;
  const std::uint32_t error =
      m_io.DeviceIoControl(m_handle, code, input, inputLength, output, outputLength, &bytes, &overlapped);
  return Finish(error, overlapped, bytes, cancel);
}

std::uint32_t DeviceIoReplayPort::Write(const void* data, std::uint32_t length, std::uint32_t& written,
                                        const ReplayCancel& cancel) {
  // The count is zeroed first so that a caller sees 0 when the port is not open.
  written = 0;
  if (!IsOpen()) return platform::ERROR_INVALID_HANDLE;
  platform::Overlapped overlapped;
  const std::uint32_t error = m_io.Write(m_handle, data, length, &written, &overlapped);
  return Finish(error, overlapped, written, cancel);
}

std::uint32_t DeviceIoReplayPort::Read(void* buffer, std::uint32_t length, std::uint32_t& read,
                                       const ReplayCancel& cancel) {
  read = 0;
  if (!IsOpen()) return platform::ERROR_INVALID_HANDLE;
  platform::Overlapped overlapped;
  const std::uint32_t error = m_io.Read(m_handle, buffer, length, &read, &overlapped);
  return Finish(error, overlapped, read, cancel);
}

// ---------------------------------------------------------------- control codes

ReplayControl ReplayControlOf(std::uint32_t code) {
  using K = ReplayControlKind;
  // Requests whose setting or answer is a single DWORD use this size.
  constexpr std::uint32_t u32 = sizeof(std::uint32_t);
  switch (code) {
    case IOCTL_SERIAL_WAIT_ON_MASK:
      return {K::Skip, 0};
    // Requests that carry their setting.
    case IOCTL_SERIAL_SET_BAUD_RATE:
      return {K::Set, sizeof(SERIAL_BAUD_RATE)};
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
      return {K::Set, sizeof(SERIAL_QUEUE_SIZE)};
    case IOCTL_SERIAL_SET_LINE_CONTROL:
      return {K::Set, sizeof(SERIAL_LINE_CONTROL)};
    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF:
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_SET_XON:
      return {K::Set, 0};
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
      return {K::Set, 1};
    case IOCTL_SERIAL_SET_TIMEOUTS:
      return {K::Set, sizeof(SERIAL_TIMEOUTS)};
    case IOCTL_SERIAL_SET_WAIT_MASK:
      return {K::Set, u32};
    case IOCTL_SERIAL_PURGE:
      return {K::Set, u32};
    case IOCTL_SERIAL_SET_CHARS:
      return {K::Set, sizeof(SERIAL_CHARS)};
    case IOCTL_SERIAL_SET_HANDFLOW:
      return {K::Set, sizeof(SERIAL_HANDFLOW)};
    case IOCTL_SERIAL_XOFF_COUNTER:
      return {K::Set, sizeof(SERIAL_XOFF_COUNTER)};
    case IOCTL_SERIAL_LSRMST_INSERT:
      return {K::Set, 1};
    case IOCTL_SERIAL_SET_MODEM_CONTROL:
      return {K::Set, u32};
    case IOCTL_SERIAL_SET_FIFO_CONTROL:
      return {K::Set, u32};
    // Requests that answer with a structure.
    case IOCTL_SERIAL_GET_TIMEOUTS:
      return {K::Get, sizeof(SERIAL_TIMEOUTS)};
    case IOCTL_SERIAL_GET_WAIT_MASK:
      return {K::Get, u32};
    case IOCTL_SERIAL_GET_BAUD_RATE:
      return {K::Get, sizeof(SERIAL_BAUD_RATE)};
    case IOCTL_SERIAL_GET_LINE_CONTROL:
      return {K::Get, sizeof(SERIAL_LINE_CONTROL)};
    case IOCTL_SERIAL_GET_CHARS:
      return {K::Get, sizeof(SERIAL_CHARS)};
    case IOCTL_SERIAL_GET_HANDFLOW:
      return {K::Get, sizeof(SERIAL_HANDFLOW)};
    case IOCTL_SERIAL_GET_MODEMSTATUS:
      return {K::Get, u32};
    case IOCTL_SERIAL_GET_COMMSTATUS:
      return {K::Get, sizeof(SERIAL_STATUS)};
    case IOCTL_SERIAL_GET_PROPERTIES:
      return {K::Get, sizeof(SERIAL_COMMPROP)};
    case IOCTL_SERIAL_GET_DTRRTS:
      return {K::Get, u32};
    case IOCTL_SERIAL_CONFIG_SIZE:
      return {K::Get, u32};
    case IOCTL_SERIAL_GET_STATS:
      return {K::Get, sizeof(SERIALPERF_STATS)};
    case IOCTL_SERIAL_GET_MODEM_CONTROL:
      return {K::Get, u32};
    // Requests without buffers.
    case IOCTL_SERIAL_CLR_DTR:
    case IOCTL_SERIAL_RESET_DEVICE:
    case IOCTL_SERIAL_CLR_RTS:
    case IOCTL_SERIAL_GET_COMMCONFIG:
    case IOCTL_SERIAL_SET_COMMCONFIG:
    case IOCTL_SERIAL_CLEAR_STATS:
      return {K::Plain, 0};
    default:
      return {K::Unknown, 0};
  }
}

// ---------------------------------------------------------------- the dialog's rules

std::vector<std::wstring> ReplaySourcePorts(const std::wstring& portList, const std::vector<IrpRecordPtr>& records) {
  // The first spelling of a port is kept; later names that differ only in letter case are dropped.
  std::vector<std::wstring> ports;
  const auto add = [&ports](const std::wstring& name) {
    if (name.empty()) return;
    for (const std::wstring& known : ports) {
      if (SamePort(known, name)) return;
    }
    ports.push_back(name);
  };
  PortSet listed;
  SplitPortList(portList, listed);
  for (const std::wstring& name : listed) add(name);
  // Names found only in records follow the listed ones, in record order.
  for (const IrpRecordPtr& record : records) add(record->port);
  // Records that name no port still have to be offered: a session of no
  // named port has one source, without a name.
  if (ports.empty() && !records.empty()) ports.emplace_back();
  return ports;
}

// A source of "" matches only records without a port name, since every record with a name is
// compared to it.
std::vector<IrpRecordPtr> ReplayRecordsOf(const std::vector<IrpRecordPtr>& records, const std::wstring& source) {
  std::vector<IrpRecordPtr> selected;
  for (const IrpRecordPtr& record : records) {
    // A record without a port name (a file may leave it out) belongs to no
    // other port: left out, it would be lost to every run.
    if (record->port.empty() || SamePort(record->port, source)) selected.push_back(record);
  }
  return selected;
}

std::uint32_t ParseReplayTimeout(const std::wstring& text) {
  // At most ten digits are accepted, so the value cannot overflow the 64-bit accumulator before
  // the range check.
  if (text.empty() || text.size() > 10) return 0;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  // "4294967295" gives that value; "4294967296" and any text with a non-digit give 0, which
  // callers treat as no time-out.
  return value > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(value);
}

bool ReplayStartEnabled(std::size_t portCount, bool customTimeouts, const std::wstring& readTimeout,
                        const std::wstring& writeTimeout) {
  if (portCount == 0) return false;
  // With custom time-outs, a field holding "0", "" or "5s" disables Start.
  return !customTimeouts || (ParseReplayTimeout(readTimeout) != 0 && ParseReplayTimeout(writeTimeout) != 0);
}

// ---------------------------------------------------------------- the engine

ReplayEngine::ReplayEngine(std::vector<IrpRecordPtr> records, ReplayOptions options, IReplayPort& port,
                           IReplayTimer& timer, const ReplayCancel& cancel, LogSink log, ProgressSink progress)
    : m_records(std::move(records)),
      m_options(std::move(options)),
      m_port(port),
      m_timer(timer),
      m_cancel(cancel),
      m_log(std::move(log)),
      m_progress(std::move(progress)) {}

bool ReplayEngine::OpenPort() {
  const std::uint32_t error = m_port.Open(m_options.port);
  if (error != platform::ERROR_SUCCESS) {
    Log(L"Failed to open com port (" + Hex(error) + L")");
    return false;
  }
  // With custom time-outs set here, Act also drops recorded SET_TIMEOUTS requests so these values
  // stay in force for the whole run.
  if (m_options.customTimeouts) {
    // Reads return what came within the read time-out; a write that the line
    // does not take ends with the write time-out, whatever its length.
    const SERIAL_TIMEOUTS timeouts{kMaxDword, kMaxDword, m_options.readTimeout, 0, m_options.writeTimeout};
    m_port.Control(IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, m_cancel);
  }
  return true;
}

// Records are replayed in order; a cancel is checked before each record and ends any interval wait
// early.
void ReplayEngine::Run() {
  if (!OpenPort()) return;
  std::size_t count = 0;
  // `previous` moves on for every record, skipped ones included, so each wait is measured from the
  // record just before.
  const IrpRecord* previous = nullptr;
  for (const IrpRecordPtr& pointer : m_records) {
    if (m_cancel.IsSet()) break;
    const IrpRecord& record = *pointer;
    ++count;
    if (m_options.preserveIntervals && previous != nullptr && record.time > previous->time) {
      // The division turns a time difference of 25,000 into 2 ms; a difference under 10,000 gives
      // 0 and no wait at all.
      const std::uint64_t ms = (record.time - previous->time) / 10000;
      if (ms > 0 && !m_timer.Wait(ms, m_cancel)) break;
    }
    // `count` grows for every record, so after skipped records the reported progress jumps ahead.
    if (Act(record)) m_progress(count);
    previous = &record;
  }
  // The final report gives the full record count even after a cancel or a failed transfer.
  m_progress(m_records.size());
  Log(L"Done");
  // The port is closed only when a run left it open, so a recorded close does not lead to a second
  // one.
  if (m_port.IsOpen()) m_port.Close();
}

bool ReplayEngine::Act(const IrpRecord& record) {
  switch (record.majorFunction) {
    case kvproto::kMajorCreate:
      if (!record.completed) return false;
      Log(L"IRP_MJ_CREATE");
      // A create while the port is already open is logged but neither reopens it nor counts as
      // progress.
      if (m_port.IsOpen()) return false;
      return OpenPort();
    case kvproto::kMajorClose:
      if (!record.completed) return false;
      Log(L"IRP_MJ_CLOSE");
      // A close of a port that is not open fails with an invalid handle, is logged, and still
      // counts as progress.
      if (m_port.Close() != platform::ERROR_SUCCESS) Log(L"Failed to close com port");
      return true;
    case kvproto::kMajorRead:
    case kvproto::kMajorWrite: {
      if (!record.completed) return false;
      const bool read = record.majorFunction == kvproto::kMajorRead;
      // The role swaps direction: with REPLAY_DEVICE a recorded read is written back to the host,
      // and with REPLAY_HOST a recorded write is written; all other cases read.
      const bool write = (read && m_options.role == REPLAY_DEVICE) || (!read && m_options.role == REPLAY_HOST);
      const wchar_t* const name = write ? L"IRP_MJ_WRITE" : L"IRP_MJ_READ";
      if (!m_port.IsOpen()) {
        Log(std::wstring(name) + L": port is not opened");
        return false;
      }
      Transfer(record, write);
      return true;
    }
    case kvproto::kMajorDeviceControl: {
      // Control requests are captured twice, as request and completion; the checks below send each
      // request once, from the record that carries its data.
      const ReplayControl control = ReplayControlOf(record.ioControlCode);
      switch (control.kind) {
        case ReplayControlKind::Skip:
          return false;
        case ReplayControlKind::Get:
          if (!record.completed) return false;
          break;
        case ReplayControlKind::Set:
          if (record.completed) return false;
          // Unlike the other Set codes, a recorded time-out setting is dropped so it cannot
          // override the time-outs set in OpenPort.
          if (record.ioControlCode == IOCTL_SERIAL_SET_TIMEOUTS && m_options.customTimeouts) return false;
          break;
        case ReplayControlKind::Plain:
          if (record.completed) return false;
          break;
        case ReplayControlKind::Unknown:
          // A code from a foreign file never reaches the port unchecked.
          if (record.completed) return false;
          Log(L"IRP_MJ_DEVICE_CONTROL (" + Hex(record.ioControlCode) + L") skipped: not a serial control code");
          return false;
      }
      DeviceControl(record);
      return true;
    }
    default:
      Log(L"Unhandled mj code (" + std::to_wstring(record.majorFunction) + L")");
      // Unknown major functions are logged and still count as progress.
      return true;
  }
}

void ReplayEngine::Transfer(const IrpRecord& record, bool write) {
  // The recorded data length is both the write size and the read size; a shorter transfer is
  // logged, not retried.
  const auto length = static_cast<std::uint32_t>(record.data.size());
  std::uint32_t done = 0;
  if (write) {
    Log(L"IRP_MJ_WRITE");
    const std::uint32_t error = m_port.Write(record.data.data(), length, done, m_cancel);
    if (error != platform::ERROR_SUCCESS) Log(L"Write failed (" + Hex(error) + L")");
    if (done != length) Log(L"Number of bytes written is less than requested");
  } else {
    Log(L"IRP_MJ_READ");
    // The read buffer is as long as the recorded data; what arrives is only counted, never
    // compared with the recording.
    std::vector<std::uint8_t> buffer(length);
    const std::uint32_t error = m_port.Read(buffer.data(), length, done, m_cancel);
    if (error != platform::ERROR_SUCCESS) Log(L"Read failed (" + Hex(error) + L")");
    if (done != length) Log(L"Number of bytes read is less than requested");
  }
}

void ReplayEngine::DeviceControl(const IrpRecord& record) {
  const ReplayControl control = ReplayControlOf(record.ioControlCode);
  const wchar_t* const known = GetIoctlName(record.ioControlCode);
  const std::wstring name = known != nullptr ? known : Hex(record.ioControlCode);
  const void* input = nullptr;
  std::uint32_t inputLength = 0;
  std::vector<std::uint8_t> output;
  if (control.kind == ReplayControlKind::Set) {
    // A Set record whose data is not exactly the structure's size is skipped, so a malformed
    // record never sends a wrong-sized buffer.
    if (record.data.size() != control.size) {
      Log(L"IRP_MJ_DEVICE_CONTROL (" + name + L") skipped: " + std::to_wstring(record.data.size()) +
          L" bytes recorded where " + std::to_wstring(control.size) + L" belong");
      return;
    }
    // Zero-size Set codes such as SET_DTR pass no input buffer at all.
    input = record.data.empty() ? nullptr : record.data.data();
    inputLength = control.size;
  } else if (control.kind == ReplayControlKind::Get) {
    // Get requests receive into a scratch buffer of the structure's size; the answer is discarded.
    output.resize(control.size);
  }
  Log(L"IRP_MJ_DEVICE_CONTROL (" + name + L")");
  const std::uint32_t error =
      m_port.Control(record.ioControlCode, input, inputLength, output.empty() ? nullptr : output.data(),
                     static_cast<std::uint32_t>(output.size()), m_cancel);
  if (error != platform::ERROR_SUCCESS) Log(L"IRP_MJ_DEVICE_CONTROL failed (" + Hex(error) + L")");
}

// ---------------------------------------------------------------- the log

void ReplayLog::Add(const std::wstring& line) {
  // Called from the worker while the window may be taking a batch, hence the lock.
  std::lock_guard lock(m_lock);
  m_pending.push_back(line);
  // Lines the pane would drop at once need not wait for it.
  if (m_pending.size() > m_maxLines) m_pending.pop_front();
}

ReplayLog::Batch ReplayLog::Take() {
  std::deque<std::wstring> lines;
  {
    std::lock_guard lock(m_lock);
    // The pending lines are swapped out under the lock and joined outside it, so the worker waits
    // only for the swap.
    lines.swap(m_pending);
  }
  Batch batch;
  for (const std::wstring& line : lines) {
    batch.append += line;
    batch.append += L"\r\n";
    // Each line's length with its "\r\n" is recorded, so trimming can count characters to remove.
    m_shown.push_back(line.size() + 2);
  }
  // With maxLines 5000, a pane of 4,999 lines plus a batch of 3 holds 5,002, so the lengths of the
  // two oldest lines add up to removeChars.
  while (m_shown.size() > m_maxLines) {
    const std::size_t length = m_shown.front();
    m_shown.pop_front();
    batch.removeChars += length;
  }
  return batch;
}

// Both queues are emptied, so the next batch is sized for an empty pane.
void ReplayLog::Clear() {
  std::lock_guard lock(m_lock);
  m_pending.clear();
  m_shown.clear();
}
