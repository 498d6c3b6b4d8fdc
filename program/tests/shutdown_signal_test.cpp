// The program as a process of its own, on the test's display and a port host
// of the test's own, ended by the signals a terminal, kill or a logout send: an
// unmodified session ends as its window's close ends it (its redirect file
// closed whole, exit code 0); a modified one asks to save first, goes on when
// the user cancels, and a second signal while the question is open ends it
// there, its redirect file still closed whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "host/tests/host_fixture.h"
#include "program/tests/in_process_program.h"
#include "program/tests/program_process.h"
#include "program/tests/x11_capture.h"

namespace {

using namespace std::chrono_literals;

using programtest::Ending;
using programtest::HasTitle;
using programtest::ProgramProcess;
using programtest::ReadText;
using programtest::SessionShown;
using programtest::Titles;
using programtest::WaitFor;

constexpr auto kHangBound = programtest::kProcessHangBound;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the kernel drops `signal` when it is sent to `pid`: the process
// ignores it and its main thread, which a signal sent to the process is
// checked against, does not block it (a blocked signal is kept, since its
// handler may change before it is unblocked).
bool Dropped(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::optional<unsigned long long> ignored, blocked;
  std::string line;
  while (std::getline(status, line)) {
    const auto mask = [&line] { return std::stoull(line.substr(line.find(':') + 1), nullptr, 16); };
    if (line.rfind("SigIgn:", 0) == 0) ignored = mask();
    if (line.rfind("SigBlk:", 0) == 0) blocked = mask();
  }
  const unsigned long long bit = 1ull << (signal - 1);
  return ignored && blocked && (*ignored & bit) != 0 && (*blocked & bit) == 0;
}

// The save question is a message box captioned with the program's name alone.
constexpr const char* kQuestionCaption = "Kestrova";

class ShutdownSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
    HideOwnWindows();
  }
  // This process's own windows (the display tests' program, when a test before
  // started it) stay out of the way, and are shown again for the tests that
  // come after in this process.
  void HideOwnWindows() {
    for (wxWindow* window : wxTopLevelWindows) {
      if (!window->IsShown()) continue;
      window->Hide();
      m_hidden.emplace_back(window);
    }
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
  }
  void TearDown() override {
    for (wxWeakRef<wxWindow>& window : m_hidden) {
      if (window) window->Show();
    }
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
  }

  // A session on COM1 monitoring at once, its table view redirected into an
  // HTML file.
  std::unique_ptr<ProgramProcess> StartSession() {
    auto program = std::make_unique<ProgramProcess>(
        m_host.Root(), std::vector<std::string>{"/New", "COM1", "T:H=" + Redirect().string()});
    EXPECT_TRUE(WaitFor([&] { return SessionShown(program->Pid()); })) << program->Output();
    return program;
  }
  std::filesystem::path Redirect() const { return m_host.Root() / "redirect.html"; }

  // Writes `data` to COM1's front until the program's redirect file shows the
  // write: the record was captured, so the session is modified.
  bool CaptureAWrite(const std::string& data) {
    return WaitFor([&] {
      const int fd = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, data.data(), data.size());
        ::close(fd);
      }
      return ReadText(Redirect()).find(data) != std::string::npos;
    });
  }

  hosttest::HostProcess m_host;
  std::vector<wxWeakRef<wxWindow>> m_hidden;
};

TEST_F(ShutdownSignalTest, AnUnmodifiedSessionEndsOnSigtermAsItsWindowsCloseWithItsRedirectFileWhole) {
  std::unique_ptr<ProgramProcess> program = StartSession();
  ASSERT_TRUE(SessionShown(program->Pid()));
  ASSERT_TRUE(WaitFor([&] { return ReadText(Redirect()).find("<html") != std::string::npos; }))
      << "the redirect file was not started";
  EXPECT_FALSE(EndsWith(ReadText(Redirect()), "</html>\r\n")) << "closed while the session runs";

  ASSERT_EQ(::kill(program->Pid(), SIGTERM), 0);
  const Ending ending = program->Wait(kHangBound);
  ASSERT_TRUE(ending.ended) << "the program did not end; its windows: "
                            << ::testing::PrintToString(Titles(program->Pid()));
  EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
  EXPECT_EQ(ending.code, 0) << program->Output();
  // The view closed its redirect file in order: the HTML is complete.
  EXPECT_TRUE(EndsWith(ReadText(Redirect()), "</html>\r\n")) << ReadText(Redirect());
}

TEST_F(ShutdownSignalTest, SigintAndSighupEndAProgramWithoutASessionWithExitCodeZero) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal);
    ProgramProcess program(m_host.Root(), {});
    ASSERT_TRUE(WaitFor([&] { return !Titles(program.Pid()).empty(); })) << program.Output();
    ASSERT_EQ(::kill(program.Pid(), signal), 0);
    const Ending ending = program.Wait(kHangBound);
    ASSERT_TRUE(ending.ended);
    EXPECT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.code, 0) << program.Output();
  }
}

