// The preferences dialog's windows: the tree book, and one panel per page laid
// out with sizers. Every control hands its change to the page's model and shows
// what the model then holds.
#include "ui/prefs_dlg.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/colordlg.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treebook.h>
#include <wx/valtext.h>

#include "app/document.h"
#include "platform/text.h"
#include "resources/commands.h"
#include "resources/resource.h"
#include "ui/custom_controls.h"

namespace {

constexpr int kGap = 6;

// Packs a colour into one 32-bit value with red in the low byte, then green, then blue, and the
// top byte zero. For example, red 0x12, green 0x34 and blue 0x56 become 0x00563412.
std::uint32_t ColorRefOf(const wxColour& colour) {
  return static_cast<std::uint32_t>(colour.Red()) | static_cast<std::uint32_t>(colour.Green()) << 8 |
         static_cast<std::uint32_t>(colour.Blue()) << 16;
}

// A plain label; `id` stays wxID_ANY unless the caller needs to find the label again.
wxStaticText* Text(wxWindow* parent, const wchar_t* text, int id = wxID_ANY) {
  return new wxStaticText(parent, id, text);
}

// The radios of one setting, which may all be off (a stored value none of
// them stands for). GTK keeps one radio of a group on, so a hidden radio at
// the group's end stands for "none".
class RadioSet {
 public:
  // The first radio gets wxRB_GROUP and the later ones join its group, so they exclude each other;
  // ids count up from `firstId` in the order of `texts`.
  RadioSet(wxWindow* parent, int firstId, std::initializer_list<const wchar_t*> texts) {
    int id = firstId;
    for (const wchar_t* text : texts) {
      m_radios.push_back(
          new wxRadioButton(parent, id++, text, wxDefaultPosition, wxDefaultSize, m_radios.empty() ? wxRB_GROUP : 0));
    }
    // Created right after the last visible radio and without wxRB_GROUP, so it joins the same
    // group; turning it on turns every visible radio off.
    m_none = new wxRadioButton(parent, wxID_ANY, wxEmptyString);
    m_none->Hide();
  }
  // No bounds check: `index` must be below Count(), and the hidden radio cannot be reached this
  // way.
  wxRadioButton* operator[](int index) const { return m_radios[static_cast<std::size_t>(index)]; }
  int Count() const { return static_cast<int>(m_radios.size()); }
  // Checks radio `index`, or none for -1.
  void Check(int index) {
    // Any index outside 0..Count()-1 (-1, or a stored value past the last radio) turns on the
    // hidden radio. With four radios, Check(5) shows none, just as Check(-1) does.
    if (index >= 0 && index < Count()) {
      m_radios[static_cast<std::size_t>(index)]->SetValue(true);
    } else {
      m_none->SetValue(true);
    }
  }

 private:
  // Owned by `parent` like every wxWindow; the set only keeps the pointers.
  std::vector<wxRadioButton*> m_radios;
  wxRadioButton* m_none = nullptr;
};

// Only digits can be typed; the length limit caps how many. Callers may widen that limit later to
// fit a longer stored value.
wxTextCtrl* NumberEdit(wxWindow* parent, int id, int maxLength, int width) {
  auto* edit = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), 0,
                              wxTextValidator(wxFILTER_DIGITS));
  edit->SetMaxLength(static_cast<unsigned long>(maxLength));
  return edit;
}

// The up-down's own value, which GTK reads to grey an arrow at either end of
// the range: the position, within the control's range.
void ShowPosition(wxSpinButton* spin, std::int64_t position) {
  // The spin control's range is an int, so the 64-bit position is clamped to it first. With a
  // range of 0..1000, a position of 5000 shows as 1000 and -3 as 0.
  spin->SetValue(static_cast<int>(std::clamp<std::int64_t>(position, spin->GetMin(), spin->GetMax())));
}

// An up-down beside its number edit: an arrow moves the model's position by
// `step` (within the range) and writes it into the edit, whose change
// notification hands it to the model like typed text. Every change of the
// edit then moves the up-down's own value to the position, once the arrow's
// event (which keeps the value where it was) is over.
void BindArrows(wxSpinButton* spin, wxTextCtrl* edit, const std::function<std::int64_t()>& position,
                std::int64_t minimum, std::int64_t maximum, const std::function<std::int64_t()>& step) {
  // Copies `position`, `step` and the edit pointer by value, so the lambda stays valid after
  // BindArrows returns.
  const auto move = [=](wxSpinEvent& event, int direction) {
    // Vetoing keeps the up-down's own value unchanged; the value shown comes only from the edit's
    // handler below.
    event.Veto();
    // A greyed edit means the option is off, so the arrows then change nothing.
    if (!edit->IsEnabled()) return;
    // One arrow press from position 300 with step 100 gives 400; from 950 with a maximum of 1000
    // it gives 1000, not 1050.
    const std::int64_t next = std::clamp(position() + direction * step(), minimum, maximum);
    // SetValue (unlike ChangeValue) sends wxEVT_TEXT, so the page's own text handler passes the
    // new number to the model exactly as if it had been typed.
    edit->SetValue(std::to_wstring(next));
  };
  spin->Bind(wxEVT_SPIN_UP, [move](wxSpinEvent& e) { move(e, 1); });
  spin->Bind(wxEVT_SPIN_DOWN, [move](wxSpinEvent& e) { move(e, -1); });
  // Skip lets the page's own wxEVT_TEXT handler on the same edit run as well.
  edit->Bind(wxEVT_TEXT, [spin, position](wxCommandEvent& event) {
    event.Skip();
    // Deferred so the position is read only after this event, including the model's handling of
    // the new text, is over.
    spin->CallAfter([spin, position] { ShowPosition(spin, position()); });
  });
}

// A stored text in its edit, as the toolkit can show it; the edit's text is
// handed back through TextFromControl, so the stored form stays until edited.
void ShowStored(wxTextCtrl* edit, const std::wstring& stored) {
  // The edit gets the display form of the stored text; only the user's own edits send a text back
  // to the model.
  const std::wstring shown = text::ForDisplay(stored);
  // Writes only when the text differs, and through ChangeValue, which sends no wxEVT_TEXT, so
  // showing a value never feeds it back to the model as an edit.
  if (edit->GetValue() != shown) edit->ChangeValue(shown);
}

}  // namespace

