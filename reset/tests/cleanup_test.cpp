// The cleanup on in-memory machines: the class filter walk over well-formed and
// malformed values, the stop and its bounded wait, the order of stop and delete,
// the device walk, the client tokens and the reboot.
#include <gtest/gtest.h>

#include "platform/ansi_codepage.h"
#include "reset/cleanup.h"
#include "reset/tests/fakes.h"

namespace resettest {
namespace {

using platform::kServiceRunning;
using platform::kServiceStopped;
using reset::View;

// The USB class key, built from kClassRoot and kUsbClass joined by one backslash. All filter cases
// read and write it in the 64-bit view.
const std::wstring kUsbClassKey = std::wstring(reset::kClassRoot) + L"\\" + reset::kUsbClass;

struct FilterCase {
  const char* what;
  std::uint32_t type;
  std::vector<std::uint8_t> value;
  bool written;                        // the result, and whether the value changed
  std::vector<std::uint8_t> expected;  // the value afterwards
};

// Adds one stray byte, leaving half a UTF-16 unit at the end. In "odd length", MultiSz({Quonflt,
// other}) plus 'x' comes back as MultiSz({other}), with the stray byte gone.
std::vector<std::uint8_t> Odd(std::vector<std::uint8_t> bytes) {
  bytes.push_back('x');
  return bytes;
}

// Type 7 lists and type 1 strings are edited; the other types stay as they are, even when they
// hold the name. Removing the last entry leaves {0, 0}, even for a string. Bytes after the first
// empty entry are kept whole, even a later "Quonflt". A longer name such as "Quonflt2" is another
// filter.
TEST(RemoveUpperFilter, EveryEntryNamingTheFilterGoesAndTheTypeStays) {
  const FilterCase cases[] = {
      {"only the filter: one terminator left", 7, MultiSz({L"Quonflt"}), true, {0, 0}},
      {"upper case matches", 7, MultiSz({L"QUONFLT"}), true, {0, 0}},
      {"listed twice: both go", 7, MultiSz({L"Quonflt", L"usbhub3", L"quonflt"}), true, MultiSz({L"usbhub3"})},
      {"the others keep their order", 7, MultiSz({L"first", L"Quonflt", L"second"}), true,
       MultiSz({L"first", L"second"})},
      {"a string value keeps its type", 1, Sz(L"Quonflt"), true, {0, 0}},
      {"a string without its terminator", 1, Sz(L"Quonflt", false), true, {0, 0}},
      {"a string is one entry: nothing after its terminator", 1, MultiSz({L"first", L"Quonflt"}), false,
       MultiSz({L"first", L"Quonflt"})},
      {"an empty string", 1, Sz(L""), false, Sz(L"")},
      {"an expandable string is no list", 2, Sz(L"Quonflt"), false, Sz(L"Quonflt")},
      {"binary is no list", 3, MultiSz({L"Quonflt"}), false, MultiSz({L"Quonflt"})},
      {"a number is no list", 4, {'Q', 0, 'u', 0}, false, {'Q', 0, 'u', 0}},
      {"no terminators", 7, MultiSz({L"first", L"Quonflt"}, false), true, MultiSz({L"first"})},
      {"odd length", 7, Odd(MultiSz({L"Quonflt", L"other"})), true, MultiSz({L"other"})},
      {"odd length without terminators", 7, Odd(MultiSz({L"Quonflt"}, false)), true, {0, 0}},
      {"a longer name is another filter", 7, MultiSz({L"Quonflt2", L"Quon"}), false, MultiSz({L"Quonflt2", L"Quon"})},
      {"the list ends at an empty entry", 7, MultiSz({L"first", L"", L"Quonflt"}), false,
       MultiSz({L"first", L"", L"Quonflt"})},
      {"what lies after the list's end stays", 7, MultiSz({L"Quonflt", L"", L"other"}), true, MultiSz({L"", L"other"})},
      {"after the end: kept whole, the filter too", 7, MultiSz({L"first", L"QUONFLT", L"", L"other", L"Quonflt"}), true,
       MultiSz({L"first", L"", L"other", L"Quonflt"})},
      {"an empty value", 7, {}, false, {}},
      {"a single odd byte", 7, {'Q'}, false, {'Q'}},
  };
  // A fresh registry for each row, so `writes` counts only this row's call.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry registry;
    registry.Set(View::k64, kUsbClassKey, L"UpperFilters", c.type, c.value);
    EXPECT_EQ(reset::RemoveUpperFilter(registry, reset::kUsbClass), c.written);
    // Read back as "UPPERFILTERS": the test expects value names to match without regard to case.
    const reset::RegistryValue* after = registry.Get(View::k64, kUsbClassKey, L"UPPERFILTERS");
    ASSERT_NE(after, nullptr);
    // The type never changes, even when a string is left as {0, 0}.
    EXPECT_EQ(after->type, c.type);
    EXPECT_EQ(after->data, c.expected);
    // Exactly one write when the value changed and none otherwise, so an unchanged value is never
    // rewritten.
    EXPECT_EQ(registry.writes, c.written ? 1 : 0);
  }
}

TEST(RemoveUpperFilter, AMissingKeyOrValueOrAFailedWriteIsFalse) {
  FakeRegistry noKey;
  EXPECT_FALSE(reset::RemoveUpperFilter(noKey, reset::kUsbClass));

  FakeRegistry noValue;
  noValue.AddKey(View::k64, kUsbClassKey);
  EXPECT_FALSE(reset::RemoveUpperFilter(noValue, reset::kUsbClass));
  // With no value to change, no write is even tried.
  EXPECT_EQ(noValue.writes, 0);

  FakeRegistry refused;
  refused.Set(View::k64, kUsbClassKey, L"UpperFilters", 7, MultiSz({L"Quonflt"}));
  // Every write is refused, and the value must stay exactly as it was.
  refused.writeError = reset::kErrorAccessDenied;
  EXPECT_FALSE(reset::RemoveUpperFilter(refused, reset::kUsbClass));
  EXPECT_EQ(refused.Get(View::k64, kUsbClassKey, L"UpperFilters")->data, MultiSz({L"Quonflt"}));
}

// As the rows show, each service gives its state, its wait hint in ms, the number of polls before
// it reports stopped (-1: never) and the stop's error.
struct StopCase {
  const char* what;
  FakeServices::Service service;
  std::uint32_t allowedAccess;
  bool stopped;
  std::vector<std::uint32_t> sleeps;  // empty with `bounded`: checked by bound instead
  bool bounded = false;
};

// The poll interval is a tenth of the hint, held between 50 and 1000 ms. A 5000 ms hint gives 500,
// no hint gives 50, and 600000 gives 60000, cut to 1000. A shutdown in progress counts as stopped
// with no wait; a refused stop, or access that may not stop, is false.
TEST(StopService, TheStopIsWaitedForByPollingWithinItsHintAndABound) {
  const std::uint32_t all = ~0u;
  const StopCase cases[] = {
      {"stops at once: no wait", {kServiceRunning, 3000, 0}, all, true, {}},
      {"a hint of 5 s: looks every 500 ms", {kServiceRunning, 5000, 3}, all, true, {500, 500, 500}},
      {"no hint: the shortest interval", {kServiceRunning, 0, 2}, all, true, {50, 50}},
      {"a long hint: the longest interval", {kServiceRunning, 600000, 2}, all, true, {1000, 1000}},
      {"not running", {kServiceStopped, 0, 0}, all, true, {}},
      {"the machine shuts down", {kServiceRunning, 0, 0, reset::kErrorShutdownInProgress}, all, true, {}},
      {"the stop is refused", {kServiceRunning, 0, 0, platform::kErrorServiceCannotAcceptCtrl}, all, false, {}},
      {"may not stop it", {kServiceRunning, 0, 0}, platform::kServiceQueryStatus, false, {}},
      {"never stops: the wait ends", {kServiceRunning, 2000, -1}, all, false, {}, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServices services;
    FakeSystem system;
    services.allowedServiceAccess = c.allowedAccess;
    services.Add(L"Quonflt", c.service);
    EXPECT_EQ(reset::StopService(services, system, L"Quonflt"), c.stopped);
    // Rows with an exact list of sleeps compare that list. The bounded row checks only the total.
    if (!c.bounded) {
      EXPECT_EQ(system.sleeps, c.sleeps);
      continue;
    }
    // The total is summed in 64 bits so it cannot wrap.
    std::uint64_t waited = 0;
    for (std::uint32_t ms : system.sleeps) waited += ms;
    // The wait gives up only after at least kStopWaitLimitMs. It overshoots by at most one longest
    // poll, since the last sleep may cross the limit.
    EXPECT_GE(waited, reset::kStopWaitLimitMs);
    EXPECT_LE(waited, reset::kStopWaitLimitMs + reset::kStopPollMaxMs);
  }
}

// A service pending deletion is gone once it stops, and that still counts as stopped.
// HostServices::Stop handles the same case when the query finds no service.
TEST(StopService, AServiceThatGoesWhileStoppingHasStopped) {
  FakeServices services;
  FakeSystem system;
  services.Add(L"Quonflt", {kServiceRunning, 1000, 2, 0, /*deletePending=*/true});
  EXPECT_TRUE(reset::StopService(services, system, L"Quonflt"));
  EXPECT_FALSE(services.Has(L"Quonflt"));
}

// Opens and queries are filtered out of the log, leaving only the changes: the stop must come
// before the delete.
TEST(RemoveService, StoppedFirstThenDeleted) {
  FakeMachine m;
  m.services.Add(L"Quonflt", {kServiceRunning, 1000, 1});
  reset::RemoveService(m.machine, L"Quonflt");
  EXPECT_FALSE(m.services.Has(L"Quonflt"));
  std::vector<std::wstring> changes;
  for (const std::wstring& entry : m.services.log)
    if (entry.rfind(L"stop", 0) == 0 || entry.rfind(L"delete", 0) == 0) changes.push_back(entry);
  EXPECT_EQ(changes, (std::vector<std::wstring>{L"stop Quonflt", L"delete Quonflt"}));
}

// A service that never stops is still deleted. It stays present, only marked for deletion.
TEST(RemoveService, AServiceThatDoesNotStopIsLeftMarkedForDeletion) {
  FakeMachine m;
  m.services.Add(L"Quonflt", {kServiceRunning, 100, -1});
  reset::RemoveService(m.machine, L"Quonflt");
  ASSERT_TRUE(m.services.Has(L"Quonflt"));
  EXPECT_TRUE(m.services.At(L"Quonflt").deletePending);
}

// A service named in any class's UpperFilters or LowerFilters, without regard to case, is neither
// stopped nor marked for deletion.
TEST(RemoveService, AServiceThatAClassFilterStillNamesIsKept) {
  for (const wchar_t* list : {L"UpperFilters", L"LowerFilters"}) {
    SCOPED_TRACE(text::ToUtf8(list));
    FakeMachine m;
    m.services.Add(L"Quonflt", {kServiceRunning});
    m.registry.Set(View::k64, std::wstring(reset::kClassRoot) + L"\\{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", list, 7,
                   MultiSz({L"other", L"QUONFLT"}));
    reset::RemoveService(m.machine, L"Quonflt");
    ASSERT_TRUE(m.services.Has(L"Quonflt"));
    EXPECT_EQ(m.services.At(L"Quonflt").state, kServiceRunning);
    EXPECT_FALSE(m.services.At(L"Quonflt").deletePending);
  }
  // Classes that cannot be read keep the service too.
  FakeMachine unreadable;
  unreadable.services.Add(L"Quonflt", {kServiceStopped});
  // With the class subkeys unreadable, a naming filter cannot be ruled out, so the service is
  // kept.
  unreadable.registry.subkeysError = reset::kErrorAccessDenied;
  reset::RemoveService(unreadable.machine, L"Quonflt");
  EXPECT_TRUE(unreadable.services.Has(L"Quonflt"));
}

// A multi-string names the service through any entry before its end; a string names it only as the
// whole value. Missing terminators are tolerated. Other types, an empty value and a single odd
// byte name nothing.
TEST(NamedByClassFilter, MultiStringsAndSingleStringsNameTheServiceOtherTypesDoNot) {
  const struct {
    const char* what;
    std::uint32_t type;
    std::vector<std::uint8_t> value;
    bool named;
  } cases[] = {
      {"a multi-string", reset::kRegMultiSz, MultiSz({L"other", L"quonflt"}), true},
      {"a multi-string without terminators", reset::kRegMultiSz, MultiSz({L"other", L"Quonflt"}, false), true},
      {"a string", reset::kRegSz, Sz(L"QUONFLT"), true},
      {"a string without its terminator", reset::kRegSz, Sz(L"Quonflt", false), true},
      {"a string is one entry", reset::kRegSz, MultiSz({L"other", L"Quonflt"}), false},
      {"an expandable string", reset::kRegExpandSz, Sz(L"Quonflt"), false},
      {"binary", 3, MultiSz({L"Quonflt"}), false},
      {"empty", reset::kRegMultiSz, {}, false},
      {"a single odd byte", reset::kRegSz, {'Q'}, false},
  };
  for (const auto& c : cases) {
    for (const wchar_t* list : {L"UpperFilters", L"LowerFilters"}) {
      SCOPED_TRACE(std::string(c.what) + " in " + text::ToUtf8(list));
      FakeRegistry registry;
      registry.Set(View::k64, std::wstring(reset::kClassRoot) + L"\\{745A17A0-74D3-11D0-B6FE-00A0C90F57DA}", list,
                   c.type, c.value);
      EXPECT_EQ(reset::NamedByClassFilter(registry, L"Quonflt"), c.named);
    }
  }
}

// A machine with the filter in the USB class, both services and three devices.
void Seed(FakeMachine& m) {
  m.registry.Set(View::k64, kUsbClassKey, L"UpperFilters", 7, MultiSz({L"Quonflt"}));
  // By the rule above, a 2000 ms hint means two polls of 200 ms each before it stops.
  m.services.Add(L"Quonflt", {kServiceRunning, 2000, 2});
  // The hub service, named by the DeleteAllEx calls below.
  m.services.Add(L"Quonsetd", {kServiceStopped});
  // Named by nothing, so it must survive every cleanup.
  m.services.Add(L"Other", {kServiceRunning});
  // The first and third devices carry "Zelnod" in some case, first or second among their ids. The
  // ports device does not, and it stays.
  m.devices.devices = {
      {L"USB\\HUB\\1", MultiSz({L"Zelnod"})},
      {L"ROOT\\PORTS\\0000", MultiSz({L"*PNP0501"})},
      {L"USB\\HUB\\2", MultiSz({L"USB\\ROOT_HUB", L"zelnod"})},
  };
}

TEST(DeleteAllEx, RemovesTheFilterBothServicesAndTheHubDevices) {
  FakeMachine m;
  Seed(m);
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, "Quonsetd"));
  EXPECT_EQ(m.registry.Get(View::k64, kUsbClassKey, L"UpperFilters")->data, MultiSz({}));
  EXPECT_FALSE(m.services.Has(L"Quonflt"));
  EXPECT_FALSE(m.services.Has(L"Quonsetd"));
  EXPECT_TRUE(m.services.Has(L"Other"));
  // Devices are removed in the list's order.
  EXPECT_EQ(m.devices.removed, (std::vector<std::wstring>{L"USB\\HUB\\1", L"USB\\HUB\\2"}));
  EXPECT_TRUE(m.devices.openLists.empty());
}

