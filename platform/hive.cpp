// The hive tree and its text form.
//
// Text form (a registry export file, in UTF-8 without a byte-order mark):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Norvane\Kestrova]
//   "CountLine"=dword:ffffffff            REG_DWORD of 4 bytes
//   "sdAfterStr"="#0D"                    REG_SZ whose byte count is even
//   @="..."                               the key's unnamed (default) value
//   "Raw"=hex:01,02,03                    REG_BINARY
//   "Path"=hex(2):25,00,...               any other type T (hexadecimal) or size:
//                                         hex(T): and the data bytes
//
// Long byte lists go on over several lines: a line that ends in "," and "\"
// continues on the next, whose leading blanks are skipped. Every key is listed,
// parents before children; blank lines and lines that start with ";" are ignored.
//
// A quoted string stands for its UTF-16 units exactly: no terminator is implied,
// a terminating NUL that is stored shows as \0. Value names and string data use
// these escapes; every other character stands for itself, in UTF-8:
//
//   \\  backslash          \"  quotation mark
//   \0  NUL (U+0000)       \t  tab     \n  line feed     \r  carriage return
//   \xHHHH  the UTF-16 unit HHHH (exactly four hexadecimal digits), written for
//           the other control characters (U+0001-U+001F, U+007F-U+009F) and for
//           an unpaired surrogate
//
// Key names cannot hold a backslash, a control character or an unpaired
// surrogate, so key paths need no escapes.
#include "platform/hive.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "platform/text.h"

