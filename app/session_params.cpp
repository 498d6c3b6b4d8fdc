// Session start parameters: their defaults and the option string reader and
// writer. The option string crosses a process boundary on the command line, so
// the reader takes any text without reading past a token's end.
#include "app/session_params.h"

#include <algorithm>
#include <limits>

#include "app/registry_helper.h"

const std::array<wchar_t, ViewKindCount> ViewLetters = {L'T', L'L', L'D', L'R', L'M'};
const std::array<wchar_t, WriterTypeCount> WriterLetters = {L'\0', L'H', L'A', L'U', L'C'};
const std::array<wchar_t, SplitModeCount> SplitLetters = {L'\0', L'S', L'T', L'I', L'L'};

namespace {

const wchar_t* const kBaseKey = L"Software\\Norvane\\Kestrova";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The character at `index`, or NUL past the end: the reader looks ahead by one
// or two characters and a short token must read as "nothing there".
wchar_t At(std::wstring_view token, std::size_t index) { return index < token.size() ? token[index] : L'\0'; }

// Letters are looked up by table so that the letters stay defined in one place.
template <std::size_t N>
int IndexOfLetter(const std::array<wchar_t, N>& letters, wchar_t c) {
  const wchar_t upper = Upper(c);
  if (upper == L'\0') return -1;
  for (std::size_t i = 0; i < N; ++i) {
    if (letters[i] == upper) return static_cast<int>(i);
  }
  return -1;
}

bool IsTimeRule(int mode) { return mode == SplitByTime || mode == SplitByIdle; }

// ":M=" has been seen at `cursor` - 3: the Modbus mode letter, then an optional
// slave flag. Returns the position after what it read.
std::size_t ReadModbusSetting(std::wstring_view token, std::size_t cursor, int& mode, bool& slave) {
  const wchar_t modeLetter = At(token, cursor);
  mode = Upper(modeLetter) == L'A' ? 2 : 1;
  if (cursor >= token.size()) return cursor;
  ++cursor;
  if (Upper(At(token, cursor)) == L'S') {
    slave = true;
    ++cursor;
  }
  return cursor;
}

}  // namespace

SessionParams::SessionParams() {
  CRegistry base(win::HKEY_CURRENT_USER, kBaseKey);
  ReadSavedDefaults([&base](std::wstring_view name) -> std::optional<std::uint32_t> {
    try {
      return base.GetUInt(std::wstring(name));
    } catch (...) {
      return std::nullopt;  // missing, of another type, or no key at all
    }
  });
}

SessionParams::SessionParams(const DwordReader& readDword) { ReadSavedDefaults(readDword); }

void SessionParams::ReadSavedDefaults(const DwordReader& readDword) {
  if (!readDword) return;
  const std::optional<std::uint32_t> savedAutoStart = readDword(L"AutoStart");
  if (!savedAutoStart) return;
  autoStart = *savedAutoStart != 0 ? 1 : 0;
  const std::optional<std::uint32_t> savedModbusMode = readDword(L"ModbusMode");
  if (!savedModbusMode) return;
  // Only RTU (1) and ASCII (2) exist: any other stored number is RTU.
  modbusMode = *savedModbusMode == 2 ? 2 : 1;
}

ViewParams* SessionParams::ViewForLetter(wchar_t letter) {
  const int kind = IndexOfLetter(ViewLetters, letter);
  return kind < 0 ? nullptr : &views[static_cast<std::size_t>(kind)];
}

// ---------------------------------------------------------------- writer

std::vector<std::wstring> SessionParams::OptionTokens() const {
  std::vector<std::wstring> tokens;
  // A cleared auto start travels too: the receiving process would otherwise
  // take the saved AutoStart, which is stale when the dialog could not save.
  tokens.emplace_back(autoStart ? L"A" : L"A-");
  const int switches = (createClose ? 1 : 0) | (readWrite ? 2 : 0) | (deviceControl ? 4 : 0);
  tokens.emplace_back(1, static_cast<wchar_t>(L'0' + switches));

  for (int kind = 0; kind < ViewKindCount; ++kind) {
    const ViewParams& view = views[static_cast<std::size_t>(kind)];
    if (!view.enabled) continue;
    std::wstring token(1, ViewLetters[static_cast<std::size_t>(kind)]);
    const bool hasWriterLetter = view.writerType > WriterNone && view.writerType < WriterTypeCount;
    if (hasWriterLetter && !view.path.empty()) {
      // A zero split value would end the token on the receiving side before
      // the path, so a rule without a value is left out.
      if (view.splitMode > NoSplit && view.splitMode < SplitModeCount && view.splitValue != 0) {
        token += L':';
        token += SplitLetters[static_cast<std::size_t>(view.splitMode)];
        token += L'=';
        token += std::to_wstring(view.splitValue);
      }
      token += L':';
      token += WriterLetters[static_cast<std::size_t>(view.writerType)];
      token += L'=';
      token += view.path;
      if (view.append) token += L":A";
    }
    tokens.push_back(std::move(token));
    if (kind == ViewModbus) {
      // The Modbus part ends its token, so a redirect of the view travels in a
      // token of its own before it.
      std::wstring modbus = L"M:M=";
      modbus += modbusMode == 2 ? L'A' : L'R';
      if (modbusSlave) modbus += L'S';
      if (tokens.back() == L"M") {
        tokens.back() = std::move(modbus);
      } else {
        tokens.push_back(std::move(modbus));
      }
    }
  }
  return tokens;
}

std::wstring SessionParams::ToOptionString() const {
  std::wstring text = ports;
  for (const std::wstring& token : OptionTokens()) {
    text += L' ';
    text += token;
  }
  return text;
}

// ---------------------------------------------------------------- reader

