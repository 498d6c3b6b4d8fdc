// Reads the table view's rows through its window.
#include "program/tests/table_rows.h"

#include "ui/multiline_view_wnd.h"
#include "ui/session_view.h"
#include "ui/table_view_wnd.h"

namespace tabletest {
namespace {

// Null when `view` is null or its window is not a table view window, for example a line or dump
// view's window; every helper below treats that case as "no table".
CTableViewWindow* Window(CSessionView* view) {
  return view != nullptr ? dynamic_cast<CTableViewWindow*>(view->Window()) : nullptr;
}

}  // namespace

bool HasTableWindow(CSessionView* view) { return Window(view) != nullptr; }

std::vector<IrpRecordPtr> Rows(CSessionView& view) {
  std::vector<IrpRecordPtr> rows;
  CTableViewWindow* window = Window(&view);
  if (window == nullptr) return rows;
  // Rows come from the table model, not the list control, in row order, taking each row's record.
  for (std::int64_t i = 0; i < window->Table().GetRowCount(); ++i) rows.push_back(window->Table().GetRow(i)->record);
  return rows;
}

std::vector<std::wstring> FunctionTexts(CSessionView& view) {
  std::vector<std::wstring> texts;
  CTableViewWindow* window = Window(&view);
  if (window == nullptr) return texts;
  // ColumnPosition, indexed by the column kind, gives the function column's place in the list, so
  // the texts are read as the list displays them.
  const int column = window->Table().ColumnPosition()[ColumnFunction];
  for (int row = 0; row < window->List().GetItemCount(); ++row) {
    texts.push_back(window->List().GetItemText(row, column).ToStdWstring());
  }
  return texts;
}

wxTextCtrl* EditComment(CSessionView& view, long row) {
  CTableViewWindow* window = Window(&view);
  if (window == nullptr) return nullptr;
  const int column = window->Table().ColumnPosition()[ColumnComments];
  // Null when BeginCellEdit refuses; CellEditor is read only after the editor has opened.
  return window->List().BeginCellEdit(row, column) ? window->List().CellEditor() : nullptr;
}

wxWindow* TableList(CSessionView& view) {
  CTableViewWindow* window = Window(&view);
  return window != nullptr ? &window->List() : nullptr;
}

std::vector<std::wstring> ColumnHeaders(CSessionView& view) {
  std::vector<std::wstring> headers;
  CTableViewWindow* window = Window(&view);
  if (window == nullptr) return headers;
  for (int column = 0; column < window->List().GetColumnCount(); ++column) {
    wxListItem item;
    // Without the text mask, GetColumn does not fill in the header text.
    item.SetMask(wxLIST_MASK_TEXT);
    window->List().GetColumn(column, item);
    headers.push_back(item.GetText().ToStdWstring());
  }
  return headers;
}

std::int64_t RowBackground(CSessionView& view, std::int64_t row) {
  CTableViewWindow* window = Window(&view);
  // Column 0's background stands for the whole row; -1 when there is no table window.
  return window != nullptr ? window->Table().GetRowBkColour(row, 0) : -1;
}

std::vector<std::wstring> ListLines(CSessionView* view) {
  std::vector<std::wstring> lines;
  // Line and dump views use a multiline window whose list shows each line in column 0.
  auto* window = view != nullptr ? dynamic_cast<CMultilineViewWindow*>(view->Window()) : nullptr;
  if (window == nullptr) return lines;
  for (int row = 0; row < window->List().GetItemCount(); ++row) {
    lines.push_back(window->List().GetItemText(row, 0).ToStdWstring());
  }
  return lines;
}

}  // namespace tabletest
