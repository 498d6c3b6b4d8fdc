// The redirect dialog's values apart from its window: the first file's name, the
// split value from its fields and why OK must not close it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "views/redirect_target.h"

// The name the first file will get: the path, stamped with `now` for the
// three splitting rules.
std::wstring RedirectFileName(const RedirectTarget& target, std::int64_t now);
// The stored split value from the dialog's fields: 0 for no split, the size for
// the size rules, the duration in seconds for the time rules.
std::uint64_t SplitValueFromFields(int splitMode, std::uint64_t size, int hours, int minutes, int seconds);
// Why OK must not close the dialog, or nothing: a size rule needs a whole
// number of units above 0, a time rule a duration of at least one second (a
// zero split would start a file at every record, a zero limit keep only one).
std::optional<std::wstring> SplitFieldsProblem(int splitMode, std::wstring_view sizeText, int hours, int minutes,
                                               int seconds);
// The size field: the split value for the size rules, else 1000.
std::uint64_t InitialSizeField(const RedirectTarget& target);
// The duration shown: the split value for the time rules, else 300 seconds.
std::uint64_t InitialDurationSeconds(const RedirectTarget& target);
// The file an export goes to, from the name chosen in the save dialog: a
// name without an extension gets ".txt". The dialog asked before replacing the
// name as typed only: when the name with ".txt" is an existing file, `replace`
// is asked with it, and the result is nothing when it declines.
std::optional<std::wstring> ExportPathFromDialog(const std::wstring& chosen,
                                                 const std::function<bool(const std::wstring& path)>& replace);
// The save dialog's filter in wx's form ("A|*.a|B|*.b", no trailing "||").
std::wstring WxFileFilter(const std::wstring& filter);
