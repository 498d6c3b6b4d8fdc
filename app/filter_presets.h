// Filter presets: whole display filters kept under a name. Three are built in
// ("Empty", "Default", "Full"); the user's own are binary values of the
// "Filters" key under the program's base key, one per preset, named after it.
//
// A stored preset (the value's data), little-endian, no header, no padding:
//
//   offset  size      field
//        0   134      type flags: requests of kinds 0-66, then their completions (1 = shown)
//      134   256      Modbus flags: requests by function code, then responses (1 = shown)
//      390     2      u16 port mode: 0 show only the listed ports, 1 hide them
//      392   repeated one entry per port, in the port set's order: u64 count of
//                     UTF-16 units, then that many units of the name, no terminator
//
// A preset with no ports ends after the port mode. Reading keeps what a value
// holds and never looks past its end: a value shorter than the type flags is
// no preset; a shorter Modbus part loads the flags it has; a port mode other
// than 0 or 1 reads as 0; the entries stop at the first whose count runs past
// the end, and an entry that names no port, or names one with ";" or NUL (the
// port list could not show it), is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter_set.h"
#include "platform/hive.h"

constexpr std::size_t kPresetTypeFlagsOffset = 0;
constexpr std::size_t kPresetModbusFlagsOffset = kPresetTypeFlagsOffset + kTypeFlagCount;
constexpr std::size_t kPresetPortModeOffset = kPresetModbusFlagsOffset + kModbusFlagCount;
constexpr std::size_t kPresetPortsOffset = kPresetPortModeOffset + 2;
static_assert(kPresetModbusFlagsOffset == 134);
static_assert(kPresetPortModeOffset == 390);
static_assert(kPresetPortsOffset == 392);

// The preset of a filter: its flag tables, its port mode and its ports.
std::vector<std::uint8_t> EncodeFilterPreset(const FilterSet& filter);

// Loads a stored preset into `filter`, as far as the value holds it (above).
// False, and `filter` untouched, for a value shorter than the type flags.
bool DecodeFilterPreset(std::span<const std::uint8_t> value, FilterSet& filter);

enum class BuiltinPreset { Empty, Default, Full };
inline constexpr const wchar_t* kBuiltinPresetNames[] = {L"Empty", L"Default", L"Full"};

// The built-in preset of that name in any letter case.
std::optional<BuiltinPreset> FindBuiltinPreset(std::wstring_view name);
// Sets both flag tables as the preset says, port mode 0 and no ports.
void ApplyBuiltinPreset(BuiltinPreset preset, FilterSet& filter);

// Preset names compare as the registry compares value names: ignoring case.
bool SamePresetName(std::wstring_view a, std::wstring_view b);
// The order of the preset list: ignoring case, then by the names' units.
bool PresetNameLess(std::wstring_view a, std::wstring_view b);

// The longest name a preset may have, in UTF-16 units: the registry keeps no
// longer value name, and a listing sized for that limit would stop at one.
constexpr std::size_t kMaxPresetNameUnits = hive::kMaxValueNameLength;
// A name a preset can be stored under: not empty, not too long, no NUL.
bool IsStorablePresetName(std::wstring_view name);

// The port filter of a ports text: upper case, split at ";", each name trimmed
// of white space; empty names are dropped. `text` becomes its upper-case form.
PortSet ParsePortsText(std::wstring& text);

// The user's presets under the "Filters" key (created when missing). Every
// registry failure is swallowed: no names, no value, nothing stored or deleted.
namespace filter_presets {

std::vector<std::wstring> StoredNames();                                  // in enumeration order
std::optional<std::vector<std::uint8_t>> Read(const std::wstring& name);  // binary values only
bool Write(const std::wstring& name, const std::vector<std::uint8_t>& value);
bool Delete(const std::wstring& name);

}  // namespace filter_presets