namespace hive {
namespace {

// Every text form must begin with this line; Run compares it after trimming trailing blanks and
// carriage returns, so a CRLF file is accepted too.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// AppendBytes breaks a byte list after the first comma that leaves the current line longer than
// this many characters, counting the name, "hex:" and the two-blank indent of continuation lines.
constexpr std::size_t kWrapColumn = 76;

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// Tab, line feed and carriage return fall in this range too; AppendQuoted gives those their own
// escapes before this test is reached.
bool IsControl(char32_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }

// Created once on first use. If "C.UTF-8" is not available, this yields null and FoldUnit
// upper-cases ASCII only.
locale_t FoldLocale() {
  // Upper-casing must not follow the process's own locale, which the program
  // sets to "C": names that differ only in case must stay one name everywhere.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Upper-cases one UTF-16 unit. ASCII takes a fixed path that needs no locale, so 'k' always
// becomes 'K' even when FoldLocale returns null.
char16_t FoldUnit(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 'a' + 'A') : u;
  // A lone surrogate has no case, and folding the units of a pair one by one would be meaningless,
  // so both halves stay as they are.
  if (IsHigh(u) || IsLow(u)) return u;
  locale_t l = FoldLocale();
  if (!l) return u;
  wint_t up = towupper_l(static_cast<wint_t>(u), l);
  // Only a mapping that stays within one unit keeps name lengths as they are.
  return (up <= 0xFFFF && !IsHigh(up) && !IsLow(up)) ? static_cast<char16_t>(up) : u;
}

// Writes the low `digits` nibbles of v, most significant first, in lower case; for example v=0x2A
// with 4 digits gives "002a".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// Writes key names and the root name as raw UTF-8 without escapes or quotes. IsValidKeyName
// already rules out backslashes, control characters and unpaired surrogates in subkey names.
void AppendPlain(std::string& out, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHigh(u) && i + 1 < units.size() && IsLow(units[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    text::AppendUtf8(out, u);
  }
}

// Writes the escaped quoted form that Quoted reads back. Each unit has exactly one spelling here;
// for example a tab is always written as \t even though Quoted also accepts a raw tab, so the
// output is canonical.
void AppendQuoted(std::string& out, std::u16string_view units) {
  out.push_back('"');
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (IsHigh(u) && i + 1 < units.size() && IsLow(units[i + 1])) {
      text::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (u == '\\') {
      out += "\\\\";
    } else if (u == '"') {
      out += "\\\"";
    } else if (u == 0) {
      out += "\\0";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (IsControl(u) || IsHigh(u) || IsLow(u)) {
      out += "\\x";
      AppendHex(out, u, 4);
    } else {
      text::AppendUtf8(out, u);
    }
  }
  out.push_back('"');
}

// Reads the bytes as little-endian UTF-16; callers pass only even sizes, so no byte is dropped.
std::u16string UnitsOf(const std::vector<std::uint8_t>& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return units;
}

void AppendBytes(std::string& out, std::size_t lineStart, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    AppendHex(out, data[i], 2);
    // No comma follows the last byte, because Bytes rejects a comma after the last byte.
    if (i + 1 == data.size()) break;
    out.push_back(',');
    // The break goes after the comma, giving the ",\" line ending that Bytes expects for a
    // continuation.
    if (out.size() - lineStart > kWrapColumn) {
      out += "\\\n  ";
      // Points at the first of the two indent blanks, so the new line's length is measured from
      // its own start.
      lineStart = out.size() - 2;
    }
  }
}

// Chooses the most specific form that reads back as the same type and bytes. A REG_SZ with an odd
// byte count falls through to hex(1):, and a REG_DWORD that is not 4 bytes falls through to
// hex(4):, so both still survive a round trip.
void AppendValue(std::string& out, const Value& v) {
  std::size_t lineStart = out.size();
  // An empty name is the key's unnamed value; ValueLine rejects "" as a name, so @ is its only
  // spelling.
  if (v.name.empty())
    out.push_back('@');
  else
    AppendQuoted(out, v.name);
  out.push_back('=');
  if (v.type == kString && v.data.size() % 2 == 0) {
    AppendQuoted(out, UnitsOf(v.data));
  } else if (v.type == kDword && v.data.size() == 4) {
    out += "dword:";
    // The top byte is shifted as unsigned, so a value of 0x80 or more never lands in the sign bit
    // of an int; bytes ff,ff,ff,ff give "ffffffff".
    AppendHex(out, v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (std::uint32_t(v.data[3]) << 24), 8);
  } else {
    if (v.type == kBinary) {
      out += "hex:";
    } else {
      out += "hex(";
      std::string type;
      AppendHex(type, v.type, 8);
      // Strips leading zeros but keeps at least one digit: type 2 gives "00000002" and then "2",
      // while type 0 finds no non-zero digit, so min picks 7 and the result is "0".
      type.erase(0, std::min(type.find_first_not_of('0'), type.size() - 1));
      out += type;
      out += "):";
    }
    AppendBytes(out, lineStart, v.data);
  }
  out.push_back('\n');
}

// `path` is the escaped-free path of `key` and serves as a shared buffer: each subkey appends
// "\name", recurses, then truncates back to `mark`. Parents are therefore always written before
// their children, which KeyLine depends on only loosely since it creates missing parents itself.
void AppendKey(std::string& out, const Key& key, std::string& path) {
  out.push_back('[');
  out += path;
  out += "]\n";
  for (const Value& v : key.Values()) AppendValue(out, v);
  // A blank line separates each key's block from the next key header; Run skips it.
  out.push_back('\n');
  for (std::size_t i = 0; i < key.SubkeyCount(); ++i) {
    const Key& sub = key.Subkey(i);
    std::size_t mark = path.size();
    path.push_back('\\');
    AppendPlain(path, sub.Name());
    AppendKey(out, sub, path);
    path.resize(mark);
  }
}

// ---- reading ----

class Parser {
 public:
  // The root name is folded once here, so KeyLine can compare the folded first path component with
  // it directly.
  Parser(std::string_view text, std::u16string_view rootName, Key& root, ParseError& error)
      : m_text(text), m_rootName(Fold(rootName)), m_root(root), m_error(error) {}

  bool Run() {
    // Emptied first, so on failure the tree holds exactly the lines read before the faulty one.
    m_root.Clear();
    // A UTF-8 byte-order mark is accepted on input, although Serialize never writes one.
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_text.remove_prefix(3);
    std::string_view line;
    if (!NextLine(line) || TrimRight(line) != kHeader) return Fail("the first line is not the header");
    while (NextLine(line)) {
      line = TrimRight(line);
      // Comment lines and blank lines are recognised only after right-trimming, so a line of
      // blanks also counts as empty.
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        if (!KeyLine(line)) return false;
      } else if (line.front() == '"' || line.front() == '@') {
        if (!ValueLine(line)) return false;
      } else {
        return Fail("neither a key nor a value");
      }
    }
    return true;
  }

 private:
  bool Fail(std::string reason) {
    m_error.line = m_line ? m_line : 1;
    m_error.reason = std::move(reason);
    return false;
  }

  bool NextLine(std::string_view& line) {
    if (m_pos >= m_text.size()) return false;
    std::size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos) end = m_text.size();
    line = m_text.substr(m_pos, end - m_pos);
    // Steps past the newline. When the text ends in '\n', m_pos then equals the size, so no empty
    // last line is produced.
    m_pos = end + 1;
    ++m_line;
    return true;
  }

