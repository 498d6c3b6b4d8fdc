// The session document without a window: the drain tick and its budget, the
// busy counter, the capture commands, filters, session set-up, view show and
// close, the save prompts, command states and the default save name.
#include "app/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "app/messages.h"
#include "app/names.h"
#include "app/session_file.h"
#include "app/tests/document_fakes.h"

namespace doc_testing {
namespace {

using testing_records::Completion;
using testing_records::kRead;
using testing_records::kWrite;
using testing_records::Request;

// rfind with position 0 only tests whether the line starts with `prefix`.
std::vector<std::string> Only(const CallLog& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

// ---------------------------------------------------------------- drain

TEST_F(DocumentTest, DrainMovesRecordsToTheStoreAndEveryViewInOrder) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewDump, ViewModbus})));
  Capture(5);
  EXPECT_EQ(doc->IncomingCount(), 5u);
  host.log.clear();
  const std::size_t statisticsBefore = status.statistics.size();

  // The store numbers records from 0, while the captured irpIds start at 1.
  doc->OnDrainTimer();

  EXPECT_EQ(doc->IncomingCount(), 0u);
  const std::vector<IrpRecordPtr> stored = doc->Store().Snapshot();
  EXPECT_EQ(Numbers(stored), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  for (int k : {ViewTable, ViewDump, ViewModbus}) {
    // The very records of the store, in capture order.
    EXPECT_EQ(host.View(k)->records, stored) << k;
  }
  // Each record reaches every view, in ViewKind order, before the next record;
  // the tick's writes are framed by TrimTo and EndDrain on every view.
  const CallLog expected = {"T trim 0", "D trim 0", "M trim 0", "T add 0", "D add 0", "M add 0", "T add 1",
                            "D add 1",  "M add 1",  "T add 2",  "D add 2", "M add 2", "T add 3", "D add 3",
                            "M add 3",  "T add 4",  "D add 4",  "M add 4", "T end",   "D end",   "M end"};
  EXPECT_EQ(host.log, expected);
  // The status bar was brought up to date at the start of the tick.
  ASSERT_EQ(status.statistics.size(), statisticsBefore + 1);
}

// The setting is changed before Recreate, so the new document is built with it.
TEST_F(DocumentTest, DrainTrimsViewsToTheOldestStoredRecord) {
  settings.CountLine = 3;
  Recreate();
  ASSERT_TRUE(doc->InitSession(Params({ViewLine})));
  Capture(5);
  doc->OnDrainTimer();
  host.log.clear();
  // Five records with a count of 3 leave store numbers 2 to 4. The second tick has nothing new, so
  // each view is only trimmed to 2 and ended.
  doc->OnDrainTimer();
  EXPECT_EQ(host.log, (CallLog{"L trim 2", "L end"}));
}

TEST_F(DocumentTest, DrainStopsAfterItsBudgetAndGoesOnInOrder) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // Each record takes the view 100 ms; the clock wraps during the first tick.
  now = 0xFFFFFF00u;
  host.View(ViewTable)->onAddRecord = [this](const IrpRecordPtr&) { now += 100; };
  Capture(10);

  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().Size(), 4u);  // 400 ms reached after the fourth record
  EXPECT_EQ(doc->IncomingCount(), 6u);
  EXPECT_EQ(host.log.back(), "T end");  // the tick's redirect writes are handed over
  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().Size(), 8u);
  doc->OnDrainTimer();
  // Four, four, then the last two: the order of the incoming queue is kept across ticks.
  EXPECT_EQ(doc->Store().Size(), 10u);
  EXPECT_EQ(doc->IncomingCount(), 0u);
  std::vector<std::uint64_t> ids;
  for (const IrpRecordPtr& r : host.View(ViewTable)->records) ids.push_back(r->irpId);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(DocumentTest, ViewsAskWhetherARecordOfAPortStillWaits) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  EXPECT_FALSE(doc->HasWaitingRecord(L"COM1"));
  Capture(5);
  // A read on "com1": the waiting check ignores the case of the port name.
  doc->AddRecord(testing_records::Request(kRead, 9).Port(L"com1").DataSize(1, 0));
  EXPECT_TRUE(doc->HasWaitingRecord(L"COM1"));
  EXPECT_TRUE(doc->HasWaitingRecord(L"com1"));
  EXPECT_FALSE(doc->HasWaitingRecord(L"COM2"));
  // Each record takes 100 ms: the tick's budget ends after the fourth, and
  // the records handed over are no longer waiting.
  host.View(ViewTable)->onAddRecord = [this](const IrpRecordPtr& r) {
    now += 100;
    if (r->irpId == 2) {
      EXPECT_TRUE(doc->HasWaitingRecord(L"COM1"));
    }
  };
  // Of six waiting records, four are handed over, leaving the fifth write and the read, both on
  // COM1.
  doc->OnDrainTimer();
  EXPECT_EQ(doc->IncomingCount(), 2u);
  EXPECT_TRUE(doc->HasWaitingRecord(L"COM1"));
  EXPECT_TRUE(doc->HasWaitingRecord(L"com1"));
  doc->OnDrainTimer();
  EXPECT_FALSE(doc->HasWaitingRecord(L"COM1"));
  EXPECT_FALSE(doc->HasWaitingRecord(L"com1"));
}

TEST_F(DocumentTest, DrainDoesNothingWhileBusy) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(3);
  host.log.clear();
  const std::size_t statisticsBefore = status.statistics.size();

  doc->BeginBusy();
  // Nothing at all happens while busy, not even the status update that starts a normal tick.
  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().Size(), 0u);
  EXPECT_EQ(doc->IncomingCount(), 3u);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(status.statistics.size(), statisticsBefore);
  doc->EndBusy();

  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().Size(), 3u);
}

TEST_F(DocumentTest, TickDispatchedDuringARefillIsHeldOff) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  Capture(2);
  doc->OnDrainTimer();
  Capture(2, 10);
  // A view's replay dispatches messages; one of them is the next tick.
  host.View(ViewTable)->onReplay = [this] { doc->OnDrainTimer(); };
  // Mask 0xFF covers every view. The tick run from the table view's replay must not add records to
  // the store or to the line view, which still replays only the two stored records.
  ASSERT_TRUE(doc->RefilterViews(0xFF));
  EXPECT_EQ(doc->Store().Size(), 2u);
  EXPECT_EQ(doc->IncomingCount(), 2u);
  EXPECT_EQ(host.View(ViewLine)->records.size(), 2u);
  EXPECT_FALSE(doc->IsBusy());
}

