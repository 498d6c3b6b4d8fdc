// The window manager dialog.
#include "ui/window_manager_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/docview.h>
#include <wx/sizer.h>

#include "resources/resource.h"
#include "ui/main_frame.h"

namespace {

// Keys are the frame addresses that Reload stores, so this only turns that cast back.
wxAuiMDIChildFrame* FrameOf(std::uintptr_t key) { return reinterpret_cast<wxAuiMDIChildFrame*>(key); }

}  // namespace

CWindowManagerDlg::CWindowManagerDlg(CMainFrame* frame)
    : wxDialog(frame, wxID_ANY, L"Windows", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE), m_frame(frame) {
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  // Extended selection lets several rows be chosen with Shift and Ctrl; Save and Close act on all
  // of them.
  m_windows =
      new wxListBox(this, res::IDC_WINDOWS_LIST, wxDefaultPosition, wxSize(260, 200), 0, nullptr, wxLB_EXTENDED);
  top->Add(m_windows, 1, wxEXPAND | wxALL, 8);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(new wxButton(this, res::IDC_WINDOWS_ACTIVATE, L"&Activate"), 0, wxEXPAND);
  buttons->Add(new wxButton(this, wxID_OK, L"OK"), 0, wxEXPAND | wxTOP, 4);
  buttons->Add(new wxButton(this, res::IDC_WINDOWS_SAVE, L"&Save"), 0, wxEXPAND | wxTOP, 12);
  buttons->Add(new wxButton(this, res::IDC_WINDOWS_CLOSE, L"&Close Window(s)"), 0, wxEXPAND | wxTOP, 4);
  buttons->Add(new wxButton(this, res::IDC_WINDOWS_TILE, L"&Tile"), 0, wxEXPAND | wxTOP, 12);
  top->Add(buttons, 0, wxALL, 8);
  SetSizerAndFit(top);

  // Each user change goes into m_list first, and ShowList then rewrites the box and the buttons
  // from m_list, so the box and the list's selection agree.
  m_windows->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
    wxArrayInt rows;
    m_windows->GetSelections(rows);
    m_list.Select(std::vector<std::size_t>(rows.begin(), rows.end()));
    ShowList();
  });
  // A double-click acts like Activate; OnActivate itself checks that exactly one window is chosen,
  // since this path does not look at the button's state.
  m_windows->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { OnActivate(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnActivate(); }, res::IDC_WINDOWS_ACTIVATE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); }, res::IDC_WINDOWS_SAVE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); }, res::IDC_WINDOWS_CLOSE);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        if (m_frame != nullptr) m_frame->TileViewFrames();
      },
      res::IDC_WINDOWS_TILE);
  // Filled before the dialog is shown, so the first showing has the notebook's windows and the
  // active one chosen.
  Reload();
}

void CWindowManagerDlg::Reload() {
  std::vector<WindowEntry> windows;
  std::uintptr_t active = 0;
  // With no frame or no notebook the list stays empty, so every button is disabled.
  if (m_frame != nullptr && m_frame->GetNotebook() != nullptr) {
    wxAuiNotebook* notebook = m_frame->GetNotebook();
    for (std::size_t page = 0; page < notebook->GetPageCount(); ++page) {
      auto* child = wxDynamicCast(notebook->GetPage(page), wxAuiMDIChildFrame);
      // Pages that are not child frames, and frames already being deleted, are left out, so a
      // window that is closing can't be chosen again.
      if (child == nullptr || child->IsBeingDeleted()) continue;
      windows.push_back({reinterpret_cast<std::uintptr_t>(child), child->GetTitle().ToStdWstring()});
    }
    // A null active child gives key 0, which SetWindows takes as no active window.
    active = reinterpret_cast<std::uintptr_t>(m_frame->GetActiveChild());
  }
  m_list.SetWindows(std::move(windows), active);
  m_windows->Clear();
  for (const WindowEntry& w : m_list.Windows()) m_windows->Append(w.title);
  ShowList();
}

void CWindowManagerDlg::ShowList() {
  const std::vector<std::size_t> chosen = m_list.Selection();
  // Only rows whose mark differs from m_list.Selection() are changed.
  for (unsigned row = 0; row < m_windows->GetCount(); ++row) {
    const bool selected = std::find(chosen.begin(), chosen.end(), row) != chosen.end();
    if (m_windows->IsSelected(static_cast<int>(row)) != selected)
      m_windows->SetSelection(static_cast<int>(row), selected);
  }
  const WindowButtons enabled = m_list.Buttons();
  FindWindow(res::IDC_WINDOWS_ACTIVATE)->Enable(enabled.activate);
  FindWindow(res::IDC_WINDOWS_SAVE)->Enable(enabled.save);
  FindWindow(res::IDC_WINDOWS_CLOSE)->Enable(enabled.close);
  FindWindow(res::IDC_WINDOWS_TILE)->Enable(enabled.tile);
}

std::vector<wxAuiMDIChildFrame*> CWindowManagerDlg::ChosenFrames() const {
  std::vector<wxAuiMDIChildFrame*> frames;
  for (std::uintptr_t key : m_list.SelectedKeys()) frames.push_back(FrameOf(key));
  return frames;
}

void CWindowManagerDlg::OnActivate() {
  const std::vector<wxAuiMDIChildFrame*> frames = ChosenFrames();
  if (frames.size() != 1) return;
  frames.front()->Activate();
  EndModal(wxID_OK);
}

// The views of a session share its document: each document is saved once.
void CWindowManagerDlg::OnSave() {
  std::vector<wxDocument*> documents;
  for (wxAuiMDIChildFrame* frame : ChosenFrames()) {
    // Frames that are not document child frames, or that have no document, are skipped.
    auto* child = dynamic_cast<wxDocChildFrameAnyBase*>(frame);
    wxDocument* document = child != nullptr ? child->GetDocument() : nullptr;
    if (document != nullptr && std::find(documents.begin(), documents.end(), document) == documents.end())
      documents.push_back(document);
  }
  for (wxDocument* document : documents) {
    // Save goes to the document as the ID_FILE_SAVE menu command, so it runs whatever handler the
    // document has for that command.
    wxCommandEvent save(wxEVT_MENU, res::ID_FILE_SAVE);
    document->ProcessEvent(save);
  }
}

void CWindowManagerDlg::OnClose() {
  // ChosenFrames is read once before the loop; each frame is then checked against a freshly read
  // notebook before it is closed.
  for (wxAuiMDIChildFrame* frame : ChosenFrames()) {
    // An earlier close (the session's last view) may have taken this one along.
    Reload();
    const auto& open = m_list.Windows();
    const bool still =
        std::any_of(open.begin(), open.end(), [&](const WindowEntry& w) { return FrameOf(w.key) == frame; });
    // A close can be vetoed, and the window then stays open; the final Reload still lists it.
    if (still) frame->Close();
  }
  // Drops the closed windows and their selection; if no chosen window is left, the active one
  // becomes chosen.
  Reload();
}
