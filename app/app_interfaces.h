// What the session document asks of the window side: the application and its
// main frame (view frames, message boxes, the save dialog, the filter dialog,
// titles), the status bar, and the user-interface thread's message queue. The
// window classes implement these; tests implement them with test views and a
// test prompt, so the document runs without a display.
#pragma once

#include <cstdint>
#include <string>

#include "app/irp_record.h"

class ViewOperations;
struct FilterSet;
// 0 table, 1 line, 2 dump, 3 terminal, 4 Modbus; defined with the session parameters.
enum ViewKind : int;

enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageIcon { None, Error, Warning, Information };
enum class MessageAnswer { Ok, Yes, No, Cancel };

// How a view frame is shown.
enum class FrameShow {
  Normal,  // restored from minimized
  Minimized,
  Activate,  // the default show command, and the frame becomes the active one
};

// The status bar of the main window. Every call comes on the user-interface
// thread; progress of a worker thread is handed over by the document.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  // WM_STATUS_TEXT: the message pane.
  virtual void StatusText(const std::wstring& text) = 0;
  // WM_STATUS_PROGRESS: percent and the text beside it.
  virtual void StatusProgress(int percent, const std::wstring& text) = 0;
  // WM_STATUS_STATISTICS: the totals (of the session or of the selection) and
  // the port state.
  virtual void StatusStatistics(const SessionTotals& totals, const PortState& state) = 0;
  // WM_STATUS_RESET: the panes as at start.
  virtual void StatusReset() = 0;
};

// The user-interface thread's message queue, as a waiting caller sees it.
class MessageDispatcher {
 public:
  enum class Result {
    Idle,        // nothing is queued
    Dispatched,  // one message was taken, translated and dispatched
    Quit,        // a request to quit heads the queue; it stays there for the main loop
  };
  virtual ~MessageDispatcher() = default;
  virtual Result DispatchOne() = 0;
};

// The application object and its main frame, as the document uses them.
class CSessionHost {
 public:
  virtual ~CSessionHost() = default;

  // Creates the frame of a view of this document and the view in it; the view,
  // or null when the frame could not be created. The host owns the frame.
  virtual ViewOperations* CreateViewFrame(ViewKind kind) = 0;
  // WM_INITIALUPDATE to the frame and everything in it.
  virtual void InitialUpdateViewFrame(ViewKind kind) = 0;
  virtual void ShowViewFrame(ViewKind kind, FrameShow how) = 0;
  // PreCloseFrame and the frame's destruction. The document has already
  // decided; whether the host reports the view's end back through
  // CKestrovaDoc::OnViewDestroyed does not matter.
  virtual void DestroyViewFrame(ViewKind kind) = 0;
  // The framework's close of the document: the frames go, and the application
  // deletes the document when it may (CKestrovaDoc::IsAutoDelete).
  virtual void CloseDocument() = 0;

  // A message box owned by the main window.
  virtual MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons,
                                    MessageIcon icon) = 0;
  // The save-file dialog (owner the main window, asks before overwriting);
  // false when the user cancels.
  virtual bool AskSavePath(const std::wstring& defaultName, const std::wstring& filter, std::wstring& path) = 0;
  // The filter dialog on the document's filter; true when it wrote the filter
  // ("OK", or a "Save" even when the dialog then ends with "Cancel").
  virtual bool RunFilterDialog(FilterSet& filter) = 0;

  // Posts a command to the main window; it reaches the active document later
  // through the message loop. Called from any thread.
  virtual void PostCommand(int id) = 0;

  // The first and the last record selected in the table view, when it is open
  // and has a selection.
  virtual bool GetTableSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) = 0;
  // The description of a port in the main frame's port map; empty without one.
  virtual std::wstring GetPortDescription(const std::wstring& port) = 0;

  // The document's title (shown in its frames) and the main window's title.
  virtual void SetDocumentTitle(const std::wstring& title) = 0;
  virtual void SetMainTitle(const std::wstring& title) = 0;
  virtual void AddToRecentFiles(const std::wstring& path) = 0;
};
