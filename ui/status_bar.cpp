// The status bar window.
#include "ui/status_bar.h"

#include "platform/text.h"
#include "resources/resource.h"
#include "resources/strings.h"

namespace {

// Pane 0 is the message and stretches (-1); panes 1 to 4 hold the IRP, read, written and port
// texts at 100 pixels; panes 5 to 10 each hold one lamp at 36 pixels.
constexpr int kStatisticsWidths[11] = {-1, 100, 100, 100, 100, 36, 36, 36, 36, 36, 36};
// The control ids of the lamps, in the order of the line indices that m_lines and m_icons use.
constexpr int kLineIds[kLineCount] = {res::ID_INDICATOR_RTS, res::ID_INDICATOR_CTS, res::ID_INDICATOR_DSR,
                                      res::ID_INDICATOR_DCD, res::ID_INDICATOR_DTR, res::ID_INDICATOR_RI};

constexpr int kLampSize = 12;

// A line-state lamp: off dark grey, on green, unknown a hollow ring. Drawn
// into an alpha channel: the toolkit smooths the edges of a drawn circle, and
// the smoothed edge pixels of a circle on a colour-keyed background keep a
// part of the key colour, which no mask takes away.
wxImage Lamp(const wxColour& colour, bool filled) {
  wxImage image(kLampSize, kLampSize);
  image.SetAlpha();
  // Supersampling: 4 by 4 gives 16 samples per pixel, and the count of samples inside the shape
  // becomes the alpha.
  constexpr int kSamples = 4;  // per pixel and axis
  // The centre is 6.0 and the outer radius 5, so the lamp is 10 pixels across, with one
  // transparent pixel on each side of the 12-pixel image.
  constexpr double kCentre = kLampSize / 2.0;
  constexpr double kOuter = 5.0;
  constexpr double kInner = 4.0;
  for (int y = 0; y < kLampSize; ++y) {
    for (int x = 0; x < kLampSize; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double dx = x + (sx + 0.5) / kSamples - kCentre;
          const double dy = y + (sy + 0.5) / kSamples - kCentre;
          const double d2 = dx * dx + dy * dy;
          // For a ring, only samples with a squared distance from 16 to 25 count, which gives a
          // band about one pixel wide.
          covered += d2 <= kOuter * kOuter && (filled || d2 >= kInner * kInner);
        }
      }
      // Every pixel gets the lamp colour, even a fully transparent one, so an edge blends only the
      // lamp colour with whatever lies behind it.
      image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
      // A pixel with 8 of its 16 samples inside gets 8 * 255 / 16 = 127; all 16 give 255, and none
      // gives 0.
      image.SetAlpha(x, y, static_cast<unsigned char>(covered * 255 / (kSamples * kSamples)));
    }
  }
  return image;
}

}  // namespace

wxImage LampImage(LineIcon icon) {
  switch (icon) {
    case LineIcon::Off:
      return Lamp(wxColour(80, 80, 80), true);
    case LineIcon::On:
      return Lamp(wxColour(0, 170, 0), true);
    case LineIcon::Unknown:
    default:
      return Lamp(wxColour(128, 128, 128), false);
  }
}

// wx takes window ids only below 32767, so the bar's own number (59393) names it
// in the frame's bookkeeping but is not its window id.
CKvxStatusBar::CKvxStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
  // Indexed by the LineIcon value in OnStatusStatistics, so this order must match the enum; index
  // 2, the unknown ring, is also used directly below.
  m_iconBitmaps = {wxBitmap(LampImage(LineIcon::Off)), wxBitmap(LampImage(LineIcon::On)),
                   wxBitmap(LampImage(LineIcon::Unknown))};
  // A range of 100 matches the 0 to 100 clamp in OnStatusProgress.
  m_gauge = new wxGauge(this, wxID_ANY, 100);
  m_gauge->Hide();
  for (int i = 0; i < kLineCount; ++i) {
    // The lamps start hidden; only the statistics set shows them.
    m_lines[i] = new wxStaticBitmap(this, kLineIds[i], m_iconBitmaps[2]);
    m_lines[i]->Hide();
  }
  SetFieldsCount(1);
  // Each resize moves the gauge and lamps into their panes' new rectangles; Skip lets the status
  // bar do its own resizing too.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Place();
    e.Skip();
  });
  Bind(wxEVT_MOTION, &CKvxStatusBar::OnMotion, this);
}