// Opens the toolkit's colour dialog on `initial`. Cancel gives nullopt; OK gives the chosen colour
// packed by ColorRefOf.
std::optional<std::uint32_t> CSystemColorChooser::Choose(std::uint32_t initial) {
  wxColourData data;
  // Asks for the full form of the dialog, with the custom colour part open.
  data.SetChooseFull(true);
  data.SetColour(ColourOf(initial));
  wxColourDialog dialog(m_parent, &data);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return ColorRefOf(dialog.GetColourData().GetColour());
}

// --- Pages ----------------------------------------------------------------------

class CPrefsPage : public wxPanel {
 public:
  // Each page keeps the dialog so that pages with colours can reach its colour chooser.
  CPrefsPage(wxWindow* parent, int id, CPreferencesDlg& dialog) : wxPanel(parent, id), m_dialog(dialog) {
    // Enter and Escape typed inside a page stay there: they end no dialog.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
      const int key = event.GetKeyCode();
      // Returning without Skip stops the key here, so it never reaches the dialog's default button
      // or its Escape handling.
      if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_ESCAPE) return;
      event.Skip();
    });
  }
  // The controls show the model's values (after the page started, and after Save).
  virtual void UpdateControls() {}

 protected:
  // The dialog owns the pages through its book and outlives them.
  CPreferencesDlg& m_dialog;
};

// The colour part shared by the five view pages: the preview, the combo of
// colour items and "Change color".
class CColorPage : public CPrefsPage {
 public:
  // `model` is held by reference and must outlive the page; the dialog's model owns it.
  CColorPage(wxWindow* parent, int id, CPreferencesDlg& dialog, ColorPageModel& model)
      : CPrefsPage(parent, id, dialog), m_model(model) {}

 protected:
  // The rows above the page's options: label, preview, combo and button, a line.
  wxBoxSizer* BuildColorPart(wxWindow* preview) {
    // Must run before SelectItem or OnChangeColor: both use m_combo, which stays null until this
    // builds it.
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(Text(this, L"Preview color options:"), 0, wxBOTTOM, 2);
    preview->SetMinSize(wxSize(280, 110));
    top->Add(preview, 1, wxEXPAND | wxBOTTOM, kGap);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_combo = new wxComboBox(this, res::IDC_PREFS_COLOR_ITEM, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                             nullptr, wxCB_READONLY);
    // Combo index n is model item n; the combo's selection is passed to the model as that index.
    for (const ColorItem& item : m_model.Items()) m_combo->Append(item.text);
    // Item 0 starts selected, matching a model that starts on its first item.
    m_combo->SetSelection(0);
    auto* change = new wxButton(this, res::IDC_PREFS_CHANGE_COLOR, L"Change color");
    row->Add(m_combo, 1, wxRIGHT | wxALIGN_CENTER_VERTICAL, kGap);
    row->Add(change, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxEXPAND | wxBOTTOM, kGap);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxBOTTOM, kGap);
    // A combo choice only moves the model's selection; the preview is left as it is.
    m_combo->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { m_model.Select(m_combo->GetSelection()); });
    change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChangeColor(); });
    return top;
  }

 public:
  void OnChangeColor() {
    // ChangeColor returns true only when the colour was changed, so a cancelled chooser leaves the
    // preview untouched. The item redrawn is the one the model holds as selected.
    if (m_model.ChangeColor(m_dialog.Chooser())) ShowColor(m_model.Selected());
  }
  // The combo then shows the model's selection, not `item` itself.
  void SelectItem(int item) {
    m_model.Select(item);
    m_combo->SetSelection(m_model.Selected());
  }

 protected:
  // Redraws the preview after the colour of `item` changed; each page knows how its preview shows
  // items.
  virtual void ShowColor(int item) = 0;

  ColorPageModel& m_model;
  wxComboBox* m_combo = nullptr;
};

class CRichColorPage : public CColorPage {
 public:
  CRichColorPage(wxWindow* parent, int id, CPreferencesDlg& dialog, RichPreviewPageModel& model)
      : CColorPage(parent, id, dialog, model), m_rich(model) {}

 protected:
  wxBoxSizer* BuildRichPart() {
    // Read-only for the user; FillPreview and ShowColor turn editing on only while they style it.
    m_preview = new wxRichTextCtrl(this, res::IDC_PREFS_PREVIEW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxRE_MULTILINE | wxRE_READONLY | wxHSCROLL | wxBORDER_SUNKEN);
    // The rich control serves as the preview in the shared colour rows above the page's options.
    wxBoxSizer* top = BuildColorPart(m_preview);
    FillPreview();
    // A click leaves the caret where it fell; the item of that line (or run)
    // becomes the combo's. A double click then changes its colour.
    m_preview->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
      event.Skip();
      // Skip lets the control place the caret first; CallAfter reads the insertion point only once
      // that has happened.
      CallAfter([this] { SelectItemAt(m_preview->GetInsertionPoint()); });
    });
    m_preview->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
      event.Skip();
      // Selects the clicked item first, so the chooser opens on the colour of what was
      // double-clicked.
      CallAfter([this] {
        SelectItemAt(m_preview->GetInsertionPoint());
        OnChangeColor();
      });
    });
    return top;
  }

 public:
  // The model maps a character index in the preview to the item at that place; the combo then
  // shows whichever item the model chose.
  void SelectItemAt(long index) {
    m_rich.OnPreviewClick(index);
    m_combo->SetSelection(m_rich.Selected());
  }
  wxRichTextCtrl* Preview() const { return m_preview; }

 protected:
  // The control takes styles only while editable; the user never may edit it.
  void FillPreview() {
    // Rebuilds the whole preview: all run texts are written at once, then each run is coloured.
    m_preview->SetEditable(true);
    m_preview->Clear();
    std::wstring text;
    // The runs' texts joined in order form the preview; for example, runs "abc" and "de" give
    // "abcde".
    for (const PreviewRun& run : m_rich.Runs()) text += run.text;
    m_preview->WriteText(text);
    // Each run's range comes from RunRange(item), so it is found through the item and not through
    // the order of runs.
    for (const PreviewRun& run : m_rich.Runs()) ApplyStyle(run.item, run.bold);
    // Caret to the start, so the first click measures from a known place.
    m_preview->SetInsertionPoint(0);
    m_preview->SetEditable(false);
  }
  void ApplyStyle(int item, bool bold) {
    // The character range [start, end) that the item covers in the preview.
    const auto [start, end] = m_rich.RunRange(item);
    wxRichTextAttr attr;
    attr.SetTextColour(ColourOf(m_rich.ItemColor(item)));
    if (bold) attr.SetFontWeight(wxFONTWEIGHT_BOLD);
    m_preview->SetStyle(start, end, attr);
  }
  // Styles only the changed item's range, then refreshes so the new colour shows at once.
  void ShowColor(int item) override {
    m_preview->SetEditable(true);
    // Only the colour is set bold-free here; the attribute carries no weight, so it does not turn
    // a bold run plain.
    ApplyStyle(item, false);
    m_preview->SetEditable(false);
    m_preview->Refresh();
  }

  RichPreviewPageModel& m_rich;
  wxRichTextCtrl* m_preview = nullptr;
};

