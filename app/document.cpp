// The monitoring-session document: drain tick, busy counter, filters, session
// set-up, load and save on a worker thread, save prompts, view show and close.
#include "app/document.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

#include "app/messages.h"
#include "app/session_file.h"
#include "platform/text.h"

namespace {

using namespace std::chrono_literals;

// The wait for a worker is cut into slices so that the window keeps painting.
constexpr auto kWaitSlice = 10ms;
// Messages dispatched in one slice at most, so that a busy queue does not keep
// the wait from noticing the worker's end.
constexpr int kMessagesPerSlice = 64;

std::uint32_t SteadyTickCount() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

ViewKind Kind(int k) { return static_cast<ViewKind>(k); }

bool InMask(std::uint8_t mask, int kind) { return (mask >> kind) & 1; }

std::vector<std::wstring> SplitPortList(const std::wstring& list) {
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::wstring FormatWithName(const wchar_t* format, const std::wstring& name) {
  std::wstring text(format);
  const std::size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, name);
  return text;
}

bool FileExists(const std::wstring& path) {
  struct stat st {};
  return ::lstat(text::ToNative(path).c_str(), &st) == 0;
}

// The file name part of a path, after its last separator.
std::wstring FileNamePart(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool HasSessionExtension(const std::wstring& path) {
  const std::wstring name = FileNamePart(path);
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  const std::wstring extension = ToUpperPortName(name.substr(dot + 1));
  return extension == L"KVX";
}

// A port list as part of a file name: it comes from the user or from a session
// file, so it must not lead the name into another folder or cut it short.
std::wstring SafeFileNamePart(std::wstring text) {
  for (wchar_t& c : text) {
    if (c == L'/' || c == L'\\' || static_cast<std::uint32_t>(c) < 0x20) c = L'_';
  }
  for (std::size_t at = text.find(L".."); at != std::wstring::npos; at = text.find(L"..")) {
    text.replace(at, 2, L"_");
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------- worker wait

WorkerOutcome RunWhileDispatching(MessageDispatcher& dispatcher, CancelEvent& cancel,
                                  const std::function<bool(const ProgressSink&)>& work,
                                  const ProgressSink& onProgress) {
  struct Shared {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool result = false;
    bool progressFresh = false;
    int percent = 0;
    std::wstring text;
  } shared;

  const ProgressSink workerProgress = [&shared](int percent, const std::wstring& text) {
    std::lock_guard guard(shared.lock);
    shared.progressFresh = true;
    shared.percent = percent;
    shared.text = text;
  };
  const auto forwardProgress = [&] {
    int percent = 0;
    std::wstring text;
    {
      std::lock_guard guard(shared.lock);
      if (!shared.progressFresh) return;
      shared.progressFresh = false;
      percent = shared.percent;
      text = std::move(shared.text);
    }
    if (onProgress) onProgress(percent, text);
  };

  std::thread worker([&] {
    bool result = false;
    try {
      result = work(workerProgress);
    } catch (const std::exception&) {
      // A load or save that runs out of memory fails like any other; it must
      // not end the process from a worker thread.
      result = false;
    }
    std::lock_guard guard(shared.lock);
    shared.result = result;
    shared.done = true;
    shared.ended.notify_all();
  });

  WorkerOutcome outcome;
  for (;;) {
    bool done = false;
    {
      std::unique_lock guard(shared.lock);
      done = shared.ended.wait_for(guard, kWaitSlice, [&] { return shared.done; });
    }
    forwardProgress();
    if (done) break;
    // After a quit only the worker's end is awaited; it stops at its next
    // record. The cancel is given again at every slice: a load or save clears
    // it as it begins, so one given while the worker was still starting would
    // be lost.
    if (outcome.quit) {
      cancel.Set();
      continue;
    }
    for (int n = 0; n < kMessagesPerSlice; ++n) {
      const MessageDispatcher::Result r = dispatcher.DispatchOne();
      if (r == MessageDispatcher::Result::Idle) break;
      if (r == MessageDispatcher::Result::Quit) {
        cancel.Set();
        outcome.quit = true;
        break;
      }
    }
  }
  worker.join();
  forwardProgress();
  outcome.result = shared.result;
  return outcome;
}

// ---------------------------------------------------------------- life

CKestrovaDoc::CKestrovaDoc(const Services& services)
    : m_host(services.host),
      m_status(services.status),
      m_dispatcher(services.dispatcher),
      m_settings(services.settings),
      m_tickCount(services.tickCount ? services.tickCount : TickClock(SteadyTickCount)),
      m_capture(services.deviceIo, *this) {
  m_store.SetCapacity(m_settings.CountLine);
}

CKestrovaDoc::~CKestrovaDoc() {
  // Stopped without OnMonitoringStop: a failure the capture posted is not shown
  // from a destructor.
  m_capture.Stop();
  // No worker can hold the store here: every load and save joins its worker
  // before it returns, and the document is not closed while busy, so there is
  // nothing to cancel or wait for.
  m_store.Clear();
  for (int k = 0; k < ViewKindCount; ++k) {
    if (m_views[k]) m_views[k]->OnEditClear();
  }
}

void CKestrovaDoc::BeginBusy() { ++m_busy; }

void CKestrovaDoc::EndBusy() {
  if (m_busy > 0) --m_busy;
}

int CKestrovaDoc::OpenViewCount() const {
  int count = 0;
  for (ViewOperations* view : m_views) count += view != nullptr;
  return count;
}

std::size_t CKestrovaDoc::IncomingCount() const {
  std::lock_guard guard(m_queueLock);
  return m_incoming.size();
}

std::uint64_t CKestrovaDoc::IncomingDropped() const {
  std::lock_guard guard(m_queueLock);
  return m_incomingDropped;
}

void CKestrovaDoc::SetModifiedFlag(bool modified) { m_modified.store(modified, std::memory_order_release); }

void CKestrovaDoc::SetPathName(const std::wstring& path, bool addToRecentFiles) {
  m_pathName = path;
  SetTitle(FileNamePart(path));
  if (addToRecentFiles) m_host.AddToRecentFiles(path);
}

void CKestrovaDoc::SetTitle(const std::wstring& title) {
  m_title = title;
  m_host.SetDocumentTitle(title);
}

// ---------------------------------------------------------------- session set-up

bool CKestrovaDoc::InitSession(const SessionParams& params) {
  m_views.fill(nullptr);
  if (!params.ports.empty()) m_store.m_portList = params.ports;
  m_store.m_captureCreateClose = static_cast<std::uint32_t>(params.createClose);
  m_store.m_captureReadWrite = static_cast<std::uint32_t>(params.readWrite);
  m_store.m_captureDeviceControl = static_cast<std::uint32_t>(params.deviceControl);
  m_settings.ModbusMode = static_cast<std::uint32_t>(params.modbusMode);
  m_settings.ModbusSlave = params.modbusSlave;

  if (m_title.empty()) {
    std::wstring title;
    for (const std::wstring& name : SplitPortList(m_store.m_portList)) {
      if (!title.empty()) title += L"; ";
      const std::wstring description = m_host.GetPortDescription(name);
      title += description.empty() ? name : name + L" (" + description + L")";
    }
    SetTitle(title.empty() ? m_store.m_portList : title);
  }

  std::uint8_t mask = 0;
  for (int k = 0; k < ViewKindCount; ++k) {
    if (params.views[k].enabled) mask |= static_cast<std::uint8_t>(1u << k);
  }
  if (mask == 0) {
    const std::uint8_t flags = m_store.m_viewFlags;
    mask = flags & 0x1F;
    if (InMask(flags, ViewModbus)) {
      m_settings.ModbusSlave = InMask(flags, 7);
      m_settings.ModbusMode = InMask(flags, 6) ? 2 : 1;
    }
  }

  for (int k = 0; k < ViewKindCount; ++k) {
    if (InMask(mask, k)) m_views[k] = m_host.CreateViewFrame(Kind(k));
  }
  // A session with no view (none asked for, or only kinds that could not be
  // made) would capture where nobody sees it: it gets the table view. Should
  // even that fail, the session goes on; the main window's tick drains it.
  if (OpenViewCount() == 0) m_views[ViewTable] = m_host.CreateViewFrame(ViewTable);
  if (!RefilterViews(0xFF)) return false;
  for (int k = 0; k < ViewKindCount; ++k) {
    if (!m_views[k]) continue;
    m_host.InitialUpdateViewFrame(Kind(k));
    m_host.ShowViewFrame(Kind(k), FrameShow::Activate);
  }
  for (int k = 0; k < ViewKindCount; ++k) {
    const RedirectTarget target = params.views[k];
    if (m_views[k]) m_views[k]->ApplyRedirectTarget(target);
  }
  UpdateStatusBar();
  if (params.autoStart) OnMonitoringStart();
  return true;
}

bool CKestrovaDoc::RefilterViews(std::uint8_t viewMask) {
  // A view asking for a refill while a load, a save or another refill holds the
  // store has to wait for it.
  if (m_busy > 0) return false;
  BeginBusy();
  for (int k = 0; k < ViewKindCount; ++k) {
    if (InMask(viewMask, k) && m_views[k]) m_views[k]->OnEditClear();
  }
  const std::vector<IrpRecordPtr> snapshot = m_store.Snapshot();
  bool result = true;
  for (int k = 0; k < ViewKindCount; ++k) {
    // Read afresh: a view may have been closed while another replayed.
    if (!InMask(viewMask, k) || !m_views[k]) continue;
    if (!m_views[k]->ReplayRecords(snapshot)) {
      result = false;
      break;
    }
  }
  EndBusy();
  return result;
}

void CKestrovaDoc::OnModbusCommand(int id) {
  if (m_busy > 0 || !m_views[ViewModbus] || m_views[ViewModbus]->IsBusy()) return;
  if (id == cmd::ID_MODBUS_SLAVE) {
    m_settings.ModbusSlave = !m_settings.ModbusSlave;
  } else {
    m_settings.ModbusMode = id == cmd::ID_MODBUS_ASCII ? 2 : 1;
  }
  ReconfigureViews(static_cast<std::uint8_t>(1u << ViewModbus));
  SetModifiedFlag(true);
}

void CKestrovaDoc::ReconfigureViews(std::uint8_t viewMask) {
  // While a load, a save, a refill or a drain holds the store and the views,
  // the change waits for the first tick after it; the settings already hold it.
  if (m_busy > 0 || m_draining) {
    m_pendingReconfigure |= viewMask;
    return;
  }
  for (int k = 0; k < ViewKindCount; ++k) {
    if (InMask(viewMask, k) && m_views[k]) m_views[k]->Reconfigure();
  }
  m_store.SetCapacity(m_settings.CountLine);
  RefilterViews(viewMask);
}

void CKestrovaDoc::SyncSelection(std::uint32_t number, std::uint8_t viewMask) {
  if (m_inSync) return;
  m_inSync = true;
  for (int k = 0; k < ViewKindCount; ++k) {
    if (InMask(viewMask, k) && m_views[k]) m_views[k]->SelectRecord(number);
  }
  m_inSync = false;
}

void CKestrovaDoc::UpdateStatusBar() {
  IrpRecordPtr first;
  IrpRecordPtr last;
  if (m_views[ViewTable] && m_host.GetTableSelectionRange(first, last) && first && last &&
      first->number != last->number) {
    m_status.StatusStatistics(m_store.TotalsBetween(first, last), m_store.m_portState);
    return;
  }
  m_status.StatusStatistics(m_store.m_totals, m_store.m_portState);
}

// ---------------------------------------------------------------- filters

std::uint8_t* CKestrovaDoc::GetTypeFilterFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode,
                                              bool completed) {
  return m_filter.GetTypeFlag(majorFunction, ioControlCode, completed);
}

std::uint8_t* CKestrovaDoc::GetRecordFilterFlag(const IrpRecord& record) { return m_filter.GetRecordFlag(record); }

std::uint8_t* CKestrovaDoc::GetModbusFilterFlag(std::uint8_t functionCode, bool response) {
  return m_filter.GetModbusFlag(functionCode, response);
}

std::span<std::uint8_t> CKestrovaDoc::GetFilterTable(const std::uint8_t* flag) { return m_filter.GetTable(flag); }

bool CKestrovaDoc::PassesPortFilter(const IrpRecord& record) const {
  if (!m_filtersEnabled) return true;
  return m_filter.PassesPort(record.port);
}

void CKestrovaDoc::OnFiltersEdit() {
  if (m_busy > 0) return;
  if (m_host.RunFilterDialog(m_filter)) RefilterViews(0xFF);
}

void CKestrovaDoc::OnFiltersToggle() {
  if (m_busy > 0) return;
  m_filtersEnabled = !m_filtersEnabled;
  RefilterViews(0xFF);
}

// ---------------------------------------------------------------- drain and capture

void CKestrovaDoc::OnDrainTimer() {
  // A drain entered again from a message box that a view shows in the middle of
  // one would hand records to the views out of order.
  if (m_busy > 0 || m_draining) return;
  if (m_pendingReconfigure != 0) {
    ReconfigureViews(std::exchange(m_pendingReconfigure, std::uint8_t{0}));
  }
  m_draining = true;
  const std::uint32_t start = m_tickCount();
  UpdateStatusBar();
  const std::uint32_t firstNumber = m_store.FirstNumber();
  for (int k = 0; k < ViewKindCount; ++k) {
    if (m_views[k]) m_views[k]->TrimTo(firstNumber);
  }
  for (;;) {
    IrpRecordPtr record;
    {
      std::lock_guard guard(m_queueLock);
      if (m_incoming.empty()) break;
      record = std::move(m_incoming.front());
      m_incoming.pop_front();
      m_incomingBytes -= record->data.size();
    }
    const IrpRecordPtr stored = m_store.Add(std::move(record));
    for (int k = 0; k < ViewKindCount; ++k) {
      if (m_views[k]) m_views[k]->AddRecord(stored);
    }
    if (static_cast<std::uint32_t>(m_tickCount() - start) >= kDrainBudgetMs) break;
  }
  for (int k = 0; k < ViewKindCount; ++k) {
    if (m_views[k]) m_views[k]->EndDrain();
  }
  // Lost on the way here as well: packets the driver could not queue and
  // packets refused as malformed.
  const std::uint64_t dropped = IncomingDropped() + (m_capture.DroppedPackets() - m_captureDroppedBase);
  if (dropped != m_droppedShown) {
    m_droppedShown = dropped;
    if (dropped > 0) m_status.StatusText(FormatWithName(messages::kRecordsDropped, std::to_wstring(dropped)));
  }
  m_draining = false;
}

void CKestrovaDoc::AddRecord(const IrpRecordPtr& record) {
  std::lock_guard guard(m_queueLock);
  if (m_incoming.size() >= kIncomingRecordLimit || m_incomingBytes + record->data.size() > kIncomingByteLimit) {
    ++m_incomingDropped;
    return;
  }
  SetModifiedFlag(true);
  m_incomingBytes += record->data.size();
  m_incoming.push_back(record);
}

bool CKestrovaDoc::HasWaitingRecord(const PortName& port) const {
  std::lock_guard guard(m_queueLock);
  // A port that is talking has its records among the newest.
  return std::any_of(m_incoming.rbegin(), m_incoming.rend(), [&](const IrpRecordPtr& r) { return r->port == port; });
}

void CKestrovaDoc::PostCaptureEnded(const std::wstring& message) {
  {
    std::lock_guard guard(m_queueLock);
    m_captureEnded = message;
  }
  m_host.PostCommand(cmd::ID_MONITORING_STOP);
}

void CKestrovaDoc::OnMonitoringStart() {
  // Start resets the store's totals and port state, which a worker may hold.
  if (m_busy > 0 || m_capture.IsMonitoring()) return;
  {
    std::lock_guard guard(m_queueLock);
    m_captureEnded.reset();
    m_incomingDropped = 0;
  }
  m_droppedShown = 0;
  m_captureDroppedBase = m_capture.DroppedPackets();
  std::wstring message;
  if (!m_capture.Start(m_store.m_portList, m_store.m_captureCreateClose, m_store.m_captureReadWrite,
                       m_store.m_captureDeviceControl, message)) {
    if (!message.empty()) {
      m_host.ShowMessage(message, messages::kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
    }
    return;
  }
  m_store.m_totals = SessionTotals{};
  m_store.m_portState = PortState{};
}

void CKestrovaDoc::OnMonitoringStop() {
  m_capture.Stop();
  std::optional<std::wstring> ended;
  {
    std::lock_guard guard(m_queueLock);
    ended.swap(m_captureEnded);
  }
  if (ended && !ended->empty()) {
    m_host.ShowMessage(*ended, messages::kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
  }
}

void CKestrovaDoc::OnMonitoringPause() {
  if (m_capture.IsMonitoring()) m_capture.TogglePause();
}

void CKestrovaDoc::OnEditClearAll() {
  if (m_busy > 0) return;
  m_store.Clear();
  for (int k = 0; k < ViewKindCount; ++k) {
    if (m_views[k]) m_views[k]->OnEditClear();
  }
}

// ---------------------------------------------------------------- load and save

WorkerOutcome CKestrovaDoc::RunStoreWorker(const std::function<bool(const ProgressSink&)>& work) {
  BeginBusy();
  const WorkerOutcome outcome =
      RunWhileDispatching(m_dispatcher, m_store.m_cancelEvent, work,
                          [this](int percent, const std::wstring& text) { m_status.StatusProgress(percent, text); });
  EndBusy();
  m_waitEndedByQuit = outcome.quit;
  return outcome;
}

bool CKestrovaDoc::OnOpenDocument(const std::wstring& path) {
  if (m_busy > 0) return false;
  const WorkerOutcome outcome =
      RunStoreWorker([this, &path](const ProgressSink& progress) { return m_store.Load(path, progress); });
  if (outcome.result) SetPathName(path, true);
  return outcome.result;
}

bool CKestrovaDoc::OnSaveDocument(const std::wstring& path) {
  if (m_busy > 0) return false;
  m_waitEndedByQuit = false;
  std::uint8_t flags = 0;
  for (int k = 0; k < ViewKindCount; ++k) {
    if (m_views[k]) flags |= static_cast<std::uint8_t>(1u << k);
  }
  if (m_views[ViewModbus]) {
    if (m_settings.ModbusMode == 2) flags |= 0x40;
    if (m_settings.ModbusSlave) flags |= 0x80;
  }
  m_store.m_viewFlags = flags;

  // Cleared before the worker starts: a record the capture thread adds during
  // the save marks the session modified again instead of being forgotten.
  const bool wasModified = m_modified.exchange(false);
  m_saveError = 0;
  const WorkerOutcome outcome = RunStoreWorker([this, &path](const ProgressSink& progress) {
    const bool saved = m_store.Save(path, progress);
    // Read on the worker's thread, where the save kept it.
    m_saveError = saved ? 0 : LastSessionSaveError();
    return saved;
  });
  if (!outcome.result) {
    if (wasModified) SetModifiedFlag(true);
    return false;
  }
  // Records still waiting for the drain are not in the file.
  std::lock_guard guard(m_queueLock);
  if (!m_incoming.empty()) SetModifiedFlag(true);
  return true;
}

bool CKestrovaDoc::SaveAndReport(const std::wstring& path) {
  if (OnSaveDocument(path)) return true;
  // A save cancelled by quitting needs no message; the program is ending.
  if (!m_waitEndedByQuit) {
    // The file and why it was not saved (a full disk, no access, a redirect
    // writing it), so that the user knows what to change.
    std::wstring message = std::wstring(messages::kSaveFailed) + L"\n\"" + path + L"\"";
    const std::wstring reason = SessionSaveErrorText(m_saveError);
    if (!reason.empty()) message += L": " + reason + L".";
    m_host.ShowMessage(message, messages::kErrorCaption, MessageButtons::Ok, MessageIcon::Error);
  }
  return false;
}

bool CKestrovaDoc::OnFileSave() {
  if (m_busy > 0) return false;
  if (m_pathName.empty()) return OnFileSaveAs();
  return SaveAndReport(m_pathName);
}

bool CKestrovaDoc::OnFileSaveAs() {
  if (m_busy > 0) return false;
  std::wstring path;
  if (!m_host.AskSavePath(GetDefaultSaveName(), messages::kSessionFileFilter, path)) {
    return false;
  }
  if (!HasSessionExtension(path)) {
    path += L".kvx";
    // The dialog asked before replacing the name as typed, not this one, which
    // may be another session's file.
    if (FileExists(path) &&
        m_host.ShowMessage(FormatWithName(messages::kReplaceFile, path), messages::kApplicationTitle,
                           MessageButtons::YesNo, MessageIcon::Warning) != MessageAnswer::Yes) {
      return false;
    }
  }
  if (!SaveAndReport(path)) return false;
  SetPathName(path, true);
  return true;
}

std::wstring CKestrovaDoc::GetDefaultSaveName() const {
  if (!m_pathName.empty()) return m_pathName;
  return SafeFileNamePart(m_store.m_portList) + messages::kSessionNameSuffix;
}

// ---------------------------------------------------------------- closing

bool CKestrovaDoc::SaveModified() {
  if (!IsModified()) return true;
  switch (m_host.ShowMessage(FormatWithName(messages::kSaveChanges, GetDefaultSaveName()), messages::kApplicationTitle,
                             MessageButtons::YesNoCancel, MessageIcon::Warning)) {
    case MessageAnswer::Yes:
      // Only a save that completed lets the session go.
      return OnFileSave();
    case MessageAnswer::No:
      return true;
    default:
      return false;
  }
}

bool CKestrovaDoc::CanCloseFrame(ViewKind kind) {
  if (!ViewOpen(kind)) return true;
  if (m_views[kind]->IsBusy()) return false;
  if (OpenViewCount() >= 2) return true;
  // While busy the document outlives its last frame, so nothing is lost yet.
  if (!IsAutoDelete()) return true;
  return SaveModified();
}

bool CKestrovaDoc::OnCloseDocument() {
  if (m_busy > 0 || m_closing) return false;
  m_closing = true;
  OnMonitoringStop();
  m_views.fill(nullptr);
  m_host.SetMainTitle(messages::kApplicationTitle);
  m_status.StatusReset();
  m_host.CloseDocument();
  return true;
}

void CKestrovaDoc::OnViewDestroyed(ViewKind kind) {
  if (!ViewOpen(kind)) return;
  m_views[kind] = nullptr;
  SetModifiedFlag(true);
  if (OpenViewCount() == 0 && IsAutoDelete() && !m_closing) OnCloseDocument();
}

// ---------------------------------------------------------------- per-view commands

void CKestrovaDoc::OnViewShow(ViewKind kind) {
  if (m_views[kind]) {
    m_host.ShowViewFrame(kind, FrameShow::Normal);
  } else {
    // Filling a new view reads the store.
    if (m_busy > 0) return;
    ViewOperations* view = m_host.CreateViewFrame(kind);
    if (!view) return;
    m_views[kind] = view;
    m_host.InitialUpdateViewFrame(kind);
    BeginBusy();
    view->ReplayRecords(m_store.Snapshot());
    EndBusy();
    SetModifiedFlag(true);
    if (!m_views[kind]) return;  // closed while it filled
  }
  m_host.ShowViewFrame(kind, FrameShow::Activate);
}

void CKestrovaDoc::OnViewClose(ViewKind kind) {
  if (!ViewIdle(kind)) return;
  // Closing the last view closes the session: it asks first, as closing the
  // frame does.
  if (OpenViewCount() == 1 && IsAutoDelete()) {
    if (!SaveModified()) return;
    // The save dispatched messages: the frame may have been closed meanwhile.
    if (!ViewOpen(kind)) {
      if (OpenViewCount() == 0 && IsAutoDelete() && !m_closing) OnCloseDocument();
      return;
    }
  }
  m_host.DestroyViewFrame(kind);
  OnViewDestroyed(kind);
}

void CKestrovaDoc::OnViewClear(ViewKind kind) {
  if (ViewIdle(kind)) m_views[kind]->OnEditClear();
}

void CKestrovaDoc::OnViewCopy(ViewKind kind) {
  if (ViewIdle(kind)) m_views[kind]->CopyAll();
}

void CKestrovaDoc::OnViewExport(ViewKind kind) {
  if (m_busy == 0 && ViewIdle(kind)) m_views[kind]->OnExport();
}

void CKestrovaDoc::OnViewMinimize(ViewKind kind) {
  if (m_views[kind]) m_host.ShowViewFrame(kind, FrameShow::Minimized);
}

void CKestrovaDoc::OnViewRedirect(ViewKind kind) {
  if (ViewIdle(kind)) m_views[kind]->OnRedirect();
}

// ---------------------------------------------------------------- command routing

bool CKestrovaDoc::OnCommand(int id) {
  const auto inRange = [id](int first) { return id >= first && id < first + ViewKindCount; };
  if (inRange(cmd::ID_VIEW_CLEAR)) return OnViewClear(Kind(id - cmd::ID_VIEW_CLEAR)), true;
  if (inRange(cmd::ID_VIEW_COPY)) return OnViewCopy(Kind(id - cmd::ID_VIEW_COPY)), true;
  if (inRange(cmd::ID_VIEW_EXPORT)) return OnViewExport(Kind(id - cmd::ID_VIEW_EXPORT)), true;
  if (inRange(cmd::ID_VIEW_MINIMIZE)) return OnViewMinimize(Kind(id - cmd::ID_VIEW_MINIMIZE)), true;
  if (inRange(cmd::ID_VIEW_CLOSE)) return OnViewClose(Kind(id - cmd::ID_VIEW_CLOSE)), true;
  if (inRange(cmd::ID_VIEW_REDIRECT)) return OnViewRedirect(Kind(id - cmd::ID_VIEW_REDIRECT)), true;
  if (inRange(cmd::ID_VIEW_SHOW)) return OnViewShow(Kind(id - cmd::ID_VIEW_SHOW)), true;
  switch (id) {
    case cmd::ID_FILE_SAVE:
      OnFileSave();
      return true;
    case cmd::ID_FILE_SAVE_AS:
      OnFileSaveAs();
      return true;
    case cmd::ID_MONITORING_START:
      OnMonitoringStart();
      return true;
    case cmd::ID_MONITORING_STOP:
      OnMonitoringStop();
      return true;
    case cmd::ID_MONITORING_PAUSE:
      OnMonitoringPause();
      return true;
    case cmd::ID_FILTERS_EDIT:
      OnFiltersEdit();
      return true;
    case cmd::ID_FILTERS_TOGGLE:
      OnFiltersToggle();
      return true;
    case cmd::ID_EDIT_CLEAR_ALL:
      OnEditClearAll();
      return true;
    case cmd::ID_DRAIN_TIMER:
      OnDrainTimer();
      return true;
    case cmd::ID_MODBUS_RTU:
    case cmd::ID_MODBUS_ASCII:
    case cmd::ID_MODBUS_SLAVE:
      OnModbusCommand(id);
      return true;
    case cmd::ID_TERMINAL_EXPORT_RAW:
      if (m_busy == 0 && ViewIdle(ViewTerminal)) m_views[ViewTerminal]->OnExportRawData();
      return true;
    case cmd::ID_TERMINAL_REDIRECT_RAW:
      if (ViewIdle(ViewTerminal)) m_views[ViewTerminal]->OnRedirectRawData();
      return true;
    default:
      return false;
  }
}

std::optional<CKestrovaDoc::CommandState> CKestrovaDoc::GetCommandState(int id) const {
  const bool idle = m_busy == 0;
  const auto rangeKind = [id](int first) { return id >= first && id < first + ViewKindCount ? id - first : -1; };
  if (int k = rangeKind(cmd::ID_VIEW_CLEAR); k >= 0) return CommandState{ViewIdle(k), false};
  if (int k = rangeKind(cmd::ID_VIEW_COPY); k >= 0) return CommandState{ViewIdle(k), false};
  if (int k = rangeKind(cmd::ID_VIEW_EXPORT); k >= 0) return CommandState{idle && ViewIdle(k), false};
  if (int k = rangeKind(cmd::ID_VIEW_MINIMIZE); k >= 0) return CommandState{ViewOpen(k), false};
  if (int k = rangeKind(cmd::ID_VIEW_CLOSE); k >= 0) return CommandState{ViewIdle(k), false};
  if (int k = rangeKind(cmd::ID_VIEW_REDIRECT); k >= 0) {
    return CommandState{ViewIdle(k), ViewOpen(k) && m_views[k]->IsRedirecting()};
  }
  if (int k = rangeKind(cmd::ID_VIEW_SHOW); k >= 0) return CommandState{idle || ViewOpen(k), false};
  switch (id) {
    case cmd::ID_FILE_SAVE:
    case cmd::ID_FILE_SAVE_AS:
    case cmd::ID_FILTERS_EDIT:
    case cmd::ID_EDIT_CLEAR_ALL:
      return CommandState{idle, false};
    case cmd::ID_MONITORING_START:
      return CommandState{idle && !m_capture.IsMonitoring(), false};
    case cmd::ID_MONITORING_STOP:
      return CommandState{m_capture.IsMonitoring(), false};
    case cmd::ID_MONITORING_PAUSE:
      return CommandState{m_capture.IsMonitoring(), m_capture.IsPaused()};
    case cmd::ID_FILTERS_TOGGLE:
      return CommandState{idle, m_filtersEnabled};
    case cmd::ID_TERMINAL_EXPORT_RAW:
      return CommandState{idle && ViewIdle(ViewTerminal), false};
    case cmd::ID_TERMINAL_REDIRECT_RAW:
      return CommandState{ViewIdle(ViewTerminal), ViewOpen(ViewTerminal) && m_views[ViewTerminal]->IsRawRedirecting()};
    case cmd::ID_MODBUS_RTU:
      // The mode commands refill the Modbus view from the store.
      return CommandState{idle && ViewIdle(ViewModbus), m_settings.ModbusMode == 1};
    case cmd::ID_MODBUS_ASCII:
      return CommandState{idle && ViewIdle(ViewModbus), m_settings.ModbusMode == 2};
    case cmd::ID_MODBUS_SLAVE:
      return CommandState{idle && ViewIdle(ViewModbus), m_settings.ModbusSlave};
    case cmd::ID_DRAIN_TIMER:
      return CommandState{true, false};
    default:
      return std::nullopt;
  }
}