// A null or empty name removes no hub service, and the rest of the cleanup still runs. A second
// call on the already cleaned machine is still true.
TEST(DeleteAllEx, WithoutANameTheHubServiceStays) {
  FakeMachine m;
  Seed(m);
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, nullptr));
  EXPECT_FALSE(m.services.Has(L"Quonflt"));
  EXPECT_TRUE(m.services.Has(L"Quonsetd"));
  EXPECT_EQ(m.devices.removed.size(), 2u);
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, ""));
  EXPECT_TRUE(m.services.Has(L"Quonsetd"));
}

// The name's bytes are read in the current ANSI code page: 0xE9 in ISO-8859-1 is é. UTF-8 is set
// back afterwards for the other tests.
TEST(DeleteAllEx, TheNameIsReadInTheAnsiCodePage) {
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  FakeMachine m;
  m.services.Add(L"Quons\u00e9td", {kServiceStopped});
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, "Quons\xe9td"));
  EXPECT_FALSE(m.services.Has(L"Quons\u00e9td"));
  ansi::SetCodePage("UTF-8");
}

// With no class key, the filter step is false. No filter names Quonflt any more, so both services
// and the devices still go and the whole call is true.
TEST(DeleteAllEx, AMissingClassKeyDoesNotStopTheCleanup) {
  FakeMachine m;
  Seed(m);
  m.registry = FakeRegistry();
  EXPECT_FALSE(reset::RemoveUpperFilter(m.registry, reset::kUsbClass));
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, "Quonsetd"));
  EXPECT_FALSE(m.services.Has(L"Quonflt"));
  EXPECT_FALSE(m.services.Has(L"Quonsetd"));
  EXPECT_EQ(m.devices.removed.size(), 2u);
}

