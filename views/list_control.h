// The list window of a list view as the view's logic drives it: a virtual list
// that holds no text, only a row count, a selection and a selection mark. The
// wx list control implements it; tests give a list in memory.
#pragma once

#include <string>
#include <vector>

// One column the list shows, at its position.
struct ListColumn {
  std::wstring title;
  int width = 100;  // pixels
  bool leftAligned = true;
  bool editable = false;  // takes the in-place editor
};

class ListControl {
 public:
  virtual ~ListControl() = default;

  virtual int GetItemCount() const = 0;
  // New row count, without scrolling; selection state of rows beyond it goes.
  virtual void SetItemCount(int count) = 0;
  // -1 when there is none.
  virtual int GetSelectionMark() const = 0;
  // The selected rows, ascending.
  virtual std::vector<int> GetSelectedRows() const = 0;
  // `count` rows went from the front of the list, before its row count is set
  // anew: what stands on a row of the list (a cell being edited) moves up with
  // its row, and goes with it when the row went.
  virtual void DropFrontRows(int count) = 0;
  // Replaces the selection and the mark without scrolling (mark -1: none).
  virtual void SetSelection(const std::vector<int>& rows, int mark) = 0;
  // The row becomes the only selected and focused one and the mark; when it is
  // not visible, the list scrolls so that it stands near the top.
  virtual void SelectRow(int row) = 0;
  // Every row selected (Ctrl+A).
  virtual void SelectAll() = 0;
  // Replaces every column; the list then has no rows.
  virtual void SetColumns(const std::vector<ListColumn>& columns) = 0;
  // Sizes the column at a shown position to fit its contents and repaints.
  virtual void FitColumn(int position) = 0;
};
