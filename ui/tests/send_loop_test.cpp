// Loop sending and the file sender without a display: the loop's timer and its
// interval, and files sent through a fake port with their progress, their end,
// a cancel and the thread's join.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ui/send_loop.h"
#include "ui/tests/send_fake_port.h"

namespace {

class FakeTimer : public ILoopTimer {
 public:
  void Start(int milliseconds) override {
    running = true;
    starts.push_back(milliseconds);
  }
  void Stop() override { running = false; }
  bool running = false;
  std::vector<int> starts;
};

TEST(LoopSending, SendsAtOnceThenAtEveryTickUntilStopped) {
  FakeTimer timer;
  CLoopController loop(timer);
  int sends = 0;
  ASSERT_TRUE(loop.Start(50, [&] { ++sends; }));
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(timer.starts, std::vector<int>{50});
  EXPECT_FALSE(loop.Start(50, [&] { sends += 100; }));
  loop.OnTimer();
  loop.OnTimer();
  EXPECT_EQ(sends, 3);
  loop.Stop();
  EXPECT_FALSE(timer.running);
  EXPECT_FALSE(loop.Running());
  loop.OnTimer();
  EXPECT_EQ(sends, 3);
  // Shorter intervals are raised to 50 ms.
  ASSERT_TRUE(loop.Start(1, [] {}));
  EXPECT_EQ(timer.starts.back(), 50);
  EXPECT_EQ(loop.Interval(), 50);
}

TEST(LoopSending, IntervalText) {
  const struct {
    const wchar_t* text;
    std::optional<int> interval;
  } cases[] = {
      {L"1000", 1000},
      {L" 75 ", 75},
      {L"20", 50},
      {L"0", 50},
      {L"-5", 50},
      {L"+60", 60},
      {L"99999999999", 2147483647},
      {L"", std::nullopt},
      {L"1e3", std::nullopt},
      {L"abc", std::nullopt},
      {L"-", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CLoopController::ParseInterval(c.text), c.interval) << std::wstring(c.text).size();
}

// --- file sending ------------------------------------------------------------------

class FileSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-sendfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    port.open = true;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::filesystem::path File(std::size_t size) {
    std::filesystem::path path = m_dir / ("f" + std::to_string(size));
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    return path;
  }
  static std::vector<std::uint8_t> Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  CFileSender::Callbacks Recording() {
    CFileSender::Callbacks callbacks;
    callbacks.progress = [this](std::uint64_t, int percent) {
      std::lock_guard lock(m_lock);
      progress.push_back(percent);
    };
    callbacks.ended = [this](const FileSendResult& result) {
      std::lock_guard lock(m_lock);
      ends.push_back(result);
    };
    return callbacks;
  }
  // Starts sending a 100,000-byte file through a port that takes 10 bytes a
  // write and then, after `budget` bytes, nothing: true once those are written.
  bool StartAndStallAt(CFileSender& sender, int budget) {
    port.writeLimit = 10;
    port.writeBudget = budget;
    sender.Start(File(100000), Recording());
    return port.WaitFor([&] { return port.written.size() == static_cast<std::size_t>(budget); });
  }
  // Waits until an end was reported.
  bool WaitForEnd(CFileSender& sender, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      {
        std::lock_guard lock(m_lock);
        if (!ends.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  FakeSendPort port;
  std::mutex m_lock;
  std::vector<int> progress;
  std::vector<FileSendResult> ends;
  std::filesystem::path m_dir;
};

TEST_F(FileSenderTest, ProgressStep) {
  EXPECT_EQ(CFileSender::ProgressStep(250), 3u);
  EXPECT_EQ(CFileSender::ProgressStep(1000000), 10000u);
  EXPECT_EQ(CFileSender::ProgressStep(1), 1u);
  EXPECT_EQ(CFileSender::ProgressStep(100), 1u);
  EXPECT_EQ(CFileSender::ProgressStep(101), 2u);
  // Sizes beyond 32 bits keep their high part.
  EXPECT_EQ(CFileSender::ProgressStep(0x100000000ull * 100), 0x100000000ull);
}

TEST_F(FileSenderTest, A250ByteFileIsOneChunkWithProgress83ThenTheEnd) {
  const std::filesystem::path path = File(250);
  CFileSender sender(port);
  const std::uint64_t id = sender.Start(path, Recording());
  ASSERT_TRUE(WaitForEnd(sender));
  sender.Stop();
  EXPECT_EQ(port.Written(), Contents(path));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 83);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, id);
  EXPECT_EQ(ends[0].sent, 250u);
  EXPECT_EQ(ends[0].size, 250u);
  EXPECT_TRUE(ends[0].opened);
}

TEST_F(FileSenderTest, AMegabyteReachesProgress100InChunksCutByThePort) {
  const std::filesystem::path path = File(1000000);
  port.writeLimit = 1000;  // every chunk needs several writes
  CFileSender sender(port);
  sender.Start(path, Recording());
  ASSERT_TRUE(WaitForEnd(sender));
  sender.Stop();
  EXPECT_EQ(port.Written(), Contents(path));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress.size(), 1000000u / CFileSender::kChunk);
}

TEST_F(FileSenderTest, MissingAndEmptyFilesEndAtOnceWithNothingSent) {
  for (const std::filesystem::path& path : {m_dir / "missing", File(0)}) {
    ends.clear();
    CFileSender sender(port);
    sender.Start(path, Recording());
    ASSERT_TRUE(WaitForEnd(sender));
    EXPECT_FALSE(ends[0].opened);
    EXPECT_EQ(ends[0].sent, 0u);
  }
  EXPECT_TRUE(port.Written().empty());
}

TEST_F(FileSenderTest, StopInsideAStalledWriteJoinsTheThreadWithoutAnEnd) {
  const std::filesystem::path path = File(100000);
  port.writeLimit = 10;
  port.writeBudget = 30;  // then the port takes nothing: the retry loop spins on
  CFileSender sender(port);
  sender.Start(path, Recording());
  ASSERT_TRUE(port.WaitFor([&] { return port.written.size() == 30 && port.writes > 5; }));
  EXPECT_TRUE(sender.Running());
  sender.Stop();
  EXPECT_FALSE(sender.Running());
  std::lock_guard lock(m_lock);
  EXPECT_TRUE(ends.empty());
}

TEST_F(FileSenderTest, CancelWhileAWriteWaitsGivesNoEnd) {
  const std::filesystem::path path = File(10000);
  port.hold = true;
  CFileSender sender(port);
  sender.Start(path, Recording());
  ASSERT_TRUE(port.WaitFor([&] { return port.writes >= 1; }));
  // The write returns (its time-out), and the thread looks at its stop token.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.Release();
  });
  sender.Stop();
  release.join();
  EXPECT_FALSE(sender.Running());
  EXPECT_TRUE(ends.empty());
  EXPECT_LT(port.Written().size(), 10000u);
}