  static std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }
  static std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
  }

  // One UTF-8 sequence from s at i; false on a malformed or overlong one.
  static bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // A sequence needs s[i + extra] to exist; for example, a lone 0xE2 at the end of s is
    // rejected.
    if (extra > 0 && i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    // The smallest code point each length may encode. C0 80 decodes to 0, which is below 0x80, so
    // this overlong form of NUL is refused, as are UTF-8-encoded surrogates.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[extra] || c > 0x10FFFF || IsHigh(c) || IsLow(c)) return false;
    i += extra + 1;
    return true;
  }

  // Splits a code point above 0xFFFF into a surrogate pair: 0x1F600 minus 0x10000 is 0xF600,
  // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
  static void PushUnits(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A quoted text starting at s[i] == '"'; i ends after the closing quote.
  bool Quoted(std::string_view s, std::size_t& i, std::u16string& out) {
    ++i;
    while (true) {
      if (i >= s.size()) return Fail("a quoted text does not end");
      char ch = s[i];
      if (ch == '"') {
        ++i;
        return true;
      }
      if (ch == '\\') {
        if (++i >= s.size()) return Fail("an escape does not end");
        switch (s[i++]) {
          case '\\':
            out.push_back(u'\\');
            break;
          case '"':
            out.push_back(u'"');
            break;
          case '0':
            out.push_back(u'\0');
            break;
          case 't':
            out.push_back(u'\t');
            break;
          case 'n':
            out.push_back(u'\n');
            break;
          case 'r':
            out.push_back(u'\r');
            break;
          // \x takes any unit at all, including a lone surrogate, which has no other spelling in
          // the text form.
          case 'x': {
            if (i + 4 > s.size()) return Fail("\\x needs four hexadecimal digits");
            char32_t unit = 0;
            for (int k = 0; k < 4; ++k) {
              int d = HexDigit(s[i + k]);
              if (d < 0) return Fail("\\x needs four hexadecimal digits");
              unit = (unit << 4) | static_cast<char32_t>(d);
            }
            i += 4;
            out.push_back(static_cast<char16_t>(unit));
            break;
          }
          default:
            return Fail("an unknown escape");
        }
        continue;
      }
      char32_t c;
      if (!DecodeUtf8(s, i, c)) return Fail("malformed UTF-8");
      // A raw tab is let through; every other control character must be written as an escape.
      if (IsControl(c) && c != '\t') return Fail("a control character that is not escaped");
      PushUnits(out, c);
    }
  }

  // Walks the path one component at a time from the root, reusing a subkey that already exists
  // under any case and creating missing ones. A key listed twice therefore merges into one, and
  // keeps the case of its first spelling. The last key becomes the target of the value lines that
  // follow.
  bool KeyLine(std::string_view line) {
    if (line.back() != ']' || line.size() < 2) return Fail("a key line does not end in ]");
    std::string_view path = line.substr(1, line.size() - 2);
    Key* key = nullptr;
    std::size_t depth = 0;
    while (true) {
      std::size_t cut = path.find('\\');
      std::string_view part = path.substr(0, cut);
      std::u16string name;
      for (std::size_t i = 0; i < part.size();) {
        char32_t c;
        if (!DecodeUtf8(part, i, c)) return Fail("malformed UTF-8");
        PushUnits(name, c);
      }
      if (!key) {
        // The first component names the hive and is compared without regard to case, so
        // "hkey_current_user" is accepted as well.
        if (Fold(name) != m_rootName) return Fail("a key outside this hive");
        key = &m_root;
      } else {
        if (!IsValidKeyName(name)) return Fail("an invalid key name");
        // Counts components below the root; a root-only path "[HKEY_CURRENT_USER]" has depth 0.
        if (++depth > kMaxDepth) return Fail("keys nested too deep");
        Key* sub = key->FindSubkey(name);
        key = sub ? sub : &key->AddSubkey(std::move(name));
      }
      if (cut == std::string_view::npos) break;
      path.remove_prefix(cut + 1);
    }
    m_key = key;
    return true;
  }

  bool ValueLine(std::string_view line) {
    if (!m_key) return Fail("a value before any key");
    std::size_t i = 0;
    std::u16string name;
    // "@" stores the value under the empty name, which Key treats as the unnamed value.
    if (line[0] == '@') {
      i = 1;
    } else {
      if (!Quoted(line, i, name)) return false;
      // An empty name inside quotes is refused, so the unnamed value has exactly one spelling, @.
      if (name.empty()) return Fail("an empty value name (the unnamed value is @)");
      if (name.size() > kMaxValueNameLength) return Fail("a value name too long");
    }
    if (i >= line.size() || line[i] != '=') return Fail("= expected after the value name");
    std::string_view data = line.substr(i + 1);
    std::vector<std::uint8_t> bytes;
    std::uint32_t type;
    if (!data.empty() && data[0] == '"') {
      std::size_t j = 0;
      std::u16string units;
      if (!Quoted(data, j, units)) return false;
      if (j != data.size()) return Fail("text after the closing quote");
      type = kString;
      // Stores each unit low byte first, matching UnitsOf; "A" becomes 41,00. No terminating NUL
      // is added.
      bytes.reserve(units.size() * 2);
      for (char16_t u : units) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
      }
    } else if (data.substr(0, 6) == "dword:") {
      data.remove_prefix(6);
      // Serialize always writes eight digits, but one to eight are accepted: "dword:1" stores
      // bytes 01,00,00,00.
      if (data.empty() || data.size() > 8) return Fail("dword: needs one to eight hexadecimal digits");
      std::uint32_t v = 0;
      for (char c : data) {
        int d = HexDigit(c);
        if (d < 0) return Fail("dword: needs one to eight hexadecimal digits");
        v = (v << 4) | static_cast<std::uint32_t>(d);
      }
      type = kDword;
      bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 24)};
    } else if (data.substr(0, 4) == "hex:") {
      type = kBinary;
      if (!Bytes(data.substr(4), bytes)) return false;
    } else if (data.substr(0, 4) == "hex(") {
      // `close` is an offset into data, where the type digits begin at 4: close == 4 means an
      // empty type, and close > 12 means more than eight digits. A ':' must follow the ')'.
      std::size_t close = data.find(')');
      if (close == std::string_view::npos || close == 4 || close > 12 || close + 1 >= data.size() ||
          data[close + 1] != ':')
        return Fail("hex( needs a type and ):");
      type = 0;
      for (char c : data.substr(4, close - 4)) {
        int d = HexDigit(c);
        if (d < 0) return Fail("hex( needs a hexadecimal type");
        type = (type << 4) | static_cast<std::uint32_t>(d);
      }
      if (!Bytes(data.substr(close + 2), bytes)) return false;
    } else {
      return Fail("an unknown kind of data");
    }
    // A value named again in the same key overwrites the earlier one's type and data.
    m_key->SetValue(name, type, std::move(bytes));
    return true;
  }

  // Comma-separated bytes; a trailing backslash continues on the next line.
  bool Bytes(std::string_view s, std::vector<std::uint8_t>& out) {
    // Reads one byte per pass. A lone "\" after a comma pulls in the next line, which is
    // right-trimmed here and left-trimmed at the top of the loop. Because NextLine advances
    // m_line, errors on that line report its own number.
    while (true) {
      s = TrimLeft(s);
      if (s.empty()) return true;
      if (s == "\\") {
        std::string_view next;
        if (!NextLine(next)) return Fail("the data goes on past the end of the file");
        s = TrimRight(next);
        continue;
      }
      if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) return Fail("a byte is not two hexadecimal digits");
      out.push_back(static_cast<std::uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1])));
      s.remove_prefix(2);
      if (s.empty()) return true;
      if (s[0] != ',') return Fail("bytes are separated by commas");
      s.remove_prefix(1);
      // Rejects "01," at the end of the data, the form AppendBytes never writes.
      if (TrimLeft(s).empty()) return Fail("a comma after the last byte");
    }
  }

  std::string_view m_text;
  // Offset of the next unread line in m_text.
  std::size_t m_pos = 0;
  // Number of lines read so far; it serves as the 1-based number of the current line.
  std::size_t m_line = 0;
  std::u16string m_rootName;
  Key& m_root;
  ParseError& m_error;
  // The key that value lines go into; it stays null until the first key line, so ValueLine can
  // refuse values that come before any key.
  Key* m_key = nullptr;
};

}  // namespace

