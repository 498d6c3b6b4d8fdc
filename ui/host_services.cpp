// The port host's service manager and device setup.
#include "ui/host_services.h"

#include "platform/device_setup_socket.h"
#include "platform/service_manager_socket.h"

HostServices MakeHostServices() {
  HostServices host;
  host.services = std::make_unique<platform::SocketServiceManager>();
  host.setup = std::make_unique<platform::SocketDeviceSetup>();
  return host;
}
