// The table view: its rows, cells, colours, comments, pairing and files.
#include "views/table_view.h"

#include <algorithm>

#include "app/names.h"
#include "app/settings.h"
#include "platform/text.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "views/ioctl_decoder.h"
#include "views/line_view.h"

// Indexed by column number, the same numbers RenderCell switches on; each entry gives the title,
// the starting width and whether the column is left aligned.
const std::array<TableColumnInfo, kTableColumnCount> kTableColumns{{
    {L"#", 50, true},
    {L"Time", 60, false},
    {L"Function", 340, true},
    {L"Direction", 60, true},
    {L"Status", 100, true},
    {L"Data", 100, true},
    {L"Data (chars)", 100, true},
    {L"Data length", 60, true},
    {L"Req. length", 60, true},
    {L"Port", 100, true},
    {L"Comments", 200, true},
}};

// Redirected files use this list, so they carry every column whatever columns the user has chosen
// to show.
const ColumnList AllTableColumns{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

namespace {

using kvproto::kMajorCreate;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorWrite;
using kvproto::kStatusPending;
// Rows measured for the column widths when rows change: the newest, which a
// list that follows the newest row shows.
constexpr std::int64_t kMeasuredNewRows = 64;

// A class outside the cases below falls through to the colour of the Other class.
std::uint32_t TableColour(const AppSettings& s, RecordClass c) {
  switch (c) {
    case RecordClass::Other:
      return s.clTabMj;
    case RecordClass::IoctlGet:
      return s.clTabIoGet;
    case RecordClass::IoctlSet:
      return s.clTabIoSet;
    case RecordClass::IoctlOther:
      return s.clTabIo;
    case RecordClass::Read:
      return s.clTabRead;
    case RecordClass::Write:
      return s.clTabWrite;
  }
  return s.clTabMj;
}

}  // namespace

// -1 in either table means no column at that position, or no position for that column, until
// CreateControl fills them.
CKvxTableView::CKvxTableView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock)
    : CKvxListView(document, shell, std::move(clock)) {
  m_columnOrder.fill(-1);
  m_columnPosition.fill(-1);
}

std::wstring CKvxTableView::GetTitle() const { return res::text::kTableViewTitle; }

int CKvxTableView::GetContextMenuId() const { return res::IDR_TABLE_CONTEXT; }

bool CKvxTableView::PassesFilter(const IrpRecord& record) { return PassesDocumentFilters(record); }

// The row index is the size before the push, so the record's number maps to the row it is about to
// take.
void CKvxTableView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  MapRecord(record->number, static_cast<std::int64_t>(m_rows.size()));
  m_rows.push_back(TableRow{record, previous});
  // Only completed records that decode from their pair keep a pair entry; RowsPair looks the pair
  // up there.
  if (record->completed && DecodesFromPair(*record)) {
    // The store lets go of the link when it drops the request.
    IrpRecordPtr pair = ShownPair(*record);
    if (pair) m_rowPairs.push_back(RecordPair{record, std::move(pair)});
  }
}

IrpRecordPtr CKvxTableView::RowsPair(const IrpRecord& record) const { return FindPair(m_rowPairs, record); }