class CTablePage : public CColorPage {
 public:
  // Unlike the other colour pages, the table page builds all its windows in the constructor and
  // passes the list itself as the preview.
  CTablePage(wxWindow* parent, CPreferencesDlg& dialog, TablePageModel& model)
      : CColorPage(parent, res::IDD_PREFS_TABLE, dialog, model), m_table(model) {
    m_list = new CColorListCtrl(this, res::IDC_PREFS_PREVIEW_LIST);
    // One column and no header: each row is a sample line standing for one colour item.
    m_list->SetWindowStyleFlag(wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER | wxLC_HRULES | wxLC_VRULES);
    m_list->InsertColumn(0, L"Time", wxLIST_FORMAT_LEFT, 265);
    for (int row = 0; row < static_cast<int>(TablePageModel::kRows.size()); ++row) {
      m_list->InsertItem(row, TablePageModel::kRows[static_cast<std::size_t>(row)]);
      // Each row's item data is its own index, for the colour list control to use.
      m_list->SetItemData(row, row);
    }
    // The list keeps a pointer to m_colors, so this member must stay the same vector for the
    // list's whole life. ShowColor refills it in place by assignment and never replaces it.
    m_colors = m_table.RowColors();
    m_list->SetRowColors(&m_colors);
    m_list->ApplyRowColors();
    wxBoxSizer* top = BuildColorPart(m_list);

    // Box n shows text n and sends OnColumnCheck(n, ...); the texts, the ids in kPrefsColumnBoxes
    // and the model's m_columns share the same index.
    static const wchar_t* const kBoxTexts[TablePageModel::kBoxes] = {
        L"#",    L"Time",         L"Function",    L"Direction",   L"Status",
        L"Data", L"Data (chars)", L"Data length", L"Req. length", L"Port"};
    // The three-int constructor gives four columns, 2 pixels between rows and kGap between
    // columns; the boxes fill it row by row.
    auto* grid = new wxGridSizer(4, 2, kGap);
    for (int n = 0; n < TablePageModel::kBoxes; ++n) {
      m_boxes[n] = new wxCheckBox(this, res::kPrefsColumnBoxes[n], kBoxTexts[n]);
      grid->Add(m_boxes[n]);
      // Each box hands only its own column to the model; UpdateControls is not called, so the
      // boxes change nothing else on screen.
      m_boxes[n]->Bind(wxEVT_CHECKBOX, [this, n](wxCommandEvent& e) { m_table.OnColumnCheck(n, e.IsChecked()); });
    }
    top->Add(grid, 0, wxBOTTOM, kGap);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* all = new wxButton(this, res::IDC_PREFS_SELECT_ALL, L"Select all");
    auto* none = new wxButton(this, res::IDC_PREFS_SELECT_NONE, L"Select none");
    buttons->Add(all, 0, wxRIGHT, kGap);
    buttons->Add(none);
    top->Add(buttons);
    // The model sets every column at once, then the boxes are redrawn from it.
    all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      m_table.SelectAll(true);
      UpdateControls();
    });
    none->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      m_table.SelectAll(false);
      UpdateControls();
    });
    // Picking a row in the sample list selects that colour item in the model and the combo, the
    // same as picking it in the combo.
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) { SelectItem(static_cast<int>(e.GetIndex())); });
    // Activation (double click or Enter) selects the row, opens the chooser, then moves focus to
    // the combo.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
      SelectItem(static_cast<int>(e.GetIndex()));
      OnChangeColor();
      m_combo->SetFocus();
    });
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);
  }
  void UpdateControls() override {
    // The boxes are ticked from the model, with any nonzero entry counting as on.
    for (int n = 0; n < TablePageModel::kBoxes; ++n) m_boxes[n]->SetValue(m_table.m_columns[n] != 0);
  }

 private:
  // The item number is not needed: all row colours are taken again from the model and redrawn.
  void ShowColor(int) override {
    m_colors = m_table.RowColors();
    m_list->ApplyRowColors();
    m_list->Refresh();
  }

  TablePageModel& m_table;
  CColorListCtrl* m_list = nullptr;
  std::vector<std::uint32_t> m_colors;
  std::array<wxCheckBox*, TablePageModel::kBoxes> m_boxes{};
};

// Line and Modbus: a preview and nothing else (the Modbus framing radios stay
// hidden).
class CPlainRichPage : public CRichColorPage {
 public:
  // `modbus` is null for the Line page; for the Modbus page it is the same model as `model`,
  // viewed through its Modbus part.
  CPlainRichPage(wxWindow* parent, int id, CPreferencesDlg& dialog, RichPreviewPageModel& model,
                 ModbusPageModel* modbus = nullptr)
      : CRichColorPage(parent, id, dialog, model), m_modbus(modbus) {
    wxBoxSizer* top = BuildRichPart();
    // The label and radios are added to the sizer and hidden, so the page keeps them and their ids
    // without showing them.
    if (m_modbus != nullptr) {
      auto* label = Text(this, L"Parse Modbus data as");
      m_modes = std::make_unique<RadioSet>(this, res::IDC_PREFS_MODBUS_RTU,
                                           std::initializer_list<const wchar_t*>{L"Modbus RTU", L"Modbus ASCII"});
      for (wxWindow* w : std::initializer_list<wxWindow*>{label, (*m_modes)[0], (*m_modes)[1]}) {
        top->Add(w);
        w->Hide();
      }
      (*m_modes)[0]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Mode(1); });
      (*m_modes)[1]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Mode(2); });
    }
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);
  }
  // Returns at once on the Line page, whose m_modes is never made.
  void UpdateControls() override {
    if (m_modbus == nullptr) return;
    // The model's modes count from 1: mode 1 checks radio 0 (RTU) and mode 2 checks radio 1
    // (ASCII); any other mode, 0 for example, checks none.
    m_modes->Check(m_modbus->Mode() - 1);
  }

 private:
  // `mode` counts from 1, matching the radios' order plus one.
  void Mode(int mode) {
    m_modbus->OnModbusMode(mode);
    // The radios are redrawn from the model, so they show what the model kept.
    UpdateControls();
  }
  ModbusPageModel* m_modbus;
  std::unique_ptr<RadioSet> m_modes;
};

