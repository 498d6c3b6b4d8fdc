// The dump view: record headers, dump groups, merging of consecutive reads or
// writes in the list and in export and redirect files, and trimming that keeps
// a header on top of a group cut by the trim.
#include "views/dump_view.h"

#include <algorithm>
#include <cwchar>

#include <boost/core/null_deleter.hpp>

#include "app/names.h"
#include "app/settings.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "resources/strings.h"
#include "views/writer_format.h"

namespace {

using kvproto::kMajorClose;
using kvproto::kMajorCreate;
using kvproto::kMajorDeviceControl;
using kvproto::kMajorRead;
using kvproto::kMajorWrite;
using kvproto::kStatusSuccess;
using kvproto::kStatusTimeout;

// The header's cell spans two cells of the HTML grid.
constexpr int kHeaderCells = 2;
constexpr std::uint64_t kHundredNsPerMs = 10000;

std::uint32_t U32At(std::span<const std::uint8_t> d, std::size_t offset) {
  return static_cast<std::uint32_t>(d[offset]) | static_cast<std::uint32_t>(d[offset + 1]) << 8 |
         static_cast<std::uint32_t>(d[offset + 2]) << 16 | static_cast<std::uint32_t>(d[offset + 3]) << 24;
}

// Bytes per dump line, as the writer's dump cuts its rows: a merge that counted
// lines of another length would draw bytes twice or leave them out.
std::size_t BytesPerLine() { return writer::CurrentFormat().countNumber; }

// The text of the settings a completed control request changed, from the data
// of its request (`pair`); empty when the request or its data is missing.
std::wstring DescribeControl(const IrpRecord& record, const IrpRecord* pair) {
  const std::span<const std::uint8_t> d =
      pair != nullptr ? std::span<const std::uint8_t>(pair->data) : std::span<const std::uint8_t>();
  wchar_t text[256];
  switch (record.ioControlCode) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
      if (d.size() < 4) return {};
      std::swprintf(text, std::size(text), L"Changed baudrate: %lu", static_cast<unsigned long>(U32At(d, 0)));
      return text;
    case IOCTL_SERIAL_SET_LINE_CONTROL:
      if (d.size() < 3) return {};
      std::swprintf(text, std::size(text), L"Changed line control: Databits %hhu, Parity %ls, StopBits %ls",
                    static_cast<unsigned char>(d[2]), GetParityName(d[1], false), GetStopBitsName(d[0], false));
      return text;
    case IOCTL_SERIAL_SET_DTR:
      return L"Enabled DTR";
    case IOCTL_SERIAL_CLR_DTR:
      return L"Disabled DTR";
    case IOCTL_SERIAL_SET_RTS:
      return L"Enabled RTS";
    case IOCTL_SERIAL_CLR_RTS:
      return L"Disabled RTS";
    case IOCTL_SERIAL_SET_HANDFLOW: {
      if (d.size() < 16) return {};
      const std::uint32_t handShake = U32At(d, 0);
      const std::uint32_t flowReplace = U32At(d, 4);
      const long xonLimit = static_cast<std::int32_t>(U32At(d, 8));
      const long xoffLimit = static_cast<std::int32_t>(U32At(d, 12));
      const wchar_t* name = GetFlowControlName(handShake, flowReplace, false);
      if (name != nullptr && *name != L'\0') {
        std::swprintf(text, std::size(text), L"Changed flow control: %ls, XonLimit %ld, XoffLimit %ld", name, xonLimit,
                      xoffLimit);
      } else {
        std::swprintf(text, std::size(text),
                      L"Changed flow control: ControlHandShake 0x%02x, FlowReplace 0x%02x, XonLimit %ld, "
                      L"XoffLimit %ld",
                      handShake, flowReplace, xonLimit, xoffLimit);
      }
      return text;
    }
    default:
      return {};
  }
}

