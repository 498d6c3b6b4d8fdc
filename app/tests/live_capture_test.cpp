// End to end, without a window: a test client's requests on COM1 travel through
// the user-mode kernel's serial port stack and the capture driver, the session
// document's capture thread fetches them, the drain stores them, and a saved
// session loads back equal. Pause, Stop during a pending fetch, and the driver's
// installation, class filter and removal run on the same machine.
#include "app/tests/live_capture_world.h"  // first: the registry before the kernel

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/driver_install.h"
#include "app/messages.h"
#include "app/tests/document_fakes.h"
#include "platform/text.h"

namespace livecapture {
namespace {

using namespace std::chrono_literals;
using doc_testing::kHangBound;
// Stop joins the capture thread; anything near this is a hang.
constexpr auto kStopHangBound = 30s;
using Bytes = std::vector<std::uint8_t>;

using kvproto::kMajorClose;
using kvproto::kMajorCreate;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorRead;
using kvproto::kMajorWrite;
// The create record of the first test must carry this path as UTF-16 code units followed by one
// zero unit, so this is the image the test client on COM1 is expected to run as.
constexpr std::u16string_view kClientImage = u"C:\\Tools\\serial-client.exe";

// Copies the object representation of a control structure, padding included, so the bytes match
// both what the client passes to DeviceIoControl and what the driver records as request data.
template <typename T>
Bytes AsBytes(const T& value) {
  // Sized by sizeof(T), so a structure's input length in the request equals the structure's size.
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds a deterministic pattern that does not repeat every few bytes, so a shifted or truncated
// copy would not compare equal: i=0 gives 1, i=1 gives 14, and i=20 gives 261, truncated to 5.
Bytes LongData(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return data;
}

// One request of the test client on COM1.
struct Step {
  // The label SCOPED_TRACE shows when a check on this step or on its records fails.
  const char* what;
  // Picks the branch Run takes, and is compared with the majorFunction of both records of the
  // step.
  std::uint32_t major;
  std::uint32_t code = 0;          // the control code of a device-control request
  Bytes input = {};                // control input, or the bytes written
  std::uint32_t outputLength = 0;  // control output, or the read length
  // Written on the other end of the line before the step runs, so the read on COM1 finds the data
  // waiting and returns it.
  Bytes peerSends = {};            // sent from COM2 just before the step
};

// Holds one simulated machine and one session document for each test, and drives the document the
// way the main frame would: InitSession or the start command, then drain ticks, then stop.
class LiveCaptureTest : public ::testing::Test {
 protected:
  // The document is built here because the services it receives refer to host, status, dispatcher,
  // machine.watchedIo and settings, all declared before doc and therefore already constructed.
  LiveCaptureTest() {
    settings.CountLine = 0;  // keep every record
    doc = std::make_unique<CKestrovaDoc>(
        CKestrovaDoc::Services{host, status, dispatcher, machine.watchedIo, settings, {}});
  }
  // Destroying the document in the destructor body, before any member goes, ends its capture while
  // the machine and the test host it refers to still exist.
  ~LiveCaptureTest() override { doc.reset(); }

  // The driver is installed before every test, so each test body starts with the service running
  // and the class filter registered.
  void SetUp() override {
    ASSERT_TRUE(machine.plugged);
    ASSERT_TRUE(InstallDriver(machine.serviceManager, machine.deviceSetup, machine.folder.ProgramFolder()).ok);
  }

  // A session on COM1 with the table view, started at once; it returns once
  // the driver's session runs and waits for packets.
  void StartMonitoring(int createClose, int readWrite, int deviceControl) {
    // The three flags choose which request kinds the driver reports for the port: create and
    // close, read and write, or device control. The table view is the only view.
    SessionParams params = doc_testing::Params({ViewTable});
    params.ports = L"COM1";
    params.createClose = createClose;
    params.readWrite = readWrite;
    params.deviceControl = deviceControl;
    // With autoStart set, InitSession itself starts monitoring, which the next assertion checks.
    params.autoStart = 1;
    ASSERT_TRUE(doc->InitSession(params));
    ASSERT_TRUE(doc->IsMonitoring());
    // Waiting until the capture thread's fetch is pending in the driver means every request the
    // client makes afterwards is seen by a running session.
    ASSERT_TRUE(machine.watchedIo.WaitFetchPending(kHangBound)) << "the capture did not start";
  }

  // Drain ticks, as the main frame's timer gives them, until the store holds
  // `count` records; then nothing may be left waiting.
  ::testing::AssertionResult DrainUntil(std::size_t count) {
    // Each tick moves what the capture thread has fetched into the store. The 1 ms sleep gives
    // that thread time to deliver between ticks, and the deadline turns a missing record into a
    // failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (doc->Store().Size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return ::testing::AssertionFailure()
               << "the store holds " << doc->Store().Size() << " of " << count << " records";
      }
      doc->OnDrainTimer();
      std::this_thread::sleep_for(1ms);
    }
    // Reaching `count` is not enough: a store that overshoots, or records still waiting to drain,
    // means the capture produced more records than the client made requests.
    if (doc->Store().Size() != count || doc->IncomingCount() != 0) {
      return ::testing::AssertionFailure() << "more records than requests: " << doc->Store().Size() << " stored, "
                                           << doc->IncomingCount() << " waiting";
    }
    return ::testing::AssertionSuccess();
  }

