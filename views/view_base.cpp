// The view base: the record path, trimming, the replay and export loop, export
// and redirect commands, the filter commands and Find next.
#include "views/view_base.h"

#include <algorithm>

#include "app/registry_helper.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"

namespace {

// Registry key under HKEY_CURRENT_USER where SaveWindowPlacement and LoadWindowPlacement keep each
// view's placement, named by GetPlacementValueName.
constexpr const wchar_t* kLayoutKey = L"Software\\Norvane\\Kestrova\\Layout";
using kvproto::kStatusSuccess;
using kvproto::kStatusTimeout;

}  // namespace

// Completed records take the upper half of the flag table: a completed record of kind k gets index
// k + kRequestKindCount. Requests with no kind get no index.
std::optional<int> TypeFlagIndex(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed) {
  const std::optional<int> kind = GetRequestKind(majorFunction, ioControlCode);
  if (!kind) return std::nullopt;
  return *kind + (completed ? kRequestKindCount : 0);
}

// The redirect channel gets two callbacks bound to this view: one opens the output writer and one
// writes the header.
CKvxView::CKvxView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock)
    : m_redirect(RedirectChannel::Output{[this](const ExportConfig& config, std::optional<FileError>* error) {
                                           return OpenOutputWriter(config, error);
                                         },
                                         [this](writer::Interface& w) { WriteRedirectHeader(w); }},
                 std::move(clock)),
      m_document(document),
      m_shell(shell) {}

CKvxView::~CKvxView() {
  // The redirect file gets its closing text while this view's parts still exist.
  m_redirect.Stop();
}

// --- record path ---------------------------------------------------------

void CKvxView::AddRecord(const IrpRecordPtr& record) {
  // m_previous moves only past records that pass the filter, so time differences are taken between
  // the records this view shows.
  if (!record || !PassesFilter(*record)) return;
  ShowRecord(record, m_previous);
  RedirectRecord(record, m_previous);
  m_previous = record;
}

// Only completed records whose status is success or timeout get through.
bool CKvxView::PassesFilter(const IrpRecord& record) {
  return record.completed && (record.status == kStatusSuccess || record.status == kStatusTimeout);
}

bool CKvxView::PassesDocumentFilters(const IrpRecord& record) const {
  ViewDocument& doc = Document();
  if (!doc.FiltersEnabled()) return true;
  // Records without a type index skip the flag check but still go through the port filter, and so
  // does a record whose flag is nullptr.
  if (TypeFlagIndex(record.majorFunction, record.ioControlCode, record.completed)) {
    const std::uint8_t* flag = doc.GetRecordFilterFlag(record);
    if (flag != nullptr && *flag == 0) return false;
  }
  return doc.PassesPortFilter(record);
}

void CKvxView::ShowRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  DisplayRecord(record, previous);
  m_rowsChanged = true;
}

void CKvxView::RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  if (!m_redirect.IsRedirecting()) return;
  ReportFileError(
      m_redirect.RedirectRecord([&](writer::Interface& w) { WriteRedirected(w, *record, previous.get()); }));
}

void CKvxView::WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  Render(writer, record, previous);
}

void CKvxView::WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  Render(writer, record, previous);
}

// UpdateRows drops the rows older than firstNumber before a new redirect batch begins, and
// m_rowsChanged is cleared for the records of this tick.
void CKvxView::TrimTo(std::uint32_t firstNumber) {
  // A tick whose EndDrain never came still hands its redirected bytes over now
  // (no drain-end work: the records of this tick are still to come).
  if (m_inDrainBatch) {
    m_inDrainBatch = false;
    ReportFileError(m_redirect.EndBatch());
  }
  UpdateRows(firstNumber);
  m_rowsChanged = false;
  m_redirect.BeginBatch();
  m_inDrainBatch = true;
}

// Does nothing unless TrimTo opened a batch, so a second EndDrain does not end the batch twice.
void CKvxView::EndDrain() {
  if (!m_inDrainBatch) return;
  OnDrainEnd();
  m_inDrainBatch = false;
  ReportFileError(m_redirect.EndBatch());
}

// While busy the clear is ignored. Otherwise m_previous is reset, so the next record shown has no
// previous record to be measured against.
void CKvxView::OnEditClear() {
  if (IsBusy()) return;
  m_previous.reset();
  ClearContents();
}

// --- replay and export ---------------------------------------------------

