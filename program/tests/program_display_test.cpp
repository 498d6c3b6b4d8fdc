// The program on a display (Xvfb under CTest), on a port host of the test's own:
// it starts through the elevated driver installation as the user, opens the
// session of its command line, shows what a client does on COM1's front, stops,
// saves, opens the file again, tiles view frames, keeps its layout and shows the
// about box. Each step leaves a screenshot among the build's artifacts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/about.h"
#include "app/document.h"
#include "app/irp_store.h"
#include "app/messages.h"
#include "app/registry_helper.h"
#include "app/settings.h"
#include "app/startup.h"
#include "host/port_host.h"
#include "host/tests/host_fixture.h"
#include "kernel/services_registry.h"
#include "platform/device_io_socket.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "program/tests/in_process_program.h"
#include "program/tests/socat_ptys.h"
#include "program/tests/table_rows.h"
#include "program/tests/x11_capture.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "ui/about_dlg.h"
#include "ui/child_frame.h"
#include "ui/compare_dlg.h"
#include "ui/custom_controls.h"
#include "ui/filter_dlg.h"
#include "ui/frame_names.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/multiline_view_wnd.h"
#include "ui/placement.h"
#include "ui/prefs_dlg.h"
#include "ui/program_platform.h"
#include "ui/recent_files.h"
#include "ui/session_document.h"
#include "ui/session_view.h"
#include "ui/status_event.h"
#include "ui/terminal_view_wnd.h"
#include "ui/tests/x11_focus.h"
#include "ui/toolbar_customize_dlg.h"
#include "ui/toolbar_host.h"
#include "ui/toolbar_model.h"
#include "ui/window_manager_dlg.h"
#include "ui/wizard_dlg.h"
#include "views/modbus_decoder.h"
#include "views/modbus_view.h"
#include "views/writer.h"

// The toolkit's libraries keep caches for the life of the process; the leak
// checker is told about them only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libgobject-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libgio-2.0.so\nleak:libX11.so\nleak:libharfbuzz.so\n"
         "leak:libatk-bridge-2.0.so\nleak:libatspi.so\n";
}

namespace {

using namespace std::chrono_literals;

// Anything slower than this is a hang, not a slow machine.
constexpr auto kHangBound = 30s;
// Set for a second process of this binary that stands for the program started
// again: the path of the user's hive the first one used.
constexpr const char* kRestartHive = "KESTROVA_RESTART_HIVE";

// The machine as the program's own platform answers it, except that the driver
// counts as not running until the elevated installation has run: the start goes
// through the relaunch, which the test answers.
class ElevationPlatform : public AppPlatform {
 public:
  ElevationPlatform(AppPlatform& real, int relaunchStatus) : m_real(real), m_relaunchStatus(relaunchStatus) {}
  bool IsDriverRunning() override { return m_installed && m_real.IsDriverRunning(); }
  bool HostAnswers() override { return m_real.HostAnswers(); }
  bool IsAdministrator() override { return false; }
  DriverResult InstallDriver() override { return m_real.InstallDriver(); }
  DriverResult UninstallDriver() override { return m_real.UninstallDriver(); }
  std::optional<std::wstring> OwnExecutable() override {
    return ownExecutable ? ownExecutable : m_real.OwnExecutable();
  }
  process::RunResult Run(const std::vector<std::wstring>& argv) override {
    relaunches.push_back(argv);
    process::RunResult result;
    result.spawn.pid = 1;
    result.exit.exited = true;
    result.exit.status = m_relaunchStatus;
    m_installed = m_relaunchStatus == 0;
    return result;
  }
  process::SpawnResult SpawnDetached(const std::vector<std::wstring>& argv) override {
    return m_real.SpawnDetached(argv);
  }
  void ShowDriverError(const std::wstring& text) override { driverErrors.push_back(text); }

  std::vector<std::vector<std::wstring>> relaunches;
  std::vector<std::wstring> driverErrors;
  // This test binary stands for the program; a session in a new window starts
  // the program itself when this is set.
  std::optional<std::wstring> ownExecutable;

 private:
  AppPlatform& m_real;
  int m_relaunchStatus;
  bool m_installed = false;
};

// The port host, its services as the program reaches them, and the program.
struct Program {
  hosttest::HostProcess host;
  HostServices services;
  std::unique_ptr<CProgramPlatform> real;
  ElevationPlatform* elevation = nullptr;
  CKestrovaApp* app = nullptr;
  bool ready = false;
  std::string failure;
};
Program* g_program = nullptr;

std::vector<char*> Arguments(std::initializer_list<const char*> list) {
  static std::vector<std::string> storage;
  storage.assign(list.begin(), list.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

class ProgramEnvironment : public ::testing::Environment {
 public:
  // The display of this process's own for every test; the program waits for
  // the first test that needs it.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    m_display = std::make_unique<x11test::PrivateDisplay>();
  }
  static bool StartProgram(std::string& failure) {
    if (g_program != nullptr) {
      failure = g_program->failure;
      return g_program->ready;
    }
    g_program = new Program;
    Start(*g_program);
    failure = g_program->failure;
    return g_program->ready;
  }
  static void Start(Program& p) {
    std::string output;
    if (!p.host.Start(output)) {
      p.failure = "the port host did not start: " + output;
      return;
    }
    ::setenv("KESTROVA_ROOT", p.host.Root().c_str(), 1);
    // A restarted program (the second process of a test) keeps the hive of the first.
    if (const char* hive = std::getenv(kRestartHive)) registry::SetHiveFile(win::HKEY_CURRENT_USER, hive);
    p.services = MakeHostServices();
    p.real = std::make_unique<CProgramPlatform>(*p.services.services, *p.services.setup);
    auto elevation = std::make_unique<ElevationPlatform>(*p.real, 0);
    p.elevation = elevation.get();
    p.app = new CKestrovaApp(std::move(elevation));
    wxApp::SetInstance(p.app);
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
          ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assertion " << cond.utf8_str().data() << " in "
                                                       << func.utf8_str().data() << ": " << msg.utf8_str().data();
        });
    static std::vector<char*> argv = Arguments({KESTROVA_PROGRAM_BINARY, "/New", "COM1", "T"});
    int argc = static_cast<int>(argv.size()) - 1;
    if (!wxEntryStart(argc, argv.data())) {
      p.failure = "wxWidgets could not start";
      return;
    }
    wxImage::AddHandler(new wxPNGHandler);
    if (!wxTheApp->CallOnInit()) {
      p.failure = "the program's start ended";
      return;
    }
    m_loop = std::make_unique<wxGUIEventLoop>();
    m_activator = std::make_unique<wxEventLoopActivator>(m_loop.get());
    p.ready = true;
  }
  void TearDown() override {
    if (g_program == nullptr) return;
    if (g_program->ready) {
      // Whatever the test left unsaved is dropped without a prompt.
      g_program->app->m_dialogs = {};
      g_program->app->m_dialogs.message = [](const std::wstring&, const std::wstring&, MessageButtons, MessageIcon) {
        return MessageAnswer::No;
      };
      if (CMainFrame* frame = g_program->app->MainFrame()) frame->Close(true);
      for (int i = 0; i < 20; ++i) {
        wxTheApp->ProcessPendingEvents();
        m_loop->YieldFor(wxEVT_CATEGORY_ALL);
      }
      wxTheApp->OnExit();
      m_activator.reset();
      wxEntryCleanup();
    }
    g_program->host.Stop();
    delete g_program;
    g_program = nullptr;
    m_display.reset();
  }
  static wxGUIEventLoop& Loop() { return *m_loop; }

 private:
  static inline std::unique_ptr<wxGUIEventLoop> m_loop;
  static inline std::unique_ptr<wxEventLoopActivator> m_activator;
  std::unique_ptr<x11test::PrivateDisplay> m_display;
};

[[maybe_unused]] ::testing::Environment* const kProgramEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace

bool programtest::StartInProcessProgram(std::string& failure) { return ProgramEnvironment::StartProgram(failure); }

namespace {

std::filesystem::path Artifacts() {
  std::filesystem::path dir = KESTROVA_ARTIFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

// These tests pump the program's own loop by name, not the one that runs at the
// time, with their own bound (kHangBound above) and a longer pause between
// rounds than the shared waits.
constexpr auto kPumpPause = 10ms;

// Rounds of the program's own loop, with its idle handlers (update-UI runs there).
void PumpOnce() { programtest::PumpOnce(&ProgramEnvironment::Loop()); }

// Runs the program's loop until `done` holds; false after kHangBound.
bool PumpUntil(const std::function<bool()>& done) {
  return programtest::PumpUntil(done, &ProgramEnvironment::Loop(), kHangBound, kPumpPause);
}

// Runs the program's loop until `done` holds (true) or `bound` passes (false).
bool PumpUntilOr(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  return programtest::PumpUntil(done, &ProgramEnvironment::Loop(), bound, kPumpPause);
}

// `settled`: the window has been drawn already (the caller runs inside another
// loop, which drew it); otherwise the loop runs until it is.
void SaveScreenshot(wxWindow& window, const std::string& name, bool settled = false) {
  if (!settled) {
    window.Raise();
    window.Refresh();
    window.Update();
    for (int i = 0; i < 10; ++i) PumpOnce();
  }
  const wxRect rect = window.GetScreenRect();
  wxBitmap shot(rect.width, rect.height);
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
  }
  const std::filesystem::path png = Artifacts() / (name + ".png");
  // The picture is an artifact to look at; what the window holds is asserted
  // through its controls. On a loaded display it can come out blank.
  EXPECT_TRUE(shot.SaveFile(png.string(), wxBITMAP_TYPE_PNG));
}

// A session on COM1 with the table view; a test adds what else it needs.
SessionParams TableOnCom1() {
  SessionParams params;
  params.ports = L"COM1";
  params.views[ViewTable].enabled = 1;
  return params;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string failure;
    ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
    app = g_program->app;
    ASSERT_NE(app->MainFrame(), nullptr);
    frame = app->MainFrame();
    app->m_dialogs.message = [this](const std::wstring& text, const std::wstring&, MessageButtons, MessageIcon) {
      messages.push_back(text);
      return answer;
    };
    // The session of the command line opens from the loop; a test that ran
    // before in this process may have closed it, and then the test gets one
    // like it.
    for (int i = 0; i < 5 && app->Session() == nullptr; ++i) PumpOnce();
    if (app->Session() == nullptr) {
      SessionParams params = TableOnCom1();
      ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
    }
  }
  void TearDown() override {
    if (app != nullptr) app->m_dialogs = {};
  }

  // The table view of the session, once the session is open and its window exists.
  CSessionView* TableWindow() {
    CSessionDocument* session = app->Session();
    CSessionView* view = session != nullptr ? session->FindView(ViewTable) : nullptr;
    return tabletest::HasTableWindow(view) ? view : nullptr;
  }
  // The table's rows as it shows them now; none while it has no window.
  std::vector<IrpRecordPtr> TableRows() {
    return TableWindow() != nullptr ? tabletest::Rows(*TableWindow()) : std::vector<IrpRecordPtr>{};
  }
  // Raises the main window and gives it the X input focus, as a window manager
  // would (Xvfb has none); true once it has it.
  bool FocusMainWindow() {
    frame->Raise();
    for (int i = 0; i < 5; ++i) PumpOnce();
    return x11test::FocusTopLevel(frame->GetTitle().utf8_string());
  }
  // The table's list, once it has the keyboard focus in the focused main
  // window; null when it does not get it.
  wxWindow* FocusTheTable() {
    wxWindow* list = FocusMainWindow() && TableWindow() != nullptr ? tabletest::TableList(*TableWindow()) : nullptr;
    if (list == nullptr) return nullptr;
    list->SetFocus();
    return PumpUntil([&] { return wxWindow::FindFocus() == list; }) ? list : nullptr;
  }
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(event);
  }
  // Saves the session as `file` through Save As, the file dialog answering it.
  void SaveSessionAs(const std::filesystem::path& file) {
    app->m_dialogs.savePath = [file](const std::wstring&, const std::wstring&, std::wstring& path) {
      path = file.wstring();
      return true;
    };
    Command(res::ID_FILE_SAVE_AS);
  }
  bool CommandEnabled(int id) {
    wxUpdateUIEvent event(id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    return !event.GetSetEnabled() || event.GetEnabled();
  }

  CKestrovaApp* app = nullptr;
  CMainFrame* frame = nullptr;
  std::vector<std::wstring> messages;
  MessageAnswer answer = MessageAnswer::No;
};

using tabletest::Rows;

bool HasRecord(const std::vector<IrpRecordPtr>& rows, std::uint32_t major, bool completed, const std::string& data) {
  for (const IrpRecordPtr& r : rows) {
    if (r->majorFunction == major && r->completed == completed && std::string(r->data.begin(), r->data.end()) == data)
      return true;
  }
  return false;
}

int Count(const std::vector<IrpRecordPtr>& rows, std::uint32_t major, bool completed) {
  int count = 0;
  for (const IrpRecordPtr& r : rows) count += r->majorFunction == major && r->completed == completed;
  return count;
}

constexpr std::uint32_t kCreate = kvproto::kMajorCreate;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;
constexpr std::uint32_t kClose = kvproto::kMajorClose;
constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;

TEST_F(ProgramTest, StartsThroughTheElevatedInstallationAndGoesOnAsTheUser) {
  ASSERT_EQ(g_program->elevation->relaunches.size(), 1u);
  const std::vector<std::wstring>& relaunch = g_program->elevation->relaunches[0];
  ASSERT_EQ(relaunch.size(), 4u);
  EXPECT_EQ(relaunch[0], L"pkexec");
  EXPECT_EQ(relaunch[1], text::FromUtf8(process::OwnExecutable()->native()));
  EXPECT_EQ(relaunch[2], L"as_admin");
  EXPECT_EQ(relaunch[3], L"/Install");
  EXPECT_TRUE(g_program->elevation->driverErrors.empty());
  // The main window: the session of the command line is open on COM1.
  EXPECT_TRUE(frame->IsShown());
  EXPECT_EQ(frame->GetMinSize(), wxSize(kMinFrameWidth, kMinFrameHeight));
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  EXPECT_EQ(frame->GetTitle().ToStdWstring(), SessionMainTitle(app->Session()->Doc().GetTitle()));
  EXPECT_EQ(app->Session()->Doc().Store().m_portList, L"COM1");
  CSessionView* view = app->Session()->FindView(ViewTable);
  ASSERT_NE(view->Frame(), nullptr);
  EXPECT_EQ(view->Frame()->GetTitle(), L"Table view");
  // The send terminal's pane is docked at the bottom, as the status bar is.
  EXPECT_TRUE(frame->Panes().GetPane(kSendPaneName).IsOk());
  EXPECT_EQ(frame->Panes().GetPane(kSendPaneName).dock_direction, wxAUI_DOCK_BOTTOM);
  // File New opens its dialog; the commands whose dialogs come later are there
  // and disabled. Every view can be shown.
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_NEW));
  EXPECT_TRUE(CommandEnabled(res::ID_PREFERENCES));
  EXPECT_TRUE(CommandEnabled(res::ID_FILTERS_EDIT));
  EXPECT_TRUE(CommandEnabled(res::ID_SESSION_REPRODUCE));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewLine));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewDump));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewTerminal));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewModbus));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewTable));
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_OPEN));
  SaveScreenshot(*frame, "program_started");
}

TEST_F(ProgramTest, ARefusedElevatedInstallationShowsTheDriverErrorAndEndsTheStart) {
  // A second program start in this process, whose relaunch the user dismissed
  // (pkexec's 126); it ends before any window.
  wxAppConsole* const running = wxApp::GetInstance();
  auto platform = std::make_unique<ElevationPlatform>(*g_program->real, 126);
  ElevationPlatform& refused = *platform;
  bool started = true;
  int status = 0;
  std::vector<std::vector<std::wstring>> relaunches;
  std::vector<std::wstring> driverErrors;
  {
    CKestrovaApp second(std::move(platform));
    // Constructing an application object makes it the current one.
    wxApp::SetInstance(running);
    started = second.OnInit();
    status = second.ExitStatus();
    EXPECT_EQ(second.MainFrame(), nullptr);
    relaunches = refused.relaunches;
    driverErrors = refused.driverErrors;
  }
  wxApp::SetInstance(running);
  EXPECT_FALSE(started);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(relaunches.size(), 1u);
  ASSERT_EQ(relaunches[0].size(), 4u);
  EXPECT_EQ(relaunches[0][3], L"/Install");
  EXPECT_EQ(driverErrors, std::vector<std::wstring>{L"Did not load sniff driver: 126"});
  // The program that runs is untouched.
  EXPECT_EQ(KestrovaApp().MainFrame(), frame);
  updater::SetUpdaterUi(app);
}

