// Sending more than one press of "Send": the loop that repeats the send on a
// timer, and the file sender that copies a file to the port on a thread of its
// own, with progress. Plain C++: the pane gives the loop its window timer and
// turns the file sender's callbacks into events of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ui/send_port.h"

// --- loop sending ------------------------------------------------------------

// The timer that drives the loop (the pane's window timer; tests count).
class ILoopTimer {
 public:
  virtual ~ILoopTimer() = default;
  virtual void Start(int milliseconds) = 0;
  virtual void Stop() = 0;
};

class CLoopController {
 public:
  // The shortest interval; a shorter one is raised to it.
  static constexpr int kMinInterval = 50;
  static constexpr int kDefaultInterval = 1000;

  explicit CLoopController(ILoopTimer& timer) : m_timer(timer) {}
  ~CLoopController() { Stop(); }

  // The interval edit's text as an interval: a whole number (blanks around it
  // allowed), raised to kMinInterval; nothing for any other text.
  static std::optional<int> ParseInterval(const std::wstring& text);

  // Starts the timer with `interval` (raised to kMinInterval) and sends once at
  // once; `send` runs again at every tick. False when it already runs.
  bool Start(int interval, std::function<void()> send);
  void Stop();
  bool Running() const { return m_running; }
  int Interval() const { return m_interval; }
  // A tick of the timer.
  void OnTimer();

 private:
  ILoopTimer& m_timer;
  std::function<void()> m_send;
  bool m_running = false;
  int m_interval = kDefaultInterval;
};

// --- file sending --------------------------------------------------------------

// How a file transfer ended (never reported for one that was stopped).
struct FileSendResult {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  bool opened = false;  // the file opened and had a size
  bool readError = false;
};

class CFileSender {
 public:
  // The name of the sending thread (at most 15 characters, as threads are named).
  static constexpr const char* kThreadName = "kv-send-file";

  static constexpr std::size_t kChunk = 4096;

  // Called on the sender's thread: the progress in percent after each chunk,
  // and once at the end of a transfer that was not stopped.
  struct Callbacks {
    std::function<void(std::uint64_t id, int percent)> progress;
    std::function<void(const FileSendResult& result)> ended;
  };

  explicit CFileSender(ISendPort& port) : m_port(port) {}
  ~CFileSender() { Stop(); }
  CFileSender(const CFileSender&) = delete;
  CFileSender& operator=(const CFileSender&) = delete;

  // The smallest whole number not below size / 100 (at least 1): the bytes of
  // one percent.
  static std::uint64_t ProgressStep(std::uint64_t size);

  // Starts sending `path` after the previous transfer's thread has ended
  // (stopping it); returns the new transfer's id.
  std::uint64_t Start(const std::filesystem::path& path, Callbacks callbacks);
  // Asks the transfer to stop and waits for its thread; no end is reported
  // after this returns.
  void Stop();
  // A transfer's thread runs (it may be about to report its end).
  bool Running() const { return m_thread.joinable() && !m_finished.load(); }
  std::uint64_t CurrentId() const { return m_id; }

 private:
  void Run(std::stop_token stop, const std::filesystem::path& path, std::uint64_t id, Callbacks callbacks);

  ISendPort& m_port;
  std::jthread m_thread;
  std::atomic<bool> m_finished{true};
  std::uint64_t m_id = 0;
};
