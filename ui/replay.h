// Replaying a captured session against a serial port: for each record of one
// source port, in order, the operation it stands for (open, close, write, read,
// serial control request), optionally keeping the recorded time between records,
// with a log line per step. Plain C++: the reproduce dialog runs it on a worker
// thread and shows its log; tests run it with a fake port and clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/irp_record.h"
#include "platform/device_io.h"

enum ReplayRole : int {
  REPLAY_HOST = 0,    // "Send requests to the port": the monitored application's side
  REPLAY_DEVICE = 1,  // "Respond as a device": the other end of the line
};

struct ReplayOptions {
  std::wstring port;  // the port to replay to, "COM1"
  ReplayRole role = REPLAY_HOST;
  bool customTimeouts = true;
  std::uint32_t readTimeout = 500;   // ms
  std::uint32_t writeTimeout = 500;  // ms
  bool preserveIntervals = true;
  // Only the records of this port are replayed (compared without letter case).
  std::wstring sourcePort;
};

// The stop signal of a run: set by the window, seen by every wait of the worker.
class ReplayCancel {
 public:
  void Signal();
  void Reset();
  bool IsSet() const { return m_set.load(); }
  // Waits at most `ms`; true when the signal came.
  bool WaitFor(std::uint64_t ms) const;

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  std::atomic<bool> m_set{false};
};

// The port a run talks to. Each call returns a Win32 error code; a request that
// is still going on when `cancel` is signalled is cancelled and ends with
// ERROR_OPERATION_ABORTED.
class IReplayPort {
 public:
  virtual ~IReplayPort() = default;
  virtual std::uint32_t Open(const std::wstring& name) = 0;
  virtual bool IsOpen() const = 0;
  virtual std::uint32_t Close() = 0;
  virtual std::uint32_t Control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                std::uint32_t outputLength, const ReplayCancel& cancel) = 0;
  virtual std::uint32_t Write(const void* data, std::uint32_t length, std::uint32_t& written,
                              const ReplayCancel& cancel) = 0;
  virtual std::uint32_t Read(void* buffer, std::uint32_t length, std::uint32_t& read, const ReplayCancel& cancel) = 0;
};

// The waits between records.
class IReplayTimer {
 public:
  virtual ~IReplayTimer() = default;
  // Waits `ms`; false when `cancel` ended the wait first.
  virtual bool Wait(std::uint64_t ms, const ReplayCancel& cancel) = 0;
};

// Real time: the wait ends at once when the cancel signal comes.
class SteadyReplayTimer : public IReplayTimer {
 public:
  bool Wait(std::uint64_t ms, const ReplayCancel& cancel) override { return !cancel.WaitFor(ms); }
};

// A serial port opened through device I/O ("\\.\NAME"), read and written
// directly: nothing else reads from it, so what arrives is what the run reads.
class DeviceIoReplayPort : public IReplayPort {
 public:
  explicit DeviceIoReplayPort(platform::IDeviceIo& io) : m_io(io) {}
  ~DeviceIoReplayPort() override;
  DeviceIoReplayPort(const DeviceIoReplayPort&) = delete;
  DeviceIoReplayPort& operator=(const DeviceIoReplayPort&) = delete;

  // A name with a path separator is refused (ERROR_INVALID_NAME): it would open
  // something that is not a port.
  std::uint32_t Open(const std::wstring& name) override;
  bool IsOpen() const override { return m_handle != platform::IDeviceIo::kInvalidHandle; }
  std::uint32_t Close() override;
  std::uint32_t Control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength, const ReplayCancel& cancel) override;
  std::uint32_t Write(const void* data, std::uint32_t length, std::uint32_t& written,
                      const ReplayCancel& cancel) override;
  std::uint32_t Read(void* buffer, std::uint32_t length, std::uint32_t& read, const ReplayCancel& cancel) override;

 private:
  // Waits for an overlapped request that `error` says is pending, cancelling it
  // when the signal comes; its end.
  std::uint32_t Finish(std::uint32_t error, platform::Overlapped& overlapped, std::uint32_t& bytes,
                       const ReplayCancel& cancel);

  platform::IDeviceIo& m_io;
  platform::IDeviceIo::Handle m_handle = platform::IDeviceIo::kInvalidHandle;
};

