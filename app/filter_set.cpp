// The session's display filter: flag lookups by request kind and Modbus
// function, and the port filter.
#include "app/filter_set.h"

#include <algorithm>

#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace {

using kvproto::kMajorDeviceControl;
constexpr std::uint32_t kLastMajor = kvproto::kMajorLast;
constexpr std::uint32_t kLastSerialFunction = kvproto::kSerialFunctionCount;
// Kinds 0-27 are the majors, then one kind per serial function.
static_assert(kRequestKindCount == kLastMajor + 1 + kLastSerialFunction);

// The UTF-16 unit order of one character: surrogate pairs (characters above
// U+FFFF) come before U+E000-U+FFFF, unlike in code point order.
std::uint32_t Utf16SortKey(wchar_t c) {
  // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
  const auto v = static_cast<std::uint32_t>(c);
  if (v >= 0x10000) return 0xD800 + ((v - 0x10000) >> 10);  // its high surrogate
  return v;
}

}  // namespace

std::optional<int> GetRequestKind(std::uint32_t majorFunction, std::uint32_t ioControlCode) {
  if (majorFunction == kMajorDeviceControl) {
    const std::uint32_t function = (ioControlCode >> 2) & 0xFF;
    if (function < 1 || function > kLastSerialFunction) return std::nullopt;
    return static_cast<int>(kLastMajor + function);
  }
  if (majorFunction > kLastMajor) return std::nullopt;
  return static_cast<int>(majorFunction);
}

std::wstring ToUpperPortName(std::wstring_view port) {
  std::wstring upper(port);
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return upper;
}

bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const std::uint32_t ka = Utf16SortKey(a[i]);
    const std::uint32_t kb = Utf16SortKey(b[i]);
    if (ka != kb) return ka < kb;
    // Two characters with the same high surrogate: their low surrogates decide,
    // and those follow code point order.
    return static_cast<std::uint32_t>(a[i]) < static_cast<std::uint32_t>(b[i]);
  }
  return a.size() < b.size();
}

FilterSet::FilterSet() {
  typeFlags.fill(1);
  modbusFlags.fill(1);
}

const std::uint8_t* FilterSet::GetTypeFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode,
                                           bool completed) const {
  const std::optional<int> kind = GetRequestKind(majorFunction, ioControlCode);
  if (!kind) return nullptr;
  return &typeFlags[static_cast<std::size_t>(*kind) + (completed ? static_cast<std::size_t>(kRequestKindCount) : 0)];
}

std::uint8_t* FilterSet::GetTypeFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed) {
  return const_cast<std::uint8_t*>(
      static_cast<const FilterSet&>(*this).GetTypeFlag(majorFunction, ioControlCode, completed));
}

std::uint8_t* FilterSet::GetModbusFlag(std::uint8_t functionCode, bool response) {
  if (functionCode >= kModbusFunctionCount) return nullptr;
  return &modbusFlags[functionCode + (response ? kModbusFunctionCount : 0)];
}

std::span<std::uint8_t> FilterSet::GetTable(const std::uint8_t* flag) {
  const auto holds = [flag](const auto& table) {
    // Compared as addresses, so a pointer into another object is never "inside".
    const auto p = reinterpret_cast<std::uintptr_t>(flag);
    const auto first = reinterpret_cast<std::uintptr_t>(table.data());
    return p >= first && p < first + table.size();
  };
  if (flag == nullptr) return {};
  if (holds(typeFlags)) return typeFlags;
  if (holds(modbusFlags)) return modbusFlags;
  return {};
}

bool FilterSet::PassesPort(std::wstring_view port) const {
  if (ports.empty()) return true;
  const bool listed = ports.count(ToUpperPortName(port)) != 0;
  switch (portMode) {
    case 0:
      return listed;
    case 1:
      return !listed;
    default:
      return false;
  }
}