void CKvxTableView::RenderCell(writer::Interface& writer, int column, const IrpRecord& record,
                               const IrpRecord* previous, bool limitData) const {
  // On screen the data is capped at kListDataLimit bytes; otherwise the cap at INT32_MAX only
  // keeps the cast to int from overflowing.
  const int size = static_cast<int>(limitData ? std::min(record.data.size(), kListDataLimit)
                                              : std::min<std::size_t>(record.data.size(), INT32_MAX));
  switch (column) {
    case ColumnNumber:
      writer.WriteNumber(static_cast<std::int32_t>(record.number));
      break;
    case ColumnTime:
      WriteTimeColumn(writer, false, record, previous, Document().SessionStartTime());
      break;
    case ColumnFunction:
      writer.WriteFunction(record.majorFunction);
      if (record.majorFunction == kMajorDeviceControl) {
        writer.Write(L" (");
        writer.WriteIoctl(record.ioControlCode);
        writer.Write(L")");
      }
      break;
    case ColumnDirection:
      writer.WriteDirection(record.completed);
      break;
    // A completed record shows its own status, an uncompleted one with no pair shows pending, and
    // an uncompleted one that has a pair shows nothing here.
    case ColumnStatus:
      if (record.completed) {
        writer.WriteStatus(static_cast<std::int32_t>(record.status));
      } else if (!record.pair) {
        writer.WriteStatus(static_cast<std::int32_t>(kStatusPending));
      }
      break;
    case ColumnData:
      if (record.majorFunction != kMajorCreate) writer.WriteHex(record.data.data(), size);
      break;
    case ColumnChars:
      if (record.majorFunction != kMajorCreate) {
        writer.WriteChars(record.data.data(), size);
      } else {
        // The name of the process that opened the port, as UTF-16.
        writer.WriteText(text::FromUtf16Le(record.data.data(), record.data.size(), true));
      }
      break;
    case ColumnDataLength:
      if (record.majorFunction != kMajorCreate && !record.data.empty()) {
        writer.Write(std::to_wstring(record.data.size()));
      }
      break;
    // Only requests show a requested length, and a zero length is left blank.
    case ColumnRequestLength:
      if (!record.completed && record.requestedLength != 0) writer.Write(std::to_wstring(record.requestedLength));
      break;
    case ColumnPort:
      writer.WriteText(record.port);
      break;
    case ColumnComments:
      writer.WriteText(record.comment);
      break;
    default:
      break;
  }
}

// The row style is the record class, which indexes the styles of GetHtmlStyles; the guards close
// the cell and the row even when RenderCell leaves early.
void CKvxTableView::WriteTableRow(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous,
                                  bool limitData, const ColumnList& columns) const {
  writer.BeginRow(static_cast<int>(GetRecordClass(record.majorFunction, record.ioControlCode)));
  writer::EndRowGuard endRow(writer);
  for (std::int8_t column : columns) {
    // m_columnOrder ends in -1 entries past the last shown column; these are skipped.
    if (column < 0) continue;
    writer.BeginCell(0);
    writer::EndCellGuard endCell(writer);
    RenderCell(writer, column, record, previous, limitData);
  }
}

// Unlike WriteTableRow, this also skips numbers past the table, and it closes the row itself
// rather than with a guard.
void CKvxTableView::WriteTableHeader(writer::Interface& writer, const ColumnList& columns) {
  writer.BeginRow(kHeaderRowStyle);
  for (std::int8_t column : columns) {
    if (column < 0 || column >= kTableColumnCount) continue;
    writer.BeginHeaderCell();
    writer.Write(kTableColumns[column].title);
    writer.EndHeaderCell();
  }
  writer.EndRow();
}

// The screen form: the chosen columns with data cut to the list limit; export keeps the chosen
// columns with full data, and redirect uses all columns.
void CKvxTableView::Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  WriteTableRow(writer, record, previous, true, m_columnOrder);
}

void CKvxTableView::WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  WriteTableRow(writer, record, previous, false, m_columnOrder);
}

void CKvxTableView::WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  WriteTableRow(writer, record, previous, false, AllTableColumns);
}

void CKvxTableView::WriteExportHeader(writer::Interface& writer) { WriteTableHeader(writer, m_columnOrder); }

void CKvxTableView::WriteRedirectHeader(writer::Interface& writer) { WriteTableHeader(writer, AllTableColumns); }

std::wstring CKvxTableView::GetExportFilter() const { return res::text::kTableExportFilter; }

// Only CSV is created here; every other writer type comes from the list view.
std::unique_ptr<FileWriter> CKvxTableView::CreateWriter(const ExportConfig& config, const std::wstring& closingText) {
  if (config.writerType == WriterCsv) return std::make_unique<CsvWriter>(config.path, config.append);
  return CKvxListView::CreateWriter(config, closingText);
}

