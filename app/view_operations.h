// The view protocol between the session document and its views, as two abstract
// interfaces: what the document calls on every open view (ViewOperations), and
// what a view asks of its document (ViewDocument). The document lives in app/,
// the views in views/; neither includes the other's classes, only this header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/irp_record.h"

// Also the bit number of a view in view masks and in the view-flags byte:
// 0 table, 1 line, 2 dump, 3 terminal, 4 Modbus. Defined with the session
// parameters.
enum ViewKind : int;
// One view's redirect file setting; defined with the session parameters.
struct RedirectTarget;

// The session's find settings, shared by the Find commands of every view and
// edited by the find dialog.
struct FindOptions {
  std::wstring text;
  bool wholeWord = false;
  bool matchCase = false;
  bool searchUp = false;
};

// Called by the document, the application object and the frames on each open view.
class ViewOperations {
 public:
  virtual ~ViewOperations() = default;

  // A record just stored: the view's filter decides; a passing record is shown
  // and, while the view redirects, written to its redirect file.
  virtual void AddRecord(const IrpRecordPtr& record) = 0;
  // Select and show the record with that number; nothing when it is not shown.
  virtual void SelectRecord(std::uint32_t number) = 0;
  virtual void SaveWindowPlacement() = 0;
  virtual void LoadWindowPlacement() = 0;
  // All of the view's text on the clipboard.
  virtual void CopyAll() = 0;
  // Apply changed settings; the document refills the view afterwards.
  virtual void Reconfigure() = 0;
  virtual ViewKind GetViewKind() const = 0;
  // Before each drain: drop the rows of records numbered below firstNumber (they
  // left the store) and bring the control's row count up to date.
  virtual void TrimTo(std::uint32_t firstNumber) = 0;
  // After the tick's last AddRecord: whatever the tick redirected reaches the
  // file now. (A view that misses it hands the bytes over at the next TrimTo.)
  virtual void EndDrain() = 0;
  // Forget the previous record and drop every row; a running redirect goes on.
  virtual void OnEditClear() = 0;
  // Refill from a snapshot of the store, oldest first. False when the replay was
  // cancelled because the program is quitting (the rows fed so far stay).
  virtual bool ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) = 0;
  // The view commands of the document's per-view ranges (export, redirect).
  virtual void OnExport() = 0;
  virtual void OnRedirect() = 0;
  // Start the redirect of the session parameters without a dialog.
  virtual void ApplyRedirectTarget(const RedirectTarget& target) = 0;
  // Checked state of the view's redirect command.
  virtual bool IsRedirecting() const = 0;
  // The terminal view's raw-data export and redirect (other views have none),
  // and the checked state of the raw redirect.
  virtual void OnExportRawData() {}
  virtual void OnRedirectRawData() {}
  virtual bool IsRawRedirecting() const { return false; }
  // True while the view runs its replay or export loop: its commands, the
  // document's commands on it and the closing of its frame must wait.
  virtual bool IsBusy() const = 0;
};

// The document's side, as the views use it.
class ViewDocument {
 public:
  virtual ~ViewDocument() = default;

  // Raised while a replay or export runs: the drain tick and the document's
  // own commands stay idle, and closing the last frame keeps the document.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  // Whether a load, save, replay or export runs: a save reads every record on
  // its worker thread meanwhile, so nothing may change a stored record.
  virtual bool IsBusy() const = 0;

  // Every stored record, oldest first; the records are shared, not copied.
  virtual std::vector<IrpRecordPtr> Snapshot() const = 0;
  // Time of the session's first record (100-ns units since 1601).
  virtual std::uint64_t SessionStartTime() const = 0;
  // The session's port list (the title of an HTML file).
  virtual std::wstring PortList() const = 0;

  // "Switch the filters on/off".
  virtual bool FiltersEnabled() const = 0;
  // The type flag of the record's kind and phase in the display filter; null for
  // a kind outside the 67 known ones (a major above 27 or a device-control
  // function outside 1-39, which only a session file can bring).
  virtual std::uint8_t* GetRecordFilterFlag(const IrpRecord& record) = 0;
  // The Modbus function flag of a code and direction; null outside 0-127.
  virtual std::uint8_t* GetModbusFilterFlag(std::uint8_t functionCode, bool response) = 0;
  // The whole flag table (request types or Modbus functions) that holds a flag
  // given by one of the two calls above; empty for any other pointer.
  virtual std::span<std::uint8_t> GetFilterTable(const std::uint8_t* flag) = 0;
  virtual bool PassesPortFilter(const IrpRecord& record) const = 0;
  // Whether a captured record of the port still waits in the queue to the
  // views (a later drain tick hands it over).
  virtual bool HasWaitingRecord(const PortName& port) const = 0;
  // Rebuild the views of the mask (bit n = ViewKind n) from the store; false
  // when a replay was cancelled.
  virtual bool RefilterViews(std::uint8_t viewMask) = 0;

  // Every other open view of the mask selects the record.
  virtual void SyncSelection(std::uint32_t number, std::uint8_t viewMask) = 0;
  virtual void SetModifiedFlag(bool modified) = 0;
  // The totals and port state to the status bar.
  virtual void UpdateStatusBar() = 0;
  // The session's find settings.
  virtual FindOptions& GetFindOptions() = 0;
};