TEST_F(ProgramTest, ShowsWhatAClientDoesOnTheFrontThenStopsSavesAndOpensTheFileAgain) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && app->Session()->Doc().IsMonitoring(); }))
      << "the session did not start monitoring";
  // The client: opens COM1's front, writes twice, closes; each step shows in
  // the table before the next (the pty would join writes that come together).
  const auto diagnosis = [&] {
    return std::to_string(TableRows().size()) + " rows, " + std::to_string(app->Session()->Doc().IncomingCount()) +
           " waiting, monitoring " + std::to_string(app->Session()->Doc().IsMonitoring());
  };
  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  EXPECT_TRUE(PumpUntil([&] { return Count(TableRows(), kCreate, true) == 1; })) << diagnosis();
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  EXPECT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, false, "hello"); })) << diagnosis();
  ASSERT_EQ(::write(fd, "world", 5), 5);
  EXPECT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, false, "world"); })) << diagnosis();
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return Count(TableRows(), kClose, true) == 1 && Count(TableRows(), kWrite, true) == 2; }))
      << diagnosis();
  CSessionView& window = *TableWindow();
  const std::vector<IrpRecordPtr> rows = Rows(window);
  // Each request with its completion, which carries its status.
  for (std::uint32_t major : {kCreate, kWrite, kClose}) {
    EXPECT_EQ(Count(rows, major, false), Count(rows, major, true)) << major;
  }
  for (const IrpRecordPtr& r : rows) {
    if (r->completed && (r->majorFunction == kCreate || r->majorFunction == kWrite)) {
      EXPECT_EQ(r->status, 0u);
    }
  }
  // The list shows the requests by name.
  // The list takes its new row count at the next tick.
  EXPECT_TRUE(PumpUntil([&] { return tabletest::FunctionTexts(window).size() == rows.size(); }));
  const std::vector<std::wstring> functions = tabletest::FunctionTexts(window);
  EXPECT_EQ(std::count(functions.begin(), functions.end(), L"IRP_MJ_WRITE"), 4);
  EXPECT_EQ(std::count(functions.begin(), functions.end(), L"IRP_MJ_CREATE"), 2);
  EXPECT_EQ(std::count(functions.begin(), functions.end(), L"IRP_MJ_CLOSE"), 2);
  // The status bar follows the session's totals.
  ASSERT_TRUE(PumpUntil([&] { return frame->StatusBar().CurrentSet() == PaneSet::Statistics; }));
  ASSERT_TRUE(PumpUntil([&] {
    return frame->StatusBar().PaneText(1) == L"IRP: " + std::to_wstring(app->Session()->Doc().Store().m_totals.irps);
  }));
  SaveScreenshot(*frame, "program_captured");

  // Stop, through the active view frame.
  Command(res::ID_MONITORING_STOP);
  EXPECT_FALSE(app->Session()->Doc().IsMonitoring());

  // Save As: the name without extension gets ".kvx".
  const std::filesystem::path file = g_program->host.Root() / "captured";
  std::wstring offeredName;
  app->m_dialogs.savePath = [&](const std::wstring& name, const std::wstring&, std::wstring& path) {
    offeredName = name;
    path = file.wstring();
    return true;
  };
  Command(res::ID_FILE_SAVE_AS);
  const std::filesystem::path saved = g_program->host.Root() / "captured.kvx";
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(offeredName, L"COM1 Monitoring Session.kvx");
  EXPECT_FALSE(app->Session()->Doc().IsModified());
  const std::size_t savedRows = rows.size();
  const std::uint32_t savedIrps = app->Session()->Doc().Store().m_totals.irps;

  // Open it again: the session is replaced (no save prompt: nothing changed).
  app->m_dialogs.openPath = [&](std::wstring& path) {
    path = saved.wstring();
    return true;
  };
  CSessionDocument* before = app->Session();
  Command(res::ID_FILE_OPEN);
  ASSERT_TRUE(PumpUntil([&] { return app->Session() != nullptr && app->Session() != before && TableWindow(); }));
  EXPECT_TRUE(messages.empty());
  CKestrovaDoc& reopened = app->Session()->Doc();
  EXPECT_EQ(reopened.GetPathName(), saved.wstring());
  EXPECT_FALSE(reopened.IsMonitoring());  // a file opened from the menu never starts
  EXPECT_EQ(reopened.Store().m_totals.irps, savedIrps);
  EXPECT_EQ(Rows(*TableWindow()).size(), savedRows);
  EXPECT_EQ(frame->GetTitle().ToStdWstring(), L"captured.kvx - Kestrova");
  SaveScreenshot(*frame, "program_reopened");
}

TEST_F(ProgramTest, APortHostThatGoesAwayEndsTheCaptureWithAMessageAndStartWorksOnceOneAnswers) {
  SessionParams params = TableOnCom1();
  params.autoStart = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && app->Session()->Doc().IsMonitoring(); }))
      << "the session did not start monitoring";
  messages.clear();
  CKestrovaDoc& doc = app->Session()->Doc();
  const auto writeOnCom1 = [&](const char* text) {
    const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    const bool written = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return written;
  };
  ASSERT_TRUE(writeOnCom1("before"));
  ASSERT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, false, "before"); }));

  // The host goes away during the capture: the user is told why it ended.
  g_program->host.Stop();
  ASSERT_TRUE(PumpUntil([&] { return !doc.IsMonitoring(); }));
  ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<std::wstring>{messages::kPortHostGone});
  EXPECT_TRUE(CommandEnabled(res::ID_MONITORING_START));
  // What was captured stays.
  EXPECT_TRUE(HasRecord(TableRows(), kWrite, false, "before"));

  // Without a host: a start says that none answers; the program start would go
  // on without installing anything; a saved session opens.
  messages.clear();
  Command(res::ID_MONITORING_START);
  EXPECT_FALSE(doc.IsMonitoring());
  EXPECT_EQ(messages, std::vector<std::wstring>{messages::kNoPortHost});
  {
    ElevationPlatform noHost(*g_program->real, 0);
    const StartOutcome outcome = RunDriverStart(OptionOpen, false, noHost);
    EXPECT_TRUE(outcome.goOn);
    EXPECT_TRUE(noHost.relaunches.empty());
    EXPECT_TRUE(noHost.driverErrors.empty());
  }
  const std::filesystem::path file = g_program->host.Root() / "without_host.kvx";
  SaveSessionAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  app->m_dialogs.openPath = [&](std::wstring& path) {
    path = file.wstring();
    return true;
  };
  CSessionDocument* before = app->Session();
  messages.clear();
  Command(res::ID_FILE_OPEN);
  ASSERT_TRUE(PumpUntil([&] { return app->Session() != nullptr && app->Session() != before && TableWindow(); }));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(HasRecord(TableRows(), kWrite, false, "before"));

  // A host answers again: Start works, and the capture shows the port's traffic.
  std::string output;
  ASSERT_TRUE(g_program->host.Start(output)) << output;
  messages.clear();
  CKestrovaDoc& again = app->Session()->Doc();
  Command(res::ID_MONITORING_START);
  ASSERT_TRUE(PumpUntil([&] { return again.IsMonitoring(); })) << (messages.empty() ? "" : text::ToUtf8(messages[0]));
  EXPECT_TRUE(messages.empty());
  // The session attaches to the port a moment after it starts, and an open of
  // the port meanwhile is refused: the program writes until one is captured.
  bool captured = false;
  for (int attempt = 0; attempt < 50 && !captured; ++attempt) {
    writeOnCom1("after");
    captured = PumpUntilOr([&] { return HasRecord(TableRows(), kWrite, false, "after"); }, 500ms);
  }
  EXPECT_TRUE(captured);
  Command(res::ID_MONITORING_STOP);
}

// What a pyserial script does on COM2's front, captured by a capture session of
// the test's own (the program's session holds COM1) into a store, saved as a
// session file. The script's write carries `variant`.
void CaptureScript(char variant, const std::filesystem::path& file) {
  platform::SocketDeviceIo io(g_program->host.Socket());
  const platform::IDeviceIo::Handle capture = hosttest::StartCapture(io, L"COM2");
  ASSERT_NE(capture, platform::IDeviceIo::kInvalidHandle);
  // One write: the pty would join writes that come close together, and then
  // two runs of the script could differ in how their bytes were cut.
  hosttest::Peer script({"/usr/bin/python3", "-c",
                         "import serial,sys\n"
                         "p=serial.Serial(sys.argv[1],9600)\n"
                         "p.write(b'ATI'+sys.argv[2].encode()+b'\\r')\n"
                         "p.flush()\n"
                         "p.close()\n",
                         g_program->host.Front("COM2").string(), std::string(1, variant)});
  IrpStore store;
  store.m_portList = L"COM2";
  for (;;) {
    hosttest::Captured packet;
    ASSERT_TRUE(hosttest::FetchPacket(io, capture, packet)) << "the script's close was not captured";
    IrpRecordPtr record = MakeIrpRecord();
    record->majorFunction = packet.major;
    record->ioControlCode = packet.code;
    record->completed = packet.completed;
    record->irpId = packet.irpId;
    record->status = packet.status;
    record->port = text::FromUtf8(packet.port);
    record->data = packet.data;
    store.Add(record);
    if (packet.major == kClose && packet.completed) break;
  }
  ASSERT_EQ(script.Wait(), 0);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
  ASSERT_TRUE(store.Save(file.wstring()));
}

// The compare dialog of two captures that differ in one write: the command
// shows it through the test's stand-in for ShowModal, which runs this.
void InspectCompareDialog(CCompareDlg& compare, const std::filesystem::path& first, const std::filesystem::path& second,
                          std::vector<std::wstring>& statusTexts) {
  compare.Show();
  EXPECT_EQ(compare.GetTitle(), L"Compare sessions");
  EXPECT_EQ(compare.OkButton().GetLabel(), compare.IsComputing() ? L"Cancel" : L"OK");
  EXPECT_TRUE(PumpUntil([&] { return !compare.IsComputing(); }));
  EXPECT_EQ(compare.OkButton().GetLabel(), L"OK");
  EXPECT_EQ(compare.GetMinSize(), compare.GetSize());
  wxListCtrl& list = compare.List();
  wxListItem column;
  column.SetMask(wxLIST_MASK_TEXT);
  list.GetColumn(0, column);
  EXPECT_EQ(column.GetText(), first.wstring());
  list.GetColumn(1, column);
  EXPECT_EQ(column.GetText(), second.wstring());

  // The same script: every line the same except the changed write, its
  // request and its completion (which carries the written bytes too).
  const DiffResult& result = compare.Result();
  ASSERT_GT(result.Lines(), 10u);
  EXPECT_EQ(list.GetItemCount(), static_cast<int>(result.Lines()));
  std::vector<std::size_t> differences;
  for (std::size_t k = 0; k < result.Lines(); ++k) {
    if (result.IsDifferenceLine(k)) differences.push_back(k);
  }
  const auto describe = [&] {
    std::string text;
    for (std::size_t k = 0; k < result.Lines(); ++k) {
      for (const DiffRow* row : {&result.rowsA[k], &result.rowsB[k]}) {
        text += std::to_string(k) + " " + text::ToUtf8(row->text) + " [";
        if (row->record) {
          const std::vector<std::uint8_t>& data = row->record->data;
          text += text::ToUtf8(BytesToDigits(data.data(), static_cast<int>(data.size()), 16));
        }
        text += "]\n";
      }
    }
    return text;
  };
  ASSERT_EQ(differences.size(), 2u) << describe();
  const std::size_t changed = differences[0];
  ASSERT_EQ(differences[1], changed + 1) << describe();
  EXPECT_EQ(result.rowsA[changed].kind, DIFF_CHANGED);
  EXPECT_EQ(result.rowsA[changed + 1].kind, DIFF_CHANGED);

  // Alt+Down's command steps to it; the list and both boxes show it.
  wxCommandEvent next(wxEVT_MENU, res::ID_COMPARE_NEXT_DIFF);
  compare.GetEventHandler()->ProcessEvent(next);
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(compare.SelectionMark(), static_cast<long>(changed));
  EXPECT_EQ(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), static_cast<long>(changed));
  const IrpRecordPtr& a = result.rowsA[changed].record;
  const IrpRecordPtr& b = result.rowsB[changed].record;
  ASSERT_TRUE(a && b);
  EXPECT_EQ(list.GetItemText(static_cast<long>(changed), 0), std::to_wstring(a->number) + L" - IRP_MJ_WRITE - DOWN");
  EXPECT_EQ(list.GetItemText(static_cast<long>(changed), 1), std::to_wstring(b->number) + L" - IRP_MJ_WRITE - DOWN");
  const std::uint8_t writtenA[] = {'A', 'T', 'I', '1', '\r'};
  const std::uint8_t writtenB[] = {'A', 'T', 'I', '2', '\r'};
  const std::wstring paneA = compare.DetailsA().GetValue().ToStdWstring();
  const std::wstring paneB = compare.DetailsB().GetValue().ToStdWstring();
  for (const auto& [pane, bytes] : {std::pair{paneA, writtenA}, std::pair{paneB, writtenB}}) {
    EXPECT_NE(pane.find(L"Direction: DOWN\r\n"), std::wstring::npos) << text::ToUtf8(pane);
    EXPECT_NE(pane.find(L" - IRP_MJ_WRITE\r\n"), std::wstring::npos) << text::ToUtf8(pane);
    EXPECT_NE(pane.find(L"Data length: 5\r\n"), std::wstring::npos) << text::ToUtf8(pane);
    EXPECT_NE(pane.find(BytesToDigits(bytes, 5, GetSettings().DataFormat)), std::wstring::npos) << text::ToUtf8(pane);
    EXPECT_NE(pane.find(L"COM2"), std::wstring::npos) << text::ToUtf8(pane);
  }
  // No difference run before it, none after it: both steps stay.
  wxCommandEvent previous(wxEVT_MENU, res::ID_COMPARE_PREV_DIFF);
  compare.GetEventHandler()->ProcessEvent(previous);
  compare.GetEventHandler()->ProcessEvent(next);
  EXPECT_EQ(compare.SelectionMark(), static_cast<long>(changed));

  // The completion below it.
  compare.SelectRow(static_cast<long>(changed + 1));
  for (int i = 0; i < 5; ++i) PumpOnce();
  const std::wstring completionB = compare.DetailsB().GetValue().ToStdWstring();
  EXPECT_NE(completionB.find(L"Direction: UP (STATUS_SUCCESS)\r\n"), std::wstring::npos) << text::ToUtf8(completionB);
  EXPECT_NE(completionB.find(BytesToDigits(writtenB, 5, GetSettings().DataFormat)), std::wstring::npos);

  // Find: the second side's bytes, searched down from the completion, wrap
  // past the end to the request.
  compare.m_statusText = [&](const std::wstring& text) { statusTexts.push_back(text); };
  compare.FindState() = FindOptions{BytesToDigits(writtenB, 5, GetSettings().DataFormat), false, false, false};
  wxCommandEvent findNext(wxEVT_MENU, res::ID_EDIT_FIND_NEXT);
  compare.GetEventHandler()->ProcessEvent(findNext);
  EXPECT_EQ(compare.SelectionMark(), static_cast<long>(changed));
  EXPECT_EQ(statusTexts, std::vector<std::wstring>{L"Found. Wrapped past end of file."});
  SaveScreenshot(compare, "compare_sessions");
  compare.Finish();
  EXPECT_FALSE(compare.IsShown());
}

TEST_F(ProgramTest, CompareSessionsShowsTheOneChangedWriteOfTwoCapturesOfAScript) {
  const std::filesystem::path first = g_program->host.Root() / "script-1.kvx";
  const std::filesystem::path second = g_program->host.Root() / "script-2.kvx";
  ASSERT_NO_FATAL_FAILURE(CaptureScript('1', first));
  ASSERT_NO_FATAL_FAILURE(CaptureScript('2', second));

  // The command asks for two files, in order.
  std::vector<std::filesystem::path> offered{first, second};
  int prompts = 0;
  app->m_dialogs.openPath = [&](std::wstring& path) {
    path = offered[static_cast<std::size_t>(prompts++)].wstring();
    return true;
  };
  bool shown = false;
  std::vector<std::wstring> statusTexts;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    shown = true;
    InspectCompareDialog(dynamic_cast<CCompareDlg&>(dialog), first, second, statusTexts);
    return static_cast<int>(wxID_OK);
  };
  Command(res::ID_SESSION_COMPARE);
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(messages.empty());

  // A second file that cannot be read: the user is told which one, and the
  // first is compared with nothing, every line one-sided on its side.
  prompts = 0;
  offered = {first, g_program->host.Root() / "missing.kvx"};
  std::size_t oneSided = 0;
  std::size_t lines = 1;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    auto& compare = dynamic_cast<CCompareDlg&>(dialog);
    EXPECT_TRUE(PumpUntil([&] { return !compare.IsComputing(); }));
    const DiffResult& result = compare.Result();
    lines = result.Lines();
    for (std::size_t k = 0; k < lines; ++k) {
      oneSided += result.rowsA[k].kind == DIFF_ONE_SIDE && result.rowsA[k].record && !result.rowsB[k].record;
    }
    compare.Finish();
    return static_cast<int>(wxID_OK);
  };
  Command(res::ID_SESSION_COMPARE);
  EXPECT_EQ(prompts, 2);
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(oneSided, lines);
  EXPECT_EQ(messages, std::vector<std::wstring>{std::wstring(kCannotOpenFile) + L"\n" + offered[1].wstring()});
  messages.clear();

  // A file that holds a whole session and then a record cut short: its
  // records are compared, and the user hears that it did not load whole.
  const std::filesystem::path cut = g_program->host.Root() / "script-cut.kvx";
  std::filesystem::copy_file(second, cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(second) - 1);
  prompts = 0;
  offered = {first, cut};
  std::size_t recordsB = 0;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    auto& compare = dynamic_cast<CCompareDlg&>(dialog);
    EXPECT_TRUE(PumpUntil([&] { return !compare.IsComputing(); }));
    for (const DiffRow& row : compare.Result().rowsB) recordsB += row.record != nullptr;
    compare.Finish();
    return static_cast<int>(wxID_OK);
  };
  Command(res::ID_SESSION_COMPARE);
  EXPECT_GT(recordsB, 10u);
  EXPECT_EQ(messages, std::vector<std::wstring>{std::wstring(kCannotOpenFile) + L"\n" + cut.wstring()});
  messages.clear();

  // Cancelling the second prompt shows nothing.
  prompts = 0;
  shown = false;
  app->m_dialogs.showModal = [&](wxDialog&) {
    shown = true;
    return static_cast<int>(wxID_OK);
  };
  app->m_dialogs.openPath = [&](std::wstring& path) {
    path = first.wstring();
    return prompts++ == 0;
  };
  Command(res::ID_SESSION_COMPARE);
  EXPECT_EQ(prompts, 2);
  EXPECT_FALSE(shown);
}

