// Comparing two sessions: record texts, the alignment into rows, differences,
// search and details. Equal records become one symbol each, so the alignment
// compares numbers; records are never copied, only shared.
#include "views/compare.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>

#include <fmt/xchar.h>

#include "app/names.h"
#include "platform/text.h"
#include "protocol/requests.h"
#include "views/find.h"
#include "views/ioctl_decoder.h"
#include "views/sequence_align.h"
#include "views/writer.h"
#include "views/writer_format.h"

namespace {

using kvproto::kMajorCreate;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorRead;
using kvproto::kMajorWrite;

// The codes of a record that its line text leaves out because they have no
// name; -1 where the code has a name (or, for the control code, does not apply).
struct UnnamedCodes {
  std::int64_t major = -1;
  std::int64_t ioctl = -1;
  std::int64_t status = -1;

  bool operator==(const UnnamedCodes&) const = default;
};

UnnamedCodes UnnamedCodesOf(const IrpRecord& r) {
  UnnamedCodes codes;
  if (GetIrpMajorName(static_cast<std::int32_t>(r.majorFunction)) == nullptr) codes.major = r.majorFunction;
  if (r.majorFunction == kMajorDeviceControl && GetIoctlName(r.ioControlCode) == nullptr) {
    codes.ioctl = r.ioControlCode;
  }
  if (GetNtStatusName(r.status) == nullptr) codes.status = r.status;
  return codes;
}

bool DataEqual(const IrpRecord& a, const IrpRecord& b) {
  // Both open the port: their data is only the name of the opening process.
  if (a.majorFunction == kMajorCreate && b.majorFunction == kMajorCreate) return true;
  return a.data == b.data;
}

// Hash of everything ItemsEqual looks at, so that equal items hash equal.
std::size_t ItemHash(const DiffItem& item) {
  std::size_t h = std::hash<std::wstring_view>()(item.text);
  if (!item.record) return h;
  const IrpRecord& r = *item.record;
  const UnnamedCodes codes = UnnamedCodesOf(r);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(static_cast<std::size_t>(codes.major));
  mix(static_cast<std::size_t>(codes.ioctl));
  mix(static_cast<std::size_t>(codes.status));
  if (r.majorFunction != kMajorCreate) {
    mix(std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size())));
  }
  return h;
}

// Numbers the items of both sequences so that equal items, and only those,
// share a number.
class SymbolTable {
 public:
  std::uint32_t Intern(const DiffItem& item) {
    const std::size_t hash = ItemHash(item);
    auto [first, added] = m_firstByHash.try_emplace(hash, kNone);
    for (std::uint32_t s = first->second; s != kNone; s = m_nextSameHash[s]) {
      if (ItemsEqual(*m_representative[s], item)) return s;
    }
    const auto symbol = static_cast<std::uint32_t>(m_representative.size());
    m_representative.push_back(&item);
    m_nextSameHash.push_back(first->second);
    first->second = symbol;
    return symbol;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::unordered_map<std::size_t, std::uint32_t> m_firstByHash;
  std::vector<const DiffItem*> m_representative;
  std::vector<std::uint32_t> m_nextSameHash;
};

// How many records a phase works through between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 1024;

// The items of a snapshot; false when cancelled on the way.
bool ItemsOf(const std::vector<IrpRecordPtr>& records, const std::atomic<bool>& cancel, std::vector<DiffItem>& items) {
  items.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % kCancelStride == 0 && cancel.load(std::memory_order_relaxed)) return false;
    items.push_back(MakeDiffItem(records[i]));
  }
  return true;
}

DiffRow RowOf(DiffItem& item, DiffKind kind) { return DiffRow{std::move(item.text), std::move(item.record), kind}; }

}  // namespace

std::wstring RecordLineText(const IrpRecord* record) {
  if (record == nullptr) return {};
  writer::ToString w(false);
  w.WriteFunction(record->majorFunction);
  if (record->majorFunction == kMajorDeviceControl) {
    w.Write(L" (");
    w.WriteIoctl(record->ioControlCode);
    w.Write(L")");
  }
  w.WriteDirection(record->completed);
  w.WriteStatus(static_cast<std::int32_t>(record->status));
  return std::move(w.m_text);
}

