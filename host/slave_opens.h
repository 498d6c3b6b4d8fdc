// The programs' opens of a pty front, sorted out of what inotify tells of its
// slave. Inotify tells every open and close, the front's own among them, but
// not whose each is; and it folds an event into the one right before it while
// that is unread and the same, so two opens made at the same moment (the
// front's own and a program's) can be told as one.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

class SlaveOpens {
 public:
  // The front opened the slave for its own use, or closed that open. Its open
  // is for reading alone, so that its close is told apart from the close of a
  // program that opened for writing.
  void OwnOpened() { ++m_ownOpens; }
  void OwnClosed() { ++m_ownCloses; }
  // What inotify told of the slave since the last call (IN_OPEN,
  // IN_CLOSE_WRITE, IN_CLOSE_NOWRITE masks), in order. `nobodyHolds`: the pty
  // showed no holder just before they were read, so every open told before
  // then is closed by now, and its close is among these or told earlier.
  void Take(const std::vector<std::uint32_t>& told, bool nobodyHolds);
  // The pty showed a program holding the front right after the front's own
  // close, and everything inotify told up to then is taken.
  void SeenHeld();
  // Programs' opens of the front made while no other program held it, not
  // served yet; -1 when the front served an open inotify has still to tell.
  int Unserved() const { return m_unserved; }
  // The open a program holds now is served (it may not be told yet).
  void ServedHeld() { m_unserved = m_unserved > 0 ? m_unserved - 1 : -1; }
  // An open whose program closed the front again is served.
  void ServedGone() { --m_unserved; }

 private:
  int m_unserved = 0;
  // Programs' opens told and not yet told closed.
  int m_held = 0;
  // The front's own opens and closes that inotify has yet to tell.
  int m_ownOpens = 0;
  int m_ownCloses = 0;
  // The open taken back last, as the front's own, may have held a program's
  // open folded into it: a close that no open told accounts for, coming
  // before any other open, is that program's.
  bool m_foldSuspected = false;
};

}  // namespace host
