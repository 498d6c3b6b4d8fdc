// The list views' virtual list window.
#include "ui/list_ctrl.h"

#include <algorithm>

#include <wx/tooltip.h>

#include "platform/text.h"
#include "ui/custom_controls.h"
#include "views/list_view.h"

namespace {
constexpr int kMaxComment = 255;
constexpr long kTooltipDelayMs = 500;
constexpr long kTooltipAutoPopMs = 0x7FFF;
}  // namespace

CKvxListCtrl::CKvxListCtrl(wxWindow* parent, wxWindowID id, CKvxListView& view, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style), m_view(view) {
  wxWindow* main = GetMainWindowOfCompositeControl();
  main->Bind(wxEVT_LEFT_DOWN, &CKvxListCtrl::OnLeftDown, this);
  main->Bind(wxEVT_MOTION, &CKvxListCtrl::OnMotion, this);
  main->Bind(wxEVT_KEY_DOWN, &CKvxListCtrl::OnKeyDown, this);
  main->Bind(wxEVT_SIZE, &CKvxListCtrl::OnMainSize, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &CKvxListCtrl::OnSelected, this);
  Bind(wxEVT_LIST_ITEM_FOCUSED, &CKvxListCtrl::OnFocused, this);
}

CKvxListCtrl::~CKvxListCtrl() { m_editable.clear(); }