  // gtest allows ASSERT only in functions that return void, so a failed open is reported with
  // EXPECT and the invalid handle is returned to the caller.
  Handle OpenClientPort(const wchar_t* name) {
    Handle handle = platform::IDeviceIo::kInvalidHandle;
    // The "\\.\" prefix opens the port by its device name, for example "\\.\COM1".
    EXPECT_EQ(machine.clientIo.Open(std::wstring(L"\\\\.\\") + name, handle), platform::ERROR_SUCCESS);
    return handle;
  }

  // Runs one step of the client; `got` receives what a read or a control
  // request brought back.
  void Run(const Step& step, Handle& port, Handle peer, Bytes& got) {
    if (!step.peerSends.empty()) {
      std::uint32_t written = 0;
      ASSERT_EQ(machine.clientIo.Write(peer, step.peerSends.data(), static_cast<std::uint32_t>(step.peerSends.size()),
                                       &written, nullptr),
                platform::ERROR_SUCCESS);
    }
    std::uint32_t bytes = 0;
    // The zero-filled buffer of the output length receives what a read or a control request
    // returns. A step without output leaves it empty.
    got.assign(step.outputLength, 0);
    switch (step.major) {
      case kMajorCreate:
        // The handle opened here is written back through `port` and used by every later step up to
        // the close.
        port = OpenClientPort(L"COM1");
        break;
      case kMajorClose:
        ASSERT_EQ(machine.clientIo.Close(port), platform::ERROR_SUCCESS);
        break;
      case kMajorWrite:
        ASSERT_EQ(machine.clientIo.Write(port, step.input.data(), static_cast<std::uint32_t>(step.input.size()), &bytes,
                                         nullptr),
                  platform::ERROR_SUCCESS);
        ASSERT_EQ(bytes, step.input.size());
        break;
      case kMajorRead:
        ASSERT_EQ(machine.clientIo.Read(port, got.data(), step.outputLength, &bytes, nullptr), platform::ERROR_SUCCESS);
        // A read can return fewer bytes than requested, so `got` is cut to the count actually
        // received.
        got.resize(bytes);
        break;
      case kMajorDeviceControl:
        // An empty input or output is passed as a null pointer with length zero instead of a
        // pointer into an empty vector.
        ASSERT_EQ(
            machine.clientIo.DeviceIoControl(port, step.code, step.input.empty() ? nullptr : step.input.data(),
                                             static_cast<std::uint32_t>(step.input.size()),
                                             got.empty() ? nullptr : got.data(), step.outputLength, &bytes, nullptr),
            platform::ERROR_SUCCESS);
        break;
    }
  }

  // Declared first, so it is destroyed last and outlives the document and every handle the test
  // opens on it.
  LiveMachine machine;
  doc_testing::TestHost host;
  doc_testing::TestStatus status;
  doc_testing::TestDispatcher dispatcher;
  AppSettings settings;
  std::unique_ptr<CKestrovaDoc> doc;
};

// ---------------------------------------------------------------- capture, store and file

TEST_F(LiveCaptureTest, AClientsRequestsReachTheStoreInCaptureOrderPairedAndTheFileLoadsBackEqual) {
  // All three request kinds are captured, so each of the eleven steps leaves one record on its way
  // down and one at its completion: 22 records in all.
  StartMonitoring(1, 1, 1);
  const std::vector<Step> steps = {
      {"open", kMajorCreate},
      // Reads wait for their whole length.
      {"timeouts", kMajorDeviceControl, IOCTL_SERIAL_SET_TIMEOUTS, AsBytes(SERIAL_TIMEOUTS{0, 0, 0, 0, 0})},
      {"baud rate", kMajorDeviceControl, IOCTL_SERIAL_SET_BAUD_RATE, AsBytes(SERIAL_BAUD_RATE{19200})},
      {"line control", kMajorDeviceControl, IOCTL_SERIAL_SET_LINE_CONTROL, AsBytes(SERIAL_LINE_CONTROL{0, 2, 7})},
      {"raise DTR", kMajorDeviceControl, IOCTL_SERIAL_SET_DTR},
      {"ask the baud rate", kMajorDeviceControl, IOCTL_SERIAL_GET_BAUD_RATE, {}, 4},
      {"ask the modem lines", kMajorDeviceControl, IOCTL_SERIAL_GET_MODEMSTATUS, {}, 4},
      {"write", kMajorWrite, 0, BytesOf("ping")},
      // Its packets outgrow the capture thread's buffer, which grows to fit.
      {"long write", kMajorWrite, 0, LongData(3000)},
      {"read", kMajorRead, 0, {}, 5, BytesOf("pong!")},
      {"close", kMajorClose},
  };
  Handle port = platform::IDeviceIo::kInvalidHandle;
  // COM2 is the other end of COM1's line and is not monitored in this session. What it writes is
  // what the read on COM1 receives, and its own requests leave no records.
  Handle peer = OpenClientPort(L"COM2");
  std::vector<Bytes> answers;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // At the close, ten steps have run, so 2 * 10 = 20 records must already be stored while the
    // port's settings are still held in the store.
    if (step.major == kMajorClose) {
      // The drain goes on while the capture does; before the close ends the
      // port's life, the store follows its settings.
      ASSERT_TRUE(DrainUntil(2 * answers.size()));
      const PortState& state = doc->Store().m_portState;
      EXPECT_EQ(state.baudRate, 19200u);
      // These values are the three fields of SERIAL_LINE_CONTROL{0, 2, 7} in declaration order:
      // StopBits, Parity, WordLength.
      EXPECT_EQ(state.stopBits, 0u);
      EXPECT_EQ(state.parity, 2u);
      EXPECT_EQ(state.wordLength, 7u);
      EXPECT_EQ(state.dtr, 1u);
    }
    // The slot is added before Run, so answers[k] always belongs to steps[k], including steps that
    // bring nothing back.
    answers.emplace_back();
    Run(step, port, peer, answers.back());
    // Stops the test at the first failed step, because the later steps depend on the handle and
    // data of the earlier ones.
    if (HasFatalFailure()) return;
  }
  machine.clientIo.Close(peer);
  // The close of COM2 leaves no record, so exactly 2 * 11 = 22 records are expected.
  ASSERT_TRUE(DrainUntil(2 * steps.size()));

