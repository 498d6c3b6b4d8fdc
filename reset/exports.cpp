// The six calls of libreset.so, for an installer: each binds the cleanup to the
// port host's state for its span and answers one byte, 1 true or 0 false. With no
// host answering, every call is false and nothing is changed anywhere.
#include "reset/cleanup.h"
#include "reset/host_machine.h"

#define RESET_EXPORT extern "C" __attribute__((visibility("default")))

RESET_EXPORT bool ForceReboot(void) {
  reset::HostMachine host;
  return host.Reachable() && reset::ForceReboot(host.Get().system);
}

RESET_EXPORT bool Reset(void) { return ForceReboot(); }

RESET_EXPORT bool VerifyExistFilter(void) {
  reset::HostMachine host;
  return host.Reachable() && reset::VerifyExistFilter(host.Get().services) == reset::FilterPresence::kExists;
}

RESET_EXPORT bool VerifyExistTokens(void) {
  reset::HostMachine host;
  return host.Reachable() && reset::HasDriverClients(host.Get().registry);
}

RESET_EXPORT bool DeleteAllEx(const char* hubService) {
  reset::HostMachine host;
  return host.Reachable() && reset::DeleteAllEx(host.Get(), hubService);
}

RESET_EXPORT bool DeleteAll(void) { return DeleteAllEx(reset::kDefaultHubService); }
