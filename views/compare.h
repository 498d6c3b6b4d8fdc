// The logic of the compare dialog, without a window: the texts of a record (the
// line text that decides equality, the list cell, the details), the alignment
// of two sessions into pairs of rows, the steps between differences, the search
// over the aligned lines with its wrap, and the details of selected lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/irp_record.h"
#include "app/view_operations.h"
#include "views/find.h"

enum DiffKind : std::int32_t {
  DIFF_SAME = 1,      // both sides hold equal records
  DIFF_ONE_SIDE = 2,  // one side holds a record, the other's row is empty (and also of this kind)
  DIFF_CHANGED = 3,   // both sides hold records that differ
};

// One entry of a compared sequence.
struct DiffItem {
  std::wstring text;    // RecordLineText of the record
  IrpRecordPtr record;  // null for an entry without a record
};

// One line of one side of the result.
struct DiffRow {
  std::wstring text;
  IrpRecordPtr record;  // null for an empty row
  DiffKind kind = DIFF_ONE_SIDE;
};

// Function, control code (of a device-control record), direction and status
// names back to back, e.g. "IRP_MJ_WRITEDOWNSTATUS_SUCCESS"; empty for null.
std::wstring RecordLineText(const IrpRecord* record);
DiffItem MakeDiffItem(const IrpRecordPtr& record);
// Equal line texts and, unless both open the port (whose data is the opening
// process's name), equal data. A code without a name compares by its number.
bool ItemsEqual(const DiffItem& a, const DiffItem& b);

// The list cell of a row: "17 - IRP_MJ_READ - UP"; empty for an empty row.
std::wstring RecordRowText(const IrpRecord* record);
// The details of a record, one CR LF ended line each; empty for null.
std::wstring RecordDetailsText(const IrpRecordPtr& record);

// A changed pair, or a side that holds a record the other lacks.
bool IsDifferenceSide(const DiffRow& row);

// The aligned lines: line k shows rowsA[k] beside rowsB[k].
struct DiffResult {
  std::vector<DiffRow> rowsA;
  std::vector<DiffRow> rowsB;

  std::size_t Lines() const { return rowsA.size(); }
  bool IsDifferenceLine(std::size_t line) const {
    return IsDifferenceSide(rowsA[line]) || IsDifferenceSide(rowsB[line]);
  }
};

// Aligns two snapshots (oldest first) by a longest common subsequence of equal
// records: common records give DIFF_SAME lines; between two of them, the records
// of one side only are paired with those of the other side as DIFF_CHANGED lines
// as far as both reach, and the rest stand alone as DIFF_ONE_SIDE lines. Every
// record appears once, in its order. False, with `out` empty, when `cancel` was
// set; after a cancel no more progress is reported.
bool CompareSnapshots(const std::vector<IrpRecordPtr>& a, const std::vector<IrpRecordPtr>& b,
                      const std::atomic<bool>& cancel, const std::function<void(int percent)>& progress,
                      DiffResult& out);

// Builds the lines from two item sequences and which of their items belong to
// the common subsequence (the k-th marked item of `a` pairs with the k-th of `b`).
DiffResult BuildDiffRows(std::vector<DiffItem> a, std::vector<DiffItem> b, const std::vector<std::uint8_t>& commonA,
                         const std::vector<std::uint8_t>& commonB);

// Next and previous difference from the selection mark (-1: none). Empty when
// there is nothing to go to.
std::optional<std::size_t> NextDifference(const DiffResult& result, long mark);
std::optional<std::size_t> PreviousDifference(const DiffResult& result, long mark);

// Where the writing of a record's details stands, when they are written in parts.
struct DetailsCursor {
  bool begun = false;
  // The record whose data the control-code decoder dumps (an immediate
  // character's pair), held while rows of that dump are left to write.
  IrpRecordPtr decoded;
  std::size_t decodedDumped = 0;  // bytes of that dump written so far
  std::size_t dumped = 0;         // data bytes dumped so far
};

// The data bytes of one line's dump that a search writes at a time (about a
// millisecond's work), so that a line holding a long transfer does not hold
// the window while it is searched.
inline constexpr std::size_t kSearchSliceBytes = 16 * 1024;

struct FindHit {
  std::size_t line;
  bool wrapped;
};

// Find next over the aligned lines, taken a few lines at a time so that a
// window can handle its events in between. It starts at the line after the
// mark (-1: none) in the options' direction and wraps once past the end; a
// line matches when the details of its first side's record or, failing that,
// of its second side's record hold the text. `progress` gets 0..100 within
// each searched stretch. The result must outlive the search.
class LineSearch {
 public:
  LineSearch(const DiffResult& result, long mark, const FindOptions& options,
             std::function<void(int percent)> progress = {});

  // Searches at most `lines` more lines; true once the search has ended. A
  // line whose data is long is searched a slice of its dump at a time, and
  // each slice counts as a line here.
  bool Step(std::size_t lines);
  // Once ended: the line found, or empty when no line holds the text.
  const std::optional<FindHit>& Hit() const { return m_hit; }

 private:
  struct Stretch {
    long first = 0;
    long count = 0;
    long step = 1;
    bool wrapped = false;
  };
  enum class Outcome { Matched, NotMatched, Unfinished };
  // Goes on with the current line by one slice at most.
  Outcome ContinueLine();

  const DiffResult& m_result;
  StreamMatcher m_matcher;
  std::function<void(int percent)> m_progress;
  Stretch m_stretches[2];
  std::size_t m_stretchCount = 0;
  std::size_t m_stretch = 0;
  long m_done = 0;  // lines searched in the current stretch
  int m_shown = -1;
  // The line being searched while a slice of it is left: its side and how far
  // that side's details are written.
  bool m_inLine = false;
  std::size_t m_line = 0;
  int m_side = 0;
  DetailsCursor m_details;
  bool m_ended = false;
  std::optional<FindHit> m_hit;
};

// The whole search at once.
std::optional<FindHit> FindDifferenceLine(const DiffResult& result, long mark, const FindOptions& options,
                                          const std::function<void(int percent)>& progress);

// A length RecordDetailsText(record) never falls short of, known without
// building the text.
std::size_t RecordDetailsTextAtLeast(const IrpRecordPtr& record);

// The text limit of a detail box, in characters (that of an edit control).
inline constexpr std::size_t kDetailsTextLimit = 32767;

struct DetailsTexts {
  std::wstring a;
  std::wstring b;
};
// The details of the selected lines, each followed by CR LF; when either side
// would pass `limit`, both end with "..." instead. `progress` gets the share of
// lines done.
DetailsTexts SelectedDetails(const DiffResult& result, const std::vector<std::size_t>& lines,
                             std::size_t limit = kDetailsTextLimit,
                             const std::function<void(int percent)>& progress = {});