  const std::vector<IrpRecordPtr> records = doc->Store().Snapshot();
  // Numbering is checked relative to the first record, so the test does not depend on where the
  // session's count starts.
  const std::uint32_t first = records.front()->number;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IrpRecord& r = *records[i];
    // Record i belongs to step i / 2, and odd indices are completions. For example, record 5 is
    // the completion of step 2, the baud rate.
    const Step& step = steps[i / 2];
    const bool completion = i % 2 == 1;
    SCOPED_TRACE(testing::Message() << step.what << (completion ? " completed" : " on its way down"));
    EXPECT_EQ(r.number, first + i) << "numbered in capture order";
    EXPECT_EQ(r.completed, completion);
    EXPECT_EQ(r.majorFunction, step.major);
    EXPECT_EQ(r.ioControlCode, step.code);
    EXPECT_EQ(r.port, L"COM1");
    // Each request is paired with its own completion, which follows it.
    const IrpRecordPtr& partner = records[completion ? i - 1 : i + 1];
    EXPECT_EQ(r.pair, partner);
    EXPECT_EQ(r.irpId, partner->irpId);
    if (i > 0) {
      // Times may repeat but never go backwards along the capture order.
      EXPECT_LE(records[i - 1]->time, r.time);
    }
    if (completion) {
      EXPECT_EQ(r.status, 0u);
    }

    const Bytes& answer = answers[i / 2];
    switch (step.major) {
      case kMajorCreate: {
        // The buffer holds the path's size + 1 UTF-16 units, two bytes each, and is zero-filled,
        // so copying size * 2 bytes leaves the last two bytes as the terminator.
        Bytes path((kClientImage.size() + 1) * 2, 0);
        std::memcpy(path.data(), kClientImage.data(), kClientImage.size() * 2);
        EXPECT_EQ(r.data, path) << "the client's image path";
        break;
      }
      case kMajorWrite:
        EXPECT_EQ(r.data, step.input);
        EXPECT_EQ(r.requestedLength, step.input.size());
        break;
      case kMajorRead:
        // A read carries nothing on its way down. Its completion carries the bytes read, which are
        // what COM2 sent.
        EXPECT_EQ(r.data, completion ? step.peerSends : Bytes{});
        EXPECT_EQ(r.requestedLength, step.outputLength);
        break;
      case kMajorDeviceControl:
        // Going down, a control request carries its input. At completion it carries exactly what
        // the client got back, for example the 4 bytes of IOCTL_SERIAL_GET_BAUD_RATE, and nothing
        // for IOCTL_SERIAL_SET_DTR, whose output length is 0.
        EXPECT_EQ(r.data, completion ? answer : step.input);
        break;
      default:
        EXPECT_TRUE(r.data.empty());
    }
  }
  const SessionTotals totals = doc->Store().m_totals;
  // The totals count requests, not records: 11 rather than 22. Bytes come from "ping" plus the
  // 3000-byte write, and from the 5 bytes of "pong!".
  EXPECT_EQ(totals.irps, steps.size());
  EXPECT_EQ(totals.bytesWritten, 4u + 3000u);
  EXPECT_EQ(totals.bytesRead, 5u);
  EXPECT_EQ(doc->Store().PendingCount(), 0u);
  // After the close, the store's port state must be back to a default-constructed PortState.
  EXPECT_EQ(doc->Store().m_portState, PortState{}) << "the close forgot the port's settings";
  // The table view got every record, in order.
  ASSERT_NE(host.View(ViewTable), nullptr);
  // The vectors compare pointers, so the view holds the very records in the store, in the same
  // order.
  EXPECT_EQ(host.View(ViewTable)->records, records);
  EXPECT_TRUE(doc->IsModified());

  // Saved while the capture still runs, loaded into another document.
  const std::filesystem::path file = machine.folder.Path() / "session.kvx";
  // Saving clears the modified flag even though the capture has not been stopped.
  ASSERT_TRUE(doc->OnSaveDocument(file.wstring()));
  EXPECT_FALSE(doc->IsModified());
  // The second document shares the fixture's services but is never started; it only loads the
  // file.
  CKestrovaDoc loaded(CKestrovaDoc::Services{host, status, dispatcher, machine.watchedIo, settings, {}});
  ASSERT_TRUE(loaded.OnOpenDocument(file.wstring()));
  const std::vector<IrpRecordPtr> back = loaded.Store().Snapshot();
  ASSERT_EQ(back.size(), records.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    const IrpRecord& a = *records[i];
    const IrpRecord& b = *back[i];
    EXPECT_EQ(b.time, a.time);
    EXPECT_EQ(b.majorFunction, a.majorFunction);
    EXPECT_EQ(b.ioControlCode, a.ioControlCode);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.requestedLength, a.requestedLength);
    EXPECT_EQ(b.irpId, a.irpId);
    EXPECT_EQ(b.completed, a.completed);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(b.port, a.port);
    EXPECT_EQ(b.comment, a.comment);
    EXPECT_EQ(b.totalIrps, a.totalIrps);
    EXPECT_EQ(b.totalRead, a.totalRead);
    EXPECT_EQ(b.totalWritten, a.totalWritten);
    ASSERT_NE(b.pair, nullptr);
    // Pair pointers are not compared with the original records. They must point into the loaded
    // snapshot by the same parity rule, so the load rebuilds the pairing.
    EXPECT_EQ(b.pair, back[i % 2 ? i - 1 : i + 1]) << "paired again";
  }
  EXPECT_EQ(loaded.Store().m_totals, totals);
  EXPECT_EQ(loaded.Store().m_portList, L"COM1");
  EXPECT_EQ(loaded.Store().m_viewFlags, 1u) << "the table view was open";
  // The session has kept running since the start, through the save and the load, so it is stopped
  // here.
  doc->OnMonitoringStop();
}

