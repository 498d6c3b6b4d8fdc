// What one send writes, without a display: before and after strings, aliases,
// the three mixed modes, ParseMixedHex, whole writes on a port that takes part
// of a write; and the send history with its registry form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/registry_helper.h"
#include "platform/ansi_codepage.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ui/mask_edit_model.h"
#include "ui/send_history.h"
#include "ui/send_pipeline.h"
#include "ui/tests/send_fake_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each char of a narrow string as one byte, so the expected output can be written as
// readable text.
Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Sets only the mixed mode, the after flag and the aliases; every other SendOptions field keeps
// its default, and the "#0D" that mode 0 appends after "AT" below is that default after text, sent
// unconverted.
SendOptions Options(std::uint32_t mixedMode, bool after = false, std::vector<AliasEntry> aliases = {}) {
  SendOptions options;
  options.mixedMode = mixedMode;
  options.after = after;
  options.aliases = std::move(aliases);
  return options;
}

// Mode 0 sends the text as typed, mode 1 turns only #0A and #0D (either case) into bytes, and mode
// 2 turns any # with two hex digits into a byte, leaving "#G1" and a lone "#4" as text; an unknown
// mode such as 7 gives an empty but present result.
TEST(SendString, BytesByMixedModeWithBeforeAndAfterStringsAndAliases) {
  // Aliases are expanded before conversion, so "##reset" becomes "ATZ#0D" and, in mode 2, ends in
  // 0x0D.
  const std::vector<AliasEntry> reset{{L"##reset", L"ATZ#0D"}};
  const struct {
    const wchar_t* text;
    SendOptions options;
    Bytes bytes;
  } cases[] = {
      {L"AT", Options(1, true), {0x41, 0x54, 0x0D}},
      {L"AT", Options(0, true), Of("AT#0D")},
      {L"##reset", Options(2, false, reset), {0x41, 0x54, 0x5A, 0x0D}},
      {L"#1A", Options(1), Of("#1A")},
      {L"#1A", Options(2), {0x1A}},
      {L"a#0a#0Ab#0d#0D", Options(1), Of("a\n\nb\r\r")},
      {L"#G1", Options(2), {0x23, 0x47, 0x31}},
      {L"x#4", Options(2), Of("x#4")},
      // A character beyond the BMP is two UTF-16 units: two low bytes.
      {L"\U0001F600", Options(2), {0x3D, 0x00}},
      {L"\u0141", Options(2), {0x41}},
      {L"AT", Options(7), {}},
  };
  for (const auto& c : cases) {
    const std::optional<Bytes> bytes = StringSendBytes(c.text, c.options);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.bytes) << std::wstring(c.text).size() << " mode " << c.options.mixedMode;
  }
  // Empty text gives no result at all, not an empty one, even though the after string alone would
  // have something to send.
  EXPECT_FALSE(StringSendBytes(L"", Options(0, true)).has_value());
  // With before set as well, beforeText and afterText wrap the text, so "x" becomes "<x>" in mode
  // 0.
  SendOptions before = Options(0, true);
  before.before = true;
  before.beforeText = L"<";
  before.afterText = L">";
  EXPECT_EQ(*StringSendBytes(L"x", before), Of("<x>"));
}

TEST(SendString, CharactersOutsideTheCodePageAreDots) {
  // ISO-8859-1 has é at 0xE9 but no euro sign, so the euro becomes '.', while '?' passes through
  // as itself.
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  const std::optional<Bytes> bytes = StringSendBytes(L"\u00e9\u20ac?", Options(0));
  // The code page goes back to UTF-8 before any assertion, so a failing check cannot leave later
  // tests on ISO-8859-1.
  ansi::SetCodePage("UTF-8");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (Bytes{0xE9, '.', '?'}));
}

