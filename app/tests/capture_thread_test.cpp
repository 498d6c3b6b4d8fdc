// The capture thread over a scripted control device: start requests, packet
// checks, buffer growth, pause, failures posted to the sink, and Stop during a
// pending request. The fake completes pending requests from the test thread by
// writing into the program's buffer, as the kernel does, so the sanitizers see
// any buffer freed too early. A second fake holds the thread inside its calls,
// as a driver or a port host that does not answer does: Stop, a new Start and
// the destructor are tested against it.
#include "app/capture_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/tests/recording_sink.h"
#include "platform/device_io.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Anything slower than this is a hang, not a slow machine.
constexpr auto kHangBound = 3s;

// ---------------------------------------------------------------- builders

void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  // Copies the value's bytes unchanged at the given offset, so the packet holds the machine's own
  // byte order; the caller must leave four bytes of room there.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}
// The 64-bit counterpart of PutU32, used for the time field at 48 and the id at 64.
void PutU64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A packet as the driver builds it; fields can be bent afterwards.
class PacketBuilder {
 public:
  // Each setter returns the builder, so a packet is described in one chained expression ending in
  // Build.
  PacketBuilder& Port(std::u16string port) {
    m_port = std::move(port);
    return *this;
  }
  PacketBuilder& Data(Bytes data) {
    m_data = std::move(data);
    return *this;
  }
  PacketBuilder& Major(std::uint32_t major) {
    m_major = major;
    return *this;
  }
  PacketBuilder& Id(std::uint64_t id) {
    m_id = id;
    return *this;
  }
  PacketBuilder& Completed() {
    m_completed = 1;
    return *this;
  }

  // Lays out an 80-byte header, then the port name as UTF-16 with a terminating zero, then the
  // data. For the default u"COM1" and no data: nameBytes = 2 * (4 + 1) = 10 and size = 80 + 10 + 0
  // = 90, the first buffer size the growth tests rely on; Data({1, 2, 3}) gives 93.
  Bytes Build() const {
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(2 * (m_port.size() + 1));
    const std::uint32_t size = 80 + nameBytes + static_cast<std::uint32_t>(m_data.size());
    Bytes bytes(size, 0);
    // Offset 4 is the record size that CheckPacket, GrowPacketBuffer and the fake's Deliver read.
    // Offset 0 stays zero here because the fake devices overwrite it with the buffer length
    // offered.
    PutU32(bytes, 4, size);
    PutU32(bytes, 8, m_major);
    PutU32(bytes, 16, 0x103);  // STATUS_PENDING, any value will do
    PutU32(bytes, 20, m_completed);
    // The data offset at 28 and length at 32 place the data right after the name; the name offset
    // at 36 and byte count at 40 place the name right after the header.
    PutU32(bytes, 28, 80 + nameBytes);
    PutU32(bytes, 32, static_cast<std::uint32_t>(m_data.size()));
    PutU32(bytes, 36, 80);
    PutU32(bytes, 40, nameBytes);
    // The time is a fixed base plus the id, so a test can match a record's time against its id, as
    // the first thread test does for id 8.
    PutU64(bytes, 48, 133'000'000'000'000'000ull + m_id);
    // Offset 56 carries the data length a second time.
    PutU32(bytes, 56, static_cast<std::uint32_t>(m_data.size()));
    PutU64(bytes, 64, m_id);
    // Only the characters are copied; the terminator comes from the vector's zero fill, while the
    // name byte count at 40 still includes it.
    std::memcpy(bytes.data() + 80, m_port.data(), 2 * m_port.size());
    // Guarded because an empty vector may give a null data pointer, which memcpy must not receive
    // even for zero bytes.
    if (!m_data.empty()) std::memcpy(bytes.data() + 80 + nameBytes, m_data.data(), m_data.size());
    return bytes;
  }

 private:
  // The defaults make the smallest packet the thread's first buffer holds whole: COM1, no data,
  // major 4, id 1, not completed.
  std::u16string m_port = u"COM1";
  Bytes m_data;
  std::uint32_t m_major = 4;
  std::uint64_t m_id = 1;
  std::uint32_t m_completed = 0;
};

// ---------------------------------------------------------------- start request

TEST(StartRequest, PortListFitsWholeOrNotAtAll) {
  // kMaxPortListUnits code units is the longest list accepted. The unit at that index must still
  // be the terminating zero, so PortList holds at least one unit more.
  const std::wstring longest(kMaxPortListUnits, L'C');
  // The three flags map to CreateClose, ReadWrite and DeviceControl in that order. FallbackSearch
  // comes out 1 both here and in the thread test, which passes different flags.
  const std::optional<CaptureStartRequest> fits = BuildStartRequest(longest, 1, 0, 1);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->FallbackSearch, 1u);
  EXPECT_EQ(fits->CreateClose, 1u);
  EXPECT_EQ(fits->ReadWrite, 0u);
  EXPECT_EQ(fits->DeviceControl, 1u);
  EXPECT_EQ(fits->PortList[kMaxPortListUnits - 1], u'C');
  EXPECT_EQ(fits->PortList[kMaxPortListUnits], u'\0');

  // One unit over the limit yields no request at all rather than a truncated list.
  EXPECT_FALSE(BuildStartRequest(longest + L"C", 1, 1, 1));
  // Units, not characters: one character outside the BMP takes two.
  EXPECT_FALSE(BuildStartRequest(std::wstring(kMaxPortListUnits - 1, L'C') + L"\U0001F600", 1, 1, 1));
}

