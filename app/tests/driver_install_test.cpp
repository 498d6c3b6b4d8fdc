// Installing and removing the capture driver on the in-process kernel: the service,
// its start, and the filter entries of the two device classes.
#include "platform/registry.h"  // before the kernel's headers (their DELETE macro)

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/driver_install.h"
#include "kernel/device_setup_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/service_manager_inproc.h"
#include "kernel/services.h"
#include "kernel/services_registry.h"
#include "serial/driver.h"

namespace {

// Reset in the fixture's constructor, so the counts checked later (1 after an install, 2 after a
// reinstall) refer to the current test only.
int g_loads = 0;

VOID StandInUnload(PDRIVER_OBJECT) {}

// Stands in for the capture driver: loads and unloads, adds no devices.
NTSTATUS StandInEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Each run of the entry adds one, so a test can tell whether an install loaded the driver or
  // found it already running.
  ++g_loads;
  driver->DriverUnload = StandInUnload;
  return STATUS_SUCCESS;
}

using Filters = std::vector<std::wstring>;

// Each test gets its own temporary root, a machine hive stored in a file there, and a program
// folder holding an information file; the kernel objects are built later, by Boot.
class DriverInstallTest : public ::testing::Test {
 protected:
  DriverInstallTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-install-XXXXXX").string();
    // mkdtemp fills in the six X's inside the buffer itself, which is why the mutable data() of
    // the string is passed.
    m_dir = ::mkdtemp(pattern.data());
    ::setenv("KESTROVA_ROOT", m_dir.c_str(), 1);
    // The local-machine hive is kept in a file inside this test's directory, so registry values
    // written by one test are not seen by another.
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, m_dir / "HKLM.reg");
    std::filesystem::create_directories(Folder());
    // A minimal information file; the install tests expect it copied under state/drivers, and one
    // test removes it to reach the copy failure.
    std::ofstream(Folder() / "Kvtrace.Inf") << "[Version]\n";
    g_loads = 0;
  }
  ~DriverInstallTest() override {
    // The PnP manager and kernel services are released while the hive file is still set, so their
    // teardown still works against this test's hive.
    m_pnp.reset();
    m_services.reset();
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    ::unsetenv("KESTROVA_ROOT");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  // The machine starts once the test has put its hive in order.
  void Boot(bool withDriver = true) {
    // Without withDriver, nothing is registered under Kvtrace, so a start of that service has no
    // entry to run; the failed-start test relies on this.
    m_services = std::make_unique<services::KernelServices>();
    if (withDriver) m_services->RegisterDriver(u"Kvtrace", StandInEntry);
    m_pnp = std::make_unique<pnp::PnpManager>(*m_services, serial::SerialDriverEntry);
    m_manager = std::make_unique<kernel::InProcessServiceManager>(*m_services);
    m_setup = std::make_unique<kernel::InProcessDeviceSetup>(*m_pnp);
  }

  std::filesystem::path Folder() const { return m_dir / "program"; }

  Filters Read(const wchar_t* classGuid) {
    platform::ClassFilters filters;
    std::uint32_t code = m_setup->ReadClassFilters(classGuid, true, filters);
    // A class without a key gives code 2 and an empty list; any other nonzero code fails the test.
    EXPECT_TRUE(code == 0 || code == 2) << code;  // 2: the class has no key (an empty list)
    return filters.entries;
  }
  void Write(const wchar_t* classGuid, Filters entries) {
    // The whole list is replaced and stored as a multi-string value.
    ASSERT_EQ(m_setup->WriteClassFilters(classGuid, true, {std::move(entries), platform::kRegMultiSz}), 0u);
  }

  std::filesystem::path m_dir;
  // Declared before the kernel objects, so it is built before them and destroyed after them.
  kernel::Machine m_machine;
  std::unique_ptr<services::KernelServices> m_services;
  std::unique_ptr<pnp::PnpManager> m_pnp;
  std::unique_ptr<kernel::InProcessServiceManager> m_manager;
  std::unique_ptr<kernel::InProcessDeviceSetup> m_setup;
};

