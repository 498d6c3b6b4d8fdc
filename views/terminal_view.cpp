// The terminal view: record texts, the text model's upkeep, selection, find,
// and the raw-data export and redirect.
#include "views/terminal_view.h"

#include <algorithm>

#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "platform/text.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "views/writer.h"

namespace {

using kvproto::kMajorRead;
using kvproto::kMajorWrite;
using kvproto::kStatusSuccess;
using kvproto::kStatusTimeout;

// The view mask of every view but the terminal.
constexpr std::uint8_t kOtherViews = static_cast<std::uint8_t>(0xFF & ~(1u << kTerminalViewKind));

// Port names come from session files: a control character or a lone surrogate
// in one would make the control count other characters than the model does.
std::wstring DisplayPortName(std::wstring_view port) {
  std::wstring name = text::ForDisplay(port);
  for (wchar_t& c : name) {
    if (static_cast<std::uint32_t>(c) < 32) c = L'.';
  }
  return name;
}

int DataLength(const IrpRecord& record) {
  return static_cast<int>(std::min<std::size_t>(record.data.size(), INT32_MAX));
}

}  // namespace

CKvxTerminalView::CKvxTerminalView(ViewDocument& document, ViewShell& shell, const RedirectChannel::Clock& clock)
    : CKvxView(document, shell, clock),
      m_rawRedirect(RedirectChannel::Output{[this](const ExportConfig& config, std::optional<FileError>* error) {
                                              return OpenOutputWriter(config, error);
                                            },
                                            [this](writer::Interface& w) { WriteRedirectHeader(w); }},
                    clock) {}

CKvxTerminalView::~CKvxTerminalView() {
  // The raw file gets what it holds back and its closing text while the view
  // still exists; there is no one left to tell of a failure.
  m_rawRedirect.Stop();
}

std::wstring CKvxTerminalView::GetTitle() const { return res::text::kTerminalViewTitle; }

int CKvxTerminalView::GetContextMenuId() const { return res::IDR_TERMINAL_CONTEXT; }

void CKvxTerminalView::Reconfigure() {
  const std::int32_t count = GetSettings().CountLine;
  m_text.SetCapacity(count > 0 ? static_cast<std::size_t>(count) : 0);
  m_textChanged = true;
}

bool CKvxTerminalView::PassesFilter(const IrpRecord& record) {
  if (!record.completed || (record.status != kStatusSuccess && record.status != kStatusTimeout)) return false;
  if (record.majorFunction != kMajorRead && record.majorFunction != kMajorWrite) return false;
  ViewDocument& doc = Document();
  if (!doc.FiltersEnabled()) return true;
  const std::uint8_t* flag = doc.GetRecordFilterFlag(record);
  if (flag == nullptr || *flag == 0) return false;
  return doc.PassesPortFilter(record);
}

// --- texts -----------------------------------------------------------------

std::wstring CKvxTerminalView::PortOf(const IrpRecord& record) const {
  if (!record.port.empty()) return record.port;
  return Document().PortList();
}

bool CKvxTerminalView::SamePort(const IrpRecord& record, const IrpRecord* previous) const {
  if (previous == nullptr) return PortOf(record).empty();
  // Port names are interned: two given names compare by identity.
  if (!record.port.empty() && !previous->port.empty()) return record.port == previous->port;
  return PortOf(record) == PortOf(*previous);
}

std::wstring CKvxTerminalView::PortLine(const IrpRecord& record, const IrpRecord* previous,
                                        std::wstring_view lineBreak) const {
  if (!GetSettings().TermShowPort || SamePort(record, previous)) return {};
  std::wstring line;
  if (previous != nullptr && !PortOf(*previous).empty()) line.append(lineBreak);
  line += PortOf(record);
  line += L": ";
  return line;
}

std::wstring CKvxTerminalView::RecordText(const IrpRecord& record, const IrpRecord* previous,
                                          std::wstring_view separator) const {
  std::wstring text = PortLine(record, previous, L"\r\n");
  if (separator.empty()) {
    text += ansi::FromAnsi(record.data.data(), record.data.size());
  } else {
    text += TextToDisplayLine(record.data.data(), DataLength(record), separator);
  }
  return text;
}

void CKvxTerminalView::WritePortLine(writer::Interface& writer, const IrpRecord& record,
                                     const IrpRecord* previous) const {
  if (!GetSettings().TermShowPort || SamePort(record, previous)) return;
  if (previous != nullptr && !PortOf(*previous).empty()) writer.Write(L"\r\n");
  // The name is outside text: a text file shows its control characters as '.'.
  writer.WriteText(PortOf(record));
  writer.Write(L": ");
}

