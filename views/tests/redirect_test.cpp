// Redirect rules with a clock the test sets: split by size, time and idle time,
// the size limit with its "-old" file, append, names within one second, and
// files that cannot be written (a folder that vanishes, a full disk).
#include "views/redirect.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <set>

#include "app/command_line.h"
#include "app/irp_store.h"
#include "app/session_file.h"
#include "app/session_params.h"
#include "platform/tests/elevation.h"
#include "views/tests/test_support.h"

namespace {

using testing_support::PinnedFormat;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// 2024-03-05 14:07:09 UTC.
constexpr std::int64_t kT0 = 1709647629;

// File names carry local time; the tests read them in UTC.
class UtcZone {
 public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    m_had = tz != nullptr;
    if (m_had) m_saved = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (m_had) {
      ::setenv("TZ", m_saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool m_had = false;
  std::string m_saved;
};

TEST(RedirectNames, InsertBeforeExtensionLooksOnlyAtTheFileName) {
  const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\logs\\com1.txt", L"-old", L"C:\\logs\\com1-old.txt"},
      {L"/var/log.d/com1", L"-old", L"/var/log.d/com1-old"},
      {L"C:\\my.logs\\com1", L" x", L"C:\\my.logs\\com1 x"},
      {L"a.tar.gz", L"-old", L"a.tar-old.gz"},
      {L"plain", L"-old", L"plain-old"},
      {L"", L"-old", L"-old"},
  };
  for (const auto& [path, text, expected] : cases) {
    EXPECT_EQ(InsertBeforeExtension(path, text), expected) << path;
  }
}

TEST(RedirectNames, TimestampInLocalTime) {
  UtcZone utc;
  EXPECT_EQ(AppendTimestamp(L"C:\\logs\\com1.txt", kT0), L"C:\\logs\\com1 2024-03-05 14-07-09.txt");
  EXPECT_EQ(AppendTimestamp(L"/tmp/a.b/com1", kT0 + 1), L"/tmp/a.b/com1 2024-03-05 14-07-10");
}

RedirectConfig Config(int mode, std::uint64_t value) {
  RedirectConfig config;
  config.target = RedirectTarget{L"/r/com1.txt", false, WriterAnsi, static_cast<SplitMode>(mode), value};
  return config;
}

TEST(RedirectRules, StartFileStampsOnlyTheSplittingRules) {
  UtcZone utc;
  for (int mode : {SplitBySize, SplitByTime, SplitByIdle}) {
    RedirectConfig c = Config(mode, 10);
    RedirectTarget next = c.StartFile(kT0);
    EXPECT_EQ(next.path, L"/r/com1 2024-03-05 14-07-09.txt");
    EXPECT_EQ(c.start, kT0);
    EXPECT_EQ(c.target.path, L"/r/com1.txt");
    EXPECT_EQ(c.lastActivity, mode == SplitByIdle ? kT0 : 0);
  }
  for (int mode : {NoSplit, LimitSize}) {
    RedirectConfig c = Config(mode, 10);
    EXPECT_EQ(c.StartFile(kT0).path, L"/r/com1.txt");
    EXPECT_EQ(c.start, 0);
  }
}

struct RuleCase {
  const char* what;
  int mode;
  std::uint64_t value;
  std::uint64_t length;
  std::int64_t secondsAfterStart;
  bool split;
};

TEST(RedirectRules, WhenEachRuleStartsANewFile) {
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const RuleCase cases[] = {
      {"no split", NoSplit, 0, 1u << 30, 100000, false},
      {"size at the limit", SplitBySize, 10, 10000, 5, false},
      {"size past the limit", SplitBySize, 10, 10001, 5, true},
      {"size past the limit, same second", SplitBySize, 10, 10001, 0, false},
      {"size limit that would wrap", SplitBySize, kMax / 10, kMax - 1, 5, false},
      {"time, empty file", SplitByTime, 60, 0, 1000, false},
      {"time at the limit", SplitByTime, 60, 5, 60, false},
      {"time past the limit", SplitByTime, 60, 5, 61, true},
      {"time limit that would wrap", SplitByTime, kMax, 5, 1000000, false},
      {"limit at the size", LimitSize, 100, 100000, 0, false},
      {"limit past the size", LimitSize, 100, 100001, 0, true},
  };
  for (const RuleCase& c : cases) {
    RedirectConfig config = Config(c.mode, c.value);
    config.start = kT0;
    EXPECT_EQ(config.CheckSplit(c.length, kT0 + c.secondsAfterStart).has_value(), c.split) << c.what;
  }
}

TEST(RedirectRules, IdleRuleSplitsOnlyAfterAPause) {
  RedirectConfig config = Config(SplitByIdle, 30);
  config.StartFile(kT0);
  std::int64_t now = kT0;
  for (int i = 0; i < 10; ++i) {
    now += 20;
    EXPECT_FALSE(config.CheckSplit(100, now).has_value()) << i;
  }
  EXPECT_EQ(config.lastActivity, now);
  EXPECT_FALSE(config.CheckSplit(0, now + 1000).has_value());  // an empty file waits
  now += 1000;
  std::optional<RedirectTarget> next = config.CheckSplit(100, now + 31);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(config.start, now + 31);
  EXPECT_EQ(config.lastActivity, now + 31);
}

// A view's redirect over a scratch folder, with the clock in the test's hand.
class RedirectChannelTest : public ::testing::Test {
 protected:
  RedirectChannelTest() : m_pin(2, 16, 16), m_channel(ViewOutput(), [this] { return m_now; }) {}

