// The terminal view's text model and the plan that mirrors its end into the
// window's text control.
#include "views/terminal_text.h"

#include <algorithm>

#include "views/find.h"

void TerminalText::SetCapacity(std::size_t pieces) {
  m_capacity = pieces;
  if (m_capacity != 0 && m_pieces.size() > m_capacity) DropFront(m_pieces.size() - m_capacity);
}

void TerminalText::Append(std::uint32_t number, TerminalPieceKind kind, std::wstring_view text) {
  m_pieces.push_back(TerminalPiece{number, kind, m_end, text.size()});
  m_buffer.append(text);
  m_end += text.size();
  if (m_capacity != 0 && m_pieces.size() > m_capacity) DropFront(m_pieces.size() - m_capacity);
}

void TerminalText::TrimBelow(std::uint32_t number) {
  std::size_t count = 0;
  while (count < m_pieces.size() && m_pieces[count].number < number) ++count;
  DropFront(count);
}

void TerminalText::DropFront(std::size_t count) {
  if (count == 0) return;
  m_pieces.erase(m_pieces.begin(), m_pieces.begin() + static_cast<std::ptrdiff_t>(count));
  m_first = m_pieces.empty() ? m_end : m_pieces.front().start;
  // The dead front is cut off once it outweighs the live text, so each
  // character is moved at most a bounded number of times.
  const std::uint64_t dead = m_first - m_bufferBase;
  if (dead > m_buffer.size() / 2) {
    m_buffer.erase(0, static_cast<std::size_t>(dead));
    m_bufferBase = m_first;
  }
}

void TerminalText::Clear() {
  m_pieces.clear();
  m_buffer.clear();
  m_bufferBase = m_first = m_end = 0;
  ++m_generation;
}

std::wstring_view TerminalText::AbsoluteText(std::uint64_t from, std::uint64_t to) const {
  from = std::clamp(from, m_first, m_end);
  to = std::clamp(to, from, m_end);
  return std::wstring_view(m_buffer).substr(static_cast<std::size_t>(from - m_bufferBase),
                                            static_cast<std::size_t>(to - from));
}

std::wstring_view TerminalText::Text(const TerminalRange& range) const {
  return AbsoluteText(m_first + range.from, m_first + std::max(range.from, range.to));
}

std::optional<TerminalRange> TerminalText::RecordRange(std::uint32_t number) const {
  auto it = std::lower_bound(m_pieces.begin(), m_pieces.end(), number,
                             [](const TerminalPiece& p, std::uint32_t n) { return p.number < n; });
  if (it == m_pieces.end() || it->number != number) return std::nullopt;
  TerminalRange range{it->start - m_first, it->start - m_first};
  for (; it != m_pieces.end() && it->number == number; ++it) range.to = it->start + it->length - m_first;
  return range;
}

std::optional<std::size_t> TerminalText::PieceAt(std::uint64_t offset) const {
  const std::uint64_t absolute = m_first + offset;
  if (offset >= Length()) return std::nullopt;
  // The last piece starting at or before the offset that has characters there.
  auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), absolute,
                             [](std::uint64_t a, const TerminalPiece& p) { return a < p.start; });
  while (it != m_pieces.begin()) {
    --it;
    if (absolute < it->start + it->length) return static_cast<std::size_t>(it - m_pieces.begin());
  }
  return std::nullopt;
}

std::optional<TerminalRange> TerminalText::Find(std::wstring_view search, const FindOptions& options,
                                                std::uint64_t from) const {
  return Find(search, options, from, TerminalRange{0, Length()});
}

