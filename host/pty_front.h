// A port's pty front: a pseudo-terminal whose slave any program opens instead of
// the device. Its open, writes, termios changes, flushes and close become requests
// on the port's stack in the opener's name; data the device delivers reaches the
// program through a read kept pending. A closed front waits for the next open.
#pragma once

#include <termios.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/kernel_io.h"
#include "host/termios_requests.h"

namespace host {

class PtyFront {
 public:
  // `portName` is the device's name (COM1); `link` the stable path made to the slave;
  // `line` the data bits and parity the configuration gives the port, if any.
  PtyFront(std::u16string portName, std::filesystem::path link, std::optional<FrontLine> line = std::nullopt);
  ~PtyFront();
  PtyFront(const PtyFront&) = delete;
  PtyFront& operator=(const PtyFront&) = delete;

  bool Start(std::string& error);
  void Stop();
  const std::string& SlavePath() const { return m_slavePath; }
  // The configured line for the next open of the front.
  void SetLine(std::optional<FrontLine> line);
  // Told true when a program has opened the front, before the front opens the
  // port in its name, and false once that open is done or failed: what the
  // port receives meanwhile is the program's. Set before Start.
  void SetArrivalHold(std::function<void(bool held)> hold) { m_arrivalHold = std::move(hold); }

 private:
  struct Session;
  void Run();
  bool SlaveHeldOpen();
  void Serve();
  bool ReadSlaveSettings(termios& settings);
  void ResetSlaveSettings();
  void SetConfiguredLine(const termios& settings);

  std::u16string m_portName;
  std::filesystem::path m_link;
  std::mutex m_lineLock;
  std::optional<FrontLine> m_line;
  std::function<void(bool held)> m_arrivalHold;
  // What the front shows at the next open: the settings the port kept from the
  // last one. Used by the front's thread alone once it runs.
  termios m_kept = DefaultFrontSettings();
  std::string m_slavePath;
  int m_master = -1;
  int m_inotify = -1;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
};

// The process other than this one that holds `path` open, or 0.
pid_t FindHolder(const std::string& path);

}  // namespace host
