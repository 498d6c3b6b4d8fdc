// The serial backends on their own: the null-modem pair's data and modem lines, a real
// tty through a pty pair, and the scripted line's partial, stalled and held writes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/termios2.h"
#include "serial/backend.h"
#include "serial/backend_scripted.h"

namespace serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts events and lets a test wait for one without sleeping blindly.
class RecordingEvents : public BackendEvents {
 public:
  void OnReceiveReady() override { Bump(m_received); }
  void OnTransmitReady() override { Bump(m_transmitReady); }
  // The count is stored before the counter is bumped, so a test that sees m_done rise also sees
  // this call's taken value.
  void OnTransmitDone(std::size_t taken) override {
    m_lastDone = taken;
    Bump(m_done);
  }
  void OnModemChange() override { Bump(m_modem); }
  // Events are ORed in rather than stored, so a test sees every kind reported so far, not only the
  // latest.
  void OnLineEvent(std::uint32_t events) override {
    m_lineEvents |= events;
    Bump(m_line);
  }

  // Returns false if the counter has not reached atLeast within five seconds, so a missing event
  // fails the test instead of hanging it. The predicate is checked under m_lock, the same lock
  // Bump holds while incrementing.
  bool WaitFor(const std::atomic<int>& counter, int atLeast) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return counter >= atLeast; });
  }

  // The counters are public atomics so tests can compare them directly without the lock.
  std::atomic<int> m_received{0}, m_transmitReady{0}, m_done{0}, m_modem{0}, m_line{0};
  std::atomic<std::size_t> m_lastDone{0};
  std::atomic<std::uint32_t> m_lineEvents{0};

 private:
  // Incrementing and notifying under the mutex closes the gap between WaitFor's predicate check
  // and its wait. Without it, a bump in that gap would be missed until the five-second timeout.
  void Bump(std::atomic<int>& counter) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++counter;
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// Sizes the vector to what ReceiveAvailable reports, then shrinks it to what Receive actually
// copied. Bytes arriving in between stay in the backend, and an empty line gives an empty vector.
Bytes ReceiveAll(Backend& backend) {
  Bytes out(backend.ReceiveAvailable());
  out.resize(backend.Receive(out.data(), out.size()));
  return out;
}

// The capacity goes to MakeNullModemPair. The test at 465 passes 4 to make the receiver fill up.
// Event sinks are set before Open so events raised while opening are counted too.
struct OpenPair {
  OpenPair(std::size_t capacity = 65536) {
    auto ends = MakeNullModemPair(capacity);
    a = std::move(ends.first);
    b = std::move(ends.second);
    a->SetEvents(&aEvents);
    b->SetEvents(&bEvents);
    std::string error;
    EXPECT_TRUE(a->Open(error)) << error;
    EXPECT_TRUE(b->Open(error)) << error;
  }
  RecordingEvents aEvents, bEvents;  // outlive the ends, which report to them
  // Declared after the event recorders, so the ends are destroyed first. Swapping the order would
  // leave the ends reporting into destroyed sinks.
  std::unique_ptr<Backend> a, b;
};

// Transmit is synchronous here: kDone with all five bytes taken, one receive event on b for the
// whole chunk, and nothing looped back to a.
TEST(NullModemPair, WhatOneEndSendsTheOtherReceives) {
  OpenPair pair;
  const Bytes sent = {'h', 'e', 'l', 'l', 'o'};
  std::size_t taken = 0;
  EXPECT_EQ(pair.a->Transmit(sent.data(), sent.size(), taken), TransmitResult::kDone);
  EXPECT_EQ(taken, sent.size());
  EXPECT_EQ(pair.bEvents.m_received, 1);
  EXPECT_EQ(pair.b->ReceiveAvailable(), sent.size());
  EXPECT_EQ(ReceiveAll(*pair.b), sent);
  EXPECT_EQ(pair.a->ReceiveAvailable(), 0u);
}

