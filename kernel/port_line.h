// The hardware behind a port's bus device, as the PnP manager sees it: something
// the port's function driver drives and that can describe itself for the device
// tree. The manager never looks further; the serial port driver's backends are
// the lines it knows (serial/backend.h). Plain C++, no kernel API.
#pragma once

#include <string>

namespace pnp {

class PortLine {
 public:
  virtual ~PortLine() = default;
  // What the device tree shows about the line ("Virtual null-modem port", the tty path).
  virtual std::wstring Description() const = 0;
};

}  // namespace pnp
