// The machine's service manager and device setup as the program reaches them:
// through the port host's socket. This is the one place they are made; start-up,
// the driver installation and the port enumeration take them as interfaces.
#pragma once

#include <memory>

#include "platform/device_setup.h"
#include "platform/service_manager.h"

struct HostServices {
  std::unique_ptr<platform::IServiceManager> services;
  std::unique_ptr<platform::IDeviceSetup> setup;
};

// The port host of this machine (or of KESTROVA_ROOT).
HostServices MakeHostServices();
