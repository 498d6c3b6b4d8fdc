// Start-up without a display: the command line, the driver decision over every
// option and fact, the driver step run against a scripted machine (the elevated
// helper run, its refusals and failures, exit statuses), the session the start
// opens, and the arguments of a session started in a new process.
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Args = std::vector<std::wstring>;

// Builds parameters from a value-initialised DwordReader; Plan uses the same call, so params built
// by a test and params parsed back from a command line start from one construction and can be
// compared whole.
SessionParams Fixed() { return SessionParams(SessionParams::DwordReader{}); }

// ---------------------------------------------------------------- command line

struct ParseCase {
  // The whole command line, program name first, as main would receive it.
  Args argv;
  // The option ParseAppCommandLine must return.
  AppOption option;
  // Whether the parser must report the elevation marker.
  bool elevated;
  // The arguments the parser must leave behind for the option, in order.
  Args collected;
};

class ParseAppCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAppCommandLineTest, OptionMarkerAndCollectedArguments) {
  const ParseCase& c = GetParam();
  // The output vector starts with a stale entry and the flag starts opposite to the expected
  // value, so a pass shows the parser overwrites both outputs instead of leaving them as they
  // were.
  Args collected = {L"left over from before"};
  bool elevated = !c.elevated;
  EXPECT_EQ(ParseAppCommandLine(c.argv, collected, elevated), c.option);
  EXPECT_EQ(elevated, c.elevated);
  EXPECT_EQ(collected, c.collected);
}

// Options match only as the first argument or right after the marker, in any case, with one "/" or
// "-" in front and nothing more; "/New" and "/Open" collect every later argument, while "/Install"
// and "/Uninstall" drop extras such as "extra"; "as_admin" counts only as the first argument.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseAppCommandLineTest,
    ::testing::Values(ParseCase{{}, OptionNone, false, {}}, ParseCase{{L"kestrova"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"/Install"}, OptionInstall, false, {}},
                      ParseCase{{L"kestrova", L"-install"}, OptionInstall, false, {}},
                      ParseCase{{L"kestrova", L"/UNINSTALL", L"extra"}, OptionUninstall, false, {}},
                      ParseCase{{L"kestrova", L"-uNiNsTaLl"}, OptionUninstall, false, {}},
                      ParseCase{{L"kestrova", L"/New", L"COM1;COM2", L"A", L"T:H=/tmp/a b.html"},
                                OptionNew,
                                false,
                                {L"COM1;COM2", L"A", L"T:H=/tmp/a b.html"}},
                      ParseCase{{L"kestrova", L"-new"}, OptionNew, false, {}},
                      ParseCase{{L"kestrova", L"/open", L"/home/u/s.kvx"}, OptionOpen, false, {L"/home/u/s.kvx"}},
                      ParseCase{{L"kestrova", L"as_admin"}, OptionNone, true, {}},
                      ParseCase{{L"kestrova", L"AS_ADMIN", L"/Install"}, OptionInstall, true, {}},
                      ParseCase{{L"kestrova", L"as_admin", L"/Open", L"/home/u/my s.kvx", L"0"},
                                OptionOpen,
                                true,
                                {L"/home/u/my s.kvx", L"0"}},
                      ParseCase{{L"kestrova", L"as_admin", L"/home/u/s.kvx"}, OptionNone, true, {}},
                      // Absolute paths that spell an option's letters are files, not options.
                      ParseCase{{L"kestrova", L"/Newsletter.kvx"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"/home/u/New"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"/Frobnicate", L"/Open"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"Open", L"x.kvx"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"//Open", L"x.kvx"}, OptionNone, false, {}},
                      ParseCase{{L"kestrova", L"/"}, OptionNone, false, {}},
                      // The marker counts only first.
                      ParseCase{{L"kestrova", L"/New", L"as_admin"}, OptionNew, false, {L"as_admin"}},
                      ParseCase{{L"kestrova", L"s.kvx", L"as_admin"}, OptionNone, false, {}}));

// Popping from an empty vector yields an empty string and leaves the vector empty, so callers can
// pop ports or paths without first checking the size.
TEST(PopFirstArgument, TakesTheFirstAndLeavesTheRestInOrder) {
  Args arguments = {L"COM1", L"A", L"T"};
  EXPECT_EQ(PopFirstArgument(arguments), L"COM1");
  EXPECT_EQ(arguments, (Args{L"A", L"T"}));
  Args none;
  EXPECT_EQ(PopFirstArgument(none), L"");
  EXPECT_TRUE(none.empty());
}

struct FileCase {
  // The whole command line, program name first.
  Args argv;
  // The expected file, or nullopt when no argument qualifies.
  std::optional<std::wstring> file;
};

