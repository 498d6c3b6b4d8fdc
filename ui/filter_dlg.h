// CFilterDlg: the session's filter dialog ("Filters..."): request kinds and
// Modbus function codes as two check grids on tabs, the preset box with its
// "Save as" and "Delete", the port list and its mode, and "Save". The dialog
// shows a FilterDialogModel and hands every edit to it; the session's filter
// changes on "Save" and "OK" only.
#pragma once

#include <wx/combobox.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "views/filter_dialog_model.h"

class CFilterDlg;
class CFilterListModel;

// One check grid of the dialog: a native list with the "DOWN" and "UP" check
// columns and the code and description of each row, over a grid of the
// dialog's model. Ticking a cell is a click of that model.
class CFilterListCtrl : public wxDataViewCtrl {
 public:
  CFilterListCtrl(wxWindow* parent, int id);
  ~CFilterListCtrl() override;
  // (Re)builds the columns and rows for `grid`; edits report to `owner`.
  void Fill(FilterGrid& grid, CFilterDlg& owner);
  // Shows the grid's flags again after the model changed them.
  void RefreshCells();

 private:
  wxObjectDataPtr<CFilterListModel> m_store;
};

class CFilterDlg : public wxDialog {
 public:
  CFilterDlg(wxWindow* parent, FilterSet& filter);
  ~CFilterDlg() override;

  FilterDialogModel& Model() { return m_model; }
  // The grid of request kinds (false) or of Modbus function codes (true).
  CFilterListCtrl* Grid(bool modbus) const { return modbus ? m_modbusList : m_irpList; }
  // Shows the model's state in the controls, without the controls reporting
  // it back as edits; `grids` also the check cells.
  void ShowModel(bool grids);

 private:
  FilterDialogModel m_model;
  bool m_showing = false;
  wxComboBox* m_presets = nullptr;
  wxButton* m_saveAsButton = nullptr;
  wxButton* m_deleteButton = nullptr;
  wxButton* m_saveButton = nullptr;
  wxNotebook* m_tab = nullptr;
  CFilterListCtrl* m_irpList = nullptr;
  CFilterListCtrl* m_modbusList = nullptr;
  wxTextCtrl* m_ports = nullptr;
  wxRadioButton* m_onlyThese = nullptr;
  wxRadioButton* m_allExcept = nullptr;
};
