// The window manager's list and its buttons.
#include "ui/window_list.h"

#include <algorithm>

// The selection is kept by key, not by row, so it survives reordered or closed tabs. Example:
// chosen {A, C} and new list {B, C} keep {C}; chosen {A}, list {B, C} and active C give {C}.
void WindowList::SetWindows(std::vector<WindowEntry> windows, std::uintptr_t active) {
  m_windows = std::move(windows);
  std::vector<std::uintptr_t> kept;
  for (const WindowEntry& w : m_windows) {
    if (std::find(m_selected.begin(), m_selected.end(), w.key) != m_selected.end()) kept.push_back(w.key);
  }
  if (kept.empty() && active != 0) {
    const bool open =
        std::any_of(m_windows.begin(), m_windows.end(), [&](const WindowEntry& w) { return w.key == active; });
    if (open) kept.push_back(active);
  }
  m_selected = std::move(kept);
}

// Keys are added in list order, not in the order of `rows`, and a row given twice adds its key
// only once.
void WindowList::Select(const std::vector<std::size_t>& rows) {
  m_selected.clear();
  for (std::size_t row = 0; row < m_windows.size(); ++row) {
    if (std::find(rows.begin(), rows.end(), row) != rows.end()) m_selected.push_back(m_windows[row].key);
  }
}

// Rows come back in ascending order, and a chosen key that is no longer in the list gives no row.
std::vector<std::size_t> WindowList::Selection() const {
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < m_windows.size(); ++row) {
    if (std::find(m_selected.begin(), m_selected.end(), m_windows[row].key) != m_selected.end()) rows.push_back(row);
  }
  return rows;
}

WindowButtons WindowList::Buttons() const {
  const std::size_t chosen = m_selected.size();
  return {chosen == 1, chosen >= 1, chosen >= 1, !m_windows.empty()};
}
