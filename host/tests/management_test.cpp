// The service manager and device setup of the port host through its socket: the
// driver installed by the program's own installation code into a running host and
// then capturing, no driver without a host, and changes kept to root.
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/driver_install.h"
#include "host/tests/host_fixture.h"
#include "kernel/services_registry.h"
#include "platform/device_setup_socket.h"
#include "platform/power_socket.h"
#include "platform/registry.h"
#include "platform/service_manager_socket.h"
#include "platform/text.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;

// The major code of write requests, used to pick the written data out of the capture stream.
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;

// KESTROVA_ROOT for the test's span: default-constructed clients and the driver
// store then belong to the test's host.
class RootScope {
 public:
  // Overwrites any existing value. The destructor removes the variable so the next test starts
  // without it.
  explicit RootScope(const fs::path& root) { ::setenv("KESTROVA_ROOT", root.c_str(), 1); }
  ~RootScope() { ::unsetenv("KESTROVA_ROOT"); }
};

// Reads the class's filter list with the flag set to true and records a failed read as a test
// failure, tagged with the class in UTF-8. It returns the entries whether or not the read failed.
std::vector<std::wstring> UpperFilters(platform::IDeviceSetup& setup, const wchar_t* classGuid) {
  platform::ClassFilters filters;
  EXPECT_EQ(setup.ReadClassFilters(classGuid, true, filters), 0u) << text::ToUtf8(classGuid);
  return filters.entries;
}

// Keeps the port name of each present device in the ports class, in the order listed, and skips
// devices that have no port name.
std::vector<std::wstring> PortNames(platform::IDeviceSetup& setup) {
  std::vector<std::wstring> names;
  for (const platform::DeviceEntry& device : setup.PresentDevices(kPortsClass)) {
    if (device.portName) names.push_back(*device.portName);
  }
  return names;
}

TEST(HostManagement, InstallationIntoARunningHostLoadsTheDriverThatThenCaptures) {
  // The host starts without the capture service, so the test itself performs the installation.
  HostProcess host(/*captureServiceInstalled=*/false);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  // Set after Start, so the clients built next without a socket reach this host.
  RootScope root(host.Root());
  platform::SocketServiceManager services;
  platform::SocketDeviceSetup setup;
  platform::SocketDeviceIo io(host.Socket());

  // Before: no service, so no driver and no control device to open.
  EXPECT_FALSE(IsDriverRunning(services));
  IDeviceIo::Handle handle;
  EXPECT_EQ(io.Open(L"\\\\.\\Kvtrace", handle), platform::ERROR_FILE_NOT_FOUND);
  // The ports exist before any driver is installed; the driver only filters them.
  EXPECT_EQ(PortNames(setup), (std::vector<std::wstring>{L"COM1", L"COM2"}));

  fs::path program = host.Root() / "program";
  fs::create_directories(program);
  // A file with just a [Version] section is enough for InstallDriver here, and it is copied into
  // the host's driver store.
  std::ofstream(program / "Kvtrace.Inf") << "[Version]\n";
  DriverResult installed = InstallDriver(services, setup, program);
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_TRUE(IsDriverRunning(services));
  EXPECT_TRUE(fs::exists(host.Root() / "state" / "drivers" / "Kvtrace.Inf"));
  // Installation puts Kvtrace first in the upper filters of both classes.
  for (const wchar_t* classGuid : {kPortsClass, kSecondClass}) {
    std::vector<std::wstring> filters = UpperFilters(setup, classGuid);
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters.front(), L"Kvtrace");
  }
  // A second installation finds it running and changes nothing.
  EXPECT_TRUE(InstallDriver(services, setup, program).ok);
  // The repeated installation does not add a second Kvtrace entry.
  EXPECT_EQ(UpperFilters(setup, kPortsClass).size(), 1u);

  // The driver the host loaded just now captures what goes through its ports.
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  std::uint32_t bytes;
  // 18 is the byte length of "through the socket".
  ASSERT_EQ(io.Write(port, "through the socket", 18, &bytes, nullptr), platform::ERROR_SUCCESS);
  Captured packet;
  std::string written;
  // Skips completed packets and other majors until the first uncompleted write arrives. If
  // FetchPacket fails first, `written` stays empty and the next check fails.
  while (written.empty() && FetchPacket(io, capture, packet)) {
    if (packet.major == kWrite && !packet.completed) written.assign(packet.data.begin(), packet.data.end());
  }
  EXPECT_EQ(written, "through the socket");
  // `packet` still holds the write that ended the loop.
  EXPECT_EQ(packet.port, "COM1");
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);

  // Uninstalling removes the filters and the service.
  UninstallDriver(services, setup);
  EXPECT_TRUE(UpperFilters(setup, kPortsClass).empty());
  EXPECT_EQ(services.OpenService(L"Kvtrace"), platform::kErrorServiceDoesNotExist);
  EXPECT_FALSE(IsDriverRunning(services));
}

