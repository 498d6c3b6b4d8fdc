// Loading and saving a session on a worker thread while the user-interface
// thread waits and dispatches: progress, commands dispatched meanwhile, a
// request to quit, the worker always joined, and the modified flag around a save.
#include "app/document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/session_file.h"
#include "app/tests/document_fakes.h"
#include "platform/text.h"

namespace doc_testing {
namespace {

namespace fs = std::filesystem;
using Dispatch = MessageDispatcher::Result;

std::vector<std::string> Only(const CallLog& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

class DocumentWorkerTest : public DocumentTest {
 protected:
  DocumentWorkerTest() {
    m_dir = fs::temp_directory_path() / ("kestrova-doc-worker-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  ~DocumentWorkerTest() override { fs::remove_all(m_dir); }

  std::wstring Path(const std::string& name) const { return (m_dir / name).wstring(); }

  // A session of `count` stored records with data, ports and comments.
  void FillSession(int count) {
    for (int i = 0; i < count; ++i) {
      doc->AddRecord(testing_records::Request(i % 2 ? 4 : 3, 1 + i / 2)
                         .Completed(i % 4 >= 2)
                         .Port(L"COM7")
                         .Comment(i == 3 ? L"third" : L"")
                         .Time(133'000'000'000'000'000ull + i)
                         .DataSize(i % 17, static_cast<std::uint8_t>(i)));
    }
    doc->OnDrainTimer();
  }

  fs::path m_dir;
};

TEST_F(DocumentWorkerTest, SaveAndLoadThroughTheWorkerWithProgress) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewModbus})));
  settings.ModbusMode = 2;
  settings.ModbusSlave = false;
  FillSession(300);
  ASSERT_EQ(doc->Store().Size(), 300u);
  ASSERT_TRUE(doc->IsModified());

  host.savePath = Path("session");  // no extension: ".kvx" is added
  ASSERT_TRUE(doc->OnCommand(cmd::ID_FILE_SAVE));
  EXPECT_EQ(host.saveDialogNames, std::vector<std::wstring>{L"COM1 Monitoring Session.kvx"});
  EXPECT_EQ(host.saveDialogFilter, L"Monitoring Session (*.kvx)|*.kvx||");
  const std::wstring saved = Path("session.kvx");
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_FALSE(doc->IsModified());
  EXPECT_FALSE(doc->IsBusy());
  EXPECT_EQ(doc->GetPathName(), saved);
  EXPECT_EQ(doc->GetTitle(), L"session.kvx");
  EXPECT_EQ(host.recentFiles, std::vector<std::wstring>{saved});
  // Table and Modbus views open, Modbus ASCII, not a slave.
  EXPECT_EQ(doc->Store().m_viewFlags, 0x11 | 0x40);

  // Progress reached the status bar on this thread, never from the worker.
  ASSERT_FALSE(status.progress.empty());
  for (const Progress& p : status.progress) {
    EXPECT_EQ(p.thread, std::this_thread::get_id());
    EXPECT_EQ(p.text, L"Saving file " + saved);
  }
  EXPECT_TRUE(std::is_sorted(status.progress.begin(), status.progress.end(),
                             [](const Progress& a, const Progress& b) { return a.percent < b.percent; }));

  // A later Save writes to the same file without asking.
  doc->SetModifiedFlag(true);
  ASSERT_TRUE(doc->OnFileSave());
  EXPECT_EQ(host.saveDialogNames.size(), 1u);