TEST_F(DocumentTest, TickEnteredFromAViewDuringADrainKeepsTheOrder) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  // A redirect failure shows a message box from AddRecord; its loop runs a tick.
  bool once = false;
  host.View(ViewTable)->onAddRecord = [&](const IrpRecordPtr&) {
    if (!once) {
      once = true;
      // The nested tick drains the other records from inside the first AddRecord, yet both views
      // still see 0 to 3 in order.
      doc->OnDrainTimer();
      // Closing the last view from there must not delete the document.
      EXPECT_FALSE(doc->IsAutoDelete());
    }
  };
  Capture(4);
  doc->OnDrainTimer();
  EXPECT_EQ(Numbers(host.View(ViewLine)->records), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Numbers(host.View(ViewTable)->records), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // Auto-delete is off only while the drain is running.
  EXPECT_TRUE(doc->IsAutoDelete());
}

TEST_F(DocumentTest, CaptureThreadMarksModifiedFromItsOwnThread) {
  EXPECT_FALSE(doc->IsModified());
  // join makes the other thread's writes visible before the checks.
  std::thread capture([this] { Capture(100); });
  capture.join();
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->IncomingCount(), 100u);
}

// ---------------------------------------------------------------- capture commands

TEST_F(DocumentTest, StartPauseAndStopThroughTheControlDevice) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // Values set here so the start can be seen to reset them.
  doc->Store().m_totals = {5, 6, 7};
  doc->Store().m_portState.baudRate = 9600;
  EXPECT_TRUE(doc->GetCommandState(cmd::ID_MONITORING_START)->enabled);
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_MONITORING_PAUSE)->enabled);

  ASSERT_TRUE(doc->OnCommand(cmd::ID_MONITORING_START));
  ASSERT_TRUE(doc->IsMonitoring());
  // A new capture starts the totals and the port state afresh, records stay.
  EXPECT_EQ(doc->Store().m_totals, SessionTotals{});
  EXPECT_EQ(doc->Store().m_portState, PortState{});
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_MONITORING_START)->enabled);
  EXPECT_TRUE(doc->GetCommandState(cmd::ID_MONITORING_STOP)->enabled);

  device.Queue(WritePacket(1));
  // The second fetch is issued once the first packet has been handed to the document.
  ASSERT_TRUE(device.WaitForFetches(2));
  EXPECT_EQ(doc->IncomingCount(), 1u);

  doc->OnCommand(cmd::ID_MONITORING_PAUSE);
  EXPECT_TRUE(doc->IsPaused());
  EXPECT_TRUE(doc->GetCommandState(cmd::ID_MONITORING_PAUSE)->checked);
  device.Queue(WritePacket(2));
  ASSERT_TRUE(device.WaitForFetches(3));
  // While paused the packet is fetched and dropped, so the incoming count stays at 1.
  EXPECT_EQ(doc->IncomingCount(), 1u);  // fetched and dropped

  doc->OnCommand(cmd::ID_MONITORING_PAUSE);
  EXPECT_FALSE(doc->IsPaused());
  device.Queue(WritePacket(3));
  ASSERT_TRUE(device.WaitForFetches(4));
  EXPECT_EQ(doc->IncomingCount(), 2u);

  doc->OnDrainTimer();
  std::vector<std::uint64_t> ids;
  for (const IrpRecordPtr& r : host.View(ViewTable)->records) ids.push_back(r->irpId);
  // Packet 2, fetched while paused, never reaches a view.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 3}));

  doc->OnCommand(cmd::ID_MONITORING_STOP);
  EXPECT_FALSE(doc->IsMonitoring());
  EXPECT_FALSE(doc->IsPaused());
  // The capture thread closes the device as it leaves.
  ASSERT_TRUE(doc->Capture().WaitRetired(kHangBound));
  EXPECT_TRUE(device.Closed());
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(DocumentTest, StartThatCannotOpenTheDriverSaysSo) {
  device.opens = false;
  SessionParams params = Params({ViewTable});
  // autoStart 1 makes InitSession open the device. A failed open is reported once, yet the session
  // is still set up.
  params.autoStart = 1;
  ASSERT_TRUE(doc->InitSession(params));
  EXPECT_EQ(device.Opens(), 1);
  EXPECT_FALSE(doc->IsMonitoring());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, messages::kDriverNotOpened);
  EXPECT_EQ(host.messages[0].caption, L"Error");
}

TEST_F(DocumentTest, RefusedStartIsPostedAndShownByTheUserInterfaceThread) {
  device.refusesStart = true;
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  doc->OnMonitoringStart();
  // The capture thread only posts ID_MONITORING_STOP. The message is shown when that command runs
  // on the user interface thread.
  ASSERT_TRUE(host.WaitForPosted(cmd::ID_MONITORING_STOP));
  EXPECT_TRUE(host.messages.empty());  // nothing shown from the capture thread

  doc->OnCommand(cmd::ID_MONITORING_STOP);
  EXPECT_FALSE(doc->IsMonitoring());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, messages::kStartRefused);
  // Shown once.
  doc->OnCommand(cmd::ID_MONITORING_STOP);
  EXPECT_EQ(host.messages.size(), 1u);
}

TEST_F(DocumentTest, DestructorStopsTheCaptureAndClearsTheViews) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(2);
  doc->OnDrainTimer();
  doc->OnMonitoringStart();
  ASSERT_TRUE(doc->IsMonitoring());
  ASSERT_TRUE(device.WaitForFetches(1));
  host.log.clear();
  // Destroying the document must stop the capture, so the device is closed, and must clear the
  // views, which is the only logged call.
  doc.reset();
  EXPECT_TRUE(device.Closed());
  EXPECT_EQ(host.log, CallLog{"T clear"});
}

TEST_F(DocumentTest, StartRefusesAPortListTheStartRequestCannotHold) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // A 300-character port list is refused before the device is opened at all.
  doc->Store().m_portList = std::wstring(300, L'C');
  doc->OnMonitoringStart();
  EXPECT_FALSE(doc->IsMonitoring());
  EXPECT_EQ(device.Opens(), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, messages::kPortListTooLong);
}

// ---------------------------------------------------------------- filters