class FindFileArgumentTest : public ::testing::TestWithParam<FileCase> {};

// The program name, the marker, empty arguments and arguments starting with "-" are skipped, while
// one starting with "/" counts as a file even when it is an unknown option such as "/Frobnicate";
// "--help" alone therefore gives nullopt.
TEST_P(FindFileArgumentTest, FirstArgumentThatIsAFile) {
  EXPECT_EQ(FindFileArgument(GetParam().argv), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FindFileArgumentTest,
    ::testing::Values(FileCase{{L"kestrova"}, std::nullopt}, FileCase{{L"kestrova", L"as_admin"}, std::nullopt},
                      FileCase{{L"kestrova", L"s.kvx"}, L"s.kvx"},
                      FileCase{{L"kestrova", L"/home/u/s.kvx"}, L"/home/u/s.kvx"},
                      FileCase{{L"kestrova", L"as_admin", L"/home/u/my s.kvx"}, L"/home/u/my s.kvx"},
                      FileCase{{L"kestrova", L"-verbose", L"s.kvx"}, L"s.kvx"},
                      FileCase{{L"kestrova", L"/Frobnicate", L"s.kvx"}, L"/Frobnicate"},
                      FileCase{{L"kestrova", L"-Open", L"", L"/tmp/x.kvx"}, L"/tmp/x.kvx"},
                      FileCase{{L"kestrova", L"--help"}, std::nullopt}));

// argv[0] is kept as the first element and each byte string is decoded from UTF-8, so the two
// bytes of "Ü" become the single character U+00DC.
TEST(CommandLineArguments, ProgramNameFirstAndUtf8Decoded) {
  const char* argv[] = {"/usr/bin/kestrova", "/Open", "/home/u/Übersicht.kvx", nullptr};
  EXPECT_EQ(CommandLineArguments(3, argv), (Args{L"/usr/bin/kestrova", L"/Open", L"/home/u/\u00DCbersicht.kvx"}));
}

// A name in another character set is no UTF-8: its bytes come back whole when
// the file is opened, not as replacement characters that name another file.
TEST(CommandLineArguments, BytesThatAreNoUtf8ComeBackAsTheSameBytes) {
  // The last argument holds bytes that are not valid UTF-8; each argument is converted back with
  // text::ToNative and must equal its original bytes, and none may contain U+FFFD, the replacement
  // character.
  const char* argv[] = {"kestrova", "/New", "COM1", "T:A=/tmp/\xFF\xE9t\xE9.txt", nullptr};
  const Args arguments = CommandLineArguments(4, argv);
  ASSERT_EQ(arguments.size(), 4u);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(text::ToNative(arguments[i]), argv[i]) << i;
    EXPECT_EQ(arguments[i].find(L'\uFFFD'), std::wstring::npos) << i;
  }
}

// ---------------------------------------------------------------- driver decision

enum class Fact { No, Yes, Any };

// Any matches both values, Yes only true and No only false; for example Matches(Fact::No, true) is
// false.
bool Matches(Fact f, bool value) { return f == Fact::Any || (f == Fact::Yes) == value; }

struct DecisionRow {
  // The options the row covers; the session rows share kSessionOptions.
  std::vector<AppOption> options;
  // Whether the driver is already running.
  Fact running;
  // Whether the process has administrator rights.
  Fact administrator;
  // Whether the "as_admin" marker was on the command line.
  Fact elevated;
  // The step DecideDriverStep must return for every combination the row matches.
  DriverStep step;
};

// The start-up decision table: every combination of option, driver running,
// administrator and elevation marker matches exactly one row.
const std::vector<AppOption> kSessionOptions = {OptionNone, OptionNew, OptionOpen};
// Install and Uninstall ignore all three facts. For a session a running driver goes on untouched,
// an administrator installs in-process, a user without the marker asks for an elevated helper, and
// a user who already carries the marker but still lacks rights gets the error, so an elevated run
// never asks again.
const std::vector<DecisionRow> kDecisionTable = {
    {{OptionInstall}, Fact::Any, Fact::Any, Fact::Any, DriverStep::InstallAndEnd},
    {{OptionUninstall}, Fact::Any, Fact::Any, Fact::Any, DriverStep::UninstallAndEnd},
    {kSessionOptions, Fact::Yes, Fact::Any, Fact::Any, DriverStep::GoOn},
    {kSessionOptions, Fact::No, Fact::Yes, Fact::Any, DriverStep::InstallAndGoOn},
    {kSessionOptions, Fact::No, Fact::No, Fact::No, DriverStep::InstallElevatedAndGoOn},
    {kSessionOptions, Fact::No, Fact::No, Fact::Yes, DriverStep::DriverErrorAndEnd},
};

