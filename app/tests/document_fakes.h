// Stand-ins for the window side of the session document: test views that log
// what the document asks of them, a host with a scripted prompt and save
// dialog, a status bar that records, a message queue driven by the test, and a
// control device that hands out queued packets. The document tests build on them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/document.h"
#include "app/tests/record_builders.h"

namespace doc_testing {

using namespace std::chrono_literals;

// Anything slower than this is a hang, not a slow machine.
constexpr auto kHangBound = 5s;

// Maps a view kind to the one-letter tag that starts each log line. The tests' logs show
// ViewTable, ViewLine, ViewDump, ViewTerminal and ViewModbus as T, L, D, R and M, in that index
// order. A value outside 0..4 gives "?", so a stray kind shows in the log instead of reading past
// the table.
inline const char* KindLetter(int kind) {
  static const char* const letters[] = {"T", "L", "D", "R", "M"};
  return kind >= 0 && kind < 5 ? letters[kind] : "?";
}

// Shared by the views and the host: one line per call, in call order.
using CallLog = std::vector<std::string>;

// Writes each call the document makes on a view as "<letter> <what>" into the log it shares with
// the host. A test can then compare the whole interleaving of view and host calls against one
// expected list. The public fields are scripted state, and the hooks run inside a call so a test
// can re-enter the document mid-drain, mid-replay or mid-select.
class TestView : public ViewOperations {
 public:
  // The log is the host's own. The host keeps every view it makes in its views and destroyed
  // members, which are declared after its log and so are destroyed before it.
  TestView(ViewKind kind, CallLog& log) : m_kind(kind), m_log(log) {}

  // Logs, keeps the very pointer and only then runs onAddRecord, so the hook sees the record
  // already kept. The budget tests advance the fake clock from this hook.
  void AddRecord(const IrpRecordPtr& record) override {
    Log("add " + std::to_string(record->number));
    records.push_back(record);
    if (onAddRecord) onAddRecord(record);
  }
  // onSelect lets a test answer with a sync of its own, as SelectionSyncDoesNotEchoBack does.
  void SelectRecord(std::uint32_t number) override {
    Log("select " + std::to_string(number));
    if (onSelect) onSelect(number);
  }
  void SaveWindowPlacement() override { Log("save placement"); }
  void LoadWindowPlacement() override { Log("load placement"); }
  void CopyAll() override { Log("copy"); }
  void Reconfigure() override { Log("reconfigure"); }
  ViewKind GetViewKind() const override { return m_kind; }
  // Only logs: nothing is removed from `records`, so it holds everything added since the last
  // clear.
  void TrimTo(std::uint32_t firstNumber) override { Log("trim " + std::to_string(firstNumber)); }
  void EndDrain() override { Log("end"); }
  // Emptying the kept records makes a later replay refill from nothing. That is what the
  // clear-then-replay pairs in the tests rely on when they compare `records` with the store.
  void OnEditClear() override {
    Log("clear");
    records.clear();
  }
  // Logs the snapshot size before onReplay runs, so anything a hook makes the document do logs
  // after "replay n". The snapshot is appended afterwards. replayResult is returned, which lets a
  // test make one view's fill report that it was cancelled.
  bool ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) override {
    Log("replay " + std::to_string(snapshot.size()));
    if (onReplay) onReplay();
    records.insert(records.end(), snapshot.begin(), snapshot.end());
    return replayResult;
  }
  void OnExport() override { Log("export"); }
  void OnRedirect() override { Log("redirect"); }
  void ApplyRedirectTarget(const RedirectTarget& target) override {
    Log("apply redirect");
    redirect = target;
  }
  // A view counts as redirecting exactly while the last applied target has a non-empty path.
  bool IsRedirecting() const override { return !redirect.path.empty(); }
  void OnExportRawData() override { Log("raw export"); }
  void OnRedirectRawData() override {
    Log("raw redirect");
    // Each raw redirect command flips the flag, so two commands turn it off again.
    rawRedirecting = !rawRedirecting;
  }
  bool IsRawRedirecting() const override { return rawRedirecting; }
  bool IsBusy() const override { return busy; }

