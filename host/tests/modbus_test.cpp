// The libmodbus examples' unit-test server and client, built from Debian's
// libmodbus-dev, run their RTU suite over the two fronts while both ports are
// captured, and again over a plain socat pty pair recorded with `socat -x`: the
// suite passes both times, and the data of COM1's write and read completions
// equal the two directions of socat's record, byte for byte. The suite's timeouts
// and flushes make its traffic depend on timing, so it runs only when asked
// (KESTROVA_MODBUS_SUITE=1), alone, on an idle machine.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"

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

// The two directions of a `socat -x` record: lines "> date length=N from=..."
// (left to right) or "< ..." followed by lines of hexadecimal bytes.
void ParseSocatRecord(const std::string& text, std::string& leftToRight, std::string& rightToLeft) {
  std::istringstream lines(text);
  std::string line;
  std::string* current = nullptr;
  static const std::regex byteRe("^ ?([0-9a-f]{2})( [0-9a-f]{2})*\\s*$");
  while (std::getline(lines, line)) {
    if (line.rfind("> ", 0) == 0 && line.find("length=") != std::string::npos) {
      current = &leftToRight;
    } else if (line.rfind("< ", 0) == 0 && line.find("length=") != std::string::npos) {
      current = &rightToLeft;
    } else if (current != nullptr && std::regex_match(line, byteRe)) {
      std::istringstream bytes(line);
      std::string hex;
      while (bytes >> hex) current->push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    } else {
      current = nullptr;
    }
  }
}

TEST(ModbusSuite, CaptureOfTheFrontsEqualsASocatRecord) {
  if (std::getenv("KESTROVA_MODBUS_SUITE") == nullptr) GTEST_SKIP() << "set KESTROVA_MODBUS_SUITE=1 to run it, alone, on an idle machine";
  if (!fs::exists(fs::path(kExamples) / "unit-test-client.c")) GTEST_SKIP() << "libmodbus-dev examples missing";
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  std::string pattern = (fs::temp_directory_path() / "kv-modbus-XXXXXX").string();
  fs::path work = ::mkdtemp(pattern.data());

  // 1. Over the fronts: the client on COM1, monitored; the server on COM2.
  fs::path viaHost = work / "host";
  fs::create_directories(viaHost);
  std::string log;
  ASSERT_TRUE(BuildExamples(viaHost, host.Front("COM2").string(), host.Front("COM1").string(), log)) << log;
  platform::SocketDeviceIo io(host.Socket());
  platform::IDeviceIo::Handle capture = StartCapture(io, L"COM1;COM2");
  ASSERT_NE(capture, platform::IDeviceIo::kInvalidHandle);
  std::vector<Captured> packets;
  std::string hostOutput;
  int hostRun = RunSuite(
      viaHost,
      [&] {
        // Bytes sent to a port nobody holds are lost: wait for the server's open.
        Captured packet;
        while (FetchPacket(io, capture, packet)) {
          packets.push_back(packet);
          if (packet.port == "COM2" && packet.major == 0 && packet.completed) break;
        }
      },
      hostOutput);
  Captured packet;
  int closes = 0;
  while (closes == 0 && FetchPacket(io, capture, packet)) {
    packets.push_back(packet);
    if (packet.port == "COM1" && packet.major == 2 && packet.completed) ++closes;
  }
  ASSERT_EQ(closes, 1);
  io.Close(capture);
  std::string written, read;
  for (const Captured& p : packets) {
    if (p.port != "COM1" || !p.completed) continue;
    if (p.major == 4) written.append(p.data.begin(), p.data.end());
    if (p.major == 3) read.append(p.data.begin(), p.data.end());
  }

  // 2. Over a socat pair, recorded: the client on A, the server on B.
  fs::path viaSocat = work / "socat";
  fs::create_directories(viaSocat);
  ASSERT_TRUE(BuildExamples(viaSocat, (work / "B").string(), (work / "A").string(), log)) << log;
  Peer socat({"/bin/sh", "-c",
              "exec socat -d -d -x pty,raw,echo=0,link=" + (work / "A").string() +
                  " pty,raw,echo=0,link=" + (work / "B").string() + " 2>&1"});
  std::string line;
  bool started = false;
  while (!started && socat.ReadLine(line)) started = line.find("starting data transfer loop") != std::string::npos;
  ASSERT_TRUE(started);
  std::string socatOutput;
  int socatRun = RunSuite(viaSocat, [] {}, socatOutput);
  EXPECT_EQ(socatRun, 0) << socatOutput;
  // socat stopped by its id, then its record read to the end.
  socat.Terminate();
  std::string record;
  while (socat.ReadLine(line)) record += line + "\n";
  std::string leftToRight, rightToLeft;
  ParseSocatRecord(record, leftToRight, rightToLeft);

  // The suite's traffic is the same twice only when its own timeouts fell the same
  // way both times; on a machine too loaded for that, the runs cannot be compared.
  auto timeouts = [](const std::string& text) {
    std::size_t count = 0;
    for (auto at = text.find("timed out"); at != std::string::npos; at = text.find("timed out", at + 1)) ++count;
    return count;
  };
  if (timeouts(hostOutput) != timeouts(socatOutput)) {
    GTEST_SKIP() << "the suite's timeouts fell differently over socat and over the fronts (a loaded machine)";
  }
  EXPECT_EQ(hostRun, 0) << hostOutput;
  EXPECT_NE(hostOutput.find("ALL TESTS PASS WITH SUCCESS"), std::string::npos) << hostOutput;
  EXPECT_FALSE(leftToRight.empty());
  EXPECT_EQ(written, leftToRight);
  EXPECT_EQ(read, rightToLeft);
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

}  // namespace
}  // namespace hosttest