// Each of the 5 options is crossed with the 3 facts, giving 40 combinations; for each the table is
// scanned first, so the test proves the table itself has no gap or overlap before comparing
// DecideDriverStep with the matched row.
TEST(DecideDriverStep, FollowsTheDecisionTable) {
  int combinations = 0;
  for (AppOption option : {OptionNone, OptionInstall, OptionUninstall, OptionNew, OptionOpen}) {
    for (bool running : {false, true}) {
      for (bool administrator : {false, true}) {
        for (bool elevated : {false, true}) {
          SCOPED_TRACE(testing::Message() << "option " << option << " running " << running << " administrator "
                                          << administrator << " elevated " << elevated);
          const DecisionRow* match = nullptr;
          int matches = 0;
          for (const DecisionRow& row : kDecisionTable) {
            bool optionMatches = std::find(row.options.begin(), row.options.end(), option) != row.options.end();
            if (optionMatches && Matches(row.running, running) && Matches(row.administrator, administrator) &&
                Matches(row.elevated, elevated)) {
              match = &row;
              ++matches;
            }
          }
          // ASSERT rather than EXPECT, because with zero matches match is null and the next line
          // would dereference it.
          ASSERT_EQ(matches, 1);
          EXPECT_EQ(DecideDriverStep(option, {running, administrator, elevated}), match->step);
          ++combinations;
        }
      }
    }
  }
  EXPECT_EQ(combinations, 5 * 2 * 2 * 2);
}

// ---------------------------------------------------------------- driver step

// The machine as a script: answers set by the test, calls recorded.
class ScriptedPlatform : public AppPlatform {
 public:
  // Counts each query; once a helper run has been recorded and runningAfterRelaunch is set, it
  // answers true, acting as a helper that loaded the driver, so the code's second check after the
  // run sees it running.
  bool IsDriverRunning() override {
    ++runningQueries;
    bool answer = running;
    if (runningAfterRelaunch && !runs.empty()) answer = true;
    return answer;
  }
  // Counted so tests can show when the host is asked: never for "/Install" and never when the
  // driver already runs.
  bool HostAnswers() override {
    ++hostQueries;
    return host;
  }
  bool IsAdministrator() override {
    ++administratorQueries;
    return administrator;
  }
  // Counts calls and returns the scripted result; a count of 0 in the user's process shows the
  // work went to the helper.
  DriverResult InstallDriver() override {
    ++installs;
    return installResult;
  }
  DriverResult UninstallDriver() override {
    ++uninstalls;
    return uninstallResult;
  }
  // nullopt acts as a process that cannot locate its own executable.
  std::optional<std::wstring> OwnExecutable() override { return own; }
  // Every run is recorded and gets the scripted result whatever the arguments, and the record is
  // also what flips IsDriverRunning.
  process::RunResult Run(const std::vector<std::wstring>& argv) override {
    runs.push_back(argv);
    return runResult;
  }
  process::SpawnResult SpawnDetached(const std::vector<std::wstring>& argv) override {
    spawns.push_back(argv);
    return spawnResult;
  }
  // Collects each message; tests expect it empty where no window message may appear.
  void ShowDriverError(const std::wstring& text) override { errors.push_back(text); }

  // A child that started (pid 4242) and exited normally with the given status.
  static process::RunResult Exited(int status) {
    process::RunResult run;
    run.spawn.pid = 4242;
    run.exit.exited = true;
    run.exit.status = status;
    return run;
  }

  // Answers.
  bool running = false;
  // Left false by default, so after a helper run the driver still reports not running unless a
  // test opts in.
  bool runningAfterRelaunch = false;
  // By default the host answers and the driver is not running while the user is no administrator,
  // so a session option takes the elevated-helper path.
  bool host = true;
  bool administrator = false;
  DriverResult installResult{true, 0};
  DriverResult uninstallResult{true, 0};
  // The path the relaunch test expects as the second element of the helper's argument list.
  std::optional<std::wstring> own = L"/opt/kestrova/bin/kestrova";
  // A helper run that exits normally with status 0.
  process::RunResult runResult = Exited(0);
  // A successful spawn with pid 4343 and error 0.
  process::SpawnResult spawnResult{4343, 0};
  // Calls.
  int runningQueries = 0;
  int hostQueries = 0;
  int administratorQueries = 0;
  int installs = 0;
  int uninstalls = 0;
  // Each argument list passed to Run, in call order.
  std::vector<Args> runs;
  // Each argument list passed to SpawnDetached, in call order.
  std::vector<Args> spawns;
  // Each text passed to ShowDriverError, in call order.
  std::vector<std::wstring> errors;
};

TEST(FormatDriverError, TextColonBlankCode) {
  // The code is written in decimal after the fixed text, a colon and a blank.
  EXPECT_EQ(FormatDriverError(5), L"Did not load sniff driver: 5");
  EXPECT_EQ(FormatDriverError(1062), L"Did not load sniff driver: 1062");
}