TEST_F(ProgramTest, ClosingTheLastViewFrameAsksToSaveAndEndsTheSession) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CSessionDocument* session = app->Session();
  session->Doc().SetModifiedFlag(true);
  CChildFrame* child = session->FindView(ViewTable)->Frame();
  ASSERT_NE(child, nullptr);

  // Cancel keeps the frame and the session.
  answer = MessageAnswer::Cancel;
  child->Close();
  for (int i = 0; i < 5; ++i) PumpOnce();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], L"Save changes to " + session->Doc().GetDefaultSaveName());
  ASSERT_EQ(app->Session(), session);
  EXPECT_NE(session->FindView(ViewTable), nullptr);

  // No closes the frame, and with it the session: the main window shows no session.
  answer = MessageAnswer::No;
  child->Close();
  ASSERT_TRUE(PumpUntil([&] { return app->Session() == nullptr && frame->GetNotebook()->GetPageCount() == 0; }));
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(frame->GetTitle(), L"Kestrova");
  ASSERT_TRUE(PumpUntil([&] { return frame->StatusBar().CurrentSet() == PaneSet::Simple; }));
  // The commands of a session are off without one.
  EXPECT_FALSE(CommandEnabled(res::ID_FILE_SAVE));
  EXPECT_FALSE(CommandEnabled(res::ID_MONITORING_START));
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_OPEN));
  // Nor are the views' own: the toolbar's Copy, Find and Find next have no view to act on.
  for (int id : {res::ID_EDIT_COPY, res::ID_EDIT_FIND, res::ID_EDIT_FIND_NEXT, res::ID_EDIT_CLEAR}) {
    EXPECT_FALSE(CommandEnabled(id)) << id;
  }
  SaveScreenshot(*frame, "program_session_closed");
}

TEST_F(ProgramTest, NewAndOpenWaitWhileTheSessionLoadsOrSaves) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CKestrovaDoc& doc = app->Session()->Doc();
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_NEW));
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_OPEN));
  // A load or a save on its worker: the session cannot be replaced meanwhile,
  // so neither command is offered.
  doc.BeginBusy();
  EXPECT_FALSE(CommandEnabled(res::ID_FILE_NEW));
  EXPECT_FALSE(CommandEnabled(res::ID_FILE_OPEN));
  EXPECT_TRUE(CommandEnabled(res::ID_PREFERENCES));
  doc.EndBusy();
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_NEW));
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_OPEN));
}

TEST_F(ProgramTest, ReproduceWaitsWhileTheSessionLoadsOrSaves) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CKestrovaDoc& doc = app->Session()->Doc();
  bool shown = false;
  app->m_dialogs.showModal = [&](wxDialog&) {
    shown = true;
    return static_cast<int>(wxID_CANCEL);
  };
  // A load's worker fills the store: the snapshot the dialog replays cannot
  // be taken, so the command is neither offered nor run.
  doc.BeginBusy();
  EXPECT_FALSE(CommandEnabled(res::ID_SESSION_REPRODUCE));
  Command(res::ID_SESSION_REPRODUCE);
  EXPECT_FALSE(shown);
  doc.EndBusy();
  EXPECT_TRUE(CommandEnabled(res::ID_SESSION_REPRODUCE));
  Command(res::ID_SESSION_REPRODUCE);
  EXPECT_TRUE(shown);
}

TEST_F(ProgramTest, CommandsArrivingAfterTheFrameworkDeletedTheSessionFindNoDocument) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  ASSERT_NE(app->Session(), nullptr);
  // What the main window's close does first: the framework closes and deletes
  // each document itself, without the program's own close.
  ASSERT_TRUE(app->DocManager()->CloseDocuments(true));
  EXPECT_EQ(app->Session(), nullptr);

  // A stop the capture posted and an accelerator's command, both still on
  // their way, reach the main window before the next idle time.
  wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, res::ID_MONITORING_STOP));
  Command(res::ID_FILE_SAVE);
  EXPECT_FALSE(CommandEnabled(res::ID_MONITORING_STOP));
  EXPECT_FALSE(CommandEnabled(res::ID_FILE_CLOSE));
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(app->Session(), nullptr);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProgramTest, ASessionStartedWithoutAViewShowsTheTableAndCanBeStoppedAndSaved) {
  // The command line's capture switches without a view letter.
  SessionParams params;
  params.ports = L"COM1";
  params.autoStart = 1;
  for (auto& view : params.views) view.enabled = 0;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CKestrovaDoc& doc = app->Session()->Doc();
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && doc.IsMonitoring(); }))
      << "the session has no table view, or it did not start";
  // What a client does shows, and nothing waits undrained.
  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  ASSERT_EQ(::write(fd, "unseen", 6), 6);
  EXPECT_TRUE(PumpUntil([&] { return HasRecord(Rows(*TableWindow()), kWrite, false, "unseen"); }));
  ::close(fd);
  EXPECT_TRUE(PumpUntil([&] { return doc.IncomingCount() == 0 && Count(Rows(*TableWindow()), kClose, true) == 1; }));
  // The session can be stopped, saved and closed from the main window.
  EXPECT_TRUE(CommandEnabled(res::ID_MONITORING_STOP));
  Command(res::ID_MONITORING_STOP);
  EXPECT_FALSE(doc.IsMonitoring());
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_SAVE_AS));
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_CLOSE));
}

TEST_F(ProgramTest, EditingKeysInTheCommentEditorStayWithItAndKeepTheRecords) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CKestrovaDoc& doc = app->Session()->Doc();
  Command(res::ID_MONITORING_STOP);
  ASSERT_TRUE(PumpUntil([&] { return doc.IncomingCount() == 0; }));
  const std::size_t before = Rows(*TableWindow()).size();
  for (std::uint64_t id = 1; id <= 3; ++id) {
    IrpRecordPtr record = MakeIrpRecord();
    record->irpId = id;
    record->majorFunction = kWrite;
    record->port = L"COM1";
    record->data = {'k', 'e', 'e', 'p'};
    doc.AddRecord(record);
  }
  const std::size_t rows = before + 3;
  ASSERT_TRUE(PumpUntil([&] { return Rows(*TableWindow()).size() == rows && doc.Store().Size() == rows; }));
  // The list takes its new row count at the next tick.
  ASSERT_TRUE(PumpUntil([&] { return tabletest::FunctionTexts(*TableWindow()).size() == rows; }));

  // The window has the X input focus (no window manager gives it), the comment
  // editor the keyboard focus; the keys go through the main window's accelerators.
  ASSERT_TRUE(FocusMainWindow());
  // The editor ends when it loses the focus: a lost focus fails the test, it
  // is never used after its end.
  wxWeakRef<wxTextCtrl> editor = tabletest::EditComment(*TableWindow(), 0);
  ASSERT_TRUE(editor);
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == editor; }));
  editor->ChangeValue(L"first second third");
  editor->SetInsertionPoint(0);
  wxUIActionSimulator keys;
  const auto value = [&] { return editor ? editor->GetValue() : wxString(L"(the editor ended)"); };

  // Ctrl+Delete deletes the next word; the session keeps its records.
  keys.Char(WXK_DELETE, wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([&] { return value() == L" second third"; })) << value();
  EXPECT_EQ(Rows(*TableWindow()).size(), rows);
  EXPECT_EQ(doc.Store().Size(), rows);
  // Ctrl+X cuts the selection; the view keeps its rows.
  ASSERT_TRUE(editor);
  editor->SetSelection(0, 7);
  keys.Char('x', wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([&] { return value() == L" third"; })) << value();
  EXPECT_EQ(Rows(*TableWindow()).size(), rows);
  EXPECT_EQ(doc.Store().Size(), rows);

  EXPECT_TRUE(PumpUntil([&] { return editor && wxWindow::FindFocus() == editor; }));
}

// Keys alone, as typed into the table: each accelerator of the main window
// reaches the session and does what its menu item says.
TEST_F(ProgramTest, TheMainWindowsAcceleratorsDriveTheSessionFromTheTable) {
  SessionParams params = TableOnCom1();
  params.autoStart = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && app->Session()->Doc().IsMonitoring(); }));
  CKestrovaDoc& doc = app->Session()->Doc();
  wxWindow* list = FocusTheTable();
  ASSERT_NE(list, nullptr);
  wxUIActionSimulator keys;

  // Shift+F5 stops, F5 starts again.
  keys.Char(WXK_F5, wxMOD_SHIFT);
  EXPECT_TRUE(PumpUntil([&] { return !doc.IsMonitoring(); })) << "Shift+F5 did not stop";
  keys.Char(WXK_F5);
  EXPECT_TRUE(PumpUntil([&] { return doc.IsMonitoring(); })) << "F5 did not start";
  keys.Char(WXK_F5, wxMOD_SHIFT);
  ASSERT_TRUE(PumpUntil([&] { return !doc.IsMonitoring(); }));

  // Ctrl+S asks where to save the session never saved; cancelled, nothing changes.
  std::vector<std::wstring> offered;
  app->m_dialogs.savePath = [&](const std::wstring& name, const std::wstring&, std::wstring&) {
    offered.push_back(name);
    return false;
  };
  keys.Char('s', wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([&] { return !offered.empty(); })) << "Ctrl+S did not save";
  EXPECT_EQ(offered, std::vector<std::wstring>{L"COM1 Monitoring Session.kvx"});
  app->m_dialogs.savePath = nullptr;

  // Ctrl+Delete clears the session's records and the table's rows.
  for (std::uint64_t id = 1; id <= 2; ++id) {
    IrpRecordPtr record = MakeIrpRecord();
    record->irpId = id;
    record->majorFunction = kWrite;
    record->port = L"COM1";
    doc.AddRecord(record);
  }
  ASSERT_TRUE(PumpUntil([&] { return doc.Store().Size() >= 2 && Rows(*TableWindow()).size() >= 2; }));
  list->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == list; }));
  keys.Char(WXK_DELETE, wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([&] { return doc.Store().Size() == 0 && Rows(*TableWindow()).empty(); }))
      << "Ctrl+Delete did not clear";
  EXPECT_FALSE(doc.IsMonitoring());
}

// The dialogs the keys open close on Escape or Enter, and the keys go back to
// the table the user typed in.
TEST_F(ProgramTest, DialogsOpenedByKeysCloseOnEscapeOrEnterAndGiveTheTableItsFocusBack) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CSessionDocument* session = app->Session();
  struct Case {
    const char* what;
    int key;
    int modifiers;
    int answer;  // the key that ends the dialog
    int result;
  };
  const Case cases[] = {
      {"preferences, Escape", 'p', wxMOD_CONTROL, WXK_ESCAPE, wxID_CANCEL},
      {"new session, Escape", 'n', wxMOD_CONTROL, WXK_ESCAPE, wxID_CANCEL},
      {"preferences, Enter", 'p', wxMOD_CONTROL, WXK_RETURN, wxID_OK},
  };
  const std::string title = frame->GetTitle().utf8_string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wxWindow* list = FocusTheTable();
    ASSERT_NE(list, nullptr);
    wxUIActionSimulator keys;
    int shown = 0;
    int result = -1;
    wxTimer answer;
    app->m_dialogs.showModal = [&](wxDialog& dialog) {
      ++shown;
      answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!x11test::FocusTopLevel(dialog.GetTitle().utf8_string())) {
          answer.StartOnce(100);
          return;
        }
        wxUIActionSimulator inside;
        inside.Char(c.answer);
      });
      answer.StartOnce(300);
      result = dialog.ShowModal();
      return result;
    };
    keys.Char(c.key, c.modifiers);
    EXPECT_TRUE(PumpUntil([&] { return shown == 1 && result != -1; })) << "no dialog, or it did not close";
    app->m_dialogs.showModal = nullptr;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(app->Session(), session);
    // Without a window manager nothing hands the main window the X focus back.
    ASSERT_TRUE(x11test::FocusTopLevel(title));
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == list; }))
        << "the focus stays elsewhere: "
        << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetClassInfo()->GetClassName() : L"none");
  }
}

TEST_F(ProgramTest, DroppedFilesOpenAsSessionsAndOtherPathsAreLeftOut) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  // A session file to drop: the session of the command line, saved.
  const std::filesystem::path file = g_program->host.Root() / "dropped.kvx";
  Command(res::ID_MONITORING_STOP);
  SaveSessionAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  CSessionDocument* before = app->Session();
  frame->OpenDroppedFiles(
      {g_program->host.Root().wstring(), (g_program->host.Root() / "missing.kvx").wstring(), file.wstring()});
  ASSERT_TRUE(PumpUntil([&] { return app->Session() != nullptr && app->Session() != before && TableWindow(); }));
  EXPECT_EQ(app->Session()->Doc().GetPathName(), file.wstring());
  EXPECT_FALSE(app->Session()->Doc().IsMonitoring());
  EXPECT_TRUE(messages.empty());
  // The file joined the recent-file list, which the registry keeps.
  CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
  EXPECT_EQ(key.GetString(RecentFileValueName(0)), file.wstring());
}

TEST_F(ProgramTest, TheRecentFileListKeepsWhatAnotherWindowKeptMeanwhile) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  // Another program window opened a file after this one read the list: it
  // wrote the list with that file first.
  const std::wstring other = (g_program->host.Root() / "other window.kvx").wstring();
  std::vector<std::wstring> kept = ReadRecentFiles();
  kept.insert(kept.begin(), other);
  {
    CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
    for (std::size_t i = 0; i < kept.size() && i < std::size_t(kRecentFileCount); ++i) {
      key.SetString(RecentFileValueName(int(i)), kept[i]);
    }
  }
  const std::filesystem::path file = g_program->host.Root() / "this window.kvx";
  Command(res::ID_MONITORING_STOP);
  SaveSessionAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::vector<std::wstring> expected{file.wstring(), other};
  const std::vector<std::wstring> stored = ReadRecentFiles();
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(std::vector<std::wstring>(stored.begin(), stored.begin() + 2), expected);
  // The menu offers the same files.
  EXPECT_EQ(frame->m_recentFiles(), stored);
}

// The program in a process of its own, on a root without a port host, told to
// redirect its table into a file: the command line is read as UTF-8 whatever
// the locale, an argument that is not UTF-8 keeps its place, and a file name
// that is not UTF-8 names the file of its bytes.
TEST(ProgramCommandLine, ArgumentsKeepTheirTextAndPlaceInAnyLocale) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
  struct Case {
    const char* locale;
    std::string port;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"C", "COM1",
       "\xC3\x9C"
       "bersicht.html"},                      // UTF-8 in a locale that is ASCII
      {"C.UTF-8", "COM\xFF", "after.html"},   // a port argument that is not UTF-8
      {"C.UTF-8", "COM1", "a\xFF\xE9.html"},  // a redirect file named in Latin-1: those very bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kestrova-args-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "out");
    const std::string file = (root / "out" / c.file).string();
    {
      hosttest::Peer program({"/usr/bin/env", std::string("LC_ALL=") + c.locale, "KESTROVA_ROOT=" + root.string(),
                              KESTROVA_PROGRAM_BINARY, "/New", c.port, "A-", "T:H=" + file});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<std::string> written;
      for (const auto& entry : std::filesystem::directory_iterator(root / "out"))
        written.push_back(entry.path().filename().string());
      EXPECT_EQ(written, std::vector<std::string>{c.file});
      program.Terminate();
      program.Wait();
    }
    std::filesystem::remove_all(root);
  }
}

