// The send terminal in the running program, on the port host of the program's
// tests (under Xvfb): it opens COM1, sends typed text and hex bytes and a whole
// file, while a pyserial reader on COM2's front checks what arrives and the
// program's own session on COM1 shows the requests; a file transfer and loop
// sending end when their port's device goes away. The last test closes the
// main window during a transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/dataobj.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/document.h"
#include "app/registry_helper.h"
#include "app/settings.h"
#include "host/port_host.h"
#include "host/tests/host_fixture.h"
#include "kernel/services_registry.h"
#include "platform/device_io_socket.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "program/tests/in_process_program.h"
#include "program/tests/socat_ptys.h"
#include "program/tests/table_rows.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "ui/frame_names.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/placement.h"
#include "ui/session_document.h"
#include "ui/session_view.h"
#include "ui/terminal_bar.h"
#include "ui/tests/x11_focus.h"

namespace {

using namespace std::chrono_literals;

using programtest::kHangBound;
using programtest::PumpOnce;
using programtest::PumpUntil;

std::string Front(const char* port) { return (paths::PortsFolder() / port).string(); }

// A reader on COM2's front: sends "R" (which the terminal's port reads once the
// port host holds COM2 for the front), then prints the hex of the first
// argv[2] bytes it receives (or of what came within 20 s).
std::unique_ptr<hosttest::Peer> HexReader(std::size_t count) {
  constexpr const char* kScript =
      "import serial,sys\n"
      "p=serial.Serial(sys.argv[1],19200,timeout=20)\n"
      "p.write(b'R');p.flush()\n"
      "print(p.read(int(sys.argv[2])).hex(),flush=True)\n";
  return std::make_unique<hosttest::Peer>(
      std::vector<std::string>{"/usr/bin/python3", "-c", kScript, Front("COM2"), std::to_string(count)});
}

// A reader that counts and hashes what arrives: "<bytes> <sha256>". It gives
// up after 30 s without a byte: a loaded test machine can stall the stream for
// seconds, and this test is about the bytes, not the pace.
std::unique_ptr<hosttest::Peer> HashReader(std::size_t count) {
  constexpr const char* kScript =
      "import serial,sys,hashlib\n"
      "p=serial.Serial(sys.argv[1],19200,timeout=30)\n"
      "p.write(b'R');p.flush()\n"
      "h=hashlib.sha256();n=0;want=int(sys.argv[2])\n"
      "while n<want:\n"
      "  d=p.read(min(65536,want-n))\n"
      "  if not d: break\n"
      "  h.update(d);n+=len(d)\n"
      "print(n,h.hexdigest(),flush=True)\n";
  return std::make_unique<hosttest::Peer>(
      std::vector<std::string>{"/usr/bin/python3", "-c", kScript, Front("COM2"), std::to_string(count)});
}

std::string FileHash(const std::filesystem::path& path) {
  hosttest::Peer hash({"/usr/bin/python3", "-c",
                       "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\n",
                       path.string()});
  std::string line;
  hash.ReadLine(line);
  return line;
}

// The threads of this process that go by `name`. Counting all threads would
// follow the toolkit's own, which come and go.
std::size_t ThreadCount(const std::string& name) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

std::size_t CompletedReads(const std::vector<IrpRecordPtr>& rows, const std::string& data) {
  std::size_t count = 0;
  for (const IrpRecordPtr& r : rows) {
    if (r->completed && r->majorFunction == kvproto::kMajorRead && std::string(r->data.begin(), r->data.end()) == data)
      ++count;
  }
  return count;
}

class SendTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string failure;
    ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
    app = &KestrovaApp();
    frame = app->MainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->SendBar(), nullptr);
    dlg = &frame->SendBar()->Dlg();
    app->m_dialogs.message = [](const std::wstring&, const std::wstring&, MessageButtons, MessageIcon) {
      return MessageAnswer::No;
    };
    m_saved = GetSettings();
    m_savedHooks = dlg->GetHooks();
    dlg->GetHooks().statusText = [this](const std::wstring& text) { statusTexts.push_back(text); };
    char pattern[] = "/tmp/kestrova-sendterm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    if (app == nullptr) return;
    if (app->MainFrame() != nullptr) {
      if (dlg->SendingFile()) dlg->OnSendFile();
      if (dlg->IsPortOpen()) dlg->OnOpenClose();
      dlg->GetHooks() = m_savedHooks;
    }
    GetSettings() = m_saved;
    app->m_dialogs = {};
    std::filesystem::remove_all(m_dir);
  }

  // A session on COM1 with the table view, monitoring: the one of the command
  // line once it has opened, or one of the test's own (always when `fresh`).
  CSessionView* MonitorCom1(bool fresh = false) {
    for (int i = 0; i < 50 && app->Session() == nullptr; ++i) PumpOnce();
    const auto table = [this] {
      CSessionView* view = app->Session() != nullptr ? app->Session()->FindView(ViewTable) : nullptr;
      return tabletest::HasTableWindow(view) ? view : nullptr;
    };
    if (!fresh && app->Session() != nullptr && app->Session()->Doc().Store().m_portList == L"COM1" &&
        PumpUntil([&] { return table() != nullptr && app->Session()->Doc().IsMonitoring(); }))
      return table();
    SessionParams params;
    params.ports = L"COM1";
    params.views[ViewTable].enabled = 1;
    params.autoStart = 1;
    CSessionDocument* session = app->OpenSession(std::nullopt, params);
    if (session == nullptr) return nullptr;
    const bool ready = PumpUntil([&] {
      CSessionView* view = app->Session() != nullptr ? app->Session()->FindView(ViewTable) : nullptr;
      return tabletest::HasTableWindow(view) && app->Session()->Doc().IsMonitoring();
    });
    return ready ? app->Session()->FindView(ViewTable) : nullptr;
  }

  std::vector<IrpRecordPtr> RowsNow() {
    CSessionView* view = app->Session() != nullptr ? app->Session()->FindView(ViewTable) : nullptr;
    return tabletest::HasTableWindow(view) ? tabletest::Rows(*view) : std::vector<IrpRecordPtr>{};
  }
  // The reader's "R" reached the terminal's open port: the far end listens.
  // The session may still show the "R" of a reader of an earlier test: only
  // one that came after the port opened counts.
  bool WaitForReader() {
    return PumpUntil([&] { return CompletedReads(RowsNow(), "R") > m_readersBefore; });
  }

  bool CommandEnabled(int id, bool* checked = nullptr) {
    wxUpdateUIEvent event(id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
    if (checked != nullptr) *checked = event.GetSetChecked() && event.GetChecked();
    return !event.GetSetEnabled() || event.GetEnabled();
  }

  // COM5 on a configured tty: the pty "A" of `ptys`, whose socat the test
  // stops to make the device go away. The terminal opens it.
  bool OpenCom5On(const programtest::SocatPtys& ptys) {
    services::reg::WriteString(host::kHostPortsKey, L"COM5", text::FromUtf8((ptys.folder / "A").string()));
    return PumpUntil([&] {
      dlg->PortBox()->ChangeValue(L"COM5");
      dlg->OnOpenClose();
      return dlg->IsPortOpen();
    });
  }
  // COM5 unconfigured again, and the default pair back.
  void ForgetCom5(const programtest::SocatPtys& ptys) {
    services::reg::DeleteValue(host::kHostPortsKey, L"COM5");
    const auto hasCom1 = [&] {
      for (const auto& [name, description] : frame->Ports())
        if (name == L"COM1") return true;
      return false;
    };
    EXPECT_TRUE(PumpUntil(hasCom1)) << "the virtual pair did not come back";
    std::error_code ignored;
    std::filesystem::remove_all(ptys.folder, ignored);
  }

  void OpenCom1At19200() {
    dlg->PortBox()->ChangeValue(L"COM1");
    dlg->BaudBox()->ChangeValue(L"19200");
    dlg->OnOpenClose();
    ASSERT_TRUE(dlg->IsPortOpen()) << (statusTexts.empty() ? std::string() : text::ToUtf8(statusTexts.back()));
    m_readersBefore = CompletedReads(RowsNow(), "R");
  }

  CKestrovaApp* app = nullptr;
  CMainFrame* frame = nullptr;
  CTerminalBarDlg* dlg = nullptr;
  std::vector<std::wstring> statusTexts;
  std::filesystem::path m_dir;

 private:
  std::size_t m_readersBefore = 0;
  AppSettings m_saved;
  CTerminalBarDlg::Hooks m_savedHooks;
};