bool CKvxView::ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) {
  // A replay started from inside this view's own loop would feed rows the
  // running loop still walks; it counts as cancelled.
  if (IsBusy()) return false;
  // The view's title is put in place of the "%s" in the progress text.
  std::wstring text = res::text::kApplyingFilters;
  text.replace(text.find(L"%s"), 2, GetTitle());
  std::weak_ptr<int> alive = m_lifetime;
  const bool completed = FeedRecords(text, snapshot, m_previous,
                                     [this](const IrpRecordPtr& r, const IrpRecordPtr& p) { ShowRecord(r, p); });
  // If the view went away while messages were pumped, nothing of it is touched again and the
  // replay counts as not done.
  if (alive.expired()) return false;
  if (!completed) return false;
  // After a full replay the rows are updated from the very first record number.
  UpdateRows(0);
  m_rowsChanged = false;
  return true;
}

bool CKvxView::FeedRecords(const std::wstring& progressText, const std::vector<IrpRecordPtr>& snapshot,
                           IrpRecordPtr& previousHolder, const RecordFunction& recordFunction) {
  // Kept outside the view: the document outlives its views, and a view that
  // went away while messages were dispatched must not be touched again.
  ViewDocument& document = m_document;
  std::weak_ptr<int> alive = m_lifetime;
  document.BeginBusy();
  ++m_busy;

  // The caller's holder is reset, so the first record passing the filter is measured against
  // nothing.
  previousHolder.reset();
  int lastPercent = -1;
  const std::size_t n = snapshot.size();
  for (std::size_t i = 0; i < n; ++i) {
    const IrpRecordPtr& record = snapshot[i];
    if (record && PassesFilter(*record)) {
      recordFunction(record, previousHolder);
      previousHolder = record;
    }
    // The progress is counted over all records, not just those passing the filter. With n = 200, i
    // = 1 gives 0 and i = 2 gives 1, and 100 is never reached inside the loop. An empty snapshot
    // skips the loop, so there is never a division by zero.
    const int percent = static_cast<int>(static_cast<std::uint64_t>(i) * 100 / n);
    if (percent != lastPercent) {
      m_shell.StatusProgress(percent, progressText);
      lastPercent = percent;
    }
    // Messages are pumped once per record, so the user can cancel, or close the view, in the
    // middle of the loop.
    const bool goOn = m_shell.PumpMessages();
    if (alive.expired()) {
      document.EndBusy();
      return false;
    }
    // A quit from the pump cancels the loop. The busy counts are lowered, but the status bar is
    // not updated.
    if (!goOn) {
      --m_busy;
      document.EndBusy();
      return false;
    }
  }
  --m_busy;
  document.EndBusy();
  // The status bar is updated only after every record has been fed.
  document.UpdateStatusBar();
  return true;
}

HtmlFrame CKvxView::MakeHtmlFrame() const {
  return HtmlFrame{m_document.PortList(), GetHtmlStyles(), GetHtmlPrologue(), GetHtmlEpilogue()};
}

std::unique_ptr<FileWriter> CKvxView::CreateWriter(const ExportConfig& config, const std::wstring& closingText) {
  return ::CreateWriter(config, closingText);
}

// The writer gets the document's port list and this view's HTML parts, and it is created through
// the CreateWriter member.
std::unique_ptr<FileWriter> CKvxView::OpenOutputWriter(const ExportConfig& config, std::optional<FileError>* error) {
  return CreateOutputWriter(
      config, MakeHtmlFrame(),
      [this](const ExportConfig& c, const std::wstring& closing) { return CreateWriter(c, closing); }, error);
}

void CKvxView::ReportFileError(const std::optional<FileError>& error) {
  if (error) m_shell.ShowFileError(*error);
}

void CKvxView::OnExport() {
  RunExport(m_export, [this](writer::Interface& w, const IrpRecord& r, const IrpRecord* p) { WriteExported(w, r, p); });
}

void CKvxView::RunExport(
    ExportConfig& config,
    const std::function<void(writer::Interface&, const IrpRecord&, const IrpRecord*)>& recordFunction) {
  // Nothing is opened or written unless session commands are enabled and the user picked a file.
  if (!SessionCommandsEnabled()) return;
  if (!m_shell.ChooseExportFile(config, GetExportFilter())) return;
  std::optional<FileError> error;
  std::unique_ptr<FileWriter> writer = OpenOutputWriter(config, &error);
  if (!writer) {
    ReportFileError(error);
    return;
  }
  // The header goes out before the first record.
  WriteExportHeader(*writer);

  const std::vector<IrpRecordPtr> snapshot = m_document.Snapshot();
  // The export keeps its own previous record, so it never moves the view's m_previous.
  IrpRecordPtr previous;
  std::weak_ptr<int> alive = m_lifetime;
  FeedRecords(res::text::kExporting, snapshot, previous,
              [&](const IrpRecordPtr& r, const IrpRecordPtr& p) { recordFunction(*writer, *r, p.get()); });
  // Closed also when the replay was cancelled, with the closing text.
  std::optional<FileError> closeError = writer->Close();
  writer.reset();
  // A close error is shown only if the view still exists.
  if (!alive.expired()) ReportFileError(closeError);
}

