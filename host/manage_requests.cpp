// Manage frames on the host's side: each body is read whole and checked before
// anything is done, so a malformed one changes nothing.
#include "host/manage_requests.h"

#include "platform/host_management.h"
#include "platform/text.h"

namespace host {

namespace wire = platform::wire;

namespace {

// The decoded request: which fields are filled depends on the operation, and the rest keep their
// zero or empty values.
struct Call {
  std::uint32_t operation = 0;
  std::wstring name;         // service name or class
  bool flag = false;         // full access, upper filters
  std::uint32_t access = 0;  // service access, reboot flags
  std::uint32_t reason = 0;
  platform::ServiceConfig config;
  platform::ClassFilters filters;
};

// Reads the operation code, then just the fields that operation carries; a short read, an unknown
// code or any bytes left over rejects the whole body. Operations without a flag leave it at 0, so
// call.flag is false for them.
bool ReadCall(wire::BodyReader& body, Call& call) {
  std::uint32_t flag = 0;
  if (!body.U32(call.operation)) return false;
  switch (call.operation) {
    case wire::kOpenManager:
      if (!body.U32(flag)) return false;
      break;
    case wire::kOpenService:
    case wire::kStartService:
    case wire::kStopService:
    case wire::kDeleteService:
    case wire::kQueryServiceState:
    case wire::kQueryServiceStatus:
    case wire::kPresentDevices:
    case wire::kRemoveDevice:
      if (!wire::GetText(body, call.name)) return false;
      break;
    case wire::kOpenServiceFor:
      if (!wire::GetText(body, call.name) || !body.U32(call.access)) return false;
      break;
    case wire::kAllPresentDevices:
    case wire::kEnableShutdownPrivilege:
      break;
    case wire::kReboot:
      if (!body.U32(call.access) || !body.U32(call.reason)) return false;
      break;
    case wire::kCreateService:
      if (!wire::GetText(body, call.config.name) || !wire::GetText(body, call.config.displayName) ||
          !body.U32(call.config.type) || !body.U32(call.config.startType) || !body.U32(call.config.errorControl) ||
          !wire::GetText(body, call.config.imagePath)) {
        return false;
      }
      break;
    case wire::kReadClassFilters:
      if (!wire::GetText(body, call.name) || !body.U32(flag)) return false;
      break;
    case wire::kWriteClassFilters:
      if (!wire::GetText(body, call.name) || !body.U32(flag) || !body.U32(call.filters.type) ||
          !wire::GetTextList(body, call.filters.entries)) {
        return false;
      }
      break;
    default:
      return false;
  }
  call.flag = flag != 0;
  return body.Left() == 0;
}

// Opening the manager needs root only with the full-access flag, and opening a service only when
// the asked rights reach past read access; the listed operations always need it and every other
// one never does.
bool NeedsRoot(const Call& call) {
  switch (call.operation) {
    case wire::kOpenManager:
      return call.flag;
    case wire::kOpenServiceFor:
      return (call.access & ~platform::kServiceReadAccess) != 0;
    case wire::kCreateService:
    case wire::kStartService:
    case wire::kStopService:
    case wire::kDeleteService:
    case wire::kWriteClassFilters:
    case wire::kRemoveDevice:
    case wire::kReboot:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns false only for a malformed body, with nothing written to `answer`; every other outcome,
// refusals included, writes a status and returns true.
bool AnswerManageRequest(Management& management, bool rootCaller, wire::BodyReader& body, wire::FrameWriter& answer) {
  Call call;
  if (!ReadCall(body, call)) return false;
  // The root check comes first, so an unprivileged caller is refused even for an operation whose
  // interface is absent.
  if (NeedsRoot(call) && !rootCaller) {
    answer.U32(platform::ERROR_ACCESS_DENIED);
    return true;
  }
  if (call.operation == wire::kEnableShutdownPrivilege) {
    // The privilege belongs to the caller's token: root holds it, nobody else.
    answer.U32(rootCaller ? platform::ERROR_SUCCESS : platform::kErrorNotAllAssigned);
    return true;
  }
  // Each operation needs the interface that will serve it: services by default, setup for filters
  // and devices, power for reboot; when that one is null the answer is ERROR_NOT_SUPPORTED, given
  // without taking the lock.
  void* serving = management.services;
  switch (call.operation) {
    case wire::kReadClassFilters:
    case wire::kWriteClassFilters:
    case wire::kPresentDevices:
    case wire::kAllPresentDevices:
    case wire::kRemoveDevice:
      serving = management.setup;
      break;
    case wire::kReboot:
      serving = management.power;
      break;
    default:
      break;
  }
  if (serving == nullptr) {
    answer.U32(platform::ERROR_NOT_SUPPORTED);
    return true;
  }
  // Every call into the three interfaces is made under management.lock, held to the end of the
  // answer.
  std::lock_guard guard(management.lock);
  platform::IServiceManager& services = *management.services;
  switch (call.operation) {
    case wire::kOpenServiceFor:
      answer.U32(services.OpenServiceFor(call.name, call.access));
      break;
    case wire::kQueryServiceStatus: {
      platform::ServiceStatus status;
      std::uint32_t error = services.QueryServiceStatus(call.name, status);
      answer.U32(error);
      // The three status fields follow only a success; a failure answer is the error alone.
      if (error == platform::ERROR_SUCCESS) answer.U32(status.state).U32(status.waitHint).U32(status.deletePending);
      break;
    }
    case wire::kAllPresentDevices: {
      std::vector<platform::DeviceEntry> devices;
      std::uint32_t error = management.setup->AllPresentDevices(devices);
      // A list the answer cannot carry, in its texts, its counts or its frame, is
      // refused rather than cut.
      bool fits = devices.size() <= wire::kMaxListEntries;
      // Counted as written below: 4 bytes per text length plus 2 per UTF-16 unit, 4 for each
      // device's flags and 4 for a hardware-id count. One device with a 10-unit instance id, a
      // 38-unit class GUID and no hardware ids comes to 8 + 24 + 80 + 4 = 116 bytes.
      std::size_t bytes = 8;  // error, count
      auto text = [&](const std::wstring& t) {
        fits = fits && wire::TextFits(t);
        bytes += 4 + text::Utf16Length(t) * 2;
      };
      for (const platform::DeviceEntry& device : devices) {
        text(device.instanceId);
        text(device.classGuid);
        bytes += 4;
        // A device without a hardware-id list adds neither its count nor its entries.
        if (!device.hardwareIds) continue;
        fits = fits && device.hardwareIds->size() <= wire::kMaxListEntries;
        bytes += 4;
        for (const std::wstring& id : *device.hardwareIds) text(id);
      }
      // The whole answer must fit in one frame's body, the maximum frame size less its header.
      fits = fits && bytes <= wire::kMaxFrameSize - wire::kFrameHeaderSize;
      // Only a success is turned into ERROR_MORE_DATA; an error from setup is answered as it came.
      if (error == platform::ERROR_SUCCESS && !fits) error = platform::ERROR_MORE_DATA;
      answer.U32(error);
      if (error != platform::ERROR_SUCCESS) break;
      answer.U32(static_cast<std::uint32_t>(devices.size()));
      for (const platform::DeviceEntry& device : devices) {
        wire::PutText(answer, device.instanceId);
        wire::PutText(answer, device.classGuid);
        // The flag tells the reader whether a hardware-id list follows.
        answer.U32(device.hardwareIds ? wire::kHasHardwareIds : 0);
        if (device.hardwareIds) wire::PutTextList(answer, *device.hardwareIds);
      }
      break;
    }
    case wire::kRemoveDevice:
      answer.U32(management.setup->RemoveDevice(call.name));
      break;
    case wire::kReboot:
      answer.U32(management.power->Reboot(call.access, call.reason));
      break;
    case wire::kOpenManager:
      answer.U32(services.OpenManager(call.flag));
      break;
    case wire::kOpenService:
      answer.U32(services.OpenService(call.name));
      break;
    case wire::kCreateService:
      answer.U32(services.CreateService(call.config));
      break;
    case wire::kStartService:
      answer.U32(services.StartService(call.name));
      break;
    case wire::kStopService:
      answer.U32(services.StopService(call.name));
      break;
    case wire::kDeleteService:
      answer.U32(services.DeleteService(call.name));
      break;
    case wire::kQueryServiceState: {
      std::uint32_t state = 0;
      std::uint32_t error = services.QueryServiceState(call.name, state);
      answer.U32(error);
      if (error == platform::ERROR_SUCCESS) answer.U32(state);
      break;
    }
    case wire::kReadClassFilters: {
      platform::ClassFilters filters;
      std::uint32_t error = management.setup->ReadClassFilters(call.name, call.flag, filters);
      // A list the answer cannot carry is refused rather than cut.
      bool fits = filters.entries.size() <= wire::kMaxListEntries;
      // Checks the count and each entry; with either too large, a success becomes ERROR_MORE_DATA
      // and nothing else is written.
      for (const std::wstring& entry : filters.entries) fits = fits && wire::TextFits(entry);
      if (error == platform::ERROR_SUCCESS && !fits) error = platform::ERROR_MORE_DATA;
      answer.U32(error);
      if (error != platform::ERROR_SUCCESS) break;
      answer.U32(filters.type);
      wire::PutTextList(answer, filters.entries);
      break;
    }
    case wire::kWriteClassFilters:
      answer.U32(management.setup->WriteClassFilters(call.name, call.flag, call.filters));
      break;
    case wire::kPresentDevices: {
      std::vector<platform::DeviceEntry> devices = management.setup->PresentDevices(call.name);
      // Unlike the other lists, this one is cut to the maximum count rather than refused, and the
      // answer is always success.
      if (devices.size() > wire::kMaxListEntries) devices.resize(wire::kMaxListEntries);
      answer.U32(platform::ERROR_SUCCESS).U32(static_cast<std::uint32_t>(devices.size()));
      for (const platform::DeviceEntry& device : devices) {
        // A text too long for the wire is dropped: the port name and description lose their flag
        // and are not written, and an instance id is sent empty.
        auto fit = [](const std::optional<std::wstring>& text) { return text && wire::TextFits(*text); };
        std::uint32_t flags =
            (fit(device.portName) ? wire::kHasPortName : 0) | (fit(device.description) ? wire::kHasDescription : 0);
        wire::PutText(answer, wire::TextFits(device.instanceId) ? device.instanceId : std::wstring());
        answer.U32(flags);
        if ((flags & wire::kHasPortName) != 0) wire::PutText(answer, *device.portName);
        if ((flags & wire::kHasDescription) != 0) wire::PutText(answer, *device.description);
      }
      break;
    }
  }
  return true;
}

}  // namespace host