TEST_F(DocumentTest, FilterFlagsThroughTheDocument) {
  IrpRecord record;
  record.majorFunction = 14;
  record.ioControlCode = SerialIoctlCode(7);
  record.completed = true;
  std::uint8_t* flag = doc->GetRecordFilterFlag(record);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag, doc->GetTypeFilterFlag(14, SerialIoctlCode(7), true));
  // The flag's offset in the type table for major 14, ioctl 7, completed, is 27 + 7 + 67 = 101,
  // out of a table of 134 entries.
  EXPECT_EQ(flag - doc->Filter().typeFlags.data(), 27 + 7 + 67);
  EXPECT_EQ(doc->GetFilterTable(flag).size(), 134u);

  // Kinds a session file can bring that have no flag.
  record.ioControlCode = SerialIoctlCode(40);
  EXPECT_EQ(doc->GetRecordFilterFlag(record), nullptr);
  record.majorFunction = 200;
  EXPECT_EQ(doc->GetRecordFilterFlag(record), nullptr);
  EXPECT_EQ(doc->GetModbusFilterFlag(200, false), nullptr);
}

TEST_F(DocumentTest, PortFilterAppliesOnlyWhileFiltersAreOn) {
  doc->Filter().portMode = 1;
  doc->Filter().ports.insert(L"COM3");
  IrpRecord record;
  record.port = L"com3";
  // Port filtering ignores case: "com3" is caught by the entry "COM3".
  EXPECT_FALSE(doc->PassesPortFilter(record));
  record.port = L"COM4";
  EXPECT_TRUE(doc->PassesPortFilter(record));

  // With filters off every port passes, whatever the port filter says.
  doc->OnFiltersToggle();
  EXPECT_FALSE(doc->FiltersEnabled());
  record.port = L"com3";
  EXPECT_TRUE(doc->PassesPortFilter(record));
}

TEST_F(DocumentTest, SwitchingFiltersRefillsEveryView) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewTerminal})));
  Capture(3);
  doc->OnDrainTimer();
  host.log.clear();
  EXPECT_TRUE(doc->GetCommandState(cmd::ID_FILTERS_TOGGLE)->checked);

  doc->OnCommand(cmd::ID_FILTERS_TOGGLE);
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_FILTERS_TOGGLE)->checked);
  // Every view is cleared before any view replays, and both go in kind order.
  EXPECT_EQ(host.log, (CallLog{"T clear", "R clear", "T replay 3", "R replay 3"}));
  EXPECT_EQ(host.View(ViewTerminal)->records, doc->Store().Snapshot());
}

TEST_F(DocumentTest, EditFiltersRefillsOnlyWhenTheDialogChangedThem) {
  ASSERT_TRUE(doc->InitSession(Params({ViewLine})));
  host.log.clear();
  doc->OnCommand(cmd::ID_FILTERS_EDIT);
  EXPECT_EQ(host.filterDialogRuns, 1);
  // With no hook the dialog counts as cancelled, so nothing is refilled.
  EXPECT_TRUE(host.log.empty());

  host.filterDialog = [](FilterSet& filter) {
    filter.typeFlags[3] = 0;
    return true;
  };
  doc->OnCommand(cmd::ID_FILTERS_EDIT);
  EXPECT_EQ(doc->Filter().typeFlags[3], 0);  // edited in place
  // The store is empty, so the line view replays zero records.
  EXPECT_EQ(host.log, (CallLog{"L clear", "L replay 0"}));
}

TEST_F(DocumentTest, ClearAllEmptiesTheStoreAndTheViewsButNumberingGoesOn) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewDump})));
  Capture(3);
  doc->OnDrainTimer();
  doc->OnCommand(cmd::ID_EDIT_CLEAR_ALL);
  EXPECT_EQ(doc->Store().Size(), 0u);
  EXPECT_TRUE(host.View(ViewTable)->records.empty());
  EXPECT_TRUE(host.View(ViewDump)->records.empty());
  Capture(1, 50);
  doc->OnDrainTimer();
  // Clearing empties the store, but the next record still gets number 3, after the 0 to 2 cleared.
  EXPECT_EQ(host.View(ViewDump)->records.at(0)->number, 3u);
}

TEST_F(DocumentTest, ReconfigureAppliesTheRecordCountAndRefillsTheViewsOfTheMask) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  Capture(6);
  doc->OnDrainTimer();
  host.log.clear();
  settings.CountLine = 4;
  // Mask bits follow the view kinds (0x01 table, 0x02 line, 0x04 dump), so only the line view is
  // reconfigured and refilled. A count of 4 keeps records 2 to 5 of the six.
  doc->ReconfigureViews(0x02);
  EXPECT_EQ(doc->Store().Size(), 4u);
  EXPECT_EQ(doc->Store().FirstNumber(), 2u);
  EXPECT_EQ(host.log, (CallLog{"L reconfigure", "L clear", "L replay 4"}));
}

TEST_F(DocumentTest, PreferencesChangedWhileBusyReachTheViewsOnceIdle) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine, ViewDump})));
  Capture(6);
  doc->OnDrainTimer();
  host.log.clear();

  // Changed from a dialog run while the line view refills: the table view's
  // columns and the record count, then (on its own) the dump view.
  host.View(ViewLine)->onReplay = [this] {
    settings.CountLine = 4;
    // Asked for while the line view refills: both masks are kept and merged for later.
    doc->ReconfigureViews(0x01);
    doc->ReconfigureViews(0x04);
  };
  EXPECT_TRUE(doc->RefilterViews(0x02));
  host.View(ViewLine)->onReplay = nullptr;
  // The refill itself finishes as it began, and the store keeps six records until the pending
  // count is applied.
  EXPECT_EQ(host.log, (CallLog{"L clear", "L replay 6"}));
  EXPECT_EQ(doc->Store().Size(), 6u);

  // Still held while a load or a save holds the store.
  Capture(1, 50);
  doc->BeginBusy();
  doc->OnDrainTimer();
  doc->EndBusy();
  EXPECT_EQ(host.log, (CallLog{"L clear", "L replay 6"}));

  // The first tick once idle applies both, then drains.
  host.log.clear();
  // Record 50 gets number 6. The trim, which comes before it, names 2, and afterwards the store
  // starts at 3.
  doc->OnDrainTimer();
  EXPECT_EQ(doc->Store().FirstNumber(), 3u);
  EXPECT_EQ(host.log,
            (CallLog{"T reconfigure", "D reconfigure", "T clear", "D clear", "T replay 4", "D replay 4", "T trim 2",
                     "L trim 2", "D trim 2", "T add 6", "L add 6", "D add 6", "T end", "L end", "D end"}));
  // Applied once only.
  host.log.clear();
  doc->OnDrainTimer();
  // Prefix "T re" matches both "T reconfigure" and "T replay", so neither happens again.
  EXPECT_EQ(Only(host.log, "T re"), CallLog{});
}

