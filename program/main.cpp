// The program's entry: the driver runs of "/Install" and "/Uninstall" end here
// without a window (an elevated run has no display), every other start goes on
// into the application object.
#include <csignal>
#include <utility>

#include <wx/app.h>
#include <wx/init.h>

#include "app/command_line.h"
#include "platform/ansi_codepage.h"
#include "ui/host_services.h"
#include "ui/kestrova_app.h"
#include "ui/program_platform.h"
#include "ui/shutdown_signals.h"
#include "ui/toolkit_log.h"

// A sanitizer build checks for leaks when the program ends through its window's
// close; the toolkit's libraries keep caches for the life of the process, and
// only those are left out.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libgobject-2.0.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libgio-2.0.so\nleak:libX11.so\nleak:libharfbuzz.so\n"
         "leak:libatk-bridge-2.0.so\nleak:libatspi.so\n";
}

int main(int argc, char** argv) {
  // A file that may not grow further (a file-size limit) fails the write with
  // EFBIG, which the session, redirect and hive files report, instead of
  // ending the program and losing what it captured.
  std::signal(SIGXFSZ, SIG_IGN);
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

  // Ctrl+C, kill and a closed terminal end the program as its window's close does.
  shutdown_signals::Install();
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
