// Session parameters: the defaults and their saved values, the option string
// writer, the reader on its documented tokens and on cut or odd tokens, and
// round trips through both.
#include "app/session_params.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/registry_helper.h"
#include "platform/registry.h"

namespace {

// The fixed defaults, whatever the user's registry holds.
SessionParams Fixed() { return SessionParams(SessionParams::DwordReader{}); }

// Starts from Fixed() so nothing in the user's registry can change a reader test. It returns the
// parameters after ApplyArguments and discards the refusal text that call returns.
SessionParams Applied(const std::vector<std::wstring>& tokens) {
  SessionParams params = Fixed();
  params.ApplyArguments(tokens);
  return params;
}

// Returns a reference so the case lambdas can change the chosen view in place.
ViewParams& View(SessionParams& params, ViewKind kind) { return params.views[kind]; }

// ---------------------------------------------------------------- defaults

TEST(SessionParamsDefaults, FixedValues) {
  const SessionParams params = Fixed();
  EXPECT_EQ(params.autoStart, 1);
  EXPECT_TRUE(params.ports.empty());
  // Each view must equal a value-initialized ViewParams, so by default no view is open or
  // redirected.
  for (const ViewParams& view : params.views) EXPECT_EQ(view, ViewParams{});
  EXPECT_EQ(params.createClose, 1);
  EXPECT_EQ(params.readWrite, 1);
  EXPECT_EQ(params.deviceControl, 1);
  EXPECT_EQ(params.modbusMode, 1);
  EXPECT_FALSE(params.modbusSlave);
  EXPECT_EQ(params.newWindow, 0);
}

TEST(SessionParamsDefaults, SavedValuesUntilTheFirstMissingOne) {
  struct Case {
    std::map<std::wstring, std::uint32_t> saved;
    int autoStart;
    int modbusMode;
  };
  // Each case lists the saved values, then the expected autoStart and modbusMode. A saved
  // AutoStart of 5 reads as 1, so any nonzero value means on. A missing ModbusMode keeps its fixed
  // 1.
  const Case cases[] = {
      {{{L"AutoStart", 0}, {L"ModbusMode", 2}}, 0, 2},
      {{{L"AutoStart", 5}, {L"ModbusMode", 1}}, 1, 1},
      {{{L"AutoStart", 0}}, 0, 1},
      // Only 1 and 2 are modes: anything else stored is RTU.
      {{{L"AutoStart", 1}, {L"ModbusMode", 0}}, 1, 1},
      {{{L"AutoStart", 1}, {L"ModbusMode", 3}}, 1, 1},
      {{{L"AutoStart", 1}, {L"ModbusMode", 0xFFFFFFFF}}, 1, 1},
      // A missing AutoStart ends the reading: ModbusMode is not looked at.
      {{{L"ModbusMode", 2}}, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> asked;
    // The reader records every name it is asked for, so the test can see where reading stops. It
    // returns nullopt for a name missing from the case's map, which stands for a value that was
    // never saved.
    const SessionParams params([&](std::wstring_view name) -> std::optional<std::uint32_t> {
      asked.emplace_back(name);
      const auto found = c.saved.find(std::wstring(name));
      if (found == c.saved.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(params.autoStart, c.autoStart);
    EXPECT_EQ(params.modbusMode, c.modbusMode);
    // The asked list is checked only when AutoStart is missing. It must hold exactly that one
    // name, which shows the reading stops at the first missing value.
    if (!c.saved.contains(L"AutoStart")) {
      EXPECT_EQ(asked, std::vector<std::wstring>{L"AutoStart"});
    }
  }
}

// The saved values come from the user's own hive, in a folder of the test's.
class SessionParamsRegistry : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name. The ASSERT
  // ends SetUp if no folder was made. The user's hive is pointed at a file under that folder so
  // the test's writes land there.
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    registry::SetHiveFile(win::HKEY_CURRENT_USER, m_dir / "config/HKCU.reg");
  }
  // Undoes SetUp in reverse order: the hive setting is cleared first, then the folder and
  // everything in it is removed.
  void TearDown() override {
    registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path m_dir;
};

TEST_F(SessionParamsRegistry, ReadsTheUsersSavedDefaults) {
  {
    // The inner block ends base's lifetime before the default-constructed SessionParams reads the
    // same key.
    CRegistry base(win::HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova");
    base.SetUInt(L"AutoStart", 0);
    base.SetUInt(L"ModbusMode", 2);
  }
  const SessionParams saved;
  EXPECT_EQ(saved.autoStart, 0);
  EXPECT_EQ(saved.modbusMode, 2);
}

// A string-typed AutoStart counts as missing. Reading stops there, so the saved ModbusMode of 2 is
// never taken and both values keep their fixed defaults.
TEST_F(SessionParamsRegistry, AValueOfAnotherTypeEndsTheReading) {
  {
    CRegistry base(win::HKEY_CURRENT_USER, L"Software\\Norvane\\Kestrova");
    base.SetString(L"AutoStart", L"0");
    base.SetUInt(L"ModbusMode", 2);
  }
  const SessionParams params;
  EXPECT_EQ(params.autoStart, 1);
  EXPECT_EQ(params.modbusMode, 1);
}

// With nothing saved in the test's hive, the default constructor must equal the fixed defaults
// field for field.
TEST_F(SessionParamsRegistry, NothingSavedGivesTheFixedDefaults) { EXPECT_EQ(SessionParams(), Fixed()); }

TEST(SessionParams, ViewForLetterEitherCase) {
  SessionParams params = Fixed();
  // T, L, D, R and M, in either case, map to view kinds 0 to 4. Every other character gives
  // nullptr, including A and S (which are letters in other token positions), NUL, a colon and a
  // character outside ASCII.
  const std::pair<wchar_t, int> cases[] = {
      {L'T', 0},  {L't', 0},  {L'L', 1},   {L'd', 2},  {L'R', 3},       {L'm', 4},
      {L'A', -1}, {L'S', -1}, {L'\0', -1}, {L':', -1}, {L'\u0130', -1},
  };
  for (const auto& [letter, kind] : cases) {
    ViewParams* view = params.ViewForLetter(letter);
    if (kind < 0) {
      // The character is streamed as an int so a failure can still show NUL or a non-ASCII
      // character.
      EXPECT_EQ(view, nullptr) << int(letter);
    } else {
      EXPECT_EQ(view, &params.views[static_cast<std::size_t>(kind)]) << int(letter);
    }
  }
}

// ---------------------------------------------------------------- writer

TEST(OptionStringWriter, Examples) {
  struct Case {
    const char* what;
    std::function<void(SessionParams&)> set;
    std::wstring expected;
  };
  // An expected string reads: ports, then A or A-, then the capture switch digit, then one token
  // per enabled view. A view token is its letter, then :split=value, :writer=path and :A, each
  // part only when it applies. createClose counts 1 in the digit: all three switches on give 7,
  // and createClose off gives 6.
  const Case cases[] = {
      {"table and a line view split by size",
       [](SessionParams& p) {
         p.ports = L"COM3";
         View(p, ViewTable).enabled = 1;
         ViewParams& line = View(p, ViewLine);
         line.enabled = 1;
         line.writerType = WriterHtml;
         line.splitMode = SplitBySize;
         line.splitValue = 100;
         line.path = L"/var/log/com3.html";
       },
       L"COM3 A 7 T L:S=100:H=/var/log/com3.html"},
      {"no auto start, switches as bits, no view",
       [](SessionParams& p) {
         p.ports = L"COM1;COM2";
         p.autoStart = 0;
         p.createClose = 0;
         p.readWrite = 1;
         p.deviceControl = 1;
       },
       L"COM1;COM2 A- 6"},
      {"a writer without a path is the letter alone",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewDump).enabled = 1;
         View(p, ViewDump).writerType = WriterCsv;
       },
       L"COM1 A 7 D"},
      {"a split rule without a writer is not written",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewTerminal).enabled = 1;
         View(p, ViewTerminal).splitMode = SplitByTime;
         View(p, ViewTerminal).splitValue = 30;
         View(p, ViewTerminal).path = L"x.txt";
       },
       L"COM1 A 7 R"},
      {"a disabled view is not written, its redirect neither",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewModbus).writerType = WriterAnsi;
         View(p, ViewModbus).path = L"m.txt";
       },
       L"COM1 A 7"},
      {"a zero split value is left out, the path stays",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewTable).enabled = 1;
         View(p, ViewTable).writerType = WriterHtml;
         View(p, ViewTable).splitMode = SplitBySize;
         View(p, ViewTable).path = L"t.html";
       },
       L"COM1 A 7 T:H=t.html"},
      {"append is a final :A",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewTable).enabled = 1;
         View(p, ViewTable).writerType = WriterUnicode;
         View(p, ViewTable).path = L"C:\\logs\\a.txt";
         View(p, ViewTable).append = true;
       },
       L"COM1 A 7 T:U=C:\\logs\\a.txt:A"},
      {"split values are unsigned 64-bit",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewLine).enabled = 1;
         View(p, ViewLine).writerType = WriterAnsi;
         View(p, ViewLine).splitMode = LimitSize;
         View(p, ViewLine).splitValue = std::numeric_limits<std::uint64_t>::max();
         View(p, ViewLine).path = L"l.txt";
       },
       L"COM1 A 7 L:L=18446744073709551615:A=l.txt"},
      {"writer and split types without a letter are not written",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewTable).enabled = 1;
         // Writer type 9 has no letter, so the table view is written as a bare "T" and its path is
         // dropped.
         View(p, ViewTable).writerType = static_cast<WriterType>(9);
         View(p, ViewTable).path = L"t.html";
         View(p, ViewLine).enabled = 1;
         View(p, ViewLine).writerType = WriterHtml;
         // Split mode -1 has no letter, so only the split part is left out; the line view's HTML
         // writer and path are still written.
         View(p, ViewLine).splitMode = static_cast<SplitMode>(-1);
         View(p, ViewLine).splitValue = 5;
         View(p, ViewLine).path = L"l.html";
       },
       L"COM1 A 7 T L:H=l.html"},
      {"the Modbus view carries its mode and slave flag",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewModbus).enabled = 1;
         // Mode 2 is written as "A" and the slave flag as a trailing "S". The default mode 1 is
         // written as "R".
         p.modbusMode = 2;
         p.modbusSlave = true;
       },
       L"COM1 A 7 M:M=AS"},
      {"RTU master",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewModbus).enabled = 1;
       },
       L"COM1 A 7 M:M=R"},
      {"a redirected Modbus view: the mode in a token of its own",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewModbus).enabled = 1;
         View(p, ViewModbus).writerType = WriterAnsi;
         // Once the Modbus view has a redirect, the mode goes in a second "M:" token rather than
         // after the path, because the path runs to the end of its token.
         View(p, ViewModbus).path = L"m.txt";
         p.modbusSlave = true;
       },
       L"COM1 A 7 M:A=m.txt M:M=RS"},
      {"without the Modbus view the mode is not written",
       [](SessionParams& p) {
         p.ports = L"COM1";
         View(p, ViewTable).enabled = 1;
         p.modbusMode = 2;
         p.modbusSlave = true;
       },
       L"COM1 A 7 T"},
  };
  // Each case starts from the fixed defaults, applies only its own changes and compares the whole
  // option string.
  for (const Case& c : cases) {
    SessionParams params = Fixed();
    c.set(params);
    EXPECT_EQ(params.ToOptionString(), c.expected) << c.what;
  }
}

