// The ANSI code page and its conversions. Every writer and every character column
// converts through here, often a few characters at a time, so UTF-8 and single-byte
// sets convert through tables built once; other sets go through iconv.
#include "platform/ansi_codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <strings.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace ansi {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr char kUnknown = '?';
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

enum class Kind { Utf8, SingleByte, MultiByte };

struct CodePageData {
  std::string name;
  Kind kind = Kind::Utf8;
  // Single-byte sets: what each byte means (U+FFFD when nothing) and the way back.
  std::array<wchar_t, 256> decode{};
  std::array<std::int16_t, 128> encodeAscii{};  // -1 when the set has no such byte
  std::unordered_map<wchar_t, std::uint8_t> encodeOther;
};

struct IconvHandle {
  iconv_t cd = kNoIconv;
  IconvHandle() = default;
  IconvHandle(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() {
    if (cd != kNoIconv) iconv_close(cd);
  }
  bool Valid() const { return cd != kNoIconv; }
  void Reset() { iconv(cd, nullptr, nullptr, nullptr, nullptr); }
};

std::shared_ptr<const CodePageData> MakeUtf8() {
  auto data = std::make_shared<CodePageData>();
  data->name = "UTF-8";
  data->kind = Kind::Utf8;
  return data;
}

bool IsUtf8Name(const std::string& name) {
  return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// Learns whether the set is single-byte by converting each byte alone: a byte
// that only starts a character, or a set that needs shift states, is not.
std::shared_ptr<const CodePageData> MakeCodePage(const std::string& name) {
  if (IsUtf8Name(name)) return MakeUtf8();
  IconvHandle toWide("WCHAR_T", name.c_str());
  IconvHandle fromWide(name.c_str(), "WCHAR_T");
  if (!toWide.Valid() || !fromWide.Valid()) return nullptr;
  auto data = std::make_shared<CodePageData>();
  data->name = name;
  data->kind = Kind::SingleByte;
  data->encodeAscii.fill(-1);
  for (int b = 0; b < 256; ++b) {
    toWide.Reset();
    char in = static_cast<char>(b);
    wchar_t out[4];
    char* inp = &in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    size_t r = iconv(toWide.cd, &inp, &inLeft, &outp, &outLeft);
    size_t produced = (sizeof out - outLeft) / sizeof(wchar_t);
    if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
      data->decode[b] = kReplacement;
      continue;
    }
    if (r == static_cast<size_t>(-1) || produced != 1) {
      data->kind = Kind::MultiByte;
      return data;
    }
    data->decode[b] = out[0];
  }
  for (int b = 255; b >= 0; --b) {
    wchar_t c = data->decode[b];
    if (c == kReplacement) continue;
    if (static_cast<std::uint32_t>(c) < 128) {
      data->encodeAscii[c] = static_cast<std::int16_t>(b);
    } else {
      data->encodeOther[c] = static_cast<std::uint8_t>(b);
    }
  }
  return data;
}

std::mutex g_lock;
std::shared_ptr<const CodePageData> g_current = MakeUtf8();
std::atomic<unsigned> g_generation{1};

// Each thread keeps the code page it last used, and its own iconv state for the
// sets that need one, until the code page changes.
struct ThreadState {
  unsigned generation = 0;
  bool asciiInPlace = false;
  std::shared_ptr<const CodePageData> data;
  std::unique_ptr<IconvHandle> toAnsi;
  std::unique_ptr<IconvHandle> fromAnsi;
};

ThreadState& Current() {
  thread_local ThreadState state;
  unsigned generation = g_generation.load(std::memory_order_acquire);
  if (state.generation != generation) {
    std::lock_guard<std::mutex> lock(g_lock);
    state.data = g_current;
    state.generation = g_generation.load(std::memory_order_relaxed);
    state.asciiInPlace = state.data->kind == Kind::Utf8;
    if (state.data->kind == Kind::SingleByte) {
      state.asciiInPlace = true;
      for (int c = 0; c < 128; ++c) {
        if (state.data->encodeAscii[c] != c) state.asciiInPlace = false;
      }
    }
    state.toAnsi.reset();
    state.fromAnsi.reset();
    if (state.data->kind == Kind::MultiByte) {
      state.toAnsi = std::make_unique<IconvHandle>(state.data->name.c_str(), "WCHAR_T");
      state.fromAnsi = std::make_unique<IconvHandle>("WCHAR_T", state.data->name.c_str());
    }
  }
  return state;
}

void AppendUtf8(std::string& out, std::wstring_view wide) {
  for (wchar_t w : wide) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
    auto c = static_cast<std::uint32_t>(w);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      out.push_back(kUnknown);  // a lone surrogate is no character
    } else {
      text::AppendUtf8(out, c);
    }
  }
}

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are no
// characters; each byte of them gives one U+FFFD.
std::wstring FromUtf8Bytes(const std::uint8_t* p, std::size_t n) {
  // Every byte gives at most one character: the text is written in place and
  // cut to its length at the end (a read can be megabytes long).
  std::wstring out(n, L'\0');
  wchar_t* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      *o++ = static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t c = 0;
    std::uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      *o++ = kReplacement;
      ++i;
      continue;
    }
    *o++ = static_cast<wchar_t>(c);
    i += len;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