  // Another document opens it.
  const std::vector<IrpRecordPtr> before = doc->Store().Snapshot();
  status.progress.clear();
  host.recentFiles.clear();
  Recreate();
  ASSERT_TRUE(doc->OnOpenDocument(saved));
  EXPECT_FALSE(doc->IsBusy());
  EXPECT_EQ(doc->GetPathName(), saved);
  EXPECT_EQ(host.recentFiles, std::vector<std::wstring>{saved});
  EXPECT_EQ(doc->Store().m_viewFlags, 0x51);
  const std::vector<IrpRecordPtr> after = doc->Store().Snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i]->data, before[i]->data) << i;
    EXPECT_EQ(after[i]->port, before[i]->port) << i;
    EXPECT_EQ(after[i]->comment, before[i]->comment) << i;
    EXPECT_EQ(after[i]->irpId, before[i]->irpId) << i;
    EXPECT_EQ(after[i]->completed, before[i]->completed) << i;
  }
  ASSERT_FALSE(status.progress.empty());
  EXPECT_EQ(status.progress.front().text, L"Loading file " + saved);

  // Opened with default parameters: the views of its flags, Modbus as saved.
  host.log.clear();
  settings.ModbusMode = 1;
  ASSERT_TRUE(doc->InitSession(Params()));
  EXPECT_EQ(host.log.at(0), "create T");
  EXPECT_EQ(host.log.at(1), "create M");
  EXPECT_EQ(settings.ModbusMode, 2u);
  EXPECT_EQ(doc->GetTitle(), L"session.kvx");
}

TEST_F(DocumentWorkerTest, SaveAsKeepsAnExtensionOfAnyCase) {
  struct Case {
    std::string given;
    std::string written;
  };
  const Case cases[] = {
      {"a.kvx", "a.kvx"},     {"b.KVX", "b.KVX"}, {"c.Kvx", "c.Kvx"},
      {"d.txt", "d.txt.kvx"}, {"e", "e.kvx"},     {"f.kvx.bak", "f.kvx.bak.kvx"},
  };
  for (const Case& c : cases) {
    host.savePath = Path(c.given);
    ASSERT_TRUE(doc->OnFileSaveAs()) << c.given;
    EXPECT_TRUE(fs::exists(m_dir / c.written)) << c.given;
    EXPECT_EQ(doc->GetPathName(), Path(c.written));
  }
}

