// Which commands the main window offers, without a display.
#include <gtest/gtest.h>

#include "ui/command_state.h"

namespace {

// Each case pairs a command id with the two answers expected of it: whether the window defers the
// command, and whether the command acts on a session.
struct CommandCase {
  int id;
  bool deferred;
  bool session;
};

TEST(FrameCommands, DeferredAndSessionCommands) {
  // No command here is deferred. Session commands include saving, filter editing, monitoring,
  // clearing a view, showing view kind 4, redirecting and the slave. ID_VIEW_SHOW + 5 is not a
  // session command, which is the same edge where ShowCommandKind stops giving a kind.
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
    // Streaming the id into the failure message shows which row of the table failed.
    EXPECT_EQ(IsDeferredCommand(c.id), c.deferred) << c.id;
    EXPECT_EQ(IsSessionCommand(c.id), c.session) << c.id;
  }
}

TEST(FrameCommands, OnlyViewKindsWithAViewClassAreShown) {
  // Kinds 0 to 4 are registered, and the neighbours -1 and 5 are not, so the range is closed at
  // both ends.
  for (int kind : {0, 1, 2, 3, 4}) EXPECT_TRUE(IsViewKindRegistered(kind)) << kind;
  for (int kind : {-1, 5}) EXPECT_FALSE(IsViewKindRegistered(kind)) << kind;
  // ShowCommandKind gives the offset of an id from ID_VIEW_SHOW, so ID_VIEW_SHOW + 4 gives 4. It
  // gives -1 once that offset leaves the registered kinds, whether below or above.
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW), 0);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW + 4), 4);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW - 1), -1);
  EXPECT_EQ(ShowCommandKind(res::ID_VIEW_SHOW + 5), -1);
}

}  // namespace
