// A program's receive flush on a front (pyserial makes one at every open) drops
// what it had received before, and nothing that reaches the port after it, though
// the front handles the flush only later; the capture still shows the program's
// purge. The far end is COM2, held through the socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

constexpr std::uint32_t kCreate = kvproto::kMajorCreate, kClose = kvproto::kMajorClose, kRead = kvproto::kMajorRead,
                        kWrite = kvproto::kMajorWrite, kControl = kvproto::kMajorDeviceControl;

// The two fifos of a test hold of the host ("held" and "go") in `folder`; the
// end of "held" the test reads from.
int MakeHoldFifos(const fs::path& folder) {
  fs::create_directories(folder);
  if (::mkfifo((folder / "held").c_str(), 0600) != 0 || ::mkfifo((folder / "go").c_str(), 0600) != 0) return -1;
  return ::open((folder / "held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// A fifo at `path` through which the test tells a program its steps, and the
// test's end of it, open for reading too so that neither open waits for the
// other; -1 when it cannot be made.
int MakeStepsFifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// A program that opens the front (argument 1), tells "open", waits for a step
// (fifo, argument 2), closes the front and opens it again at once, flushes
// what it received, as pyserial does at every open, tells "open" again, tells
// the line of argument 3 bytes it then reads, or "nothing", and holds the
// front until a last step.
constexpr const char* kReopenAndFlush =
    "import os, select, sys, termios\n"
    "steps = open(sys.argv[2], 'rb', buffering=0)\n"
    "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
    "print('open', flush=True)\n"
    "steps.read(1)\n"
    "os.close(f)\n"
    "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
    "termios.tcflush(f, termios.TCIFLUSH)\n"
    "print('open', flush=True)\n"
    "want, got = int(sys.argv[3]), b''\n"
    "while len(got) < want and select.select([f], [], [], 10)[0]: got += os.read(f, want - len(got))\n"
    "print(got.decode() or 'nothing', flush=True)\n"
    "steps.read(1)\n";

// Waits until the host is held; false when it never was.
bool WaitHeld(int held) {
  pollfd hostHeld{held, POLLIN, 0};
  char byte;
  return ::poll(&hostHeld, 1, 20000) == 1 && ::read(held, &byte, 1) == 1;
}

// Lets the held host go on.
bool LetGo(const fs::path& folder) {
  const int go = ::open((folder / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (go < 0) return false;
  const bool written = ::write(go, "g", 1) == 1;
  ::close(go);
  return written;
}

// A writer of the test's own on the "held" fifo of the hold in `folder`, for a
// front that holds more than once: it keeps the end of the host's writer
// between two holds from reading as the end of "held". -1 when it cannot be
// opened.
int KeepHeldOpen(const fs::path& folder) {
  return ::open((folder / "held").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

class FrontFlushTest : public ::testing::Test {
 protected:
  void StartHost(std::vector<std::string> env = {}) {
    m_host.SetEnvironment(std::move(env));
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
    m_capture = StartCapture(m_io, L"COM1");
    ASSERT_NE(m_capture, IDeviceIo::kInvalidHandle);
    ASSERT_EQ(m_io.Open(L"\\\\.\\COM2", m_far), platform::ERROR_SUCCESS);
  }
  void TearDown() override {
    m_io.Close(m_far);
    m_io.Close(m_capture);
  }
  // Sends `text` from the far end; it is in COM1's line when this returns.
  void Send(const std::string& text) {
    std::uint32_t written = 0;
    ASSERT_EQ(m_io.Write(m_far, text.data(), static_cast<std::uint32_t>(text.size()), &written, nullptr),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(written, text.size());
  }

  // Fetches capture packets until `wanted` is among them; false when it never came.
  bool CaptureUntil(const std::function<bool(const Captured&)>& wanted) {
    Captured packet;
    while (FetchPacket(m_io, m_capture, packet)) {
      if (wanted(packet)) return true;
    }
    return false;
  }

  // A program opens the front with os.O_`mode` and closes it again while the
  // front has its pty open for its own use.
  void OpenAndCloseWhileTheFrontUsesItsPty(const char* mode) {
    const fs::path hold = m_host.Root() / "own-open-hold";
    const int held = MakeHoldFifos(hold);
    ASSERT_GE(held, 0);
    StartHost({"KESTROVA_TEST_OWN_OPEN_HOLD=" + hold.string()});
    const std::string front = m_host.Front("COM1").string();

    IDeviceIo::Handle other;
    ASSERT_EQ(m_io.Open(L"\\\\.\\COM1", other), platform::ERROR_SUCCESS);
    const SERIAL_BAUD_RATE rate{19200};
    std::uint32_t bytes = 0;
    ASSERT_EQ(m_io.DeviceIoControl(other, IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate, nullptr, 0, &bytes, nullptr),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(m_io.Close(other), platform::ERROR_SUCCESS);
    ASSERT_TRUE(WaitHeld(held)) << "the front did not open its pty to show the new rate";
    Peer quick({"/usr/bin/python3", "-c",
                "import os, sys; os.close(os.open(sys.argv[1], os.O_" + std::string(mode) + " | os.O_NOCTTY))", front});
    EXPECT_EQ(quick.Wait(), 0);
    // The front's next own opens are not held.
    ::close(held);
    ASSERT_TRUE(LetGo(hold));
    Peer last({"/bin/sh", "-c", "printf last > \"$0\"", front});
    EXPECT_EQ(last.Wait(), 0);

    // Opens after the other client's, by their openers' names.
    std::vector<std::string> openers;
    std::string written;
    bool otherClosed = false;
    ASSERT_TRUE(CaptureUntil([&](const Captured& p) {
      if (p.completed) return written == "last" && p.major == kClose && otherClosed && openers.size() == 2;
      if (p.major == kClose) otherClosed = true;
      if (p.major == kCreate && otherClosed) {
        openers.push_back(text::ToUtf8(text::FromUtf16Le(p.data.data(), p.data.size(), true)));
      } else if (p.major == kWrite) {
        written.append(p.data.begin(), p.data.end());
      }
      return false;
    })) << "only "
        << ::testing::PrintToString(openers) << " (" << mode << ")";
    EXPECT_EQ(openers, (std::vector<std::string>{"", fs::canonical("/bin/sh").string()})) << mode;
    EXPECT_EQ(written, "last") << mode;
  }

  HostProcess m_host;
  SocketDeviceIo m_io{m_host.Socket()};
  IDeviceIo::Handle m_capture = IDeviceIo::kInvalidHandle;
  IDeviceIo::Handle m_far = IDeviceIo::kInvalidHandle;
};

// The front is held between the program's flush and its handling of it, while
// the far end sends twice: the first reaches the program through the read the
// front keeps pending, the second waits in the port, where no read took it.
// The program gets both; the capture shows a read that takes what the port
// holds, then the program's purge.
TEST_F(FrontFlushTest, DataThatComesAfterTheProgramsFlushReachesIt) {
  const fs::path hold = m_host.Root() / "flush-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  StartHost({"KESTROVA_TEST_FLUSH_HOLD=" + hold.string()});

  const std::string first = "after the flush", second = " and more";
  Peer program({"/usr/bin/python3", "-c",
                "import os, sys, termios\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "termios.tcflush(f, termios.TCIFLUSH)\n"
                "print('flushed', flush=True)\n"
                "want, got = int(sys.argv[2]), b''\n"
                "while len(got) < want: got += os.read(f, want - len(got))\n"
                "print(got.decode(), flush=True)\n",
                m_host.Front("COM1").string(), std::to_string(first.size() + second.size())});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "flushed");
  pollfd frontHeld{held, POLLIN, 0};
  ASSERT_EQ(::poll(&frontHeld, 1, 20000), 1) << "the front never reached the flush";
  char byte;
  ASSERT_EQ(::read(held, &byte, 1), 1);

  Send(first);
  bool delivered = false;
  Captured packet;
  while (!delivered && FetchPacket(m_io, m_capture, packet)) {
    delivered = packet.major == kRead && packet.completed &&
                packet.data == std::vector<std::uint8_t>(first.begin(), first.end());
  }
  ASSERT_TRUE(delivered);
  Send(second);
  ASSERT_TRUE(LetGo(hold));

  ASSERT_TRUE(program.ReadLine(line, std::chrono::seconds(10))) << "the data after the flush was lost";
  EXPECT_EQ(line, first + second);
  EXPECT_EQ(program.Wait(), 0);

  bool readFirst = false, purged = false;
  while (!purged && FetchPacket(m_io, m_capture, packet)) {
    if (packet.completed) continue;
    if (packet.major == kRead) readFirst = true;
    if (packet.major == kControl && packet.code == IOCTL_SERIAL_PURGE) {
      purged = true;
      EXPECT_EQ(packet.data, (std::vector<std::uint8_t>{SERIAL_PURGE_RXCLEAR, 0, 0, 0}));
      EXPECT_TRUE(readFirst) << "the purge came before a read took what the port held";
    }
  }
  EXPECT_TRUE(purged);
  ::close(held);
}

// The program reads nothing while the far end sends more than its pty holds:
// the front holds what the pty cannot take. The program's flush then empties
// the pty, which takes data again at once, before the front has read the flush;
// what the front held from before the flush still never reaches the program.
// What was still in the port then, and what the far end sends after, does.
TEST_F(FrontFlushTest, DataHeldWhileThePtyWasFullGoesWithTheFlush) {
  const fs::path go = m_host.Root() / "go";
  const int steps = MakeStepsFifo(go);
  ASSERT_GE(steps, 0);
  StartHost();
  const std::string after = "after the flush";
  // At each "w" the program writes a byte to the front; at anything else it
  // flushes what it received and counts what comes before `after`.
  Peer program({"/usr/bin/python3", "-c",
                "import os, sys, termios\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "steps = open(sys.argv[2], 'rb', buffering=0)\n"
                "print('open', flush=True)\n"
                "while steps.read(1) == b'w': os.write(f, b'w')\n"
                "termios.tcflush(f, termios.TCIFLUSH)\n"
                "print('flushed', flush=True)\n"
                "after, got = sys.argv[3].encode(), b''\n"
                "while not got.endswith(after): got += os.read(f, 65536)\n"
                "print(len(got) - len(after), flush=True)\n",
                m_host.Front("COM1").string(), go.string(), after});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");

  // The front reads the program's bytes one round of its own at a time, and a
  // round starts a read whenever the front holds nothing. So once two rounds
  // in a row came with no read pending and nothing more brought, the front
  // holds what the pty could not take, and the rest waits in the port.
  const std::string before(64 * 1024, '.');
  Send(before);
  std::set<std::uint64_t> reading;
  std::size_t brought = 0, broughtBefore = 0;
  int quietRounds = 0;
  for (int round = 0; round < 1000 && quietRounds < 2 && brought < before.size(); ++round) {
    ASSERT_EQ(::write(steps, "w", 1), 1);
    bool passedOn = false;
    Captured packet;
    while (!passedOn && FetchPacket(m_io, m_capture, packet)) {
      if (packet.major == kRead && !packet.completed) reading.insert(packet.irpId);
      if (packet.major == kRead && packet.completed) {
        reading.erase(packet.irpId);
        brought += packet.data.size();
      }
      passedOn = packet.major == kWrite && !packet.completed;
    }
    ASSERT_TRUE(passedOn) << "the front did not pass the program's byte on";
    quietRounds = reading.empty() && brought > 0 && brought == broughtBefore ? quietRounds + 1 : 0;
    broughtBefore = brought;
  }
  ASSERT_TRUE(quietRounds == 2 || brought == before.size()) << "the front's reads did not stop";
  ASSERT_EQ(::write(steps, "f", 1), 1);
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "flushed");
  Send(after);

  ASSERT_TRUE(program.ReadLine(line)) << "the data after the flush was lost";
  EXPECT_EQ(line, std::to_string(before.size() - brought))
      << "of what came before the flush, the port held " << before.size() - brought;
  EXPECT_EQ(program.Wait(), 0);
  ::close(steps);
}

// pyserial opens, reads one line the far end sends once it is open, and
// closes, ten times in one program: the front serves a quick close and reopen as
// one open, and every line sent after an open reaches the program.
TEST_F(FrontFlushTest, PyserialOpenAndReadRoundsGetEveryLine) {
  StartHost();
  constexpr int kRounds = 10;
  Peer program({"/usr/bin/python3", "-c",
                "import serial, sys\n"
                "for n in range(int(sys.argv[2])):\n"
                "    p = serial.Serial(sys.argv[1], 9600, timeout=10)\n"
                "    print('open', flush=True)\n"
                "    print(p.readline().decode().strip() or 'nothing', flush=True)\n"
                "    p.close()\n",
                m_host.Front("COM1").string(), std::to_string(kRounds)});
  for (int round = 0; round < kRounds; ++round) {
    std::string line;
    ASSERT_TRUE(program.ReadLine(line));
    ASSERT_EQ(line, "open");
    const std::string token = "token " + std::to_string(round);
    Send(token + "\n");
    ASSERT_TRUE(program.ReadLine(line));
    EXPECT_EQ(line, token);
  }
  EXPECT_EQ(program.Wait(), 0);
}

// A program closes the front and opens it again at once, and flushes what it
// received, as pyserial does at every open; the far end answers the open. The
// front, whose first open ended, is held before it closes the port, while the
// answer comes and a read of that open takes it: the answer came after the
// program's open and flush, and reaches the program.
TEST_F(FrontFlushTest, DataAReadOfAnEndedOpenTookReachesTheProgramThatOpenedAgain) {
  const fs::path hold = m_host.Root() / "close-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  const fs::path go = m_host.Root() / "go";
  const int steps = MakeStepsFifo(go);
  ASSERT_GE(steps, 0);
  StartHost({"KESTROVA_TEST_CLOSE_HOLD=" + hold.string()});

  const std::string answer = "the answer";
  Peer program({"/usr/bin/python3", "-c", kReopenAndFlush, m_host.Front("COM1").string(), go.string(),
                std::to_string(answer.size())});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  // The first open is served before the program closes it.
  ASSERT_TRUE(CaptureUntil([](const Captured& p) { return p.major == kCreate && p.completed; }))
      << "the front never opened the port";
  ASSERT_EQ(::write(steps, "c", 1), 1);
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(held)) << "the front's first open never ended";

  Send(answer);
  ASSERT_TRUE(CaptureUntil([&](const Captured& p) {
    return p.major == kRead && p.completed && p.data == std::vector<std::uint8_t>(answer.begin(), answer.end());
  })) << "no read of the ended open took the answer";
  ASSERT_TRUE(LetGo(hold));

  ASSERT_TRUE(program.ReadLine(line, std::chrono::seconds(20)));
  EXPECT_EQ(line, answer);
  ASSERT_EQ(::write(steps, "e", 1), 1);
  EXPECT_EQ(program.Wait(), 0);
  ::close(steps);
  ::close(held);
}

// As above, but the answer is taken from the line by the port just before the
// front holds arrivals at the gate, and reaches the port a while later. The
// front, held again before it serves the second open, has closed the port by
// then unless it waited for the answer: the front closes the port only once
// the answer is there, where a read of the ended open takes it for the program.
TEST_F(FrontFlushTest, AnAnswerPulledAsTheFrontClosesThePortReachesTheProgram) {
  const fs::path closeHold = m_host.Root() / "close-hold";
  const int closeHeld = MakeHoldFifos(closeHold);
  ASSERT_GE(closeHeld, 0);
  const fs::path openHold = m_host.Root() / "open-hold";
  const int openHeld = MakeHoldFifos(openHold);
  ASSERT_GE(openHeld, 0);
  // The front holds at its open twice.
  const int openHeldKept = KeepHeldOpen(openHold);
  ASSERT_GE(openHeldKept, 0);
  const fs::path go = m_host.Root() / "go";
  const int steps = MakeStepsFifo(go);
  ASSERT_GE(steps, 0);
  const fs::path pulledPath = m_host.Root() / "pulled";
  const int pulled = MakeStepsFifo(pulledPath);
  ASSERT_GE(pulled, 0);
  StartHost({"KESTROVA_TEST_CLOSE_HOLD=" + closeHold.string(), "KESTROVA_TEST_OPEN_HOLD=" + openHold.string(),
             "KESTROVA_TEST_PULL_TOLD=" + pulledPath.string()});

  const std::string answer = "the answer";
  Peer program({"/usr/bin/python3", "-c", kReopenAndFlush, m_host.Front("COM1").string(), go.string(),
                std::to_string(answer.size())});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(openHeld)) << "the front never noticed the open";
  ASSERT_TRUE(LetGo(openHold));
  ASSERT_TRUE(CaptureUntil([](const Captured& p) { return p.major == kCreate && p.completed; }))
      << "the front never opened the port";
  ASSERT_EQ(::write(steps, "c", 1), 1);
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(closeHeld)) << "the front's first open never ended";
  ::close(closeHeld);

  Send(answer);
  ASSERT_TRUE(WaitHeld(pulled)) << "the port never took the answer from the line";
  ASSERT_TRUE(LetGo(closeHold));
  ASSERT_TRUE(WaitHeld(openHeld)) << "the front did not come to serve the second open";
  ::close(openHeld);
  ::close(openHeldKept);
  ASSERT_TRUE(LetGo(openHold));

  ASSERT_TRUE(program.ReadLine(line, std::chrono::seconds(20)));
  EXPECT_EQ(line, answer);
  ASSERT_EQ(::write(steps, "e", 1), 1);
  EXPECT_EQ(program.Wait(), 0);
  ::close(pulled);
  ::close(steps);
}

// A program's first open of a front returns before the front has noticed it,
// and the port is opened in the program's name later still. The front is held
// once it has noticed the open, before it serves it, while the far end sends;
// then, once the port is open, the far end sends again. The program holds the
// port from its open on: it gets both.
TEST_F(FrontFlushTest, DataSentBeforeTheFrontServesAProgramsFirstOpenReachesIt) {
  const fs::path hold = m_host.Root() / "open-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  StartHost({"KESTROVA_TEST_OPEN_HOLD=" + hold.string()});

  const std::string early = "sent right after the open", later = " and once the port is open";
  Peer program({"/usr/bin/python3", "-c",
                "import os, sys\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "print('open', flush=True)\n"
                "later, got = sys.argv[2].encode(), b''\n"
                "while not got.endswith(later): got += os.read(f, 4096)\n"
                "print(got.decode(), flush=True)\n",
                m_host.Front("COM1").string(), later});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(held)) << "the front never noticed the open";
  Send(early);
  ASSERT_TRUE(LetGo(hold));

  ASSERT_TRUE(CaptureUntil([](const Captured& p) { return p.major == kCreate && p.completed; }))
      << "the front never opened the port";
  Send(later);
  ASSERT_TRUE(program.ReadLine(line));
  EXPECT_EQ(line, early + later);
  EXPECT_EQ(program.Wait(), 0);
  ::close(held);
}

// A program closes the front and opens it again while the front, which has
// noticed its first open, is held before it serves it: the pty then shows the
// front held all along. The first open is captured with its close while the
// program still holds the second, which is served (the front holds again
// before it) and captured as an open of its own.
TEST_F(FrontFlushTest, AnOpenAfterACloseTheFrontDidNotSeeIsAnOpenOfItsOwn) {
  const fs::path hold = m_host.Root() / "open-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  // The front holds twice.
  const int heldKept = KeepHeldOpen(hold);
  ASSERT_GE(heldKept, 0);
  const fs::path go = m_host.Root() / "go";
  const int steps = MakeStepsFifo(go);
  ASSERT_GE(steps, 0);
  StartHost({"KESTROVA_TEST_OPEN_HOLD=" + hold.string()});

  Peer program({"/usr/bin/python3", "-c",
                "import os, sys\n"
                "steps = open(sys.argv[2], 'rb', buffering=0)\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "print('open', flush=True)\n"
                "steps.read(1)\n"
                "os.close(f)\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "print('open', flush=True)\n"
                "steps.read(1)\n"
                "os.close(f)\n",
                m_host.Front("COM1").string(), go.string()});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(held)) << "the front never noticed the open";
  ASSERT_EQ(::write(steps, "c", 1), 1);
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(LetGo(hold));
  ASSERT_TRUE(WaitHeld(held)) << "the second open was not served as an open of its own";
  ASSERT_TRUE(LetGo(hold));

  std::vector<std::uint32_t> order;
  const auto openOrClose = [&](const Captured& p) {
    if (!p.completed && (p.major == kCreate || p.major == kClose)) order.push_back(p.major);
    return order.size() == 3;
  };
  ASSERT_TRUE(CaptureUntil(openOrClose)) << "the second open did not show while the program held it";
  ASSERT_EQ(::write(steps, "c", 1), 1);
  EXPECT_EQ(program.Wait(), 0);
  ASSERT_TRUE(CaptureUntil([&](const Captured& p) {
    openOrClose(p);
    return order.size() == 4;
  }));
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kCreate, kClose, kCreate, kClose}));
  ::close(steps);
  ::close(heldKept);
  ::close(held);
}