void CKvxTerminalView::RenderTerminalRecord(writer::Interface& writer, const IrpRecord& record,
                                            const IrpRecord* previous, std::wstring_view separator) {
  writer.BeginFont(record.majorFunction == kMajorWrite ? TerminalWriteStyle : TerminalReadStyle);
  WritePortLine(writer, record, previous);
  const std::wstring body = separator.empty() ? ansi::FromAnsi(record.data.data(), record.data.size())
                                              : TextToDisplayLine(record.data.data(), DataLength(record), separator);
  // The body's characters below 32 are the line breaks made from the data (or,
  // without a separator, the data's own): the view's text, not a field to escape.
  std::size_t start = 0;
  while (start < body.size()) {
    const bool control = static_cast<std::uint32_t>(body[start]) < 32;
    std::size_t end = start + 1;
    while (end < body.size() && (static_cast<std::uint32_t>(body[end]) < 32) == control) ++end;
    const std::wstring_view run(body.data() + start, end - start);
    if (control) {
      writer.Write(run);
    } else {
      writer.WriteText(run);
    }
    start = end;
  }
  writer.EndFont();
}

void CKvxTerminalView::WriteRawRecord(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  writer.BeginFont(record.majorFunction == kMajorWrite ? TerminalWriteStyle : TerminalReadStyle);
  WritePortLine(writer, record, previous);
  writer.WriteRawData(std::span<const std::uint8_t>(record.data.data(), record.data.size()));
  writer.EndFont();
}

void CKvxTerminalView::Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  RenderTerminalRecord(writer, record, previous, L"\r");
}

void CKvxTerminalView::WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  RenderTerminalRecord(writer, record, previous, L"\r\n");
}

void CKvxTerminalView::WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  RenderTerminalRecord(writer, record, previous, L"\r\n");
}

std::vector<std::wstring> CKvxTerminalView::GetHtmlStyles() const {
  const AppSettings& s = GetSettings();
  return {HtmlColorDeclaration(L"color", s.clTerminalRead), HtmlColorDeclaration(L"color", s.clTerminalWrite)};
}

// --- the text --------------------------------------------------------------

void CKvxTerminalView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  const IrpRecord& r = *record;
  if (GetSettings().TermShowPort && !SamePort(r, previous.get())) {
    std::wstring line = previous && !PortOf(*previous).empty() ? std::wstring(L"\n") : std::wstring();
    line += DisplayPortName(PortOf(r));
    line += L": ";
    m_text.Append(r.number, TerminalPieceKind::Port, line);
  }
  m_text.Append(r.number, r.majorFunction == kMajorWrite ? TerminalPieceKind::Write : TerminalPieceKind::Read,
                TextToDisplayLine(r.data.data(), DataLength(r), L"\n"));
  m_textChanged = true;
}

void CKvxTerminalView::ClearContents() {
  m_text.Clear();
  m_textChanged = true;
  SyncControl();
}

void CKvxTerminalView::UpdateRows(std::uint32_t firstNumber) {
  // A new tick: what the last one wrote to the raw file reaches it now, if its
  // end did not come.
  EndRawBatch();
  if (m_text.Empty()) return;
  const std::uint64_t before = m_text.Length();
  m_text.TrimBelow(firstNumber);
  if (m_text.Length() != before) m_textChanged = true;
}

bool CKvxTerminalView::ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) {
  const bool completed = CKvxView::ReplayRecords(snapshot);
  // Not when the view went away in the replay: nothing of it may be touched then.
  if (completed) SyncControl();
  return completed;
}

void CKvxTerminalView::SyncControl() {
  if (!m_textChanged) return;
  m_textChanged = false;
  if (m_control != nullptr) m_control->SyncText();
}

// --- selection and copy ----------------------------------------------------

void CKvxTerminalView::SelectRecord(std::uint32_t number) {
  const std::optional<TerminalRange> range = m_text.RecordRange(number);
  if (!range || m_control == nullptr) return;
  SyncControl();
  m_control->SetSelection(*range);
}

void CKvxTerminalView::OnSelChange() {
  if (!GetSettings().SyncSelection || m_control == nullptr || m_text.Empty()) return;
  SyncControl();
  const TerminalRange selection = m_control->GetSelection();
  if (selection.from != selection.to || selection.from >= m_text.Length()) return;
  const std::optional<std::size_t> piece = m_text.PieceAt(selection.from);
  if (!piece) return;
  Document().SyncSelection(m_text.Piece(*piece).number, kOtherViews);
}

