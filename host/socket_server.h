// The port host's Unix socket: device I/O for root and the dialout group, one
// connection per client, each with the kernel process of its peer, and the
// packets of started capture sessions streamed ahead of the client's fetches.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace host {

// Whether a peer may use ports: root, or the dialout group as its primary or
// supplementary group (read from /proc/<pid>/status).
bool PeerMayUsePorts(pid_t pid, uid_t uid, gid_t gid);
// The group that may use serial ports ("dialout"), when the system has one.
std::optional<gid_t> DialoutGroup();

class Connection;
struct Management;

// Connections the host serves at once, in all and per user (by the peer's uid):
// past either, a new connection is refused with ERROR_NO_SYSTEM_RESOURCES.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxConnectionsPerUser = 64;

class SocketServer {
 public:
  // `management` answers the service manager's and device setup's calls; without
  // one they are not supported.
  explicit SocketServer(Management* management = nullptr) : m_management(management) {}
  // Stops accepting, ends every connection and closes their files.
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds and listens (the socket is open to everyone; peers are checked on connect).
  bool Listen(const std::filesystem::path& path, std::string& error);
  void Stop();
  // Sends a frame of the host's own (a Notice, platform/wire.h) to every connection.
  void Broadcast(const std::vector<std::uint8_t>& frame);

 private:
  void AcceptLoop();
  // Answers a connection it does not serve with `error` and closes it.
  static void Refuse(int fd, std::uint32_t error);
  // A connection of `uid` ended: counted off, and its thread joined by the acceptor.
  void Ended(uid_t uid);
  void ReapFinished();

  Management* m_management;
  int m_listenFd = -1;
  int m_stopPipe[2] = {-1, -1};
  int m_reapPipe[2] = {-1, -1};
  std::filesystem::path m_path;
  std::thread m_acceptor;
  std::mutex m_lock;
  std::list<std::shared_ptr<Connection>> m_connections;
  // Its own lock: a connection's reader counts itself off while the acceptor,
  // holding m_lock, may be joining it.
  std::mutex m_countLock;
  std::map<uid_t, std::size_t> m_perUser;
};

}  // namespace host