// The save dialog asks before replacing the name as typed; a name without
// the extension gets it afterwards, and may then name another session's file:
// that one is replaced only when the user says so.
TEST_F(DocumentWorkerTest, SaveAsAsksBeforeReplacingTheFileItsExtensionNames) {
  FillSession(3);
  {
    std::ofstream other(m_dir / "other.kvx", std::ios::binary);
    other << "another session";
  }
  host.savePath = Path("other");
  const std::wstring question = Path("other.kvx") + L" already exists.\nDo you want to replace it?";
  struct Case {
    MessageAnswer answer;
    bool saved;
  };
  for (const Case& c : {Case{MessageAnswer::No, false}, Case{MessageAnswer::Yes, true}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    host.messages.clear();
    host.answers = {c.answer};
    EXPECT_EQ(doc->OnFileSaveAs(), c.saved);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, question);
    EXPECT_EQ(host.messages[0].buttons, MessageButtons::YesNo);
    std::ifstream in(m_dir / "other.kvx", std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents == "another session", !c.saved);
    EXPECT_EQ(doc->IsModified(), !c.saved);
    EXPECT_EQ(doc->GetPathName(), c.saved ? Path("other.kvx") : L"");
  }
  // A new name, or one typed with its extension, which the dialog asked about, is not asked again.
  host.messages.clear();
  for (const char* name : {"new", "other.kvx"}) {
    host.savePath = Path(name);
    EXPECT_TRUE(doc->OnFileSaveAs()) << name;
  }
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(DocumentWorkerTest, FailedSaveLeavesTheSessionModifiedAndItsPathName) {
  FillSession(3);
  host.savePath = Path("missing-folder/x.kvx");
  EXPECT_FALSE(doc->OnFileSaveAs());
  EXPECT_TRUE(doc->IsModified());
  EXPECT_TRUE(doc->GetPathName().empty());
  EXPECT_TRUE(host.recentFiles.empty());
  ASSERT_EQ(host.messages.size(), 1u);
  // The file is named with the reason, found on the worker's thread.
  EXPECT_EQ(host.messages[0].text,
            L"Cannot save file\n\"" + Path("missing-folder/x.kvx") + L"\": No such file or directory.");
  EXPECT_FALSE(doc->IsBusy());

  // A file that a redirect writes (it holds the file's lock) is not saved over.
  const std::wstring redirected = Path("redirected.kvx");
  std::ofstream(text::ToUtf8(redirected)) << "row\r\n";
  const int writer = ::open(text::ToUtf8(redirected).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  host.messages.clear();
  host.savePath = redirected;
  EXPECT_FALSE(doc->OnFileSaveAs());
  ::close(writer);
  EXPECT_TRUE(doc->IsModified());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text,
            L"Cannot save file\n\"" + redirected + L"\": it is in use by a redirect or an export.");
}

TEST_F(DocumentWorkerTest, RecordsWaitingForTheDrainKeepTheSessionModified) {
  FillSession(3);
  Capture(2, 100);  // captured after the last tick: not in the store, not in the file
  ASSERT_TRUE(doc->OnSaveDocument(Path("s.kvx")));
  EXPECT_TRUE(doc->IsModified());
  doc->OnDrainTimer();
  ASSERT_TRUE(doc->OnSaveDocument(Path("s.kvx")));
  EXPECT_FALSE(doc->IsModified());
}

TEST_F(DocumentWorkerTest, FailedLoadKeepsWhatWasReadAndNoPathName) {
  FillSession(20);
  ASSERT_TRUE(doc->OnSaveDocument(Path("whole.kvx")));
  // Cut inside the tenth record or so.
  const auto size = fs::file_size(m_dir / "whole.kvx");
  fs::copy_file(m_dir / "whole.kvx", m_dir / "cut.kvx");
  fs::resize_file(m_dir / "cut.kvx", size * 6 / 10);

  Recreate();
  EXPECT_FALSE(doc->OnOpenDocument(Path("cut.kvx")));
  EXPECT_GT(doc->Store().Size(), 0u);
  EXPECT_LT(doc->Store().Size(), 20u);
  EXPECT_TRUE(doc->GetPathName().empty());
  EXPECT_TRUE(host.recentFiles.empty());
  EXPECT_FALSE(doc->IsBusy());
}

TEST_F(DocumentWorkerTest, FrameClosedWhileTheClosingSaveRunsIsNotDestroyedTwice) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // Enough records that the save outlasts a slice.
  for (int i = 0; i < 200'000; ++i) doc->Store().Add(testing_records::Request(4, 1 + i).Port(L"COM7"));
  doc->SetModifiedFlag(true);
  host.savePath = Path("closing.kvx");
  host.answers = {MessageAnswer::Yes};
  // While the save runs, the user closes the frame with its own close box.
  bool closedDuringSave = false;
  dispatcher.next = [&]() {
    if (doc->GetView(ViewTable)) {
      closedDuringSave = true;
      EXPECT_TRUE(doc->CanCloseFrame(ViewTable));  // busy: no second prompt
      host.DestroyViewFrame(ViewTable);
      doc->OnViewDestroyed(ViewTable);
      return Dispatch::Dispatched;
    }
    return Dispatch::Idle;
  };
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewTable);
  ASSERT_TRUE(closedDuringSave) << "the save ended within one slice";
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(Only(host.log, "destroy").size(), 1u);
  EXPECT_EQ(host.closeDocumentCalls, 1);
  EXPECT_TRUE(fs::exists(m_dir / "closing.kvx"));
}

// A session file large enough that loading it outlasts many 10 ms slices.
constexpr std::size_t kLargeSession = 200'000;

void WriteLargeSession(const std::wstring& path) {
  IrpStore store;
  for (std::size_t i = 0; i < kLargeSession; ++i) {
    store.Add(testing_records::Request(i % 2 ? 4 : 3, 1 + i / 2).Completed(i % 4 >= 2).Port(L"COM7"));
  }
  ASSERT_TRUE(store.Save(path));
}