void AppendSingleByte(std::string& out, const CodePageData& data, std::wstring_view text) {
  for (wchar_t w : text) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
    auto c = static_cast<std::uint32_t>(w);
    if (c < 128) {
      std::int16_t b = data.encodeAscii[c];
      out.push_back(b < 0 ? kUnknown : static_cast<char>(b));
      continue;
    }
    auto it = data.encodeOther.find(w);
    out.push_back(it == data.encodeOther.end() ? kUnknown : static_cast<char>(it->second));
  }
}

void AppendIconv(std::string& out, IconvHandle& cd, std::wstring_view text) {
  cd.Reset();
  auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * sizeof(wchar_t);
  char buffer[256];
  for (;;) {
    char* outp = buffer;
    size_t outLeft = sizeof buffer;
    size_t r =
        inLeft == 0 ? iconv(cd.cd, nullptr, nullptr, &outp, &outLeft) : iconv(cd.cd, &in, &inLeft, &outp, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outp - buffer));
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0 && outp == buffer) return;  // shift state flushed
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a lone wide unit: the set cannot hold this character.
    out.push_back(kUnknown);
    in += sizeof(wchar_t);
    inLeft -= sizeof(wchar_t);
  }
}

std::wstring FromIconv(IconvHandle& cd, const std::uint8_t* p, std::size_t n) {
  cd.Reset();
  std::wstring out;
  out.reserve(n);
  auto* in = const_cast<char*>(reinterpret_cast<const char*>(p));
  size_t inLeft = n;
  wchar_t buffer[128];
  while (inLeft > 0) {
    char* outp = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd.cd, &in, &inLeft, &outp, &outLeft);
    out.append(buffer, (sizeof buffer - outLeft) / sizeof(wchar_t));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    out.push_back(kReplacement);  // a sequence that is no character, or one cut short
    ++in;
    --inLeft;
    cd.Reset();
  }
  return out;
}

}  // namespace

void InitFromLocale() {
  std::string name;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr) name = codeset;
  }
  if (name.empty() || strcasecmp(name.c_str(), "ANSI_X3.4-1968") == 0 || strcasecmp(name.c_str(), "ASCII") == 0 ||
      strcasecmp(name.c_str(), "US-ASCII") == 0 || !SetCodePage(name)) {
    SetCodePage("UTF-8");
  }
}

bool SetCodePage(std::string_view name) {
  auto data = MakeCodePage(std::string(name));
  if (!data) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  g_current = std::move(data);
  g_generation.fetch_add(1, std::memory_order_release);
  return true;
}

std::string CodePage() { return Current().data->name; }

void AppendAnsi(std::string& out, std::wstring_view text) {
  ThreadState& state = Current();
  // Nearly everything a writer writes is ASCII, the same bytes in every set we
  // take (UTF-8 and the single-byte sets that keep ASCII in place).
  if (state.data->kind != Kind::MultiByte && state.asciiInPlace) {
    const std::size_t old = out.size();
    out.resize(old + text.size());
    char* p = out.data() + old;
    std::size_t i = 0;
    while (i < text.size() && static_cast<std::uint32_t>(text[i]) < 0x80) {
      p[i] = static_cast<char>(text[i]);
      ++i;
    }
    out.resize(old + i);
    if (i == text.size()) return;
    text.remove_prefix(i);
  }
  switch (state.data->kind) {
    case Kind::Utf8:
      AppendUtf8(out, text);
      break;
    case Kind::SingleByte:
      AppendSingleByte(out, *state.data, text);
      break;
    case Kind::MultiByte:
      AppendIconv(out, *state.toAnsi, text);
      break;
  }
}

std::string ToAnsi(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  AppendAnsi(out, text);
  return out;
}

std::wstring FromAnsi(const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (length == 0) return {};
  ThreadState& state = Current();
  switch (state.data->kind) {
    case Kind::Utf8:
      return FromUtf8Bytes(p, length);
    case Kind::SingleByte: {
      std::wstring out(length, L'\0');
      for (std::size_t i = 0; i < length; ++i) out[i] = state.data->decode[p[i]];
      return out;
    }
    case Kind::MultiByte:
      break;
  }
  return FromIconv(*state.fromAnsi, p, length);
}

}  // namespace ansi
