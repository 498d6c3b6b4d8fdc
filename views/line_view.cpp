// The line view: the block of lines of a record, its filter, colours and styles.
#include "views/line_view.h"

#include <algorithm>
#include <span>

#include <boost/core/null_deleter.hpp>

#include "app/names.h"
#include "app/settings.h"
#include "platform/text.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "views/ioctl_decoder.h"
#include "views/writer_format.h"

namespace {

using kvproto::kMajorCreate;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorRead;
using kvproto::kMajorWrite;
// The width of the grid the block's cells span.
constexpr int kGridCells = 6;

// An out-of-range major function, or an empty slot in the table, gives the empty text, so callers
// can write the result without checking it.
const wchar_t* MajorDescription(std::uint32_t major) {
  if (major >= static_cast<std::uint32_t>(IrpMajorCount)) return L"";
  const wchar_t* description = IrpMajorDescriptions[major];
  return description != nullptr ? description : L"";
}

// One row: the record number in the first cell, then a cell kGridCells - 1 wide holding the
// function name, its description, the port and the length part.
void WriteHeaderLine(writer::Interface& writer, const IrpRecord& record) {
  writer.BeginRow(LineHeader);
  writer::EndRowGuard endRow(writer);
  {
    writer.BeginCell(0);
    writer::EndCellGuard endCell(writer);
    // Cast to signed 32-bit, so a number above INT32_MAX prints as negative.
    writer.WriteNumber(static_cast<std::int32_t>(record.number));
  }
  writer.BeginCell(kGridCells - 1);
  writer::EndCellGuard endCell(writer);
  writer.WriteFunction(record.majorFunction);
  writer.Write(L" - ");
  writer.Write(MajorDescription(record.majorFunction));
  if (!record.port.empty()) {
    // The port name comes from the session file: outside text.
    writer.Write(L" (");
    writer.WriteText(record.port);
    writer.Write(L")");
  }
  // Written only when the request had a length, and shows captured against requested bytes, for
  // example " - 10 bytes of 64".
  if (record.requestedLength != 0) {
    writer.Write(L" - " + std::to_wstring(record.data.size()) + L" bytes of " +
                 std::to_wstring(record.requestedLength));
  }
}

}  // namespace

// bodyOnly drops the time, header, status and separator rows, as the tooltip needs. dumpLines caps
// read and write dumps, with SIZE_MAX meaning no cap, and a non-null pair overrides the record's
// own link.
void RenderRecordLine(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecord* previous, bool bodyOnly,
                      std::uint64_t startTime, std::size_t dumpLines, const IrpRecordPtr& pair) {
  if (!record) return;
  const IrpRecord& r = *record;
  if (!bodyOnly) {
    {
      writer.BeginRow(LineTime);
      writer::EndRowGuard endRow(writer);
      writer.BeginCell(kGridCells);
      writer::EndCellGuard endCell(writer);
      // previous may be null, as for a tooltip.
      WriteTimeColumn(writer, true, r, previous, startTime);
    }
    WriteHeaderLine(writer, r);
    {
      writer.BeginRow(LineStatus);
      writer::EndRowGuard endRow(writer);
      writer.Indent();
      writer.BeginCell(kGridCells - 1);
      writer::EndCellGuard endCell(writer);
      writer.WriteStatus(static_cast<std::int32_t>(r.status));
    }
  }
  switch (r.majorFunction) {
    case kMajorCreate:
      // Empty create data shows "(Unknown)". Otherwise the data is read as UTF-16LE text.
      if (r.data.empty()) {
        CKvxLineView::WriteOpenedBy(writer, L"(Unknown)");
      } else {
        CKvxLineView::WriteOpenedBy(writer, text::FromUtf16Le(r.data.data(), r.data.size(), true));
      }
      break;
    case kMajorRead:
    case kMajorWrite: {
      // Bytes per dump line, at least 1 so the division below cannot be by zero.
      const std::size_t n = std::max<std::uint32_t>(writer::CurrentFormat().countNumber, 1);
      const std::span<const std::uint8_t> data(r.data.data(), r.data.size());
      // Rounds up: 100 bytes at 16 per line make 7 lines, so a dumpLines of 7 or more writes the
      // whole dump. SIZE_MAX always takes this branch, so the product below is never formed with
      // it.
      if (dumpLines >= (data.size() + n - 1) / n) {
        writer.WriteDump(LineParameters, data, 3, true, true);
        break;
      }
      // For example, dumpLines 2 with 16 bytes per line writes the first 32 bytes, then a row of
      // "...".
      writer.WriteDump(LineParameters, data.first(dumpLines * n), 3, true, true);
      writer.BeginRow(LineParameters);
      writer::EndRowGuard endRow(writer);
      for (int i = 0; i < 3; ++i) writer.Indent();
      writer.BeginCell(3);
      writer::EndCellGuard endCell(writer);
      writer.Write(L"...");
      break;
    }
    case kMajorDeviceControl:
      // The same pair choice as in CountRecordLines, so the rows drawn match the rows counted.
      DescribeIoctl(writer, record, true, pair ? pair : r.pair);
      break;
    default:
      break;
  }
  if (!bodyOnly) {
    writer.BeginRow(LineSeparator);
    writer::EndRowGuard endRow(writer);
    writer.BeginCell(kGridCells);
    writer::EndCellGuard endCell(writer);
    writer.Separator();
  }
}

