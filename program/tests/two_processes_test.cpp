// Two programs on one port host at once, as two users or two windows of one
// user run them: each captures only its own ports; a port that one monitors is
// refused to the other until it lets it go, by Stop or by being killed; what
// both write into the user's settings stays whole; and the driver's removal by
// one leaves the other's capture running until it ends, without ending or
// hanging the other. One program is a
// process of its own; the other, where the test reads its windows and
// messages, is the display tests' program inside this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/document.h"
#include "app/registry_helper.h"
#include "app/settings.h"
#include "host/tests/host_fixture.h"
#include "platform/text.h"
#include "program/tests/in_process_program.h"
#include "program/tests/program_process.h"
#include "program/tests/table_rows.h"
#include "program/tests/x11_capture.h"
#include "resources/resource.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/recent_files.h"
#include "ui/session_document.h"

namespace {

using namespace std::chrono_literals;
using programtest::Ending;
using programtest::ProgramProcess;
using programtest::ReadText;
using programtest::SessionShown;
using programtest::Titles;
using programtest::WaitFor;

constexpr const wchar_t* kRefused = L"Unable to start monitoring, the chosen port does not exist or is already open.";

// Opens the front of `port`, writes `data` and closes it again, as a program
// on the port does; false when the front did not open or took less.
bool WriteOnFront(const std::filesystem::path& front, const std::string& data) {
  const int fd = ::open(front.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, data.data(), data.size());
  ::close(fd);
  return written == static_cast<ssize_t>(data.size());
}

// Writes `data` on the front until `file` (a program's redirect file) shows
// it: the program captured the write.
bool WriteUntilRedirected(const std::filesystem::path& front, const std::string& data,
                          const std::filesystem::path& file) {
  return WaitFor([&] {
    WriteOnFront(front, data);
    return ReadText(file).find(data) != std::string::npos;
  });
}

// The lines of a redirect file that hold `text`.
std::vector<std::string> LinesWith(const std::string& file, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Opens a front as a program on the port does, raw and without blocking; -1
// when it does not open.
int OpenRaw(const std::filesystem::path& front) {
  const int fd = ::open(front.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios raw{};
  if (fd >= 0 && ::tcgetattr(fd, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

void Send(int fd, const std::string& data) {
  [[maybe_unused]] const ssize_t written = ::write(fd, data.data(), data.size());
}

// Reads from `fd` until what came holds `expected`; false after a minute.
bool Receive(int fd, const std::string& expected) {
  std::string received;
  return WaitFor(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          char buffer[256];
          const ssize_t got = ::read(fd, buffer, sizeof buffer);
          if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        return received.find(expected) != std::string::npos;
      },
      60s);
}

// A session on `port` monitoring at once, its table view redirected into the
// ANSI text file `redirect`.
std::unique_ptr<ProgramProcess> MonitorIn(const std::filesystem::path& root, const std::string& port,
                                          const std::filesystem::path& redirect) {
  auto program =
      std::make_unique<ProgramProcess>(root, std::vector<std::string>{"/New", port, "T:A=" + redirect.string()},
                                       std::vector<int>{}, RLIM_INFINITY, root / (port + "_program_output.txt"));
  EXPECT_TRUE(WaitFor([&] { return SessionShown(program->Pid()) || program->Wait(0s).ended; })) << program->Output();
  return program;
}

// Runs the program with `args` to its end (it shows no window); its ending.
Ending RunToEnd(const std::filesystem::path& root, const std::vector<std::string>& args) {
  ProgramProcess program(root, args, {}, RLIM_INFINITY, root / "run_output.txt");
  return program.Wait(programtest::kProcessHangBound);
}

// ---------------------------------------------------------------- two processes

class TwoProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
  }
  hosttest::HostProcess m_host;
};

TEST_F(TwoProgramsTest, EachCapturesOnlyThePortItMonitors) {
  const std::filesystem::path one = m_host.Root() / "one.txt";
  const std::filesystem::path two = m_host.Root() / "two.txt";
  std::unique_ptr<ProgramProcess> a = MonitorIn(m_host.Root(), "COM1", one);
  std::unique_ptr<ProgramProcess> b = MonitorIn(m_host.Root(), "COM2", two);
  ASSERT_TRUE(SessionShown(a->Pid())) << a->Output();
  ASSERT_TRUE(SessionShown(b->Pid())) << b->Output();

  ASSERT_TRUE(WriteUntilRedirected(m_host.Front("COM1"), "alpha-on-one", one)) << a->Output();
  ASSERT_TRUE(WriteUntilRedirected(m_host.Front("COM2"), "bravo-on-two", two)) << b->Output();
  // Once more on the first, after the second captured: both files hold all
  // the traffic of both writes by now.
  ASSERT_TRUE(WriteUntilRedirected(m_host.Front("COM1"), "charlie-on-one", one));
  ASSERT_TRUE(WriteUntilRedirected(m_host.Front("COM2"), "delta-on-two", two));

  // The ports are a null-modem pair: what one sends the other reads, so a
  // file may show the other's data, but only as its own port's traffic.
  const std::string first = ReadText(one);
  const std::string second = ReadText(two);
  EXPECT_TRUE(LinesWith(first, "COM2").empty()) << first;
  EXPECT_TRUE(LinesWith(second, "COM1").empty()) << second;
  for (const std::string& line : LinesWith(first, "-on-")) EXPECT_NE(line.find("COM1"), std::string::npos) << line;
  for (const std::string& line : LinesWith(second, "-on-")) EXPECT_NE(line.find("COM2"), std::string::npos) << line;
}

// ---------------------------------------------------------------- beside this one

// The display tests' program (inside this process) on its own port host, with
// its session on COM1 stopped, and a program process of its own on that host.
class ProgramBesideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string failure;
    ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
    app = static_cast<CKestrovaApp*>(wxTheApp);
    ASSERT_NE(app->MainFrame(), nullptr);
    const char* root = std::getenv("KESTROVA_ROOT");
    ASSERT_NE(root, nullptr);
    m_root = root;
    app->m_dialogs.message = [this](const std::wstring& text, const std::wstring&, MessageButtons, MessageIcon) {
      messages.push_back(text);
      return MessageAnswer::No;
    };
    for (int i = 0; i < 5 && app->Session() == nullptr; ++i) programtest::PumpOnce();
    if (app->Session() == nullptr) {
      SessionParams params;
      params.ports = L"COM1";
      params.views[ViewTable].enabled = 1;
      ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
    }
    Command(res::ID_MONITORING_STOP);
    ASSERT_TRUE(programtest::PumpUntil([&] { return Doc().Capture().HasEnded(); }));
    HideOwnWindows();
  }
  void TearDown() override {
    for (wxWeakRef<wxWindow>& window : m_hidden) {
      if (window) window->Show();
    }
    if (app != nullptr) app->m_dialogs = {};
  }
  // This process's windows stay out of the way of the other program's.
  void HideOwnWindows() {
    for (wxWindow* window : wxTopLevelWindows) {
      if (!window->IsShown()) continue;
      window->Hide();
      m_hidden.emplace_back(window);
    }
    programtest::PumpOnce();
  }

  CKestrovaDoc& Doc() { return app->Session()->Doc(); }
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    app->MainFrame()->GetEventHandler()->ProcessEvent(event);
  }
  // Start in this program, answered by the driver: true once it captures a
  // write of `probe` on COM1's front, false when it was refused (its message
  // then in `messages`).
  bool StartHere(const std::string& probe) {
    messages.clear();
    Command(res::ID_MONITORING_START);
    int round = 0;
    programtest::PumpUntil([&] {
      // A refusal ends the capture by itself and says so.
      if (!messages.empty() || TableShows(probe)) return true;
      if (round++ % 20 == 0) WriteOnFront(Front("COM1"), probe);
      return false;
    });
    return messages.empty() && TableShows(probe);
  }
  // Starts here once the other lets the port go: its stop or its end closes
  // its handle a moment later (its capture thread, or the port host seeing it
  // gone), and a start before that is refused.
  bool StartHereOnceFree(const std::string& probe) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (StartHere(probe + "-" + std::to_string(attempt))) return true;
    }
    return false;
  }
  // Whether this program's table shows a write of `data`.
  bool TableShows(const std::string& data) {
    CSessionView* view = app->Session()->FindView(ViewTable);
    if (!tabletest::HasTableWindow(view)) return false;
    for (const IrpRecordPtr& r : tabletest::Rows(*view)) {
      if (std::string(r->data.begin(), r->data.end()) == data) return true;
    }
    return false;
  }
  // Writes `data` on the front of COM1 until this program's table shows it.
  bool WriteUntilShownHere(const std::string& data) {
    int round = 0;
    return programtest::PumpUntil([&] {
      if (TableShows(data)) return true;
      if (round++ % 20 == 0) WriteOnFront(Front("COM1"), data);
      return false;
    });
  }
  std::filesystem::path Front(const char* port) const { return m_root / "run" / "ports" / port; }

  CKestrovaApp* app = nullptr;
  std::filesystem::path m_root;
  std::vector<std::wstring> messages;
  std::vector<wxWeakRef<wxWindow>> m_hidden;
};