TEST_F(ShutdownSignalTest, ASignalTheProgramWasStartedWithIgnoredStaysIgnored) {
  // As nohup starts it: a closed terminal does not end it; kill still does.
  ProgramProcess program(m_host.Root(), {}, {SIGHUP});
  ASSERT_TRUE(WaitFor([&] { return !Titles(program.Pid()).empty(); })) << program.Output();
  // Running with its toolkit and its own handlers in place, it still leaves
  // SIGHUP ignored: the kernel drops the one sent now. (The toolkit may block
  // every signal for a moment while it starts a thread: a signal sent then
  // waits, and is dropped once unblocked, so the check waits for the moment.)
  EXPECT_TRUE(WaitFor([&] { return Dropped(program.Pid(), SIGHUP); }));
  ASSERT_EQ(::kill(program.Pid(), SIGHUP), 0);
  EXPECT_TRUE(WaitFor([&] { return Dropped(program.Pid(), SIGHUP); }));
  EXPECT_FALSE(program.Wait(0s).ended);
  EXPECT_FALSE(Titles(program.Pid()).empty());
  ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
  const Ending ending = program.Wait(kHangBound);
  ASSERT_TRUE(ending.ended);
  EXPECT_EQ(ending.code, 0) << program.Output();
}

TEST_F(ShutdownSignalTest, AModifiedSessionAsksToSaveGoesOnAfterCancelAndASecondSignalEndsIt) {
  std::unique_ptr<ProgramProcess> program = StartSession();
  const pid_t pid = program->Pid();
  ASSERT_TRUE(SessionShown(pid));
  ASSERT_TRUE(CaptureAWrite("signalled")) << "no write was captured";

  // The first signal asks, as closing the window does.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return HasTitle(pid, kQuestionCaption); }))
      << "no save question; windows: " << ::testing::PrintToString(Titles(pid));
  EXPECT_FALSE(program->Wait(0s).ended);

  // Cancel (Escape in the question): the program goes on with its session.
  // The keys are typed through the toolkit of the display tests' program.
  std::string failure;
  ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
  HideOwnWindows();
  ASSERT_TRUE(x11test::FocusWindowOf(pid, kQuestionCaption));
  wxUIActionSimulator keys;
  keys.Char(WXK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !HasTitle(pid, kQuestionCaption); })) << "the question stayed";
  EXPECT_TRUE(SessionShown(pid));
  // It captures on: the program's loop went past the cancel and the session lives.
  EXPECT_TRUE(CaptureAWrite("cancelled")) << "no write was captured after the cancel";
  EXPECT_FALSE(program->Wait(0s).ended);
  EXPECT_FALSE(EndsWith(ReadText(Redirect()), "</html>\r\n")) << "the session went on, its file stays open";

  // The next signal asks again rather than ending the program.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return HasTitle(pid, kQuestionCaption); }))
      << "no second question; windows: " << ::testing::PrintToString(Titles(pid));
  EXPECT_FALSE(program->Wait(0s).ended);

  // A second one while the question is open ends it there, by the signal,
  // and the redirect file still gets its closing text.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const Ending ending = program->Wait(kHangBound);
  ASSERT_TRUE(ending.ended) << "the program did not end";
  EXPECT_FALSE(ending.exited);
  EXPECT_EQ(ending.signal, SIGTERM);
  const std::string redirected = ReadText(Redirect());
  EXPECT_NE(redirected.find("cancelled"), std::string::npos);
  EXPECT_TRUE(EndsWith(redirected, "\r\n</table>\r\n</body>\r\n</html>\r\n")) << redirected;
}

TEST_F(ShutdownSignalTest, ARedirectFileThatReachesTheFileSizeLimitIsReportedAndTheSessionGoesOn) {
  // A file may not grow past the limit: the write fails, and the program has
  // to live on to say so and to keep what it captured.
  constexpr rlim_t kLimit = 64 * 1024;
  const std::filesystem::path file = m_host.Root() / "redirect.txt";
  ProgramProcess program(m_host.Root(), {"/New", "COM1", "T:A=" + file.string()}, {}, kLimit);
  const pid_t pid = program.Pid();
  Ending ending;
  ASSERT_TRUE(WaitFor([&] {
    ending = program.Wait(0s);
    return ending.ended || SessionShown(pid);
  })) << program.Output();
  ASSERT_FALSE(ending.ended) << "the program ended at its start (signal " << ending.signal << ")";

  const std::string chunk(4096, 'x');
  const bool reported = WaitFor([&] {
    ending = program.Wait(0s);
    if (ending.ended || HasTitle(pid, "Error")) return true;
    const int fd = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(fd, chunk.data(), chunk.size());
      ::close(fd);
    }
    return false;
  });
  ASSERT_FALSE(ending.ended) << "the program ended (signal " << ending.signal << ", exit code " << ending.code
                             << ") when its redirect file reached the limit";
  EXPECT_TRUE(reported) << "no error shown; windows: " << ::testing::PrintToString(Titles(pid));
  EXPECT_EQ(std::filesystem::file_size(file), kLimit);
  EXPECT_TRUE(SessionShown(pid));
}

}  // namespace
