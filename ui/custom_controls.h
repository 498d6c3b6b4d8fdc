// Small controls the dialogs use where a stock control lacks a behaviour: a
// combo box that completes typed text from its list, a list whose rows take
// colours from an owner's array, a label with colours, fonts, gradient,
// flashing and link behaviour, a picture with one transparent colour, and a
// list box whose horizontal range grows with its widest text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/timer.h>
#include <wx/window.h>

// Enter typed into a field of `dialog` (a line of text, a combo box's text, a
// spin box) presses the dialog's default button while that is enabled, as the
// toolkit's own Enter to the default button would but does not from every
// field. A field that takes Enter itself (wxTE_PROCESS_ENTER) keeps it.
void EnterPressesDefault(wxDialog& dialog);

class CComboCompletion : public wxComboBox {
 public:
  CComboCompletion(wxWindow* parent, wxWindowID id);
  // Completes the edit text from the list (what typing does).
  void CompleteNow();

  int m_complete = 1;

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnText(wxCommandEvent& event);
  bool m_inCompletion = false;
};

class CColorListCtrl : public wxListCtrl {
 public:
  CColorListCtrl(wxWindow* parent, wxWindowID id);
  // The owner's colours (COLORREF); each row's item data indexes them.
  void SetRowColors(const std::vector<std::uint32_t>* colors) { m_rowColors = colors; }
  // Gives every row its colour again (after the owner changed the array).
  void ApplyRowColors();
  wxColour RowColour(long row) const;

  const std::vector<std::uint32_t>* m_rowColors = nullptr;
};

class CLabel : public wxWindow {
 public:
  enum LinkType { NoLink = 0, UrlLink = 1, MailLink = 2 };
  enum FlashType { NoFlash = 0, TextFlash = 1, BackgroundFlash = 2 };

  CLabel(wxWindow* parent, wxWindowID id, const wxString& text, long style = 0);
  // A label, links included, is no stop of the Tab key.
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  CLabel& SetBackground(std::uint32_t colour, std::uint32_t endColour = 0, bool gradient = false);
  CLabel& SetTextColor(std::uint32_t colour);
  CLabel& SetText(const wxString& text);
  CLabel& SetBold(bool bold);
  CLabel& SetFaceName(const wxString& name);
  CLabel& SetUnderline(bool underline);
  CLabel& SetItalic(bool italic);
  CLabel& SetPointSize(int points);
  CLabel& SetSunkenEdge(bool on);
  CLabel& SetBorder(bool on);
  CLabel& SetBackgroundTransparent(bool on);
  CLabel& SetTextFlashing(bool on);
  CLabel& SetBackgroundFlashing(bool on);
  CLabel& SetUrlLink(bool on, bool notifyParent = false);
  CLabel& SetHoverCursor(const wxCursor& cursor);
  CLabel& SetShadowText(bool on, bool raised = true);
  CLabel& SetAngle(int degrees, bool rotated);
  CLabel& SetShadowColor(std::uint32_t colour);
  CLabel& SetLabelFont(const wxFont& font);
  CLabel& SetMailLink(bool on, bool notifyParent = false);
  CLabel& SetUrl(const wxString& url);

  // What a click opens, or nothing (no link, or an address of another kind).
  std::optional<std::wstring> ClickTarget() const;
  // Opens an address; tests replace it.
  std::function<void(const std::wstring&)> m_openAddress;
  // Sent to the parent instead of opening the link.
  static const wxEventType kLinkClicked;

  wxSize DoGetBestSize() const override;

  std::uint32_t m_textColor;
  std::uint32_t m_shadowColor = 0xFFFFFF;
  std::uint32_t m_backColor = 0;
  std::uint32_t m_gradientEnd = 0;
  bool m_hasBackBrush = false;
  bool m_gradient = false;
  bool m_flashOn = false;
  bool m_timerRunning = false;
  int m_linkType = NoLink;
  bool m_transparent = false;
  bool m_shadowText = false;
  bool m_notifyParent = false;
  bool m_rotated = false;
  int m_angle = 0;
  int m_flashType = NoFlash;
  bool m_shadowRaised = true;
  wxString m_url;
  wxCursor m_hoverCursor;

 private:
  void Redraw();
  void OnPaint(wxPaintEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnEnter(wxMouseEvent& event);
  wxTimer m_timer;
  long m_labelStyle;
};

class CPicture : public wxWindow {
 public:
  CPicture(wxWindow* parent, wxWindowID id, bool autoSize = false);
  // 0 done, 1 the bitmap cannot be used, 2 the mask cannot be made.
  int SetBitmap(const wxBitmap& bitmap, std::uint32_t transparentColor);
  const wxBitmap& Bitmap() const { return m_bitmap; }

  bool m_autoSize;

 private:
  void OnPaint(wxPaintEvent& event);
  wxBitmap m_bitmap;
  std::uint32_t m_transparentColor = 0;
};

class CHListBox : public wxListBox {
 public:
  CHListBox(wxWindow* parent, wxWindowID id, long style = 0);
  int AddString(const wxString& text);
  void ResetContent();
  int WidestWidth() const { return m_widest; }

 private:
  int m_widest = 0;
};

wxColour ColourOf(std::uint32_t colorref);