std::uint32_t DumpColour(const AppSettings& s, int style) {
  switch (static_cast<std::int8_t>(style)) {
    case DumpRead:
      return s.clDataRead;
    case DumpWritten:
      return s.clDataWrite;
    case DumpSettings:
      return s.clDataSettings;
    case DumpOpenClose:
      return s.clDataOther;
    default:
      return s.clDataOther;
  }
}

}  // namespace

std::wstring DumpHeader::Text() const {
  std::wstring text;
  for (const Piece& piece : pieces) text += piece.text;
  return text;
}

CKvxDataView::CKvxDataView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock)
    : CKvxMultilineView(document, shell, kLinesCache, std::move(clock)) {}

CKvxDataView::~CKvxDataView() {
  // The base would close the redirect file only after this view's groups are gone.
  const std::optional<FileError> error = Redirect().Stop();
  (void)error;
}

std::wstring CKvxDataView::GetTitle() const { return res::text::kDumpViewTitle; }

bool CKvxDataView::PassesFilter(const IrpRecord& record) {
  if (!PassesDocumentFilters(record)) return false;
  const AppSettings& s = GetSettings();
  const bool done = record.completed && (record.status == kStatusSuccess || record.status == kStatusTimeout);
  switch (record.majorFunction) {
    case kMajorCreate:
    case kMajorClose:
      return done;
    case kMajorRead:
    case kMajorWrite:
      return done && !record.data.empty() && (s.DataDumpBinary || s.DataDumpASCII);
    case kMajorDeviceControl:
      return s.DumpPortOptions && record.completed && record.status == kStatusSuccess;
    default:
      return false;
  }
}

DumpHeader CKvxDataView::DescribeRecord(const IrpRecord& record) const {
  return DescribeRecord(record, ShownPair(record).get());
}

DumpHeader CKvxDataView::DescribeRecord(const IrpRecord& record, const IrpRecord* pair) const {
  DumpHeader header;
  auto add = [&](std::wstring text, bool outside = false) { header.pieces.push_back({std::move(text), outside}); };
  const std::wstring port = record.port.empty() ? Document().PortList() : record.port.str();
  switch (record.majorFunction) {
    case kMajorCreate:
      header.style = DumpOpenClose;
      add(L" - Open port ");
      add(port, true);
      if (!record.data.empty()) {
        add(L" (");
        add(text::FromUtf16Le(record.data.data(), record.data.size(), true), true);
        add(L")");
      }
      break;
    case kMajorClose:
      header.style = DumpOpenClose;
      add(L" - Close port ");
      add(port, true);
      break;
    case kMajorRead:
    case kMajorWrite: {
      if (record.data.empty()) break;
      const bool read = record.majorFunction == kMajorRead;
      header.style = read ? DumpRead : DumpWritten;
      add(read ? L" Read data" : L" Written data");
      if (!record.port.empty()) {
        add(L" (");
        add(record.port, true);
        add(L")");
      }
      break;
    }
    case kMajorDeviceControl: {
      header.style = DumpSettings;
      std::wstring text = DescribeControl(record, pair);
      if (!text.empty()) add(std::move(text));
      break;
    }
    default:
      break;
  }
  if (header.pieces.empty()) header.style = DumpRead;
  return header;
}

void CKvxDataView::WriteDumpGroup(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous,
                                  std::span<const std::uint8_t> data, const IrpRecordPtr& pair) const {
  const DumpHeader header = DescribeRecord(record, pair ? pair.get() : record.pair.get());
  if (header.Empty()) return;
  {
    writer.BeginRow(header.style);
    writer::EndRowGuard endRow(writer);
    writer.BeginCell(kHeaderCells);
    writer::EndCellGuard endCell(writer);
    WriteTimeColumn(writer, true, record, previous, Document().SessionStartTime());
    for (const DumpHeader::Piece& piece : header.pieces) {
      if (piece.outside) {
        writer.WriteText(piece.text);
      } else {
        writer.Write(piece.text);
      }
    }
  }
  if (record.majorFunction == kMajorRead || record.majorFunction == kMajorWrite) {
    const AppSettings& s = GetSettings();
    writer.WriteDump(header.style, data, 1, s.DataDumpBinary, s.DataDumpASCII);
    return;
  }
  writer.BeginRow(header.style);
  writer.BeginCell(kHeaderCells);
  writer.EndCell();
  writer.EndRow();
}