TEST(StartRequest, ZeroedBeyondTheNames) {
  const std::optional<CaptureStartRequest> request = BuildStartRequest(L"COM1;COM12", 0, 1, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(std::u16string(request->PortList), u"COM1;COM12");
  // Starts at index 10, the terminator of the ten units in "COM1;COM12", so the whole array past
  // the names is zero.
  for (std::size_t i = 10; i < kCapturePortListUnits; ++i) EXPECT_EQ(request->PortList[i], 0) << i;
}

// ---------------------------------------------------------------- packet checks

PacketBuffer BufferHolding(const Bytes& bytes, std::uint32_t bufferSize) {
  // Starts from the default buffer and grows it only when the case asks for more than its initial
  // BufferSize of 90, which every table case does. It then copies at most Capacity bytes, so a
  // buffer smaller than the packet holds just its leading bytes.
  PacketBuffer buffer;
  if (bufferSize > buffer.BufferSize()) buffer.GrowTo(bufferSize);
  std::memcpy(buffer.Data(), bytes.data(), std::min<std::size_t>(bytes.size(), buffer.Capacity()));
  return buffer;
}

TEST(PacketCheck, Table) {
  // 80-byte header + 10 name bytes for COM1 + 3 data bytes.
  const Bytes good = PacketBuilder().Data({1, 2, 3}).Build();  // 93 bytes
  // Copies the good packet and overwrites one 32-bit field, so each bent case differs from it in
  // one place only.
  const auto bent = [&](std::size_t offset, std::uint32_t value) {
    Bytes bytes = good;
    PutU32(bytes, offset, value);
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t bufferSize;
    std::size_t delivered;
    PacketCheck expected;
  };
  // Each case gives the bytes, the size of the buffer holding them and the byte count the
  // completion claims. A record size above the buffer but within kMaxPacketSize is TooSmall, a
  // request for a bigger buffer, not a drop. In the wrap case the data sits at 90 with length
  // 0xFFFFFFF0; a 32-bit sum wraps to 74, under 93, so Malformed requires CheckPacket to test the
  // end without such a sum.
  const Case cases[] = {
      {"whole packet", good, 100, 93, PacketCheck::Complete},
      {"exactly the buffer", good, 93, 93, PacketCheck::Complete},
      {"header alone of a larger packet", good, 92, 80, PacketCheck::TooSmall},
      {"larger than the program accepts", bent(4, kMaxPacketSize + 1), 100, 80, PacketCheck::TooLarge},
      {"largest accepted", bent(4, kMaxPacketSize), 100, 80, PacketCheck::TooSmall},
      {"less than a header delivered", good, 100, 79, PacketCheck::Malformed},
      {"nothing delivered", good, 100, 0, PacketCheck::Malformed},
      {"more delivered than offered", good, 100, 101, PacketCheck::Malformed},
      {"record size below the header", bent(4, 79), 100, 93, PacketCheck::Malformed},
      {"record size zero (cancelled)", bent(4, 0), 100, 80, PacketCheck::Malformed},
      {"record size beyond the delivered bytes", good, 100, 92, PacketCheck::Malformed},
      {"data past the record", bent(32, 4), 100, 93, PacketCheck::Malformed},
      {"data offset inside the header", bent(28, 8), 100, 93, PacketCheck::Malformed},
      {"data offset and length wrap around", bent(32, 0xFFFFFFF0u), 100, 93, PacketCheck::Malformed},
      {"port name past the record", bent(40, 14), 100, 93, PacketCheck::Malformed},
      {"port name offset wraps", bent(36, 0xFFFFFFFFu), 100, 93, PacketCheck::Malformed},
      {"port name inside the header", bent(36, 0), 100, 93, PacketCheck::Malformed},
      {"no port name, no data", bent(40, 0), 100, 93, PacketCheck::Complete},
  };
  // EXPECT rather than ASSERT, so every case reports, each labelled by its description.
  for (const Case& c : cases) {
    const PacketBuffer buffer = BufferHolding(c.bytes, c.bufferSize);
    EXPECT_EQ(CheckPacket(buffer, c.delivered), c.expected) << c.what;
  }
}

TEST(GrowPacketBuffer, InitialBufferAndGrowth) {
  PacketBuffer buffer;
  // The allocation holds 280 bytes, but only 90 are offered to the driver at first: exactly the
  // default packet.
  EXPECT_EQ(buffer.Capacity(), 280u);
  EXPECT_EQ(buffer.BufferSize(), 90u);
  // PrepareFetch copies BufferSize into the packet's own BufferSize field; the fake device
  // requires it to match the length offered.
  buffer.PrepareFetch();
  EXPECT_EQ(buffer.Packet().BufferSize, 90u);

  // A four-letter port and no data fit the first buffer exactly.
  const Bytes four = PacketBuilder().Port(u"COM1").Build();
  ASSERT_EQ(four.size(), 90u);
  std::memcpy(buffer.Data(), four.data(), four.size());
  // The 90-byte packet fits the 90 offered, so no growth.
  EXPECT_FALSE(GrowPacketBuffer(buffer));

  // A five-letter one does not: the buffer grows to exactly its size.
  const Bytes five = PacketBuilder().Port(u"COM10").Build();
  // Only the 80-byte header is copied, as the driver delivers a packet that does not fit. Its
  // record size, 80 + 12 name bytes for COM10 = 92, is what GrowPacketBuffer reads.
  std::memcpy(buffer.Data(), five.data(), 80);
  EXPECT_TRUE(GrowPacketBuffer(buffer));
  EXPECT_EQ(buffer.BufferSize(), 92u);
  // After growth Capacity equals the record size too: 92, below the initial 280.
  EXPECT_EQ(buffer.Capacity(), 92u);

  // 80 + 10 + 1000 = 1090 bytes.
  const Bytes big = PacketBuilder().Data(Bytes(1000, 7)).Build();
  std::memcpy(buffer.Data(), big.data(), 80);
  EXPECT_TRUE(GrowPacketBuffer(buffer));
  EXPECT_EQ(buffer.BufferSize(), big.size());
  EXPECT_EQ(buffer.Capacity(), big.size());

  // Smaller packets later fit without shrinking.
  std::memcpy(buffer.Data(), four.data(), four.size());
  EXPECT_FALSE(GrowPacketBuffer(buffer));
  EXPECT_EQ(buffer.BufferSize(), big.size());
}

// ---------------------------------------------------------------- fake device

// How the scripted device answers. Fetches take queued packets as the driver
// hands them over: whole when they fit, the header with RecordSize otherwise.
struct Script {
  // When false, Open fails with file-not-found and gives no handle.
  bool opens = true;
  // The start ends with a general failure, either at once or after its polls.
  bool refusesStart = false;
  // Counted down by GetOverlappedResult while the start is pending.
  int startPolls = 0;  // polls before a pending start ends
  // The start is left pending until a cancel ends it.
  bool startPendsForever = false;
  bool ignoresCancel = false;  // a cancelled request stays pending
  // A fetch finding the queue empty fails at once instead of pending.
  bool failFetchWhenEmpty = false;
};

// A reply for one fetch: a packet as the driver delivers it, or raw bytes with
// a byte count, whatever they hold.
struct Reply {
  // The packet or raw bytes; delivered is read only for raw replies.
  Bytes bytes;
  std::uint32_t delivered = 0;
  // Raw replies are copied as far as the buffer allows and completed with `delivered` as the byte
  // count, skipping the size check. This hands the thread byte counts and headers that disagree.
  bool raw = false;
};

// Device I/O with one device, the driver's control device, answering from the
// script. Pending requests end from the test thread through their Overlapped,
// as completions do in the kernel.
class FakeDeviceIo : public platform::IDeviceIo {
 public:
  explicit FakeDeviceIo(Script script = {}) : m_script(script) {}

  // Replies wait in order for fetches; one queued while a fetch is pending is delivered at once,
  // on the caller's thread.
  void Queue(Bytes packet) { QueueReply(Reply{std::move(packet), 0, false}); }
  void QueueRaw(Bytes bytes, std::uint32_t delivered) { QueueReply(Reply{std::move(bytes), delivered, true}); }

  // Ends a request that ignored its cancel, writing into its buffer.
  void CompleteLate() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending == nullptr) return;
    // The 0xEE bytes are the late completion's write. If the program had freed the buffer at Stop,
    // the sanitizers would report this write.
    if (m_output != nullptr && m_outputLength >= 8) std::memset(m_output, 0xEE, 8);
    End(platform::ERROR_OPERATION_ABORTED, 80);
  }

  // Waits until a fetch is pending (the queue ran dry).
  bool WaitForPendingFetch() {
    std::unique_lock<std::mutex> guard(m_lock);
    // True only for a pending fetch, not a pending start; false once kHangBound passes.
    return m_changed.wait_for(guard, kHangBound, [this] { return m_pending && m_fetchPending; });
  }

  // Each accessor copies its member under m_lock, since the capture thread changes them at the
  // same time.
  std::vector<std::uint32_t> OfferedSizes() { return Locked(m_offered); }
  std::vector<std::wstring> OpenedPaths() { return Locked(m_opened); }
  // What the device saw that it should not: two requests at once, a close
  // under a pending request, a handle it did not give out.
  std::vector<std::string> Faults() { return Locked(m_faults); }
  CaptureStartRequest StartRequest() { return Locked(m_startRequest); }
  // One offered size is recorded per fetch, so their count is the fetch count.
  int Fetches() { return static_cast<int>(OfferedSizes().size()); }
  bool Closed() { return Locked(m_closed); }

  // The path is recorded even when the open fails, so a test can check which device was asked for.
  std::uint32_t Open(const std::wstring& path, Handle& handle) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_opened.push_back(path);
    handle = kInvalidHandle;
    if (!m_script.opens) return platform::ERROR_FILE_NOT_FOUND;
    // This fake serves one open handle at a time; a second open without a close is noted.
    if (m_handle != kInvalidHandle) m_faults.push_back("opened twice");
    // Handles start at 0x40 and step by 4, so each open gives a new value, and a handle kept from
    // an earlier run no longer matches m_handle.
    m_handle = handle = m_nextHandle;
    m_nextHandle += 4;
    m_closed = false;
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // The request is still served, so later checks see what happened after the mismatch.
    if (handle != m_handle) m_faults.push_back("request on a handle not open");
    if (overlapped == nullptr) {
      m_faults.push_back("request without an Overlapped");
      return platform::ERROR_INVALID_PARAMETER;
    }
    // The new request replaces the old in m_pending, so the first could then only end through its
    // own Overlapped.
    if (m_pending != nullptr) m_faults.push_back("a second request while one is pending");
    // Reset before the request is recorded, so no state from an earlier request on that Overlapped
    // carries over.
    overlapped->Reset();
    m_pending = overlapped;
    m_bytesReturned = bytesReturned;
    // Cleared here and set only when a fetch finds the queue empty, so WaitForPendingFetch never
    // mistakes a pending start for a fetch.
    m_fetchPending = false;
    m_output = static_cast<std::uint8_t*>(output);
    m_outputLength = outputLength;

    if (code == IOCTL_CAPTURE_START) {
      // The request is kept only when its size matches the structure; otherwise StartRequest still
      // returns the previous one.
      if (inputLength == sizeof(CaptureStartRequest)) {
        std::memcpy(&m_startRequest, input, inputLength);
      } else {
        m_faults.push_back("start request of the wrong size");
      }
      m_pollsLeft = m_script.startPolls;
      // With startPolls 3 the start returns pending and ends on the third GetOverlappedResult;
      // with startPendsForever only a cancel ends it.
      if (m_script.startPendsForever || m_pollsLeft > 0) return Pending();
      return End(m_script.refusesStart ? platform::ERROR_GEN_FAILURE : platform::ERROR_SUCCESS, 0);
    }
    // A fetch passes one buffer as both input and output, with equal lengths; anything else ends
    // at once with invalid function.
    if (code != IOCTL_CAPTURE_GET_RECORD || input != output || inputLength != outputLength) {
      m_faults.push_back("unexpected request");
      return End(platform::ERROR_INVALID_FUNCTION, 0);
    }
    std::uint32_t offered = 0;
    // The first four bytes of the input are the packet's BufferSize field, which must give the
    // same length as the call.
    std::memcpy(&offered, input, sizeof offered);
    if (offered != inputLength) m_faults.push_back("BufferSize differs from the length offered");
    // Recorded before any delivery, so OfferedSizes lists every fetch, answered or pending.
    m_offered.push_back(inputLength);
    // A queued reply answers at once, so the call returns the final status instead of
    // ERROR_IO_PENDING.
    if (!m_replies.empty()) return Deliver();
    if (m_script.failFetchWhenEmpty) return End(platform::ERROR_INVALID_PARAMETER, 0);
    m_fetchPending = true;
    return Pending();
  }

  std::uint32_t GetOverlappedResult(Handle handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (handle != m_handle) m_faults.push_back("result asked on a handle not open");
      // Only a pending start counts polls. A fetch has m_fetchPending set, startPendsForever
      // leaves the count alone, and a count already at 0 is not decremented.
      if (m_pending == &overlapped && !m_fetchPending && !m_script.startPendsForever && m_pollsLeft > 0 &&
          --m_pollsLeft == 0) {
        End(m_script.refusesStart ? platform::ERROR_GEN_FAILURE : platform::ERROR_SUCCESS, 0);
      }
    }
    // The lock is given up before waiting, so QueueReply and CancelIo can take it to end the
    // request being waited on.
    return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
  }

  std::uint32_t CancelIo(Handle handle) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (handle != m_handle) m_faults.push_back("cancel on a handle not open");
    // With ignoresCancel the request stays pending and its buffer stays recorded, for CompleteLate
    // to write into after Stop.
    if (m_pending == nullptr || m_script.ignoresCancel) return platform::ERROR_SUCCESS;
    // The driver ends a cancelled fetch with RecordSize 0 and the header.
    if (m_output != nullptr && m_outputLength >= 8) std::memset(m_output + 4, 0, 4);
    // Ends as aborted with 80 bytes whose record size is 0, which CheckPacket treats as Malformed,
    // the "record size zero (cancelled)" case.
    End(platform::ERROR_OPERATION_ABORTED, 80);
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t Close(Handle handle) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (handle != m_handle) {
      m_faults.push_back("close of a handle not open");
      return platform::ERROR_INVALID_HANDLE;
    }
    // A close over a pending request is expected only when that request ignored its cancel.
    if (m_pending != nullptr && !m_script.ignoresCancel) {
      m_faults.push_back("closed with a request pending");
    }
    m_handle = kInvalidHandle;
    m_closed = true;
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t Read(Handle, void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back("read on the control device");
    return platform::ERROR_INVALID_FUNCTION;
  }
  std::uint32_t Write(Handle, const void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back("write on the control device");
    return platform::ERROR_INVALID_FUNCTION;
  }

 private:
  // Copies the member under m_lock and returns the copy, not a reference.
  template <typename T>
  T Locked(const T& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    return value;
  }

  void QueueReply(Reply reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies.push_back(std::move(reply));
    // Delivers only to a pending fetch; a pending start leaves the reply queued.
    if (m_pending != nullptr && m_fetchPending) Deliver();
  }

  // Under m_lock.
  std::uint32_t Pending() {
    // Wakes WaitForPendingFetch, which waits for a fetch that has gone pending.
    m_changed.notify_all();
    return platform::ERROR_IO_PENDING;
  }

  // Under m_lock: the pending request ends; at once when it was just issued.
  std::uint32_t End(std::uint32_t error, std::uint32_t bytes) {
    // The byte count is written only if the caller passed a pointer, and the pointer is then
    // dropped, so no later End writes through it.
    if (m_bytesReturned != nullptr) *m_bytesReturned = bytes;
    m_bytesReturned = nullptr;
    platform::Overlapped* overlapped = m_pending;
    m_pending = nullptr;
    m_fetchPending = false;
    // Each caller ensures a request is pending. m_pending is cleared before Complete, so the
    // device counts it as ended before any waiter wakes.
    overlapped->Complete(error, bytes);
    m_changed.notify_all();
    // The status is returned so that DeviceIoControl reports an immediate completion as its own
    // result.
    return error;
  }

  // Under m_lock, with a fetch outstanding and a reply queued.
  std::uint32_t Deliver() {
    Reply& reply = m_replies.front();
    if (reply.raw) {
      std::memcpy(m_output, reply.bytes.data(), std::min<std::size_t>(reply.bytes.size(), m_outputLength));
      const std::uint32_t delivered = reply.delivered;
      m_replies.pop_front();
      return End(platform::ERROR_SUCCESS, delivered);
    }
    std::uint32_t size = 0;
    // The record size sits at offset 4 of the queued packet.
    std::memcpy(&size, reply.bytes.data() + 4, sizeof size);
    // A 390-byte packet against 90 offered: only 390 is written at offset 4, the fetch ends with
    // 80 bytes, and the packet stays queued for the next fetch, which should offer 390.
    if (size > m_outputLength) {
      std::memcpy(m_output + 4, &size, sizeof size);
      return End(platform::ERROR_SUCCESS, 80);  // the packet stays at the head
    }
    std::memcpy(m_output, reply.bytes.data(), size);
    // After the copy, offset 0 is overwritten with the length offered, since built packets carry
    // zero there.
    std::memcpy(m_output, &m_outputLength, sizeof m_outputLength);
    m_replies.pop_front();
    return End(platform::ERROR_SUCCESS, size);
  }

  Script m_script;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Reply> m_replies;
  Handle m_handle = kInvalidHandle;
  Handle m_nextHandle = 0x40;
  // The Overlapped of the one outstanding request, start or fetch; null when none is pending.
  platform::Overlapped* m_pending = nullptr;
  std::uint32_t* m_bytesReturned = nullptr;
  bool m_fetchPending = false;
  // Polls left before a pending start ends; loaded from the script on each start.
  int m_pollsLeft = 0;
  // The program's buffer for the outstanding request, kept until it ends so that Deliver, CancelIo
  // and CompleteLate can write into it.
  std::uint8_t* m_output = nullptr;
  std::uint32_t m_outputLength = 0;
  CaptureStartRequest m_startRequest{};
  std::vector<std::uint32_t> m_offered;
  std::vector<std::wstring> m_opened;
  std::vector<std::string> m_faults;
  bool m_closed = false;
};

