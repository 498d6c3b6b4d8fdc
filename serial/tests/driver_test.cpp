// Our serial port driver through the I/O manager, as a program sees it: the control
// codes with good and short buffers, reads and writes across the null-modem pair and
// a pty, timeouts, wait-on-mask, purge, cancel, modem lines and exclusive open, and
// the scripted line's partial, stalled and held writes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "serial/backend_scripted.h"
#include "serial/tests/control_cases.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {
namespace {

using platform::ERROR_ACCESS_DENIED;
using platform::ERROR_INSUFFICIENT_BUFFER;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_IO_INCOMPLETE;
using platform::ERROR_IO_PENDING;
using platform::ERROR_OPERATION_ABORTED;
using platform::ERROR_SUCCESS;
using platform::Overlapped;

// Waits for an overlapped request without blocking forever when it never ends.
std::uint32_t WaitFor(platform::IDeviceIo& io, Handle handle, Overlapped& overlapped, std::uint32_t& bytes,
                      int milliseconds = 5000) {
  // Polls GetOverlappedResult without waiting, once a millisecond, until the request stops being
  // incomplete or the deadline passes. Past the deadline ERROR_IO_INCOMPLETE is returned, so a
  // request that never ends fails the caller's check instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::uint32_t error = io.GetOverlappedResult(handle, overlapped, bytes, false);
    if (error != ERROR_IO_INCOMPLETE || std::chrono::steady_clock::now() > deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Two ports on the two ends of a null-modem pair, plugged and opened in SetUp. What COM1 writes
// COM2 reads, and each port's output modem lines are the other's inputs.
class NullModemPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ends = serial::MakeNullModemPair();
    m_a = std::move(ends.first);
    m_b = std::move(ends.second);
    ASSERT_EQ(world.pnp.PlugPort(u"COM1", *m_a), STATUS_SUCCESS);
    ASSERT_EQ(world.pnp.PlugPort(u"COM2", *m_b), STATUS_SUCCESS);
    std::uint32_t error = 0;
    com1 = world.Open(L"COM1", &error);
    ASSERT_EQ(error, ERROR_SUCCESS);
    com2 = world.Open(L"COM2", &error);
    ASSERT_EQ(error, ERROR_SUCCESS);
  }
  void TearDown() override {
    world.io.Close(com1);
    world.io.Close(com2);
  }

  // Declared before world, so destroyed after it. Moving them below world would destroy the
  // backends while the ports' stacks still stand.
  std::unique_ptr<serial::Backend> m_a, m_b;  // outlive the ports' stacks
  KernelWorld world;
  Handle com1 = platform::IDeviceIo::kInvalidHandle;
  Handle com2 = platform::IDeviceIo::kInvalidHandle;
};

TEST_F(NullModemPorts, ControlCodesWithGoodAndShortBuffers) {
  // Every row runs on the same open COM1 in table order, so anything a row leaves set reaches the
  // rows after it. The resets before and after each row keep one row from changing the next row's
  // result.
  for (const serial::ControlCase& c : serial::AllControlCodes()) {
    SCOPED_TRACE(c.name);
    // As on a port just opened: no wait mask, so that wait-on-mask is refused.
    world.Set(com1, IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{0});
    std::uint32_t expected = c.status == serial::kStatusSuccess ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    Bytes output(c.outputSize, 0xCC);
    // 99 shows whether the call wrote returned at all. A good call must give exactly outputSize
    // and any failure 0, e.g. sizeof(SERIAL_BAUD_RATE) for GET_BAUD_RATE.
    std::uint32_t returned = 99;
    EXPECT_EQ(world.Control(com1, c.code, c.input, output, &returned), expected);
    EXPECT_EQ(returned, expected == ERROR_SUCCESS ? c.outputSize : 0u);
    if (!c.input.empty()) {
      // An input one byte short, with a full output, must fail on size alone. For SET_WAIT_MASK's
      // 4-byte mask the short input is 3 bytes; for IMMEDIATE_CHAR it is empty.
      Bytes shortInput(c.input.begin(), c.input.end() - 1);
      Bytes out(c.outputSize);
      EXPECT_EQ(world.Control(com1, c.code, shortInput, out, &returned), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(returned, 0u);
    }
    if (c.outputSize > 0) {
      // Likewise an output one byte short with a full input. WAIT_ON_MASK must report this short
      // buffer even though it fails with good buffers.
      Bytes shortOutput(c.outputSize - 1);
      EXPECT_EQ(world.Control(com1, c.code, c.input, shortOutput, &returned), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(returned, 0u);
    }
    // Undo what could hold later codes back (a break, an immediate character).
    world.Send(com1, IOCTL_SERIAL_SET_BREAK_OFF);
    world.Send(com1, IOCTL_SERIAL_SET_XON);
  }
}

TEST_F(NullModemPorts, WhatOnePortWritesTheOtherReads) {
  // A carriage return, a zero byte and 0xFF in one message; all must arrive unchanged and in
  // order.
  const Bytes message = {'A', 'T', '\r', 0x00, 0xFF};
  std::uint32_t written = 0;
  ASSERT_EQ(world.WriteAll(com1, message, &written), ERROR_SUCCESS);
  EXPECT_EQ(written, message.size());
  std::uint32_t error = 0;
  EXPECT_EQ(world.Read(com2, message.size(), &error), message);
  EXPECT_EQ(error, ERROR_SUCCESS);
  // The sender's stats count each byte written: 5 here.
  auto stats = world.Get<SERIALPERF_STATS>(com1, IOCTL_SERIAL_GET_STATS);
  EXPECT_EQ(stats.TransmittedCount, message.size());
}

TEST_F(NullModemPorts, APortReadsTheDataBitsThatBothLinesCarry) {
  // Only COM1 goes to 7 data bits with even parity; COM2 keeps 8. Either end at 7 bits clears the
  // top bit: 0xFF becomes 0x7F, 0xC1 becomes 0x41, and 'A' (0x41) is unchanged.
  ASSERT_EQ(world.Set(com1, IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BIT_1, EVEN_PARITY, 7}),
            ERROR_SUCCESS);
  const Bytes message = {0xFF, 0xC1, 'A'};
  ASSERT_EQ(world.WriteAll(com1, message), ERROR_SUCCESS);
  EXPECT_EQ(world.Read(com2, 3), (Bytes{0x7F, 0x41, 'A'})) << "a 7-bit sender";
  ASSERT_EQ(world.WriteAll(com2, message), ERROR_SUCCESS);
  EXPECT_EQ(world.Read(com1, 3), (Bytes{0x7F, 0x41, 'A'})) << "a 7-bit receiver";

  // With COM1 back to 8 bits and no parity, all three bytes pass as written.
  ASSERT_EQ(world.Set(com1, IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BIT_1, NO_PARITY, 8}),
            ERROR_SUCCESS);
  ASSERT_EQ(world.WriteAll(com1, message), ERROR_SUCCESS);
  EXPECT_EQ(world.Read(com2, 3), message) << "8 bits on both lines";
}

TEST_F(NullModemPorts, AReadPendsUntilItsBytesArrive) {
  Bytes buffer(3);
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  // No timeouts are set, so a read for 3 bytes waits for all 3.
  ASSERT_EQ(world.io.Read(com2, buffer.data(), 3, &bytes, &overlapped), ERROR_IO_PENDING);
  ASSERT_EQ(world.WriteAll(com1, {'x', 'y'}), ERROR_SUCCESS);
  // Runs the queued kernel work so the two bytes have surely reached COM2. The read must still be
  // incomplete with 2 of its 3 bytes.
  kernel::DrainDeferredWork();
  EXPECT_EQ(world.io.GetOverlappedResult(com2, overlapped, bytes, false), ERROR_IO_INCOMPLETE);
  ASSERT_EQ(world.WriteAll(com1, {'z'}), ERROR_SUCCESS);
  ASSERT_EQ(WaitFor(world.io, com2, overlapped, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(buffer, (Bytes{'x', 'y', 'z'}));
}

TEST_F(NullModemPorts, ReadTimeoutsEndAReadWithWhatCame) {
  world.SetNonBlockingReads(com2);
  std::uint32_t error = 1;
  EXPECT_TRUE(world.Read(com2, 8, &error).empty()) << "nothing there: returns at once";
  EXPECT_EQ(error, ERROR_SUCCESS);

  // The fields in order are read interval, read multiplier, read constant, write multiplier and
  // write constant; here only a 50 ms total read timeout is set. A read for 8 with 2 bytes waiting
  // returns those 2 when the 50 ms are up. The 40 ms lower bound leaves slack under the 50.
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 50, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(world.WriteAll(com1, {'o', 'k'}), ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(world.Read(com2, 8, &error), (Bytes{'o', 'k'}));
  EXPECT_EQ(error, ERROR_SUCCESS) << "a timeout is a success with fewer bytes";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  // Return as soon as one byte is there, or after the constant.
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0xFFFFFFFF, 0xFFFFFFFF, 5000, 0, 0}),
            ERROR_SUCCESS);
  Bytes buffer(8);
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  // With 8 requested and one byte sent, the read must end on that byte. WaitFor's 2000 ms limit is
  // below the 5000 ms constant, so success shows the read did not wait for the constant.
  ASSERT_EQ(world.io.Read(com2, buffer.data(), 8, &bytes, &overlapped), ERROR_IO_PENDING);
  ASSERT_EQ(world.WriteAll(com1, {'!'}), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com2, overlapped, bytes, 2000), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 1u);
}