  // What a view gives its redirect: the writer and the header row.
  RedirectChannel::Output ViewOutput() {
    return RedirectChannel::Output{[this](const ExportConfig& config, std::optional<FileError>* error) {
                                     ++m_opened;
                                     HtmlFrame frame;
                                     frame.title = L"COM1";
                                     frame.prologue = L"<table>\r\n";
                                     frame.epilogue = L"\r\n</table>";
                                     return CreateOutputWriter(config, frame, CreateWriter, error);
                                   },
                                   [this](writer::Interface& w) {
                                     if (!m_header) return;
                                     w.BeginRow(0);
                                     w.BeginHeaderCell();
                                     w.Write(L"H");
                                     w.EndHeaderCell();
                                     w.EndRow();
                                   }};
  }

  // One record of `size` characters (a row and CR LF in a text file).
  std::optional<FileError> Record(std::size_t size, wchar_t c = L'r') {
    return m_channel.RedirectRecord([&](writer::Interface& w) {
      w.BeginRow(0);
      w.Write(std::wstring(size - 2, c));
      w.EndRow();
    });
  }

  RedirectTarget Target(const std::string& name, int type, int mode, std::uint64_t value, bool append = false) {
    return RedirectTarget{m_dir.File(name), append, static_cast<WriterType>(type), static_cast<SplitMode>(mode), value};
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string Contents(const std::string& name) const { return ReadBytes(m_dir.Path() / name); }

  UtcZone m_utc;
  PinnedFormat m_pin;
  TempDir m_dir;
  std::int64_t m_now = kT0;
  int m_opened = 0;
  bool m_header = true;
  RedirectChannel m_channel;
};

TEST_F(RedirectChannelTest, SplitBySizeStartsTimeStampedFilesAtMostOncePerSecond) {
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, SplitBySize, 1)));
  ASSERT_TRUE(m_channel.IsRedirecting());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Record(300));  // 4 + 1200 bytes
  // Past 1000 bytes, but within the file's first second: the same file.
  EXPECT_FALSE(Record(300, L'a'));
  m_now += 1;
  EXPECT_FALSE(Record(300, L'b'));
  m_now += 1;
  EXPECT_FALSE(Record(300, L'c'));
  const std::set<std::string> expected{"com1 2024-03-05 14-07-09.txt", "com1 2024-03-05 14-07-10.txt"};
  EXPECT_EQ(Files(), expected);
  std::string first = "H\t\r\n";
  for (int i = 0; i < 4; ++i) first += std::string(298, 'r') + "\r\n";
  first += std::string(298, 'a') + "\r\n";
  EXPECT_EQ(Contents("com1 2024-03-05 14-07-09.txt"), first);
  EXPECT_EQ(Contents("com1 2024-03-05 14-07-10.txt"),
            "H\t\r\n" + std::string(298, 'b') + "\r\n" + std::string(298, 'c') + "\r\n");
}

TEST_F(RedirectChannelTest, SplitByTimeAndByIdleTime) {
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("t.txt", WriterAnsi, SplitByTime, 60)));
  EXPECT_FALSE(Record(10));
  m_now += 60;
  EXPECT_FALSE(Record(10));
  m_now += 1;
  EXPECT_FALSE(Record(10));
  EXPECT_EQ(Files(), (std::set<std::string>{"t 2024-03-05 14-07-09.txt", "t 2024-03-05 14-08-10.txt"}));
  EXPECT_EQ(m_channel.Stop(), std::nullopt);

  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("i.txt", WriterAnsi, SplitByIdle, 30)));
  for (int i = 0; i < 5; ++i) {
    m_now += 20;
    EXPECT_FALSE(Record(10));
  }
  m_now += 31;
  EXPECT_FALSE(Record(10));
  EXPECT_EQ(m_opened, 4);
  EXPECT_TRUE(Files().count("i 2024-03-05 14-08-10.txt"));
  EXPECT_TRUE(Files().count("i 2024-03-05 14-10-21.txt"));
}

