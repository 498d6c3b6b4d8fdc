// The six calls of libreset.so, for an installer: each binds the cleanup to the
// port host's state for its span and answers one byte, 1 true or 0 false. With no
// host answering, every call is false and nothing is changed anywhere.
#include <langinfo.h>
#include <strings.h>

#include "platform/ansi_codepage.h"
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

namespace {

// The calling thread's character set is the one its ANSI text is in; plain ASCII
// (the C locale) reads as UTF-8, as everywhere in this house.
void UseCallersCodePage() {
  const char* codeset = nl_langinfo(CODESET);
  bool ascii = codeset == nullptr || *codeset == '\0' || strcasecmp(codeset, "ANSI_X3.4-1968") == 0 ||
               strcasecmp(codeset, "ASCII") == 0 || strcasecmp(codeset, "US-ASCII") == 0;
  if (ascii || !ansi::SetCodePage(codeset)) ansi::SetCodePage("UTF-8");
}

}  // namespace

RESET_EXPORT bool DeleteAllEx(const char* hubService) {
  UseCallersCodePage();
  reset::HostMachine host;
  return host.Reachable() && reset::DeleteAllEx(host.Get(), hubService);
}

RESET_EXPORT bool DeleteAll(void) { return DeleteAllEx(reset::kDefaultHubService); }