// The refused write leaves the entry in UpperFilters, so its service is kept. The hub service and
// the devices still go, and the call is still true.
TEST(DeleteAllEx, AFilterEntryThatCannotBeRemovedKeepsItsService) {
  FakeMachine m;
  Seed(m);
  m.registry.writeError = reset::kErrorAccessDenied;
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, "Quonsetd"));
  EXPECT_TRUE(m.services.Has(L"Quonflt"));
  EXPECT_FALSE(m.services.Has(L"Quonsetd"));
  EXPECT_EQ(m.devices.removed.size(), 2u);
}

// True even with nothing to remove. The device walk still runs, nothing is written and nothing is
// printed.
TEST(DeleteAll, OnAnEmptyMachineStillWalksTheDevices) {
  FakeMachine m;
  EXPECT_TRUE(reset::DeleteAllEx(m.machine, reset::kDefaultHubService));
  EXPECT_EQ(m.devices.enumerated, 1);
  EXPECT_TRUE(m.devices.openLists.empty());
  EXPECT_EQ(m.registry.writes, 0);
  EXPECT_TRUE(m.system.printed.empty());
}

// Each device gives its instance id, its hardware ids (nullopt: none), a property error and a
// removal error. openError fails OpenList; enumError is answered at index enumErrorAt.
struct DeviceCase {
  const char* what;
  std::vector<FakeDevices::Device> devices;
  bool result;
  std::vector<std::wstring> removed;
  std::vector<std::string> printed;
  std::uint32_t openError = 0;
  std::uint32_t enumError = 0;
  std::uint32_t enumErrorAt = 0;
};