TEST_F(NullModemPorts, WaitOnMaskCompletesOnAnEventAndOnCancel) {
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_RXCHAR | SERIAL_EV_CTS}),
            ERROR_SUCCESS);
  std::uint32_t events = 0;
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  // Pends. When it ends, events holds the events seen and bytes is 4.
  ASSERT_EQ(world.io.DeviceIoControl(com2, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4, &bytes, &overlapped),
            ERROR_IO_PENDING);
  // A second wait while one is in progress is refused.
  std::uint32_t second = 0;
  Bytes out(4);
  EXPECT_EQ(world.Control(com2, IOCTL_SERIAL_WAIT_ON_MASK, {}, out, &second), ERROR_INVALID_PARAMETER);
  // COM1 opened with RTS on (RTS control); dropping it drops COM2's CTS.
  ASSERT_EQ(world.Send(com1, IOCTL_SERIAL_CLR_RTS), ERROR_SUCCESS);
  ASSERT_EQ(WaitFor(world.io, com2, overlapped, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  // RXCHAR is in the mask but no data came, so only CTS is reported.
  EXPECT_EQ(events, SERIAL_EV_CTS);

  // A wait with nothing to see ends as cancelled on CancelIo.
  ASSERT_EQ(world.io.DeviceIoControl(com2, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4, &bytes, &overlapped),
            ERROR_IO_PENDING);
  EXPECT_EQ(world.io.CancelIo(com2), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com2, overlapped, bytes), ERROR_OPERATION_ABORTED);

  // A new mask ends the wait in progress with no event.
  ASSERT_EQ(world.io.DeviceIoControl(com2, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, 4, &bytes, &overlapped),
            ERROR_IO_PENDING);
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_RXCHAR}), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com2, overlapped, bytes), ERROR_SUCCESS);
  // Completes with success but with no event bits.
  EXPECT_EQ(events, 0u);

  // Data arriving with nothing waiting is remembered for the next wait.
  ASSERT_EQ(world.WriteAll(com1, {'q'}), ERROR_SUCCESS);
  // Lets the character be recorded on COM2 first, so the synchronous wait below completes at once
  // with RXCHAR.
  kernel::DrainDeferredWork();
  Bytes result(4);
  ASSERT_EQ(world.Control(com2, IOCTL_SERIAL_WAIT_ON_MASK, {}, result), ERROR_SUCCESS);
  EXPECT_EQ(result, AsBytes(SERIAL_EV_RXCHAR));
}

