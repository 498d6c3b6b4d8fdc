// The program's command line: an optional first "as_admin" (the elevated
// driver installation), then at most one option ("-" or "/" followed by
// Install, Uninstall, New or Open, in any case) and the arguments that belong
// to it, or a session file to open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum AppOption : int {
  OptionNone = 0,
  OptionInstall = 1,
  OptionUninstall = 2,
  OptionNew = 3,
  OptionOpen = 4,
};

// The marker of the elevated run, compared in any case.
inline constexpr std::wstring_view kElevationMarker = L"as_admin";

bool IsElevationMarker(std::wstring_view argument);

// The option an argument names, or OptionNone. Only the four known names after
// "-" or "/" are options: "/home/user/a.kvx" is an absolute path, not an
// unknown option.
AppOption OptionOf(std::wstring_view argument);

// `argv` is the whole command line, the program name first. Sets `elevated` when
// the first argument after the program name is the marker. For New and Open the
// arguments after the option are collected, in order, into `arguments` (which is
// emptied first).
AppOption ParseAppCommandLine(const std::vector<std::wstring>& argv, std::vector<std::wstring>& arguments,
                              bool& elevated);

// Removes and returns the first collected argument; empty when there is none.
std::wstring PopFirstArgument(std::vector<std::wstring>& arguments);

// The session file of a command line without an option: the first argument after
// the program name that is neither the marker, nor an option, nor an unknown
// switch ("-" followed by anything). A "/" begins a path on this system, so an
// argument that begins with "/" and is not a known option is a file.
std::optional<std::wstring> FindFileArgument(const std::vector<std::wstring>& argv);

// The command line of `argc`/`argv` as the system handed it, as program text.
// Bytes that are no UTF-8 (a file name in another character set) are kept as
// such (text::FromNative), so that a path names the same file when opened.
std::vector<std::wstring> CommandLineArguments(int argc, const char* const* argv);