// True when at least one device was removed. A failed list, enumeration or removal prints the name
// of the failing call. Any property error other than missing ids ends the walk without a line, and
// earlier removals are kept.
TEST(RemoveDevicesByHardwareId, EachHubDeviceGoesOnceAndTheListIsAlwaysClosed) {
  // The first id alone takes 602 bytes and the whole property 644 (602 + 26 + 14 + 2). The walk
  // must get past an insufficient-buffer answer and still match "ZELNOD".
  const std::vector<std::uint8_t> longIds = MultiSz({std::wstring(300, L'x'), L"USB\\VID_1234", L"ZELNOD"});
  const DeviceCase cases[] = {
      {"first id", {{L"a", MultiSz({L"Zelnod"})}}, true, {L"a"}, {}},
      {"second id in lower case", {{L"a", MultiSz({L"USB\\ROOT_HUB", L"zelnod"})}}, true, {L"a"}, {}},
      {"both ids name it: removed once", {{L"a", MultiSz({L"Zelnod", L"ZELNOD"})}}, true, {L"a"}, {}},
      {"other devices stay", {{L"a", MultiSz({L"Zelnod2"})}, {L"b", MultiSz({L"USB\\Zelnod"})}}, false, {}, {}},
      {"no hardware ids: skipped", {{L"a", std::nullopt}, {L"b", MultiSz({L"Zelnod"})}}, true, {L"b"}, {}},
      {"a property that needs a bigger buffer", {{L"a", longIds}}, true, {L"a"}, {}},
      {"no terminators", {{L"a", MultiSz({L"other", L"Zelnod"}, false)}}, true, {L"a"}, {}},
      {"odd length", {{L"a", Odd(MultiSz({L"Zelnod"}, false))}}, true, {L"a"}, {}},
      {"an empty property", {{L"a", std::vector<std::uint8_t>{}}}, false, {}, {}},
      {"the list ends at an empty id", {{L"a", MultiSz({L"other", L"", L"Zelnod"})}}, false, {}, {}},
      {"another property error ends the walk",
       {{L"a", MultiSz({L"Zelnod"})}, {L"b", std::nullopt, reset::kErrorAccessDenied}, {L"c", MultiSz({L"Zelnod"})}},
       true,
       {L"a"},
       {}},
      {"a refused removal is told",
       {{L"a", MultiSz({L"Zelnod"}), 0, reset::kErrorAccessDenied}, {L"b", MultiSz({L"Zelnod"})}},
       true,
       {L"b"},
       {"CallClassInstaller(REMOVE)"}},
      {"only refused removals",
       {{L"a", MultiSz({L"Zelnod"}), 0, reset::kErrorAccessDenied}},
       false,
       {},
       {"CallClassInstaller(REMOVE)"}},
      {"no list",
       {{L"a", MultiSz({L"Zelnod"})}},
       false,
       {},
       {"GetClassDevs(All Present Devices)"},
       reset::kErrorAccessDenied},
      {"the enumeration fails",
       {{L"a", MultiSz({L"Zelnod"})}, {L"b", MultiSz({L"Zelnod"})}},
       true,
       {L"a"},
       {"EnumDeviceInfo"},
       0,
       reset::kErrorAccessDenied,
       1},
      {"no devices", {}, false, {}, {}},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevices devices;
    FakeSystem system;
    devices.devices = c.devices;
    devices.openError = c.openError;
    devices.enumError = c.enumError;
    devices.enumErrorAt = c.enumErrorAt;
    EXPECT_EQ(reset::RemoveDevicesByHardwareId(devices, system), c.result);
    EXPECT_EQ(devices.removed, c.removed);
    EXPECT_EQ(system.printed, c.printed);
    // The list is closed on every path, failures included.
    EXPECT_TRUE(devices.openLists.empty());
  }
}

