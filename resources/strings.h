// The program's string table (texts by resource id: the status bar's initial
// pane texts, command names) and the fixed texts the views show in messages,
// progress and dialogs, in one place so that a reviewer finds them together.
#pragma once

#include <span>

namespace res {

struct StringEntry {
  int id;
  const wchar_t* text;
};

// The table, in ascending order of id.
std::span<const StringEntry> StringTable();
// The text of an id; null when the table has none.
const wchar_t* LoadString(int id);

namespace text {

// View names, in ViewKind order.
inline constexpr const wchar_t* kTableViewTitle = L"Table view";
inline constexpr const wchar_t* kLineViewTitle = L"Line view";
inline constexpr const wchar_t* kDumpViewTitle = L"Dump view";
inline constexpr const wchar_t* kTerminalViewTitle = L"Terminal view";
inline constexpr const wchar_t* kModbusViewTitle = L"Modbus view";

// Progress of a refill (formatted with the view's name) and of an export.
inline constexpr const wchar_t* kApplyingFilters = L"Aplying filters in %s ...";
inline constexpr const wchar_t* kExporting = L"Exporing ...";

// Find.
inline constexpr const wchar_t* kFindCaption = L"Find";
inline constexpr const wchar_t* kSearching = L"Searching...";
inline constexpr const wchar_t* kNotFound = L"Not found";
inline constexpr const wchar_t* kTextNotFound = L"Text not found";
inline constexpr const wchar_t* kFound = L"Found.";
inline constexpr const wchar_t* kWrapped = L" Wrapped past end of file.";
inline constexpr const wchar_t* kWholeWord = L"Watch whole word only";
inline constexpr const wchar_t* kMatchCase = L"Watch case";
inline constexpr const wchar_t* kDirection = L"Direction";
inline constexpr const wchar_t* kUp = L"Up";
inline constexpr const wchar_t* kDown = L"Down";
inline constexpr const wchar_t* kApplicationName = L"Kestrova";

// Filter dialog.
inline constexpr const wchar_t* kFilterCaption = L"Filters...";
inline constexpr const wchar_t* kFilterPreset = L"Preset:";
inline constexpr const wchar_t* kFilterSaveAs = L"Save as";
inline constexpr const wchar_t* kFilterDelete = L"Delete";
inline constexpr const wchar_t* kFilterSave = L"Save";
inline constexpr const wchar_t* kFilterIrpPage = L"IRP Filters";
inline constexpr const wchar_t* kFilterModbusPage = L"Modbus Filters";
inline constexpr const wchar_t* kFilterPorts = L"Filter ports:";
inline constexpr const wchar_t* kFilterShow = L"Show";
inline constexpr const wchar_t* kFilterOnlyThese = L"only these";
inline constexpr const wchar_t* kFilterAllExcept = L"all except these";

// Save dialog filters: every view, and the table view with CSV as the fourth type.
inline constexpr const wchar_t* kExportFilter =
    L"HTML text (*.html)|*.html|ANSI Text file (*.txt)|*.txt|UNICODE Text file (*.txt)|*.txt||";
inline constexpr const wchar_t* kTableExportFilter =
    L"HTML text (*.html)|*.html|ANSI Text file (*.txt)|*.txt|UNICODE Text file (*.txt)|*.txt|"
    L"Excel-type CSV (*.csv)|*.csv||";

// Redirect dialog.
inline constexpr const wchar_t* kRedirectCaption = L"Redirect view to file";
inline constexpr const wchar_t* kRedirectChoose = L"Choose the file to redirect to:";
inline constexpr const wchar_t* kSplitModeTexts[5] = {L"Do not split or limit file", L"Split file by size every",
                                                      L"Split file by time every", L"Split file by idle time every",
                                                      L"Limit file size to"};
inline constexpr const wchar_t* kKB = L"KB";
inline constexpr const wchar_t* kPositiveInteger = L"Enter a positive integer.";
inline constexpr const wchar_t* kDurationAboveZero = L"Enter a duration of at least one second.";

// Status bar statistics panes and their tooltips.
inline constexpr const wchar_t* kIrpTipInitial = L"Get irp 0";
inline constexpr const wchar_t* kReadTipInitial = L"Read bytes 0";
inline constexpr const wchar_t* kWrittenTipInitial = L"Written bytes 0";
inline constexpr const wchar_t* kPortTipInitial =
    L"Boudrate: unknown, Databits: unknown, Parity: unknown, Stopbits: unknown";
// Modem lines, in pane order RTS, CTS, DSR, DCD, DTR, RI.
inline constexpr const wchar_t* kLineTips[6] = {L"Request-to-send signal",     L"Clear-to-send signal",
                                                L"Data-set-ready signal ",     L"Data-carier-detect signal",
                                                L"Data-terminal-ready signal", L"Ring indicator"};

}  // namespace text
}  // namespace res
