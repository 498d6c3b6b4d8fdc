// The compare dialog's window: controls, the worker thread and its polling
// timer, and the commands of accelerators 129. What the lines hold, which are
// differences and what a search finds is decided in views/compare.
#include "ui/compare_dlg.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/messages.h"
#include "resources/commands.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/command_bars.h"
#include "ui/find_dlg.h"

namespace {

constexpr const wchar_t* kCaption = L"Compare sessions";
constexpr int kPollMilliseconds = 100;
// A search takes the lines a slice at a time and lets the window handle its
// events between two slices: a slice ends after this long, or this many lines.
constexpr auto kFindSlice = std::chrono::milliseconds(25);
constexpr std::size_t kFindSliceLines = 4096;
constexpr std::size_t kFindStepLines = 16;
// The frame the list and the detail boxes fill, in dialog units.
constexpr int kFrameWidth = 726;
constexpr int kFrameHeight = 315;
// The frame is never made smaller than this to fit a small screen, in dialog units.
constexpr int kSmallestFrameWidth = 240;
constexpr int kSmallestFrameHeight = 120;
// Background of a cell whose side differs.
const wxColour kDifferenceShade(225, 225, 225);

long NextSelected(const wxListCtrl& list, long after) {
  return list.GetNextItem(after, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

}  // namespace

wxSize FitFrameInto(const wxSize& frameSize, const wxSize& dialogSize, const wxSize& area, const wxSize& smallest) {
  const int width = frameSize.x - std::max(0, dialogSize.x - area.x);
  const int height = frameSize.y - std::max(0, dialogSize.y - area.y);
  return wxSize(std::max(width, std::min(smallest.x, frameSize.x)),
                std::max(height, std::min(smallest.y, frameSize.y)));
}

// The aligned lines as a virtual list: texts and shading come from the result.
class CCompareDlg::CList : public wxListCtrl {
 public:
  CList(wxWindow* parent, const DiffResult& result)
      : wxListCtrl(
            parent, res::IDC_COMPARE_LIST, wxDefaultPosition, wxDefaultSize,
            wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN | wxVSCROLL),
        m_result(result) {
    m_shade.SetBackgroundColour(kDifferenceShade);
  }

  wxString OnGetItemText(long item, long column) const override {
    const DiffRow* row = Row(item, column);
    return row != nullptr ? wxString(RecordRowText(row->record.get())) : wxString();
  }
  wxItemAttr* OnGetItemColumnAttr(long item, long column) const override {
    const DiffRow* row = Row(item, column);
    return row != nullptr && IsDifferenceSide(*row) ? &m_shade : nullptr;
  }
  // The generic list (GTK) asks per line only: a line that differs on either
  // side is shaded whole there.
  wxItemAttr* OnGetItemAttr(long item) const override {
    if (item < 0 || static_cast<std::size_t>(item) >= m_result.Lines()) return nullptr;
    return m_result.IsDifferenceLine(static_cast<std::size_t>(item)) ? &m_shade : nullptr;
  }

 private:
  const DiffRow* Row(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_result.Lines()) return nullptr;
    return column == 0 ? &m_result.rowsA[static_cast<std::size_t>(item)]
                       : &m_result.rowsB[static_cast<std::size_t>(item)];
  }

  const DiffResult& m_result;
  mutable wxItemAttr m_shade;
};

CCompareDlg::CCompareDlg(std::vector<IrpRecordPtr> recordsA, std::vector<IrpRecordPtr> recordsB,
                         const std::wstring& titleA, const std::wstring& titleB, wxWindow* parent,
                         SnapshotAligner aligner)
    : wxDialog(parent, res::IDD_COMPARE, kCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_recordsA(std::move(recordsA)),
      m_recordsB(std::move(recordsB)),
      m_titleA(titleA),
      m_titleB(titleB),
      m_timer(this),
      m_findTimer(this) {
  const std::vector<wxAcceleratorEntry> keys = ui::AcceleratorEntries(res::CompareAccelerators());
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* frame = new wxBoxSizer(wxVERTICAL);
  frame->SetMinSize(ConvertDialogToPixels(wxSize(kFrameWidth, kFrameHeight)));
  m_list = new CList(this, m_result);
  m_list->AppendColumn(m_titleA);
  m_list->AppendColumn(m_titleB);
  frame->Add(m_list, 2, wxEXPAND);

  auto* details = new wxBoxSizer(wxHORIZONTAL);
  const long editStyle = wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL | wxTE_NOHIDESEL;
  m_detailsA =
      new wxTextCtrl(this, res::IDC_COMPARE_DETAILS_A, wxEmptyString, wxDefaultPosition, wxDefaultSize, editStyle);
  m_detailsB =
      new wxTextCtrl(this, res::IDC_COMPARE_DETAILS_B, wxEmptyString, wxDefaultPosition, wxDefaultSize, editStyle);
  const wxFont fixed(wxFontInfo(GetFont().GetPointSize()).Family(wxFONTFAMILY_MODERN).FaceName(L"Courier New"));
  for (wxTextCtrl* box : {m_detailsA, m_detailsB}) {
    box->SetFont(fixed);
    // Read-only, yet painted as a text to read rather than a disabled field.
    box->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    details->Add(box, 1, wxEXPAND);
  }
  frame->Add(details, 1, wxEXPAND);
  top->Add(frame, 1, wxEXPAND | wxALL, 7);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  m_progress = new wxGauge(this, res::IDC_COMPARE_PROGRESS, 100, wxDefaultPosition, wxDefaultSize,
                           wxGA_HORIZONTAL | wxGA_SMOOTH);
  bottom->Add(m_progress, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 7);
  m_ok = new wxButton(this, wxID_OK, L"Cancel");
  bottom->Add(m_ok, 0);
  top->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 7);
  SetSizerAndFit(top);
  // The frame's size in dialog units is wider than many screens with the
  // fonts of this system, and the size after initialisation is the smallest
  // the user can drag the dialog to: on a small screen the frame gives way,
  // so that the whole dialog, its buttons included, stays on the screen.
  const int display = wxDisplay::GetFromWindow(parent != nullptr ? parent : this);
  const wxRect area = wxDisplay(display != wxNOT_FOUND ? static_cast<unsigned>(display) : 0u).GetClientArea();
  const wxSize fitted = FitFrameInto(frame->GetMinSize(), GetSize(), area.GetSize(),
                                     ConvertDialogToPixels(wxSize(kSmallestFrameWidth, kSmallestFrameHeight)));
  if (fitted != frame->GetMinSize()) {
    frame->SetMinSize(fitted);
    SetMinSize(wxDefaultSize);
    Fit();
  }
  // The size after initialisation is the smallest the user can drag it to.
  SetMinSize(GetSize());
  FitColumns();

  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { FitColumns(); });
  });
  m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &CCompareDlg::OnSelected, this);
  Bind(wxEVT_TIMER, &CCompareDlg::OnTimer, this, m_timer.GetId());
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { ContinueFind(); }, m_findTimer.GetId());
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); }, wxID_OK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Finish(); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      Finish();
      return;
    }
    event.Skip();
  });
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnFind(); }, res::ID_EDIT_FIND);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnFindNext(); }, res::ID_EDIT_FIND_NEXT);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnPreviousDifference(); }, res::ID_COMPARE_PREV_DIFF);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OnNextDifference(); }, res::ID_COMPARE_NEXT_DIFF);

  StartAlignment(std::move(aligner));
}