// A view without a header row starts a UTF-16 file with its byte-order mark
// alone. That file is as empty as a new ANSI file: the time rules keep it for
// the first record after a pause, as they keep the ANSI one, rather than
// leaving behind a file that holds nothing but the mark. A file with a record
// in it splits as before.
TEST_F(RedirectChannelTest, AFileHoldingOnlyItsByteOrderMarkWaitsForItsFirstRecord) {
  m_header = false;
  struct Case {
    int type;
    int mode;
    std::uint64_t value;
    std::string start;  // what a new file starts with
    std::string record;
  };
  const std::string utf16Record = testing_support::Utf16Bytes(L"rr\r\n");
  const Case cases[] = {
      {WriterAnsi, SplitByTime, 60, "", "rr\r\n"},
      {WriterUnicode, SplitByTime, 60, "\xFF\xFE", utf16Record},
      {WriterAnsi, SplitByIdle, 30, "", "rr\r\n"},
      {WriterUnicode, SplitByIdle, 30, "\xFF\xFE", utf16Record},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", rule " << c.mode);
    const std::string name = "f" + std::to_string(n++) + ".txt";
    const std::int64_t start = m_now;
    ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target(name, c.type, c.mode, c.value)));
    m_now += 100;
    EXPECT_FALSE(Record(4));
    const std::int64_t second = m_now += 100;
    EXPECT_FALSE(Record(4));
    ASSERT_FALSE(m_channel.Stop());
    const auto file = [&](std::int64_t time) {
      return std::filesystem::path(AppendTimestamp(m_dir.File(name), time)).filename().string();
    };
    EXPECT_EQ(Contents(file(start)), c.start + c.record);
    EXPECT_EQ(Contents(file(second)), c.start + c.record);
    m_now += 1;
  }
  EXPECT_EQ(Files().size(), 2u * std::size(cases));
}

TEST_F(RedirectChannelTest, LimitSizeMovesTheFullFileToOldAndStartsAgainWithTheHeader) {
  WriteBytes(m_dir.Path() / "com1-old.txt", "an older full file");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 1)));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Record(250, L'a'));  // 4 + 750 bytes
  EXPECT_FALSE(Record(300, L'b'));                              // at most one record beyond the limit
  EXPECT_FALSE(Record(100, L'c'));
  EXPECT_EQ(Files(), (std::set<std::string>{"com1.txt", "com1-old.txt"}));
  std::string full = "H\t\r\n";
  for (int i = 0; i < 3; ++i) full += std::string(248, 'a') + "\r\n";
  full += std::string(298, 'b') + "\r\n";
  EXPECT_EQ(Contents("com1-old.txt"), full);
  EXPECT_EQ(Contents("com1.txt"), "H\t\r\n" + std::string(98, 'c') + "\r\n");
}

// A redirect path given on the command line as bytes that are no UTF-8 (a
// name in another character set) names the very file those bytes name, and
// its full file moves aside under the same bytes.
TEST_F(RedirectChannelTest, ACommandLinePathThatIsNoUtf8NamesTheFileOfItsBytes) {
  const std::string name = "com\xFF\xE9.txt";  // Latin-1, not UTF-8
  const std::string token = "T:L=1:A=" + (m_dir.Path() / name).native();
  const char* argv[] = {"kestrova", "/New", "COM1", token.c_str(), nullptr};
  std::vector<std::wstring> collected;
  bool elevated = false;
  ASSERT_EQ(ParseAppCommandLine(CommandLineArguments(4, argv), collected, elevated), OptionNew);
  EXPECT_EQ(PopFirstArgument(collected), L"COM1");
  SessionParams params([](std::wstring_view) { return std::optional<std::uint32_t>(); });
  EXPECT_EQ(params.ApplyArguments(collected), L"");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(params.views[ViewTable]));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Record(300));  // past the limit once
  EXPECT_EQ(Files(), (std::set<std::string>{name, "com\xFF\xE9-old.txt"}));
  EXPECT_EQ(Contents(name), "H\t\r\n" + std::string(298, 'r') + "\r\n");
}

TEST_F(RedirectChannelTest, LimitSizeStartMovesAnExistingFileAside) {
  WriteBytes(m_dir.Path() / "com1.txt", "from the last run");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 100)));
  EXPECT_EQ(Contents("com1-old.txt"), "from the last run");
  EXPECT_FALSE(Record(10));
  EXPECT_EQ(Contents("com1.txt"), "H\t\r\n" + std::string(8, 'r') + "\r\n");
}

