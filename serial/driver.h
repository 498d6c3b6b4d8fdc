// Our serial port driver's entry point: the PnP manager registers it as the function
// driver of every port (pnp::PnpManager), and the port host and tests hand it over.
#pragma once

#include "kernel/wdm.h"

namespace serial {

NTSTATUS SerialDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace serial
