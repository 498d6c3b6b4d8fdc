// The main window's fixed names and values: captions, the names of its docked
// panes, its title while a session is open, and the drain tick.
#pragma once

#include <string>

// The drain tick.
inline constexpr int kDrainIntervalMs = 500;

// Captions.
inline constexpr const wchar_t* kMainFrameCaption = L"Kestrova 9.5";
inline constexpr const wchar_t* kMainTitleSuffix = L" - Kestrova";
inline constexpr const wchar_t* kSendDialogCaption = L"Send dialog";
inline constexpr const wchar_t* kStandardToolbarCaption = L"Standard";
// Names of the main frame's docked panes in its layout string.
inline constexpr const wchar_t* kSendPaneName = L"SendDialog";
inline constexpr const wchar_t* kToolbarPaneName = L"Standard";
inline constexpr int kSendPaneWidth = 600;
inline constexpr int kSendPaneHeight = 200;

// The main window title while a session is open.
std::wstring SessionMainTitle(const std::wstring& documentTitle);