// Records and ends as the document would receive them.
class RecordingSink : public captest::RecordingSink {
 public:
  RecordingSink() : captest::RecordingSink(kHangBound) {}
};

// Short steps keep the tests quick; the behaviour does not depend on them.
CCaptureThread::Timing FastTiming() {
  CCaptureThread::Timing timing;
  // Only the poll step and the cancel grace are shortened; the other fields keep their defaults.
  timing.pollStep = 5ms;
  timing.cancelGrace = 200ms;
  return timing;
}

// All three request flags set. A Start that succeeds must leave the message empty; any text is
// narrowed unit by unit only to show it in the failure output.
bool StartOn(CCaptureThread& capture, const std::wstring& ports = L"COM1") {
  std::wstring message;
  const bool started = capture.Start(ports, 1, 1, 1, message);
  EXPECT_TRUE(message.empty()) << std::string(message.begin(), message.end());
  return started;
}

// ---------------------------------------------------------------- thread

TEST(CaptureThread, StartSendsTheRequestAndRecordsArriveInOrder) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  std::wstring message;
  // Flags 0, 1, 1 arrive as CreateClose 0, ReadWrite 1 and DeviceControl 1; they are checked after
  // Stop.
  ASSERT_TRUE(capture.Start(L"COM1;COM2", 0, 1, 1, message));
  EXPECT_TRUE(capture.IsMonitoring());

  // Each packet answers one fetch in turn, so the sink must see them in this order.
  driver.Queue(PacketBuilder().Major(0).Id(7).Data({u8'/', 0, 0, 0}).Build());
  driver.Queue(PacketBuilder().Port(u"COM2").Major(0).Id(7).Completed().Build());
  driver.Queue(PacketBuilder().Major(4).Id(8).Data({0x41, 0x42}).Build());
  ASSERT_TRUE(sink.WaitForRecords(3));

  const std::vector<IrpRecordPtr> records = sink.Records();
  EXPECT_EQ(records[0]->majorFunction, 0u);
  EXPECT_EQ(records[0]->irpId, 7u);
  EXPECT_FALSE(records[0]->completed);
  EXPECT_EQ(records[0]->port, L"COM1");
  EXPECT_EQ(records[0]->data, (Bytes{u8'/', 0, 0, 0}));
  EXPECT_EQ(records[1]->port, L"COM2");
  EXPECT_TRUE(records[1]->completed);
  EXPECT_TRUE(records[1]->data.empty());
  EXPECT_EQ(records[2]->data, (Bytes{0x41, 0x42}));
  // The builder's base time plus id 8.
  EXPECT_EQ(records[2]->time, 133'000'000'000'000'008ull);

  capture.Stop();
  EXPECT_FALSE(capture.IsMonitoring());
  // WaitRetired returns once the run has finished, and only then is the close checked.
  ASSERT_TRUE(capture.WaitRetired(kHangBound));
  EXPECT_TRUE(driver.Closed());
  EXPECT_EQ(driver.OpenedPaths(), std::vector<std::wstring>{L"\\\\.\\Kvtrace"});
  const CaptureStartRequest request = driver.StartRequest();
  EXPECT_EQ(request.FallbackSearch, 1u);
  EXPECT_EQ(request.CreateClose, 0u);
  EXPECT_EQ(request.ReadWrite, 1u);
  EXPECT_EQ(request.DeviceControl, 1u);
  EXPECT_EQ(std::u16string(request.PortList), u"COM1;COM2");
  // A Stop by the user posts no end to the sink.
  EXPECT_TRUE(sink.Ends().empty());
  // No faults also means the fetch pending at Stop was ended by the cancel before the handle
  // closed.
  EXPECT_TRUE(driver.Faults().empty());
}