TEST_F(RedirectChannelTest, LimitSizeWhoseMoveFailsKeepsTheFileAndTriesAgainOnlyALimitLater) {
  // An "-old" name taken by a folder with something in it: the move fails, also for root.
  std::filesystem::create_directories(m_dir.Path() / "com1-old.txt" / "inside");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 1)));
  FileWriter* writer = m_channel.Writer();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Record(250));
  std::optional<FileError> error = Record(250);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Move);
  EXPECT_NE(error->Text().find(L"com1.txt"), std::wstring::npos);
  // The same writer goes on: the file was neither emptied nor reopened.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Record(250)) << "reported once";
    EXPECT_EQ(m_channel.Writer(), writer);
  }
  EXPECT_EQ(m_opened, 1);
  EXPECT_EQ(Contents("com1.txt").size(), 4u + 8 * 250);
  // Once the folder is gone, the next limit's worth moves the file after all.
  std::filesystem::remove_all(m_dir.Path() / "com1-old.txt");
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(Record(250));
  EXPECT_EQ(m_opened, 2);
  EXPECT_EQ(Contents("com1-old.txt").size(), 4u + 9 * 250);
  EXPECT_EQ(Contents("com1.txt").size(), 4u + 250);
}

TEST_F(RedirectChannelTest, LimitSizeStartWhoseMoveFailsAppendsInsteadOfEmptying) {
  std::filesystem::create_directories(m_dir.Path() / "com1-old.txt" / "inside");
  WriteBytes(m_dir.Path() / "com1.txt", "precious");
  std::optional<FileError> error = m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 100));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Move);
  ASSERT_TRUE(m_channel.IsRedirecting());
  EXPECT_FALSE(Record(10));
  EXPECT_EQ(Contents("com1.txt"), "precious" + std::string(8, 'r') + "\r\n");  // no header mid-file
}

// On a read-only file system the size limit cannot move the file of the last
// run aside, and cannot open it either: what the user must learn is that the
// redirect did not start, not only that the move failed. The child process
// mounts the scratch folder read-only in a mount namespace of its own.
TEST_F(RedirectChannelTest, ALimitedRedirectOnAReadOnlyFileSystemSaysItDidNotStart) {
  WriteBytes(m_dir.Path() / "com1.txt", "from the last run");
  struct Outcome {
    int mounted = 0;
    int reported = 0;
    int step = -1;
    int code = 0;
    int redirecting = 0;
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    Outcome outcome;
    const char* folder = m_dir.Path().c_str();
    outcome.mounted = ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount(folder, folder, nullptr, MS_BIND, nullptr) == 0 &&
                      ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (outcome.mounted != 0) {
      std::optional<FileError> error = m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 100));
      outcome.reported = error.has_value() ? 1 : 0;
      if (error) {
        outcome.step = static_cast<int>(error->step);
        outcome.code = error->code;
      }
      outcome.redirecting = m_channel.IsRedirecting() ? 1 : 0;
    }
    [[maybe_unused]] const ssize_t written = ::write(fds[1], &outcome, sizeof outcome);
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome outcome;
  const ssize_t got = ::read(fds[0], &outcome, sizeof outcome);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
  if (outcome.mounted == 0) GTEST_SKIP() << "no mount namespace for this user";
  EXPECT_EQ(outcome.reported, 1);
  EXPECT_EQ(outcome.step, static_cast<int>(FileError::Step::Open));
  EXPECT_EQ(outcome.code, EROFS);
  EXPECT_EQ(outcome.redirecting, 0);
  EXPECT_EQ(Files(), (std::set<std::string>{"com1.txt"}));
  EXPECT_EQ(Contents("com1.txt"), "from the last run");
}

// The size limit moves a full file aside, and only a file: a folder, a pipe or
// a device given as the redirect name stays where it is, and the redirect is
// refused as for any rule.
TEST_F(RedirectChannelTest, LimitSizeMovesNothingButAFileAside) {
  std::filesystem::create_directories(m_dir.Path() / "folder.txt");
  WriteBytes(m_dir.Path() / "folder.txt" / "kept", "inside");
  ASSERT_EQ(::mkfifo((m_dir.Path() / "pipe.txt").c_str(), 0600), 0);
  for (const char* name : {"folder.txt", "pipe.txt"}) {
    SCOPED_TRACE(name);
    std::optional<FileError> error = m_channel.ApplyRedirectTarget(Target(name, WriterAnsi, LimitSize, 100));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->step, FileError::Step::NotAFile);
    EXPECT_FALSE(m_channel.IsRedirecting());
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"folder.txt", "pipe.txt"}));
  EXPECT_EQ(Contents("folder.txt/kept"), "inside");
  EXPECT_TRUE(std::filesystem::is_fifo(m_dir.Path() / "pipe.txt"));
}

