// CKvxListView: the views whose records show as rows of a virtual list (table,
// line, dump, Modbus). It maps record numbers to rows for the selection sync,
// keeps the list's row count and selection in step with the view's row buffer
// as records come and leave the store, copies rows and finds text in them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "views/list_control.h"
#include "views/view_base.h"

// What every list row carries: its record and the record the view accepted
// before it (relative times).
struct ListRow {
  IrpRecordPtr record;
  IrpRecordPtr previous;
};

// Longest cell text the list is given; longer texts are cut.
inline constexpr std::size_t kMaxCellText = 1023;

class CKvxListView : public CKvxView {
 public:
  struct TrimResult {
    std::int64_t dropped = 0;  // rows that went from the front, net of headers put back
    std::int64_t remaining = 0;
    bool reheaded = false;  // the new first row is a header put back in place of a dropped row
  };

  using CKvxView::CKvxView;

  // The list window; null until the window layer made it (and while it is
  // re-made). Every use of it is checked.
  void SetListControl(ListControl* list) { m_list = list; }
  ListControl* GetListControl() const { return m_list; }

  // --- list-view operations each view provides ---
  virtual std::wstring GetRowText(std::int64_t row) = 0;
  virtual std::wstring GetCellText(std::int64_t row, int column) = 0;
  // Null when the row is not in the buffer.
  virtual const ListRow* GetRow(std::int64_t row) const = 0;
  virtual std::int64_t GetRowCount() const = 0;
  virtual TrimResult TrimRows(std::uint32_t firstNumber) = 0;
  // Colours of a cell (COLORREF); -1: the list's own.
  virtual std::int64_t GetRowTextColour(std::int64_t row, int column) { return -1; }
  virtual std::int64_t GetRowBkColour(std::int64_t row, int column) { return -1; }

  // --- CKvxView operations ---
  void SelectRecord(std::uint32_t number) override;
  void CopyAll() override;
  void CopySelection() override;
  bool CanCopy() const override;
  void Reconfigure() override {}
  void ClearContents() override;
  void UpdateRows(std::uint32_t firstNumber) override;
  std::uint8_t* GetSelectedFilterFlag() override;
  std::wstring GetHtmlPrologue() const override { return L"<table>\r\n"; }
  std::wstring GetHtmlEpilogue() const override { return L"\r\n</table>"; }
  bool FindNext(const FindOptions& options) override;

  // --- its own ---
  // The text the list shows in a cell: GetCellText cut to kMaxCellText.
  std::wstring GetDisplayText(std::int64_t row, int column);
  // Search rows from `from` towards `to` (exclusive) in the step; a hit selects its row.
  bool FindInRange(const FindOptions& options, std::int64_t from, std::int64_t to, int step);
  void SelectRow(std::int64_t row);
  // The list reports a row that became selected (selection sync).
  void OnItemSelected(std::int64_t row);
  // Row of the selection mark, or -1 when there is none or it lies beyond the rows.
  std::int64_t SelectionMark() const;
  // Where the first row of a record stands now, or -1 when the view has none.
  std::int64_t RowOfRecord(std::uint32_t number) const;
  std::int64_t DroppedRows() const { return m_dropped; }
  std::size_t MappedRecordCount() const { return m_numberToRow.size(); }

 protected:
  // A view adds the rows of a record: its first row is the buffer's row count
  // before the append (-1 when the record got no row).
  void MapRecord(std::uint32_t number, std::int64_t firstRow);
  // Where widening of columns happens: after rows changed, never while painting.
  virtual void OnRowsUpdated() {}
  // A control completion and the request it is shown with.
  struct RecordPair {
    IrpRecordPtr record;
    IrpRecordPtr pair;
  };
  // The store breaks a control completion's link to its request when it drops
  // the request; the view keeps the request the completion was shown with. A
  // refill clears the view before it fills it again from the store: a view's
  // clear hands the requests its rows kept, in record order, to
  // KeepClearedPair, for the refill to show the completions as they were. The
  // next update of the rows, at the end of the refill, lets them go.
  void KeepClearedPair(const IrpRecordPtr& record, const IrpRecordPtr& pair);
  // The request a control completion is shown with: its own link while the
  // store keeps the request, else the one its rows keep (RowsPair), or (in a
  // refill) the one they kept before the clear; empty for every other record.
  // Rendering, counting, export and refill all read it, so the rows, the files
  // and the refilled rows tell the same.
  IrpRecordPtr ShownPair(const IrpRecord& record) const;
  // The request the rows of `record` keep; empty when none.
  virtual IrpRecordPtr RowsPair(const IrpRecord& /*record*/) const { return {}; }
  // The pair of `record` among `pairs`, which are in record order; empty when
  // it has none there.
  template <class Pairs>
  static IrpRecordPtr FindPair(const Pairs& pairs, const IrpRecord& record) {
    auto it =
        std::lower_bound(pairs.begin(), pairs.end(), record.number,
                         [](const RecordPair& entry, std::uint32_t number) { return entry.record->number < number; });
    return it != pairs.end() && it->record.get() == &record ? it->pair : IrpRecordPtr();
  }

  ListControl* m_list = nullptr;

 private:
  void CopyRows(bool selectedOnly);

  // Record number to the position of its first row, counted from the first row
  // after the last clear (dropped rows included). Numbers only grow while rows
  // are added, so this stays sorted and is searched by halves.
  std::deque<std::pair<std::uint32_t, std::int64_t>> m_numberToRow;
  std::int64_t m_dropped = 0;
  std::uint32_t m_lastSynced = 0xFFFFFFFFu;
  std::vector<RecordPair> m_clearedPairs;  // by record number
};