struct ExitCase {
  DriverResult result;
  int status;
};

TEST(DriverExitStatus, SaysWhetherTheWorkSucceeded) {
  // Success gives 0 even when an error code is set; a failure passes its code through when it lies
  // in 1..255 and otherwise gives 1, so {false, 0} and {false, 256} both give 1, since an exit
  // status cannot carry 256 and 0 would read as success.
  for (const ExitCase& c :
       {ExitCase{{true, 0}, 0}, ExitCase{{true, 5}, 0}, ExitCase{{false, 5}, 5}, ExitCase{{false, 255}, 255},
        ExitCase{{false, 0}, 1}, ExitCase{{false, 256}, 1}, ExitCase{{false, 1062}, 1}}) {
    EXPECT_EQ(DriverExitStatus(c.result), c.status) << c.result.ok << " " << c.result.error;
  }
}

// The install option installs whether or not the driver already runs, and whatever the marker
// says; it never relaunches and shows no message, ending with DriverExitStatus of the result, here
// 0 and then 5.
TEST(RunDriverStart, InstallOptionInstallsAndEndsWithItsStatus) {
  for (bool running : {false, true}) {
    ScriptedPlatform ok;
    ok.running = running;
    StartOutcome done = RunDriverStart(OptionInstall, false, ok);
    EXPECT_FALSE(done.goOn);
    EXPECT_EQ(done.exitStatus, 0);
    EXPECT_EQ(ok.installs, 1);
    EXPECT_TRUE(ok.errors.empty());
    EXPECT_TRUE(ok.runs.empty());
  }
  ScriptedPlatform failed;
  failed.installResult = {false, 5};
  StartOutcome done = RunDriverStart(OptionInstall, true, failed);
  EXPECT_FALSE(done.goOn);
  EXPECT_EQ(done.exitStatus, 5);
  EXPECT_TRUE(failed.errors.empty());  // no window, no message
}

// A failed uninstall with code 1060 ends with status 1 because 1060 is outside 1..255; the
// uninstall option never installs.
TEST(RunDriverStart, UninstallOptionUninstallsAndEndsWithItsStatus) {
  ScriptedPlatform ok;
  EXPECT_EQ(RunDriverStart(OptionUninstall, false, ok).exitStatus, 0);
  EXPECT_EQ(ok.uninstalls, 1);
  EXPECT_EQ(ok.installs, 0);

  ScriptedPlatform failed;
  failed.uninstallResult = {false, 1060};
  StartOutcome done = RunDriverStart(OptionUninstall, false, failed);
  EXPECT_FALSE(done.goOn);
  EXPECT_EQ(done.exitStatus, 1);
  EXPECT_TRUE(failed.errors.empty());
}

// A running driver is left alone: no install, no helper run and no message.
TEST(RunDriverStart, RunningDriverGoesOnWithoutTouchingIt) {
  ScriptedPlatform machine;
  machine.running = true;
  StartOutcome done = RunDriverStart(OptionNew, false, machine);
  EXPECT_TRUE(done.goOn);
  EXPECT_EQ(machine.installs, 0);
  EXPECT_TRUE(machine.runs.empty());
  EXPECT_TRUE(machine.errors.empty());
}

// Without a host, each session option under every rights and marker combination goes on with
// status 0 and installs nothing; the decision with its fourth fact false names that step
// GoOnWithoutHost.
TEST(RunDriverStart, WithoutAPortHostTheProgramGoesOnAndInstallsNothing) {
  // Saved sessions open, show, export and compare without a port host: only
  // monitoring needs one, and it says so when started.
  for (AppOption option : {OptionNone, OptionNew, OptionOpen}) {
    for (bool administrator : {false, true}) {
      for (bool elevated : {false, true}) {
        SCOPED_TRACE(testing::Message() << "option " << option << " administrator " << administrator << " elevated "
                                        << elevated);
        ScriptedPlatform machine;
        machine.host = false;
        machine.administrator = administrator;
        StartOutcome done = RunDriverStart(option, elevated, machine);
        EXPECT_TRUE(done.goOn);
        EXPECT_EQ(done.exitStatus, 0);
        EXPECT_EQ(machine.installs, 0);
        EXPECT_TRUE(machine.runs.empty());
        EXPECT_TRUE(machine.errors.empty());
        EXPECT_EQ(DecideDriverStep(option, {false, administrator, elevated, false}), DriverStep::GoOnWithoutHost);
      }
    }
  }
  // "/Install" still needs the host, and fails without one.
  ScriptedPlatform machine;
  machine.host = false;
  machine.installResult = {false, 1722};
  // The install option installs without asking about the host; the failed result with 1722 ends
  // with status 1, as 1722 exceeds 255.
  StartOutcome done = RunDriverStart(OptionInstall, false, machine);
  EXPECT_FALSE(done.goOn);
  EXPECT_EQ(done.exitStatus, 1);
  EXPECT_EQ(machine.hostQueries, 0);
  // A host that answers is asked about only when the driver does not run.
  ScriptedPlatform running;
  running.running = true;
  EXPECT_TRUE(RunDriverStart(OptionNew, false, running).goOn);
  EXPECT_EQ(running.hostQueries, 0);
}

