// Loading and saving the settings record under the user's key, and the texts of
// times that the views show.
#include "app/settings.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <unordered_set>

#include "app/registry_helper.h"
#include "platform/hive.h"
#include "platform/text.h"

namespace {

const wchar_t* const kBaseKey = L"Software\\Norvane\\Kestrova";
const wchar_t* const kAliasesKey = L"Software\\Norvane\\Kestrova\\Aliases";

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
constexpr std::uint64_t kUnitsPerSecond = 10000000ULL;
constexpr std::uint64_t kUnitsPerMillisecond = 10000ULL;

std::u16string Folded(const std::wstring& name) { return hive::Fold(text::ToUtf16(name)); }

// The table's values for every stored field, CountNumber and DataFormat included.
AppSettings LoadDefaults() {
  AppSettings defaults;
  defaults.CountNumber = AppSettings::kDefaultCountNumber;
  defaults.DataFormat = AppSettings::kDefaultDataFormat;
  return defaults;
}

void KeepDefaultsOfStoredFields(AppSettings& s, const AppSettings& d) {
  const std::uint32_t lineSeparator = s.clLineSeparator;
  const std::uint32_t modbusSeparator = s.clModbusSeparator;
  s = d;
  s.clLineSeparator = lineSeparator;
  s.clModbusSeparator = modbusSeparator;
}

// How a stored DWORD reads as its field: the value itself, or, when it lies
// outside what the field can hold, the field's default or the nearest value it
// can. `fallback` is the default as a DWORD. A value of another type reads as
// the default before any rule sees it.
using Reading = std::uint32_t (*)(std::uint32_t stored, std::uint32_t fallback);

std::uint32_t AsStored(std::uint32_t stored, std::uint32_t /*fallback*/) { return stored; }
std::uint32_t AsFlag(std::uint32_t stored, std::uint32_t /*fallback*/) { return stored != 0 ? 1 : 0; }
// Values a view would divide by, size a line with or loop over must make sense;
// a time format the views do not know would blank every time stamp, and an
// escape mode the send terminal does not know would send nothing at all.
std::uint32_t Radix(std::uint32_t stored, std::uint32_t fallback) {
  return stored == 2 || stored == 8 || stored == 10 || stored == 16 ? stored : fallback;
}
// A row longer than the dump makes reads as the longest it makes: what the
// preferences show is the length in effect.
std::uint32_t RowLength(std::uint32_t stored, std::uint32_t fallback) {
  return stored < 1 ? fallback : std::min(stored, AppSettings::kMaxCountNumber);
}
std::uint32_t HistoryLength(std::uint32_t stored, std::uint32_t fallback) {
  return stored >= 1 && stored <= 1000 ? stored : fallback;
}
std::uint32_t NotNegative(std::uint32_t stored, std::uint32_t fallback) {
  return static_cast<std::int32_t>(stored) >= 0 ? stored : fallback;
}
std::uint32_t TimeFormat(std::uint32_t stored, std::uint32_t fallback) { return stored <= 3 ? stored : fallback; }
std::uint32_t EscapeMode(std::uint32_t stored, std::uint32_t fallback) { return stored <= 2 ? stored : fallback; }
std::uint32_t ModbusFraming(std::uint32_t stored, std::uint32_t fallback) {
  return stored == 1 || stored == 2 ? stored : fallback;
}

// A field as its DWORD: a flag as 0 or 1, a signed number as its two's
// complement (DataMergeTimeout by its low 32 bits), and back; a DWORD read into
// a 64-bit field is a signed 32-bit number.
std::uint32_t ToDword(bool value) { return value ? 1 : 0; }
std::uint32_t ToDword(std::uint32_t value) { return value; }
std::uint32_t ToDword(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t ToDword(std::int64_t value) { return static_cast<std::uint32_t>(value); }
void FromDword(std::uint32_t value, bool& field) { field = value != 0; }
void FromDword(std::uint32_t value, std::uint32_t& field) { field = value; }
void FromDword(std::uint32_t value, std::int32_t& field) { field = static_cast<std::int32_t>(value); }
void FromDword(std::uint32_t value, std::int64_t& field) { field = static_cast<std::int32_t>(value); }

template <typename T>
void ReadDword(const CRegistry& reg, const wchar_t* name, T& field, T fallback, Reading reading) {
  const std::uint32_t defaultValue = ToDword(fallback);
  FromDword(reading(reg.GetUIntOr(name, defaultValue), defaultValue), field);
}

// A stored value that already reads as the field is left as it stands: one
// out of range, which reads as a default or a bound, is the user's to change,
// not rewritten because another preference was saved. Any other field is
// written. Throws CRegistryException when the write fails.
template <typename T>
void WriteDword(CRegistry& reg, const wchar_t* name, T value, T fallback, Reading reading) {
  const std::uint32_t dword = ToDword(value);
  const std::uint32_t defaultValue = ToDword(fallback);
  if (reg.ValueExists(name) && reading(reg.GetUIntOr(name, defaultValue), defaultValue) == dword) return;
  reg.SetUInt(name, dword);
}

std::wstring ReadString(const CRegistry& reg, const wchar_t* name, const std::wstring& fallback) {
  try {
    return reg.GetString(name);
  } catch (const CRegistryException&) {
    return fallback;
  }
}

void WriteString(CRegistry& reg, const wchar_t* name, const std::wstring& value, const std::wstring& fallback) {
  if (reg.ValueExists(name) && ReadString(reg, name, fallback) == value) return;
  reg.SetString(name, value);
}

// Writes the aliases so that a failure at any point loses none of them: the new
// list goes in first, and only then do stale names go. Names are compared as the
// registry compares them, without regard to case.
// Throws CRegistryException when a step fails.
void RewriteAliases(CRegistry& reg, const std::vector<AliasEntry>& aliases) {
  // An entry the key already holds as it is needs no write: a list that did
  // not change is not rewritten (nor refused, in a hive that may not be written).
  const std::vector<std::wstring> stored = reg.GetValueNames();
  for (const AliasEntry& entry : aliases) {
    bool held = false;
    if (std::find(stored.begin(), stored.end(), entry.key) != stored.end()) {
      try {
        held = reg.GetString(entry.key) == entry.command;
      } catch (const CRegistryException&) {}
    }
    if (!held) reg.SetString(entry.key, entry.command);
  }

  std::vector<std::u16string> wanted;  // the list's names, once each, in list order
  std::unordered_set<std::u16string> keep;
  for (const AliasEntry& entry : aliases) {
    std::u16string folded = Folded(entry.key);
    if (keep.insert(folded).second) wanted.push_back(std::move(folded));
  }
  for (const std::wstring& name : reg.GetValueNames())
    if (!keep.count(Folded(name))) reg.DeleteValue(name);

  // A value keeps its place when it is written again, so an entry that moved in
  // the list (removed and added again) must move in the key too, or the next
  // Load would see another order. Only the entries from the first one out of
  // place are moved, each to the end.
  std::vector<std::wstring> names = reg.GetValueNames();
  std::size_t inPlace = 0;
  while (inPlace < names.size() && inPlace < wanted.size() && Folded(names[inPlace]) == wanted[inPlace]) ++inPlace;
  if (inPlace == wanted.size()) return;
  for (std::size_t i = inPlace; i < wanted.size(); ++i) {
    // The last entry of the list with this name is the one the key holds.
    const AliasEntry* entry = nullptr;
    for (const AliasEntry& e : aliases)
      if (Folded(e.key) == wanted[i]) entry = &e;
    reg.DeleteValue(entry->key);
    reg.SetString(entry->key, entry->command);
  }
}

}  // namespace

AliasEntry::AliasEntry(const wchar_t* k, const wchar_t* c) : key(k ? k : L""), command(c ? c : L"") {}

AliasEntry::AliasEntry(std::wstring k, std::wstring c) : key(std::move(k)), command(std::move(c)) {}

static_assert(kMaxAliasKeyLength == hive::kMaxValueNameLength);

bool SameAliasKey(const std::wstring& a, const std::wstring& b) { return Folded(a) == Folded(b); }

const AliasEntry* FindAlias(const std::vector<AliasEntry>& aliases, const std::wstring& key) {
  const std::u16string folded = Folded(key);
  for (const AliasEntry& entry : aliases)
    if (Folded(entry.key) == folded) return &entry;
  return nullptr;
}

AliasEntry* FindAlias(std::vector<AliasEntry>& aliases, const std::wstring& key) {
  return const_cast<AliasEntry*>(FindAlias(static_cast<const std::vector<AliasEntry>&>(aliases), key));
}

std::wstring CapAliasKey(std::wstring key) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::size_t width = static_cast<std::uint32_t>(key[i]) > 0xFFFF ? 2 : 1;
    if (units + width > kMaxAliasKeyLength) {
      key.resize(i);
      break;
    }
    units += width;
  }
  return key;
}

