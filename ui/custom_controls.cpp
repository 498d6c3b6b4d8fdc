// The custom controls' windows; their decisions are in completion.cpp and label_rules.cpp.
#include "ui/custom_controls.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "ui/completion.h"
#include "ui/label_rules.h"

// Reads a COLORREF with red in the low byte and blue in the third; ColorRef below packs a wxColour
// back the same way, without alpha.
wxColour ColourOf(std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

namespace {
std::uint32_t ColorRef(const wxColour& c) {
  return static_cast<std::uint32_t>(c.Red()) | (static_cast<std::uint32_t>(c.Green()) << 8) |
         (static_cast<std::uint32_t>(c.Blue()) << 16);
}
}  // namespace

// --- CComboCompletion ------------------------------------------------------

namespace {

// The field that has the keyboard, when it is one whose Enter goes to the
// default button: a combo box's text and a spin box's are inner windows of it.
wxWindow* EnterField(wxWindow* focus) {
  // Walks up from the focus through its parents and stops before any top-level window, so the
  // inner text window of a combo box or spin box is found through its parent.
  for (wxWindow* w = focus; w != nullptr && !w->IsTopLevel(); w = w->GetParent()) {
    // A multi-line text keeps Enter for its newline, so the walk ends there with no field.
    if (auto* text = dynamic_cast<wxTextCtrl*>(w)) return text->IsMultiLine() ? nullptr : text;
    if (dynamic_cast<wxComboBox*>(w) != nullptr || dynamic_cast<wxSpinCtrl*>(w) != nullptr) return w;
  }
  return nullptr;
}

}  // namespace

void EnterPressesDefault(wxDialog& dialog) {
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
    // Skip is set first so the key goes on to the focused window by default; it is withdrawn only
    // once the default button is clicked.
    event.Skip();
    const int key = event.GetKeyCode();
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || event.HasAnyModifiers()) return;
    wxWindow* field = EnterField(wxWindow::FindFocus());
    // A field with wxTE_PROCESS_ENTER gets its own wxEVT_TEXT_ENTER, as the filter dialog's preset
    // box does.
    if (field == nullptr || field->HasFlag(wxTE_PROCESS_ENTER)) return;
    auto* button = dynamic_cast<wxButton*>(dialog.GetDefaultItem());
    if (button == nullptr || !button->IsEnabled()) return;
    event.Skip(false);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    // The click goes through the button's own handler, so handlers bound on the button run, such
    // as the filter dialog's OK, whose Skip then lets the dialog end.
    button->GetEventHandler()->ProcessEvent(click);
  });
}

CComboCompletion::CComboCompletion(wxWindow* parent, wxWindowID id)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN | wxCB_SORT) {
  Bind(wxEVT_KEY_DOWN, &CComboCompletion::OnKeyDown, this);
  Bind(wxEVT_TEXT, &CComboCompletion::OnText, this);
}

void CComboCompletion::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // Delete and Backspace turn completion off for the text change they cause, so the tail just
  // removed is not put back; any other key turns it on again.
  m_complete = key == WXK_DELETE || key == WXK_BACK ? 0 : 1;
  event.Skip();
}

void CComboCompletion::OnText(wxCommandEvent& event) {
  event.Skip();
  // m_inCompletion stops a text event raised while CompleteNow sets the value or selection from
  // starting another completion.
  if (m_complete != 1 || m_inCompletion) return;
  CompleteNow();
}

void CComboCompletion::CompleteNow() {
  std::vector<std::wstring> items;
  for (unsigned i = 0; i < GetCount(); ++i) items.push_back(GetString(i).ToStdWstring());
  long from = 0;
  long to = 0;
  // This is the edit field's text selection, not the chosen list item.
  GetSelection(&from, &to);
  const Completion c = CompleteText(items, GetValue().ToStdWstring(), from, to);
  m_inCompletion = true;
  // ChangeValue runs only when the text changes; the selection is set in both cases.
  if (GetValue() != c.text) ChangeValue(c.text);
  SetSelection(c.selStart, c.selEnd);
  m_inCompletion = false;
}

// --- CColorListCtrl ----------------------------------------------------------

CColorListCtrl::CColorListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL) {}

