// Session files in the running program (Xvfb under CTest), as a user meets
// them: a large session opened, looked through, found in, saved again and
// reopened; broken files, folders and pipes opened; loads and saves stopped
// by a quit; saves that cannot be made; the recent-file list and the save
// question on close. What the program holds is read through its windows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/listctrl.h>

#include "app/document.h"
#include "app/irp_store.h"
#include "app/messages.h"
#include "app/settings.h"
#include "bench/session_mix.h"
#include "platform/text.h"
#include "program/tests/in_process_program.h"
#include "program/tests/table_rows.h"
#include "resources/resource.h"
#include "ui/child_frame.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/recent_files.h"
#include "ui/session_document.h"
#include "ui/session_view.h"
#include "ui/status_event.h"
#include "views/view_base.h"

namespace {

using programtest::PumpOnce;
using programtest::PumpUntil;

// Paths as the program takes them, whatever the locale: their bytes are UTF-8.
std::wstring Wide(const std::filesystem::path& path) { return text::FromNative(path.native()); }

std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A session file of `count` records of the benchmark mix on COM1 and COM12,
// the last one commented "needle"; `viewFlags` names the views it opens with.
bool MakeSessionFile(const std::filesystem::path& file, std::size_t count, std::uint8_t viewFlags) {
  IrpStore store;
  store.SetCapacity(0);
  store.m_portList = L"COM12;COM1";
  store.m_viewFlags = viewFlags;
  for (std::size_t i = 0; i < count; ++i) {
    IrpRecordPtr record = benchmix::MixRecord(i);
    if (i + 1 == count) record->comment = L"needle";
    store.Add(record);
  }
  return store.Save(Wide(file));
}

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY is not set)";
    std::string failure;
    ASSERT_TRUE(programtest::StartInProcessProgram(failure)) << failure;
    app = &KestrovaApp();
    frame = app->MainFrame();
    ASSERT_NE(frame, nullptr);
    app->m_dialogs.message = [this](const std::wstring& text, const std::wstring&, MessageButtons, MessageIcon) {
      messages.push_back(text);
      return answer;
    };
    for (int i = 0; i < 5 && app->Session() == nullptr; ++i) PumpOnce();
    char pattern[] = "/tmp/kvx-session-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    countLine = GetSettings().CountLine;
    GetSettings().CountLine = -1;
  }
  void TearDown() override {
    if (app == nullptr) return;
    app->m_dialogs = {};
    app->m_dialogs.message = [](const std::wstring&, const std::wstring&, MessageButtons, MessageIcon) {
      return MessageAnswer::No;
    };
    // The next test starts from a session of its own, this one's dropped.
    SessionParams params;
    params.ports = L"COM1";
    params.views[ViewTable].enabled = 1;
    app->OpenSession(std::nullopt, params);
    app->m_dialogs = {};
    GetSettings().CountLine = countLine;
    std::error_code error;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(folder, error);
  }

  CKestrovaDoc& Doc() { return app->Session()->Doc(); }
  CSessionView* View(ViewKind kind) {
    CSessionDocument* session = app->Session();
    return session != nullptr ? session->FindView(kind) : nullptr;
  }
  wxListCtrl* TableList() {
    CSessionView* view = View(ViewTable);
    return view != nullptr ? dynamic_cast<wxListCtrl*>(tabletest::TableList(*view)) : nullptr;
  }
  std::vector<IrpRecordPtr> TableRows() {
    CSessionView* view = View(ViewTable);
    return view != nullptr && tabletest::HasTableWindow(view) ? tabletest::Rows(*view) : std::vector<IrpRecordPtr>{};
  }
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    frame->GetEventHandler()->ProcessEvent(event);
  }
  void AnswerSavePath(const std::filesystem::path& file) {
    app->m_dialogs.savePath = [file](const std::wstring&, const std::wstring&, std::wstring& path) {
      path = Wide(file);
      return true;
    };
  }
  // Opens `file` as the recent-file list and the shell do; the table shows it.
  CSessionDocument* Open(const std::filesystem::path& file) {
    CSessionDocument* opened = app->OpenDocumentFile(Wide(file));
    if (opened == nullptr) return nullptr;
    PumpUntil([&] { return TableList() != nullptr; });
    return opened;
  }
  // A quit as soon as a load shows progress.
  void QuitAtProgress(const std::wstring& text) {
    static std::wstring quitAt;
    static CMainFrame* bound = nullptr;
    quitAt = text;
    if (bound == frame) return;
    bound = frame;
    frame->Bind(EVT_KV_STATUS, [](CStatusEvent& event) {
      event.Skip();
      if (event.m_kind == CStatusEvent::Kind::Progress && !quitAt.empty() && event.m_text.rfind(quitAt, 0) == 0) {
        quitAt.clear();
        ProgramQuitRequested() = true;
      }
    });
  }
  std::vector<std::filesystem::path> FolderEntries() {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry.path().filename());
    return entries;
  }

  CKestrovaApp* app = nullptr;
  CMainFrame* frame = nullptr;
  std::filesystem::path folder;
  std::vector<std::wstring> messages;
  MessageAnswer answer = MessageAnswer::No;
  int countLine = -1;
};

