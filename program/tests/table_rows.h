// What the session's table view shows, read from its window. Kept in a file of
// its own: the views' headers and the session document's cannot meet in one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/irp_record.h"

class CSessionView;
class wxTextCtrl;
class wxWindow;

namespace tabletest {

// Nothing until the view's window exists.
bool HasTableWindow(CSessionView* view);
// The records of the view's rows, in row order.
std::vector<IrpRecordPtr> Rows(CSessionView& view);
// The texts the list shows in the function column, one per row.
std::vector<std::wstring> FunctionTexts(CSessionView& view);
// Opens the comment editor on a row of the table, as a double click does; null
// when it did not open.
wxTextCtrl* EditComment(CSessionView& view, long row);
// The table's list, where the view's keys go; null until the window exists.
wxWindow* TableList(CSessionView& view);
// The headers of the table's columns, in the list's order.
std::vector<std::wstring> ColumnHeaders(CSessionView& view);
// The background colour (COLORREF) the table gives a row; -1 for none.
std::int64_t RowBackground(CSessionView& view, std::int64_t row);
// The lines a line or dump view's list shows, one per row; nothing until its
// window exists.
std::vector<std::wstring> ListLines(CSessionView* view);

}  // namespace tabletest
