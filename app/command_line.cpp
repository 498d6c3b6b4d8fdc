// Reading the command line. Names are compared in any case, as the program
// always did; only ASCII letters fold, since every name here is ASCII.
#include "app/command_line.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace {

// Sizes are compared first, so std::equal never reads past b. Only A–Z fold: "INSTALL" matches
// "install", but other characters must match exactly.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

struct OptionName {
  AppOption code;
  std::wstring_view name;
};

constexpr std::array<OptionName, 4> kOptions = {{
    {OptionInstall, L"Install"},
    {OptionUninstall, L"Uninstall"},
    {OptionNew, L"New"},
    {OptionOpen, L"Open"},
}};

bool BeginsAsSwitch(std::wstring_view argument) {
  return !argument.empty() && (argument[0] == L'-' || argument[0] == L'/');
}

}  // namespace

bool IsElevationMarker(std::wstring_view argument) { return EqualNoCase(argument, kElevationMarker); }

AppOption OptionOf(std::wstring_view argument) {
  if (!BeginsAsSwitch(argument)) return OptionNone;
  // Drops the leading "-" or "/". A lone "-" leaves an empty name, which matches no entry and
  // gives OptionNone.
  std::wstring_view name = argument.substr(1);
  for (const OptionName& option : kOptions) {
    if (EqualNoCase(name, option.name)) return option.code;
  }
  return OptionNone;
}

AppOption ParseAppCommandLine(const std::vector<std::wstring>& argv, std::vector<std::wstring>& arguments,
                              bool& elevated) {
  arguments.clear();
  elevated = false;
  if (argv.size() < 2) return OptionNone;
  std::size_t at = 1;
  // The marker counts only straight after the program name. For {"prog", "as_admin", "-Open",
  // "a.kvx"}, elevated is set, Open is returned and arguments is {"a.kvx"}.
  if (IsElevationMarker(argv[at])) {
    elevated = true;
    ++at;
    // A command line holding only the marker still reports elevated, with no option.
    if (at >= argv.size()) return OptionNone;
  }
  const AppOption option = OptionOf(argv[at]);
  // Install, Uninstall and unknown options leave arguments empty, so anything after them is
  // ignored.
  if (option == OptionNew || option == OptionOpen)
    arguments.assign(argv.begin() + static_cast<std::ptrdiff_t>(at + 1), argv.end());
  return option;
}

std::wstring PopFirstArgument(std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return std::wstring();
  std::wstring first = std::move(arguments.front());
  // Erasing the front shifts every remaining argument down one place.
  arguments.erase(arguments.begin());
  return first;
}

std::optional<std::wstring> FindFileArgument(const std::vector<std::wstring>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::wstring& argument = argv[i];
    if (argument.empty() || IsElevationMarker(argument) || OptionOf(argument) != OptionNone) continue;
    // An unknown "/x" falls through here and is returned as a path; only "-" marks an unknown
    // switch.
    if (argument[0] == L'-') continue;  // a switch this program does not know
    return argument;
  }
  return std::nullopt;
}

std::vector<std::wstring> CommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::wstring> arguments;
  // Stops at the first null entry even when argc is larger.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) arguments.push_back(text::FromNative(argv[i]));
  return arguments;
}
