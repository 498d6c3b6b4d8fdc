// The preferences pages' decisions: every handler edits the working copy and
// says whether the page changed and whether "Save" is enabled.
#include "ui/prefs_model.h"

#include <algorithm>
#include <charconv>
#include <cwctype>
#include <limits>

#include "platform/text.h"
#include "views/writer.h"

namespace {

// Takes the text by value and appends spaces until it is `width` long; a longer text comes back
// unchanged, never cut. Example: "Read data" (9 characters) at width 14 gains 5 spaces.
std::wstring PadRight(std::wstring text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), L' ');
  return text;
}

// "Read data" and "Write data" as the dump view shows data: the hexadecimal
// groups of their eight-bit text.
std::wstring DigitsOf(const char* text) {
  // The narrow copy gives one contiguous byte buffer whose size leaves out the terminating null,
  // so only the visible characters reach BytesToDigits.
  const std::string bytes(text);
  return BytesToDigits(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), 16);
}

// The number at the start of a text, as the framework's text-to-integer reads
// it: blanks, a sign and digits; 0 when there is none. Saturates rather than
// wrapping.
std::int64_t LeadingNumber(const std::wstring& text) {
  // Skips leading blanks, takes at most one sign, then reads digits up to the first non-digit;
  // anything after is ignored. Examples: "  12abc" gives 12, "abc" and "+" give 0, "-99999999999"
  // gives -2147483647.
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // Capping after each digit keeps `value` at or below the int32 maximum, so the next `value *
    // 10` cannot overflow the int64.
    value = std::min<std::int64_t>(value * 10 + (text[i] - L'0'), std::numeric_limits<std::int32_t>::max());
  }
  return negative ? -value : value;
}

}  // namespace

// --- SpinModel --------------------------------------------------------------