bool HasRequest(const std::vector<IrpRecordPtr>& rows, std::uint32_t major, std::uint32_t code,
                const std::vector<std::uint8_t>& data) {
  for (const IrpRecordPtr& r : rows) {
    if (!r->completed && r->majorFunction == major && (code == 0 || r->ioControlCode == code) && r->data == data)
      return true;
  }
  return false;
}

TEST_F(SendTerminalTest, SendsTextAndHexBytesThroughCom1WhileTheSessionShowsThem) {
  // A session that starts offers its port to the closed terminal. The box shows
  // another port first, and the session is started here: a session kept from
  // an earlier test or round (--gtest_repeat) offered its port long ago, and
  // the box shows whatever was chosen since.
  dlg->PortBox()->ChangeValue(L"COM2");
  ASSERT_NE(MonitorCom1(/*fresh=*/true), nullptr) << "the session on COM1 did not start";
  // The pane's command is there, checked while the pane shows, and toggles it.
  bool checked = false;
  EXPECT_TRUE(CommandEnabled(res::ID_SEND_DIALOG, &checked));
  EXPECT_TRUE(checked);
  wxCommandEvent toggle(wxEVT_MENU, res::ID_SEND_DIALOG);
  frame->GetEventHandler()->ProcessEvent(toggle);
  EXPECT_FALSE(frame->Panes().GetPane(kSendPaneName).IsShown());
  frame->GetEventHandler()->ProcessEvent(toggle);
  EXPECT_TRUE(frame->Panes().GetPane(kSendPaneName).IsShown());
  // The session's port is offered; the closed port leaves sending disabled.
  EXPECT_EQ(dlg->PortBox()->GetValue(), L"COM1");
  EXPECT_EQ(dlg->OpenButton()->GetLabel(), L"Open");
  EXPECT_FALSE(dlg->SendButton()->IsEnabled());
  EXPECT_FALSE(dlg->SendFileButton()->IsEnabled());

  // A device change fills the port list again and keeps what the box shows.
  dlg->PortBox()->ChangeValue(L"COM7");
  dlg->OnDeviceChange(0x8000);
  ASSERT_EQ(dlg->PortBox()->GetCount(), 2u);
  EXPECT_EQ(dlg->PortBox()->GetString(0), L"COM1");
  EXPECT_EQ(dlg->PortBox()->GetString(1), L"COM2");
  EXPECT_EQ(dlg->PortBox()->GetValue(), L"COM7");
  EXPECT_TRUE(dlg->PortBox()->IsEnabled());

  // A port that another program holds, and one that is not there.
  dlg->PortBox()->ChangeValue(L"COM1");
  {
    platform::SocketDeviceIo io(paths::HostSocket());
    platform::IDeviceIo::Handle held = platform::IDeviceIo::kInvalidHandle;
    ASSERT_EQ(io.Open(L"\\\\.\\COM1", held), platform::ERROR_SUCCESS);
    dlg->OnOpenClose();
    io.Close(held);
    EXPECT_FALSE(dlg->IsPortOpen());
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(statusTexts.back(), L"The selected port is being used by another software.");
    dlg->PortBox()->ChangeValue(L"COM9");
    dlg->OnOpenClose();
    EXPECT_EQ(statusTexts.back(), L"The selected port does not exist.");
    EXPECT_EQ(dlg->OpenButton()->GetLabel(), L"Open");
  }

  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HexReader(5);
  ASSERT_TRUE(WaitForReader());
  std::string line;
  EXPECT_EQ(dlg->OpenButton()->GetLabel(), L"Close");
  EXPECT_TRUE(dlg->SendButton()->IsEnabled());
  EXPECT_FALSE(dlg->PortBox()->IsEnabled());
  EXPECT_EQ(dlg->BaudBox()->GetValue(), L"19200");

  // "AT" with the after string "#0D" and CR/LF escapes: AT and a carriage return.
  GetSettings().MixedMode = 1;
  GetSettings().sdAfter = true;
  GetSettings().sdAfterStr = L"#0D";
  dlg->DataBox()->Edit().SetContent(L"AT");
  dlg->OnSend();
  EXPECT_EQ(dlg->DataBox()->Edit().GetValue(), L"");
  ASSERT_GE(dlg->DataBox()->GetCount(), 1u);
  EXPECT_EQ(dlg->DataBox()->GetString(0), L"Str: AT");
  // Two bytes typed in hex.
  dlg->SetMode(kSendHex);
  EXPECT_TRUE(dlg->ModeButton(kSendHex)->GetValue());
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  for (wchar_t ch : std::wstring(L"fe01")) edit.Model().OnChar(ch);
  edit.ShowModel();
  EXPECT_EQ(edit.GetValue(), L"fe 01 ");
  dlg->OnSend();
  EXPECT_EQ(dlg->DataBox()->GetString(0), L"Hex: fe 01 ");

  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "41540dfe01");
  EXPECT_EQ(reader->Wait(), 0);

  // The session on COM1 shows the baud request and both writes with their data.
  const std::vector<std::uint8_t> baud19200{0x00, 0x4B, 0x00, 0x00};
  EXPECT_TRUE(PumpUntil([&] {
    const std::vector<IrpRecordPtr> rows = RowsNow();
    return HasRequest(rows, kvproto::kMajorDeviceControl, IOCTL_SERIAL_SET_BAUD_RATE, baud19200) &&
           HasRequest(rows, kvproto::kMajorWrite, 0, {0x41, 0x54, 0x0D}) &&
           HasRequest(rows, kvproto::kMajorWrite, 0, {0xFE, 0x01});
  })) << RowsNow().size()
      << " rows";

  dlg->OnOpenClose();
  EXPECT_FALSE(dlg->IsPortOpen());
  EXPECT_EQ(dlg->OpenButton()->GetLabel(), L"Open");
}

