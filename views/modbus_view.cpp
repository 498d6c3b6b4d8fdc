// The Modbus view: frames assembled per port, decoded rows, its commands.
#include "views/modbus_view.h"

#include <algorithm>
#include <chrono>

#include <boost/core/null_deleter.hpp>

#include "app/settings.h"
#include "protocol/requests.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "views/modbus_decoder.h"
#include "views/writer.h"

CKvxModbusView::CKvxModbusView(ViewDocument& document, ViewShell& shell, RedirectChannel::Clock clock, TimeSource now,
                               platform::ITimerService* timers)
    : CKvxLineView(document, shell, std::move(clock)),
      m_assembler([this](const IrpRecordPtr& record, const ModbusFrame& frame) { OnFrame(record, frame); }, timers,
                  ModbusAssembler::LiveHooks{
                      .now = [this] { return m_now(); },
                      // A replay or export holds the frames, as it holds the drain tick.
                      .hold = [this](const PortName& port) { return IsBusy() || Document().HasWaitingRecord(port); },
                      .framesEnded = [this] { OnTimerFrames(); },
                  }),
      m_now(std::move(now)) {
  m_assembler.SetMode(static_cast<int>(GetSettings().ModbusMode));
}

CKvxModbusView::~CKvxModbusView() {
  // The frames still being assembled reach the redirect file before it closes.
  if (m_redirect.IsRedirecting()) {
    m_assembler.FlushAll();
    ReportFileError(m_redirect.Stop());
  }
}

std::uint64_t CKvxModbusView::CurrentFileTime() {
  constexpr std::uint64_t kUnixEpochIn1601 = 116444736000000000ULL;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochIn1601 +
         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 10;
}

std::wstring CKvxModbusView::GetTitle() const { return res::text::kModbusViewTitle; }

int CKvxModbusView::GetContextMenuId() const { return res::IDR_MODBUS_CONTEXT; }

void CKvxModbusView::AddRecord(const IrpRecordPtr& record) {
  // Frames reach the redirect file when they end, not record by record.
  if (!record || !PassesFilter(*record)) return;
  ShowRecord(record, m_previous);
  m_previous = record;
}

bool CKvxModbusView::PassesFilter(const IrpRecord& record) {
  if (!record.completed) return false;
  // The type flags do not apply: the function-code flags act in the decoder.
  return !Document().FiltersEnabled() || Document().PassesPortFilter(record);
}

void CKvxModbusView::DisplayRecord(const IrpRecordPtr& record, const IrpRecordPtr&) {
  m_assembler.SetMode(static_cast<int>(GetSettings().ModbusMode));
  m_assembler.Add(record);
}

void CKvxModbusView::OnDrainEnd() {
  // Every record captured so far has been handed over: a frame whose gap has
  // passed can take no further chunk.
  const std::size_t before = m_frameCount;
  m_assembler.FlushDue(m_now());
  if (m_frameCount != before) m_rowsChanged = true;
}

void CKvxModbusView::OnTimerFrames() {
  if (!m_rowsChanged) return;
  UpdateRows(0);
  m_rowsChanged = false;
}

bool CKvxModbusView::ReplayRecords(const std::vector<IrpRecordPtr>& snapshot) {
  m_assembler.Reset();
  const bool completed = CKvxLineView::ReplayRecords(snapshot);
  if (!completed) return false;
  // The last frames end as they would have live: an RTU frame once its gap
  // has passed (a session file's at once; a capture's may still take the next
  // tick's chunk, or ends on its timer), an ASCII frame with its CR LF.
  // Records stamped after the clock's present come from a file of another
  // clock, whose gaps would pass only hours later: its frames end now.
  const std::size_t before = m_frameCount;
  const std::uint64_t now = m_now();
  if (!snapshot.empty() && snapshot.back() && snapshot.back()->time > now) {
    m_assembler.FlushAll();
  } else {
    m_assembler.FlushDue(now);
  }
  if (m_frameCount != before) {
    m_rowsChanged = true;
    UpdateRows(0);
    m_rowsChanged = false;
  }
  return true;
}

void CKvxModbusView::OnRedirect() {
  if (IsBusy()) return;
  EndFramesOfTheFile();
  CKvxLineView::OnRedirect();
}

void CKvxModbusView::ApplyRedirectTarget(const RedirectTarget& target) {
  if (IsBusy()) return;
  EndFramesOfTheFile();
  CKvxLineView::ApplyRedirectTarget(target);
}

