// The in-process service manager: Win32 answers for the kernel's services.
#include "kernel/service_manager_inproc.h"

#include "kernel/services_registry.h"
#include "platform/text.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {
namespace {

// An unload routine that does nothing. Setting it in QuietEntry is what lets the service be
// stopped: services_test shows that a driver with no DriverUnload refuses Stop with
// STATUS_INVALID_DEVICE_REQUEST and stays loaded.
VOID QuietUnload(PDRIVER_OBJECT) {}
NTSTATUS QuietEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = QuietUnload;
  return STATUS_SUCCESS;
}

// Takes one service from unknown through created, started, stopped and deleted, and checks the
// Win32 code that each call returns along the way.
TEST(InProcessServiceManager, TheLifeOfAServiceInWin32Codes) {
  KernelWorld world;
  world.services.RegisterDriver(u"Quiet", QuietEntry);
  kernel::InProcessServiceManager manager(world.services);
  std::uint32_t state = 0;

  // RegisterDriver only ties driver code to a name. With no service key in the hive yet, open,
  // start and query all answer kErrorServiceDoesNotExist.
  EXPECT_EQ(manager.OpenService(L"Quiet"), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(manager.StartService(L"Quiet"), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(manager.QueryServiceState(L"Quiet", state), platform::kErrorServiceDoesNotExist);

  platform::ServiceConfig config{L"Quiet",
                                 L"Quiet driver",
                                 platform::kServiceKernelDriver,
                                 platform::kServiceDemandStart,
                                 platform::kServiceErrorNormal,
                                 L"/opt/quiet.sys"};
  ASSERT_EQ(manager.CreateService(config), 0u);
  config.imagePath = L"/other.sys";
  // A second create under a taken name fails and leaves the first configuration in place, so
  // ImagePath still reads /opt/quiet.sys and not /other.sys.
  EXPECT_EQ(manager.CreateService(config), platform::kErrorServiceExists);
  EXPECT_EQ(services::reg::ReadString(services::ServiceKey(u"Quiet"), L"ImagePath"), L"/opt/quiet.sys");
  EXPECT_EQ(services::reg::ReadString(services::ServiceKey(u"Quiet"), L"DisplayName"), L"Quiet driver");

  // The lower-case "quiet" finds the service, so names match without regard to case. A newly
  // created service reports stopped.
  ASSERT_EQ(manager.QueryServiceState(L"quiet", state), 0u);
  EXPECT_EQ(state, platform::kServiceStopped);
  // Stopping a stopped service gives kErrorServiceNotActive, and starting a running one gives
  // kErrorServiceAlreadyRunning.
  EXPECT_EQ(manager.StopService(L"Quiet"), platform::kErrorServiceNotActive);
  EXPECT_EQ(manager.StartService(L"Quiet"), 0u);
  EXPECT_EQ(manager.StartService(L"Quiet"), platform::kErrorServiceAlreadyRunning);
  ASSERT_EQ(manager.QueryServiceState(L"Quiet", state), 0u);
  EXPECT_EQ(state, platform::kServiceRunning);
  // The manager's start reaches the kernel services, which now hold the driver loaded.
  EXPECT_TRUE(world.services.IsRunning(u"Quiet"));

  EXPECT_EQ(manager.StopService(L"Quiet"), 0u);
  EXPECT_FALSE(world.services.IsRunning(u"Quiet"));
  // A stopped service is deleted at once, so a second delete finds nothing.
  EXPECT_EQ(manager.DeleteService(L"Quiet"), 0u);
  EXPECT_EQ(manager.OpenService(L"Quiet"), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(manager.DeleteService(L"Quiet"), platform::kErrorServiceDoesNotExist);
}

// Deleting a running service only marks it. The key and the loaded driver stay until the service
// stops, whether the manager stops it or the kernel does.
TEST(InProcessServiceManager, ARunningServiceIsMarkedForDeletionAndGoesWhenItStops) {
  KernelWorld world;
  world.services.RegisterDriver(u"Quiet", QuietEntry);
  kernel::InProcessServiceManager manager(world.services);
  platform::ServiceConfig config{L"Quiet",
                                 L"",
                                 platform::kServiceKernelDriver,
                                 platform::kServiceDemandStart,
                                 platform::kServiceErrorNormal,
                                 L"/opt/quiet.sys"};
  ASSERT_EQ(manager.CreateService(config), 0u);
  ASSERT_EQ(manager.StartService(L"Quiet"), 0u);

  // The delete reports success, yet the driver keeps running.
  EXPECT_EQ(manager.DeleteService(L"Quiet"), 0u);
  EXPECT_TRUE(world.services.IsRunning(u"Quiet"));
  platform::ServiceStatus status;
  // The mark shows as deletePending, while the state stays running.
  ASSERT_EQ(manager.QueryServiceStatus(L"Quiet", status), 0u);
  EXPECT_EQ(status.state, platform::kServiceRunning);
  EXPECT_TRUE(status.deletePending);
  EXPECT_EQ(status.waitHint, 0u);
  // A marked service can still be opened for status queries. Another delete, or a create under the
  // same name, gets kErrorServiceMarkedForDelete.
  EXPECT_EQ(manager.OpenServiceFor(L"Quiet", platform::kServiceQueryStatus), 0u);
  EXPECT_EQ(manager.DeleteService(L"Quiet"), platform::kErrorServiceMarkedForDelete);
  EXPECT_EQ(manager.CreateService(config), platform::kErrorServiceMarkedForDelete);

  // Stopping the marked service finishes the delete, and its key is gone from the hive.
  EXPECT_EQ(manager.StopService(L"Quiet"), 0u);
  EXPECT_EQ(manager.OpenService(L"Quiet"), platform::kErrorServiceDoesNotExist);
  EXPECT_FALSE(services::reg::KeyExists(services::ServiceKey(u"Quiet")));

  // Stopped by other means (the kernel unloading it), it goes all the same.
  ASSERT_EQ(manager.CreateService(config), 0u);
  ASSERT_EQ(manager.StartService(L"Quiet"), 0u);
  ASSERT_EQ(manager.DeleteService(L"Quiet"), 0u);
  // Here the stop goes through the kernel services and not through the manager, and the marked
  // service still disappears.
  ASSERT_EQ(world.services.Stop(u"Quiet"), STATUS_SUCCESS);
  EXPECT_EQ(manager.QueryServiceStatus(L"Quiet", status), platform::kErrorServiceDoesNotExist);

  // A stopped service goes at once.
  ASSERT_EQ(manager.CreateService(config), 0u);
  EXPECT_EQ(manager.DeleteService(L"Quiet"), 0u);
  EXPECT_EQ(manager.OpenServiceFor(L"Quiet", platform::kServiceQueryStatus), platform::kErrorServiceDoesNotExist);
}

// Stands for a restart. DeleteMarkedServices drops keys still marked from before, but a marked
// service whose driver is running keeps its key.
TEST(InProcessServiceManager, AtTheStartServicesMarkedForDeletionGoUnlessTheyRun) {
  KernelWorld world;
  world.services.RegisterDriver(u"Quiet", QuietEntry);
  world.services.RegisterDriver(u"Busy", QuietEntry);
  world.services.RegisterDriver(u"Kept", QuietEntry);
  kernel::InProcessServiceManager manager(world.services);
  // All three services are auto-start and running, so only the marks decide which of them survive
  // and which one StartAutomatic starts.
  for (const wchar_t* name : {L"Quiet", L"Busy", L"Kept"}) {
    ASSERT_EQ(manager.CreateService({name, L"", platform::kServiceKernelDriver, platform::kServiceAutoStart,
                                     platform::kServiceErrorNormal, L"/x.sys"}),
              0u);
    ASSERT_EQ(manager.StartService(name), 0u);
  }
  ASSERT_EQ(manager.DeleteService(L"Quiet"), 0u);
  ASSERT_EQ(manager.DeleteService(L"Busy"), 0u);
  // The machine ended with "Quiet" loaded: its key still holds the mark.
  ASSERT_EQ(world.services.Stop(u"Quiet"), STATUS_SUCCESS);
  ASSERT_EQ(world.services.Stop(u"Kept"), STATUS_SUCCESS);
  // After the kernel stops Quiet, its marked key is still in the hive. This stands for a machine
  // that ended with the driver loaded.
  ASSERT_TRUE(services::reg::KeyExists(services::ServiceKey(u"Quiet")));

  // Quiet is marked and stopped, so it goes. Busy is marked but running, so it stays. Kept carries
  // no mark.
  manager.DeleteMarkedServices();
  EXPECT_FALSE(services::reg::KeyExists(services::ServiceKey(u"Quiet")));
  EXPECT_TRUE(services::reg::KeyExists(services::ServiceKey(u"Busy")));
  EXPECT_TRUE(services::reg::KeyExists(services::ServiceKey(u"Kept")));
  // Busy is already running and Quiet's key is gone, so Kept is the only service started, and the
  // count is 1.
  EXPECT_EQ(world.services.StartAutomatic(), 1) << "only the unmarked stopped service starts";
  EXPECT_TRUE(world.services.IsRunning(u"Kept"));
}

// The names tried are a backslash path, a forward-slash path, a path that climbs with "..", and
// the empty name. Each call must refuse them, so none can reach or change Quiet's Parameters
// subkey.
TEST(InProcessServiceManager, ANameWithASeparatorNamesNoServiceAndReachesNoKey) {
  KernelWorld world;
  kernel::InProcessServiceManager manager(world.services);
  ASSERT_EQ(manager.CreateService({L"Quiet", L"", platform::kServiceKernelDriver, platform::kServiceDemandStart,
                                   platform::kServiceErrorNormal, L"/x.sys"}),
            0u);
  // The value under Quiet's subkey lets the test see afterwards that no call with a bad name
  // touched it.
  const std::wstring parameters = services::ServiceKey(u"Quiet") + L"\\Parameters";
  ASSERT_TRUE(services::reg::WriteDword(parameters, L"Setting", 1));
  constexpr std::uint32_t kErrorInvalidName = 123;
  for (const wchar_t* name : {L"Quiet\\Parameters", L"Quiet/Parameters", L"..\\Services\\Quiet", L""}) {
    SCOPED_TRACE(text::ToUtf8(name));
    platform::ServiceStatus status;
    EXPECT_EQ(manager.OpenService(name), kErrorInvalidName);
    EXPECT_EQ(manager.QueryServiceStatus(name, status), kErrorInvalidName);
    EXPECT_EQ(manager.StartService(name), kErrorInvalidName);
    EXPECT_EQ(manager.StopService(name), kErrorInvalidName);
    EXPECT_EQ(manager.DeleteService(name), kErrorInvalidName);
    // Create is only required to fail here. Its exact error code is left open.
    EXPECT_NE(manager.CreateService({name, L"", platform::kServiceKernelDriver, platform::kServiceDemandStart,
                                     platform::kServiceErrorNormal, L"/x.sys"}),
              0u);
  }
  // After every refused call, both the subkey value and the service itself remain.
  EXPECT_EQ(services::reg::ReadDword(parameters, L"Setting"), 1u);
  EXPECT_EQ(manager.OpenService(L"Quiet"), 0u);
}

// The service key exists but no driver code is registered under its name. Start must fail with an
// error other than already running, and nothing is loaded.
TEST(InProcessServiceManager, AServiceWithoutDriverCodeDoesNotStart) {
  KernelWorld world;
  kernel::InProcessServiceManager manager(world.services);
  ASSERT_EQ(manager.CreateService({L"Missing", L"", platform::kServiceKernelDriver, platform::kServiceAutoStart,
                                   platform::kServiceErrorNormal, L"/x.sys"}),
            0u);
  std::uint32_t error = manager.StartService(L"Missing");
  EXPECT_NE(error, 0u);
  EXPECT_NE(error, platform::kErrorServiceAlreadyRunning);
  EXPECT_FALSE(world.services.IsRunning(u"Missing"));
}

}  // namespace
}  // namespace serialtest