DiffItem MakeDiffItem(const IrpRecordPtr& record) { return DiffItem{RecordLineText(record.get()), record}; }

bool ItemsEqual(const DiffItem& a, const DiffItem& b) {
  if (a.text != b.text) return false;
  if (!a.record || !b.record) return !a.record && !b.record;
  return UnnamedCodesOf(*a.record) == UnnamedCodesOf(*b.record) && DataEqual(*a.record, *b.record);
}

std::wstring RecordRowText(const IrpRecord* record) {
  if (record == nullptr) return {};
  const wchar_t* major = GetIrpMajorName(static_cast<std::int32_t>(record->majorFunction));
  std::wstring text = fmt::format(L"{} - {}", record->number, major != nullptr ? major : L"");
  if (record->majorFunction == kMajorDeviceControl) {
    const wchar_t* ioctl = GetIoctlName(record->ioControlCode);
    text += fmt::format(L" ({})", ioctl != nullptr ? ioctl : L"");
  }
  text += record->completed ? L" - UP" : L" - DOWN";
  return text;
}

namespace {

// The data a record's details dump: that of a read, a write or a control
// request; other records show none.
std::span<const std::uint8_t> DumpedData(const IrpRecord& r) {
  switch (r.majorFunction) {
    case kMajorRead:
    case kMajorWrite:
    case kMajorDeviceControl:
      return r.data;
    default:
      return {};
  }
}

void WriteDataLength(writer::Interface& w, const IrpRecord& r) {
  if (r.data.empty()) return;
  w.BeginRow(0);
  writer::EndRowGuard end(w);
  w.Indent();
  w.Indent();
  w.Write(fmt::format(L"Data length: {}", r.data.size()));
}

// The rows of a record's details before its dump; rows end as the writer ends
// them. A control code whose decoder dumps data gets its header row alone:
// the result is the record whose data that dump shows, and the rows from there
// to the record's own dump are the caller's, written a slice at a time.
IrpRecordPtr WriteDetailsHead(writer::Interface& w, const IrpRecordPtr& record) {
  const IrpRecord& r = *record;
  const auto row = [&w](auto&& body) {
    w.BeginRow(0);
    writer::EndRowGuard end(w);
    body();
  };
  row([&] {
    w.WriteTime(true, r.time, 0, 0);
    if (!r.port.empty()) {
      w.Write(L" ");
      w.WriteText(r.port);
    }
  });
  row([&] {
    w.Write(L"Direction: ");
    w.WriteDirection(r.completed);
    if (r.completed) {
      w.Write(L" (");
      w.WriteStatus(static_cast<std::int32_t>(r.status));
      w.Write(L")");
    }
  });
  row([&] {
    w.Indent();
    w.WriteNumber(static_cast<std::int32_t>(r.number));
    w.Write(L" - ");
    w.WriteFunction(r.majorFunction);
  });
  switch (r.majorFunction) {
    case kMajorCreate:
      if (!r.completed) break;
      row([&] {
        w.Indent();
        w.Write(L"Opened by:");
      });
      row([&] {
        w.Indent();
        w.Indent();
        // The process name, bounded by the data's length: it may have an odd
        // length and no terminator.
        w.WriteText(r.data.empty() ? std::wstring(L"(Unknown)")
                                   : text::FromUtf16Le(r.data.data(), r.data.size(), true));
      });
      break;
    case kMajorRead:
    case kMajorWrite:
      if (!r.completed && r.requestedLength != 0) {
        row([&] {
          w.Indent();
          w.Indent();
          w.Write(fmt::format(L"Requested length: {}", static_cast<long>(r.requestedLength)));
        });
      }
      WriteDataLength(w, r);
      break;
    case kMajorDeviceControl:
      if (IrpRecordPtr decoded = DecoderDumpSource(record)) {
        DescribeIoctlHeader(w, r.ioControlCode, false);
        return decoded;
      }
      DescribeIoctl(w, record, false);
      WriteDataLength(w, r);
      break;
    default:
      break;
  }
  return nullptr;
}

// The rows of a record's details after its dump.
void WriteDetailsTail(writer::Interface& w, const IrpRecord& r) {
  if (r.comment.empty()) return;
  w.BeginRow(0);
  writer::EndRowGuard end(w);
  w.Write(L"Comment: ");
  w.WriteText(r.comment);
}

// Writes a record's details on from `at`, dumping at most about `bytes` of its
// data and of the data its control code's decoder dumps (whole dump rows, at
// least one): the rows before a dump come with the first part, those after it
// with the last. The parts together are the
// details written at once, since a dump row starts at no offset of its own.
// True once the details are written whole.
bool WriteRecordDetailsPart(writer::Interface& w, const IrpRecordPtr& record, DetailsCursor& at, std::size_t bytes) {
  if (!at.begun) {
    at.decoded = WriteDetailsHead(w, record);
    at.begun = true;
  }
  const std::size_t row = writer::CurrentFormat().countNumber;
  // Bytes this part may dump, in whole rows: the two dumps share it.
  std::size_t budget = std::max<std::size_t>(1, bytes / row) * row;
  if (at.decoded) {
    const std::span<const std::uint8_t> decoded = at.decoded->data;
    const std::size_t take = std::min(decoded.size() - at.decodedDumped, budget);
    WriteDecoderDump(w, decoded.subspan(at.decodedDumped, take));
    at.decodedDumped += take;
    budget -= take;
    if (at.decodedDumped < decoded.size()) return false;
    at.decoded.reset();
    WriteDataLength(w, *record);
  }
  const std::span<const std::uint8_t> data = DumpedData(*record);
  if (at.dumped < data.size()) {
    if (budget == 0) return false;
    const std::size_t take = std::min(data.size() - at.dumped, budget);
    w.WriteDump(0, data.subspan(at.dumped, take), 3, true, false);
    at.dumped += take;
    if (at.dumped < data.size()) return false;
  }
  WriteDetailsTail(w, *record);
  return true;
}

void WriteRecordDetails(writer::Interface& w, const IrpRecordPtr& record) {
  DetailsCursor at;
  WriteRecordDetailsPart(w, record, at, std::numeric_limits<std::size_t>::max());
}

// Hands a record's details to a matcher as they are written, rows ending in
// CR LF as in RecordDetailsText, without keeping the text.
class MatchingWriter : public writer::Interface {
 public:
  explicit MatchingWriter(StreamMatcher& matcher) : m_matcher(matcher) {}
  void Write(std::wstring_view text) override { m_matcher.Feed(text); }
  void EndRow() override { m_matcher.Feed(L"\r\n"); }

