// A port's pty front: a pseudo-terminal whose slave any program opens instead of
// the device. Its open, writes, termios changes, flushes and close become requests
// on the port's stack in the opener's name; data the device delivers reaches the
// program through a read kept pending. A closed front waits for the next open.
#pragma once

#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel_io.h"
#include "host/slave_opens.h"
#include "host/termios_requests.h"

namespace host {

class PtyFront {
 public:
  // What the port keeps now, read without a request anyone captures; none when
  // it cannot be read.
  using PortReader = std::function<std::optional<PortSettings>()>;

  // `portName` is the device's name (COM1); `link` the stable path made to the slave;
  // `line` the data bits and parity the configuration gives the port, if any;
  // `readPort` how the front learns what the port keeps (without it, the front
  // goes by what its own programs left).
  PtyFront(std::u16string portName, std::filesystem::path link, std::optional<FrontLine> line = std::nullopt,
           PortReader readPort = {});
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
  // port receives meanwhile is the program's. Also held from a program's close
  // while it may be opening the front again, and over the purge that follows a
  // program's receive flush. Set before Start.
  void SetArrivalHold(std::function<void(bool held)> hold) { m_arrivalHold = std::move(hold); }
  // Given a question, "has a program opened the front?", while the front waits
  // for an open, and none once it serves one: a program's open returns before
  // the front notices it, and what the port receives from then on is the
  // program's. Set before Start.
  void SetArrivalWatch(std::function<void(std::function<bool()> programThere)> watch) {
    m_arrivalWatch = std::move(watch);
  }

 private:
  struct Session;
  void Run();
  bool SlaveHeldOpen();
  void Serve();
  bool ReadSlaveSettings(termios& settings);
  void ResetSlaveSettings();
  // The front's own open of the slave and its close. Inotify tells of the open
  // as of a program's, and of the close as of a program that did not open for
  // writing: the front counts them, to leave them out.
  int OpenSlave();
  void CloseSlave(int slave);
  // Reads what inotify told of the slave's opens and closes since the last
  // read. `nobodyHolds`: the pty showed no holder just before, so every open
  // told before then is closed by now.
  void TakeSlaveEvents(bool nobodyHolds);
  // Moves what inotify told of the slave into m_slaveEvents, leaving out the
  // folder's word; with m_eventsLock held.
  void ReadInotifyLocked();
  // The reader's thread: it keeps inotify's queue read while the front is busy.
  void ReadEvents();
  // An open of the front that its program closed again before the front could
  // serve it: the port is opened and closed as for any open, in no name, as
  // its program is no longer to be found.
  void ServeGoneOpen();
  // What the port keeps now, when the front can read it.
  std::optional<PortSettings> ReadPort() const;
  void ResumeSlaveOutput();
  void StopSlaveOutput();
  // Hangs up every open of the slave: its holders' reads end and writes fail.
  bool HangUpSlave();
  void SetConfiguredLine(const termios& settings);
  // Holds or lets go what arrives at the port (the gate set by SetArrivalHold).
  void HoldArrivals(bool held);
  // Has the gate watch for a program's open, or stop (the gate set by
  // SetArrivalWatch); each call to watch lets go what the gate kept for a
  // program that is not there.
  void WatchArrivals(bool watch);
  // While nobody holds the front: shows what the port keeps, when that changed.
  void ShowWhatThePortKeeps();
  friend void PortReleased();

  std::u16string m_portName;
  std::filesystem::path m_link;
  std::mutex m_lineLock;
  std::optional<FrontLine> m_line;
  std::function<void(bool held)> m_arrivalHold;
  bool m_arrivalsHeld = false;  // used by the front's thread alone
  std::function<void(std::function<bool()> programThere)> m_arrivalWatch;
  bool m_arrivalsWatched = false;  // used by the front's thread alone
  // What the front shows at the next open: the settings the port kept from the
  // last one. Used by the front's thread alone once it runs.
  termios m_kept = DefaultFrontSettings();
  // Whether the pty shows m_kept (it is not reset while a program holds it).
  bool m_keptShown = false;
  PortReader m_readPort;
  int m_released = -1;  // eventfd: another client let go of a port
  std::string m_slavePath;
  int m_master = -1;
  int m_inotify = -1;
  int m_slaveWatch = -1;  // the inotify watch of the slave itself
  // Inotify's queue is bounded, and what comes once it is full is lost: a
  // program that opens and closes the front in a loop while the front is busy
  // (finding who opened it, serving opens it found earlier) fills it, with the
  // folder's word of each open and close, and of every other pty's. A thread
  // of its own reads it as it fills and keeps the slave's events here, in
  // order, until the front takes them; m_eventsReady (an eventfd) wakes the
  // front for them.
  std::mutex m_eventsLock;
  std::vector<std::uint32_t> m_slaveEvents;
  int m_eventsReady = -1;
  std::thread m_eventReader;
  // The slave's opens as inotify tells them, used by the front's thread alone.
  // An open that finds no other open of the slave is a program's open of the
  // front: each is served, also when its program closed the front again before
  // the front looked (the pty's state then shows nothing).
  SlaveOpens m_opens;
  // Whether the front counts its own opens and closes of the slave (once
  // inotify watches it).
  bool m_countOwnOpens = false;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
};

// A client other than the fronts closed its handle of a port, whose settings it
// may have changed: every front nobody holds shows what its port keeps now, so
// that the next program finds it there and what it sets that differs reaches
// the port.
void PortReleased();

// A process other than this one that holds `path` open, and its executable;
// pid 0 when none does.
struct Holder {
  pid_t pid = 0;
  std::string executable;
};
Holder FindHolder(const std::string& path);

}  // namespace host