TEST_F(ProgramTest, FilesDroppedWhileTheSessionLoadsOrSavesOpenOnceItIsDone) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  const std::filesystem::path file = g_program->host.Root() / "dropped while busy.kvx";
  Command(res::ID_MONITORING_STOP);
  SaveSessionAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  CSessionDocument* before = app->Session();
  // A load or a save on its worker: the session cannot be replaced meanwhile,
  // and the drop is kept, not lost, over several drain ticks.
  before->Doc().BeginBusy();
  frame->OpenDroppedFiles({file.wstring()});
  EXPECT_FALSE(PumpUntilOr([&] { return app->Session() != before; }, 1500ms));
  EXPECT_EQ(app->Session(), before);
  before->Doc().EndBusy();
  ASSERT_TRUE(PumpUntil([&] { return app->Session() != nullptr && app->Session() != before && TableWindow(); }))
      << "the dropped file did not open once the session was done";
  EXPECT_EQ(app->Session()->Doc().GetPathName(), file.wstring());
  EXPECT_FALSE(app->Session()->Doc().IsMonitoring());
  EXPECT_TRUE(messages.empty());
}

TEST_F(ProgramTest, ASignalAsksToSaveAModifiedSessionAsClosingTheWindowDoesAndCancelGoesOn) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CSessionDocument* session = app->Session();
  session->Doc().SetModifiedFlag(true);
  answer = MessageAnswer::Cancel;
  app->OnShutdownSignal(SIGTERM);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], L"Save changes to " + session->Doc().GetDefaultSaveName());
  for (int i = 0; i < 5; ++i) PumpOnce();
  ASSERT_EQ(app->MainFrame(), frame);
  EXPECT_FALSE(frame->IsBeingDeleted());
  EXPECT_EQ(app->Session(), session);
  EXPECT_NE(session->FindView(ViewTable), nullptr);
  // Kept: the next signal asks again.
  app->OnShutdownSignal(SIGINT);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(app->Session(), session);
}

TEST_F(ProgramTest, ASignalWhileAModalDialogIsOpenIsTakenOnceItHasClosed) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CSessionDocument* session = app->Session();
  session->Doc().SetModifiedFlag(true);
  answer = MessageAnswer::Cancel;
  // The main window cannot close under a dialog whose caller waits for it.
  wxDialog dialog(frame, wxID_ANY, L"modal");
  std::size_t askedWhileOpen = 99;
  frame->CallAfter([&] {
    app->OnShutdownSignal(SIGTERM);
    for (int i = 0; i < 5; ++i) wxTheApp->ProcessPendingEvents();
    askedWhileOpen = messages.size();
    dialog.EndModal(wxID_CANCEL);
  });
  dialog.ShowModal();
  EXPECT_EQ(askedWhileOpen, 0u);
  ASSERT_TRUE(PumpUntil([&] { return messages.size() == 1; })) << "the signal was not taken after the dialog";
  EXPECT_EQ(messages[0], L"Save changes to " + session->Doc().GetDefaultSaveName());
  EXPECT_EQ(app->Session(), session);
  EXPECT_EQ(app->MainFrame(), frame);
}

TEST_F(ProgramTest, ASessionFileNamedRelativelyIsKeptByItsFullPath) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  const std::filesystem::path folder = g_program->host.Root() / "sessions";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "relative session.kvx";
  Command(res::ID_MONITORING_STOP);
  SaveSessionAs(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  app->m_dialogs.savePath = {};

  // Opened by a name relative to the current folder, as a command line gives it.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  CSessionDocument* opened = app->OpenDocumentFile(L"../sessions/./relative session.kvx");
  std::filesystem::current_path(before);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(opened->Doc().GetPathName(), file.wstring());
  // The recent-file list can open it again from anywhere.
  CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
  EXPECT_EQ(key.GetString(RecentFileValueName(0)), file.wstring());
}

namespace {

// Standard error goes to a file while it lives (the toolkit's warnings among
// it); Printed() gives it back and tells what was written there meanwhile.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(std::filesystem::path file) : m_file(std::move(file)) {
    std::fflush(stderr);
    m_saved = ::dup(2);
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_saved >= 0 && fd >= 0) ::dup2(fd, 2);
    if (fd >= 0) ::close(fd);
  }
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;
  ~StandardErrorToFile() { Restore(); }
  bool Redirected() const { return m_saved >= 0 && std::filesystem::exists(m_file); }
  std::string Printed() {
    Restore();
    std::ifstream in(m_file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }
  std::filesystem::path m_file;
  int m_saved = -1;
};

}  // namespace

TEST_F(ProgramTest, ASessionFileWhoseNameIsNoUtf8ShowsItWithReplacementCharacters) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  const std::filesystem::path folder = g_program->host.Root() / "sessions";
  std::filesystem::create_directories(folder);
  const std::filesystem::path plain = folder / "plain.kvx";
  Command(res::ID_MONITORING_STOP);
  SaveSessionAs(plain);
  app->m_dialogs.savePath = {};
  ASSERT_TRUE(std::filesystem::exists(plain));
  // A name written in another character set: its byte 0xE9 is no UTF-8.
  const std::string bytes = folder.string() + "/caf\xe9.kvx";
  std::filesystem::copy_file(plain, std::filesystem::path(bytes), std::filesystem::copy_options::overwrite_existing);
  const std::wstring name = text::FromNative(bytes);
  const std::wstring shown = text::ForDisplay(name);
  ASSERT_NE(name, shown);

  // Standard error goes to a file meanwhile: the toolkit warns of text that is no UTF-8.
  StandardErrorToFile errors(g_program->host.Root() / "no_utf8_name_stderr.txt");
  ASSERT_TRUE(errors.Redirected());
  CSessionDocument* opened = app->OpenDocumentFile(name);
  // A status text that names the file, as a load, a save or the compare dialog sends it.
  wxQueueEvent(frame, CStatusEvent::Text(L"Comparing " + name));
  for (int i = 0; i < 10; ++i) PumpOnce();
  const std::wstring statusText = frame->StatusBar().GetStatusText(0).ToStdWstring();
  const std::wstring openedPath = opened != nullptr ? opened->Doc().GetPathName() : std::wstring();
  // A session with a change asks to be saved under its name before another opens.
  if (opened != nullptr) Command(res::ID_VIEW_SHOW + ViewLine);
  answer = MessageAnswer::No;
  CSessionDocument* next = app->OpenDocumentFile(plain.wstring());
  for (int i = 0; i < 10; ++i) PumpOnce();
  const std::string printed = errors.Printed();

  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(openedPath, name);
  EXPECT_EQ(statusText, L"Comparing " + shown);
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(messages, std::vector<std::wstring>{L"Save changes to " + shown});
  EXPECT_EQ(printed.find("UTF-8"), std::string::npos) << printed;
}

TEST_F(ProgramTest, TileSetsViewFramesSideBySideAndTheirGroupsAreKept) {
  wxAuiNotebook* notebook = frame->GetNotebook();
  ASSERT_NE(notebook, nullptr);
  // The session of the command line comes first (its opening tiles too).
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  // Two frames of the test's own beside the session's.
  auto* first = new wxAuiMDIChildFrame(frame, wxID_ANY, L"first");
  auto* second = new wxAuiMDIChildFrame(frame, wxID_ANY, L"second");
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(frame->TabGroupCount(), 1);
  EXPECT_EQ(frame->TabGroupOf(first), frame->TabGroupOf(second));
  frame->TileViewFrames();
  for (int i = 0; i < 5; ++i) PumpOnce();
  const int groups = frame->TabGroupCount();
  EXPECT_EQ(groups, static_cast<int>(notebook->GetPageCount()));
  EXPECT_NE(frame->TabGroupOf(first), frame->TabGroupOf(second));
  // Groups are numbered by their position: the later page stands to the right.
  const int firstGroup = frame->TabGroupOf(first);
  const int secondGroup = frame->TabGroupOf(second);
  EXPECT_LT(firstGroup, secondGroup);
  EXPECT_LT(first->GetScreenPosition().x, second->GetScreenPosition().x);
  SaveScreenshot(*frame, "program_tiled");
  first->Close(true);
  second->Close(true);
  for (int i = 0; i < 5; ++i) PumpOnce();
}

TEST_F(ProgramTest, FiveViewsTiledShareTheWidthAndGoBackToTheirGroups) {
  SessionParams params = TableOnCom1();
  for (ViewParams& view : params.views) view.enabled = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CSessionDocument* session = app->Session();
  ASSERT_TRUE(PumpUntil([&] {
    for (int kind = 0; kind < ViewKindCount; ++kind)
      if (session->FindView(static_cast<ViewKind>(kind)) == nullptr) return false;
    return true;
  }));
  for (int i = 0; i < 5; ++i) PumpOnce();
  ASSERT_EQ(frame->TabGroupCount(), ViewKindCount);
  // Opening the session tiled them; Tile again gives the same.
  for (const bool again : {false, true}) {
    if (again) frame->TileViewFrames();
    for (int i = 0; i < 5; ++i) PumpOnce();
    const int width = frame->GetNotebook()->GetClientSize().x;
    for (int kind = 0; kind < ViewKindCount; ++kind) {
      CChildFrame* child = session->FindView(static_cast<ViewKind>(kind))->Frame();
      EXPECT_GE(child->GetSize().x, width / ViewKindCount - 30) << "view " << kind << (again ? " after Tile" : "");
    }
  }
  SaveScreenshot(*frame, "program_five_views_tiled");

  // With the layout kept, the places kept as the main window closes (not
  // those of the frames as the session then closes them, one after the other)
  // bring each view frame back to its group by itself, one split at a time:
  // the groups share the width the same way.
  for (int kind = 0; kind < ViewKindCount; ++kind)
    session->FindView(static_cast<ViewKind>(kind))->Operations()->SaveWindowPlacement();
  const bool savedLayout = GetSettings().SaveLayout;
  GetSettings().SaveLayout = true;
  struct Restore {
    bool value;
    ~Restore() { GetSettings().SaveLayout = value; }
  } restore{savedLayout};
  session->Doc().SetModifiedFlag(false);
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  session = app->Session();
  ASSERT_TRUE(PumpUntil([&] {
    for (int kind = 0; kind < ViewKindCount; ++kind)
      if (session->FindView(static_cast<ViewKind>(kind)) == nullptr) return false;
    return frame->TabGroupCount() == ViewKindCount;
  }));
  for (int i = 0; i < 5; ++i) PumpOnce();
  const int width = frame->GetNotebook()->GetClientSize().x;
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    CChildFrame* child = session->FindView(static_cast<ViewKind>(kind))->Frame();
    EXPECT_EQ(frame->TabGroupOf(child), kind);
    EXPECT_GE(child->GetSize().x, width / ViewKindCount - 30) << "view " << kind << " placed back";
  }
}

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
}

TEST_F(ProgramTest, AViewFrameOpensWithoutToolkitWarnings) {
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  CSessionDocument* session = app->Session();
  ASSERT_NE(session, nullptr);
  // Standard error goes to a file while a child frame is created and shown.
  StandardErrorToFile errors(g_program->host.Root() / "view_frame_stderr.txt");
  ASSERT_TRUE(errors.Redirected());
  if (session->FindView(ViewDump) == nullptr) Command(res::ID_VIEW_SHOW + ViewDump);
  const bool shown = PumpUntil([&] { return session->FindView(ViewDump) != nullptr; });
  for (int i = 0; i < 10; ++i) PumpOnce();
  const std::string printed = errors.Printed();
  ASSERT_TRUE(shown);
  EXPECT_EQ(printed.find("GLib"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Gtk"), std::string::npos) << printed;
}

TEST_F(ProgramTest, TheSameCaptureShowsInTheTableLineAndDumpViewsSideBySide) {
  // A session of its own with the table and line views; the dump view comes
  // from its Show command.
  SessionParams params = TableOnCom1();
  params.views[ViewLine].enabled = 1;
  params.autoStart = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CSessionDocument* session = app->Session();
  ASSERT_TRUE(PumpUntil([&] {
    return TableWindow() != nullptr && session->FindView(ViewLine) != nullptr && session->Doc().IsMonitoring();
  }));
  EXPECT_TRUE(CommandEnabled(res::ID_VIEW_SHOW + ViewDump));
  Command(res::ID_VIEW_SHOW + ViewDump);
  ASSERT_TRUE(PumpUntil([&] { return session->FindView(ViewDump) != nullptr; }));
  frame->TileViewFrames();

  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  ASSERT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, true, "hello"); }));
  ::close(fd);
  const auto lineLines = [&] { return tabletest::ListLines(session->FindView(ViewLine)); };
  const auto dumpLines = [&] { return tabletest::ListLines(session->FindView(ViewDump)); };
  ASSERT_TRUE(PumpUntil([&] {
    return Count(TableRows(), kClose, true) == 1 && HasLine(lineLines(), L"IRP_MJ_CLOSE") &&
           HasLine(dumpLines(), L"Close port COM1");
  })) << lineLines().size()
      << " line rows, " << dumpLines().size() << " dump rows";

  // The table: each request and its completion.
  const std::vector<IrpRecordPtr> rows = TableRows();
  EXPECT_EQ(Count(rows, kCreate, true), 1);
  EXPECT_EQ(Count(rows, kWrite, false), 1);
  // The line view: completions only, each a block ending in its separator.
  const std::vector<std::wstring> line = lineLines();
  EXPECT_TRUE(HasLine(line, L"IRP_MJ_CREATE - Opens a COM port (COM1)"));
  EXPECT_TRUE(HasLine(line, L"Opened by:"));
  EXPECT_TRUE(HasLine(line, L"IRP_MJ_WRITE - Request transfers data from a client to a COM port (COM1)"));
  EXPECT_TRUE(HasLine(line, L"68 65 6c 6c 6f"));
  EXPECT_TRUE(HasLine(line, L"STATUS_SUCCESS"));
  const auto completions = std::count_if(rows.begin(), rows.end(), [](const IrpRecordPtr& r) { return r->completed; });
  EXPECT_EQ(std::count(line.begin(), line.end(), std::wstring(82, L'-') + L" "), completions);
  // The dump view: open, the written bytes under their header, close.
  const std::vector<std::wstring> dump = dumpLines();
  EXPECT_TRUE(HasLine(dump, L"] - Open port COM1"));
  EXPECT_TRUE(HasLine(dump, L"] Written data (COM1)"));
  EXPECT_TRUE(HasLine(dump, L"68 65 6c 6c 6f"));
  EXPECT_TRUE(HasLine(dump, L"hello"));
  EXPECT_EQ(std::count_if(dump.begin(), dump.end(),
                          [](const std::wstring& l) { return l.find(L"hello") != std::wstring::npos; }),
            1);

  // Side by side: three groups, left to right.
  for (int i = 0; i < 5; ++i) PumpOnce();
  CChildFrame* table = session->FindView(ViewTable)->Frame();
  CChildFrame* lineFrame = session->FindView(ViewLine)->Frame();
  CChildFrame* dumpFrame = session->FindView(ViewDump)->Frame();
  EXPECT_EQ(frame->TabGroupCount(), 3);
  EXPECT_NE(frame->TabGroupOf(table), frame->TabGroupOf(lineFrame));
  EXPECT_NE(frame->TabGroupOf(lineFrame), frame->TabGroupOf(dumpFrame));
  EXPECT_EQ(lineFrame->GetTitle(), L"Line view");
  EXPECT_EQ(dumpFrame->GetTitle(), L"Dump view");
  // The toolkit draws on its frame clock: give it time to show the tiled frames.
  frame->Refresh();
  for (int i = 0; i < 40; ++i) {
    PumpOnce();
    wxMilliSleep(25);
  }
  SaveScreenshot(*frame, "views_side_by_side");
}