// ---------------------------------------------------------------- two ports

TEST_F(LiveCaptureTest, BothEndsOfTheLineInOneSessionArriveInOneSequence) {
  SessionParams params = doc_testing::Params({ViewTable});
  // Both ends of the line in one session. With autoStart off, InitSession only prepares the
  // session, and the opens and timeout settings that follow leave no records.
  params.ports = L"COM1;COM2";
  params.createClose = 0;
  params.readWrite = 1;
  params.deviceControl = 0;
  params.autoStart = 0;
  ASSERT_TRUE(doc->InitSession(params));
  // Index 0 is COM1 and index 1 is COM2. steps[].end and names[] use the same indices.
  Handle ends[2] = {OpenClientPort(L"COM1"), OpenClientPort(L"COM2")};
  for (Handle end : ends) {
    // Reads wait for their whole length.
    const SERIAL_TIMEOUTS waitWhole{0, 0, 0, 0, 0};
    std::uint32_t bytes = 0;
    ASSERT_EQ(machine.clientIo.DeviceIoControl(end, IOCTL_SERIAL_SET_TIMEOUTS, &waitWhole, sizeof waitWhole, nullptr, 0,
                                               &bytes, nullptr),
              platform::ERROR_SUCCESS);
  }
  // Monitoring starts only after the setup, so the four reads and writes below produce the only 8
  // records.
  doc->OnMonitoringStart();
  ASSERT_TRUE(machine.watchedIo.WaitFetchPending(kHangBound));

  // Each end writes what the other one then reads.
  const struct {
    int end;
    std::uint32_t major;
    const char* data;
  } steps[] = {{0, kMajorWrite, "ab"}, {1, kMajorRead, "ab"}, {1, kMajorWrite, "cde"}, {0, kMajorRead, "cde"}};
  for (const auto& step : steps) {
    // The buffer's length is the length requested by the read. The read overwrites it with what
    // arrived from the other end.
    std::string buffer(step.data);
    std::uint32_t bytes = 0;
    const auto length = static_cast<std::uint32_t>(buffer.size());
    if (step.major == kMajorWrite) {
      ASSERT_EQ(machine.clientIo.Write(ends[step.end], buffer.data(), length, &bytes, nullptr),
                platform::ERROR_SUCCESS);
    } else {
      ASSERT_EQ(machine.clientIo.Read(ends[step.end], buffer.data(), length, &bytes, nullptr), platform::ERROR_SUCCESS);
      EXPECT_EQ(buffer, step.data);
    }
  }
  ASSERT_TRUE(DrainUntil(2 * std::size(steps)));

  const std::vector<IrpRecordPtr> records = doc->Store().Snapshot();
  const wchar_t* const names[] = {L"COM1", L"COM2"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IrpRecord& r = *records[i];
    const auto& step = steps[i / 2];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.port, names[step.end]);
    EXPECT_EQ(r.majorFunction, step.major);
    EXPECT_EQ(r.completed, i % 2 == 1);
    EXPECT_EQ(r.pair, records[i % 2 ? i - 1 : i + 1]);
    // One serial sequence for the session, one high half per port.
    EXPECT_EQ(r.irpId & 0xFFFFFFFFu, i / 2 + 1);
    // Records 0 and 2 are the first requests on COM1 and COM2, so they provide each port's high
    // half for comparison.
    EXPECT_EQ(r.irpId >> 32, records[steps[i / 2].end == 0 ? 0 : 2]->irpId >> 32);
    if (r.completed) {
      EXPECT_EQ(r.data, BytesOf(step.data));
    }
  }
  EXPECT_NE(records[0]->irpId >> 32, records[2]->irpId >> 32);
  // Each direction moved "ab" and "cde": 2 + 3 = 5 bytes written and 5 read.
  EXPECT_EQ(doc->Store().m_totals.bytesWritten, 5u);
  EXPECT_EQ(doc->Store().m_totals.bytesRead, 5u);
  for (Handle end : ends) machine.clientIo.Close(end);
  doc->OnMonitoringStop();
}

// ---------------------------------------------------------------- pause