// ---------------------------------------------------------------- reader

struct ReadCase {
  std::vector<std::wstring> tokens;
  // Describes the parameters expected after reading, as changes made to Fixed().
  std::function<void(SessionParams&)> expect;  // changes from the fixed defaults
};

// Builds the expected parameters from Fixed() plus the case's changes. On a mismatch it prints the
// tokens in brackets, so an empty token still shows as "[]". The tokens in these tests are ASCII,
// so copying each wide character into a char keeps them readable.
void CheckReadCases(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SessionParams expected = Fixed();
    c.expect(expected);
    std::wstring shown;
    for (const std::wstring& token : c.tokens) shown += L"[" + token + L"]";
    EXPECT_EQ(Applied(c.tokens), expected) << std::string(shown.begin(), shown.end());
  }
}

// Covers lowercase tokens, a later "a" undoing an earlier "A-", and one token that both opens
// every view and sets the switch digit. The digits 8 and 9 show that only the low three bits
// count: 8 turns all switches off, and 9 leaves only createClose on.
TEST(OptionStringReader, DocumentedTokens) {
  CheckReadCases({
      {{L"M:M=AS"},
       [](SessionParams& p) {
         View(p, ViewModbus).enabled = 1;
         p.modbusMode = 2;
         p.modbusSlave = true;
       }},
      {{L"M:M=R"}, [](SessionParams& p) { View(p, ViewModbus).enabled = 1; }},
      {{L"m:m=a"},
       [](SessionParams& p) {
         View(p, ViewModbus).enabled = 1;
         p.modbusMode = 2;
       }},
      // A zero split value is refused: the view opens without a redirect file.
      {{L"T:S=0:H=/tmp/t.html"}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      {{L"R:T=2M:U=/tmp/r.txt"},
       [](SessionParams& p) {
         ViewParams& v = View(p, ViewTerminal);
         v.enabled = 1;
         v.splitMode = SplitByTime;
         v.splitValue = 120;
         v.writerType = WriterUnicode;
         v.path = L"/tmp/r.txt";
       }},
      {{L"T:H=C:\\logs\\a.html:A"},
       [](SessionParams& p) {
         ViewParams& v = View(p, ViewTable);
         v.enabled = 1;
         v.writerType = WriterHtml;
         v.path = L"C:\\logs\\a.html";
         v.append = true;
       }},
      {{L"A-"}, [](SessionParams& p) { p.autoStart = 0; }},
      {{L"A-", L"a"}, [](SessionParams&) {}},
      {{L"TLDRM7"},
       [](SessionParams& p) {
         for (ViewParams& v : p.views) v.enabled = 1;
       }},
      {{L"8"},
       [](SessionParams& p) {
         p.createClose = 0;
         p.readWrite = 0;
         p.deviceControl = 0;
       }},
      {{L"9"},
       [](SessionParams& p) {
         p.readWrite = 0;
         p.deviceControl = 0;
       }},
  });
}

// For times, H multiplies by 3600, M by 60 and S by 1. For sizes and limits, M multiplies by 1000
// while H and K leave the number as it is. A leading "+" is accepted, and values above 32 bits are
// kept whole.
TEST(OptionStringReader, SplitUnits) {
  struct Case {
    std::wstring token;
    SplitMode mode;
    std::uint64_t value;
    WriterType writer;  // the writer part must still be found after the unit
  };
  const Case cases[] = {
      {L"L:T=3H:A=p", SplitByTime, 3 * 3600, WriterAnsi},
      {L"L:I=3h:A=p", SplitByIdle, 3 * 3600, WriterAnsi},
      {L"L:S=3H:A=p", SplitBySize, 3, WriterAnsi},
      {L"L:T=3M:A=p", SplitByTime, 180, WriterAnsi},
      {L"L:S=3M:A=p", SplitBySize, 3000, WriterAnsi},
      {L"L:L=3m:A=p", LimitSize, 3000, WriterAnsi},
      {L"L:S=3K:A=p", SplitBySize, 3, WriterAnsi},
      {L"L:T=3S:A=p", SplitByTime, 3, WriterAnsi},
      {L"L:T=+7:A=p", SplitByTime, 7, WriterAnsi},
      {L"L:T=4294967296:A=p", SplitByTime, 4294967296ull, WriterAnsi},
      {L"L:L=18446744073709551615:A=p", LimitSize, std::numeric_limits<std::uint64_t>::max(), WriterAnsi},
  };
  for (const Case& c : cases) {
    SessionParams params = Applied({c.token});
    const ViewParams& view = params.views[ViewLine];
    const std::string shown(c.token.begin(), c.token.end());
    EXPECT_EQ(view.enabled, 1) << shown;
    EXPECT_EQ(view.splitMode, c.mode) << shown;
    EXPECT_EQ(view.splitValue, c.value) << shown;
    EXPECT_EQ(view.writerType, c.writer) << shown;
    // Every case here uses WriterAnsi, so the path "p" must still be found after any unit letter.
    EXPECT_EQ(view.path, c.writer == WriterNone ? L"" : L"p") << shown;
  }
}

// A split of nothing starts a file at each record and a limit of nothing keeps
// one record: such a value, and one that does not fit, is refused with a
// message naming the token, and the view opens without a redirect file.
TEST(OptionStringReader, ZeroMissingOrOverflowingSplitValuesAreRefused) {
  // These cover zero, zero with a unit, "00", a negative, a non-number, a missing "=", 2^64, and
  // products that overflow. For example, 18446744073709552M gives 18446744073709552 × 1000 =
  // 18446744073709552000, which is above the largest uint64 value of 18446744073709551615.
  const std::wstring tokens[] = {
      L"L:L=0:C=/tmp/l.csv",
      L"L:S=0K:A=/tmp/l.txt",
      L"L:T=00:U=/tmp/l.txt",
      L"L:I=-5:A=/tmp/l.txt",
      L"L:T=x:A=/tmp/l.txt",
      L"L:L:A=/tmp/l.txt",
      L"L:S=18446744073709551616:A=/tmp/l.txt",
      L"L:S=99999999999999999999999:A=/tmp/l.txt",
      L"L:T=18446744073709551615H:A=/tmp/l.txt",
      L"L:L=18446744073709552M:A=/tmp/l.txt",
  };
  for (const std::wstring& token : tokens) {
    const std::string shown(token.begin(), token.end());
    SessionParams params = Fixed();
    // The "A" before and the "T" after the bad token show that reading goes on past a refused
    // token.
    const std::wstring refusal = params.ApplyArguments({L"A", token, L"T"});
    EXPECT_NE(refusal.find(L"\"" + token + L"\""), std::wstring::npos) << shown;
    EXPECT_NE(refusal.find(L"above 0"), std::wstring::npos) << shown;
    SessionParams expected = Fixed();
    expected.views[ViewLine].enabled = 1;
    expected.views[ViewTable].enabled = 1;
    // Expected state: the line view open with no split and no redirect, the table view open, and
    // everything else at its fixed default.
    EXPECT_EQ(params, expected) << shown;
  }
  // The largest values that fit are taken as they are, and refuse nothing.
  SessionParams params = Fixed();
  // 18446744073709551615 / 3600 rounds down to 5124095576030431, and that times 3600 is
  // 18446744073709551600, which still fits. A limit of 1 is the smallest value taken.
  EXPECT_EQ(params.ApplyArguments({L"L:T=5124095576030431H:A=/tmp/l.txt", L"T:L=1:C=/tmp/t.csv"}), L"");
  EXPECT_EQ(params.views[ViewLine].splitValue, 5124095576030431ull * 3600);
  EXPECT_EQ(params.views[ViewTable].splitValue, 1u);
  EXPECT_EQ(params.views[ViewTable].path, L"/tmp/t.csv");
}

// The path runs from after "=" to the token's end, with every colon kept. Only ":A" at the very
// end is read as append, and a bare "=" gives an empty path with the HTML writer still set.
TEST(OptionStringReader, ColonsStayInThePath) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"T:H=C:a.html", L"C:a.html"},
      {L"T:H=/tmp/a:b.html", L"/tmp/a:b.html"},
      {L"T:H=/tmp/a:1", L"/tmp/a:1"},
      {L"T:H=/tmp/x:", L"/tmp/x:"},
      {L"T:H=::", L"::"},
      {L"T:H=", L""},
  };
  for (const auto& [token, path] : cases) {
    const SessionParams params = Applied({token});
    EXPECT_EQ(params.views[ViewTable].path, path);
    EXPECT_FALSE(params.views[ViewTable].append);
    EXPECT_EQ(params.views[ViewTable].writerType, WriterHtml);
  }
}