std::optional<std::int64_t> ParseWholeNumber(const std::wstring& text) {
  // Only a non-empty text of at most 19 characters goes on to conversion, and only when it holds
  // nothing but digits and '-'; '+', blanks and any other character reject it. Example: "-5" gives
  // -5.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::string narrow;
  for (wchar_t c : text) {
    if (c != L'-' && (c < L'0' || c > L'9')) return std::nullopt;
    // The narrowing keeps every character, since only ASCII digits and '-' get this far.
    narrow.push_back(static_cast<char>(c));
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // from_chars must consume the whole text. "5-" stops at the '-' and is rejected, a lone "-"
  // fails to convert, and a 19-digit value above the int64 maximum reports out of range; each of
  // these gives nullopt.
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

// A control that shows exactly the display form of the stored text is only echoing it, so the
// stored text is kept rather than replaced by its display form. Any other text is the user's and
// is taken as shown.
std::wstring TextFromControl(const std::wstring& shown, const std::wstring& stored) {
  return shown == text::ForDisplay(stored) ? stored : shown;
}

// The starting position is clamped into [minimum, maximum]; std::clamp requires minimum <=
// maximum.
SpinModel::SpinModel(std::int64_t minimum, std::int64_t maximum, std::int64_t position)
    : m_minimum(minimum), m_maximum(maximum), m_position(std::clamp(position, minimum, maximum)) {}

// A text that does not parse, or that lies outside the range, leaves the position as it was; the
// result is the current position either way. Example, range 1..1000 at 50: "0" and "x" return 50,
// while "70" returns 70.
std::int64_t SpinModel::OnText(const std::wstring& text) {
  const std::optional<std::int64_t> value = ParseWholeNumber(text);
  if (value && *value >= m_minimum && *value <= m_maximum) m_position = *value;
  return m_position;
}

// Unlike OnText, an out-of-range value is brought to the nearer end instead of being ignored.
void SpinModel::SetPosition(std::int64_t position) { m_position = std::clamp(position, m_minimum, m_maximum); }

// --- Page protocol ----------------------------------------------------------

void PrefsPageModel::Changed(bool enableSave) {
  // The page counts as changed whatever the argument is; "Save" is asked for only when
  // `enableSave` is true and a callback was set. Handlers that pass false still mark the page, and
  // so the view mask, without enabling "Save".
  m_changed = true;
  if (enableSave && m_enableSave) m_enableSave();
}

// Only the selection and the change flag are reset; the colours themselves live in the settings
// and are left alone.
void ColorPageModel::Init() {
  m_selected = 0;
  m_changed = false;
}

// Reads the item's colour through its pointer to an AppSettings member. No settings, or an item
// outside the list, gives 0.
std::uint32_t ColorPageModel::ItemColor(int item) const {
  if (m_settings == nullptr || item < 0 || item >= static_cast<int>(m_items.size())) return 0;
  return m_settings->*(m_items[static_cast<std::size_t>(item)].field);
}

// An index outside the items is ignored and the earlier selection stays.
void ColorPageModel::Select(int item) {
  if (item >= 0 && item < static_cast<int>(m_items.size())) m_selected = item;
}

// The chooser starts from the selected item's current colour. Cancelling it (nullopt) changes
// nothing and returns false.
bool ColorPageModel::ChangeColor(ColorChooser& chooser) {
  if (m_settings == nullptr || m_selected < 0 || m_selected >= static_cast<int>(m_items.size())) return false;
  const std::optional<std::uint32_t> chosen = chooser.Choose(ItemColor(m_selected));
  if (!chosen) return false;
  Changed(true);
  // Only the low 24 bits are kept: a chosen 0xFF123456 is stored as 0x123456.
  m_settings->*(m_items[static_cast<std::size_t>(m_selected)].field) = *chosen & 0xFFFFFF;
  return true;
}

// Walks the preview's characters and counts newlines to find the line the index falls on; that
// line's number is the item, or -1 when the line has no item. Example, Line page: the first run
// "[19/05/2004 10:00:00]\n" has 22 characters, so indexes 0 to 21 (its newline included) give 0,
// and 22 gives 1.
int RichPreviewPageModel::HitTest(long index) const {
  if (index < 0) return -1;
  // Runs() is rebuilt on every call, so the walk always follows the page's current text.
  const std::vector<PreviewRun> runs = Runs();
  long line = 0;
  long position = 0;
  for (const PreviewRun& run : runs) {
    for (wchar_t c : run.text) {
      if (position == index) return line < static_cast<long>(m_items.size()) ? static_cast<int>(line) : -1;
      if (c == L'\n') ++line;
      ++position;
    }
  }
  // The caret after the last character stands on the last line.
  return position == index && line < static_cast<long>(m_items.size()) ? static_cast<int>(line) : -1;
}

// Returns the start of the item's first run and the position just past its last coloured
// character, or {0, 0} for an item that has no run. Example, Line page item 1: it starts at 22,
// and "IRP_MJ_CREATE - \n" is 17 characters long, so the result is {22, 38}.
std::pair<long, long> RichPreviewPageModel::RunRange(int item) const {
  long position = 0;
  for (const PreviewRun& run : Runs()) {
    const long end = position + static_cast<long>(run.text.size());
    if (run.item == item) {
      // The line's end stays out of the range, so its colour is the text's.
      const long last = !run.text.empty() && run.text.back() == L'\n' ? end - 1 : end;
      return {position, last};
    }
    position = end;
  }
  return {0, 0};
}

void RichPreviewPageModel::OnPreviewClick(long index) {
  // A click on a line without an item gives -1, which leaves the selection as it was.
  const int item = HitTest(index);
  if (item >= 0) Select(item);
}

// --- Table ------------------------------------------------------------------

const std::array<const wchar_t*, 6> TablePageModel::kRows = {
    L"IRP_MJ_CREATE",
    L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_GET_TIMEOUTS)",
    L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_CHARS)",
    L"IRP_MJ_DEVICE_CONTROL Control (IOCTL_SERIAL_WAIT_ON_MASK)",
    L"IRP_MJ_READ",
    L"IRP_MJ_WRITE",
};

// The order of these six items sets the indexes that ItemColor, Select and RowColors use.
TablePageModel::TablePageModel()
    : ColorPageModel({{L"Other Major Function", &AppSettings::clTabMj},
                      {L"Device Control (Get)", &AppSettings::clTabIoGet},
                      {L"Device Control (Set)", &AppSettings::clTabIoSet},
                      {L"Device Control (Other)", &AppSettings::clTabIo},
                      {L"Read data", &AppSettings::clTabRead},
                      {L"Write data", &AppSettings::clTabWrite}}) {}

