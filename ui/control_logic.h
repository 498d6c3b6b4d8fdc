// The decisions of the small custom controls and dialogs, kept apart from their
// windows so that they are tested without a display: completing a combo box's
// text, the bands of a gradient label, which addresses a link label may open,
// where Ctrl+Delete ends in a text field, and the redirect dialog's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/redirect_target.h"

// --- CComboCompletion ------------------------------------------------------
struct Completion {
  std::wstring text;  // the edit field's new text
  long selStart = 0;  // the edit selection afterwards
  long selEnd = 0;
};
// The first item (in list order) that begins with the typed text, case
// insensitively, or the typed text itself; the completed tail selected, unless
// the old selection was valid and ended before the typed text's end.
Completion CompleteText(const std::vector<std::wstring>& items, const std::wstring& typed, long oldSelStart,
                        long oldSelEnd);

// --- CLabel ----------------------------------------------------------------
struct GradientBand {
  int left = 0;
  int right = 0;  // exclusive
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

// --- editing keys -----------------------------------------------------------
// Where Ctrl+Delete ends when deleting from `pos`: past the blanks, then the word.
std::size_t NextWordEnd(std::wstring_view text, std::size_t pos);

// --- CRedirectDlg -------------------------------------------------------------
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
// The save dialog's filter in wx's form ("A|*.a|B|*.b", no trailing "||").
std::wstring WxFileFilter(const std::wstring& filter);