// An administrator installs in the same process; when that fails the start shows the formatted
// code once and ends with a non-zero status, here with the marker set.
TEST(RunDriverStart, AdministratorInstallsAndGoesOnOrShowsTheError) {
  ScriptedPlatform ok;
  ok.administrator = true;
  EXPECT_TRUE(RunDriverStart(OptionNone, false, ok).goOn);
  EXPECT_EQ(ok.installs, 1);
  EXPECT_TRUE(ok.runs.empty());

  ScriptedPlatform failed;
  failed.administrator = true;
  failed.installResult = {false, 1058};
  StartOutcome done = RunDriverStart(OptionOpen, true, failed);
  EXPECT_FALSE(done.goOn);
  EXPECT_NE(done.exitStatus, 0);
  EXPECT_THAT(failed.errors, ElementsAre(L"Did not load sniff driver: 1058"));
}

// The helper's arguments are pkexec, the own executable, the marker and "/Install", which the
// helper's own parser reads as OptionInstall with elevated set; the driver is then found running
// and the session goes on.
TEST(RunDriverStart, UserRunsOnlyTheInstallationElevatedThenGoesOn) {
  ScriptedPlatform machine;
  machine.runningAfterRelaunch = true;
  StartOutcome done = RunDriverStart(OptionOpen, false, machine);
  EXPECT_TRUE(done.goOn);
  ASSERT_EQ(machine.runs.size(), 1u);
  EXPECT_THAT(machine.runs[0], ElementsAre(L"pkexec", L"/opt/kestrova/bin/kestrova", L"as_admin", L"/Install"));
  EXPECT_EQ(machine.installs, 0);  // not in this, the user's process
  EXPECT_TRUE(machine.errors.empty());
}

struct RelaunchFault {
  // A label printed with each failure.
  const char* what;
  // What OwnExecutable returns for this case.
  std::optional<std::wstring> own;
  // What the helper run returns.
  process::RunResult run;
  // Whether the driver reports running after the helper run.
  bool runningAfter;
  // The single message the start must show.
  std::wstring error;
};

// Only the spawn error is set: the helper never started.
process::RunResult NotStarted(int error) {
  process::RunResult run;
  run.spawn.error = error;
  return run;
}

// A helper that started (pid 4242) and was ended by a signal rather than exiting.
process::RunResult Signalled(int signal) {
  process::RunResult run;
  run.spawn.pid = 4242;
  run.exit.signal = signal;
  return run;
}

class RelaunchFaultTest : public ::testing::TestWithParam<RelaunchFault> {};

// Each fault must stop the start, give a non-zero status and show exactly one message.
TEST_P(RelaunchFaultTest, IsReportedAndEndsTheStart) {
  const RelaunchFault& c = GetParam();
  ScriptedPlatform machine;
  machine.own = c.own;
  machine.runResult = c.run;
  machine.runningAfterRelaunch = c.runningAfter;
  StartOutcome done = RunDriverStart(OptionNew, false, machine);
  EXPECT_FALSE(done.goOn) << c.what;
  EXPECT_NE(done.exitStatus, 0) << c.what;
  EXPECT_THAT(machine.errors, ElementsAre(c.error)) << c.what;
}

// A missing own file or a helper that cannot start shows ENOENT; exit statuses such as 126, 127
// and 5 are shown as they are; a signal shows 128 plus its number; and a helper that exits 0 while
// the driver still does not run shows 1062.
INSTANTIATE_TEST_SUITE_P(
    Faults, RelaunchFaultTest,
    ::testing::Values(RelaunchFault{"own file not found", std::nullopt, ScriptedPlatform::Exited(0), true,
                                    FormatDriverError(ENOENT)},
                      RelaunchFault{"pkexec missing", L"/opt/k", NotStarted(ENOENT), true, FormatDriverError(ENOENT)},
                      RelaunchFault{"user dismissed", L"/opt/k", ScriptedPlatform::Exited(126), true,
                                    L"Did not load sniff driver: 126"},
                      RelaunchFault{"not authorised", L"/opt/k", ScriptedPlatform::Exited(127), true,
                                    L"Did not load sniff driver: 127"},
                      RelaunchFault{"installation failed", L"/opt/k", ScriptedPlatform::Exited(5), true,
                                    L"Did not load sniff driver: 5"},
                      RelaunchFault{"killed", L"/opt/k", Signalled(SIGKILL), true, FormatDriverError(128 + SIGKILL)},
                      RelaunchFault{"installed elsewhere", L"/opt/k", ScriptedPlatform::Exited(0), false,
                                    L"Did not load sniff driver: 1062"}));

