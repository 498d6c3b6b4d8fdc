// The framework's view of one view kind: CSessionView makes the view's frame and
// its window (which holds the view's logic), reports the view's end to the
// session document, and asks the document before its frame closes. One
// subclass per view kind picks the window.
#pragma once

#include <wx/docview.h>
#include <wx/weakref.h>

#include "app/session_params.h"
#include "app/view_operations.h"

class CChildFrame;
class CSessionDocument;
class CViewWindow;
class ViewDocument;

class CSessionView : public wxView {
 public:
  ~CSessionView() override;

  bool OnCreate(wxDocument* document, long flags) override;
  void OnDraw(wxDC*) override {}
  // The caption is the view's name, not the document's.
  void OnChangeFilename() override {}
  bool OnClose(bool deleteWindow) override;

  virtual ViewKind Kind() const = 0;
  // The records of the first and the last selected row; false when the view has
  // no selection (or no rows to select).
  virtual bool GetSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) const { return false; }
  // The first update of a new view: its frame lays it out and draws it.
  void InitialUpdate();
  CViewWindow* Window() const { return m_window.get(); }
  // The view's operations; null once its window has gone.
  ViewOperations* Operations() const;
  CChildFrame* Frame() const;
  // Closes the frame without asking: the document has decided.
  void ForceClose();
  // The frame closes because the document closes it (the session ends, or a
  // view's own Close command), not because the user closed the frame.
  bool ClosingByDocument() const { return m_forced; }

 protected:
  virtual CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) = 0;

 private:
  CSessionDocument* m_session = nullptr;
  wxWeakRef<CViewWindow> m_window;
  bool m_forced = false;
  bool m_dying = false;
  // Noted at creation: the destructor cannot ask a derived class.
  ViewKind m_kind = ViewTable;
};

class CTableSessionView : public CSessionView {
 public:
  ViewKind Kind() const override { return ViewTable; }
  bool GetSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) const override;

 protected:
  CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(CTableSessionView);
};

class CLineSessionView : public CSessionView {
 public:
  ViewKind Kind() const override { return ViewLine; }

 protected:
  CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(CLineSessionView);
};

class CDumpSessionView : public CSessionView {
 public:
  ViewKind Kind() const override { return ViewDump; }

 protected:
  CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(CDumpSessionView);
};

class CModbusSessionView : public CSessionView {
 public:
  ViewKind Kind() const override { return ViewModbus; }

 protected:
  CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(CModbusSessionView);
};

class CTerminalSessionView : public CSessionView {
 public:
  ViewKind Kind() const override { return ViewTerminal; }

 protected:
  CViewWindow* CreateViewWindow(wxWindow* parent, ViewDocument& document) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(CTerminalSessionView);
};

// Set when the program is to quit: a replay, an export, a load or a save in
// progress stops at it.
bool& ProgramQuitRequested();

// The caption of a view kind's frame.
const wchar_t* ViewFrameCaption(ViewKind kind);