void CKvxStatusBar::ShowSet(PaneSet set) {
  // Clears every tip and hides every child control; each set below shows only its own.
  m_tips.fill(L"");
  m_gauge->Hide();
  for (wxStaticBitmap* line : m_lines) line->Hide();
  // Saved so the message in pane 0 survives the change in the field count; it is put back after
  // the switch.
  const wxString message = GetStatusText(0);
  switch (set) {
    case PaneSet::Simple:
      SetFieldsCount(1);
      break;
    case PaneSet::Progress: {
      const int widths[2] = {-1, 300};
      SetFieldsCount(2, widths);
      m_gauge->SetValue(0);
      m_gauge->Show();
      break;
    }
    case PaneSet::Statistics: {
      SetFieldsCount(11, kStatisticsWidths);
      SetStatusText(res::LoadString(res::ID_INDICATOR_IRP), 1);
      SetStatusText(res::LoadString(res::ID_INDICATOR_READ), 2);
      SetStatusText(res::LoadString(res::ID_INDICATOR_WRITTEN), 3);
      SetStatusText(res::LoadString(res::ID_INDICATOR_PORT), 4);
      m_tips[1] = res::text::kIrpTipInitial;
      m_tips[2] = res::text::kReadTipInitial;
      m_tips[3] = res::text::kWrittenTipInitial;
      m_tips[4] = res::text::kPortTipInitial;
      for (int i = 0; i < kLineCount; ++i) {
        m_tips[5 + i] = res::text::kLineTips[i];
        // Each lamp starts as unknown, so the first statistics update sets every lamp that reports
        // a known state.
        m_icons[i] = LineIcon::Unknown;
        m_lines[i]->SetBitmap(m_iconBitmaps[2]);
        m_lines[i]->SetToolTip(res::text::kLineTips[i]);
        m_lines[i]->Show();
      }
      break;
    }
  }
  SetStatusText(message, 0);
  Place();
  Refresh();
}

void CKvxStatusBar::Place() {
  wxRect rect;
  // The gauge fills pane 1, less one pixel on each side.
  if (CurrentSet() == PaneSet::Progress && GetFieldRect(1, rect)) m_gauge->SetSize(rect.Deflate(1));
  if (CurrentSet() == PaneSet::Statistics) {
    for (int i = 0; i < kLineCount; ++i) {
      if (!GetFieldRect(5 + i, rect)) continue;
      // The lamp sits 2 pixels from the pane's left edge and is centred vertically: a pane 20
      // pixels high gives rect.y + 4.
      m_lines[i]->SetPosition(wxPoint(rect.x + 2, rect.y + (rect.height - 12) / 2));
      m_lines[i]->SetSize(kLampSize, kLampSize);
    }
  }
}

// A status text may name a file whose name is no UTF-8, which the display cannot take.
void CKvxStatusBar::OnStatusText(const std::wstring& text) { SetStatusText(text::ForDisplay(text), 0); }

void CKvxStatusBar::OnStatusProgress(int percent, const std::wstring* text) {
  // The panes are rebuilt only when Enter returns true; otherwise only the gauge and the text
  // change.
  if (m_state.Enter(PaneSet::Progress)) ShowSet(PaneSet::Progress);
  // Percentages outside the range are clamped: 150 gives 100, and -5 gives 0.
  m_gauge->SetValue(std::clamp(percent, 0, 100));
  // Repaints the gauge at once, rather than when the event loop next gets to it.
  m_gauge->Update();
  // A null text keeps the current message.
  if (text != nullptr) SetStatusText(text::ForDisplay(*text), 0);
}

void CKvxStatusBar::OnStatusStatistics(const SessionTotals& totals, const PortState& portState) {
  if (m_state.Enter(PaneSet::Statistics)) ShowSet(PaneSet::Statistics);
  const StatisticsTexts t = MakeStatisticsTexts(totals, portState);
  for (int i = 0; i < kLineCount; ++i) {
    // An empty icon leaves the lamp as it is, and an unchanged icon is not set again.
    if (!t.icons[i] || t.icons[i] == m_icons[i]) continue;
    m_icons[i] = t.icons[i];
    m_lines[i]->SetBitmap(m_iconBitmaps[static_cast<int>(*t.icons[i])]);
  }
  SetStatusText(t.port, 4);
  m_tips[4] = t.portTip;
  SetStatusText(t.irp, 1);
  m_tips[1] = t.irpTip;
  SetStatusText(t.read, 2);
  m_tips[2] = t.readTip;
  SetStatusText(t.written, 3);
  m_tips[3] = t.writtenTip;
}

void CKvxStatusBar::OnStatusReset() {
  if (m_state.Reset()) ShowSet(PaneSet::Simple);
}

std::wstring CKvxStatusBar::PaneTip(int pane) const {
  // A pane out of range has no tip.
  return pane >= 0 && pane < static_cast<int>(m_tips.size()) ? m_tips[pane] : std::wstring();
}

void CKvxStatusBar::OnMotion(wxMouseEvent& event) {
  // Skipped first, so other handlers still get the motion event.
  event.Skip();
  for (int pane = 0; pane < GetFieldsCount(); ++pane) {
    wxRect rect;
    if (GetFieldRect(pane, rect) && rect.Contains(event.GetPosition())) {
      const std::wstring tip = PaneTip(pane);
      // An empty tip removes the tooltip; a tip is set only when it differs, so it is not set anew
      // on every mouse move.
      if (tip.empty()) {
        UnsetToolTip();
      } else if (GetToolTipText() != tip) {
        SetToolTip(tip);
      }
      // The first pane under the pointer decides; a pointer outside every pane leaves the tooltip
      // as it was.
      return;
    }
  }
}