// A check box of the dialog set as a click sets it.
void Tick(wxWindow& dialog, int id, bool value) {
  auto* box = dynamic_cast<wxCheckBox*>(dialog.FindWindow(id));
  ASSERT_NE(box, nullptr) << id;
  box->SetValue(value);
  wxCommandEvent event(wxEVT_CHECKBOX, id);
  event.SetEventObject(box);
  event.SetInt(value ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(event);
}

TEST_F(ProgramTest, FileNewStartsTheChosenPortAndViewsInThisWindow) {
  std::vector<std::wstring> items;
  bool terminalEnabled = false, modbusEnabled = false, modbusModeAtFirst = true, newWindowEnabled = false;
  bool modbusModeOffWithoutView = false, modbusModeEnabled = false;
  bool startWithoutViews = true, startWithTwoViews = false;
  wxTimer look;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      auto* ports = dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WIZARD_PORTS));
      auto* ok = dialog.FindWindow(wxID_OK);
      if (ports == nullptr || ok == nullptr) {
        dialog.EndModal(wxID_CANCEL);
        return;
      }
      for (unsigned i = 0; i < ports->GetCount(); ++i) items.push_back(ports->GetString(i).ToStdWstring());
      terminalEnabled = dialog.FindWindow(res::IDC_WIZARD_VIEW + ViewTerminal)->IsEnabled();
      modbusEnabled = dialog.FindWindow(res::IDC_WIZARD_VIEW + ViewModbus)->IsEnabled();
      modbusModeAtFirst = dialog.FindWindow(res::IDC_WIZARD_RTU)->IsEnabled();
      newWindowEnabled = dialog.FindWindow(res::IDC_WIZARD_NEW_WINDOW)->IsEnabled();
      // The Modbus interpretation follows the Modbus view's box.
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewModbus, false);
      modbusModeOffWithoutView = !dialog.FindWindow(res::IDC_WIZARD_RTU)->IsEnabled();
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewModbus, true);
      modbusModeEnabled = dialog.FindWindow(res::IDC_WIZARD_RTU)->IsEnabled();
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewModbus, false);
      // COM1 alone.
      ports->DeselectAll();
      const int com1 = ports->FindString(L"COM1", true);
      ports->SetSelection(com1);
      wxCommandEvent select(wxEVT_LISTBOX, res::IDC_WIZARD_PORTS);
      select.SetEventObject(ports);
      select.SetInt(com1);
      ports->GetEventHandler()->ProcessEvent(select);
      // No view: no start; then the line, dump and terminal views.
      for (int kind = ViewTable; kind <= ViewModbus; ++kind) Tick(dialog, res::IDC_WIZARD_VIEW + kind, false);
      startWithoutViews = ok->IsEnabled();
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewLine, true);
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewDump, true);
      Tick(dialog, res::IDC_WIZARD_VIEW + ViewTerminal, true);
      Tick(dialog, res::IDC_WIZARD_NEW_WINDOW, false);
      Tick(dialog, res::IDC_WIZARD_AUTOSTART, true);
      startWithTwoViews = ok->IsEnabled();
      SaveScreenshot(dialog, "new_session_dialog", true);
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
    });
    look.StartOnce(300);
    return dialog.ShowModal();
  };
  EXPECT_TRUE(CommandEnabled(res::ID_FILE_NEW));
  CSessionDocument* before = app->Session();
  Command(res::ID_FILE_NEW);
  app->m_dialogs.showModal = nullptr;

  EXPECT_EQ(items, (std::vector<std::wstring>{L"COM1", L"COM2"}));
  EXPECT_TRUE(terminalEnabled);
  EXPECT_TRUE(modbusEnabled);
  EXPECT_FALSE(modbusModeAtFirst);
  EXPECT_TRUE(modbusModeOffWithoutView);
  EXPECT_TRUE(modbusModeEnabled);
  EXPECT_TRUE(newWindowEnabled);
  EXPECT_FALSE(startWithoutViews);
  EXPECT_TRUE(startWithTwoViews);
  CSessionDocument* session = app->Session();
  ASSERT_NE(session, nullptr);
  EXPECT_NE(session, before);
  ASSERT_TRUE(PumpUntil([&] {
    return session->FindView(ViewLine) != nullptr && session->FindView(ViewDump) != nullptr &&
           session->FindView(ViewTerminal) != nullptr && session->Doc().IsMonitoring();
  }));
  EXPECT_EQ(session->FindView(ViewTable), nullptr);
  EXPECT_EQ(session->Doc().Store().m_portList, L"COM1");

  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  ASSERT_EQ(::write(fd, "wizard", 6), 6);
  ::close(fd);
  const auto lineLines = [&] { return tabletest::ListLines(session->FindView(ViewLine)); };
  const auto dumpLines = [&] { return tabletest::ListLines(session->FindView(ViewDump)); };
  ASSERT_TRUE(PumpUntil([&] {
    return HasLine(lineLines(), L"IRP_MJ_CLOSE") && HasLine(dumpLines(), L"Close port COM1");
  })) << lineLines().size()
      << " line rows, " << dumpLines().size() << " dump rows";
  EXPECT_TRUE(HasLine(lineLines(), L"IRP_MJ_WRITE - Request transfers data from a client to a COM port (COM1)"));
  EXPECT_TRUE(HasLine(lineLines(), L"77 69 7a 61 72 64"));
  EXPECT_TRUE(HasLine(dumpLines(), L"] Written data (COM1)"));
  EXPECT_TRUE(HasLine(dumpLines(), L"wizard"));
  auto* terminal = dynamic_cast<CTerminalViewWindow*>(session->FindView(ViewTerminal)->Window());
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(terminal->TextControl().GetValue().ToStdWstring(), L"wizard");

  // The choice is kept for the next dialog.
  CRegistry base(win::HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova");
  EXPECT_EQ(base.GetString(L"PortName"), L"COM1");
  EXPECT_EQ(base.GetUInt(L"TableView"), 0u);
  EXPECT_EQ(base.GetUInt(L"LineView"), 1u);
  EXPECT_EQ(base.GetUInt(L"TerminalView"), 1u);
  EXPECT_EQ(base.GetUInt(L"ModbusMode"), 1u);
  EXPECT_EQ(base.GetUInt(L"NEW_WINDOW"), 0u);
}

// The processes this one started from `binary` that are still running, by id.
std::vector<pid_t> RunningChildren(const std::filesystem::path& binary) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream statFile(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent != ::getpid() || state == 'Z') continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == binary) children.push_back(std::stoi(name));
  }
  return children;
}

// The arguments a process was started with, its program first.
std::vector<std::string> CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

TEST_F(ProgramTest, StartInNewWindowStartsASecondProgramOnItsPortAndCollectsItOnceItEnds) {
  const std::filesystem::path binary = KESTROVA_PROGRAM_BINARY;
  g_program->elevation->ownExecutable = binary.wstring();
  CSessionDocument* before = app->Session();
  ASSERT_NE(before, nullptr);
  const wxString titleBefore = frame->GetTitle();
  bool newWindowEnabled = false;
  wxTimer look;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      auto* ports = dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WIZARD_PORTS));
      wxWindow* ok = dialog.FindWindow(wxID_OK);
      if (ports == nullptr || ok == nullptr) {
        dialog.EndModal(wxID_CANCEL);
        return;
      }
      ports->DeselectAll();
      const int com2 = ports->FindString(L"COM2", true);
      ports->SetSelection(com2);
      wxCommandEvent select(wxEVT_LISTBOX, res::IDC_WIZARD_PORTS);
      select.SetEventObject(ports);
      select.SetInt(com2);
      ports->GetEventHandler()->ProcessEvent(select);
      for (int kind = ViewTable; kind <= ViewModbus; ++kind)
        Tick(dialog, res::IDC_WIZARD_VIEW + kind, kind == ViewTable);
      Tick(dialog, res::IDC_WIZARD_AUTOSTART, true);
      newWindowEnabled = dialog.FindWindow(res::IDC_WIZARD_NEW_WINDOW)->IsEnabled();
      Tick(dialog, res::IDC_WIZARD_NEW_WINDOW, true);
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
    });
    look.StartOnce(300);
    return dialog.ShowModal();
  };
  Command(res::ID_FILE_NEW);
  app->m_dialogs.showModal = nullptr;
  g_program->elevation->ownExecutable.reset();
  EXPECT_TRUE(newWindowEnabled);
  EXPECT_TRUE(messages.empty()) << text::ToUtf8(messages.front());

  // This window keeps its session.
  EXPECT_EQ(app->Session(), before);
  EXPECT_EQ(frame->GetTitle(), titleBefore);

  // The program itself, with the session's option string, one token per argument.
  std::vector<pid_t> started;
  ASSERT_TRUE(PumpUntil([&] { return !(started = RunningChildren(binary)).empty(); }));
  ASSERT_EQ(started.size(), 1u);
  const pid_t second = started.front();
  EXPECT_EQ(CommandLineOf(second), (std::vector<std::string>{binary.string(), "/New", "COM2", "A", "7", "T"}));

  // Its window shows the session on COM2.
  const auto shown = [second] {
    for (const std::string& title : x11test::WindowTitlesOf(second)) {
      if (title.rfind("COM2", 0) == 0 && title.ends_with(" - Kestrova")) return true;
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(shown)) << x11test::WindowTitlesOf(second).size() << " windows of the second program";

  // Ended as its window's close ends it, it is collected: no defunct process
  // stays behind while this one runs.
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  const std::filesystem::path entry = "/proc/" + std::to_string(second);
  EXPECT_TRUE(PumpUntil([&] { return !std::filesystem::exists(entry); })) << "the ended program stays defunct";
  EXPECT_EQ(app->Session(), before);
}

// The names of a port map, in its order.
std::vector<std::wstring> PortNames(const PortMap& ports) {
  std::vector<std::wstring> names;
  for (const auto& [name, description] : ports) names.push_back(name);
  return names;
}

TEST_F(ProgramTest, APortConfiguredWhileTheProgramRunsComesToTheNewSessionDialogAndThePortMapAndGoes) {
  // A socat pty as the configured tty, started here and stopped by its id.
  programtest::SocatPtys ptys = programtest::StartSocatPtys();
  ASSERT_TRUE(ptys.started);
  const std::filesystem::path& ttys = ptys.folder;
  std::unique_ptr<hosttest::Peer>& socat = ptys.socat;

  const std::vector<std::wstring> pair{L"COM1", L"COM2"}, configured{L"COM5"};
  std::vector<std::wstring> firstItems, addedItems, removedItems;
  bool added = false, removed = false;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    // Shown without a modal loop of its own: the test runs the loop.
    dialog.Show();
    auto* list = dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WIZARD_PORTS));
    if (list == nullptr) return static_cast<int>(wxID_CANCEL);
    const auto items = [list] {
      std::vector<std::wstring> names;
      for (unsigned i = 0; i < list->GetCount(); ++i) names.push_back(list->GetString(i).ToStdWstring());
      return names;
    };
    firstItems = items();
    // An administrator configures the tty in the host's hive while both run.
    services::reg::WriteString(host::kHostPortsKey, L"COM5", text::FromUtf8((ttys / "A").string()));
    added = PumpUntil([&] { return items() == configured && PortNames(frame->Ports()) == configured; });
    addedItems = items();
    services::reg::DeleteValue(host::kHostPortsKey, L"COM5");
    removed = PumpUntil([&] { return items() == pair && PortNames(frame->Ports()) == pair; });
    removedItems = items();
    dialog.Hide();
    return static_cast<int>(wxID_CANCEL);
  };
  Command(res::ID_FILE_NEW);
  app->m_dialogs.showModal = nullptr;
  socat->Terminate();
  socat->Wait();
  std::error_code ignored;
  std::filesystem::remove_all(ttys, ignored);

  EXPECT_EQ(firstItems, pair);
  EXPECT_TRUE(added) << "the dialog lists " << text::ToUtf8(addedItems.empty() ? L"" : addedItems[0]) << " and "
                     << addedItems.size() - (addedItems.empty() ? 0 : 1) << " more; the map has "
                     << frame->Ports().size();
  EXPECT_TRUE(removed) << removedItems.size() << " listed";
  EXPECT_EQ(PortNames(frame->Ports()), pair);
}

TEST_F(ProgramTest, MainFramePlacementIsKeptAsItsLayoutString) {
  frame->SetSize(20, 30, 900, 640);
  for (int i = 0; i < 5; ++i) PumpOnce();
  frame->SaveWindowPlacement();
  std::wstring stored;
  {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    stored = key.GetString(kMainFrameValue);
  }
  const std::optional<FramePlacement> placement = ParseFramePlacement(stored);
  ASSERT_TRUE(placement.has_value()) << text::ToUtf8(stored);
  EXPECT_EQ(placement->width, frame->GetRect().width);
  EXPECT_EQ(placement->height, frame->GetRect().height);
  EXPECT_NE(placement->panes.find(kSendPaneName), std::wstring::npos);
  // A smaller window comes back to the stored size.
  frame->SetSize(640, 420);
  frame->LoadWindowPlacement();
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(frame->GetRect().width, placement->width);
  EXPECT_EQ(frame->GetRect().height, placement->height);
}

TEST_F(ProgramTest, HelpAddressesGoToTheBrowserOrAreShownWhenNoneStarts) {
  std::vector<std::wstring> opened;
  bool starts = true;
  app->m_dialogs.openAddress = [&](const std::wstring& address) {
    opened.push_back(address);
    return starts;
  };
  Command(res::ID_HELP_MANUAL);
  Command(res::ID_HELP_HOMEPAGE);
  EXPECT_EQ(opened, (std::vector<std::wstring>{kHelpManualAddress, kWebAddress}));
  EXPECT_TRUE(messages.empty());

  // No opener on the machine: the user learns the address instead of nothing.
  starts = false;
  Command(res::ID_HELP_MANUAL);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::wstring(kAddressNotOpened) + kHelpManualAddress);
  app->m_dialogs.openAddress = {};
}

TEST_F(ProgramTest, AboutBoxLinksGoToTheBrowserOrAreShownWhenNoneStarts) {
  std::vector<std::wstring> opened;
  bool starts = true;
  app->m_dialogs.openAddress = [&](const std::wstring& address) {
    opened.push_back(address);
    return starts;
  };
  const auto click = [](wxWindow* link) {
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(link);
    link->GetEventHandler()->ProcessEvent(press);
  };
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    auto& about = static_cast<CAboutDlg&>(dialog);
    click(about.WebsiteLink());
    click(about.SupportLink());
    starts = false;
    click(about.SupportLink());
    return wxID_CANCEL;
  };
  Command(res::ID_APP_ABOUT);
  EXPECT_EQ(opened, (std::vector<std::wstring>{kWebAddress, SupportMailAddress(), SupportMailAddress()}));
  // No opener on the machine: the user learns the address instead of nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::wstring(kAddressNotOpened) + SupportMailAddress());
  app->m_dialogs.openAddress = {};
  app->m_dialogs.showModal = {};
}

TEST_F(ProgramTest, AboutBoxShowsTheBuildsVersionAndClosesOnAKey) {
  bool shown = false;
  int result = -1;
  std::wstring version;
  // The box runs its own loop: once it has been up for a while (drawn), the
  // test looks at it and presses a key.
  wxTimer look;
  int capturedWidth = 0;
  int layoutWidth = -1;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      shown = dialog.IsShown();
      for (wxWindow* child : dialog.GetChildren()) {
        if (child->GetId() == CAboutDlg::IDC_ABOUT_VERSION) version = child->GetLabel().ToStdWstring();
      }
      // The box is a window of its own on the display: its pixels come from there.
      x11test::Capture capture;
      if (x11test::CaptureWindowOf(::getpid(), capture, text::ToUtf8(kAboutCaption))) {
        wxImage image(capture.width, capture.height, capture.rgb.data(), true);
        const std::filesystem::path png = Artifacts() / "program_about.png";
        EXPECT_TRUE(image.SaveFile(png.string(), wxBITMAP_TYPE_PNG));
        capturedWidth = capture.width;
        layoutWidth = static_cast<CAboutDlg&>(dialog).ControlLayout().window.width;
      }
      wxKeyEvent key(wxEVT_CHAR_HOOK);
      key.m_keyCode = 'A';
      key.SetEventObject(&dialog);
      dialog.GetEventHandler()->ProcessEvent(key);
    });
    look.StartOnce(500);
    result = dialog.ShowModal();
    return result;
  };
  Command(res::ID_APP_ABOUT);
  EXPECT_TRUE(shown);
  EXPECT_NE(result, -1);
  // The box on the display is as wide as its layout made it.
  EXPECT_EQ(capturedWidth, layoutWidth);
  EXPECT_EQ(version, L"Version: " + BuildProductVersion() + L" (Build: " + BuildFileVersion() + L")");
  EXPECT_EQ(BuildFileVersion(), L"" KESTROVA_BUILD_VERSION);
}

// The rows of a filter grid whose code names a serial control request.
std::vector<unsigned> ControlRequestRows(wxDataViewCtrl& grid) {
  auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
  std::vector<unsigned> rows;
  for (unsigned row = 0; row < model->GetCount(); ++row) {
    wxVariant code;
    model->GetValue(code, model->GetItem(row), FilterGrid::ColumnCode);
    if (code.GetString().StartsWith(L"IOCTL_")) rows.push_back(row);
  }
  return rows;
}

// Whether every "DOWN" and "UP" cell of the rows shows `ticked`.
bool CellsShow(wxDataViewCtrl& grid, const std::vector<unsigned>& rows, bool ticked) {
  auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
  for (unsigned row : rows) {
    for (unsigned column : {FilterGrid::ColumnDown, FilterGrid::ColumnUp}) {
      wxVariant value;
      model->GetValue(value, model->GetItem(row), column);
      if (value.GetBool() != ticked) return false;
    }
  }
  return true;
}

void Press(wxWindow& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->IsEnabled()) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

