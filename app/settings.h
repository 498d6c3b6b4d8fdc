// The program's settings record: one field per registry value under the user's
// key "Software\Norvane\Kestrova" (HKCU hive), with the defaults the program
// starts from. Every part of the program reads the one record through GetSettings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One send-terminal alias: `key` as the aliases page stores it (with the "##"
// prefix) and the text that replaces it. Stored as one REG_SZ value of the
// subkey "Aliases", named `key`, holding `command`.
struct AliasEntry {
  AliasEntry() = default;
  // A null pointer gives an empty text.
  AliasEntry(const wchar_t* key, const wchar_t* command);
  AliasEntry(std::wstring key, std::wstring command);

  bool operator==(const AliasEntry&) const = default;

  std::wstring key;
  std::wstring command;
};

// The prefix of every alias key: the name run is stored as ##run.
inline constexpr const wchar_t* kAliasPrefix = L"##";
// The longest alias key, prefix included, in UTF-16 units: the longest value
// name the registry stores and enumerates.
inline constexpr std::size_t kMaxAliasKeyLength = 16383;
inline constexpr std::size_t kMaxAliasNameLength = kMaxAliasKeyLength - 2;

// Alias keys are value names, which the registry compares without regard to
// case: ##run and ##Run are one alias.
bool SameAliasKey(const std::wstring& a, const std::wstring& b);
// The entry whose key is the same as `key`, or null.
const AliasEntry* FindAlias(const std::vector<AliasEntry>& aliases, const std::wstring& key);
AliasEntry* FindAlias(std::vector<AliasEntry>& aliases, const std::wstring& key);
// The key cut to kMaxAliasKeyLength UTF-16 units (never inside a surrogate pair).
std::wstring CapAliasKey(std::wstring key);

// Colours are COLORREF values, 0x00BBGGRR. Field names are the registry value
// names; the two separator colours are not stored.
class AppSettings {
 public:
  // Every field at its default, except CountNumber 4 and DataFormat 2; Load
  // puts those two at 16 even when it cannot open the base key.
  AppSettings();

  // Reads every stored field and the aliases; a value that is missing, of another
  // type or out of range gives its default, and a CountNumber beyond
  // kMaxCountNumber reads as kMaxCountNumber. False when the base key could not be
  // opened or created (every field then at its default) or the aliases could not
  // be read whole (a value that is no string is left out, the others stay).
  bool Load();
  // Writes every stored field and rewrites the aliases (keys capped to
  // kMaxAliasKeyLength; of entries with the same key the last is kept). A stored
  // value that already reads as its field is left as it stands, so one out of
  // range stays until its own field changes. False on the first value that could
  // not be written (the values before it stay written).
  bool Save() const;

  // The text of a time by DateTimeFormat. Formats 0 and 1 take an absolute time
  // (100-ns units since 1601-01-01 UTC) shown in local time; formats 2 and 3 take
  // a difference of two such times, read as signed so that a negative one shows
  // as "-" and its size instead of wrapping.
  std::wstring FormatTime(std::uint64_t time) const;

  bool operator==(const AppSettings&) const = default;

  // Table view row colours of record classes 0 to 5.
  std::uint32_t clTabMj = 0xF9F1FD;
  std::uint32_t clTabIoGet = 0xFEEEC4;
  std::uint32_t clTabIoSet = 0xA4FAEB;
  std::uint32_t clTabIo = 0xFBB4A3;
  std::uint32_t clTabRead = 0xFCA2E1;
  std::uint32_t clTabWrite = 0xC6D3D8;
  // Dump view.
  std::uint32_t clDataRead = 0x646405;
  std::uint32_t clDataWrite = 0x640550;
  std::uint32_t clDataSettings = 0xAA3232;
  std::uint32_t clDataOther = 0x000000;
  // Terminal view.
  std::uint32_t clTerminalRead = 0x646405;
  std::uint32_t clTerminalWrite = 0x640550;
  // Line view styles 0 to 5.
  std::uint32_t clDateTime = 0xAA3232;
  std::uint32_t clLineMj = 0x646405;
  std::uint32_t clLineDc = 0x640550;
  std::uint32_t clLineStatus = 0x000000;
  std::uint32_t clLineParam = 0x640064;
  std::uint32_t clLineSeparator = 0x8C8C8C;  // not stored
  // Modbus view styles 0 to 6.
  std::uint32_t clModbusDateTime = 0xAA3232;
  std::uint32_t clModbusHeader = 0x646405;
  std::uint32_t clModbusStruct = 0x640550;
  std::uint32_t clModbusDetail = 0xAB8232;
  std::uint32_t clModbusChecksum = 0x000000;
  std::uint32_t clModbusError = 0x0000FF;
  std::uint32_t clModbusSeparator = 0x8C8C8C;  // not stored

  // Table view column n shown (non-zero) or hidden (0); registry values
  // "TableField0" to "TableField10".
  static constexpr int kTableFieldCount = 11;
  std::array<std::uint32_t, kTableFieldCount> TableField{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  // 0 date and time, 1 time of day, 2 time since the session's first record,
  // 3 time since the previous record.
  std::uint32_t DateTimeFormat = 0;
  std::uint32_t CountNumber = 4;  // dump view bytes per line; Load's default is 16
  std::uint32_t DataFormat = 2;   // radix 2, 8, 10 or 16; Load's default is 16
  std::int32_t CountLine = -1;    // records kept by the store; 0 or less keeps all
  bool SaveLayout = false;
  bool SyncSelection = false;
  bool TermShowPort = false;
  std::uint32_t MixedMode = 0;  // send terminal escapes: 0 none, 1 CR/LF, 2 every byte
  std::uint32_t MaxHist = 20;   // send terminal history length, 1 to 1000
  bool sdBefore = false;
  bool sdAfter = false;
  std::wstring sdBeforeStr;
  std::wstring sdAfterStr = L"#0D";
  std::vector<AliasEntry> aliases;
  bool DataMerge = true;
  std::int64_t DataMergeTimeout = 250;  // milliseconds, not negative
  bool DataDumpBinary = true;
  bool DataDumpASCII = true;
  bool DumpPortOptions = false;
  std::uint32_t ModbusMode = 1;  // 1 RTU, 2 ASCII
  bool ModbusSlave = false;

  // Defaults of Load for the two fields whose constructor values differ.
  static constexpr std::uint32_t kDefaultCountNumber = 16;
  static constexpr std::uint32_t kDefaultDataFormat = 16;
  // The longest dump row: a longer one would only make blank padding the size of
  // memory (the padding of a short row grows with the row length).
  static constexpr std::uint32_t kMaxCountNumber = 4096;
};

// The application's one settings record.
AppSettings& GetSettings();