TEST_F(SendTerminalTest, SendsAMegabyteFileUnchangedWhileTheWindowAnswers) {
  ASSERT_NE(MonitorCom1(), nullptr);
  const std::filesystem::path file = m_dir / "megabyte.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::uint32_t x = 12345;
    for (int i = 0; i < 1000000; ++i) {
      x = x * 1103515245u + 12345u;
      out.put(static_cast<char>(x >> 16));
    }
  }
  const std::string expected = FileHash(file);
  ASSERT_EQ(expected.size(), 64u);

  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HashReader(1000000);
  ASSERT_TRUE(WaitForReader());
  std::string line;
  dlg->GetHooks().chooseFile = [&](std::wstring& path) {
    path = file.wstring();
    return true;
  };
  int maxProgress = 0;
  // The bar counts every transfer its program ran, earlier tests' included.
  const int endsBefore = dlg->TransferEnds();
  dlg->OnSendFile();
  ASSERT_TRUE(dlg->SendingFile());
  EXPECT_EQ(dlg->SendFileButton()->GetLabel(), L"Cancel");
  EXPECT_TRUE(dlg->SendFileButton()->IsEnabled());
  EXPECT_TRUE(dlg->Progress()->IsShown());
  EXPECT_FALSE(dlg->DataBox()->IsShown());
  EXPECT_FALSE(dlg->SendButton()->IsEnabled());
  // During the transfer the window goes on handling posted events: a transfer
  // that held the window would answer them only once it had ended.
  int answeredWhileSending = 0;
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (dlg->SendingFile() && std::chrono::steady_clock::now() < deadline) {
    bool handled = false;
    bool sending = false;
    frame->CallAfter([&] {
      handled = true;
      sending = dlg->SendingFile();
    });
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    if (sending) ++answeredWhileSending;
    maxProgress = std::max(maxProgress, dlg->Progress()->GetValue());
  }
  ASSERT_FALSE(dlg->SendingFile()) << "the transfer did not end; progress " << dlg->Progress()->GetValue();
  EXPECT_GT(answeredWhileSending, 0);
  EXPECT_EQ(dlg->TransferEnds(), endsBefore + 1);
  EXPECT_EQ(std::max(maxProgress, dlg->Progress()->GetValue()), 100);
  EXPECT_EQ(dlg->SendFileButton()->GetLabel(), L"Send file");
  EXPECT_TRUE(dlg->DataBox()->IsShown());
  EXPECT_TRUE(dlg->SendButton()->IsEnabled());
  ASSERT_TRUE(reader->ReadLine(line, 90s));
  EXPECT_EQ(line, "1000000 " + expected);
}