 private:
  StreamMatcher& m_matcher;
};

}  // namespace

std::wstring RecordDetailsText(const IrpRecordPtr& record) {
  if (!record) return {};
  writer::ToString w(true);
  WriteRecordDetails(w, record);
  return std::move(w.m_text);
}

bool IsDifferenceSide(const DiffRow& row) {
  return row.kind == DIFF_CHANGED || (row.kind == DIFF_ONE_SIDE && row.record != nullptr);
}

DiffResult BuildDiffRows(std::vector<DiffItem> a, std::vector<DiffItem> b, const std::vector<std::uint8_t>& commonA,
                         const std::vector<std::uint8_t>& commonB) {
  DiffResult result;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::size_t i = 0;
  std::size_t j = 0;
  const auto one = [](std::vector<DiffRow>& side, std::vector<DiffRow>& other, DiffItem& item) {
    side.push_back(RowOf(item, DIFF_ONE_SIDE));
    other.push_back(DiffRow{});
  };
  while (i < n || j < m) {
    if (i < n && j < m && commonA[i] != 0 && commonB[j] != 0) {
      result.rowsA.push_back(RowOf(a[i++], DIFF_SAME));
      result.rowsB.push_back(RowOf(b[j++], DIFF_SAME));
      continue;
    }
    // A stretch between two common records: each side's records there pair as
    // changed as far as both reach; the longer side's rest stands alone.
    const std::size_t i0 = i;
    const std::size_t j0 = j;
    while (i < n && commonA[i] == 0) ++i;
    while (j < m && commonB[j] == 0) ++j;
    if (i == i0 && j == j0) {
      // One side has run out of records while the other still marks common ones:
      // the marks do not pair up. Whatever remains is shown on its side.
      while (i < n) one(result.rowsA, result.rowsB, a[i++]);
      while (j < m) one(result.rowsB, result.rowsA, b[j++]);
      break;
    }
    const std::size_t changed = std::min(i - i0, j - j0);
    for (std::size_t k = 0; k < changed; ++k) {
      result.rowsA.push_back(RowOf(a[i0 + k], DIFF_CHANGED));
      result.rowsB.push_back(RowOf(b[j0 + k], DIFF_CHANGED));
    }
    for (std::size_t k = i0 + changed; k < i; ++k) one(result.rowsA, result.rowsB, a[k]);
    for (std::size_t k = j0 + changed; k < j; ++k) one(result.rowsB, result.rowsA, b[k]);
  }
  return result;
}