AppSettings::AppSettings() = default;

namespace {

// Calls `visit(name, field, fallback, reading)` for each DWORD setting kept
// under the base key (its stored name, its field in `s`, its default in `d`
// and how a stored value reads), and `strings` where the two strings come, in
// the order a save writes them. ModbusMode and ModbusSlave come last, only
// when `withWizard`: the new-session wizard writes those itself.
template <typename Settings, typename Visit, typename Strings>
void ForEachValue(Settings& s, const AppSettings& d, bool withWizard, Visit&& visit, Strings&& strings) {
  visit(L"clTabMj", s.clTabMj, d.clTabMj, AsStored);
  visit(L"clTabIoGet", s.clTabIoGet, d.clTabIoGet, AsStored);
  visit(L"clTabIoSet", s.clTabIoSet, d.clTabIoSet, AsStored);
  visit(L"clTabIo", s.clTabIo, d.clTabIo, AsStored);
  visit(L"clTabRead", s.clTabRead, d.clTabRead, AsStored);
  visit(L"clTabWrite", s.clTabWrite, d.clTabWrite, AsStored);
  visit(L"clDataRead", s.clDataRead, d.clDataRead, AsStored);
  visit(L"clDataWrite", s.clDataWrite, d.clDataWrite, AsStored);
  visit(L"clDataSettings", s.clDataSettings, d.clDataSettings, AsStored);
  visit(L"clDataOther", s.clDataOther, d.clDataOther, AsStored);
  visit(L"clTerminalRead", s.clTerminalRead, d.clTerminalRead, AsStored);
  visit(L"clTerminalWrite", s.clTerminalWrite, d.clTerminalWrite, AsStored);
  visit(L"clDateTime", s.clDateTime, d.clDateTime, AsStored);
  visit(L"clLineMj", s.clLineMj, d.clLineMj, AsStored);
  visit(L"clLineDc", s.clLineDc, d.clLineDc, AsStored);
  visit(L"clLineStatus", s.clLineStatus, d.clLineStatus, AsStored);
  visit(L"clLineParam", s.clLineParam, d.clLineParam, AsStored);
  visit(L"clModbusDateTime", s.clModbusDateTime, d.clModbusDateTime, AsStored);
  visit(L"clModbusHeader", s.clModbusHeader, d.clModbusHeader, AsStored);
  visit(L"clModbusStruct", s.clModbusStruct, d.clModbusStruct, AsStored);
  visit(L"clModbusDetail", s.clModbusDetail, d.clModbusDetail, AsStored);
  visit(L"clModbusChecksum", s.clModbusChecksum, d.clModbusChecksum, AsStored);
  visit(L"clModbusError", s.clModbusError, d.clModbusError, AsStored);
  for (int n = 0; n < AppSettings::kTableFieldCount; ++n)
    visit(fmt::format(L"TableField{}", n).c_str(), s.TableField[n], d.TableField[n], AsStored);
  visit(L"DateTimeFormat", s.DateTimeFormat, d.DateTimeFormat, TimeFormat);
  visit(L"DataFormat", s.DataFormat, d.DataFormat, Radix);
  visit(L"CountNumber", s.CountNumber, d.CountNumber, RowLength);
  visit(L"MixedMode", s.MixedMode, d.MixedMode, EscapeMode);
  visit(L"MaxHist", s.MaxHist, d.MaxHist, HistoryLength);
  visit(L"CountLine", s.CountLine, d.CountLine, AsStored);
  visit(L"SaveLayout", s.SaveLayout, d.SaveLayout, AsFlag);
  visit(L"SyncSelection", s.SyncSelection, d.SyncSelection, AsFlag);
  visit(L"TermShowPort", s.TermShowPort, d.TermShowPort, AsFlag);
  visit(L"sdBefore", s.sdBefore, d.sdBefore, AsFlag);
  visit(L"sdAfter", s.sdAfter, d.sdAfter, AsFlag);
  strings();
  visit(L"DataMerge", s.DataMerge, d.DataMerge, AsFlag);
  visit(L"DataMergeTimeout", s.DataMergeTimeout, d.DataMergeTimeout, NotNegative);
  visit(L"DataDumpBinary", s.DataDumpBinary, d.DataDumpBinary, AsFlag);
  visit(L"DataDumpASCII", s.DataDumpASCII, d.DataDumpASCII, AsFlag);
  visit(L"DumpPortOptions", s.DumpPortOptions, d.DumpPortOptions, AsFlag);
  if (!withWizard) return;
  visit(L"ModbusMode", s.ModbusMode, d.ModbusMode, ModbusFraming);
  visit(L"ModbusSlave", s.ModbusSlave, d.ModbusSlave, AsFlag);
}

}  // namespace