int SelectedRow(wxListCtrl& list) {
  return static_cast<int>(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

TEST_F(SessionFileTest, ALargeSessionFillsItsViewsIsFoundInAndSavesToTheSameBytes) {
  const std::size_t count = std::getenv("KVX_TRIAL_RECORDS") ? std::stoul(std::getenv("KVX_TRIAL_RECORDS")) : 200000;
  const std::filesystem::path file = folder / "large.kvx";
  ASSERT_TRUE(MakeSessionFile(file, count, 0x1F));
  ASSERT_NE(Open(file), nullptr);
  EXPECT_TRUE(messages.empty());
  ASSERT_TRUE(PumpUntil([&] { return TableList() != nullptr && TableList()->GetItemCount() == int(count); }))
      << (TableList() ? TableList()->GetItemCount() : -1);
  for (ViewKind kind : {ViewTable, ViewLine, ViewDump, ViewTerminal, ViewModbus})
    EXPECT_NE(View(kind), nullptr) << kind;
  EXPECT_EQ(Doc().Store().Size(), count);
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(frame->GetTitle(), L"large.kvx - Kestrova");

  wxListCtrl& list = *TableList();
  list.EnsureVisible(count - 1);
  list.SetItemState(count - 1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                    wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  for (int i = 0; i < 5; ++i) PumpOnce();
  EXPECT_EQ(SelectedRow(list), int(count - 1));
  const std::vector<IrpRecordPtr> rows = TableRows();
  ASSERT_EQ(rows.size(), count);
  EXPECT_EQ(rows.back()->comment, L"needle");
  EXPECT_EQ(rows.back()->number, count - 1);

  // Find from the first row reaches the last.
  list.SetItemState(count - 1, 0, wxLIST_STATE_SELECTED);
  list.SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  Doc().GetFindOptions() = FindOptions{L"needle"};
  auto* table = dynamic_cast<CKvxView*>(View(ViewTable)->Operations());
  ASSERT_NE(table, nullptr);
  table->OnEditFindNext();
  EXPECT_TRUE(PumpUntil([&] { return SelectedRow(list) == int(count - 1); })) << SelectedRow(list);

  // Save As and open again: the same bytes, the same records.
  const std::filesystem::path copy = folder / "copy of the session é 名";
  AnswerSavePath(copy);
  Command(res::ID_FILE_SAVE_AS);
  const std::filesystem::path saved = folder / "copy of the session é 名.kvx";
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Doc().GetPathName(), Wide(saved));
  EXPECT_TRUE(Bytes(file) == Bytes(saved));
  ASSERT_NE(Open(saved), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return TableList() != nullptr && TableList()->GetItemCount() == int(count); }));
  EXPECT_EQ(Doc().Store().Size(), count);
  EXPECT_EQ(TableRows().back()->comment, L"needle");
}