// ---------------------------------------------------------------- status bar and selection

TEST_F(DocumentTest, StatusBarShowsTheSelectionTotalsWhileTwoRecordsAreSelected) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  doc->AddRecord(Request(kRead, 1));
  doc->AddRecord(Completion(kRead, 1).DataSize(10));
  doc->AddRecord(Request(kWrite, 2).DataSize(4));
  doc->AddRecord(Completion(kWrite, 2).DataSize(4));
  doc->OnDrainTimer();
  const std::vector<IrpRecordPtr> records = doc->Store().Snapshot();

  doc->UpdateStatusBar();
  // Totals of the whole session, from its two requests and two completions.
  EXPECT_EQ(status.statistics.back(), (SessionTotals{2, 10, 4}));

  host.selectionFirst = records[1];
  host.selectionLast = records[3];
  doc->UpdateStatusBar();
  // Records 1 to 3 selected: totals of the selection only.
  EXPECT_EQ(status.statistics.back(), (SessionTotals{1, 0, 4}));

  // First and last the same record count as no range, so the session totals come back.
  host.selectionLast = records[1];  // one record: the session's totals
  doc->UpdateStatusBar();
  EXPECT_EQ(status.statistics.back(), (SessionTotals{2, 10, 4}));
}

TEST_F(DocumentTest, SelectionSyncDoesNotEchoBack) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine, ViewDump})));
  // A view that selects answers with a sync of its own.
  host.View(ViewLine)->onSelect = [this](std::uint32_t n) { doc->SyncSelection(n, 0x05); };
  host.log.clear();
  // 0x06 picks the line and dump views. The line view's own sync with 0x05 reaches no view at all,
  // not even the table view.
  doc->SyncSelection(7, 0x06);
  EXPECT_EQ(host.log, (CallLog{"L select 7", "D select 7"}));
}

// ---------------------------------------------------------------- session set-up

TEST_F(DocumentTest, InitSessionFromParameters) {
  host.portDescriptions[L"COM3"] = L"Virtual pair A";
  SessionParams params = Params({ViewTable, ViewLine});
  params.ports = L"COM3;COM4";
  params.createClose = 0;
  params.readWrite = 1;
  params.deviceControl = 0;
  params.modbusMode = 2;
  params.modbusSlave = true;
  params.views[ViewLine].path = L"/tmp/line.html";
  params.views[ViewLine].writerType = WriterHtml;

  ASSERT_TRUE(doc->InitSession(params));
  EXPECT_EQ(doc->Store().m_portList, L"COM3;COM4");
  EXPECT_EQ(doc->Store().m_captureCreateClose, 0u);
  EXPECT_EQ(doc->Store().m_captureReadWrite, 1u);
  EXPECT_EQ(doc->Store().m_captureDeviceControl, 0u);
  EXPECT_EQ(settings.ModbusMode, 2u);
  EXPECT_TRUE(settings.ModbusSlave);
  // A port with a description gets it in parentheses, and the ports are joined with "; ".
  EXPECT_EQ(doc->GetTitle(), L"COM3 (Virtual pair A); COM4");
  EXPECT_EQ(host.documentTitle, L"COM3 (Virtual pair A); COM4");
  EXPECT_FALSE(doc->IsMonitoring());
  EXPECT_EQ(device.Opens(), 0);

  // All frames are created, then all cleared and replayed, and only then each one is updated and
  // shown. Redirect targets are applied last, to every view.
  const CallLog expected = {"create T",         "create L",        "T clear",          "L clear",
                            "T replay 0",       "L replay 0",      "initial update T", "show T activate",
                            "initial update L", "show L activate", "T apply redirect", "L apply redirect"};
  EXPECT_EQ(host.log, expected);
  EXPECT_EQ(host.View(ViewLine)->redirect.path, L"/tmp/line.html");
  EXPECT_EQ(host.View(ViewLine)->redirect.writerType, WriterHtml);
  EXPECT_TRUE(host.View(ViewTable)->redirect.path.empty());
  EXPECT_FALSE(status.statistics.empty());
}

// Without ports in the parameters the document keeps its own list, COM1.
TEST_F(DocumentTest, InitSessionKeepsTheDocumentsPortsWhenNoneAreGiven) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  EXPECT_EQ(doc->Store().m_portList, L"COM1");
  EXPECT_EQ(doc->GetTitle(), L"COM1");
}

TEST_F(DocumentTest, InitSessionOfALoadedFileOpensTheViewsOfItsFlags) {
  struct Case {
    std::uint8_t flags;
    std::vector<std::string> created;
    std::uint32_t modbusMode;
    bool modbusSlave;
  };
  // The low bits pick views as the masks do (0x05 gives table and dump). In 0xD1 and 0x90, bit 6
  // goes with Modbus mode 2 and bit 7 with slave, and 0xC2 shows both are ignored without the
  // Modbus bit. Flags naming no view give the table view.
  const Case cases[] = {
      {0x00, {"create T"}, 1, false},  // no view bits: the table view
      {0x05, {"create T", "create D"}, 1, false},
      {0xD1, {"create T", "create M"}, 2, true},  // Modbus ASCII, slave
      {0x90, {"create M"}, 1, true},
      {0xC2, {"create L"}, 1, false},  // mode bits only count with the Modbus view
  };
  for (const Case& c : cases) {
    host.log.clear();
    settings.ModbusMode = 1;
    settings.ModbusSlave = false;
    Recreate();
    // A title set before InitSession counts as a loaded session's.
    doc->SetTitle(L"saved.kvx");
    doc->Store().m_viewFlags = c.flags;
    SessionParams params = Params();
    params.modbusMode = 1;
    ASSERT_TRUE(doc->InitSession(params));
    EXPECT_EQ(Only(host.log, "create"), c.created) << int(c.flags);
    EXPECT_EQ(settings.ModbusMode, c.modbusMode) << int(c.flags);
    EXPECT_EQ(settings.ModbusSlave, c.modbusSlave) << int(c.flags);
    EXPECT_EQ(doc->GetTitle(), L"saved.kvx");  // a loaded session keeps its title
  }
}