TEST_F(NullModemPorts, PurgeAbortsPendingReadsAndEmptiesTheBuffer) {
  Bytes buffer(4);
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  ASSERT_EQ(world.io.Read(com2, buffer.data(), 4, &bytes, &overlapped), ERROR_IO_PENDING);
  ASSERT_EQ(world.WriteAll(com1, {'a'}), ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  // RXABORT ends the pending read, which already held 'a'.
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_PURGE, std::uint32_t{SERIAL_PURGE_RXABORT}), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com2, overlapped, bytes), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 1u) << "the bytes a cancelled read got stay counted";

  ASSERT_EQ(world.WriteAll(com1, {'b', 'c'}), ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  // With no read pending, 'b' and 'c' wait in COM2's input queue: 2 bytes.
  EXPECT_EQ(world.Get<SERIAL_STATUS>(com2, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 2u);
  ASSERT_EQ(world.Set(com2, IOCTL_SERIAL_PURGE, std::uint32_t{SERIAL_PURGE_RXCLEAR}), ERROR_SUCCESS);
  EXPECT_EQ(world.Get<SERIAL_STATUS>(com2, IOCTL_SERIAL_GET_COMMSTATUS).AmountInInQueue, 0u);
}

TEST_F(NullModemPorts, ModemLinesCrossTheCable) {
  // Across the cable, COM1's DTR shows on COM2 as DSR and DCD, and COM1's RTS shows as CTS. With
  // DTR set and RTS cleared, COM2 sees DSR and DCD but not CTS. Only those three bits are
  // compared.
  ASSERT_EQ(world.Send(com1, IOCTL_SERIAL_SET_DTR), ERROR_SUCCESS);
  ASSERT_EQ(world.Send(com1, IOCTL_SERIAL_CLR_RTS), ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  std::uint32_t status = world.Get<std::uint32_t>(com2, IOCTL_SERIAL_GET_MODEMSTATUS);
  EXPECT_EQ(status & (SERIAL_MSR_CTS | SERIAL_MSR_DSR | SERIAL_MSR_DCD), SERIAL_MSR_DSR | SERIAL_MSR_DCD);
  // COM1 itself reports DTR on and RTS off.
  EXPECT_EQ(world.Get<std::uint32_t>(com1, IOCTL_SERIAL_GET_DTRRTS), SERIAL_DTR_STATE);
}

TEST_F(NullModemPorts, CtsHandshakeHoldsWritesUntilThePeerRaisesRts) {
  // COM2 drops RTS before COM1 turns on CTS handshaking, so COM1's CTS is already low when the
  // write starts and the write must be held.
  ASSERT_EQ(world.Send(com2, IOCTL_SERIAL_CLR_RTS), ERROR_SUCCESS);
  ASSERT_EQ(world.Set(com1, IOCTL_SERIAL_SET_HANDFLOW,
                      SERIAL_HANDFLOW{SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_CONTROL, 100, 100}),
            ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  Bytes data = {'h', 'i'};
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  ASSERT_EQ(world.io.Write(com1, data.data(), 2, &bytes, &overlapped), ERROR_IO_PENDING);
  kernel::DrainDeferredWork();
  // The write pends with waiting-for-CTS as its only hold reason.
  EXPECT_EQ(world.Get<SERIAL_STATUS>(com1, IOCTL_SERIAL_GET_COMMSTATUS).HoldReasons, SERIAL_TX_WAITING_FOR_CTS);
  ASSERT_EQ(world.Send(com2, IOCTL_SERIAL_SET_RTS), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com1, overlapped, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  kernel::DrainDeferredWork();
  // Non-blocking reads, so the read of 8 returns the 2 bytes already there instead of waiting for
  // 8.
  world.SetNonBlockingReads(com2);
  EXPECT_EQ(world.Read(com2, 8), data);
}

TEST_F(NullModemPorts, APortOpensOnlyOnceAtATime) {
  std::uint32_t error = 0;
  // A second open while COM1 is open gives access denied and the invalid handle.
  Handle again = world.Open(L"COM1", &error);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(again, platform::IDeviceIo::kInvalidHandle);
  ASSERT_EQ(world.io.Close(com1), ERROR_SUCCESS);
  // Reassigned so TearDown closes the new handle.
  com1 = world.Open(L"COM1", &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST_F(NullModemPorts, ClosingAHandleCancelsItsPendingRead) {
  Bytes buffer(4);
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  ASSERT_EQ(world.io.Read(com2, buffer.data(), 4, &bytes, &overlapped), ERROR_IO_PENDING);
  // Close completes the pending read before returning: the Overlapped is done at once, with no
  // waiting, and reports abort.
  ASSERT_EQ(world.io.Close(com2), ERROR_SUCCESS);
  EXPECT_TRUE(overlapped.Done());
  std::uint32_t got = 0;
  EXPECT_EQ(overlapped.Poll(got), ERROR_OPERATION_ABORTED);
  // Reopened so TearDown has a handle to close.
  com2 = world.Open(L"COM2");
  EXPECT_NE(com2, platform::IDeviceIo::kInvalidHandle);
}

// A port on the scripted line, to see what the driver does with an awkward line.
class ScriptedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(world.pnp.PlugPort(u"COM7", line), STATUS_SUCCESS);
    com = world.Open(L"COM7");
    ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);
  }
  void TearDown() override { world.io.Close(com); }

  // Declared before world, so the line outlives the port stack that world builds on it.
  serial::ScriptedBackend line;
  KernelWorld world;
  Handle com = platform::IDeviceIo::kInvalidHandle;
};

TEST_F(ScriptedPort, APartialLineStillGetsTheWholeWrite) {
  // The line takes only part of each write offered, with 2 as the mode's argument. The driver must
  // keep offering the rest until all 5 bytes are out, in order.
  line.SetTransmitMode(serial::ScriptedBackend::TransmitMode::kTakeSome, 2);
  Bytes data = {1, 2, 3, 4, 5};
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  std::uint32_t first = world.io.Write(com, data.data(), 5, &bytes, &overlapped);
  // The write may finish at once or pend; both are accepted.
  ASSERT_TRUE(first == ERROR_IO_PENDING || first == ERROR_SUCCESS);
  // Up to five rounds of the line's Drain and the kernel's deferred work, stopping early once the
  // request is done.
  for (int i = 0; i < 5 && !overlapped.Done(); ++i) {
    line.Drain();
    kernel::DrainDeferredWork();
  }
  ASSERT_EQ(WaitFor(world.io, com, overlapped, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(line.Transmitted(), data);
}

TEST_F(ScriptedPort, AWriteThatNeverCompletesEndsOnCancelOrTimeout) {
  // The stalled line takes nothing, so the write pends with all 3 bytes counted in the output
  // queue until CancelIo aborts it.
  line.SetTransmitMode(serial::ScriptedBackend::TransmitMode::kStall);
  Bytes data = {7, 7, 7};
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  ASSERT_EQ(world.io.Write(com, data.data(), 3, &bytes, &overlapped), ERROR_IO_PENDING);
  kernel::DrainDeferredWork();
  EXPECT_EQ(world.io.GetOverlappedResult(com, overlapped, bytes, false), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(world.Get<SERIAL_STATUS>(com, IOCTL_SERIAL_GET_COMMSTATUS).AmountInOutQueue, 3u);
  EXPECT_EQ(world.io.CancelIo(com), ERROR_SUCCESS);
  EXPECT_EQ(WaitFor(world.io, com, overlapped, bytes), ERROR_OPERATION_ABORTED);

  // A 30 ms total write timeout on the still-stalled line. The write ends as a success with 0
  // bytes written, not as an error.
  ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 0, 0, 30}), ERROR_SUCCESS);
  // 99, so a call that never sets written is caught.
  std::uint32_t written = 99;
  EXPECT_EQ(world.WriteAll(com, data, &written), ERROR_SUCCESS) << "a write timeout is a success";
  EXPECT_EQ(written, 0u);
}

TEST_F(ScriptedPort, AWriteHeldByTheLineCannotBeCancelledUntilItComesBack) {
  // The held line keeps the bytes it was given until Release. While it holds them, CancelIo does
  // not end the request.
  line.SetTransmitMode(serial::ScriptedBackend::TransmitMode::kHold);
  Bytes data = {1, 2, 3, 4};
  Overlapped overlapped;
  std::uint32_t bytes = 0;
  ASSERT_EQ(world.io.Write(com, data.data(), 4, &bytes, &overlapped), ERROR_IO_PENDING);
  ASSERT_TRUE(line.IsHolding());
  EXPECT_EQ(world.io.CancelIo(com), ERROR_SUCCESS);
  kernel::DrainDeferredWork();
  EXPECT_FALSE(overlapped.Done()) << "the line has its bytes: the request waits for them";
  line.SetTransmitMode(serial::ScriptedBackend::TransmitMode::kTakeAll);
  // The line gives back after sending 2 bytes. The request then ends aborted with 2 bytes counted,
  // and only bytes 1 and 2 reach the line.
  ASSERT_TRUE(line.Release(2));
  // Two bytes went out; the cancel that came meanwhile ends the rest.
  EXPECT_EQ(WaitFor(world.io, com, overlapped, bytes), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(line.Transmitted(), (Bytes{1, 2}));
}

TEST_F(ScriptedPort, SettingsReachTheLineAndBreaksAndErrorsAreReported) {
  // Baud rate, parity and break state must reach the backend itself, as its Settings and BreakOn
  // show.
  ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{38400}), ERROR_SUCCESS);
  ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BIT_1, ODD_PARITY, 7}),
            ERROR_SUCCESS);
  EXPECT_EQ(line.Settings().baudRate, 38400u);
  EXPECT_EQ(line.Settings().parity, ODD_PARITY);
  ASSERT_EQ(world.Send(com, IOCTL_SERIAL_SET_BREAK_ON), ERROR_SUCCESS);
  EXPECT_TRUE(line.BreakOn());
  ASSERT_EQ(world.Send(com, IOCTL_SERIAL_SET_BREAK_OFF), ERROR_SUCCESS);

  ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_BREAK | SERIAL_EV_ERR}), ERROR_SUCCESS);
  // One injected line event carrying both a break and a parity error must raise both EV_BREAK and
  // EV_ERR for the waiter, and both error bits in the comm status.
  line.InjectLineEvent(serial::kLineBreak | serial::kLineParityError);
  kernel::DrainDeferredWork();
  Bytes events(4);
  // The events were recorded before this call, so the synchronous wait completes at once.
  ASSERT_EQ(world.Control(com, IOCTL_SERIAL_WAIT_ON_MASK, {}, events), ERROR_SUCCESS);
  EXPECT_EQ(events, AsBytes(SERIAL_EV_BREAK | SERIAL_EV_ERR));
  EXPECT_EQ(world.Get<SERIAL_STATUS>(com, IOCTL_SERIAL_GET_COMMSTATUS).Errors,
            SERIAL_ERROR_BREAK | SERIAL_ERROR_PARITY);
}