// One background style per record class, in class order, then one grey style after them.
std::vector<std::wstring> CKvxTableView::GetHtmlStyles() const {
  const AppSettings& s = GetSettings();
  std::vector<std::wstring> styles;
  for (int c = 0; c < RecordClassCount; ++c) {
    styles.push_back(HtmlColorDeclaration(L"background-color", TableColour(s, static_cast<RecordClass>(c))));
  }
  styles.push_back(L"background-color:#E5E5E5;");
  return styles;
}

// Shown columns are packed from position 0 in column order: with fields 0, 2 and 10 enabled, the
// order becomes [0, 2, 10, -1, ...] and the positions of columns 2 and 10 become 1 and 2; only the
// comments column is made editable.
bool CKvxTableView::CreateControl() {
  m_columnOrder.fill(-1);
  m_columnPosition.fill(-1);
  m_columnTextLength.fill(0);
  m_widthPending.reset();
  const AppSettings& s = GetSettings();
  std::vector<ListColumn> columns;
  int position = 0;
  for (int c = 0; c < kTableColumnCount; ++c) {
    if (s.TableField[c] == 0) continue;
    m_columnOrder[position] = c;
    m_columnPosition[c] = position;
    columns.push_back(
        ListColumn{kTableColumns[c].title, kTableColumns[c].width, kTableColumns[c].leftAligned, c == ColumnComments});
    ++position;
  }
  // The tables are rebuilt even when there is no list; only then is false returned.
  if (m_list == nullptr) return false;
  m_list->SetColumns(columns);
  return true;
}

// While the view is busy the columns stay as they are.
void CKvxTableView::Reconfigure() {
  if (IsBusy()) return;
  CreateControl();
}

// A pair entry whose record has lost its own pair link is passed on to KeepClearedPair before the
// entries are dropped.
void CKvxTableView::ClearContents() {
  CKvxListView::ClearContents();
  for (const RecordPair& entry : m_rowPairs) {
    if (!entry.record->pair) KeepClearedPair(entry.record, entry.pair);
  }
  m_rowPairs.clear();
  m_rows.clear();
}

// Rows outside the table give nullptr, which every caller below checks.
const ListRow* CKvxTableView::GetRow(std::int64_t row) const {
  if (row < 0 || row >= static_cast<std::int64_t>(m_rows.size())) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

// Both loops stop at the first record numbered at or above firstNumber, so they rely on rows and
// pairs being kept in ascending number order, as DisplayRecord appends them.
CKvxListView::TrimResult CKvxTableView::TrimRows(std::uint32_t firstNumber) {
  TrimResult result;
  while (!m_rows.empty() && m_rows.front().record->number < firstNumber) {
    m_rows.pop_front();
    ++result.dropped;
  }
  while (!m_rowPairs.empty() && m_rowPairs.front().record->number < firstNumber) m_rowPairs.pop_front();
  result.remaining = static_cast<std::int64_t>(m_rows.size());
  return result;
}

std::wstring CKvxTableView::GetRowText(std::int64_t row) {
  const ListRow* entry = GetRow(row);
  if (entry == nullptr) return {};
  writer::ToString text(false);
  Render(text, *entry->record, entry->previous.get());
  return std::move(text.m_text);
}

// The position is mapped to its column through m_columnOrder, and each text read here feeds the
// automatic column widths.
std::wstring CKvxTableView::GetCellText(std::int64_t row, int position) {
  const ListRow* entry = GetRow(row);
  if (entry == nullptr || position < 0 || position >= kTableColumnCount) return {};
  const int column = m_columnOrder[position];
  if (column < 0) return {};
  writer::ToString text(false);
  RenderCell(text, column, *entry->record, entry->previous.get(), true);
  NoteCellLength(column, text.m_text.size());
  return std::move(text.m_text);
}

// A column's recorded length only grows; each growth marks the column to be fitted again.
void CKvxTableView::NoteCellLength(int column, std::size_t length) {
  // The data columns keep the width the user gives them.
  if (column == ColumnData || column == ColumnChars) return;
  if (static_cast<std::int64_t>(length) > m_columnTextLength[column]) {
    m_columnTextLength[column] = static_cast<int>(std::min<std::size_t>(length, INT32_MAX));
    m_widthPending.set(column);
  }
}

// Only marked columns that are shown are fitted, then every mark is cleared, hidden ones included.
void CKvxTableView::ApplyColumnWidths() {
  if (m_widthPending.none()) return;
  for (int c = 0; c < kTableColumnCount; ++c) {
    if (!m_widthPending.test(c)) continue;
    if (m_list != nullptr && m_columnPosition[c] >= 0) m_list->FitColumn(m_columnPosition[c]);
  }
  m_widthPending.reset();
}

// Only the newest rows are measured: with 100 rows, rows 36 to 99. The inner loop stops at the
// first empty position, since shown columns are packed at the front.
void CKvxTableView::OnRowsUpdated() {
  const std::int64_t count = GetRowCount();
  for (std::int64_t row = std::max<std::int64_t>(0, count - kMeasuredNewRows); row < count; ++row) {
    for (int position = 0; position < kTableColumnCount && m_columnOrder[position] >= 0; ++position) {
      const int column = m_columnOrder[position];
      if (column == ColumnData || column == ColumnChars) continue;
      GetCellText(row, position);
    }
  }
  ApplyColumnWidths();
}

// The colour depends on the row's record class alone; -1 is returned for a row that does not
// exist.
std::int64_t CKvxTableView::GetRowBkColour(std::int64_t row, int column) {
  const ListRow* entry = GetRow(row);
  if (entry == nullptr) return -1;
  return TableColour(GetSettings(), GetRecordClass(entry->record->majorFunction, entry->record->ioControlCode));
}

// The first and last selected rows give the range; both outputs are left untouched when nothing is
// selected.
void CKvxTableView::GetSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) const {
  if (m_list == nullptr) return;
  const std::vector<int> selected = m_list->GetSelectedRows();
  if (selected.empty()) return;
  if (const ListRow* row = GetRow(selected.front())) first = row->record;
  if (const ListRow* row = GetRow(selected.back())) last = row->record;
}