// Folds unit by unit, so the result always has as many units as the name; both index maps in Key
// are keyed by this form.
std::u16string Fold(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& u : out) u = FoldUnit(u);
  return out;
}

bool IsValidKeyName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxKeyNameLength) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t u = name[i];
    if (u == u'\\' || IsControl(u)) return false;
    // A high surrogate is valid only when a low one follows it; the pair is then skipped as a
    // whole.
    if (IsHigh(u)) {
      if (i + 1 >= name.size() || !IsLow(name[i + 1])) return false;
      ++i;
    } else if (IsLow(u)) {
      return false;
    }
  }
  return true;
}

Key::~Key() = default;

const Value* Key::FindValue(std::u16string_view name) const {
  auto it = m_valueIndex.find(Fold(name));
  return it == m_valueIndex.end() ? nullptr : &m_values[it->second];
}

// Looks the name up folded. An existing value is updated in place, so it keeps its position and
// its original spelling; a new one is appended and indexed by its folded name.
void Key::SetValue(std::u16string_view name, std::uint32_t type, std::vector<std::uint8_t> data) {
  std::u16string folded = Fold(name);
  auto it = m_valueIndex.find(folded);
  if (it != m_valueIndex.end()) {
    m_values[it->second].type = type;
    m_values[it->second].data = std::move(data);
    return;
  }
  m_valueIndex.emplace(std::move(folded), m_values.size());
  m_values.push_back(Value{std::u16string(name), type, std::move(data)});
}