TEST_F(ScriptedPort, ErrorAbortFailsReadsUntilTheStatusIsRead) {
  // ERROR_ABORT in the handshake flags makes a line error fail reads.
  ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_HANDFLOW,
                      SERIAL_HANDFLOW{SERIAL_DTR_CONTROL | SERIAL_ERROR_ABORT, SERIAL_RTS_CONTROL, 10, 10}),
            ERROR_SUCCESS);
  line.InjectLineEvent(serial::kLineFramingError);
  kernel::DrainDeferredWork();
  std::uint32_t error = 0;
  // Only the error matters: the read is aborted after the framing error.
  world.Read(com, 1, &error);
  EXPECT_EQ(error, ERROR_OPERATION_ABORTED);
  // Called for its effect: reading the comm status ends the abort state, so a later non-blocking
  // read succeeds.
  world.Get<SERIAL_STATUS>(com, IOCTL_SERIAL_GET_COMMSTATUS);
  world.SetNonBlockingReads(com);
  world.Read(com, 1, &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
}

// A port whose line is the slave side of a pty; the test is the far end on the master.
class PtyPort : public testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    // openpty gives the master and slave descriptors and the slave's name, and the port's backend
    // is made from that name.
    ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
    m_line = serial::MakeTtyBackend(name);
  }
  void TearDown() override {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
  }
  // COM9 on the pty's line, plugged into `world` and opened.
  Handle OpenCom9(KernelWorld& world) {
    // A failed plug gives the invalid handle, which each test asserts against.
    if (world.pnp.PlugPort(u"COM9", *m_line) != STATUS_SUCCESS) return platform::IDeviceIo::kInvalidHandle;
    return world.Open(L"COM9");
  }

  // -1 until openpty succeeds, so TearDown closes only descriptors that were opened.
  int m_master = -1;
  int m_slave = -1;
  std::unique_ptr<serial::Backend> m_line;
};

