// The writer that fills the multiline views' line cache: each row becomes one
// cached line with its style, and text lands in the line begun last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "views/writer.h"

namespace cache {

struct CachedLine {
  std::wstring text;
  int style = 0;
};

struct Writer : writer::Interface {
  explicit Writer(std::vector<CachedLine>& lines) : m_lines(lines) {}

  void BeginRow(int style) override { m_lines.push_back(CachedLine{std::wstring(), style}); }
  // Every renderer begins a row first; text before any row has no line to go to.
  void Write(std::wstring_view text) override {
    if (!m_lines.empty()) m_lines.back().text.append(text);
  }

  std::vector<CachedLine>& m_lines;
};

}  // namespace cache
