// Kernel services: a driver registered under a service name is loaded by its
// DriverEntry when the service in the HKLM hive is started, and unloaded through its
// unload routine, with the pool it took given back; the refusals of start and stop.
#include <atomic>

#include "kernel/services_registry.h"
#include "kernel/verifier.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {
namespace {

// Tags this driver's pool blocks, so that OutstandingPoolBlocks counts only them.
constexpr ULONG kTag = 0x74737654;  // "Tvst" in memory

// Counts the kernel's calls into DriverEntry and the unload routine. These globals outlive each
// test, so SetUp zeroes them.
std::atomic<int> g_entries{0};
std::atomic<int> g_unloads{0};
// The block PoolDriverEntry took, kept from load until unload.
PVOID g_block = nullptr;
// When set, unload keeps the block, so that the verifier has a pool leak to report.
bool g_leak = false;

// g_block is cleared whether or not the block was freed.
VOID PoolDriverUnload(PDRIVER_OBJECT driver) {
  ++g_unloads;
  if (!g_leak) ExFreePoolWithTag(g_block, kTag);
  g_block = nullptr;
}

// Takes a block of pool at load and gives it back at unload (unless told to leak).
NTSTATUS PoolDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  ++g_entries;
  // If the allocation fails, entry returns before setting DriverUnload, so a failed load leaves no
  // unload routine behind.
  g_block = ExAllocatePoolWithTag(NonPagedPoolNx, 64, kTag);
  if (g_block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  driver->DriverUnload = PoolDriverUnload;
  return STATUS_SUCCESS;
}

// Fails with a status of its own, which Start is expected to pass back unchanged.
NTSTATUS FailingEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) { return STATUS_NO_SUCH_DEVICE; }

// Loads successfully but sets no DriverUnload, so the driver cannot be stopped.
NTSTATUS NoUnloadEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) { return STATUS_SUCCESS; }

class ServicesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh KernelWorld, with its own hive, and has PoolDriver's code registered
  // before the test runs.
  void SetUp() override {
    g_entries = 0;
    g_unloads = 0;
    g_leak = false;
    world.services.RegisterDriver(u"PoolDriver", PoolDriverEntry);
  }
  KernelWorld world;
};

TEST_F(ServicesTest, AServiceIsLoadedAndUnloadedWithNoPoolLeft) {
  // Install writes Type, Start and ImagePath under the service key, and the checks that follow
  // read them back.
  ASSERT_TRUE(world.services.Install(u"PoolDriver", services::kDemandStart, L"C:\\drivers\\pool.sys"));
  std::wstring key = services::ServiceKey(u"PoolDriver");
  EXPECT_EQ(services::reg::ReadDword(key, L"Type"), services::kKernelDriver);
  EXPECT_EQ(services::reg::ReadDword(key, L"Start"), services::kDemandStart);
  EXPECT_EQ(services::reg::ReadString(key, L"ImagePath"), L"C:\\drivers\\pool.sys");

  // Gathers verifier violations, which must be empty once the driver has unloaded cleanly.
  kernel::verifier::Collector violations;
  ASSERT_EQ(world.services.Start(u"PoolDriver"), STATUS_SUCCESS);
  EXPECT_EQ(g_entries, 1);
  EXPECT_TRUE(world.services.IsRunning(u"pooldriver")) << "service names ignore case";
  // Exactly one tagged block is outstanding while the driver is loaded, and none once it is
  // unloaded.
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kTag), 1u);
  // The second start is refused without calling DriverEntry. g_entries reaches only 2 after the
  // later restart.
  EXPECT_EQ(world.services.Start(u"PoolDriver"), static_cast<NTSTATUS>(0xC000010E)) << "already loaded";

  ASSERT_EQ(world.services.Stop(u"PoolDriver"), STATUS_SUCCESS);
  EXPECT_EQ(g_unloads, 1);
  EXPECT_FALSE(world.services.IsRunning(u"PoolDriver"));
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kTag), 0u);
  EXPECT_TRUE(violations.Violations().empty());
  EXPECT_EQ(world.services.Stop(u"PoolDriver"), STATUS_OBJECT_NAME_NOT_FOUND) << "not running any more";

  // It can be started again.
  ASSERT_EQ(world.services.Start(u"PoolDriver"), STATUS_SUCCESS);
  EXPECT_EQ(g_entries, 2);
  EXPECT_EQ(world.services.Stop(u"PoolDriver"), STATUS_SUCCESS);
}

// With g_leak set, unload keeps its block. Stop still succeeds, and the verifier fires PoolLeak.
TEST_F(ServicesTest, PoolLeftAtUnloadIsReported) {
  ASSERT_TRUE(world.services.Install(u"PoolDriver", services::kDemandStart, L"pool.sys"));
  kernel::verifier::Collector violations;
  ASSERT_EQ(world.services.Start(u"PoolDriver"), STATUS_SUCCESS);
  g_leak = true;
  EXPECT_EQ(world.services.Stop(u"PoolDriver"), STATUS_SUCCESS);
  EXPECT_TRUE(violations.Fired(kernel::verifier::Rule::PoolLeak));
}