TEST_F(DriverInstallTest, InstallsStartsAndPutsTheFilterFirst) {
  Boot();
  Write(kPortsClass, {L"Other", L"Third"});
  EXPECT_FALSE(IsDriverRunning(*m_manager));

  DriverResult result = InstallDriver(*m_manager, *m_setup, Folder());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, 0u);
  EXPECT_TRUE(IsDriverRunning(*m_manager));
  EXPECT_EQ(g_loads, 1);
  // The filter goes to the front of an existing list and is written alone into a class that had
  // none.
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Kvtrace", L"Other", L"Third"}));
  EXPECT_EQ(Read(kSecondClass), (Filters{L"Kvtrace"}));
  EXPECT_TRUE(std::filesystem::exists(m_dir / "state/drivers/Kvtrace.Inf"));

  std::wstring key = services::ServiceKey(u"Kvtrace");
  EXPECT_EQ(services::reg::ReadString(key, L"ImagePath"), (Folder() / "Kvtrace.sys").wstring());
  // A fresh service gets its image from the program folder, automatic start and the kernel-driver
  // type.
  EXPECT_EQ(services::reg::ReadDword(key, L"Start"), services::kAutoStart);
  EXPECT_EQ(services::reg::ReadDword(key, L"Type"), services::kKernelDriver);
  EXPECT_EQ(services::reg::ReadString(key, L"DisplayName"), L"Kvtrace");
}

TEST_F(DriverInstallTest, AMissingInformationFileIsReportedAndInstallationGoesOn) {
  Boot();
  std::filesystem::remove(Folder() / "Kvtrace.Inf");
  ::testing::internal::CaptureStdout();
  DriverResult result = InstallDriver(*m_manager, *m_setup, Folder());
  // The missing file is only reported on standard output; the install still succeeds.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cannot copy Kvtrace.inf\n");
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(IsDriverRunning(*m_manager));
}

TEST_F(DriverInstallTest, ARunningServiceIsLeftAsItIs) {
  Boot();
  ASSERT_TRUE(m_services->Install(u"Kvtrace", services::kDemandStart, L"/elsewhere/Kvtrace.sys"));
  ASSERT_EQ(m_manager->StartService(L"Kvtrace"), 0u);

  EXPECT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  // The count stays at 1, from the test's own StartService, because the install does not load a
  // running driver again.
  EXPECT_EQ(g_loads, 1);
  EXPECT_TRUE(Read(kPortsClass).empty()) << "filters are not added to a running service";
  EXPECT_EQ(services::reg::ReadDword(services::ServiceKey(u"Kvtrace"), L"Start"), services::kDemandStart);
}

TEST_F(DriverInstallTest, AStoppedServiceIsStartedWithItsOwnSettings) {
  Boot();
  ASSERT_TRUE(m_services->Install(u"Kvtrace", services::kDemandStart, L"/elsewhere/Kvtrace.sys"));
  Write(kSecondClass, {L"KVTRACE"});

  EXPECT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  EXPECT_TRUE(IsDriverRunning(*m_manager));
  EXPECT_EQ(services::reg::ReadString(services::ServiceKey(u"Kvtrace"), L"ImagePath"), L"/elsewhere/Kvtrace.sys");
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Kvtrace"}));
  // The second class already holds the name in upper case, so no second entry is added; the ports
  // class, which lacked it, gets it.
  EXPECT_EQ(Read(kSecondClass), (Filters{L"KVTRACE"})) << "a name in another case counts as present";
}

TEST_F(DriverInstallTest, AStartThatFailsGivesItsErrorAndKeepsTheService) {
  Boot(/*withDriver=*/false);
  DriverResult result = InstallDriver(*m_manager, *m_setup, Folder());
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error, 0u);
  // The service stays installed after the failed start, and no filter is written for it.
  EXPECT_EQ(m_manager->OpenService(L"Kvtrace"), 0u);
  EXPECT_FALSE(IsDriverRunning(*m_manager));
  EXPECT_TRUE(Read(kPortsClass).empty());
  EXPECT_NE(DriverExitStatus(result), 0);
}

TEST_F(DriverInstallTest, UninstallRemovesTheFirstFilterEntriesAndTheService) {
  Boot();
  Write(kPortsClass, {L"Other"});
  ASSERT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  Write(kSecondClass, {L"kvtrace", L"Middle", L"Kvtrace"});

  DriverResult result = UninstallDriver(*m_manager, *m_setup);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, 0u);
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Other"}));
  // Removal compares without regard to case but drops only the first match: {kvtrace, Middle,
  // Kvtrace} becomes {Middle, Kvtrace}.
  EXPECT_EQ(Read(kSecondClass), (Filters{L"Middle", L"Kvtrace"})) << "only the first equal entry goes";
  EXPECT_FALSE(IsDriverRunning(*m_manager));
  EXPECT_FALSE(m_services->IsRunning(u"Kvtrace"));
  EXPECT_EQ(m_manager->OpenService(L"Kvtrace"), platform::kErrorServiceDoesNotExist);
}

