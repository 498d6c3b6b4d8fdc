// The dialog "New monitoring session": ports, views, capture switches, the
// Modbus interpretation and how the session starts. Its decisions live in
// ui/wizard_form; this is the window around them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "ui/wizard_form.h"

class wxCheckBox;
class wxRadioButton;
class wxButton;
class CHListBox;
class CPicture;

class CWizardDlg : public wxDialog {
 public:
  // `enumerate` lists the machine's ports (called at the start and on each
  // refill); `store` holds the kept values.
  CWizardDlg(wxWindow* parent, bool sessionOpen, std::function<PortMap()> enumerate,
             WizardValueStore store = RegistryWizardStore());
  ~CWizardDlg() override;

  // A device came or went: the list refills a second after the last of a burst.
  bool OnDeviceChange(std::uint32_t event);

  // What the session starts with, once the dialog ended with OK.
  SessionParams Result() const { return m_form.Result(); }
  // False when the values could not all be kept.
  bool Committed() const { return m_committed; }

  void OnOK();
  void FillPortList();
  const WizardForm& Form() const { return m_form; }

 private:
  class RefreshTimer;
  void OnPortSelChange();
  void UpdateStartButton();
  void TakeControls();

  WizardValueStore m_store;
  std::function<PortMap()> m_enumerate;
  WizardForm m_form;
  bool m_committed = true;

  CHListBox* m_portList = nullptr;
  wxButton* m_okButton = nullptr;
  wxCheckBox* m_newWindowCheck = nullptr;
  CPicture* m_autoStartPicture = nullptr;
  CPicture* m_newWindowPicture = nullptr;
  std::array<wxCheckBox*, ViewKindCount> m_views{};
  std::array<wxCheckBox*, 3> m_capture{};
  wxRadioButton* m_rtu = nullptr;
  wxRadioButton* m_ascii = nullptr;
  wxCheckBox* m_slave = nullptr;
  wxCheckBox* m_autoStart = nullptr;
  std::unique_ptr<RefreshTimer> m_timer;
  std::unique_ptr<DeviceChangeDebounce> m_debounce;
};

inline constexpr const wchar_t* kWizardCaption = L"New monitoring session";
// Shown once when the dialog's values could not be kept; the session starts anyway.
inline constexpr const wchar_t* kWizardNotSaved =
    L"The choices of this session could not be saved as the defaults of the next one.";