// Without settings nothing is reset, not even the selection. Any nonzero TableField entry counts
// as a shown column.
void TablePageModel::Init() {
  if (m_settings == nullptr) return;
  for (int n = 0; n < AppSettings::kTableFieldCount; ++n) m_columns[n] = m_settings->TableField[n] != 0;
  ColorPageModel::Init();
}

// Returns one colour per item in item order, six entries, read through ItemColor.
std::vector<std::uint32_t> TablePageModel::RowColors() const {
  std::vector<std::uint32_t> colors;
  for (int item = 0; item < static_cast<int>(m_items.size()); ++item) colors.push_back(ItemColor(item));
  return colors;
}

// The row goes straight to Select, so a row outside the items is ignored.
void TablePageModel::OnPreviewClick(int row) { Select(row); }

// The check mark is remembered even when there are no settings, but it reaches the working copy,
// as 1 or 0, only when there are.
void TablePageModel::OnColumnCheck(int column, bool shown) {
  if (column < 0 || column >= AppSettings::kTableFieldCount) return;
  m_columns[column] = shown;
  if (m_settings == nullptr) return;
  Changed(true);
  m_settings->TableField[column] = shown ? 1 : 0;
}

// Every column takes the same state, both in the page and in the working copy.
void TablePageModel::SelectAll(bool shown) {
  if (m_settings == nullptr) return;
  Changed(true);
  m_columns.fill(shown);
  m_settings->TableField.fill(shown ? 1 : 0);
}

// --- Line, Modbus, Terminal ------------------------------------------------

namespace {

// One line per colour item.
std::vector<PreviewRun> LineRuns(const std::vector<const wchar_t*>& lines) {
  // Every line except the last ends with a newline, so the preview has no empty last line; run i
  // belongs to item i. Example: "a", "b", "c" become "a\n", "b\n", "c".
  std::vector<PreviewRun> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    runs.push_back({std::wstring(lines[i]) + (i + 1 < lines.size() ? L"\n" : L""), static_cast<int>(i)});
  }
  return runs;
}

}  // namespace

LinePageModel::LinePageModel()
    : RichPreviewPageModel({{L"DateTime", &AppSettings::clDateTime},
                            {L"Major function", &AppSettings::clLineMj},
                            {L"Device control", &AppSettings::clLineDc},
                            {L"Status IRP", &AppSettings::clLineStatus},
                            {L"Parameters", &AppSettings::clLineParam}}) {}

std::vector<PreviewRun> LinePageModel::Runs() const {
  // One line per item, five in all, in item order.
  return LineRuns(
      {L"[19/05/2004 10:00:00]", L"IRP_MJ_CREATE - ", L"IOCTL_SERIAL_SET_RTS", L"STATUS_SUCCESS", L"Parameters"});
}

ModbusPageModel::ModbusPageModel()
    : RichPreviewPageModel({{L"DateTime", &AppSettings::clModbusDateTime},
                            {L"Header", &AppSettings::clModbusHeader},
                            {L"Structure", &AppSettings::clModbusStruct},
                            {L"Details", &AppSettings::clModbusDetail},
                            {L"Checksum", &AppSettings::clModbusChecksum},
                            {L"Error", &AppSettings::clModbusError}}) {}

// Only a stored 1 or 2 is shown; any other value leaves m_mode at 0. The stored value is not
// changed here.
void ModbusPageModel::Init() {
  m_mode = 0;
  if (m_settings != nullptr && (m_settings->ModbusMode == 1 || m_settings->ModbusMode == 2))
    m_mode = static_cast<int>(m_settings->ModbusMode);
  RichPreviewPageModel::Init();
}

std::vector<PreviewRun> ModbusPageModel::Runs() const {
  // Six lines, one for each of the six colour items.
  return LineRuns({L"[19/05/2004 10:00:00]", L"Function: 16 (0x10) - Write Multiple Registers",
                   L"    Starting Address: 0", L"        Register0: 0", L"Checksum: 9134(OK)", L"Exception Code: 1"});
}

void ModbusPageModel::OnModbusMode(int mode) {
  // Only 1 and 2 are accepted. The change marks the page without enabling "Save".
  if (m_settings == nullptr || (mode != 1 && mode != 2)) return;
  Changed(false);
  m_mode = mode;
  m_settings->ModbusMode = static_cast<std::uint32_t>(mode);
}

