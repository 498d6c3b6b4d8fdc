// Texts of the capture path that the user sees in a message box, kept in one
// place so that wording stays consistent and a reviewer finds them together.
#pragma once

namespace messages {

inline constexpr const wchar_t* kErrorCaption = L"Error";

// The driver refused the start request: no listed port could be bound.
inline constexpr const wchar_t* kStartRefused =
    L"Unable to start monitoring, the chosen port does not exist or is already open.";

// The driver's control device did not open: the driver is not running.
inline constexpr const wchar_t* kDriverNotOpened = L"Unable to start monitoring, the monitoring driver is not running.";

// No port host answers: the driver lives in it, so nothing can be monitored
// until one runs.
inline constexpr const wchar_t* kNoPortHost =
    L"Unable to start monitoring, no port host answers. Start the port host, then start monitoring again.";

// The port host went away during the capture (it ended or was stopped).
inline constexpr const wchar_t* kPortHostGone =
    L"Monitoring stopped, the port host is gone. Monitoring can start again once a port host answers.";

// The port list does not fit the 255 characters of the start request.
inline constexpr const wchar_t* kPortListTooLong =
    L"Unable to start monitoring, the list of ports is longer than 255 characters.";

// The driver offered a packet larger than the program accepts; it would stay at
// the head of the driver's queue, so the capture ends.
inline constexpr const wchar_t* kPacketTooLarge =
    L"Monitoring stopped, a captured request is too large to be received.";

// The drain could not keep up and records were dropped at the queue's bound;
// formatted with their number since the start.
inline constexpr const wchar_t* kRecordsDropped =
    L"%s captured records were dropped: the program could not keep up with the capture.";

// The session document: titles, the save prompt and its file dialog.
inline constexpr const wchar_t* kApplicationTitle = L"Kestrova";
// Formatted with the default save name.
inline constexpr const wchar_t* kSaveChanges = L"Save changes to %s";
inline constexpr const wchar_t* kSessionFileFilter = L"Monitoring Session (*.kvx)|*.kvx||";
inline constexpr const wchar_t* kSessionNameSuffix = L" Monitoring Session.kvx";
// Formatted with a file name that the program added an extension to after its
// save dialog, which asked only about the name as typed.
inline constexpr const wchar_t* kReplaceFile = L"%s already exists.\nDo you want to replace it?";
// A save the user asked for did not complete: the session stays modified.
inline constexpr const wchar_t* kSaveFailed = L"Cannot save file";

// Comparing two sessions: the alignment ran out of memory (two very large
// sessions), or failed otherwise. The dialog stays open without lines.
inline constexpr const wchar_t* kCompareOutOfMemory =
    L"Unable to compare the sessions, there is not enough memory for them.";
inline constexpr const wchar_t* kCompareFailed = L"Unable to compare the sessions.";

}  // namespace messages
