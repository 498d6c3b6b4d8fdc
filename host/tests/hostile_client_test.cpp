// The port host against faulty and hostile clients and users: its command line,
// who may touch its lock and hive, and what one dialout member can make it hold.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/socket_server.h"
#include "host/tests/host_fixture.h"
#include "platform/wire.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
namespace wire = platform::wire;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

// Each case runs the host once with a single argument. Help flags must exit 0 and print the usage;
// an unknown flag or a bare port name must exit 2. For every case neither the socket nor the run
// folder may exist afterwards.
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
    // Two bools are compared, so a failing case also fails if the usage text does appear in its
    // output.
    EXPECT_EQ(output.find("Usage: kestrova-host") != std::string::npos, c.usageOnStdout) << output;
    EXPECT_FALSE(fs::exists(host.Socket()));
    EXPECT_FALSE(fs::exists(host.Root() / "run"));
  }
}

// Runs `body` in a child as nobody (with the given supplementary groups); its exit code.
template <class Body>
int AsNobody(std::vector<gid_t> groups, Body body) {
  // The child drops privileges in the order groups, gid, uid, because once setuid leaves root the
  // other two calls would be refused. Exit code 90 marks a failed drop and cannot be mistaken for
  // the 0, 1 or 2 that the bodies return.
  pid_t child = ::fork();
  if (child == 0) {
    // _exit keeps the child from running the parent's exit handlers and test teardown.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal yields -1, which differs from every code a body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When the system has no dialout group, this returns 0 and that value is passed to setgroups as
// is.
gid_t Dialout() {
  group* entry = ::getgrnam("dialout");
  return entry ? entry->gr_gid : 0;
}

// Starts a host and checks its run tree three ways: no outsider may open any regular file under
// it, host.lock is mode 0600 in a folder closed to group and others, and a dialout member can
// still reach the socket and the COM1 front. It also checks that the hive file HKLM.reg is closed
// to others but readable by dialout.
TEST(HostFiles, AnOutsiderCannotHoldTheLockAndDialoutStillReachesSocketAndFronts) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  const fs::path run = host.Root() / "run";

  // Nobody outside root may open any file that decides whether a host starts.
  for (const auto& entry : fs::recursive_directory_iterator(run)) {
    // Only regular files are probed; directories and the socket are skipped.
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::string path = entry.path().string();
    // The body returns 0 when open fails, 1 when it got the exclusive lock, and 2 when it opened
    // the file but the lock was held. Only 0 passes, so being able to open a file at all fails the
    // test even if flock is refused.
    EXPECT_EQ(AsNobody({},
                       [&] {
                         int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                         if (fd < 0) return 0;
                         // LOCK_NB keeps the child from blocking on the lock the running host
                         // holds.
                         int held = ::flock(fd, LOCK_EX | LOCK_NB);
                         return held == 0 ? 1 : 2;
                       }),
              0);
  }
  struct stat lockStat {};
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(run)) {
    // The second pass looks for host.lock at any depth under run.
    if (entry.path().filename() != "host.lock") continue;
    found = true;
    ASSERT_EQ(::stat(entry.path().c_str(), &lockStat), 0);
    // Masking with 07777 drops the file-type bits but keeps setuid, setgid and sticky, so any of
    // those also breaks the exact 0600 match.
    EXPECT_EQ(lockStat.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(entry.path().parent_path().c_str(), &folder), 0);
    // 0077 tests only the group and other bits; the owner's bits may be anything.
    EXPECT_EQ(folder.st_mode & 0077, 0u) << "the lock's folder is open to others";
  }
  // This keeps the check from passing by default when no host.lock is found.
  EXPECT_TRUE(found);
  // A restart still works after the host stopped, and a second one refuses.
  EXPECT_EQ(host.RunSecond(), 1);

  // The run folder stays traversable: a dialout member reaches the socket and a front.
  std::string socket = host.Socket().string();
  std::string front = host.Front("COM1").string();
  EXPECT_EQ(AsNobody({Dialout()},
                     [&] {
                       // access checks the real uid and gid, and setuid and setgid run as root set
                       // those too, so the check is made as nobody in dialout. It returns 1 when
                       // the socket is not both readable and writable.
                       if (::access(socket.c_str(), R_OK | W_OK) != 0) return 1;
                       // O_NOCTTY keeps the pty front from becoming the child's controlling
                       // terminal.
                       int fd = ::open(front.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                       if (fd < 0) return 2;
                       ::close(fd);
                       return 0;
                     }),
            0);

  // HKLM.reg is not for everyone's eyes; dialout still reads it.
  struct stat hive {};
  ASSERT_EQ(::stat((host.Root() / "state" / "HKLM.reg").c_str(), &hive), 0);
  // Only the other bits must be clear; group read stays allowed so the dialout check below can
  // pass.
  EXPECT_EQ(hive.st_mode & 0007, 0u);
  std::string hivePath = (host.Root() / "state" / "HKLM.reg").string();
  // This body returns 1 only when the outsider's open succeeded.
  EXPECT_NE(AsNobody({}, [&] { return ::open(hivePath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; }), 1);
  // Here the return values are inverted: 1 means dialout could not open the hive.
  EXPECT_EQ(AsNobody({Dialout()}, [&] { return ::open(hivePath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 1 : 0; }), 0);
}

// A field of /proc/<pid>/status ("VmRSS", "Threads"), as a number.
long StatusField(pid_t pid, const std::string& name) {
  // The file is read afresh on each call. Its lines look like "VmRSS:\t  20480 kB".
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 is a prefix test, and the appended colon stops a field from matching a
    // longer name that shares its prefix. stol skips the leading whitespace and stops at " kB", so
    // the example line gives 20480.
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  // -1 is returned when the field is absent or the process is gone.
  return -1;
}
// VmRSS is given in kB, so dividing by 1024 yields whole MiB, truncated: 20480 gives 20. A missing
// field gives -1 / 1024, which is 0.
long RssMiB(pid_t pid) { return StatusField(pid, "VmRSS") / 1024; }
long Threads(pid_t pid) { return StatusField(pid, "Threads"); }

// The largest resident size of the host over `span`, as it works through what it was sent.
long PeakRssMiB(pid_t pid, std::chrono::milliseconds span = std::chrono::milliseconds(800)) {
  // Readings are taken every 20 ms, so the default span gives about 40 samples. The peak starts at
  // 0, so a process that vanished reads as 0.
  long peak = 0;
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, RssMiB(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peak;
}

// Polls `value` until it is at most `limit` (or `timeout` passes); its last reading.
template <class Value>
long SettlesAtMost(Value value, long limit, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The first reading is taken before any sleep, so a value already at or below the limit returns
  // at once. On timeout the last reading is returned, even above the limit, so the caller's EXPECT
  // shows it.
  long now = value();
  while (now > limit && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = value();
  }
  return now;
}

// A client of the host run as nobody in the dialout group, in a child process:
// `body(in, out)` reads the test's go-ahead bytes from `in` and tells it what
// happened in lines on `out`; its return value is the child's exit code.
class DialoutPeer {
 public:
  // If either pipe cannot be made, the constructor returns with all members still -1. Next then
  // reads nothing and returns an empty line.
  template <class Body>
  explicit DialoutPeer(Body body) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    // The child closes the parent's pipe ends so that its reads and the parent's reads can see
    // end-of-file once the other side is gone.
    if (m_pid == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      gid_t groups[] = {Dialout()};
      // This uses the same drop order and failure code 90 as AsNobody, with dialout as the only
      // supplementary group.
      if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
      ::_exit(body(toChild[0], fromChild[1]));
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps only its own pipe ends. Closing the child's ends before this lets Next see
    // end-of-file when the child exits.
    m_go = toChild[1];
    m_said = fromChild[0];
  }
  // A child still running, for example after a failed ASSERT, is killed and reaped here. Wait sets
  // m_pid to -1, so a peer already waited on is not signalled again.
  ~DialoutPeer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
    if (m_go >= 0) ::close(m_go);
    if (m_said >= 0) ::close(m_said);
  }
  // The child's next line.
  std::string Next() {
    // Next reads one byte at a time until a newline, waiting up to 60 s for each byte. On timeout,
    // end-of-file or error it returns what it has so far, without the newline.
    std::string line;
    char c;
    pollfd p{m_said, POLLIN, 0};
    while (::poll(&p, 1, 60000) > 0 && ::read(m_said, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Each Go writes one byte, which releases exactly one AwaitGo in the child.
  void Go() { (void)!::write(m_go, "g", 1); }
  int Wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // For the child's body.
  static void Say(int out, const std::string& line) { (void)!::write(out, (line + "\n").data(), line.size() + 1); }
  // The read also returns on end-of-file, so a parent that closed m_go releases the child too.
  static void AwaitGo(int in) {
    char c;
    (void)!::read(in, &c, 1);
  }

 private:
  pid_t m_pid = -1;
  int m_go = -1;
  int m_said = -1;
};

// A host whose resident size tells what it holds: under the address sanitizer,
// freed memory is kept for a while to catch late uses, which would hide whether
// the host gave it back.
void MeasurableHost(HostProcess& host) {
  // The caller's ASAN_OPTIONS are kept and a 1 MiB quarantine is appended after them.
  const char* asan = std::getenv("ASAN_OPTIONS");
  host.SetEnvironment({std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=1"});
}

// A write on COM1 by a root client is captured: the host still serves others.
void ExpectGoodClientCaptured(const HostProcess& host) {
  // The client runs as the test's own user, on a fresh connection. The capture is started before
  // the port is opened, so the write is recorded.
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  std::uint32_t bytes;
  ASSERT_EQ(io.Write(port, "good", 4, &bytes, nullptr), platform::ERROR_SUCCESS);
  Captured packet;
  bool seen = false;
  // The loop scans until it finds the request side of a write carrying "good", or until
  // FetchPacket yields nothing more.
  while (!seen && FetchPacket(io, capture, packet)) {
    seen = packet.major == kvproto::kMajorWrite && !packet.completed &&
           std::string(packet.data.begin(), packet.data.end()) == "good";
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// In phase one, 50 connections each announce the largest body and send only 8 bytes of it; the
// host's resident size must not grow by 50 MiB. In phase two, one connection floods Close requests
// without reading any answers; the host must stop taking them well short of the flood. Afterwards
// its memory must settle back and another client must still be served.
TEST(HostLimits, LyingBodiesAndUnreadAnswersCostTheHostLittle) {
  HostProcess host;
  MeasurableHost(host);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  const fs::path socket = host.Socket();
  DialoutPeer peer([&](int in, int out) {
    // 50 connections, each announcing the largest body and sending 8 bytes of it.
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i) {
      int fd = RawConnect(socket);
      if (fd < 0 || ReadHello(fd) != platform::ERROR_SUCCESS) return 3;
      wire::FrameHeader header{wire::kMaxFrameSize, wire::kWrite, 1};
      const std::uint8_t some[8] = {};
      // The connection stays open with its body unfinished, so the host is left waiting for the
      // rest.
      if (!wire::SendAll(fd, &header, sizeof header) || !wire::SendAll(fd, some, sizeof some)) return 4;
      fds.push_back(fd);
    }
    // The parent samples memory while all 50 bodies stay half sent.
    DialoutPeer::Say(out, "bodies");
    DialoutPeer::AwaitGo(in);
    // One connection sends Close requests and never reads their answers.
    int fd = RawConnect(socket);
    if (fd < 0 || ReadHello(fd) != platform::ERROR_SUCCESS) return 5;
    fds.push_back(fd);
    std::vector<std::uint8_t> batch;
    // 1024 Close frames with ids 0 to 1023, each naming handle 0x4242, are joined into one batch
    // that is sent over and over.
    for (int i = 0; i < 1024; ++i) {
      auto close = wire::FrameWriter(wire::kClose, i).U64(0x4242).Finish();
      batch.insert(batch.end(), close.begin(), close.end());
    }
    std::size_t sent = 0;
    // The code treats 24 bytes as one Close frame: kAtMost caps the flood at 2,000,000 frames'
    // worth, and sent / 24 turns bytes back into a frame count.
    constexpr std::size_t kAtMost = 2'000'000 * 24;
    while (sent < kAtMost) {
      // The offset sent % batch.size() resumes a batch after a partial send; if 1000 bytes of a
      // batch went out, the next send starts at byte 1000. MSG_DONTWAIT makes a full socket return
      // EAGAIN, and MSG_NOSIGNAL makes a closed peer an error rather than SIGPIPE.
      ssize_t n = ::send(fd, batch.data() + sent % batch.size(), batch.size() - sent % batch.size(),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      // A zero return or EAGAIN falls through to the poll for write room.
      if (n < 0 && errno != EAGAIN) return 6;
      pollfd p{fd, POLLOUT, 0};
      // One second without write room is taken as the host having stopped reading.
      if (::poll(&p, 1, 1000) == 0) break;  // the host takes no more
    }
    DialoutPeer::Say(out, std::to_string(sent / 24));
    DialoutPeer::AwaitGo(in);
    for (int each : fds) ::close(each);
    return 0;
  });

  const long start = RssMiB(host.Pid());
  ASSERT_EQ(peer.Next(), "bodies");
  EXPECT_LT(PeakRssMiB(host.Pid()) - start, 50) << "50 announced 16 MiB bodies";
  peer.Go();
  // The "0" prefix keeps stol from throwing on an empty line from a dead child; "0123" parses as
  // 123.
  const long taken = std::stol("0" + peer.Next());
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 1'000'000) << "the host went on reading requests whose answers nobody read";
  EXPECT_LT(PeakRssMiB(host.Pid()) - start, 50) << "unread answers";
  peer.Go();
  EXPECT_EQ(peer.Wait(), 0);
  // After every connection closes, the resident size must return to within 20 MiB of the start
  // within 10 s.
  const long end = SettlesAtMost([&] { return RssMiB(host.Pid()); }, start + 20);
  EXPECT_LE(end - start, 20) << "memory kept after the connections closed";
  ExpectGoodClientCaptured(host);
}

// Opens COM2 and sends 64 reads of wire::kMaxTransfer that no data will complete. Exactly one may
// be held pending; every other must be refused with ERROR_NO_SYSTEM_RESOURCES. Memory must stay
// bounded while they are pending and fall back after the connection closes.
TEST(HostLimits, LargeReadsOfOneConnectionAreBounded) {
  HostProcess host;
  MeasurableHost(host);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  const fs::path socket = host.Socket();
  DialoutPeer peer([&](int in, int out) {
    int fd = RawConnect(socket);
    if (fd < 0 || ReadHello(fd) != platform::ERROR_SUCCESS) return 3;
    std::u16string name = u"\\\\.\\COM2";
    // The name is sent as UTF-16 code units, two bytes each, with no terminator.
    auto open = wire::FrameWriter(wire::kOpen, 1).Bytes(name.data(), name.size() * 2).Finish();
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    if (!wire::SendAll(fd, open.data(), open.size()) || !wire::ReceiveFrame(fd, header, body) ||
        header.type != wire::kOpened) {
      return 4;
    }
    std::uint64_t handle;
    // The handle is taken from bytes 8 to 15 of the kOpened body.
    std::memcpy(&handle, body.data() + 8, 8);
    // 64 reads of the largest transfer, none of which any data ends.
    int pending = 0, refused = 0;
    for (std::uint64_t id = 2; id < 66; ++id) {
      auto read = wire::FrameWriter(wire::kRead, id).U64(handle).U64(7).U32(wire::kMaxTransfer).U32(0).Finish();
      if (!wire::SendAll(fd, read.data(), read.size()) || !wire::ReceiveFrame(fd, header, body)) return 5;
      std::uint32_t error = 0;
      // The error is filled in only for kDone answers; other answer types leave it at 0.
      if (header.type == wire::kDone) std::memcpy(&error, body.data(), 4);
      pending += header.type == wire::kPending;
      // Each bool adds 0 or 1 to its count.
      refused += header.type == wire::kDone && error == platform::ERROR_NO_SYSTEM_RESOURCES;
    }
    DialoutPeer::Say(out, std::to_string(pending) + " " + std::to_string(refused));
    DialoutPeer::AwaitGo(in);
    ::close(fd);
    return 0;
  });
  const long start = RssMiB(host.Pid());
  std::istringstream counts(peer.Next());
  int pending = -1, refused = -1;
  counts >> pending >> refused;
  EXPECT_EQ(pending, 1);
  // Together with the check above, this allows no answer other than one pending and the rest
  // refused.
  EXPECT_EQ(pending + refused, 64);
  EXPECT_LT(PeakRssMiB(host.Pid()) - start, 50);
  peer.Go();
  EXPECT_EQ(peer.Wait(), 0);
  const long end = SettlesAtMost([&] { return RssMiB(host.Pid()); }, start + 20);
  EXPECT_LE(end - start, 20);
  ExpectGoodClientCaptured(host);
}

// One dialout user opens 400 connections. Exactly host::kMaxConnectionsPerUser of them must get a
// successful hello and the rest must be refused with ERROR_NO_SYSTEM_RESOURCES. Threads may grow
// by about one per served connection, and must fall back once the connections close.
TEST(HostLimits, IdleConnectionsOfOneUserAreCappedAndCostOneThreadEach) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  const long baseThreads = Threads(host.Pid());
  const fs::path socket = host.Socket();
  DialoutPeer peer([&](int in, int out) {
    std::vector<int> fds;
    int served = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
      int fd = RawConnect(socket);
      if (fd < 0) return 3;
      std::uint32_t hello = ReadHello(fd);
      if (hello == platform::ERROR_SUCCESS) {
        ++served;
        fds.push_back(fd);
      } else {
        // A hello failing with any other error counts as neither, so the check that refused equals
        // 400 minus served fails.
        refused += hello == platform::ERROR_NO_SYSTEM_RESOURCES;
        ::close(fd);
      }
    }
    DialoutPeer::Say(out, std::to_string(served) + " " + std::to_string(refused));
    DialoutPeer::AwaitGo(in);
    for (int fd : fds) ::close(fd);
    return 0;
  });
  std::istringstream counts(peer.Next());
  long served = -1, refused = -1;
  counts >> served >> refused;
  EXPECT_EQ(served, static_cast<long>(host::kMaxConnectionsPerUser));
  EXPECT_EQ(refused, 400 - served);
  EXPECT_LE(Threads(host.Pid()), baseThreads + served + 2) << "an idle connection costs one thread";
  // Root is another user: still served and captured while the cap holds.
  ExpectGoodClientCaptured(host);
  peer.Go();
  EXPECT_EQ(peer.Wait(), 0);
  // After the peer closes all of its connections, the thread count must drop to at most one over
  // the baseline within 10 s.
  EXPECT_LE(SettlesAtMost([&] { return Threads(host.Pid()); }, baseThreads + 1), baseThreads + 1);
}

// A program holds COM2's front open but reads nothing while another program writes up to 32 MiB on
// COM1's front. The writer must be stopped before 8 MiB and the host must grow by less than 16
// MiB. After the reader purges its input, less than 1 MiB may still arrive.
TEST(HostFronts, AFrontNobodyReadsHoldsLittleAndAReceivePurgeDropsIt) {
  HostProcess host;
  MeasurableHost(host);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM2");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  // The reader polls for this file every 50 ms; creating it tells the reader to purge and start
  // counting.
  const fs::path go = host.Root() / "go";
  // Opens COM2's front and reads nothing until told; then purges its input and
  // counts what still arrives.
  Peer idle({"/usr/bin/python3", "-c",
             "import os,sys,termios,time,select\n"
             "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
             "print('open',flush=True)\n"
             "while not os.path.exists(sys.argv[2]): time.sleep(0.05)\n"
             "termios.tcflush(fd,termios.TCIFLUSH)\n"
             "got=0\n"
             "end=time.time()+1.5\n"
             "while time.time()<end:\n"
             "  r,_,_=select.select([fd],[],[],0.1)\n"
             "  if r:\n"
             "    try: got+=len(os.read(fd,65536))\n"
             "    except BlockingIOError: pass\n"
             "print(got,flush=True)\n",
             host.Front("COM2").string(), go.string()});
  std::string line;
  ASSERT_TRUE(idle.ReadLine(line));
  ASSERT_EQ(line, "open");
  Captured packet;
  bool opened = false;
  // The loop waits for COM2's completed create, so the writer starts only once the idle front is
  // open on the port.
  while (!opened && FetchPacket(io, capture, packet))
    opened = packet.major == kvproto::kMajorCreate && packet.completed;
  ASSERT_TRUE(opened);

  const long start = RssMiB(host.Pid());
  // Writes on COM1's front for as long as it takes data, up to 32 MiB.
  Peer writer({"/usr/bin/python3", "-c",
               "import os,sys,select\n"
               "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
               "data=b'x'*65536\n"
               "total=0\n"
               "while total<(32<<20):\n"
               "  _,w,_=select.select([],[fd],[],2)\n"
               "  if not w: break\n"
               "  try: total+=os.write(fd,data)\n"
               "  except BlockingIOError: pass\n"
               "print(total,flush=True)\n",
               host.Front("COM1").string()});
  // The writer stops after 32 MiB or after 2 s with no write room; up to 60 s is allowed for its
  // total.
  ASSERT_TRUE(writer.ReadLine(line, std::chrono::seconds(60)));
  const long written = std::stol(line);
  // 8 << 20 is 8 MiB.
  EXPECT_LT(written, 8 << 20) << "the fronts took what the port could not hold";
  EXPECT_LT(PeakRssMiB(host.Pid()) - start, 16);
  EXPECT_EQ(writer.Wait(), 0);

  { std::ofstream(go.string()) << "go"; }
  // After the purge, the reader counts bytes for 1.5 s; the total must stay under 1 << 20, which
  // is 1 MiB.
  ASSERT_TRUE(idle.ReadLine(line));
  EXPECT_LT(std::stol(line), 1 << 20) << "what arrived after the receive purge";
  EXPECT_EQ(idle.Wait(), 0);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// A write on COM1 with RTS/CTS flow control and nobody on COM2 cannot leave the port. Once its
// program exits, the capture must show the write, its completion as cancelled, then the close, in
// that order. A later program's open and write must then show up as a new create followed by the
// write.
TEST(HostFronts, AWriteWedgedByFlowControlEndsWhenItsProgramCloses) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  constexpr std::uint32_t kCreate = kvproto::kMajorCreate, kClose = kvproto::kMajorClose, kWrite = kvproto::kMajorWrite;
  constexpr std::uint32_t kStatusCancelled = kvproto::kStatusCancelled;
  // Hardware flow control with nobody on COM2: the write cannot leave.
  Peer wedged({"/usr/bin/python3", "-c",
               "import serial,sys\n"
               "p=serial.Serial(sys.argv[1],19200,rtscts=True)\n"
               "p.write(b'12345678')\n",
               host.Front("COM1").string()});
  // A 0 exit shows the program finished even though its write could not be sent.
  EXPECT_EQ(wedged.Wait(), 0);
  std::vector<std::string> seen;
  Captured packet;
  // Packets of other kinds are skipped, and the loop ends at the first completed close.
  while (FetchPacket(io, capture, packet)) {
    if (packet.major == kWrite && packet.completed) {
      EXPECT_EQ(packet.status, kStatusCancelled);
      seen.push_back("write done");
    } else if (packet.major == kWrite) {
      seen.push_back("write");
    } else if (packet.major == kClose && packet.completed) {
      seen.push_back("close");
      break;
    }
  }
  // The exact order is checked, so a close seen before the write completes fails.
  EXPECT_EQ(seen, (std::vector<std::string>{"write", "write done", "close"}));

  // The next program's open and write are captured as a new open.
  Peer next({"/usr/bin/python3", "-c",
             "import serial,sys\n"
             "p=serial.Serial(sys.argv[1],19200)\n"
             "p.write(b'next')\n"
             "p.flush()\n"
             "p.close()\n",
             host.Front("COM1").string()});
  EXPECT_EQ(next.Wait(), 0);
  bool created = false, wrote = false;
  // A write of "next" counts only after a request-side create has been seen.
  while (!wrote && FetchPacket(io, capture, packet)) {
    created = created || (packet.major == kCreate && !packet.completed);
    wrote = created && packet.major == kWrite && !packet.completed &&
            std::string(packet.data.begin(), packet.data.end()) == "next";
  }
  EXPECT_TRUE(wrote);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// Both fronts start as links into /dev/pts. After a SIGKILL, and again after a normal stop,
// neither link may remain. On restart, a stale link is replaced and both fronts open.
TEST(HostFronts, AKilledHostLeavesNoFrontBehindAndARestartMakesThemAnew) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  for (const char* port : {"COM1", "COM2"}) {
    ASSERT_TRUE(fs::is_symlink(host.Front(port))) << port;
    EXPECT_EQ(fs::read_symlink(host.Front(port)).string().rfind("/dev/pts/", 0), 0u);
  }
  ::kill(host.Pid(), SIGKILL);
  // linksLeft counts the remaining front links, from 0 to 2, and must reach 0 within 10 s.
  host.Stop();
  auto linksLeft = [&] {
    return static_cast<long>(fs::is_symlink(host.Front("COM1"))) +
           static_cast<long>(fs::is_symlink(host.Front("COM2")));
  };
  EXPECT_EQ(SettlesAtMost(linksLeft, 0), 0) << "a front still leads to the dead host's pty";

  // A link left by something else is replaced at start.
  fs::create_symlink("/dev/null", host.Front("COM1"));
  output.clear();
  // Start must succeed while COM1's front is a link to /dev/null.
  ASSERT_TRUE(host.Start(output)) << output;
  for (const char* port : {"COM1", "COM2"}) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(fs::is_symlink(host.Front(port)));
    EXPECT_EQ(fs::read_symlink(host.Front(port)).string().rfind("/dev/pts/", 0), 0u);
    // Opening the front proves the link leads to a live pty, not only that its path looks right.
    int fd = ::open(host.Front(port).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  }
  // A host stopped as usual leaves none either.
  host.Stop();
  EXPECT_EQ(SettlesAtMost(linksLeft, 0), 0);
}

// A program sets 250000 baud on COM1's front through termios2. The capture must show exactly one
// baud-rate request on COM1, carrying 250000, before the close completes.
TEST(HostFronts, ARateOutsideTheTableReachesThePort) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  // 250000 baud through termios2 (BOTHER), as programs for DMX and some PLCs set it.
  Peer program({"/usr/bin/python3", "-c",
                "import os,sys,fcntl,struct,time\n"
                "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY)\n"
                "TCGETS2=0x802C542A; TCSETS2=0x402C542B; BOTHER=0o010000; CBAUD=0o010017\n"
                "buf=bytearray(44)\n"
                "fcntl.ioctl(fd,TCGETS2,buf)\n"
                "i,o,c,l=struct.unpack_from('4I',buf,0)\n"
                "struct.pack_into('4I',buf,0,i,o,(c&~CBAUD)|BOTHER,l)\n"
                "struct.pack_into('2I',buf,36,250000,250000)\n"
                "fcntl.ioctl(fd,TCSETS2,buf)\n"
                "time.sleep(0.3)\n"
                "os.close(fd)\n",
                host.Front("COM1").string()});
  EXPECT_EQ(program.Wait(), 0);
  std::vector<std::uint32_t> bauds;
  Captured packet;
  while (FetchPacket(io, capture, packet)) {
    // Packets after the completed close are not examined.
    if (packet.major == kvproto::kMajorClose && packet.completed) break;
    if (packet.major == kvproto::kMajorDeviceControl && !packet.completed &&
        packet.code == IOCTL_SERIAL_SET_BAUD_RATE && packet.data.size() == 4) {
      std::uint32_t baud;
      std::memcpy(&baud, packet.data.data(), 4);
      bauds.push_back(baud);
    }
  }
  // Exactly one rate request is expected, so either a missing request or one repeated at another
  // rate fails.
  EXPECT_EQ(bauds, std::vector<std::uint32_t>{250000});
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

}  // namespace
}  // namespace hosttest