CCompareDlg::~CCompareDlg() {
  m_timer.Stop();
  EndFind();
  StopWorker();
}

wxListCtrl& CCompareDlg::List() const { return *m_list; }

void CCompareDlg::StartAlignment(SnapshotAligner aligner) {
  // The cancel flag exists, cleared, before the worker does; the worker reads
  // only the snapshots, which nothing changes while it runs.
  m_cancel.store(false);
  m_done.store(false);
  m_failure = nullptr;
  m_worker = std::thread([this, aligner = std::move(aligner)] {
    const auto progress = [this](int percent) {
      if (m_cancel.load(std::memory_order_acquire)) return;
      CallAfter([this, percent] { m_progress->SetValue(percent); });
    };
    // Nothing may leave the thread: that would end the program and lose the
    // captures. The texts are constants, so reporting allocates nothing here.
    try {
      aligner(m_recordsA, m_recordsB, m_cancel, progress, m_pending);
    } catch (const std::bad_alloc&) {
      m_pending = DiffResult{};
      m_failure = messages::kCompareOutOfMemory;
    } catch (const std::exception&) {
      m_pending = DiffResult{};
      m_failure = messages::kCompareFailed;
    }
    m_done.store(true, std::memory_order_release);
  });
  m_timer.Start(kPollMilliseconds);
}

void CCompareDlg::StopWorker() {
  m_cancel.store(true, std::memory_order_release);
  if (m_worker.joinable()) m_worker.join();
}