class CTerminalPage : public CRichColorPage {
 public:
  CTerminalPage(wxWindow* parent, CPreferencesDlg& dialog, TerminalPageModel& model)
      : CRichColorPage(parent, res::IDD_PREFS_TERMINAL, dialog, model), m_terminal(model) {
    // The preview and colour rows come first, with the single check box below them.
    wxBoxSizer* top = BuildRichPart();
    m_showPort = new wxCheckBox(this, res::IDC_PREFS_SHOW_PORT, L"Show port name");
    top->Add(m_showPort);
    // Only the model is told; no other control on this page depends on this box.
    m_showPort->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { m_terminal.OnShowPort(e.IsChecked()); });
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);
  }
  // The check box is set straight from the model's flag.
  void UpdateControls() override { m_showPort->SetValue(m_terminal.m_showPort); }

 private:
  TerminalPageModel& m_terminal;
  wxCheckBox* m_showPort = nullptr;
};

class CDumpPage : public CRichColorPage {
 public:
  // The edit starts at this many digits; UpdateControls widens it when a stored interval is
  // longer.
  static constexpr unsigned long kIntervalDigits = 5;
  CDumpPage(wxWindow* parent, CPreferencesDlg& dialog, DumpPageModel& model)
      : CRichColorPage(parent, res::IDD_PREFS_DUMP, dialog, model), m_dump(model) {
    wxBoxSizer* top = BuildRichPart();
    m_merge = new wxCheckBox(
        this, res::IDC_PREFS_MERGE,
        L"Merge data of same type (reads or writes) to one record if they come within given time interval");
    top->Add(m_merge, 0, wxBOTTOM, kGap);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_interval = NumberEdit(this, res::IDC_PREFS_INTERVAL, static_cast<int>(kIntervalDigits), 70);
    m_spin = new wxSpinButton(this, res::IDC_PREFS_INTERVAL_SPIN);
    // The up-down's range is the interval's own range from the model, cast to int.
    m_spin->SetRange(static_cast<int>(m_dump.m_interval.Minimum()), static_cast<int>(m_dump.m_interval.Maximum()));
    row->Add(m_interval, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(Text(this, L"msec"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    top->Add(row, 0, wxLEFT | wxBOTTOM, 20);
    m_binary = new wxCheckBox(this, res::IDC_PREFS_DUMP_BINARY, L"Dump data in binary");
    m_ascii = new wxCheckBox(this, res::IDC_PREFS_DUMP_ASCII, L"Dump data in ASCII");
    m_port = new wxCheckBox(this, res::IDC_PREFS_DUMP_PORT, L"Dump port settings");
    for (wxCheckBox* box : {m_binary, m_ascii, m_port}) top->Add(box, 0, wxBOTTOM, 2);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);

    // Merge decides whether the interval can be edited, so the page is redrawn from the model
    // right after.
    m_merge->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      m_dump.OnMergeCheck(e.IsChecked());
      UpdateControls();
    });
    // Each keystroke hands the raw text to the model, which decides what the position becomes.
    m_interval->Bind(wxEVT_TEXT,
                     [this](wxCommandEvent&) { m_dump.OnIntervalChange(m_interval->GetValue().ToStdWstring()); });
    // Holding an arrow steps by 100, and by 500 once it has been held for two seconds.
    BindArrows(
        m_spin, m_interval, [this] { return m_dump.m_interval.Position(); }, m_dump.m_interval.Minimum(),
        m_dump.m_interval.Maximum(),
        [this] {
          // Events closer together than 400 ms count as one hold; a longer gap starts a new hold
          // at this event.
          const auto now = std::chrono::steady_clock::now();
          if (now - m_lastArrow > std::chrono::milliseconds(400)) m_holdStart = now;
          m_lastArrow = now;
          // With arrow events every 100 ms, the first 20 steps go by 100 and the ones from two
          // seconds on go by 500. A pause of more than 400 ms drops back to 100.
          return now - m_holdStart >= std::chrono::seconds(2) ? 500 : 100;
        });
    // The binary and ASCII choices enable each other, so the page is redrawn after either one
    // changes.
    m_binary->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      m_dump.OnBinaryCheck(e.IsChecked());
      UpdateControls();
    });
    m_ascii->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      m_dump.OnAsciiCheck(e.IsChecked());
      UpdateControls();
    });
    // Port settings affect no other control, so only the model is told.
    m_port->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { m_dump.OnPortSettingsCheck(e.IsChecked()); });
  }
  // Run at page start, after Save and after every change that affects enabling.
  void UpdateControls() override {
    m_merge->SetValue(m_dump.m_merge);
    // The edit and its up-down are greyed together whenever the model says the interval does not
    // apply.
    m_interval->Enable(m_dump.IntervalEnabled());
    m_spin->Enable(m_dump.IntervalEnabled());
    // A number typed stays as typed; an edit without one shows the position.
    if (!ParseWholeNumber(m_interval->GetValue().ToStdWstring())) {
      // Only an edit that holds no number is overwritten; a number being typed is left as typed.
      const std::wstring shown = std::to_wstring(m_dump.m_interval.Position());
      // The edit cuts a text beyond its limit: a longer interval from the
      // registry would show as another.
      m_interval->SetMaxLength(std::max<unsigned long>(kIntervalDigits, shown.size()));
      // ChangeValue sends no wxEVT_TEXT, so writing the position does not hand it back to the
      // model as typed text.
      m_interval->ChangeValue(shown);
    }
    // The up-down follows the model's position, clamped to its range.
    ShowPosition(m_spin, m_dump.m_interval.Position());
    m_binary->SetValue(m_dump.m_binary);
    m_ascii->SetValue(m_dump.m_ascii);
    m_port->SetValue(m_dump.m_portSettings);
    // Enabling comes from the model after the values are set, so a box can show ticked while
    // greyed.
    m_binary->Enable(m_dump.BinaryEnabled());
    m_ascii->Enable(m_dump.AsciiEnabled());
  }

 private:
  DumpPageModel& m_dump;
  wxCheckBox* m_merge = nullptr;
  wxTextCtrl* m_interval = nullptr;
  wxSpinButton* m_spin = nullptr;
  wxCheckBox* m_binary = nullptr;
  wxCheckBox* m_ascii = nullptr;
  wxCheckBox* m_port = nullptr;
  std::chrono::steady_clock::time_point m_holdStart{};
  std::chrono::steady_clock::time_point m_lastArrow{};
};