TEST_F(SendTerminalTest, SendsAFileWhoseNameIsNotAscii) {
  // The name as the file dialog gives it, and the file under its UTF-8 bytes.
  const std::wstring name = L"\u00e9t\u00e9 \u20ac.txt";
  const std::wstring path = text::FromUtf8(m_dir.string()) + L"/" + name;
  {
    std::ofstream out(m_dir.string() + "/" + text::ToUtf8(name), std::ios::binary);
    out << "caf\xc3\xa9!";
  }
  ASSERT_NE(MonitorCom1(), nullptr);
  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HexReader(6);
  ASSERT_TRUE(WaitForReader());
  dlg->GetHooks().chooseFile = [&](std::wstring& chosen) {
    chosen = path;
    return true;
  };
  const int endsBefore = dlg->TransferEnds();
  dlg->OnSendFile();
  ASSERT_TRUE(PumpUntil([&] { return !dlg->SendingFile(); }));
  EXPECT_EQ(dlg->TransferEnds(), endsBefore + 1);
  std::string line;
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "636166c3a921");
}

TEST_F(SendTerminalTest, LoopSendsTheBoxAtItsIntervalAndKeepsItsText) {
  ASSERT_NE(MonitorCom1(), nullptr);
  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HexReader(12);
  ASSERT_TRUE(WaitForReader());
  GetSettings().MixedMode = 0;
  GetSettings().sdBefore = false;
  GetSettings().sdAfter = false;
  std::vector<std::wstring> prompts;
  dlg->GetHooks().prompt = [&](const std::wstring& text) { prompts.push_back(text); };
  dlg->SetMode(kSendString);
  dlg->DataBox()->Edit().SetContent(L"ping");
  // Below the shortest interval: raised to 50 ms.
  dlg->IntervalEdit()->ChangeValue(L"20");
  dlg->OnLoop();
  ASSERT_TRUE(dlg->Looping());
  EXPECT_EQ(dlg->LoopButton()->GetLabel(), L"Stop loop");
  EXPECT_EQ(dlg->IntervalEdit()->GetValue(), L"50");
  EXPECT_FALSE(dlg->SendButton()->IsEnabled());
  EXPECT_FALSE(dlg->DataBox()->IsEnabled());
  std::string line;
  // The reader's line comes once three sends have arrived, on the loop's timer.
  bool got = false;
  std::atomic<bool> done{false};
  std::thread wait([&] {
    got = reader->ReadLine(line);
    done = true;
  });
  const bool ended = PumpUntil([&] { return done.load(); });
  wait.join();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(got);
  EXPECT_EQ(line, "70696e6770696e6770696e67");
  dlg->OnLoop();
  EXPECT_FALSE(dlg->Looping());
  EXPECT_EQ(dlg->LoopButton()->GetLabel(), L"Start loop");
  EXPECT_TRUE(dlg->SendButton()->IsEnabled());
  // The looped text is in the history once and stays in the box.
  EXPECT_EQ(dlg->DataBox()->Edit().GetValue(), L"ping");
  int entries = 0;
  for (unsigned i = 0; i < dlg->DataBox()->GetCount(); ++i) entries += dlg->DataBox()->GetString(i) == L"Str: ping";
  EXPECT_EQ(entries, 1);
  // A text that is no whole number keeps the interval, after the prompt.
  dlg->IntervalEdit()->ChangeValue(L"abc");
  dlg->OnLoop();
  EXPECT_EQ(prompts, std::vector<std::wstring>{L"Please enter an integer."});
  EXPECT_EQ(dlg->IntervalEdit()->GetValue(), L"50");
  dlg->OnLoop();
  EXPECT_FALSE(dlg->Looping());
}

TEST_F(SendTerminalTest, TheIntervalSpinStepsFromTheTypedInterval) {
  OpenCom1At19200();
  // Typed into the edit (SetValue reports the change as typing does).
  dlg->IntervalEdit()->SetValue(L"500");
  // One click on the spin's up arrow: it moves one step and says where it is.
  wxSpinButton* spin = dlg->IntervalSpin();
  spin->SetValue(spin->GetValue() + 1);
  wxSpinEvent click(wxEVT_SPIN, spin->GetId());
  click.SetEventObject(spin);
  click.SetPosition(spin->GetValue());
  spin->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(dlg->IntervalEdit()->GetValue(), L"501");
  dlg->OnOpenClose();
}

