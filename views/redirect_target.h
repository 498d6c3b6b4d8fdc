// Where a view's redirect goes: the file, its format and its split rule. The
// session parameters carry one per view, and each view keeps the last one used.
#pragma once

#include <cstdint>
#include <string>

// The file format; also the 1-based index of the save dialog's filter.
enum WriterType : int {
  WriterNone = 0,
  WriterHtml = 1,
  WriterAnsi = 2,
  WriterUnicode = 3,
  WriterCsv = 4,  // table view only
};

// The order of the redirect dialog's list.
enum SplitMode : int {
  NoSplit = 0,
  SplitBySize = 1,  // new time-stamped file past splitValue x 1000 bytes
  SplitByTime = 2,  // new time-stamped file when older than splitValue seconds
  SplitByIdle = 3,  // new time-stamped file after splitValue seconds without a record
  LimitSize = 4,    // past splitValue x 1000 bytes the file moves to its "-old" name
};

struct RedirectTarget {
  std::wstring path;  // empty: no redirect
  bool append = false;
  int writerType = WriterNone;
  int splitMode = NoSplit;
  std::uint64_t splitValue = 0;  // units of 1000 bytes, or seconds, by the split mode
};
