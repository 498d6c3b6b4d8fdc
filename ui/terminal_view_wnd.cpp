// The terminal view's window.
#include "ui/terminal_view_wnd.h"

#include <algorithm>
#include <utility>

#include <wx/sizer.h>

#include "app/settings.h"
#include "resources/resource.h"

namespace {

wxColour FromColorref(std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

wxFont FixedPitchFont(const wxFont& current) {
  wxFont font(
      wxFontInfo(current.IsOk() ? current.GetPointSize() : 10).Family(wxFONTFAMILY_TELETYPE).FaceName("Courier New"));
  // Where that face is missing, any fixed-pitch face of the system does.
  if (!font.IsOk() || !font.IsFixedWidth())
    font = wxFont(wxFontInfo(font.GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
  return font;
}

}  // namespace

CTerminalViewWindow::CTerminalViewWindow(wxWindow* parent, ViewDocument& document) : CViewWindow(parent, document) {
  m_view = std::make_unique<CKvxTerminalView>(document, *this);
  // No horizontal scrolling: long lines wrap, a word longer than a line (hex
  // text, a stream without blanks) at any character.
  m_text = new wxTextCtrl(this, res::IDC_VIEW_CONTROL, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_NOHIDESEL | wxTE_BESTWRAP | wxVSCROLL);
  m_text->SetFont(FixedPitchFont(m_text->GetFont()));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_text, 1, wxEXPAND);
  SetSizer(sizer);
  m_view->SetControl(this);

  // The view's own menu in place of the text control's.
  m_text->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { ShowContextMenu(m_text->ClientToScreen(e.GetPosition())); });
  m_text->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    ShowContextMenu(e.GetPosition() == wxDefaultPosition ? ClientToScreen(wxPoint(0, 0)) : e.GetPosition());
  });
  m_text->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    CallAfter([this] { CheckSelectionMoved(); });
    e.Skip();
  });
  m_text->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) {
    CallAfter([this] { CheckSelectionMoved(); });
    e.Skip();
  });
  // Text that came outside a drain tick (a refill that was cancelled) shows when idle.
  Bind(wxEVT_IDLE, [this](wxIdleEvent& e) {
    if (!m_view->IsBusy()) m_view->SyncControl();
    e.Skip();
  });
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { m_text->SetFocus(); });
  BindViewCommands();
}

CTerminalViewWindow::~CTerminalViewWindow() { m_view->SetControl(nullptr); }

wxColour CTerminalViewWindow::KindColour(TerminalPieceKind kind) const {
  const AppSettings& s = GetSettings();
  switch (kind) {
    case TerminalPieceKind::Write:
      return FromColorref(s.clTerminalWrite);
    case TerminalPieceKind::Read:
      return FromColorref(s.clTerminalRead);
    case TerminalPieceKind::Port:
      break;
  }
  return *wxBLACK;
}

TerminalRange CTerminalViewWindow::GetSelection() const {
  long from = 0;
  long to = 0;
  m_text->GetSelection(&from, &to);
  const TerminalText& model = m_view->Text();
  const auto relative = [&](long position) {
    const std::uint64_t absolute = m_shown.start + static_cast<std::uint64_t>(std::max(position, 0L));
    return std::clamp(absolute, model.FirstOffset(), model.EndOffset()) - model.FirstOffset();
  };
  return TerminalRange{relative(std::min(from, to)), relative(std::max(from, to))};
}

TerminalRange CTerminalViewWindow::ShownRange() const { return ShownPart(m_view->Text(), m_shown); }

void CTerminalViewWindow::SetSelection(const TerminalRange& range) {
  const TerminalText& model = m_view->Text();
  const long last = m_text->GetLastPosition();
  const auto position = [&](std::uint64_t offset) {
    const std::uint64_t absolute = model.FirstOffset() + offset;
    if (absolute <= m_shown.start) return 0L;
    return static_cast<long>(std::min<std::uint64_t>(absolute - m_shown.start, static_cast<std::uint64_t>(last)));
  };
  const long from = position(range.from);
  const long to = position(std::max(range.from, range.to));
  m_text->SetSelection(from, to);
  m_text->ShowPosition(from);
  m_lastFrom = from;
  m_lastTo = to;
}