TEST(CaptureThread, ShortBufferGrowsToTheReportedSize) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  // 80 + 12 + 500 = 592 bytes, far over the 90 first offered.
  const Bytes big = PacketBuilder().Port(u"COM10").Data(Bytes(500, 0x5A)).Build();
  driver.Queue(big);
  driver.Queue(PacketBuilder().Id(2).Build());
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(sink.WaitForRecords(2));
  capture.Stop();

  const std::vector<std::uint32_t> offered = driver.OfferedSizes();
  // The first fetch offers 90 and gets the header, the second offers 592 and gets the packet, and
  // the third still offers 592 for the 90-byte one.
  ASSERT_GE(offered.size(), 3u);
  EXPECT_EQ(offered[0], 90u);
  EXPECT_EQ(offered[1], big.size());
  EXPECT_EQ(offered[2], big.size());  // never shrinks
  const std::vector<IrpRecordPtr> records = sink.Records();
  EXPECT_EQ(records[0]->port, L"COM10");
  EXPECT_EQ(records[0]->data, Bytes(500, 0x5A));
  EXPECT_EQ(records[1]->irpId, 2u);
  // Taking only the header of a packet too large for the buffer is not counted as a drop.
  EXPECT_EQ(capture.DroppedPackets(), 0u);
}

