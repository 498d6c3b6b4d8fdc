// CKvxMultilineView: the list views whose records take several rows, one per
// rendered line (line, dump and Modbus views). A record's lines are rendered once
// and kept in a small cache of the newest records rendered, so painting and
// scrolling render again only records outside it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "views/cache_writer.h"
#include "views/list_view.h"

// A row of a multiline view: its record, the record accepted before it, and the
// row's line among the record's rendered lines. The dump view's rows of a merged
// group dump bytes gathered from several records: the chunk holds them (shared by
// the rows of one record); empty, the row dumps its record's own data.
// The line and dump views' rows of a control request keep the record's pair as it was
// when they were counted (empty for every other record): the store breaks
// that link when it drops the pair, and the block must keep its lines.
struct MultilineRow : ListRow {
  int lineIndex = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> chunk;
  IrpRecordPtr pair;
};

class CKvxMultilineView : public CKvxListView {
 public:
  // cacheSize: how many records' lines are kept (30 for the line, dump and Modbus views).
  CKvxMultilineView(ViewDocument& document, ViewShell& shell, std::size_t cacheSize,
                    RedirectChannel::Clock clock = CurrentSeconds);

  // --- what each multiline view provides ---
  // Renders the row's record (the whole block) into a writer.
  virtual void RenderRow(writer::Interface& writer, const MultilineRow& row) = 0;
  // Text colour of a line style (COLORREF).
  virtual std::uint32_t GetStyleColour(int style) const = 0;
  // The rows Render writes for a record: counted by rendering it, unless a view
  // knows the count without the text.
  virtual int CountRows(const IrpRecord& record, const IrpRecord* previous);

  // --- list-view operations ---
  std::wstring GetRowText(std::int64_t row) override;
  std::wstring GetCellText(std::int64_t row, int column) override;
  const ListRow* GetRow(std::int64_t row) const override;
  std::int64_t GetRowCount() const override { return static_cast<std::int64_t>(m_rows.size()); }
  TrimResult TrimRows(std::uint32_t firstNumber) override;
  std::int64_t GetRowTextColour(std::int64_t row, int column) override;
  void ClearContents() override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;

  // One column without a title; false without a list window.
  bool CreateControl();
  // The lines of the row's record, from the cache or rendered now.
  const std::vector<cache::CachedLine>& GetCachedLines(const MultilineRow& row);
  // Appends one row per line that Render writes for the record and maps its
  // number to the first of them (-1 when it wrote none). `pair` goes with the
  // rows (MultilineRow::pair).
  void AddRecordRows(const IrpRecordPtr& record, const IrpRecordPtr& previous,
                     const IrpRecordPtr& pair = IrpRecordPtr());
  // Widens the column when a longer line was shown; outside painting.
  void ApplyColumnWidths();
  // The request the rows of `record` were added with.
  IrpRecordPtr RowsPair(const IrpRecord& record) const override;

  int WidestLine() const { return m_widestLine; }
  std::size_t CachedRecords() const { return m_cache.size(); }
  std::size_t Renders() const { return m_renders; }

 protected:
  void OnRowsUpdated() override { ApplyColumnWidths(); }
  // The rows, oldest first, for views that merge or re-head them.
  std::deque<MultilineRow>& Rows() { return m_rows; }
  // Rendered lines that changed (a merged row) must be rendered again.
  void ClearLinesCache() { m_cache.clear(); }

 private:
  struct CacheEntry {
    IrpRecordPtr record;
    std::vector<cache::CachedLine> lines;
  };

  std::deque<MultilineRow> m_rows;
  boost::circular_buffer<CacheEntry> m_cache;
  int m_widestLine = 0;
  bool m_widthPending = false;
  std::size_t m_renders = 0;
};