// Each alias runs once, in list order, replacing every occurrence of its command in the text as
// the earlier aliases left it; letter case must match exactly.
TEST(Aliases, ApplyInListOrderEachOverTheWholeText) {
  // The empty command matches nothing, as the "" and "x##" cases show, and ##b, listed after ##a,
  // also rewrites the ##b##b that ##a put in.
  const std::vector<AliasEntry> aliases{{L"##reset", L"ATZ"}, {L"##a", L"##b##b"}, {L"##r", L"AT&F"},
                                        {L"##b", L"X"},       {L"", L"never"},     {L"##loop", L"##loop!"}};
  const struct {
    const wchar_t* text;
    const wchar_t* expanded;
  } cases[] = {
      {L"##reset", L"ATZ"},                  // listed before ##r, so ##r never sees it
      {L"##r##reset", L"AT&FATZ"},           //
      {L"##a", L"XX"},                       // a command is expanded by an alias later in the list
      {L"##b##a", L"XXX"},                   // ...and ##b ran after ##a put its keys in
      {L"##RESET", L"##RESET"},              // letter case as stored
      {L"##loop##loop", L"##loop!##loop!"},  // no alias rescans its own command
      {L"x##", L"x##"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandAliases(c.text, aliases), c.expanded) << std::wstring(c.text).size();
}

TEST(ParseMixedHex, StopsAtTheCapacity) {
  std::uint8_t out[3] = {};
  // With room for 3 bytes, "AT#0Dxyz" gives A, T and 0x0D and stops there, returning how many
  // bytes it wrote.
  EXPECT_EQ(ParseMixedHex(u"AT#0Dxyz", out, 3), 3u);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x41, 0x54, 0x0D}));
  // Lowercase hex digits are accepted: "#ff" is the single byte 0xFF.
  EXPECT_EQ(ParseMixedHex(u"#ff", out, 3), 1u);
  EXPECT_EQ(out[0], 0xFF);
  // Zero capacity writes nothing and returns 0.
  EXPECT_EQ(ParseMixedHex(u"abc", out, 0), 0u);
}

TEST(WriteAll, RepeatsCutWritesAndReportsAShortOne) {
  FakeSendPort port;
  port.open = true;
  // A 288-byte limit splits 1000 bytes into 288, 288, 288 and 136, hence exactly four writes.
  port.writeLimit = 288;
  Bytes data(1000);
  // Each byte is its index modulo 256, so any lost or reordered piece changes the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const WriteOutcome whole = WriteAll(port, data);
  EXPECT_TRUE(whole.Complete());
  EXPECT_EQ(port.Written(), data);
  EXPECT_EQ(port.writes, 4);

  FakeSendPort stalled;
  stalled.open = true;
  stalled.writeLimit = 100;
  // At 100 a write and 250 in all, the writes take 100, 100, 50 and then nothing, so WriteAll ends
  // at 250 and reports the write as short.
  stalled.writeBudget = 250;
  const WriteOutcome cut = WriteAll(stalled, data);
  EXPECT_FALSE(cut.Complete());
  EXPECT_EQ(cut.written, 250u);
  EXPECT_EQ(ShortWriteText(cut), L"Only 250 of 1000 bytes were sent.");

  // A port never opened fails each write with ERROR_INVALID_HANDLE, which counts as a failed port
  // and not just a short write.
  FakeSendPort closed;
  EXPECT_EQ(WriteAll(closed, data).written, 0u);
  EXPECT_TRUE(WriteAll(closed, data).portFailed);
  EXPECT_FALSE(whole.portFailed);
}

TEST(WriteAll, TellsAPortThatFailedItsWriteFromOneThatOnlyTookNothingNow) {
  const struct {
    const char* what;
    std::uint32_t error;
    bool portFailed;
  } cases[] = {
      {"the time-out took nothing", platform::ERROR_SUCCESS, false},
      {"a purge aborted the write", platform::ERROR_OPERATION_ABORTED, false},
      {"the device went away", platform::ERROR_DEVICE_REMOVED, true},
      {"the handle is no longer valid", platform::ERROR_INVALID_HANDLE, true},
  };
  const Bytes data(40, 0x55);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSendPort port;
    port.open = true;
    port.writeLimit = 10;
    // The first call spends the whole budget of 30, so every write of the second call takes
    // nothing and only the error set in between decides portFailed: success or an aborted write
    // mean the port merely took nothing now, a removed device or an invalid handle mean it failed.
    port.writeBudget = 30;
    const WriteOutcome first = WriteAll(port, data);
    EXPECT_EQ(first.written, 30u);
    EXPECT_FALSE(first.portFailed) << "a port that takes part of the bytes has not failed";
    port.writeError = c.error;
    const WriteOutcome second = WriteAll(port, data);
    EXPECT_EQ(second.written, 0u);
    EXPECT_EQ(second.portFailed, c.portFailed);
    // The short-write text is the same whichever way the bytes were lost.
    EXPECT_EQ(ShortWriteText(second), L"Only 0 of 40 bytes were sent.");
  }
}

