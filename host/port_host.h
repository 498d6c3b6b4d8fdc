// The port host: the machine's one user-mode kernel with the capture driver, its
// ports (configured ttys or the default virtual pair) with their pty fronts, and
// the device-I/O socket. Run builds it, prints "ready", serves until a stop signal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/termios_requests.h"

namespace host {

// The key of the host's configuration in the HKLM hive: under it, "Ports" holds
// one string value per real tty, port name → tty path, and a subkey named for a
// port may give its front a line: "DataBits" (DWORD, 5 to 8) and "Parity"
// ("none", "odd", "even", "mark" or "space").
inline constexpr wchar_t kHostPortsKey[] = L"SOFTWARE\\Norvane\\Kestrova\\Host\\Ports";
// The service of the capture driver that the host links in.
inline constexpr char16_t kCaptureService[] = u"Kvtrace";

// One port the configuration asks for.
struct PortConfig {
  std::u16string name;
  std::string tty;  // empty: an end of the virtual null-modem pair
  std::optional<FrontLine> line;
  bool operator==(const PortConfig&) const = default;
};

// The ports of the configuration: its ttys in its order (values that are not
// strings are skipped), or the virtual pair COM1 and COM2 when it names none;
// each with its front's line when one is configured. A port name that is not a
// plain name and a line value out of range are left out, with a line each in
// `problems` when given.
std::vector<PortConfig> ConfiguredPorts(std::vector<std::string>* problems = nullptr);

// Runs the host in this process until SIGTERM or SIGINT; the exit code.
int RunPortHost();

}  // namespace host
