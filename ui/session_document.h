// CSessionDocument: the framework's document of the monitoring session. It owns
// the session (CKestrovaDoc) and is its window side: view frames through the
// document templates, message boxes and the save dialog, titles, the status
// bar (status messages are posted to the main frame as events carrying copies),
// and the message queue a waiting load or save dispatches. Commands that reach
// it through the active view frame go to the session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/docview.h>

#include "app/app_interfaces.h"
#include "app/session_params.h"

class CKestrovaDoc;
class CMainFrame;
class CSessionView;
class ViewDocument;

class CSessionDocument : public wxDocument, public CSessionHost, public StatusSink, public MessageDispatcher {
 public:
  CSessionDocument();
  ~CSessionDocument() override;

  CKestrovaDoc& Doc() { return *m_doc; }
  // What the views see of the session, and what they report to it.
  ViewDocument& ViewDoc();
  void ViewDestroyed(ViewKind kind);
  bool CanCloseViewFrame(ViewKind kind);
  CSessionView* FindView(ViewKind kind) const;

  // --- wxDocument: the session decides.
  bool OnCreate(const wxString& path, long flags) override;
  bool IsModified() const override;
  void Modify(bool modified) override;
  bool OnSaveModified() override;
  // The framework's close (the main window closing): false while the session is
  // busy; the program then quits once the work has stopped.
  bool Close() override;
  bool OnCloseDocument() override;
  void OnChangedViewList() override {}

  // --- CSessionHost
  ViewOperations* CreateViewFrame(ViewKind kind) override;
  void InitialUpdateViewFrame(ViewKind kind) override;
  void ShowViewFrame(ViewKind kind, FrameShow how) override;
  void DestroyViewFrame(ViewKind kind) override;
  void CloseDocument() override;
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons,
                            MessageIcon icon) override;
  bool AskSavePath(const std::wstring& defaultName, const std::wstring& filter, std::wstring& path) override;
  bool RunFilterDialog(FilterSet& filter) override;
  void PostCommand(int id) override;
  bool GetTableSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) override;
  std::wstring GetPortDescription(const std::wstring& port) override;
  void SetDocumentTitle(const std::wstring& title) override;
  void SetMainTitle(const std::wstring& title) override;
  void AddToRecentFiles(const std::wstring& path) override;

  // --- StatusSink: posted to the main frame.
  void StatusText(const std::wstring& text) override;
  void StatusProgress(int percent, const std::wstring& text) override;
  void StatusStatistics(const SessionTotals& totals, const PortState& state) override;
  void StatusReset() override;

  // --- MessageDispatcher
  Result DispatchOne() override;

 private:
  void OnCommand(wxCommandEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  CMainFrame* MainFrame() const;

  std::unique_ptr<CKestrovaDoc> m_doc;
  bool m_frameworkClose = false;
  bool m_closed = false;

  wxDECLARE_DYNAMIC_CLASS(CSessionDocument);
};
