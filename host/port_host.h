// The port host: the machine's one user-mode kernel with the capture driver, its
// ports (configured ttys or the default virtual pair) with their pty fronts, and
// the device-I/O socket. Run builds it, prints "ready", serves until a stop signal.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

// The key of the host's configuration in the HKLM hive: under it, "Ports" holds
// one string value per real tty, port name → tty path.
inline constexpr wchar_t kHostPortsKey[] = L"SOFTWARE\\Norvane\\Kestrova\\Host\\Ports";
// The service of the capture driver that the host links in.
inline constexpr char16_t kCaptureService[] = u"Kvtrace";

// The ttys the configuration names, in its order; values that are not strings are skipped.
std::vector<std::pair<std::u16string, std::string>> ConfiguredPorts();

// Runs the host in this process until SIGTERM or SIGINT; the exit code.
int RunPortHost();

}  // namespace host