// Enter typed into the data box presses Send, the bar's default button, as
// in a dialog; a focused button takes Enter itself; with the port closed Enter
// sends nothing; Escape leaves the box as it is.
TEST_F(SendTerminalTest, EnterInTheDataBoxSendsItAndEscapeLeavesIt) {
  ASSERT_NE(MonitorCom1(), nullptr);
  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HexReader(2);
  ASSERT_TRUE(WaitForReader());
  GetSettings().sdBefore = false;
  GetSettings().sdAfter = false;
  dlg->SetMode(kSendString);
  frame->Raise();
  ASSERT_TRUE(PumpUntil([&] { return x11test::FocusTopLevel(frame->GetTitle().utf8_string()); }));
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  edit.SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
  wxUIActionSimulator keys;
  keys.Text("hi");
  ASSERT_TRUE(PumpUntil([&] { return edit.GetValue() == L"hi"; })) << edit.GetValue();
  keys.Char(WXK_ESCAPE);
  for (int i = 0; i < 10; ++i) PumpOnce();
  EXPECT_EQ(edit.GetValue(), L"hi");
  keys.Char(WXK_RETURN);
  EXPECT_TRUE(PumpUntil([&] { return edit.GetValue().empty(); })) << "Enter did not send";
  ASSERT_GE(dlg->DataBox()->GetCount(), 1u);
  EXPECT_EQ(dlg->DataBox()->GetString(0), L"Str: hi");
  std::string line;
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "6869");
  EXPECT_EQ(reader->Wait(), 0);

  // With the port closed, Send is off and Enter leaves the box alone.
  dlg->OnOpenClose();
  ASSERT_FALSE(dlg->IsPortOpen());
  const unsigned entries = dlg->DataBox()->GetCount();
  edit.SetFocus();
  edit.ChangeValue(L"kept");
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == &edit; }));
  keys.Char(WXK_RETURN);
  for (int i = 0; i < 10; ++i) PumpOnce();
  EXPECT_EQ(edit.GetValue(), L"kept");
  EXPECT_EQ(dlg->DataBox()->GetCount(), entries);
  edit.ChangeValue(L"");

  // Tab from the port box goes through the line boxes to Open, never to the
  // "Port:" label.
  dlg->PortBox()->SetFocus();
  ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == dlg->PortBox(); }));
  std::vector<wxWindow*> reached;
  for (int i = 0; i < 12; ++i) {
    keys.Char(WXK_TAB);
    for (int k = 0; k < 10; ++k) PumpOnce();
    reached.push_back(wxWindow::FindFocus());
  }
  const auto was = [&](wxWindow* w) { return std::find(reached.begin(), reached.end(), w) != reached.end(); };
  EXPECT_TRUE(was(dlg->BaudBox()));
  EXPECT_TRUE(was(dlg->OpenButton()));
  EXPECT_FALSE(was(dlg->FindWindow(res::IDC_SEND_PORT_LABEL))) << "the label took the keyboard";
}

TEST_F(SendTerminalTest, TextPutIntoTheHexBoxPastItsKeysIsTakenAsDigits) {
  ASSERT_NE(MonitorCom1(), nullptr);
  OpenCom1At19200();
  std::unique_ptr<hosttest::Peer> reader = HexReader(3);
  ASSERT_TRUE(WaitForReader());
  dlg->SetMode(kSendHex);
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  for (wchar_t ch : std::wstring(L"41")) edit.Model().OnChar(ch);
  edit.ShowModel();
  // Text that reaches the box without a key or the clipboard's paste: the
  // selection pasted with the middle button, or text dropped on it.
  edit.SetInsertionPointEnd();
  edit.WriteText(L"42 4x3");
  EXPECT_EQ(edit.GetValue(), L"41 42 43 ");
  dlg->OnSend();
  std::string line;
  ASSERT_TRUE(reader->ReadLine(line));
  EXPECT_EQ(line, "414243");
  ASSERT_GE(dlg->DataBox()->GetCount(), 1u);
  EXPECT_EQ(dlg->DataBox()->GetString(0), L"Hex: 41 42 43 ");
}

// Puts `text` on the clipboard and pastes it into `edit` as the edit's own
// key and menu do.
void PasteFromClipboard(MaskedControls::CMaskEdit& edit, const std::wstring& text) {
  {
    wxClipboardLocker lock;
    ASSERT_FALSE(!lock);
    ASSERT_TRUE(wxTheClipboard->SetData(new wxTextDataObject(text)));
  }
  wxClipboardTextEvent paste(wxEVT_TEXT_PASTE, edit.GetId());
  paste.SetEventObject(&edit);
  edit.GetEventHandler()->ProcessEvent(paste);
}

TEST_F(SendTerminalTest, APastePastTheDataBoxsLimitKeepsWhatFitsAndTellsTheUser) {
  dlg->SetMode(kSendString);
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  edit.SetContent(L"");
  const std::size_t given = MaskedControls::kMaxTextLength + 4465;
  std::wstring text(given, L'q');
  text.replace(0, 5, L"head:");
  statusTexts.clear();
  ASSERT_NO_FATAL_FAILURE(PasteFromClipboard(edit, text));
  EXPECT_EQ(edit.GetValue().length(), MaskedControls::kMaxTextLength);
  EXPECT_TRUE(edit.GetValue().ToStdWstring() == text.substr(0, MaskedControls::kMaxTextLength));
  EXPECT_TRUE(edit.Model().Text() == text.substr(0, MaskedControls::kMaxTextLength));
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back(), L"Only 65534 of 69999 characters were pasted.");
  edit.SetContent(L"");
}

