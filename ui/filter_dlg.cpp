// The filter dialog.
#include "ui/filter_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/custom_controls.h"

// One grid's rows as the native list asks for them: check cells as booleans,
// code and description as text. Ticking a cell is a click of the dialog model.
class CFilterListModel : public wxDataViewVirtualListModel {
 public:
  CFilterListModel(FilterGrid& grid, CFilterDlg& owner)
      : wxDataViewVirtualListModel(static_cast<unsigned>(grid.RowCount())), m_grid(grid), m_owner(owner) {}

  // CellByte decides the cell kind: check cells give a bool for the toggle renderer, every other
  // cell gives the grid's text.
  void GetValueByRow(wxVariant& value, unsigned row, unsigned column) const override {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    if (m_grid.CellByte(r, c)) {
      value = m_grid.IsChecked(r, c);
    } else {
      value = wxString(m_grid.Text(r, c));
    }
  }

  bool SetValueByRow(const wxVariant& value, unsigned row, unsigned column) override {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    // Text cells are inert in Fill and refused here as well.
    if (!m_grid.CellByte(r, c)) return false;
    // The dialog model hears only a real change of the tick; when it accepts the click, the other
    // controls are updated without refreshing the grids. True is returned in both cases.
    if (value.GetBool() != m_grid.IsChecked(r, c) && m_owner.Model().OnCellClicked(m_grid, r, c)) {
      m_owner.ShowModel(false);
    }
    return true;
  }

 private:
  FilterGrid& m_grid;
  CFilterDlg& m_owner;
};

// ---------------------------------------------------------------- CFilterListCtrl

CFilterListCtrl::CFilterListCtrl(wxWindow* parent, int id)
    : wxDataViewCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES) {}

CFilterListCtrl::~CFilterListCtrl() = default;

void CFilterListCtrl::Fill(FilterGrid& grid, CFilterDlg& owner) {
  // Old columns are removed first, and each Fill makes a new model held by m_store.
  ClearColumns();
  m_store = wxObjectDataPtr<CFilterListModel>(new CFilterListModel(grid, owner));
  AssociateModel(m_store.get());
  const wchar_t* const* titles = FilterGrid::kColumnTitles;
  // Each column's model index is the grid's own column constant, so GetValueByRow and
  // SetValueByRow receive FilterGrid column numbers directly.
  AppendToggleColumn(titles[FilterGrid::ColumnDown], FilterGrid::ColumnDown, wxDATAVIEW_CELL_ACTIVATABLE, FromDIP(56),
                     wxALIGN_CENTER);
  AppendToggleColumn(titles[FilterGrid::ColumnUp], FilterGrid::ColumnUp, wxDATAVIEW_CELL_ACTIVATABLE, FromDIP(56),
                     wxALIGN_CENTER);
  AppendTextColumn(titles[FilterGrid::ColumnCode], FilterGrid::ColumnCode, wxDATAVIEW_CELL_INERT, FromDIP(186));
  AppendTextColumn(titles[FilterGrid::ColumnDescription], FilterGrid::ColumnDescription, wxDATAVIEW_CELL_INERT,
                   FromDIP(186));
}

void CFilterListCtrl::RefreshCells() {
  if (!m_store) return;
  // RowChanged for every row makes the control ask the model again, which picks up ticks the
  // dialog model changed.
  for (unsigned row = 0; row < m_store->GetCount(); ++row) m_store->RowChanged(row);
}

// ---------------------------------------------------------------- CFilterDlg