TEST_F(ProgramBesideTest, APortTheOtherMonitorsIsRefusedUntilItStops) {
  const std::filesystem::path redirect = m_root / "other.txt";
  std::unique_ptr<ProgramProcess> other = MonitorIn(m_root, "COM1", redirect);
  ASSERT_TRUE(SessionShown(other->Pid())) << other->Output();
  ASSERT_TRUE(WriteUntilRedirected(Front("COM1"), "first-owner", redirect)) << other->Output();

  EXPECT_FALSE(StartHere("refused-here"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], kRefused);
  EXPECT_TRUE(programtest::PumpUntil([&] { return !Doc().Capture().IsMonitoring(); }));
  // The first captures on, whole.
  ASSERT_TRUE(WriteUntilRedirected(Front("COM1"), "still-first", redirect));
  EXPECT_FALSE(other->Wait(0s).ended);

  // Stop in the other program (Shift+F5 in its main window): the port is free.
  std::string title;
  for (const std::string& t : Titles(other->Pid())) {
    if (t.size() > 11 && t.compare(t.size() - 11, 11, " - Kestrova") == 0) title = t;
  }
  ASSERT_TRUE(x11test::FocusWindowOf(other->Pid(), title));
  wxUIActionSimulator keys;
  keys.Char(WXK_F5, wxMOD_SHIFT);
  ASSERT_TRUE(StartHereOnceFree("second")) << "never started after the other stopped";
  EXPECT_TRUE(WriteUntilShownHere("second-owner"));
  EXPECT_EQ(ReadText(redirect).find("second-owner"), std::string::npos) << "the stopped program captured on";
  EXPECT_FALSE(other->Wait(0s).ended) << other->Output();
}