// With capacity 4, six bytes offered give taken 4. Reading 2 frees room and raises exactly one
// transmit-ready on a. The remaining 2 then fit (2 still held plus 2 new makes 4), and b reads 3,
// 4, 5, 6.
TEST(NullModemPair, AFullReceiverHoldsTheSenderBackUntilItReads) {
  OpenPair pair(4);
  const Bytes sent = {1, 2, 3, 4, 5, 6};
  std::size_t taken = 0;
  pair.a->Transmit(sent.data(), sent.size(), taken);
  EXPECT_EQ(taken, 4u);
  std::uint8_t two[2];
  EXPECT_EQ(pair.b->Receive(two, 2), 2u);
  EXPECT_EQ(pair.aEvents.m_transmitReady, 1);
  pair.a->Transmit(sent.data() + 4, 2, taken);
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(ReceiveAll(*pair.b), (Bytes{3, 4, 5, 6}));
}

// The sender still reports all 3 bytes taken even though the peer is not open, and the peer sees
// none of them after it opens.
TEST(NullModemPair, BytesToAClosedPeerAreLost) {
  auto ends = MakeNullModemPair();
  std::string error;
  ASSERT_TRUE(ends.first->Open(error));
  const Bytes sent = {1, 2, 3};
  std::size_t taken = 0;
  ends.first->Transmit(sent.data(), sent.size(), taken);
  EXPECT_EQ(taken, 3u);
  ASSERT_TRUE(ends.second->Open(error));
  EXPECT_EQ(ends.second->ReceiveAvailable(), 0u);
}

// Each received byte keeps only the low bits of the smaller of the two word lengths. For example,
// 0xC1 becomes 0x01 at 6 bits and 0x41 at 7, and 0x20 becomes 0x00 at 5 bits.
TEST(NullModemPair, ABytesDataBitsAreThoseBothWordLengthsCarry) {
  struct Case {
    std::uint8_t senderBits, receiverBits;
    Bytes received;
  };
  const Bytes sent = {0xFF, 0xC1, 0x5A, 0x20};
  const Case cases[] = {
      {5, 8, {0x1F, 0x01, 0x1A, 0x00}}, {6, 8, {0x3F, 0x01, 0x1A, 0x20}}, {7, 8, {0x7F, 0x41, 0x5A, 0x20}},
      {8, 8, {0xFF, 0xC1, 0x5A, 0x20}}, {8, 5, {0x1F, 0x01, 0x1A, 0x00}}, {8, 7, {0x7F, 0x41, 0x5A, 0x20}},
      {6, 7, {0x3F, 0x01, 0x1A, 0x20}}, {7, 6, {0x3F, 0x01, 0x1A, 0x20}}, {5, 5, {0x1F, 0x01, 0x1A, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.senderBits} << " bits to " << int{c.receiverBits});
    // A fresh pair per case keeps one case's word lengths from carrying into the next.
    OpenPair pair;
    LineSettings sender, receiver;
    sender.wordLength = c.senderBits;
    receiver.wordLength = c.receiverBits;
    std::string error;
    ASSERT_TRUE(pair.a->Configure(sender, error)) << error;
    ASSERT_TRUE(pair.b->Configure(receiver, error)) << error;
    std::size_t taken = 0;
    pair.a->Transmit(sent.data(), sent.size(), taken);
    EXPECT_EQ(taken, sent.size());
    EXPECT_EQ(ReceiveAll(*pair.b), c.received);
  }
}

// After a good 7-bit setting, lengths 0, 4, 9 and 16 are each refused with "word length" in the
// error. The 0xFF that then arrives as 0x7F shows the 7-bit setting was kept.
TEST(NullModemPair, AWordLengthOutsideFiveToEightIsRefusedAndTheOldOneKept) {
  OpenPair pair;
  LineSettings seven;
  seven.wordLength = 7;
  std::string error;
  ASSERT_TRUE(pair.a->Configure(seven, error)) << error;
  for (const std::uint8_t bits : {0, 4, 9, 16}) {
    LineSettings bad;
    bad.wordLength = bits;
    error.clear();
    EXPECT_FALSE(pair.a->Configure(bad, error)) << int{bits};
    EXPECT_NE(error.find("word length"), std::string::npos) << error;
  }
  const Bytes sent = {0xFF};
  std::size_t taken = 0;
  pair.a->Transmit(sent.data(), sent.size(), taken);
  EXPECT_EQ(ReceiveAll(*pair.b), (Bytes{0x7F}));
}