namespace {

// Clipboard text has the program's CR LF line ends.
std::wstring ClipboardText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (wchar_t c : text) {
    if (c == L'\n') out.push_back(L'\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

void CKvxTerminalView::CopySelection() {
  if (m_control == nullptr) return;
  SyncControl();
  const TerminalRange selection = m_control->GetSelection();
  if (selection.from == selection.to) return;
  Shell().SetClipboardText(ClipboardText(m_text.Text(selection)));
}

void CKvxTerminalView::CopyAll() {
  // The whole model, not only what the control mirrors; the selection stays.
  Shell().SetClipboardText(ClipboardText(m_text.Text()));
}

bool CKvxTerminalView::CanCopy() const {
  if (m_control == nullptr) return false;
  const TerminalRange selection = m_control->GetSelection();
  return selection.from != selection.to;
}

std::uint8_t* CKvxTerminalView::GetSelectedFilterFlag() {
  if (m_control == nullptr || m_text.Empty()) return nullptr;
  SyncControl();
  // The pieces under the selection (under the caret when it is empty) decide:
  // reads or writes alone name their flag; port lines or a mix name none.
  const TerminalRange selection = m_control->GetSelection();
  const std::uint64_t last = selection.to > selection.from ? selection.to - 1 : selection.from;
  const std::optional<std::size_t> first = m_text.PieceAt(std::min(selection.from, m_text.Length() - 1));
  if (!first) return nullptr;
  std::optional<TerminalPieceKind> kind;
  for (std::size_t i = *first; i < m_text.PieceCount(); ++i) {
    const TerminalPiece& piece = m_text.Piece(i);
    if (piece.start - m_text.FirstOffset() > last) break;
    if (piece.length == 0 && i != *first) continue;
    if (kind && *kind != piece.kind) return nullptr;
    kind = piece.kind;
  }
  if (!kind || *kind == TerminalPieceKind::Port) return nullptr;
  IrpRecord probe;
  probe.majorFunction = *kind == TerminalPieceKind::Write ? kMajorWrite : kMajorRead;
  probe.completed = true;
  return Document().GetRecordFilterFlag(probe);
}

// --- find ------------------------------------------------------------------

bool CKvxTerminalView::FindNext(const FindOptions& options) {
  if (m_control == nullptr) return false;
  SyncControl();
  // Only what the control holds: a match in text it let go could not be shown
  // or selected.
  const TerminalRange shown = m_control->ShownRange();
  const TerminalRange selection = m_control->GetSelection();
  std::optional<TerminalRange> match;
  if (!options.searchUp) {
    match = m_text.Find(options.text, options, selection.from + (selection.to != selection.from ? 1 : 0), shown);
    if (!match) {
      m_findWrapped = true;
      match = m_text.Find(options.text, options, shown.from, shown);
    }
  } else {
    match = m_text.Find(options.text, options, selection.from, shown);
    if (!match) {
      m_findWrapped = true;
      match = m_text.Find(options.text, options, shown.to, shown);
    }
  }
  if (!match) return false;
  m_control->SetSelection(*match);
  return true;
}

// --- redirect and raw data -------------------------------------------------

void CKvxTerminalView::RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  CKvxView::RedirectRecord(record, previous);
  if (!m_rawRedirect.IsRedirecting()) return;
  // The records of a tick reach the raw file together, at the tick's end.
  if (!m_rawBatch) {
    m_rawRedirect.BeginBatch();
    m_rawBatch = true;
  }
  ReportFileError(
      m_rawRedirect.RedirectRecord([&](writer::Interface& w) { WriteRawRecord(w, *record, previous.get()); }));
}

void CKvxTerminalView::OnExportRawData() {
  RunExport(m_rawExport,
            [this](writer::Interface& w, const IrpRecord& r, const IrpRecord* p) { WriteRawRecord(w, r, p); });
}

void CKvxTerminalView::EndRawBatch() {
  if (!m_rawBatch) return;
  m_rawBatch = false;
  ReportFileError(m_rawRedirect.EndBatch());
}

void CKvxTerminalView::OnDrainEnd() {
  EndRawBatch();
  SyncControl();
}

void CKvxTerminalView::OnRedirectRawData() {
  if (IsBusy()) return;
  EndRawBatch();
  if (m_rawRedirect.IsRedirecting()) {
    ReportFileError(m_rawRedirect.Stop());
    return;
  }
  RedirectTarget target = m_rawRedirect.m_redirect.target;
  if (!Shell().EditRedirectTarget(target, GetExportFilter())) return;
  ReportFileError(m_rawRedirect.ApplyRedirectTarget(target));
}
