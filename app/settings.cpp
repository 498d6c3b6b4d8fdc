// Loading and saving the settings record under the user's key, and the texts of
// times that the views show.
#include "app/settings.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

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

// Writes the aliases so that a failure at any point loses none of them: the new
// list goes in first, and only then do stale names go. Names are compared as the
// registry compares them, without regard to case.
// Throws CRegistryException when a step fails.
void RewriteAliases(CRegistry& reg, const std::vector<AliasEntry>& aliases) {
  for (const AliasEntry& entry : aliases) reg.SetString(entry.key, entry.command);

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

bool AppSettings::Load() {
  const AppSettings d = LoadDefaults();
  KeepDefaultsOfStoredFields(*this, d);
  CRegistry reg(win::HKEY_CURRENT_USER, kBaseKey);
  if (!reg.IsOpened() && !reg.IsCreated()) return false;

  auto u32 = [&](const wchar_t* name, std::uint32_t& field, std::uint32_t fallback) {
    field = reg.GetUIntOr(name, fallback);
  };
  auto flag = [&](const wchar_t* name, bool& field, bool fallback) {
    field = reg.GetUIntOr(name, fallback ? 1 : 0) != 0;
  };
  u32(L"clTabMj", clTabMj, d.clTabMj);
  u32(L"clTabIoGet", clTabIoGet, d.clTabIoGet);
  u32(L"clTabIoSet", clTabIoSet, d.clTabIoSet);
  u32(L"clTabIo", clTabIo, d.clTabIo);
  u32(L"clTabRead", clTabRead, d.clTabRead);
  u32(L"clTabWrite", clTabWrite, d.clTabWrite);
  u32(L"clDataRead", clDataRead, d.clDataRead);
  u32(L"clDataWrite", clDataWrite, d.clDataWrite);
  u32(L"clDataSettings", clDataSettings, d.clDataSettings);
  u32(L"clDataOther", clDataOther, d.clDataOther);
  u32(L"clTerminalRead", clTerminalRead, d.clTerminalRead);
  u32(L"clTerminalWrite", clTerminalWrite, d.clTerminalWrite);
  u32(L"clDateTime", clDateTime, d.clDateTime);
  u32(L"clLineMj", clLineMj, d.clLineMj);
  u32(L"clLineDc", clLineDc, d.clLineDc);
  u32(L"clLineStatus", clLineStatus, d.clLineStatus);
  u32(L"clLineParam", clLineParam, d.clLineParam);
  u32(L"clModbusDateTime", clModbusDateTime, d.clModbusDateTime);
  u32(L"clModbusHeader", clModbusHeader, d.clModbusHeader);
  u32(L"clModbusStruct", clModbusStruct, d.clModbusStruct);
  u32(L"clModbusDetail", clModbusDetail, d.clModbusDetail);
  u32(L"clModbusChecksum", clModbusChecksum, d.clModbusChecksum);
  u32(L"clModbusError", clModbusError, d.clModbusError);
  for (int n = 0; n < kTableFieldCount; ++n)
    u32(fmt::format(L"TableField{}", n).c_str(), TableField[n], d.TableField[n]);
  u32(L"DateTimeFormat", DateTimeFormat, d.DateTimeFormat);
  u32(L"DataFormat", DataFormat, d.DataFormat);
  u32(L"CountNumber", CountNumber, d.CountNumber);
  CountLine = static_cast<std::int32_t>(reg.GetUIntOr(L"CountLine", static_cast<std::uint32_t>(d.CountLine)));
  flag(L"SaveLayout", SaveLayout, d.SaveLayout);
  flag(L"SyncSelection", SyncSelection, d.SyncSelection);
  flag(L"TermShowPort", TermShowPort, d.TermShowPort);
  u32(L"MixedMode", MixedMode, d.MixedMode);
  u32(L"MaxHist", MaxHist, d.MaxHist);
  flag(L"sdBefore", sdBefore, d.sdBefore);
  flag(L"sdAfter", sdAfter, d.sdAfter);
  flag(L"DataMerge", DataMerge, d.DataMerge);
  DataMergeTimeout =
      static_cast<std::int32_t>(reg.GetUIntOr(L"DataMergeTimeout", static_cast<std::uint32_t>(d.DataMergeTimeout)));
  flag(L"DataDumpBinary", DataDumpBinary, d.DataDumpBinary);
  flag(L"DataDumpASCII", DataDumpASCII, d.DataDumpASCII);
  flag(L"DumpPortOptions", DumpPortOptions, d.DumpPortOptions);
  u32(L"ModbusMode", ModbusMode, d.ModbusMode);
  flag(L"ModbusSlave", ModbusSlave, d.ModbusSlave);

  // Values a view would divide by, size a line with or loop over must make sense.
  if (DataFormat != 2 && DataFormat != 8 && DataFormat != 10 && DataFormat != 16) DataFormat = d.DataFormat;
  if (CountNumber < 1) CountNumber = d.CountNumber;
  if (MaxHist < 1 || MaxHist > 1000) MaxHist = d.MaxHist;
  if (DataMergeTimeout < 0) DataMergeTimeout = d.DataMergeTimeout;
  // A time format the views do not know would blank every time stamp, and an
  // escape mode the send terminal does not know would send nothing at all.
  if (DateTimeFormat > 3) DateTimeFormat = d.DateTimeFormat;
  if (MixedMode > 2) MixedMode = d.MixedMode;
  if (ModbusMode != 1 && ModbusMode != 2) ModbusMode = d.ModbusMode;

  try {
    sdBeforeStr = reg.GetString(L"sdBeforeStr");
  } catch (const CRegistryException&) {}
  try {
    sdAfterStr = reg.GetString(L"sdAfterStr");
  } catch (const CRegistryException&) {}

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
  CRegistry reg(win::HKEY_CURRENT_USER, kBaseKey);
  if (!reg.IsOpened() && !reg.IsCreated()) return false;
  try {
    reg.SetUInt(L"clTabMj", clTabMj);
    reg.SetUInt(L"clTabIoGet", clTabIoGet);
    reg.SetUInt(L"clTabIoSet", clTabIoSet);
    reg.SetUInt(L"clTabIo", clTabIo);
    reg.SetUInt(L"clTabRead", clTabRead);
    reg.SetUInt(L"clTabWrite", clTabWrite);
    reg.SetUInt(L"clDataRead", clDataRead);
    reg.SetUInt(L"clDataWrite", clDataWrite);
    reg.SetUInt(L"clDataSettings", clDataSettings);
    reg.SetUInt(L"clDataOther", clDataOther);
    reg.SetUInt(L"clTerminalRead", clTerminalRead);
    reg.SetUInt(L"clTerminalWrite", clTerminalWrite);
    reg.SetUInt(L"clDateTime", clDateTime);
    reg.SetUInt(L"clLineMj", clLineMj);
    reg.SetUInt(L"clLineDc", clLineDc);
    reg.SetUInt(L"clLineStatus", clLineStatus);
    reg.SetUInt(L"clLineParam", clLineParam);
    reg.SetUInt(L"clModbusDateTime", clModbusDateTime);
    reg.SetUInt(L"clModbusHeader", clModbusHeader);
    reg.SetUInt(L"clModbusStruct", clModbusStruct);
    reg.SetUInt(L"clModbusDetail", clModbusDetail);
    reg.SetUInt(L"clModbusChecksum", clModbusChecksum);
    reg.SetUInt(L"clModbusError", clModbusError);
    for (int n = 0; n < kTableFieldCount; ++n) reg.SetUInt(fmt::format(L"TableField{}", n), TableField[n]);
    reg.SetUInt(L"DateTimeFormat", DateTimeFormat);
    reg.SetUInt(L"DataFormat", DataFormat);
    reg.SetUInt(L"CountNumber", CountNumber);
    reg.SetUInt(L"MixedMode", MixedMode);
    reg.SetUInt(L"MaxHist", MaxHist);
    reg.SetUInt(L"CountLine", static_cast<std::uint32_t>(CountLine));
    reg.SetBool(L"SaveLayout", SaveLayout);
    reg.SetBool(L"SyncSelection", SyncSelection);
    reg.SetBool(L"TermShowPort", TermShowPort);
    reg.SetBool(L"sdBefore", sdBefore);
    reg.SetBool(L"sdAfter", sdAfter);
    reg.SetString(L"sdBeforeStr", sdBeforeStr);
    reg.SetString(L"sdAfterStr", sdAfterStr);
    reg.SetBool(L"DataMerge", DataMerge);
    reg.SetUInt(L"DataMergeTimeout", static_cast<std::uint32_t>(DataMergeTimeout));
    reg.SetBool(L"DataDumpBinary", DataDumpBinary);
    reg.SetBool(L"DataDumpASCII", DataDumpASCII);
    reg.SetBool(L"DumpPortOptions", DumpPortOptions);
    // ModbusMode and ModbusSlave belong to the new-session wizard, which writes them.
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