bool Key::DeleteValue(std::u16string_view name) {
  auto it = m_valueIndex.find(Fold(name));
  if (it == m_valueIndex.end()) return false;
  std::size_t index = it->second;
  m_valueIndex.erase(it);
  m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
  // Erasing shifts every later value down by one, so their stored indices must shrink too; for
  // values A, B, C, deleting B moves C's index from 2 to 1.
  for (auto& entry : m_valueIndex)
    if (entry.second > index) --entry.second;
  return true;
}

Key* Key::FindSubkey(std::u16string_view name) {
  auto it = m_subkeyIndex.find(Fold(name));
  return it == m_subkeyIndex.end() ? nullptr : m_subkeys[it->second].get();
}

// Delegates to the non-const overload, which only looks up and does not modify the key.
const Key* Key::FindSubkey(std::u16string_view name) const { return const_cast<Key*>(this)->FindSubkey(name); }

Key& Key::AddSubkey(std::u16string name) {
  // emplace leaves an existing entry untouched, which is why AddSubkey needs a name that is not
  // present yet.
  m_subkeyIndex.emplace(Fold(name), m_subkeys.size());
  m_subkeys.push_back(std::make_unique<Key>(std::move(name)));
  return *m_subkeys.back();
}

bool Key::DeleteSubkey(std::u16string_view name) {
  auto it = m_subkeyIndex.find(Fold(name));
  if (it == m_subkeyIndex.end()) return false;
  std::size_t index = it->second;
  m_subkeyIndex.erase(it);
  m_subkeys.erase(m_subkeys.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& entry : m_subkeyIndex)
    if (entry.second > index) --entry.second;
  return true;
}

// The key's own name is kept; only its contents go.
void Key::Clear() {
  m_values.clear();
  m_valueIndex.clear();
  m_subkeys.clear();
  m_subkeyIndex.clear();
}

bool Parse(std::string_view text, std::u16string_view rootName, Key& root, ParseError& error) {
  return Parser(text, rootName, root, error).Run();
}

std::string Serialize(const Key& root, std::u16string_view rootName) {
  std::string out(kHeader);
  out += "\n\n";
  std::string path;
  // The root line uses the caller's spelling of the root name, while Parse accepts that name in
  // any case.
  AppendPlain(path, rootName);
  AppendKey(out, root, path);
  return out;
}

}  // namespace hive
