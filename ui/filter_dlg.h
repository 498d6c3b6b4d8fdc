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

class CFilterListModel;

class CFilterDlg : public wxDialog {
 public:
  CFilterDlg(wxWindow* parent, FilterSet& filter);
  ~CFilterDlg() override;

  FilterDialogModel& Model() { return m_model; }
  // The grid of request kinds (false) or of Modbus function codes (true).
  wxDataViewCtrl* Grid(bool modbus) const { return modbus ? m_modbusList : m_irpList; }

 private:
  wxDataViewCtrl* CreateGrid(wxWindow* parent, int id, FilterGrid& grid, wxObjectDataPtr<CFilterListModel>& store);
  // Shows the model's state in the controls, without the controls reporting
  // it back as edits.
  void ShowModel(bool grids);

  FilterDialogModel m_model;
  bool m_showing = false;
  wxComboBox* m_presets = nullptr;
  wxButton* m_saveAsButton = nullptr;
  wxButton* m_deleteButton = nullptr;
  wxButton* m_saveButton = nullptr;
  wxNotebook* m_tab = nullptr;
  wxDataViewCtrl* m_irpList = nullptr;
  wxDataViewCtrl* m_modbusList = nullptr;
  wxObjectDataPtr<CFilterListModel> m_irpStore;
  wxObjectDataPtr<CFilterListModel> m_modbusStore;
  wxTextCtrl* m_ports = nullptr;
  wxRadioButton* m_onlyThese = nullptr;
  wxRadioButton* m_allExcept = nullptr;
};