TEST_F(ProgramTest, FilterDialogHidesControlRequestsAndTheTableFollows) {
  // A fresh session on COM1, monitoring; what the earlier tests left is dropped.
  SessionParams params = TableOnCom1();
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && app->Session()->Doc().IsMonitoring(); }));

  // A client: opens the front, changes the speed (serial control requests),
  // writes and closes.
  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  termios settings{};
  ASSERT_EQ(::tcgetattr(fd, &settings), 0);
  cfsetospeed(&settings, cfgetospeed(&settings) == B19200 ? B38400 : B19200);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
  EXPECT_TRUE(PumpUntil([&] { return Count(TableRows(), kDeviceControl, true) > 0; }));
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  EXPECT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, false, "hello"); }));
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return Count(TableRows(), kClose, true) == 1; }));
  const std::size_t allRows = TableRows().size();
  const int controlRows = Count(TableRows(), kDeviceControl, false) + Count(TableRows(), kDeviceControl, true);
  ASSERT_GT(controlRows, 0);

  // Runs the dialog; `act` works its controls once it is up.
  const auto runDialog = [&](const std::function<void(CFilterDlg&)>& act) {
    wxTimer look;
    bool acted = false;
    app->m_dialogs.showModal = [&](wxDialog& dialog) {
      auto& filters = static_cast<CFilterDlg&>(dialog);
      look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        acted = true;
        act(filters);
        // Whatever `act` left open, the dialog ends.
        if (filters.IsModal()) filters.EndModal(wxID_CANCEL);
      });
      look.StartOnce(300);
      return dialog.ShowModal();
    };
    Command(res::ID_FILTERS_EDIT);
    app->m_dialogs.showModal = nullptr;
    EXPECT_TRUE(acted);
  };

  // Untick both cells of every control request, then "OK".
  runDialog([&](CFilterDlg& dialog) {
    EXPECT_EQ(dialog.GetTitle(), L"Filters...");
    auto* tab = dynamic_cast<wxNotebook*>(dialog.FindWindow(res::IDC_FILTER_TAB));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->GetPageText(0), L"IRP Filters");
    EXPECT_EQ(tab->GetPageText(1), L"Modbus Filters");
    wxDataViewCtrl& grid = *dialog.Grid(false);
    EXPECT_EQ(static_cast<wxDataViewVirtualListModel*>(grid.GetModel())->GetCount(), 67u);
    EXPECT_EQ(static_cast<wxDataViewVirtualListModel*>(dialog.Grid(true)->GetModel())->GetCount(), 127u);
    const std::vector<unsigned> rows = ControlRequestRows(grid);
    EXPECT_EQ(rows.size(), 39u);
    EXPECT_TRUE(CellsShow(grid, rows, true));
    EXPECT_FALSE(dialog.FindWindow(res::IDC_FILTER_SAVE)->IsEnabled());
    auto* model = static_cast<wxDataViewVirtualListModel*>(grid.GetModel());
    for (unsigned row : rows) {
      for (unsigned column : {FilterGrid::ColumnDown, FilterGrid::ColumnUp}) {
        // What a click on the check cell does.
        model->ChangeValue(wxVariant(false), model->GetItem(row), column);
      }
    }
    EXPECT_TRUE(CellsShow(grid, rows, false));
    EXPECT_TRUE(dialog.FindWindow(res::IDC_FILTER_SAVE)->IsEnabled());
    SaveScreenshot(dialog, "program_filter_dialog", true);
    Press(dialog, wxID_OK);
  });
  ASSERT_TRUE(PumpUntil([&] { return TableRows().size() == allRows - static_cast<std::size_t>(controlRows); }))
      << TableRows().size() << " rows of " << allRows;
  EXPECT_EQ(Count(TableRows(), kDeviceControl, false) + Count(TableRows(), kDeviceControl, true), 0);
  EXPECT_TRUE(HasRecord(TableRows(), kWrite, false, "hello"));
  ASSERT_TRUE(PumpUntil([&] { return tabletest::FunctionTexts(*TableWindow()).size() == TableRows().size(); }));
  for (const std::wstring& text : tabletest::FunctionTexts(*TableWindow())) {
    EXPECT_EQ(text.rfind(L"IOCTL_", 0), std::wstring::npos) << text;
  }

  // Again: typing "Fuller" loads nothing on its way through "Full"; Enter on
  // "full" and picks from the list do; "Save", then "Cancel" keeps what was saved.
  runDialog([&](CFilterDlg& dialog) {
    wxDataViewCtrl& grid = *dialog.Grid(false);
    const std::vector<unsigned> rows = ControlRequestRows(grid);
    EXPECT_TRUE(CellsShow(grid, rows, false));
    auto* presets = dynamic_cast<wxComboBox*>(dialog.FindWindow(res::IDC_FILTER_PRESET));
    ASSERT_NE(presets, nullptr);
    for (const wchar_t* typed : {L"F", L"Fu", L"Ful", L"Full", L"Fulle", L"Fuller"}) presets->SetValue(typed);
    EXPECT_TRUE(CellsShow(grid, rows, false));
    EXPECT_TRUE(dialog.FindWindow(res::IDC_FILTER_SAVE_AS)->IsEnabled());
    // "full" and Enter loads it.
    presets->SetValue(L"full");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, res::IDC_FILTER_PRESET);
    enter.SetEventObject(presets);
    presets->GetEventHandler()->ProcessEvent(enter);
    EXPECT_TRUE(CellsShow(grid, rows, true));
    // So does a pick from the list.
    const auto pick = [&](const wchar_t* name) {
      const int item = presets->FindString(name, true);
      ASSERT_NE(item, wxNOT_FOUND) << name;
      presets->SetSelection(item);
      wxCommandEvent picked(wxEVT_COMBOBOX, res::IDC_FILTER_PRESET);
      picked.SetEventObject(presets);
      picked.SetInt(item);
      presets->GetEventHandler()->ProcessEvent(picked);
      EXPECT_EQ(presets->GetValue(), name);
    };
    pick(L"Empty");
    EXPECT_TRUE(CellsShow(grid, rows, false));
    pick(L"Full");
    EXPECT_TRUE(CellsShow(grid, rows, true));
    EXPECT_FALSE(dialog.FindWindow(res::IDC_FILTER_SAVE_AS)->IsEnabled());
    EXPECT_FALSE(dialog.FindWindow(res::IDC_FILTER_DELETE)->IsEnabled());
    Press(dialog, res::IDC_FILTER_SAVE);
    EXPECT_FALSE(dialog.FindWindow(res::IDC_FILTER_SAVE)->IsEnabled());
    Press(dialog, wxID_CANCEL);
  });
  EXPECT_TRUE(PumpUntil([&] { return TableRows().size() == allRows; })) << TableRows().size() << " rows of " << allRows;
  EXPECT_EQ(Count(TableRows(), kDeviceControl, false) + Count(TableRows(), kDeviceControl, true), controlRows);
}
}  // namespace

namespace {

std::string WithModbusCrc(std::string frame) {
  const std::uint16_t crc = ModbusCrc16(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

}  // namespace

TEST_F(ProgramTest, TheModbusAndTerminalViewsShowALiveSession) {
  GetSettings().ModbusMode = 1;
  GetSettings().ModbusSlave = false;
  GetSettings().TermShowPort = true;
  SessionParams params = TableOnCom1();
  params.views[ViewModbus].enabled = 1;
  params.views[ViewTerminal].enabled = 1;
  params.modbusMode = 1;
  params.autoStart = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CSessionDocument* session = app->Session();
  ASSERT_TRUE(PumpUntil([&] { return session->FindView(ViewModbus) != nullptr && session->Doc().IsMonitoring(); }));
  EXPECT_EQ(session->FindView(ViewModbus)->Frame()->GetTitle(), L"Modbus view (Master, RTU)");

  // A master on COM1 reads three holding registers of slave 17; the slave on
  // COM2, COM1's other end, answers.
  const std::string request = WithModbusCrc(std::string("\x11\x03\x00\x6B\x00\x03", 6));
  const std::string reply = WithModbusCrc(std::string("\x11\x03\x06\x02\x2B\x00\x00\x00\x64", 9));
  const int slave = ::open(g_program->host.Front("COM2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0) << std::strerror(errno);
  const int master = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0) << std::strerror(errno);
  for (int fd : {master, slave}) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  // The host has opened both ports once COM1's open is captured.
  ASSERT_TRUE(PumpUntil([&] { return Count(TableRows(), kCreate, true) == 1; }));
  ASSERT_EQ(::write(master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string got;
  char buffer[64];
  ASSERT_TRUE(PumpUntil([&] {
    const ssize_t n = ::read(slave, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= request.size();
  }));
  EXPECT_EQ(got, request);
  ASSERT_EQ(::write(slave, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  got.clear();
  ASSERT_TRUE(PumpUntil([&] {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= reply.size();
  }));
  EXPECT_EQ(got, reply);

  const auto lines = [&] { return tabletest::ListLines(session->FindView(ViewModbus)); };
  ASSERT_TRUE(PumpUntil([&] { return HasLine(lines(), L"Modbus Response"); })) << lines().size() << " rows";
  const std::vector<std::wstring> shown = lines();
  EXPECT_TRUE(HasLine(shown, L"Modbus Request"));
  EXPECT_TRUE(HasLine(shown, L"Read Holding Registers"));
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](const std::wstring& l) {
                            return l.find(L"Checksum: 0x") != std::wstring::npos &&
                                   l.find(L" - OK") != std::wstring::npos;
                          }),
            2);
  EXPECT_FALSE(HasLine(shown, L" - BAD"));

  // Then text: the terminal shows what COM1 wrote and read, each in its colour,
  // after the port line.
  ASSERT_EQ(::write(master, "hi\r\n", 4), 4);
  got.clear();
  ASSERT_TRUE(PumpUntil([&] {
    const ssize_t n = ::read(slave, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= 4;
  }));
  ASSERT_EQ(::write(slave, "ok", 2), 2);
  got.clear();
  ASSERT_TRUE(PumpUntil([&] {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= 2;
  }));
  auto* terminal = dynamic_cast<CTerminalViewWindow*>(session->FindView(ViewTerminal)->Window());
  ASSERT_NE(terminal, nullptr);
  wxTextCtrl& text = terminal->TextControl();
  const auto terminalText = [&] { return text.GetValue().ToStdWstring(); };
  ASSERT_TRUE(PumpUntil([&] { return terminalText().ends_with(L"hi\nok"); })) << text.GetValue();
  EXPECT_TRUE(terminalText().starts_with(L"COM1: ")) << text.GetValue();
  EXPECT_EQ(terminal->Terminal().Text().Text(), terminalText());
  const auto colourAt = [&](long position) {
    wxTextAttr style;
    return text.GetStyle(position, style) ? style.GetTextColour() : wxColour();
  };
  const long end = text.GetLastPosition();
  const std::uint32_t readColour = GetSettings().clTerminalRead;
  const std::uint32_t writeColour = GetSettings().clTerminalWrite;
  EXPECT_EQ(colourAt(end - 5), wxColour(writeColour & 0xFF, (writeColour >> 8) & 0xFF, writeColour >> 16));
  EXPECT_EQ(colourAt(end - 2), wxColour(readColour & 0xFF, (readColour >> 8) & 0xFF, readColour >> 16));
  EXPECT_EQ(colourAt(1), *wxBLACK);
  ::close(master);
  ::close(slave);
  for (int i = 0; i < 20; ++i) {
    PumpOnce();
    wxMilliSleep(25);
  }
  // The session's own main window, which shows its views as tabs.
  wxWindow& window = *wxGetTopLevelParent(terminal);
  session->FindView(ViewModbus)->Frame()->Activate();
  for (int i = 0; i < 10; ++i) {
    PumpOnce();
    wxMilliSleep(25);
  }
  SaveScreenshot(window, "modbus_view_live");
  session->FindView(ViewTerminal)->Frame()->Activate();
  for (int i = 0; i < 10; ++i) {
    PumpOnce();
    wxMilliSleep(25);
  }
  SaveScreenshot(window, "terminal_view_live");
}

// Answers the colour dialog with one colour.
class OneColorChooser : public ColorChooser {
 public:
  explicit OneColorChooser(std::uint32_t color) : m_color(color) {}
  std::optional<std::uint32_t> Choose(std::uint32_t) override { return m_color; }

 private:
  std::uint32_t m_color;
};

TEST_F(ProgramTest, PreferencesFromTheMenuReshapeTheOpenTableAndAreKeptInTheHive) {
  // The table's column flags by TableField number.
  constexpr int kFunctionField = 2;
  constexpr int kDirectionField = 3;
  const AppSettings before = GetSettings();
  SessionParams params = TableOnCom1();
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && app->Session()->Doc().IsMonitoring(); }));
  // A client opens the front, writes and closes: its open and close are
  // requests of record class 0.
  const int fd = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << "cannot open the front: " << std::strerror(errno);
  ASSERT_EQ(::write(fd, "hi", 2), 2);
  EXPECT_TRUE(PumpUntil([&] { return HasRecord(TableRows(), kWrite, false, "hi"); }));
  ::close(fd);
  ASSERT_TRUE(PumpUntil([&] { return Count(TableRows(), kClose, true) == 1; }));
  const std::vector<IrpRecordPtr> rows = TableRows();
  const auto createRow =
      std::find_if(rows.begin(), rows.end(), [](const IrpRecordPtr& r) { return r->majorFunction == kCreate; });
  ASSERT_NE(createRow, rows.end());
  const std::int64_t row = createRow - rows.begin();
  EXPECT_EQ(tabletest::RowBackground(*TableWindow(), row), before.clTabMj);
  std::vector<std::wstring> headers = tabletest::ColumnHeaders(*TableWindow());
  ASSERT_NE(std::find(headers.begin(), headers.end(), L"Direction"), headers.end());

  // "Preferences...": the table page, a new colour for other requests, the
  // "Direction" column off, OK.
  constexpr std::uint32_t kNewColor = 0x00C0FFEE;
  OneColorChooser chooser(kNewColor);
  bool ran = false;
  app->m_dialogs.showModal = [&](wxDialog& dialog) -> int {
    auto* prefs = dynamic_cast<CPreferencesDlg*>(&dialog);
    if (prefs == nullptr) return wxID_CANCEL;
    ran = true;
    EXPECT_EQ(prefs->GetTitle(), L"Preferences");
    prefs->SetColorChooser(&chooser);
    prefs->Show();
    prefs->ShowPage(PrefsPage::Table);
    PumpOnce();
    wxWindow* page = prefs->PageWindow(PrefsPage::Table);
    auto* combo = dynamic_cast<wxComboBox*>(page->FindWindow(res::IDC_PREFS_COLOR_ITEM));
    EXPECT_TRUE(combo != nullptr && combo->GetSelection() == 0);
    wxCommandEvent change(wxEVT_BUTTON, res::IDC_PREFS_CHANGE_COLOR);
    page->FindWindow(res::IDC_PREFS_CHANGE_COLOR)->GetEventHandler()->ProcessEvent(change);
    auto* direction = dynamic_cast<wxCheckBox*>(page->FindWindow(res::kPrefsColumnBoxes[kDirectionField]));
    if (direction == nullptr) return wxID_CANCEL;
    direction->SetValue(false);
    wxCommandEvent box(wxEVT_CHECKBOX, direction->GetId());
    box.SetEventObject(direction);
    box.SetInt(0);
    direction->GetEventHandler()->ProcessEvent(box);
    SaveScreenshot(*prefs, "preferences_table_page");
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    prefs->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    EXPECT_FALSE(prefs->IsShown());
    return prefs->GetReturnCode();
  };
  ASSERT_TRUE(CommandEnabled(res::ID_PREFERENCES));
  Command(res::ID_PREFERENCES);
  app->m_dialogs.showModal = {};
  ASSERT_TRUE(ran);

  // The open table shows the change at once.
  EXPECT_EQ(GetSettings().clTabMj, kNewColor);
  EXPECT_EQ(GetSettings().TableField[kDirectionField], 0u);
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr; }));
  EXPECT_EQ(tabletest::RowBackground(*TableWindow(), row), kNewColor);
  headers = tabletest::ColumnHeaders(*TableWindow());
  EXPECT_EQ(std::find(headers.begin(), headers.end(), L"Direction"), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), L"Function"), headers.end());
  SaveScreenshot(*frame, "preferences_applied");

  // A program started now reads them from the hive.
  AppSettings restarted;
  ASSERT_TRUE(restarted.Load());
  EXPECT_EQ(restarted.clTabMj, kNewColor);
  EXPECT_EQ(restarted.TableField[kDirectionField], 0u);
  EXPECT_EQ(restarted.TableField[kFunctionField], 1u);

  GetSettings() = before;
  GetSettings().Save();
  app->Session()->Doc().ReconfigureViews(255);
}
TEST_F(ProgramTest, PreferencesThatCannotBeStoredAreToldAndStillApply) {
  const AppSettings before = GetSettings();
  ASSERT_TRUE(GetSettings().Save());
  const std::filesystem::path hive = registry::HiveFile(win::HKEY_CURRENT_USER);
  ASSERT_TRUE(std::filesystem::exists(hive)) << hive;
  const auto mode = std::filesystem::status(hive).permissions();
  // The user made the hive read-only.
  std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
  struct Told {
    std::wstring text;
    std::wstring caption;
    MessageIcon icon;
  };
  std::vector<Told> told;
  app->m_dialogs.message = [&](const std::wstring& text, const std::wstring& caption, MessageButtons,
                               MessageIcon icon) {
    told.push_back({text, caption, icon});
    return MessageAnswer::Ok;
  };

  // "Preferences...": "Synchronize selection among views" on, OK.
  bool ran = false;
  const bool syncBefore = before.SyncSelection;
  app->m_dialogs.showModal = [&](wxDialog& dialog) -> int {
    auto* prefs = dynamic_cast<CPreferencesDlg*>(&dialog);
    if (prefs == nullptr) return wxID_CANCEL;
    ran = true;
    prefs->Show();
    PumpOnce();
    EXPECT_TRUE(told.empty());
    auto* sync =
        dynamic_cast<wxCheckBox*>(prefs->PageWindow(PrefsPage::General)->FindWindow(res::IDC_PREFS_SYNC_SELECTION));
    if (sync == nullptr) return wxID_CANCEL;
    EXPECT_EQ(sync->GetValue(), syncBefore);
    sync->SetValue(!syncBefore);
    wxCommandEvent box(wxEVT_CHECKBOX, sync->GetId());
    box.SetEventObject(sync);
    box.SetInt(syncBefore ? 0 : 1);
    sync->GetEventHandler()->ProcessEvent(box);
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    prefs->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    EXPECT_FALSE(prefs->IsShown());
    return prefs->GetReturnCode();
  };
  Command(res::ID_PREFERENCES);
  app->m_dialogs.showModal = {};
  std::filesystem::permissions(hive, mode);
  ASSERT_TRUE(ran);

  // The user is told, once, in the program's words; the change applies, and
  // the hive holds what it held.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, kPreferencesNotSaved);
  EXPECT_EQ(told[0].caption, messages::kApplicationTitle);
  EXPECT_EQ(told[0].icon, MessageIcon::Warning);
  EXPECT_EQ(GetSettings().SyncSelection, !syncBefore);
  AppSettings stored;
  ASSERT_TRUE(stored.Load());
  EXPECT_EQ(stored.SyncSelection, syncBefore);

  GetSettings() = before;
  EXPECT_TRUE(GetSettings().Save());
  app->Session()->Doc().ReconfigureViews(255);
}