TerminalPageModel::TerminalPageModel()
    : RichPreviewPageModel(
          {{L"Read data", &AppSettings::clTerminalRead}, {L"Write data", &AppSettings::clTerminalWrite}}) {}

void TerminalPageModel::Init() {
  // Without settings the port option shows as off.
  m_showPort = m_settings != nullptr && m_settings->TermShowPort;
  RichPreviewPageModel::Init();
}

std::vector<PreviewRun> TerminalPageModel::Runs() const {
  const std::string read = "Read data ";
  const std::string write = "Write data";
  // Both runs come without a newline, so the two items share one line; for that reason HitTest is
  // overridden below.
  return {{AnsiToDisplayText(reinterpret_cast<const std::uint8_t*>(read.data()), static_cast<int>(read.size())), 0},
          {AnsiToDisplayText(reinterpret_cast<const std::uint8_t*>(write.data()), static_cast<int>(write.size())), 1}};
}

// The base HitTest counts newlines, and here there are none, so the split is by character position
// instead. Example: index 9 gives 0, while index 10 and anything beyond give 1. There is no upper
// bound.
int TerminalPageModel::HitTest(long index) const {
  if (index < 0) return -1;
  // "Write data" starts right after the ten characters of "Read data ".
  return index >= static_cast<long>(Runs()[0].text.size()) ? 1 : 0;
}

void TerminalPageModel::OnShowPort(bool on) {
  // Without settings the check is dropped entirely, even on the page.
  if (m_settings == nullptr) return;
  Changed(true);
  m_showPort = on;
  m_settings->TermShowPort = on;
}

// --- Dump -------------------------------------------------------------------

DumpPageModel::DumpPageModel()
    : RichPreviewPageModel({{L"Read data", &AppSettings::clDataRead},
                            {L"Write data", &AppSettings::clDataWrite},
                            {L"Port settings", &AppSettings::clDataSettings},
                            {L"Other data", &AppSettings::clDataOther}}) {}

// Each line is a digit column padded to 30, a tab, a label padded to 14, and CRLF; the last line
// holds only the label. Example: "Write data" (10 characters) gains 4 spaces.
std::array<std::wstring, 4> DumpPageModel::PreviewLines() {
  return {PadRight(DigitsOf("Read data"), 30) + L"\t" + PadRight(L"Read data", 14) + L"\r\n",
          PadRight(DigitsOf("Write data"), 30) + L"\t" + PadRight(L"Write data", 14) + L"\r\n",
          PadRight(L"Enabled DTR", 30) + L"\t" + PadRight(L"Port settings", 14) + L"\r\n",
          PadRight(L"Other data", 14) + L"\r\n"};
}

std::vector<PreviewRun> DumpPageModel::Runs() const {
  std::vector<PreviewRun> runs;
  int item = 0;
  for (std::wstring line : PreviewLines()) {
    // The control ends a line with one character.
    line.erase(std::remove(line.begin(), line.end(), L'\r'), line.end());
    runs.push_back({line, item, item == 3});
    ++item;
  }
  return runs;
}

void DumpPageModel::Init() {
  // Without settings merging shows as off.
  m_merge = m_settings != nullptr && m_settings->DataMerge;
  // An interval from the registry outside the up-down's range is the one the
  // dump merges with: the page shows it and keeps it until the user changes it.
  if (m_settings != nullptr) {
    m_interval.HoldStored(m_settings->DataMergeTimeout);
  } else {
    // Without settings the up-down starts at 100, clamped into its range by SetPosition.
    m_interval.SetPosition(100);
  }
  // The interval's notification runs once the edit shows the position: it takes
  // the values and enables "Save".
  TakeInterval();
  m_ascii = m_settings != nullptr && m_settings->DataDumpASCII;
  m_binary = m_settings != nullptr && m_settings->DataDumpBinary;
  m_portSettings = m_settings != nullptr && m_settings->DumpPortOptions;
  RichPreviewPageModel::Init();
}

void DumpPageModel::TakeInterval() {
  // Both values are written on every call, so the merge flag and the interval in the working copy
  // always match the page.
  if (m_settings == nullptr) return;
  Changed(true);
  m_settings->DataMerge = m_merge;
  m_settings->DataMergeTimeout = m_interval.Position();
}

void DumpPageModel::OnMergeCheck(bool on) {
  // The page is marked changed even without settings, in which case TakeInterval returns before
  // writing anything.
  m_changed = true;
  m_merge = on;
  TakeInterval();
}