void CKvxListCtrl::UseFixedPitchFont() {
  const wxFont current = GetFont();
  wxFont font(
      wxFontInfo(current.IsOk() ? current.GetPointSize() : 10).Family(wxFONTFAMILY_TELETYPE).FaceName("Courier New"));
  // Where that face is missing, any fixed-pitch face of the system does.
  if (!font.IsOk() || !font.IsFixedWidth())
    font = wxFont(wxFontInfo(font.GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
  SetFont(font);
  Refresh();
}

void CKvxListCtrl::SetItemCount(int count) {
  if (m_editor != nullptr && m_editRow >= count) EndCellEdit(false);
  wxListCtrl::SetItemCount(std::max(0, count));
  if (m_mark >= count) m_mark = -1;
  Refresh(false);
}

void CKvxListCtrl::DropFrontRows(int count) {
  if (m_editor == nullptr || count <= 0) return;
  // The edited comment belongs to the record of its row, wherever that row now stands.
  if (m_editRow < count) {
    EndCellEdit(false);
    return;
  }
  m_editRow -= count;
  PlaceEditor();
}

std::vector<int> CKvxListCtrl::GetSelectedRows() const {
  std::vector<int> rows;
  long item = -1;
  while ((item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
    rows.push_back(static_cast<int>(item));
  return rows;
}

void CKvxListCtrl::ClearSelection() {
  // All rows at once: the list keeps a virtual list's selection as a sorted
  // array, and taking rows out of it one by one from the front costs the
  // square of their number (minutes after Ctrl+A on a big session).
  if (GetSelectedItemCount() > 0) SetItemState(-1, 0, wxLIST_STATE_SELECTED);
  const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (focused >= 0) SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
}

void CKvxListCtrl::SetSelection(const std::vector<int>& rows, int mark) {
  const int count = GetItemCount();
  ClearSelection();
  for (int row : rows) {
    if (row >= 0 && row < count) SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  m_mark = mark >= 0 && mark < count ? mark : -1;
  if (m_mark >= 0) SetItemState(m_mark, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

void CKvxListCtrl::SelectRow(int row) {
  const int count = GetItemCount();
  if (row < 0 || row >= count) return;
  ClearSelection();
  m_mark = row;
  SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  const long top = GetTopItem();
  if (row < top || row >= top + GetCountPerPage()) {
    // The last row first, then the row: it comes to stand near the top.
    EnsureVisible(count - 1);
    EnsureVisible(row);
  }
}

// A list that shows its newest row, selected, keeps it whole on the screen
// when the rows' window changes its height: it may have been scrolled to
// while the window was small, and a horizontal scroll bar comes once the
// columns widen to their first drawn cells.
void CKvxListCtrl::OnMainSize(wxSizeEvent& event) {
  event.Skip();
  const int before = m_perPage;
  m_perPage = GetCountPerPage();
  const int last = GetItemCount() - 1;
  if (last < 0 || m_mark != last || m_perPage == before) return;
  const long top = GetTopItem();
  if (last < top || last > top + std::max(before, m_perPage)) return;
  CallAfter([this] {
    const int newest = GetItemCount() - 1;
    if (newest >= 0 && m_mark == newest) EnsureVisible(newest);
  });
}

void CKvxListCtrl::SelectAll() {
  // In one step, as one change of the whole list: no row reports itself
  // selected (no selection sync) and the selection mark stays.
  if (GetItemCount() > 0) SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

void CKvxListCtrl::SetColumns(const std::vector<ListColumn>& columns) {
  EndCellEdit(false);
  wxListCtrl::SetItemCount(0);
  m_mark = -1;
  DeleteAllColumns();
  m_editable.clear();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    InsertColumn(static_cast<long>(i), columns[i].title,
                 columns[i].leftAligned ? wxLIST_FORMAT_LEFT : wxLIST_FORMAT_RIGHT, columns[i].width);
    m_editable.push_back(columns[i].editable);
  }
}

void CKvxListCtrl::FitColumn(int position) {
  if (position < 0 || position >= GetColumnCount()) return;
  const int before = GetColumnWidth(position);
  SetColumnWidth(position, wxLIST_AUTOSIZE);
  // Widen only: a column sized to the few rows on screen never shrinks.
  if (GetColumnWidth(position) < before) SetColumnWidth(position, before);
  Refresh(false);
}

wxString CKvxListCtrl::OnGetItemText(long item, long column) const {
  // Ports and comments of a session file may hold lone surrogates, which GTK
  // would get as invalid UTF-8.
  return text::ForDisplay(m_view.GetDisplayText(item, static_cast<int>(column)));
}

wxItemAttr* CKvxListCtrl::OnGetItemColumnAttr(long item, long column) const {
  const std::int64_t text = m_view.GetRowTextColour(item, static_cast<int>(column));
  const std::int64_t back = m_view.GetRowBkColour(item, static_cast<int>(column));
  if (text < 0 && back < 0) return nullptr;
  m_attr = wxItemAttr();
  if (text >= 0) m_attr.SetTextColour(ColourOf(static_cast<std::uint32_t>(text)));
  if (back >= 0) m_attr.SetBackgroundColour(ColourOf(static_cast<std::uint32_t>(back)));
  return &m_attr;
}

std::pair<long, int> CKvxListCtrl::CellAt(const wxPoint& point) const {
  int flags = 0;
  auto* self = const_cast<CKvxListCtrl*>(this);
  const long row = self->HitTest(point, flags);
  if (row < 0 || !(flags & wxLIST_HITTEST_ONITEM)) return {-1, -1};
  // Sub-item rectangles are in the list's coordinates, the point in its main window's.
  const wxPoint inList = point + self->GetMainWindowOfCompositeControl()->GetPosition();
  for (int c = 0; c < GetColumnCount(); ++c) {
    wxRect rect;
    if (GetSubItemRect(row, c, rect) && rect.Contains(inList)) return {row, c};
  }
  return {row, -1};
}

void CKvxListCtrl::OnLeftDown(wxMouseEvent& event) {
  const auto [row, column] = CellAt(event.GetPosition());
  event.Skip();
  // The first column never edits; an editable column of another row starts the editor.
  if (row < 0 || column <= 0 || column >= static_cast<int>(m_editable.size()) || !m_editable[column]) return;
  if (m_editor != nullptr && row == m_editRow && column == m_editColumn) return;
  CallAfter([this, row = row, column = column] { BeginCellEdit(row, column); });
}

bool CKvxListCtrl::BeginCellEdit(long row, int column) {
  if (row < 0 || row >= GetItemCount() || column <= 0 || column >= static_cast<int>(m_editable.size()) ||
      !m_editable[column]) {
    return false;
  }
  EndCellEdit(false);
  SelectRow(static_cast<int>(row));
  wxRect rect;
  if (!GetSubItemRect(row, column, rect)) return false;
  m_editRow = static_cast<int>(row);
  m_editColumn = column;
  m_editor = new wxTextCtrl(GetMainWindowOfCompositeControl(), wxID_ANY, OnGetItemText(row, column), wxDefaultPosition,
                            wxDefaultSize, wxTE_PROCESS_ENTER);
  PlaceEditor();
  m_editor->SetMaxLength(kMaxComment);
  m_editor->Bind(wxEVT_KEY_DOWN, &CKvxListCtrl::OnEditorKey, this);
  m_editor->Bind(wxEVT_KILL_FOCUS, &CKvxListCtrl::OnEditorKillFocus, this);
  m_editor->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndCellEdit(true); });
  m_editor->SetFocus();
  m_editor->SelectAll();
  return true;
}

void CKvxListCtrl::PlaceEditor() {
  wxRect rect;
  if (m_editor == nullptr || !GetSubItemRect(m_editRow, m_editColumn, rect)) return;
  // The rectangle of the sub-item is relative to the list; the editor lives in the main window.
  const wxPoint offset = GetMainWindowOfCompositeControl()->GetPosition();
  rect.Offset(-offset.x, -offset.y);
  m_editor->SetSize(rect);
}

void CKvxListCtrl::EndCellEdit(bool commit) {
  if (m_editor == nullptr || m_ending) return;
  m_ending = true;
  const long row = m_editRow;
  const int column = m_editColumn;
  std::optional<std::wstring> text;
  if (commit) text = m_editor->GetValue().ToStdWstring();
  wxTextCtrl* editor = m_editor;
  m_editor = nullptr;
  m_editRow = -1;
  m_editColumn = -1;
  editor->Hide();
  editor->Destroy();
  m_ending = false;
  if (m_onEndEdit) m_onEndEdit(row, column, text);
  if (row < GetItemCount()) RefreshItem(row);
}

void CKvxListCtrl::OnEditorKey(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE) {
    CallAfter([this] { EndCellEdit(false); });
    return;
  }
  event.Skip();
}

void CKvxListCtrl::OnEditorKillFocus(wxFocusEvent& event) {
  event.Skip();
  CallAfter([this] { EndCellEdit(true); });
}

void CKvxListCtrl::OnKeyDown(wxKeyEvent& event) {
  if (event.ControlDown() && event.GetKeyCode() == 'A') {
    SelectAll();
    return;
  }
  // A list whose focused row went with its record has no current row, and its
  // own keys would move nowhere: End goes to the last row, the other moving
  // keys to the first.
  if (!event.HasAnyModifiers() && GetItemCount() > 0 && GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED) < 0) {
    switch (event.GetKeyCode()) {
      case WXK_END:
      case WXK_NUMPAD_END:
        SelectRow(GetItemCount() - 1);
        return;
      case WXK_HOME:
      case WXK_NUMPAD_HOME:
      case WXK_UP:
      case WXK_NUMPAD_UP:
      case WXK_DOWN:
      case WXK_NUMPAD_DOWN:
      case WXK_PAGEUP:
      case WXK_NUMPAD_PAGEUP:
      case WXK_PAGEDOWN:
      case WXK_NUMPAD_PAGEDOWN:
        SelectRow(0);
        return;
      default:
        break;
    }
  }
  event.Skip();
}

void CKvxListCtrl::OnSelected(wxListEvent& event) {
  m_mark = static_cast<int>(event.GetIndex());
  m_view.OnItemSelected(event.GetIndex());
  event.Skip();
}

void CKvxListCtrl::OnFocused(wxListEvent& event) {
  if (event.GetIndex() >= 0) m_mark = static_cast<int>(event.GetIndex());
  event.Skip();
}

void CKvxListCtrl::OnMotion(wxMouseEvent& event) {
  event.Skip();
  const std::pair<long, int> cell = CellAt(event.GetPosition());
  if (cell == m_tipCell) return;
  m_tipCell = cell;
  wxWindow* main = GetMainWindowOfCompositeControl();
  std::optional<std::wstring> text;
  if (cell.first >= 0 && m_tooltipText) text = m_tooltipText(cell.first, cell.second);
  if (text && !text->empty()) {
    // Shown half a second after the mouse stops, for as long as the system lets
    // a tooltip stay; the text keeps its own line breaks.
    wxToolTip::SetDelay(kTooltipDelayMs);
    wxToolTip::SetAutoPop(kTooltipAutoPopMs);
    main->SetToolTip(text::ForDisplay(*text));
  } else {
    main->UnsetToolTip();
  }
}