void CTerminalViewWindow::SyncText() {
  const TerminalMirrorPlan plan = PlanTerminalMirror(m_view->Text(), m_shown);
  if (!plan.Changes()) {
    m_shown = plan.next;
    return;
  }
  long from = 0;
  long to = 0;
  m_text->GetSelection(&from, &to);
  // A selection that ends at the end follows the text as it grows.
  const bool follow = !plan.runs.empty() && to >= m_text->GetLastPosition();
  const std::uint64_t selectedFrom = m_shown.start + static_cast<std::uint64_t>(std::max(from, 0L));
  const std::uint64_t selectedTo = m_shown.start + static_cast<std::uint64_t>(std::max(to, 0L));

  // Frozen, the toolkit's multi-line control lets go of its text and lays all
  // of it out again on Thaw (up to the mirror's bound, at every tick), and its
  // view jumps away from the lines being read: text is added to a control that
  // holds some unfrozen. Unfrozen, each insertion lays out the paragraph at the
  // caret again, so a tick's text goes in with one insertion (AppendRuns).
  const int scrolled = m_text->GetScrollPos(wxVERTICAL);  // where the reader is, in pixels
  // The height of the lines that go from the front, in pixels.
  int removedHeight = 0;
  if (!follow && !plan.reset && plan.removeFront != 0) {
    const wxPoint first = m_text->PositionToCoords(0);
    const wxPoint kept = m_text->PositionToCoords(static_cast<long>(plan.removeFront));
    if (first != wxDefaultPosition && kept != wxDefaultPosition) removedHeight = std::max(kept.y - first.y, 0);
  }
  if (plan.reset) m_text->Clear();
  // The caret goes to the end, where the runs go in, before the text changes:
  // the toolkit measures the caret's paragraph whenever the caret is set. A
  // caret that follows the end is measured from the layout the toolkit still
  // holds; set after the text changed, the whole paragraph is laid out once
  // more for it, which in a long paragraph of reads and writes taking turns
  // was half a tick's time.
  if (!plan.runs.empty()) m_text->SetInsertionPointEnd();
  if (plan.removeFront != 0) m_text->Remove(0, static_cast<long>(plan.removeFront));
  if (m_text->IsEmpty()) {
    m_text->Freeze();
    AppendRuns(plan.runs);
    m_text->Thaw();
  } else {
    AppendRuns(plan.runs);
  }
  m_shown = plan.next;

  if (follow) {
    const long end = m_text->GetLastPosition();
    m_text->SetSelection(end, end);
    m_text->ShowPosition(end);
  } else {
    const auto position = [this](std::uint64_t absolute) {
      if (absolute <= m_shown.start) return 0L;
      return static_cast<long>(std::min(absolute, m_shown.end) - m_shown.start);
    };
    m_text->SetSelection(position(selectedFrom), position(selectedTo));
    // The caret went to the end for the new text, and the toolkit has
    // begun scrolling to it (in steps, once its layout is done): setting the
    // position ends that scroll and keeps the lines the reader looks at. Text
    // taken from the front moves those lines up, but the toolkit counts in the
    // old heights until it lays the front out again, and then moves the view
    // with the first line it shows: so the position set is the same one, or
    // the top when that first line went with the front.
    if (!plan.reset) {
      const int place = scrolled < removedHeight ? 0 : scrolled;
      m_text->SetScrollPos(wxVERTICAL, place + 1);  // a value of its own first: the same one is not set again
      m_text->SetScrollPos(wxVERTICAL, place);
    }
  }
  m_text->GetSelection(&m_lastFrom, &m_lastTo);
}

void CTerminalViewWindow::AppendRuns(const std::vector<TerminalRun>& runs) {
  if (runs.empty()) return;
  // The toolkit walks the whole paragraph at each colour it applies: reads and
  // writes taking turns in a long paragraph without line breaks made each tick
  // cost seconds. So the text goes in with a line break of its own before the
  // runs (when the control's last paragraph goes on) and after every
  // kRunsPerLine runs without one; each colour then walks a short paragraph,
  // and the added breaks go again once the runs are coloured. The toolkit
  // also walks every paragraph kept in the same group of its lines as the one
  // coloured, the long one before the runs among them: short lines put most
  // of the runs in groups of their own (128 runs a line took three times as
  // long a tick as 16).
  constexpr std::size_t kRunsPerLine = 16;
  const bool coloured = runs.size() > 1;
  std::size_t characters = 0;
  for (const TerminalRun& run : runs) characters += run.text.size();
  wxString all;
  all.reserve(characters + (coloured ? runs.size() / kRunsPerLine + 1 : 0));
  std::vector<std::pair<long, long>> spans;
  spans.reserve(runs.size());
  std::vector<long> breaks;
  long position = m_text->GetLastPosition();
  // Runs since the last line break; the control's own last paragraph counts as long.
  std::size_t sinceBreak = m_text->IsEmpty() ? 0 : kRunsPerLine;
  for (const TerminalRun& run : runs) {
    if (coloured && sinceBreak >= kRunsPerLine) {
      breaks.push_back(position);
      all.append(1, L'\n');
      ++position;
      sinceBreak = 0;
    }
    all.append(run.text.data(), run.text.size());
    spans.emplace_back(position, position + static_cast<long>(run.text.size()));
    position = spans.back().second;
    const std::size_t lastBreak = run.text.rfind(L'\n');
    if (lastBreak == std::wstring::npos) {
      ++sinceBreak;
    } else {
      sinceBreak = lastBreak + 1 < run.text.size() ? 1 : 0;
    }
  }
  // The text goes in with the first run's colour; each run of another kind
  // then gets the attributes an insertion of its own would have had. From the
  // last run back: the toolkit counts its way into the inserted text at each
  // change, and that way each count is shorter.
  // The caret stands at the end (SyncText), so the text goes in there without
  // moving it again.
  const TerminalPieceKind first = runs.front().kind;
  m_text->SetDefaultStyle(wxTextAttr(KindColour(first)));
  m_text->WriteText(all);
  for (std::size_t i = runs.size(); i-- > 1;) {
    if (runs[i].kind == first) continue;
    m_text->SetDefaultStyle(wxTextAttr(KindColour(runs[i].kind)));
    m_text->SetStyle(spans[i].first, spans[i].second, m_text->GetDefaultStyle());
  }
  for (auto at = breaks.rbegin(); at != breaks.rend(); ++at) m_text->Remove(*at, *at + 1);
}

void CTerminalViewWindow::CheckSelectionMoved() {
  long from = 0;
  long to = 0;
  m_text->GetSelection(&from, &to);
  if (from == m_lastFrom && to == m_lastTo) return;
  m_lastFrom = from;
  m_lastTo = to;
  m_view->OnSelChange();
}