  // Every record this view was given, in call order, shared with the store rather than copied, so
  // tests can compare pointers with Store().Snapshot().
  std::vector<IrpRecordPtr> records;
  RedirectTarget redirect;
  bool rawRedirecting = false;
  // Set by tests to make the view count as busy. The document then refuses to close it and holds
  // back its raw commands.
  bool busy = false;
  bool replayResult = true;
  std::function<void(const IrpRecordPtr&)> onAddRecord;
  std::function<void()> onReplay;
  std::function<void(std::uint32_t)> onSelect;

 private:
  // Prefixes the view's letter and a space, e.g. "D add 3" for record 3 reaching the dump view.
  void Log(const std::string& what) { m_log.push_back(std::string(KindLetter(m_kind)) + " " + what); }

  ViewKind m_kind;
  CallLog& m_log;
};

// One message box as it was asked for, kept so tests can check text, caption, buttons and icon.
struct ShownMessage {
  std::wstring text;
  std::wstring caption;
  MessageButtons buttons;
  MessageIcon icon;
};

// Scripted host. Frame creation can be made to fail for every kind or per kind, and message
// answers come from a queue. The save dialog returns savePath when one is set, and posted commands
// can be awaited from another thread. Frame calls go into the same log the views write, so create,
// replay, show and destroy are checked in one ordered list.
class TestHost : public CSessionHost {
 public:
  ViewOperations* CreateViewFrame(ViewKind kind) override {
    log.push_back(std::string("create ") + KindLetter(kind));
    // "create" is logged even when creation then fails, which the fallback tests count.
    // missingKinds is read one bit per kind: with (1 << ViewTerminal) | (1 << ViewModbus), which
    // is 0x18 since those kinds are 3 and 4, kind 3 gives (0x18 >> 3) & 1 = 1 and no frame, while
    // kind 0 gives 0 and a view.
    if (failCreate || ((missingKinds >> kind) & 1)) return nullptr;
    // A new view replaces any earlier one of the same kind. onCreate runs before the document gets
    // the pointer, so it can preset replayResult or hooks.
    views[kind] = std::make_unique<TestView>(kind, log);
    if (onCreate) onCreate(*views[kind]);
    return views[kind].get();
  }
  void InitialUpdateViewFrame(ViewKind kind) override {
    log.push_back(std::string("initial update ") + KindLetter(kind));
  }
  void ShowViewFrame(ViewKind kind, FrameShow how) override {
    // The name is picked by the integer value of `how`.
    static const char* const names[] = {"normal", "minimized", "activate"};
    log.push_back(std::string("show ") + KindLetter(kind) + " " + names[static_cast<int>(how)]);
  }
  void DestroyViewFrame(ViewKind kind) override {
    log.push_back(std::string("destroy ") + KindLetter(kind));
    // The view is moved into `destroyed` rather than freed, so a pointer the document still holds
    // stays valid until the host goes. views[kind] is left null, which View() then returns.
    destroyed.push_back(std::move(views[kind]));
  }
  void CloseDocument() override {
    log.push_back("close document");
    ++closeDocumentCalls;
  }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons,
                            MessageIcon icon) override {
    messages.push_back({text, caption, buttons, icon});
    // With no queued answer, an Ok-only box is answered Ok and every other box Cancel. Otherwise
    // answers are taken front first, one per box shown.
    if (answers.empty()) return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Each default name is kept, and the filter is overwritten. Without savePath the dialog counts
  // as cancelled and `path` is left untouched.
  bool AskSavePath(const std::wstring& defaultName, const std::wstring& filter, std::wstring& path) override {
    saveDialogNames.push_back(defaultName);
    saveDialogFilter = filter;
    if (!savePath) return false;
    path = *savePath;
    return true;
  }
  bool RunFilterDialog(FilterSet& filter) override {
    ++filterDialogRuns;
    // Without a hook the dialog counts as cancelled and the filter is left as it was. The run is
    // counted either way.
    return filterDialog ? filterDialog(filter) : false;
  }
  void PostCommand(int id) override {
    // May be called from the capture thread: the lock guards `posted`, and the notify wakes
    // WaitForPosted.
    std::lock_guard guard(m_postLock);
    posted.push_back(id);
    m_postChanged.notify_all();
  }
  bool GetTableSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) override {
    // A null selectionFirst means no selection. selectionLast is passed on as it stands.
    if (!selectionFirst) return false;
    first = selectionFirst;
    last = selectionLast;
    return true;
  }
  std::wstring GetPortDescription(const std::wstring& port) override {
    const auto it = portDescriptions.find(port);
    // A port without an entry gets an empty description.
    return it == portDescriptions.end() ? std::wstring() : it->second;
  }
  void SetDocumentTitle(const std::wstring& title) override { documentTitle = title; }
  void SetMainTitle(const std::wstring& title) override { mainTitle = title; }
  void AddToRecentFiles(const std::wstring& path) override { recentFiles.push_back(path); }

  bool WaitForPosted(int id) {
    std::unique_lock guard(m_postLock);
    // Returns at once if the id was posted already. Otherwise waits up to kHangBound, and false
    // means it never came.
    return m_postChanged.wait_for(guard, kHangBound,
                                  [&] { return std::find(posted.begin(), posted.end(), id) != posted.end(); });
  }

  // Null for a kind never created or already destroyed.
  TestView* View(int kind) { return views[kind].get(); }

  CallLog log;
  // Indexed by view kind, so five slots for the five kinds KindLetter knows.
  std::unique_ptr<TestView> views[5];
  std::vector<std::unique_ptr<TestView>> destroyed;
  std::function<void(TestView&)> onCreate;
  bool failCreate = false;
  unsigned missingKinds = 0;  // bit per ViewKind whose frame cannot be made
  int closeDocumentCalls = 0;
  std::vector<ShownMessage> messages;
  std::deque<MessageAnswer> answers;
  // Unset means the save dialog is cancelled. Set means it is accepted with this path.
  std::optional<std::wstring> savePath;
  std::vector<std::wstring> saveDialogNames;
  std::wstring saveDialogFilter;
  int filterDialogRuns = 0;
  std::function<bool(FilterSet&)> filterDialog;
  std::vector<int> posted;
  IrpRecordPtr selectionFirst;
  IrpRecordPtr selectionLast;
  std::map<std::wstring, std::wstring> portDescriptions;
  std::wstring documentTitle;
  std::wstring mainTitle;
  std::vector<std::wstring> recentFiles;

 private:
  std::mutex m_postLock;
  std::condition_variable m_postChanged;
};

