// Device I/O through the port host's Unix socket (frames in platform/wire.h): the
// client the program uses. Requests keep their Win32 meaning (overlapped,
// pending, CancelIo of the calling thread, cancel on close); a started capture
// session is streamed, as platform/wire.h says.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device_io.h"
#include "platform/wire.h"

namespace platform {

class SocketDeviceIo : public IDeviceIo {
 public:
  // Connects on the first Open; with no host answering, opens fail with
  // ERROR_FILE_NOT_FOUND (the device does not exist).
  explicit SocketDeviceIo(std::filesystem::path socketPath);
  // Closes every handle still open, then the connection.
  ~SocketDeviceIo() override;

  std::uint32_t Open(const std::wstring& path, Handle& handle) override;
  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                Overlapped* overlapped) override;
  std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                     Overlapped* overlapped) override;
  std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
                      Overlapped* overlapped) override;
  std::uint32_t GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes, bool wait) override;
  std::uint32_t CancelIo(Handle handle) override;
  std::uint32_t Close(Handle handle) override;
  bool Reachable() override;

  using DeviceChangeHandler = std::function<void(std::uint32_t event, const std::wstring& port)>;
  // Tells `handler` of every port the host announces as arrived or gone, with the
  // notice's event (wire::kNoticePortArrival, kNoticePortRemoval), on the client's
  // reader thread. Connects at once, so that notices come while no device is open;
  // ERROR_SUCCESS, or why no host could be reached (the handler stays, and the
  // next connection brings its notices). A null handler stops them; once it is
  // set, no call of the old one is running or follows.
  std::uint32_t WatchDeviceChanges(DeviceChangeHandler handler);

 private:
  struct Request;
  struct Stream;
  struct HandleState;

  std::uint32_t Connect();
  void ReaderLoop(int fd);
  void ConnectionLost();
  bool Send(const std::vector<std::uint8_t>& frame);
  // Sends a request frame and waits for, or hands to the Overlapped, its Done.
  std::uint32_t Issue(Handle handle, const std::vector<std::uint8_t>& frame, std::uint64_t id, void* output,
                      std::uint32_t outputLength, std::uint32_t* bytes, Overlapped* overlapped, bool startsStream);
  std::uint32_t FetchFromStream(HandleState& state, void* output, std::uint32_t outputLength, std::uint32_t* bytes,
                                Overlapped* overlapped);
  // With m_lock held: answers the oldest waiting fetches from the held packets.
  void ServeWaitingFetchesLocked(HandleState& state, std::vector<std::uint32_t>& acks);
  void SendAcks(Handle handle, std::uint32_t bytes);
  std::uint64_t NextId() { return m_nextId.fetch_add(1); }

  std::filesystem::path m_socketPath;
  std::mutex m_connectLock;  // one connect at a time
  std::mutex m_sendLock;     // whole frames on the socket
  std::mutex m_lock;         // everything below
  int m_fd = -1;
  bool m_connected = false;
  std::thread m_reader;
  std::map<std::uint64_t, std::shared_ptr<Request>> m_requests;
  std::map<Handle, std::shared_ptr<HandleState>> m_handles;
  std::atomic<std::uint64_t> m_nextId{1};
  std::mutex m_noticeLock;  // held while the handler runs
  DeviceChangeHandler m_noticeHandler;
};

}  // namespace platform
