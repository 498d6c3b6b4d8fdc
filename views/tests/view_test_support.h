// Test doubles of the views' surroundings: a session document over a real record
// store, a window shell that records what the view asked of it, and a list
// window in memory. With them the views run whole, without a display.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/irp_store.h"
#include "app/settings.h"
#include "app/view_operations.h"
#include "platform/ansi_codepage.h"
#include "platform/registry.h"
#include "protocol/requests.h"
#include "views/list_control.h"
#include "views/view_base.h"
#include "views/view_shell.h"

namespace view_testing {

// Every record made by Record() carries this time, so records differ in time only when a test sets
// their time itself.
constexpr std::uint64_t kStart = 133500000000000000ull;  // a time in 2024
constexpr std::uint64_t kMs = 10000;

class TestDocument : public ViewDocument {
 public:
  // All type and Modbus flags start at 1, so every record and code passes until a test clears a
  // flag.
  TestDocument() {
    typeFlags.fill(1);
    modbusFlags.fill(1);
  }

  // busyRaised only ever grows, so a test can see that a loop raised the busy state even after
  // busy has dropped back to zero.
  void BeginBusy() override {
    ++busy;
    ++busyRaised;
  }
  void EndBusy() override { --busy; }
  bool IsBusy() const override { return busy > 0; }
  std::vector<IrpRecordPtr> Snapshot() const override { return store.Snapshot(); }
  std::uint64_t SessionStartTime() const override { return store.m_startTime; }
  std::wstring PortList() const override { return store.m_portList; }
  bool FiltersEnabled() const override { return filtersEnabled; }
  // Records whose major function and control code have no request kind get nullptr. flagLookups
  // counts every call, including those that return nullptr.
  std::uint8_t* GetRecordFilterFlag(const IrpRecord& r) override {
    std::optional<int> index = TypeFlagIndex(r.majorFunction, r.ioControlCode, r.completed);
    ++flagLookups;
    return index ? &typeFlags[*index] : nullptr;
  }
  // Requests take slots 0 to 127 and responses the slots 128 higher, so code 3 as a response maps
  // to slot 131. Codes of 128 and above have no flag.
  std::uint8_t* GetModbusFilterFlag(std::uint8_t code, bool response) override {
    return code < 128 ? &modbusFlags[code + (response ? 128 : 0)] : nullptr;
  }
  // Returns whichever of the two tables holds the address of `flag`, or an empty span for any
  // other pointer.
  std::span<std::uint8_t> GetFilterTable(const std::uint8_t* flag) override {
    if (flag >= typeFlags.data() && flag < typeFlags.data() + typeFlags.size()) return typeFlags;
    if (flag >= modbusFlags.data() && flag < modbusFlags.data() + modbusFlags.size()) return modbusFlags;
    return {};
  }
  // A record is hidden only when filters are on, hiddenPort is set, and the record's port equals
  // it.
  bool PassesPortFilter(const IrpRecord& r) const override {
    return !filtersEnabled || hiddenPort.empty() || r.port != hiddenPort;
  }
  // Every view is cleared before any view replays. Once one replay fails, the later views are
  // neither replayed nor told, and the call returns false.
  bool RefilterViews(std::uint8_t mask) override {
    // As the session's document: a refill waits for what keeps it busy.
    if (busy > 0) return false;
    ++refilters;
    ++busy;
    bool ok = true;
    for (ViewOperations* v : views) v->OnEditClear();
    const auto snapshot = store.Snapshot();
    for (ViewOperations* v : views) {
      if (ok) ok = v->ReplayRecords(snapshot);
    }
    --busy;
    return ok;
  }
  bool HasWaitingRecord(const PortName& port) const override { return waitingPorts.count(port.str()) > 0; }
  // Each view answers only if the bit numbered by its kind is set in the mask, so a view of kind 2
  // needs bit 0x04.
  void SyncSelection(std::uint32_t number, std::uint8_t mask) override {
    synced.push_back({number, mask});
    for (ViewOperations* v : views) {
      if (mask & (1 << static_cast<int>(v->GetViewKind()))) v->SelectRecord(number);
    }
  }
  void SetModifiedFlag(bool m) override { modified = m; }
  void UpdateStatusBar() override { ++statusUpdates; }
  FindOptions& GetFindOptions() override { return find; }