TEST(HostManagement, AnUninstallationRefusedWhileCapturingIsMendedByAnInstallationOrARestart) {
  HostProcess host(/*captureServiceInstalled=*/false);
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  RootScope root(host.Root());
  fs::path program = host.Root() / "program";
  fs::create_directories(program);
  std::ofstream(program / "Kvtrace.Inf") << "[Version]\n";
  // After a clean installation the list is exactly one entry.
  const std::vector<std::wstring> installed{L"Kvtrace"};
  {
    // These clients live in this block only, so they are gone before the host stops.
    platform::SocketServiceManager services;
    platform::SocketDeviceSetup setup;
    platform::SocketDeviceIo io(host.Socket());
    ASSERT_TRUE(InstallDriver(services, setup, program).ok);

    // A capture holds the driver: the uninstallation takes the filters and can
    // only mark the service; an installation now cannot keep it and says so.
    IDeviceIo::Handle capture = StartCapture(io, L"COM1");
    ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
    // The uninstallation reports failure but still removes the filters, as the next check shows.
    EXPECT_FALSE(UninstallDriver(services, setup).ok);
    EXPECT_TRUE(UpperFilters(setup, kPortsClass).empty());
    ::testing::internal::CaptureStderr();
    DriverResult refused = InstallDriver(services, setup, program);
    ::testing::internal::GetCapturedStderr();
    // The refused installation must not put the filters back.
    EXPECT_EQ(refused.error, platform::kErrorServiceMarkedForDelete);
    EXPECT_TRUE(UpperFilters(setup, kPortsClass).empty());

    // The capture over, the installation replaces the marked service.
    ASSERT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
    // Once the capture is closed, the marked service is replaced by a running one with no deletion
    // pending.
    DriverResult result = InstallDriver(services, setup, program);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(UpperFilters(setup, kPortsClass), installed);
    EXPECT_EQ(UpperFilters(setup, kSecondClass), installed);
    platform::ServiceStatus status;
    ASSERT_EQ(services.QueryServiceStatus(L"Kvtrace", status), 0u);
    EXPECT_EQ(status.state, platform::kServiceRunning);
    EXPECT_FALSE(status.deletePending);

    // Refused again; then the host ends with the marked driver loaded.
    capture = StartCapture(io, L"COM1");
    ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
    EXPECT_FALSE(UninstallDriver(services, setup).ok);
    ASSERT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
  }
  // Stopping and starting the same host stands in for a reboot; RootScope is still in force.
  host.Stop();
  output.clear();
  ASSERT_TRUE(host.Start(output)) << output;
  // Built without a socket, these clients find the restarted host through KESTROVA_ROOT.
  platform::SocketServiceManager services;
  platform::SocketDeviceSetup setup;
  // Its start, like a boot, finishes the deletion instead of loading the driver.
  EXPECT_EQ(services.OpenService(L"Kvtrace"), platform::kErrorServiceDoesNotExist);
  EXPECT_FALSE(IsDriverRunning(services));
  // After the restart finished the deletion, a fresh installation succeeds and restores the single
  // filter.
  DriverResult result = InstallDriver(services, setup, program);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(UpperFilters(setup, kPortsClass), installed);
}