std::wstring SessionParams::ApplyArguments(const std::vector<std::wstring>& tokens) {
  std::wstring refused;
  for (const std::wstring& token : tokens) {
    std::wstring problem = ApplyArgument(token);
    if (refused.empty()) refused = std::move(problem);
  }
  return refused;
}

std::wstring SessionParams::ApplyArgument(std::wstring_view token) {
  if (token.empty()) return {};
  if (At(token, 1) == L':') return ApplyViewToken(token);
  ApplyFlagToken(token);
  return {};
}

std::wstring SessionParams::ApplyViewToken(std::wstring_view token) {
  ViewParams* view = ViewForLetter(token[0]);
  if (view == nullptr) return {};
  view->enabled = 1;
  std::size_t cursor = 2;

  const wchar_t selector = Upper(At(token, cursor));
  bool splitValueGood = true;
  if (IndexOfLetter(SplitLetters, selector) > 0) {
    splitValueGood = ParseSplitOption(*view, token, cursor);
  } else if (selector == L'M') {
    if (view == &views[ViewModbus]) ParseModbusOption(token, cursor);
    return {};
  }

  ParseWriterOption(*view, token, cursor);

  if (At(token, cursor) == L':' && Upper(At(token, cursor + 1)) == L'A') {
    view->append = view->splitMode == NoSplit;
  }
  if (!splitValueGood) {
    // A size limit of nothing keeps only the last record, a split size of
    // nothing starts a file every second: no redirect at all loses less.
    static_cast<RedirectTarget&>(*view) = RedirectTarget{};
    return L"The split or limit value of \"" + std::wstring(token) +
           L"\" must be a whole number above 0 that fits in 64 bits: the view does not redirect to a file.";
  }
  if (view->writerType == WriterCsv && !view->path.empty() && view != &views[ViewTable]) {
    // No other view makes a CSV writer: its redirect would not start, unsaid.
    static_cast<RedirectTarget&>(*view) = RedirectTarget{};
    return L"The CSV format of \"" + std::wstring(token) +
           L"\" is for the table view only: the view does not redirect to a file.";
  }
  return {};
}

bool SessionParams::ParseSplitOption(ViewParams& view, std::wstring_view token, std::size_t& cursor) {
  view.splitMode = static_cast<SplitMode>(IndexOfLetter(SplitLetters, At(token, cursor)));
  view.splitValue = 0;
  if (At(token, cursor + 1) != L'=') return false;  // the cursor stays on the split letter
  cursor += 2;

  bool negative = false;
  if (At(token, cursor) == L'+' || At(token, cursor) == L'-') {
    negative = token[cursor] == L'-';
    ++cursor;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  while (IsDigit(At(token, cursor))) {
    const std::uint64_t digit = static_cast<std::uint64_t>(token[cursor] - L'0');
    if (value > (kMaxU64 - digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
    ++cursor;
  }
  // A split value counts units or seconds: a negative one has no meaning and
  // is taken as no value.
  if (negative || overflow) value = 0;
  view.splitValue = value;
  if (value == 0) return false;
  if (cursor >= token.size()) return true;

  std::uint64_t factor = 1;
  switch (Upper(At(token, cursor))) {
    case L'H':
      if (IsTimeRule(view.splitMode)) factor = 3600;
      break;
    case L'M':
      factor = IsTimeRule(view.splitMode) ? 60 : 1000;
      break;
    case L'K':
    case L'S':
      break;
    default:
      ++cursor;  // normally the ":" before the writer part
      return true;
  }
  // A unit and the separator after it.
  cursor = std::min(cursor + 2, token.size());
  if (value > kMaxU64 / factor) {
    view.splitValue = 0;
    return false;
  }
  view.splitValue = value * factor;
  return true;
}

void SessionParams::ParseWriterOption(ViewParams& view, std::wstring_view token, std::size_t& cursor) {
  const int writer = IndexOfLetter(WriterLetters, At(token, cursor));
  if (writer <= 0) return;
  view.writerType = static_cast<WriterType>(writer);
  ++cursor;
  if (At(token, cursor) != L'=') return;
  ++cursor;
  // The path is the rest of the token but a final ":A", the append flag. Every
  // other ":" belongs to the path: drive letters, and colons in Linux names.
  std::size_t end = token.size();
  if (end - cursor >= 2 && token[end - 2] == L':' && Upper(token[end - 1]) == L'A') end -= 2;
  view.path.assign(token.substr(cursor, end - cursor));
  cursor = end;
}

void SessionParams::ParseModbusOption(std::wstring_view token, std::size_t cursor) {
  // The cursor stands on the "M" after the view letter's ":".
  if (At(token, cursor + 1) != L'=') return;
  ReadModbusSetting(token, cursor + 2, modbusMode, modbusSlave);
}

void SessionParams::ApplyFlagToken(std::wstring_view token) {
  std::size_t cursor = 0;
  while (cursor < token.size()) {
    const wchar_t c = token[cursor];
    if (IsDigit(c)) {
      const int bits = c - L'0';
      createClose = bits & 1;
      readWrite = (bits >> 1) & 1;
      deviceControl = (bits >> 2) & 1;
      ++cursor;
    } else if (Upper(c) == L'A') {
      autoStart = At(token, cursor + 1) == L'-' ? 0 : 1;
      ++cursor;
    } else if (ViewParams* view = ViewForLetter(c)) {
      view->enabled = 1;
      ++cursor;
    } else if (c == L':') {
      if (Upper(At(token, cursor + 1)) == L'M' && At(token, cursor + 2) == L'=') {
        cursor = ReadModbusSetting(token, cursor + 3, modbusMode, modbusSlave);
      } else {
        cursor = std::min(cursor + 2, token.size());
      }
    } else {
      ++cursor;
    }
  }
}
