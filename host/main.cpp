// kestrova-host: the port host of this machine (see host/port_host.h).
#include "host/port_host.h"

int main() { return host::RunPortHost(); }