// Run through sudo or pkexec, every file a redirect starts is the user's who
// asked for it: the first file, each split file, and the full file the size
// limit moves to its "-old" name. A file that was there keeps its owner and mode.
TEST_F(RedirectChannelTest, NewFilesBelongToTheUserBehindSudoOrPkexec) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  using elevation::Runner;
  constexpr uid_t kOther = 65533;
  struct OwnerCase {
    const char* what;
    int mode;
    std::uint64_t value;
    bool append;
    std::optional<uid_t> existingOwner;  // the redirect file is there already, this user's
    std::size_t files;                   // files the redirect leaves behind
  };
  const OwnerCase cases[] = {
      {"a redirect file", NoSplit, 0, false, std::nullopt, 1},
      {"split files", SplitBySize, 1, false, std::nullopt, 2},
      {"the size limit's file and its -old file", LimitSize, 1, false, std::nullopt, 2},
      {"root's file appended to", NoSplit, 0, true, ::geteuid(), 1},
      {"another user's file written over", NoSplit, 0, false, kOther, 1},
  };
  int n = 0;
  for (Runner runner : {Runner::Sudo, Runner::Pkexec, Runner::Root}) {
    for (const OwnerCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + elevation::NameOf(runner));
      const std::filesystem::path folder = m_dir.Path() / std::to_string(n++);
      std::filesystem::create_directory(folder);
      const std::filesystem::path file = folder / "com1.txt";
      std::pair<uid_t, gid_t> expected = elevation::ExpectedOwner(runner);
      mode_t expectedMode = 0600;
      if (c.existingOwner) {
        WriteBytes(file, "before\r\n");
        expected = {*c.existingOwner, *c.existingOwner == kOther ? kOther : ::getegid()};
        expectedMode = 0640;
        ASSERT_EQ(::chown(file.c_str(), expected.first, expected.second), 0);
        ASSERT_EQ(::chmod(file.c_str(), expectedMode), 0);
      }
      {
        elevation::Scoped scope(runner);
        const RedirectTarget target{file.wstring(), c.append, WriterAnsi, static_cast<SplitMode>(c.mode), c.value};
        ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
        // 1204 bytes: past a limit of 1000 in a later second splits or moves the file.
        for (int i = 0; i < 4; ++i) EXPECT_FALSE(Record(300));
        m_now += 1;
        EXPECT_FALSE(Record(300));
        EXPECT_FALSE(m_channel.Stop());
      }
      std::size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const std::optional<struct stat> st = elevation::StatOf(entry.path().string());
        ASSERT_TRUE(st);
        EXPECT_EQ(st->st_uid, expected.first);
        EXPECT_EQ(st->st_gid, expected.second);
        EXPECT_EQ(st->st_mode & 07777, expectedMode);
      }
      EXPECT_EQ(files, c.files);
    }
  }
}

TEST_F(RedirectChannelTest, AppendingToUtf16AddsNeitherByteOrderMarkNorHeader) {
  const RedirectTarget target = Target("u.txt", WriterUnicode, NoSplit, 0, true);
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
  EXPECT_FALSE(Record(3));
  ASSERT_FALSE(m_channel.Stop());
  const std::string once = Contents("u.txt");
  EXPECT_EQ(once, std::string("\xFF\xFEH\0\t\0\r\0\n\0r\0\r\0\n\0", 16));
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
  EXPECT_FALSE(Record(3));
  ASSERT_FALSE(m_channel.Stop());
  EXPECT_EQ(Contents("u.txt"), once + std::string("r\0\r\0\n\0", 6));
}

TEST_F(RedirectChannelTest, AppendingToHtmlAddsAWholeDocumentWithItsHeader) {
  const RedirectTarget target = Target("h.html", WriterHtml, NoSplit, 0, true);
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
    EXPECT_FALSE(Record(3));
  }
  ASSERT_FALSE(m_channel.Stop());
  const std::string one =
      "<html>\r\n<head><title>COM1</title></head>\r\n<body>\r\n<style>\r\n</style>\r\n<table>\r\n"
      "<tr class=\"s0\"><th>H</th></tr>\r\n<tr class=\"s0\">r</tr>\r\n\r\n</table>\r\n</body>\r\n</html>\r\n";
  EXPECT_EQ(Contents("h.html"), one + one);
}