// Splits on spaces only, so a tab stays inside its piece. Runs of spaces give no empty pieces.
TEST(SplitTokens, NonEmptyPiecesBetweenSpaces) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"   ", {}},
      {"one", {"one"}},
      {"  one  two ", {"one", "two"}},
      {"a\tb c", {"a\tb", "c"}},
      {"x  y   z", {"x", "y", "z"}},
  };
  for (const auto& [text, expected] : cases) {
    // Prefilled to show that the output is replaced, not appended to.
    std::vector<std::string> list = {"stale"};
    reset::SplitTokens(list, text);
    EXPECT_EQ(list, expected) << '"' << text << '"';
  }
}

struct TokenCase {
  const char* what;
  View view;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  bool read;
  std::string text;
  bool clients;
};

// Only a kRegSz value in the 64-bit view is read, and it comes back as UTF-8 (é becomes C3 A9). A
// missing terminator and an odd byte are tolerated. HasDriverClients is true only when the text
// splits into at least one token.
TEST(DriverClients, OnlyAStringInThe64BitViewWithATokenCounts) {
  const TokenCase cases[] = {
      {"two tokens", View::k64, reset::kRegSz, Sz(L"app1 app2"), true, "app1 app2", true},
      {"one word", View::k64, reset::kRegSz, Sz(L"app1"), true, "app1", true},
      {"only spaces", View::k64, reset::kRegSz, Sz(L"    "), true, "    ", false},
      {"empty", View::k64, reset::kRegSz, Sz(L""), true, "", false},
      {"no terminator", View::k64, reset::kRegSz, Sz(L"app1", false), true, "app1", true},
      {"odd length", View::k64, reset::kRegSz, Odd(Sz(L"app1", false)), true, "app1", true},
      {"text in UTF-8", View::k64, reset::kRegSz, Sz(L"caf\u00e9"), true, "caf\xc3\xa9", true},
      {"an expandable string", View::k64, reset::kRegExpandSz, Sz(L"app1"), false, "", false},
      {"a multi-string", View::k64, reset::kRegMultiSz, MultiSz({L"app1"}), false, "", false},
      {"only in the 32-bit view", View::k32, reset::kRegSz, Sz(L"app1"), false, "", false},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry registry;
    registry.Set(c.view, reset::kTokensKey, reset::kTokensValue, c.type, c.data);
    std::string text;
    EXPECT_EQ(reset::ReadDriverClients(registry, text), c.read);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reset::HasDriverClients(registry), c.clients);
  }
  // With no value at all, both calls are false.
  FakeRegistry none;
  std::string text;
  EXPECT_FALSE(reset::ReadDriverClients(none, text));
  EXPECT_FALSE(reset::HasDriverClients(none));
}