bool AppSettings::Load() {
  const AppSettings d = LoadDefaults();
  KeepDefaultsOfStoredFields(*this, d);
  CRegistry reg(win::HKEY_CURRENT_USER, kBaseKey);
  if (!reg.IsOpened() && !reg.IsCreated()) return false;

  auto dword = [&](const wchar_t* name, auto& field, auto fallback, Reading reading) {
    ReadDword(reg, name, field, fallback, reading);
  };
  ForEachValue(*this, d, true, dword, [&] {
    sdBeforeStr = ReadString(reg, L"sdBeforeStr", d.sdBeforeStr);
    sdAfterStr = ReadString(reg, L"sdAfterStr", d.sdAfterStr);
  });

  // A value that is no string is left out and the others still read: the next
  // Save keeps only the list, so stopping at it would lose every alias after it.
  bool whole = true;
  try {
    CRegistry aliasKey(win::HKEY_CURRENT_USER, kAliasesKey);
    for (const std::wstring& name : aliasKey.GetValueNames()) {
      try {
        aliases.emplace_back(name, aliasKey.GetString(name));
      } catch (const CRegistryException&) {
        whole = false;
      }
    }
  } catch (const CRegistryException&) {
    return false;
  }
  return whole;
}

bool AppSettings::Save() const {
  const AppSettings d = LoadDefaults();
  CRegistry reg(win::HKEY_CURRENT_USER, kBaseKey);
  if (!reg.IsOpened() && !reg.IsCreated()) return false;
  auto dword = [&](const wchar_t* name, auto value, auto fallback, Reading reading) {
    WriteDword(reg, name, value, fallback, reading);
  };
  try {
    ForEachValue(*this, d, false, dword, [&] {
      WriteString(reg, L"sdBeforeStr", sdBeforeStr, d.sdBeforeStr);
      WriteString(reg, L"sdAfterStr", sdAfterStr, d.sdAfterStr);
    });
  } catch (const CRegistryException&) {
    return false;
  }
  CRegistry aliasKey(win::HKEY_CURRENT_USER, kAliasesKey);
  if (!aliasKey.IsOpened() && !aliasKey.IsCreated()) return false;
  std::vector<AliasEntry> capped = aliases;
  for (AliasEntry& entry : capped) entry.key = CapAliasKey(std::move(entry.key));
  try {
    RewriteAliases(aliasKey, capped);
  } catch (const CRegistryException&) {
    return false;
  }
  return true;
}

