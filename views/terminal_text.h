// The terminal view's text: the one authoritative copy of what the view shows,
// as pieces (the record each belongs to, read, write or port line, its text)
// over one buffer with "\n" line ends. Trimming, selection, copy, find and the
// caret's record all work here; the window's text control only mirrors the end
// of it (TerminalMirror), so the control never decides an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_operations.h"

enum class TerminalPieceKind : std::uint8_t { Read, Write, Port };

// One piece of the text. Offsets are absolute: counted from the text's start
// since the last Clear, so that they stay valid while the front is trimmed.
struct TerminalPiece {
  std::uint32_t number = 0;
  TerminalPieceKind kind = TerminalPieceKind::Read;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// A range of the current text, in characters from its first one.
struct TerminalRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool operator==(const TerminalRange&) const = default;
};

class TerminalText {
 public:
  // Pieces kept at most; 0 keeps all. A smaller bound drops the oldest now.
  void SetCapacity(std::size_t pieces);
  std::size_t Capacity() const { return m_capacity; }

  // Appends a piece; beyond the capacity the oldest piece goes, text and all.
  void Append(std::uint32_t number, TerminalPieceKind kind, std::wstring_view text);
  // Drops the pieces of records numbered below `number` from the front, up to
  // the first piece that is not below it.
  void TrimBelow(std::uint32_t number);
  void Clear();

  bool Empty() const { return m_pieces.empty(); }
  std::size_t PieceCount() const { return m_pieces.size(); }
  const TerminalPiece& Piece(std::size_t index) const { return m_pieces[index]; }
  // Absolute offsets of the first character and of the end.
  std::uint64_t FirstOffset() const { return m_first; }
  std::uint64_t EndOffset() const { return m_end; }
  std::uint64_t Length() const { return m_end - m_first; }
  // Changes at each Clear: absolute offsets of before mean nothing after it.
  std::uint64_t Generation() const { return m_generation; }

  // Text between two absolute offsets (clamped to what is kept).
  std::wstring_view AbsoluteText(std::uint64_t from, std::uint64_t to) const;
  // The current text, or a range of it, in relative offsets.
  std::wstring_view Text() const { return AbsoluteText(m_first, m_end); }
  std::wstring_view Text(const TerminalRange& range) const;

  // The text of a record (its port line and its data); none when no piece
  // of that number is kept.
  std::optional<TerminalRange> RecordRange(std::uint32_t number) const;
  // The piece holding the character at a relative offset; none at or past the end.
  std::optional<std::size_t> PieceAt(std::uint64_t offset) const;

  // The first match of `search` by the find options: down, the first starting at
  // or after `from`; up, the last ending at or before `from`. Relative offsets.
  std::optional<TerminalRange> Find(std::wstring_view search, const FindOptions& options, std::uint64_t from) const;
  // The same within a range of the text: a match lies wholly inside it, and its
  // ends count as the text's ends for whole words.
  std::optional<TerminalRange> Find(std::wstring_view search, const FindOptions& options, std::uint64_t from,
                                    const TerminalRange& within) const;

 private:
  void DropFront(std::size_t count);

  std::deque<TerminalPiece> m_pieces;
  // The kept text from absolute offset m_bufferBase on; the part before m_first
  // is dead and compacted away once it is the larger half.
  std::wstring m_buffer;
  std::uint64_t m_bufferBase = 0;
  std::uint64_t m_first = 0;
  std::uint64_t m_end = 0;
  std::uint64_t m_generation = 0;
  std::size_t m_capacity = 0;
};

// One run of text of one kind for the control to append in one colour.
struct TerminalRun {
  TerminalPieceKind kind = TerminalPieceKind::Read;
  std::wstring text;
};

// What the text control holds, in the model's absolute offsets.
struct TerminalMirrorState {
  std::uint64_t generation = ~std::uint64_t{0};
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The part of the text that a control in state `shown` holds, in relative
// offsets; nothing when it mirrors an earlier text (before a Clear).
TerminalRange ShownPart(const TerminalText& text, const TerminalMirrorState& shown);

// How to bring the control up to date: empty it first (reset), or remove
// characters from its front; then append the runs.
struct TerminalMirrorPlan {
  bool reset = false;
  std::uint64_t removeFront = 0;
  std::vector<TerminalRun> runs;
  TerminalMirrorState next;
  bool Changes() const { return reset || removeFront != 0 || !runs.empty(); }
};

// The control mirrors at most this many of the last characters: a text view
// grows slow on long text, and the model has it all.
inline constexpr std::uint64_t kTerminalMirrorLimit = 2'000'000;
// And at most this many of a last paragraph that has no line break among them:
// the control lays a paragraph out again at every append, and a paragraph of a
// megabyte takes it a second each time.
inline constexpr std::uint64_t kTerminalMirrorParagraphLimit = 65'536;

TerminalMirrorPlan PlanTerminalMirror(const TerminalText& text, const TerminalMirrorState& shown,
                                      std::uint64_t limit = kTerminalMirrorLimit,
                                      std::uint64_t paragraphLimit = kTerminalMirrorParagraphLimit);
