// Multiline list views: rows per rendered line and the lines cache.
#include "views/multiline_view.h"

#include <algorithm>

// The cache keeps at least one record's lines even for a cacheSize of 0, since GetCachedLines
// returns the entry it has just pushed, and a circular buffer of capacity 0 would keep none.
CKvxMultilineView::CKvxMultilineView(ViewDocument& document, ViewShell& shell, std::size_t cacheSize,
                                     RedirectChannel::Clock clock)
    : CKvxListView(document, shell, std::move(clock)), m_cache(std::max<std::size_t>(cacheSize, 1)) {}

bool CKvxMultilineView::CreateControl() {
  // A new control starts its column width afresh: the widest line is measured again as rows are
  // shown.
  m_widestLine = 0;
  m_widthPending = false;
  if (m_list == nullptr) return false;
  m_list->SetColumns({ListColumn{L"", 100, true, false}});
  return true;
}

void CKvxMultilineView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  AddRecordRows(record, previous);
}

// Counts by rendering the whole record into a writer that only counts lines, so a view that knows
// its count cheaply overrides this.
int CKvxMultilineView::CountRows(const IrpRecord& record, const IrpRecord* previous) {
  writer::CountLines counter;
  Render(counter, record, previous);
  return counter.m_count;
}

void CKvxMultilineView::AddRecordRows(const IrpRecordPtr& record, const IrpRecordPtr& previous,
                                      const IrpRecordPtr& pair) {
  // Rows go at the end. With 10 rows and a record of 3 lines, rows 10 to 12 get lineIndex 0 to 2
  // and the number maps to 10; a record of 0 lines maps to -1.
  const int count = CountRows(*record, previous.get());
  const std::int64_t first = static_cast<std::int64_t>(m_rows.size());
  for (int k = 0; k < count; ++k) {
    MultilineRow row;
    row.record = record;
    row.previous = previous;
    row.lineIndex = k;
    row.pair = pair;
    m_rows.push_back(std::move(row));
  }
  MapRecord(record->number, count > 0 ? first : -1);
}

// A linear search by record identity, so all rows of one record share one render. On a miss the
// whole record is rendered and pushed, and a full buffer overwrites its oldest entry. The returned
// lines belong to the cache and last only until a later miss.
const std::vector<cache::CachedLine>& CKvxMultilineView::GetCachedLines(const MultilineRow& row) {
  for (const CacheEntry& entry : m_cache) {
    if (entry.record == row.record) return entry.lines;
  }
  CacheEntry entry;
  entry.record = row.record;
  cache::Writer writer(entry.lines);
  RenderRow(writer, row);
  ++m_renders;
  m_cache.push_back(std::move(entry));
  return m_cache.back().lines;
}

std::wstring CKvxMultilineView::GetRowText(std::int64_t row) {
  if (row < 0 || row >= GetRowCount()) return {};
  const MultilineRow& entry = m_rows[static_cast<std::size_t>(row)];
  const std::vector<cache::CachedLine>& lines = GetCachedLines(entry);
  // A line index past the rendered lines gives empty text.
  if (entry.lineIndex < 0 || static_cast<std::size_t>(entry.lineIndex) >= lines.size()) return {};
  std::wstring text = lines[static_cast<std::size_t>(entry.lineIndex)].text;
  // Only a longer line raises the pending flag; ApplyColumnWidths fits the column later, outside
  // painting.
  if (static_cast<std::int64_t>(text.size()) > m_widestLine) {
    m_widestLine = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
    m_widthPending = true;
  }
  return text;
}

std::wstring CKvxMultilineView::GetCellText(std::int64_t row, int column) {
  return column == 0 ? GetRowText(row) : std::wstring();
}

const ListRow* CKvxMultilineView::GetRow(std::int64_t row) const {
  if (row < 0 || row >= GetRowCount()) return nullptr;
  return &m_rows[static_cast<std::size_t>(row)];
}

// Stops at the first row whose record is at or above firstNumber. With rows of records 5, 5, 6 and
// 7 and firstNumber 7, three rows drop and one stays.
CKvxListView::TrimResult CKvxMultilineView::TrimRows(std::uint32_t firstNumber) {
  TrimResult result;
  while (!m_rows.empty() && m_rows.front().record->number < firstNumber) {
    m_rows.pop_front();
    ++result.dropped;
  }
  result.remaining = GetRowCount();
  return result;
}

std::int64_t CKvxMultilineView::GetRowTextColour(std::int64_t row, int column) {
  // -1 stands for no colour: any column but 0, or a row out of range.
  if (column != 0 || row < 0 || row >= GetRowCount()) return -1;
  const MultilineRow& entry = m_rows[static_cast<std::size_t>(row)];
  const std::vector<cache::CachedLine>& lines = GetCachedLines(entry);
  if (entry.lineIndex < 0 || static_cast<std::size_t>(entry.lineIndex) >= lines.size()) return -1;
  return GetStyleColour(lines[static_cast<std::size_t>(entry.lineIndex)].style);
}

// The row mapped to the number must show this very record object; otherwise there is no pair.
IrpRecordPtr CKvxMultilineView::RowsPair(const IrpRecord& record) const {
  const std::int64_t row = RowOfRecord(record.number);
  if (row < 0) return {};
  const MultilineRow& shown = m_rows[static_cast<std::size_t>(row)];
  return shown.record.get() == &record ? shown.pair : IrpRecordPtr();
}

void CKvxMultilineView::ClearContents() {
  CKvxListView::ClearContents();
  for (const MultilineRow& row : m_rows) {
    // Only what the store let go of; a record's rows all keep the same pair.
    if (row.pair && !row.record->pair) KeepClearedPair(row.record, row.pair);
  }
  // The cached lines go with the rows, since each entry holds its record.
  m_rows.clear();
  m_cache.clear();
}

void CKvxMultilineView::ApplyColumnWidths() {
  // The flag is cleared before fitting, so the column fits once per longer line.
  if (!m_widthPending) return;
  m_widthPending = false;
  if (m_list != nullptr) m_list->FitColumn(0);
}