TEST_F(DocumentWorkerTest, MessagesDispatchedDuringALoadCannotTouchTheStore) {
  WriteLargeSession(Path("s.kvx"));
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(3, 900'000);  // captured while the file loads
  host.log.clear();
  host.savePath = Path("other.kvx");

  // The queue holds ticks and commands; the first dispatch runs them while the
  // worker owns the store.
  int dispatched = 0;
  bool sawBusyStates = false;
  dispatcher.next = [&]() {
    if (dispatched == 0) {
      sawBusyStates = !doc->GetCommandState(cmd::ID_FILE_SAVE)->enabled &&
                      !doc->GetCommandState(cmd::ID_EDIT_CLEAR_ALL)->enabled &&
                      !doc->GetCommandState(cmd::ID_MONITORING_START)->enabled;
      for (int id : {cmd::ID_DRAIN_TIMER, cmd::ID_EDIT_CLEAR_ALL, cmd::ID_FILE_SAVE, cmd::ID_FILE_SAVE_AS,
                     cmd::ID_FILTERS_TOGGLE, cmd::ID_VIEW_SHOW + ViewLine, cmd::ID_MONITORING_START}) {
        doc->OnCommand(id);
      }
      EXPECT_FALSE(doc->OnOpenDocument(Path("s.kvx")));  // a second load
    }
    ++dispatched;
    return dispatched < 3 ? Dispatch::Dispatched : Dispatch::Idle;
  };
  ASSERT_TRUE(doc->OnOpenDocument(Path("s.kvx")));
  ASSERT_GE(dispatched, 1) << "the load ended within one slice";
  EXPECT_TRUE(sawBusyStates);
  EXPECT_EQ(doc->Store().Size(), kLargeSession);
  EXPECT_TRUE(host.log.empty());  // no view was filled, cleared or fed
  EXPECT_TRUE(host.saveDialogNames.empty());
  EXPECT_FALSE(fs::exists(m_dir / "other.kvx"));
  EXPECT_EQ(device.Opens(), 0);
  EXPECT_TRUE(doc->FiltersEnabled());
  EXPECT_EQ(doc->IncomingCount(), 3u);

  // After the load the captured records come in behind the loaded ones.
  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().Size(), kLargeSession + 3);
  EXPECT_EQ(doc->Store().Snapshot().back()->irpId, 900'002u);
}

TEST_F(DocumentWorkerTest, QuitDuringALoadCancelsItAndLeavesTheQuitQueued) {
  WriteLargeSession(Path("s.kvx"));
  int callsAfterQuit = 0;
  bool quitSent = false;
  dispatcher.next = [&]() {
    if (quitSent) ++callsAfterQuit;
    quitSent = true;
    return Dispatch::Quit;
  };
  const auto started = std::chrono::steady_clock::now();
  const bool loaded = doc->OnOpenDocument(Path("s.kvx"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kHangBound);

  ASSERT_TRUE(quitSent) << "the load ended within one slice";
  EXPECT_FALSE(loaded);
  EXPECT_EQ(callsAfterQuit, 0);  // the quit was left for the main loop
  EXPECT_TRUE(doc->Store().m_cancelEvent.IsSet());
  EXPECT_LT(doc->Store().Size(), kLargeSession);  // stopped at a record, the rest kept out
  EXPECT_TRUE(doc->GetPathName().empty());
  EXPECT_FALSE(doc->IsBusy());
}

TEST_F(DocumentWorkerTest, QuitDuringASaveLeavesTheSessionModified) {
  // The quit has to reach the wait while the worker still writes; on a loaded
  // machine the whole save can slip in before the first dispatch, or the quit
  // can land after the last record (the save then rightly succeeds). Such a
  // run shows nothing about a cut save, so it is made again.
  bool cutByQuit = false;
  for (int attempt = 0; attempt < 8 && !cutByQuit; ++attempt) {
    dispatcher.next = nullptr;
    Recreate();
    ASSERT_TRUE(doc->OnOpenDocument([this] {
      WriteLargeSession(Path("s.kvx"));
      return Path("s.kvx");
    }()));
    doc->SetModifiedFlag(true);
    bool quitSent = false;
    dispatcher.next = [&]() {
      quitSent = true;
      return Dispatch::Quit;
    };
    const bool saved = doc->OnFileSave();
    if (!quitSent) {
      EXPECT_TRUE(saved);
      continue;
    }
    if (saved) {
      EXPECT_FALSE(doc->IsModified());  // every record was out before the quit
      continue;
    }
    cutByQuit = true;
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(host.messages.empty());  // the program is ending: no message
  }
  ASSERT_TRUE(cutByQuit) << "no save was still running when the quit came";
  // The file that was there is left as it was.
  dispatcher.next = nullptr;
  Recreate();
  ASSERT_TRUE(doc->OnOpenDocument(Path("s.kvx")));
  EXPECT_EQ(doc->Store().Size(), kLargeSession);
}

TEST(RunWhileDispatching, QuitCancelsTheWorkAndJoinsIt) {
  TestDispatcher dispatcher;
  CancelEvent cancel;
  std::atomic<bool> workEnded{false};
  int dispatchedAfterQuit = 0;
  bool quit = false;
  dispatcher.next = [&] {
    if (quit) ++dispatchedAfterQuit;
    if (dispatcher.calls < 5) return Dispatch::Dispatched;
    quit = true;
    return Dispatch::Quit;
  };
  const WorkerOutcome outcome =
      RunWhileDispatching(dispatcher, cancel,
                          [&](const ProgressSink&) {
                            // Work that only ends when cancelled (or, failing that, after the bound).
                            const auto until = std::chrono::steady_clock::now() + kHangBound;
                            while (!cancel.IsSet() && std::chrono::steady_clock::now() < until) {
                              std::this_thread::sleep_for(1ms);
                            }
                            std::this_thread::sleep_for(50ms);  // a last record still being written
                            workEnded = true;
                            return !cancel.IsSet();
                          },
                          {});
  EXPECT_TRUE(workEnded);  // joined, not left running
  EXPECT_TRUE(outcome.quit);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(dispatchedAfterQuit, 0);
}

TEST(RunWhileDispatching, AQuitBeforeTheWorkStartsStillCancelsIt) {
  // A load or save clears its cancel event as it starts: a quit that came
  // while the worker thread was still starting must reach it all the same.
  TestDispatcher dispatcher;
  CancelEvent cancel;
  std::promise<void> quitSent;
  bool quit = false;
  dispatcher.next = [&] {
    if (!quit) {
      quit = true;
      quitSent.set_value();
    }
    return Dispatch::Quit;
  };
  bool sawCancel = false;
  const WorkerOutcome outcome =
      RunWhileDispatching(dispatcher, cancel,
                          [&](const ProgressSink&) {
                            quitSent.get_future().wait();
                            cancel.Reset();  // as IrpStore::Load and Save begin
                            const auto until = std::chrono::steady_clock::now() + kHangBound;
                            while (!cancel.IsSet() && std::chrono::steady_clock::now() < until)
                              std::this_thread::sleep_for(1ms);
                            sawCancel = cancel.IsSet();
                            return !sawCancel;
                          },
                          {});
  EXPECT_TRUE(outcome.quit);
  EXPECT_TRUE(sawCancel);
  EXPECT_FALSE(outcome.result);
}

TEST(RunWhileDispatching, ProgressReachesTheCallingThreadAndMessagesAreDispatched) {
  TestDispatcher dispatcher;
  CancelEvent cancel;
  std::promise<void> dispatchedOnce;
  bool signalled = false;
  dispatcher.next = [&] {
    if (!signalled) {
      signalled = true;
      dispatchedOnce.set_value();
      return Dispatch::Dispatched;
    }
    return Dispatch::Idle;
  };
  std::vector<std::pair<int, std::thread::id>> seen;
  const WorkerOutcome outcome = RunWhileDispatching(
      dispatcher, cancel,
      [&](const ProgressSink& progress) {
        progress(10, L"half");
        // The work ends only after the caller has dispatched while it waited.
        dispatchedOnce.get_future().wait();
        progress(100, L"done");
        return true;
      },
      [&](int percent, const std::wstring&) { seen.emplace_back(percent, std::this_thread::get_id()); });
  EXPECT_TRUE(outcome.result);
  EXPECT_FALSE(outcome.quit);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 100);
  for (const auto& s : seen) EXPECT_EQ(s.second, std::this_thread::get_id());
}

TEST(RunWhileDispatching, WorkThatThrowsFailsWithoutEndingTheProcess) {
  TestDispatcher dispatcher;
  CancelEvent cancel;
  const WorkerOutcome outcome =
      RunWhileDispatching(dispatcher, cancel, [](const ProgressSink&) -> bool { throw std::bad_alloc(); }, {});
  EXPECT_FALSE(outcome.result);
  EXPECT_FALSE(outcome.quit);
}

}  // namespace
}  // namespace doc_testing