TEST_F(LiveCaptureTest, WhilePausedFetchedPacketsAreDropped) {
  // Only reads and writes are captured, so each write below produces exactly two packets.
  StartMonitoring(0, 1, 0);
  Handle port = OpenClientPort(L"COM1");
  const auto write = [&](std::string_view text) {
    std::uint32_t written = 0;
    ASSERT_EQ(machine.clientIo.Write(port, text.data(), static_cast<std::uint32_t>(text.size()), &written, nullptr),
              platform::ERROR_SUCCESS);
  };
  const struct {
    std::string data;
    bool paused;
  } writes[] = {{"kept 1", false},
                {"dropped 1", true},
                // Larger than the capture thread's buffer: it grows all the same.
                {std::string(3000, 'L'), true},
                {"kept 2", false}};

  int packets = 0;
  for (const auto& w : writes) {
    SCOPED_TRACE(w.data.substr(0, 10));
    // The pause command toggles, so it is sent only when the current state differs from what this
    // write needs. The command's checked state must follow it.
    if (doc->IsPaused() != w.paused) doc->OnCommand(cmd::ID_MONITORING_PAUSE);
    ASSERT_EQ(doc->IsPaused(), w.paused);
    ASSERT_EQ(doc->GetCommandState(cmd::ID_MONITORING_PAUSE)->checked, w.paused);
    write(w.data);
    // The packet count is cumulative: 2, 4, 6, 8 after the four writes. WaitProcessed waits for
    // the running total, so a pause change never overlaps the packets of the previous write.
    packets += 2;
    // The capture thread has fetched both packets of the write and dealt with
    // them before the pause changes again.
    ASSERT_TRUE(machine.watchedIo.WaitProcessed(packets, kHangBound));
  }
  // Only the two unpaused writes are stored, two records each. DrainUntil also fails if the paused
  // ones slipped in.
  ASSERT_TRUE(DrainUntil(4));
  std::vector<std::string> stored;
  for (const IrpRecordPtr& r : doc->Store().Snapshot()) {
    // Each record is written as its data plus " >" for the request on its way down or " <" for its
    // completion. A write's completion carries the same data.
    stored.push_back(std::string(r->data.begin(), r->data.end()) + (r->completed ? " <" : " >"));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"kept 1 >", "kept 1 <", "kept 2 >", "kept 2 <"}));
  // All 8 packets reached the capture thread, so the paused ones were discarded after the fetch,
  // not left in the driver.
  EXPECT_EQ(machine.watchedIo.Delivered(), packets) << "the dropped packets were fetched all the same";
  EXPECT_EQ(doc->Capture().DroppedPackets(), 0u) << "none was refused as malformed";
  machine.clientIo.Close(port);
  doc->OnMonitoringStop();
}

// ---------------------------------------------------------------- stop

TEST_F(LiveCaptureTest, StopDuringAPendingFetchJoinsTheCaptureThreadAndEndsTheDriversSession) {
  // The port is opened once and stays open through both runs. Only monitoring is stopped and
  // started again on the same document.
  Handle port = platform::IDeviceIo::kInvalidHandle;
  const auto write = [&](const char* text) {
    std::uint32_t written = 0;
    return machine.clientIo.Write(port, text, static_cast<std::uint32_t>(std::strlen(text)), &written, nullptr);
  };
  int packets = 0;
  for (const char* text : {"first run", "second run"}) {
    SCOPED_TRACE(text);
    // The first run builds the session with StartMonitoring. The second restarts the same session
    // with the start command.
    if (packets == 0) {
      StartMonitoring(0, 1, 0);
      port = OpenClientPort(L"COM1");
    } else {
      doc->OnMonitoringStart();
      ASSERT_TRUE(doc->IsMonitoring());
      ASSERT_TRUE(machine.watchedIo.WaitFetchPending(kHangBound)) << "the capture did not start";
    }
    // Filtered reports whether the driver's session is attached to the port. Here it must be,
    // before the write.
    ASSERT_TRUE(machine.Filtered(u"COM1"));
    ASSERT_EQ(write(text), platform::ERROR_SUCCESS);
    packets += 2;
    // Both packets fetched, and the next fetch waits in the driver.
    ASSERT_TRUE(machine.watchedIo.WaitProcessed(packets, kHangBound));
    ASSERT_TRUE(machine.watchedIo.WaitFetchPending(kHangBound));
    // The count of fetches ended so far, so that exactly one more ending, caused by the Stop, can
    // be recognized afterwards.
    const std::size_t endsBefore = machine.watchedIo.PendingFetchEnds().size();

    // Stop from another thread, so that a hang fails the test instead of
    // holding it.
    std::future<void> stopped = std::async(std::launch::async, [&] { doc->OnMonitoringStop(); });
    ASSERT_EQ(stopped.wait_for(kStopHangBound), std::future_status::ready) << "Stop did not return";
    stopped.get();

    EXPECT_FALSE(doc->IsMonitoring());
    // Stop does not wait for the thread: it ends by itself and closes the handle.
    ASSERT_TRUE(doc->Capture().WaitRetired(kHangBound));
    EXPECT_EQ(doc->Capture().AbandonedRequests(), 0u)
        << "the cancelled fetch completed; the thread did not wait out its grace";
    const std::vector<std::uint32_t> ends = machine.watchedIo.PendingFetchEnds();
    ASSERT_EQ(ends.size(), endsBefore + 1);
    // The fetch pending when Stop ran ended with ERROR_OPERATION_ABORTED, that is, it was
    // cancelled instead of completing with data.
    EXPECT_EQ(ends.back(), platform::ERROR_OPERATION_ABORTED);
    // A Stop requested by the user-interface side must not make the capture thread post another
    // Stop or show a message.
    EXPECT_TRUE(host.posted.empty()) << "a thread told to stop posts nothing";
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(machine.Filtered(u"COM1")) << "closing the handle ended the driver's session";
  }
  // What was fetched before each Stop reaches the store; what comes after does not.
  ASSERT_EQ(write("after"), platform::ERROR_SUCCESS);
  // Running the kernel's deferred work first means any record the write could produce would
  // already exist before the count below.
  kernel::DrainDeferredWork();
  // Four records, two per run. Anything from "after" would make DrainUntil fail because the store
  // would exceed four.
  ASSERT_TRUE(DrainUntil(4));
  std::vector<std::string> stored;
  for (const IrpRecordPtr& r : doc->Store().Snapshot()) stored.emplace_back(r->data.begin(), r->data.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"first run", "first run", "second run", "second run"}));
  machine.clientIo.Close(port);
}

