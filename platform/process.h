// Processes as the program needs them: whether it runs with administrator rights,
// where its own executable lies, starting other programs with their arguments
// kept whole (no shell in between), waiting for them, and opening an address.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

// Administrator rights are the effective user id 0.
bool IsAdministrator();

// The program's own executable, from /proc/self/exe; nothing when it cannot be
// read (or the file was removed since the process started).
std::optional<std::filesystem::path> OwnExecutable();
// The folder of the own executable; empty when that cannot be found.
std::filesystem::path OwnFolder();

struct SpawnResult {
  pid_t pid = -1;  // -1 when the process did not start
  int error = 0;   // errno of the failure
  bool Started() const { return pid > 0; }
};

// Starts argv[0] (searched on PATH when it holds no "/") with argv as its
// arguments, each passed whole. The child inherits only standard input, output
// and error, the environment, and default signal handling with nothing blocked.
SpawnResult Spawn(const std::vector<std::string>& argv);

struct ExitResult {
  bool exited = false;  // ended through exit; `status` holds its exit status
  int status = 0;
  int signal = 0;  // the signal that ended it, when it did not exit
  int error = 0;   // errno when the process could not be waited for
  bool Succeeded() const { return exited && status == 0; }
};

// Waits until the child ends.
ExitResult Wait(pid_t pid);

struct RunResult {
  SpawnResult spawn;
  ExitResult exit;
  bool Succeeded() const { return spawn.Started() && exit.Succeeded(); }
};
// Spawn and Wait.
RunResult Run(const std::vector<std::string>& argv);

// Leaves a started child to run on its own. It is reaped once it ends, at a
// later Detach or ReapDetached, so that it does not stay behind as a zombie.
void Detach(pid_t pid);
// Reaps the detached children that have ended; returns how many are still running.
std::size_t ReapDetached();

// The command that opens `address` in the user's browser or mail program:
// xdg-open with the address as its one argument. Only http, https and mailto
// addresses are opened; anything else (file:, a program's own scheme, text that
// xdg-open would read as an option or a local path) gives nothing.
std::optional<std::vector<std::string>> AddressOpenCommand(std::wstring_view address);
// Starts that command and does not wait for it. False when the address is
// refused or the command could not start.
bool OpenAddress(std::wstring_view address);

}  // namespace process
