// CKvxTableView: the table view (ViewKind 0), one list row per record that
// passes the filter, in up to eleven columns chosen in the preferences; rows are
// coloured by record class, pair request and completion, and take a comment.
// It is the one view that exports and redirects into CSV.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "views/list_view.h"

enum TableColumn : int {
  ColumnNumber = 0,
  ColumnTime = 1,
  ColumnFunction = 2,
  ColumnDirection = 3,
  ColumnStatus = 4,
  ColumnData = 5,
  ColumnChars = 6,
  ColumnDataLength = 7,
  ColumnRequestLength = 8,
  ColumnPort = 9,
  ColumnComments = 10,
};
inline constexpr int kTableColumnCount = 11;

struct TableColumnInfo {
  const wchar_t* title;
  int width;
  bool leftAligned;
};
extern const std::array<TableColumnInfo, kTableColumnCount> kTableColumns;

// Shown position to column (or -1), and the same for every column in order.
using ColumnList = std::array<int, kTableColumnCount>;
extern const ColumnList AllTableColumns;

// The data bytes a list cell shows; files get all of them.
inline constexpr std::size_t kListDataLimit = 64;
// Style of the header row in files (background #E5E5E5).
inline constexpr int kHeaderRowStyle = 6;

class CKvxTableView : public CKvxListView {
 public:
  using TableRow = ListRow;

  CKvxTableView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock = CurrentSeconds);

  // --- CKvxView ---
  ViewKind GetViewKind() const override { return kTableViewKind; }
  std::wstring GetTitle() const override;
  int GetContextMenuId() const override;
  bool PassesFilter(const IrpRecord& record) override;
  void DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) override;
  void Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) override;
  void WriteExportHeader(writer::Interface& writer) override;
  void WriteRedirectHeader(writer::Interface& writer) override;
  std::wstring GetExportFilter() const override;
  std::unique_ptr<FileWriter> CreateWriter(const ExportConfig& config, const std::wstring& closingText) override;
  std::vector<std::wstring> GetHtmlStyles() const override;
  void Reconfigure() override;
  void ClearContents() override;
  std::wstring GetPlacementValueName() const override { return L"TableView"; }

  // --- CKvxListView ---
  std::wstring GetRowText(std::int64_t row) override;
  std::wstring GetCellText(std::int64_t row, int position) override;
  const ListRow* GetRow(std::int64_t row) const override;
  std::int64_t GetRowCount() const override { return static_cast<std::int64_t>(m_rows.size()); }
  TrimResult TrimRows(std::uint32_t firstNumber) override;
  std::int64_t GetRowBkColour(std::int64_t row, int column) override;

  // --- its own ---
  // Columns from the TableField settings; the list gets them, and the editable
  // comments column. False without a list window.
  bool CreateControl();
  void RenderCell(writer::Interface& writer, int column, const IrpRecord& record, const IrpRecord* previous,
                  bool limitData) const;
  void WriteTableRow(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous, bool limitData,
                     const ColumnList& columns) const;
  static void WriteTableHeader(writer::Interface& writer, const ColumnList& columns);
  // Records of the first and the last selected row; each only when it exists.
  void GetSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) const;
  // The in-place editor ended on a cell; the comment is stored when the edit was
  // not cancelled and the cell is in the comments column. True when stored.
  // While the document is busy (a save reads every comment on its worker
  // thread) the comment waits and is stored at the next update of the rows.
  bool OnEndLabelEdit(std::int64_t row, int position, const std::optional<std::wstring>& text);
  // Stores the comments that waited, once the document is no longer busy.
  void UpdateRows(std::uint32_t firstNumber) override;
  // Select the record paired with the one at the selection mark.
  void OnPair();
  bool CanPair() const;
  // Tooltip of a row: the body of the record under the mouse (the line view's
  // rendering), or for a request other than a write that of its completion;
  // nothing without it.
  std::optional<std::wstring> GetTooltipText(std::int64_t row) const;
  // Sizes the columns whose longest text grew since they were last sized; the
  // window calls it after painting, never from inside it.
  void ApplyColumnWidths();

  const ColumnList& ColumnOrder() const { return m_columnOrder; }
  const ColumnList& ColumnPosition() const { return m_columnPosition; }
  int ColumnTextLength(int column) const { return m_columnTextLength[column]; }

 protected:
  void OnRowsUpdated() override;

 private:
  void NoteCellLength(int column, std::size_t length);
  // The request a control completion's row was shown with (its tooltip
  // decodes it).
  IrpRecordPtr RowsPair(const IrpRecord& record) const override;

  // Comments edited while the document was busy, in the order of the edits.
  std::vector<std::pair<IrpRecordPtr, std::wstring>> m_pendingComments;

  std::deque<TableRow> m_rows;
  // The requests of the rows' control completions whose decoder reads the
  // request (DecodesFromPair), oldest first: kept beside the rows, since only
  // these few rows need one.
  std::deque<RecordPair> m_rowPairs;
  ColumnList m_columnOrder{};
  ColumnList m_columnPosition{};
  std::array<int, kTableColumnCount> m_columnTextLength{};
  std::bitset<kTableColumnCount> m_widthPending;
};