// Asking only to connect and to read is enough to report kExists. An unknown service is kMissing.
// A manager error or a refused open is kCannotOpen, never kMissing.
TEST(VerifyExistFilter, AsksOnlyToQueryAndTellsMissingFromUnopenable) {
  FakeServices present;
  present.Add(L"Quonflt", {});
  // A caller without administrator rights may still query.
  present.allowedManagerAccess = reset::kManagerConnect;
  present.allowedServiceAccess = platform::kServiceReadAccess;
  EXPECT_EQ(reset::VerifyExistFilter(present), reset::FilterPresence::kExists);

  FakeServices missing;
  EXPECT_EQ(reset::VerifyExistFilter(missing), reset::FilterPresence::kMissing);

  FakeServices noManager;
  noManager.Add(L"Quonflt", {});
  noManager.managerError = 1722;
  EXPECT_EQ(reset::VerifyExistFilter(noManager), reset::FilterPresence::kCannotOpen);

  FakeServices denied;
  denied.Add(L"Quonflt", {});
  denied.allowedServiceAccess = 0;
  EXPECT_EQ(reset::VerifyExistFilter(denied), reset::FilterPresence::kCannotOpen);
}

struct RebootCase {
  const char* what;
  std::uint32_t privilegeError;
  std::uint32_t rebootError;
  bool result;
  // Whether Reboot was called at all.
  bool asked;
};

