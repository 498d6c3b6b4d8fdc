// The monitoring session of the process: CKestrovaDoc owns the record store, the
// display filter, the capture and the queue between the capture thread and the
// user-interface thread, and knows the views of its five kinds. It drains
// captured records into the store and the views on the main frame's tick,
// answers the session commands, and loads and saves session files on a worker
// thread while the user interface keeps running. It is a plain class: the
// window side reaches it through a thin framework adapter, and it reaches the
// windows only through CSessionHost, StatusSink and ViewOperations.
#pragma once

#include "app/command_ids.h"
#include "app/messages.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_interfaces.h"
#include "app/capture_thread.h"
#include "app/filter_set.h"
#include "app/irp_store.h"
#include "app/session_params.h"
#include "app/settings.h"
#include "app/view_operations.h"
#include "platform/device_io.h"

// Texts of the document that the user sees. They belong with the capture path's
// texts in app/messages.h; they stay here until they move there.

// The result of work done on a worker thread while the caller dispatched messages.
struct WorkerOutcome {
  bool result = false;  // what the work returned
  bool quit = false;    // a request to quit came while waiting; the work was cancelled
};

// Runs `work` on a worker thread while the calling (user-interface) thread waits
// for it in 10 ms slices and dispatches the messages that arrive. Progress that
// the work reports on its thread reaches `onProgress` on the calling thread.
// A request to quit sets `cancel` and stops the dispatching; the quit stays
// queued. The worker is always joined before this returns.
WorkerOutcome RunWhileDispatching(MessageDispatcher& dispatcher, CancelEvent& cancel,
                                  const std::function<bool(const ProgressSink&)>& work, const ProgressSink& onProgress);

class CKestrovaDoc : public ViewDocument, public CaptureSink {
 public:
  // Milliseconds of a clock that wraps at 2^32, as a tick count does.
  using TickClock = std::function<std::uint32_t()>;

  struct Services {
    CSessionHost& host;
    StatusSink& status;
    MessageDispatcher& dispatcher;
    platform::IDeviceIo& deviceIo;
    AppSettings& settings;
    TickClock tickCount;  // empty: the steady clock
  };

  struct CommandState {
    bool enabled = false;
    bool checked = false;
  };

  // A drain tick spends at most this long on records.
  static constexpr std::uint32_t kDrainBudgetMs = 400;
  // The queue between the capture thread and the drain holds at most this many
  // records, or this many data bytes; what comes beyond is dropped and counted.
  static constexpr std::size_t kIncomingRecordLimit = 1u << 18;
  static constexpr std::size_t kIncomingByteLimit = std::size_t{64} << 20;

  explicit CKestrovaDoc(const Services& services);
  ~CKestrovaDoc() override;
  CKestrovaDoc(const CKestrovaDoc&) = delete;
  CKestrovaDoc& operator=(const CKestrovaDoc&) = delete;

  // ---- session set-up, load and save
  // Configures a new (possibly loaded) document and opens its views; false when
  // the filling of the views was cancelled by a request to quit.
  bool InitSession(const SessionParams& params);
  // Loads a session file on a worker thread; records read before a failure stay.
  bool OnOpenDocument(const std::wstring& path);
  // Saves on a worker thread; on success the document is no longer modified.
  bool OnSaveDocument(const std::wstring& path);
  bool OnFileSave();
  bool OnFileSaveAs();
  // Asked before the document closes: true when it may close.
  bool SaveModified();
  // Asked before the frame of a view closes.
  bool CanCloseFrame(ViewKind kind);
  // Stops the capture and closes the document; false (nothing done) while busy.
  bool OnCloseDocument();
  // The view of a frame has gone: its slot is cleared. When it was the last and
  // the document is not busy, the document closes.
  void OnViewDestroyed(ViewKind kind);

  // ---- the tick and the capture
  void OnDrainTimer();
  void OnMonitoringStart();
  void OnMonitoringStop();
  void OnMonitoringPause();
  // CaptureSink, capture thread.
  void AddRecord(const IrpRecordPtr& record) override;
  void PostCaptureEnded(const std::wstring& message) override;

  // ---- commands
  void OnFiltersEdit();
  void OnFiltersToggle();
  void OnEditClearAll();
  void OnViewShow(ViewKind kind);
  void OnViewClose(ViewKind kind);
  void OnViewClear(ViewKind kind);
  void OnViewCopy(ViewKind kind);
  void OnViewExport(ViewKind kind);
  void OnViewMinimize(ViewKind kind);
  void OnViewRedirect(ViewKind kind);
  // Runs a command of the document; false for an id it does not handle. The
  // terminal's raw export and redirect go on to the Terminal view.
  bool OnCommand(int id);
  // Enabled and checked state of a command; none for an id the document does
  // not know. Commands that read or change the store are disabled while busy.
  std::optional<CommandState> GetCommandState(int id) const;