// With the marker set, no rights and no driver, the start shows code 5 and runs no helper;
// otherwise an elevated run that still lacked rights would start yet another helper.
TEST(RunDriverStart, ElevatedRunWithoutRightsShowsTheErrorAndDoesNotAskAgain) {
  ScriptedPlatform machine;
  StartOutcome done = RunDriverStart(OptionNone, true, machine);
  EXPECT_FALSE(done.goOn);
  EXPECT_TRUE(machine.runs.empty());
  EXPECT_EQ(machine.installs, 0);
  EXPECT_THAT(machine.errors, ElementsAre(L"Did not load sniff driver: 5"));
}

// ---------------------------------------------------------------- session start

SessionStart Plan(const Args& argv) {
  // The marker is parsed but dropped here, so Plan plans a session the same way whether or not
  // "as_admin" was given.
  Args collected;
  bool elevated = false;
  AppOption option = ParseAppCommandLine(argv, collected, elevated);
  return PlanSessionStart(option, collected, argv, Fixed());
}

TEST(PlanSessionStart, NewTakesThePortsThenTheOptionString) {
  // After "/New" the first collected argument is the ports and the rest are option tokens; the
  // path with a blank arrives whole because each token is its own argument.
  SessionStart start = Plan({L"kestrova", L"/New", L"COM1;COM2", L"A-", L"6", L"T:H=/tmp/my log.html:A"});
  EXPECT_EQ(start.kind, SessionStartKind::New);
  EXPECT_EQ(start.params.ports, L"COM1;COM2");
  EXPECT_TRUE(start.path.empty());
  EXPECT_EQ(start.params.autoStart, 0);
  EXPECT_EQ(start.params.createClose, 0);
  EXPECT_EQ(start.params.readWrite, 1);
  const ViewParams& table = start.params.views[ViewTable];
  EXPECT_EQ(table.enabled, 1);
  EXPECT_EQ(table.writerType, WriterHtml);
  EXPECT_EQ(table.path, L"/tmp/my log.html");
  EXPECT_TRUE(table.append);
}

TEST(PlanSessionStart, AZeroLimitIsRefusedWithAMessageAndNoRedirect) {
  // A limit of 0 produces a refusal that quotes the offending token; the view stays enabled but
  // gets no file and no split, so output is not redirected.
  SessionStart start = Plan({L"kestrova", L"/New", L"COM1", L"A", L"T:L=0:C=/tmp/t.csv"});
  EXPECT_EQ(start.kind, SessionStartKind::New);
  EXPECT_NE(start.refusal.find(L"T:L=0:C=/tmp/t.csv"), std::wstring::npos);
  const ViewParams& table = start.params.views[ViewTable];
  EXPECT_EQ(table.enabled, 1);
  EXPECT_TRUE(table.path.empty());
  EXPECT_EQ(table.splitMode, NoSplit);

  // A zero split is refused under "/Open" too, while a limit of 5 yields an empty refusal.
  EXPECT_EQ(Plan({L"kestrova", L"/Open", L"/tmp/s.kvx", L"T:S=0"}).refusal.empty(), false);
  EXPECT_EQ(Plan({L"kestrova", L"/New", L"COM1", L"T:L=5:C=/tmp/t.csv"}).refusal, L"");
}

TEST(PlanSessionStart, OpenTakesTheFileThenTheOptionString) {
  // The option is matched in any case; the file comes first and the tokens after it, with
  // monitoring starting by default.
  SessionStart start = Plan({L"kestrova", L"-OPEN", L"/home/u/my s.kvx", L"D"});
  EXPECT_EQ(start.kind, SessionStartKind::Open);
  EXPECT_EQ(start.path, L"/home/u/my s.kvx");
  EXPECT_EQ(start.params.autoStart, 1);  // the default: "/Open" starts monitoring
  EXPECT_EQ(start.params.views[ViewDump].enabled, 1);
}

TEST(PlanSessionStart, MarkerBeforeOpenChangesNothing) {
  SessionStart plain = Plan({L"kestrova", L"/Open", L"/home/u/s.kvx", L"L"});
  // The marker in front only shifts the option by one argument, so kind, path and params are
  // identical.
  SessionStart marked = Plan({L"kestrova", L"as_admin", L"/Open", L"/home/u/s.kvx", L"L"});
  EXPECT_EQ(marked.kind, plain.kind);
  EXPECT_EQ(marked.path, plain.path);
  EXPECT_EQ(marked.params, plain.params);
}

