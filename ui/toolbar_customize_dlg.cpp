// The toolbar customisation dialog.
#include "ui/toolbar_customize_dlg.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "resources/resource.h"
#include "ui/frame_names.h"
#include "ui/toolbar_host.h"
#include "ui/toolbar_model.h"

namespace {

// Label for any button row whose command FindToolbarCommand does not know, separators included.
constexpr const wchar_t* kSeparatorRow = L"----------";

// The standard toolbar shows the fixed caption whatever its stored name, as BuildBar in the host
// does; a user toolbar shows its own name.
wxString ToolbarTitle(const Toolbar& toolbar) {
  return toolbar.id == kStandardToolbarId ? wxString(kStandardToolbarCaption) : wxString(toolbar.name);
}

}  // namespace

// Five columns over a name row and a closing row; each button keeps its res id so that
// UpdateButtons can find it later with FindWindow.
CCustomizeDlg::CCustomizeDlg(wxWindow* parent, CToolbarHost& host)
    : wxDialog(parent, wxID_ANY, L"Customize", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_host(&host) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* lists = new wxBoxSizer(wxHORIZONTAL);

  auto* categoryColumn = new wxBoxSizer(wxVERTICAL);
  categoryColumn->Add(new wxStaticText(this, wxID_ANY, L"Categories:"));
  m_categories = new wxListBox(this, res::IDC_CUSTOMIZE_CATEGORIES, wxDefaultPosition, wxSize(130, 260));
  for (const std::wstring& category : ToolbarCategories()) m_categories->Append(category);
  categoryColumn->Add(m_categories, 1, wxEXPAND | wxTOP, 4);
  lists->Add(categoryColumn, 0, wxEXPAND | wxALL, 8);

  auto* commandColumn = new wxBoxSizer(wxVERTICAL);
  commandColumn->Add(new wxStaticText(this, wxID_ANY, L"Commands:"));
  m_commands = new wxListBox(this, res::IDC_CUSTOMIZE_COMMANDS, wxDefaultPosition, wxSize(220, 260));
  commandColumn->Add(m_commands, 1, wxEXPAND | wxTOP, 4);
  lists->Add(commandColumn, 1, wxEXPAND | wxTOP | wxBOTTOM, 8);

  auto* addColumn = new wxBoxSizer(wxVERTICAL);
  addColumn->AddStretchSpacer();
  addColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_ADD, L"&Add >"), 0, wxEXPAND);
  addColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_SEPARATOR, L"Se&parator >"), 0, wxEXPAND | wxTOP, 4);
  addColumn->AddStretchSpacer();
  lists->Add(addColumn, 0, wxEXPAND | wxALL, 8);

  auto* barColumn = new wxBoxSizer(wxVERTICAL);
  barColumn->Add(new wxStaticText(this, wxID_ANY, L"Toolbar:"));
  m_toolbars = new wxChoice(this, res::IDC_CUSTOMIZE_TOOLBAR);
  barColumn->Add(m_toolbars, 0, wxEXPAND | wxTOP, 4);
  m_buttons = new wxListBox(this, res::IDC_CUSTOMIZE_BUTTONS, wxDefaultPosition, wxSize(220, 226));
  barColumn->Add(m_buttons, 1, wxEXPAND | wxTOP, 4);
  lists->Add(barColumn, 1, wxEXPAND | wxTOP | wxBOTTOM, 8);

  auto* buttonColumn = new wxBoxSizer(wxVERTICAL);
  buttonColumn->AddSpacer(20);
  buttonColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_REMOVE, L"&Remove"), 0, wxEXPAND);
  buttonColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_UP, L"Move &Up"), 0, wxEXPAND | wxTOP, 4);
  buttonColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_DOWN, L"Move &Down"), 0, wxEXPAND | wxTOP, 4);
  buttonColumn->Add(new wxButton(this, res::IDC_CUSTOMIZE_RESET, L"R&eset"), 0, wxEXPAND | wxTOP, 16);
  lists->Add(buttonColumn, 0, wxEXPAND | wxALL, 8);
  top->Add(lists, 1, wxEXPAND);

  auto* names = new wxBoxSizer(wxHORIZONTAL);
  names->Add(new wxStaticText(this, wxID_ANY, L"Toolbar &name:"), 0, wxALIGN_CENTER_VERTICAL);
  m_name = new wxTextCtrl(this, res::IDC_CUSTOMIZE_NAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
  m_name->SetMaxLength(static_cast<unsigned long>(kMaxToolbarNameLength));
  names->Add(m_name, 1, wxLEFT | wxALIGN_CENTER_VERTICAL, 6);
  names->Add(new wxButton(this, res::IDC_CUSTOMIZE_NEW, L"&New"), 0, wxLEFT, 6);
  names->Add(new wxButton(this, res::IDC_CUSTOMIZE_RENAME, L"Rena&me"), 0, wxLEFT, 4);
  names->Add(new wxButton(this, res::IDC_CUSTOMIZE_DELETE, L"De&lete"), 0, wxLEFT, 4);
  top->Add(names, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* closing = new wxBoxSizer(wxHORIZONTAL);
  closing->AddStretchSpacer();
  closing->Add(new wxButton(this, wxID_HELP, L"&Help"));
  closing->Add(new wxButton(this, wxID_CLOSE, L"&Close"), 0, wxLEFT, 6);
  top->Add(closing, 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);

  // A new category refills the command list and a new toolbar refills the button list; a selection
  // inside either list only changes which buttons are enabled.
  m_categories->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { FillCommands(); });
  m_commands->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
  m_toolbars->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillButtons(); });
  m_buttons->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
  const auto on = [this](int id, std::function<void()> action) {
    Bind(
        wxEVT_BUTTON, [action = std::move(action)](wxCommandEvent&) { action(); }, id);
  };
  on(res::IDC_CUSTOMIZE_ADD, [this] { OnAdd(); });
  on(res::IDC_CUSTOMIZE_SEPARATOR, [this] { OnSeparator(); });
  on(res::IDC_CUSTOMIZE_REMOVE, [this] { OnRemove(); });
  on(res::IDC_CUSTOMIZE_UP, [this] { OnMove(-1); });
  on(res::IDC_CUSTOMIZE_DOWN, [this] { OnMove(1); });
  on(res::IDC_CUSTOMIZE_NEW, [this] { OnNew(); });
  on(res::IDC_CUSTOMIZE_RENAME, [this] { OnRename(); });
  on(res::IDC_CUSTOMIZE_DELETE, [this] { OnDelete(); });
  on(res::IDC_CUSTOMIZE_RESET, [this] { OnReset(); });
  on(wxID_HELP, [this] {
    // An empty std::function throws when called, so the callback is tested first; a detached
    // dialog does nothing.
    if (m_host != nullptr && m_host->m_helpManual) m_host->m_helpManual();
  });
  // Modeless: closing destroys it.
  on(wxID_CLOSE, [this] { Destroy(); });
  // The close box destroys instead of hiding, so the destructor runs and tells the host.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });

  // No toolbar is chosen yet, so ChosenToolbar answers 0 and Reload picks the first toolbar unless
  // one has id 0.
  m_categories->SetSelection(0);
  FillCommands();
  Reload();
  if (m_host != nullptr) m_name->ChangeValue(m_host->Model().NextToolbarName());
}