CFilterDlg::CFilterDlg(wxWindow* parent, FilterSet& filter)
    : wxDialog(parent, res::IDD_FILTER, res::text::kFilterCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(filter) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* presetRow = new wxBoxSizer(wxHORIZONTAL);
  presetRow->Add(new wxStaticText(this, wxID_ANY, res::text::kFilterPreset), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // wxTE_PROCESS_ENTER gives the preset box its own Enter, handled by the TEXT_ENTER handler
  // below; EnterPressesDefault leaves such a field alone instead of pressing OK.
  m_presets = new wxComboBox(this, res::IDC_FILTER_PRESET, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
  presetRow->Add(m_presets, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_saveAsButton = new wxButton(this, res::IDC_FILTER_SAVE_AS, res::text::kFilterSaveAs);
  m_deleteButton = new wxButton(this, res::IDC_FILTER_DELETE, res::text::kFilterDelete);
  presetRow->Add(m_saveAsButton, 0, wxRIGHT, 6);
  presetRow->Add(m_deleteButton);
  top->Add(presetRow, 0, wxEXPAND | wxALL, 8);

  m_tab = new wxNotebook(this, res::IDC_FILTER_TAB);
  m_irpList = new CFilterListCtrl(m_tab, res::IDC_FILTER_IRP_LIST);
  // Fill gets the dialog, so tick clicks reach m_model through Model() and update the controls
  // through ShowModel.
  m_irpList->Fill(m_model.RequestGrid(), *this);
  m_modbusList = new CFilterListCtrl(m_tab, res::IDC_FILTER_MODBUS_LIST);
  m_modbusList->Fill(m_model.ModbusGrid(), *this);
  m_tab->AddPage(m_irpList, res::text::kFilterIrpPage, true);
  m_tab->AddPage(m_modbusList, res::text::kFilterModbusPage);
  top->Add(m_tab, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* portRow = new wxBoxSizer(wxHORIZONTAL);
  portRow->Add(new wxStaticText(this, wxID_ANY, res::text::kFilterPorts), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_ports = new wxTextCtrl(this, res::IDC_FILTER_PORTS);
  portRow->Add(m_ports, 1, wxALIGN_CENTER_VERTICAL);
  top->Add(portRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  auto* modeRow = new wxBoxSizer(wxHORIZONTAL);
  modeRow->Add(new wxStaticText(this, wxID_ANY, res::text::kFilterShow), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  m_onlyThese = new wxRadioButton(this, res::IDC_FILTER_ONLY_THESE, res::text::kFilterOnlyThese, wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
  m_allExcept = new wxRadioButton(this, res::IDC_FILTER_ALL_EXCEPT, res::text::kFilterAllExcept);
  modeRow->Add(m_onlyThese, 0, wxRIGHT, 12);
  modeRow->Add(m_allExcept);
  top->Add(modeRow, 0, wxLEFT | wxRIGHT | wxTOP, 8);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  ok->SetDefault();
  m_saveButton = new wxButton(this, res::IDC_FILTER_SAVE, res::text::kFilterSave);
  buttons->Add(ok, 0, wxALL, 4);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"), 0, wxALL, 4);
  buttons->Add(m_saveButton, 0, wxALL, 4);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
  SetSizer(top);
  // Enter in the ports field presses OK, the default button.
  EnterPressesDefault(*this);
  // The size is given in dialog units, converted to pixels, and also becomes the minimum size, so
  // the dialog can only grow.
  SetSize(ConvertDialogToPixels(wxSize(308, 307)));
  SetMinSize(GetSize());

  m_presets->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    // ShowModel sets these controls itself; m_showing keeps those changes from being passed to the
    // model as user edits.
    if (m_showing) return;
    m_model.OnPresetTyped(m_presets->GetValue().ToStdWstring());
    ShowModel(false);
  });
  m_presets->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
    if (m_showing) return;
    const int item = m_presets->GetSelection();
    if (item != wxNOT_FOUND) m_model.OnPresetSelected(static_cast<std::size_t>(item));
    // Unlike typing, choosing a preset also refreshes the grid cells.
    ShowModel(true);
  });
  // There is no m_showing check here; the typed text reaches the model before OnPresetEnter, and
  // the grids are refreshed as well.
  m_presets->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    m_model.OnPresetTyped(m_presets->GetValue().ToStdWstring());
    m_model.OnPresetEnter();
    ShowModel(true);
  });
  m_ports->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    if (m_showing) return;
    m_model.OnPortsEdited(m_ports->GetValue().ToStdWstring());
    ShowModel(false);
  });
  m_onlyThese->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    if (m_showing) return;
    m_model.OnPortModeChosen(0);
    ShowModel(false);
  });
  m_allExcept->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
    if (m_showing) return;
    m_model.OnPortModeChosen(1);
    ShowModel(false);
  });
  m_saveButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    m_model.OnSave();
    ShowModel(false);
  });
  m_saveAsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    m_model.OnSaveAs();
    ShowModel(false);
  });
  m_deleteButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    m_model.OnDeletePreset();
    ShowModel(false);
  });
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
    m_model.OnOK();
    ShowModel(false);
    event.Skip();  // the dialog's own OK ends it
  });

  // Puts the model's starting values into the controls; the grids already read theirs when they
  // were filled.
  ShowModel(false);
  m_presets->SetFocus();
}

CFilterDlg::~CFilterDlg() = default;

void CFilterDlg::ShowModel(bool grids) {
  m_showing = true;
  const std::vector<std::wstring>& items = m_model.PresetItems();
  // The list is rebuilt only when its items differ, compared item by item, from the model's.
  bool same = m_presets->GetCount() == items.size();
  for (unsigned i = 0; same && i < items.size(); ++i) same = m_presets->GetString(i).ToStdWstring() == items[i];
  if (!same) {
    wxArrayString texts;
    for (const std::wstring& item : items) texts.Add(item);
    m_presets->Set(texts);
  }
  // Text is written only when it differs, so a caret the user is typing at is not moved; a
  // rewritten preset text puts the caret at its end.
  if (m_presets->GetValue().ToStdWstring() != m_model.PresetText()) {
    m_presets->ChangeValue(m_model.PresetText());
    m_presets->SetInsertionPointEnd();
  }
  if (m_ports->GetValue().ToStdWstring() != m_model.PortsText()) m_ports->ChangeValue(m_model.PortsText());
  m_onlyThese->SetValue(m_model.PortMode() == 0);
  m_allExcept->SetValue(m_model.PortMode() == 1);
  const FilterDialogButtons& buttons = m_model.Buttons();
  m_saveButton->Enable(buttons.save);
  m_saveAsButton->Enable(buttons.saveAs);
  m_deleteButton->Enable(buttons.remove);
  // Grid cells are refreshed only when asked for, since every row is asked for again.
  if (grids) {
    m_irpList->RefreshCells();
    m_modbusList->RefreshCells();
  }
  m_showing = false;
}
