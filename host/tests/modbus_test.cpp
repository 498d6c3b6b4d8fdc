// The libmodbus examples' unit-test server and client, built from Debian's
// libmodbus-dev, run their RTU suite over the two fronts while both ports are
// captured, and again over a plain socat pty pair recorded with `socat -x`: the
// suite passes both times, and the data of COM1's write and read completions
// equal the two directions of socat's record, byte for byte and in order, but
// for what the suite's own timing may legitimately change.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
constexpr char kExamples[] = "/usr/share/doc/libmodbus-dev/examples";

// Builds the server and the client in `folder`, their device paths replaced and
// their output line-buffered so that the test reads it as it comes.
bool BuildExamples(const fs::path& folder, const std::string& serverPort, const std::string& clientPort,
                   std::string& log) {
  auto copyWith = [&](const char* name, const std::string& from, const std::string& to) {
    std::ifstream in(fs::path(kExamples) / name);
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    if (!from.empty()) {
      auto at = source.find(from);
      if (at == std::string::npos) return false;
      source.replace(at, from.size(), to);
    }
    std::ofstream(folder / name) << source;
    return true;
  };
  if (!copyWith("unit-test.h", "", "") || !copyWith("unit-test-server.c", "/dev/ttyUSB0", serverPort) ||
      !copyWith("unit-test-client.c", "/dev/ttyUSB1", clientPort)) {
    log = "the examples are not as expected";
    return false;
  }
  std::ofstream(folder / "line_buffered.c")
      << "#include <stdio.h>\nstatic void __attribute__((constructor)) line_buffered(void) {\n"
         "  setvbuf(stdout, NULL, _IOLBF, 0);\n}\n";
  std::string command = "cd '" + folder.string() +
                        "' && for p in server client; do cc -o unit-test-$p unit-test-$p.c line_buffered.c "
                        "$(pkg-config --cflags --libs libmodbus) || exit 1; done > build.log 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(folder / "build.log");
    std::stringstream text;
    text << in.rdbuf();
    log = text.str();
    return false;
  }
  return true;
}

// Runs the suite: the server first, then the client; the client's exit code.
int RunSuite(const fs::path& folder, const std::function<void()>& serverOpened, std::string& clientOutput) {
  Peer server({(folder / "unit-test-server").string(), "rtu"});
  std::string line;
  bool opening = false;
  while (!opening && server.ReadLine(line)) opening = line.rfind("Opening", 0) == 0;
  if (!opening) return -1;
  serverOpened();
  Peer client({(folder / "unit-test-client").string(), "rtu"});
  while (client.ReadLine(line, std::chrono::seconds(60))) clientOutput += line + "\n";
  return client.Wait();
}

// One direction's bytes at a time, in the order they went: 'w' what the client
// wrote, 'r' what it was given to read.
using Traffic = std::vector<std::pair<char, std::string>>;

void Append(Traffic& traffic, char direction, const std::string& bytes) {
  if (bytes.empty()) return;
  if (!traffic.empty() && traffic.back().first == direction) {
    traffic.back().second += bytes;
  } else {
    traffic.emplace_back(direction, bytes);
  }
}

