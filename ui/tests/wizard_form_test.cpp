// The new-session dialog's decisions, without a display: defaults, the port
// merge, the start and Modbus rules, the values kept, and the debounced refill.
#include "ui/wizard_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ui/command_state.h"

namespace {

// A mask with one bit per view kind, in the order of params.views. 0x1F sets all five low bits, so
// every view is offered; the 0x07 used later keeps only the first three.
constexpr std::uint8_t kAllViews = 0x1F;

// The registry's values in memory; a write fails from the value named in
// `failAt` on.
struct MemoryStore {
  // Values the form's reads see and its writes update; a successful writeDword lands here, so a
  // later form reading the same MemoryStore starts from it.
  std::map<std::wstring, std::uint32_t> dwords;
  std::map<std::wstring, std::wstring> strings;
  // A name here still counts as existing when it sits in dwords or strings, because exists ignores
  // this set; only readDword and readString fail for it.
  std::set<std::wstring> unreadable;
  // Names of successful writes in call order; a refused write is not recorded, so back() is the
  // last write that succeeded.
  std::vector<std::wstring> written;
  // Only a write to exactly this name is refused; whether later names are written depends on the
  // caller stopping.
  std::wstring failAt;

  // The lambdas capture this, so the returned store must not outlive the MemoryStore. Each call
  // wraps the same maps, which lets a test hand one store to the constructor and another to
  // Commit.
  WizardValueStore Store() {
    WizardValueStore store;
    // True for a name in either map, whatever unreadable holds; the form can learn that a value
    // exists even when reading it fails.
    store.exists = [this](const std::wstring& name) { return dwords.contains(name) || strings.contains(name); };
    store.readDword = [this](const std::wstring& name) -> std::optional<std::uint32_t> {
      // A read fails for a missing name and also for one marked unreadable, so both cases reach
      // the form as std::nullopt.
      if (unreadable.contains(name) || !dwords.contains(name)) return std::nullopt;
      return dwords.at(name);
    };
    store.readString = [this](const std::wstring& name) -> std::optional<std::wstring> {
      if (unreadable.contains(name) || !strings.contains(name)) return std::nullopt;
      return strings.at(name);
    };
    store.writeDword = [this](const std::wstring& name, std::uint32_t value) {
      // A refused write returns false before touching written or the maps, so the stored value
      // stays as it was.
      if (name == failAt) return false;
      written.push_back(name);
      dwords[name] = value;
      return true;
    };
    store.writeString = [this](const std::wstring& name, const std::wstring& value) {
      if (name == failAt) return false;
      written.push_back(name);
      strings[name] = value;
      return true;
    };
    return store;
  }
};

// Built from an empty DwordReader; the form gets its stored values from MemoryStore instead.
SessionParams Defaults() { return SessionParams(SessionParams::DwordReader{}); }

// The enabled flags in view order, e.g. {1, 0, 0, 0, 0} when only the first view, the table view,
// is on.
std::vector<int> Enabled(const SessionParams& p) {
  std::vector<int> flags;
  for (const ViewParams& v : p.views) flags.push_back(v.enabled);
  return flags;
}

// Only the names matter to these tests; every description is left empty.
PortMap Ports(std::initializer_list<const wchar_t*> names) {
  PortMap map;
  for (const wchar_t* name : names) map[name] = L"";
  return map;
}

// An empty store: no value exists, so every field comes from the form's first-run defaults.
TEST(WizardForm, FirstRunChecksOnlyTheTableViewAndEveryCaptureSwitch) {
  MemoryStore memory;
  WizardForm form(Defaults(), false, kAllViews, memory.Store());
  EXPECT_EQ(Enabled(form.params), (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(form.params.createClose, 1);
  EXPECT_EQ(form.params.readWrite, 1);
  EXPECT_EQ(form.params.deviceControl, 1);
  EXPECT_EQ(form.params.autoStart, 1);
  // A mode is always chosen: RTU until ASCII is kept.
  EXPECT_EQ(form.params.modbusMode, 1);
  EXPECT_FALSE(form.params.modbusSlave);
  EXPECT_EQ(form.params.newWindow, 0);
  EXPECT_TRUE(form.params.ports.empty());
}

TEST(WizardForm, StoredValuesAndWhatTheyFlip) {
  struct Case {
    const char* what;
    std::map<std::wstring, std::uint32_t> dwords;
    bool sessionOpen;
    std::vector<int> views;
    int modbusMode;
    int newWindow;
  };
  const Case cases[] = {
      {"a stored ModbusView turns the line, dump and terminal views on",
       {{L"ModbusView", 0}},
       false,
       {1, 1, 1, 1, 0},
       1,
       0},
      {"stored views win over those defaults",
       {{L"ModbusView", 1}, {L"DumpView", 0}, {L"TableView", 0}},
       false,
       {0, 1, 0, 1, 1},
       1,
       0},
      {"ASCII kept", {{L"ModbusMode", 2}}, false, {1, 0, 0, 0, 0}, 2, 0},
      {"an odd mode is RTU", {{L"ModbusMode", 0}}, false, {1, 0, 0, 0, 0}, 1, 0},
      {"an odd mode is RTU", {{L"ModbusMode", 7}}, false, {1, 0, 0, 0, 0}, 1, 0},
      {"new window only with a session open", {{L"NEW_WINDOW", 1}}, false, {1, 0, 0, 0, 0}, 1, 0},
      {"new window kept with a session open", {{L"NEW_WINDOW", 1}}, true, {1, 0, 0, 0, 0}, 1, 1},
  };
  // Each case gets a fresh store, so values kept in one case cannot leak into the next.
  for (const Case& c : cases) {
    MemoryStore memory;
    memory.dwords = c.dwords;
    WizardForm form(Defaults(), c.sessionOpen, kAllViews, memory.Store());
    EXPECT_EQ(Enabled(form.params), c.views) << c.what;
    EXPECT_EQ(form.params.modbusMode, c.modbusMode) << c.what;
    EXPECT_EQ(form.params.newWindow, c.newWindow) << c.what;
    // The new-window option is offered exactly when a session is open, whatever NEW_WINDOW holds.
    EXPECT_EQ(form.NewWindowEnabled(), c.sessionOpen) << c.what;
  }
}

TEST(WizardForm, AnUnreadableValueKeepsItsDefault) {
  MemoryStore memory;
  memory.dwords = {{L"ModbusView", 1}, {L"CreateClose", 0}, {L"ReadWrite", 0}};
  memory.unreadable = {L"ModbusView", L"ReadWrite"};
  WizardForm form(Defaults(), false, kAllViews, memory.Store());
  // The value exists, so the other views default on; its own read failed.
  EXPECT_EQ(Enabled(form.params), (std::vector<int>{1, 1, 1, 1, 0}));
  EXPECT_EQ(form.params.createClose, 0);
  // ReadWrite is stored as 0 but unreadable, so it keeps its default of 1, while the readable
  // CreateClose takes its stored 0.
  EXPECT_EQ(form.params.readWrite, 1);
}

TEST(WizardForm, EveryViewOfTheProgramIsOffered) {
  MemoryStore memory;
  memory.dwords = {{L"TerminalView", 1}, {L"ModbusView", 1}};
  WizardForm form(Defaults(), false, kRegisteredViewKinds, memory.Store());
  for (int kind = 0; kind < ViewKindCount; ++kind) EXPECT_TRUE(form.ViewAvailable(kind)) << kind;
  // Stored TerminalView and ModbusView are 1, and ModbusView existing turns line, dump and
  // terminal on, so all five views end up enabled.
  EXPECT_EQ(Enabled(form.params), (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(form.Result().views[ViewTerminal].enabled, 1);
  EXPECT_EQ(form.Result().views[ViewModbus].enabled, 1);
}

TEST(WizardForm, ViewsThatDoNotExistAreNeverChosen) {
  MemoryStore memory;
  memory.dwords = {{L"TerminalView", 1}, {L"ModbusView", 1}};
  // A program with only the table, line and dump views.
  WizardForm form(Defaults(), false, 0x07, memory.Store());
  // Line and dump stay on through ModbusView's existence, but the stored 1s for terminal and
  // Modbus are ignored because their bits are clear in 0x07.
  EXPECT_TRUE(form.ViewAvailable(ViewDump));
  EXPECT_FALSE(form.ViewAvailable(ViewTerminal));
  EXPECT_FALSE(form.ViewAvailable(ViewModbus));
  EXPECT_EQ(Enabled(form.params), (std::vector<int>{1, 1, 1, 0, 0}));
  // Even when the caller flips an unavailable view on in params, Result() masks it back to 0.
  form.params.views[ViewModbus].enabled = 1;
  EXPECT_EQ(form.Result().views[ViewModbus].enabled, 0);
}

TEST(WizardForm, PortListMergesTheStoredChoice) {
  struct Case {
    const char* what;
    std::wstring stored;
    PortMap ports;
    std::vector<std::wstring> items;
    std::vector<int> selected;
    std::wstring chosen;
  };
  const Case cases[] = {
      {"natural order, stored ports selected",
       L"COM10;COM2",
       Ports({L"COM10", L"COM1", L"COM2"}),
       {L"COM1", L"COM2", L"COM10"},
       {1, 2},
       L"COM10;COM2"},
      {"a stale port is dropped", L"COM2;COM9", Ports({L"COM1", L"COM2"}), {L"COM1", L"COM2"}, {1}, L"COM2"},
      {"nothing stored exists: the first port", L"COM9", Ports({L"COM3", L"COM1"}), {L"COM1", L"COM3"}, {0}, L"COM1"},
      {"nothing stored: the first port", L"", Ports({L"COM4"}), {L"COM4"}, {0}, L"COM4"},
      {"names compare exactly", L"com1", Ports({L"COM1", L"COM2"}), {L"COM1", L"COM2"}, {0}, L"COM1"},
      {"no ports", L"COM1", Ports({}), {L"no serial ports detected"}, {}, L""},
  };
  // Every form starts with default views and capture switches on, so StartEnabled here hangs only
  // on whether any port was found and one got chosen.
  for (const Case& c : cases) {
    MemoryStore memory;
    memory.strings[L"PortName"] = c.stored;
    WizardForm form(Defaults(), false, kAllViews, memory.Store());
    const WizardPortList list = form.FillPortList(c.ports);
    // Items use natural order: in the first case COM10 comes after COM2, giving rows 0 COM1, 1
    // COM2, 2 COM10. The last case shows one placeholder item, no row selected and an empty ports
    // string.
    EXPECT_EQ(list.items, c.items) << c.what;
    EXPECT_EQ(list.selected, c.selected) << c.what;
    EXPECT_EQ(form.params.ports, c.chosen) << c.what;
    EXPECT_EQ(list.enabled, !c.ports.empty()) << c.what;
    EXPECT_EQ(form.hasPorts, !c.ports.empty()) << c.what;
    EXPECT_EQ(form.StartEnabled(), !c.ports.empty()) << c.what;
  }
}

// An empty store chooses nothing at first, so the selection comes only from SelectPorts.
TEST(WizardForm, ARefillKeepsTheSelectionAndAddsTheNewPort) {
  MemoryStore memory;
  WizardForm form(Defaults(), false, kAllViews, memory.Store());
  form.FillPortList(Ports({L"COM1", L"COM2", L"COM3"}));
  form.SelectPorts({L"COM3", L"COM2"});
  // SelectPorts was given COM3 before COM2, yet ports reads COM2;COM3.
  EXPECT_EQ(form.params.ports, L"COM2;COM3");
  const WizardPortList list = form.FillPortList(Ports({L"COM1", L"COM2", L"COM3", L"COM12"}));
  // The new COM12 goes last under natural order, and the kept choice stays on rows 1 and 2.
  EXPECT_EQ(list.items, (std::vector<std::wstring>{L"COM1", L"COM2", L"COM3", L"COM12"}));
  EXPECT_EQ(list.selected, (std::vector<int>{1, 2}));
  // Unplugged: the list comes back with the ports that remain.
  const WizardPortList after = form.FillPortList(Ports({}));
  EXPECT_FALSE(after.enabled);
  EXPECT_FALSE(form.StartEnabled());
  const WizardPortList back = form.FillPortList(Ports({L"COM2"}));
  // The choice outlives a fill with no ports: COM2 is chosen again, now in row 0 of the one-item
  // list.
  EXPECT_EQ(back.selected, (std::vector<int>{0}));
  EXPECT_TRUE(form.StartEnabled());
}

TEST(WizardForm, StartButtonTruthTable) {
  // Bit 0 enables the dump view, bit 1 the device-control switch, bit 2 gives the form a port, and
  // bit 3 chooses it. Only bits == 15 may start; bits == 7, for instance, has a port but none
  // chosen.
  for (int bits = 0; bits < 16; ++bits) {
    const bool view = bits & 1, capture = bits & 2, hasPorts = bits & 4, chosen = bits & 8;
    MemoryStore memory;
    WizardForm form(Defaults(), false, kAllViews, memory.Store());
    form.FillPortList(hasPorts ? Ports({L"COM1"}) : Ports({}));
    form.SelectPorts(chosen ? std::vector<std::wstring>{L"COM1"} : std::vector<std::wstring>{});
    // The first-run defaults turn the table view and every capture switch on. Turning them off
    // lets the single view and the single switch decide.
    for (ViewParams& v : form.params.views) v.enabled = 0;
    form.params.views[ViewDump].enabled = view;
    form.params.createClose = 0;
    form.params.readWrite = 0;
    form.params.deviceControl = capture;
    EXPECT_EQ(form.StartEnabled(), view && capture && hasPorts && chosen) << bits;
  }
}

TEST(WizardForm, ModbusOptionsFollowTheModbusView) {
  MemoryStore memory;
  WizardForm form(Defaults(), false, kAllViews, memory.Store());
  // Off on a first run because the Modbus view starts disabled; the result follows params, not
  // anything stored.
  EXPECT_FALSE(form.ModbusOptionsEnabled());
  form.params.views[ViewModbus].enabled = 1;
  EXPECT_TRUE(form.ModbusOptionsEnabled());
}

TEST(WizardForm, CommitKeepsTheThirteenValuesInOrder) {
  MemoryStore memory;
  WizardForm form(Defaults(), false, kAllViews, memory.Store());
  form.FillPortList(Ports({L"COM1", L"COM2"}));
  form.SelectPorts({L"COM2", L"COM1"});
  form.params.views[ViewModbus].enabled = 1;
  form.params.modbusMode = 2;
  form.params.modbusSlave = true;
  form.params.readWrite = 0;
  // SelectPorts got COM2 before COM1, yet PortName is kept as COM1;COM2.
  form.params.newWindow = 1;  // no session open: kept as 0
  ASSERT_TRUE(form.Commit(memory.Store()));
  EXPECT_EQ(memory.written,
            (std::vector<std::wstring>{L"PortName", L"TableView", L"LineView", L"DumpView", L"TerminalView",
                                       L"ModbusView", L"ModbusMode", L"ModbusSlave", L"AutoStart", L"NEW_WINDOW",
                                       L"CreateClose", L"ReadWrite", L"DeviceControl"}));
  EXPECT_EQ(memory.strings[L"PortName"], L"COM1;COM2");
  const std::map<std::wstring, std::uint32_t> expected = {
      {L"TableView", 1},  {L"LineView", 0},    {L"DumpView", 0},    {L"TerminalView", 0},
      {L"ModbusView", 1}, {L"ModbusMode", 2},  {L"ModbusSlave", 1}, {L"AutoStart", 1},
      {L"NEW_WINDOW", 0}, {L"CreateClose", 1}, {L"ReadWrite", 0},   {L"DeviceControl", 1}};
  // NEW_WINDOW is kept as 0 because no session was open. CreateClose, AutoStart and DeviceControl
  // keep their first-run 1.
  EXPECT_EQ(memory.dwords, expected);

  // The next dialog starts from what was kept.
  WizardForm next(Defaults(), true, kAllViews, memory.Store());
  next.FillPortList(Ports({L"COM1", L"COM2"}));
  EXPECT_EQ(next.params.ports, L"COM1;COM2");
  // ModbusView stored as 1 would turn line, dump and terminal on, but their stored 0s win, leaving
  // only table and Modbus.
  EXPECT_EQ(Enabled(next.params), (std::vector<int>{1, 0, 0, 0, 1}));
  EXPECT_EQ(next.params.modbusMode, 2);
  EXPECT_TRUE(next.params.modbusSlave);
  EXPECT_EQ(next.params.readWrite, 0);
  EXPECT_EQ(next.params.newWindow, 0);
}

TEST(WizardForm, AFailedWriteEndsTheWritingButNotTheSession) {
  MemoryStore memory;
  memory.failAt = L"ModbusMode";
  WizardForm form(Defaults(), true, kAllViews, memory.Store());
  form.FillPortList(Ports({L"COM1"}));
  form.params.views[ViewModbus].enabled = 1;
  form.params.modbusMode = 2;
  form.params.newWindow = 1;
  EXPECT_FALSE(form.Commit(memory.Store()));
  // ModbusMode is refused, so ModbusView is the last successful write. AutoStart, which comes
  // after it, is never written, showing that Commit stops at the first refused write.
  EXPECT_EQ(memory.written.back(), L"ModbusView");
  EXPECT_FALSE(memory.dwords.contains(L"AutoStart"));
  // The session starts from the dialog's values, not from what was kept.
  const SessionParams result = form.Result();
  EXPECT_EQ(result.modbusMode, 2);
  // A session was open, so newWindow keeps the 1 the dialog set even though nothing was stored.
  EXPECT_EQ(result.newWindow, 1);
  EXPECT_EQ(result.ports, L"COM1");
  EXPECT_THAT(result.ToOptionString(), ::testing::HasSubstr(L"M:M=A"));
}

TEST(WizardForm, ResultCarriesOnlyTheViewsEnabledFlags) {
  SessionParams base = Defaults();
  base.views[ViewLine].path = L"/tmp/l.txt";
  base.views[ViewLine].writerType = WriterAnsi;
  MemoryStore memory;
  memory.dwords = {{L"LineView", 1}};
  WizardForm form(base, false, kAllViews, memory.Store());
  const SessionParams result = form.Result();
  ViewParams line;
  line.enabled = 1;
  // The path and writer type set on the base are not carried over; the line view equals a default
  // ViewParams with only enabled set.
  EXPECT_EQ(result.views[ViewLine], line);
}

// A timer on a clock the test moves.
class FakeTimer : public OneShotTimer {
 public:
  // A new Start replaces any pending deadline, which is what lets each device event push the
  // refill later.
  void Start(int milliseconds) override { m_due = m_now + milliseconds; }
  void Stop() override { m_due.reset(); }
  // Moves the clock; true when the timer fires on the way.
  bool Advance(int milliseconds) {
    m_now += milliseconds;
    // m_due is not cleared on firing, so every later step returns true until Start or Stop changes
    // it.
    return m_due && *m_due <= m_now;
  }
  long long Now() const { return m_now; }

 private:
  long long m_now = 0;
  std::optional<long long> m_due;
};

TEST(DeviceChangeDebounce, ABurstRefillsOnceASecondAfterTheLastEvent) {
  FakeTimer timer;
  std::vector<long long> refills;
  DeviceChangeDebounce debounce(timer, [&] { refills.push_back(timer.Now()); });
  const auto run = [&](int milliseconds) {
    // The clock moves in 10 ms steps, so a deadline on a multiple of 10 fires in exactly the step
    // that reaches it.
    for (int i = 0; i < milliseconds; i += 10) {
      if (timer.Advance(10)) debounce.OnTimer();
    }
  };
  EXPECT_TRUE(debounce.OnDeviceChange(DeviceChangeDebounce::kArrival));
  run(300);
  EXPECT_TRUE(debounce.OnDeviceChange(DeviceChangeDebounce::kNodesChanged));
  run(900);
  EXPECT_TRUE(debounce.OnDeviceChange(DeviceChangeDebounce::kRemoveComplete));
  EXPECT_TRUE(refills.empty());
  run(3000);
  // Arrival at 0 sets the deadline to 1000; the event at 300 moves it to 1300 and the one at 1200
  // to 2200. The single refill is recorded at Now() == 2200.
  EXPECT_EQ(refills, (std::vector<long long>{1200 + 1000}));
  // Other device events are not taken and start nothing.
  EXPECT_FALSE(debounce.OnDeviceChange(0x8001));
  run(2000);
  EXPECT_EQ(refills.size(), 1u);
}

}  // namespace
