// CViewWindow: the window of a view, between the view's logic and wx. It is the
// view's ViewShell (status messages, message pumping, clipboard, message boxes,
// file, redirect and find dialogs), shows the context menu and routes the view
// commands, and keeps them disabled while the view is busy.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <wx/menu.h>
#include <wx/panel.h>

#include "views/view_base.h"
#include "views/view_shell.h"

class CViewWindow : public wxPanel, public ViewShell {
 public:
  CViewWindow(wxWindow* parent, ViewDocument& document);
  ~CViewWindow() override;

  // --- ViewShell ---
  void StatusText(const std::wstring& text) override;
  void StatusProgress(int percent, const std::wstring& text) override;
  bool PumpMessages() override;
  void SetClipboardText(const std::wstring& text) override;
  void MessageBox(const std::wstring& text, const std::wstring& caption) override;
  void ShowFileError(const FileError& error) override;
  bool ChooseExportFile(ExportConfig& config, const std::wstring& filter) override;
  bool EditRedirectTarget(RedirectTarget& target, const std::wstring& filter) override;
  bool RunFindDialog(FindOptions& options) override;
  void SendViewCommand(int id) override;
  std::optional<std::vector<std::uint8_t>> GetFramePlacement() override;
  void SetFramePlacement(const std::vector<std::uint8_t>& placement) override;
  void SetFrameTitle(const std::wstring& title) override;

  virtual CKvxView& View() = 0;

  // Where status messages go (the main frame forwards them to the status bar).
  std::function<void(const std::wstring&)> m_statusText;
  std::function<void(int, const std::wstring&)> m_statusProgress;
  // The placement of the view's frame (its tab group), as the frame reads and applies it.
  std::function<std::optional<std::vector<std::uint8_t>>()> m_framePlacement;
  std::function<void(const std::vector<std::uint8_t>&)> m_applyFramePlacement;
  std::function<void(const std::wstring&)> m_setFrameTitle;
  // The program is quitting: a running replay or export stops.
  static bool& QuitRequested();
  // Stand-ins for the modal dialogs (tests answer them without a user).
  std::function<bool(ExportConfig&, const std::wstring&)> m_chooseExportFile;
  std::function<bool(RedirectTarget&, const std::wstring&)> m_editRedirectTarget;
  std::function<bool(FindOptions&)> m_runFindDialog;
  std::function<void(const std::wstring&, const std::wstring&)> m_messageBox;

 protected:
  // The view's context menu (its GetContextMenuId) at a screen position.
  void ShowContextMenu(const wxPoint& position);
  void BindViewCommands();
  // What the window of a list-based view binds: the list's context menu, the
  // focus passed on to the list, and `applyColumnWidths` at idle while the view
  // is not busy (columns widen outside painting, once a paint has met longer texts).
  void BindListEvents(wxWindow& list, std::function<void()> applyColumnWidths);
  virtual void OnViewCommand(wxCommandEvent& event);
  virtual void OnUpdateViewCommand(wxUpdateUIEvent& event);

  ViewDocument& m_document;

 private:
  long long m_lastPump = 0;
};
