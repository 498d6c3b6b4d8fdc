// The program as a process of its own, for the tests that run it beside others.
#include "program/tests/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "program/tests/x11_capture.h"

namespace programtest {

ProgramProcess::ProgramProcess(const std::filesystem::path& root, const std::vector<std::string>& args,
                               const std::vector<int>& ignored, rlim_t fileSizeLimit, std::filesystem::path output)
    : m_output(output.empty() ? root / "program_output.txt" : std::move(output)) {
  // Running through /usr/bin/env sets KESTROVA_ROOT for the program alone, leaving this process's
  // environment as it is; the extra args follow the binary.
  std::vector<std::string> argv = {"/usr/bin/env", "KESTROVA_ROOT=" + root.string(), KESTROVA_PROGRAM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointer array is built before fork, so the child only calls async-signal-safe functions;
  // the trailing nullptr ends the list for execv.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of other children; in the child, dup2 onto 1 and 2 gives
  // copies without that flag, so the program keeps them. If the open fails, the child writes to
  // this process's own output.
  const int out = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // If fork fails, m_pid is -1, so Wait, Kill and the destructor do nothing.
  m_pid = ::fork();
  if (m_pid == 0) {
    // Only async-signal-safe calls until exec: a fresh process's dispositions
    // whatever this one was started with.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The defaults are restored before the ignored list is applied, so an ignored SIGHUP still
    // takes effect.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    for (const int signal : ignored) ::signal(signal, SIG_IGN);
    if (fileSizeLimit != RLIM_INFINITY) {
      const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  // The parent closes its copy; the child holds the file through its own descriptors.
  if (out >= 0) ::close(out);
}

ProgramProcess::~ProgramProcess() {
  if (m_pid > 0) Kill();
}

std::string ProgramProcess::Output() const { return ReadText(m_output); }

// Polls with WNOHANG every 20 ms. On timeout, m_pid stays set and ended stays false, so Kill can
// still end the program. A program ended by SIGKILL gives exited false, code -1 and signal 9.
Ending ProgramProcess::Wait(std::chrono::seconds bound) {
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (m_pid > 0) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      ending.ended = true;
      ending.exited = WIFEXITED(status);
      ending.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ending;
}

Ending ProgramProcess::Kill() {
  // An already reaped or never started process yields a default Ending.
  if (m_pid <= 0) return {};
  ::kill(m_pid, SIGKILL);
  return Wait(kProcessHangBound);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The condition is checked once more after the deadline, so a zero bound still evaluates it.
  return condition();
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Titles(pid_t pid) { return x11test::WindowTitlesOf(pid); }

bool HasTitle(pid_t pid, const std::string& title) {
  const std::vector<std::string> titles = Titles(pid);
  return std::find(titles.begin(), titles.end(), title) != titles.end();
}

bool SessionShown(pid_t pid) {
  // This is a suffix match: "COM1 - Kestrova" counts, while titles shorter than the suffix are
  // skipped.
  const std::string end = " - Kestrova";
  for (const std::string& title : Titles(pid)) {
    if (title.size() >= end.size() && title.compare(title.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

}  // namespace programtest
