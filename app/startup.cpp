// Start-up decisions and the argument lists of the processes the program starts.
// A run that could not start, or that the user refused, is a failure here and
// never taken for an installed driver.
#include "app/startup.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

// With code 5 the text reads "Did not load sniff driver: 5".
std::wstring FormatDriverError(std::int64_t code) { return fmt::format(L"{}: {}", kDriverErrorText, code); }

int DriverExitStatus(const DriverResult& result) {
  if (result.ok) return 0;
  // Only codes that fit an exit status pass through: 126 ends with 126, while 1062 or a failure
  // with error 0 ends with 1, so a failure never ends with 0.
  if (result.error >= 1 && result.error <= 255) return static_cast<int>(result.error);
  return 1;
}

// The checks run in a fixed order: the option first, then the driver state, the host,
// administrator rights and the marker. For "/Install" and "/Uninstall" the facts are never read,
// so their defaults do not matter there.
DriverStep DecideDriverStep(AppOption option, const StartFacts& facts) {
  if (option == OptionInstall) return DriverStep::InstallAndEnd;
  if (option == OptionUninstall) return DriverStep::UninstallAndEnd;
  if (facts.driverRunning) return DriverStep::GoOn;
  if (!facts.hostAnswers) return DriverStep::GoOnWithoutHost;
  if (facts.administrator) return DriverStep::InstallAndGoOn;
  // The elevated run that still lacks the rights would only ask again.
  if (facts.elevated) return DriverStep::DriverErrorAndEnd;
  return DriverStep::InstallElevatedAndGoOn;
}

bool ProcessAppPlatform::IsAdministrator() { return process::IsAdministrator(); }

std::optional<std::wstring> ProcessAppPlatform::OwnExecutable() {
  std::optional<std::filesystem::path> own = process::OwnExecutable();
  if (!own) return std::nullopt;
  // The native path is turned into wide text. A path that cannot be found gives nothing, and
  // callers treat nothing the same as an empty path.
  return text::FromNative(own->native());
}

namespace {

// The arguments as the bytes they came from: a redirect path handed on to a new
// session's process names the same file there.
std::vector<std::string> NativeArguments(const std::vector<std::wstring>& argv) {
  std::vector<std::string> bytes;
  bytes.reserve(argv.size());
  for (const std::wstring& arg : argv) bytes.push_back(text::ToNative(arg));
  return bytes;
}

}  // namespace

// The wide arguments go down as native bytes, so a path names the same file for the child process.
process::RunResult ProcessAppPlatform::Run(const std::vector<std::wstring>& argv) {
  return process::Run(NativeArguments(argv));
}

process::SpawnResult ProcessAppPlatform::SpawnDetached(const std::vector<std::wstring>& argv) {
  process::SpawnResult spawn = process::Spawn(NativeArguments(argv));
  // Only a started process is detached. The result is returned either way, so the caller can read
  // `error`.
  if (spawn.Started()) process::Detach(spawn.pid);
  return spawn;
}

std::vector<std::wstring> RelaunchArguments(const std::wstring& ownExecutable) {
  return {L"pkexec", ownExecutable, std::wstring(kElevationMarker), L"/Install"};
}

DriverResult RelaunchElevated(AppPlatform& platform) {
  std::optional<std::wstring> own = platform.OwnExecutable();
  // A missing or empty own path reports ENOENT, because there is nothing to hand to pkexec.
  if (!own || own->empty()) return {false, static_cast<std::uint32_t>(ENOENT)};
  process::RunResult run = platform.Run(RelaunchArguments(*own));
  // A start error of 0 becomes EIO, so a failed start never reports error 0.
  if (!run.spawn.Started()) return {false, static_cast<std::uint32_t>(run.spawn.error ? run.spawn.error : EIO)};
  const process::ExitResult& exit = run.exit;
  if (exit.exited) {
    if (exit.status == 0) return {true, 0};
    return {false, static_cast<std::uint32_t>(exit.status)};
  }
  // A run ended by a signal reports 128 plus its number: signal 15 gives 143.
  if (exit.signal != 0) return {false, static_cast<std::uint32_t>(128 + exit.signal)};
  // This is reached when the run neither exited nor was signalled. It reports the wait error, or
  // EIO when that error is 0.
  return {false, static_cast<std::uint32_t>(exit.error ? exit.error : EIO)};
}

