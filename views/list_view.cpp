// The list views' common layer: row count, selection and the number-to-row map
// as rows come and go; selection sync; copy; Find next.
#include "views/list_view.h"

#include <algorithm>

#include "app/settings.h"
#include "protocol/requests.h"
#include "views/find.h"

namespace {

bool NumberLess(const std::pair<std::uint32_t, std::int64_t>& entry, std::uint32_t number) {
  return entry.first < number;
}

}  // namespace

void CKvxListView::MapRecord(std::uint32_t number, std::int64_t firstRow) {
  const std::int64_t position = firstRow < 0 ? -1 : firstRow + m_dropped;
  if (m_numberToRow.empty() || m_numberToRow.back().first < number) {
    m_numberToRow.emplace_back(number, position);
    return;
  }
  // Numbers come in order; a number seen again (a record shown twice) keeps its
  // first row, unless it had none so far (a Modbus record whose first frame was
  // filtered out and a later one shows), and one out of order is put in its place.
  auto it = std::lower_bound(m_numberToRow.begin(), m_numberToRow.end(), number, NumberLess);
  if (it != m_numberToRow.end() && it->first == number) {
    if (it->second < 0) it->second = position;
    return;
  }
  m_numberToRow.insert(it, {number, position});
}

std::int64_t CKvxListView::RowOfRecord(std::uint32_t number) const {
  auto it = std::lower_bound(m_numberToRow.begin(), m_numberToRow.end(), number, NumberLess);
  if (it == m_numberToRow.end() || it->first != number || it->second < 0) return -1;
  const std::int64_t row = it->second - m_dropped;
  if (row < 0 || row >= GetRowCount()) return -1;
  return row;
}

std::int64_t CKvxListView::SelectionMark() const {
  if (m_list == nullptr) return -1;
  const std::int64_t mark = m_list->GetSelectionMark();
  const std::int64_t shown = std::min<std::int64_t>(m_list->GetItemCount(), GetRowCount());
  return mark >= 0 && mark < shown ? mark : -1;
}

void CKvxListView::KeepClearedPair(const IrpRecordPtr& record, const IrpRecordPtr& pair) {
  if (!record || !pair) return;
  if (!m_clearedPairs.empty() && m_clearedPairs.back().record->number >= record->number) return;
  m_clearedPairs.push_back(RecordPair{record, pair});
}

IrpRecordPtr CKvxListView::ShownPair(const IrpRecord& record) const {
  if (record.majorFunction != kvproto::kMajorDeviceControl) return {};
  if (record.pair) return record.pair;
  if (IrpRecordPtr kept = RowsPair(record)) return kept;
  return FindPair(m_clearedPairs, record);
}

void CKvxListView::UpdateRows(std::uint32_t firstNumber) {
  // A refill ended, or rows come and go again after a clear.
  m_clearedPairs.clear();
  const TrimResult trim = TrimRows(firstNumber);
  // Records that left the store leave the map with their rows.
  auto keep = std::lower_bound(m_numberToRow.begin(), m_numberToRow.end(), firstNumber, NumberLess);
  m_numberToRow.erase(m_numberToRow.begin(), keep);

  if (trim.dropped == 0 && !trim.reheaded && !m_rowsChanged) return;
  m_dropped += trim.dropped;
  // A record that kept rows while the first row of its group went (the dump
  // view re-heads a merged group cut by the trim) points at the new first row,
  // never before it.
  for (auto& entry : m_numberToRow) {
    if (entry.second >= m_dropped) break;
    if (entry.second >= 0) entry.second = m_dropped;
  }
  if (m_list == nullptr) {
    OnRowsUpdated();
    return;
  }

  const int oldCount = m_list->GetItemCount();
  const int mark = m_list->GetSelectionMark();
  std::vector<int> selected = m_list->GetSelectedRows();
  const int remaining = static_cast<int>(std::min<std::int64_t>(trim.remaining, INT32_MAX));
  if (trim.dropped > 0) m_list->DropFrontRows(static_cast<int>(std::min<std::int64_t>(trim.dropped, INT32_MAX)));
  m_list->SetItemCount(remaining);

  if (mark == oldCount - 1) {
    // A list whose newest row is selected (or that is empty with nothing
    // selected) keeps following the newest row.
    if (remaining > 0) SelectRow(remaining - 1);
  } else if (trim.dropped > 0) {
    // The list only knows row indices; a selected row moves up with its record,
    // and a row whose record left the store is no longer selected, so no other
    // record ever takes over its selection.
    std::vector<int> moved;
    moved.reserve(selected.size());
    for (int row : selected) {
      const std::int64_t now = row - trim.dropped;
      if (now >= 0 && now < remaining) moved.push_back(static_cast<int>(now));
    }
    const std::int64_t newMark = mark - trim.dropped;
    m_list->SetSelection(moved, newMark >= 0 && newMark < remaining ? static_cast<int>(newMark) : -1);
  }
  OnRowsUpdated();
}