// RTS on one end raises CTS on the other, and DTR raises DSR and DCD together. Repeating the same
// setting raises no event, and the driving end's own inputs stay 0. Closing it drops all of the
// peer's inputs with one more event.
TEST(NullModemPair, RtsAndDtrDriveThePeersInputs) {
  OpenPair pair;
  EXPECT_EQ(pair.b->ModemStatus(), 0u);
  pair.a->SetModemControl(/*dtr=*/false, /*rts=*/true);
  EXPECT_EQ(pair.b->ModemStatus(), std::uint32_t{kModemCts});
  EXPECT_EQ(pair.bEvents.m_modem, 1);
  pair.a->SetModemControl(/*dtr=*/true, /*rts=*/true);
  EXPECT_EQ(pair.b->ModemStatus(), std::uint32_t{kModemCts | kModemDsr | kModemDcd});
  pair.a->SetModemControl(true, true);
  EXPECT_EQ(pair.bEvents.m_modem, 2) << "no change, no event";
  EXPECT_EQ(pair.a->ModemStatus(), 0u);
  pair.a->Close();
  EXPECT_EQ(pair.b->ModemStatus(), 0u);
  EXPECT_EQ(pair.bEvents.m_modem, 3);
}

// Setting break twice and then clearing it gives the peer a single line event carrying only
// kLineBreak.
TEST(NullModemPair, ABreakIsSeenOnceByThePeer) {
  OpenPair pair;
  pair.a->SetBreak(true);
  pair.a->SetBreak(true);
  pair.a->SetBreak(false);
  EXPECT_EQ(pair.bEvents.m_line, 1);
  EXPECT_EQ(pair.bEvents.m_lineEvents, std::uint32_t{kLineBreak});
}

// Opening an end that OpenPair already opened must fail with a non-empty reason.
TEST(NullModemPair, PurgeDropsReceivedBytesAndAnEndOpensOnce) {
  OpenPair pair;
  const Bytes sent = {9, 9};
  std::size_t taken = 0;
  pair.a->Transmit(sent.data(), sent.size(), taken);
  pair.b->PurgeReceive();
  EXPECT_EQ(pair.b->ReceiveAvailable(), 0u);
  std::string error;
  EXPECT_FALSE(pair.a->Open(error));
  EXPECT_FALSE(error.empty());
}

// With the sink removed, the byte is still buffered on b; only the event is gone.
TEST(NullModemPair, NoEventAfterTheSinkIsRemoved) {
  OpenPair pair;
  pair.b->SetEvents(nullptr);
  const Bytes sent = {1};
  std::size_t taken = 0;
  pair.a->Transmit(sent.data(), sent.size(), taken);
  EXPECT_EQ(pair.bEvents.m_received, 0);
  EXPECT_EQ(pair.b->ReceiveAvailable(), 1u);
}

// A pty pair: the backend runs on the slave side like on a real serial device; the
// test plays the far end on the master.
class TtyBackendTest : public ::testing::Test {
 protected:
  // openpty fills in the slave's name, and the backend opens it by name on its own descriptor. The
  // test keeps m_slave for reading termios and plays the far end on m_master.
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
    m_backend = MakeTtyBackend(name);
    m_backend->SetEvents(&m_events);
    std::string error;
    ASSERT_TRUE(m_backend->Open(error)) << error;
  }
  // m_master may already be -1 when a test closed it itself, as the lost-line test does.
  void TearDown() override {
    if (m_backend) m_backend->Close();
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  // Stops at want bytes, at a five-second poll with nothing to read, or at a failed read. A short
  // result then fails the comparison instead of blocking.
  Bytes ReadMaster(std::size_t want) {
    Bytes out;
    while (out.size() < want) {
      pollfd fd{m_master, POLLIN, 0};
      if (::poll(&fd, 1, 5000) <= 0) break;
      std::uint8_t chunk[256];
      ssize_t got = ::read(m_master, chunk, sizeof chunk);
      if (got <= 0) break;
      out.insert(out.end(), chunk, chunk + got);
    }
    return out;
  }

  int m_master = -1, m_slave = -1;
  RecordingEvents m_events;
  std::unique_ptr<Backend> m_backend;
};