// --- history ------------------------------------------------------------------

std::vector<std::wstring> Texts(const SendHistory& history) {
  std::vector<std::wstring> texts;
  // Each entry is shown as its mode digit followed by its text, the same shape as its stored
  // registry value.
  for (const HistoryEntry& e : history.Entries()) texts.push_back(std::to_wstring(e.mode) + e.text);
  return texts;
}

// Entries are keyed by text and mode with case kept, so "AT" in mode 0 and "at" in mode 4 are new;
// repeating the top entry changes nothing and empty text is ignored, and moving 4AT up from 4at,
// 0AT, 4AT gives the order checked.
TEST(SendHistoryRule, OneEntryPerTextAndModeNewestFirst) {
  SendHistory history;
  EXPECT_EQ(history.Update(L"AT", 4, 20), SendHistory::Change::Inserted);
  EXPECT_EQ(history.Update(L"AT", 4, 20), SendHistory::Change::None);
  EXPECT_EQ(history.Update(L"AT", 0, 20), SendHistory::Change::Inserted);
  EXPECT_EQ(history.Update(L"at", 4, 20), SendHistory::Change::Inserted);
  EXPECT_EQ(history.Update(L"AT", 4, 20), SendHistory::Change::MovedToTop);
  EXPECT_EQ(history.Update(L"", 4, 20), SendHistory::Change::None);
  EXPECT_EQ(Texts(history), (std::vector<std::wstring>{L"4AT", L"4at", L"0AT"}));
}

TEST(SendHistoryRule, RotatesAtMaxHistAndShrinksWhenItIsLowered) {
  SendHistory history;
  // Twenty inserts with a limit of 20 fill the list exactly, with "19" at the front.
  for (int i = 0; i < 20; ++i) history.Update(std::to_wstring(i), 4, 20);
  ASSERT_EQ(history.Entries().size(), 20u);
  history.Update(L"new", 4, 20);
  ASSERT_EQ(history.Entries().size(), 20u);
  EXPECT_EQ(history.Entries().front().text, L"new");
  EXPECT_EQ(history.Entries().back().text, L"1");  // "0", the oldest, went
  // Lowering the limit to 5 trims from the old end, leaving newer, new, 19, 18 and 17.
  history.Update(L"newer", 4, 5);
  EXPECT_EQ(history.Entries().size(), 5u);
  EXPECT_EQ(history.Entries().back().text, L"17");
}

class SendHistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrova-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    // Points the current-user hive at a file inside the temporary directory; TearDown clears that
    // setting before deleting the directory.
    registry::SetHiveFile(win::HKEY_CURRENT_USER, m_dir / "config/HKCU.reg");
  }
  void TearDown() override {
    registry::SetHiveFile(win::HKEY_CURRENT_USER, {});
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path m_dir;
};

TEST_F(SendHistoryStore, ValuesAreModeDigitAndTextNewestFirst) {
  // The first character is the mode digit and the rest the text, so "00A 0D " is mode 0 with text
  // "0A 0D "; no text, a mode above 4 or a non-digit mode is refused.
  EXPECT_EQ(ParseHistoryValue(L"00A 0D "), (HistoryEntry{L"0A 0D ", 0}));
  EXPECT_EQ(FormatHistoryValue(HistoryEntry{L"AT", 4}), L"4AT");
  for (const wchar_t* bad : {L"", L"4", L"5AT", L"xAT", L"-1AT"}) EXPECT_FALSE(ParseHistoryValue(bad).has_value());

  {
    CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
    key.SetString(L"0", L"4AT");
    key.SetString(L"1", L"9bad");
    key.SetUInt(L"2", 7);
    key.SetString(L"3", L"00A 0D ");
  }
  // Loading skips the value with mode 9 and the number stored under "2", and keeps the two valid
  // entries.
  const std::vector<HistoryEntry> loaded = LoadSendHistory(20);
  EXPECT_EQ(loaded, (std::vector<HistoryEntry>{{L"AT", 4}, {L"0A 0D ", 0}}));
}

