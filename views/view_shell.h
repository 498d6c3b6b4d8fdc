// What a view needs of the windows around it: the status bar, the message loop,
// the clipboard, message boxes, the file and redirect dialogs, the find dialog,
// its frame. The window layer implements it; tests give a recorder, so the view
// logic runs without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/view_operations.h"
#include "views/file_writer.h"
#include "views/output_writer.h"
#include "views/redirect_target.h"

class ViewShell {
 public:
  virtual ~ViewShell() = default;

  // WM_STATUS_TEXT and WM_STATUS_PROGRESS to the main window.
  virtual void StatusText(const std::wstring& text) = 0;
  virtual void StatusProgress(int percent, const std::wstring& text) = 0;
  // Dispatches every waiting message (without translating keys). False when the
  // next waiting message is the program's quit, which stays queued.
  virtual bool PumpMessages() = 0;
  // Unicode text on the clipboard; nothing when the clipboard cannot be opened.
  virtual void SetClipboardText(const std::wstring& text) = 0;
  // A message box with an OK button, owned by the view.
  virtual void MessageBox(const std::wstring& text, const std::wstring& caption) = 0;
  // A file of an export or redirect could not be opened, written or moved.
  virtual void ShowFileError(const FileError& error) = 0;

  // The save dialog: initial name config.path, initial filter index
  // config.writerType. On OK both take the user's choice and the result is true.
  virtual bool ChooseExportFile(ExportConfig& config, const std::wstring& filter) = 0;
  // The redirect dialog on a copy of the target; on OK the copy is stored back.
  virtual bool EditRedirectTarget(RedirectTarget& target, const std::wstring& filter) = 0;
  // The session's find dialog, modal; true when it ended with "Find".
  virtual bool RunFindDialog(FindOptions& options) = 0;

  // A command to the view's own window, which routes it to the document
  // (ID_VIEW_MINIMIZE + kind, ID_VIEW_CLOSE + kind).
  virtual void SendViewCommand(int id) = 0;
  // The placement of the view's frame as bytes the frame understands; nothing
  // when it cannot be read. Applying bytes the frame does not take changes nothing.
  virtual std::optional<std::vector<std::uint8_t>> GetFramePlacement() = 0;
  virtual void SetFramePlacement(const std::vector<std::uint8_t>& placement) = 0;
  // The caption of the view's frame window.
  virtual void SetFrameTitle(const std::wstring& title) = 0;
};
