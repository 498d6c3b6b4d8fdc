// The redirect dialog's values, without a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "resources/strings.h"
#include "ui/redirect_names.h"

namespace {

// Each case gives SplitFieldsProblem a mode, a size text and a duration. The size modes need a
// positive whole number, so "0", "0000", "", "1x", "-1" and a 20-digit value are refused, while
// "0010" passes. The time modes need a duration above zero, so 0:00:00 and -3 hours are refused,
// and they ignore the size text. NoSplit checks nothing.
TEST(RedirectDialog, OkRefusesZeroSizesAndDurations) {
  struct Case {
    int mode;
    const wchar_t* size;
    int hours, minutes, seconds;
    const wchar_t* problem;  // null: accepted
  };
  const Case cases[] = {
      {LimitSize, L"0", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"0000", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"1x", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"-1", 0, 5, 0, res::text::kPositiveInteger},
      {SplitBySize, L"99999999999999999999", 0, 5, 0, res::text::kPositiveInteger},
      {SplitByTime, L"1000", 0, 0, 0, res::text::kDurationAboveZero},
      {SplitByIdle, L"1000", 0, 0, 0, res::text::kDurationAboveZero},
      {SplitByIdle, L"1000", -3, 0, 0, res::text::kDurationAboveZero},
      {LimitSize, L"10", 0, 0, 0, nullptr},
      {SplitBySize, L"0010", 0, 0, 0, nullptr},
      {SplitByTime, L"0", 0, 0, 1, nullptr},
      {SplitByIdle, L"", 1, 0, 0, nullptr},
      {NoSplit, L"0", 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> problem = SplitFieldsProblem(c.mode, c.size, c.hours, c.minutes, c.seconds);
    // Each wide character is narrowed to a char only to name the case in a failure message; every
    // size text here is ASCII.
    const std::string shown = std::to_string(c.mode) + " " + std::string(c.size, c.size + std::wcslen(c.size));
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << shown;
    } else {
      // If a case is wrongly accepted, value_or turns it into a failed comparison instead of a
      // bad_optional_access.
      EXPECT_EQ(problem.value_or(L""), c.problem) << shown;
    }
  }
}

TEST(RedirectDialog, FieldsAndNames) {
  RedirectTarget t{L"/logs/com1.txt", false, WriterAnsi, SplitBySize, 10};
  // In SplitBySize the size field takes splitValue and the duration falls back to 300 s. In
  // SplitByIdle the duration takes splitValue (3725 s is 1 h 2 min 5 s) and the size falls back to
  // 1000.
  EXPECT_EQ(InitialSizeField(t), 10u);
  EXPECT_EQ(InitialDurationSeconds(t), 300u);
  t.splitMode = SplitByIdle;
  t.splitValue = 3725;
  EXPECT_EQ(InitialSizeField(t), 1000u);
  EXPECT_EQ(InitialDurationSeconds(t), 3725u);
  // SplitValueFromFields picks the field the mode uses: 0 for NoSplit, the size for LimitSize, and
  // for SplitByTime 1 h 2 min 3 s, which is 3600 + 120 + 3 = 3723 seconds.
  EXPECT_EQ(SplitValueFromFields(NoSplit, 50, 1, 2, 3), 0u);
  EXPECT_EQ(SplitValueFromFields(LimitSize, 50, 1, 2, 3), 50u);
  EXPECT_EQ(SplitValueFromFields(SplitByTime, 50, 1, 2, 3), 3723u);
  EXPECT_EQ(RedirectFileName(RedirectTarget{L"/logs/com1.txt", false, WriterAnsi, NoSplit, 0}, 0), L"/logs/com1.txt");
  EXPECT_NE(RedirectFileName(RedirectTarget{L"/logs/com1.txt", false, WriterAnsi, SplitByTime, 60}, 0),
            L"/logs/com1.txt");
  // The closing "||" is dropped; the separators inside the list stay.
  EXPECT_EQ(WxFileFilter(L"A (*.a)|*.a|B (*.b)|*.b||"), L"A (*.a)|*.a|B (*.b)|*.b");
}

}  // namespace

namespace {

// The save dialog asked before replacing the name as typed; the ".txt" added
// to a name without an extension may name another file, which is replaced
// only when the user says so.
TEST(ExportDialog, ANameWithoutExtensionAsksBeforeReplacingTheFileWithIt) {
  // The process id keeps concurrent runs of this test out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_export_names_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "report.txt") << "kept";
  const std::wstring typed = (dir / "report").wstring();
  const std::wstring withExtension = (dir / "report.txt").wstring();
  struct Case {
    std::wstring chosen;
    bool answer;
    std::optional<std::wstring> path;
    bool asked;
  };
  // Only the bare "report" asks, because its added ".txt" names the existing file. It asks once,
  // about the .txt name, and a no returns nothing. A name already ending in .txt, a new name and
  // another extension are taken without asking. The bare names "report" and "new" get ".txt"
  // added, while "x.html" keeps its own extension.
  const Case cases[] = {
      {typed, false, std::nullopt, true},
      {typed, true, withExtension, true},
      {withExtension, false, withExtension, false},  // the dialog asked about this name itself
      {(dir / "new").wstring(), false, (dir / "new.txt").wstring(), false},
      {(dir / "x.html").wstring(), false, (dir / "x.html").wstring(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.chosen).string());
    std::vector<std::wstring> asked;
    // The confirmation callback logs every name it is asked about and answers with the case's
    // answer.
    const std::optional<std::wstring> path = ExportPathFromDialog(c.chosen, [&](const std::wstring& name) {
      asked.push_back(name);
      return c.answer;
    });
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(asked, c.asked ? std::vector<std::wstring>{withExtension} : std::vector<std::wstring>{});
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
