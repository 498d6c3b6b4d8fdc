// CTerminalViewWindow: the window of the terminal view, a read-only multi-line
// text control that mirrors the end of the view's text model (reads and writes
// in their colours, port lines in black, a fixed-pitch face). The model decides
// every offset; this window only carries out its mirror plans.
#pragma once

#include <memory>
#include <vector>

#include <wx/textctrl.h>

#include "ui/view_window.h"
#include "views/terminal_view.h"

class CTerminalViewWindow : public CViewWindow, public TerminalControl {
 public:
  CTerminalViewWindow(wxWindow* parent, ViewDocument& document);
  ~CTerminalViewWindow() override;

  CKvxView& View() override { return *m_view; }
  CKvxTerminalView& Terminal() { return *m_view; }
  wxTextCtrl& TextControl() { return *m_text; }
  // What the control holds, in the model's absolute offsets.
  const TerminalMirrorState& Shown() const { return m_shown; }

  // --- TerminalControl ---
  TerminalRange GetSelection() const override;
  void SetSelection(const TerminalRange& range) override;
  void SyncText() override;
  TerminalRange ShownRange() const override;

 private:
  wxColour KindColour(TerminalPieceKind kind) const;
  // Appends the runs at the end of the control, where the caret stands, each
  // in its kind's colour.
  void AppendRuns(const std::vector<TerminalRun>& runs);
  // After a click or a key: a moved caret tells the view.
  void CheckSelectionMoved();

  std::unique_ptr<CKvxTerminalView> m_view;
  wxTextCtrl* m_text = nullptr;
  TerminalMirrorState m_shown;
  long m_lastFrom = -1;
  long m_lastTo = -1;
};
