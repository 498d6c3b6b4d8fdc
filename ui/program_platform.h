// The machine as the program's start-up sees it: the driver's service through the
// port host, administrator rights and processes of this process, and the driver
// error as a message box. Tests hand the application object another AppPlatform.
#pragma once

#include <functional>
#include <string>

#include "app/startup.h"
#include "platform/device_setup.h"
#include "platform/service_manager.h"

class CProgramPlatform : public ProcessAppPlatform {
 public:
  CProgramPlatform(platform::IServiceManager& services, platform::IDeviceSetup& setup);

  bool IsDriverRunning() override;
  bool HostAnswers() override;
  DriverResult InstallDriver() override;
  DriverResult UninstallDriver() override;
  // A message box without owner; without a display (an "/Install" run) the text
  // goes to standard error.
  void ShowDriverError(const std::wstring& text) override;

 private:
  platform::IServiceManager& m_services;
  platform::IDeviceSetup& m_setup;
};