// A second redirect (another view or another session) of a file that one
// already writes is refused, whatever its rule: the size limit's start moves
// nothing aside, so the first goes on in its own file and the "-old" file
// stays as it was.
TEST_F(RedirectChannelTest, AFileAnotherRedirectWritesIsLeftToIt) {
  WriteBytes(m_dir.Path() / "com1-old.txt", "an older full file");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 100)));
  EXPECT_FALSE(Record(10, L'a'));
  RedirectChannel second(ViewOutput(), [this] { return m_now; });
  struct Case {
    int mode;
    bool append;
  };
  for (const Case& c : {Case{LimitSize, false}, Case{NoSplit, false}, Case{NoSplit, true}}) {
    SCOPED_TRACE(c.mode);
    std::optional<FileError> error = second.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, c.mode, 100, c.append));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->step, FileError::Step::InUse);
    EXPECT_NE(error->Text().find(L"com1.txt"), std::wstring::npos);
    EXPECT_NE(error->Text().find(L"in use by another writer"), std::wstring::npos) << error->Text();
    EXPECT_FALSE(second.IsRedirecting());
  }
  EXPECT_FALSE(Record(10, L'b'));
  EXPECT_EQ(Files(), (std::set<std::string>{"com1.txt", "com1-old.txt"}));
  EXPECT_EQ(Contents("com1.txt"), "H\t\r\n" + std::string(8, 'a') + "\r\n" + std::string(8, 'b') + "\r\n");
  EXPECT_EQ(Contents("com1-old.txt"), "an older full file");
}

// The "-old" name may be the file another redirect writes: moving the full
// file there would take that redirect's records with the file it replaces.
// The move fails instead, as any failed move does: the full file stays and
// goes on, and the other redirect keeps its file and its records.
TEST_F(RedirectChannelTest, AnOldNameThatAnotherRedirectWritesIsNotReplaced) {
  const auto line = [](const wchar_t* text) {
    return [text](writer::Interface& w) {
      w.Write(text);
      w.EndRow();
    };
  };
  // The move at the start (a file of the name is there) and the one when the
  // file passes its limit.
  for (const bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere);
    std::filesystem::remove(m_dir.Path() / "com1.txt");
    RedirectChannel other(ViewOutput(), [this] { return m_now; });
    ASSERT_FALSE(other.ApplyRedirectTarget(Target("com1-old.txt", WriterAnsi, NoSplit, 0)));
    ASSERT_FALSE(other.RedirectRecord(line(L"kept")));
    std::string full = "H\t\r\n";
    if (fileThere) {
      WriteBytes(m_dir.Path() / "com1.txt", "from the last run");
      full = "from the last run";  // continued: no header mid-file
    }
    // The move at the start fails, or the one past the limit does; either is
    // said once, and says why.
    std::optional<FileError> error = m_channel.ApplyRedirectTarget(Target("com1.txt", WriterAnsi, LimitSize, 1));
    EXPECT_EQ(error.has_value(), fileThere);
    ASSERT_TRUE(m_channel.IsRedirecting());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Record(250));
    std::optional<FileError> pastLimit = Record(250);
    EXPECT_EQ(pastLimit.has_value(), !fileThere);
    if (pastLimit) error = pastLimit;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->step, FileError::Step::OldInUse);
    EXPECT_EQ(error->Text(), L"Unable to move aside the full file \"" + m_dir.File("com1.txt") +
                                 L"\": its \"-old\" file is in use by another writer (a redirect or an export).");
    m_now += 1;
    EXPECT_FALSE(other.RedirectRecord(line(L"still")));
    EXPECT_TRUE(other.IsRedirecting());
    EXPECT_EQ(Contents("com1-old.txt"), "H\t\r\nkept\r\nstill\r\n");
    for (int i = 0; i < 5; ++i) full += std::string(248, 'r') + "\r\n";
    EXPECT_EQ(Contents("com1.txt"), full);
    EXPECT_FALSE(m_channel.Stop());
  }
}