TEST_F(PtyPort, ReadsAndWritesReachTheFarEnd) {
  const int master = m_master;
  {
    // world lives in its own block, so the port and its stack are gone before TearDown closes the
    // pty.
    KernelWorld world;
    Handle com = OpenCom9(world);
    ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);

    const Bytes out = {'p', 'i', 'n', 'g', '\n'};
    ASSERT_EQ(world.WriteAll(com, out), ERROR_SUCCESS);
    Bytes got;
    // The pty may hand over the 5 bytes in pieces. The loop polls the master, up to 5 s each time,
    // and reads until all the bytes have come.
    while (got.size() < out.size()) {
      pollfd fd{master, POLLIN, 0};
      ASSERT_GT(::poll(&fd, 1, 5000), 0);
      std::uint8_t chunk[64];
      ssize_t n = ::read(master, chunk, sizeof chunk);
      ASSERT_GT(n, 0);
      got.insert(got.end(), chunk, chunk + n);
    }
    EXPECT_EQ(got, out);

    const Bytes in = {'p', 'o', 'n', 'g'};
    ASSERT_EQ(::write(master, in.data(), in.size()), 4);
    // A 5000 ms total read timeout: Read returns once 4 bytes are in, or after 5 s with fewer.
    ASSERT_EQ(world.Set(com, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 5000, 0, 0}), ERROR_SUCCESS);
    std::uint32_t error = 0;
    EXPECT_EQ(world.Read(com, 4, &error), in);
    EXPECT_EQ(error, ERROR_SUCCESS);
    world.io.Close(com);
  }
}

