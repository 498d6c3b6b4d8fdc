// The port host's answers to Manage frames: the calls of the service manager and
// of device setup, carried onto the host's own, with the caller's rights checked.
#pragma once

#include <mutex>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_setup.h"
#include "platform/power.h"
#include "platform/service_manager.h"
#include "platform/wire.h"

namespace host {

// What the host manages for its clients; calls from all connections take turns.
struct Management {
  platform::IServiceManager* services = nullptr;
  platform::IDeviceSetup* setup = nullptr;
  platform::IPower* power = nullptr;
  std::mutex lock;
};

// Reads one Manage body and answers it into `answer` (the error, then the
// results). Creating, starting, stopping and deleting services, full access to
// the manager, opening a service for more than reading, writing class filters,
// removing devices and asking for a reboot need a root caller; others get access
// denied. The shutdown privilege is held by root callers only. False when the
// body is malformed: the connection ends.
bool AnswerManageRequest(Management& management, bool rootCaller, platform::wire::BodyReader& body,
                         platform::wire::FrameWriter& answer);

}  // namespace host
