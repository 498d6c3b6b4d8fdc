// The about box's window: labels styled and placed as app/about computes, links
// opened through xdg-open (web and mail addresses only).
#include "ui/about_dlg.h"

#include <wx/dcscreen.h>
#include <wx/settings.h>

#include "platform/process.h"
#include "ui/custom_controls.h"

namespace {

// The system's message font at a character height of `height` pixels, weight 600.
wxFont LabelFont(int height) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetPixelSize(wxSize(0, height));
  font.SetNumericWeight(kAboutLabelWeight);
  return font;
}

void StyleLabel(CLabel& label, int height) {
  label.SetTransparent(true);
  label.SetTextColor(kAboutTextColour);
  label.SetLabelFont(LabelFont(height));
}

// The extent of the label's text in its font, as a display device measures it.
AboutSize TextExtent(const CLabel& label) {
  wxScreenDC dc;
  dc.SetFont(label.GetFont());
  wxCoord width = 0;
  wxCoord height = 0;
  dc.GetTextExtent(label.GetLabel(), &width, &height);
  return {width, height};
}

void SetupLink(CLabel& link, const wxString& text, const wxString& url) {
  StyleLabel(link, kAboutLinkHeight);
  link.SetText(text);
  link.SetTextColor(kAboutGreyColour);
  link.SetUrlLink(true, false);
  link.SetUnderline(true);
  link.SetHoverCursor(wxCursor(wxCURSOR_HAND));
  link.SetUrl(url);
  link.m_openAddress = [](const std::wstring& address) { process::OpenAddress(address); };
}

void Place(wxWindow& window, const AboutRect& rect) {
  window.SetSize(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kAboutCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
  SetBackgroundColour(*wxWHITE);
  m_picture = new CPicture(this, IDC_ABOUT_PICTURE);
  m_name = new CLabel(this, IDC_ABOUT_NAME, wxEmptyString);
  m_version = new CLabel(this, IDC_ABOUT_VERSION, wxEmptyString);
  m_rule = new wxWindow(this, IDC_ABOUT_RULE);
  m_rule->SetBackgroundColour(ColourOf(kAboutRuleColour));
  m_website = new CLabel(this, IDC_ABOUT_WEBSITE, wxEmptyString);
  m_blank = new CLabel(this, IDC_ABOUT_BLANK, wxEmptyString);
  m_support = new CLabel(this, IDC_ABOUT_SUPPORT, wxEmptyString);
  OnInitDialog();

  Bind(wxEVT_CHAR_HOOK, &CAboutDlg::OnCharHook, this);
  // A click anywhere but on a link closes the box; the links open their address.
  for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_picture),
                           static_cast<wxWindow*>(m_name), static_cast<wxWindow*>(m_version),
                           m_rule, static_cast<wxWindow*>(m_blank)})
    window->Bind(wxEVT_LEFT_DOWN, &CAboutDlg::OnLeftDown, this);
}

void CAboutDlg::OnInitDialog() {
  // GTK does not tell the height of a window caption before the window is
  // mapped; the layout then starts at the top of the client area.
  int caption = wxSystemSettings::GetMetric(wxSYS_CAPTION_Y, this);
  if (caption < 0) caption = 0;

  // TODO(issue 11): the program's picture joins the icons drawn for the resources.
  StyleLabel(*m_name, kAboutNameHeight);
  m_name->SetText(kProductName);
  StyleLabel(*m_version, kAboutVersionHeight);
  m_version->SetTextColor(kAboutGreyColour);
  m_version->SetText(AboutVersionLine());

  SetupLink(*m_website, kWebsiteLinkText, kWebAddress);
  StyleLabel(*m_blank, kAboutLinkHeight);
  m_blank->SetTextColor(kAboutGreyColour);
  m_blank->SetText(L" ");
  SetupLink(*m_support, kSupportAddress, SupportMailAddress());

  m_layout = ComputeAboutLayout(caption, TextExtent(*m_website), TextExtent(*m_blank),
                                TextExtent(*m_support));
  Place(*m_picture, m_layout.picture);
  Place(*m_name, m_layout.name);
  Place(*m_version, m_layout.version);
  Place(*m_rule, m_layout.rule);
  Place(*m_website, m_layout.website);
  Place(*m_blank, m_layout.blank);
  Place(*m_support, m_layout.support);
  SetSize(m_layout.window.width, m_layout.window.height);
}

void CAboutDlg::PostClose() {
  CallAfter([this] { Close(); });
}

void CAboutDlg::OnCharHook(wxKeyEvent& event) {
  PostClose();
  event.Skip();
}

void CAboutDlg::OnLeftDown(wxMouseEvent& event) {
  PostClose();
  event.Skip();
}