// One progress report, with the thread that made it, so a test can tell which thread reported.
struct Progress {
  int percent;
  std::wstring text;
  std::thread::id thread;
};

class TestStatus : public StatusSink {
 public:
  void StatusText(const std::wstring& text) override { texts.push_back(text); }
  void StatusProgress(int percent, const std::wstring& text) override {
    progress.push_back({percent, text, std::this_thread::get_id()});
  }
  void StatusStatistics(const SessionTotals& totals, const PortState& state) override {
    statistics.push_back(totals);
    portStates.push_back(state);
  }
  void StatusReset() override { ++resets; }

  std::vector<std::wstring> texts;
  std::vector<Progress> progress;
  std::vector<SessionTotals> statistics;
  std::vector<PortState> portStates;
  int resets = 0;
};

// The message queue: each DispatchOne asks `next`, idle without one.
class TestDispatcher : public MessageDispatcher {
 public:
  Result DispatchOne() override {
    // Every call is counted, and without `next` the queue reports itself idle.
    ++calls;
    return next ? next() : Result::Idle;
  }
  std::function<Result()> next;
  int calls = 0;
};

// The driver's control device: the start request ends at once (or is refused);
// fetches take queued packets, or stay pending until a packet comes or the
// capture thread cancels them.
class FakeControlDevice : public platform::IDeviceIo {
 public:
  // False makes Open fail with ERROR_FILE_NOT_FOUND and leave the handle invalid.
  bool opens = true;
  bool refusesStart = false;