TEST_F(DocumentTest, InitSessionGoesOnWithoutAFrameThatCouldNotBeCreated) {
  host.failCreate = true;
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  EXPECT_EQ(doc->GetView(ViewTable), nullptr);
  EXPECT_EQ(doc->GetView(ViewLine), nullptr);
  Capture(2);
  doc->OnDrainTimer();
  // With no frame at all, drained records still reach the store.
  EXPECT_EQ(doc->Store().Size(), 2u);
}

TEST_F(DocumentTest, ASessionWithoutAViewGetsTheTableView) {
  struct Case {
    const char* what;
    std::vector<ViewKind> asked;
    unsigned missing;
    std::vector<std::string> created;
  };
  // The table view is added only when no asked-for view could be made. It comes after the failed
  // attempts, and one made view out of two is enough to add nothing.
  const Case cases[] = {
      {"no view asked for", {}, 0, {"create T"}},
      {"only views that cannot be made",
       {ViewTerminal, ViewModbus},
       (1u << ViewTerminal) | (1u << ViewModbus),
       {"create R", "create M", "create T"}},
      {"one view made of two", {ViewLine, ViewModbus}, 1u << ViewModbus, {"create L", "create M"}},
  };
  for (const Case& c : cases) {
    host.log.clear();
    host.missingKinds = c.missing;
    Recreate();
    SessionParams params = Params();
    for (ViewKind k : c.asked) params.views[k].enabled = 1;
    ASSERT_TRUE(doc->InitSession(params)) << c.what;
    EXPECT_EQ(Only(host.log, "create"), c.created) << c.what;
    // What is captured reaches a view.
    Capture(2);
    doc->OnDrainTimer();
    // Each case shows the table view when it was the last created, and otherwise the line view,
    // the only view made in the third case.
    const ViewKind shown = c.created.back() == "create T" ? ViewTable : ViewLine;
    ASSERT_NE(doc->GetView(shown), nullptr) << c.what;
    EXPECT_EQ(host.View(shown)->records.size(), 2u) << c.what;
  }
}

TEST_F(DocumentTest, TheIncomingQueueIsBoundedAndCountsWhatItDrops) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // A capture far faster than the drain: the queue stops at its bound.
  const std::size_t limit = CKestrovaDoc::kIncomingRecordLimit;
  Capture(static_cast<int>(limit) + 5);
  EXPECT_EQ(doc->IncomingCount(), limit);
  EXPECT_EQ(doc->IncomingDropped(), 5u);
  // The drops are shown once, with their number, at the next tick.
  status.texts.clear();
  // Clock reset for the next tick.
  now = 0;
  doc->OnDrainTimer();
  ASSERT_EQ(status.texts.size(), 1u);
  // The drop count is told once, at the first tick after the drops.
  EXPECT_NE(status.texts[0].find(L"5 captured records were dropped"), std::wstring::npos) << status.texts[0];
  doc->OnDrainTimer();
  EXPECT_EQ(status.texts.size(), 1u);
  // Once drained there is room again; the records kept are the first ones, in order.
  while (doc->IncomingCount() > 0) doc->OnDrainTimer();
  // Ids start at 1, so the last stored id equal to the limit means the first `limit` records were
  // kept and the last five dropped.
  EXPECT_EQ(doc->Store().Snapshot().back()->irpId, limit);
  Capture(1);
  EXPECT_EQ(doc->IncomingCount(), 1u);
  // Room comes back after the drain, but the drop count is not reset.
  EXPECT_EQ(doc->IncomingDropped(), 5u);
}

// Packets the driver could not queue are told with the next one it delivers:
// they are shown with the drops of this start only.
TEST_F(DocumentTest, PacketsTheDriverDroppedAreShownForTheCurrentStart) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  const struct {
    std::uint32_t droppedBefore;
    const wchar_t* shown;  // none: nothing is said
  } starts[] = {{7, L"7 captured records were dropped"}, {0, nullptr}, {2, L"2 captured records were dropped"}};
  std::uint64_t id = 1;
  for (const auto& start : starts) {
    doc->OnMonitoringStart();
    ASSERT_TRUE(doc->IsMonitoring());
    std::vector<std::uint8_t> packet = WritePacket(id++);
    // The driver's count of earlier drops goes at offset 76. A start with 0 says nothing, even
    // though an earlier start reported 7.
    std::memcpy(&packet[76], &start.droppedBefore, 4);
    device.Queue(packet);
    // The record reaches the document once the drops it tells of are counted.
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    // The record arrives from the capture thread, so the test polls for it.
    while (doc->IncomingCount() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(doc->IncomingCount(), 1u);
    status.texts.clear();
    doc->OnDrainTimer();
    if (start.shown == nullptr) {
      EXPECT_TRUE(status.texts.empty()) << (status.texts.empty() ? L"" : status.texts[0]);
    } else {
      ASSERT_EQ(status.texts.size(), 1u);
      EXPECT_NE(status.texts[0].find(start.shown), std::wstring::npos) << status.texts[0];
    }
    doc->OnCommand(cmd::ID_MONITORING_STOP);
    ASSERT_FALSE(doc->IsMonitoring());
    // The stopped run's thread lets go of its fetch before it closes; until
    // then the fake device would hand the next packet to that fetch.
    const auto closed = std::chrono::steady_clock::now() + kHangBound;
    while (!device.Closed() && std::chrono::steady_clock::now() < closed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(device.Closed());
  }
}

TEST_F(DocumentTest, TheIncomingQueueIsBoundedInDataBytesToo) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  // Four records of a quarter of the byte limit fill it exactly, so the fifth and sixth are
  // dropped.
  const std::size_t big = CKestrovaDoc::kIncomingByteLimit / 4;
  for (int i = 0; i < 6; ++i) {
    doc->AddRecord(testing_records::Request(testing_records::kWrite, 1 + i).Port(L"COM1").DataSize(big));
  }
  EXPECT_EQ(doc->IncomingCount(), 4u);
  EXPECT_EQ(doc->IncomingDropped(), 2u);
  doc->OnDrainTimer();
  EXPECT_EQ(doc->IncomingCount(), 0u);
  doc->AddRecord(testing_records::Request(testing_records::kWrite, 9).Port(L"COM1").DataSize(big));
  // Once drained, the byte allowance is free again.
  EXPECT_EQ(doc->IncomingCount(), 1u);
}