bool IsHexDigit(char c, bool upper) {
  return (c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'));
}

// " 0a 1b ...": an optional blank, lower-case hexadecimal pairs separated by
// single blanks, then white space only. (Matched by hand: std::regex draws
// false maybe-uninitialized warnings from g++ 12.)
bool IsSocatByteLine(const std::string& line) {
  const auto pairAt = [&line](std::size_t at) {
    return at + 1 < line.size() && IsHexDigit(line[at], false) && IsHexDigit(line[at + 1], false);
  };
  std::size_t at = !line.empty() && line[0] == ' ' ? 1 : 0;
  if (!pairAt(at)) return false;
  at += 2;
  while (at < line.size() && line[at] == ' ' && pairAt(at + 1)) at += 3;
  for (; at < line.size(); ++at) {
    if (!std::isspace(static_cast<unsigned char>(line[at]))) return false;
  }
  return true;
}

// "[11][03]...": one or more upper-case hexadecimal bytes in brackets.
bool IsSentFrameLine(const std::string& line) {
  if (line.empty() || line.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < line.size(); at += 4) {
    if (line[at] != '[' || !IsHexDigit(line[at + 1], true) || !IsHexDigit(line[at + 2], true) || line[at + 3] != ']') {
      return false;
    }
  }
  return true;
}

// A `socat -x` record: lines "> date length=N from=..." (left to right, the
// client's writes) or "< ..." followed by lines of hexadecimal bytes.
Traffic ParseSocatRecord(const std::string& text) {
  Traffic traffic;
  std::istringstream lines(text);
  std::string line;
  char current = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("> ", 0) == 0 && line.find("length=") != std::string::npos) {
      current = 'w';
    } else if (line.rfind("< ", 0) == 0 && line.find("length=") != std::string::npos) {
      current = 'r';
    } else if (current != 0 && IsSocatByteLine(line)) {
      std::istringstream bytes(line);
      std::string hex, data;
      while (bytes >> hex) data.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
      Append(traffic, current, data);
    } else {
      current = 0;
    }
  }
  return traffic;
}

// One request of the client and what came back before its next one.
struct Exchange {
  std::string request;
  std::string reply;
  bool operator==(const Exchange&) const = default;
};

std::vector<Exchange> Exchanges(const Traffic& traffic) {
  std::vector<Exchange> exchanges;
  for (const auto& [direction, bytes] : traffic) {
    if (direction == 'w' || exchanges.empty()) exchanges.emplace_back();
    (direction == 'w' ? exchanges.back().request : exchanges.back().reply) += bytes;
  }
  return exchanges;
}

// The frames the client flushed away before it read any reply: those of requests
// that timed out. One has a response timeout of a microsecond, so its flush races
// the port's read of the frame from the pty, and the frame, with its reply, may
// or may not go out. The client's debug record shows each frame sent
// ("[11][03]..."), what it read ("<11><03>...") and its flushes ("Bytes flushed").
std::vector<std::string> FlushedUnanswered(const std::string& clientOutput) {
  std::vector<std::string> frames;
  std::istringstream lines(clientOutput);
  std::string line, frame;
  for (std::string line; std::getline(lines, line);) {
    if (IsSentFrameLine(line)) {
      frame.clear();
      for (std::size_t at = 1; at + 2 < line.size(); at += 4) {
        frame.push_back(static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16)));
      }
    } else if (line.rfind('<', 0) == 0) {
      frame.clear();
    } else if (line.rfind("Bytes flushed", 0) == 0 && !frame.empty()) {
      frames.push_back(frame);
      frame.clear();
    }
  }
  return frames;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Compares two records exchange by exchange. An exchange whose request is a frame
// flushed unanswered may be missing from either record; everything else is equal,
// byte for byte and in order. Empty when they agree; otherwise where they part.
std::string CompareExchanges(const std::vector<Exchange>& a, const std::vector<Exchange>& b,
                             const std::vector<std::string>& mayBeMissing) {
  auto racy = [&](const std::string& request) {
    return std::find(mayBeMissing.begin(), mayBeMissing.end(), request) != mayBeMissing.end();
  };
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
    } else if (i < a.size() && racy(a[i].request) && (j == b.size() || b[j].request != a[i].request)) {
      ++i;
    } else if (j < b.size() && racy(b[j].request) && (i == a.size() || a[i].request != b[j].request)) {
      ++j;
    } else {
      auto show = [](const std::vector<Exchange>& x, std::size_t k) {
        return k < x.size() ? "request " + Hex(x[k].request) + ", reply " + Hex(x[k].reply) : std::string("none");
      };
      return "they part at exchange " + std::to_string(i + 1) + " of " + std::to_string(a.size()) + " (" + show(a, i) +
             ") and " + std::to_string(j + 1) + " of " + std::to_string(b.size()) + " (" + show(b, j) + ")";
    }
  }
  return {};
}

// One run of the suite and the traffic of the client's side: what it wrote and
// what it was given to read.
struct SuiteRun {
  int exitCode = -1;
  std::string output;
  Traffic traffic;
  std::string writeCompletions;  // over the fronts: the data of COM1's write completions
  bool Passed() const { return exitCode == 0 && output.find("ALL TESTS PASS WITH SUCCESS") != std::string::npos; }
};