void DumpPageModel::OnIntervalChange(const std::wstring& text) {
  // A text that is no number, or is out of range, keeps the old position, but TakeInterval still
  // writes it and marks the page.
  m_interval.OnText(text);
  TakeInterval();
}

void DumpPageModel::OnBinaryCheck(bool on) {
  if (m_settings == nullptr) return;
  // Marks the page without enabling "Save", as the ASCII and port-settings checks below also do.
  Changed(false);
  m_binary = on;
  m_settings->DataDumpBinary = on;
}

void DumpPageModel::OnAsciiCheck(bool on) {
  if (m_settings == nullptr) return;
  Changed(false);
  m_ascii = on;
  m_settings->DataDumpASCII = on;
}

void DumpPageModel::OnPortSettingsCheck(bool on) {
  if (m_settings == nullptr) return;
  Changed(false);
  m_portSettings = on;
  m_settings->DumpPortOptions = on;
}

// --- General ----------------------------------------------------------------

void GeneralPageModel::Init() {
  // Without settings the page keeps its earlier state and its change flag.
  if (m_settings == nullptr) return;
  m_saveLayout = m_settings->SaveLayout;
  m_syncSelection = m_settings->SyncSelection;
  // The store keeps everything for any count of 0 or less, so such a count
  // is "Keep all", not a count the up-down would raise to its minimum.
  m_keepLast = m_settings->CountLine > 0;
  if (m_keepLast) {
    // A count from the registry below the up-down's range is one the store
    // keeps all the same: the page shows it and keeps it until the user changes it.
    m_count.HoldStored(m_settings->CountLine);
    // The edit shows the position, and its notification takes it.
    OnCountChange(std::to_wstring(m_count.Position()));
  }
  // The calls above went through Changed(true); clearing the flag here keeps opening the page from
  // counting as a change toward the view mask. The "Save" request those calls made is not undone.
  m_changed = false;
}

void GeneralPageModel::OnKeepAll() {
  if (m_settings == nullptr) return;
  Changed(true);
  m_keepLast = false;
  // Any count of 0 or less means "Keep all"; -1 is the value stored for it.
  m_settings->CountLine = -1;
}

void GeneralPageModel::OnKeepLast(const std::wstring& text) {
  if (m_settings == nullptr) return;
  m_keepLast = true;
  Changed(true);
  // Goes through the up-down, so a text that is no number stores the position already held.
  // Example: "abc" with 500 held stores 500.
  m_settings->CountLine = static_cast<std::int32_t>(m_count.OnText(text));
}

void GeneralPageModel::OnCountChange(const std::wstring& text) {
  // Edits to the count are ignored while "Keep all" is chosen, so they cannot overwrite the -1.
  if (m_settings == nullptr || !m_keepLast) return;
  Changed(true);
  m_settings->CountLine = static_cast<std::int32_t>(m_count.OnText(text));
}

void GeneralPageModel::OnLayoutOption(bool saveLayout, bool syncSelection) {
  if (m_settings == nullptr) return;
  // Both options are written together, whichever one the user changed.
  Changed(true);
  m_saveLayout = saveLayout;
  m_syncSelection = syncSelection;
  m_settings->SaveLayout = saveLayout;
  m_settings->SyncSelection = syncSelection;
}

// --- Timestamp and data representation ---------------------------------------

void TimestampPageModel::Init() {
  // A format from the registry that is none of the four checks no radio.
  m_checked =
      m_settings != nullptr && m_settings->DateTimeFormat <= 3 ? static_cast<int>(m_settings->DateTimeFormat) : -1;
  m_changed = false;
}

void TimestampPageModel::OnFormat(int radio) {
  // The radio's index is the stored format, 0 to 3; any other index is ignored.
  if (m_settings == nullptr || radio < 0 || radio > 3) return;
  Changed(true);
  m_checked = radio;
  m_settings->DateTimeFormat = static_cast<std::uint32_t>(radio);
}

// The entries of the length list; OnLengthSelect reads the number from the chosen entry's text.
const std::array<const wchar_t*, 6> DataFormatPageModel::kLengths = {L"2", L"4", L"8", L"10", L"12", L"16"};