StartOutcome RunDriverStart(AppOption option, bool elevated, AppPlatform& platform) {
  // The facts are asked only where they decide something: "/Install" and
  // "/Uninstall" do their work whatever the driver's state.
  StartFacts facts;
  facts.elevated = elevated;
  if (option != OptionInstall && option != OptionUninstall) {
    facts.driverRunning = platform.IsDriverRunning();
    // Each fact is asked only when the earlier ones leave it open. Administrator rights are
    // checked only when the driver is off and a host answers.
    if (!facts.driverRunning) facts.hostAnswers = platform.HostAnswers();
    if (!facts.driverRunning && facts.hostAnswers) facts.administrator = platform.IsAdministrator();
  }

  // Every driver error is shown to the user, and the start then ends with status 1.
  auto driverError = [&platform](std::uint32_t code) {
    platform.ShowDriverError(FormatDriverError(code));
    return StartOutcome{false, 1};
  };

  switch (DecideDriverStep(option, facts)) {
    case DriverStep::InstallAndEnd:
      return {false, DriverExitStatus(platform.InstallDriver())};
    case DriverStep::UninstallAndEnd:
      return {false, DriverExitStatus(platform.UninstallDriver())};
    case DriverStep::GoOn:
    case DriverStep::GoOnWithoutHost:
      return {true, 0};
    case DriverStep::InstallAndGoOn: {
      DriverResult installed = platform.InstallDriver();
      if (!installed.ok) return driverError(installed.error);
      return {true, 0};
    }
    case DriverStep::InstallElevatedAndGoOn: {
      DriverResult installed = RelaunchElevated(platform);
      if (!installed.ok) return driverError(installed.error);
      // The helper may have installed where this process does not look.
      if (!platform.IsDriverRunning()) return driverError(kErrorServiceNotActive);
      return {true, 0};
    }
    case DriverStep::DriverErrorAndEnd:
      return driverError(kErrorAccessDenied);
  }
  // Reached only for a value outside the enumerators; the start then ends with status 1.
  return {false, 1};
}

SessionStart PlanSessionStart(AppOption option, std::vector<std::wstring> arguments,
                              const std::vector<std::wstring>& argv, SessionParams defaults) {
  SessionStart start;
  start.params = std::move(defaults);
  // The first argument is popped before the options are applied. It becomes the ports for "/New"
  // or the path for "/Open", so it is never read as an option token.
  const std::wstring first = PopFirstArgument(arguments);
  if (option == OptionNew) {
    start.refusal = start.params.ApplyArguments(arguments);
    start.kind = SessionStartKind::New;
    start.params.ports = first;
  } else if (option == OptionOpen) {
    start.refusal = start.params.ApplyArguments(arguments);
    start.kind = SessionStartKind::Open;
    start.path = first;
  } else if (std::optional<std::wstring> file = FindFileArgument(argv)) {
    // As a file opened from the menu: monitoring never starts on its own.
    start.kind = SessionStartKind::OpenFile;
    start.path = std::move(*file);
    start.params.autoStart = 0;
  }
  return start;
}

std::wstring FullPathName(const std::wstring& path) {
  if (path.empty()) return path;
  std::error_code error;
  // A relative path is joined to the current folder. lexically_normal then folds "." and ".." by
  // name without touching the disk, so links stay as they are: from /home/u, "a/../b" becomes
  // "/home/u/b".
  const std::filesystem::path absolute = std::filesystem::absolute(text::ToNative(path), error);
  // When the current folder cannot be read, the path is returned as it was given.
  if (error) return path;
  return text::FromNative(absolute.lexically_normal().native());
}

SessionParams ParamsAfterLoad(SessionParams params, bool loaded) {
  if (!loaded) params.autoStart = 0;
  return params;
}

std::optional<std::vector<std::wstring>> SessionProcessArguments(const std::wstring& ownExecutable,
                                                                 const SessionParams& params, std::wstring& refusal) {
  refusal.clear();
  std::vector<std::wstring> argv = {ownExecutable, L"/New", params.ports};
  for (std::wstring& token : params.OptionTokens()) argv.push_back(std::move(token));
  std::size_t length = 0;
  // Each argument counts its length plus one separator. Taking 1 off drops the last separator:
  // "/p/k", "/New" and "COM1" give 15 - 1 = 14 characters. There are always at least three
  // arguments, so the subtraction cannot wrap.
  for (const std::wstring& arg : argv) length += arg.size() + 1;
  if (length - 1 > kMaxSessionCommandLine) {
    refusal = fmt::format(L"The session cannot start in a new window: its command line is longer than {} characters.",
                          kMaxSessionCommandLine);
    return std::nullopt;
  }
  return argv;
}

std::wstring SpawnSessionProcess(const SessionParams& params, AppPlatform& platform) {
  std::optional<std::wstring> own = platform.OwnExecutable();
  if (!own || own->empty()) return L"The session cannot start in a new window: the program's own file was not found.";
  std::wstring refusal;
  std::optional<std::vector<std::wstring>> argv = SessionProcessArguments(*own, params, refusal);
  if (!argv) return refusal;
  process::SpawnResult spawn = platform.SpawnDetached(*argv);
  if (!spawn.Started())
    return fmt::format(L"The session cannot start in a new window: {}.", text::FromUtf8(std::strerror(spawn.error)));
  return std::wstring();
}