namespace {

// A libmodbus master and slave of the test's own, built from Debian's
// libmodbus-dev. The master prints each request it sends as "[11][03]..." and
// each reply it receives as "<11><03>..." (libmodbus's debug output).
constexpr char kModbusSlave[] = R"(#include <errno.h>
#include <stdio.h>
#include <modbus.h>
int main(int argc, char** argv) {
  modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
  modbus_mapping_t* map = modbus_mapping_new(16, 0, 16, 0);
  if (ctx == NULL || map == NULL || modbus_set_slave(ctx, 17) == -1 || modbus_connect(ctx) == -1) return 1;
  /* A loaded test machine can hold a frame's bytes apart for longer than the default. */
  modbus_set_byte_timeout(ctx, 2, 0);
  for (int i = 0; i < 16; ++i) {
    map->tab_bits[i] = i % 3 == 0;
    map->tab_registers[i] = (uint16_t)(i * 100);
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    int rc = modbus_receive(ctx, query);
    if (rc > 0) modbus_reply(ctx, query, rc, map);
  }
}
)";

constexpr char kModbusMaster[] = R"(#include <stdio.h>
#include <modbus.h>
int main(int argc, char** argv) {
  modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
  if (ctx == NULL || modbus_set_slave(ctx, 17) == -1) return 1;
  modbus_set_debug(ctx, TRUE);
  /* A loaded test machine answers slower than a device on a cable would. */
  modbus_set_response_timeout(ctx, 10, 0);
  modbus_set_byte_timeout(ctx, 2, 0);
  if (modbus_connect(ctx) == -1) return 1;
  uint8_t bits[8];
  uint16_t registers[4];
  uint16_t values[3] = {1, 2, 3};
  int ok = modbus_read_bits(ctx, 0, 8, bits) == 8;
  ok = ok && modbus_read_registers(ctx, 2, 3, registers) == 3;
  ok = ok && modbus_write_register(ctx, 5, 0x1234) == 1;
  ok = ok && modbus_write_registers(ctx, 6, 3, values) == 3;
  /* Beyond the slave's 16 registers: an exception reply. */
  ok = ok && modbus_read_registers(ctx, 100, 2, registers) == -1;
  printf(ok ? "done\n" : "failed\n");
  modbus_close(ctx);
  modbus_free(ctx);
  return ok ? 0 : 1;
}
)";

// "[11][03]" or "<11><03>" to bytes; empty for any other line.
std::vector<std::uint8_t> DebugFrame(const std::string& line, char open, char close) {
  std::vector<std::uint8_t> bytes;
  if (line.empty() || line.size() % 4 != 0) return {};
  for (std::size_t at = 0; at < line.size(); at += 4) {
    if (line[at] != open || line[at + 3] != close) return {};
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at + 1, 2), nullptr, 16)));
  }
  return bytes;
}

// For each of `shown` (the view's frames of one direction of a port, in order),
// whether it is exactly one of `sent` (the frames that went that way, in
// order); nothing when the bytes of `shown`, joined, are not those of `sent`:
// a byte lost, doubled or out of order.
std::optional<std::vector<bool>> WholeFrames(const std::vector<std::vector<std::uint8_t>>& shown,
                                             const std::vector<std::vector<std::uint8_t>>& sent) {
  std::vector<std::uint8_t> shownBytes;
  std::vector<std::uint8_t> sentBytes;
  std::vector<std::size_t> ends;  // where each of `sent` ends in the bytes
  for (const std::vector<std::uint8_t>& frame : shown) shownBytes.insert(shownBytes.end(), frame.begin(), frame.end());
  for (const std::vector<std::uint8_t>& frame : sent) {
    sentBytes.insert(sentBytes.end(), frame.begin(), frame.end());
    ends.push_back(sentBytes.size());
  }
  if (shownBytes != sentBytes) return std::nullopt;
  std::vector<bool> whole;
  std::size_t start = 0;
  for (const std::vector<std::uint8_t>& frame : shown) {
    const std::size_t end = start + frame.size();
    const auto at = std::find(ends.begin(), ends.end(), end);
    whole.push_back(at != ends.end() && (at == ends.begin() ? 0 : *(at - 1)) == start);
    start = end;
  }
  return whole;
}

}  // namespace

TEST_F(ProgramTest, TheModbusViewShowsALibmodbusMasterAndSlaveByteForByte) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kv-modbus-view-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  std::ofstream(folder / "slave.c") << kModbusSlave;
  std::ofstream(folder / "master.c") << kModbusMaster;
  const std::string build = "cd '" + folder.string() +
                            "' && for p in slave master; do cc -o $p $p.c $(pkg-config --cflags --libs libmodbus) "
                            "|| exit 1; done > build.log 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << "libmodbus-dev missing or the programs do not build";

  GetSettings().ModbusMode = 1;
  GetSettings().ModbusSlave = false;
  SessionParams params;
  // COM2 is captured too, to see when the slave holds it (the host drops bytes
  // sent to a port nobody holds, as a cable would) and what the slave's side
  // shows.
  params.ports = L"COM1;COM2";
  params.views[ViewModbus].enabled = 1;
  params.modbusMode = 1;
  params.autoStart = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CSessionDocument* session = app->Session();
  ASSERT_TRUE(PumpUntil([&] { return session->FindView(ViewModbus) != nullptr && session->Doc().IsMonitoring(); }));
  auto* window = dynamic_cast<CMultilineViewWindow*>(session->FindView(ViewModbus)->Window());
  ASSERT_NE(window, nullptr);
  auto* view = dynamic_cast<CKvxModbusView*>(&window->Multiline());
  ASSERT_NE(view, nullptr);

  // COM1 is held open from here on, so that the host's port is open and
  // captured before the master's first byte: its open shows in the store.
  const int holder = ::open(g_program->host.Front("COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  const bool opened = PumpUntil([&] { return Count(session->Doc().Store().Snapshot(), kCreate, true) >= 1; });
  if (!opened) ::close(holder);
  ASSERT_TRUE(opened);

  // The slave on COM2, the master on COM1, which the session captures.
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<std::vector<std::uint8_t>> replies;
  {
    hosttest::Peer slave({(folder / "slave").string(), g_program->host.Front("COM2").string()});
    std::string line;
    ASSERT_TRUE(slave.ReadLine(line)) << "the slave did not start";
    ASSERT_EQ(line, "ready");
    ASSERT_TRUE(PumpUntil([&] {
      for (const IrpRecordPtr& r : session->Doc().Store().Snapshot()) {
        if (r->majorFunction == kCreate && r->completed && r->port.str() == L"COM2") return true;
      }
      return false;
    })) << "the slave's open of COM2 was not captured";
    hosttest::Peer master({(folder / "master").string(), g_program->host.Front("COM1").string()});
    std::string last;
    while (master.ReadLine(line, std::chrono::seconds(30))) {
      if (auto bytes = DebugFrame(line, '[', ']'); !bytes.empty()) requests.push_back(bytes);
      if (auto bytes = DebugFrame(line, '<', '>'); !bytes.empty()) replies.push_back(bytes);
      last = line;
    }
    EXPECT_EQ(master.Wait(), 0) << last;
    slave.Terminate();
  }
  ::close(holder);
  ASSERT_EQ(requests.size(), 5u);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[4][1], 0x83);  // the exception reply
  EXPECT_EQ(replies[4][2], 0x02);  // illegal data address

  // What the view shows is checked against what libmodbus exchanged by the
  // frames' bytes, on each port and in each direction: COM1 writes the requests
  // and reads the replies, COM2 the other way round. The view ends a frame
  // where the capture's time stamps hold its bytes apart longer than the gap
  // of 3.5 characters (about 4 ms at 9600 baud), as it must, and joins what
  // they hold closer. On a loaded machine the stamps of one frame's bytes can
  // lie further apart than that, or those of two frames closer (a write's
  // completion can even be stamped after the reply it brought); the view then
  // shows a frame in pieces, or two as one, with checksums that do not match.
  // How it draws frames from given stamps is the view's own tests' matter; here
  // the bytes of each port and direction, joined, must be the exchanged
  // frames' (none lost, doubled or out of order), each frame of 4 bytes or more
  // shows rows, and every frame that is a whole exchanged one shows its good
  // checksum. Unloaded, every frame is whole.
  const auto framesOf = [&](const wchar_t* port) {
    std::vector<ModbusFrame> out;
    for (const IrpRecordPtr& record : session->Doc().Store().Snapshot()) {
      if (record->port.str() != port) continue;
      if (const std::vector<ModbusFrame>* of = view->FramesOf(*record)) out.insert(out.end(), of->begin(), of->end());
    }
    return out;
  };
  const auto describe = [&](const wchar_t* port) {
    std::string text;
    for (const ModbusFrame& frame : framesOf(port)) {
      text += frame.write ? " w" : " r";
      for (std::uint8_t b : *frame.bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
      }
    }
    return text;
  };
  std::size_t exchanged = 0;
  for (std::size_t i = 0; i < 5; ++i) exchanged += requests[i].size() + replies[i].size();
  const auto allEnded = [&](const wchar_t* port) {
    std::size_t count = 0;
    for (const ModbusFrame& frame : framesOf(port)) count += frame.bytes->size();
    return count >= exchanged;
  };
  ASSERT_TRUE(PumpUntil([&] { return allEnded(L"COM1") && allEnded(L"COM2"); }))
      << "COM1:" << describe(L"COM1") << "\nCOM2:" << describe(L"COM2");

  // The rows: the checksum line of each frame that writes rows, by the port its
  // header names, in the order the list shows them. The list shows the rows of
  // the last frames at its next tick.
  std::vector<std::wstring> lines;
  std::map<std::wstring, std::vector<std::wstring>> checksums;
  const auto readChecksums = [&] {
    lines = tabletest::ListLines(session->FindView(ViewModbus));
    checksums.clear();
    std::wstring port;
    for (const std::wstring& line : lines) {
      for (const std::wstring header : {L"Modbus Request (", L"Modbus Response ("}) {
        const std::size_t at = line.find(header);
        if (at == std::wstring::npos) continue;
        const std::size_t from = at + header.size();
        port = line.substr(from, line.find(L')', from) - from);
      }
      if (line.find(L"Checksum: 0x") != std::wstring::npos) checksums[port].push_back(line);
    }
  };
  const auto checksumLines = [&] {
    std::string text;
    for (const auto& [port, of] : checksums) {
      for (const std::wstring& l : of) text += "\n" + text::ToUtf8(port) + ": " + text::ToUtf8(l);
    }
    return text;
  };
  const auto rowFrames = [&](const wchar_t* port) {
    const std::vector<ModbusFrame> frames = framesOf(port);
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [](const ModbusFrame& f) { return f.bytes->size() >= 4; }));
  };
  ASSERT_TRUE(PumpUntil([&] {
    readChecksums();
    return checksums[L"COM1"].size() >= rowFrames(L"COM1") && checksums[L"COM2"].size() >= rowFrames(L"COM2");
  })) << checksumLines();

  // "Checksum: 0x1234 - OK" with the frame's last two bytes.
  const auto goodChecksum = [](const std::vector<std::uint8_t>& frame) {
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"Checksum: 0x%02x%02x - OK", frame[frame.size() - 2], frame.back());
    return std::wstring(text);
  };
  for (const wchar_t* port : {L"COM1", L"COM2"}) {
    SCOPED_TRACE(text::ToUtf8(port));
    const std::vector<ModbusFrame> frames = framesOf(port);
    const bool master = std::wstring(port) == L"COM1";
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::vector<std::uint8_t>> reads;
    for (const ModbusFrame& frame : frames) (frame.write ? writes : reads).push_back(*frame.bytes);
    const std::optional<std::vector<bool>> wholeWrites = WholeFrames(writes, master ? requests : replies);
    const std::optional<std::vector<bool>> wholeReads = WholeFrames(reads, master ? replies : requests);
    ASSERT_TRUE(wholeWrites.has_value()) << "the writes are not the frames sent:" << describe(port);
    ASSERT_TRUE(wholeReads.has_value()) << "the reads are not the frames received:" << describe(port);
    ASSERT_EQ(checksums[port].size(), rowFrames(port)) << checksumLines() << "\nframes:" << describe(port);
    std::size_t write = 0;
    std::size_t read = 0;
    std::size_t row = 0;
    int inPieces = 0;
    for (const ModbusFrame& frame : frames) {
      const bool whole = frame.write ? (*wholeWrites)[write++] : (*wholeReads)[read++];
      if (!whole) ++inPieces;
      if (frame.bytes->size() < 4) continue;
      if (whole) {
        EXPECT_NE(checksums[port][row].find(goodChecksum(*frame.bytes)), std::wstring::npos)
            << "row " << row << ": " << text::ToUtf8(checksums[port][row]) << "\nframes:" << describe(port);
      }
      ++row;
    }
    RecordProperty(text::ToUtf8(port) + "FramesNotWhole", inPieces);
  }
  for (const wchar_t* function :
       {L"Read Coils", L"Read Holding Registers", L"Write Single Register", L"Write Multiple Registers"}) {
    EXPECT_TRUE(HasLine(lines, function)) << function;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

namespace {

// A row of a list box chosen as a click chooses it.
void ChooseRow(wxListBox& list, const wxString& text) {
  const int row = list.FindString(text, true);
  ASSERT_NE(row, wxNOT_FOUND) << text.utf8_str().data();
  if (list.HasMultipleSelection()) list.DeselectAll();
  list.SetSelection(row);
  wxCommandEvent event(wxEVT_LISTBOX, list.GetId());
  event.SetEventObject(&list);
  event.SetInt(row);
  list.GetEventHandler()->ProcessEvent(event);
}

std::vector<std::wstring> RowsOf(const wxListBox& list) {
  std::vector<std::wstring> rows;
  for (unsigned i = 0; i < list.GetCount(); ++i) rows.push_back(list.GetString(i).ToStdWstring());
  return rows;
}

constexpr const wchar_t* kCaptureTools = L"Capture tools";

TEST_F(ProgramTest, ACommandAddedToANewUserToolbarIsThereAfterARestart) {
  if (std::getenv(kRestartHive) != nullptr) GTEST_SKIP() << "the restarted program's own run";
  CToolbarHost& toolbars = frame->Toolbars();
  ASSERT_EQ(toolbars.Model().UserToolbarCount(), 0) << "a fresh hive has no user toolbars";
  Command(res::ID_VIEW_CUSTOMIZE);
  CCustomizeDlg* dialog = toolbars.CustomizeDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
  EXPECT_FALSE(dialog->IsModal());
  auto& categories = *dynamic_cast<wxListBox*>(dialog->FindWindow(res::IDC_CUSTOMIZE_CATEGORIES));
  auto& commands = *dynamic_cast<wxListBox*>(dialog->FindWindow(res::IDC_CUSTOMIZE_COMMANDS));
  auto& buttons = *dynamic_cast<wxListBox*>(dialog->FindWindow(res::IDC_CUSTOMIZE_BUTTONS));
  auto& chosen = *dynamic_cast<wxChoice*>(dialog->FindWindow(res::IDC_CUSTOMIZE_TOOLBAR));
  auto& name = *dynamic_cast<wxTextCtrl*>(dialog->FindWindow(res::IDC_CUSTOMIZE_NAME));
  EXPECT_EQ(RowsOf(categories), ToolbarCategories());
  // The standard toolbar first: its buttons as resource 128 has them.
  EXPECT_EQ(chosen.GetStringSelection(), L"Standard");
  EXPECT_EQ(buttons.GetCount(), res::StandardToolbar().buttons.size());
  EXPECT_FALSE(dialog->FindWindow(res::IDC_CUSTOMIZE_DELETE)->IsEnabled());
  // While customising, the "&Toolbars" submenu stays shut.
  for (int i = 0; i < 3; ++i) PumpOnce();
  wxMenu* list = nullptr;
  ASSERT_NE(frame->GetMenuBar()->FindItem(res::ID_VIEW_TOOLBAR, &list), nullptr);
  bool listEnabled = true;
  for (wxMenuItem* item : list->GetParent()->GetMenuItems()) {
    if (item->GetSubMenu() == list) listEnabled = item->IsEnabled();
  }
  EXPECT_FALSE(listEnabled);

  // A new toolbar, and Start from the Monitoring commands on it.
  name.SetValue(kCaptureTools);
  Press(*dialog, res::IDC_CUSTOMIZE_NEW);
  EXPECT_EQ(chosen.GetStringSelection(), kCaptureTools);
  EXPECT_TRUE(buttons.IsEmpty());
  ChooseRow(categories, L"Monitoring");
  EXPECT_EQ(RowsOf(commands), (std::vector<std::wstring>{L"Start", L"Pause", L"Stop"}));
  ChooseRow(commands, L"Start");
  Press(*dialog, res::IDC_CUSTOMIZE_ADD);
  EXPECT_EQ(RowsOf(buttons), std::vector<std::wstring>{L"Start"});
  EXPECT_FALSE(dialog->FindWindow(res::IDC_CUSTOMIZE_ADD)->IsEnabled()) << "Start is on the bar already";
  // A command without an icon goes after it, and is moved before it.
  ChooseRow(categories, L"Window");
  ChooseRow(commands, L"Windows...");
  Press(*dialog, res::IDC_CUSTOMIZE_ADD);
  EXPECT_EQ(RowsOf(buttons), (std::vector<std::wstring>{L"Start", L"Windows..."}));
  Press(*dialog, res::IDC_CUSTOMIZE_UP);
  EXPECT_EQ(RowsOf(buttons), (std::vector<std::wstring>{L"Windows...", L"Start"}));
  EXPECT_FALSE(dialog->FindWindow(res::IDC_CUSTOMIZE_UP)->IsEnabled());
  wxAuiToolBar* bar = toolbars.Bar(kUserToolbarFirstId);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetToolCount(), 2);
  EXPECT_EQ(bar->FindToolByIndex(0)->GetId(), res::ID_WINDOW_MANAGER);
  EXPECT_EQ(bar->FindToolByIndex(1)->GetId(), res::ID_MONITORING_START);
  // Its name drawn in place of an icon: wider than one.
  EXPECT_GT(bar->FindToolByIndex(0)->GetBitmapBundle().GetDefaultSize().x, 16);
  SaveScreenshot(*dialog, "toolbar_customize_dialog");
  EXPECT_TRUE(frame->Panes().GetPane(bar).IsShown());
  EXPECT_EQ(frame->Panes().GetPane(bar).caption, kCaptureTools);
  SaveScreenshot(*frame, "toolbar_customized");
  Press(*dialog, wxID_CLOSE);
  ASSERT_TRUE(PumpUntil([&] { return toolbars.CustomizeDialog() == nullptr; }));

  // The program again, in a process of its own, with this hive.
  const std::string hive = registry::HiveFile(win::HKEY_CURRENT_USER).string();
  ::setenv(kRestartHive, hive.c_str(), 1);
  hosttest::Peer again({"/proc/self/exe", "--gtest_filter=ProgramTest.TheUserToolbarComesBackAndToggles"});
  ::unsetenv(kRestartHive);
  std::string output;
  std::string line;
  while (again.ReadLine(line, std::chrono::seconds(90))) output += line + "\n";
  EXPECT_EQ(again.Wait(), 0) << output;
  EXPECT_NE(output.find("[       OK ] ProgramTest.TheUserToolbarComesBackAndToggles"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// Run by the test above as the restarted program; skipped on its own.
TEST_F(ProgramTest, TheUserToolbarComesBackAndToggles) {
  if (std::getenv(kRestartHive) == nullptr) GTEST_SKIP() << "run by the restart test, with its hive";
  CToolbarHost& toolbars = frame->Toolbars();
  const Toolbar* stored = toolbars.Model().Find(kUserToolbarFirstId);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, kCaptureTools);
  wxAuiToolBar* bar = toolbars.Bar(kUserToolbarFirstId);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetToolCount(), 2);
  EXPECT_EQ(bar->FindToolByIndex(0)->GetId(), res::ID_WINDOW_MANAGER);
  EXPECT_EQ(bar->FindToolByIndex(1)->GetId(), res::ID_MONITORING_START);
  EXPECT_EQ(bar->GetToolShortHelp(res::ID_MONITORING_START), L"Start");
  EXPECT_TRUE(frame->Panes().GetPane(CToolbarHost::PaneName(kUserToolbarFirstId)).IsShown());

  // Menu 131 lists it under its name, checked; its entry hides it.
  wxMenu popup;
  toolbars.FillToolbarList(popup);
  ASSERT_EQ(popup.GetMenuItemCount(), 4u);
  const wxMenuItem* entry = popup.FindItemByPosition(1);
  EXPECT_EQ(entry->GetItemLabel(), kCaptureTools);
  EXPECT_TRUE(entry->IsChecked());
  EXPECT_EQ(popup.FindItemByPosition(3)->GetId(), res::ID_VIEW_CUSTOMIZE);
  const int toggle = entry->GetId();
  EXPECT_EQ(res::OriginalId(toggle), 32793);
  EXPECT_TRUE(CommandEnabled(toggle));
  EXPECT_FALSE(CommandEnabled(res::ID_VIEW_USER_TOOLBAR1 + 1)) << "no second user toolbar";
  Command(toggle);
  EXPECT_FALSE(frame->Panes().GetPane(bar).IsShown());
  // The menu bar's "&Toolbars" submenu follows when its menu opens.
  wxMenu* list = nullptr;
  ASSERT_NE(frame->GetMenuBar()->FindItem(res::ID_VIEW_TOOLBAR, &list), nullptr);
  wxMenuEvent open(wxEVT_MENU_OPEN, 0, list->GetParent());
  frame->GetEventHandler()->ProcessEvent(open);
  const wxMenuItem* listed = frame->GetMenuBar()->FindItem(toggle);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->GetItemLabel(), kCaptureTools);
  EXPECT_FALSE(listed->IsChecked());
  // Hidden is kept too; shown again.
  EXPECT_FALSE(LoadToolbarLayout().Find(kUserToolbarFirstId)->visible);
  Command(toggle);
  EXPECT_TRUE(frame->Panes().GetPane(bar).IsShown());
  EXPECT_TRUE(LoadToolbarLayout().Find(kUserToolbarFirstId)->visible);
}

TEST_F(ProgramTest, TheWindowManagerActivatesAndClosesViewWindows) {
  SessionParams params = TableOnCom1();
  params.views[ViewLine].enabled = 1;
  ASSERT_NE(app->OpenSession(std::nullopt, params), nullptr);
  CSessionDocument* session = app->Session();
  ASSERT_TRUE(PumpUntil([&] { return TableWindow() != nullptr && session->FindView(ViewLine) != nullptr; }));
  CChildFrame* table = session->FindView(ViewTable)->Frame();
  CChildFrame* line = session->FindView(ViewLine)->Frame();
  // The one that is not active now is activated through the dialog.
  const bool tableActive = frame->GetActiveChild() == table;
  const wxString other = tableActive ? L"Line view" : L"Table view";
  CChildFrame* const otherFrame = tableActive ? line : table;

  std::vector<std::wstring> listed;
  std::vector<std::wstring> afterClose;
  bool activateAlone = false;
  bool activateWithTwo = true;
  wxTimer look;
  std::function<void(wxDialog&)> act;
  wxDialog* shown = nullptr;
  look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (shown != nullptr) act(*shown);
  });
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    shown = &dialog;
    look.StartOnce(300);
    const int result = dialog.ShowModal();
    shown = nullptr;
    return result;
  };
  act = [&](wxDialog& dialog) {
    auto& windows = *dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WINDOWS_LIST));
    listed = RowsOf(windows);
    windows.SetSelection(0);
    windows.SetSelection(1);
    wxCommandEvent both(wxEVT_LISTBOX, windows.GetId());
    both.SetEventObject(&windows);
    windows.GetEventHandler()->ProcessEvent(both);
    activateWithTwo = dialog.FindWindow(res::IDC_WINDOWS_ACTIVATE)->IsEnabled();
    ChooseRow(windows, other);
    activateAlone = dialog.FindWindow(res::IDC_WINDOWS_ACTIVATE)->IsEnabled();
    Press(dialog, res::IDC_WINDOWS_ACTIVATE);
  };
  Command(res::ID_WINDOW_MANAGER);
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"Table view", L"Line view"}));
  EXPECT_FALSE(activateWithTwo);
  EXPECT_TRUE(activateAlone);
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(frame->GetActiveChild(), otherFrame);

  // Then the line view closed through it; the table view stays.
  act = [&](wxDialog& dialog) {
    auto& windows = *dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WINDOWS_LIST));
    ChooseRow(windows, L"Line view");
    Press(dialog, res::IDC_WINDOWS_CLOSE);
    afterClose = RowsOf(windows);
    SaveScreenshot(dialog, "window_manager", true);
    Press(dialog, wxID_OK);
  };
  Command(res::ID_WINDOW_MANAGER);
  app->m_dialogs.showModal = nullptr;
  EXPECT_EQ(afterClose, std::vector<std::wstring>{L"Table view"});
  ASSERT_TRUE(PumpUntil([&] { return session->FindView(ViewLine) == nullptr; }));
  EXPECT_NE(session->FindView(ViewTable), nullptr);
  EXPECT_EQ(app->Session(), session);
}

}  // namespace