// A redirect path may be a link the user keeps pointing at the current file:
// the size limit moves the file it names to an "-old" name beside that file,
// and starts again in a new file of the name the link gives, so the link stays
// and keeps naming the current file.
TEST_F(RedirectChannelTest, LimitSizeOnALinkMovesTheFileItNamesAndKeepsTheLink) {
  std::filesystem::create_directory(m_dir.Path() / "logs");
  WriteBytes(m_dir.Path() / "logs/com1.txt", "from the last run");
  std::filesystem::create_symlink("logs/com1.txt", m_dir.Path() / "current.txt");
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("current.txt", WriterAnsi, LimitSize, 1)));
  EXPECT_EQ(Contents("logs/com1-old.txt"), "from the last run");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Record(250, i < 4 ? L'a' : L'b'));  // past the limit once
  EXPECT_EQ(Files(), (std::set<std::string>{"current.txt", "logs"}));
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir.Path() / "current.txt"));
  std::string full = "H\t\r\n";
  for (int i = 0; i < 4; ++i) full += std::string(248, 'a') + "\r\n";
  EXPECT_EQ(Contents("logs/com1-old.txt"), full);
  EXPECT_EQ(Contents("current.txt"), "H\t\r\n" + std::string(248, 'b') + "\r\n");
}

// A session saved to a new name while a redirect starts on that name: the
// save found nothing to lock when it began, and must not put the session in
// place of the redirect's file, whose later records would go to a file no
// longer there. The save's progress is the moment in between.
TEST_F(RedirectChannelTest, ASessionSavedOnTheNameAsTheRedirectStartsLeavesTheRedirectItsFile) {
  IrpStore store;
  for (const IrpRecordPtr& record : testing_support::SampleRecords()) store.Add(record);
  const RedirectTarget target = Target("com1.kvx", WriterAnsi, NoSplit, 0);
  bool started = false;
  EXPECT_FALSE(store.Save(target.path, [&](int, const std::wstring&) {
    if (started) return;
    started = true;
    EXPECT_FALSE(m_channel.ApplyRedirectTarget(target));
    EXPECT_FALSE(Record(10, L'a'));
  }));
  ASSERT_TRUE(started);
  EXPECT_EQ(LastSessionSaveError(), kSessionFileInUse);
  EXPECT_FALSE(Record(10, L'b'));
  EXPECT_TRUE(m_channel.IsRedirecting());
  EXPECT_EQ(Files(), (std::set<std::string>{"com1.kvx"}));
  EXPECT_EQ(Contents("com1.kvx"), "H\t\r\n" + std::string(8, 'a') + "\r\n" + std::string(8, 'b') + "\r\n");
}

TEST_F(RedirectChannelTest, FilesStartedWithinOneSecondDoNotReplaceEachOther) {
  const RedirectTarget target = Target("s.txt", WriterAnsi, SplitBySize, 10);
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
  EXPECT_FALSE(Record(10, L'a'));
  // Switched off and on again within the same second.
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
  EXPECT_FALSE(Record(10, L'b'));
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(target));
  EXPECT_FALSE(Record(10, L'c'));
  ASSERT_FALSE(m_channel.Stop());
  EXPECT_EQ(Files(), (std::set<std::string>{"s 2024-03-05 14-07-09.txt", "s 2024-03-05 14-07-09 (2).txt",
                                            "s 2024-03-05 14-07-09 (3).txt"}));
  EXPECT_EQ(Contents("s 2024-03-05 14-07-09.txt"), "H\t\r\naaaaaaaa\r\n");
  EXPECT_EQ(Contents("s 2024-03-05 14-07-09 (3).txt"), "H\t\r\ncccccccc\r\n");
}

TEST_F(RedirectChannelTest, AFolderThatVanishesStopsTheRedirectWithOneReport) {
  const std::filesystem::path folder = m_dir.Path() / "logs";
  std::filesystem::create_directories(folder);
  ASSERT_FALSE(
      m_channel.ApplyRedirectTarget(RedirectTarget{(folder / "v.txt").wstring(), false, WriterAnsi, NoSplit, 0}));
  EXPECT_FALSE(Record(10));
  std::filesystem::remove_all(folder);
  m_now += 1;
  std::optional<FileError> error = Record(10);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ENOENT);
  EXPECT_FALSE(m_channel.IsRedirecting());
  m_now += 1;
  EXPECT_FALSE(Record(10));  // reported once; the redirect is off
}

TEST_F(RedirectChannelTest, ASplitIntoAVanishedFolderStopsTheRedirect) {
  const std::filesystem::path folder = m_dir.Path() / "logs";
  std::filesystem::create_directories(folder);
  ASSERT_FALSE(
      m_channel.ApplyRedirectTarget(RedirectTarget{(folder / "v.txt").wstring(), false, WriterAnsi, SplitByTime, 1}));
  EXPECT_FALSE(Record(10));
  // The folder moves away with the open file: the file is still there to write,
  // but the next one cannot be made where it was configured.
  std::filesystem::rename(folder, m_dir.Path() / "moved");
  m_now += 2;
  std::optional<FileError> error = Record(10);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Open);
  EXPECT_EQ(error->code, ENOENT);
  EXPECT_FALSE(m_channel.IsRedirecting());
  m_now += 2;
  EXPECT_FALSE(Record(10));
  // The file that was open got its records up to the split.
  EXPECT_EQ(Contents("moved/v 2024-03-05 14-07-09.txt"), "H\t\r\n" + std::string(8, 'r') + "\r\n");
}