// The host clears its pointer and re-enables its toolbar list; after DetachHost there is no host
// to tell.
CCustomizeDlg::~CCustomizeDlg() {
  if (m_host != nullptr) m_host->OnCustomizeClosed(this);
}

// m_toolbarIds runs parallel to the choice's entries; no choice, or an index past the vector,
// answers 0.
int CCustomizeDlg::ChosenToolbar() const {
  const int choice = m_toolbars->GetSelection();
  return choice >= 0 && static_cast<std::size_t>(choice) < m_toolbarIds.size() ? m_toolbarIds[choice] : 0;
}

int CCustomizeDlg::ChosenCommand() const {
  const int row = m_commands->GetSelection();
  return row >= 0 && static_cast<std::size_t>(row) < m_commandIds.size() ? m_commandIds[row] : 0;
}

// Keeps the same toolbar chosen by id, not by position: with ids 1, 5, 7 and 7 chosen, 7 stays at
// index 2; once 7 is gone, index 0 is chosen.
void CCustomizeDlg::Reload() {
  if (m_host == nullptr) return;
  const int chosen = ChosenToolbar();
  m_toolbars->Clear();
  m_toolbarIds.clear();
  int selection = 0;
  for (const Toolbar& toolbar : m_host->Model().Bars()) {
    if (toolbar.id == chosen) selection = static_cast<int>(m_toolbarIds.size());
    m_toolbarIds.push_back(toolbar.id);
    m_toolbars->Append(ToolbarTitle(toolbar));
  }
  m_toolbars->SetSelection(selection);
  FillButtons();
}