// ---------------------------------------------------------------- several sessions

// A second program window on the same machine: its own session document, its
// own handle of the control device, its own user-interface side.
struct OtherSession {
  // The WatchedDeviceIo wraps the machine's program-side device access, so this session's fetches
  // can be waited on separately from the fixture's.
  OtherSession(LiveMachine& machine, AppSettings& settings) : io(machine.programIo) {
    doc = std::make_unique<CKestrovaDoc>(CKestrovaDoc::Services{host, status, dispatcher, io, settings, {}});
  }
  // It returns as soon as the session reports monitoring. It does not wait for the first fetch;
  // callers do that through io.
  bool Start(const wchar_t* ports) {
    SessionParams params = doc_testing::Params({ViewTable});
    params.ports = ports;
    params.readWrite = 1;
    params.autoStart = 1;
    return doc->InitSession(params) && doc->IsMonitoring();
  }
  WatchedDeviceIo io;
  doc_testing::TestHost host;
  doc_testing::TestStatus status;
  doc_testing::TestDispatcher dispatcher;
  std::unique_ptr<CKestrovaDoc> doc;
};

// Keeps only write records, marked " >" for a request and " <" for a completion, so opens and
// reads by the other sessions do not disturb the comparisons.
std::vector<std::string> WrittenData(const CKestrovaDoc& doc) {
  std::vector<std::string> data;
  for (const IrpRecordPtr& r : doc.Store().Snapshot()) {
    if (r->majorFunction == kMajorWrite)
      data.push_back(std::string(r->data.begin(), r->data.end()) + (r->completed ? " <" : " >"));
  }
  return data;
}

TEST_F(LiveCaptureTest, SessionsOfSeveralWindowsCaptureSideBySideAndStoppingOneLeavesTheOthers) {
  StartMonitoring(0, 1, 0);  // this window: COM1
  OtherSession second(machine, settings);
  ASSERT_TRUE(second.Start(L"COM2"));
  ASSERT_TRUE(second.io.WaitFetchPending(kHangBound)) << "the second session did not start";

  // A third window on the port the first one captures is refused, and only it
  // stops; the first goes on capturing.
  OtherSession third(machine, settings);
  // The start is reported as running at first. The refusal arrives later as a Stop posted by the
  // capture thread to this window's host only.
  ASSERT_TRUE(third.Start(L"COM1"));
  ASSERT_TRUE(third.host.WaitForPosted(cmd::ID_MONITORING_STOP));
  // Running the posted Stop on the user-interface side ends the third session and shows exactly
  // one message, the refusal.
  EXPECT_TRUE(third.doc->OnCommand(cmd::ID_MONITORING_STOP));
  EXPECT_FALSE(third.doc->IsMonitoring());
  // Cleared so the later checks of the third host's posts see only what happens after the refusal.
  third.host.posted.clear();
  ASSERT_EQ(third.host.messages.size(), 1u);
  EXPECT_EQ(third.host.messages[0].text, messages::kStartRefused);
  EXPECT_TRUE(host.posted.empty()) << "the refusal reached another window";
  EXPECT_TRUE(second.host.posted.empty()) << "the refusal reached another window";
  EXPECT_TRUE(doc->IsMonitoring());
  EXPECT_TRUE(second.doc->IsMonitoring());

  Handle one = OpenClientPort(L"COM1");
  Handle two = OpenClientPort(L"COM2");
  const auto write = [&](Handle port, const char* text) {
    std::uint32_t written = 0;
    ASSERT_EQ(machine.clientIo.Write(port, text, static_cast<std::uint32_t>(std::strlen(text)), &written, nullptr),
              platform::ERROR_SUCCESS);
  };
  // Drain ticks until the session holds `count` write records.
  const auto drain = [](CKestrovaDoc& d, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (WrittenData(d).size() < count && std::chrono::steady_clock::now() < deadline) {
      d.OnDrainTimer();
      std::this_thread::sleep_for(1ms);
    }
    return WrittenData(d).size();
  };
  write(one, "on one");
  write(two, "on two");
  ASSERT_EQ(drain(*doc, 2), 2u);
  ASSERT_EQ(drain(*second.doc, 2), 2u);
  EXPECT_EQ(WrittenData(*doc), (std::vector<std::string>{"on one >", "on one <"}));
  EXPECT_EQ(WrittenData(*second.doc), (std::vector<std::string>{"on two >", "on two <"}));

  // Stopping the second leaves the first capturing, and its records stay.
  second.doc->OnMonitoringStop();
  EXPECT_FALSE(second.doc->IsMonitoring());
  // After the second session's thread has retired, COM2 must no longer be filtered. Writes on it
  // then belong to no session.
  ASSERT_TRUE(second.doc->Capture().WaitRetired(kHangBound));
  EXPECT_FALSE(machine.Filtered(u"COM2"));
  write(one, "one again");
  write(two, "two unseen");
  ASSERT_EQ(drain(*doc, 4), 4u);
  EXPECT_EQ(WrittenData(*doc), (std::vector<std::string>{"on one >", "on one <", "one again >", "one again <"}));
  // A few ticks give any late record a chance to appear. The second session must still hold only
  // its two earlier records.
  for (int i = 0; i < 3; ++i) second.doc->OnDrainTimer();
  EXPECT_EQ(WrittenData(*second.doc), (std::vector<std::string>{"on two >", "on two <"}));

  // The first window closes while data flows; the port is then free for the
  // third, which starts on it and sees what comes after.
  std::atomic<bool> writing = true;
  // Up to 200 one-byte writes keep COM1 busy while the first document is destroyed, so its capture
  // ends while packets are in flight.
  std::thread client([&] {
    for (int i = 0; writing && i < 200; ++i) {
      std::uint32_t written = 0;
      machine.clientIo.Write(one, "x", 1, &written, nullptr);
    }
  });
  // The fixture's doc is destroyed here, so the fixture's destructor later resets a null pointer.
  doc.reset();
  writing = false;
  client.join();
  EXPECT_FALSE(machine.Filtered(u"COM1"));
  // Freeing the port must not post anything to the third window. It starts only when told to.
  EXPECT_TRUE(third.host.posted.empty());
  // The third session reuses the ports it was initialized with, COM1. Exactly two records show it
  // captures only writes made after its start, not the "x" writes.
  third.doc->OnMonitoringStart();
  ASSERT_TRUE(third.doc->IsMonitoring());
  ASSERT_TRUE(third.io.WaitFetchPending(kHangBound));
  write(one, "for three");
  ASSERT_EQ(drain(*third.doc, 2), 2u);
  EXPECT_EQ(WrittenData(*third.doc), (std::vector<std::string>{"for three >", "for three <"}));
  EXPECT_TRUE(third.host.posted.empty());
  machine.clientIo.Close(one);
  machine.clientIo.Close(two);
  third.doc->OnMonitoringStop();
}