void CCompareDlg::OnTimer(wxTimerEvent&) {
  if (!m_done.load(std::memory_order_acquire)) return;
  m_timer.Stop();
  if (m_worker.joinable()) m_worker.join();
  m_result = std::move(m_pending);
  m_computing = false;
  m_list->SetItemCount(static_cast<long>(m_result.Lines()));
  m_list->Refresh();
  m_ok->SetLabel(L"OK");
  FitColumns();
  if (m_failure != nullptr) {
    m_progress->SetValue(0);
    if (m_messageBox) {
      m_messageBox(m_failure);
    } else {
      wxMessageBox(m_failure, res::text::kApplicationName, wxOK | wxICON_ERROR, this);
    }
  }
}

void CCompareDlg::Finish() {
  m_timer.Stop();
  EndFind();
  StopWorker();
  if (IsModal()) {
    EndModal(wxID_OK);
  } else {
    Hide();
  }
}

void CCompareDlg::FitColumns() {
  // The list's client width leaves out its vertical scroll bar when it shows one.
  const int width = m_list->GetClientSize().x / 2;
  if (width <= 0) return;
  m_list->SetColumnWidth(0, width);
  m_list->SetColumnWidth(1, width);
}

void CCompareDlg::OnSelected(wxListEvent& event) {
  m_mark = event.GetIndex();
  ShowDetails();
}

void CCompareDlg::ShowDetails() {
  if (m_cancel.load()) return;
  m_progress->SetRange(100);
  std::vector<std::size_t> lines;
  for (long item = NextSelected(*m_list, -1); item != -1; item = NextSelected(*m_list, item)) {
    lines.push_back(static_cast<std::size_t>(item));
  }
  const DetailsTexts texts =
      SelectedDetails(m_result, lines, kDetailsTextLimit, [this](int percent) { m_progress->SetValue(percent); });
  m_detailsA->ChangeValue(texts.a);
  m_detailsB->ChangeValue(texts.b);
  m_detailsLine = lines.size() == 1 ? static_cast<long>(lines[0]) : -1;
}

void CCompareDlg::SelectRow(long line) {
  if (line < 0 || line >= m_list->GetItemCount()) return;
  for (long item = NextSelected(*m_list, -1); item != -1; item = NextSelected(*m_list, item)) {
    m_list->SetItemState(item, 0, wxLIST_STATE_SELECTED);
  }
  m_mark = line;
  m_list->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  const long top = m_list->GetTopItem();
  if (line < top || line >= top + m_list->GetCountPerPage()) {
    // From the end back to the line, so that it comes to rest near the top.
    m_list->EnsureVisible(m_list->GetItemCount() - 1);
    m_list->EnsureVisible(line);
  }
  // Selecting from code may or may not notify, depending on the toolkit.
  if (m_detailsLine != line) ShowDetails();
}

void CCompareDlg::OnNextDifference() {
  if (m_computing) return;
  if (const std::optional<std::size_t> line = NextDifference(m_result, m_mark)) SelectRow(static_cast<long>(*line));
}

void CCompareDlg::OnPreviousDifference() {
  if (m_computing) return;
  if (const std::optional<std::size_t> line = PreviousDifference(m_result, m_mark)) {
    SelectRow(static_cast<long>(*line));
  }
}

void CCompareDlg::OnFind() {
  // A new search text: the running search is given up.
  EndFind();
  CFindDlg dialog(this, m_find);
  const int result = m_showFind ? m_showFind(dialog) : dialog.ShowModal();
  if (result == wxID_OK) OnFindNext();
}

void CCompareDlg::OnFindNext() {
  if (m_computing) return;
  EndFind();
  m_progress->SetRange(100);
  m_search =
      std::make_unique<LineSearch>(m_result, m_mark, m_find, [this](int percent) { m_progress->SetValue(percent); });
  ContinueFind();
}

void CCompareDlg::EndFind() {
  m_findTimer.Stop();
  m_search.reset();
}

void CCompareDlg::ContinueFind() {
  if (!m_search) return;
  const auto deadline = std::chrono::steady_clock::now() + kFindSlice;
  bool ended = false;
  for (std::size_t done = 0; !ended && done < kFindSliceLines; done += kFindStepLines) {
    ended = m_search->Step(kFindStepLines);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (!ended) {
    // A timer, not a queued call: the toolkit's own events (input, painting)
    // come first before the next slice.
    m_findTimer.StartOnce(1);
    return;
  }
  const std::optional<FindHit> hit = m_search->Hit();
  EndFind();
  if (!hit) {
    if (m_messageBox) {
      m_messageBox(res::text::kTextNotFound);
    } else {
      wxMessageBox(res::text::kTextNotFound, res::text::kApplicationName, wxOK, this);
    }
    return;
  }
  SelectRow(static_cast<long>(hit->line));
  if (m_statusText) {
    m_statusText(hit->wrapped ? std::wstring(res::text::kFound) + res::text::kWrapped
                              : std::wstring(res::text::kFound));
  }
}