// m_commandIds stays row for row with the list; the refill drops the command selection, so Add is
// disabled again.
void CCustomizeDlg::FillCommands() {
  m_commands->Clear();
  m_commandIds.clear();
  const int category = m_categories->GetSelection();
  if (category != wxNOT_FOUND) {
    for (const ToolbarCommand& command : ToolbarCommandsOf(m_categories->GetString(category).ToStdWstring())) {
      m_commands->Append(command.name);
      m_commandIds.push_back(command.command);
    }
  }
  UpdateButtons();
}

void CCustomizeDlg::FillButtons() {
  // The selected row is kept by index: row 4 survives only if the toolbar still has 5 rows, and
  // switching toolbars carries the index over.
  const int row = m_buttons->GetSelection();
  m_buttons->Clear();
  const Toolbar* toolbar = m_host != nullptr ? m_host->Model().Find(ChosenToolbar()) : nullptr;
  if (toolbar != nullptr) {
    for (const ToolButton& button : toolbar->buttons) {
      const ToolbarCommand* command = FindToolbarCommand(button.command);
      m_buttons->Append(command != nullptr ? wxString(command->name) : wxString(kSeparatorRow));
    }
  }
  if (row != wxNOT_FOUND && static_cast<unsigned>(row) < m_buttons->GetCount()) m_buttons->SetSelection(row);
  UpdateButtons();
}

void CCustomizeDlg::UpdateButtons() {
  const Toolbar* toolbar = m_host != nullptr ? m_host->Model().Find(ChosenToolbar()) : nullptr;
  const int command = ChosenCommand();
  const int row = m_buttons->GetSelection();
  const int count = static_cast<int>(m_buttons->GetCount());
  bool held = false;
  if (toolbar != nullptr) {
    // held keeps Add off when the chosen toolbar already has a button for the chosen command: one
    // button per command.
    for (const ToolButton& b : toolbar->buttons) held = held || b.command == command;
  }
  const bool user = toolbar != nullptr && IsUserToolbarId(toolbar->id);
  FindWindow(res::IDC_CUSTOMIZE_ADD)->Enable(toolbar != nullptr && command != 0 && !held);
  FindWindow(res::IDC_CUSTOMIZE_SEPARATOR)->Enable(toolbar != nullptr);
  FindWindow(res::IDC_CUSTOMIZE_REMOVE)->Enable(row != wxNOT_FOUND);
  FindWindow(res::IDC_CUSTOMIZE_UP)->Enable(row != wxNOT_FOUND && row > 0);
  FindWindow(res::IDC_CUSTOMIZE_DOWN)->Enable(row != wxNOT_FOUND && row + 1 < count);
  // Reset applies only to the standard toolbar, and New only while there are fewer than
  // kMaxUserToolbars user toolbars.
  FindWindow(res::IDC_CUSTOMIZE_RESET)->Enable(toolbar != nullptr && toolbar->id == kStandardToolbarId);
  FindWindow(res::IDC_CUSTOMIZE_NEW)
      ->Enable(m_host != nullptr && m_host->Model().UserToolbarCount() < kMaxUserToolbars);
  FindWindow(res::IDC_CUSTOMIZE_RENAME)->Enable(user);
  FindWindow(res::IDC_CUSTOMIZE_DELETE)->Enable(user);
}

// The host applies the edit, rebuilds the bars, stores the layout and, while this is its open
// dialog, calls Reload, so the lists are refilled when this returns true.
bool CCustomizeDlg::Edit(const std::function<bool(ToolbarSet&)>& edit) {
  return m_host != nullptr && m_host->Edit(edit);
}