// The sent bytes include a newline, a zero and 0xFF, which must reach the master unchanged.
TEST_F(TtyBackendTest, BytesGoOutRawAndComeInWithAnEvent) {
  // Raw mode: no newline translation, no echo, every byte value passes.
  const Bytes sent = {'a', '\n', 0x00, 0xFF, 0x03};
  std::size_t taken = 0;
  m_backend->Transmit(sent.data(), sent.size(), taken);
  EXPECT_EQ(taken, sent.size());
  EXPECT_EQ(ReadMaster(sent.size()), sent);

  const Bytes incoming = {'x', '\r', 0x7F};
  ASSERT_EQ(::write(m_master, incoming.data(), incoming.size()), 3);
  ASSERT_TRUE(m_events.WaitFor(m_events.m_received, 1));
  Bytes got;
  // The pty may hand the bytes over in pieces, so this gathers up to 50 rounds. It waits for a
  // further event only when nothing is buffered; m_received + 1 reads the counter's current value.
  for (int i = 0; i < 50 && got.size() < incoming.size(); ++i) {
    if (m_backend->ReceiveAvailable() == 0) m_events.WaitFor(m_events.m_received, m_events.m_received + 1);
    Bytes part = ReceiveAll(*m_backend);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, incoming);
}

// Stop bits 2 must set CSTOPB, outgoing XON/XOFF must set IXON but not IXOFF, and xoffChar must
// land in VSTOP.
TEST_F(TtyBackendTest, ConfigureAppliesTermiosSettings) {
  LineSettings settings;
  settings.baudRate = 19200;
  settings.wordLength = 7;
  settings.parity = 2;
  settings.stopBits = 2;
  settings.xonXoffOut = true;
  settings.xoffChar = 0x17;
  std::string error;
  ASSERT_TRUE(m_backend->Configure(settings, error)) << error;
  termios tio{};
  ASSERT_EQ(::tcgetattr(m_slave, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B19200);
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_TRUE(tio.c_iflag & IXON);
  EXPECT_FALSE(tio.c_iflag & IXOFF);
  EXPECT_EQ(tio.c_cc[VSTOP], 0x17);
  // A pty keeps 8 data bits and no parity whatever is asked: the line has no wire.
}

// A pty keeps 8 data bits and no parity whatever it is asked, as some adapters keep
// the sizes they cannot send: the line takes each format as its driver answers it,
// whether or not the rate or anything else changes with it.
TEST_F(TtyBackendTest, EveryDataFormatIsTakenAsTheLinesDriverAnswersIt) {
  struct Case {
    std::uint8_t wordLength, parity, stopBits;
  };
  // The rate stays B9600 in every case because baudRate is left as LineSettings has it. Formats
  // are repeated, including 8,4,2 twice in a row, so reapplying an unchanged format must also
  // succeed.
  const Case cases[] = {
      {7, 0, 0}, {6, 0, 0}, {5, 0, 0}, {8, 0, 0}, {7, 2, 0}, {7, 1, 0}, {8, 4, 2},
      {8, 4, 2}, {8, 3, 2}, {6, 4, 2}, {5, 1, 1}, {7, 2, 2}, {8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.wordLength} << " bits, parity " << int{c.parity} << ", stop bits "
                                    << int{c.stopBits});
    LineSettings settings;
    settings.wordLength = c.wordLength;
    settings.parity = c.parity;
    settings.stopBits = c.stopBits;
    std::string error;
    EXPECT_TRUE(m_backend->Configure(settings, error)) << error;
    termios tio{};
    ASSERT_EQ(::tcgetattr(m_slave, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    // Only what the pty keeps is checked: CSTOPB for any nonzero stop bits, CMSPAR for parity 3
    // and up, and no flow-control input flags.
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits != 0);
    EXPECT_EQ((tio.c_cflag & CMSPAR) != 0, c.parity >= 3);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  }
}

TEST_F(TtyBackendTest, APtyReportsItsInputLinesOn) {
  EXPECT_EQ(m_backend->ModemStatus(), std::uint32_t{kModemCts | kModemDsr | kModemDcd});
}

// Each rate outside the termios table must appear through the termios2 ioctl as kOtherSpeed in
// CBAUD with the exact rate in c_ospeed. The following 9600 must come back as the table speed
// B9600.
TEST_F(TtyBackendTest, ARateOutsideTheTableIsSetThroughTermios2) {
  for (const std::uint32_t rate : {74880u, 250000u, 12345u}) {
    LineSettings settings;
    settings.baudRate = rate;
    settings.stopBits = 2;
    std::string error;
    ASSERT_TRUE(m_backend->Configure(settings, error)) << rate << ": " << error;
    platform::KernelTermios2 kernel{};
    ASSERT_EQ(::ioctl(m_slave, platform::kGetTermios2, &kernel), 0);
    EXPECT_EQ(kernel.c_cflag & CBAUD, platform::kOtherSpeed) << rate;
    EXPECT_EQ(kernel.c_ospeed, rate);
    EXPECT_TRUE(kernel.c_cflag & CSTOPB) << rate;  // the rest of the line goes in with it
  }
  // Back to a rate of the table.
  LineSettings settings;
  settings.baudRate = 9600;
  std::string error;
  ASSERT_TRUE(m_backend->Configure(settings, error)) << error;
  termios tio{};
  ASSERT_EQ(::tcgetattr(m_slave, &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), B9600);
}

// A zero rate must be refused with "rate 0" in the reason.
TEST_F(TtyBackendTest, ARateOfZeroIsRefusedWithAReason) {
  LineSettings settings;
  settings.baudRate = 0;
  std::string error;
  EXPECT_FALSE(m_backend->Configure(settings, error));
  EXPECT_NE(error.find("rate 0"), std::string::npos);
}

TEST(TtyBackend, ClosingGivesTheLineItsOwnSettingsBack) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios own{};
  ASSERT_EQ(::tcgetattr(slave, &own), 0);
  own.c_lflag |= ICANON | ECHO | ISIG;
  own.c_iflag |= ICRNL | IXON;
  own.c_oflag |= OPOST | ONLCR;
  own.c_cflag |= CSTOPB;
  ::cfsetspeed(&own, B4800);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &own), 0);
  // Reread so the comparisons use what the kernel kept, not what was asked.
  ASSERT_EQ(::tcgetattr(slave, &own), 0);

  // Open must drive the line raw, and Close must restore every flag word and the speed the line
  // had before.
  auto backend = MakeTtyBackend(name);
  std::string error;
  ASSERT_TRUE(backend->Open(error)) << error;
  termios during{};
  ASSERT_EQ(::tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);  // driven raw meanwhile
  backend->Close();

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, own.c_lflag);
  EXPECT_EQ(after.c_iflag, own.c_iflag);
  EXPECT_EQ(after.c_oflag, own.c_oflag);
  EXPECT_EQ(after.c_cflag, own.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&own));
  ::close(master);
  ::close(slave);
}

