// Kvtrace on the kernel's own serial port driver and PnP manager: which control
// codes are captured, create and close under their switch, the data of reads
// and writes in each phase, two ports in one session, a port found while an
// application holds it open, a pending read at the end of a capture, a port
// unplugged and plugged in again, and the driver unloaded with sessions open.
#include "driver/tests/serial_port_world.h"
// After the world: the platform headers come before the kernel's (their DELETE macro).
#include "driver/pool.h"
#include "protocol/requests.h"

namespace serialcapture {
namespace {

using platform::ERROR_GEN_FAILURE;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_IO_PENDING;
using platform::ERROR_OPERATION_ABORTED;
using platform::ERROR_SUCCESS;

constexpr std::uint32_t kNtStatusCancelled = kvproto::kStatusCancelled;
constexpr NTSTATUS kStatusDeviceBusy = static_cast<NTSTATUS>(0x80000011);

std::string ControlKind(std::uint32_t code, bool completed) {
  Packet packet;
  packet.header.MajorFunction = IRP_MJ_DEVICE_CONTROL;
  packet.header.IoControlCode = code;
  packet.header.Completed = completed;
  return Kind(packet);
}

// Reads return what the buffer holds, at once.
constexpr SERIAL_TIMEOUTS kReturnAtOnce{0xFFFFFFFF, 0, 0, 0, 0};
// Reads wait for their whole length, for ever.
constexpr SERIAL_TIMEOUTS kWaitForEver{0, 0, 0, 0, 0};

// ---------------------------------------------------------------- control codes

TEST_F(SerialCaptureTest, ControlCodesAreCapturedByTheSerialListAndTheSwitch) {
  Boot();
  struct Case {
    const char* what;
    std::uint32_t code;
    Bytes input;
    std::uint32_t outputLength;
    bool captured;  // with DeviceControl on
  };
  const Case cases[] = {
      {"set baud rate", IOCTL_SERIAL_SET_BAUD_RATE, AsBytes(SERIAL_BAUD_RATE{19200}), 0, true},
      {"get baud rate", IOCTL_SERIAL_GET_BAUD_RATE, {}, sizeof(SERIAL_BAUD_RATE), true},
      {"get modem status", IOCTL_SERIAL_GET_MODEMSTATUS, {}, 4, true},
      {"output larger than the answer", IOCTL_SERIAL_GET_BAUD_RATE, {}, 12, true},
      {"config size, last before the gap", IOCTL_SERIAL_CONFIG_SIZE, {}, 4, true},
      {"get comm config", IOCTL_SERIAL_GET_COMMCONFIG, {}, 64, false},
      {"set comm config", IOCTL_SERIAL_SET_COMMCONFIG, Bytes(16, 0), 0, false},
      {"stats, first after the gap", IOCTL_SERIAL_GET_STATS, {}, sizeof(SERIALPERF_STATS), true},
      {"fifo control, the last code", IOCTL_SERIAL_SET_FIFO_CONTROL, AsBytes(std::uint32_t{0}), 0, true},
      {"a serial function with read access", 0x1B4004, AsBytes(SERIAL_BAUD_RATE{9600}), 0, false},
      {"a code of another device type", 0x2A0004, {}, 4, false},
      {"the capture driver's own start code", IOCTL_CAPTURE_START, {}, 0, false},
  };
  for (std::uint32_t deviceControl : {1u, 0u}) {
    SCOPED_TRACE(deviceControl ? "DeviceControl on" : "DeviceControl off");
    Handle control = StartSession(u"COM1", 0, 1, deviceControl);
    Handle port = Open(App(), L"COM1");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Bytes output(c.outputLength);
      const std::uint32_t error = Control(port, c.code, c.input, output);
      // A one-byte write closes each case; its packets end the list.
      ASSERT_EQ(Write(port, BytesOf("M")), ERROR_SUCCESS);
      const std::vector<Packet> packets = FetchAll(control);

      std::vector<std::string> expected;
      const bool captured = c.captured && deviceControl != 0;
      if (captured) expected = {ControlKind(c.code, false), ControlKind(c.code, true)};
      expected.insert(expected.end(), {"4>", "4<"});
      ASSERT_EQ(Kinds(packets), expected);
      if (!captured) continue;

      const Packet& request = packets[0];
      const Packet& completion = packets[1];
      EXPECT_EQ(request.port, u"COM1");
      EXPECT_EQ(request.header.IrpId, completion.header.IrpId);
      EXPECT_EQ(request.data, c.input) << "the input buffer goes down with the request";
      EXPECT_EQ(request.header.RequestedLength, 0u);
      EXPECT_EQ(completion.header.RequestedLength, 0u);
      // The completion carries the whole output buffer, of which the
      // application got the bytes the driver returned.
      ASSERT_EQ(completion.data.size(), c.outputLength);
      ASSERT_LE(output.size(), completion.data.size());
      EXPECT_TRUE(std::equal(output.begin(), output.end(), completion.data.begin()));
      EXPECT_EQ(completion.header.Status == 0, error == ERROR_SUCCESS) << completion.header.Status;
      EXPECT_EQ(completion.header.Cancelled, 0u);
    }
    App().Close(port);
    Monitor().Close(control);
  }
}

// ---------------------------------------------------------------- create and close

TEST_F(SerialCaptureTest, CreateAndCloseOnlyWithTheirSwitchAndCleanupNever) {
  Boot();
  const std::string baud = ControlKind(IOCTL_SERIAL_GET_BAUD_RATE, false);
  const std::string baudDone = ControlKind(IOCTL_SERIAL_GET_BAUD_RATE, true);
  struct Case {
    std::uint32_t createClose, readWrite, deviceControl;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {1, 0, 0, {"0>", "0<", "2>", "2<"}},
      {0, 1, 0, {"4>", "4<"}},
      {0, 0, 1, {baud, baudDone}},
      {1, 1, 1, {"0>", "0<", baud, baudDone, "4>", "4<", "2>", "2<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switches " << c.createClose << c.readWrite << c.deviceControl);
    Handle control = StartSession(u"COM1", c.createClose, c.readWrite, c.deviceControl);
    ASSERT_TRUE(World().Filtered(u"COM1"));
    // The driver's own open of the port while it attached is not captured.
    EXPECT_TRUE(FetchAll(control).empty());

    Handle port = Open(App(), L"COM1");
    Bytes baudRate(sizeof(SERIAL_BAUD_RATE));
    ASSERT_EQ(Control(port, IOCTL_SERIAL_GET_BAUD_RATE, {}, baudRate), ERROR_SUCCESS);
    ASSERT_EQ(Write(port, BytesOf("xy")), ERROR_SUCCESS);
    ASSERT_EQ(App().Close(port), ERROR_SUCCESS);

    const std::vector<Packet> packets = FetchAll(control);
    ASSERT_EQ(Kinds(packets), c.expected);
    for (std::size_t i = 0; i < packets.size(); i += 2) {
      EXPECT_EQ(packets[i].header.IrpId, packets[i + 1].header.IrpId);
      EXPECT_EQ(Serial(packets[i]), i / 2 + 1) << "serials of a session start at 1";
    }
    for (const Packet& p : packets) {
      EXPECT_EQ(p.port, u"COM1");
      if (p.header.MajorFunction == IRP_MJ_CREATE) {
        EXPECT_EQ(p.data, ImagePathData(kApplicationImage)) << "the opener's image path";
      } else if (p.header.MajorFunction == IRP_MJ_CLOSE) {
        EXPECT_TRUE(p.data.empty());
        EXPECT_EQ(p.header.RequestedLength, 0u);
      }
    }
    Monitor().Close(control);
    EXPECT_FALSE(World().Filtered(u"COM1")) << "the end of the session detaches";
  }
}

// ---------------------------------------------------------------- read and write data

TEST_F(SerialCaptureTest, ReadAndWriteDataOfEachPhase) {
  // A short line, so that a long write fills it and the peer's buffer.
  Boot({.lineCapacity = 256});
  enum class Action { Write, Read, CancelledRead };
  struct Case {
    const char* what;
    Action action;
    SERIAL_TIMEOUTS timeouts;
    Bytes payload;  // what the application writes, or what the peer sends first
    std::uint32_t readLength;
    bool partial;  // the write ends before all of it went out
  };
  Bytes longWrite(8192);
  for (std::size_t i = 0; i < longWrite.size(); ++i) longWrite[i] = static_cast<std::uint8_t>(i * 7);
  const Case cases[] = {
      {"a whole write", Action::Write, kReturnAtOnce, BytesOf("hello"), 0, false},
      {"a read of what has come", Action::Read, kReturnAtOnce, BytesOf("abc"), 8, false},
      {"a read of nothing", Action::Read, kReturnAtOnce, {}, 8, false},
      {"a write cut short by its time-out", Action::Write, {0xFFFFFFFF, 0, 0, 0, 200}, longWrite, 0, true},
      {"a read cancelled below", Action::CancelledRead, kWaitForEver, {}, 8, false},
      {"a read cancelled after part of it came", Action::CancelledRead, kWaitForEver, BytesOf("abc"), 8, false},
  };

  Handle control = StartSession(u"COM1", 0, 1, 0);
  Handle port = Open(App(), L"COM1");
  Handle peer = Open(App(), L"COM2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTimeouts(port, c.timeouts);  // not captured: DeviceControl is off
    std::uint32_t error = ERROR_SUCCESS;
    std::uint32_t transferred = 0;
    Bytes got;
    switch (c.action) {
      case Action::Write:
        error = Write(port, c.payload, &transferred);
        break;
      case Action::Read: {
        if (!c.payload.empty()) {
          ASSERT_EQ(Write(peer, c.payload), ERROR_SUCCESS);
          // Not captured either: DeviceControl is off.
          ASSERT_TRUE(WaitReceived(port, static_cast<std::uint32_t>(c.payload.size())));
        }
        got.resize(c.readLength);
        error = App().Read(port, got.data(), c.readLength, &transferred, nullptr);
        got.resize(transferred);
        break;
      }
      case Action::CancelledRead: {
        // What has come already is taken by the read, which then waits for the rest.
        if (!c.payload.empty()) {
          ASSERT_EQ(Write(peer, c.payload), ERROR_SUCCESS);
          ASSERT_TRUE(WaitReceived(port, static_cast<std::uint32_t>(c.payload.size())));
        }
        PendingRequest read;
        read.buffer.resize(c.readLength);
        ASSERT_EQ(App().Read(port, read.buffer.data(), c.readLength, &read.bytes, &read.overlapped), ERROR_IO_PENDING);
        App().CancelIo(port);
        ASSERT_TRUE(WaitFor(App(), port, read, error));
        EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
        // The bytes the read took from the port, which its cancellation leaves
        // in its count; a failed read's buffer is not handed back.
        EXPECT_EQ(read.bytes, c.payload.size());
        break;
      }
    }
    const std::vector<Packet> packets = FetchAll(control);
    const char* major = c.action == Action::Write ? "4" : "3";
    ASSERT_EQ(Kinds(packets), (std::vector<std::string>{std::string(major) + ">", std::string(major) + "<"}));
    const CapturePacket& request = packets[0].header;
    const CapturePacket& completion = packets[1].header;
    EXPECT_EQ(request.IrpId, completion.IrpId);
    EXPECT_EQ(request.Cancelled, 0u);

    switch (c.action) {
      case Action::Write: {
        EXPECT_EQ(error, ERROR_SUCCESS);
        if (c.partial) {
          EXPECT_LT(transferred, c.payload.size()) << "the line should have filled";
        } else {
          EXPECT_EQ(transferred, c.payload.size());
        }
        EXPECT_EQ(packets[0].data, c.payload) << "the whole write goes down";
        EXPECT_EQ(request.RequestedLength, c.payload.size());
        EXPECT_EQ(packets[1].data, Bytes(c.payload.begin(), c.payload.begin() + transferred))
            << "the completion holds what was written";
        EXPECT_EQ(completion.RequestedLength, c.payload.size());
        EXPECT_EQ(completion.Cancelled, 0u);
        break;
      }
      case Action::Read:
        EXPECT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(got, c.payload);
        EXPECT_TRUE(packets[0].data.empty()) << "nothing was read yet on the way down";
        EXPECT_EQ(request.RequestedLength, c.readLength);
        EXPECT_EQ(packets[1].data, got);
        EXPECT_EQ(completion.RequestedLength, c.readLength);
        EXPECT_EQ(completion.Status, 0u);
        break;
      case Action::CancelledRead:
        EXPECT_EQ(request.RequestedLength, c.readLength);
        EXPECT_EQ(completion.Status, kNtStatusCancelled);
        EXPECT_EQ(completion.Cancelled, 1u);
        // Also one that took bytes from the port: they never reached the
        // application.
        EXPECT_EQ(completion.DataLength, 0u) << "a cancelled request carries no data";
        EXPECT_EQ(completion.RequestedLength, 0u);
        break;
    }
  }
  App().Close(peer);
  App().Close(port);
  Monitor().Close(control);
}

TEST_F(SerialCaptureTest, PacketsOfEarlierFetchesAreReusedWithNoBytesOfTheirOwn) {
  Boot();
  Handle control = StartSession(u"COM1", 0, 1, 0);
  Handle port = Open(App(), L"COM1");
  // Each write is fetched before the next, so later packets are built in the
  // memory of earlier ones, which were longer and held other bytes.
  for (int i = 0; i < 80; ++i) {
    SCOPED_TRACE(i);
    const Bytes payload(static_cast<std::size_t>(80 - i), static_cast<std::uint8_t>(0xA0 + i));
    ASSERT_EQ(Write(port, payload), ERROR_SUCCESS);
    const std::vector<Packet> packets = FetchAll(control);
    ASSERT_EQ(Kinds(packets), (std::vector<std::string>{"4>", "4<"}));
    for (const Packet& packet : packets) {
      EXPECT_EQ(packet.data, payload);
      EXPECT_EQ(packet.port, u"COM1");
      EXPECT_EQ(packet.header.RecordSize, sizeof(CapturePacket) + sizeof(u"COM1") + payload.size());
      EXPECT_EQ(packet.header.Reserved1, 0u);
      EXPECT_EQ(packet.header.Reserved2, 0u);
    }
  }
  App().Close(port);
  Monitor().Close(control);
  kernel::DrainDeferredWork();
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kvtrace::kTagPacket), 0u) << "packets kept for reuse go with the session";
}

