// What the window manager shows and allows, kept out of its dialog: the open view
// windows in tab order, the rows chosen, and which buttons apply to them. The
// dialog (ui/window_manager_dlg.h) only shows this and acts on the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WindowEntry {
  std::uintptr_t key = 0;  // names the window while it is open
  std::wstring title;
  bool operator==(const WindowEntry&) const = default;
};

struct WindowButtons {
  bool activate = false;  // exactly one window chosen
  bool save = false;      // its session saved: one window or more chosen
  bool close = false;     // one window or more chosen
  bool tile = false;      // any window open
  bool operator==(const WindowButtons&) const = default;
};

class WindowList {
 public:
  // The windows now open; the chosen ones that are still open stay chosen,
  // and when none is, the active one (key 0: none) is chosen.
  void SetWindows(std::vector<WindowEntry> windows, std::uintptr_t active);
  const std::vector<WindowEntry>& Windows() const { return m_windows; }

  // Rows outside the list are ignored.
  void Select(const std::vector<std::size_t>& rows);
  std::vector<std::size_t> Selection() const;
  std::vector<std::uintptr_t> SelectedKeys() const { return m_selected; }

  WindowButtons Buttons() const;

 private:
  std::vector<WindowEntry> m_windows;
  std::vector<std::uintptr_t> m_selected;
};