// A program opens and closes the front in a loop while the front, which has
// noticed its first open, is held before it serves it: meanwhile inotify has
// more to tell (four events a round, with the word of the slave's folder) than
// its queue holds. Each open is captured all the same, as an open and its
// close of its own, in order, before those of a program that writes last.
TEST_F(FrontFlushTest, OpensMadeWhileTheFrontIsBusyAreEachCaptured) {
  // Inotify's queue holds 16384 events unless the system says otherwise.
  constexpr int kRounds = 5000;
  const fs::path hold = m_host.Root() / "open-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  const fs::path go = m_host.Root() / "go";
  const int steps = MakeStepsFifo(go);
  ASSERT_GE(steps, 0);
  StartHost({"KESTROVA_TEST_OPEN_HOLD=" + hold.string()});
  const std::string front = m_host.Front("COM1").string();

  Peer program({"/usr/bin/python3", "-c",
                "import os, sys\n"
                "steps = open(sys.argv[2], 'rb', buffering=0)\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "print('open', flush=True)\n"
                "steps.read(1)\n"
                "os.close(f)\n"
                "for n in range(int(sys.argv[3])):\n"
                "  os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY))\n"
                "print('closed', flush=True)\n",
                front, go.string(), std::to_string(kRounds)});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  ASSERT_TRUE(WaitHeld(held)) << "the front never noticed the open";
  ASSERT_EQ(::write(steps, "c", 1), 1);
  ASSERT_TRUE(program.ReadLine(line, std::chrono::seconds(60)));
  ASSERT_EQ(line, "closed");
  EXPECT_EQ(program.Wait(), 0);
  // The front's next opens are not held.
  ::close(held);
  ASSERT_TRUE(LetGo(hold));
  Peer last({"/bin/sh", "-c", "printf last > \"$0\"", front});
  EXPECT_EQ(last.Wait(), 0);

  int opens = 0, closes = 0, nested = 0;
  std::string written;
  ASSERT_TRUE(CaptureUntil([&](const Captured& p) {
    if (p.completed) return written == "last" && p.major == kClose;
    if (p.major == kCreate && opens++ != closes) ++nested;
    if (p.major == kClose && ++closes != opens) ++nested;
    if (p.major == kWrite) written.append(p.data.begin(), p.data.end());
    return false;
  })) << "only "
      << opens << " opens and " << closes << " closes";
  // The program's first open, its rounds, and the last program's.
  EXPECT_EQ(opens, kRounds + 2);
  EXPECT_EQ(closes, kRounds + 2);
  EXPECT_EQ(nested, 0) << "opens and closes out of turn";
  ::close(steps);
}

