// What the main window decides, kept out of its window code so that it is tested
// without a display: which commands wait for
// their dialogs, the layout strings of the main frame and of a view frame's tab
// group, and which dropped paths open as sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/resource.h"


// The recent-file list holds this many files.
inline constexpr int kRecentFileCount = 4;
// The drain tick.
inline constexpr int kDrainIntervalMs = 500;
// The main window is never smaller.
inline constexpr int kMinFrameWidth = 610;
inline constexpr int kMinFrameHeight = 400;

// The registry key and values of the window layout.
inline constexpr const wchar_t* kLayoutKey = L"Software\\Norvane\\Kestrova\\Layout";
inline constexpr const wchar_t* kMainFrameValue = L"MainFrame";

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

// Command ids here are those the menus and toolbars use (resources/resource.h).

// Commands whose dialogs or bars come with later work: present in menus and
// toolbars, disabled until then (none today).
bool IsDeferredCommand(int id);

// The view kinds that have a view class; the others' Show commands and their
// boxes in the new-session dialog stay disabled. Bit n stands for ViewKind n.
inline constexpr std::uint8_t kRegisteredViewKinds = 0x1F;
bool IsViewKindRegistered(int kind);
// The ViewKind a Show command (4030-4034) addresses, or -1 for any other id.
int ShowCommandKind(int id);

// Commands the session document answers: disabled while no view frame of a
// session is active, since only the active view frame leads to the document.
bool IsSessionCommand(int id);

// The recent-file list: where it is kept, and how a file shows in the menu.
inline constexpr const wchar_t* kRecentFileKey = L"Software\\Norvane\\Kestrova\\Kestrova\\Recent File List";
// "File1".."File4".
std::wstring RecentFileValueName(int index);
// "&1 /path/to/file.kvx"; the menu shows an ampersand of the path as itself.
std::wstring RecentFileLabel(int index, const std::wstring& path);

// The main window title while a session is open.
std::wstring SessionMainTitle(const std::wstring& documentTitle);

// The main frame's placement: where it stands, whether it is maximized, and the
// layout of its docked panes (the docking manager's own text).
struct FramePlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  std::wstring panes;
  bool operator==(const FramePlacement&) const = default;
};

// "x=..;y=..;w=..;h=..;max=0|1;panes=<the rest>".
std::wstring FormatFramePlacement(const FramePlacement& placement);
// Nothing for a text that is not a whole placement, or whose size is not
// positive; a size below the minimum is raised to it.
std::optional<FramePlacement> ParseFramePlacement(std::wstring_view text);

// A view frame's placement: the tab group its page sits in, numbered by the
// groups' position (left to right, then top to bottom), stored as text bytes.
std::vector<std::uint8_t> FormatTabPlacement(int group);
std::optional<int> ParseTabPlacement(const std::vector<std::uint8_t>& bytes);

struct GroupOrigin {
  int x = 0;
  int y = 0;
};
// The number of each tab group in position order: left to right, then top to
// bottom, for groups given in any order.
std::vector<int> NumberTabGroups(const std::vector<GroupOrigin>& origins);

// The dropped paths that open as sessions, in order: existing regular files
// (through links), whole paths; folders and missing paths are left out.
std::vector<std::wstring> SessionFilesOf(const std::vector<std::wstring>& dropped);