std::wstring AppSettings::FormatTime(std::uint64_t time) const {
  switch (DateTimeFormat) {
    case 0:
    case 1: {
      // Beyond 2^63 units a time is no time.
      if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      auto units = static_cast<std::int64_t>(time);
      auto seconds = static_cast<time_t>(units / static_cast<std::int64_t>(kUnitsPerSecond) -
                                         static_cast<std::int64_t>(kUnixEpoch / kUnitsPerSecond));
      auto millis = static_cast<int>((time % kUnitsPerSecond) / kUnitsPerMillisecond);
      tm local{};
      if (!localtime_r(&seconds, &local)) return {};
      if (DateTimeFormat == 0)
        return fmt::format(L"{:02}/{:02}/{:04} {:02}:{:02}:{:02}", local.tm_mday, local.tm_mon + 1,
                           local.tm_year + 1900LL, local.tm_hour, local.tm_min, local.tm_sec);
      return fmt::format(L"{:02}:{:02}:{:02}:{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
    }
    case 2:
    case 3: {
      // A difference of times; one that came out negative wrapped round in 64
      // bits, and shows with its sign instead of as thousands of years.
      const bool negative = static_cast<std::int64_t>(time) < 0;
      const std::uint64_t size = negative ? ~time + 1 : time;
      const std::uint64_t hours = size / (3600 * kUnitsPerSecond);
      const std::uint64_t minutes = size / (60 * kUnitsPerSecond) % 60;
      const std::uint64_t seconds = size / kUnitsPerSecond % 60;
      const std::uint64_t millis = size % kUnitsPerSecond / kUnitsPerMillisecond;
      std::wstring out = negative ? L"-" : L"";
      if (hours) out += fmt::format(L"{:02}:", hours);
      if (hours || minutes) out += fmt::format(L"{:02}:", minutes);
      out += fmt::format(L"{:02}:{:03}", seconds, millis);
      return out;
    }
    default:
      return {};
  }
}

AppSettings& GetSettings() {
  // The application object's record: one per process, reached from everywhere.
  static AppSettings settings;
  return settings;
}
