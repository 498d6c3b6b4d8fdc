// The service manager's, device setup's and power calls as frames on the port host's
// socket (Manage and Managed, see device_io_socket.h), and the one
// request-and-answer connection that their socket clients share the code of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/wire.h"

namespace platform {

// The Win32 error of every call when no port host answers ("The RPC server is
// unavailable", what the service manager of an unreachable machine answers).
constexpr std::uint32_t kErrorHostUnavailable = 1722;

namespace wire {

// A text is a u32 byte count (even, at most kMaxTextBytes) and that many bytes of
// UTF-16LE. Arguments of each operation, and the results after the error of a
// Managed frame that answers it with 0:
enum ManageOperation : std::uint32_t {
  kOpenManager = 1,          // u32 full access
  kOpenService = 2,          // text name
  kCreateService = 3,        // text name, text display name, u32 type, u32 start type,
                             // u32 error control, text image path
  kStartService = 4,         // text name
  kStopService = 5,          // text name
  kDeleteService = 6,        // text name
  kQueryServiceState = 7,    // text name -> u32 state
  kReadClassFilters = 8,     // text class, u32 upper -> u32 type, u32 count, count texts
  kWriteClassFilters = 9,    // text class, u32 upper, u32 type, u32 count, count texts
  kPresentDevices = 10,      // text class -> u32 count, each: text instance id, u32 flags
                             // (kHasPortName, kHasDescription), the texts the flags announce
  kOpenServiceFor = 11,      // text name, u32 access
  kQueryServiceStatus = 12,  // text name -> u32 state, u32 wait hint, u32 delete pending
  kAllPresentDevices = 13,   // -> u32 count, each: text instance id, text class, u32 flags
                             // (kHasHardwareIds), then a text list when the flag is set
  kRemoveDevice = 14,        // text instance id
  kEnableShutdownPrivilege = 15,
  kReboot = 16,  // u32 log-off flags, u32 reason
};
constexpr std::uint32_t kMaxTextBytes = 64 * 1024;
constexpr std::uint32_t kMaxListEntries = 4096;
constexpr std::uint32_t kHasPortName = 1;
constexpr std::uint32_t kHasDescription = 2;
constexpr std::uint32_t kHasHardwareIds = 1;

// Whether a text goes into a frame; a call with one that does not is refused
// before it is sent (ERROR_INVALID_PARAMETER).
bool TextFits(const std::wstring& text);
FrameWriter& PutText(FrameWriter& frame, const std::wstring& text);
// False when the length is odd, beyond kMaxTextBytes or beyond the body.
bool GetText(BodyReader& reader, std::wstring& text);
// A list of texts: a u32 count (at most kMaxListEntries), then the texts.
FrameWriter& PutTextList(FrameWriter& frame, const std::vector<std::wstring>& texts);
bool GetTextList(BodyReader& reader, std::vector<std::wstring>& texts);

}  // namespace wire

// One connection to the port host for Manage frames, made on the first call and
// made again after a loss; calls wait for their answer one at a time.
class HostManagementClient {
 public:
  explicit HostManagementClient(std::filesystem::path socketPath);
  ~HostManagementClient();
  HostManagementClient(const HostManagementClient&) = delete;
  HostManagementClient& operator=(const HostManagementClient&) = delete;

  // A Manage frame for `operation`, to which the caller adds the arguments.
  wire::FrameWriter Begin(wire::ManageOperation operation);
  // Sends it and waits for the answer: the host's error, with the results in
  // `results`; kErrorHostUnavailable when no host answers, ERROR_ACCESS_DENIED
  // when the host refuses this process.
  std::uint32_t Call(wire::FrameWriter& frame, std::vector<std::uint8_t>& results);

 private:
  std::uint32_t ConnectLocked();
  void DisconnectLocked();

  std::filesystem::path m_socketPath;
  std::mutex m_lock;
  int m_fd = -1;
  std::uint64_t m_nextId = 1;
};

}  // namespace platform