// Only a finished edit of the comments column is taken; while the document is busy the comment is
// queued and applied in UpdateRows, and the document is marked modified either way.
bool CKvxTableView::OnEndLabelEdit(std::int64_t row, int position, const std::optional<std::wstring>& text) {
  if (!text || position < 0 || position != m_columnPosition[ColumnComments]) return false;
  const ListRow* entry = GetRow(row);
  if (entry == nullptr) return false;
  Document().SetModifiedFlag(true);
  if (Document().IsBusy()) {
    m_pendingComments.emplace_back(entry->record, *text);
    return true;
  }
  entry->record->comment = *text;
  return true;
}

// Queued comments are applied in edit order, so the last edit of a record wins.
void CKvxTableView::UpdateRows(std::uint32_t firstNumber) {
  if (!m_pendingComments.empty() && !Document().IsBusy()) {
    for (const auto& [record, comment] : m_pendingComments) record->comment = comment;
    m_pendingComments.clear();
    m_rowsChanged = true;  // shown at once
  }
  CKvxListView::UpdateRows(firstNumber);
}

// Pairing needs a selection mark on a row whose record has a pair.
bool CKvxTableView::CanPair() const {
  const std::int64_t mark = SelectionMark();
  const ListRow* row = mark >= 0 ? GetRow(mark) : nullptr;
  return row != nullptr && row->record->pair != nullptr;
}

void CKvxTableView::OnPair() {
  const std::int64_t mark = SelectionMark();
  const ListRow* row = mark >= 0 ? GetRow(mark) : nullptr;
  if (row == nullptr || !row->record->pair) return;
  SelectRecord(row->record->pair->number);
}

// A request other than a write shows its completion's tooltip, and none while no completion is
// linked.
std::optional<std::wstring> CKvxTableView::GetTooltipText(std::int64_t row) const {
  const ListRow* entry = GetRow(row);
  if (entry == nullptr) return std::nullopt;
  IrpRecordPtr shown = entry->record;
  // A request other than a write carries no result; its completion does.
  if (!shown->completed && shown->majorFunction != kMajorWrite) {
    if (!shown->pair) return std::nullopt;
    shown = shown->pair;
  }
  return GetRecordTooltipText(shown, ShownPair(*shown));
}
