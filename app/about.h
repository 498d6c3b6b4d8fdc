// What the about box shows and where: the product's name, its version (the
// build's own, compiled in), its web and support addresses, and the box's
// layout in pixels. The window half lives in ui/about_dlg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const wchar_t* kProductName = L"Kestrova";
inline constexpr const wchar_t* kAboutCaption = L" About Kestrova";
inline constexpr const wchar_t* kWebsiteLinkText = L"Official website";

// The product's addresses. The web site is also the Help menu's homepage.
inline constexpr const wchar_t* kWebAddress = L"https://www.norvane.com/kestrova";
inline constexpr const wchar_t* kSupportAddress = L"support@norvane.com";
inline constexpr const wchar_t* kHelpManualAddress = L"https://help.norvane.com/support/solutions/folders/44001222448";

// "mailto:" followed by the support address.
std::wstring SupportMailAddress();

// The two version strings of the build: the product version is the major and
// minor number, the file version the whole version.
std::wstring BuildProductVersion();
std::wstring BuildFileVersion();

// The string of a version sub-block, as the program's version resource answered
// it: "\StringFileInfo\040904E4\FileVersion" and "...\ProductVersion" (any case,
// a trailing "\" allowed); empty for any other sub-block.
std::wstring GetOwnVersionString(std::wstring_view subBlock);

// "Version: <product> (Build: <file>)"; empty when either is missing or empty.
std::wstring FormatVersionLine(const std::optional<std::wstring>& productVersion,
                               const std::optional<std::wstring>& fileVersion);
// The version line of this build.
std::wstring AboutVersionLine();

// Colours are COLORREF values, 0x00BBGGRR.
inline constexpr std::uint32_t kAboutTextColour = 0x302F2E;  // RGB(46, 47, 48)
inline constexpr std::uint32_t kAboutGreyColour = 0x969696;
inline constexpr std::uint32_t kAboutRuleColour = 0xE1DBD4;  // RGB(212, 219, 225)
// Character heights of the labels, in pixels; every label is weight 600.
inline constexpr int kAboutNameHeight = 26;
inline constexpr int kAboutVersionHeight = 14;
inline constexpr int kAboutLinkHeight = 12;
inline constexpr int kAboutLabelWeight = 600;

struct AboutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const AboutRect&) const = default;
};

struct AboutSize {
  int width = 0;
  int height = 0;
  bool operator==(const AboutSize&) const = default;
};

struct AboutLayout {
  AboutRect picture;
  AboutRect name;
  AboutRect version;
  AboutRect rule;
  AboutRect website;
  AboutRect blank;
  AboutRect support;
  AboutSize window;
};

// Places everything for a window caption `captionHeight` pixels high, given the
// measured extents of the web-site link, the blank between the links and the
// support link, each in its own font. The links stand on one line; the blank is
// as high as the web-site link.
AboutLayout ComputeAboutLayout(int captionHeight, AboutSize website, AboutSize blank, AboutSize support);