// One refused start: the service name, the Type and Start values written to its key, and the
// status that Start must return.
struct StartCase {
  const char* name;
  std::u16string service;
  std::uint32_t type;  // 0: no service key at all
  std::uint32_t start;
  NTSTATUS expected;
};

// The "disabled" case overwrites the key that the "not a driver" case wrote for PoolDriver.
// g_entries staying 0 shows that no case reached PoolDriverEntry.
TEST_F(ServicesTest, StartRefusals) {
  world.services.RegisterDriver(u"Failing", FailingEntry);
  const StartCase cases[] = {
      {"no service key", u"Missing", 0, 0, STATUS_OBJECT_NAME_NOT_FOUND},
      {"not a driver", u"PoolDriver", 0x10 /* own process */, services::kDemandStart,
       static_cast<NTSTATUS>(0xC000007B)},
      {"disabled", u"PoolDriver", services::kKernelDriver, services::kDisabled, static_cast<NTSTATUS>(0xC000026C)},
      {"no driver registered", u"Unregistered", services::kKernelDriver, services::kDemandStart,
       static_cast<NTSTATUS>(0xC000026C)},
      {"DriverEntry fails", u"Failing", services::kKernelDriver, services::kDemandStart, STATUS_NO_SUCH_DEVICE},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Type 0 writes nothing, so "Missing" has no key at all.
    if (c.type != 0) {
      std::wstring key = services::ServiceKey(c.service);
      services::reg::WriteDword(key, L"Type", c.type);
      services::reg::WriteDword(key, L"Start", c.start);
    }
    EXPECT_EQ(world.services.Start(c.service), c.expected);
    EXPECT_FALSE(world.services.IsRunning(c.service));
  }
  EXPECT_EQ(g_entries, 0);
}

TEST_F(ServicesTest, ADriverWithoutAnUnloadRoutineStays) {
  world.services.RegisterDriver(u"Sticky", NoUnloadEntry);
  ASSERT_TRUE(world.services.Install(u"Sticky", services::kDemandStart, L"sticky.sys"));
  ASSERT_EQ(world.services.Start(u"Sticky"), STATUS_SUCCESS);
  // With no unload routine, Stop refuses and the driver stays loaded.
  EXPECT_EQ(world.services.Stop(u"Sticky"), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_TRUE(world.services.IsRunning(u"Sticky"));
}

TEST_F(ServicesTest, AutomaticServicesStartAndDemandOnesWait) {
  world.services.RegisterDriver(u"Sticky", NoUnloadEntry);
  ASSERT_TRUE(world.services.Install(u"PoolDriver", services::kAutoStart, L"pool.sys"));
  ASSERT_TRUE(world.services.Install(u"Sticky", services::kDemandStart, L"sticky.sys"));
  ASSERT_TRUE(world.services.Install(u"NotHere", services::kSystemStart, L"nothere.sys"));
  // StartAutomatic returns how many services it started. PoolDriver is auto-start. Sticky is
  // demand-start and waits. NotHere is system-start but has no code registered, so it is neither
  // running nor counted.
  EXPECT_EQ(world.services.StartAutomatic(), 1);
  EXPECT_TRUE(world.services.IsRunning(u"PoolDriver"));
  EXPECT_FALSE(world.services.IsRunning(u"Sticky"));
  EXPECT_FALSE(world.services.IsRunning(u"NotHere"));
}

TEST_F(ServicesTest, MultiStringListsReadAsWrittenAndWithoutTheListTerminator) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
  ASSERT_TRUE(services::reg::WriteMultiString(key, L"UpperFilters", {L"First", L"Second"}));
  EXPECT_EQ(services::reg::ReadMultiString(key, L"UpperFilters"), (std::vector<std::wstring>{L"First", L"Second"}));
  // A writer that left off the list's closing terminator, and an empty entry that ends the list.
  ASSERT_TRUE(services::reg::WriteString(key, L"NoEnd", std::wstring(L"One\0Two", 7), 7));
  EXPECT_EQ(services::reg::ReadMultiString(key, L"NoEnd"), (std::vector<std::wstring>{L"One", L"Two"}));
  // The empty entry between "A" and "B" ends the list, so "B" is never read.
  ASSERT_TRUE(services::reg::WriteString(key, L"Gap", std::wstring(L"A\0\0B", 4), 7));
  EXPECT_EQ(services::reg::ReadMultiString(key, L"Gap"), (std::vector<std::wstring>{L"A"}));
  // A value that does not exist reads as an empty list.
  EXPECT_TRUE(services::reg::ReadMultiString(key, L"Missing").empty());
}

}  // namespace
}  // namespace serialtest