TEST_F(TtyBackendTest, ALineWhoseFarEndIsGoneIsReportedLostOnce) {
  std::mutex lock;
  std::condition_variable reported;
  std::vector<int> errors;
  // The handler runs on the backend's watcher thread, so the vector is only touched under the
  // lock.
  m_backend->SetLostHandler([&](int error) {
    std::lock_guard guard(lock);
    errors.push_back(error);
    reported.notify_all();
  });
  // Traffic is no loss.
  ASSERT_EQ(::write(m_master, "x", 1), 1);
  ::usleep(200 * 1000);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(errors.empty());
  }
  // The far end goes, as a pulled adapter or an ended socat: EIO from then on.
  ::close(m_master);
  // Cleared so TearDown does not close the same descriptor twice.
  m_master = -1;
  std::unique_lock guard(lock);
  // Closing the master makes the slave side fail with EIO, which must be reported within ten
  // seconds.
  ASSERT_TRUE(reported.wait_for(guard, std::chrono::seconds(10), [&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], EIO);
  // Reported once, though the watcher goes on seeing it.
  reported.wait_for(guard, std::chrono::milliseconds(400), [&] { return errors.size() > 1; });
  EXPECT_EQ(errors.size(), 1u);
}

TEST(TtyBackend, AMissingDeviceFailsToOpenWithTheErrnoText) {
  auto backend = MakeTtyBackend("/nonexistent/ttyS99");
  std::string error;
  EXPECT_FALSE(backend->Open(error));
  // The error carries the system's text for the failed open.
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(ScriptedBackend, FailingOpenReportsTheScriptedReason) {
  ScriptedBackend line;
  line.FailOpen("no hardware");
  std::string error;
  EXPECT_FALSE(line.Open(error));
  EXPECT_EQ(error, "no hardware");
  EXPECT_FALSE(line.IsOpen());
}

// kTakeSome 2 takes 2 of 5 and still returns kDone, and Drain raises one transmit-ready. kStall
// returns kDone with 0 taken. kHold returns kPending with 3 bytes held, and Release(1) reports 1
// through OnTransmitDone. A second Release has nothing to finish. Transmitted then holds only the
// bytes actually taken: 1 and 2, then 3.
TEST(ScriptedBackend, TransmitModes) {
  RecordingEvents events;
  ScriptedBackend line;
  line.SetEvents(&events);
  std::string error;
  ASSERT_TRUE(line.Open(error));
  const Bytes data = {1, 2, 3, 4, 5};
  std::size_t taken = 0;

  line.SetTransmitMode(ScriptedBackend::TransmitMode::kTakeSome, 2);
  EXPECT_EQ(line.Transmit(data.data(), data.size(), taken), TransmitResult::kDone);
  EXPECT_EQ(taken, 2u);
  line.Drain();
  EXPECT_EQ(events.m_transmitReady, 1);

  line.SetTransmitMode(ScriptedBackend::TransmitMode::kStall);
  EXPECT_EQ(line.Transmit(data.data() + 2, 3, taken), TransmitResult::kDone);
  EXPECT_EQ(taken, 0u);

  line.SetTransmitMode(ScriptedBackend::TransmitMode::kHold);
  EXPECT_EQ(line.Transmit(data.data() + 2, 3, taken), TransmitResult::kPending);
  EXPECT_TRUE(line.IsHolding());
  EXPECT_EQ(line.TransmitBacklog(), 3u);
  EXPECT_TRUE(line.Release(1));
  EXPECT_EQ(events.m_lastDone, 1u);
  EXPECT_FALSE(line.Release());
  EXPECT_EQ(line.Transmitted(), (Bytes{1, 2, 3}));
}

TEST(ScriptedBackend, InjectedInputReachesTheDriver) {
  RecordingEvents events;
  ScriptedBackend line;
  line.SetEvents(&events);
  std::string error;
  ASSERT_TRUE(line.Open(error));
  // Two injected bytes raise one receive event. The modem inputs and the line event come back
  // exactly as injected.
  line.InjectReceive({7, 8});
  line.SetModemInputs(kModemCts | kModemRing);
  line.InjectLineEvent(kLineParityError);
  EXPECT_EQ(events.m_received, 1);
  EXPECT_EQ(ReceiveAll(line), (Bytes{7, 8}));
  EXPECT_EQ(line.ModemStatus(), std::uint32_t{kModemCts | kModemRing});
  EXPECT_EQ(events.m_lineEvents, std::uint32_t{kLineParityError});
}

}  // namespace
}  // namespace serial