  // ---- for other parts
  // Reconfigures and refills the open views of the mask with the settings as
  // they are; while busy, that waits for the first drain tick after it.
  void ReconfigureViews(std::uint8_t viewMask);
  // Modbus RTU, Modbus ASCII, Monitor slave device: the setting, the view's
  // title and a refill of it.
  void OnModbusCommand(int id);
  std::uint8_t* GetTypeFilterFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed);
  // The path name, else the port list made safe as a file name followed by
  // " Monitoring Session.kvx".
  std::wstring GetDefaultSaveName() const;

  // ---- ViewDocument
  void BeginBusy() override;
  void EndBusy() override;
  std::vector<IrpRecordPtr> Snapshot() const override { return m_store.Snapshot(); }
  std::uint64_t SessionStartTime() const override { return m_store.m_startTime; }
  std::wstring PortList() const override { return m_store.m_portList; }
  bool FiltersEnabled() const override { return m_filtersEnabled; }
  std::uint8_t* GetRecordFilterFlag(const IrpRecord& record) override;
  std::uint8_t* GetModbusFilterFlag(std::uint8_t functionCode, bool response) override;
  std::span<std::uint8_t> GetFilterTable(const std::uint8_t* flag) override;
  bool PassesPortFilter(const IrpRecord& record) const override;
  bool HasWaitingRecord(const PortName& port) const override;
  bool RefilterViews(std::uint8_t viewMask) override;
  void SyncSelection(std::uint32_t number, std::uint8_t viewMask) override;
  void SetModifiedFlag(bool modified) override;
  void UpdateStatusBar() override;
  FindOptions& GetFindOptions() override { return m_findOptions; }

  // ---- state
  bool IsModified() const { return m_modified.load(std::memory_order_acquire); }
  bool IsBusy() const override { return m_busy > 0; }
  // Whether closing the last view may delete the document: not while busy, nor
  // while a drain tick runs.
  bool IsAutoDelete() const { return m_busy == 0 && !m_draining; }
  bool IsMonitoring() const { return m_capture.IsMonitoring(); }
  bool IsPaused() const { return m_capture.IsPaused(); }
  const std::wstring& GetPathName() const { return m_pathName; }
  void SetPathName(const std::wstring& path, bool addToRecentFiles);
  const std::wstring& GetTitle() const { return m_title; }
  void SetTitle(const std::wstring& title);
  ViewOperations* GetView(ViewKind kind) const { return m_views[kind]; }
  std::size_t IncomingCount() const;
  // Records the capture delivered while the queue was full, since the last start.
  std::uint64_t IncomingDropped() const;
  IrpStore& Store() { return m_store; }
  const IrpStore& Store() const { return m_store; }
  FilterSet& Filter() { return m_filter; }
  CCaptureThread& Capture() { return m_capture; }

 private:
  int OpenViewCount() const;
  bool ViewOpen(int kind) const { return kind >= 0 && kind < ViewKindCount && m_views[kind]; }
  bool ViewIdle(int kind) const { return ViewOpen(kind) && !m_views[kind]->IsBusy(); }
  // Load or save on a worker thread with the busy counter raised.
  WorkerOutcome RunStoreWorker(const std::function<bool(const ProgressSink&)>& work);
  bool SaveAndReport(const std::wstring& path);

  CSessionHost& m_host;
  StatusSink& m_status;
  MessageDispatcher& m_dispatcher;
  AppSettings& m_settings;
  TickClock m_tickCount;

  std::array<ViewOperations*, ViewKindCount> m_views{};
  FindOptions m_findOptions;
  FilterSet m_filter;
  bool m_filtersEnabled = true;
  mutable std::mutex m_queueLock;  // guards m_incoming and m_captureEnded
  std::deque<IrpRecordPtr> m_incoming;
  std::size_t m_incomingBytes = 0;
  std::uint64_t m_incomingDropped = 0;
  std::uint64_t m_droppedShown = 0;            // what the status bar was last told; UI thread
  std::uint64_t m_captureDroppedBase = 0;      // the capture's drops before this start; UI thread
  std::optional<std::wstring> m_captureEnded;  // posted by the capture thread
  std::uint64_t m_busy = 0;
  IrpStore m_store;
  bool m_inSync = false;
  // Views whose settings changed while the document was busy: reconfigured by
  // the first drain tick once it is idle.
  std::uint8_t m_pendingReconfigure = 0;
  bool m_draining = false;
  bool m_closing = false;
  bool m_waitEndedByQuit = false;  // the last load or save was cancelled by a quit
  std::atomic<int> m_saveError{0};  // why the last save failed (LastSessionSaveError)
  std::atomic<bool> m_modified{false};
  std::wstring m_pathName;
  std::wstring m_title;
  // Last, so that it is stopped before the queue it feeds goes.
  CCaptureThread m_capture;
};