TEST_F(SendHistoryStore, ReadingAndWritingKeepsTheOrderOfAHandEditedKey) {
  {
    CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
    key.SetString(L"1", L"4second");
    key.SetString(L"0", L"4first");
    key.SetString(L"3", L"4fourth");
    key.SetString(L"2", L"4third");
  }
  // The loaded list follows the order the values were written in, not the order of their names.
  const std::vector<HistoryEntry> stored = LoadSendHistory(20);
  ASSERT_EQ(stored, (std::vector<HistoryEntry>{{L"second", 4}, {L"first", 4}, {L"fourth", 4}, {L"third", 4}}));
  // Runs of the program that send nothing: each reads and writes the list.
  for (int run = 0; run < 3; ++run) {
    // Storing renumbers the values 0 to 3 in list order, so "0" then holds "4second" and every
    // later load gives the same list.
    ASSERT_TRUE(StoreSendHistory(LoadSendHistory(20), 20));
    EXPECT_EQ(LoadSendHistory(20), stored) << "run " << run;
  }
  CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
  EXPECT_EQ(key.GetValueNames(), (std::vector<std::wstring>{L"0", L"1", L"2", L"3"}));
  EXPECT_EQ(key.GetString(L"0"), L"4second");
}

// A mode 0 to 3 whose text has no digit that mode accepts is read as mode 4 with the same text:
// mode 1 keeps " 7" but not " 9", mode 3 keeps " 1" but not " 2", mode 2 keeps "9", and text of
// only spaces falls back too.
TEST_F(SendHistoryStore, ANumericEntryWithoutDigitsIsKeptAsAString) {
  const struct {
    const wchar_t* stored;
    HistoryEntry entry;
  } cases[] = {
      {L"0zz", {L"zz", 4}},   {L"0 4x1", {L" 4x1", 0}}, {L"1 9", {L" 9", 4}}, {L"1 7", {L" 7", 1}},
      {L"2x-y", {L"x-y", 4}}, {L"29", {L"9", 2}},       {L"3 2", {L" 2", 4}}, {L"3 1", {L" 1", 3}},
      {L"4zz", {L"zz", 4}},   {L"0  ", {L"  ", 4}},
  };
  for (const auto& c : cases) {
    const std::optional<HistoryEntry> entry = ParseHistoryValue(c.stored);
    ASSERT_TRUE(entry.has_value()) << text::ToUtf8(c.stored);
    EXPECT_EQ(*entry, c.entry) << text::ToUtf8(c.stored);
    // Chosen from the list, it fills the box with what it holds.
    MaskedControls::MaskEditModel model;
    // Whatever mode the entry ends up with, choosing it from the list must leave text in the edit
    // box.
    MaskedControls::ApplySelectedHistoryItem(model, MaskedControls::HistoryItemText(entry->text, entry->mode));
    EXPECT_FALSE(model.Text().empty()) << text::ToUtf8(c.stored);
  }
}

TEST_F(SendHistoryStore, KeepsMaxHistPlusOneEntriesAndRemovesTheOldList) {
  {
    CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
    for (int i = 0; i < 25; ++i) key.SetString(std::to_wstring(i), L"4text" + std::to_wstring(i));
    key.SetString(L"stale", L"4x");
  }
  const std::vector<HistoryEntry> loaded = LoadSendHistory(20);
  // Loading stops at the limit plus one, 21 entries, so "text20" is last and text21 to text24 are
  // left out.
  ASSERT_EQ(loaded.size(), 21u);
  EXPECT_EQ(loaded.back().text, L"text20");
  ASSERT_TRUE(StoreSendHistory(loaded, 20));
  CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
  const std::vector<std::wstring> names = key.GetValueNames();
  // Storing rewrites the names as 0 to 20, so neither "stale" nor the old 21 to 24 remain.
  ASSERT_EQ(names.size(), 21u);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], std::to_wstring(i));
  EXPECT_EQ(key.GetString(L"20"), L"4text20");
  // A shorter list leaves no value of the longer one behind.
  ASSERT_TRUE(StoreSendHistory({{L"00000001 ", 3}}, 20));
  // The single entry goes to "0" and every other value is removed.
  EXPECT_EQ(key.GetValueNames(), std::vector<std::wstring>{L"0"});
  EXPECT_EQ(LoadSendHistory(20), (std::vector<HistoryEntry>{{L"00000001 ", 3}}));
}

}  // namespace