TEST_F(ProgramBesideTest, AKilledProgramLeavesItsPortWorkingAndFree) {
  // A program on each end of the pair keeps its port open across the kill,
  // with reads pending through the killed program's capture.
  const int one = OpenRaw(Front("COM1"));
  const int two = OpenRaw(Front("COM2"));
  ASSERT_GE(one, 0);
  ASSERT_GE(two, 0);
  const std::filesystem::path redirect = m_root / "killed.txt";
  std::unique_ptr<ProgramProcess> other = MonitorIn(m_root, "COM1", redirect);
  ASSERT_TRUE(SessionShown(other->Pid())) << other->Output();
  ASSERT_TRUE(WaitFor([&] {
    Send(one, "before-kill");
    return ReadText(redirect).find("before-kill") != std::string::npos;
  })) << other->Output();
  EXPECT_TRUE(Receive(two, "before-kill"));
  EXPECT_FALSE(StartHere("refused-here"));

  const Ending ending = other->Kill();
  ASSERT_TRUE(ending.ended);
  EXPECT_EQ(ending.signal, SIGKILL);

  // The port works on for both: what one end sends the other receives.
  Send(one, "after-kill");
  EXPECT_TRUE(Receive(two, "after-kill"));
  Send(two, "and-back");
  EXPECT_TRUE(Receive(one, "and-back"));
  ::close(one);
  ::close(two);

  // Its driver session ended with its handle: the port may be monitored here.
  ASSERT_TRUE(StartHereOnceFree("after-kill-here")) << (messages.empty() ? std::string() : text::ToUtf8(messages[0]));
}

TEST_F(ProgramBesideTest, PreferencesSavedHereAndRecentFilesOfTheOtherBothStay) {
  // A session file of this program's, and a copy for the other to open.
  const std::filesystem::path mine = m_root / "mine.kvx";
  const std::filesystem::path theirs = m_root / "theirs.kvx";
  app->m_dialogs.savePath = [&](const std::wstring&, const std::wstring&, std::wstring& path) {
    path = mine.wstring();
    return true;
  };
  Command(res::ID_FILE_SAVE_AS);
  ASSERT_TRUE(programtest::PumpUntil([&] { return std::filesystem::exists(mine) && !Doc().IsBusy(); }));
  std::filesystem::copy_file(mine, theirs, std::filesystem::copy_options::overwrite_existing);

  // The other starts, reads the settings as they are and keeps its file in
  // the list while this one saves its preferences, many times over.
  AppSettings changed = GetSettings();
  changed.MaxHist = 37;
  changed.DataFormat = 10;
  changed.aliases.emplace_back(L"##beside", L"from this one");
  std::atomic<bool> saving{true};
  std::atomic<int> saves{0};
  std::thread saver([&] {
    while (saving.load()) {
      if (changed.Save()) ++saves;
    }
  });
  ProgramProcess other(m_root, {"/Open", theirs.string()}, {}, RLIM_INFINITY, m_root / "open_output.txt");
  const bool shown = WaitFor([&] { return SessionShown(other.Pid()) || other.Wait(0s).ended; });
  saving.store(false);
  saver.join();
  ASSERT_TRUE(shown && SessionShown(other.Pid())) << other.Output();
  EXPECT_GT(saves.load(), 0);
  GetSettings() = changed;
  ASSERT_TRUE(GetSettings().Save());

  // The other ends with its session unmodified.
  ASSERT_EQ(::kill(other.Pid(), SIGTERM), 0);
  const Ending ending = other.Wait(programtest::kProcessHangBound);
  ASSERT_TRUE(ending.ended);
  EXPECT_EQ(ending.code, 0) << other.Output();

  // Both are kept, and the hive reads whole.
  AppSettings read;
  EXPECT_TRUE(read.Load());
  EXPECT_EQ(read.MaxHist, 37u);
  EXPECT_EQ(read.DataFormat, 10u);
  ASSERT_FALSE(read.aliases.empty());
  EXPECT_EQ(read.aliases.back().key, L"##beside");
  EXPECT_EQ(read.aliases.back().command, L"from this one");
  const std::vector<std::wstring> recent = ReadRecentFiles();
  ASSERT_GE(recent.size(), 2u) << other.Output();
  EXPECT_EQ(recent[0], theirs.wstring());
  EXPECT_EQ(recent[1], mine.wstring());
  for (const auto& entry : std::filesystem::directory_iterator(m_root / "config")) {
    EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
  }
}

