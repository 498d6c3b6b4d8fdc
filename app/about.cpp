// The about box's texts and layout, and the build's own version standing in for
// the version resource: CMake's project version is compiled in.
#include "app/about.h"

#include <algorithm>

#ifndef KESTROVA_VERSION
#error "KESTROVA_VERSION must name the build's version (set by app/CMakeLists.txt)"
#endif
#ifndef KESTROVA_PRODUCT_VERSION
#error "KESTROVA_PRODUCT_VERSION must name the build's major.minor version"
#endif

namespace {

// Two macro levels make KESTROVA_VERSION expand to its string literal before L is pasted on; a
// single level would paste L onto the macro's name instead.
#define KV_WIDEN2(x) L##x
#define KV_WIDEN(x) KV_WIDEN2(x)

constexpr const wchar_t* kFileVersion = KV_WIDEN(KESTROVA_VERSION);
constexpr const wchar_t* kProductVersion = KV_WIDEN(KESTROVA_PRODUCT_VERSION);

constexpr std::wstring_view kStringFileInfo = L"\\StringFileInfo\\040904E4\\";

// Only A to Z are folded, so any other character must match exactly; the sizes are compared first,
// so std::equal never reads past b.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

}  // namespace

std::wstring SupportMailAddress() { return std::wstring(L"mailto:") + kSupportAddress; }

std::wstring BuildProductVersion() { return kProductVersion; }
std::wstring BuildFileVersion() { return kFileVersion; }

std::wstring GetOwnVersionString(std::wstring_view subBlock) {
  // One trailing backslash is dropped. The prefix alone, with no name after it, then fails the
  // size test and yields an empty string.
  if (subBlock.ends_with(L'\\')) subBlock.remove_suffix(1);
  if (subBlock.size() <= kStringFileInfo.size() ||
      !EqualNoCase(subBlock.substr(0, kStringFileInfo.size()), kStringFileInfo))
    return std::wstring();
  std::wstring_view name = subBlock.substr(kStringFileInfo.size());
  // The name after the prefix matches in any case, so "fileversion" also answers the build's file
  // version.
  if (EqualNoCase(name, L"FileVersion")) return BuildFileVersion();
  if (EqualNoCase(name, L"ProductVersion")) return BuildProductVersion();
  return std::wstring();
}

std::wstring FormatVersionLine(const std::optional<std::wstring>& productVersion,
                               const std::optional<std::wstring>& fileVersion) {
  if (!productVersion || !fileVersion || productVersion->empty() || fileVersion->empty()) return std::wstring();
  return L"Version: " + *productVersion + L" (Build: " + *fileVersion + L")";
}

// The lower-case sub-blocks still match, because GetOwnVersionString compares without case.
std::wstring AboutVersionLine() {
  return FormatVersionLine(GetOwnVersionString(L"\\StringFileInfo\\040904e4\\ProductVersion\\"),
                           GetOwnVersionString(L"\\StringFileInfo\\040904e4\\FileVersion\\"));
}

AboutLayout ComputeAboutLayout(int captionHeight, AboutSize website, AboutSize blank, AboutSize support) {
  // Every vertical position moves up by the caption height: a caption 20 high puts the picture at
  // y 36 and the links at y 376.
  const int g = captionHeight;
  const int linksY = 396 - g;
  AboutLayout layout;
  layout.picture = {44, 56 - g, 128, 128};
  layout.name = {215, 56 - g, 385, 40};
  layout.version = {215, 95 - g, 385, 20};
  layout.rule = {215, 135 - g, 385, 1};
  layout.website = {215, linksY, website.width, website.height};
  // The links follow each other from x 215: with a web-site link 100 wide and a blank 5 wide, the
  // blank starts at 315 and the support link at 320.
  layout.blank = {215 + website.width, linksY, blank.width, website.height};
  layout.support = {215 + website.width + blank.width, linksY, support.width, support.height};
  // The window's height ignores the caption height: a web-site link 16 high gives 396 + 16 + 51 =
  // 463.
  layout.window = {650, 396 + website.height + 51};
  return layout;
}