TEST_F(RedirectChannelTest, AFullDiskStopsTheRedirectWithOneReport) {
  testing_support::FullDisk full;
  m_header = false;
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("full.txt", WriterAnsi, NoSplit, 0)));
  ASSERT_TRUE(m_channel.IsRedirecting());
  std::optional<FileError> error = Record(10);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Write);
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_FALSE(m_channel.IsRedirecting());
  EXPECT_FALSE(Record(10));
  // With a header to write, the failure comes at the start instead.
  m_header = true;
  error = m_channel.ApplyRedirectTarget(Target("full.txt", WriterAnsi, NoSplit, 0));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_FALSE(m_channel.IsRedirecting());
}

TEST_F(RedirectChannelTest, ATargetWithoutFormatOrPathLeavesTheRedirectOff) {
  EXPECT_FALSE(m_channel.ApplyRedirectTarget(Target("x.txt", WriterNone, NoSplit, 0)));
  EXPECT_FALSE(m_channel.IsRedirecting());
  EXPECT_FALSE(m_channel.ApplyRedirectTarget(RedirectTarget{L"", false, WriterAnsi, NoSplit, 0}));
  EXPECT_FALSE(m_channel.IsRedirecting());
  EXPECT_TRUE(Files().empty());
  std::optional<FileError> error =
      m_channel.ApplyRedirectTarget(RedirectTarget{m_dir.File("no/such/x.txt"), false, WriterAnsi, NoSplit, 0});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->step, FileError::Step::Open);
  EXPECT_FALSE(m_channel.IsRedirecting());
}

TEST_F(RedirectChannelTest, EveryRecordIsInTheFileBeforeTheNextComes) {
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("live.txt", WriterAnsi, NoSplit, 0)));
  EXPECT_EQ(Contents("live.txt"), "H\t\r\n");
  EXPECT_FALSE(Record(5));
  EXPECT_EQ(Contents("live.txt"), "H\t\r\nrrr\r\n");
}

}  // namespace

namespace {

TEST_F(RedirectChannelTest, ABatchHandsItsRecordsOverWhenItEnds) {
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("b.txt", WriterAnsi, NoSplit, 0)));
  m_channel.BeginBatch();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Record(5));
  EXPECT_EQ(Contents("b.txt"), "H\t\r\n");
  EXPECT_EQ(m_channel.Writer()->Length(), 4u + 15);  // the split rules count what waits
  EXPECT_FALSE(m_channel.EndBatch());
  EXPECT_EQ(Contents("b.txt"), "H\t\r\nrrr\r\nrrr\r\nrrr\r\n");
  EXPECT_FALSE(Record(5));  // after the batch, one by one again
  EXPECT_EQ(Contents("b.txt").size(), 4u + 20);
}

TEST_F(RedirectChannelTest, ABatchSplitsAndKeepsEveryRecordInItsFile) {
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("s.txt", WriterAnsi, SplitBySize, 1)));
  m_channel.BeginBatch();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Record(300, L'a'));
  m_now += 1;
  EXPECT_FALSE(Record(300, L'b'));
  EXPECT_FALSE(m_channel.EndBatch());
  EXPECT_EQ(Contents("s 2024-03-05 14-07-09.txt").size(), 4u + 1200);
  EXPECT_EQ(Contents("s 2024-03-05 14-07-10.txt"), "H\t\r\n" + std::string(298, 'b') + "\r\n");
}

TEST_F(RedirectChannelTest, AFullDiskInABatchIsReportedOnce) {
  testing_support::FullDisk full;
  m_header = false;
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("full.txt", WriterAnsi, NoSplit, 0)));
  m_channel.BeginBatch();
  EXPECT_FALSE(Record(10));
  std::optional<FileError> error = m_channel.EndBatch();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EFBIG);
  EXPECT_FALSE(m_channel.IsRedirecting());
  // A batch larger than the writer gathers fails on the way, and stops there.
  ASSERT_FALSE(m_channel.ApplyRedirectTarget(Target("full.txt", WriterAnsi, NoSplit, 0)));
  m_channel.BeginBatch();
  int reports = 0;
  for (int i = 0; i < 100; ++i) reports += Record(1000).has_value() ? 1 : 0;
  EXPECT_FALSE(m_channel.EndBatch());
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(m_channel.IsRedirecting());
}

}  // namespace
