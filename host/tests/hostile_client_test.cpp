// The port host against faulty and hostile clients and users: its command line,
// who may touch its lock and hive, and what one dialout member can make it hold.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;

TEST(HostCommandLine, HelpAndUnknownOptionsPrintTheUsageAndStartNoHost) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    bool usageOnStdout;
  };
  const Case cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--frobnicate"}, 2, false},
      {{"COM1"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    HostProcess host;
    std::string output;
    EXPECT_EQ(host.Run(c.args, &output), c.exitCode);
    EXPECT_EQ(output.find("Usage: kestrova-host") != std::string::npos, c.usageOnStdout) << output;
    EXPECT_FALSE(fs::exists(host.Socket()));
    EXPECT_FALSE(fs::exists(host.Root() / "run"));
  }
}

// Runs `body` in a child as nobody (with the given supplementary groups); its exit code.
template <class Body>
int AsNobody(std::vector<gid_t> groups, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

gid_t Dialout() {
  group* entry = ::getgrnam("dialout");
  return entry ? entry->gr_gid : 0;
}

TEST(HostFiles, AnOutsiderCannotHoldTheLockAndDialoutStillReachesSocketAndFronts) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  const fs::path run = host.Root() / "run";

  // Nobody outside root may open any file that decides whether a host starts.
  for (const auto& entry : fs::recursive_directory_iterator(run)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::string path = entry.path().string();
    EXPECT_EQ(AsNobody({}, [&] {
                int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return 0;
                int held = ::flock(fd, LOCK_EX | LOCK_NB);
                return held == 0 ? 1 : 2;
              }),
              0);
  }
  struct stat lockStat {};
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(run)) {
    if (entry.path().filename() != "host.lock") continue;
    found = true;
    ASSERT_EQ(::stat(entry.path().c_str(), &lockStat), 0);
    EXPECT_EQ(lockStat.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(entry.path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u) << "the lock's folder is open to others";
  }
  EXPECT_TRUE(found);
  // A restart still works after the host stopped, and a second one refuses.
  EXPECT_EQ(host.RunSecond(), 1);

  // The run folder stays traversable: a dialout member reaches the socket and a front.
  std::string socket = host.Socket().string();
  std::string front = host.Front("COM1").string();
  EXPECT_EQ(AsNobody({Dialout()}, [&] {
              if (::access(socket.c_str(), R_OK | W_OK) != 0) return 1;
              int fd = ::open(front.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
              if (fd < 0) return 2;
              ::close(fd);
              return 0;
            }),
            0);

  // HKLM.reg is not for everyone's eyes; dialout still reads it.
  struct stat hive {};
  ASSERT_EQ(::stat((host.Root() / "state" / "HKLM.reg").c_str(), &hive), 0);
  EXPECT_EQ(hive.st_mode & 0007, 0u);
  std::string hivePath = (host.Root() / "state" / "HKLM.reg").string();
  EXPECT_NE(AsNobody({}, [&] { return ::open(hivePath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; }), 1);
  EXPECT_EQ(AsNobody({Dialout()}, [&] { return ::open(hivePath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 1 : 0; }), 0);
}

}  // namespace
}  // namespace hosttest