void DataFormatPageModel::Init() {
  if (m_settings == nullptr) return;
  // The length the dump makes rows of; the working copy keeps what it was given
  // until the user changes it.
  m_lengthText = std::to_wstring(std::min(m_settings->CountNumber, AppSettings::kMaxCountNumber));
  const auto found = std::find(kRadixes.begin(), kRadixes.end(), m_settings->DataFormat);
  // The checked radio is the position of the stored format in kRadixes, or -1 when it is not one
  // of them.
  m_checked = found != kRadixes.end() ? static_cast<int>(found - kRadixes.begin()) : -1;
  m_changed = false;
}

void DataFormatPageModel::OnRadix(int radio) {
  // The radio's index picks the value from kRadixes; an index outside the array is ignored.
  if (m_settings == nullptr || radio < 0 || radio >= static_cast<int>(kRadixes.size())) return;
  Changed(true);
  m_checked = radio;
  m_settings->DataFormat = kRadixes[static_cast<std::size_t>(radio)];
}

void DataFormatPageModel::OnLengthEdit(const std::wstring& text) {
  if (m_settings == nullptr) return;
  Changed(true);
  // The raw text is kept for display, while the stored value is derived from it. Examples: "12px"
  // stores 12; "", "0" and "-4" store 16; a value beyond the maximum stores the maximum.
  m_lengthText = text;
  // No length, or none that a line could hold, is the view's 16; one beyond the
  // longest row the dump makes is that row's length, the one in effect.
  const std::int64_t value = LeadingNumber(text);
  m_settings->CountNumber =
      value > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(value, AppSettings::kMaxCountNumber)) : 16;
}

void DataFormatPageModel::OnLengthSelect(int item) {
  if (m_settings == nullptr || item < 0 || item >= static_cast<int>(kLengths.size())) return;
  Changed(true);
  m_lengthText = kLengths[static_cast<std::size_t>(item)];
  // The entry's text is parsed into the number stored. Example: item 3 is "10", which stores 10.
  m_settings->CountNumber = static_cast<std::uint32_t>(LeadingNumber(m_lengthText));
}

// --- Send dialog and aliases --------------------------------------------------

void SendPageModel::Init() {
  if (m_settings == nullptr) return;
  m_maxHist = m_settings->MaxHist;
  // A stored mode above 2 checks no radio (-1).
  m_mixedMode = m_settings->MixedMode <= 2 ? static_cast<int>(m_settings->MixedMode) : -1;
  m_beforeText = m_settings->sdBeforeStr;
  m_afterText = m_settings->sdAfterStr;
  m_after = m_settings->sdAfter;
  m_before = m_settings->sdBefore;
  m_changed = false;
}

void SendPageModel::OnMixedMode(int mode) {
  // Only modes 0 to 2 are accepted; any other is ignored.
  if (m_settings == nullptr || mode < 0 || mode > 2) return;
  Changed(true);
  m_mixedMode = mode;
  m_settings->MixedMode = static_cast<std::uint32_t>(mode);
}

void SendPageModel::OnMaxHistChange(const std::wstring& text) {
  if (m_settings == nullptr) return;
  // The page is marked, and "Save" enabled, before parsing, so even a text that is no number
  // counts as a change.
  Changed(true);
  // A text that is no number changes nothing; a number outside 1..1000 (a
  // negative one included) is brought to the nearer end.
  const std::optional<std::int64_t> value = ParseWholeNumber(text);
  if (!value) return;
  // Example: "5000" stores kMaxHistory and "-3" stores kMinHistory, while a text over 19
  // characters fails to parse and stores nothing.
  m_maxHist = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*value, kMinHistory, kMaxHistory));
  m_settings->MaxHist = m_maxHist;
}

void SendPageModel::OnBeforeCheck(bool on) {
  if (m_settings == nullptr) return;
  Changed(false);
  m_before = on;
  m_settings->sdBefore = on;
}

void SendPageModel::OnAfterCheck(bool on) {
  if (m_settings == nullptr) return;
  Changed(false);
  m_after = on;
  m_settings->sdAfter = on;
}

void SendPageModel::OnBeforeTextChange(const std::wstring& text) {
  if (m_settings == nullptr) return;
  Changed(false);
  // Keeps the stored text when the edit only echoes its display form, so any characters that form
  // changes stay as they were stored.
  m_beforeText = TextFromControl(text, m_beforeText);
  m_settings->sdBeforeStr = m_beforeText;
}