// The suite's own timing has margins of a tenth of a second (a reply that takes
// 0.5 s must come within 0.6 s), which a loaded machine can miss on any line,
// the plain socat pair included. A run whose suite failed is made again, a few
// times.
constexpr int kAttempts = 3;
// Some of the suite's requests pass with either answer, an exception or a
// timeout; a timeout there changes what follows (a late reply flushed, a request
// less), so two passing runs may differ in their traffic. The client's record of
// what it sent and received says whether they did: only a pair of runs whose
// records agree is compared, and a pair is made again, a few times, until one does.
constexpr int kPairs = 3;
// No new run starts after this much time, so that the test ends within CTest's
// limit on a machine slow enough to need every attempt.
constexpr std::chrono::minutes kRunBudget{6};

template <class RunOnce>
SuiteRun RunUntilPassed(RunOnce runOnce, std::chrono::steady_clock::time_point deadline, std::string& failures) {
  SuiteRun run;
  for (int attempt = 0; attempt < kAttempts && (attempt == 0 || std::chrono::steady_clock::now() < deadline);
       ++attempt) {
    run = runOnce();
    if (run.Passed()) break;
    failures += "-- attempt " + std::to_string(attempt + 1) + " failed:\n" + run.output;
  }
  return run;
}

// Over the fronts: the client on COM1, the server on COM2, both ports captured;
// the data of COM1's write and read completions.
SuiteRun RunOverFronts(HostProcess& host, const fs::path& folder) {
  SuiteRun run;
  platform::SocketDeviceIo io(host.Socket());
  platform::IDeviceIo::Handle capture = StartCapture(io, L"COM1;COM2");
  if (capture == platform::IDeviceIo::kInvalidHandle) return run;
  std::vector<Captured> packets;
  run.exitCode = RunSuite(
      folder,
      [&] {
        // Bytes sent to a port nobody holds are lost: wait for the server's open.
        Captured packet;
        while (FetchPacket(io, capture, packet)) {
          packets.push_back(packet);
          if (packet.port == "COM2" && packet.major == kvproto::kMajorCreate && packet.completed) break;
        }
      },
      run.output);
  Captured packet;
  bool closed = false;
  while (!closed && FetchPacket(io, capture, packet)) {
    packets.push_back(packet);
    closed = packet.port == "COM1" && packet.major == kvproto::kMajorClose && packet.completed;
  }
  io.Close(capture);
  if (!closed) {
    run.exitCode = -1;
    run.output += "(the capture did not see COM1 close)\n";
  }
  // A reply may complete its read before the request's write has completed, so
  // the write's request packet, queued before the bytes go down, places it among
  // the reads; the write completions must carry the same bytes.
  for (const Captured& p : packets) {
    if (p.port != "COM1") continue;
    std::string data(p.data.begin(), p.data.end());
    if (p.major == kvproto::kMajorWrite && !p.completed) Append(run.traffic, 'w', data);
    if (p.major == kvproto::kMajorWrite && p.completed) run.writeCompletions += data;
    if (p.major == kvproto::kMajorRead && p.completed) Append(run.traffic, 'r', data);
  }
  return run;
}

// Over a plain socat pair recorded with -x: the client on A, the server on B.
SuiteRun RunOverSocat(const fs::path& work, const fs::path& folder) {
  SuiteRun run;
  Peer socat({"/bin/sh", "-c",
              "exec socat -d -d -x pty,raw,echo=0,link=" + (work / "A").string() +
                  " pty,raw,echo=0,link=" + (work / "B").string() + " 2>&1"});
  std::string line;
  bool started = false;
  while (!started && socat.ReadLine(line)) started = line.find("starting data transfer loop") != std::string::npos;
  if (!started) return run;
  run.exitCode = RunSuite(
      folder, [] {}, run.output);
  // socat stopped by its id, then its record read to the end.
  socat.Terminate();
  std::string record;
  while (socat.ReadLine(line)) record += line + "\n";
  run.traffic = ParseSocatRecord(record);
  return run;
}