bool CKvxDataView::CanMerge(const IrpRecord* last, const IrpRecord& next) {
  if (last == nullptr) return false;
  if (next.majorFunction != kMajorRead && next.majorFunction != kMajorWrite) return false;
  if (next.majorFunction != last->majorFunction || next.port != last->port) return false;
  const AppSettings& s = GetSettings();
  if (!s.DataMerge) return false;
  // A record older than the last one wraps round to a huge difference and never merges.
  const std::uint64_t difference = next.time - last->time;
  const std::uint64_t window = static_cast<std::uint64_t>(std::max<std::int64_t>(s.DataMergeTimeout, 0));
  if (window > UINT64_MAX / kHundredNsPerMs) return true;
  return difference <= window * kHundredNsPerMs;
}

void CKvxDataView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  std::deque<DumpRow>& rows = Rows();
  if (!rows.empty() && CanMerge(rows.back().record.get(), *record)) {
    MergeIntoLastRow(record);
    return;
  }
  // Only a control request's header reads its pair; rows and held groups keep
  // it, since the store lets go of the link when it drops the request.
  AddRecordRows(record, previous, ShownPair(*record));
}

void CKvxDataView::MergeIntoLastRow(const IrpRecordPtr& record) {
  std::deque<DumpRow>& rows = Rows();
  if (rows.empty()) return;
  const DumpRow last = rows.back();
  // Selecting a merged record selects the first row of its group.
  MapRecord(record->number, RowOfRecord(last.record->number));

  const std::size_t n = BytesPerLine();
  const std::span<const std::uint8_t> lastData =
      last.chunk ? std::span<const std::uint8_t>(*last.chunk) : std::span<const std::uint8_t>(last.record->data);
  const std::size_t partial = lastData.size() % n;

  DumpRow next;
  next.record = record;
  next.previous = last.record;
  next.lineIndex = 1;
  if (partial != 0) {
    // The last line is not full: it is drawn again as the first line of the
    // continued dump, with the new bytes after the old ones.
    auto chunk = std::make_shared<std::vector<std::uint8_t>>(lastData.end() - static_cast<std::ptrdiff_t>(partial),
                                                             lastData.end());
    chunk->insert(chunk->end(), record->data.begin(), record->data.end());
    next.chunk = std::move(chunk);
    rows.back() = next;
  } else if (!record->data.empty()) {
    rows.push_back(next);
  }
  const std::size_t size = next.chunk ? next.chunk->size() : record->data.size();
  const std::size_t lines = (size + n - 1) / n;
  for (std::size_t i = 2; i <= lines; ++i) {
    DumpRow row = next;
    row.lineIndex = static_cast<int>(std::min<std::size_t>(i, INT32_MAX));
    rows.push_back(std::move(row));
  }
  ClearLinesCache();
}

void CKvxDataView::Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  WriteDumpGroup(writer, record, previous, record.data, ShownPair(record));
}

void CKvxDataView::RenderRow(writer::Interface& writer, const MultilineRow& row) {
  if (!row.record) return;
  if (row.chunk) {
    WriteDumpGroup(writer, *row.record, row.previous.get(), *row.chunk, row.pair);
  } else {
    WriteDumpGroup(writer, *row.record, row.previous.get(), row.record->data, row.pair);
  }
}

CKvxListView::TrimResult CKvxDataView::TrimRows(std::uint32_t firstNumber) {
  std::deque<DumpRow>& rows = Rows();
  TrimResult result;
  while (!rows.empty() && rows.front().record->number < firstNumber) {
    rows.pop_front();
    ++result.dropped;
  }
  if (result.dropped > 0 && !rows.empty() && rows.front().lineIndex != 0) {
    // The rest of a cut group keeps a header on top; it takes the place of one
    // dropped row, so the rows before it moved by one less.
    DumpRow head = rows.front();
    head.lineIndex = 0;
    rows.push_front(std::move(head));
    --result.dropped;
    result.reheaded = true;
  }
  result.remaining = static_cast<std::int64_t>(rows.size());
  return result;
}

