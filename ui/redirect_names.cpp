// The redirect dialog's names and values.
#include "ui/redirect_names.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/text.h"
#include "resources/strings.h"
#include "views/redirect.h"

// A timestamp is appended only when splitting by size, time or idle; LimitSize and the other modes
// use the path exactly as chosen.
std::wstring RedirectFileName(const RedirectTarget& target, std::int64_t now) {
  if (target.splitMode == SplitBySize || target.splitMode == SplitByTime || target.splitMode == SplitByIdle) {
    return AppendTimestamp(target.path, now);
  }
  return target.path;
}

std::optional<std::wstring> ExportPathFromDialog(const std::wstring& chosen,
                                                 const std::function<bool(const std::wstring& path)>& replace) {
  const std::size_t slash = chosen.find_last_of(L'/');
  // Searching from the last slash looks for a dot in the last path component only: "/a.b/c" finds
  // none from index 4 and becomes "/a.b/c.txt"; with no slash the whole name is searched.
  if (chosen.find(L'.', slash == std::wstring::npos ? 0 : slash) != std::wstring::npos) return chosen;
  std::wstring path = chosen + L".txt";
  struct stat st {};
  // Only a name that gained ".txt" is checked here; lstat counts even a dangling link as present,
  // and declining the replace returns nothing.
  if (::lstat(text::ToNative(path).c_str(), &st) == 0 && !replace(path)) return std::nullopt;
  return path;
}

std::uint64_t SplitValueFromFields(int splitMode, std::uint64_t size, int hours, int minutes, int seconds) {
  switch (splitMode) {
    case SplitBySize:
    case LimitSize:
      return size;
    case SplitByTime:
    case SplitByIdle:
      // Negative fields count as 0; for example 1 h, 2 m, 5 s gives 3600 + 120 + 5 = 3725.
      return static_cast<std::uint64_t>(std::max(0, hours)) * 3600 +
             static_cast<std::uint64_t>(std::max(0, minutes)) * 60 + static_cast<std::uint64_t>(std::max(0, seconds));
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
      // Text made only of zeros, such as "000", is rejected just like empty text or text with any
      // non-digit.
      if (!digits || sizeText.find_first_not_of(L'0') == std::wstring_view::npos) {
        return std::wstring(res::text::kPositiveInteger);
      }
      return std::nullopt;
    }
    case SplitByTime:
    case SplitByIdle:
      // The size argument is unused in these modes, so 0 is passed.
      if (SplitValueFromFields(splitMode, 0, hours, minutes, seconds) == 0) {
        return std::wstring(res::text::kDurationAboveZero);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::uint64_t InitialSizeField(const RedirectTarget& target) {
  // When the stored mode is not a size mode, the field starts at 1000.
  return target.splitMode == SplitBySize || target.splitMode == LimitSize ? target.splitValue : 1000;
}

std::uint64_t InitialDurationSeconds(const RedirectTarget& target) {
  // When the stored mode is not a duration mode, the fields start at 300 s, which shows as 0 h 5 m
  // 0 s.
  return target.splitMode == SplitByTime || target.splitMode == SplitByIdle ? target.splitValue : 300;
}

std::wstring WxFileFilter(const std::wstring& filter) {
  std::wstring result = filter;
  while (!result.empty() && result.back() == L'|') result.pop_back();
  return result;
}