wxColour CColorListCtrl::RowColour(long row) const {
  // A row's colour is chosen by its item data, not its position; a null array or an index outside
  // it gives the control's background colour.
  const long index = static_cast<long>(GetItemData(row));
  if (m_rowColors == nullptr || index < 0 || static_cast<std::size_t>(index) >= m_rowColors->size()) {
    return GetBackgroundColour();
  }
  return ColourOf((*m_rowColors)[static_cast<std::size_t>(index)]);
}

void CColorListCtrl::ApplyRowColors() {
  // The array is only read here and in RowColour, so rows take the owner's changes only when this
  // is called.
  for (long row = 0; row < GetItemCount(); ++row) SetItemBackgroundColour(row, RowColour(row));
}

// --- CLabel -------------------------------------------------------------------

const wxEventType CLabel::kLinkClicked = wxNewEventType();

CLabel::CLabel(wxWindow* parent, wxWindowID id, const wxString& text, long style)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      m_textColor(ColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT))),
      m_timer(this),
      m_labelStyle(style) {
  SetLabel(text);
  // wxBG_STYLE_PAINT tells wx that OnPaint draws every pixel itself, which wxAutoBufferedPaintDC
  // needs.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The default opener hands the address to the system browser; tests replace m_openAddress.
  m_openAddress = [](const std::wstring& address) { wxLaunchDefaultBrowser(address); };
  Bind(wxEVT_PAINT, &CLabel::OnPaint, this);
  Bind(wxEVT_TIMER, &CLabel::OnTimer, this);
  Bind(wxEVT_LEFT_DOWN, &CLabel::OnLeftDown, this);
  Bind(wxEVT_ENTER_WINDOW, &CLabel::OnEnter, this);
}

wxSize CLabel::DoGetBestSize() const {
  // wxClientDC takes a non-const window, hence the cast; measuring does not change the label.
  wxClientDC dc(const_cast<CLabel*>(this));
  dc.SetFont(GetFont());
  wxCoord w = 0, h = 0;
  dc.GetMultiLineTextExtent(GetLabel(), &w, &h);
  // Two pixels of margin on each side of the multi-line text extent.
  return wxSize(w + 4, h + 4);
}

void CLabel::Redraw() {
  Refresh();
  // Update paints at once instead of waiting for the next paint, so each setter shows its change
  // immediately.
  Update();
}

