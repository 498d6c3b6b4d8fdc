// Processes: arguments arrive whole, exit statuses and signals come back, a
// program that cannot start is reported, descriptors stay private, and only
// web and mail addresses are handed to xdg-open.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp under the temporary folder, and TearDown removes it
  // with everything in it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv_process_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  fs::path m_dir;
};

// sh -c takes the word after the script as $0, so the output path lands in $0 and the five test
// arguments land in "$@". Each one, the empty one included, must come back as its own line.
TEST_F(ProcessTest, ArgumentsArriveWholeWithoutAShell) {
  fs::path out = m_dir / "args";
  // The script only writes its positional arguments, one per line; the
  // arguments themselves never pass through a shell's word splitting.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"",
                                   out.string(),
                                   "/home/user/my sessions/a b.kvx",
                                   "$(touch pwned)",
                                   "semi;colon",
                                   "",
                                   "T:F:C:1:R"};
  process::RunResult run = process::Run(argv);
  ASSERT_TRUE(run.Succeeded()) << run.spawn.error;
  EXPECT_EQ(Slurp(out), "/home/user/my sessions/a b.kvx\n$(touch pwned)\nsemi;colon\n\nT:F:C:1:R\n");
  // Had any argument gone through a shell, "$(touch pwned)" would have created this file in the
  // working folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(ProcessTest, ExitStatusAndSignalComeBack) {
  // An exit with 3 is reported as exited with status 3, and that does not count as success.
  process::RunResult three = process::Run({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(three.spawn.Started());
  EXPECT_TRUE(three.exit.exited);
  EXPECT_EQ(three.exit.status, 3);
  EXPECT_FALSE(three.Succeeded());

  // The shell kills itself, so the result shows no normal exit and the signal SIGTERM.
  process::RunResult killed = process::Run({"/bin/sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.spawn.Started());
  EXPECT_FALSE(killed.exit.exited);
  EXPECT_EQ(killed.exit.signal, SIGTERM);
  EXPECT_FALSE(killed.Succeeded());

  EXPECT_TRUE(process::Run({"true"}).Succeeded());  // found on PATH
}

TEST_F(ProcessTest, AProgramThatCannotStartIsReportedNotStarted) {
  // Spawn reports the errno of a start that failed. That is ENOENT for a missing file and EACCES
  // for a script written without execute permission. It is EINVAL for an empty argument list or an
  // argument holding a NUL, since such an argument cannot be passed as a C string.
  process::SpawnResult missing = process::Spawn({(m_dir / "no-such-program").string()});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.error, ENOENT);

  fs::path notExecutable = m_dir / "plain";
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  process::SpawnResult denied = process::Spawn({notExecutable.string()});
  EXPECT_FALSE(denied.Started());
  EXPECT_EQ(denied.error, EACCES);

  EXPECT_EQ(process::Spawn({}).error, EINVAL);
  EXPECT_EQ(process::Spawn({"/bin/true", std::string("cut\0here", 8)}).error, EINVAL);
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  // Without O_CLOEXEC this descriptor would survive a plain fork and exec. It is at least 3
  // because 0 to 2 are already taken.
  int fd = open((m_dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
  ASSERT_GE(fd, 3);
  // The child looks in its own descriptor table. A non-zero status from test -e means the
  // descriptor was not there.
  std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
  process::RunResult run = process::Run({"/bin/sh", "-c", probe});
  close(fd);
  ASSERT_TRUE(run.spawn.Started());
  EXPECT_TRUE(run.exit.exited);
  EXPECT_NE(run.exit.status, 0) << "descriptor " << fd << " leaked into the child";
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
  // SIGTERM is ignored in the parent only around the call to Run. An ignored signal stays ignored
  // across exec, so a child that inherited it would exit 0. Expecting death by SIGTERM shows the
  // child started with the default action.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &old), 0);
  process::RunResult run = process::Run({"/bin/sh", "-c", "kill -TERM $$; exit 0"});
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(run.spawn.Started());
  EXPECT_EQ(run.exit.signal, SIGTERM);
}

TEST_F(ProcessTest, DetachedChildrenAreReaped) {
  fs::path gate = m_dir / "gate";
  // Opening the FIFO to write blocks until the child has it open to read, and the child's read
  // ends only when a line arrives. So the child is alive until the test lets it go.
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The child runs until the test writes to the FIFO: a readiness gate, no timing.
  process::SpawnResult child = process::Spawn({"/bin/sh", "-c", "read line < \"$0\"", gate.string()});
  ASSERT_TRUE(child.Started());
  process::Detach(child.pid);
  // While the detached child still runs, ReapDetached reports at least one.
  EXPECT_GE(process::ReapDetached(), 1u);
  { std::ofstream(gate) << "go\n"; }
  // Once it has ended, waitpid sees it as ours and reaps it.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so ReapDetached still has it to
  // collect. Afterwards ReapDetached returns 0, and kill with signal 0 fails because no zombie
  // holds the pid.
  ASSERT_EQ(waitid(P_PID, child.pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(process::ReapDetached(), 0u);
  EXPECT_EQ(kill(child.pid, 0), -1);  // no zombie left behind
}

TEST(ProcessFacts, OwnExecutableIsThisTestBinary) {
  std::optional<fs::path> own = process::OwnExecutable();
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_absolute());
  // The test binary is named platform_tests, and OwnFolder must be the folder that holds it.
  EXPECT_EQ(own->filename(), "platform_tests");
  EXPECT_EQ(process::OwnFolder(), own->parent_path());
  EXPECT_TRUE(fs::is_regular_file(*own));
}

// The result must match whether the effective user id is 0.
TEST(ProcessFacts, AdministratorIsEffectiveUserZero) { EXPECT_EQ(process::IsAdministrator(), geteuid() == 0); }

struct AddressCase {
  const wchar_t* address;
  bool opened;
};

class AddressOpenCommandTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressOpenCommandTest, OnlyWebAndMailAddressesAreOpened) {
  const AddressCase& c = GetParam();
  std::optional<std::vector<std::string>> command = process::AddressOpenCommand(c.address);
  ASSERT_EQ(command.has_value(), c.opened);
  // An accepted address becomes exactly two arguments: xdg-open, and the whole address in UTF-8 as
  // a single argument. For a refused address OpenAddress must return false.
  if (c.opened) {
    ASSERT_EQ(command->size(), 2u);
    EXPECT_EQ((*command)[0], "xdg-open");
    EXPECT_EQ((*command)[1], text::ToUtf8(c.address));
  } else {
    EXPECT_FALSE(process::OpenAddress(c.address));
  }
}

// Only http, https and mailto are accepted, in any letter case, and https needs "//" followed by
// more text. Blanks inside an address are allowed. Refused are other schemes, bare paths, a
// leading dash that could be read as an option, an empty rest, a line break and an empty string.
INSTANTIATE_TEST_SUITE_P(
    Schemes, AddressOpenCommandTest,
    ::testing::Values(AddressCase{L"https://www.norvane.com/kestrova", true},
                      AddressCase{L"http://help.norvane.com/support/solutions/folders/44001222448", true},
                      AddressCase{L"HTTPS://WWW.NORVANE.COM/", true}, AddressCase{L"mailto:support@norvane.com", true},
                      AddressCase{L"MailTo:support@norvane.com?subject=a b", true},
                      AddressCase{L"https://host/path with blank", true}, AddressCase{L"file:///etc/passwd", false},
                      AddressCase{L"/etc/passwd", false}, AddressCase{L"--help", false},
                      AddressCase{L"-https://x", false}, AddressCase{L"javascript:alert(1)", false},
                      AddressCase{L"ftp://host/file", false}, AddressCase{L"smb://host/share", false},
                      AddressCase{L"httpx://host", false}, AddressCase{L"https:", false},
                      AddressCase{L"https://", false}, AddressCase{L"https:relative", false},
                      AddressCase{L"mailto:", false}, AddressCase{L"https://host/\nsecond line", false},
                      AddressCase{L"", false}, AddressCase{L":https", false}));

}  // namespace