// ---------------------------------------------------------------- the capture ends by itself

TEST_F(LiveCaptureTest, TheCaptureEndsByItselfWhenTheDriverRefusesOrGoesAway) {
  enum class Cause { NoSuchPort, PortInAnotherSession, DriverUnloaded };
  struct Case {
    const char* what;
    Cause cause;
    // An empty message means the posted Stop must show nothing.
    std::wstring message;  // shown when the user-interface thread runs the posted Stop
  };
  const Case cases[] = {
      {"a port that does not exist", Cause::NoSuchPort, messages::kStartRefused},
      {"a port another session captures", Cause::PortInAnotherSession, messages::kStartRefused},
      {"the driver unloaded under a running capture", Cause::DriverUnloaded, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.posted.clear();
    host.messages.clear();
    Handle other = platform::IDeviceIo::kInvalidHandle;
    SessionParams params = doc_testing::Params();
    params.ports = c.cause == Cause::NoSuchPort ? L"COM9" : L"COM1";
    params.readWrite = 1;
    if (c.cause == Cause::PortInAnotherSession) {
      // A second session is opened directly on the control device, holding COM1 through the
      // driver, so the document's own start on COM1 is refused.
      ASSERT_EQ(machine.programIo.Open(L"\\\\.\\Kvtrace", other), platform::ERROR_SUCCESS);
      CaptureStartRequest request{};
      request.FallbackSearch = 1;
      request.ReadWrite = 1;
      // 8 bytes are the four UTF-16 units of "COM1". The rest of PortList stays zero from the
      // value-initialization of the request.
      std::memcpy(request.PortList, u"COM1", 8);
      std::uint32_t bytes = 0;
      ASSERT_EQ(machine.programIo.DeviceIoControl(other, IOCTL_CAPTURE_START, &request, sizeof request, nullptr, 0,
                                                  &bytes, nullptr),
                platform::ERROR_SUCCESS);
    }
    // A new document for each case. The assignment destroys the previous case's document.
    doc = std::make_unique<CKestrovaDoc>(
        CKestrovaDoc::Services{host, status, dispatcher, machine.watchedIo, settings, {}});
    ASSERT_TRUE(doc->InitSession(params));
    doc->OnMonitoringStart();
    ASSERT_TRUE(doc->IsMonitoring());
    if (c.cause == Cause::DriverUnloaded) {
      // The session must be running and fetching before the port and the driver are taken away
      // under it.
      ASSERT_TRUE(machine.watchedIo.WaitFetchPending(kHangBound));
      // Its only port gone, the driver has nothing in any stack and may go.
      ASSERT_EQ(machine.pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
      ASSERT_EQ(machine.serviceManager.StopService(kDriverService), 0u);
    }

    // The capture thread only posts Stop; the user-interface thread runs it.
    ASSERT_TRUE(host.WaitForPosted(cmd::ID_MONITORING_STOP));
    EXPECT_TRUE(host.messages.empty()) << "nothing is shown from the capture thread";
    EXPECT_TRUE(doc->OnCommand(cmd::ID_MONITORING_STOP));
    EXPECT_FALSE(doc->IsMonitoring());
    if (c.message.empty()) {
      EXPECT_TRUE(host.messages.empty());
    } else {
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0].text, c.message);
      EXPECT_EQ(host.messages[0].caption, messages::kErrorCaption);
    }
    EXPECT_EQ(doc->Capture().AbandonedRequests(), 0u);

    // The case's changes are undone: the other session's handle is closed, and the service and
    // port are restored, so the next case starts on an unchanged machine.
    if (other != platform::IDeviceIo::kInvalidHandle) machine.programIo.Close(other);
    if (c.cause == Cause::DriverUnloaded) {
      ASSERT_EQ(machine.serviceManager.StartService(kDriverService), 0u);
      ASSERT_EQ(machine.pnp.PlugPort(u"COM1", *machine.lines.first), STATUS_SUCCESS);
    }
    EXPECT_FALSE(machine.Filtered(u"COM1"));
  }
}

