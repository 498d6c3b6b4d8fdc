// The start-up decisions of the application object, kept out of window code so
// that every branch runs in tests: what to do about the capture driver (install,
// uninstall, install through an elevated helper run, or show the driver error),
// which session to open, and the argument lists of the elevated run and of a
// session started in a new process. The machine's answers come through
// AppPlatform, which tests replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/session_params.h"
#include "platform/process.h"

// Texts of start-up that the user sees.
inline constexpr const wchar_t* kDriverErrorText = L"Did not load sniff driver";
inline constexpr const wchar_t* kDriverErrorCaption = L"Error";
inline constexpr const wchar_t* kCannotOpenFile = L"Cannot open file";

// The longest command line a session process is started with, in characters,
// the program's path included. A longer one is refused whole rather than cut.
inline constexpr std::size_t kMaxSessionCommandLine = 1024;

// The Win32 code shown when the elevated installation reported success but the
// service still does not run (for instance when it went to another machine
// root than the one this process uses).
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
// The Win32 code shown when the elevated run itself has no administrator rights.
inline constexpr std::uint32_t kErrorAccessDenied = 5;

// "Did not load sniff driver: <code>".
std::wstring FormatDriverError(std::int64_t code);

// The result of installing or uninstalling the driver; `error` is the system
// error of the failing step.
struct DriverResult {
  bool ok = false;
  std::uint32_t error = 0;
};

// The exit status of an "/Install" or "/Uninstall" run: 0 on success, otherwise
// the error code when it fits an exit status, or 1.
int DriverExitStatus(const DriverResult& result);

// What the start does about the driver.
enum class DriverStep {
  InstallAndEnd,           // "/Install": install, end with DriverExitStatus
  UninstallAndEnd,         // "/Uninstall": uninstall, end with DriverExitStatus
  GoOn,                    // the driver runs
  InstallAndGoOn,          // administrator: install here; a failure is the driver error
  InstallElevatedAndGoOn,  // a user: the installation alone runs elevated, then go on
  DriverErrorAndEnd,       // the elevated run itself has no administrator rights
  GoOnWithoutHost,         // no port host answers: saved sessions need none, only
                           // monitoring does, and it says so when it is started
};

struct StartFacts {
  bool driverRunning = false;
  bool administrator = false;  // effective user id 0
  bool elevated = false;       // the command line began with the marker
  bool hostAnswers = true;     // a port host answers (asked only when the driver does not run)
};

DriverStep DecideDriverStep(AppOption option, const StartFacts& facts);

// The machine, as the start-up sees it. ProcessAppPlatform answers from this
// process; the driver functions and the message box belong to the program.
class AppPlatform {
 public:
  virtual ~AppPlatform() = default;
  virtual bool IsDriverRunning() = 0;
  // Whether a port host answers at all; without one the driver cannot run, and
  // installing it could only fail.
  virtual bool HostAnswers() = 0;
  virtual bool IsAdministrator() = 0;
  virtual DriverResult InstallDriver() = 0;
  virtual DriverResult UninstallDriver() = 0;
  // The program's own executable, a full path; nothing when it cannot be found.
  virtual std::optional<std::wstring> OwnExecutable() = 0;
  // Runs a program and waits for it.
  virtual process::RunResult Run(const std::vector<std::wstring>& argv) = 0;
  // Starts a program that is not waited for.
  virtual process::SpawnResult SpawnDetached(const std::vector<std::wstring>& argv) = 0;
  // The driver error: a message box without owner, caption kDriverErrorCaption.
  virtual void ShowDriverError(const std::wstring& text) = 0;
};

// Answers IsAdministrator, OwnExecutable, Run and SpawnDetached from platform/process.
class ProcessAppPlatform : public AppPlatform {
 public:
  bool IsAdministrator() override;
  std::optional<std::wstring> OwnExecutable() override;
  process::RunResult Run(const std::vector<std::wstring>& argv) override;
  process::SpawnResult SpawnDetached(const std::vector<std::wstring>& argv) override;
};

// The elevated run: pkexec with the own executable, the marker and "/Install".
// Only the installation runs with administrator rights; the program itself goes
// on as the user once it has succeeded.
std::vector<std::wstring> RelaunchArguments(const std::wstring& ownExecutable);

// Runs the elevated installation and waits for it. Succeeds only when it
// started, was allowed and installed the driver (exit status 0); otherwise
// `error` holds the reason: the errno of a start that failed, the exit status
// of a refusal or failure (pkexec gives 126 when the user dismissed the
// request and 127 when not authorised), or 128 plus the signal that ended it.
DriverResult RelaunchElevated(AppPlatform& platform);

// What the process does after the driver step.
struct StartOutcome {
  bool goOn = false;   // go on to the settings, the main window and the session
  int exitStatus = 0;  // the status to end with when not going on
};

// Steps 2 to 4 of the start: the option's driver work, or making sure the
// driver runs, with the driver error shown where the start ends for want of it.
StartOutcome RunDriverStart(AppOption option, bool elevated, AppPlatform& platform);

// The session the start opens.
enum class SessionStartKind {
  None,      // start without a session
  New,       // "/New": a new session on params.ports
  Open,      // "/Open": the file at path, started by params
  OpenFile,  // a file named alone: opened as from the menu, never started
};

struct SessionStart {
  SessionStartKind kind = SessionStartKind::None;
  std::wstring path;
  SessionParams params;
  // What the option string asked for and was refused; shown before the session opens.
  std::wstring refusal;
};

// `arguments` are those ParseAppCommandLine collected; `defaults` the session
// parameters the options apply to.
SessionStart PlanSessionStart(AppOption option, std::vector<std::wstring> arguments,
                              const std::vector<std::wstring>& argv, SessionParams defaults);

// A session file's full path: a relative one is taken from the current folder
// (the recent-file list and Save must find it again from anywhere), "." and
// ".." are resolved by name, links are kept. Empty stays empty.
std::wstring FullPathName(const std::wstring& path);

// The parameters an opened session file starts with: a file that did not load
// whole never starts monitoring, whatever the command line asked.
SessionParams ParamsAfterLoad(SessionParams params, bool loaded);

// The arguments of a session started in a new process: the own executable,
// "/New", the ports (always, even when empty, so that no option token is taken
// for them), then each option token as one argument. Nothing, with `refusal`
// set, when the command line would be longer than kMaxSessionCommandLine.
std::optional<std::vector<std::wstring>> SessionProcessArguments(const std::wstring& ownExecutable,
                                                                 const SessionParams& params, std::wstring& refusal);

// Starts the session in a new process of the program, not waited for. Empty on
// success, otherwise the message to show.
std::wstring SpawnSessionProcess(const SessionParams& params, AppPlatform& platform);