void CKvxView::OnRedirect() {
  if (IsBusy()) return;
  if (m_redirect.IsRedirecting()) {
    ReportFileError(m_redirect.Stop());
    return;
  }
  // The dialog edits a copy, so cancelling it leaves the current target untouched.
  RedirectTarget target = m_redirect.m_redirect.target;
  if (!m_shell.EditRedirectTarget(target, GetExportFilter())) return;
  ReportFileError(m_redirect.ApplyRedirectTarget(target));
}

void CKvxView::ApplyRedirectTarget(const RedirectTarget& target) {
  if (IsBusy()) return;
  ReportFileError(m_redirect.ApplyRedirectTarget(target));
}

std::wstring CKvxView::GetExportFilter() const { return res::text::kExportFilter; }

int CKvxView::GetContextMenuId() const { return res::IDR_VIEW_CONTEXT; }

// The command id is offset by the view's kind. Minimizing is allowed while busy, but closing is
// not.
void CKvxView::MinimizeView() { m_shell.SendViewCommand(res::ID_VIEW_MINIMIZE + GetViewKind()); }

void CKvxView::CloseView() {
  if (IsBusy()) return;
  m_shell.SendViewCommand(res::ID_VIEW_CLOSE + GetViewKind());
}

// --- filter commands -----------------------------------------------------

void CKvxView::OnFilterThisEntry() {
  if (!SessionCommandsEnabled()) return;
  // Both filter commands act only on the flag of the selected record, and they do nothing when
  // there is none.
  std::uint8_t* flag = GetSelectedFilterFlag();
  if (flag == nullptr) return;
  *flag = 0;
  // Every view is refiltered (mask 0xFF), not only this one.
  m_document.RefilterViews(0xFF);
}

void CKvxView::OnFilterOnlyThis() {
  if (!SessionCommandsEnabled()) return;
  std::uint8_t* flag = GetSelectedFilterFlag();
  if (flag == nullptr) return;
  std::span<std::uint8_t> table = m_document.GetFilterTable(flag);
  // A flag outside the document's tables is not one of ours to change.
  if (table.empty() || flag < table.data() || flag >= table.data() + table.size()) return;
  // Every flag of that table is cleared and then only the selected one is set, so only the
  // selected kind stays visible.
  std::fill(table.begin(), table.end(), std::uint8_t{0});
  *flag = 1;
  m_document.RefilterViews(0xFF);
}

// --- find ----------------------------------------------------------------

void CKvxView::OnEditFind() {
  if (IsBusy()) return;
  if (m_shell.RunFindDialog(m_document.GetFindOptions())) OnEditFindNext();
}

void CKvxView::OnEditFindNext() {
  if (IsBusy()) return;
  // m_findWrapped is cleared before each search so that the "wrapped" note reflects this search
  // only.
  m_findWrapped = false;
  m_shell.StatusText(res::text::kSearching);
  if (!FindNext(m_document.GetFindOptions())) {
    m_shell.StatusText(res::text::kNotFound);
    m_shell.MessageBox(res::text::kTextNotFound, res::text::kApplicationName);
    return;
  }
  std::wstring found = res::text::kFound;
  if (m_findWrapped) found += res::text::kWrapped;
  m_shell.StatusText(found);
}

// --- window placement ----------------------------------------------------

void CKvxView::SaveWindowPlacement() {
  const std::wstring name = GetPlacementValueName();
  // Views with no placement name neither save nor load one.
  if (name.empty()) return;
  std::optional<std::vector<std::uint8_t>> placement = m_shell.GetFramePlacement();
  if (!placement) return;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    key.SetBinary(name, placement->data(), placement->size());
  } catch (const CRegistryException&) {
    // A layout that cannot be kept is only a layout: the view opens as new next time.
  }
}

void CKvxView::LoadWindowPlacement() {
  const std::wstring name = GetPlacementValueName();
  if (name.empty()) return;
  std::vector<std::uint8_t> placement;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    placement = key.GetBinary(name);
  } catch (const CRegistryException&) {
    return;
  }
  // Empty stored data is not applied, so the frame keeps its default placement.
  if (!placement.empty()) m_shell.SetFramePlacement(placement);
}