void CKvxModbusView::EndFramesOfTheFile() {
  // The frames being assembled belong to the file that is about to close.
  if (!m_redirect.IsRedirecting()) return;
  m_assembler.FlushAll();
  OnTimerFrames();
}

void CKvxModbusView::RedirectFrame(const IrpRecordPtr& record, std::size_t index, const ModbusFrame& frame) {
  // The frames of a port end in the order of their records, a record can end
  // several (ASCII frames in one chunk), and a refill assembles them again in
  // the same order: what lies at or before the port's mark reached the file.
  // The ports' frames interleave, so one mark for all would lose frames.
  RedirectMark& mark = m_redirected[record->port.str()];
  const bool written = record->number < mark.number || (record->number == mark.number && index < mark.frames);
  if (written) return;
  mark = {record->number, index + 1};
  m_lastRedirected = std::max(m_lastRedirected, record->number);
  if (!m_redirect.IsRedirecting()) return;
  // Only this frame: the record's earlier frames are in the file already.
  ReportFileError(m_redirect.RedirectRecord([&](writer::Interface& w) { RenderFrame(w, record, frame); }));
}

void CKvxModbusView::OnFrame(const IrpRecordPtr& record, const ModbusFrame& frame) {
  RecordFrames& kept = m_frames[record.get()];
  std::vector<ModbusFrame>& frames = kept.frames;
  if (frames.empty()) m_frameRecords.emplace(record->number, record);
  const int linesBefore = kept.lines;
  frames.push_back(frame);
  ++m_frameCount;
  RedirectFrame(record, frames.size() - 1, frame);
  writer::CountLines counter;
  RenderFrame(counter, record, frame);
  kept.lines += counter.m_count;
  kept.rows += counter.m_count;
  std::deque<MultilineRow>& rows = Rows();
  const std::int64_t first = static_cast<std::int64_t>(rows.size());
  for (int k = 0; k < counter.m_count; ++k) {
    MultilineRow row;
    row.record = record;
    row.previous = frame.previous;
    row.lineIndex = linesBefore + k;
    rows.push_back(std::move(row));
  }
  // A record's lines are rendered again with the new frame.
  if (linesBefore > 0) ClearLinesCache();
  MapRecord(record->number, counter.m_count > 0 ? first : -1);
  m_rowsChanged = true;
}

bool CKvxModbusView::IsRequest(const ModbusFrame& frame) { return frame.write != GetSettings().ModbusSlave; }

void CKvxModbusView::RenderFrame(writer::Interface& writer, const IrpRecordPtr& record, const ModbusFrame& frame) {
  if (!frame.bytes) return;
  ViewDocument& doc = Document();
  std::span<const std::uint8_t> filter;
  if (doc.FiltersEnabled()) filter = doc.GetFilterTable(doc.GetModbusFilterFlag(0, false));
  const std::vector<std::uint8_t>& bytes = *frame.bytes;
  const std::uint64_t start = doc.SessionStartTime();
  switch (GetSettings().ModbusMode) {
    case kModbusModeRtu:
      DescribeModbusRtu(writer, record, frame.previous, bytes.data(), bytes.size(), IsRequest(frame), filter, start);
      break;
    case kModbusModeAscii:
      DescribeModbusAscii(writer, record, frame.previous, bytes.data(), bytes.size(), IsRequest(frame), filter, start);
      break;
    default:
      break;
  }
}

const std::vector<ModbusFrame>* CKvxModbusView::FramesOf(const IrpRecord& record) const {
  const auto it = m_frames.find(&record);
  return it == m_frames.end() ? nullptr : &it->second.frames;
}

void CKvxModbusView::Render(writer::Interface& writer, const IrpRecord& record, const IrpRecord*) {
  const auto it = m_frames.find(&record);
  if (it == m_frames.end()) return;
  // The decoder holds the record it decodes; the frames' owner holds it longer.
  const IrpRecordPtr handle(const_cast<IrpRecord*>(&record), boost::null_deleter());
  for (const ModbusFrame& frame : it->second.frames) RenderFrame(writer, handle, frame);
}

void CKvxModbusView::RenderRow(writer::Interface& writer, const MultilineRow& row) {
  if (row.record) Render(writer, *row.record, row.previous.get());
}

int CKvxModbusView::CountRows(const IrpRecord& record, const IrpRecord* previous) {
  writer::CountLines counter;
  Render(counter, record, previous);
  return counter.m_count;
}

