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

}  // namespace
}  // namespace hosttest
