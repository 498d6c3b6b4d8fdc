// Device setup's calls as Manage frames to the port host; its answers are read
// with the same checks the host applies to requests.
#include "platform/device_setup_socket.h"

#include "platform/paths.h"

namespace platform {

// Delegates to the path-taking constructor with this machine's host socket.
SocketDeviceSetup::SocketDeviceSetup() : SocketDeviceSetup(paths::HostSocket()) {}

SocketDeviceSetup::SocketDeviceSetup(std::filesystem::path socketPath) : m_host(std::move(socketPath)) {}

std::uint32_t SocketDeviceSetup::ReadClassFilters(const std::wstring& classGuid, bool upper, ClassFilters& filters) {
  // Cleared first, so every failure leaves an empty list with the default type.
  filters = {};
  if (!wire::TextFits(classGuid)) return ERROR_INVALID_PARAMETER;
  wire::FrameWriter frame = m_host.Begin(wire::kReadClassFilters);
  wire::PutText(frame, classGuid);
  frame.U32(upper ? 1 : 0);
  std::vector<std::uint8_t> results;
  std::uint32_t error = m_host.Call(frame, results);
  if (error != ERROR_SUCCESS) return error;
  wire::BodyReader reader(results.data(), results.size());
  ClassFilters answered;
  // The answer is the value's type followed by its entries; `filters` is replaced only after both
  // are read.
  if (!reader.U32(answered.type) || !wire::GetTextList(reader, answered.entries)) return ERROR_GEN_FAILURE;
  filters = std::move(answered);
  return ERROR_SUCCESS;
}

std::uint32_t SocketDeviceSetup::WriteClassFilters(const std::wstring& classGuid, bool upper,
                                                   const ClassFilters& filters) {
  // Every check comes before anything is sent: too many entries, or any one entry that does not
  // fit, rejects the whole call.
  if (!wire::TextFits(classGuid) || filters.entries.size() > wire::kMaxListEntries) return ERROR_INVALID_PARAMETER;
  wire::FrameWriter frame = m_host.Begin(wire::kWriteClassFilters);
  wire::PutText(frame, classGuid);
  for (const std::wstring& entry : filters.entries) {
    if (!wire::TextFits(entry)) return ERROR_INVALID_PARAMETER;
  }
  // Frame order: class, upper flag as 1 or 0, value type, then the entries.
  frame.U32(upper ? 1 : 0).U32(filters.type);
  wire::PutTextList(frame, filters.entries);
  std::vector<std::uint8_t> results;
  // The host's code is returned as it comes.
  return m_host.Call(frame, results);
}

std::vector<DeviceEntry> SocketDeviceSetup::PresentDevices(const std::wstring& classGuid) {
  if (!wire::TextFits(classGuid)) return {};
  wire::FrameWriter frame = m_host.Begin(wire::kPresentDevices);
  wire::PutText(frame, classGuid);
  std::vector<std::uint8_t> results;
  // Any failure, of the call or of reading any entry, gives an empty list, so a partly read answer
  // is never returned.
  if (m_host.Call(frame, results) != ERROR_SUCCESS) return {};
  wire::BodyReader reader(results.data(), results.size());
  std::uint32_t count;
  if (!reader.U32(count) || count > wire::kMaxListEntries) return {};
  std::vector<DeviceEntry> devices;
  for (std::uint32_t i = 0; i < count; ++i) {
    DeviceEntry device;
    std::uint32_t flags;
    if (!wire::GetText(reader, device.instanceId) || !reader.U32(flags)) return {};
    // The flags say which optional texts follow the instance id, the port name before the
    // description.
    if ((flags & wire::kHasPortName) != 0) {
      std::wstring name;
      if (!wire::GetText(reader, name)) return {};
      device.portName = std::move(name);
    }
    if ((flags & wire::kHasDescription) != 0) {
      std::wstring description;
      if (!wire::GetText(reader, description)) return {};
      device.description = std::move(description);
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::uint32_t SocketDeviceSetup::AllPresentDevices(std::vector<DeviceEntry>& devices) {
  devices.clear();
  wire::FrameWriter frame = m_host.Begin(wire::kAllPresentDevices);
  std::vector<std::uint8_t> results;
  // A nonzero code from the call is returned unchanged and `devices` stays empty.
  if (std::uint32_t error = m_host.Call(frame, results)) return error;
  wire::BodyReader reader(results.data(), results.size());
  std::uint32_t count;
  if (!reader.U32(count) || count > wire::kMaxListEntries) return ERROR_GEN_FAILURE;
  std::vector<DeviceEntry> answered;
  for (std::uint32_t i = 0; i < count; ++i) {
    DeviceEntry device;
    std::uint32_t flags;
    if (!wire::GetText(reader, device.instanceId) || !wire::GetText(reader, device.classGuid) || !reader.U32(flags)) {
      return ERROR_GEN_FAILURE;
    }
    if ((flags & wire::kHasHardwareIds) != 0) {
      std::vector<std::wstring> ids;
      if (!wire::GetTextList(reader, ids)) return ERROR_GEN_FAILURE;
      device.hardwareIds = std::move(ids);
    }
    answered.push_back(std::move(device));
  }
  // Bytes left after the last entry make the whole answer invalid; `devices` is replaced only on
  // full success.
  if (reader.Left() != 0) return ERROR_GEN_FAILURE;
  devices = std::move(answered);
  return ERROR_SUCCESS;
}

std::uint32_t SocketDeviceSetup::RemoveDevice(const std::wstring& instanceId) {
  if (!wire::TextFits(instanceId)) return ERROR_INVALID_PARAMETER;
  wire::FrameWriter frame = m_host.Begin(wire::kRemoveDevice);
  wire::PutText(frame, instanceId);
  std::vector<std::uint8_t> results;
  // ERROR_NO_SUCH_DEVINST and any other host code come back unchanged.
  return m_host.Call(frame, results);
}

}  // namespace platform
