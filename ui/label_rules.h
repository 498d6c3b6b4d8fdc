// What the gradient and link labels decide, apart from their windows: the bands
// of a gradient, and which addresses a link label may open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GradientBand {
  int left = 0;
  int right = 0;             // exclusive
  std::uint32_t colour = 0;  // COLORREF
};
// min(width, 100) bands (at least 1), width / n pixels each, the last reaching
// the right edge; each channel steps by (end - start) / n in 8.8 fixed point.
std::vector<GradientBand> GradientBands(int width, std::uint32_t start, std::uint32_t end);

// Only web and mail addresses are opened: http, https and mailto (any case).
bool IsOpenableAddress(std::wstring_view address);
// The address a link label opens: the URL (or, without one, the text) for an
// address link, "mailto:" and the text for a mail link; nothing when the result
// is not an address IsOpenableAddress allows.
std::optional<std::wstring> LinkTarget(int linkType, const std::wstring& url, const std::wstring& text);
