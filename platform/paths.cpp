// Locations of Kestrova's files, from the environment and the user database.
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <algorithm>
#include <vector>

namespace paths {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::optional<User> FromPasswd(const passwd* pw) {
  if (!pw) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid, pw->pw_dir ? pw->pw_dir : ""};
}

std::optional<User> LookUpUid(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return FromPasswd(found);
}

std::optional<User> LookUpName(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
  return FromPasswd(found);
}

std::optional<uid_t> ParseUid(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 10) return std::nullopt;
  unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  return static_cast<uid_t>(v);
}

// The user sudo or pkexec ran us for. Only believed when we really are root:
// anyone can set these variables in their own environment.
std::optional<User> ElevatingUser() {
  if (getuid() != 0) return std::nullopt;
  if (auto uid = ParseUid(Env("PKEXEC_UID")); uid && *uid != 0) return LookUpUid(*uid);
  if (auto uid = ParseUid(Env("SUDO_UID")); uid && *uid != 0) return LookUpUid(*uid);
  if (std::string name = Env("SUDO_USER"); !name.empty() && name != "root") return LookUpName(name);
  return std::nullopt;
}

bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.lexically_normal(), o = outer.lexically_normal();
  auto mismatch = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
  return mismatch.first == o.end();
}

std::filesystem::path UnderRoot(const char* relative, const char* absolute) {
  std::filesystem::path root = Root();
  return root.empty() ? std::filesystem::path(absolute) : root / relative;
}

}  // namespace

std::filesystem::path Root() { return Env("KESTROVA_ROOT"); }

std::filesystem::path HostSocket() { return UnderRoot("run/host.sock", "/run/kestrova/host.sock"); }
std::filesystem::path PortsFolder() { return UnderRoot("run/ports", "/run/kestrova/ports"); }
std::filesystem::path HklmHive() { return UnderRoot("state/HKLM.reg", "/var/lib/kestrova/HKLM.reg"); }
std::filesystem::path DriverStore() { return UnderRoot("state/drivers", "/var/lib/kestrova/drivers"); }

std::optional<User> InvokingUser() {
  if (auto user = ElevatingUser()) return user;
  auto user = LookUpUid(getuid());
  if (user) {
    if (std::string home = Env("HOME"); !home.empty() && home.front() == '/') user->home = home;
  }
  return user;
}

bool GiveToElevatingUser(int fd) {
  const std::optional<User> user = ElevatingUser();
  if (!user) return true;
  // Only a regular file this process owns is given away: never one that was
  // already there, whoever it belonged to.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return true;
  return ::fchown(fd, user->uid, user->gid) == 0;
}

std::filesystem::path HkcuHive() {
  std::filesystem::path root = Root();
  if (!root.empty()) return root / "config/HKCU.reg";
  std::filesystem::path config;
  std::string xdg = Env("XDG_CONFIG_HOME");
  if (auto elevating = ElevatingUser()) {
    // Under sudo the environment may be root's; take XDG_CONFIG_HOME only when
    // it clearly belongs to the user who asked.
    if (!xdg.empty() && xdg.front() == '/' && !elevating->home.empty() && IsInside(xdg, elevating->home))
      config = xdg;
    else
      config = elevating->home / ".config";
  } else if (!xdg.empty() && xdg.front() == '/') {
    config = xdg;
  } else if (auto user = InvokingUser(); user && !user->home.empty()) {
    config = user->home / ".config";
  } else {
    return {};  // no home at all: the hive has no file, and nothing is stored
  }
  return config / "kestrova/HKCU.reg";
}

}  // namespace paths