TEST(CaptureThread, MalformedPacketsAndThoseTheDriverDroppedAreCounted) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());

  // Each of the four raw replies is dropped and counted. The first claims 0x7FFFFFFF data bytes,
  // the second a 200-byte name, the third delivers 60 bytes, fewer than a header, and the fourth
  // 85 of the 90 its record size claims.
  Bytes lyingData = PacketBuilder().Id(1).Build();
  PutU32(lyingData, 32, 0x7FFFFFFF);  // data far past the packet
  Bytes lyingName = PacketBuilder().Id(2).Build();
  PutU32(lyingName, 40, 200);
  Bytes shortDelivery = PacketBuilder().Id(3).Build();
  driver.QueueRaw(lyingData, 90);
  driver.QueueRaw(lyingName, 90);
  driver.QueueRaw(shortDelivery, 60);
  driver.QueueRaw(shortDelivery, 85);  // RecordSize 90, 85 bytes delivered
  // The driver tells with a delivered packet how many it could not queue.
  Bytes afterDriverDrops = PacketBuilder().Id(4).Build();
  // Offset 76 carries the driver's count of packets it could not queue. The thread adds it to its
  // own drops: 4 + 5 = 9.
  PutU32(afterDriverDrops, 76, 5);
  driver.Queue(afterDriverDrops);
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(sink.WaitForRecords(1));
  capture.Stop();

  const std::vector<IrpRecordPtr> records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->irpId, 4u);
  EXPECT_EQ(capture.DroppedPackets(), 4u + 5u);
  EXPECT_TRUE(sink.Ends().empty());
}

TEST(CaptureThread, PausedPacketsAreFetchedAndDropped) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  ASSERT_TRUE(StartOn(capture));
  // The pause is turned on only once the thread waits in a fetch, so it applies to packets
  // arriving in the middle of a run.
  ASSERT_TRUE(driver.WaitForPendingFetch());

  capture.TogglePause();
  EXPECT_TRUE(capture.IsPaused());
  // 80 + 10 + 300 = 390 bytes.
  const Bytes big = PacketBuilder().Id(1).Data(Bytes(300, 1)).Build();
  driver.Queue(big);
  driver.Queue(PacketBuilder().Id(2).Build());
  // Both fetched (the big one after the buffer grew), none recorded.
  ASSERT_TRUE(driver.WaitForPendingFetch());
  // Four fetches: the pending one gets the 390-byte packet's header, the second, offering 390,
  // gets it whole, the third the 90-byte packet, and the fourth is pending.
  EXPECT_EQ(driver.Fetches(), 4);
  EXPECT_TRUE(sink.Records().empty());

  capture.TogglePause();
  driver.Queue(PacketBuilder().Id(3).Build());
  ASSERT_TRUE(sink.WaitForRecords(1));
  EXPECT_EQ(sink.Records()[0]->irpId, 3u);
  // Resuming does not undo the growth: the last fetch still offers 390.
  EXPECT_EQ(driver.OfferedSizes().back(), big.size());

  capture.TogglePause();
  capture.Stop();
  EXPECT_FALSE(capture.IsPaused());  // Stop clears the pause
}

TEST(CaptureThread, StopDuringPendingFetchEndsTheRunPromptlyAndPostsNothing) {
  FakeDeviceIo driver;
  RecordingSink sink;
  // The real poll step: the thread must not wait it out, let alone a time-out.
  CCaptureThread capture(driver, sink);
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(driver.WaitForPendingFetch());

  const auto before = std::chrono::steady_clock::now();
  capture.Stop();
  EXPECT_FALSE(capture.IsMonitoring());
  ASSERT_TRUE(capture.WaitRetired(kHangBound));
  EXPECT_LT(std::chrono::steady_clock::now() - before, kHangBound);
  EXPECT_TRUE(driver.Closed());
  EXPECT_TRUE(sink.Ends().empty());
  // The fetch ended within its cancel, so none was abandoned.
  EXPECT_EQ(capture.AbandonedRequests(), 0u);
  EXPECT_TRUE(driver.Faults().empty());  // the request completed before the close

  // A new run starts afresh.
  ASSERT_TRUE(StartOn(capture));
  driver.Queue(PacketBuilder().Id(9).Build());
  ASSERT_TRUE(sink.WaitForRecords(1));
}

TEST(CaptureThread, RequestThatIgnoresItsCancelKeepsItsBuffers) {
  Script script;
  script.ignoresCancel = true;
  FakeDeviceIo driver(script);
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(driver.WaitForPendingFetch());

  const auto before = std::chrono::steady_clock::now();
  capture.Stop();
  ASSERT_TRUE(capture.WaitRetired(kHangBound));
  EXPECT_LT(std::chrono::steady_clock::now() - before, kHangBound);
  // A fetch that ignores its cancel is counted as abandoned, yet the run still closes the handle
  // and retires within the bound.
  EXPECT_EQ(capture.AbandonedRequests(), 1u);
  EXPECT_TRUE(driver.Closed());
  // The late completion writes into the program's buffer: it must still exist.
  driver.CompleteLate();
  EXPECT_TRUE(sink.Ends().empty());
}

TEST(CaptureThread, FailuresArePostedNotShown) {
  struct Case {
    const char* what;
    Script script;
    std::wstring message;
  };
  Script refused;
  refused.refusesStart = true;
  Script refusedLater = refused;
  refusedLater.startPolls = 3;
  Script fetchFails;
  fetchFails.failFetchWhenEmpty = true;
  // A refused start posts kStartRefused whether the refusal comes at once or after three polls; a
  // failed fetch posts an end with an empty message.
  const Case cases[] = {
      {"start refused at once", refused, messages::kStartRefused},
      {"start refused after pending", refusedLater, messages::kStartRefused},
      {"fetch fails", fetchFails, L""},
  };
  for (const Case& c : cases) {
    FakeDeviceIo driver(c.script);
    RecordingSink sink;
    CCaptureThread capture(driver, sink, FastTiming());
    // Start still returns true with an empty message: these failures arrive only through the sink.
    ASSERT_TRUE(StartOn(capture)) << c.what;
    ASSERT_TRUE(sink.WaitForEnd()) << c.what;
    EXPECT_EQ(sink.Ends(), std::vector<std::wstring>{c.message}) << c.what;
    // The session stays monitoring until the user-interface thread runs Stop.
    EXPECT_TRUE(capture.IsMonitoring()) << c.what;
    capture.Stop();
    EXPECT_FALSE(capture.IsMonitoring()) << c.what;
    EXPECT_TRUE(driver.Faults().empty()) << c.what;
  }
}

