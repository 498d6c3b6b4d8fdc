// The README's run command on the test's display: on a fresh KESTROVA_ROOT it
// starts the port host (none serves there yet) and then Kestrova, whose main
// window comes up without a session and without a toolkit warning; a
// screenshot of it is kept. When the program ends the command stops the host
// it started, and only that one. The command runs on this build tree, which it
// finds already built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "host/tests/host_fixture.h"
#include "platform/text.h"
#include "program/tests/x11_capture.h"
#include "ui/frame_names.h"
#include "ui/placement.h"

namespace {

using namespace std::chrono_literals;

// The command checks the machine's packages and starts two programs; anything
// slower than this is a hang.
constexpr auto kHangBound = 120s;

// A command of the test's, its standard output read line by line and its
// standard error kept in a file; stopped by its process id.
class Command {
 public:
  Command(const std::vector<std::string>& argv, const std::filesystem::path& errors) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(fds[1], 1);
      if (err >= 0) ::dup2(err, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (err >= 0) ::close(err);
    ::close(fds[1]);
    m_out = fds[0];
  }
  ~Command() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  pid_t Pid() const { return m_pid; }
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t newline = m_pending.find('\n');
      if (newline != std::string::npos) {
        line = m_pending.substr(0, newline);
        m_pending.erase(0, newline + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) return false;
      m_pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Waits for the command to end; its exit status, or -1 after `bound`.
  int Wait(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_pending;
};

// Waits for a process that is not this one's child to end.
bool WaitGone(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The command's child that runs the program (the other one, if any, is the host).
pid_t ProgramOf(pid_t command, pid_t host) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  const std::string program = std::filesystem::path(KESTROVA_PROGRAM_BINARY).filename().string();
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream children("/proc/" + std::to_string(command) + "/task/" + std::to_string(command) + "/children");
    pid_t child = 0;
    while (children >> child) {
      if (child == host) continue;
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == program) return child;
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// The run command on `root`, its standard error in root's "run_stderr.txt",
// run on this build tree. This process's own windows (the display tests'
// program) would cover the windows it brings up, so they are hidden.
std::unique_ptr<Command> StartRunCommand(const hosttest::HostProcess& root) {
  const std::filesystem::path script = std::filesystem::path(KESTROVA_SOURCE_DIR) / "scripts" / "run";
  auto run = std::make_unique<Command>(
      std::vector<std::string>{"/usr/bin/env", "KESTROVA_ROOT=" + root.Root().string(),
                               "KESTROVA_BUILD=" + std::string(KESTROVA_BUILD_TREE), script.string()},
      root.Root() / "run_stderr.txt");
  for (wxWindow* window : wxTopLevelWindows) window->Hide();
  if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
  return run;
}

// The port host the run command says it started ("run: port host <pid> serves
// the ports in <folder>", the folder `root`'s), or -1; `line` is the last line read.
pid_t StartedHost(Command& run, const hosttest::HostProcess& root, std::string& line) {
  const std::string prefix = "run: port host ";
  const std::string middle = " serves the ports in ";
  while (run.ReadLine(line, kHangBound)) {
    const std::size_t at = line.find(middle);
    if (line.rfind(prefix, 0) != 0 || at == std::string::npos) continue;
    const std::string digits = line.substr(prefix.size(), at - prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    EXPECT_EQ(std::filesystem::path(line.substr(at + middle.size())), root.Root() / "run" / "ports");
    return static_cast<pid_t>(std::stol(digits));
  }
  return -1;
}

// Drawn once more than one colour shows (menus, bars, the empty notebook).
bool IsDrawn(const x11test::Capture& shot) {
  for (std::size_t i = 3; i + 1 < shot.rgb.size(); i += 3) {
    if (shot.rgb[i] != shot.rgb[0] || shot.rgb[i + 1] != shot.rgb[1]) return true;
  }
  return false;
}

// Other tests share the display and their windows can pass over this one, so
// the shot kept is one taken a moment after the window was seen drawn that is
// itself drawn.
bool CaptureDrawnWindow(pid_t programPid, x11test::Capture& capture) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (x11test::CaptureWindowOf(programPid, capture) && IsDrawn(capture)) {
      std::this_thread::sleep_for(500ms);
      if (x11test::CaptureWindowOf(programPid, capture) && IsDrawn(capture)) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of the toolkit's own messages.
std::vector<std::string> ToolkitWarnings(const std::string& errors) {
  std::vector<std::string> found;
  std::istringstream lines(errors);
  std::string line;
  while (std::getline(lines, line)) {
    // GLib's domains: GLib, GLib-GObject, GLib-GIO, Gtk, Gdk, Pango.
    for (const char* mark : {"GLib", "Gtk-", "Gdk-", "Pango-"}) {
      if (line.find(mark) != std::string::npos) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

// The program the run command started (`host` as ProgramOf takes it), up with
// its main window drawn into `capture`; a failure tells what was missing.
testing::AssertionResult ProgramWindowUp(Command& run, pid_t host, const std::filesystem::path& errors,
                                         pid_t& programPid, x11test::Capture& capture) {
  programPid = ProgramOf(run.Pid(), host);
  if (programPid <= 0) return testing::AssertionFailure() << "the run command started no program: " << ReadText(errors);
  if (!CaptureDrawnWindow(programPid, capture)) {
    return testing::AssertionFailure() << "no drawn main window of process " << programPid << ": " << ReadText(errors);
  }
  return testing::AssertionSuccess();
}

// This process's display (an Xvfb of its own) is the started program's too. The
// tests below look at the program's windows through short connections, and are
// at times the display's only client while the program connects: a display that
// reset as its last client left would drop the program's connection with it.
TEST(TestDisplay, KeepsWhatAClientLeftOnceItsLastClientLeaves) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
  const std::string mark = "KESTROVA_TEST_MARK_" + std::to_string(::getpid());
  ASSERT_TRUE(x11test::LeaveMark(mark));
  EXPECT_TRUE(x11test::HasMark(mark)) << "the display reset when its last client left";
}

TEST(RunCommand, StartsThePortHostAndThenTheMainWindowAndStopsTheHostWhenItCloses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
  // A fresh root with the capture driver's service installed; the command
  // starts its host.
  hosttest::HostProcess root;
  const std::filesystem::path errors = root.Root() / "run_stderr.txt";
  const std::unique_ptr<Command> started = StartRunCommand(root);
  Command& run = *started;

  std::string line;
  const pid_t hostPid = StartedHost(run, root, line);
  ASSERT_GT(hostPid, 0) << "the run command did not start a port host; last line: " << line;
  EXPECT_TRUE(std::filesystem::exists(root.Front("COM1")));
  EXPECT_TRUE(std::filesystem::exists(root.Front("COM2")));

  pid_t programPid = -1;
  x11test::Capture capture;
  ASSERT_TRUE(ProgramWindowUp(run, hostPid, errors, programPid, capture));
  // The main window without a session: its caption alone, at least its least size.
  EXPECT_EQ(capture.title, text::ToUtf8(kMainFrameCaption));
  EXPECT_GE(capture.width, kMinFrameWidth);
  EXPECT_GE(capture.height, kMinFrameHeight);

  wxImage image(capture.width, capture.height, capture.rgb.data(), true);
  wxImage::AddHandler(new wxPNGHandler);
  const std::filesystem::path artifacts = KESTROVA_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  ASSERT_TRUE(image.SaveFile((artifacts / "run_command_main_window.png").string(), wxBITMAP_TYPE_PNG));

  // A fresh start prints no toolkit warning.
  EXPECT_EQ(ToolkitWarnings(ReadText(errors)), std::vector<std::string>{}) << ReadText(errors);

  // A kill ends the program as its window's close does (no session, nothing
  // to save: exit code 0); the command stops the host it started, and ends
  // with the program's code.
  ASSERT_EQ(::kill(programPid, SIGTERM), 0);
  EXPECT_TRUE(WaitGone(hostPid, 20s));
  EXPECT_EQ(run.Wait(20s), 0);
  if (!WaitGone(hostPid, 1s)) ::kill(hostPid, SIGTERM);
}

TEST(RunCommand, AHostThatWasAlreadyRunningStaysWhenTheWindowCloses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
  hosttest::HostProcess root;
  std::string output;
  ASSERT_TRUE(root.Start(output)) << output;
  const std::filesystem::path errors = root.Root() / "run_stderr.txt";
  const std::unique_ptr<Command> started = StartRunCommand(root);
  Command& run = *started;

  pid_t programPid = -1;
  x11test::Capture capture;
  ASSERT_TRUE(ProgramWindowUp(run, -1, errors, programPid, capture));
  EXPECT_EQ(capture.title, text::ToUtf8(kMainFrameCaption));
  ASSERT_EQ(::kill(programPid, SIGTERM), 0);
  EXPECT_EQ(run.Wait(20s), 0);
  std::string rest;
  std::string line;
  while (run.ReadLine(line, 1s)) rest += line + "\n";
  EXPECT_EQ(rest.find("run: port host"), std::string::npos) << rest;
  EXPECT_EQ(::kill(root.Pid(), 0), 0);  // still serving
  EXPECT_TRUE(std::filesystem::exists(root.Socket()));
}

// A window the program starts ("Start in new window") is a program of its own
// that monitors through the same host and outlives the first: the command stops
// the host it started only once that window has ended too. The test starts the
// second program as the first would, with the first one's environment.
TEST(RunCommand, TheHostStaysWhileAWindowTheProgramStartedStillRuns) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
  hosttest::HostProcess root;
  const std::filesystem::path errors = root.Root() / "run_stderr.txt";
  const std::unique_ptr<Command> started = StartRunCommand(root);
  Command& run = *started;
  std::string line;
  const pid_t hostPid = StartedHost(run, root, line);
  ASSERT_GT(hostPid, 0) << "the run command did not start a port host; last line: " << line;

  pid_t programPid = -1;
  x11test::Capture capture;
  ASSERT_TRUE(ProgramWindowUp(run, hostPid, errors, programPid, capture));
  // What the program would hand on to a window it starts: its environment.
  std::vector<std::string> environment;
  {
    std::ifstream environ("/proc/" + std::to_string(programPid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');) environment.push_back(entry);
  }
  ASSERT_FALSE(environment.empty());
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(KESTROVA_PROGRAM_BINARY);
  const std::filesystem::path windowErrors = root.Root() / "window_stderr.txt";
  auto window = std::make_unique<Command>(argv, windowErrors);
  ASSERT_TRUE(CaptureDrawnWindow(window->Pid(), capture))
      << "the second window did not come up: " << ReadText(windowErrors);

  ASSERT_EQ(::kill(programPid, SIGTERM), 0);
  ASSERT_TRUE(WaitGone(programPid, 20s));
  EXPECT_EQ(run.Wait(3s), -1) << "the command ended while a window of its program still ran";
  EXPECT_EQ(::kill(hostPid, 0), 0) << "the host stopped under a window of the program";

  window.reset();  // ends it by SIGTERM and waits for it
  EXPECT_TRUE(WaitGone(hostPid, 20s));
  EXPECT_EQ(run.Wait(20s), 0);
  if (!WaitGone(hostPid, 1s)) ::kill(hostPid, SIGTERM);
}

}  // namespace
