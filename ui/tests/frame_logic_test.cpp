// The main window's decisions without a display: which commands wait for their
// dialogs, the layout strings of the main frame and of a view frame's tab group,
// the numbering of tab groups and the dropped paths that open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ui/frame_logic.h"

namespace {

// Expected answers for one command id: deferred, and acting on a session.
struct CommandCase {
  int id;
  bool deferred;
  bool session;
};

TEST(FrameCommands, DeferredAndSessionCommands) {
  // All of these commands run at once; those that act on a session are the ones marked true, and
  // view kind 5 is past the shown kinds.
  const CommandCase cases[] = {
      {res::ID_FILE_NEW, false, false},
      {res::ID_PREFERENCES, false, false},
      {res::ID_FILTERS_EDIT, false, true},
      {res::ID_SESSION_COMPARE, false, false},
      {res::ID_SESSION_REPRODUCE, false, false},
      {res::ID_SEND_DIALOG, false, false},
      {res::ID_FILE_OPEN, false, false},
      {res::ID_APP_ABOUT, false, false},
      {res::ID_FILE_SAVE, false, true},
      {res::ID_FILE_SAVE_AS, false, true},
      {res::ID_MONITORING_START, false, true},
      {res::ID_VIEW_CLEAR + 0, false, true},
      {res::ID_VIEW_SHOW + 4, false, true},
      {res::ID_VIEW_SHOW + 5, false, false},
      {res::ID_TERMINAL_REDIRECT_RAW, false, true},
      {res::ID_MODBUS_SLAVE, false, true},
      {res::ID_DRAIN_TIMER, false, false},
  };
  for (const CommandCase& c : cases) {
    // The id in the message names the failing row.
    EXPECT_EQ(IsDeferredCommand(c.id), c.deferred) << c.id;
    EXPECT_EQ(IsSessionCommand(c.id), c.session) << c.id;
  }
}

TEST(FrameCommands, OnlyViewKindsWithAViewClassAreShown) {
  // The registered kinds form the closed range 0 to 4.
  for (int kind : {0, 1, 2, 3, 4}) EXPECT_TRUE(IsViewKindRegistered(kind)) << kind;
  for (int kind : {-1, 5}) EXPECT_FALSE(IsViewKindRegistered(kind)) << kind;
  // A show command's kind is its offset from ID_VIEW_SHOW, and it is -1 outside the registered
  // kinds.
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW), 0);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW + 4), 4);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW - 1), -1);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW + 5), -1);
}

// FormatFramePlacement writes x, y, w, h, max and panes in that fixed order. Parsing gives back an
// equal placement, with the pane string kept whole even though it holds its own ';', '=' and '|'
// characters.
TEST(FramePlacement, RoundTripsWithItsPanesWhole) {
  FramePlacement placement{-8, 40, 1280, 720, true, L"layout2|name=SendDialog;caption=Send dialog;dir=3|"};
  const std::wstring text = FormatFramePlacement(placement);
  EXPECT_EQ(text.rfind(L"x=-8;y=40;w=1280;h=720;max=1;panes=", 0), 0u) << text;
  EXPECT_EQ(ParseFramePlacement(text), placement);
}

TEST(FramePlacement, BadTextsGiveNothingAndSmallSizesGrow) {
  // Refused: empty text, a missing panes key, a width or height that is not positive, max other
  // than 0 or 1, keys out of the fixed order, and coordinates that are not plain integers or that
  // overflow.
  const wchar_t* const bad[] = {
      L"",
      L"x=1;y=2;w=3;h=4;max=0",           // no panes
      L"x=1;y=2;w=0;h=400;max=0;panes=",  // no width
      L"x=1;y=2;w=700;h=-5;max=0;panes=",
      L"x=1;y=2;w=700;h=500;max=2;panes=",
      L"x=1;y=2;h=500;w=700;max=0;panes=",  // out of order
      L"x=1e3;y=2;w=700;h=500;max=0;panes=",
      L"x=99999999999;y=2;w=700;h=500;max=0;panes=",
      L"y=2;x=1;w=700;h=500;max=0;panes=",
  };
  for (const wchar_t* text : bad) EXPECT_FALSE(ParseFramePlacement(text).has_value()) << text;
  // A size below the minimum is accepted but raised to kMinFrameWidth and kMinFrameHeight.
  const std::optional<FramePlacement> small = ParseFramePlacement(L"x=0;y=0;w=100;h=50;max=0;panes=");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, kMinFrameWidth);
  EXPECT_EQ(small->height, kMinFrameHeight);
}