TEST(CaptureThread, PendingStartCompletesOrIsStopped) {
  Script slow;
  slow.startPolls = 3;
  FakeDeviceIo driver(slow);
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  ASSERT_TRUE(StartOn(capture));
  // Queued while the start is pending; the reply waits in the fake's queue until the first fetch
  // after the start completes.
  driver.Queue(PacketBuilder().Build());
  ASSERT_TRUE(sink.WaitForRecords(1));
  capture.Stop();

  Script never;
  never.startPendsForever = true;
  FakeDeviceIo stuck(never);
  RecordingSink quiet;
  CCaptureThread stopped(stuck, quiet, FastTiming());
  ASSERT_TRUE(StartOn(stopped));
  // Stop during the pending start ends it through CancelIo, so it is not abandoned.
  stopped.Stop();
  EXPECT_TRUE(quiet.Ends().empty());  // no refusal message for a start the user stopped
  EXPECT_EQ(stopped.AbandonedRequests(), 0u);
}

TEST(CaptureThread, PacketTooLargeEndsTheCaptureWithAMessage) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  Bytes huge = PacketBuilder().Build();
  PutU32(huge, 4, kMaxPacketSize + 1);
  driver.Queue(huge);
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(sink.WaitForEnd());
  EXPECT_EQ(sink.Ends(), std::vector<std::wstring>{messages::kPacketTooLarge});
  // The refused packet counts as one drop.
  EXPECT_EQ(capture.DroppedPackets(), 1u);
  // A single fetch offering 90: a record size above kMaxPacketSize ends the capture without
  // growing the buffer.
  EXPECT_EQ(driver.OfferedSizes(), std::vector<std::uint32_t>{90});
  capture.Stop();
}

TEST(CaptureThread, StartRefusedBeforeAnythingChanges) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  std::wstring message;
  // The test expects 256 units to exceed the limit. Start then fails before opening the device and
  // reports through its out-parameter, not the sink.
  EXPECT_FALSE(capture.Start(std::wstring(256, L'C'), 1, 1, 1, message));
  EXPECT_EQ(message, messages::kPortListTooLong);
  EXPECT_TRUE(driver.OpenedPaths().empty());
  EXPECT_FALSE(capture.IsMonitoring());

  Script noDevice;
  noDevice.opens = false;
  FakeDeviceIo absent(noDevice);
  CCaptureThread noDriver(absent, sink, FastTiming());
  message.clear();
  // A failed open is reported synchronously as kDriverNotOpened, after exactly one attempt on the
  // device path.
  EXPECT_FALSE(noDriver.Start(L"COM1", 1, 1, 1, message));
  EXPECT_EQ(message, messages::kDriverNotOpened);
  EXPECT_EQ(absent.OpenedPaths(), std::vector<std::wstring>{L"\\\\.\\Kvtrace"});
  EXPECT_FALSE(noDriver.IsMonitoring());
  noDriver.Stop();  // nothing to stop
}

TEST(CaptureThread, StartWhileMonitoringDoesNothing) {
  FakeDeviceIo driver;
  RecordingSink sink;
  CCaptureThread capture(driver, sink, FastTiming());
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(driver.WaitForPendingFetch());
  // A second Start while monitoring returns true with an empty message, yet opens nothing and
  // sends no request; the port list stays COM1.
  ASSERT_TRUE(StartOn(capture, L"COM9"));
  EXPECT_EQ(driver.OpenedPaths().size(), 1u);
  EXPECT_EQ(std::u16string(driver.StartRequest().PortList), u"COM1");
}

// ---------------------------------------------------------------- runs held by the device

// Device I/O whose fetch, cancel and close calls can be held inside until the
// test lets them go. Several handles at once; a fetch delivers the next packet
// queued for its handle (the tests' packets fit the first buffer), or pends
// until one is queued, its cancel comes or its handle is closed.
class GatedDeviceIo : public platform::IDeviceIo {
 public:
  // kGates counts the gates and sizes m_held and m_inside.
  enum Gate { kFetch, kCancel, kClose, kGates };