class CGeneralPage : public CPrefsPage {
 public:
  // Like the other plain pages, every window is built here and the model is read only in
  // UpdateControls.
  CGeneralPage(wxWindow* parent, CPreferencesDlg& dialog, GeneralPageModel& model)
      : CPrefsPage(parent, res::IDD_PREFS_GENERAL, dialog), m_general(model) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* title = new CLabel(this, res::IDC_PREFS_TITLE, L"Customize the way each of the views is displayed. ");
    title->SetBold(true);
    top->Add(title, 0, wxEXPAND | wxBOTTOM, kGap);
    auto* note = Text(this,
                      L"To do this, select the view you would like to customize in Preferences dialog to the left, "
                      L"then select the entry you would like to customize, and either double-click it, or click "
                      L"\"Change\" button to set new color.");
    note->Wrap(300);
    top->Add(note, 0, wxBOTTOM, kGap);
    top->Add(new wxStaticLine(this), 0, wxEXPAND | wxBOTTOM, kGap);
    top->Add(Text(this, L"The maximum number of IRP to remember:"), 0, wxBOTTOM, kGap);
    // Radio 0 is "Keep all" and radio 1 "Keep last"; their ids count up from IDC_PREFS_KEEP_ALL.
    m_keep =
        std::make_unique<RadioSet>(this, res::IDC_PREFS_KEEP_ALL,
                                   std::initializer_list<const wchar_t*>{L"Keep all IRP (log entries)", L"Keep last "});
    m_keepAll = (*m_keep)[0];
    m_keepLast = (*m_keep)[1];
    top->Add(m_keepAll, 0, wxBOTTOM, 2);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Up to ten digits, so large counts fit.
    m_count = NumberEdit(this, res::IDC_PREFS_COUNT, 10, 100);
    m_spin = new wxSpinButton(this, res::IDC_PREFS_COUNT_SPIN);
    m_spin->SetRange(static_cast<int>(m_general.m_count.Minimum()), static_cast<int>(m_general.m_count.Maximum()));
    // "Keep last" sits on the same row as its count, up-down and unit label.
    row->Add(m_keepLast, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(m_count, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(Text(this, L"IRP"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    top->Add(row, 0, wxBOTTOM, kGap);
    m_saveLayout = new wxCheckBox(this, res::IDC_PREFS_SAVE_LAYOUT, L"Save view layout");
    m_sync = new wxCheckBox(this, res::IDC_PREFS_SYNC_SELECTION, L"Synchronize selection among views");
    top->Add(m_saveLayout, 0, wxBOTTOM, 2);
    top->Add(m_sync);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);

    m_keepAll->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
      m_general.OnKeepAll();
      UpdateControls();
    });
    // The count's current text goes with the choice, so the model can take the number already
    // typed.
    m_keepLast->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
      m_general.OnKeepLast(m_count->GetValue().ToStdWstring());
      UpdateControls();
    });
    // Each edit of the count hands its raw text to the model.
    m_count->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_general.OnCountChange(m_count->GetValue().ToStdWstring()); });
    // The arrows step the count by one, within the model's count range.
    BindArrows(
        m_spin, m_count, [this] { return m_general.m_count.Position(); }, m_general.m_count.Minimum(),
        m_general.m_count.Maximum(), [] { return 1; });
    // Both boxes report together, so the model always gets the pair as they stand.
    const auto layout = [this](wxCommandEvent&) {
      m_general.OnLayoutOption(m_saveLayout->GetValue(), m_sync->GetValue());
    };
    m_saveLayout->Bind(wxEVT_CHECKBOX, layout);
    m_sync->Bind(wxEVT_CHECKBOX, layout);
  }
  void UpdateControls() override {
    // Always checks one of the two visible radios, never none.
    m_keep->Check(m_general.m_keepLast ? 1 : 0);
    // The count edit and its up-down are enabled only while the model allows a count.
    m_count->Enable(m_general.CountEnabled());
    m_spin->Enable(m_general.CountEnabled());
    // A number being typed is kept; an edit with no number shows the model's position.
    if (!ParseWholeNumber(m_count->GetValue().ToStdWstring()))
      m_count->ChangeValue(std::to_wstring(m_general.m_count.Position()));
    ShowPosition(m_spin, m_general.m_count.Position());
    m_saveLayout->SetValue(m_general.m_saveLayout);
    m_sync->SetValue(m_general.m_syncSelection);
  }

 private:
  GeneralPageModel& m_general;
  std::unique_ptr<RadioSet> m_keep;
  wxRadioButton* m_keepAll = nullptr;
  wxRadioButton* m_keepLast = nullptr;
  wxTextCtrl* m_count = nullptr;
  wxSpinButton* m_spin = nullptr;
  wxCheckBox* m_saveLayout = nullptr;
  wxCheckBox* m_sync = nullptr;
};

class CTimestampPage : public CPrefsPage {
 public:
  CTimestampPage(wxWindow* parent, CPreferencesDlg& dialog, TimestampPageModel& model)
      : CPrefsPage(parent, res::IDD_PREFS_TIMESTAMP, dialog), m_timestamp(model) {
    // Radio i sends OnFormat(i), so the order of these texts is the order of the model's formats.
    static const wchar_t* const kTexts[4] = {L"Actual date and time (dd/mm/yyyy hh:mm:ss)", L"Time only (hh:mm:ss:mss)",
                                             L"Since session start (hh:mm:ss:mss)",
                                             L"Interval since last record (hh:mm:ss:mss)"};
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* note = Text(this,
                      L"Specify the form of timestamp label added to every entry in all views. Note: when using "
                      L"Table view you can select not to show this label. The four options presented below provide "
                      L"convenient way to count the intervals as well as time of each entry to appear in the log "
                      L"since session start, etc.",
                      res::IDC_SEND_OPTIONS_NOTE);
    note->Wrap(300);
    // Twice the usual gap parts the note from the radios.
    top->Add(note, 0, wxBOTTOM, kGap * 2);
    m_radios =
        std::make_unique<RadioSet>(this, res::IDC_PREFS_RADIO_FIRST,
                                   std::initializer_list<const wchar_t*>{kTexts[0], kTexts[1], kTexts[2], kTexts[3]});
    // The loop runs over the four texts passed to the radio set just above.
    for (int i = 0; i < 4; ++i) {
      top->Add((*m_radios)[i], 0, wxBOTTOM, 2);
      (*m_radios)[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
        m_timestamp.OnFormat(i);
        UpdateControls();
      });
    }
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);
  }
  // A Checked() value outside 0..3 shows no radio on.
  void UpdateControls() override { m_radios->Check(m_timestamp.Checked()); }

 private:
  TimestampPageModel& m_timestamp;
  std::unique_ptr<RadioSet> m_radios;
};

