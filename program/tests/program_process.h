// The built program as a process of its own on the test's display and on the
// port host under a given root, with its standard output and error in a file;
// waited for by its end, never by a time, and killed by its process id when a
// test leaves it running.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace programtest {

// The program starts its toolkit and a session under the sanitizers; anything
// slower than this is a hang.
inline constexpr std::chrono::seconds kProcessHangBound{180};

// How the program ended.
struct Ending {
  bool ended = false;
  bool exited = false;
  int code = -1;   // when it exited
  int signal = 0;  // when a signal ended it
};

class ProgramProcess {
 public:
  // `root`: the KESTROVA_ROOT of its port host; `ignored`: signals it starts
  // with ignored, as nohup leaves SIGHUP; `fileSizeLimit`: the largest file it
  // may write, as `ulimit -f` sets it. Its output goes to `output` (by default
  // "program_output.txt" under the root).
  ProgramProcess(const std::filesystem::path& root, const std::vector<std::string>& args,
                 const std::vector<int>& ignored = {}, rlim_t fileSizeLimit = RLIM_INFINITY,
                 std::filesystem::path output = {});
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess();

  pid_t Pid() const { return m_pid; }
  std::string Output() const;
  // Waits up to `bound` for the program to end.
  Ending Wait(std::chrono::seconds bound);
  // Ends it at once (SIGKILL) and reaps it.
  Ending Kill();

 private:
  pid_t m_pid = -1;
  std::filesystem::path m_output;
};

// Checks `condition` every 50 ms until it holds (true) or `bound` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = kProcessHangBound);

std::string ReadText(const std::filesystem::path& path);

// The titles of the shown top-level windows of `pid` on $DISPLAY.
std::vector<std::string> Titles(pid_t pid);
bool HasTitle(pid_t pid, const std::string& title);
// The main window with a session open: its caption names the session.
bool SessionShown(pid_t pid);

}  // namespace programtest