// ---------------------------------------------------------------- installation

TEST_F(LiveCaptureTest, TheInstalledDriverFollowsARepluggedPortUntilItIsUninstalled) {
  // SetUp installed it.
  EXPECT_TRUE(IsDriverRunning(machine.serviceManager));
  // Installation must put the driver's service first in the filter list of both device classes.
  for (const wchar_t* classGuid : {kPortsClass, kSecondClass}) {
    platform::ClassFilters filters;
    ASSERT_EQ(machine.deviceSetup.ReadClassFilters(classGuid, true, filters), 0u);
    ASSERT_FALSE(filters.entries.empty());
    EXPECT_EQ(filters.entries.front(), kDriverService);
  }

  // Create and close plus read and write are captured. One use of the port, open, write and close,
  // therefore makes six records.
  StartMonitoring(1, 1, 0);
  const auto useThePort = [&](std::string_view text) {
    Handle port = OpenClientPort(L"COM1");
    std::uint32_t written = 0;
    ASSERT_EQ(machine.clientIo.Write(port, text.data(), static_cast<std::uint32_t>(text.size()), &written, nullptr),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(machine.clientIo.Close(port), platform::ERROR_SUCCESS);
  };
  useThePort("before");
  ASSERT_EQ(machine.pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
  // The port is plugged back on the same line. The class filter must attach to the new stack while
  // the session is still running.
  ASSERT_EQ(machine.pnp.PlugPort(u"COM1", *machine.lines.first), STATUS_SUCCESS);
  EXPECT_TRUE(machine.Filtered(u"COM1")) << "the class filter attached to the monitored port";
  useThePort("after");

  // The six records of one use, in call order, each as its major function number and ">" or "<".
  // They repeat for the use before and after the replug: 12 records.
  const std::vector<std::wstring> oneUse = {L"0>", L"0<", L"4>", L"4<", L"2>", L"2<"};
  ASSERT_TRUE(DrainUntil(2 * oneUse.size()));
  const std::vector<IrpRecordPtr> records = doc->Store().Snapshot();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const IrpRecord& r = *records[i];
    SCOPED_TRACE(i);
    const std::wstring kind = std::to_wstring(r.majorFunction) + (r.completed ? L"<" : L">");
    EXPECT_EQ(kind, oneUse[i % oneUse.size()]);
    EXPECT_EQ(r.port, L"COM1");
    // The replugged port keeps the session's high half, so the capture continued across the replug
    // as one session.
    EXPECT_EQ(r.irpId >> 32, records[0]->irpId >> 32) << "one monitored port, one session";
    EXPECT_EQ(r.pair, records[i % 2 ? i - 1 : i + 1]);
  }
  // Record 2 is the write request of the first use, and record 8 (6 + 2) is the write request of
  // the second.
  EXPECT_EQ(records[2]->data, BytesOf("before"));
  EXPECT_EQ(records[8]->data, BytesOf("after"));
  doc->OnMonitoringStop();
  ASSERT_TRUE(doc->Capture().WaitRetired(kHangBound));
  EXPECT_FALSE(machine.Filtered(u"COM1"));

  // Uninstalling must clear both classes' filter entries and delete the service, which also leaves
  // the driver unloaded.
  const DriverResult removed = UninstallDriver(machine.serviceManager, machine.deviceSetup);
  EXPECT_TRUE(removed.ok) << removed.error;
  for (const wchar_t* classGuid : {kPortsClass, kSecondClass}) {
    platform::ClassFilters filters;
    ASSERT_EQ(machine.deviceSetup.ReadClassFilters(classGuid, true, filters), 0u);
    EXPECT_TRUE(filters.entries.empty()) << "the filter entry went";
  }
  EXPECT_EQ(machine.serviceManager.OpenService(kDriverService), platform::kErrorServiceDoesNotExist);
  EXPECT_FALSE(IsDriverRunning(machine.serviceManager));
  EXPECT_FALSE(machine.services.IsRunning(u"Kvtrace")) << "the driver was unloaded";

  // Without the filter and the service, a port plugged in again is left alone
  // and monitoring cannot start.
  ASSERT_EQ(machine.pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
  ASSERT_EQ(machine.pnp.PlugPort(u"COM1", *machine.lines.first), STATUS_SUCCESS);
  EXPECT_FALSE(machine.services.IsRunning(u"Kvtrace"));
  doc->OnMonitoringStart();
  EXPECT_FALSE(doc->IsMonitoring());
}

}  // namespace
}  // namespace livecapture