class CDataFormatPage : public CPrefsPage {
 public:
  static constexpr unsigned long kLengthDigits = 2;
  CDataFormatPage(wxWindow* parent, CPreferencesDlg& dialog, DataFormatPageModel& model)
      : CPrefsPage(parent, res::IDD_PREFS_DATA_FORMAT, dialog), m_format(model) {
    // Radio i sends OnRadix(i), in this order.
    static const wchar_t* const kTexts[4] = {L"Binary", L"Octal", L"Decimal ", L"Hexadecimal"};
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(Text(this, L"String length:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
    wxArrayString lengths;
    // The preset lengths offered in the combo's list, in the model's order.
    for (const wchar_t* length : DataFormatPageModel::kLengths) lengths.Add(length);
    m_length = new wxComboBox(this, res::IDC_PREFS_STRING_LENGTH, wxEmptyString, wxDefaultPosition, wxSize(80, -1),
                              lengths, wxCB_DROPDOWN, wxTextValidator(wxFILTER_DIGITS));
    m_length->SetMaxLength(kLengthDigits);
    row->Add(m_length, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxBOTTOM, kGap);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, L"Scale of notation ");
    // The radios are children of the static box, so they are drawn inside it.
    m_radios =
        std::make_unique<RadioSet>(group->GetStaticBox(), res::IDC_PREFS_RADIO_FIRST,
                                   std::initializer_list<const wchar_t*>{kTexts[0], kTexts[1], kTexts[2], kTexts[3]});
    for (int i = 0; i < 4; ++i) {
      group->Add((*m_radios)[i], 0, wxALL, 2);
      (*m_radios)[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
        m_format.OnRadix(i);
        UpdateControls();
      });
    }
    top->Add(group, 0, wxEXPAND | wxBOTTOM, kGap);
    auto* note = Text(this,
                      L"Specify the maximum length of dump string as well as scale of notation of the symbols "
                      L"used in it.");
    note->Wrap(300);
    top->Add(note);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);

    // While UpdateControls writes the model's text, the flag keeps this handler from handing that
    // text back as an edit.
    m_length->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
      if (!m_selecting) m_format.OnLengthEdit(m_length->GetValue().ToStdWstring());
    });
    // A pick from the list sends its index; typed text goes through OnLengthEdit instead.
    m_length->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { m_format.OnLengthSelect(m_length->GetSelection()); });
  }
  void UpdateControls() override {
    // The box is rewritten only when its text differs from the model's.
    if (m_length->GetValue() != m_format.LengthText()) {
      // The box refuses a text longer than its limit whole: a longer length
      // from the registry would show as none.
      m_length->SetMaxLength(std::max<unsigned long>(kLengthDigits, m_format.LengthText().size()));
      m_selecting = true;
      m_length->ChangeValue(m_format.LengthText());
      m_selecting = false;
    }
    // The checked radio comes from the model.
    m_radios->Check(m_format.CheckedRadix());
  }

 private:
  DataFormatPageModel& m_format;
  wxComboBox* m_length = nullptr;
  std::unique_ptr<RadioSet> m_radios;
  bool m_selecting = false;
};

class CSendPage : public CPrefsPage {
 public:
  CSendPage(wxWindow* parent, CPreferencesDlg& dialog, SendPageModel& model)
      : CPrefsPage(parent, res::IDD_PREFS_SEND, dialog), m_send(model) {
    // Radio i sends OnMixedMode(i), in this order.
    static const wchar_t* const kModes[3] = {L"Disable", L"#0A #0D only", L"Full mixed mode "};
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* note = Text(this, L"All options on this tab will only effect strings sent from the floating \"Send\" dialog.",
                      res::IDC_SEND_OPTIONS_NOTE);
    note->Wrap(300);
    top->Add(note, 0, wxBOTTOM, kGap);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, L"Mixed mode");
    m_modes = std::make_unique<RadioSet>(group->GetStaticBox(), res::IDC_PREFS_MIXED_FIRST,
                                         std::initializer_list<const wchar_t*>{kModes[0], kModes[1], kModes[2]});
    for (int i = 0; i < 3; ++i) {
      group->Add((*m_modes)[i], 0, wxALL, 2);
      (*m_modes)[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) {
        m_send.OnMixedMode(i);
        UpdateControls();
      });
    }
    top->Add(group, 0, wxEXPAND | wxBOTTOM, kGap);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(Text(this, L"Max history line:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
    // No digit filter here, unlike NumberEdit; the text goes to the model as typed, up to five
    // characters.
    m_maxHist = new wxTextCtrl(this, res::IDC_PREFS_MAX_HIST, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    m_maxHist->SetMaxLength(5);
    m_spin = new wxSpinButton(this, res::IDC_PREFS_HISTORY_SPIN);
    // The up-down's range runs from kMinHistory to kArrowMax, and the arrows clamp to the same two
    // bounds.
    m_spin->SetRange(static_cast<int>(SendPageModel::kMinHistory), SendPageModel::kArrowMax);
    row->Add(m_maxHist, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxBOTTOM, kGap);
    m_before = new wxCheckBox(this, res::IDC_PREFS_BEFORE, L"Add before packet to transmit");
    m_beforeText = new wxTextCtrl(this, res::IDC_PREFS_BEFORE_TEXT);
    m_after = new wxCheckBox(this, res::IDC_PREFS_AFTER, L"Add after packet to transmit");
    m_afterText = new wxTextCtrl(this, res::IDC_PREFS_AFTER_TEXT);
    top->Add(m_before, 0, wxBOTTOM, 2);
    top->Add(m_beforeText, 0, wxEXPAND | wxBOTTOM, kGap);
    top->Add(m_after, 0, wxBOTTOM, 2);
    top->Add(m_afterText, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);

    // Each edit of the history limit hands its raw text to the model.
    m_maxHist->Bind(wxEVT_TEXT,
                    [this](wxCommandEvent&) { m_send.OnMaxHistChange(m_maxHist->GetValue().ToStdWstring()); });
    BindArrows(
        m_spin, m_maxHist, [this] { return static_cast<std::int64_t>(m_send.m_maxHist); }, SendPageModel::kMinHistory,
        SendPageModel::kArrowMax, [] { return 1; });
    // Each check box enables its own text edit, so the page is redrawn after either one changes.
    m_before->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      m_send.OnBeforeCheck(e.IsChecked());
      UpdateControls();
    });
    m_after->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
      m_send.OnAfterCheck(e.IsChecked());
      UpdateControls();
    });
    // The added texts go to the model as typed; ShowStored writes them back without a text event.
    m_beforeText->Bind(wxEVT_TEXT,
                       [this](wxCommandEvent&) { m_send.OnBeforeTextChange(m_beforeText->GetValue().ToStdWstring()); });
    m_afterText->Bind(wxEVT_TEXT,
                      [this](wxCommandEvent&) { m_send.OnAfterTextChange(m_afterText->GetValue().ToStdWstring()); });
  }
  void UpdateControls() override {
    m_modes->Check(m_send.MixedMode());
    // Only an empty edit is refilled; any other text, even one the model did not take, stays as
    // typed.
    if (m_maxHist->GetValue().empty()) m_maxHist->ChangeValue(std::to_wstring(m_send.m_maxHist));
    // The up-down is still moved to the model's value, clamped to its range.
    ShowPosition(m_spin, m_send.m_maxHist);
    m_before->SetValue(m_send.m_before);
    m_after->SetValue(m_send.m_after);
    // The texts are written only when their display form differs, so typing in them is not
    // disturbed.
    ShowStored(m_beforeText, m_send.m_beforeText);
    ShowStored(m_afterText, m_send.m_afterText);
    m_beforeText->Enable(m_send.BeforeTextEnabled());
    m_afterText->Enable(m_send.AfterTextEnabled());
  }

 private:
  SendPageModel& m_send;
  std::unique_ptr<RadioSet> m_modes;
  wxTextCtrl* m_maxHist = nullptr;
  wxSpinButton* m_spin = nullptr;
  wxCheckBox* m_before = nullptr;
  wxCheckBox* m_after = nullptr;
  wxTextCtrl* m_beforeText = nullptr;
  wxTextCtrl* m_afterText = nullptr;
};