  void Queue(std::vector<std::uint8_t> packet) {
    // If a fetch is already pending, the packet goes to it at once and completes it from the
    // caller's thread. Otherwise it waits for the next fetch.
    std::lock_guard guard(m_lock);
    m_packets.push_back(std::move(packet));
    if (m_pending && m_fetchPending) Deliver();
  }
  // Waits until `count` fetches have been issued in all.
  bool WaitForFetches(int count) {
    std::unique_lock guard(m_lock);
    // Counts every request other than the start, including fetches answered at once from the
    // queue.
    return m_changed.wait_for(guard, kHangBound, [&] { return m_fetches >= count; });
  }
  int Opens() {
    std::lock_guard guard(m_lock);
    return m_opens;
  }
  bool Closed() {
    std::lock_guard guard(m_lock);
    // Also true before any Open, since the handle starts invalid.
    return m_handle == kInvalidHandle;
  }

  std::uint32_t Open(const std::wstring&, Handle& handle) override {
    std::lock_guard guard(m_lock);
    // Failed opens count too. The handle is made invalid first, so a failed open never hands back
    // an earlier value.
    ++m_opens;
    handle = kInvalidHandle;
    if (!opens) return platform::ERROR_FILE_NOT_FOUND;
    handle = m_handle = 0x40;
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t DeviceIoControl(Handle, std::uint32_t code, const void*, std::uint32_t, void* output,
                                std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override {
    // Each request resets the overlapped and becomes the pending one, remembering the output
    // buffer and where to write the byte count. The start code ends at once with zero bytes. Any
    // other code counts as a fetch: it is answered from the queue when a packet waits, or left
    // pending until Queue or CancelIo ends it. The input buffer is ignored.
    std::lock_guard guard(m_lock);
    overlapped->Reset();
    m_pending = overlapped;
    m_bytesReturned = bytesReturned;
    m_output = static_cast<std::uint8_t*>(output);
    m_outputLength = outputLength;
    if (code == IOCTL_CAPTURE_START) {
      return End(refusesStart ? platform::ERROR_GEN_FAILURE : platform::ERROR_SUCCESS, 0);
    }
    ++m_fetches;
    m_changed.notify_all();
    if (!m_packets.empty()) return Deliver();
    m_fetchPending = true;
    return platform::ERROR_IO_PENDING;
  }
  std::uint32_t Read(Handle, void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    // Only control requests are served: reads and writes always fail.
    return platform::ERROR_INVALID_FUNCTION;
  }
  std::uint32_t Write(Handle, const void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    return platform::ERROR_INVALID_FUNCTION;
  }
  std::uint32_t GetOverlappedResult(Handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    // `wait` picks between blocking on the overlapped and polling it. The completion itself is
    // always made by End.
    return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
  }
  std::uint32_t CancelIo(Handle) override {
    // Ends a pending request with ERROR_OPERATION_ABORTED and 80 bytes. When its buffer holds at
    // least 8 bytes, the four bytes at offset 4 are cleared first. With nothing pending it only
    // reports success.
    std::lock_guard guard(m_lock);
    if (m_pending) {
      if (m_output && m_outputLength >= 8) std::memset(m_output + 4, 0, 4);
      End(platform::ERROR_OPERATION_ABORTED, 80);
    }
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t Close(Handle) override {
    std::lock_guard guard(m_lock);
    // After this Closed() is true. The drop test waits for it before starting the next run.
    m_handle = kInvalidHandle;
    return platform::ERROR_SUCCESS;
  }

 private:
  std::uint32_t End(std::uint32_t error, std::uint32_t bytes) {
    // Pending state is cleared before Complete, so the woken capture thread sees the request as
    // finished. Its next fetch then waits on m_lock until this call returns.
    if (m_bytesReturned) *m_bytesReturned = bytes;
    platform::Overlapped* overlapped = m_pending;
    m_pending = nullptr;
    m_fetchPending = false;
    overlapped->Complete(error, bytes);
    return error;
  }
  // Packets queued here fit the first buffer of the capture thread.
  std::uint32_t Deliver() {
    // The oldest packet is copied over the pending buffer, and its first four bytes are then
    // overwritten with the buffer's length. The completion reports the packet's size, e.g. 90 for
    // WritePacket.
    std::vector<std::uint8_t> packet = std::move(m_packets.front());
    m_packets.pop_front();
    std::memcpy(m_output, packet.data(), packet.size());
    std::memcpy(m_output, &m_outputLength, sizeof m_outputLength);
    return End(platform::ERROR_SUCCESS, static_cast<std::uint32_t>(packet.size()));
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Packets wait here, oldest first, when no fetch is pending.
  std::deque<std::vector<std::uint8_t>> m_packets;
  Handle m_handle = kInvalidHandle;
  platform::Overlapped* m_pending = nullptr;
  std::uint32_t* m_bytesReturned = nullptr;
  std::uint8_t* m_output = nullptr;
  std::uint32_t m_outputLength = 0;
  // Set only for a pending fetch, so Queue never delivers into a start request.
  bool m_fetchPending = false;
  int m_fetches = 0;
  int m_opens = 0;
};

// A capture packet of a write on COM1 with no data: 90 bytes, as the driver builds it.
inline std::vector<std::uint8_t> WritePacket(std::uint64_t irpId) {
  // Every field not set here stays zero. Offset 76 is one of them, and the drop test writes a
  // count there.
  std::vector<std::uint8_t> bytes(90, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  put32(4, 90);
  put32(8, 4);
  put32(28, 90);
  put32(36, 80);
  put32(40, 10);
  // The irpId is copied at offset 64 in the machine's byte order, which is what the drained
  // records' irpId is compared against.
  std::memcpy(&bytes[64], &irpId, 8);
  const char16_t name[] = u"COM1";
  // The four UTF-16 units of "COM1" without a terminator fill offsets 80 to 87, leaving the last
  // two bytes zero.
  std::memcpy(&bytes[80], name, 8);
  return bytes;
}

// Session parameters without the user's saved defaults, nothing started.
inline SessionParams Params(std::initializer_list<ViewKind> views = {}) {
  // The lookup answers every name with no value, so no saved default reaches the parameters.
  // autoStart 0 keeps InitSession from opening the device, and each listed kind is enabled.
  SessionParams params([](std::wstring_view) { return std::optional<std::uint32_t>(); });
  params.autoStart = 0;
  for (ViewKind k : views) params.views[k].enabled = 1;
  return params;
}

class DocumentTest : public ::testing::Test {
 protected:
  // `doc` is declared after the fakes it refers to, so it is destroyed first, along with anything
  // it still runs.
  DocumentTest() { Recreate(); }

  void Recreate() {
    // The old document is gone before the new one is built over the same fakes. Tests call this
    // after changing settings, so the new document is built with them.
    doc.reset();
    // The clock is read through `now` on each call, so a test moves time by assigning it or from a
    // view hook.
    doc = std::make_unique<CKestrovaDoc>(
        CKestrovaDoc::Services{host, status, dispatcher, device, settings, [this] { return now; }});
  }

  // Records in the incoming queue, as the capture thread hands them over.
  void Capture(int count, std::uint64_t firstId = 1) {
    // irpIds run from firstId: with firstId 10 and count 2 they are 10 and 11. Every record is a
    // COM1 write request.
    for (int i = 0; i < count; ++i) {
      doc->AddRecord(testing_records::Request(testing_records::kWrite, firstId + i)
                         .Port(L"COM1")
                         .DataSize(3, static_cast<std::uint8_t>(i)));
    }
  }

  std::vector<std::uint32_t> Numbers(const std::vector<IrpRecordPtr>& records) {
    std::vector<std::uint32_t> numbers;
    for (const IrpRecordPtr& r : records) numbers.push_back(r->number);
    return numbers;
  }

  TestHost host;
  TestStatus status;
  TestDispatcher dispatcher;
  FakeControlDevice device;
  AppSettings settings;
  std::uint32_t now = 1000;
  std::unique_ptr<CKestrovaDoc> doc;
};

}  // namespace doc_testing
