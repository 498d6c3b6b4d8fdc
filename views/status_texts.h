// What the status bar shows, as plain data: the pane set a message needs, the
// statistics panes' texts and tooltips, the port-settings texts and the icon of
// each modem line. The status bar window only puts these on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/irp_record.h"

enum class PaneSet { Simple = 0, Progress = 1, Statistics = 2 };
enum class LineIcon { Off, On, Unknown };

// Modem lines in pane order (panes 5 to 10).
inline constexpr int kLineCount = 6;

struct StatisticsTexts {
  std::wstring irp, irpTip;
  std::wstring read, readTip;
  std::wstring written, writtenTip;
  std::wstring port, portTip;
  // Per line: the icon to show, or nothing to keep the one shown.
  std::array<std::optional<LineIcon>, kLineCount> icons;
};

// The short text ("9600-8-N-1") and the long one (the tooltip) of the port settings.
void FormatPortSettings(const PortState& portState, std::wstring& shortText, std::wstring& longText);
// 0 off, 1 on, 255 not yet seen; any other state keeps the icon shown.
std::optional<LineIcon> LineIconOf(std::uint8_t state);
// The counters are unsigned and wrap at 2^32; they are printed that way.
StatisticsTexts MakeStatisticsTexts(const SessionTotals& totals, const PortState& portState);

// Which pane set the bar shows, and what each status message makes of it.
class StatusPaneState {
 public:
  PaneSet Current() const { return m_set; }
  // True when the bar must switch to `set` first.
  bool Enter(PaneSet set) {
    if (m_set == set) return false;
    m_set = set;
    return true;
  }
  // WM_STATUS_RESET: back to the simple set; false when it already shows.
  bool Reset() { return Enter(PaneSet::Simple); }

 private:
  PaneSet m_set = PaneSet::Simple;
};