TEST_F(DocumentTest, InitSessionFailsWhenTheFillingIsCancelled) {
  host.onCreate = [](TestView& view) {
    if (view.GetViewKind() == ViewLine) view.replayResult = false;
  };
  ASSERT_FALSE(doc->InitSession(Params({ViewTable, ViewLine, ViewDump})));
  // The later views stay empty: no replay after the cancelled one.
  EXPECT_EQ(Only(host.log, "D replay"), CallLog{});
  EXPECT_FALSE(doc->IsBusy());
}

// ---------------------------------------------------------------- view show and close

TEST_F(DocumentTest, ShowViewCreatesAndFillsOrBringsBack) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(2);
  doc->OnDrainTimer();
  doc->SetModifiedFlag(false);
  host.log.clear();

  doc->OnCommand(cmd::ID_VIEW_SHOW + ViewDump);
  // A view not open yet is created, updated, filled and only then activated. Showing it marks the
  // document modified.
  EXPECT_EQ(host.log, (CallLog{"create D", "initial update D", "D replay 2", "show D activate"}));
  EXPECT_EQ(host.View(ViewDump)->records, doc->Store().Snapshot());
  EXPECT_TRUE(doc->IsModified());
  EXPECT_FALSE(doc->IsBusy());

  host.log.clear();
  doc->OnCommand(cmd::ID_VIEW_SHOW + ViewDump);
  // An open view is only restored and activated.
  EXPECT_EQ(host.log, (CallLog{"show D normal", "show D activate"}));

  host.log.clear();
  doc->OnCommand(cmd::ID_VIEW_MINIMIZE + ViewDump);
  EXPECT_EQ(host.log, (CallLog{"show D minimized"}));
}

TEST_F(DocumentTest, PerViewCommandsReachTheirViewAndNothingElse) {
  ASSERT_TRUE(doc->InitSession(Params({ViewLine})));
  host.log.clear();
  doc->OnCommand(cmd::ID_VIEW_COPY + ViewLine);
  doc->OnCommand(cmd::ID_VIEW_CLEAR + ViewLine);
  doc->OnCommand(cmd::ID_VIEW_EXPORT + ViewLine);
  doc->OnCommand(cmd::ID_VIEW_REDIRECT + ViewLine);
  // A view that is not open: nothing.
  for (int first : {cmd::ID_VIEW_COPY, cmd::ID_VIEW_CLEAR, cmd::ID_VIEW_EXPORT, cmd::ID_VIEW_REDIRECT,
                    cmd::ID_VIEW_CLOSE, cmd::ID_VIEW_MINIMIZE}) {
    // Commands for a view that is not open still count as handled, but they are disabled and do
    // nothing.
    EXPECT_TRUE(doc->OnCommand(first + ViewModbus));
    EXPECT_FALSE(doc->GetCommandState(first + ViewModbus)->enabled) << first;
  }
  EXPECT_EQ(host.log, (CallLog{"L copy", "L clear", "L export", "L redirect"}));
  // The terminal's raw commands without a Terminal view: handled, nothing done.
  EXPECT_TRUE(doc->OnCommand(cmd::ID_TERMINAL_EXPORT_RAW));
  EXPECT_TRUE(doc->OnCommand(cmd::ID_TERMINAL_REDIRECT_RAW));
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_TERMINAL_REDIRECT_RAW)->enabled);
  EXPECT_EQ(host.log.size(), 4u);
  // An unknown id is not handled and has no command state.
  EXPECT_FALSE(doc->OnCommand(12345));
  EXPECT_FALSE(doc->GetCommandState(12345));
}

TEST_F(DocumentTest, ClosingOneOfTwoViewsDoesNotAsk) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  doc->SetModifiedFlag(true);
  // Closing a view other than the last never prompts, even when the document is modified.
  EXPECT_TRUE(doc->CanCloseFrame(ViewLine));
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewLine);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(doc->GetView(ViewLine), nullptr);
  EXPECT_EQ(host.closeDocumentCalls, 0);
}

TEST_F(DocumentTest, ClosingTheLastViewAsksLikeClosingItsFrame) {
  struct Case {
    const char* what;
    bool modified;
    MessageAnswer answer;
    bool closes;
  };
  // Only a modified document prompts. Cancel keeps it open, and so does Yes when the save dialog
  // is cancelled, since no savePath is set.
  const Case cases[] = {
      {"not modified", false, MessageAnswer::Cancel, true},
      {"No", true, MessageAnswer::No, true},
      {"Cancel", true, MessageAnswer::Cancel, false},
      {"Yes, save dialog cancelled", true, MessageAnswer::Yes, false},
  };
  for (const Case& c : cases) {
    host.log.clear();
    host.messages.clear();
    host.closeDocumentCalls = 0;
    host.mainTitle.clear();
    status.resets = 0;
    Recreate();
    ASSERT_TRUE(doc->InitSession(Params({ViewDump})));
    doc->SetModifiedFlag(c.modified);
    host.answers = {c.answer};

    EXPECT_EQ(doc->CanCloseFrame(ViewDump), c.closes) << c.what;
    EXPECT_EQ(host.messages.size(), c.modified ? 1u : 0u) << c.what;

    host.messages.clear();
    // The answers are queued again because the close command prompts afresh after CanCloseFrame.
    host.answers = {c.answer};
    doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewDump);
    EXPECT_EQ(host.messages.size(), c.modified ? 1u : 0u) << c.what;
    EXPECT_EQ(host.closeDocumentCalls, c.closes ? 1 : 0) << c.what;
    EXPECT_EQ(doc->GetView(ViewDump) == nullptr, c.closes) << c.what;
    EXPECT_EQ(Only(host.log, "destroy").size(), c.closes ? 1u : 0u) << c.what;
    // Closing the document resets the main title and the status bar, once each.
    if (c.closes) {
      EXPECT_EQ(host.mainTitle, L"Kestrova") << c.what;
      EXPECT_EQ(status.resets, 1) << c.what;
    }
  }
}