TEST_F(DriverInstallTest, UninstallAgainAfterTheDriverWasInUseFinishesTheRemoval) {
  Boot();
  ASSERT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  bool inUse = true;
  // While this returns true, the kernel reports the driver as in use, and a stop is refused.
  m_services->SetInUseCheck([&inUse](PDRIVER_OBJECT) { return inUse; });

  // A driver in use cannot stop: the service is only marked for deletion.
  DriverResult first = UninstallDriver(*m_manager, *m_setup);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.error, platform::kErrorServiceCannotAcceptCtrl);
  // The filter entries are removed before the stop is tried, so they are gone even though the stop
  // fails.
  EXPECT_TRUE(Read(kPortsClass).empty());
  EXPECT_TRUE(m_services->IsRunning(u"Kvtrace"));

  // Once it is free, the second run stops it, and the marked service goes with the stop.
  inUse = false;
  // This run finds the service already marked for deletion; the successful stop then removes it,
  // so OpenService reports that it does not exist.
  DriverResult second = UninstallDriver(*m_manager, *m_setup);
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(DriverExitStatus(second), 0);
  EXPECT_FALSE(m_services->IsRunning(u"Kvtrace"));
  EXPECT_EQ(m_manager->OpenService(L"Kvtrace"), platform::kErrorServiceDoesNotExist);
}

TEST_F(DriverInstallTest, InstallAfterAnUninstallRefusedInUseInstallsAgain) {
  Boot();
  Write(kPortsClass, {L"Other"});
  ASSERT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  bool inUse = true;
  m_services->SetInUseCheck([&inUse](PDRIVER_OBJECT) { return inUse; });
  ASSERT_FALSE(UninstallDriver(*m_manager, *m_setup).ok);
  ASSERT_EQ(Read(kPortsClass), (Filters{L"Other"}));

  // Still in use: a marked service cannot be kept, and the installation says so.
  ::testing::internal::CaptureStderr();
  DriverResult refused = InstallDriver(*m_manager, *m_setup, Folder());
  // While the marked service is still in use, the install prints the in-use text and fails with
  // the marked-for-delete error, and it adds no filter entry.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kDriverMarkedInUse) + "\n");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, platform::kErrorServiceMarkedForDelete);
  EXPECT_NE(DriverExitStatus(refused), 0);
  EXPECT_TRUE(m_services->IsRunning(u"Kvtrace"));
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Other"})) << "no filter naming a service on its way out";

  // Once free, the installation replaces it: filters back, a service that stays.
  inUse = false;
  DriverResult result = InstallDriver(*m_manager, *m_setup, Folder());
  EXPECT_TRUE(result.ok) << result.error;
  // The second load comes from the reinstall once the driver is free.
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Kvtrace", L"Other"}));
  EXPECT_EQ(Read(kSecondClass), (Filters{L"Kvtrace"}));
  platform::ServiceStatus status;
  ASSERT_EQ(m_manager->QueryServiceStatus(L"Kvtrace", status), 0u);
  EXPECT_EQ(status.state, platform::kServiceRunning);
  // The replacement is not pending deletion, so a later stop leaves it installed and it can be
  // started again.
  EXPECT_FALSE(status.deletePending);
  ASSERT_EQ(m_manager->StopService(L"Kvtrace"), 0u);
  EXPECT_EQ(m_manager->OpenService(L"Kvtrace"), 0u) << "a stop no longer deletes it";
  EXPECT_EQ(m_manager->StartService(L"Kvtrace"), 0u);
}

TEST_F(DriverInstallTest, UninstallWithoutTheServiceFailsAndLeavesTheFilters) {
  Boot();
  Write(kPortsClass, {L"Kvtrace", L"Other"});
  DriverResult result = UninstallDriver(*m_manager, *m_setup);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Kvtrace", L"Other"}));
}

