// The files the main window opens as sessions besides File Open: the recent-file
// list and paths dropped on the window.
#pragma once

#include <string>
#include <vector>

// The recent-file list holds this many files.
inline constexpr int kRecentFileCount = 4;

// The recent-file list: where it is kept, and how a file shows in the menu.
inline constexpr const wchar_t* kRecentFileKey = L"Software\\Norvane\\Kestrova\\Kestrova\\Recent File List";
// "File1".."File4".
std::wstring RecentFileValueName(int index);
// The kept list, most recent first: each value that is a non-empty string, in
// value order; a value of another type is left out, the others still count.
std::vector<std::wstring> ReadRecentFiles();
// "&1 /path/to/file.kvx"; the menu shows an ampersand of the path as itself.
std::wstring RecentFileLabel(int index, const std::wstring& path);

// The dropped paths that open as sessions, in order: existing regular files
// (through links), whole paths; folders and missing paths are left out.
std::vector<std::wstring> SessionFilesOf(const std::vector<std::wstring>& dropped);