// A trailing ":A" after a split rule is kept neither as append nor in the path. Without a split
// rule it sets append, in either case.
TEST(OptionStringReader, AppendOnlyWithoutSplitRule) {
  const SessionParams split = Applied({L"T:S=10:C=/tmp/t.csv:A"});
  EXPECT_EQ(split.views[ViewTable].path, L"/tmp/t.csv");
  EXPECT_EQ(split.views[ViewTable].splitValue, 10u);
  EXPECT_FALSE(split.views[ViewTable].append);

  const SessionParams plain = Applied({L"T:C=/tmp/t.csv:a"});
  EXPECT_EQ(plain.views[ViewTable].path, L"/tmp/t.csv");
  EXPECT_TRUE(plain.views[ViewTable].append);
}

// Only the table view writes CSV: another view told to would open without a
// redirect file and say nothing, so the token is refused with a message that
// names it, and the view opens without a redirect file.
TEST(OptionStringReader, ACsvRedirectOfAViewOtherThanTheTableIsRefused) {
  // The "L:H" token before and the "T:C" token after show the tokens around a refused one are
  // still applied.
  const std::pair<std::wstring, ViewKind> cases[] = {
      {L"L:C=/tmp/l.csv", ViewLine},
      {L"d:c=/tmp/d.csv:A", ViewDump},
      {L"R:S=10:C=/tmp/r.csv", ViewTerminal},
      {L"M:L=5K:C=/tmp/m.csv", ViewModbus},
  };
  for (const auto& [token, kind] : cases) {
    const std::string shown(token.begin(), token.end());
    SessionParams params = Fixed();
    const std::wstring refusal = params.ApplyArguments({L"A", L"L:H=/tmp/before.html", token, L"T:C=/tmp/t.csv"});
    EXPECT_NE(refusal.find(L"\"" + token + L"\""), std::wstring::npos) << shown;
    EXPECT_NE(refusal.find(L"table view only"), std::wstring::npos) << shown;
    SessionParams expected = Fixed();
    expected.views[kind].enabled = 1;
    // When the refused token is itself for the line view, the earlier /tmp/before.html redirect is
    // gone too, so a refused token leaves its view with no redirect at all.
    if (kind != ViewLine) {
      expected.views[ViewLine].enabled = 1;
      expected.views[ViewLine].writerType = WriterHtml;
      expected.views[ViewLine].path = L"/tmp/before.html";
    }
    expected.views[ViewTable].enabled = 1;
    expected.views[ViewTable].writerType = WriterCsv;
    expected.views[ViewTable].path = L"/tmp/t.csv";
    EXPECT_EQ(params, expected) << shown;
  }
  // The letter alone asks for no file, and the table view's CSV is refused nothing.
  SessionParams params = Fixed();
  // "L:C" names no file, so nothing is refused. A CSV redirect on the table view is accepted even
  // with a split rule.
  EXPECT_EQ(params.ApplyArguments({L"L:C", L"T:S=5:C=/tmp/t.csv"}), L"");
  EXPECT_EQ(params.views[ViewTable].path, L"/tmp/t.csv");
}

