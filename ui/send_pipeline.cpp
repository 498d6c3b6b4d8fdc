// String-mode conversion and whole writes of the send terminal.
#include "ui/send_pipeline.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/ansi_codepage.h"
#include "platform/text.h"

namespace {

int HexValue(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  return -1;
}

// The next search starts after the inserted text, so a replacement that contains `from` is not
// matched again: replacing "a" by "aa" in "aba" gives "aabaa" and stops. The callers never pass an
// empty `from`.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  for (std::size_t pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Copies the send fields of the settings one by one; a field added to SendOptions keeps its
// default unless it is copied here.
SendOptions SendOptionsFrom(const AppSettings& settings) {
  SendOptions options;
  options.mixedMode = settings.MixedMode;
  options.before = settings.sdBefore;
  options.after = settings.sdAfter;
  options.beforeText = settings.sdBeforeStr;
  options.afterText = settings.sdAfterStr;
  options.aliases = settings.aliases;
  return options;
}

std::wstring ExpandAliases(const std::wstring& text, const std::vector<AliasEntry>& aliases) {
  std::wstring out = text;
  for (const AliasEntry& alias : aliases) {
    // An empty key would match between every pair of characters, so it is passed over.
    if (!alias.key.empty()) ReplaceAll(out, alias.key, alias.command);
  }
  return out;
}

std::size_t ParseMixedHex(const std::u16string& text, std::uint8_t* out, std::size_t capacity) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < capacity) {
    // The escape needs two more units after the "#", hence `i + 2 < text.size()`. "#41" gives the
    // byte 0x41, while "#4G" or a "#" among the last two units is sent as its own byte (0x23) and
    // the digits follow as plain units.
    if (text[i] == u'#' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out[count++] = static_cast<std::uint8_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 3;
    } else {
      out[count++] = static_cast<std::uint8_t>(text[i] & 0xFF);
      ++i;
    }
  }
  return count;
}

std::string ToAnsiWithDot(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) {
    // Each character is converted alone, so that only the characters the code page cannot hold
    // become "."; a real "?" in the text stays "?".
    const std::string one = ansi::ToAnsi(std::wstring_view(&ch, 1));
    out += one == "?" && ch != L'?' ? std::string(".") : one;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> StringSendBytes(const std::wstring& text, const SendOptions& options) {
  if (text.empty()) return std::nullopt;
  std::wstring whole;
  if (options.before) whole += options.beforeText;
  whole += text;
  if (options.after) whole += options.afterText;
  // The before and after strings are joined before the aliases are expanded, so aliases apply to
  // them too. The empty-text test comes first, so they are never sent alone.
  whole = ExpandAliases(whole, options.aliases);
  std::vector<std::uint8_t> bytes;
  switch (options.mixedMode) {
    // Mode 1 turns only the line-feed and carriage-return escapes into characters, then converts
    // the text like mode 0; any other "#xx" is sent as plain text.
    case 1:
      ReplaceAll(whole, L"#0A", L"\n");
      ReplaceAll(whole, L"#0a", L"\n");
      ReplaceAll(whole, L"#0D", L"\r");
      ReplaceAll(whole, L"#0d", L"\r");
      [[fallthrough]];
    case 0: {
      const std::string ansiText = ToAnsiWithDot(whole);
      bytes.assign(ansiText.begin(), ansiText.end());
      break;
    }
    case 2: {
      const std::u16string units = text::ToUtf16(whole);
      bytes.resize(units.size() * 2);
      // Each unit gives at most one byte, so this buffer never fills before the text ends; it is
      // then cut down to the bytes stored.
      bytes.resize(ParseMixedHex(units, bytes.data(), bytes.size()));
      break;
    }
    default:
      break;
  }
  return bytes;
}

WriteOutcome WriteAll(ISendPort& port, const std::vector<std::uint8_t>& bytes) {
  WriteOutcome outcome;
  outcome.total = bytes.size();
  while (outcome.written < bytes.size()) {
    if (!port.IsOpen()) {
      outcome.portFailed = true;
      break;
    }
    const std::size_t rest = bytes.size() - outcome.written;
    // One request never asks for more than the largest positive int, the type Write returns its
    // count in.
    const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::size_t>(rest, 0x7FFFFFFF));
    std::uint32_t error = 0;
    const int done = port.Write(bytes.data() + outcome.written, chunk, error);
    // A write that took nothing ends the loop. It is marked as a port failure only for a lasting
    // error, so a time-out or an abort leaves portFailed false and Complete() false.
    if (done <= 0) {
      outcome.portFailed = IsPortFailure(error);
      break;
    }
    // The count is clamped to what was asked, so `written` can never pass `total`.
    outcome.written += std::min(static_cast<std::size_t>(done), rest);
  }
  return outcome;
}

std::wstring ShortWriteText(const WriteOutcome& outcome) {
  return fmt::format(L"Only {} of {} bytes were sent.", outcome.written, outcome.total);
}

std::wstring PasteCutText(std::size_t kept, std::size_t given) {
  return fmt::format(L"Only {} of {} characters were pasted.", kept, given);
}
