// kestrova-host: the port host of this machine (see host/port_host.h).
#include <cstdio>
#include <cstring>

#include "host/port_host.h"

namespace {

constexpr char kUsage[] =
    "Usage: kestrova-host [--help]\n"
    "Runs the port host of this machine (as root): the capture driver, the ports\n"
    "with their fronts and the socket Kestrova uses. It takes no options; the\n"
    "folders come from KESTROVA_ROOT when it is set, else /run/kestrova and\n"
    "/var/lib/kestrova. It prints \"ready\" once it serves and stops on SIGTERM.\n";

}  // namespace

// Any argument shows the usage, on stdout when the first is -h or --help and on stderr after an
// error line otherwise; only a lone -h or --help returns 0, so "--help x" prints to stdout yet
// returns 2.
int main(int argc, char** argv) {
  if (argc > 1) {
    bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    if (!help) std::fprintf(stderr, "kestrova-host: unknown option %s\n", argv[1]);
    std::fputs(kUsage, help ? stdout : stderr);
    return help && argc == 2 ? 0 : 2;
  }
  return host::RunPortHost();
}
