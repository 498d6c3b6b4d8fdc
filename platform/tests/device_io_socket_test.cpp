// The socket client of device I/O against a scripted host: frames built and
// checked, refusals, the end of a stream, lying packet frames and a host that goes.
#include "platform/device_io_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/capture.h"

namespace platform {
namespace {

// A host of one connection whose answers the test scripts.
class ScriptedHost {
 public:
  using Script = std::function<void(int fd)>;
  // Makes a private folder with mkdtemp and a listening Unix socket in it. A thread then accepts
  // exactly one connection, runs the script on it and closes it. If no client ever connects,
  // accept fails once the destructor shuts the listener down, and the thread returns without
  // running the script.
  explicit ScriptedHost(const Script& script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-sock-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, Path().c_str());
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listen, 1), 0);
    m_thread = std::thread([this, script] {
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    });
  }
  // Shutting the listener down first wakes an accept that is still waiting, so the join cannot
  // hang when the client never connected.
  ~ScriptedHost() {
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
    std::filesystem::remove_all(m_folder);
  }
  // The socket file lives inside the folder made by mkdtemp, so hosts in different tests never
  // share a path.
  std::filesystem::path Path() const { return m_folder / "host.sock"; }

 private:
  std::filesystem::path m_folder;
  int m_listen;
  std::thread m_thread;
};

void Send(int fd, const std::vector<std::uint8_t>& frame) {
  // An ASSERT inside a helper ends only the helper, so the script that called it carries on after
  // a failed send.
  ASSERT_TRUE(wire::SendAll(fd, frame.data(), frame.size()));
}

// The first frame a host sends. A code other than ERROR_SUCCESS makes the client's Open fail with
// that same code, as the refused-peer test shows.
void Hello(int fd, std::uint32_t error = ERROR_SUCCESS) {
  Send(fd, wire::FrameWriter(wire::kHello, 0).U32(error).Finish());
}

// Answers the client's Open with handle 0x100 and returns after it.
void AnswerOpen(int fd) {
  // The Opened body is the error, a zero word, then the 64-bit handle. The answer carries the
  // request's id so the client can match it to its Open.
  wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(wire::ReceiveFrame(fd, header, body));
  ASSERT_EQ(header.type, wire::kOpen);
  Send(fd, wire::FrameWriter(wire::kOpened, header.id).U32(ERROR_SUCCESS).U32(0).U64(0x100).Finish());
}

// Answers the next request with a Done carrying `flags`.
void AnswerDone(int fd, std::uint32_t flags) {
  // A Done body is four words: the error, two zeros, and the flags.
  wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(wire::ReceiveFrame(fd, header, body));
  Send(fd, wire::FrameWriter(wire::kDone, header.id).U32(ERROR_SUCCESS).U32(0).U32(0).U32(flags).Finish());
}