// What a pyserial script does on COM1's front, as the status bar counts it:
// every completion and every written byte since the last Clear All; the
// counters start again at 0 with the port settings unknown after a clear, and
// records the store's CountLine bound drops stay counted.
TEST_F(ProgramTest, StatusBarCountsAScriptOnTheFrontThroughAClearAndTheStoresBound) {
  CSessionDocument* session = app->Session();
  ASSERT_NE(session, nullptr);
  if (!session->Doc().IsMonitoring()) Command(res::ID_MONITORING_START);
  ASSERT_TRUE(PumpUntil([&] { return session->Doc().IsMonitoring(); }));
  Command(res::ID_EDIT_CLEAR_ALL);
  const auto pane = [&](int i) { return frame->StatusBar().PaneText(i); };
  ASSERT_TRUE(PumpUntil([&] {
    return frame->StatusBar().CurrentSet() == PaneSet::Statistics && pane(1) == L"IRP: 0" && pane(3) == L"Written: 0";
  }));
  EXPECT_EQ(pane(2), L"Read: 0");
  EXPECT_EQ(pane(4), L"U-U-U-U");
  EXPECT_EQ(frame->StatusBar().PaneTip(4), L"Baudrate: unknown, Databits: unknown, Parity: unknown, Stopbits: unknown");

  // The script holds the port until the test ends it: its rate shows meanwhile.
  hosttest::Peer holder({"/usr/bin/python3", "-c",
                         "import serial,sys,time\n"
                         "s=serial.Serial(sys.argv[1],19200)\n"
                         "s.write(b'0123456789')\n"
                         "print('written',flush=True)\n"
                         "time.sleep(120)\n",
                         g_program->host.Front("COM1").string()});
  std::string line;
  ASSERT_TRUE(holder.ReadLine(line));
  // Shown at the tick after the records arrived: the counts then equal the store's.
  const auto matchesStore = [&] {
    const SessionTotals& totals = session->Doc().Store().m_totals;
    return pane(1) == L"IRP: " + std::to_wstring(totals.irps) && totals.bytesWritten == 10 &&
           pane(3) == L"Written: 10" && pane(4).rfind(L"19200-", 0) == 0;
  };
  ASSERT_TRUE(PumpUntil(matchesStore)) << text::ToUtf8(pane(1)) << ", " << text::ToUtf8(pane(3)) << ", "
                                       << text::ToUtf8(pane(4));
  EXPECT_NE(pane(1), L"IRP: 0");
  EXPECT_EQ(frame->StatusBar().PaneTip(4).rfind(L"Baudrate: 19200, ", 0), 0u)
      << text::ToUtf8(frame->StatusBar().PaneTip(4));
  holder.Terminate();
  holder.Wait();
  // The port's close reaches the store before the clear.
  ASSERT_TRUE(PumpUntil([&] { return Count(session->Doc().Store().Snapshot(), kClose, true) > 0; }));

  Command(res::ID_EDIT_CLEAR_ALL);
  ASSERT_TRUE(PumpUntil([&] { return pane(1) == L"IRP: 0" && pane(3) == L"Written: 0" && pane(4) == L"U-U-U-U"; }))
      << text::ToUtf8(pane(1));
  EXPECT_TRUE(TableRows().empty());

  // Three records kept: the older ones leave the table, not the counts.
  const std::int32_t countLine = GetSettings().CountLine;
  GetSettings().CountLine = 3;
  session->Doc().ReconfigureViews(255);
  hosttest::Peer bounded({"/usr/bin/python3", "-c",
                          "import serial,sys\n"
                          "s=serial.Serial(sys.argv[1],9600)\n"
                          "s.write(b'abc')\ns.flush()\ns.write(b'defg')\n"
                          "s.close()\nprint('done',flush=True)\n",
                          g_program->host.Front("COM1").string()});
  ASSERT_TRUE(bounded.ReadLine(line));
  bounded.Wait();
  const bool counted = PumpUntil([&] {
    const SessionTotals& totals = session->Doc().Store().m_totals;
    return totals.irps > 3 && pane(1) == L"IRP: " + std::to_wstring(totals.irps) && pane(3) == L"Written: 7";
  });
  const std::size_t rows = TableRows().size();
  GetSettings().CountLine = countLine;
  session->Doc().ReconfigureViews(255);
  EXPECT_TRUE(counted) << text::ToUtf8(pane(1)) << ", " << text::ToUtf8(pane(3));
  EXPECT_EQ(rows, 3u);
}

// A port chosen in the new-session dialog that leaves before "Start
// monitoring" is pressed (and before the dialog's refill) gives a session that
// says it cannot start, never a capture that seems to run.
TEST_F(ProgramTest, APortThatLeavesBeforeTheStartIsToldAndNotMonitored) {
  programtest::SocatPtys ptys = programtest::StartSocatPtys();
  ASSERT_TRUE(ptys.started);
  std::vector<std::wstring> items;
  bool gone = false;
  app->m_dialogs.showModal = [&](wxDialog& dialog) {
    dialog.Show();
    auto* ports = dynamic_cast<wxListBox*>(dialog.FindWindow(res::IDC_WIZARD_PORTS));
    if (ports == nullptr) return static_cast<int>(wxID_CANCEL);
    const auto list = [ports] {
      std::vector<std::wstring> names;
      for (unsigned i = 0; i < ports->GetCount(); ++i) names.push_back(ports->GetString(i).ToStdWstring());
      return names;
    };
    services::reg::WriteString(host::kHostPortsKey, L"COM5", text::FromUtf8((ptys.folder / "A").string()));
    // The virtual pair leaves as the configured port comes; the refill runs
    // a second after the last of those changes.
    PumpUntil([&] { return list() == std::vector<std::wstring>{L"COM5"}; });
    PumpUntilOr([] { return false; }, 1500ms);
    items = list();
    Tick(dialog, res::IDC_WIZARD_NEW_WINDOW, false);
    Tick(dialog, res::IDC_WIZARD_AUTOSTART, true);
    Tick(dialog, res::IDC_WIZARD_VIEW + ViewTable, true);
    // The port leaves while the program does not look.
    services::reg::DeleteValue(host::kHostPortsKey, L"COM5");
    for (int i = 0; i < 100 && std::filesystem::exists(g_program->host.Front("COM5")); ++i)
      std::this_thread::sleep_for(50ms);
    gone = !std::filesystem::exists(g_program->host.Front("COM5"));
    dialog.Hide();
    // "Start monitoring" pressed at once, before the dialog's refill.
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
      wxWindow* ok = dialog.FindWindow(wxID_OK);
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
    });
    press.StartOnce(10);
    return dialog.ShowModal();
  };
  messages.clear();
  Command(res::ID_FILE_NEW);
  app->m_dialogs.showModal = nullptr;
  ptys.socat->Terminate();
  ptys.socat->Wait();
  std::error_code ignored;
  std::filesystem::remove_all(ptys.folder, ignored);

  EXPECT_EQ(items, std::vector<std::wstring>{L"COM5"});
  ASSERT_TRUE(gone);
  CSessionDocument* session = app->Session();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(PumpUntil([&] {
    return std::find(messages.begin(), messages.end(), std::wstring(messages::kStartRefused)) != messages.end();
  })) << messages.size()
      << " messages";
  EXPECT_EQ(session->Doc().Store().m_portList, L"COM5");
  EXPECT_FALSE(session->Doc().IsMonitoring());
  EXPECT_EQ(frame->GetTitle(), L"COM5 - Kestrova");
  // The pair is back for the tests after this one.
  ASSERT_TRUE(PumpUntil([&] { return PortNames(frame->Ports()) == std::vector<std::wstring>{L"COM1", L"COM2"}; }));
}