void CKvxModbusView::ClearContents() {
  CKvxLineView::ClearContents();
  m_frames.clear();
  m_frameRecords.clear();
  // The frames being assembled stay: what the port sends next completes them,
  // here and in a redirect file that goes on through the clear. A refill
  // starts its own assembly afresh (ReplayRecords).
}

CKvxListView::TrimResult CKvxModbusView::TrimRows(std::uint32_t firstNumber) {
  // The rows the trim drops from the front, counted off their records.
  for (const MultilineRow& row : Rows()) {
    if (!row.record || row.record->number >= firstNumber) break;
    const auto it = m_frames.find(row.record.get());
    if (it != m_frames.end()) --it->second.rows;
  }
  const TrimResult result = CKvxLineView::TrimRows(firstNumber);
  // A record that left the store keeps its frames while rows of it are shown.
  for (auto it = m_frameRecords.begin(); it != m_frameRecords.end() && it->first < firstNumber;) {
    const auto frames = m_frames.find(it->second.get());
    if (frames != m_frames.end() && frames->second.rows > 0) {
      ++it;
      continue;
    }
    if (frames != m_frames.end()) m_frames.erase(frames);
    it = m_frameRecords.erase(it);
  }
  return result;
}

std::uint8_t* CKvxModbusView::GetSelectedFilterFlag() {
  const std::int64_t mark = SelectionMark();
  if (mark < 0) return nullptr;
  const std::deque<MultilineRow>& rows = Rows();
  if (mark >= static_cast<std::int64_t>(rows.size())) return nullptr;
  const MultilineRow& row = rows[static_cast<std::size_t>(mark)];
  if (!row.record) return nullptr;
  const auto it = m_frames.find(row.record.get());
  if (it == m_frames.end()) return nullptr;
  const ModbusFrame* selected = FrameOfLine(row.record, it->second.frames, row.lineIndex);
  if (selected == nullptr || !selected->bytes) return nullptr;
  const ModbusFrame& frame = *selected;
  std::uint8_t code = 0;
  const std::vector<std::uint8_t>& bytes = *frame.bytes;
  switch (GetSettings().ModbusMode) {
    case kModbusModeRtu:
      if (bytes.size() >= 2) code = bytes[1];
      break;
    case kModbusModeAscii: {
      std::vector<std::uint8_t> decoded;
      if (DecodeModbusAsciiFrame(bytes.data(), bytes.size(), decoded) && decoded.size() >= 2) code = decoded[1];
      break;
    }
    default:
      return nullptr;
  }
  code &= 0x7F;
  if (code == 0) return nullptr;
  return Document().GetModbusFilterFlag(code, !IsRequest(frame));
}

const ModbusFrame* CKvxModbusView::FrameOfLine(const IrpRecordPtr& record, const std::vector<ModbusFrame>& frames,
                                               int lineIndex) {
  int first = 0;
  for (const ModbusFrame& frame : frames) {
    writer::CountLines counter;
    RenderFrame(counter, record, frame);
    first += counter.m_count;
    if (lineIndex < first) return &frame;
  }
  return nullptr;
}

std::uint32_t CKvxModbusView::GetStyleColour(int style) const {
  const AppSettings& s = GetSettings();
  switch (static_cast<std::int8_t>(style)) {
    case kModbusStyleTime:
      return s.clModbusDateTime;
    case kModbusStyleHeader:
      return s.clModbusHeader;
    case kModbusStyleField:
      return s.clModbusStruct;
    case kModbusStyleDetail:
      return s.clModbusDetail;
    case kModbusStyleChecksum:
      return s.clModbusChecksum;
    case kModbusStyleException:
      return s.clModbusError;
    case kModbusStyleSeparator:
      return s.clModbusSeparator;
    default:
      return s.clModbusChecksum;
  }
}

std::vector<std::wstring> CKvxModbusView::GetHtmlStyles() const {
  std::vector<std::wstring> styles;
  for (int style = 0; style < kModbusStyleCount; ++style) {
    styles.push_back(HtmlColorDeclaration(L"color", GetStyleColour(style)));
  }
  return styles;
}

std::wstring CKvxModbusView::FrameTitle() {
  const AppSettings& s = GetSettings();
  std::wstring title = L"Modbus view (";
  title += s.ModbusSlave ? L"Slave" : L"Master";
  title += L", ";
  title += s.ModbusMode == kModbusModeAscii ? L"ASCII" : L"RTU";
  title += L")";
  return title;
}

void CKvxModbusView::Reconfigure() { Shell().SetFrameTitle(FrameTitle()); }