// The privilege comes first, and any error there skips the reboot. Otherwise the reboot's own
// result is the answer, so a shutdown already under way is false too.
TEST(ForceReboot, ThePrivilegeThenAPlannedRebootWhoseResultIsTheAnswer) {
  const RebootCase cases[] = {
      {"granted", 0, 0, true, true},
      {"privilege not held", platform::kErrorNotAllAssigned, 0, false, false},
      {"privilege lookup fails", reset::kErrorAccessDenied, 0, false, false},
      {"the reboot is refused", 0, reset::kErrorAccessDenied, false, true},
      {"a shutdown is under way", 0, reset::kErrorShutdownInProgress, false, true},
  };
  for (const RebootCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem system;
    system.privilegeError = c.privilegeError;
    system.rebootError = c.rebootError;
    EXPECT_EQ(reset::ForceReboot(system), c.result);
    ASSERT_EQ(system.reboots.size(), c.asked ? 1u : 0u);
    if (!c.asked) continue;
    auto [flags, reason] = system.reboots.front();
    // Reboot, forcing only programs that hang.
    EXPECT_EQ(flags, platform::kExitWindowsReboot | platform::kExitWindowsForceIfHung);
    EXPECT_EQ(flags & platform::kExitWindowsForce, 0u);  // other programs may save their work
    // The reason is recorded as planned: application, installation.
    EXPECT_EQ(reason,
              platform::kReasonFlagPlanned | platform::kReasonMajorApplication | platform::kReasonMinorInstallation);
  }
}

}  // namespace
}  // namespace resettest