bool CompareSnapshots(const std::vector<IrpRecordPtr>& a, const std::vector<IrpRecordPtr>& b,
                      const std::atomic<bool>& cancel, const std::function<void(int percent)>& progress,
                      DiffResult& out) {
  out = DiffResult{};
  const auto cancelled = [&cancel] { return cancel.load(std::memory_order_acquire); };
  std::vector<DiffItem> itemsA;
  std::vector<DiffItem> itemsB;
  if (!ItemsOf(a, cancel, itemsA) || !ItemsOf(b, cancel, itemsB)) return false;

  std::vector<std::uint32_t> symbolsA(itemsA.size());
  std::vector<std::uint32_t> symbolsB(itemsB.size());
  {
    SymbolTable table;
    const auto intern = [&](const std::vector<DiffItem>& items, std::vector<std::uint32_t>& symbols) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i % kCancelStride == 0 && cancelled()) return false;
        symbols[i] = table.Intern(items[i]);
      }
      return true;
    };
    if (!intern(itemsA, symbolsA) || !intern(itemsB, symbolsB)) return false;
  }

  const AlignProgress report = [&](int percent) {
    if (progress && !cancelled()) progress(percent);
  };
  SequenceAlignment alignment;
  if (!AlignSequences(symbolsA, symbolsB, cancel, report, alignment)) return false;
  symbolsA = {};
  symbolsB = {};
  if (cancelled()) return false;
  out = BuildDiffRows(std::move(itemsA), std::move(itemsB), alignment.inCommonA, alignment.inCommonB);
  return true;
}

std::optional<std::size_t> NextDifference(const DiffResult& result, long mark) {
  const std::size_t n = result.Lines();
  std::size_t from = 0;
  if (mark >= 0) {
    auto s = static_cast<std::size_t>(mark);
    while (s < n && result.IsDifferenceLine(s)) ++s;
    from = s + 1;
  }
  for (std::size_t line = from; line < n; ++line) {
    if (result.IsDifferenceLine(line)) return line;
  }
  return std::nullopt;
}

std::optional<std::size_t> PreviousDifference(const DiffResult& result, long mark) {
  if (mark <= 0) return std::nullopt;
  long s = std::min(mark, static_cast<long>(result.Lines()) - 1);
  while (s >= 0 && result.IsDifferenceLine(static_cast<std::size_t>(s))) --s;
  for (long line = s - 1; line >= 0; --line) {
    if (result.IsDifferenceLine(static_cast<std::size_t>(line))) return static_cast<std::size_t>(line);
  }
  return std::nullopt;
}

LineSearch::LineSearch(const DiffResult& result, long mark, const FindOptions& options,
                       std::function<void(int percent)> progress)
    : m_result(result), m_matcher(options.text, options), m_progress(std::move(progress)) {
  const long n = static_cast<long>(result.Lines());
  if (n == 0) {
    m_ended = true;
    return;
  }
  if (mark >= n) mark = n - 1;
  const auto add = [this](long first, long count, long step, bool wrapped) {
    m_stretches[m_stretchCount++] = Stretch{first, count, step, wrapped};
  };
  if (!options.searchUp) {
    if (mark < 0) {
      add(0, n, 1, false);
    } else {
      add(mark + 1, n - 1 - mark, 1, false);
      add(0, mark + 1, 1, true);
    }
  } else {
    if (mark < 0) {
      add(n - 1, n, -1, false);
    } else {
      add(mark - 1, mark, -1, false);
      add(n - 1, n - mark, -1, true);
    }
  }
}