TEST(PlanSessionStart, FileAloneOpensAsFromTheMenuAndNeverStarts) {
  // A file alone, after the marker or after a skipped "-" argument opens as OpenFile with
  // autoStart 0.
  for (const Args& argv : {Args{L"kestrova", L"/home/u/my s.kvx"}, Args{L"kestrova", L"as_admin", L"/home/u/my s.kvx"},
                           Args{L"kestrova", L"-frob", L"/home/u/my s.kvx"}}) {
    SessionStart start = Plan(argv);
    EXPECT_EQ(start.kind, SessionStartKind::OpenFile);
    EXPECT_EQ(start.path, L"/home/u/my s.kvx");
    EXPECT_EQ(start.params.autoStart, 0);
  }
}

TEST(PlanSessionStart, NothingToOpen) {
  // No file argument leaves nothing to open, including when only the marker or a "-" argument is
  // present.
  for (const Args& argv : {Args{L"kestrova"}, Args{L"kestrova", L"as_admin"}, Args{L"kestrova", L"-frob"}}) {
    EXPECT_EQ(Plan(argv).kind, SessionStartKind::None);
  }
}

TEST(FullPathName, RelativeNamesAreTakenFromTheCurrentFolder) {
  // Relative names are joined to the current folder, and "." and ".." are folded lexically, so
  // "./x/../b.kvx" gives here + "/b.kvx"; an empty name stays empty.
  const std::wstring here = std::filesystem::current_path().wstring();
  EXPECT_EQ(FullPathName(L"a session.kvx"), here + L"/a session.kvx");
  EXPECT_EQ(FullPathName(L"./x/../b.kvx"), here + L"/b.kvx");
  EXPECT_EQ(FullPathName(L"/home/u/./s/../c.kvx"), L"/home/u/c.kvx");
  EXPECT_EQ(FullPathName(L"/home/u/d.kvx"), L"/home/u/d.kvx");
  EXPECT_EQ(FullPathName(L""), L"");
  // The bytes of a name that is no UTF-8 stay as they were.
  EXPECT_EQ(text::ToNative(FullPathName(text::FromNative("/home/u/./s/../\xFF.kvx"))), "/home/u/\xFF.kvx");
}

// A failed load clears autoStart but keeps every other field, such as the ports.
TEST(ParamsAfterLoad, AFileThatDidNotLoadNeverStartsMonitoring) {
  SessionParams params = Fixed();
  params.autoStart = 1;
  params.ports = L"COM7";
  EXPECT_EQ(ParamsAfterLoad(params, true).autoStart, 1);
  SessionParams failed = ParamsAfterLoad(params, false);
  EXPECT_EQ(failed.autoStart, 0);
  EXPECT_EQ(failed.ports, L"COM7");
}

// ---------------------------------------------------------------- new process

TEST(SessionProcessArguments, EveryTokenIsOneWholeArgument) {
  // The new process gets the own path, "/New", the ports and then each option token as its own
  // argument, so the path with a blank stays one token.
  SessionParams params = Fixed();
  params.ports = L"COM1;COM2";
  params.views[ViewTable].enabled = 1;
  params.views[ViewTable].writerType = WriterCsv;
  params.views[ViewTable].path = L"/home/u/my logs/t.csv";
  params.views[ViewLine].enabled = 1;
  // The stale refusal must be cleared when the arguments are accepted.
  std::wstring refusal = L"stale";
  std::optional<Args> argv = SessionProcessArguments(L"/opt/k dir/kestrova", params, refusal);
  ASSERT_TRUE(argv);
  EXPECT_TRUE(refusal.empty());
  Args expected = {L"/opt/k dir/kestrova", L"/New", L"COM1;COM2"};
  for (const std::wstring& token : params.OptionTokens()) expected.push_back(token);
  EXPECT_EQ(*argv, expected);
  EXPECT_THAT(*argv, ::testing::Contains(L"T:C=/home/u/my logs/t.csv"));

  // What the new process reads back is what was sent.
  SessionStart received = Plan(*argv);
  EXPECT_EQ(received.kind, SessionStartKind::New);
  EXPECT_EQ(received.params, params);
}

// Empty ports still fill the third argument as an empty string, so the first option token is not
// taken for the ports.
TEST(SessionProcessArguments, EmptyPortsStillTakeTheirPlace) {
  SessionParams params = Fixed();
  std::wstring refusal;
  std::optional<Args> argv = SessionProcessArguments(L"/k", params, refusal);
  ASSERT_TRUE(argv);
  ASSERT_GE(argv->size(), 4u);
  EXPECT_EQ((*argv)[2], L"");
  EXPECT_EQ(Plan(*argv).params, params);
}