TEST(TabPlacement, GroupRoundTripsAndForeignBytesAreRefused) {
  // Groups 0 to 4 survive a round trip through bytes. Groups 5 and -1 can be formatted but are
  // refused on parsing, as are empty bytes, other byte records, "group=" with no digits, and
  // digits followed by other characters.
  for (int group = 0; group < 5; ++group) EXPECT_EQ(ParseTabPlacement(FormatTabPlacement(group)), group);
  // A window placement of another program version, or a group no layout of ours has.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {44, 0, 0, 0, 2, 0}, FormatTabPlacement(5), FormatTabPlacement(-1),
      {'g', 'r', 'o', 'u', 'p', '='}, {'g', 'r', 'o', 'u', 'p', '=', '1', 'x'},
  };
  for (const auto& bytes : bad) EXPECT_FALSE(ParseTabPlacement(bytes).has_value());
}

TEST(TabGroups, NumberedLeftToRightThenTopToBottom) {
  // Given out of order: a right column split into top and bottom, and a left group.
  const std::vector<GroupOrigin> origins = {{500, 300}, {0, 0}, {500, 0}};
  EXPECT_EQ(NumberTabGroups(origins), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(NumberTabGroups({}).empty());
}

TEST(DroppedFiles, OnlyExistingFilesOpenInTheirOrder) {
  // The process id in the directory name keeps concurrent runs apart, and the remove_all that
  // follows clears what an earlier run left.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv-drop-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder.kvx");
  std::ofstream(dir / "b session.kvx") << "x";
  std::ofstream(dir / "a.kvx") << "x";
  std::filesystem::create_symlink(dir / "a.kvx", dir / "link.kvx");
  const std::vector<std::wstring> dropped = {
      (dir / "b session.kvx").wstring(), (dir / "folder.kvx").wstring(), (dir / "missing.kvx").wstring(),
      L"", (dir / "link.kvx").wstring(), (dir / "a.kvx").wstring()};
  // Kept, in the dropped order: regular files, including a name with a space, and a symlink to a
  // file. A directory, a missing path and the empty string are dropped.
  EXPECT_EQ(SessionFilesOf(dropped), (std::vector<std::wstring>{(dir / "b session.kvx").wstring(),
                                                                (dir / "link.kvx").wstring(),
                                                                (dir / "a.kvx").wstring()}));
  std::filesystem::remove_all(dir);
}

TEST(RecentFiles, ValueNamesAndMenuLabels) {
  // Value names count from 1, so index 0 gives "File1" and the last index gives "File4".
  EXPECT_EQ(RecentFileValueName(0), L"File1");
  EXPECT_EQ(RecentFileValueName(kRecentFileCount - 1), L"File4");
  // A label is "&" plus the number counted from 1, then the path with each '&' doubled so that it
  // shows as a literal ampersand.
  EXPECT_EQ(RecentFileLabel(0, L"/home/u/COM1 Monitoring Session.kvx"), L"&1 /home/u/COM1 Monitoring Session.kvx");
  EXPECT_EQ(RecentFileLabel(3, L"/tmp/a&b.kvx"), L"&4 /tmp/a&&b.kvx");
}

TEST(MainTitle, SessionTitleThenTheProgram) {
  // The session text comes first, followed by " - " and the program name.
  EXPECT_EQ(SessionMainTitle(L"COM1 (Virtual port); COM2"), L"COM1 (Virtual port); COM2 - Kestrova");
}

}  // namespace