// A text longer than the data box holds, with a head to tell where it was cut.
std::wstring LongText(std::size_t size, wchar_t fill) {
  std::wstring text(size, fill);
  text.replace(0, 5, L"head:");
  return text;
}

// The middle button pastes the primary selection where it is clicked; past the
// box's limit it keeps what fits and says so, as the keyboard's paste does.
TEST_F(SendTerminalTest, AMiddleClickPastePastTheLimitKeepsWhatFitsAndTellsTheUser) {
  dlg->SetMode(kSendString);
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  edit.SetContent(L"");
  // The box takes input only while the port is open; the click needs no port.
  const bool enabled = dlg->DataBox()->IsEnabled();
  dlg->DataBox()->Enable();
  const std::wstring text = LongText(MaskedControls::kMaxTextLength + 4465, L'm');
  {
    wxClipboardLocker lock;
    ASSERT_FALSE(!lock);
    wxTheClipboard->UsePrimarySelection(true);
    const bool set = wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->UsePrimarySelection(false);
    ASSERT_TRUE(set);
  }
  frame->Raise();
  for (int i = 0; i < 5; ++i) PumpOnce();
  statusTexts.clear();
  wxUIActionSimulator mouse;
  mouse.MouseMove(edit.ClientToScreen(wxPoint(8, edit.GetClientSize().y / 2)));
  for (int i = 0; i < 5; ++i) PumpOnce();
  mouse.MouseClick(wxMOUSE_BTN_MIDDLE);
  EXPECT_TRUE(PumpUntil([&] { return !edit.GetValue().empty() && !statusTexts.empty(); }))
      << edit.GetValue().length() << " characters, " << statusTexts.size() << " status texts";
  EXPECT_EQ(edit.GetValue().length(), MaskedControls::kMaxTextLength);
  EXPECT_TRUE(edit.GetValue().ToStdWstring() == text.substr(0, MaskedControls::kMaxTextLength));
  EXPECT_TRUE(edit.Model().Text() == text.substr(0, MaskedControls::kMaxTextLength));
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back(), L"Only 65534 of 69999 characters were pasted.");
  edit.SetContent(L"");
  dlg->DataBox()->Enable(enabled);
  // The toolkit keeps the selection's data until it is cleared.
  wxClipboardLocker lock;
  wxTheClipboard->UsePrimarySelection(true);
  wxTheClipboard->Clear();
  wxTheClipboard->UsePrimarySelection(false);
}

// Text that the toolkit's edit inserts itself (a drop, the middle button's
// paste) in either kind of mode: what fits is kept, the rest is told.
TEST_F(SendTerminalTest, TextInsertedPastTheLimitKeepsWhatFitsAndTellsTheUser) {
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  // String mode: inserted at its place, after "ab".
  dlg->SetMode(kSendString);
  edit.SetContent(L"abcd");
  statusTexts.clear();
  edit.SetInsertionPoint(2);
  const std::wstring text = LongText(MaskedControls::kMaxTextLength, L'd');
  edit.WriteText(text);
  EXPECT_TRUE(PumpUntil([&] { return !statusTexts.empty(); }));
  const std::wstring expected = L"ab" + text.substr(0, MaskedControls::kMaxTextLength - 4) + L"cd";
  EXPECT_EQ(edit.GetValue().length(), MaskedControls::kMaxTextLength);
  EXPECT_TRUE(edit.GetValue().ToStdWstring() == expected);
  EXPECT_TRUE(edit.Model().Text() == expected);
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back(), L"Only 65530 of 65534 characters were pasted.");
  // Hex mode: the digits that fit; a group is two digits and a blank.
  dlg->SetMode(kSendHex);
  statusTexts.clear();
  edit.SetInsertionPointEnd();
  edit.WriteText(std::wstring(70000, L'a'));
  EXPECT_TRUE(PumpUntil([&] { return !statusTexts.empty(); }));
  EXPECT_EQ(edit.GetValue().length(), 65534u / 3 * 3);
  EXPECT_TRUE(edit.Model().Text() == edit.GetValue().ToStdWstring());
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back(), L"Only 43688 of 70000 characters were pasted.");
  dlg->SetMode(kSendString);
}

// The toolkit's edit holds 65534 bytes of UTF-8: a paste of characters that
// take two bytes each keeps the half of that and says so, and what the box
// shows is what the model holds and sends.
TEST_F(SendTerminalTest, APasteOfWideCharactersKeepsWhatTheBoxHolds) {
  dlg->SetMode(kSendString);
  MaskedControls::CMaskEdit& edit = dlg->DataBox()->Edit();
  edit.SetContent(L"");
  const std::wstring text(40000, L'\u00e9');
  statusTexts.clear();
  ASSERT_NO_FATAL_FAILURE(PasteFromClipboard(edit, text));
  EXPECT_EQ(edit.GetValue().length(), 32767u);
  EXPECT_TRUE(edit.Model().Text() == edit.GetValue().ToStdWstring());
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back(), L"Only 32767 of 40000 characters were pasted.");
  edit.SetContent(L"");
}