TEST_F(FileSenderTest, ClosingThePortEndsTheTransfer) {
  CFileSender sender(port);
  ASSERT_TRUE(StartAndStallAt(sender, 50));
  port.Close();
  ASSERT_TRUE(WaitForEnd(sender));
  EXPECT_EQ(ends[0].sent, 50u);
  EXPECT_EQ(ends[0].size, 100000u);
}

TEST_F(FileSenderTest, APortThatFailsItsWritesEndsTheTransfer) {
  // A port whose device went away fails every write at once: the transfer ends
  // with what went before, rather than asking the dead port for ever.
  CFileSender sender(port);
  ASSERT_TRUE(StartAndStallAt(sender, 50));
  {
    std::lock_guard lock(port.m_lock);
    port.writeError = platform::ERROR_DEVICE_REMOVED;
    port.writeBudget = -1;
  }
  ASSERT_TRUE(WaitForEnd(sender, 500)) << "the transfer goes on writing to a failed port";
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(ends[0].opened);
  EXPECT_EQ(ends[0].sent, 50u);
  EXPECT_EQ(ends[0].size, 100000u);
}

TEST_F(FileSenderTest, AnAbortedWriteIsAskedAgain) {
  // A purge or a line error aborts a write without the port going away.
  const std::filesystem::path path = File(10000);
  port.writeError = platform::ERROR_OPERATION_ABORTED;
  CFileSender sender(port);
  sender.Start(path, Recording());
  ASSERT_TRUE(port.WaitFor([&] { return port.writes >= 3; }));
  {
    std::lock_guard lock(port.m_lock);
    port.writeError = platform::ERROR_SUCCESS;
  }
  ASSERT_TRUE(WaitForEnd(sender));
  sender.Stop();
  EXPECT_EQ(ends[0].sent, 10000u);
  EXPECT_EQ(port.Written(), Contents(path));
}

TEST_F(FileSenderTest, ANamedPipeIsNoFileToSend) {
  // Opening a pipe that nobody writes would hold the thread for ever, and
  // with it the Cancel and the closing window that join it.
  const std::filesystem::path fifo = m_dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CFileSender sender(port);
  sender.Start(fifo, Recording());
  const bool ended = WaitForEnd(sender, 300);
  if (!ended) {
    // Lets the blocked open return, so that the thread can be joined.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  sender.Stop();
  ASSERT_TRUE(ended) << "the sender's thread waits for a writer of the pipe";
  EXPECT_FALSE(ends[0].opened);
  EXPECT_TRUE(port.Written().empty());
}

TEST_F(FileSenderTest, ANewTransferStopsAndJoinsThePreviousOne) {
  const std::filesystem::path first = File(100000);
  const std::filesystem::path second = File(250);
  port.writeLimit = 10;
  port.writeBudget = 20;
  CFileSender sender(port);
  const std::uint64_t a = sender.Start(first, Recording());
  ASSERT_TRUE(port.WaitFor([&] { return port.written.size() == 20; }));
  {
    std::lock_guard lock(port.m_lock);
    port.writeBudget = -1;
    port.written.clear();
  }
  const std::uint64_t b = sender.Start(second, Recording());
  EXPECT_NE(a, b);
  ASSERT_TRUE(WaitForEnd(sender));
  sender.Stop();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].id, b);
  EXPECT_EQ(port.Written(), Contents(second));
}

}  // namespace