// How a run sends a recorded serial control request.
enum class ReplayControlKind {
  Skip,     // never sent (the wait on the event mask)
  Set,      // request records; the recorded data is the input, of the structure's size
  Get,      // completion records; an output buffer of the structure's size, dropped
  Plain,    // request records; no buffers
  Unknown,  // not a serial control code: logged and skipped
};
struct ReplayControl {
  ReplayControlKind kind;
  std::uint32_t size;  // the input (Set) or output (Get) structure's bytes
};
ReplayControl ReplayControlOf(std::uint32_t code);

// The source ports a session offers: those of its port list, then those of its
// records not in the list, each once (without letter case), in that order; a
// session with records but no port name anywhere offers one empty name.
std::vector<std::wstring> ReplaySourcePorts(const std::wstring& portList, const std::vector<IrpRecordPtr>& records);

// The records of `source` in order, with those that name no port.
std::vector<IrpRecordPtr> ReplayRecordsOf(const std::vector<IrpRecordPtr>& records, const std::wstring& source);

// "Start" is possible with a port to replay to, and, with custom time-outs,
// both time-outs a number other than 0 (decimal digits, at most 2^32 - 1).
bool ReplayStartEnabled(std::size_t portCount, bool customTimeouts, const std::wstring& readTimeout,
                        const std::wstring& writeTimeout);
// The time-out an edit holds, or 0 when it holds none.
std::uint32_t ParseReplayTimeout(const std::wstring& text);

class ReplayEngine {
 public:
  using LogSink = std::function<void(const std::wstring& line)>;
  using ProgressSink = std::function<void(std::size_t count)>;

  // `records` are the source port's, in order.
  ReplayEngine(std::vector<IrpRecordPtr> records, ReplayOptions options, IReplayPort& port, IReplayTimer& timer,
               const ReplayCancel& cancel, LogSink log, ProgressSink progress);

  // The whole run; returns when all records are done, when the port could not
  // be opened, or soon after the cancel signal.
  void Run();

 private:
  // Progress is shown for the record unless it says otherwise.
  bool Act(const IrpRecord& record);
  bool OpenPort();
  void Transfer(const IrpRecord& record, bool write);
  void DeviceControl(const IrpRecord& record);
  void Log(const std::wstring& line) { m_log(line); }

  std::vector<IrpRecordPtr> m_records;
  ReplayOptions m_options;
  IReplayPort& m_port;
  IReplayTimer& m_timer;
  const ReplayCancel& m_cancel;
  LogSink m_log;
  ProgressSink m_progress;
};

// The log lines of a run on their way to the log pane: the worker adds lines,
// the window takes them in batches, so a long run costs the pane one append per
// batch. The pane holds at most `maxLines` lines: each batch says how many
// characters to remove from its start once the batch is appended.
class ReplayLog {
 public:
  explicit ReplayLog(std::size_t maxLines = 5000) : m_maxLines(maxLines) {}
  // From any thread.
  void Add(const std::wstring& line);
  struct Batch {
    std::size_t removeChars = 0;  // from the start of the pane, after appending
    std::wstring append;          // each line followed by "\r\n"
  };
  // The lines added since the last batch, for a pane that shows every batch
  // taken so far.
  Batch Take();
  // The pane was emptied.
  void Clear();

 private:
  std::size_t m_maxLines;
  std::mutex m_lock;
  std::deque<std::wstring> m_pending;  // the newest lines not yet taken, oldest first
  std::deque<std::size_t> m_shown;  // the length of each line in the pane, with its line break
};