LineSearch::Outcome LineSearch::ContinueLine() {
  for (; m_side < 2; ++m_side, m_details = DetailsCursor{}) {
    const DiffRow& row = m_side == 0 ? m_result.rowsA[m_line] : m_result.rowsB[m_line];
    if (!row.record) continue;
    if (!m_details.begun) m_matcher.Reset();
    MatchingWriter w(m_matcher);
    if (!WriteRecordDetailsPart(w, row.record, m_details, kSearchSliceBytes)) {
      // What the text so far holds, the rest cannot take back.
      if (m_matcher.Found()) return Outcome::Matched;
      return Outcome::Unfinished;
    }
    if (m_matcher.Finish()) return Outcome::Matched;
  }
  return Outcome::NotMatched;
}

bool LineSearch::Step(std::size_t lines) {
  while (!m_ended) {
    if (!m_inLine) {
      while (m_stretch < m_stretchCount && m_done == m_stretches[m_stretch].count) {
        ++m_stretch;
        m_done = 0;
        m_shown = -1;
      }
      if (m_stretch == m_stretchCount) {
        m_ended = true;
        break;
      }
    }
    if (lines == 0) break;
    --lines;
    const Stretch& s = m_stretches[m_stretch];
    if (!m_inLine) {
      ++m_done;
      // Before the k-th line of a stretch of n: 100 k / n.
      const int percent = static_cast<int>(100 * m_done / s.count);
      if (m_progress && percent != m_shown) {
        m_shown = percent;
        m_progress(percent);
      }
      m_line = static_cast<std::size_t>(s.first + (m_done - 1) * s.step);
      m_side = 0;
      m_details = DetailsCursor{};
      m_inLine = true;
    }
    const Outcome outcome = ContinueLine();
    if (outcome == Outcome::Unfinished) continue;
    m_inLine = false;
    if (outcome == Outcome::Matched) {
      m_hit = FindHit{m_line, s.wrapped};
      m_ended = true;
    }
  }
  return m_ended;
}

std::optional<FindHit> FindDifferenceLine(const DiffResult& result, long mark, const FindOptions& options,
                                          const std::function<void(int percent)>& progress) {
  LineSearch search(result, mark, options, progress);
  while (!search.Step(std::numeric_limits<std::size_t>::max())) {}
  return search.Hit();
}

std::size_t RecordDetailsTextAtLeast(const IrpRecordPtr& record) {
  if (!record) return 0;
  switch (record->majorFunction) {
    case kMajorRead:
    case kMajorWrite:
    case kMajorDeviceControl:
      return 2 * record->data.size();  // at least two hex digits a byte
    default:
      return 0;
  }
}

DetailsTexts SelectedDetails(const DiffResult& result, const std::vector<std::size_t>& lines, std::size_t limit,
                             const std::function<void(int percent)>& progress) {
  DetailsTexts texts;
  std::size_t done = 0;
  const auto stop = [&texts] {
    texts.a += L"...";
    texts.b += L"...";
  };
  for (std::size_t line : lines) {
    if (line >= result.Lines()) continue;
    // A record whose dump alone would pass the limit is not written out: a
    // 16 MB write makes hundreds of megabytes of text.
    if (texts.a.size() + RecordDetailsTextAtLeast(result.rowsA[line].record) > limit ||
        texts.b.size() + RecordDetailsTextAtLeast(result.rowsB[line].record) > limit) {
      stop();
      break;
    }
    const std::wstring a = RecordDetailsText(result.rowsA[line].record) + L"\r\n";
    const std::wstring b = RecordDetailsText(result.rowsB[line].record) + L"\r\n";
    if (texts.a.size() + a.size() > limit || texts.b.size() + b.size() > limit) {
      stop();
      break;
    }
    texts.a += a;
    texts.b += b;
    ++done;
    if (progress) progress(static_cast<int>(100 * done / lines.size()));
  }
  return texts;
}
