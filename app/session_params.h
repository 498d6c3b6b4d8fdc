// How a monitoring session starts (ports, views and their redirect files, capture
// switches, Modbus mode) and its option string, the text form one process of the
// program hands to another on a "/New" command line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Also the bit number of a view in view masks and in the view-flags byte.
enum ViewKind : int {
  ViewTable = 0,
  ViewLine = 1,
  ViewDump = 2,
  ViewTerminal = 3,
  ViewModbus = 4,
};
constexpr int ViewKindCount = 5;

enum WriterType : int {
  WriterNone = 0,
  WriterHtml = 1,
  WriterAnsi = 2,
  WriterUnicode = 3,
  WriterCsv = 4,  // table view only
};
constexpr int WriterTypeCount = 5;

enum SplitMode : int {
  NoSplit = 0,
  SplitBySize = 1,  // splitValue in units of 1000 bytes
  SplitByTime = 2,  // splitValue in seconds
  SplitByIdle = 3,  // splitValue in seconds
  LimitSize = 4,    // splitValue in units of 1000 bytes
};
constexpr int SplitModeCount = 5;

// Letters of the option string, by index; 0 has no writer or split letter.
extern const std::array<wchar_t, ViewKindCount> ViewLetters;
extern const std::array<wchar_t, WriterTypeCount> WriterLetters;
extern const std::array<wchar_t, SplitModeCount> SplitLetters;

// One redirect file setting; an empty path means no redirect.
struct RedirectTarget {
  std::wstring path;
  bool append = false;
  int writerType = WriterNone;  // a WriterType
  int splitMode = NoSplit;      // a SplitMode
  std::uint64_t splitValue = 0;

  bool operator==(const RedirectTarget&) const = default;
};

struct ViewParams : RedirectTarget {
  int enabled = 0;  // nonzero: open this view

  bool operator==(const ViewParams&) const = default;
};

struct SessionParams {
  // Reads one DWORD value of the user's base key "Software\Norvane\Kestrova";
  // nothing when the value is missing, of another type or cannot be read.
  using DwordReader = std::function<std::optional<std::uint32_t>(std::wstring_view name)>;

  // The fixed defaults, then the saved AutoStart and ModbusMode of the user's
  // base key.
  SessionParams();
  // The same with the saved values read through `readDword`. The reading ends
  // at the first value that cannot be read: it and the ones after it keep their
  // fixed defaults.
  explicit SessionParams(const DwordReader& readDword);

  // The ports followed by the option tokens, separated by single blanks.
  std::wstring ToOptionString() const;
  // The option tokens alone, one per command-line argument (a redirect path
  // may hold blanks, so the tokens are kept apart here).
  std::vector<std::wstring> OptionTokens() const;

  // Each returns what it refused, for the user to read (empty when nothing
  // was): a view token whose split or limit value is zero, missing or does not
  // fit keeps its view enabled but starts no redirect file, since a file split
  // at every record or limited to nothing would lose what it captures.
  std::wstring ApplyArguments(const std::vector<std::wstring>& tokens);
  std::wstring ApplyArgument(std::wstring_view token);

  // The view of a view letter (either case), null for any other character.
  ViewParams* ViewForLetter(wchar_t letter);

  // The parts of a view token. Each reads `token` from `cursor` and leaves the
  // cursor after what it has taken; the cursor never passes the token's end.
  // ParseSplitOption returns false when the value is zero, missing, or too
  // large for 64 bits (with its unit); the value is then 0.
  static bool ParseSplitOption(ViewParams& view, std::wstring_view token, std::size_t& cursor);
  static void ParseWriterOption(ViewParams& view, std::wstring_view token, std::size_t& cursor);
  void ParseModbusOption(std::wstring_view token, std::size_t cursor);

  bool operator==(const SessionParams&) const = default;

  int autoStart = 1;
  std::wstring ports;  // names joined by ";"; empty keeps the document's list
  std::array<ViewParams, ViewKindCount> views{};
  int createClose = 1;
  int readWrite = 1;
  int deviceControl = 1;
  int modbusMode = 1;  // 1 Modbus RTU, 2 Modbus ASCII
  bool modbusSlave = false;
  int newWindow = 0;

 private:
  void ReadSavedDefaults(const DwordReader& readDword);
  std::wstring ApplyViewToken(std::wstring_view token);
  void ApplyFlagToken(std::wstring_view token);
};
