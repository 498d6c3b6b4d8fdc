// Where Kestrova keeps its files on this machine: the port host's socket and pty
// fronts, the HKLM hive and driver store, and the invoking user's HKCU hive. With
// KESTROVA_ROOT set, everything moves under that folder, so tests run side by side.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace paths {

// The folder named by KESTROVA_ROOT, or empty when it is not set (or empty).
std::filesystem::path Root();

std::filesystem::path HostSocket();   // /run/kestrova/host.sock | run/host.sock
std::filesystem::path PortsFolder();  // /run/kestrova/ports     | run/ports
std::filesystem::path HklmHive();     // /var/lib/kestrova/HKLM.reg | state/HKLM.reg
std::filesystem::path DriverStore();  // /var/lib/kestrova/drivers  | state/drivers
// $XDG_CONFIG_HOME/kestrova/HKCU.reg | config/HKCU.reg; empty for a user
// without a home folder.
std::filesystem::path HkcuHive();

// The user on whose behalf the process runs: the caller of sudo or pkexec when
// the process runs as root through them, otherwise the real user.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  std::filesystem::path home;
};
std::optional<User> InvokingUser();

// A file the program has just created for its user (a saved session, an
// export, a redirect file) goes to the user behind sudo or pkexec, with that
// user's primary group, so they can read their own captures without root.
// Called on the new file's descriptor before anything is written to it; the
// mode stays as created. Nothing changes when no user elevated us, for a file
// that is not a regular file of ours, or for the program's own state (hives,
// driver store, run folder), which never comes here. False when a change was
// due and the system refused it: the file then stays ours, still usable.
bool GiveToElevatingUser(int fd);

}  // namespace paths
