// The about box's window: labels styled and placed as app/about computes, links
// opened through xdg-open (web and mail addresses only).
#include "ui/about_dlg.h"

#include <wx/bmpbndl.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <utility>

#include "platform/process.h"
#include "ui/custom_controls.h"

namespace {

// The program's picture: a serial plug with its pins and a trace of the traffic
// it carries. Drawn at the picture's size, so it stays sharp at any size.
constexpr char kProgramPictureSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <rect x="6" y="6" width="116" height="116" rx="22" fill="#2b5fab"/>
  <path d="M24 36 H104 L94 78 H34 Z" fill="#e8eef8" stroke="#17396b" stroke-width="4" stroke-linejoin="round"/>
  <g fill="#17396b">
    <circle cx="40" cy="50" r="4.5"/><circle cx="54" cy="50" r="4.5"/><circle cx="68" cy="50" r="4.5"/>
    <circle cx="82" cy="50" r="4.5"/><circle cx="96" cy="50" r="4.5"/>
    <circle cx="47" cy="64" r="4.5"/><circle cx="61" cy="64" r="4.5"/><circle cx="75" cy="64" r="4.5"/>
    <circle cx="89" cy="64" r="4.5"/>
  </g>
  <path d="M18 100 H34 V90 H46 V108 H58 V90 H70 V108 H82 V90 H94 V100 H110" fill="none" stroke="#ffd24a"
        stroke-width="5" stroke-linejoin="round" stroke-linecap="round"/>
</svg>
)";

// The picture rendered at `size` onto the box's white: the picture control keys
// its transparency on a colour, not on an alpha channel.
wxBitmap ProgramPicture(wxSize size) {
  wxImage image = wxBitmapBundle::FromSVG(kProgramPictureSvg, size).GetBitmap(size).ConvertToImage();
  if (!image.IsOk()) return {};
  if (image.HasAlpha()) {
    for (int y = 0; y < image.GetHeight(); ++y) {
      for (int x = 0; x < image.GetWidth(); ++x) {
        const unsigned alpha = image.GetAlpha(x, y);
        const auto over = [alpha](unsigned char c) {
          return static_cast<unsigned char>((c * alpha + 255 * (255 - alpha) + 127) / 255);
        };
        image.SetRGB(x, y, over(image.GetRed(x, y)), over(image.GetGreen(x, y)), over(image.GetBlue(x, y)));
      }
    }
    image.ClearAlpha();
  }
  return wxBitmap(image);
}

// The system's message font at a character height of `height` pixels, weight 600.
wxFont LabelFont(int height) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetPixelSize(wxSize(0, height));
  font.SetNumericWeight(kAboutLabelWeight);
  return font;
}

void StyleLabel(CLabel& label, int height) {
  label.SetBackgroundTransparent(true);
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

// The colour the picture treats as transparent: the box's own white.
constexpr std::uint32_t kAboutPictureKey = 0xFFFFFF;

void Place(wxWindow& window, const AboutRect& rect) { window.SetSize(rect.x, rect.y, rect.width, rect.height); }

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent, AddressOpener openAddress)
    : wxDialog(parent, wxID_ANY, kAboutCaption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_openAddress(std::move(openAddress)) {
  if (!m_openAddress) m_openAddress = [](const std::wstring& address) { process::OpenAddress(address); };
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
  for (wxWindow* window :
       {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_picture), static_cast<wxWindow*>(m_name),
        static_cast<wxWindow*>(m_version), m_rule, static_cast<wxWindow*>(m_blank)})
    window->Bind(wxEVT_LEFT_DOWN, &CAboutDlg::OnLeftDown, this);
}

void CAboutDlg::OnInitDialog() {
  // GTK does not tell the height of a window caption before the window is
  // mapped; the layout then starts at the top of the client area.
  int caption = wxSystemSettings::GetMetric(wxSYS_CAPTION_Y, this);
  if (caption < 0) caption = 0;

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

  m_layout = ComputeAboutLayout(caption, TextExtent(*m_website), TextExtent(*m_blank), TextExtent(*m_support));
  Place(*m_picture, m_layout.picture);
  m_picture->SetBitmap(ProgramPicture(wxSize(m_layout.picture.width, m_layout.picture.height)), kAboutPictureKey);
  Place(*m_name, m_layout.name);
  Place(*m_version, m_layout.version);
  Place(*m_rule, m_layout.rule);
  Place(*m_website, m_layout.website);
  Place(*m_blank, m_layout.blank);
  Place(*m_support, m_layout.support);
  SetSize(m_layout.window.width, m_layout.window.height);
}

void CAboutDlg::SetupLink(CLabel& link, const wxString& text, const wxString& url) {
  StyleLabel(link, kAboutLinkHeight);
  link.SetText(text);
  link.SetTextColor(kAboutGreyColour);
  link.SetUrlLink(true, false);
  link.SetUnderline(true);
  link.SetHoverCursor(wxCursor(wxCURSOR_HAND));
  link.SetUrl(url);
  link.m_openAddress = m_openAddress;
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