TEST_F(SendTerminalTest, AFileTransferEndsWhenThePortsDeviceGoesAway) {
  // A far side that nobody reads, so that the transfer stalls on it.
  programtest::SocatPtys ptys = programtest::StartSocatPtys();
  ASSERT_TRUE(ptys.started);
  std::unique_ptr<hosttest::Peer>& socat = ptys.socat;
  const bool opened = OpenCom5On(ptys);
  if (!opened) ForgetCom5(ptys);
  ASSERT_TRUE(opened);

  const std::filesystem::path file = m_dir / "large.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(65536, 'k');
    for (int i = 0; i < 64; ++i) out << block;
  }
  dlg->GetHooks().chooseFile = [&](std::wstring& path) {
    path = file.wstring();
    return true;
  };
  const int endsBefore = dlg->TransferEnds();
  dlg->OnSendFile();
  EXPECT_TRUE(dlg->SendingFile());
  // The device goes while the transfer waits on it.
  socat->Terminate();
  socat->Wait();
  const bool ended = PumpUntil([&] { return !dlg->SendingFile(); });
  EXPECT_TRUE(ended) << "the transfer goes on to a port that is gone";
  EXPECT_EQ(dlg->TransferEnds(), endsBefore + 1);
  EXPECT_EQ(dlg->SendFileButton()->GetLabel(), L"Send file");
  EXPECT_TRUE(dlg->DataBox()->IsShown());
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back().rfind(L"Only ", 0), 0u) << text::ToUtf8(statusTexts.back());
  EXPECT_NE(statusTexts.back().find(L" of 4194304 bytes were sent."), std::wstring::npos)
      << text::ToUtf8(statusTexts.back());
  if (dlg->SendingFile()) dlg->OnSendFile();
  dlg->OnOpenClose();
  EXPECT_FALSE(dlg->IsPortOpen());
  ForgetCom5(ptys);
}

TEST_F(SendTerminalTest, LoopSendingStopsOnceWhenThePortsDeviceGoesAway) {
  programtest::SocatPtys ptys = programtest::StartSocatPtys();
  ASSERT_TRUE(ptys.started);
  const bool opened = OpenCom5On(ptys);
  if (!opened) ForgetCom5(ptys);
  ASSERT_TRUE(opened);
  GetSettings().MixedMode = 0;
  GetSettings().sdBefore = false;
  GetSettings().sdAfter = false;
  dlg->SetMode(kSendString);
  dlg->DataBox()->Edit().SetContent(L"ping");
  dlg->IntervalEdit()->ChangeValue(L"50");
  dlg->OnLoop();
  EXPECT_TRUE(dlg->Looping());
  // The device goes while the loop sends to it.
  ptys.socat->Terminate();
  ptys.socat->Wait();
  const bool stopped = PumpUntil([&] { return !dlg->Looping(); });
  EXPECT_TRUE(stopped) << "the loop goes on sending to a port that is gone";
  EXPECT_EQ(dlg->LoopButton()->GetLabel(), L"Start loop");
  EXPECT_TRUE(dlg->SendButton()->IsEnabled());
  EXPECT_TRUE(dlg->DataBox()->IsEnabled());
  EXPECT_TRUE(dlg->IntervalEdit()->IsEnabled());
  EXPECT_EQ(dlg->DataBox()->Edit().GetValue(), L"ping");
  ASSERT_FALSE(statusTexts.empty());
  EXPECT_EQ(statusTexts.back().rfind(L"Only ", 0), 0u) << text::ToUtf8(statusTexts.back());
  EXPECT_NE(statusTexts.back().find(L" of 4 bytes were sent."), std::wstring::npos) << text::ToUtf8(statusTexts.back());
  // Told once: ten more intervals pass without another word.
  const std::size_t told = statusTexts.size();
  const auto quietUntil = std::chrono::steady_clock::now() + 500ms;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= quietUntil; });
  EXPECT_EQ(statusTexts.size(), told) << text::ToUtf8(statusTexts.back());
  EXPECT_FALSE(dlg->Looping());
  dlg->OnOpenClose();
  EXPECT_FALSE(dlg->IsPortOpen());
  ForgetCom5(ptys);
}

// Every control of the dialog lies inside its client area, no two shown
// controls overlap, and the content needs no scroll bar.
void ExpectAllControlsShown(CTerminalBarDlg& dlg, const std::string& where) {
  const wxSize client = dlg.GetClientSize();
  const wxSize content = dlg.GetVirtualSize();
  EXPECT_LE(content.y, client.y) << where << ": a vertical scroll bar stands in for the controls";
  EXPECT_LE(content.x, client.x) << where << ": a horizontal scroll bar stands in for the controls";
  std::vector<wxWindow*> shown;
  for (wxWindow* control : dlg.GetChildren()) {
    if (!control->IsShown()) continue;
    const wxRect rect = control->GetRect();
    EXPECT_TRUE(wxRect(wxPoint(0, 0), client).Contains(rect))
        << where << ": " << control->GetId() << " \"" << control->GetLabel() << "\" at " << rect.x << "," << rect.y
        << " " << rect.width << "x" << rect.height << " in " << client.x << "x" << client.y;
    for (wxWindow* other : shown) {
      EXPECT_FALSE(rect.Intersects(other->GetRect()))
          << where << ": " << control->GetId() << " \"" << control->GetLabel() << "\" covers " << other->GetId()
          << " \"" << other->GetLabel() << "\"";
    }
    shown.push_back(control);
  }
}