TEST(HostManagement, APortDriverServiceMarkedForDeletionIsSetUpAgainAtTheStart) {
  HostProcess host(/*captureServiceInstalled=*/false);
  // Writes straight into the host's hive file before the host starts, creating the Serial service
  // already marked for deletion.
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, host.Root() / "state" / "HKLM.reg");
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Serial";
  services::reg::WriteDword(key, L"Type", 1);
  services::reg::WriteDword(key, L"Start", 3);
  services::reg::WriteDword(key, L"DeleteFlag", 1);
  // Detaches HKLM again so that later registry calls in the test process leave the host's file
  // alone.
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  // No RootScope is set in this test, so each client gets the socket explicitly.
  platform::SocketServiceManager services(host.Socket());
  platform::SocketDeviceSetup setup(host.Socket());
  platform::SocketDeviceIo io(host.Socket());
  platform::ServiceStatus status;
  // The start cleared the delete mark instead of removing the service, and the ports stay usable.
  ASSERT_EQ(services.QueryServiceStatus(L"Serial", status), 0u);
  EXPECT_FALSE(status.deletePending);
  EXPECT_EQ(PortNames(setup), (std::vector<std::wstring>{L"COM1", L"COM2"}));
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
}

TEST(HostManagement, AHiveThatMayNotGrowFailsItsWriteAndTheHostGoesOn) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  platform::SocketDeviceSetup setup(host.Socket());
  // From now on the host may write no file larger than its hive is now, so
  // the hive that a longer filter list makes cannot be written whole.
  const rlimit limit{static_cast<rlim_t>(fs::file_size(host.Root() / "state" / "HKLM.reg")),
                     static_cast<rlim_t>(RLIM_INFINITY)};
  // Past RLIMIT_FSIZE a write fails and the writer gets SIGXFSZ, whose default action ends the
  // process, so the host has to survive both.
  ASSERT_EQ(::prlimit(host.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  // Sixty-four long names make a hive larger than the limit.
  std::vector<std::wstring> longList(64, L"AFilterWithAFairlyLongNameToGrowTheHive");
  // The write's result is not checked; only the host's survival is tested.
  setup.WriteClassFilters(kPortsClass, true, {longList, platform::kRegMultiSz});

  // The host is still there and answers.
  EXPECT_EQ(PortNames(setup), (std::vector<std::wstring>{L"COM1", L"COM2"}));
}

TEST(HostManagement, WithNoHostAnsweringTheDriverIsNotRunning) {
  // mkdtemp fills in the XXXXXX to give a new empty directory, so no host socket exists under this
  // root.
  std::string pattern = (fs::temp_directory_path() / "kv-nohost-XXXXXX").string();
  fs::path empty = ::mkdtemp(pattern.data());
  RootScope root(empty);
  platform::SocketServiceManager services;
  platform::SocketDeviceSetup setup;

  // With nothing listening, every call reports kErrorHostUnavailable.
  EXPECT_EQ(services.OpenManager(false), platform::kErrorHostUnavailable);
  EXPECT_FALSE(IsDriverRunning(services));
  platform::ClassFilters filters;
  EXPECT_EQ(setup.ReadClassFilters(kPortsClass, true, filters), platform::kErrorHostUnavailable);
  // PresentDevices has no error code, so an unreachable host yields an empty list.
  EXPECT_TRUE(setup.PresentDevices(kPortsClass).empty());
  fs::create_directories(empty / "program");
  DriverResult installed = InstallDriver(services, setup, empty / "program");
  EXPECT_FALSE(installed.ok);
  // The installation fails with the same error even though the program folder holds no INF.
  EXPECT_EQ(installed.error, platform::kErrorHostUnavailable);
  // The error_code overload keeps a failed cleanup from throwing.
  std::error_code ignored;
  fs::remove_all(empty, ignored);
}

// One call of a client and the answer a member of dialout gets.
struct Refusal {
  const char* what;
  // Each call receives all three clients and uses just one.
  std::function<std::uint32_t(platform::IServiceManager&, platform::IDeviceSetup&, platform::IPower&)> call;
  // The expected value is compared as decimal text, one line per call.
  std::uint32_t expected;
};

TEST(HostManagement, ADialoutMemberReadsButOnlyRootChanges) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  platform::SocketServiceManager services(host.Socket());
  platform::SocketDeviceSetup setup(host.Socket());
  // Root writes two filters first, so the member's read is expected to return 2 entries.
  ASSERT_EQ(setup.WriteClassFilters(kPortsClass, true, {{L"Kvtrace", L"serenum"}, platform::kRegMultiSz}), 0u);

  const std::uint32_t denied = platform::ERROR_ACCESS_DENIED;
  // Reads and queries succeed; every change and full open is refused with denied. The exception is
  // the shutdown privilege, which reports kErrorNotAllAssigned.
  const Refusal calls[] = {
      {"open the manager to read", [](auto& s, auto&, auto&) { return s.OpenManager(false); }, 0},
      {"open the manager fully", [](auto& s, auto&, auto&) { return s.OpenManager(true); }, denied},
      {"open the service", [](auto& s, auto&, auto&) { return s.OpenService(L"Kvtrace"); }, 0},
      {"query the service",
       [](auto& s, auto&, auto&) {
         std::uint32_t state = 0;
         std::uint32_t error = s.QueryServiceState(L"Kvtrace", state);
         // Returns the state itself when the query succeeds, so a running service yields
         // kServiceRunning.
         return error != 0 ? error : state;
       },
       platform::kServiceRunning},
      {"create a service",
       [](auto& s, auto&, auto&) {
         platform::ServiceConfig config;
         config.name = L"Other";
         config.imagePath = L"/tmp/Other.sys";
         return s.CreateService(config);
       },
       denied},
      {"start the service", [](auto& s, auto&, auto&) { return s.StartService(L"Kvtrace"); }, denied},
      {"stop the service", [](auto& s, auto&, auto&) { return s.StopService(L"Kvtrace"); }, denied},
      {"delete the service", [](auto& s, auto&, auto&) { return s.DeleteService(L"Kvtrace"); }, denied},
      {"read the class filters",
       [](auto&, auto& d, auto&) {
         platform::ClassFilters filters;
         std::uint32_t error = d.ReadClassFilters(kPortsClass, true, filters);
         return error != 0 ? error : static_cast<std::uint32_t>(filters.entries.size());
       },
       2},
      {"write the class filters",
       [](auto&, auto& d, auto&) {
         return d.WriteClassFilters(kPortsClass, true, {{}, platform::kRegMultiSz});
       },
       denied},
      {"list the present ports",
       [](auto&, auto& d, auto&) { return static_cast<std::uint32_t>(d.PresentDevices(kPortsClass).size()); }, 2},
      {"open the service to query",
       [](auto& s, auto&, auto&) { return s.OpenServiceFor(L"Kvtrace", platform::kServiceQueryStatus); }, 0},
      {"open the service to stop",
       [](auto& s, auto&, auto&) { return s.OpenServiceFor(L"Kvtrace", platform::kServiceStop); }, denied},
      {"query the service's status",
       [](auto& s, auto&, auto&) {
         platform::ServiceStatus status;
         std::uint32_t error = s.QueryServiceStatus(L"Kvtrace", status);
         // Adds up the fields so that one number checks all three. A running service matches only
         // with a waitHint of 0 and no pending deletion, since pending adds 100.
         return error != 0 ? error : status.state + status.waitHint + (status.deletePending ? 100 : 0);
       },
       platform::kServiceRunning},
      {"list the devices of every class",
       [](auto&, auto& d, auto&) {
         std::vector<platform::DeviceEntry> devices;
         std::uint32_t error = d.AllPresentDevices(devices);
         return error != 0 ? error : static_cast<std::uint32_t>(devices.size());
       },
       2},
      {"remove a device", [](auto&, auto& d, auto&) { return d.RemoveDevice(L"ROOT\\PORTS\\0000"); }, denied},
      {"enable the shutdown privilege", [](auto&, auto&, auto& p) { return p.EnableShutdownPrivilege(); },
       platform::kErrorNotAllAssigned},
      {"ask for a reboot", [](auto&, auto&, auto& p) { return p.Reboot(platform::kExitWindowsReboot, 0); }, denied},
  };

  // The dialout group must exist on the machine running the test.
  group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The child drops root before calling anything, so the host sees an unprivileged peer.
  pid_t child = ::fork();
  if (child == 0) {
    // nobody, a member of dialout only
    ::close(report[0]);
    gid_t groups[] = {dialout->gr_gid};
    // setgroups and setgid need privilege, so they come before setuid. Exit code 2 marks a failed
    // drop.
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // These clients are built after the drop, so their connections belong to uid 65534.
    platform::SocketServiceManager childServices(host.Socket());
    platform::SocketDeviceSetup childSetup(host.Socket());
    platform::SocketPower childPower(host.Socket());
    std::string answers;
    // One decimal line per call, in the order of `calls`. _exit then skips the exit handlers the
    // child inherited.
    for (const Refusal& c : calls) answers += std::to_string(c.call(childServices, childSetup, childPower)) + "\n";
    (void)!::write(report[1], answers.data(), answers.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string answers;
  char buffer[256];
  // Reads until end of file, which arrives once the child exits, because the parent closed its own
  // write end.
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, got);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 confirms the privileges were dropped and the answers were written.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream lines(answers);
  // The answers are matched line by line in the order of `calls`; a missing line fails with that
  // call's name.
  for (const Refusal& c : calls) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.what;
    EXPECT_EQ(line, std::to_string(c.expected)) << c.what;
  }

  // Nothing the member tried changed anything; root may change it all.
  EXPECT_EQ(UpperFilters(setup, kPortsClass), (std::vector<std::wstring>{L"Kvtrace", L"serenum"}));
  EXPECT_EQ(services.OpenService(L"Other"), platform::kErrorServiceDoesNotExist);
  EXPECT_TRUE(IsDriverRunning(services));
  EXPECT_EQ(services.OpenManager(true), 0u);
  EXPECT_EQ(services.StopService(L"Kvtrace"), 0u);
  EXPECT_FALSE(IsDriverRunning(services));
  EXPECT_EQ(services.StartService(L"Kvtrace"), 0u);
  EXPECT_TRUE(IsDriverRunning(services));
  // A second start of a running service reports kErrorServiceAlreadyRunning.
  EXPECT_EQ(services.StartService(L"Kvtrace"), platform::kErrorServiceAlreadyRunning);
  std::vector<platform::DeviceEntry> devices;
  ASSERT_EQ(setup.AllPresentDevices(devices), 0u);
  ASSERT_EQ(devices.size(), 2u);
  // The first listed device is the one behind COM1, so only COM2 remains after its removal.
  EXPECT_EQ(setup.RemoveDevice(devices.front().instanceId), 0u);
  EXPECT_EQ(PortNames(setup), (std::vector<std::wstring>{L"COM2"}));
  platform::SocketPower power(host.Socket());
  // Root is granted the privilege that the member was refused.
  EXPECT_EQ(power.EnableShutdownPrivilege(), 0u);
}

}  // namespace
}  // namespace hosttest