// ---------------------------------------------------------------- two ports

TEST_F(SerialCaptureTest, TwoPortsOfOneSessionShareItsSerialsAndDifferInTheHighHalf) {
  Boot();
  // Separators before, between and after the names are skipped.
  Handle control = StartSession(u";COM1;;COM2;", 0, 1, 0);
  ASSERT_TRUE(World().Filtered(u"COM1"));
  ASSERT_TRUE(World().Filtered(u"COM2"));

  // Each port can be in one session only; a handle starts one session only.
  Handle other = Open(Monitor(), L"Kvtrace");
  EXPECT_EQ(Start(other, u"COM2", 0, 1, 0), ERROR_GEN_FAILURE);
  EXPECT_EQ(Start(control, u"COM1", 0, 1, 0), ERROR_INVALID_PARAMETER);

  Handle com1 = Open(App(), L"COM1");
  Handle com2 = Open(App(), L"COM2");
  const struct {
    Handle port;
    const char* data;
    std::u16string name;
  } writes[] = {{com1, "a", u"COM1"}, {com2, "b", u"COM2"}, {com1, "c", u"COM1"}};
  for (const auto& w : writes) ASSERT_EQ(Write(w.port, BytesOf(w.data)), ERROR_SUCCESS);

  const std::vector<Packet> packets = FetchAll(control);
  ASSERT_EQ(Kinds(packets), (std::vector<std::string>{"4>", "4<", "4>", "4<", "4>", "4<"}));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].port, writes[i / 2].name);
    EXPECT_EQ(packets[i].data, BytesOf(writes[i / 2].data));
    EXPECT_EQ(Serial(packets[i]), i / 2 + 1) << "one serial sequence for the whole session";
    EXPECT_EQ(packets[i].header.IrpId, packets[i / 2 * 2].header.IrpId);
  }
  EXPECT_EQ(PortId(packets[0]), PortId(packets[4]));
  EXPECT_NE(PortId(packets[0]), PortId(packets[2]));
  EXPECT_NE(PortId(packets[0]), 0u);
  EXPECT_NE(PortId(packets[2]), 0u);
  // The refused start left that handle without a session.
  PendingRequest fetch;
  EXPECT_EQ(BeginFetch(other, fetch), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- fallback search

TEST_F(SerialCaptureTest, FallbackSearchFindsAPortAnApplicationHoldsOpen) {
  Boot();
  struct Case {
    const char* what;
    bool held;
    std::uint32_t fallback;
    std::uint32_t startError;
  };
  const Case cases[] = {
      {"a free port, opened by name", false, 0, ERROR_SUCCESS},
      {"a held port without the fallback", true, 0, ERROR_GEN_FAILURE},
      {"a held port found through its link", true, 1, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle port = c.held ? Open(App(), L"COM1") : platform::IDeviceIo::kInvalidHandle;
    Handle control = Open(Monitor(), L"Kvtrace");
    ASSERT_EQ(Start(control, u"COM1", 1, 1, 0, c.fallback), c.startError);
    EXPECT_EQ(World().Filtered(u"COM1"), c.startError == ERROR_SUCCESS);
    if (!c.held) port = Open(App(), L"COM1");
    ASSERT_EQ(Write(port, BytesOf("held")), ERROR_SUCCESS);
    ASSERT_EQ(App().Close(port), ERROR_SUCCESS);

    if (c.startError == ERROR_SUCCESS) {
      const std::vector<Packet> packets = FetchAll(control);
      // Requests of a handle opened before the capture began are captured too.
      std::vector<std::string> expected = {"4>", "4<", "2>", "2<"};
      if (!c.held) expected.insert(expected.begin(), {"0>", "0<"});
      ASSERT_EQ(Kinds(packets), expected);
      for (const Packet& p : packets) EXPECT_EQ(p.port, u"COM1");
    }
    Monitor().Close(control);
    EXPECT_FALSE(World().Filtered(u"COM1"));
  }
}

// ---------------------------------------------------------------- end of a capture

TEST_F(SerialCaptureTest, TheEndOfACaptureCancelsRequestsPendingBelowAndStartsNoStaleSession) {
  Boot();
  struct Case {
    const char* what;
    std::uint32_t code;  // 0: a read; else a control request that waits
  };
  const Case cases[] = {
      {"a read waiting for data", 0},
      {"a wait on the event mask", IOCTL_SERIAL_WAIT_ON_MASK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle port = Open(App(), L"COM1");
    SetTimeouts(port, kWaitForEver);
    Bytes none;
    ASSERT_EQ(Control(port, IOCTL_SERIAL_SET_WAIT_MASK, AsBytes(SERIAL_EV_RXCHAR), none), ERROR_SUCCESS);
    Handle control = StartSession(u"COM1", 0, 1, 1);
    PendingRequest request;
    request.buffer.resize(8);
    std::string kind;
    if (c.code == 0) {
      ASSERT_EQ(App().Read(port, request.buffer.data(), 8, &request.bytes, &request.overlapped), ERROR_IO_PENDING);
      kind = "3>";
    } else {
      request.buffer.resize(4);
      ASSERT_EQ(App().DeviceIoControl(port, c.code, nullptr, 0, request.buffer.data(), 4, &request.bytes,
                                      &request.overlapped),
                ERROR_IO_PENDING);
      kind = ControlKind(c.code, false);
    }
    EXPECT_EQ(Kind(Fetch(control)), kind);
    kernel::DrainDeferredWork();
    PendingRequest fetch;
    ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);

    ASSERT_EQ(Monitor().Close(control), ERROR_SUCCESS);
    std::uint32_t error = ERROR_SUCCESS;
    ASSERT_TRUE(WaitFor(Monitor(), control, fetch, error));
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(fetch.bytes, kCapturePacketHeaderSize) << "the driver's answer to a cancelled fetch";

    ASSERT_TRUE(WaitFor(App(), port, request, error));
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED) << "the filter cancelled the request at detachment";
    EXPECT_FALSE(World().Filtered(u"COM1"));
    EXPECT_EQ(Write(port, BytesOf("on")), ERROR_SUCCESS) << "the port goes on, uncaptured";

    // A new session holds nothing of the old one: its first packet is its own.
    Handle again = StartSession(u"COM1", 0, 1, 0);
    ASSERT_EQ(Write(port, BytesOf("z")), ERROR_SUCCESS);
    const std::vector<Packet> packets = FetchAll(again);
    ASSERT_EQ(Kinds(packets), (std::vector<std::string>{"4>", "4<"}));
    EXPECT_EQ(Serial(packets[0]), 1u);
    App().Close(port);
    Monitor().Close(again);
  }
}

// ---------------------------------------------------------------- unplug and re-plug

TEST_F(SerialCaptureTest, AnUnpluggedPortPluggedInAgainResumesIntoTheSameSession) {
  struct Case {
    const char* what;
    bool heldAcrossUnplug;  // an application keeps the old device open with a read waiting
    bool sessionEndsFirst;  // the capture ends while the old device is still open
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"closed before the unplug",
       false,
       false,
       {"0>", "0<", "4>", "4<", "2>", "2<", /* plugged in again */ "0>", "0<", "4>", "4<", "2>", "2<"}},
      // The old stack lives on until its last handle closes; its filter stays
      // linked to the port beside the new one, and goes with the old stack.
      {"held open across the unplug",
       true,
       false,
       {"0>", "0<", "4>", "4<", "3>", "3<", /* plugged in again */ "0>", "0<", "4>", "4<", "2>", "2<",
        /* the old handle closes */ "2>", "2<"}},
      {"held open until after the capture ended",
       true,
       true,
       {"0>", "0<", "4>", "4<", "3>", "3<", /* plugged in again */ "0>", "0<", "4>", "4<", "2>", "2<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot({.classFilter = true});
    EXPECT_FALSE(World().Filtered(u"COM1")) << "no session monitors it yet";
    Handle control = StartSession(u"COM1", 1, 1, 0);
    const pnp::PortInfo before = World().pnp.Ports().front();

    Handle old = Open(App(), L"COM1");
    ASSERT_EQ(Write(old, BytesOf("before")), ERROR_SUCCESS);
    PendingRequest read;
    if (c.heldAcrossUnplug) {
      SetTimeouts(old, kWaitForEver);
      read.buffer.resize(8);
      ASSERT_EQ(App().Read(old, read.buffer.data(), 8, &read.bytes, &read.overlapped), ERROR_IO_PENDING);
    } else {
      ASSERT_EQ(App().Close(old), ERROR_SUCCESS);
    }
    ASSERT_EQ(World().pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
    std::uint32_t error = ERROR_SUCCESS;
    if (c.heldAcrossUnplug) {
      ASSERT_TRUE(WaitFor(App(), old, read, error));
      EXPECT_NE(error, ERROR_SUCCESS) << "the device went away under the read";
    }
    Open(App(), L"COM1", &error);
    EXPECT_NE(error, ERROR_SUCCESS) << "the port is gone";

    // Plugged in again: a new device with a line of its own.
    ASSERT_EQ(World().pnp.PlugPort(u"COM1", World().NewLine()), STATUS_SUCCESS);
    EXPECT_TRUE(World().Filtered(u"COM1")) << "the class filter attached to the monitored port";
    const pnp::PortInfo after = World().pnp.Ports().front();
    ASSERT_EQ(after.portName, u"COM1");
    EXPECT_EQ(after.driverKeyName, before.driverKeyName);
    EXPECT_NE(after.pdoName, before.pdoName);
    Handle port = Open(App(), L"COM1");
    ASSERT_EQ(Write(port, BytesOf("after")), ERROR_SUCCESS);
    ASSERT_EQ(App().Close(port), ERROR_SUCCESS);
    const auto closeTheOldDevice = [&] {
      ASSERT_EQ(App().Close(old), ERROR_SUCCESS);
      World().pnp.FinishRemovals();
    };
    if (c.heldAcrossUnplug && !c.sessionEndsFirst) closeTheOldDevice();

    // A device of the class that no session monitors gets no filter.
    ASSERT_EQ(World().pnp.PlugPort(u"COM3", World().NewLine()), STATUS_SUCCESS);
    EXPECT_FALSE(World().Filtered(u"COM3"));

    const std::vector<Packet> packets = FetchAll(control);
    ASSERT_EQ(Kinds(packets), c.expected);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(packets[i].port, u"COM1");
      EXPECT_EQ(PortId(packets[i]), PortId(packets[0])) << "the same monitored port";
      EXPECT_EQ(Serial(packets[i]), i / 2 + 1) << "the session's serials go on";
    }
    EXPECT_EQ(packets[2].data, BytesOf("before"));
    EXPECT_EQ(packets[8].data, BytesOf("after"));
    Monitor().Close(control);
    EXPECT_FALSE(World().Filtered(u"COM1"));
    if (c.sessionEndsFirst) {
      // The old stack's filter outlived its port's session: it lets the close
      // pass, uncaptured, and leaves with its stack.
      closeTheOldDevice();
    }
    // The new stack can go and come back once more without the session.
    ASSERT_EQ(World().pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
    ASSERT_EQ(World().pnp.PlugPort(u"COM1", World().NewLine()), STATUS_SUCCESS);
    EXPECT_FALSE(World().Filtered(u"COM1"));
  }
}

// ---------------------------------------------------------------- unload

TEST_F(SerialCaptureTest, UnloadingWithSessionsOpenEndsThemAndFreesTheirPackets) {
  Boot();
  enum class Case { FiltersInStacks, UnloadedAnyway, PortsGone };
  for (Case c : {Case::FiltersInStacks, Case::UnloadedAnyway, Case::PortsGone}) {
    SCOPED_TRACE(c == Case::FiltersInStacks  ? "filters in the ports' stacks"
                 : c == Case::UnloadedAnyway ? "unloaded with its filters attached"
                                             : "the monitored port unplugged");
    // The first session's packets are fetched and a fetch waits; the second
    // one's packets stay queued; a read waits below the first one's filter.
    Handle first = StartSession(u"COM1", 1, 1, 0);
    Handle second = StartSession(u"COM2", 0, 1, 0);
    Handle com1 = Open(App(), L"COM1");
    Handle com2 = Open(App(), L"COM2");
    SetTimeouts(com1, kWaitForEver);
    // Longer than what COM2 sends across the null-modem line.
    PendingRequest read;
    read.buffer.resize(64);
    ASSERT_EQ(App().Read(com1, read.buffer.data(), 64, &read.bytes, &read.overlapped), ERROR_IO_PENDING);
    ASSERT_EQ(Write(com2, BytesOf("queued")), ERROR_SUCCESS);
    std::vector<std::string> firstKinds = {"0>", "0<", "3>"};
    if (c == Case::PortsGone) {
      App().Close(com2);
      App().CancelIo(com1);
      std::uint32_t ended = 0;
      ASSERT_TRUE(WaitFor(App(), com1, read, ended));
      App().Close(com1);
      ASSERT_EQ(World().pnp.UnplugPort(u"COM1"), STATUS_SUCCESS);
      ASSERT_EQ(World().pnp.UnplugPort(u"COM2"), STATUS_SUCCESS);
      firstKinds.insert(firstKinds.end(), {"3<", "2>", "2<"});
    }
    EXPECT_EQ(Kinds(FetchAll(first)), firstKinds);
    PendingRequest fetch;
    ASSERT_EQ(BeginFetch(first, fetch), ERROR_IO_PENDING);

    if (c == Case::UnloadedAnyway) {
      // The PnP manager keeps a driver whose devices sit in port stacks; the
      // unload routine must still cope when the system unloads it so.
      World().services.SetInUseCheck(nullptr);
    }
    const NTSTATUS stopped = World().services.Stop(kCaptureService);
    if (c == Case::UnloadedAnyway) {
      pnp::PnpManager& pnp = World().pnp;
      World().services.SetInUseCheck([&pnp](PDRIVER_OBJECT d) { return pnp.HasDevicesInStacks(d); });
    }
    std::uint32_t error = ERROR_SUCCESS;
    if (c == Case::FiltersInStacks) {
      EXPECT_EQ(stopped, kStatusDeviceBusy);
      EXPECT_TRUE(World().services.IsRunning(kCaptureService));
      // Both sessions go on.
      ASSERT_EQ(Write(com1, BytesOf("on")), ERROR_SUCCESS);
      ASSERT_TRUE(WaitFor(Monitor(), first, fetch, error));
      EXPECT_EQ(error, ERROR_SUCCESS);
      fetch.buffer.resize(fetch.bytes);
      EXPECT_EQ(Kind(Parse(fetch.buffer)), "4>");
      EXPECT_EQ(Kinds(FetchAll(second)), (std::vector<std::string>{"4>", "4<"}));
      App().CancelIo(com1);
      ASSERT_TRUE(WaitFor(App(), com1, read, error));
      App().Close(com1);
      App().Close(com2);
      Monitor().Close(first);
      Monitor().Close(second);
      EXPECT_FALSE(World().Filtered(u"COM1"));
      continue;
    }

    ASSERT_EQ(stopped, STATUS_SUCCESS);
    EXPECT_FALSE(World().services.IsRunning(kCaptureService));
    // The waiting fetch ended as cancelled: no completion of the read below
    // reached it after the filter had let go of its session.
    ASSERT_TRUE(WaitFor(Monitor(), first, fetch, error));
    EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(fetch.bytes, kCapturePacketHeaderSize);
    Monitor().Close(first);
    Monitor().Close(second);

    if (c == Case::UnloadedAnyway) {
      ASSERT_TRUE(WaitFor(App(), com1, read, error));
      EXPECT_EQ(error, ERROR_OPERATION_ABORTED) << "the filter cancelled the read as it left";
      EXPECT_FALSE(World().Filtered(u"COM1"));
      EXPECT_FALSE(World().Filtered(u"COM2"));
      EXPECT_EQ(Write(com1, BytesOf("on")), ERROR_SUCCESS) << "the ports go on, uncaptured";
      EXPECT_EQ(Write(com2, BytesOf("on")), ERROR_SUCCESS);
      App().Close(com1);
      App().Close(com2);
    } else {
      ASSERT_EQ(World().pnp.PlugPort(u"COM1", *World().lines.first), STATUS_SUCCESS);
      ASSERT_EQ(World().pnp.PlugPort(u"COM2", *World().lines.second), STATUS_SUCCESS);
    }

    // Loaded again, the driver captures as before; the queued packets and
    // everything else of the first load went with its unload (the kernel
    // checks the pool when a driver unloads).
    ASSERT_EQ(World().services.Start(kCaptureService), STATUS_SUCCESS);
    Handle again = StartSession(u"COM2", 0, 1, 0);
    Handle port = Open(App(), L"COM2");
    ASSERT_EQ(Write(port, BytesOf("again")), ERROR_SUCCESS);
    const std::vector<Packet> packets = FetchAll(again);
    ASSERT_EQ(Kinds(packets), (std::vector<std::string>{"4>", "4<"}));
    EXPECT_EQ(packets[0].data, BytesOf("again"));
    App().Close(port);
    Monitor().Close(again);
  }
}

}  // namespace
}  // namespace serialcapture