// A docking pane shows all its controls: as the frame docks it, and at the
// width it comes with.
TEST_F(SendTerminalTest, ThePaneShowsEveryControlWhereItIsDocked) {
  CTerminalBar* bar = frame->SendBar();
  frame->Panes().Update();
  for (int i = 0; i < 5; ++i) PumpOnce();
  const wxSize docked = bar->GetSize();
  EXPECT_GE(docked.y, dlg->ContentSize().y + 2);
  ExpectAllControlsShown(*dlg, "docked");
  bar->SetSize(kSendPaneWidth, std::max(kSendPaneHeight, bar->LeastSize().y));
  for (int i = 0; i < 5; ++i) PumpOnce();
  ASSERT_EQ(dlg->GetSize().x, kSendPaneWidth - 2);
  ExpectAllControlsShown(*dlg, "600 wide");
  // Floating, in a window of its own at the pane's size, and docked again.
  frame->Panes().GetPane(kSendPaneName).Float();
  frame->Panes().Update();
  for (int i = 0; i < 10; ++i) PumpOnce();
  EXPECT_NE(bar->GetParent(), frame);
  ExpectAllControlsShown(*dlg, "floating");
  frame->Panes().GetPane(kSendPaneName).Dock();
  frame->Panes().Update();
  for (int i = 0; i < 10; ++i) PumpOnce();
  EXPECT_TRUE(frame->Panes().GetPane(kSendPaneName).IsDocked());
  ExpectAllControlsShown(*dlg, "docked again");
}

// A layout stored by a build whose pane had no least size, with the pane's
// dock made low: the pane comes back with room for its controls.
TEST_F(SendTerminalTest, AStoredLayoutDoesNotMakeThePaneLowerThanItsControls) {
  frame->SaveWindowPlacement();
  std::wstring stored;
  {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    stored = key.GetString(kMainFrameValue);
  }
  std::wstring old = stored;
  // The send pane's least height, and the bottom dock's height.
  const std::wstring paneName = std::wstring(L"name=") + kSendPaneName + L";";
  const std::size_t pane = old.find(paneName);
  ASSERT_NE(pane, std::wstring::npos) << text::ToUtf8(old);
  const std::size_t minh = old.find(L"minh=", pane);
  ASSERT_NE(minh, std::wstring::npos);
  old.replace(minh, old.find(L';', minh) - minh, L"minh=-1");
  const std::size_t dock = old.find(L"dock_size(3,");
  ASSERT_NE(dock, std::wstring::npos) << text::ToUtf8(old);
  const std::size_t equals = old.find(L'=', dock);
  old.replace(equals + 1, old.find_first_of(L"|\"", equals) - equals - 1, L"120");
  {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    key.SetString(kMainFrameValue, old);
  }
  frame->LoadWindowPlacement();
  for (int i = 0; i < 10; ++i) PumpOnce();
  EXPECT_GE(frame->SendBar()->GetSize().y, dlg->ContentSize().y + 2);
  ExpectAllControlsShown(*dlg, "stored layout");
  {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    key.SetString(kMainFrameValue, stored);
  }
  frame->LoadWindowPlacement();
  for (int i = 0; i < 10; ++i) PumpOnce();
}

// Last in this binary: it closes the main window.
TEST_F(SendTerminalTest, ZClosingTheMainWindowMidTransferStopsAndJoinsTheSender) {
  const std::filesystem::path file = m_dir / "large.bin";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(65536, 'k');
    for (int i = 0; i < 64; ++i) out << block;
  }
  // COM2 is held and nobody reads it: once its front is full the transfer
  // waits, and stays in progress.
  const int holder = ::open(Front("COM2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{holder};
  OpenCom1At19200();
  dlg->GetHooks().chooseFile = [&](std::wstring& path) {
    path = file.wstring();
    return true;
  };
  const std::size_t portThreads = ThreadCount(CComPort::kEventThreadName);
  EXPECT_GE(portThreads, 1u);
  dlg->OnSendFile();
  ASSERT_TRUE(dlg->SendingFile());
  ASSERT_TRUE(PumpUntil([&] { return dlg->Progress()->GetValue() > 0; }));
  EXPECT_EQ(ThreadCount(CFileSender::kThreadName), 1u)
      << "sending " << dlg->SendingFile() << ", at " << dlg->Progress()->GetValue() << "%, status "
      << (statusTexts.empty() ? std::string() : text::ToUtf8(statusTexts.back()));
  frame->Close(true);
  ASSERT_TRUE(PumpUntil([&] { return app->MainFrame() == nullptr; }));
  // The sender's thread and the port's event thread have ended with the pane.
  EXPECT_EQ(ThreadCount(CFileSender::kThreadName), 0u);
  EXPECT_EQ(ThreadCount(CComPort::kEventThreadName), portThreads - 1);
  // The pane kept its line settings.
  CRegistry key(win::HKEY_CURRENT_USER, kSendSettingsKey);
  EXPECT_EQ(key.GetString(kSendDialogValue), L"19200,N,8,1");
}

}  // namespace
