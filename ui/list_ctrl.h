// CKvxListCtrl: the virtual report list of the list views. It holds no text:
// it asks its view for the text and colours of the cells it paints, edits the
// cells of editable columns in place, selects every row with Ctrl+A and shows
// a tooltip per cell. It is the ListControl the view's logic drives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "views/list_control.h"

class CKvxListView;

class CKvxListCtrl : public wxListCtrl, public ListControl {
 public:
  // The table view's list: a report with grid lines; the multiline views ask
  // for theirs (no header) with CreateListStyle.
  static constexpr long kTableStyle = wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES;
  static constexpr long kMultilineStyle = wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER;

  CKvxListCtrl(wxWindow* parent, wxWindowID id, CKvxListView& view, long style = kTableStyle);
  // A fixed-pitch font of the list's current height, for the multiline views.
  void UseFixedPitchFont();
  ~CKvxListCtrl() override;

  // --- ListControl ---
  int GetItemCount() const override { return static_cast<int>(wxListCtrl::GetItemCount()); }
  void SetItemCount(int count) override;
  int GetSelectionMark() const override { return m_mark; }
  void DropFrontRows(int count) override;
  std::vector<int> GetSelectedRows() const override;
  void SetSelection(const std::vector<int>& rows, int mark) override;
  void SelectRow(int row) override;
  void SelectAll() override;
  void SetColumns(const std::vector<ListColumn>& columns) override;
  void FitColumn(int position) override;

  // In-place editing of a cell of an editable column; false when the cell takes
  // no editor. The text ends in the view's OnEndLabelEdit.
  bool BeginCellEdit(long row, int column);
  // Ends a running edit as Enter (commit) or Escape would.
  void EndCellEdit(bool commit);
  wxTextCtrl* CellEditor() const { return m_editor; }
  int EditRow() const { return m_editRow; }
  int EditColumn() const { return m_editColumn; }

  // Cell under a point of the list's main window: row and column, or -1.
  std::pair<long, int> CellAt(const wxPoint& point) const;

  // Called with (row, column, text or nothing when cancelled) when an edit ends.
  std::function<void(long, int, const std::optional<std::wstring>&)> m_onEndEdit;
  // The tooltip text of a cell, or nothing for no tooltip.
  std::function<std::optional<std::wstring>(long, int)> m_tooltipText;

 protected:
  wxString OnGetItemText(long item, long column) const override;
  wxItemAttr* OnGetItemColumnAttr(long item, long column) const override;
  // The generic list asks for the row's colours only; column 0 stands for the row.
  wxItemAttr* OnGetItemAttr(long item) const override { return OnGetItemColumnAttr(item, 0); }

 private:
  void OnLeftDown(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnSelected(wxListEvent& event);
  void OnFocused(wxListEvent& event);
  void OnMainSize(wxSizeEvent& event);
  void OnEditorKey(wxKeyEvent& event);
  void OnEditorKillFocus(wxFocusEvent& event);
  // No row selected or focused.
  void ClearSelection();
  // Puts the editor over its cell again.
  void PlaceEditor();

  CKvxListView& m_view;
  std::vector<bool> m_editable;  // by column position
  wxTextCtrl* m_editor = nullptr;
  int m_editRow = -1;
  int m_editColumn = -1;
  int m_mark = -1;
  // Rows a page held at the last size of the rows' window.
  int m_perPage = 0;
  bool m_ending = false;
  mutable wxItemAttr m_attr;
  std::pair<long, int> m_tipCell{-1, -1};
};