TEST_F(DocumentTest, SavePromptText) {
  doc->Store().m_portList = L"COM2;COM5";
  doc->SetModifiedFlag(true);
  host.answers = {MessageAnswer::No};
  EXPECT_TRUE(doc->SaveModified());
  ASSERT_EQ(host.messages.size(), 1u);
  // The prompt names the default save name built from the port list.
  EXPECT_EQ(host.messages[0].text, L"Save changes to COM2;COM5 Monitoring Session.kvx");
  EXPECT_EQ(host.messages[0].caption, L"Kestrova");
  EXPECT_EQ(host.messages[0].buttons, MessageButtons::YesNoCancel);
  EXPECT_EQ(host.messages[0].icon, MessageIcon::Warning);
}

TEST_F(DocumentTest, YesWhoseSaveFailsKeepsTheDocumentOpen) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(2);
  doc->OnDrainTimer();
  // A path whose folder does not exist cannot be saved.
  const std::wstring bad = L"/nonexistent-folder-of-the-test/x/session.kvx";
  doc->SetPathName(bad, false);
  host.answers = {MessageAnswer::Yes};
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewTable);

  EXPECT_EQ(host.closeDocumentCalls, 0);
  EXPECT_NE(doc->GetView(ViewTable), nullptr);
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(doc->GetPathName(), bad);
  // Two messages: the save prompt, then the save error naming the path and the system's reason.
  ASSERT_EQ(host.messages.size(), 2u);
  // The message names the file and why it was not saved.
  EXPECT_EQ(host.messages[1].text,
            std::wstring(messages::kSaveFailed) + L"\n\"" + bad + L"\": " + SessionSaveErrorText(ENOENT) + L".");
  EXPECT_EQ(SessionSaveErrorText(ENOENT), L"No such file or directory");
}

TEST_F(DocumentTest, YesWithASuccessfulSaveCloses) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrova-doc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(doc->InitSession(Params({ViewTable})));
  Capture(2);
  doc->OnDrainTimer();
  host.savePath = (dir / "closing").wstring();
  host.answers = {MessageAnswer::Yes};
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewTable);
  EXPECT_EQ(host.closeDocumentCalls, 1);
  // The chosen path had no extension, and ".kvx" was added to it.
  EXPECT_TRUE(std::filesystem::exists(dir / "closing.kvx"));
  std::filesystem::remove_all(dir);
}

TEST_F(DocumentTest, ClosingTheLastViewWhileBusyKeepsTheDocumentWithoutAsking) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  doc->SetModifiedFlag(true);
  // The line view replays; the table view's frame is closed meanwhile, then the
  // line view's.
  host.View(ViewLine)->onReplay = [this] { doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewTable); };
  doc->OnCommand(cmd::ID_VIEW_SHOW + ViewDump);  // not busy yet: shown
  // Mask 0x02: only the line view replays, and the table view closes from its hook.
  doc->RefilterViews(0x02);
  EXPECT_EQ(doc->GetView(ViewTable), nullptr);

  doc->BeginBusy();
  // While busy, closing is allowed without asking, and the document is kept.
  EXPECT_TRUE(doc->CanCloseFrame(ViewDump));
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewDump);
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewLine);
  doc->EndBusy();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.closeDocumentCalls, 0);
  EXPECT_EQ(doc->GetView(ViewLine), nullptr);
  EXPECT_EQ(doc->GetView(ViewDump), nullptr);

  // Nor does the application close it while busy.
  doc->BeginBusy();
  // While busy the application cannot close the document. Once idle it can.
  EXPECT_FALSE(doc->OnCloseDocument());
  doc->EndBusy();
  EXPECT_EQ(host.closeDocumentCalls, 0);
  EXPECT_TRUE(doc->OnCloseDocument());
  EXPECT_EQ(host.closeDocumentCalls, 1);
}

TEST_F(DocumentTest, AViewThatReplaysCannotBeClosed) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  host.View(ViewLine)->busy = true;
  // A view busy with its own replay can neither be closed nor have its close command enabled.
  EXPECT_FALSE(doc->CanCloseFrame(ViewLine));
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_VIEW_CLOSE + ViewLine)->enabled);
  doc->OnCommand(cmd::ID_VIEW_CLOSE + ViewLine);
  EXPECT_NE(doc->GetView(ViewLine), nullptr);
}

TEST_F(DocumentTest, FrameClosedByTheFrameworkReportsItsView) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewLine})));
  doc->SetModifiedFlag(false);
  doc->OnViewDestroyed(ViewTable);
  // A frame closed from outside still marks the document modified. Closing the last frame closes
  // the document.
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(host.closeDocumentCalls, 0);
  doc->OnViewDestroyed(ViewLine);
  EXPECT_EQ(host.closeDocumentCalls, 1);
  doc->OnViewDestroyed(ViewLine);  // reported twice: closed once
  EXPECT_EQ(host.closeDocumentCalls, 1);
}

// ---------------------------------------------------------------- command states