std::vector<std::uint8_t> Packet(std::uint32_t major, std::uint32_t dataLength) {
  // A capture record made of the header, a 10-byte port name at offset 80 and dataLength data
  // bytes. The whole record is filled with 0x33 before the header is copied over its front.
  // Reserved3 is set to 7 so a test can see the client clear it.
  std::vector<std::uint8_t> bytes(kCapturePacketHeaderSize + 10 + dataLength, 0x33);
  CapturePacket header{};
  header.RecordSize = static_cast<std::uint32_t>(bytes.size());
  header.MajorFunction = major;
  header.PortNameOffset = 80;
  header.PortNameLength = 10;
  header.DataOffset = 90;
  header.DataLength = dataLength;
  header.Reserved3 = 7;
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

TEST(SocketFrames, WriterAndReaderAgreeAndShortBodiesAreNoticed) {
  std::vector<std::uint8_t> frame = wire::FrameWriter(wire::kCancel, 42).U64(0x100).U32(7).Finish();
  // 16 header bytes plus 8 for the U64 and 4 for the U32 give 28. Once both values are read, the
  // reader refuses a further word and even a single byte.
  ASSERT_EQ(frame.size(), 28u);
  wire::FrameHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  EXPECT_EQ(header.size, 28u);
  EXPECT_EQ(header.type, wire::kCancel);
  EXPECT_EQ(header.id, 42u);
  wire::BodyReader reader(frame.data() + 16, frame.size() - 16);
  std::uint64_t handle;
  std::uint32_t value;
  ASSERT_TRUE(reader.U64(handle));
  ASSERT_TRUE(reader.U32(value));
  EXPECT_EQ(handle, 0x100u);
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(reader.U32(value));
  const std::uint8_t* data;
  EXPECT_FALSE(reader.Bytes(data, 1));
}

// A connected pair of stream sockets, closed at the end of the test.
struct SocketPair {
  // -1 marks a side that was never opened, so the destructor closes only real descriptors.
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

std::vector<std::uint8_t> FrameOfBody(std::uint32_t type, std::uint64_t id, std::size_t bodyLength) {
  std::vector<std::uint8_t> body(bodyLength);
  // Body byte i is i*7 + id cut to 8 bits, so frames of equal length still differ. For id 2 the
  // body starts 2, 9, 16.
  for (std::size_t i = 0; i < bodyLength; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + id);
  return wire::FrameWriter(type, id).Bytes(body.data(), body.size()).Finish();
}

TEST(SocketFrames, AFrameReaderYieldsFramesHoweverTheStreamIsCut) {
  // Bodies around the reader's buffer of 64 bytes: none, small ones that arrive
  // together, one that fills the buffer to its end, and ones larger than it.
  const std::size_t bodies[] = {0, 4, 12, 48, 47, 49, 64, 65, 300, 0, 5000, 1};
  // All frames go into one stream with ids 0 to 11, so a frame read out of order or read twice
  // shows up as a wrong id.
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    std::vector<std::uint8_t> frame = FrameOfBody(wire::kDone, i, bodies[i]);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // Cut into writes of these sizes, in turn: the whole stream at once, a byte at
  // a time, and pieces that end inside headers and bodies.
  const std::size_t cuts[] = {stream.size(), 1, 3, 17, 16, 61, 100};
  // Each cut size gets a fresh socket pair and a writer thread. The writer sends the stream in
  // pieces of that size and then shuts its side for writing, so the reader sees the end of the
  // stream only after the last byte.
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("writes of " + std::to_string(cut) + " bytes");
    SocketPair pair;
    std::thread writer([&] {
      for (std::size_t at = 0; at < stream.size(); at += cut) {
        if (!wire::SendAll(pair.fds[1], stream.data() + at, std::min(cut, stream.size() - at))) break;
      }
      ::shutdown(pair.fds[1], SHUT_WR);
    });
    // The 64-byte buffer is smaller than several of the bodies, so Next must put together frames
    // larger than its buffer across several reads.
    wire::FrameReader reader(pair.fds[0], 64);
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    bool whole = true;
    for (std::size_t i = 0; i < std::size(bodies) && whole; ++i) {
      whole = reader.Next(header, body);
      if (!whole) {
        ADD_FAILURE() << "frame " << i << " was not read";
        break;
      }
      EXPECT_EQ(header.type, wire::kDone);
      EXPECT_EQ(header.id, i);
      std::vector<std::uint8_t> expected = FrameOfBody(wire::kDone, i, bodies[i]);
      // The expected body is the same frame built again, minus its 16-byte header.
      EXPECT_EQ(body, std::vector<std::uint8_t>(expected.begin() + 16, expected.end())) << "frame " << i;
    }
    if (whole) {
      EXPECT_FALSE(reader.Next(header, body));  // the stream ended
    }
    ::shutdown(pair.fds[0], SHUT_RDWR);  // a writer still writing stops
    writer.join();
  }
}

TEST(SocketFrames, AFrameReaderRefusesLyingSizesAndCutFrames) {
  struct Case {
    const char* name;
    std::uint32_t size;     // the header's size field
    std::size_t sentAfter;  // bytes that follow the header before the stream ends
  };
  const Case cases[] = {
      {"a size below the header", 15, 0},
      {"a size of zero", 0, 64},
      {"a size above the largest frame", wire::kMaxFrameSize + 1, 64},
      {"a body cut short", 16 + 40, 39},
      {"a header cut short", 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    // Each case sends one good frame, then a bad one whose header size field is overwritten, then
    // sentAfter filler bytes, then the end of the stream.
    std::vector<std::uint8_t> good = FrameOfBody(wire::kDone, 1, 8);
    std::vector<std::uint8_t> bad = wire::FrameWriter(wire::kDone, 2).Finish();
    std::memcpy(bad.data(), &c.size, sizeof c.size);
    // For the cut header only 9 of the 16 header bytes go out, so the stream ends inside the
    // header whatever its size field says.
    if (c.size == 0xFFFFFFFF) bad.resize(9);
    // The filler is 0x11. For the cut body, 39 bytes arrive where a size of 56 asks for 40.
    bad.resize(bad.size() + c.sentAfter, 0x11);
    ASSERT_TRUE(wire::SendAll(pair.fds[1], good.data(), good.size()));
    ASSERT_TRUE(wire::SendAll(pair.fds[1], bad.data(), bad.size()));
    ::shutdown(pair.fds[1], SHUT_WR);
    wire::FrameReader reader(pair.fds[0], 64);
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    ASSERT_TRUE(reader.Next(header, body));  // the frame before the bad one is whole
    EXPECT_EQ(header.id, 1u);
    EXPECT_FALSE(reader.Next(header, body));
  }
}

// The socket path is in a folder that is never created, so no connection can be made. Open answers
// ERROR_FILE_NOT_FOUND and sets the handle to kInvalidHandle, and Close of a handle never opened
// answers ERROR_INVALID_HANDLE.
TEST(SocketDeviceIoClient, WithNoHostTheDeviceDoesNotExist) {
  SocketDeviceIo io(std::filesystem::temp_directory_path() / "kv-no-host" / "host.sock");
  IDeviceIo::Handle handle;
  EXPECT_EQ(io.Open(L"\\\\.\\Kvtrace", handle), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(handle, IDeviceIo::kInvalidHandle);
  EXPECT_EQ(io.Close(0x100), ERROR_INVALID_HANDLE);
}

TEST(SocketDeviceIoClient, ARefusedPeerIsDeniedAccess) {
  ScriptedHost host([](int fd) { Hello(fd, ERROR_ACCESS_DENIED); });
  SocketDeviceIo io(host.Path());
  IDeviceIo::Handle handle;
  EXPECT_EQ(io.Open(L"\\\\.\\COM1", handle), ERROR_ACCESS_DENIED);
}

TEST(SocketDeviceIoClient, StreamedPacketsAnswerFetchesUntilTheSessionEnds) {
  std::vector<std::uint8_t> big = Packet(4, 300), small = Packet(2, 0);
  std::promise<void> fetchWaits;
  std::future<void> waiting = fetchWaits.get_future();
  // The host answers Open, then answers the start request with a Done carrying kDoneStreamStarted.
  // It sends both records in one kPackets frame whose id is the handle. It holds back the stream's
  // end until the client has a fetch waiting, then answers each Close with a Done until the client
  // hangs up.
  ScriptedHost host([&](int fd) {
    Hello(fd);
    AnswerOpen(fd);
    AnswerDone(fd, wire::kDoneStreamStarted);
    std::vector<std::uint8_t> both = big;
    both.insert(both.end(), small.begin(), small.end());
    Send(fd, wire::FrameWriter(wire::kPackets, 0x100).Bytes(both.data(), both.size()).Finish());
    // The session ends while a fetch waits.
    waiting.wait();
    Send(fd, wire::FrameWriter(wire::kStreamEnd, 0x100).U32(ERROR_OPERATION_ABORTED).Finish());
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    while (wire::ReceiveFrame(fd, header, body)) {
      if (header.type == wire::kClose) {
        Send(fd, wire::FrameWriter(wire::kDone, header.id).U32(ERROR_SUCCESS).U32(0).U32(0).U32(0).Finish());
      }
    }
  });
  SocketDeviceIo io(host.Path());
  IDeviceIo::Handle handle;
  ASSERT_EQ(io.Open(L"\\\\.\\Kvtrace", handle), ERROR_SUCCESS);
  CaptureStartRequest start{};
  std::uint32_t bytes;
  ASSERT_EQ(io.DeviceIoControl(handle, IOCTL_CAPTURE_START, &start, sizeof start, nullptr, 0, &bytes, nullptr),
            ERROR_SUCCESS);
  // 280 bytes is less than the big record, so the first fetch must report the size needed instead
  // of truncating the record.
  std::vector<std::uint8_t> buffer(280, 0);
  // The big packet does not fit: the answer header with its size, then it comes whole.
  ASSERT_EQ(
      io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 280, buffer.data(), 280, &bytes, nullptr),
      ERROR_SUCCESS);
  // Only 80 bytes come back, the offset where Packet puts the port name, so this is the record's
  // header alone. Its BufferSize echoes the 280 offered, RecordSize gives the size needed, and
  // MajorFunction is 0 instead of the record's 4.
  EXPECT_EQ(bytes, 80u);
  CapturePacket header;
  std::memcpy(&header, buffer.data(), sizeof header);
  EXPECT_EQ(header.BufferSize, 280u);
  EXPECT_EQ(header.RecordSize, big.size());
  EXPECT_EQ(header.MajorFunction, 0u);
  // With the buffer grown to the record's size, the same record is fetched again and now comes
  // whole. It has its own MajorFunction, BufferSize set to the size offered and Reserved3 cleared
  // from 7, and its bytes from 80 on are unchanged.
  buffer.resize(big.size());
  auto size = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(
      io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(bytes, big.size());
  std::memcpy(&header, buffer.data(), sizeof header);
  EXPECT_EQ(header.MajorFunction, 4u);
  EXPECT_EQ(header.BufferSize, size);
  EXPECT_EQ(header.Reserved3, 0u);
  EXPECT_TRUE(std::equal(big.begin() + 80, big.end(), buffer.begin() + 80));
  ASSERT_EQ(
      io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes, nullptr),
      ERROR_SUCCESS);
  // The small record sat behind the big one in the same frame, so it is returned next.
  EXPECT_EQ(bytes, small.size());
  // Nothing held: the fetch waits, and the session's end aborts it; later fetches are refused.
  Overlapped overlapped;
  ASSERT_EQ(io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes,
                               &overlapped),
            ERROR_IO_PENDING);
  // Only now does the host send the stream's end, so the overlapped fetch is already pending when
  // the end arrives. Waiting on the fetch gives ERROR_OPERATION_ABORTED with 80 bytes reported.
  fetchWaits.set_value();
  EXPECT_EQ(io.GetOverlappedResult(handle, overlapped, bytes, true), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 80u);
  EXPECT_EQ(
      io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(io.Close(handle), ERROR_SUCCESS);
}

TEST(SocketDeviceIoClient, ALyingPacketFrameEndsTheConnectionAndItsRequests) {
  std::promise<void> fetchWaits;
  std::future<void> waiting = fetchWaits.get_future();
  // The host overwrites the word at byte 4 of a valid record with 100000 and sends it only once a
  // fetch is pending. The client must then abort that fetch and answer a later Write with
  // ERROR_DEVICE_REMOVED, yet still accept Close.
  ScriptedHost host([&](int fd) {
    Hello(fd);
    AnswerOpen(fd);
    AnswerDone(fd, wire::kDoneStreamStarted);
    std::vector<std::uint8_t> packet = Packet(4, 8);
    std::uint32_t lie = 100000;
    std::memcpy(packet.data() + 4, &lie, 4);
    // Lie once the client's fetch waits.
    waiting.wait();
    Send(fd, wire::FrameWriter(wire::kPackets, 0x100).Bytes(packet.data(), packet.size()).Finish());
    char byte;
    // Reading until the client closes keeps the host's end open. The client's reaction therefore
    // comes from the frame itself, not from a closed connection.
    while (::recv(fd, &byte, 1, 0) > 0) {}
  });
  SocketDeviceIo io(host.Path());
  IDeviceIo::Handle handle;
  ASSERT_EQ(io.Open(L"\\\\.\\Kvtrace", handle), ERROR_SUCCESS);
  CaptureStartRequest start{};
  std::uint32_t bytes;
  ASSERT_EQ(io.DeviceIoControl(handle, IOCTL_CAPTURE_START, &start, sizeof start, nullptr, 0, &bytes, nullptr),
            ERROR_SUCCESS);
  std::vector<std::uint8_t> buffer(4096);
  Overlapped overlapped;
  ASSERT_EQ(io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 4096, buffer.data(), 4096, &bytes,
                               &overlapped),
            ERROR_IO_PENDING);
  fetchWaits.set_value();
  EXPECT_EQ(io.GetOverlappedResult(handle, overlapped, bytes, true), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(io.Write(handle, "x", 1, &bytes, nullptr), ERROR_DEVICE_REMOVED);
  EXPECT_EQ(io.Close(handle), ERROR_SUCCESS);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(SocketFrames, ANoticeCarriesItsEventAndPortAndLyingBodiesAreRefused) {
  // First a well-formed notice. It must have type kNotice, id 0 and a header size equal to the
  // frame's length, and ReadNotice must give back the event and the UTF-16 port unchanged.
  std::vector<std::uint8_t> frame = wire::MakeNotice(wire::kNoticePortArrival, u"COM10");
  wire::FrameHeader header;
  std::memcpy(&header, frame.data(), sizeof header);
  EXPECT_EQ(header.type, wire::kNotice);
  EXPECT_EQ(header.id, 0u);
  EXPECT_EQ(header.size, frame.size());
  std::uint32_t event = 0;
  std::u16string port;
  ASSERT_TRUE(wire::ReadNotice(frame.data() + 16, frame.size() - 16, event, port));
  EXPECT_EQ(event, wire::kNoticePortArrival);
  EXPECT_EQ(port, u"COM10");

  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
    bool good;
  };
  // Builds a notice body by hand: the event word, the length word as given, then nameBytes of 'A'
  // and extra trailing bytes. This lets the stated length disagree with what actually follows.
  const auto body = [](std::uint32_t length, std::size_t nameBytes, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes = wire::FrameWriter(wire::kNotice, 0).U32(0x8004).U32(length).Finish();
    bytes.erase(bytes.begin(), bytes.begin() + 16);
    bytes.resize(bytes.size() + nameBytes + extra, 'A');
    return bytes;
  };
  // ReadNotice must accept an empty name and an even length that matches the body exactly. It must
  // refuse an odd length, a length past the body such as 0xFFFFFFF0 with 8 bytes present, a length
  // over kMaxNameBytes, trailing bytes, and a body with no length word.
  const Case cases[] = {
      {"an empty name", body(0, 0), true},
      {"a name", body(8, 8), true},
      {"an odd length", body(7, 7), false},
      {"a length beyond the body", body(0xFFFFFFF0u, 8), false},
      {"a name longer than a name may be", body(wire::kMaxNameBytes + 2, wire::kMaxNameBytes + 2), false},
      {"bytes after the name", body(4, 4, 2), false},
      {"no length", {0x04, 0x80, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wire::ReadNotice(c.body.data(), c.body.size(), event, port), c.good) << c.what;
  }
}

TEST(SocketDeviceIoClient, NoticesReachTheHandlerBetweenAnswersAndAStrangeOneEndsTheConnection) {
  std::promise<void> watched;
  std::future<void> watching = watched.get_future();
  // The host sends a notice before any request, so the client must already be reading because of
  // WatchDeviceChanges alone. After the client has seen it, the host puts a second notice between
  // the Open request and its answer. Last, it sends a notice whose length of 100 has no name bytes
  // behind it.
  ScriptedHost host([&](int fd) {
    Hello(fd);
    // Before any request: the client is connected by the watch alone.
    Send(fd, wire::MakeNotice(wire::kNoticePortRemoval, u"COM1"));
    watching.wait();
    // A notice between a request and its answer.
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    ASSERT_TRUE(wire::ReceiveFrame(fd, header, body));
    ASSERT_EQ(header.type, wire::kOpen);
    Send(fd, wire::MakeNotice(wire::kNoticePortArrival, u"COM5"));
    Send(fd, wire::FrameWriter(wire::kOpened, header.id).U32(ERROR_SUCCESS).U32(0).U64(0x100).Finish());
    // A notice that lies about its name's length.
    Send(fd, wire::FrameWriter(wire::kNotice, 0).U32(wire::kNoticePortArrival).U32(100).Finish());
    while (wire::ReceiveFrame(fd, header, body)) {}
  });
  SocketDeviceIo io(host.Path());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::wstring>> notices;
  // The handler runs on another thread, so it appends under the mutex and wakes the waiting test.
  // The 20-second waits only put a bound on a hang.
  ASSERT_EQ(io.WatchDeviceChanges([&](std::uint32_t event, const std::wstring& port) {
    std::lock_guard guard(lock);
    notices.emplace_back(event, port);
    changed.notify_all();
  }),
            ERROR_SUCCESS);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return notices.size() == 1; }));
  }
  watched.set_value();
  IDeviceIo::Handle handle;
  // Open must still succeed even though a notice arrived before its answer, and that notice must
  // reach the handler as the second one.
  ASSERT_EQ(io.Open(L"\\\\.\\COM5", handle), ERROR_SUCCESS);
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[0], std::make_pair(wire::kNoticePortRemoval, std::wstring(L"COM1")));
    EXPECT_EQ(notices[1], std::make_pair(wire::kNoticePortArrival, std::wstring(L"COM5")));
  }
  // The lying notice ends the connection: the open handle is dead, and no third notice came.
  std::uint32_t bytes;
  // The client notices the broken connection on its own schedule. The test therefore retries Write
  // every 5 ms until it answers ERROR_DEVICE_REMOVED or 20 seconds pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::uint32_t error = ERROR_SUCCESS;
  while ((error = io.Write(handle, "x", 1, &bytes, nullptr)) != ERROR_DEVICE_REMOVED &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(error, ERROR_DEVICE_REMOVED);
  io.WatchDeviceChanges(nullptr);
  std::lock_guard guard(lock);
  // The lying notice must not reach the handler, so the count stays at the two good ones.
  EXPECT_EQ(notices.size(), 2u);
  io.Close(handle);
}

}  // namespace
}  // namespace platform