void CKvxDataView::WriteExported(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  // The export's snapshot holds its records until the file is closed, which
  // writes the last group out: handles that own nothing are enough.
  const IrpRecordPtr r(const_cast<IrpRecord*>(&record), boost::null_deleter());
  const IrpRecordPtr p(const_cast<IrpRecord*>(previous), boost::null_deleter());
  WriteMerged(writer, r, previous != nullptr ? p : IrpRecordPtr(), m_exportBackup);
}

void CKvxDataView::WriteRedirected(writer::Interface& writer, const IrpRecord& record, const IrpRecord* previous) {
  // Redirected records come through RedirectRecord, which holds them; a caller
  // without the shared record gets the record's own group.
  Render(writer, record, previous);
}

void CKvxDataView::RedirectRecord(const IrpRecordPtr& record, const IrpRecordPtr& previous) {
  if (!Redirect().IsRedirecting()) return;
  ReportFileError(
      Redirect().RedirectRecord([&](writer::Interface& w) { WriteMerged(w, record, previous, m_redirectBackup); }));
}

void CKvxDataView::OnExport() {
  CKvxView::OnExport();
  // Flushed when the file closed; nothing of the export outlives it.
  m_exportBackup = Backup();
}

void CKvxDataView::WriteMerged(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous,
                               Backup& backup) {
  if (auto* hook = dynamic_cast<IOnDestroy*>(&writer)) {
    hook->m_onDestroy = [this, &backup](writer::Interface& w) { FlushBackup(w, backup); };
  }
  // A record that shows nothing takes no part in the grouping, as in the list.
  if (DescribeRecord(*record).Empty()) return;
  if (CanMerge(backup.lastMerged.get(), *record)) {
    backup.lastMerged = record;
    backup.chunk->insert(backup.chunk->end(), record->data.begin(), record->data.end());
    return;
  }
  if (backup.Holds()) WriteDumpGroup(writer, *backup.record, backup.previous.get(), *backup.chunk, backup.pair);
  backup.record = record;
  backup.previous = previous;
  backup.pair = ShownPair(*record);
  backup.lineIndex = 0;
  backup.chunk = std::make_shared<std::vector<std::uint8_t>>(record->data.begin(), record->data.end());
  backup.lastMerged = record;
}

void CKvxDataView::FlushBackup(writer::Interface& writer, Backup& backup) {
  if (backup.Holds()) WriteDumpGroup(writer, *backup.record, backup.previous.get(), *backup.chunk, backup.pair);
  backup = Backup();
}

std::unique_ptr<FileWriter> CKvxDataView::CreateWriter(const ExportConfig& config, const std::wstring& closingText) {
  switch (config.writerType) {
    case WriterHtml:
      return std::make_unique<OnDestroyMixin<HtmlWriter>>(config.path, config.append, closingText);
    case WriterAnsi:
      return std::make_unique<OnDestroyMixin<AnsiTextWriter>>(config.path, config.append);
    case WriterUnicode:
      return std::make_unique<OnDestroyMixin<UnicodeTextWriter>>(config.path, config.append);
    default:
      return nullptr;
  }
}

std::uint32_t CKvxDataView::GetStyleColour(int style) const { return DumpColour(GetSettings(), style); }

std::vector<std::wstring> CKvxDataView::GetHtmlStyles() const {
  const AppSettings& s = GetSettings();
  std::vector<std::wstring> styles;
  for (int style = 0; style < kDumpStyleCount; ++style) {
    styles.push_back(HtmlColorDeclaration(L"color", DumpColour(s, style)));
  }
  styles.back() += L"font-size:150%;";
  return styles;
}