// The send terminal's changes on a port whose line is a pty, one request at a time:
// each data format, then XON/XOFF and no flow control on a space-parity line with two
// stop bits. Each is taken and read back as set, though the pty itself keeps 8-N.
TEST_F(PtyPort, EachLineSettingIsTakenOneRequestAtATime) {
  const int slave = m_slave;
  {
    KernelWorld world;
    Handle com = OpenCom9(world);
    ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);
    // Formats are set in turn on the same port, and each must read back exactly, including 5, 6
    // and 7 data bits and space parity.
    const SERIAL_LINE_CONTROL formats[] = {
        {STOP_BIT_1, NO_PARITY, 7},     {STOP_BIT_1, NO_PARITY, 6},   {STOP_BIT_1, NO_PARITY, 5},
        {STOP_BIT_1, NO_PARITY, 8},     {STOP_BIT_1, EVEN_PARITY, 8}, {STOP_BIT_1, ODD_PARITY, 7},
        {STOP_BITS_2, SPACE_PARITY, 8},
    };
    for (const SERIAL_LINE_CONTROL& format : formats) {
      SCOPED_TRACE(testing::Message() << int{format.WordLength} << " bits, parity " << int{format.Parity});
      EXPECT_EQ(world.Set(com, IOCTL_SERIAL_SET_LINE_CONTROL, format), ERROR_SUCCESS);
      auto now = world.Get<SERIAL_LINE_CONTROL>(com, IOCTL_SERIAL_GET_LINE_CONTROL);
      EXPECT_EQ(now.WordLength, format.WordLength);
      EXPECT_EQ(now.Parity, format.Parity);
      EXPECT_EQ(now.StopBits, format.StopBits);
    }
    // XON/XOFF on both directions, then turned off again; each must read back as set.
    const SERIAL_HANDFLOW flows[] = {
        {SERIAL_DTR_CONTROL, SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE | SERIAL_RTS_CONTROL, 512, 512},
        {SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 512, 512},
    };
    for (const SERIAL_HANDFLOW& flow : flows) {
      SCOPED_TRACE(testing::Message() << "flow replace 0x" << std::hex << flow.FlowReplace);
      EXPECT_EQ(world.Set(com, IOCTL_SERIAL_SET_HANDFLOW, flow), ERROR_SUCCESS);
      auto now = world.Get<SERIAL_HANDFLOW>(com, IOCTL_SERIAL_GET_HANDFLOW);
      EXPECT_EQ(now.ControlHandShake, flow.ControlHandShake);
      EXPECT_EQ(now.FlowReplace, flow.FlowReplace);
    }
    EXPECT_EQ(world.Set(com, IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{9600}), ERROR_SUCCESS);
    // The pty's own settings after all requests: two stop bits from the last format, and XON/XOFF
    // off in the terminal's input flags.
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave, &tio), 0);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u) << "the driver does XON/XOFF itself";
    world.io.Close(com);
  }
}

}  // namespace
}  // namespace serialtest