  // One drain tick: trim, then store and hand over each record.
  void Drain(const std::vector<IrpRecordPtr>& records) {
    // Trimming comes first so that views drop their old rows before this tick's records arrive, in
    // the same order a view's own TrimTo expects.
    for (ViewOperations* v : views) v->TrimTo(store.FirstNumber());
    for (const auto& r : records) {
      // The views get the pointer that the store returns, not the one the test passed in.
      IrpRecordPtr stored = store.Add(r);
      for (ViewOperations* v : views) v->AddRecord(stored);
    }
    // Each view ends its drain batch only after all records of the tick have been handed over.
    for (ViewOperations* v : views) v->EndDrain();
  }

  IrpStore store;
  std::array<std::uint8_t, kTypeFlagCount> typeFlags{};
  std::array<std::uint8_t, 256> modbusFlags{};
  bool filtersEnabled = true;
  std::wstring hiddenPort;
  // Ports with a captured record not yet drained.
  std::set<std::wstring> waitingPorts;
  int busy = 0;
  int busyRaised = 0;
  int refilters = 0;
  int flagLookups = 0;
  int statusUpdates = 0;
  bool modified = false;
  FindOptions find;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> synced;
  std::vector<ViewOperations*> views;
};

// Every request from a view is logged in a public field, and the answers to the dialogs come from
// fields a test sets beforehand.
class TestShell : public ViewShell {
 public:
  void StatusText(const std::wstring& text) override { statusTexts.push_back(text); }
  void StatusProgress(int percent, const std::wstring& text) override {
    progress.push_back(percent);
    progressTexts.push_back(text);
  }
  // With quitAfter = 3, pumps 1 and 2 return true and pump 3 returns false. onPump runs before
  // that answer, so a test can act in the middle of a loop.
  bool PumpMessages() override {
    ++pumps;
    if (onPump) onPump(pumps);
    return !quitAfter || pumps < quitAfter;
  }
  void SetClipboardText(const std::wstring& text) override { clipboard = text; }
  void MessageBox(const std::wstring& text, const std::wstring& caption) override {
    boxes.push_back(text + L"|" + caption);
  }
  void ShowFileError(const FileError& error) override { fileErrors.push_back(error.Text()); }
  // An empty exportPath acts as a cancelled dialog and leaves config untouched. In both cases the
  // filter is kept in lastFilter.
  bool ChooseExportFile(ExportConfig& config, const std::wstring& filter) override {
    lastFilter = filter;
    if (exportPath.empty()) return false;
    config.path = exportPath;
    config.writerType = exportType;
    return true;
  }
  // An empty redirectTarget acts as a cancelled dialog and leaves target as it was.
  bool EditRedirectTarget(RedirectTarget& target, const std::wstring& filter) override {
    lastFilter = filter;
    if (!redirectTarget) return false;
    target = *redirectTarget;
    return true;
  }
  // With no findAnswer the dialog counts as cancelled, and the options stay as they were.
  bool RunFindDialog(FindOptions& options) override {
    if (!findAnswer) return false;
    options = *findAnswer;
    return true;
  }
  void SendViewCommand(int id) override { commands.push_back(id); }
  std::optional<std::vector<std::uint8_t>> GetFramePlacement() override { return placement; }
  void SetFramePlacement(const std::vector<std::uint8_t>& p) override { applied = p; }
  void SetFrameTitle(const std::wstring& title) override { titles.push_back(title); }