// Tokens cut anywhere, and tokens that are not option tokens at all: each gives
// a defined result and never reads past its end (the sanitizers watch).
TEST(OptionStringReader, CutAndOddTokens) {
  // A view token is cut at every point. A cut ends the token, and whatever was read before the cut
  // stays applied.
  CheckReadCases({
      {{L""}, [](SessionParams&) {}},
      {{L"T:"}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      // A split rule cut before its value has none: it is refused, as 0 is.
      {{L"T:S"}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      {{L"T:S="}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      {{L"T:S=5"},
       [](SessionParams& p) {
         View(p, ViewTable).enabled = 1;
         View(p, ViewTable).splitMode = SplitBySize;
         View(p, ViewTable).splitValue = 5;
       }},
      {{L"T:S=5M"},
       [](SessionParams& p) {
         View(p, ViewTable).enabled = 1;
         View(p, ViewTable).splitMode = SplitBySize;
         View(p, ViewTable).splitValue = 5000;
       }},
      {{L"T:H"},
       [](SessionParams& p) {
         View(p, ViewTable).enabled = 1;
         View(p, ViewTable).writerType = WriterHtml;
       }},
      {{L"M:M"}, [](SessionParams& p) { View(p, ViewModbus).enabled = 1; }},
      {{L"M:M="}, [](SessionParams& p) { View(p, ViewModbus).enabled = 1; }},
      {{L"M:M=A"},
       [](SessionParams& p) {
         View(p, ViewModbus).enabled = 1;
         p.modbusMode = 2;
       }},
      // "M" on another view's token ends it.
      {{L"T:M=A:H=x"}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      {{L"X:H=x"}, [](SessionParams&) {}},
      {{L":"}, [](SessionParams&) {}},
      {{L"7:"}, [](SessionParams&) {}},
      {{L":M=AS"},
       [](SessionParams& p) {
         p.modbusMode = 2;
         p.modbusSlave = true;
       }},
      {{L"71:M=RS"},
       [](SessionParams& p) {
         p.readWrite = 0;
         p.deviceControl = 0;
         p.modbusSlave = true;
       }},
      // A second character ":" makes a view token; "A" is no view letter.
      {{L"A:T"}, [](SessionParams&) {}},
      // ":" passes the character after it, so this "T" opens no view.
      {{L"A-:T"}, [](SessionParams& p) { p.autoStart = 0; }},
      {{L"AT:"}, [](SessionParams& p) { View(p, ViewTable).enabled = 1; }},
      {{L":M=A", L"AL:M="},
       [](SessionParams& p) {
         View(p, ViewLine).enabled = 1;
         p.modbusMode = 1;
       }},
  });
}

// ---------------------------------------------------------------- round trips

TEST(OptionStringRoundTrip, CarriesWhatItWrites) {
  struct Case {
    const char* what;
    std::function<void(SessionParams&)> set;
  };
  // Opens a view and sets all of its redirect fields at once. The path is taken by value and moved
  // into the view.
  const auto redirect = [](ViewParams& v, WriterType writer, std::wstring path, SplitMode mode, std::uint64_t value,
                           bool append) {
    v.enabled = 1;
    v.writerType = writer;
    v.path = std::move(path);
    v.splitMode = mode;
    v.splitValue = value;
    v.append = append;
  };
  const Case cases[] = {
      {"nothing but the defaults", [](SessionParams&) {}},
      {"monitoring not started at once, whatever the receiver saved", [](SessionParams& p) { p.autoStart = 0; }},
      {"no capture switch",
       [](SessionParams& p) {
         p.createClose = 0;
         p.readWrite = 0;
         p.deviceControl = 0;
       }},
      {"every view, every writer, every split rule",
       [&](SessionParams& p) {
         p.readWrite = 0;
         redirect(p.views[ViewTable], WriterCsv, L"/tmp/t.csv", SplitBySize, 100, false);
         redirect(p.views[ViewLine], WriterHtml, L"C:\\logs\\l.html", SplitByTime, 3600, false);
         redirect(p.views[ViewDump], WriterAnsi, L"d.txt", SplitByIdle, 1, false);
         redirect(p.views[ViewTerminal], WriterUnicode, L"r.txt", LimitSize, 2147483647, false);
         p.views[ViewModbus].enabled = 1;
       }},
      {"Modbus ASCII slave",
       [](SessionParams& p) {
         p.views[ViewModbus].enabled = 1;
         p.modbusMode = 2;
         p.modbusSlave = true;
       }},
      {"redirected Modbus view in RTU slave mode",
       [&](SessionParams& p) {
         // The path holds ":M=A". It comes back whole because the mode travels in a token of its
         // own.
         redirect(p.views[ViewModbus], WriterHtml, L"/tmp/m:M=A.html", SplitBySize, 5, false);
         p.modbusSlave = true;
       }},
      {"drive-relative path",
       [&](SessionParams& p) { redirect(p.views[ViewTable], WriterHtml, L"C:a.html", NoSplit, 0, false); }},
      {"colon in a Linux name",
       [&](SessionParams& p) { redirect(p.views[ViewTable], WriterHtml, L"/tmp/a:b.html", NoSplit, 0, false); }},
      {"drive path with append",
       [&](SessionParams& p) { redirect(p.views[ViewLine], WriterHtml, L"C:\\logs\\a.html", NoSplit, 0, true); }},
      {"colon path with append",
       [&](SessionParams& p) { redirect(p.views[ViewLine], WriterAnsi, L"/tmp/a:b:A.txt", NoSplit, 0, true); }},
      {"path with blanks",
       [&](SessionParams& p) {
         redirect(p.views[ViewDump], WriterAnsi, L"/tmp/my logs/d.txt", SplitBySize, 5, false);
       }},
      {"split value above 32 bits",
       [&](SessionParams& p) {
         redirect(p.views[ViewTable], WriterHtml, L"t.html", SplitByTime, 2147483648ull, false);
       }},
      {"largest split value",
       [&](SessionParams& p) {
         redirect(p.views[ViewTable], WriterHtml, L"t.html", LimitSize, std::numeric_limits<std::uint64_t>::max(),
                  false);
       }},
  };
  for (const Case& c : cases) {
    SessionParams sent = Fixed();
    sent.ports = L"COM7";
    c.set(sent);
    // OptionTokens carries no ports, so what is read back is compared with the sent parameters
    // minus their ports.
    const SessionParams received = Applied(sent.OptionTokens());

    SessionParams expected = sent;
    expected.ports.clear();  // the ports travel as their own argument
    EXPECT_EQ(received, expected) << c.what;
  }
}

// autoStart 0 is sent to show it travels, but it is not checked here. The Modbus mode and slave
// flag are lost because the Modbus view is closed, newWindow is never written, and append is
// dropped because a split rule is set.
TEST(OptionStringRoundTrip, WhatIsNotCarried) {
  SessionParams sent = Fixed();
  sent.autoStart = 0;
  sent.modbusMode = 2;
  sent.modbusSlave = true;
  sent.newWindow = 1;
  sent.views[ViewTable].enabled = 1;
  sent.views[ViewTable].writerType = WriterHtml;
  sent.views[ViewTable].path = L"t.html";
  sent.views[ViewTable].splitMode = SplitBySize;
  sent.views[ViewTable].splitValue = 10;
  sent.views[ViewTable].append = true;  // not taken with a split rule

  const SessionParams received = Applied(sent.OptionTokens());
  EXPECT_EQ(received.modbusMode, 1);
  EXPECT_FALSE(received.modbusSlave);
  EXPECT_EQ(received.newWindow, 0);
  EXPECT_FALSE(received.views[ViewTable].append);
  EXPECT_EQ(received.views[ViewTable].path, L"t.html");
  EXPECT_EQ(received.views[ViewTable].splitValue, 10u);
}

}  // namespace