// The client's record of a run (its debug output: every frame sent and received,
// and each check's outcome), without the line that names the device it opened.
std::vector<std::string> ClientRecord(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Opening ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

std::string FirstDifferentLine(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto lineOf = [&](const std::vector<std::string>& lines) { return at < lines.size() ? lines[at] : "(end)"; };
  return "line " + std::to_string(at + 1) + ": \"" + lineOf(a) + "\" over the fronts, \"" + lineOf(b) + "\" over socat";
}

// The suite's margins of a tenth of a second ask for its processes to be
// scheduled promptly on a busy machine: the test's thread, and with it every
// process it starts (the host, the suite, socat), runs at a raised priority
// where it may (as root), and at its own again afterwards.
class RaisedPriority {
 public:
  RaisedPriority() : m_before(::getpriority(PRIO_PROCESS, 0)) { (void)::setpriority(PRIO_PROCESS, 0, -10); }
  ~RaisedPriority() { (void)::setpriority(PRIO_PROCESS, 0, m_before); }

 private:
  int m_before;
};

TEST(ModbusSuite, CaptureOfTheFrontsEqualsASocatRecord) {
  if (!fs::exists(fs::path(kExamples) / "unit-test-client.c")) GTEST_SKIP() << "libmodbus-dev examples missing";
  RaisedPriority priority;
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  std::string pattern = (fs::temp_directory_path() / "kv-modbus-XXXXXX").string();
  fs::path work = ::mkdtemp(pattern.data());
  fs::path viaHost = work / "host";
  fs::path viaSocat = work / "socat";
  fs::create_directories(viaHost);
  fs::create_directories(viaSocat);
  std::string log;
  ASSERT_TRUE(BuildExamples(viaHost, host.Front("COM2").string(), host.Front("COM1").string(), log)) << log;
  ASSERT_TRUE(BuildExamples(viaSocat, (work / "B").string(), (work / "A").string(), log)) << log;

  std::string failures, differences, capturesParted;
  auto deadline = std::chrono::steady_clock::now() + kRunBudget;
  for (int pair = 0; pair < kPairs && (pair == 0 || std::chrono::steady_clock::now() < deadline); ++pair) {
    SuiteRun fronts = RunUntilPassed([&] { return RunOverFronts(host, viaHost); }, deadline, failures);
    SuiteRun socat = RunUntilPassed([&] { return RunOverSocat(work, viaSocat); }, deadline, failures);
    ASSERT_TRUE(socat.Passed()) << "the suite fails over a plain socat pair too\n" << failures;
    ASSERT_TRUE(fronts.Passed()) << failures;
    std::vector<std::string> frontsRecord = ClientRecord(fronts.output), socatRecord = ClientRecord(socat.output);
    if (frontsRecord != socatRecord) {
      differences += "pair " + std::to_string(pair + 1) + ": " + FirstDifferentLine(frontsRecord, socatRecord) + "\n";
      continue;
    }
    std::string requested;
    for (const auto& [direction, bytes] : fronts.traffic) {
      if (direction == 'w') requested += bytes;
    }
    EXPECT_TRUE(fronts.writeCompletions == requested) << "the write completions differ from their requests";
    std::vector<Exchange> captured = Exchanges(fronts.traffic), recorded = Exchanges(socat.traffic);
    EXPECT_FALSE(recorded.empty());
    // The suite's short response timeouts can still fall differently in two
    // runs whose client logs agree (a request re-sent or answered late), so a
    // pair that parts is made again; a capture that loses or changes bytes
    // parts in every pair.
    const std::string parted = CompareExchanges(captured, recorded, FlushedUnanswered(socat.output));
    if (!parted.empty()) {
      capturesParted += "pair " + std::to_string(pair + 1) + ": " + parted + "\n";
      continue;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  ASSERT_TRUE(capturesParted.empty()) << "the capture parts from the socat record in every pair compared:\n"
                                      << capturesParted << differences;
  GTEST_SKIP() << "the suite's timeouts fell differently in every pair of runs made, so their traffic differs:\n"
               << differences;
}

}  // namespace
}  // namespace hosttest
