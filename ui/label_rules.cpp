// Gradient bands and link targets of the labels.
#include "ui/label_rules.h"

#include <algorithm>

#include "ui/text_case.h"

// Splits the width into at most 100 bands of width / n pixels each, with the colour stepped per
// byte channel; width 250 gives 100 bands of 2, the last running from 198 to 250.
std::vector<GradientBand> GradientBands(int width, std::uint32_t start, std::uint32_t end) {
  std::vector<GradientBand> bands;
  if (width <= 0) return bands;
  const int n = std::max(1, std::min(width, 100));
  const int bandWidth = width / n;
  int channel[3];
  int step[3];
  for (int c = 0; c < 3; ++c) {
    const int from = static_cast<int>((start >> (8 * c)) & 0xFF);
    const int to = static_cast<int>((end >> (8 * c)) & 0xFF);
    // Eight fractional bits keep small steps from truncating to zero before they add up.
    channel[c] = from << 8;
    step[c] = ((to - from) << 8) / n;
  }
  for (int i = 0; i < n; ++i) {
    GradientBand band;
    band.left = i * bandWidth;
    band.right = i == n - 1 ? width : band.left + bandWidth;
    for (int c = 0; c < 3; ++c) {
      band.colour |= static_cast<std::uint32_t>(std::clamp(channel[c] >> 8, 0, 255)) << (8 * c);
      channel[c] += step[c];
    }
    bands.push_back(band);
  }
  return bands;
}

bool IsOpenableAddress(std::wstring_view address) {
  for (std::wstring_view scheme : {L"http://", L"https://", L"mailto:"}) {
    // The scheme is matched without regard to case and must be followed by at least one more
    // character.
    if (StartsWithNoCase(address, scheme) && address.size() > scheme.size()) {
      // A control character could end the address early in the opener's eyes.
      return std::none_of(address.begin(), address.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
    }
  }
  return false;
}

std::optional<std::wstring> LinkTarget(int linkType, const std::wstring& url, const std::wstring& text) {
  std::wstring address;
  if (linkType == 1) {
    // An empty url falls back to the shown text; any link type other than 1 or 2 gives no target.
    address = url.empty() ? text : url;
  } else if (linkType == 2) {
    address = L"mailto:" + text;
  } else {
    return std::nullopt;
  }
  if (!IsOpenableAddress(address)) return std::nullopt;
  return address;
}
