// Whose a file is that the program creates for its user: the user behind sudo
// or pkexec when root runs for them, believed only from root's environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/tests/elevation.h"

namespace {

using elevation::kUser;
using elevation::StatOf;

class FileOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv_owner_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    for (const std::string& file : m_files) ::unlink(file.c_str());
    ::rmdir(m_dir.c_str());
  }
  // A new empty file, as the program creates one; its descriptor stays open.
  int NewFile(const std::string& name) {
    const std::string path = m_dir + "/" + name;
    m_files.push_back(path);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }

  std::string m_dir;
  std::vector<std::string> m_files;
};

struct OwnerCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> environment;
  bool given;
};

TEST_F(FileOwnerTest, ANewFileGoesToTheUserBehindSudoOrPkexecOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  const std::string nobody = std::to_string(kUser);
  const OwnerCase cases[] = {
      {"sudo", {{"SUDO_UID", nobody.c_str()}, {"SUDO_GID", nobody.c_str()}, {"SUDO_USER", "nobody"}}, true},
      {"sudo's user name alone", {{"SUDO_USER", "nobody"}}, true},
      {"pkexec", {{"PKEXEC_UID", nobody.c_str()}}, true},
      {"pkexec before sudo", {{"PKEXEC_UID", nobody.c_str()}, {"SUDO_UID", "0"}}, true},
      {"no one elevated", {}, false},
      {"sudo from root", {{"SUDO_UID", "0"}, {"SUDO_USER", "root"}}, false},
      {"an id that is no number", {{"SUDO_UID", "65534x"}}, false},
      {"an id of no user", {{"PKEXEC_UID", "3999999999"}}, false},
  };
  int n = 0;
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.what);
    elevation::Scoped scope(c.environment);
    const int fd = NewFile("f" + std::to_string(n++));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(paths::GiveToElevatingUser(fd));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    EXPECT_EQ(st.st_uid, c.given ? kUser : ::geteuid());
    EXPECT_EQ(st.st_gid, c.given ? elevation::PrimaryGroupOf(kUser) : ::getegid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A file another user already had, or a folder, is never given away: only a
// regular file of the process's own.
TEST_F(FileOwnerTest, OnlyARegularFileOfOursIsGivenAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  elevation::Scoped scope(elevation::Runner::Sudo);
  const int theirs = NewFile("theirs");
  ASSERT_GE(theirs, 0);
  constexpr uid_t kOther = 65533;
  ASSERT_EQ(::fchown(theirs, kOther, kOther), 0);
  EXPECT_TRUE(paths::GiveToElevatingUser(theirs));
  ::close(theirs);
  EXPECT_EQ(StatOf(m_dir + "/theirs")->st_uid, kOther);

  const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_TRUE(paths::GiveToElevatingUser(folder));
  ::close(folder);
  EXPECT_EQ(StatOf(m_dir)->st_uid, ::geteuid());
}

// A user who sets the variables in their own environment gets nothing: the
// child drops to another user and its file stays its own.
TEST_F(FileOwnerTest, TheVariablesOfAnOrdinaryUserAreNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test needs root to become another user";
  ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
  const std::string path = m_dir + "/mine";
  m_files.push_back(path);
  constexpr uid_t kOther = 65533;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(20);
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("PKEXEC_UID", "65534", 1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(21);
    // Nothing was due, so nothing failed.
    ::_exit(paths::GiveToElevatingUser(fd) ? 0 : 22);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(StatOf(path)->st_uid, kOther);
}

}  // namespace