void SendPageModel::OnAfterTextChange(const std::wstring& text) {
  if (m_settings == nullptr) return;
  Changed(false);
  m_afterText = TextFromControl(text, m_afterText);
  m_settings->sdAfterStr = m_afterText;
}

void AliasPageModel::Init() {
  // Without settings the page keeps its earlier state and its change flag.
  if (m_settings == nullptr) return;
  m_alias.clear();
  m_command.clear();
  m_selectedRow = -1;
  m_addEnabled = false;
  m_removeEnabled = false;
  // Only "Remove all" can start enabled, and only when aliases exist; "Add" and "Remove" wait for
  // the edits or a selected row.
  m_removeAllEnabled = !m_settings->aliases.empty();
  m_changed = false;
}

// The stored key is kAliasPrefix followed by the edited name, passed through CapAliasKey.
std::wstring AliasPageModel::Key() const { return CapAliasKey(kAliasPrefix + m_alias); }

void AliasPageModel::OnEditChange(const std::wstring& alias, const std::wstring& command) {
  // Both edits come in at a change of either: the one the user did not touch
  // keeps the stored text of the row it was filled from.
  m_alias = TextFromControl(alias, m_alias);
  m_command = TextFromControl(command, m_command);
  // "Add" is enabled only while both the name and the command are non-empty.
  m_addEnabled = !m_alias.empty() && !m_command.empty();
}

void AliasPageModel::OnItemChanged(int row) {
  if (m_settings == nullptr) return;
  const auto& rows = m_settings->aliases;
  if (row >= 0 && row < static_cast<int>(rows.size())) {
    const AliasEntry& entry = rows[static_cast<std::size_t>(row)];
    // The edit shows the stored key without its first two characters; a key shorter than that
    // gives an empty name.
    m_alias = entry.key.substr(std::min<std::size_t>(2, entry.key.size()));
    m_command = entry.command;
    m_selectedRow = row;
    m_removeEnabled = true;
  }
  // A row outside the list keeps the edits and the selection as they were, and only "Add" is
  // worked out again.
  m_addEnabled = !m_alias.empty() && !m_command.empty();
}

void AliasPageModel::OnAdd() {
  // Only an empty name is refused here; the command is taken as it stands.
  if (m_settings == nullptr || m_alias.empty()) return;
  Changed(false);
  const std::wstring key = Key();
  // The registry keeps one value per name whatever its case: the same name in
  // another case replaces the command rather than adding an entry that the
  // next save would fold into the first.
  if (AliasEntry* entry = FindAlias(m_settings->aliases, key)) {
    entry->command = m_command;
  } else {
    m_settings->aliases.emplace_back(key, m_command);
  }
  m_removeAllEnabled = true;
}

void AliasPageModel::OnRemove() {
  if (m_settings == nullptr) return;
  Changed(false);
  auto& rows = m_settings->aliases;
  const std::wstring key = Key();
  // The entry removed is the one whose key matches the edited name, which need not be the selected
  // row.
  const auto found =
      std::find_if(rows.begin(), rows.end(), [&](const AliasEntry& e) { return SameAliasKey(e.key, key); });
  if (found != rows.end()) {
    const int removed = static_cast<int>(found - rows.begin());
    rows.erase(found);
    // Keeps the selection on the same entry. Example: with row 3 selected, removing row 1 moves
    // the selection to 2, while removing row 3 itself clears it.
    if (removed == m_selectedRow) {
      m_selectedRow = -1;
    } else if (removed < m_selectedRow) {
      --m_selectedRow;
    }
  }
  m_removeEnabled = m_selectedRow >= 0 && m_selectedRow < static_cast<int>(rows.size());
  m_removeAllEnabled = !rows.empty();
}

void AliasPageModel::OnRemoveAll() {
  if (m_settings == nullptr) return;
  Changed(false);
  // Clears every alias and every selection state at once; the change marks the page without
  // enabling "Save".
  m_settings->aliases.clear();
  m_selectedRow = -1;
  m_removeEnabled = false;
  m_removeAllEnabled = false;
}

// --- The dialog ---------------------------------------------------------------