void CKvxListView::ClearContents() {
  m_clearedPairs.clear();
  if (m_list != nullptr) m_list->SetItemCount(0);
  m_numberToRow.clear();
  m_dropped = 0;
  m_lastSynced = 0xFFFFFFFFu;
}

void CKvxListView::SelectRow(std::int64_t row) {
  if (m_list == nullptr || row < 0 || row >= m_list->GetItemCount()) return;
  m_list->SelectRow(static_cast<int>(row));
}

void CKvxListView::SelectRecord(std::uint32_t number) {
  const std::int64_t mark = SelectionMark();
  if (mark >= 0) {
    const ListRow* row = GetRow(mark);
    if (row != nullptr && row->record && row->record->number == number) return;
  }
  const std::int64_t row = RowOfRecord(number);
  if (row >= 0) SelectRow(row);
}

void CKvxListView::OnItemSelected(std::int64_t row) {
  if (!GetSettings().SyncSelection) return;
  const ListRow* entry = GetRow(row);
  if (entry == nullptr || !entry->record) return;
  const IrpRecord& record = *entry->record;
  if (record.number == m_lastSynced) return;
  m_lastSynced = record.number;
  std::uint32_t number = record.number;
  if (!record.completed && record.pair) number = record.pair->number;
  const int bit = 1 << static_cast<int>(GetViewKind());
  Document().SyncSelection(number, static_cast<std::uint8_t>(bit ^ 0xFF));
}

void CKvxListView::CopyRows(bool selectedOnly) {
  std::wstring text;
  auto append = [&](std::int64_t row) {
    text += GetRowText(row);
    text += L"\r\n";
  };
  if (selectedOnly) {
    if (m_list == nullptr) return;
    for (int row : m_list->GetSelectedRows()) {
      if (row < GetRowCount()) append(row);
    }
  } else {
    const std::int64_t shown =
        m_list != nullptr ? std::min<std::int64_t>(m_list->GetItemCount(), GetRowCount()) : GetRowCount();
    for (std::int64_t row = 0; row < shown; ++row) append(row);
  }
  if (!text.empty()) Shell().SetClipboardText(text);
}

void CKvxListView::CopyAll() {
  if (!IsBusy()) CopyRows(false);
}

void CKvxListView::CopySelection() { CopyRows(true); }

bool CKvxListView::CanCopy() const { return m_list != nullptr && !m_list->GetSelectedRows().empty(); }

std::uint8_t* CKvxListView::GetSelectedFilterFlag() {
  const std::int64_t mark = SelectionMark();
  if (mark < 0) return nullptr;
  const ListRow* row = GetRow(mark);
  if (row == nullptr || !row->record) return nullptr;
  const IrpRecord& record = *row->record;
  // A kind the filter has no flag for (only a session file brings one) is never
  // looked up: there is no byte of the filter that belongs to it.
  if (!TypeFlagIndex(record.majorFunction, record.ioControlCode, record.completed)) return nullptr;
  return Document().GetRecordFilterFlag(record);
}

std::wstring CKvxListView::GetDisplayText(std::int64_t row, int column) {
  std::wstring text = GetCellText(row, column);
  if (text.size() > kMaxCellText) text.resize(kMaxCellText);
  return text;
}

bool CKvxListView::FindNext(const FindOptions& options) {
  if (m_list == nullptr) return false;
  const std::int64_t n = std::min<std::int64_t>(m_list->GetItemCount(), GetRowCount());
  // A mark beyond the rows (they were dropped) counts as no selection, so every
  // range below lies inside the list and ends.
  const std::int64_t m = SelectionMark();
  const bool up = options.searchUp;
  const int step = up ? -1 : 1;
  const std::int64_t end = up ? -1 : n;
  const std::int64_t wrapStart = up ? n - 1 : 0;
  if (m < 0) return FindInRange(options, wrapStart, end, step);
  const std::int64_t start = m + step;
  if (FindInRange(options, start, end, step)) return true;
  m_findWrapped = true;
  return FindInRange(options, wrapStart, start, step);
}

bool CKvxListView::FindInRange(const FindOptions& options, std::int64_t from, std::int64_t to, int step) {
  if (step == 0) return false;
  const std::int64_t n = m_list != nullptr ? std::min<std::int64_t>(m_list->GetItemCount(), GetRowCount()) : 0;
  // Ends whichever side of `to` it starts on, and never leaves the rows.
  for (std::int64_t row = from; step > 0 ? row < to : row > to; row += step) {
    if (row < 0 || row >= n) break;
    if (TextMatches(GetRowText(row), options.text, options)) {
      SelectRow(row);
      return true;
    }
  }
  return false;
}