  std::vector<std::wstring> titles;
  std::vector<std::wstring> statusTexts;
  std::vector<int> progress;
  std::vector<std::wstring> progressTexts;
  int pumps = 0;
  int quitAfter = 0;  // PumpMessages says "quit" from this pump on (0: never)
  std::function<void(int)> onPump;
  std::wstring clipboard;
  std::vector<std::wstring> boxes;
  std::vector<std::wstring> fileErrors;
  std::wstring lastFilter;
  std::wstring exportPath;
  int exportType = 0;
  std::optional<RedirectTarget> redirectTarget;
  std::optional<FindOptions> findAnswer;
  std::vector<int> commands;
  std::optional<std::vector<std::uint8_t>> placement;
  std::optional<std::vector<std::uint8_t>> applied;
};

// A virtual list in memory with the selection rules of a real one.
class TestList : public ListControl {
 public:
  int GetItemCount() const override { return count; }
  // Selected rows past the new end are dropped, so a selection of {1, 4} becomes {1} after
  // SetItemCount(3). The mark is left as it was.
  void SetItemCount(int c) override {
    count = c;
    for (auto it = selected.begin(); it != selected.end();) it = *it >= c ? selected.erase(it) : std::next(it);
  }
  int GetSelectionMark() const override { return mark; }
  // Does nothing, so the rows stay as SetItemCount left them and the view's own row numbering is
  // all that changes.
  void DropFrontRows(int /*count*/) override {}
  std::vector<int> GetSelectedRows() const override { return {selected.begin(), selected.end()}; }
  void SetSelection(const std::vector<int>& rows, int m) override {
    selected = {rows.begin(), rows.end()};
    mark = m;
  }
  // Replaces the whole selection with this one row and moves both the mark and the shown row to
  // it.
  void SelectRow(int row) override {
    selected = {row};
    mark = row;
    shownRow = row;
    if (onSelect) onSelect(row);
  }
  // Adds every row below count to the selection and leaves the mark where it was.
  void SelectAll() override {
    for (int i = 0; i < count; ++i) selected.insert(i);
  }
  // New columns clear the count, the selection and the mark.
  void SetColumns(const std::vector<ListColumn>& c) override {
    columns = c;
    count = 0;
    selected.clear();
    mark = -1;
  }
  void FitColumn(int position) override { fitted.push_back(position); }

  int count = 0;
  int mark = -1;
  int shownRow = -1;
  std::set<int> selected;
  std::vector<ListColumn> columns;
  std::vector<int> fitted;
  std::function<void(int)> onSelect;
};

// Builds a record from the given fields, with the data moved in and the time fixed at kStart.
inline IrpRecordPtr Record(std::uint32_t major, bool completed, std::vector<std::uint8_t> data = {},
                           std::uint64_t irpId = 0, std::uint32_t status = 0, std::wstring port = L"COM1",
                           std::uint32_t ioctl = 0) {
  IrpRecordPtr r = MakeIrpRecord();
  r->majorFunction = major;
  r->completed = completed;
  r->data = std::move(data);
  r->irpId = irpId;
  r->status = status;
  r->port = std::move(port);
  r->ioControlCode = ioctl;
  r->time = kStart;
  return r;
}

// A completed read of `text`; each gets its own IrpId.
inline IrpRecordPtr Read(const std::string& text, std::uint64_t irpId = 0) {
  return Record(kvproto::kMajorRead, true, std::vector<std::uint8_t>(text.begin(), text.end()), irpId);
}

// Pins the settings the views read for one test and a hive of its own.
class SettingsScope {
 public:
  // The current settings and code page are copied before anything changes, so the destructor can
  // put them back. The hive goes into a fresh temporary directory.
  SettingsScope() : m_saved(GetSettings()), m_codePage(ansi::CodePage()) {
    ansi::SetCodePage("UTF-8");
    char pattern[] = "/tmp/kestrova-views-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_dir = pattern;
    registry::SetHiveFile(win::HKEY_CURRENT_USER, m_dir / "HKCU.reg");
    GetSettings().DateTimeFormat = 2;
    GetSettings().DataFormat = 16;
  }
  // The settings, the code page and the hive are put back in the reverse of the order they were
  // set. Removal errors go into `ec` so that they never throw from the destructor.
  ~SettingsScope() {
    GetSettings() = m_saved;
    ansi::SetCodePage(m_codePage);
    registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::filesystem::path& Dir() const { return m_dir; }

 private:
  AppSettings m_saved;
  std::string m_codePage;
  std::filesystem::path m_dir;
};

}  // namespace view_testing
