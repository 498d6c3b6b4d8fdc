// CCompareDlg: "Compare sessions", two captured sessions side by side. The
// alignment runs on a worker thread (views/compare.h holds all of its logic);
// the dialog shows the aligned lines in a virtual two-column list, the details
// of the selected line in two boxes, steps between differences and searches.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/irp_record.h"
#include "app/view_operations.h"
#include "views/compare.h"

class wxButton;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxTextCtrl;
class CFindDlg;

// The size of the frame that the list and the detail boxes fill, so that a
// dialog of `dialogSize` around a frame of `frameSize` fits into `area` (the
// screen without its panels); never below `smallest`.
wxSize FitFrameInto(const wxSize& frameSize, const wxSize& dialogSize, const wxSize& area, const wxSize& smallest);

// What the worker runs: CompareSnapshots, or a stand-in in tests.
using SnapshotAligner = std::function<bool(const std::vector<IrpRecordPtr>& a, const std::vector<IrpRecordPtr>& b,
                                           const std::atomic<bool>& cancel,
                                           const std::function<void(int percent)>& progress, DiffResult& out)>;

class CCompareDlg : public wxDialog {
 public:
  // The snapshots are shared, not copied; they and their records stay alive
  // with the dialog. The alignment starts at once. An alignment that throws
  // (two sessions too large for memory) ends without lines and is reported.
  CCompareDlg(std::vector<IrpRecordPtr> recordsA, std::vector<IrpRecordPtr> recordsB, const std::wstring& titleA,
              const std::wstring& titleB, wxWindow* parent, SnapshotAligner aligner = CompareSnapshots);
  ~CCompareDlg() override;

  // Until the worker's result is in the list (the button reads "Cancel").
  bool IsComputing() const { return m_computing; }
  // While a Find next works through the lines, a slice at a time.
  bool IsFinding() const { return m_search != nullptr; }
  const DiffResult& Result() const { return m_result; }
  long SelectionMark() const { return m_mark; }
  wxListCtrl& List() const;
  wxTextCtrl& DetailsA() const { return *m_detailsA; }
  wxTextCtrl& DetailsB() const { return *m_detailsB; }
  wxGauge& Progress() const { return *m_progress; }
  wxButton& OkButton() const { return *m_ok; }
  FindOptions& FindState() { return m_find; }

  // Selects one line alone and scrolls it into view, near the top.
  void SelectRow(long line);
  void OnNextDifference();
  void OnPreviousDifference();
  void OnFind();
  // Starts a search from the selection (replacing one that runs); it goes on
  // in slices between the window's events and ends by selecting the line
  // found or by saying the text was not found.
  void OnFindNext();
  // OK, Escape and the close box: stops a running alignment and closes.
  void Finish();

  // The main window's status text ("Found."); empty: nothing is shown.
  std::function<void(const std::wstring& text)> m_statusText;
  // Stand-ins for the modal parts, so that tests run without a user. Empty:
  // the real message box and find dialog.
  std::function<void(const std::wstring& text)> m_messageBox;
  // The message of an alignment that failed; null while none did.
  const wchar_t* Failure() const { return m_failure; }
  std::function<int(CFindDlg& dialog)> m_showFind;

 private:
  void StartAlignment(SnapshotAligner aligner);
  void OnTimer(wxTimerEvent& event);
  void OnSelected(wxListEvent& event);
  void ShowDetails();
  void FitColumns();
  void StopWorker();
  void ContinueFind();
  void EndFind();

  std::vector<IrpRecordPtr> m_recordsA;
  std::vector<IrpRecordPtr> m_recordsB;
  std::wstring m_titleA;
  std::wstring m_titleB;
  class CList;
  CList* m_list = nullptr;
  wxTextCtrl* m_detailsA = nullptr;
  wxTextCtrl* m_detailsB = nullptr;
  wxGauge* m_progress = nullptr;
  wxButton* m_ok = nullptr;
  wxTimer m_timer;
  wxTimer m_findTimer;
  std::unique_ptr<LineSearch> m_search;
  FindOptions m_find;
  long m_mark = -1;
  long m_detailsLine = -1;
  bool m_computing = true;

  // The worker writes m_pending and then raises m_done; the dialog reads the
  // result only after it has seen the flag (or joined the thread).
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_done{false};
  DiffResult m_pending;
  // Set by the worker, before m_done, when the alignment threw.
  const wchar_t* m_failure = nullptr;
  DiffResult m_result;
  std::thread m_worker;
};