const std::array<PrefsTreeItem, kPrefsPageCount> kPrefsTree = {{
    {L"Windows", 19, PrefsPage::General, false, "prefs_windows"},
    {L"Table view", 8, PrefsPage::Table, true, "view_table"},
    {L"Line view", 9, PrefsPage::Line, true, "view_line"},
    {L"Dump view", 10, PrefsPage::Dump, true, "view_dump"},
    {L"Terminal view", 11, PrefsPage::Terminal, true, "view_terminal"},
    {L"Modbus view", 12, PrefsPage::Modbus, true, "view_modbus"},
    {L"Timestamp format", 21, PrefsPage::Timestamp, false, "prefs_timestamp"},
    {L"Data representation", 20, PrefsPage::DataFormat, false, "prefs_data"},
    {L"Send dialog", 22, PrefsPage::Send, false, "prefs_send"},
    {L"Aliases", 23, PrefsPage::Aliases, true, "prefs_aliases"},
}};

// m_settings keeps the settings the dialog started from and m_working is the copy the pages edit.
// Every page points into this object and its callback captures `this`, so the model must stay
// where it was constructed.
PreferencesModel::PreferencesModel(const AppSettings& settings) : m_settings(settings), m_working(settings) {
  for (int i = 0; i < kPrefsPageCount; ++i) {
    PrefsPageModel& page = Page(static_cast<PrefsPage>(i));
    page.m_settings = &m_working;
    page.m_enableSave = [this] { EnableSave(true); };
  }
}

PrefsPageModel& PreferencesModel::Page(PrefsPage page) {
  // The non-const overload reuses the const switch and casts the result back; the objects it
  // returns are the model's own non-const members.
  return const_cast<PrefsPageModel&>(static_cast<const PreferencesModel&>(*this).Page(page));
}

const PrefsPageModel& PreferencesModel::Page(PrefsPage page) const {
  switch (page) {
    case PrefsPage::General:
      return general;
    case PrefsPage::Table:
      return table;
    case PrefsPage::Line:
      return line;
    case PrefsPage::Dump:
      return dump;
    case PrefsPage::Terminal:
      return terminal;
    case PrefsPage::Modbus:
      return modbus;
    case PrefsPage::Timestamp:
      return timestamp;
    case PrefsPage::DataFormat:
      return dataFormat;
    case PrefsPage::Send:
      return send;
    case PrefsPage::Aliases:
      // Aliases, and any value outside the enumerators, fall through to the aliases page.
      break;
  }
  return aliases;
}

void PreferencesModel::Init() {
  // Edits not yet saved are dropped: the working copy starts again from the last saved settings
  // before each page reads it, in tree order.
  m_working = m_settings;
  for (const PrefsTreeItem& item : kPrefsTree) Page(item.page).Init();
}

void PreferencesModel::EnableSave(bool on) {
  // The flag is kept, and the listener, when one is set, hears every call, including repeated
  // ones.
  m_saveEnabled = on;
  if (m_onSaveEnabled) m_onSaveEnabled(on);
}

void PreferencesModel::OnSave() {
  // A table without any of its key columns would show nothing: the function
  // column stays. The page shows it, so that what it shows is what is kept.
  bool anyKeyColumn = false;
  // Entries 0 to 6 are checked; when all of them are zero, entry 2 is set both in the settings and
  // on the page.
  for (int n = 0; n <= 6; ++n) anyKeyColumn = anyKeyColumn || m_working.TableField[n] != 0;
  if (!anyKeyColumn) {
    m_working.TableField[2] = 1;
    table.m_columns[2] = 1;
  }
  // From here on, the saved settings are the working copy as the pages left it.
  m_settings = m_working;

  const PrefsPageModel* views[] = {&table, &line, &dump, &terminal, &modbus};
  for (int kind = 0; kind < 5; ++kind) {
    if (views[kind]->m_changed) m_viewChangeMask = static_cast<std::uint8_t>(m_viewChangeMask | (1u << kind));
  }
  if (general.m_changed || timestamp.m_changed || dataFormat.m_changed) {
    // A change to the general, timestamp or data-representation pages sets every bit, so every
    // view is rebuilt.
    m_viewChangeMask = 255;
    m_changed = true;
  } else {
    m_changed = m_viewChangeMask != 0 || send.m_changed || aliases.m_changed;
  }
  // "Save" is disabled until a handler next enables it.
  EnableSave(false);
}