CLabel& CLabel::SetBackground(std::uint32_t colour, std::uint32_t endColour, bool gradient) {
  m_backColor = colour;
  m_gradientEnd = endColour;
  m_gradient = gradient;
  // Without a gradient the colour becomes the solid back brush; a gradient clears m_hasBackBrush,
  // which also makes flashing text go black instead of the back colour.
  m_hasBackBrush = !gradient;
  Redraw();
  return *this;
}
CLabel& CLabel::SetTextColor(std::uint32_t colour) {
  m_textColor = colour;
  Redraw();
  return *this;
}
CLabel& CLabel::SetText(const wxString& text) {
  SetLabel(text);
  Redraw();
  return *this;
}
CLabel& CLabel::SetBold(bool bold) {
  wxFont f = GetFont();
  f.SetWeight(bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
  SetFont(f);
  Redraw();
  return *this;
}
CLabel& CLabel::SetFaceName(const wxString& name) {
  wxFont f = GetFont();
  // Face names are cut to 31 characters.
  f.SetFaceName(name.Left(31));
  SetFont(f);
  Redraw();
  return *this;
}
CLabel& CLabel::SetUnderline(bool underline) {
  wxFont f = GetFont();
  f.SetUnderlined(underline);
  SetFont(f);
  Redraw();
  return *this;
}
CLabel& CLabel::SetItalic(bool italic) {
  wxFont f = GetFont();
  f.SetStyle(italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
  SetFont(f);
  Redraw();
  return *this;
}
CLabel& CLabel::SetPointSize(int points) {
  wxFont f = GetFont();
  // A size of zero or less leaves the point size as it is, though the font is still set again.
  if (points > 0) f.SetPointSize(points);
  SetFont(f);
  Redraw();
  return *this;
}
CLabel& CLabel::SetSunkenEdge(bool on) {
  SetWindowStyle(on ? (GetWindowStyle() | wxBORDER_SUNKEN) : (GetWindowStyle() & ~wxBORDER_SUNKEN));
  Refresh();
  return *this;
}
CLabel& CLabel::SetBorder(bool on) {
  SetWindowStyle(on ? (GetWindowStyle() | wxBORDER_SIMPLE) : (GetWindowStyle() & ~wxBORDER_SIMPLE));
  Refresh();
  return *this;
}
CLabel& CLabel::SetBackgroundTransparent(bool on) {
  m_transparent = on;
  Redraw();
  return *this;
}
CLabel& CLabel::SetTextFlashing(bool on) {
  // Stopping first ends any earlier flashing of either kind; turning on starts a 500 ms tick with
  // the phase off, so the text is drawn in its off colour until the first tick.
  m_timer.Stop();
  if (on) {
    m_flashOn = false;
    m_timer.Start(500);
    m_timerRunning = true;
    m_flashType = TextFlash;
  } else {
    m_flashType = NoFlash;
  }
  return *this;
}
CLabel& CLabel::SetBackgroundFlashing(bool on) {
  // Uses the same timer as SetTextFlashing, so text and background flashing cannot run together.
  m_timer.Stop();
  if (on) {
    m_flashOn = false;
    m_timer.Start(500);
    m_timerRunning = true;
    m_flashType = BackgroundFlash;
  }
  return *this;
}
CLabel& CLabel::SetUrlLink(bool on, bool notifyParent) {
  // URL and mail links share m_linkType, so turning one on replaces the other and turning either
  // off clears both.
  m_linkType = on ? UrlLink : NoLink;
  m_notifyParent = notifyParent;
  return *this;
}
CLabel& CLabel::SetHoverCursor(const wxCursor& cursor) {
  m_hoverCursor = cursor;
  return *this;
}
CLabel& CLabel::SetShadowText(bool on, bool raised) {
  m_shadowText = on;
  m_shadowRaised = raised;
  Redraw();
  return *this;
}
CLabel& CLabel::SetAngle(int degrees, bool rotated) {
  m_rotated = rotated;
  m_angle = degrees;
  Redraw();
  return *this;
}
CLabel& CLabel::SetShadowColor(std::uint32_t colour) {
  m_shadowColor = colour;
  Redraw();
  return *this;
}
CLabel& CLabel::SetLabelFont(const wxFont& font) {
  SetFont(font);
  Redraw();
  return *this;
}
CLabel& CLabel::SetMailLink(bool on, bool notifyParent) {
  m_linkType = on ? MailLink : NoLink;
  m_notifyParent = notifyParent;
  return *this;
}
CLabel& CLabel::SetUrl(const wxString& url) {
  m_url = url;
  return *this;
}

std::optional<std::wstring> CLabel::ClickTarget() const {
  // m_linkType's values 1 and 2 are the link types LinkTarget takes; the label text is used when
  // no URL is set.
  return LinkTarget(m_linkType, m_url.ToStdWstring(), GetLabel().ToStdWstring());
}

void CLabel::OnLeftDown(wxMouseEvent& event) {
  // Notifying the parent comes first: the parent's handler processes kLinkClicked at once and
  // nothing is opened, even for an address LinkTarget would refuse.
  if (m_notifyParent) {
    wxCommandEvent notify(kLinkClicked, GetId());
    notify.SetEventObject(this);
    if (GetParent() != nullptr) GetParent()->GetEventHandler()->ProcessEvent(notify);
  } else if (std::optional<std::wstring> address = ClickTarget()) {
    if (m_openAddress) m_openAddress(*address);
  }
  // Skipped in every case so other left-button handlers still run.
  event.Skip();
}

void CLabel::OnEnter(wxMouseEvent& event) {
  if (m_hoverCursor.IsOk()) SetCursor(m_hoverCursor);
  event.Skip();
}

void CLabel::OnTimer(wxTimerEvent&) {
  m_flashOn = !m_flashOn;
  Redraw();
}

void CLabel::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  // A transparent label paints its parent's background colour; next come a gradient, then the
  // solid colour or, without a back brush, the button face colour.
  if (m_transparent && GetParent() != nullptr) {
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
  } else if (m_gradient) {
    for (const GradientBand& band : GradientBands(size.x, m_backColor, m_gradientEnd)) {
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(ColourOf(band.colour)));
      dc.DrawRectangle(band.left, 0, band.right - band.left, size.y);
    }
  } else {
    dc.SetBackground(
        wxBrush(m_hasBackBrush ? ColourOf(m_backColor) : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
  }
  wxColour text = ColourOf(m_textColor);
  // In the off phase the text takes the back colour and so vanishes against a solid background, or
  // turns black without a back brush.
  if (m_flashType == TextFlash && !m_flashOn) text = m_hasBackBrush ? ColourOf(m_backColor) : *wxBLACK;
  dc.SetFont(GetFont());
  const wxString label = GetLabel();
  int align = wxALIGN_LEFT;
  if (m_labelStyle & wxALIGN_CENTRE_HORIZONTAL) align = wxALIGN_CENTRE_HORIZONTAL;
  // Right alignment is checked last, so it wins when both bits are set.
  if (m_labelStyle & wxALIGN_RIGHT) align = wxALIGN_RIGHT;
  const wxRect rect(wxPoint(0, 0), size);
  if (m_rotated) {
    dc.SetTextForeground(text);
    // Rotated text is drawn from the client centre at m_angle degrees, with no shadow or
    // alignment.
    dc.DrawRotatedText(label, size.x / 2, size.y / 2, m_angle);
    return;
  }
  if (m_shadowText) {
    dc.SetTextForeground(ColourOf(m_shadowColor));
    // The shadow is drawn first, one pixel down-right when raised or up-left otherwise, so the
    // text covers it.
    const int d = m_shadowRaised ? 1 : -1;
    wxRect shadow = rect;
    shadow.Offset(d, d);
    dc.DrawLabel(label, shadow, align | wxALIGN_CENTRE_VERTICAL);
  }
  dc.SetTextForeground(text);
  dc.DrawLabel(label, rect, align | wxALIGN_CENTRE_VERTICAL);
}

// --- CPicture -----------------------------------------------------------------

CPicture::CPicture(wxWindow* parent, wxWindowID id, bool autoSize) : wxWindow(parent, id), m_autoSize(autoSize) {
  Bind(wxEVT_PAINT, &CPicture::OnPaint, this);
}

int CPicture::SetBitmap(const wxBitmap& bitmap, std::uint32_t transparentColor) {
  // The old bitmap is dropped first, so any failure leaves the picture empty.
  m_bitmap = wxBitmap();
  int result = 0;
  if (bitmap.IsOk()) {
    // Code 1 is for a valid bitmap with no size; a bitmap that is not ok at all returns 0 and
    // leaves the picture empty.
    if (bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) {
      result = 1;
    } else {
      m_bitmap = bitmap;
      m_transparentColor = transparentColor;
      auto* mask = new wxMask(m_bitmap, ColourOf(transparentColor));
      // On failure the mask is deleted here; on success SetMask hands it to the bitmap.
      if (!mask->GetBitmap().IsOk()) {
        delete mask;
        m_bitmap = wxBitmap();
        result = 2;
      } else {
        m_bitmap.SetMask(mask);
      }
    }
  }
  // Auto size follows only code 0, which includes an unusable input that shrinks the window to 0
  // by 0.
  if (m_autoSize && result == 0) SetSize(m_bitmap.IsOk() ? m_bitmap.GetSize() : wxSize(0, 0));
  Refresh();
  return result;
}

void CPicture::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  // The mask is used, so pixels of the transparent colour are not drawn.
  if (m_bitmap.IsOk()) dc.DrawBitmap(m_bitmap, 0, 0, true);
}

// --- CHListBox ----------------------------------------------------------------

CHListBox::CHListBox(wxWindow* parent, wxWindowID id, long style)
    : wxListBox(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_HSCROLL | style) {}

int CHListBox::AddString(const wxString& text) {
  const int index = Append(text);
  // A failed Append's negative index is returned without measuring.
  if (index < 0) return index;
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  // The text's pixel width plus three system border widths; m_widest only grows until
  // ResetContent.
  const int width = dc.GetTextExtent(text).x + 3 * wxSystemSettings::GetMetric(wxSYS_BORDER_X, this);
  if (width > m_widest) m_widest = width;
  return index;
}

void CHListBox::ResetContent() {
  Clear();
  m_widest = 0;
}
