// The service manager's calls as Manage frames to the port host, which answers
// them with its own kernel's service manager and checks the caller's rights.
#include "platform/service_manager_socket.h"

#include "platform/paths.h"

namespace platform {

// Uses the socket of this machine's port host as given by paths::HostSocket().
SocketServiceManager::SocketServiceManager() : SocketServiceManager(paths::HostSocket()) {}

SocketServiceManager::SocketServiceManager(std::filesystem::path socketPath) : m_host(std::move(socketPath)) {}

// Shared path for every call whose frame carries only the service name: it checks the name, writes
// it after the operation, and returns the host's error code, with the answer's body left in
// `results` for callers that read one.
std::uint32_t SocketServiceManager::ByName(wire::ManageOperation operation, const std::wstring& name,
                                           std::vector<std::uint8_t>& results) {
  // A name the wire text cannot carry is refused here, before any frame is begun or anything
  // reaches the host.
  if (!wire::TextFits(name)) return ERROR_INVALID_PARAMETER;
  wire::FrameWriter frame = m_host.Begin(operation);
  wire::PutText(frame, name);
  return m_host.Call(frame, results);
}

std::uint32_t SocketServiceManager::OpenManager(bool fullAccess) {
  wire::FrameWriter frame = m_host.Begin(wire::kOpenManager);
  // The flag travels as a U32, 1 for full access and 0 otherwise.
  frame.U32(fullAccess ? 1 : 0);
  std::vector<std::uint8_t> results;
  return m_host.Call(frame, results);
}

std::uint32_t SocketServiceManager::OpenService(const std::wstring& name) {
  std::vector<std::uint8_t> results;
  return ByName(wire::kOpenService, name, results);
}

std::uint32_t SocketServiceManager::OpenServiceFor(const std::wstring& name, std::uint32_t access) {
  // Same check as ByName, written out because the access rights must follow the name in the same
  // frame.
  if (!wire::TextFits(name)) return ERROR_INVALID_PARAMETER;
  wire::FrameWriter frame = m_host.Begin(wire::kOpenServiceFor);
  wire::PutText(frame, name);
  frame.U32(access);
  std::vector<std::uint8_t> results;
  return m_host.Call(frame, results);
}

std::uint32_t SocketServiceManager::CreateService(const ServiceConfig& config) {
  // All three text fields are checked first, so a config that cannot be sent whole fails with
  // nothing sent.
  if (!wire::TextFits(config.name) || !wire::TextFits(config.displayName) || !wire::TextFits(config.imagePath)) {
    return ERROR_INVALID_PARAMETER;
  }
  wire::FrameWriter frame = m_host.Begin(wire::kCreateService);
  wire::PutText(frame, config.name);
  wire::PutText(frame, config.displayName);
  // The frame holds name, display name, type, start type, error control, then image path, in that
  // order.
  frame.U32(config.type).U32(config.startType).U32(config.errorControl);
  wire::PutText(frame, config.imagePath);
  std::vector<std::uint8_t> results;
  return m_host.Call(frame, results);
}

std::uint32_t SocketServiceManager::StartService(const std::wstring& name) {
  std::vector<std::uint8_t> results;
  return ByName(wire::kStartService, name, results);
}

std::uint32_t SocketServiceManager::StopService(const std::wstring& name) {
  std::vector<std::uint8_t> results;
  return ByName(wire::kStopService, name, results);
}

std::uint32_t SocketServiceManager::DeleteService(const std::wstring& name) {
  std::vector<std::uint8_t> results;
  return ByName(wire::kDeleteService, name, results);
}

std::uint32_t SocketServiceManager::QueryServiceState(const std::wstring& name, std::uint32_t& state) {
  std::vector<std::uint8_t> results;
  std::uint32_t error = ByName(wire::kQueryServiceState, name, results);
  // On any error from the host, `state` is left as the caller had it.
  if (error != ERROR_SUCCESS) return error;
  wire::BodyReader reader(results.data(), results.size());
  std::uint32_t answered;
  // A body too short for one U32 counts as a general failure, again leaving `state` untouched.
  if (!reader.U32(answered)) return ERROR_GEN_FAILURE;
  state = answered;
  return ERROR_SUCCESS;
}

std::uint32_t SocketServiceManager::QueryServiceStatus(const std::wstring& name, ServiceStatus& status) {
  std::vector<std::uint8_t> results;
  std::uint32_t error = ByName(wire::kQueryServiceStatus, name, results);
  if (error != ERROR_SUCCESS) return error;
  wire::BodyReader reader(results.data(), results.size());
  // Fields are read into a local copy and assigned only once all three are read, so a short body
  // never half-updates `status`.
  ServiceStatus answered;
  std::uint32_t pending;
  if (!reader.U32(answered.state) || !reader.U32(answered.waitHint) || !reader.U32(pending)) return ERROR_GEN_FAILURE;
  answered.deletePending = pending != 0;
  status = answered;
  return ERROR_SUCCESS;
}

}  // namespace platform
