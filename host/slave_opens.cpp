#include "host/slave_opens.h"

#include <sys/inotify.h>

#include <algorithm>

namespace host {

// While a program holds the front, an open told while the front's own is yet
// to be told is taken as the front's own (were it a second program's, the
// front's own is told next and taken as that program's: the count is the
// same). An open while none holds is taken as a program's, until the front's
// own close tells that the front's own open was not seen yet: then that open
// was the front's own, and it is taken back. A close without writing is the
// front's own while one is yet to be told.
//
// An open taken back may have been a program's too, made at the same moment
// as the front's own and folded into it. Its program's close then comes with
// no open told for it, before any other open: the open is given back. Had
// another open come first, the program held the front when it came (a close
// is told before the pty lets go, an open after the pty has it), so the two
// share one open of the port, which that open stands for.
void SlaveOpens::Take(const std::vector<std::uint32_t>& told, bool nobodyHolds) {
  if (nobodyHolds) m_held = 0;
  for (const std::uint32_t mask : told) {
    if ((mask & IN_OPEN) != 0) {
      if (m_ownOpens > 0 && m_held > 0) {
        --m_ownOpens;
        continue;
      }
      m_foldSuspected = false;
      if (m_held++ == 0) ++m_unserved;
    } else if ((mask & IN_CLOSE_NOWRITE) != 0 && m_ownCloses > 0) {
      --m_ownCloses;
      if (m_ownOpens > 0) {
        --m_ownOpens;
        if (m_held > 0 && --m_held == 0) {
          --m_unserved;
          m_foldSuspected = true;
        }
      }
    } else if ((mask & IN_CLOSE) != 0) {
      if (m_held > 0) {
        --m_held;
      } else if (m_foldSuspected) {
        m_foldSuspected = false;
        ++m_unserved;
      }
    }
  }
  if (nobodyHolds) {
    // An open served before inotify told of it was told by now, and so was
    // the close of any program whose open was folded into the front's own.
    m_unserved = std::max(m_unserved, 0);
    m_foldSuspected = false;
  }
}

// An open taken back as the front's own was a program's too when a program
// holds the front after the front's close: its open was told before then, and
// no other is counted for it. Its close comes later, told as a program's.
void SlaveOpens::SeenHeld() {
  if (!m_foldSuspected || m_held > 0) return;
  m_foldSuspected = false;
  m_held = 1;
  ++m_unserved;
}

}  // namespace host