TEST_F(DocumentTest, CommandsThatTouchTheStoreAreDisabledWhileBusy) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewTerminal, ViewModbus})));
  struct Case {
    int id;
    bool enabledIdle;
    bool enabledBusy;
  };
  // While busy, commands that would read or change the store, or fill a view, are disabled.
  // Showing an open view, copy, clear, close and the raw redirect stay enabled.
  const Case cases[] = {
      {cmd::ID_FILE_SAVE, true, false},
      {cmd::ID_FILE_SAVE_AS, true, false},
      {cmd::ID_MONITORING_START, true, false},
      {cmd::ID_FILTERS_EDIT, true, false},
      {cmd::ID_FILTERS_TOGGLE, true, false},
      {cmd::ID_EDIT_CLEAR_ALL, true, false},
      {cmd::ID_VIEW_SHOW + ViewLine, true, false},  // not open: would fill
      {cmd::ID_VIEW_SHOW + ViewTable, true, true},  // open: only shown
      {cmd::ID_VIEW_EXPORT + ViewTable, true, false},
      {cmd::ID_VIEW_COPY + ViewTable, true, true},
      {cmd::ID_VIEW_CLEAR + ViewTable, true, true},
      {cmd::ID_VIEW_CLOSE + ViewTable, true, true},
      {cmd::ID_TERMINAL_EXPORT_RAW, true, false},
      {cmd::ID_TERMINAL_REDIRECT_RAW, true, true},
      {cmd::ID_MODBUS_RTU, true, false},
      {cmd::ID_MODBUS_ASCII, true, false},
      {cmd::ID_MONITORING_STOP, false, false},
      {cmd::ID_MONITORING_PAUSE, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc->GetCommandState(c.id)->enabled, c.enabledIdle) << c.id;
  }
  doc->BeginBusy();
  for (const Case& c : cases) {
    EXPECT_EQ(doc->GetCommandState(c.id)->enabled, c.enabledBusy) << c.id;
  }

  // And the handlers themselves hold off, whatever reached them.
  Capture(2);
  host.log.clear();
  host.savePath = L"/tmp/never-written.kvx";
  for (int id :
       {cmd::ID_FILE_SAVE, cmd::ID_FILE_SAVE_AS, cmd::ID_MONITORING_START, cmd::ID_FILTERS_EDIT, cmd::ID_FILTERS_TOGGLE,
        cmd::ID_EDIT_CLEAR_ALL, cmd::ID_VIEW_SHOW + ViewLine, cmd::ID_VIEW_EXPORT + ViewTable, cmd::ID_DRAIN_TIMER}) {
    // The handlers check busy themselves too, so a command that reaches them anyway does nothing,
    // the drain tick included.
    doc->OnCommand(id);
  }
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.filterDialogRuns, 0);
  EXPECT_TRUE(host.saveDialogNames.empty());
  EXPECT_EQ(device.Opens(), 0);
  EXPECT_TRUE(doc->FiltersEnabled());
  EXPECT_FALSE(doc->RefilterViews(0xFF));
  EXPECT_FALSE(doc->OnOpenDocument(L"/tmp/whatever.kvx"));
  EXPECT_EQ(doc->IncomingCount(), 2u);
  // savePath was set, yet neither save wrote the file.
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.kvx"));
  doc->EndBusy();
}

TEST_F(DocumentTest, RawDataCommandsGoToTheTerminalViewAndRedirectIsChecked) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewTerminal})));
  host.log.clear();
  EXPECT_FALSE(doc->GetCommandState(cmd::ID_TERMINAL_REDIRECT_RAW)->checked);
  EXPECT_TRUE(doc->OnCommand(cmd::ID_TERMINAL_REDIRECT_RAW));
  EXPECT_TRUE(doc->GetCommandState(cmd::ID_TERMINAL_REDIRECT_RAW)->checked);
  EXPECT_TRUE(doc->OnCommand(cmd::ID_TERMINAL_EXPORT_RAW));
  EXPECT_EQ(host.log, (CallLog{"R raw redirect", "R raw export"}));
  // A busy view takes neither; a busy document holds the export back.
  host.log.clear();
  host.View(ViewTerminal)->busy = true;
  // A busy terminal view takes neither raw command, and a busy document holds back only the
  // export.
  doc->OnCommand(cmd::ID_TERMINAL_REDIRECT_RAW);
  doc->OnCommand(cmd::ID_TERMINAL_EXPORT_RAW);
  host.View(ViewTerminal)->busy = false;
  doc->BeginBusy();
  doc->OnCommand(cmd::ID_TERMINAL_EXPORT_RAW);
  doc->EndBusy();
  EXPECT_TRUE(host.log.empty());
}

TEST_F(DocumentTest, ModbusCommandsSetTheModeOrSlaveAndRefillOnlyTheModbusView) {
  ASSERT_TRUE(doc->InitSession(Params({ViewTable, ViewModbus})));
  struct Case {
    int id;
    std::uint32_t mode;
    bool slave;
  } cases[] = {
      {cmd::ID_MODBUS_ASCII, 2, false},
      {cmd::ID_MODBUS_SLAVE, 2, true},
      {cmd::ID_MODBUS_RTU, 1, true},
      {cmd::ID_MODBUS_SLAVE, 1, false},
  };
  for (const Case& c : cases) {
    doc->SetModifiedFlag(false);
    host.log.clear();
    EXPECT_TRUE(doc->OnCommand(c.id));
    EXPECT_EQ(settings.ModbusMode, c.mode) << c.id;
    EXPECT_EQ(settings.ModbusSlave, c.slave) << c.id;
    EXPECT_TRUE(doc->IsModified()) << c.id;
    EXPECT_EQ(doc->GetCommandState(cmd::ID_MODBUS_RTU)->checked, c.mode == 1);
    EXPECT_EQ(doc->GetCommandState(cmd::ID_MODBUS_ASCII)->checked, c.mode == 2);
    EXPECT_EQ(doc->GetCommandState(cmd::ID_MODBUS_SLAVE)->checked, c.slave);
    EXPECT_EQ(Only(host.log, "M reconfigure").size(), 1u) << c.id;
    EXPECT_EQ(Only(host.log, "M clear").size(), 1u) << c.id;
    // Only the Modbus view was told and refilled.
    EXPECT_TRUE(Only(host.log, "T ").empty()) << c.id;
  }
}

// ---------------------------------------------------------------- default save name

TEST_F(DocumentTest, DefaultSaveNameIsMadeSafeFromThePortList) {
  struct Case {
    std::wstring ports;
    std::wstring name;
  };
  // "/" and "\\" each become "_", and so does every "..": "../../etc/passwd" gives
  // "____etc_passwd", and "COM1..." gives "COM1_.". A NUL becomes "_" as well. A colon is kept,
  // and an empty list leaves just the leading space.
  const Case cases[] = {
      {L"COM1", L"COM1 Monitoring Session.kvx"},
      {L"COM1;COM12", L"COM1;COM12 Monitoring Session.kvx"},
      {L"../../etc/passwd", L"____etc_passwd Monitoring Session.kvx"},
      {L"C:\\Windows\\COM1", L"C:_Windows_COM1 Monitoring Session.kvx"},
      {L"COM1...", L"COM1_. Monitoring Session.kvx"},
      {std::wstring(L"COM1\0x", 6), L"COM1_x Monitoring Session.kvx"},
      {L"", L" Monitoring Session.kvx"},
  };
  for (const Case& c : cases) {
    doc->Store().m_portList = c.ports;
    const std::wstring name = doc->GetDefaultSaveName();
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(name.find_first_of(L"/\\"), std::wstring::npos);
    EXPECT_EQ(name.find(L".."), std::wstring::npos);
  }
  doc->SetPathName(L"/home/u/a.kvx", false);
  // Once a path is set, it is the default name as it stands.
  EXPECT_EQ(doc->GetDefaultSaveName(), L"/home/u/a.kvx");
}

}  // namespace
}  // namespace doc_testing