// A button goes after the chosen one, or at the end.
void CCustomizeDlg::OnAdd() {
  const int toolbar = ChosenToolbar();
  const int command = ChosenCommand();
  const int row = m_buttons->GetSelection();
  // With row 2 selected the new button goes to 3; with nothing selected and 5 rows it goes to 5,
  // the end.
  const std::size_t at = row == wxNOT_FOUND ? m_buttons->GetCount() : static_cast<std::size_t>(row) + 1;
  // Selecting after Edit's reload highlights the inserted button; SetSelection raises no event, so
  // the buttons are updated by hand.
  if (Edit([&](ToolbarSet& set) { return set.AddButton(toolbar, command, at); }))
    m_buttons->SetSelection(static_cast<int>(at));
  UpdateButtons();
}

void CCustomizeDlg::OnSeparator() {
  const int toolbar = ChosenToolbar();
  const int row = m_buttons->GetSelection();
  // Same position rule as OnAdd; a separator needs no command, only a chosen toolbar.
  const std::size_t at = row == wxNOT_FOUND ? m_buttons->GetCount() : static_cast<std::size_t>(row) + 1;
  if (Edit([&](ToolbarSet& set) { return set.AddSeparator(toolbar, at); }))
    m_buttons->SetSelection(static_cast<int>(at));
  UpdateButtons();
}

void CCustomizeDlg::OnRemove() {
  const int toolbar = ChosenToolbar();
  const int row = m_buttons->GetSelection();
  if (row == wxNOT_FOUND) return;
  Edit([&](ToolbarSet& set) { return set.RemoveButton(toolbar, static_cast<std::size_t>(row)); });
  // The reload keeps the old index, so the next button is selected, or the new last one: removing
  // row 4 of 5 selects row 3.
  if (m_buttons->GetCount() > 0) m_buttons->SetSelection(std::min(row, static_cast<int>(m_buttons->GetCount()) - 1));
  UpdateButtons();
}

void CCustomizeDlg::OnMove(int step) {
  const int toolbar = ChosenToolbar();
  const int row = m_buttons->GetSelection();
  const int target = row + step;
  // A target below 0 stops here; one past the end is left to MoveButton, whose answer decides
  // whether the selection follows.
  if (row == wxNOT_FOUND || target < 0) return;
  const auto from = static_cast<std::size_t>(row);
  const auto to = static_cast<std::size_t>(target);
  if (Edit([&](ToolbarSet& set) { return set.MoveButton(toolbar, from, to); })) m_buttons->SetSelection(target);
  UpdateButtons();
}

void CCustomizeDlg::OnNew() {
  std::wstring name = m_name->GetValue().Strip(wxString::both).ToStdWstring();
  // A blank name box falls back to the model's suggestion.
  if (name.empty() && m_host != nullptr) name = m_host->Model().NextToolbarName();
  std::optional<int> created;
  // Edit answers only a bool, so the new toolbar's id comes out through created.
  Edit([&](ToolbarSet& set) {
    created = set.CreateToolbar(name);
    return created.has_value();
  });
  if (!created) return;
  // The reload inside Edit already holds the new toolbar's id, so its index is found and chosen
  // here.
  for (std::size_t i = 0; i < m_toolbarIds.size(); ++i) {
    if (m_toolbarIds[i] == *created) m_toolbars->SetSelection(static_cast<int>(i));
  }
  FillButtons();
  // m_host is set because the edit succeeded; the box gets the next suggestion for another New.
  m_name->ChangeValue(m_host->Model().NextToolbarName());
}

void CCustomizeDlg::OnRename() {
  const int toolbar = ChosenToolbar();
  const std::wstring name = m_name->GetValue().Strip(wxString::both).ToStdWstring();
  // Whether an empty name is taken is up to RenameToolbar; Edit's reload shows the new title.
  Edit([&](ToolbarSet& set) { return set.RenameToolbar(toolbar, name); });
}

void CCustomizeDlg::OnDelete() {
  const int toolbar = ChosenToolbar();
  if (Edit([&](ToolbarSet& set) { return set.DeleteToolbar(toolbar); })) {
    // After a delete, the first toolbar in the list is chosen and its buttons shown.
    m_toolbars->SetSelection(0);
    FillButtons();
  }
}

void CCustomizeDlg::OnReset() {
  // Only the standard toolbar is reset; its button is enabled only while that toolbar is chosen.
  Edit([](ToolbarSet& set) { return set.ResetToolbar(kStandardToolbarId); });
}
