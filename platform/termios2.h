// The kernel's struct termios2 with its TCGETS2 and TCSETS2, which carry a
// rate outside the termios speed table (BOTHER, the rate itself in c_ospeed
// and c_ispeed). <termios.h> and the kernel's own header cannot be included
// side by side, so the structure is spelled out here.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

namespace platform {

struct KernelTermios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
inline constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
inline constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);

// The speed code of a rate outside the table (the kernel's BOTHER).
inline constexpr speed_t kOtherSpeed = 0010000;

}  // namespace platform