TEST(SessionProcessArguments, ACommandLineThatWouldBeCutIsRefused) {
  const std::wstring own = L"/k";
  SessionParams params = Fixed();
  params.views[ViewTable].enabled = 1;
  params.views[ViewTable].writerType = WriterHtml;
  std::wstring refusal;

  // Exactly at the limit it goes; one character more and it is refused whole.
  params.views[ViewTable].path = L"/";
  std::optional<Args> probe = SessionProcessArguments(own, params, refusal);
  ASSERT_TRUE(probe);
  // The joined length counts each argument plus one separator between neighbours, hence the final
  // minus 1; padding the path by the limit minus that length makes the joined line exactly
  // kMaxSessionCommandLine long.
  std::size_t length = 0;
  for (const std::wstring& arg : *probe) length += arg.size() + 1;
  length -= 1;
  params.views[ViewTable].path += std::wstring(kMaxSessionCommandLine - length, L'p');
  EXPECT_TRUE(SessionProcessArguments(own, params, refusal));
  EXPECT_TRUE(refusal.empty());

  // One more character crosses the limit; the arguments are refused whole and the refusal names
  // 1024.
  params.views[ViewTable].path += L'p';
  EXPECT_FALSE(SessionProcessArguments(own, params, refusal));
  EXPECT_THAT(refusal, HasSubstr(L"1024"));

  ScriptedPlatform machine;
  machine.own = own;
  // Spawning with the same params returns that same refusal and starts no process.
  EXPECT_EQ(SpawnSessionProcess(params, machine), refusal);
  EXPECT_TRUE(machine.spawns.empty());
}

TEST(SpawnSessionProcess, StartsTheOwnProgramOrSaysWhyNot) {
  SessionParams params = Fixed();
  params.ports = L"COM3";
  ScriptedPlatform machine;
  // Success returns an empty string and spawns exactly the list SessionProcessArguments builds
  // from the own executable.
  EXPECT_EQ(SpawnSessionProcess(params, machine), L"");
  ASSERT_EQ(machine.spawns.size(), 1u);
  std::wstring refusal;
  EXPECT_EQ(machine.spawns[0], *SessionProcessArguments(*machine.own, params, refusal));

  ScriptedPlatform failing;
  // A failed spawn returns a message containing "cannot start".
  failing.spawnResult = {-1, ENOENT};
  EXPECT_THAT(SpawnSessionProcess(params, failing), HasSubstr(L"cannot start"));

  ScriptedPlatform lost;
  // Without an own executable there is nothing to start, so a message comes back and no spawn is
  // made.
  lost.own = std::nullopt;
  EXPECT_FALSE(SpawnSessionProcess(params, lost).empty());
  EXPECT_TRUE(lost.spawns.empty());
}

// The real machine: the spawned program receives the arguments whole.
// The driver and the message box are the program's; only the process half is real.
class ProcessHalf : public ProcessAppPlatform {
 public:
  // Driver queries, installs and the message window are stubbed; Run and OwnExecutable come from
  // ProcessAppPlatform unchanged.
  bool IsDriverRunning() override { return false; }
  bool HostAnswers() override { return true; }
  DriverResult InstallDriver() override { return {}; }
  DriverResult UninstallDriver() override { return {}; }
  void ShowDriverError(const std::wstring&) override {}
};

TEST(ProcessAppPlatform, RunPassesWideArgumentsWholeAsUtf8) {
  ProcessHalf machine;
  // sh takes "sh" as $0 and the path as $1; the script succeeds only if exactly one argument
  // arrives and it equals the path with Ü and a blank.
  process::RunResult run = machine.Run(
      {L"/bin/sh", L"-c", L"test \"$1\" = \"/tmp/\u00DC b.kvx\" && test $# = 1", L"sh", L"/tmp/\u00DC b.kvx"});
  ASSERT_TRUE(run.spawn.Started());
  EXPECT_TRUE(run.Succeeded());
  // A path from a command line that was no UTF-8 reaches a new process as its bytes.
  run = machine.Run(
      {L"/bin/sh", L"-c", L"test \"$1\" = \"$(printf '/tmp/a\\377.txt')\"", L"sh", text::FromNative("/tmp/a\xFF.txt")});
  ASSERT_TRUE(run.spawn.Started());
  EXPECT_TRUE(run.Succeeded());
  std::optional<std::wstring> own = machine.OwnExecutable();
  ASSERT_TRUE(own);
  // The running process is the test binary, so its own executable ends in "/app_tests".
  EXPECT_TRUE(own->ends_with(L"/app_tests"));
}

}  // namespace
