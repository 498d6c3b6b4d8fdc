// Tests that run as if started through sudo or pkexec for another user, or by
// root itself: the variables those leave in the environment, set for a scope.
// Shared by the tests of each folder that creates files for its user.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace elevation {

// "nobody" on Debian, a user other than root that every system has.
constexpr uid_t kUser = 65534;

inline gid_t PrimaryGroupOf(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_gid : static_cast<gid_t>(-1);
}

enum class Runner { Root, Sudo, Pkexec };

inline const char* NameOf(Runner runner) {
  switch (runner) {
    case Runner::Sudo:
      return "through sudo";
    case Runner::Pkexec:
      return "through pkexec";
    default:
      return "by root itself";
  }
}

// Clears what sudo and pkexec set (the test itself may run under sudo), then
// sets what the runner sets; restores all of it at the end of the scope.
class Scoped {
 public:
  explicit Scoped(Runner runner) : Scoped(VariablesOf(runner)) {}
  explicit Scoped(std::vector<std::pair<const char*, const char*>> variables) {
    for (const char* name : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "PKEXEC_UID"}) {
      const char* old = std::getenv(name);
      m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);
  }
  ~Scoped() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  static std::vector<std::pair<const char*, const char*>> VariablesOf(Runner runner) {
    switch (runner) {
      case Runner::Sudo:
        return {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}};
      case Runner::Pkexec:
        return {{"PKEXEC_UID", "65534"}};
      default:
        return {};
    }
  }

  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// The owner a new file should have: the user behind sudo or pkexec, or the
// process itself.
inline std::pair<uid_t, gid_t> ExpectedOwner(Runner runner) {
  if (runner == Runner::Root) return {::geteuid(), ::getegid()};
  return {kUser, PrimaryGroupOf(kUser)};
}

inline std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace elevation