// Broken files and paths that are no files: "Cannot open file", then the
// session goes on with the records read before the fault, without a hang.
TEST_F(SessionFileTest, ABrokenSessionFileIsToldAndTheRecordsBeforeTheFaultStay) {
  const std::filesystem::path good = folder / "good.kvx";
  ASSERT_TRUE(MakeSessionFile(good, 10, 0x01));
  const std::string bytes = Bytes(good);
  // 48 + 2N header bytes; each record of the mix holds 56 + D + 2S bytes.
  constexpr std::size_t kHeader = 48 + 2 * 10;
  const std::size_t first = 56 + 1 + 2 * 5;  // COM12, one byte
  struct Case {
    const char* name;
    std::string content;
    bool ok;
    std::size_t records;
  };
  std::string lying = bytes;
  lying[kHeader + first + 24] = '\x7f';  // the second record's data length, 127 bytes more
  lying[kHeader + first + 27] = '\x40';
  std::string wrongMagic = bytes;
  wrongMagic[3] = 'X';
  const std::vector<Case> cases = {
      {"empty", "", false, 0},
      {"cut in the magic", bytes.substr(0, 12), false, 0},
      {"magic only", bytes.substr(0, 31), true, 0},
      {"cut in the port list", bytes.substr(0, 40), false, 0},
      {"header only", bytes.substr(0, kHeader), true, 0},
      {"cut in the first record's head", bytes.substr(0, kHeader + 20), false, 0},
      {"cut in the second record's data", bytes.substr(0, kHeader + first + 56), false, 1},
      {"last byte missing", bytes.substr(0, bytes.size() - 1), false, 9},
      {"a lying data length", lying, false, 1},
      {"wrong magic", wrongMagic, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder / (std::string(c.name) + ".kvx");
    WriteBytes(file, c.content);
    messages.clear();
    ASSERT_NE(Open(file), nullptr);
    if (c.ok) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(Doc().GetPathName(), Wide(file));
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], L"Cannot open file");
      // Not the broken file's: a save asks for a name rather than overwrite it.
      EXPECT_TRUE(Doc().GetPathName().empty());
    }
    EXPECT_EQ(Doc().Store().Size(), c.records);
    EXPECT_TRUE(PumpUntil([&] { return TableList() != nullptr && TableList()->GetItemCount() == int(c.records); }));
  }
  // Paths that are no session files at all.
  const std::filesystem::path fifo = folder / "pipe.kvx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {folder, fifo, folder / "missing.kvx", folder / "missing" / "x.kvx"}) {
    SCOPED_TRACE(path.string());
    messages.clear();
    ASSERT_NE(app->OpenDocumentFile(Wide(path)), nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"Cannot open file");
    EXPECT_EQ(Doc().Store().Size(), 0u);
  }
  // The good file is still whole.
  EXPECT_TRUE(Bytes(good) == bytes);
}

// A quit while a session loads stops the load; the program is ending, so no
// error is shown for the file. What a save over an existing file stopped by a
// quit leaves is that file as it was.
TEST_F(SessionFileTest, AQuitStopsALoadWithoutAnErrorAndAStoppedSaveKeepsTheOldFile) {
  const std::size_t count = 300000;
  const std::filesystem::path file = folder / "big.kvx";
  ASSERT_TRUE(MakeSessionFile(file, count, 0x01));
  // The quit arrives as the load dispatches its first messages.
  QuitAtProgress(L"Loading file ");
  CSessionDocument* opened = app->OpenDocumentFile(Wide(file));
  const bool quitSeen = ProgramQuitRequested();
  ProgramQuitRequested() = false;
  EXPECT_TRUE(quitSeen);
  EXPECT_TRUE(messages.empty()) << (messages.empty() ? std::string()
                                                     : std::string(messages[0].begin(), messages[0].end()));
  if (opened != nullptr) {
    EXPECT_LT(opened->Doc().Store().Size(), count);
  }

  // A save over an existing file, stopped the same way.
  const std::filesystem::path small = folder / "small.kvx";
  ASSERT_TRUE(MakeSessionFile(small, 5, 0x01));
  const std::string before = Bytes(small);
  ASSERT_NE(Open(file), nullptr);
  ASSERT_EQ(Doc().Store().Size(), count);
  messages.clear();
  Doc().SetModifiedFlag(true);
  AnswerSavePath(small);
  // Given before the save begins, the quit is seen at the wait's first slice,
  // while the save writes.
  ProgramQuitRequested() = true;
  Command(res::ID_FILE_SAVE_AS);
  ProgramQuitRequested() = false;
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(Bytes(small) == before);
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(Doc().GetPathName(), Wide(file));
  const std::vector<std::filesystem::path> entries = FolderEntries();
  EXPECT_EQ(entries.size(), 2u);  // no temporary file left beside them
}