class CAliasPage : public CPrefsPage {
 public:
  CAliasPage(wxWindow* parent, CPreferencesDlg& dialog, AliasPageModel& model)
      : CPrefsPage(parent, res::IDD_PREFS_ALIASES, dialog), m_aliases(model) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Report mode with one row selectable at a time; FillList keeps row i as entry i.
    m_list = new wxListCtrl(this, res::IDC_PREFS_ALIAS_LIST, wxDefaultPosition, wxSize(270, 120),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    m_list->InsertColumn(0, L"Alias", wxLIST_FORMAT_LEFT, 80);
    m_list->InsertColumn(1, L"Command", wxLIST_FORMAT_LEFT, 170);
    top->Add(m_list, 1, wxEXPAND | wxBOTTOM, kGap);
    auto* grid = new wxFlexGridSizer(2, kGap, kGap);
    grid->AddGrowableCol(1);
    m_name = new wxTextCtrl(this, res::IDC_PREFS_ALIAS_NAME);
    // The name edit is capped at the alias name limit.
    m_name->SetMaxLength(kMaxAliasNameLength);
    m_command = new wxTextCtrl(this, res::IDC_PREFS_ALIAS_COMMAND);
    grid->Add(Text(this, L"Name alias:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_name, 1, wxEXPAND);
    grid->Add(Text(this, L"Command:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_command, 1, wxEXPAND);
    top->Add(grid, 0, wxEXPAND | wxBOTTOM, kGap);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_add = new wxButton(this, res::IDC_PREFS_ALIAS_ADD, L"Add");
    m_remove = new wxButton(this, res::IDC_PREFS_ALIAS_REMOVE, L"Remove");
    m_removeAll = new wxButton(this, res::IDC_PREFS_ALIAS_REMOVE_ALL, L"Remove all");
    buttons->Add(m_add, 0, wxRIGHT, kGap);
    buttons->Add(m_remove, 0, wxRIGHT, kGap);
    buttons->Add(m_removeAll);
    top->Add(buttons);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 1, wxEXPAND | wxALL, kGap);
    SetSizer(outer);

    // Both texts go to the model on each change of either, and the buttons are then redrawn from
    // the model's flags.
    const auto edited = [this](wxCommandEvent&) {
      m_aliases.OnEditChange(m_name->GetValue().ToStdWstring(), m_command->GetValue().ToStdWstring());
      UpdateButtons();
    };
    m_name->Bind(wxEVT_TEXT, edited);
    m_command->Bind(wxEVT_TEXT, edited);
    // The model takes the row's entry; the edits are then filled without text events, so showing
    // the entry is not taken as an edit.
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
      m_aliases.OnItemChanged(static_cast<int>(e.GetIndex()));
      ShowStored(m_name, m_aliases.m_alias);
      ShowStored(m_command, m_aliases.m_command);
      UpdateButtons();
    });
    // With no row selected, the model is told so, and Remove then has nothing to act on.
    m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { m_aliases.SetSelectedRow(-1); });
    // Add and both Removes change the entries, so the list is rebuilt from the model.
    m_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      m_aliases.OnAdd();
      FillList();
    });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      m_aliases.OnRemove();
      FillList();
    });
    m_removeAll->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      m_aliases.OnRemoveAll();
      FillList();
    });
  }
  void UpdateControls() override { FillList(); }

 private:
  // Rebuilding clears the selection, so the model is told that no row is selected.
  void FillList() {
    const std::vector<AliasEntry>& rows = m_aliases.Rows();
    // The rows follow the entries, row i showing entry i.
    m_list->DeleteAllItems();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Row i shows the display forms of entry i's key and command.
      const long row = m_list->InsertItem(static_cast<long>(i), text::ForDisplay(rows[i].key));
      m_list->SetItem(row, 1, text::ForDisplay(rows[i].command));
    }
    m_aliases.SetSelectedRow(-1);
    UpdateButtons();
  }
  // Remove needs both the model's flag and a row actually selected in the list.
  void UpdateButtons() {
    m_add->Enable(m_aliases.m_addEnabled);
    m_remove->Enable(m_aliases.m_removeEnabled && m_list->GetSelectedItemCount() > 0);
    m_removeAll->Enable(m_aliases.m_removeAllEnabled);
  }

  AliasPageModel& m_aliases;
  wxListCtrl* m_list = nullptr;
  wxTextCtrl* m_name = nullptr;
  wxTextCtrl* m_command = nullptr;
  wxButton* m_add = nullptr;
  wxButton* m_remove = nullptr;
  wxButton* m_removeAll = nullptr;
};