  // While a gate is held, every call of that kind waits inside the fake until Let.
  void Hold(Gate gate) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held[gate] = true;
  }
  void Let(Gate gate) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held[gate] = false;
    m_changed.notify_all();
  }
  // Waits until a call is held at the gate.
  bool WaitHeldAt(Gate gate) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kHangBound, [&] { return m_inside[gate] > 0; });
  }
  // operator[] makes an empty Port for an unknown handle, so the wait then runs to kHangBound and
  // returns false.
  bool WaitFetchPending(Handle handle) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kHangBound, [&] { return m_ports[handle].pending != nullptr; });
  }

  // The packet waits for the handle's next fetch, or goes at once to one already pending.
  void Queue(Handle handle, Bytes packet) {
    std::lock_guard<std::mutex> guard(m_lock);
    Port& port = m_ports[handle];
    port.packets.push_back(std::move(packet));
    if (port.pending != nullptr) Deliver(port);
  }

  std::vector<Handle> Opened() { return Locked(m_opened); }
  // "open", "start", "close" and "deliver" with the handle, in the order they happened.
  std::vector<std::string> Events() { return Locked(m_events); }
  std::vector<std::string> Faults() { return Locked(m_faults); }

  // Every open succeeds with a new handle (0x40, 0x44, ...) and marks its Port open; the path is
  // ignored.
  std::uint32_t Open(const std::wstring&, Handle& handle) override {
    std::lock_guard<std::mutex> guard(m_lock);
    handle = m_nextHandle;
    m_nextHandle += 4;
    m_opened.push_back(handle);
    m_ports[handle].open = true;
    Note("open", handle);
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void*, std::uint32_t, void* output,
                                std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override {
    std::unique_lock<std::mutex> guard(m_lock);
    // The Port reference stays valid across Pass, which releases m_lock, because std::map keeps
    // element addresses while other handles are added.
    Port& port = m_ports[handle];
    if (!port.open || overlapped == nullptr) {
      m_faults.push_back("request on a handle not open, or without an Overlapped");
      return platform::ERROR_INVALID_HANDLE;
    }
    overlapped->Reset();
    // A start is never held. It completes both through the Overlapped and by its return value, and
    // its event lets tests order starts against closes.
    if (code == IOCTL_CAPTURE_START) {
      Note("start", handle);
      overlapped->Complete(platform::ERROR_SUCCESS, 0);
      return platform::ERROR_SUCCESS;
    }
    // A held fetch waits here before it registers, so a packet queued in the meantime is delivered
    // as soon as the gate opens.
    Pass(guard, kFetch);
    port.pending = overlapped;
    port.output = static_cast<std::uint8_t*>(output);
    port.outputLength = outputLength;
    port.bytesReturned = bytesReturned;
    if (!port.packets.empty()) return Deliver(port);
    m_changed.notify_all();
    return platform::ERROR_IO_PENDING;
  }

  // No gate: the result comes straight from the Overlapped.
  std::uint32_t GetOverlappedResult(Handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
  }

  std::uint32_t CancelIo(Handle handle) override {
    std::unique_lock<std::mutex> guard(m_lock);
    // While the cancel is held, the fetch it targets stays pending.
    Pass(guard, kCancel);
    Abort(m_ports[handle]);
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t Close(Handle handle) override {
    std::unique_lock<std::mutex> guard(m_lock);
    // Held before anything changes, so the handle stays open and its fetch pending until Let.
    Pass(guard, kClose);
    Port& port = m_ports[handle];
    if (!port.open) m_faults.push_back("closed twice");
    // A fetch still pending at close ends as aborted, as a cancel would end it.
    Abort(port);
    port.open = false;
    Note("close", handle);
    return platform::ERROR_SUCCESS;
  }

  std::uint32_t Read(Handle, void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    return platform::ERROR_INVALID_FUNCTION;
  }
  std::uint32_t Write(Handle, const void*, std::uint32_t, std::uint32_t*, platform::Overlapped*) override {
    return platform::ERROR_INVALID_FUNCTION;
  }

 private:
  // Per-handle state; pending and the buffer fields are set only while a fetch is outstanding.
  struct Port {
    bool open = false;
    std::deque<Bytes> packets;
    platform::Overlapped* pending = nullptr;
    std::uint8_t* output = nullptr;
    std::uint32_t outputLength = 0;
    std::uint32_t* bytesReturned = nullptr;
  };

  template <typename T>
  T Locked(const T& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    return value;
  }
  // Under m_lock.
  void Note(const char* what, Handle handle) { m_events.push_back(what + std::string(" ") + std::to_string(handle)); }
  // Under m_lock: waits, with the lock let go, while the gate is held.
  void Pass(std::unique_lock<std::mutex>& guard, Gate gate) {
    // m_inside counts the calls waiting at each gate, for WaitHeldAt. The wait releases m_lock, so
    // the test thread can queue packets and open the gate.
    ++m_inside[gate];
    m_changed.notify_all();
    m_changed.wait(guard, [&] { return !m_held[gate]; });
    --m_inside[gate];
  }
  // Under m_lock, with a fetch pending and a packet queued.
  std::uint32_t Deliver(Port& port) {
    Bytes packet = std::move(port.packets.front());
    port.packets.pop_front();
    // This fake has no size handshake, so a packet longer than the buffer is cut to fit and noted
    // as a fault.
    if (packet.size() > port.outputLength) {
      m_faults.push_back("a test packet larger than the buffer");
      packet.resize(port.outputLength);
    }
    std::memcpy(port.output, packet.data(), packet.size());
    // Offset 0 is set to the length offered, as in FakeDeviceIo.
    std::memcpy(port.output, &port.outputLength, sizeof port.outputLength);
    // Deliver receives only the Port, so its handle is found by comparing the addresses of the
    // map's elements.
    const auto handle = std::find_if(m_ports.begin(), m_ports.end(), [&](const auto& p) { return &p.second == &port; });
    Note("deliver", handle->first);
    return End(port, platform::ERROR_SUCCESS, static_cast<std::uint32_t>(packet.size()));
  }
  // With nothing pending nothing happens, so a cancel or close on an idle handle changes no
  // request.
  void Abort(Port& port) {
    if (port.pending != nullptr) End(port, platform::ERROR_OPERATION_ABORTED, 0);
  }
  // Unlike Abort, End requires a pending fetch; Deliver is called only with one.
  std::uint32_t End(Port& port, std::uint32_t error, std::uint32_t bytes) {
    if (port.bytesReturned != nullptr) *port.bytesReturned = bytes;
    platform::Overlapped* overlapped = port.pending;
    port.pending = nullptr;
    port.bytesReturned = nullptr;
    overlapped->Complete(error, bytes);
    m_changed.notify_all();
    return error;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Set by Hold and cleared by Let, one flag per gate.
  bool m_held[kGates] = {};
  int m_inside[kGates] = {};
  // Ports stay in the map after close, so a closed handle's state can still be checked and a
  // second close noted.
  std::map<Handle, Port> m_ports;
  Handle m_nextHandle = 0x40;
  std::vector<Handle> m_opened;
  std::vector<std::string> m_events;
  std::vector<std::string> m_faults;
};

// Runs `action` on another thread: true when it returned within the bound, so
// that a call that blocks fails the test instead of holding it.
bool ReturnsPromptly(const std::function<void()>& action) {
  // std::launch::async runs the action on its own thread. get is called only when it has finished
  // and rethrows anything it threw.
  std::future<void> done = std::async(std::launch::async, action);
  const bool returned = done.wait_for(kHangBound) == std::future_status::ready;
  if (returned) done.get();
  return returned;
}

TEST(CaptureRun, StopReturnsAtOnceWhileTheDeviceHoldsTheThread) {
  struct Case {
    const char* what;
    GatedDeviceIo::Gate gate;
  };
  const Case cases[] = {
      {"a fetch held inside the call", GatedDeviceIo::kFetch},
      {"the cancel of a pending fetch held", GatedDeviceIo::kCancel},
      {"the close of the handle held", GatedDeviceIo::kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatedDeviceIo device;
    RecordingSink sink;
    CCaptureThread capture(device, sink, FastTiming());
    // Held before Start, so the run's first call of that kind stops inside the fake.
    device.Hold(c.gate);
    ASSERT_TRUE(StartOn(capture));
    const platform::IDeviceIo::Handle handle = device.Opened().at(0);
    if (c.gate == GatedDeviceIo::kFetch) {
      ASSERT_TRUE(device.WaitHeldAt(GatedDeviceIo::kFetch));
      // Queued while the fetch is held; once the gate opens the fetch delivers it, after Stop has
      // already run.
      device.Queue(handle, PacketBuilder().Id(1).Build());  // what the held fetch brings back
    } else {
      // For the cancel and close cases the fetch pends normally; the held call comes when Stop
      // makes the run cancel and close.
      ASSERT_TRUE(device.WaitFetchPending(handle));
    }

    EXPECT_FALSE(capture.HasEnded()) << "a monitoring capture has not ended";
    ASSERT_TRUE(ReturnsPromptly([&] { capture.Stop(); })) << "Stop waited for the device";
    EXPECT_FALSE(capture.IsMonitoring());
    // The thread is still in the device's hands, or goes there now.
    ASSERT_TRUE(device.WaitHeldAt(c.gate));
    bool ended = true;
    // HasEnded must answer without waiting on the run, which is still inside the device.
    ASSERT_TRUE(ReturnsPromptly([&] { ended = capture.HasEnded(); })) << "HasEnded waited for the device";
    EXPECT_FALSE(ended) << "the held run has not ended";

    device.Let(c.gate);
    ASSERT_TRUE(capture.WaitRetired(kHangBound));
    EXPECT_TRUE(capture.HasEnded());
    // The handle is closed once, after the gate opens.
    EXPECT_EQ(device.Events().back(), "close " + std::to_string(handle)) << "the run closes its own handle";
    EXPECT_TRUE(sink.Records().empty()) << "a record fetched after Stop reaches no one";
    EXPECT_TRUE(sink.Ends().empty());
    EXPECT_TRUE(device.Faults().empty());
  }
}

TEST(CaptureRun, ANewStartWaitsForTheHeldRunAndGetsNoneOfItsRecords) {
  GatedDeviceIo device;
  RecordingSink sink;
  CCaptureThread capture(device, sink, FastTiming());
  device.Hold(GatedDeviceIo::kFetch);
  ASSERT_TRUE(StartOn(capture));
  ASSERT_TRUE(device.WaitHeldAt(GatedDeviceIo::kFetch));
  const platform::IDeviceIo::Handle first = device.Opened().at(0);
  device.Queue(first, PacketBuilder().Id(1).Build());
  // The old run is stopped while its fetch is still held inside the device.
  ASSERT_TRUE(ReturnsPromptly([&] { capture.Stop(); }));

  // Started again while the old run is still held in its fetch.
  bool started = false;
  // Start returns while the old run is still in its fetch, opening a new handle at once.
  ASSERT_TRUE(ReturnsPromptly([&] { started = StartOn(capture, L"COM2"); })) << "Start waited for the old run";
  ASSERT_TRUE(started);
  EXPECT_TRUE(capture.IsMonitoring());
  ASSERT_EQ(device.Opened().size(), 2u);
  const platform::IDeviceIo::Handle second = device.Opened().at(1);
  device.Queue(second, PacketBuilder().Port(u"COM2").Id(2).Build());

  device.Let(GatedDeviceIo::kFetch);
  ASSERT_TRUE(sink.WaitForRecords(1));
  ASSERT_TRUE(device.WaitFetchPending(second));
  const std::vector<IrpRecordPtr> records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->irpId, 2u);
  EXPECT_EQ(records[0]->port, L"COM2");
  // The old run's fetch did bring its packet back, after Stop: dropped. Its
  // session (and the ports it held) ended before the new start request went.
  const std::string a = std::to_string(first), b = std::to_string(second);
  // b is opened by Start, but its start request goes only after a's packet is delivered and a is
  // closed. b's packet, queued before its first fetch, comes last.
  EXPECT_EQ(device.Events(), (std::vector<std::string>{"open " + a, "start " + a, "open " + b, "deliver " + a,
                                                       "close " + a, "start " + b, "deliver " + b}));
  EXPECT_TRUE(sink.Ends().empty());

  capture.Stop();
  ASSERT_TRUE(capture.WaitRetired(kHangBound));
  EXPECT_TRUE(device.Faults().empty());
}

TEST(CaptureRun, AnotherSessionStartsAfterTheStoppedOneEndsAndBesideARunningOne) {
  GatedDeviceIo device;
  RecordingSink sink;
  CCaptureThread running(device, sink, FastTiming());
  ASSERT_TRUE(StartOn(running, L"COM3"));
  // The running session's handle, which must see no close in this part of the test.
  const platform::IDeviceIo::Handle c = device.Opened().back();
  ASSERT_TRUE(device.WaitFetchPending(c));

  // The session the user closed is still closing its handle...
  auto closed = std::make_unique<CCaptureThread>(device, sink, FastTiming());
  // From here on every close is held, including the stopped session's close of its handle.
  device.Hold(GatedDeviceIo::kClose);
  ASSERT_TRUE(StartOn(*closed, L"COM1"));
  const platform::IDeviceIo::Handle a = device.Opened().back();
  ASSERT_TRUE(device.WaitFetchPending(a));
  closed->Stop();
  // The stopped session is now waiting inside its close of a.
  ASSERT_TRUE(device.WaitHeldAt(GatedDeviceIo::kClose));

  // ...when the next one starts on its port.
  CCaptureThread next(device, sink, FastTiming());
  // Start on the same port returns at once; the test then requires its start request to follow a's
  // close.
  ASSERT_TRUE(StartOn(next, L"COM1"));
  const platform::IDeviceIo::Handle b = device.Opened().back();
  device.Let(GatedDeviceIo::kClose);
  ASSERT_TRUE(device.WaitFetchPending(b));
  const std::vector<std::string> events = device.Events();
  // Gives the index of an event, or events.size() when the event is absent.
  const auto at = [&](const char* what, platform::IDeviceIo::Handle handle) {
    return std::find(events.begin(), events.end(), what + std::string(" ") + std::to_string(handle)) - events.begin();
  };
  EXPECT_LT(at("close", a), at("start", b)) << "the new session's start went while the old one held the port";
  EXPECT_EQ(at("close", c), static_cast<std::ptrdiff_t>(events.size())) << "the running session was left alone";

  // Destroyed once its close has finished, while the other two sessions still run.
  closed.reset();
  next.Stop();
  running.Stop();
  ASSERT_TRUE(next.WaitRetired(kHangBound));
  ASSERT_TRUE(running.WaitRetired(kHangBound));
  EXPECT_TRUE(device.Faults().empty());
}

TEST(CaptureRun, DestructionJoinsEveryRunStillEnding) {
  GatedDeviceIo device;
  RecordingSink sink;
  auto capture = std::make_unique<CCaptureThread>(device, sink, FastTiming());
  // Holds every close, so the first run's stop stops inside the device.
  device.Hold(GatedDeviceIo::kClose);
  ASSERT_TRUE(StartOn(*capture, L"COM1"));
  ASSERT_TRUE(device.WaitFetchPending(device.Opened().back()));
  capture->Stop();
  ASSERT_TRUE(device.WaitHeldAt(GatedDeviceIo::kClose));
  // These two wait for the first to end.
  ASSERT_TRUE(StartOn(*capture, L"COM2"));
  capture->Stop();
  ASSERT_TRUE(StartOn(*capture, L"COM3"));  // still monitoring when destroyed

  // Destroyed on another thread so that a waiting destructor can be seen: after 100 ms it must
  // still be waiting, as the first run is held in its close.
  std::future<void> destroyed = std::async(std::launch::async, [&] { capture.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the destructor left a thread in the device";
  device.Let(GatedDeviceIo::kClose);
  ASSERT_EQ(destroyed.wait_for(kHangBound), std::future_status::ready);
  destroyed.get();

  // Every handle closed before the destructor returned; the later runs never started.
  std::vector<std::string> ends;
  for (const std::string& event : device.Events()) {
    // Keeps every event that does not begin with "open".
    if (event.rfind("open", 0) != 0) ends.push_back(event);
  }
  const std::vector<platform::IDeviceIo::Handle> handles = device.Opened();
  ASSERT_EQ(handles.size(), 3u);
  const auto named = [](const char* what, platform::IDeviceIo::Handle handle) {
    return what + std::string(" ") + std::to_string(handle);
  };
  // Only the first run sent a start. The second and third runs were closed without one, in the
  // order they opened.
  EXPECT_EQ(ends, (std::vector<std::string>{named("start", handles[0]), named("close", handles[0]),
                                            named("close", handles[1]), named("close", handles[2])}));
  EXPECT_TRUE(sink.Records().empty());
  EXPECT_TRUE(sink.Ends().empty());
  EXPECT_TRUE(device.Faults().empty());
}

}  // namespace
