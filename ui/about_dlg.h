// CAboutDlg: the modal about box of the Help menu: the program's picture, its
// name and version, a thin rule and the web-site and support links, on white.
// Any key or a click on the box closes it. Texts and layout come from app/about.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>

#include "app/about.h"

class CLabel;
class CPicture;

class CAboutDlg : public wxDialog {
 public:
  // Control ids of the box.
  // TODO(issue 11): these join resources/resource.h with the other dialog ids.
  enum {
    IDC_ABOUT_VERSION = 1064,
    IDC_ABOUT_WEBSITE = 1073,
    IDC_ABOUT_BLANK = 1076,
    IDC_ABOUT_SUPPORT = 1077,
    IDC_ABOUT_NAME = 1155,
    IDC_ABOUT_PICTURE = 1158,
    IDC_ABOUT_RULE = 1170,
  };

  // Opens a link's address; by default the desktop's opener, whose failure
  // goes unnoticed. The program passes its own, which names the address when
  // no browser starts.
  using AddressOpener = std::function<void(const std::wstring& address)>;

  explicit CAboutDlg(wxWindow* parent = nullptr, AddressOpener openAddress = {});

  // Where everything was placed, for whoever checks the box.
  const AboutLayout& ControlLayout() const { return m_layout; }
  CLabel* WebsiteLink() const { return m_website; }
  CLabel* SupportLink() const { return m_support; }

 private:
  void OnInitDialog();
  void SetupLink(CLabel& link, const wxString& text, const wxString& url);
  // Closes the box after the event that asked for it has been handled.
  void PostClose();
  void OnCharHook(wxKeyEvent& event);
  void OnLeftDown(wxMouseEvent& event);

  CPicture* m_picture = nullptr;
  CLabel* m_name = nullptr;
  CLabel* m_version = nullptr;
  wxWindow* m_rule = nullptr;
  CLabel* m_website = nullptr;
  CLabel* m_blank = nullptr;
  CLabel* m_support = nullptr;
  AboutLayout m_layout;
  AddressOpener m_openAddress;
};