namespace {

// The count of every block but a control request's, whose decoder counts.
int CountBlockLines(const IrpRecord& record, bool bodyOnly) {
  // Time, header, status and separator.
  const int rows = bodyOnly ? 0 : 4;
  // A create block adds the two rows WriteOpenedBy writes, and a read or write adds one row per
  // dump line. Any other function counts only the frame rows.
  switch (record.majorFunction) {
    case kMajorCreate:
      return rows + 2;
    case kMajorRead:
    case kMajorWrite: {
      const std::size_t n = std::max<std::uint32_t>(writer::CurrentFormat().countNumber, 1);
      const std::size_t lines = (record.data.size() + n - 1) / n;
      // The cap keeps rows plus lines within int, since at most 4 frame rows are added.
      return rows + static_cast<int>(std::min<std::size_t>(lines, INT32_MAX - 8));
    }
    default:
      return rows;
  }
}

}  // namespace

// A device-control block is counted by running the decoder on a counting writer, so the count
// follows exactly what DescribeIoctl would write.
int CountRecordLines(const IrpRecordPtr& record, bool bodyOnly, const IrpRecordPtr& pair) {
  if (!record) return 0;
  if (record->majorFunction != kMajorDeviceControl) return CountBlockLines(*record, bodyOnly);
  writer::CountLines counter;
  DescribeIoctl(counter, record, true, pair ? pair : record->pair);
  return (bodyOnly ? 0 : 4) + counter.m_count;
}

// Body only, with no previous record, a start time of 0 and the dump capped at kTooltipDumpLines.
std::wstring GetRecordTooltipText(const IrpRecordPtr& record, const IrpRecordPtr& pair) {
  writer::ToString text(true);
  RenderRecordLine(text, record, nullptr, true, 0, kTooltipDumpLines, pair);
  return std::move(text.m_text);
}

CKvxLineView::CKvxLineView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock)
    : CKvxMultilineView(document, shell, kLinesCache, std::move(clock)) {}

std::wstring CKvxLineView::GetTitle() const { return res::text::kLineViewTitle; }

int CKvxLineView::GetContextMenuId() const { return res::IDR_LINE_CONTEXT; }

// Only completed records pass, and then only if the document's filters also pass them.
bool CKvxLineView::PassesFilter(const IrpRecord& record) { return record.completed && PassesDocumentFilters(record); }

void CKvxLineView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  // Only a control request's block reads its pair; the rows hold it for as
  // long as they show it.
  AddRecordRows(record, previous, ShownPair(*record));
}

void CKvxLineView::Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  // The decoder holds the record it decodes; the caller holds it for longer
  // than this call, so a handle that owns nothing is enough.
  const IrpRecordPtr handle(const_cast<IrpRecord*>(&record), boost::null_deleter());
  // SIZE_MAX writes every dump line, matching the uncapped count from CountRows.
  RenderRecordLine(writer, handle, previous, false, Document().SessionStartTime(), SIZE_MAX, ShownPair(record));
}

// Must give the row count Render draws, so both use ShownPair for the same record.
int CKvxLineView::CountRows(const IrpRecord& record, const IrpRecord* previous) {
  if (record.majorFunction == kMajorDeviceControl) {
    const IrpRecordPtr handle(const_cast<IrpRecord*>(&record), boost::null_deleter());
    return CountRecordLines(handle, false, ShownPair(record));
  }
  // Only the decoder needs a handle; the other counts need no allocation.
  return CountBlockLines(record, false);
}

void CKvxLineView::RenderRow(writer::Interface& writer, const MultilineRow& row) {
  // Uses the pair the row captured when it was added, so the row draws with the pair it was
  // counted with.
  RenderRecordLine(writer, row.record, row.previous.get(), false, Document().SessionStartTime(), SIZE_MAX, row.pair);
}

std::uint32_t CKvxLineView::GetStyleColour(int style) const {
  const AppSettings& s = GetSettings();
  // Styles are compared as signed 8-bit values, and any unlisted style gets the status colour.
  switch (static_cast<std::int8_t>(style)) {
    case LineTime:
      return s.clDateTime;
    case LineHeader:
      return s.clLineMj;
    case LineControlName:
      return s.clLineDc;
    case LineStatus:
      return s.clLineStatus;
    case LineParameters:
      return s.clLineParam;
    case LineSeparator:
      return s.clLineSeparator;
    default:
      return s.clLineStatus;
  }
}

std::vector<std::wstring> CKvxLineView::GetHtmlStyles() const {
  std::vector<std::wstring> styles;
  // One declaration per style, in style-index order, so the index of an entry is the style it
  // colours.
  for (int style = 0; style < kLineStyleCount; ++style) {
    styles.push_back(HtmlColorDeclaration(L"color", GetStyleColour(style)));
  }
  return styles;
}

// Writes two rows: the label at two indents, then the name at three indents. CountBlockLines
// counts 2 for a create block because of this.
void CKvxLineView::WriteOpenedBy(writer::Interface& writer, std::wstring_view name) {
  {
    writer.BeginRow(LineParameters);
    writer::EndRowGuard endRow(writer);
    writer.Indent();
    writer.Indent();
    writer.BeginCell(4);
    writer::EndCellGuard endCell(writer);
    writer.Write(L"Opened by:");
  }
  writer.BeginRow(LineParameters);
  writer::EndRowGuard endRow(writer);
  writer.Indent();
  writer.Indent();
  writer.Indent();
  writer.BeginCell(3);
  writer::EndCellGuard endCell(writer);
  // The name comes from captured data, so it goes through WriteText like the port name.
  writer.WriteText(name);
}
