// Filter presets: the stored form, the built-in presets and the "Filters" key.
#include "app/filter_presets.h"

#include <algorithm>
#include <initializer_list>

#include "app/port_enum.h"
#include "app/registry_helper.h"
#include "platform/text.h"

namespace {

// Every preset call opens this key under the current user afresh; the registry wrapper reports any
// failure by throwing.
constexpr const wchar_t* kFiltersKey = L"Software\\Norvane\\Kestrova\\Filters";

// The "Default" preset: request kinds shown going down and coming up, and
// Modbus function codes shown as requests and as responses.
constexpr std::initializer_list<int> kDefaultRequests = {14, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38,
                                                         39, 40, 41, 42, 44, 46, 50, 52, 55, 65};
// Completions index the type flags after all request kinds, so completion kind k sets typeFlags[k
// + kRequestKindCount].
constexpr std::initializer_list<int> kDefaultCompletions = {0,  2,  3,  4,  14, 16, 18, 35, 43, 45, 47, 48,
                                                            49, 51, 53, 54, 56, 57, 59, 60, 61, 62, 64};
// Modbus request codes index the flags directly; response codes are offset by
// kModbusFunctionCount, so response 3 sets modbusFlags[3 + kModbusFunctionCount].
constexpr std::initializer_list<int> kDefaultModbusRequests = {1, 2, 3, 4, 15, 16, 23, 24, 43};
constexpr std::initializer_list<int> kDefaultModbusResponses = {1,  2,  3,  4,  5,  6,  7,  8,  11, 12,
                                                                15, 16, 17, 20, 21, 22, 23, 24, 43};

// Little-endian, low byte first: 0x0102 is stored as 02 01.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Byte i holds bits 8i to 8i+7, so the low byte is written first.
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the eight bytes back from p[7] down to p[0], so p[0] ends up as the low byte; the caller
// must guarantee eight readable bytes.
std::uint64_t GetU64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The view has length 2 so the NUL is a real search character; a plain literal would end before
// it.
bool ShowsInPortList(const std::wstring& name) {
  return !name.empty() && name.find_first_of(std::wstring_view(L";\0", 2)) == std::wstring::npos;
}

// All-white text gives an empty name. Otherwise, for " COM3 " first is 1 and last is 4, giving a
// length of 4.
std::wstring Trimmed(const std::wstring& text) {
  constexpr const wchar_t* kSpace = L" \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Folding the UTF-16 form makes names compare regardless of case, as the registry compares value
// names.
std::u16string Folded(std::wstring_view name) { return hive::Fold(text::ToUtf16(name)); }

}  // namespace

// Port lengths are counted in UTF-16 units, not wchar_t, so the stored form is the same whatever
// the width of wchar_t.
std::vector<std::uint8_t> EncodeFilterPreset(const FilterSet& filter) {
  std::vector<std::uint8_t> out(filter.typeFlags.begin(), filter.typeFlags.end());
  out.insert(out.end(), filter.modbusFlags.begin(), filter.modbusFlags.end());
  PutU16(out, static_cast<std::uint16_t>(filter.portMode));
  for (const std::wstring& port : filter.ports) {
    const std::u16string units = text::ToUtf16(port);
    PutU64(out, units.size());
    for (char16_t unit : units) PutU16(out, unit);
  }
  return out;
}

bool DecodeFilterPreset(std::span<const std::uint8_t> value, FilterSet& filter) {
  // Returning here, before any copy, leaves `filter` untouched.
  if (value.size() < kPresetModbusFlagsOffset) return false;
  std::copy_n(value.begin(), kTypeFlagCount, filter.typeFlags.begin());
  // A 200-byte value copies 66 Modbus flags; the flags beyond keep their previous values.
  const std::size_t modbus = std::min<std::size_t>(value.size() - kPresetModbusFlagsOffset, kModbusFlagCount);
  std::copy_n(value.begin() + kPresetModbusFlagsOffset, modbus, filter.modbusFlags.begin());
  filter.portMode = 0;
  filter.ports.clear();
  // The port mode and ports are already reset, so a value that ends inside the Modbus flags or the
  // mode leaves mode 0 and no ports.
  if (value.size() < kPresetPortsOffset) return true;
  const unsigned mode = value[kPresetPortModeOffset] | value[kPresetPortModeOffset + 1] << 8;
  // Any other mode would hide every record of every port.
  filter.portMode = mode == 1 ? 1 : 0;
  std::size_t at = kPresetPortsOffset;
  // A tail shorter than one count, fewer than 8 bytes, is ignored.
  while (value.size() - at >= 8) {
    const std::uint64_t count = GetU64(&value[at]);
    at += 8;
    // Counted against the bytes left, so a lying count allocates nothing.
    if (count > (value.size() - at) / 2) break;
    std::u16string units(static_cast<std::size_t>(count), u'\0');
    for (char16_t& unit : units) {
      unit = static_cast<char16_t>(value[at] | value[at + 1] << 8);
      at += 2;
    }
    std::wstring name = text::FromUtf16(units);
    // Empty names and names holding ";" or NUL are skipped, but decoding goes on with the next
    // entry.
    if (ShowsInPortList(name)) filter.ports.insert(std::move(name));
  }
  return true;
}

std::optional<BuiltinPreset> FindBuiltinPreset(std::wstring_view name) {
  // The enum order matches the index of each name in kBuiltinPresetNames.
  for (BuiltinPreset preset : {BuiltinPreset::Empty, BuiltinPreset::Default, BuiltinPreset::Full}) {
    if (SamePresetName(name, kBuiltinPresetNames[static_cast<int>(preset)])) return preset;
  }
  return std::nullopt;
}

void ApplyBuiltinPreset(BuiltinPreset preset, FilterSet& filter) {
  // Only Full starts with every flag shown; Empty and Default start with all hidden, and Default
  // then turns on its listed entries.
  const std::uint8_t all = preset == BuiltinPreset::Full ? 1 : 0;
  filter.typeFlags.fill(all);
  filter.modbusFlags.fill(all);
  if (preset == BuiltinPreset::Default) {
    for (int kind : kDefaultRequests) filter.typeFlags[kind] = 1;
    for (int kind : kDefaultCompletions) filter.typeFlags[kind + kRequestKindCount] = 1;
    for (int code : kDefaultModbusRequests) filter.modbusFlags[code] = 1;
    for (int code : kDefaultModbusResponses) filter.modbusFlags[code + kModbusFunctionCount] = 1;
  }
  filter.portMode = 0;
  filter.ports.clear();
}

bool SamePresetName(std::wstring_view a, std::wstring_view b) { return Folded(a) == Folded(b); }

// Names equal apart from case fall back to their raw units, so "a" and "A" still get a fixed
// order.
bool PresetNameLess(std::wstring_view a, std::wstring_view b) {
  const std::u16string fa = Folded(a);
  const std::u16string fb = Folded(b);
  if (fa != fb) return fa < fb;
  return text::ToUtf16(a) < text::ToUtf16(b);
}

bool IsStorablePresetName(std::wstring_view name) {
  // The length is measured in UTF-16 units, so a character outside the basic plane counts as two.
  return !name.empty() && name.find(L'\0') == std::wstring_view::npos && text::Utf16Length(name) <= kMaxPresetNameUnits;
}

PortSet ParsePortsText(std::wstring& text) {
  // The text is upper-cased before splitting, and the caller gets back that upper-case form.
  text = ToUpperPortName(text);
  PortSet split;
  SplitPortList(text, split);
  PortSet ports;
  for (const std::wstring& name : split) {
    std::wstring trimmed = Trimmed(name);
    if (ShowsInPortList(trimmed)) ports.insert(std::move(trimmed));
  }
  return ports;
}

namespace filter_presets {

std::vector<std::wstring> StoredNames() {
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kFiltersKey);
    return key.GetValueNames();
  } catch (const CRegistryException&) {
    return {};
  }
}

std::optional<std::vector<std::uint8_t>> Read(const std::wstring& name) {
  // An empty name would be the key's default value.
  if (!IsStorablePresetName(name)) return std::nullopt;
  try {
    // The registry finds the value whatever the case of the name.
    CRegistry key(win::HKEY_CURRENT_USER, kFiltersKey);
    return key.GetBinary(name);
  } catch (const CRegistryException&) {
    return std::nullopt;
  }
}

bool Write(const std::wstring& name, const std::vector<std::uint8_t>& value) {
  if (!IsStorablePresetName(name)) return false;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kFiltersKey);
    // A value of the same name is overwritten.
    key.SetBinary(name, value.data(), value.size());
    return true;
  } catch (const CRegistryException&) {
    return false;
  }
}

bool Delete(const std::wstring& name) {
  if (!IsStorablePresetName(name)) return false;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kFiltersKey);
    key.DeleteValue(name);
    return true;
  } catch (const CRegistryException&) {
    return false;
  }
}

}  // namespace filter_presets
