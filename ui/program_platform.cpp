// The start-up's machine: the driver functions over the port host's services.
#include "ui/program_platform.h"

#include <iostream>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "app/driver_install.h"
#include "platform/process.h"
#include "platform/text.h"

// The service manager and the device setup are held by reference, so both must outlive this
// object.
CProgramPlatform::CProgramPlatform(platform::IServiceManager& services, platform::IDeviceSetup& setup)
    : m_services(services), m_setup(setup) {}

bool CProgramPlatform::IsDriverRunning() { return ::IsDriverRunning(m_services); }

bool CProgramPlatform::HostAnswers() { return ::HostAnswers(m_services); }

// Installing takes the folder that process::OwnFolder reports, along with the two services;
// uninstalling needs no folder.
DriverResult CProgramPlatform::InstallDriver() { return ::InstallDriver(m_services, m_setup, process::OwnFolder()); }

DriverResult CProgramPlatform::UninstallDriver() { return ::UninstallDriver(m_services, m_setup); }

void CProgramPlatform::ShowDriverError(const std::wstring& text) {
  // With no application object, or one that is not a GUI application, there is no message box to
  // show, so the text goes to standard error as UTF-8 and nothing else happens.
  if (wxTheApp == nullptr || !wxTheApp->IsGUI()) {
    std::cerr << text::ToUtf8(text) << '\n';
    return;
  }
  wxMessageBox(text, kDriverErrorCaption, wxOK | wxICON_ERROR, nullptr);
}