// The driver cannot be unloaded while a session's filters sit in the ports'
// stacks: the removal takes the class filters away and marks the service for
// deletion, and the capture goes on until it ends; the driver goes with the
// next removal after that.
TEST_F(ProgramBesideTest, TheDriverRemovedByTheOtherStaysUntilTheCaptureHereEnds) {
  ASSERT_TRUE(StartHere("before-uninstall"));
  // Installing while a session runs changes nothing for it.
  const Ending install = RunToEnd(m_root, {"/Install"});
  ASSERT_TRUE(install.ended) << "the installation hung";
  EXPECT_TRUE(install.exited) << "ended by signal " << install.signal;
  EXPECT_TRUE(WriteUntilShownHere("after-install-run"));

  const Ending uninstall = RunToEnd(m_root, {"/Uninstall"});
  ASSERT_TRUE(uninstall.ended) << "the uninstallation hung";
  EXPECT_TRUE(uninstall.exited) << "ended by signal " << uninstall.signal;
  EXPECT_TRUE(WriteUntilShownHere("after-uninstall-run"));
  EXPECT_TRUE(Doc().Capture().IsMonitoring());
  EXPECT_TRUE(messages.empty()) << text::ToUtf8(messages[0]);

  // Stopped here, the driver can go; a start then says it is not running.
  Command(res::ID_MONITORING_STOP);
  ASSERT_TRUE(programtest::PumpUntil([&] { return Doc().Capture().HasEnded(); }));
  const Ending again = RunToEnd(m_root, {"/Uninstall"});
  ASSERT_TRUE(again.ended) << "the uninstallation hung";
  messages.clear();
  Command(res::ID_MONITORING_START);
  ASSERT_TRUE(programtest::PumpUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], L"Unable to start monitoring, the monitoring driver is not running.");

  // Installed again, the driver captures here again.
  const Ending reinstall = RunToEnd(m_root, {"/Install"});
  ASSERT_TRUE(reinstall.ended) << "the installation hung";
  EXPECT_TRUE(StartHere("after-reinstall"));
}

TEST_F(ProgramBesideTest, TheOtherProgramCapturesOnWhenTheDriverIsRemovedUnderItsCapture) {
  const std::filesystem::path redirect = m_root / "uninstalled.txt";
  std::unique_ptr<ProgramProcess> other = MonitorIn(m_root, "COM1", redirect);
  ASSERT_TRUE(SessionShown(other->Pid())) << other->Output();
  ASSERT_TRUE(WriteUntilRedirected(Front("COM1"), "before-uninstall", redirect)) << other->Output();

  const Ending uninstall = RunToEnd(m_root, {"/Uninstall"});
  ASSERT_TRUE(uninstall.ended) << "the uninstallation hung";
  EXPECT_TRUE(WriteUntilRedirected(Front("COM1"), "after-uninstall", redirect));
  const Ending reinstall = RunToEnd(m_root, {"/Install"});
  ASSERT_TRUE(reinstall.ended) << "the installation hung";
  EXPECT_TRUE(WriteUntilRedirected(Front("COM1"), "after-install", redirect));

  // It neither ended nor shows an error, and still holds its port.
  EXPECT_FALSE(other->Wait(0s).ended) << other->Output();
  EXPECT_FALSE(programtest::HasTitle(other->Pid(), "Error")) << ::testing::PrintToString(Titles(other->Pid()));
  EXPECT_FALSE(StartHere("refused-here"));
  // It answers its window's close, asking to save its modified session.
  ASSERT_EQ(::kill(other->Pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return programtest::HasTitle(other->Pid(), "Kestrova"); }))
      << ::testing::PrintToString(Titles(other->Pid()));
  // Killed, it lets its port go.
  other->Kill();
  EXPECT_TRUE(StartHereOnceFree("after-kill"));
}

}  // namespace