TEST_F(DriverInstallTest, AFilterValueIsAMultiStringOrASingleStringAndNothingElse) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::wstring(kPortsClass);
  const struct {
    const char* what;
    std::uint32_t type;
    std::wstring data;  // stored with one more terminator
    Filters after;
  } cases[] = {
      {"a multi-string", 7, std::wstring(L"A\0B\0", 4), {L"Kvtrace", L"A", L"B"}},
      {"a single string", services::reg::kString, L"Other", {L"Kvtrace", L"Other"}},
      {"a single string ends at its terminator",
       services::reg::kString,
       std::wstring(L"Other\0Junk", 10),
       {L"Kvtrace", L"Other"}},
      {"a single string naming it", services::reg::kString, L"KVTRACE", {}},
      {"an expandable string is no list", services::reg::kExpandString, L"Other", {L"Kvtrace"}},
      {"binary is no list", 3, std::wstring(L"A\0B", 3), {L"Kvtrace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    services::reg::DeleteTree(key);
    ASSERT_TRUE(services::reg::WriteString(key, L"UPPERFILTERS", c.data, c.type));
    // The machine is booted only once, after the first value is already in the hive; the later
    // cases reuse it.
    if (!m_services) Boot();
    ASSERT_TRUE(AddClassFilter(*m_setup, kPortsClass, L"Kvtrace", true));
    EXPECT_EQ(services::reg::ReadMultiString(key, L"UPPERFILTERS"), c.after) << "rewritten as a multi-string";
  }
  // Removed from a single string, which keeps its type.
  services::reg::DeleteTree(key);
  ASSERT_TRUE(services::reg::WriteString(key, L"UPPERFILTERS", L"kvtrace"));
  EXPECT_TRUE(RemoveClassFilter(*m_setup, kPortsClass, L"Kvtrace", true));
  // A single string that named the filter in another case is left empty and keeps its string type.
  EXPECT_EQ(services::reg::ReadString(key, L"UPPERFILTERS"), L"");
  // Nothing to remove from a value of another type.
  ASSERT_TRUE(services::reg::WriteString(key, L"UPPERFILTERS", L"Kvtrace", 3));
  // A binary value is not treated as a list, so there is nothing to remove and the call returns
  // false.
  EXPECT_FALSE(RemoveClassFilter(*m_setup, kPortsClass, L"Kvtrace", true));
}

TEST_F(DriverInstallTest, WhatAFilterListHoldsAfterItsEndSurvivesInstallAndUninstall) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + std::wstring(kPortsClass);
  // Reads the stored bytes as they are, without parsing the list, so entries after an empty one
  // can be compared; the value must be a multi-string.
  auto raw = [&key]() {
    win::HKEY handle;
    std::vector<win::BYTE> data(256);
    win::DWORD type = 0, size = static_cast<win::DWORD>(data.size());
    EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &handle), win::ERROR_SUCCESS);
    EXPECT_EQ(win::RegQueryValueExW(handle, L"UPPERFILTERS", nullptr, &type, data.data(), &size), win::ERROR_SUCCESS);
    win::RegCloseKey(handle);
    EXPECT_EQ(type, 7u);
    data.resize(size);
    // The byte size is halved to count UTF-16 units, and every terminator is kept in the result.
    return std::u16string(reinterpret_cast<const char16_t*>(data.data()), size / 2);
  };
  // Another installer left an empty entry in the list: device setup reads
  // "serenum" only, but "other" is that value's own.
  const std::u16string original(u"serenum\0\0other\0\0", 16);
  // Written as 15 units; the extra terminator that the writer adds makes the 16 units of original.
  ASSERT_TRUE(services::reg::WriteString(key, L"UPPERFILTERS", std::wstring(L"serenum\0\0other\0", 15), 7));
  ASSERT_EQ(raw(), original);
  Boot();
  ASSERT_TRUE(InstallDriver(*m_manager, *m_setup, Folder()).ok);
  // Kvtrace goes in front and everything from the empty entry on is kept unit for unit, while the
  // parsed list ends at the empty entry and shows only Kvtrace and serenum.
  EXPECT_EQ(raw(), std::u16string(u"Kvtrace\0serenum\0\0other\0\0", 24));
  EXPECT_EQ(Read(kPortsClass), (Filters{L"Kvtrace", L"serenum"}));
  EXPECT_TRUE(UninstallDriver(*m_manager, *m_setup).ok);
  // Uninstall takes out only the front entry, so the bytes match the original exactly.
  EXPECT_EQ(raw(), original);
}

TEST_F(DriverInstallTest, FiltersOfAClassWithoutAKey) {
  Boot();
  const wchar_t* fresh = L"{00000000-1111-2222-3333-444444444444}";
  platform::ClassFilters filters;
  // A class GUID with no key: reading gives code 2, removing finds nothing, and adding creates the
  // value.
  EXPECT_EQ(m_setup->ReadClassFilters(fresh, true, filters), 2u);
  EXPECT_FALSE(RemoveClassFilter(*m_setup, fresh, L"Kvtrace", true));
  EXPECT_TRUE(AddClassFilter(*m_setup, fresh, L"Kvtrace", true));
  EXPECT_EQ(Read(fresh), (Filters{L"Kvtrace"}));
  // Removal ignores case here as well, and a second removal from the emptied list returns false.
  EXPECT_TRUE(RemoveClassFilter(*m_setup, fresh, L"KVTRACE", true));
  EXPECT_TRUE(Read(fresh).empty());
  EXPECT_FALSE(RemoveClassFilter(*m_setup, fresh, L"Kvtrace", true)) << "nothing left to remove";
}

}  // namespace