std::optional<TerminalRange> TerminalText::Find(std::wstring_view search, const FindOptions& options,
                                                std::uint64_t from, const TerminalRange& within) const {
  if (search.empty()) return std::nullopt;
  const std::uint64_t base = std::min(within.from, Length());
  std::wstring_view text = Text(TerminalRange{base, std::max(base, within.to)});
  // From here on offsets count from the range's start.
  if (from < base) {
    if (options.searchUp) return std::nullopt;
    from = base;
  }
  from -= base;
  std::wstring lowerText;
  std::wstring lowerSearch;
  if (!options.matchCase) {
    lowerText = LowerText(text);
    lowerSearch = LowerText(search);
    text = lowerText;
    search = lowerSearch;
  }
  if (search.size() > text.size()) return std::nullopt;
  const std::size_t n = search.size();
  if (!options.searchUp) {
    if (from > text.size()) return std::nullopt;
    for (std::size_t pos = text.find(search, static_cast<std::size_t>(from)); pos != std::wstring_view::npos;
         pos = text.find(search, pos + 1)) {
      if (!options.wholeWord || IsWholeWordAt(text, pos, n)) return TerminalRange{base + pos, base + pos + n};
    }
    return std::nullopt;
  }
  if (from < n) return std::nullopt;
  std::size_t pos = text.rfind(search, static_cast<std::size_t>(std::min<std::uint64_t>(from, text.size())) - n);
  while (pos != std::wstring_view::npos) {
    if (!options.wholeWord || IsWholeWordAt(text, pos, n)) return TerminalRange{base + pos, base + pos + n};
    if (pos == 0) break;
    pos = text.rfind(search, pos - 1);
  }
  return std::nullopt;
}

TerminalRange ShownPart(const TerminalText& text, const TerminalMirrorState& shown) {
  if (shown.generation != text.Generation()) return {};
  const auto relative = [&](std::uint64_t absolute) {
    return std::clamp(absolute, text.FirstOffset(), text.EndOffset()) - text.FirstOffset();
  };
  return TerminalRange{relative(shown.start), relative(shown.end)};
}

TerminalMirrorPlan PlanTerminalMirror(const TerminalText& text, const TerminalMirrorState& shown, std::uint64_t limit,
                                      std::uint64_t paragraphLimit) {
  TerminalMirrorPlan plan;
  const std::uint64_t end = text.EndOffset();
  std::uint64_t start = std::max(text.FirstOffset(), end > limit ? end - limit : 0);
  // Data without line breaks grows one paragraph, which the control lays out
  // again whole at every change: it keeps only the end of such a paragraph, and
  // never takes back what it let go (the front of a long paragraph would come
  // back with the next line break).
  if (paragraphLimit != 0 && end - start > paragraphLimit &&
      text.AbsoluteText(end - paragraphLimit, end).find(L'\n') == std::wstring_view::npos) {
    start = end - paragraphLimit;
  }
  if (shown.generation == text.Generation()) start = std::max(start, std::min(shown.start, end));
  std::uint64_t appendFrom = shown.end;
  // Whatever the control holds is no longer a part of the text's tail: start over.
  if (shown.generation != text.Generation() || shown.end < start || shown.end > end || shown.start > start) {
    plan.reset = shown.generation != text.Generation() || shown.end != shown.start;
    appendFrom = start;
  } else {
    plan.removeFront = start - shown.start;
  }
  plan.next = TerminalMirrorState{text.Generation(), start, end};
  if (appendFrom >= end) return plan;

  // The pieces from the first one that reaches past appendFrom, merged by kind.
  std::size_t first = 0;
  std::size_t hi = text.PieceCount();
  while (first < hi) {
    const std::size_t mid = first + (hi - first) / 2;
    const TerminalPiece& p = text.Piece(mid);
    if (p.start + p.length <= appendFrom) {
      first = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (std::size_t i = first; i < text.PieceCount(); ++i) {
    const TerminalPiece& p = text.Piece(i);
    if (p.length == 0) continue;
    const std::wstring_view piece = text.AbsoluteText(std::max(p.start, appendFrom), p.start + p.length);
    if (plan.runs.empty() || plan.runs.back().kind != p.kind) plan.runs.push_back(TerminalRun{p.kind, {}});
    plan.runs.back().text.append(piece);
  }
  return plan;
}
