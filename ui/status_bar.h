// CKvxStatusBar: the main window's status bar with its three pane sets: a
// message; a message with a progress bar; and the session statistics with the
// port settings and six modem-line icons. The texts come from status_texts.h.
#pragma once

#include <array>
#include <string>

#include <wx/bitmap.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>

#include "views/status_texts.h"

// The picture of a modem line's state in the statistics panes, with an alpha
// channel (transparent around the lamp).
wxImage LampImage(LineIcon icon);

class CKvxStatusBar : public wxStatusBar {
 public:
  explicit CKvxStatusBar(wxWindow* parent);

  void OnStatusText(const std::wstring& text);
  void OnStatusProgress(int percent, const std::wstring* text);
  void OnStatusStatistics(const SessionTotals& totals, const PortState& portState);
  void OnStatusReset();

  PaneSet CurrentSet() const { return m_state.Current(); }
  std::wstring PaneTip(int pane) const;
  std::wstring PaneText(int pane) const { return GetStatusText(pane).ToStdWstring(); }
  std::optional<LineIcon> ShownIcon(int line) const { return m_icons[line]; }
  int ProgressValue() const { return m_gauge->GetValue(); }

 private:
  void ShowSet(PaneSet set);
  void Place();
  void OnMotion(wxMouseEvent& event);

  StatusPaneState m_state;
  wxGauge* m_gauge;
  std::array<wxStaticBitmap*, kLineCount> m_lines{};
  std::array<std::optional<LineIcon>, kLineCount> m_icons{};
  std::array<wxBitmap, 3> m_iconBitmaps;  // off, on, unknown
  std::array<std::wstring, 11> m_tips;
};
