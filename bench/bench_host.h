// What the benchmarks that run a port host share: starting a child until it says
// it is ready, stopping it, and a host on a temporary root of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kernel/services_registry.h"
#include "platform/registry.h"

namespace benchhost {

namespace fs = std::filesystem;

// A child whose standard output or error is read until a line containing `ready`.
inline pid_t SpawnUntil(const std::vector<std::string>& argv, const std::string& env, bool stderrToo,
                        const char* ready) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], stderrToo ? 2 : 1);
    if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string seen;
  char buffer[512];
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find(ready) != std::string::npos) {
      // The pipe stays open so the child never writes into a closed pipe.
      return pid;
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

inline void StopChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// The built kestrova-host beside this benchmark in the build tree.
inline fs::path HostBinary() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "host" / "kestrova-host";
}

// A temporary root with the capture driver installed and a host running on it.
struct Host {
  fs::path root;
  pid_t pid = -1;
  Host() {
    std::string pattern = (fs::temp_directory_path() / "kv-host-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "state");
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, root / "state" / "HKLM.reg");
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Kvtrace";
    services::reg::WriteDword(key, L"Type", 1);
    services::reg::WriteDword(key, L"Start", 2);
    services::reg::WriteDword(key, L"ErrorControl", 1);
    services::reg::WriteString(key, L"ImagePath", L"/usr/lib/kestrova/Kvtrace.sys");
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    pid = SpawnUntil({HostBinary().string()}, "KESTROVA_ROOT=" + root.string(), false, "ready\n");
  }
  ~Host() {
    StopChild(pid);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

}  // namespace benchhost
