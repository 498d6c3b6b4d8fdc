// The program's entry: the driver runs of "/Install" and "/Uninstall" end here
// without a window (an elevated run has no display), every other start goes on
// into the application object.
#include <utility>

#include <wx/app.h>
#include <wx/init.h>

#include "app/command_line.h"
#include "platform/ansi_codepage.h"
#include "ui/host_services.h"
#include "ui/kestrova_app.h"
#include "ui/program_platform.h"
#include "ui/toolkit_log.h"

int main(int argc, char** argv) {
  // The user's character set is read before the program sets the C locale.
  ansi::InitFromLocale();

  std::vector<std::wstring> arguments = CommandLineArguments(argc, argv);
  std::vector<std::wstring> collected;
  bool elevated = false;
  const AppOption option = ParseAppCommandLine(arguments, collected, elevated);
  if (option == OptionInstall || option == OptionUninstall) {
    HostServices host = MakeHostServices();
    CProgramPlatform platform(*host.services, *host.setup);
    return RunDriverStart(option, elevated, platform).exitStatus;
  }

  InstallToolkitLogFilter();
  ChooseToolkitSettingsStore();
  auto* app = new CKestrovaApp();
  app->SetCommandLine(std::move(arguments));
  wxApp::SetInstance(app);
  // The toolkit sees the program's name alone: it would decode the other
  // arguments by the locale (a C locale mangles a UTF-8 path, an undecodable
  // argument is dropped and the ones after it move up) and take some of them
  // for its own options.
  int toolkitArgc = argc > 0 ? 1 : 0;
  char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  const int status = wxEntry(toolkitArgc, toolkitArgv);
  return ProgramExitStatus() != 0 ? ProgramExitStatus() : (status < 0 ? 1 : status);
}