// The user closes the window (or a signal asks to end) while the session is
// busy, then keeps the session when asked to save it: the close waits for the
// session without holding the window, the program goes on as before, and the
// next save works.
TEST_F(SessionFileTest, AWindowClosedWhileTheSessionIsBusyAsksOnceItIsDoneAndAKeptSessionSavesAgain) {
  const std::filesystem::path file = folder / "kept.kvx";
  ASSERT_TRUE(MakeSessionFile(file, 1000, 0x01));
  const std::string bytes = Bytes(file);
  ASSERT_NE(Open(file), nullptr);
  Doc().SetModifiedFlag(true);
  answer = MessageAnswer::Cancel;
  // A load or save waits for its worker and passes over the pending events
  // meanwhile: the close arrives in such a pass, and the pass ends.
  Doc().BeginBusy();
  frame->CallAfter([this] { frame->Close(); });
  wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(ProgramQuitRequested());
  EXPECT_TRUE(messages.empty());
  Doc().EndBusy();
  // Once the session is done the window's close asks; Cancel keeps the session.
  ASSERT_TRUE(PumpUntil([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0], L"Save changes to " + Wide(file));
  ASSERT_EQ(app->MainFrame(), frame);
  EXPECT_FALSE(frame->IsBeingDeleted());
  ASSERT_NE(app->Session(), nullptr);
  EXPECT_TRUE(Doc().IsModified());

  // Save over the open file: it is written, not stopped as if quitting.
  Doc().Store().Snapshot().back()->comment = L"changed";
  Command(res::ID_FILE_SAVE);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(Doc().IsModified());
  const std::string saved = Bytes(file);
  EXPECT_EQ(saved.size(), bytes.size() + 2);  // "changed" is one unit longer than "needle"
  EXPECT_NE(saved.find(std::string("c\0h\0a\0n\0g\0e\0d\0", 14)), std::string::npos);
  ProgramQuitRequested() = false;
}

// Saves that cannot be made are told and change nothing; a file of the
// recent-file list that has gone is told as any other; Yes at the save
// question saves before the session goes.
TEST_F(SessionFileTest, FailedSavesAndAMissingRecentFileAreToldAndYesSavesBeforeClosing) {
  const std::filesystem::path file = folder / "session.kvx";
  ASSERT_TRUE(MakeSessionFile(file, 10, 0x01));
  ASSERT_NE(Open(file), nullptr);
  Doc().SetModifiedFlag(true);
  // No such folder, a folder where the file would go, and the file that the
  // table view is redirected to: each is told with the file and the reason.
  ASSERT_NE(Doc().GetView(ViewTable), nullptr);
  const std::filesystem::path redirected = folder / "redirected.kvx";
  RedirectTarget redirect;
  redirect.path = Wide(redirected);
  redirect.writerType = WriterAnsi;
  Doc().GetView(ViewTable)->ApplyRedirectTarget(redirect);
  ASSERT_TRUE(Doc().GetView(ViewTable)->IsRedirecting());
  const std::string redirectedBytes = Bytes(redirected);
  ASSERT_FALSE(redirectedBytes.empty()) << "the redirect file starts with its header row";
  struct FailedSave {
    std::filesystem::path target;
    std::wstring reason;
  };
  const FailedSave cases[] = {
      {folder / "missing" / "x.kvx", L"No such file or directory"},
      {folder / "sub.kvx", L"it is not a regular file (a folder, a pipe or a device)"},
      {redirected, L"it is in use by a redirect or an export"},
  };
  for (const FailedSave& c : cases) {
    SCOPED_TRACE(c.target.string());
    std::filesystem::create_directories(folder / "sub.kvx");
    messages.clear();
    AnswerSavePath(c.target);
    Command(res::ID_FILE_SAVE_AS);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::wstring(messages::kSaveFailed) + L"\n\"" + Wide(c.target) + L"\": " + c.reason + L".");
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_EQ(Doc().GetPathName(), Wide(file));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "sub.kvx"));
  // The redirect goes on in its own file, which the saves left as it was.
  EXPECT_TRUE(Doc().GetView(ViewTable)->IsRedirecting());
  EXPECT_EQ(Bytes(redirected), redirectedBytes);
  Doc().GetView(ViewTable)->OnRedirect();
  EXPECT_FALSE(Doc().GetView(ViewTable)->IsRedirecting());

  // Yes saves to the session's file; the session then goes.
  messages.clear();
  answer = MessageAnswer::Yes;
  Doc().Store().Snapshot().front()->comment = L"kept";
  CSessionDocument* before = app->Session();
  const std::filesystem::path gone = folder / "gone.kvx";
  ASSERT_TRUE(MakeSessionFile(gone, 3, 0x01));
  ASSERT_NE(app->OpenDocumentFile(Wide(gone)), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], L"Save changes to " + Wide(file));
  EXPECT_NE(app->Session(), before);
  EXPECT_NE(Bytes(file).find(std::string("k\0e\0p\0t\0", 8)), std::string::npos);

  // The recent file that has gone.
  std::filesystem::remove(gone);
  messages.clear();
  answer = MessageAnswer::No;
  wxCommandEvent recent(wxEVT_MENU, res::ID_FILE_MRU_FILE1);
  frame->GetEventHandler()->ProcessEvent(recent);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], L"Cannot open file");
  ASSERT_NE(app->Session(), nullptr);
  EXPECT_EQ(Doc().Store().Size(), 0u);
  EXPECT_TRUE(Doc().GetPathName().empty());
}

}  // namespace
