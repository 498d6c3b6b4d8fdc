// Decisions of the custom controls and dialogs.
#include "ui/control_logic.h"

#include <algorithm>
#include <cwctype>

#include "resources/strings.h"
#include "views/redirect.h"

namespace {

// Lowers each character on its own with towlower, so the folding follows the current C locale and
// the length never changes.
std::wstring Lower(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

}  // namespace

Completion CompleteText(const std::vector<std::wstring>& items, const std::wstring& typed, long oldSelStart,
                        long oldSelEnd) {
  Completion result;
  result.text = typed;
  // The first match in list order wins: with items "Apple" and "apricot" and typed "ap", the
  // result is "Apple". An empty typed text matches the first item, since every item begins with
  // nothing.
  for (const std::wstring& item : items) {
    if (StartsWithNoCase(item, typed)) {
      result.text = item;
      break;
    }
  }
  const long n = static_cast<long>(typed.size());
  // The old selection is kept only when it ends before the typed text's end. A caret at the end,
  // such as (2,2) after typing "ba", takes the else branch and selects 2 to 6 of "Banana", so
  // "nana" shows selected.
  if (oldSelStart >= 0 && oldSelEnd >= oldSelStart && oldSelEnd < n) {
    result.selStart = oldSelStart;
    result.selEnd = oldSelEnd;
  } else {
    result.selStart = n;
    result.selEnd = static_cast<long>(result.text.size());
  }
  return result;
}

std::vector<GradientBand> GradientBands(int width, std::uint32_t start, std::uint32_t end) {
  std::vector<GradientBand> bands;
  if (width <= 0) return bands;
  // n is the width capped at 100, e.g. 250 pixels give 100 bands of 250 / 100 = 2 pixels each.
  const int n = std::max(1, std::min(width, 100));
  const int bandWidth = width / n;
  int channel[3];
  int step[3];
  for (int c = 0; c < 3; ++c) {
    const int from = static_cast<int>((start >> (8 * c)) & 0xFF);
    const int to = static_cast<int>((end >> (8 * c)) & 0xFF);
    // Channel c is byte c of the COLORREF, held in 8.8 fixed point; from 0 to 255 over 100 bands
    // the step is (255 << 8) / 100 = 652, and band 99 gets (99 * 652) >> 8 = 252.
    channel[c] = from << 8;
    step[c] = ((to - from) << 8) / n;
  }
  for (int i = 0; i < n; ++i) {
    GradientBand band;
    band.left = i * bandWidth;
    // The last band takes the remainder of the integer division, so with width 250 it spans 198 to
    // 250.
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
    // A bare scheme such as "mailto:" with nothing after it is refused.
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
    // For an address link the URL comes first, and the label text is used only when the URL is
    // empty.
    address = url.empty() ? text : url;
  } else if (linkType == 2) {
    address = L"mailto:" + text;
  } else {
    return std::nullopt;
  }
  if (!IsOpenableAddress(address)) return std::nullopt;
  return address;
}

std::size_t NextWordEnd(std::wstring_view text, std::size_t pos) {
  // A position past the end is clamped to the end and returned. From 2 in "ab  cd ef", the blanks
  // end at 4 and the word at 6.
  pos = std::min(pos, text.size());
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  while (pos < text.size() && !std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  return pos;
}

std::wstring RedirectFileName(const RedirectTarget& target, std::int64_t now) {
  // Only the three splitting rules get the timestamp; LimitSize and every other mode keep the
  // plain path.
  if (target.splitMode == SplitBySize || target.splitMode == SplitByTime || target.splitMode == SplitByIdle) {
    return AppendTimestamp(target.path, now);
  }
  return target.path;
}

std::uint64_t SplitValueFromFields(int splitMode, std::uint64_t size, int hours, int minutes, int seconds) {
  switch (splitMode) {
    case SplitBySize:
    case LimitSize:
      return size;
    case SplitByTime:
    case SplitByIdle:
      // Negative fields count as 0, and 1 h, 2 min, 3 s give 3723 seconds.
      return static_cast<std::uint64_t>(std::max(0, hours)) * 3600 + static_cast<std::uint64_t>(std::max(0, minutes)) * 60 +
             static_cast<std::uint64_t>(std::max(0, seconds));
    default:
      return 0;
  }
}

std::optional<std::wstring> SplitFieldsProblem(int splitMode, std::wstring_view sizeText, int hours, int minutes,
                                               int seconds) {
  switch (splitMode) {
    case SplitBySize:
    case LimitSize: {
      // Digits only, and few enough that the units in bytes still fit.
      const bool digits = !sizeText.empty() && sizeText.size() <= 15 &&
                          sizeText.find_first_not_of(L"0123456789") == std::wstring_view::npos;
      if (!digits || sizeText.find_first_not_of(L'0') == std::wstring_view::npos) {
        return std::wstring(res::text::kPositiveInteger);
      }
      return std::nullopt;
    }
    case SplitByTime:
    case SplitByIdle:
      // The duration goes through SplitValueFromFields, so negative fields count as zero here too.
      if (SplitValueFromFields(splitMode, 0, hours, minutes, seconds) == 0) {
        return std::wstring(res::text::kDurationAboveZero);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::uint64_t InitialSizeField(const RedirectTarget& target) {
  // Outside the size rules the field starts at 1000 and the duration at 300 seconds, whatever
  // split value is stored.
  return target.splitMode == SplitBySize || target.splitMode == LimitSize ? target.splitValue : 1000;
}

std::uint64_t InitialDurationSeconds(const RedirectTarget& target) {
  return target.splitMode == SplitByTime || target.splitMode == SplitByIdle ? target.splitValue : 300;
}

std::wstring WxFileFilter(const std::wstring& filter) {
  std::wstring result = filter;
  while (!result.empty() && result.back() == L'|') result.pop_back();
  return result;
}