// The front opens its pty for its own use (here to show a rate another client
// left on the port) and is held there while a program opens the front and
// closes it again without a word: the program's open comes right after the
// front's own. The program's open is captured all the same, as an open and a
// close in no name, before the open of a program that writes next. A program
// that opens for reading alone has its close told as the front's own is.
TEST_F(FrontFlushTest, AnOpenFoldedIntoTheFrontsOwnIsCaptured) { OpenAndCloseWhileTheFrontUsesItsPty("RDWR"); }

TEST_F(FrontFlushTest, AReadOnlyOpenWhileTheFrontUsesItsPtyIsCaptured) {
  OpenAndCloseWhileTheFrontUsesItsPty("RDONLY");
}

// A program opens the front for reading alone while another holds it, and
// while the front has its pty open for its own use (to let the first one's
// writes go): the two share the first one's open of the port. A third that
// opens and writes after the first closed, while the second still holds the
// front, shares it too. The port sees one open and one close for the three,
// then those of a program that writes once they all closed.
TEST_F(FrontFlushTest, ProgramsThatHoldTheFrontTogetherShareOneOpen) {
  const fs::path hold = m_host.Root() / "own-open-hold";
  const int held = MakeHoldFifos(hold);
  ASSERT_GE(held, 0);
  const int heldWriter = KeepHeldOpen(hold);
  ASSERT_GE(heldWriter, 0);
  StartHost({"KESTROVA_TEST_OWN_OPEN_HOLD=" + hold.string()});
  const std::string front = m_host.Front("COM1").string();
  const fs::path go = m_host.Root() / "go";
  const std::string holder =
      "import os, sys, time\n"
      "f = os.open(sys.argv[1], int(sys.argv[3]) | os.O_NOCTTY)\n"
      "print('open', flush=True)\n"
      "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
      "os.close(f)\n";
  Peer first({"/usr/bin/python3", "-c", holder, front, go.string() + "1", std::to_string(O_RDWR)});
  std::string line;
  ASSERT_TRUE(first.ReadLine(line));
  // Held right after the front's own open, then once it read inotify's word of it.
  ASSERT_TRUE(WaitHeld(held)) << "the front did not open its pty to serve the first";
  ASSERT_TRUE(LetGo(hold));
  ASSERT_TRUE(WaitHeld(held));
  Peer second({"/usr/bin/python3", "-c", holder, front, go.string() + "2", std::to_string(O_RDONLY)});
  ASSERT_TRUE(second.ReadLine(line));
  ::close(held);
  ::close(heldWriter);
  ASSERT_TRUE(LetGo(hold));
  { std::ofstream(go.string() + "1"); }
  EXPECT_EQ(first.Wait(), 0);
  Peer third({"/bin/sh", "-c", "printf third > \"$0\"", front});
  EXPECT_EQ(third.Wait(), 0);
  { std::ofstream(go.string() + "2"); }
  EXPECT_EQ(second.Wait(), 0);
  Peer last({"/bin/sh", "-c", "printf last > \"$0\"", front});
  EXPECT_EQ(last.Wait(), 0);

  // Each open and close of the port, with what was written in between.
  std::vector<std::string> order;
  ASSERT_TRUE(CaptureUntil([&](const Captured& p) {
    if (p.completed) return p.major == kClose && order.size() >= 2 && order[order.size() - 2] == "last";
    if (p.major == kCreate) order.push_back("open");
    if (p.major == kClose) order.push_back("close");
    if (p.major == kWrite) order.emplace_back(p.data.begin(), p.data.end());
    return false;
  })) << "only "
      << ::testing::PrintToString(order);
  EXPECT_EQ(order, (std::vector<std::string>{"open", "third", "close", "open", "last", "close"}));
}
}  // namespace
}  // namespace hosttest