// --- The dialog -------------------------------------------------------------------

CPreferencesDlg::CPreferencesDlg(wxWindow* parent, const AppSettings& settings)
    : wxDialog(parent, res::IDD_PREFERENCES, kPreferencesCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_model(settings),
      m_systemChooser(this) {
  // The tree book on top, then a line, then OK, Cancel and Save aligned to the right.
  auto* top = new wxBoxSizer(wxVERTICAL);
  m_book = new wxTreebook(this, res::IDC_PREFS_TREE);
  wxVector<wxBitmapBundle> images;
  for (const PrefsTreeItem& item : kPrefsTree) {
    const std::string_view svg = res::IconSvg(item.icon);
    // Image i belongs to tree item i; an item without an SVG gets an empty bundle and shows no
    // icon.
    images.push_back(svg.empty() ? wxBitmapBundle() : wxBitmapBundle::FromSVG(svg.data(), wxSize(16, 16)));
  }
  m_book->SetImages(images);
  top->Add(m_book, 1, wxEXPAND | wxALL, kGap);
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, kGap);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, L"OK");
  ok->SetDefault();
  auto* cancel = new wxButton(this, wxID_CANCEL, L"Cancel");
  m_saveButton = new wxButton(this, res::IDC_PREFS_SAVE, L"Save");
  // Save starts greyed and is enabled only through the model's callback below.
  m_saveButton->Disable();
  buttons->AddStretchSpacer();
  buttons->Add(ok, 0, wxRIGHT, kGap);
  buttons->Add(cancel, 0, wxRIGHT, kGap);
  buttons->Add(m_saveButton);
  top->Add(buttons, 0, wxEXPAND | wxALL, kGap);

  // Set before Init, so any change of the Save state reported during Init reaches the button.
  m_model.m_onSaveEnabled = [this](bool on) { m_saveButton->Enable(on); };
  m_model.Init();

  // Page i must be the page of tree item i: the loop below takes text, image and parent or child
  // from kPrefsTree[i].
  m_pages[0] = new CGeneralPage(m_book, *this, m_model.general);
  m_pages[1] = new CTablePage(m_book, *this, m_model.table);
  m_pages[2] = new CPlainRichPage(m_book, res::IDD_PREFS_LINE, *this, m_model.line);
  m_pages[3] = new CDumpPage(m_book, *this, m_model.dump);
  m_pages[4] = new CTerminalPage(m_book, *this, m_model.terminal);
  m_pages[5] = new CPlainRichPage(m_book, res::IDD_PREFS_MODBUS, *this, m_model.modbus, &m_model.modbus);
  m_pages[6] = new CTimestampPage(m_book, *this, m_model.timestamp);
  m_pages[7] = new CDataFormatPage(m_book, *this, m_model.dataFormat);
  m_pages[8] = new CSendPage(m_book, *this, m_model.send);
  m_pages[9] = new CAliasPage(m_book, *this, m_model.aliases);
  // Each page shows the model's values before it is added; only page 0 is selected.
  for (int i = 0; i < kPrefsPageCount; ++i) {
    const PrefsTreeItem& item = kPrefsTree[i];
    m_pages[i]->UpdateControls();
    // A child item becomes a sub-page of the last top-level page added, so kPrefsTree must list a
    // parent before its children.
    if (item.child) {
      m_book->AddSubPage(m_pages[i], item.text, false, i);
    } else {
      m_book->AddPage(m_pages[i], item.text, i == 0, i);
    }
  }
  for (int i = 0; i < kPrefsPageCount; ++i) {
    // Every top-level node is opened, so all sub-pages show in the tree from the start.
    if (!kPrefsTree[i].child) m_book->ExpandNode(static_cast<size_t>(i), true);
  }
  // Pages are shown whole: the book is as large as the largest.
  SetSizerAndFit(top);
  EnterPressesDefault(*this);
  // The fitted size becomes the minimum, so resizing can only enlarge the dialog.
  SetMinSize(GetSize());

  // OK is bound so that Save runs first; Cancel keeps the toolkit's own handling and ends the
  // dialog without saving.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  m_saveButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
}

CPreferencesDlg::~CPreferencesDlg() = default;

// The page colour buttons ask the dialog's Chooser(); this sets the chooser it is to use.
void CPreferencesDlg::SetColorChooser(ColorChooser* chooser) { m_chooser = chooser; }

// `page` is used as an index into m_pages, so its values must follow the order the pages are built
// in.
wxWindow* CPreferencesDlg::PageWindow(PrefsPage page) const { return m_pages[static_cast<int>(page)]; }

// The book's page index equals the enum value, since pages are added in kPrefsTree order.
void CPreferencesDlg::ShowPage(PrefsPage page) { m_book->SetSelection(static_cast<size_t>(page)); }

// The model saves its state, then every page is redrawn from it.
void CPreferencesDlg::OnSave() {
  m_model.OnSave();
  // The table page shows a column that Save had to keep.
  for (CPrefsPage* page : m_pages) page->UpdateControls();
}

// Saves first, so OK keeps the same settings Save would.
void CPreferencesDlg::OnOK() {
  OnSave();
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    // When the dialog was shown without ShowModal, the return code is set and the window only
    // hidden.
    SetReturnCode(wxID_OK);
    Hide();
  }
}

// `showModal` can stand in for ShowModal; its return value is not used, and the result is read
// from the dialog itself.
bool RunPreferences(wxWindow* parent, AppSettings& settings, CKestrovaDoc* session,
                    const std::function<int(wxDialog&)>& showModal) {
  CPreferencesDlg dialog(parent, settings);
  if (showModal) {
    showModal(dialog);
  } else {
    dialog.ShowModal();
  }
  // Nothing changed means nothing to save: the settings are left as they were and true is
  // returned.
  if (!dialog.Changed()) return true;
  settings = dialog.Result();
  // The open session, if any, rebuilds only the views named in the mask.
  if (session != nullptr) session->ReconfigureViews(dialog.ViewChangeMask());
  // The result is whatever Save reports for writing the new settings.
  return settings.Save();
}
