// How a front counts the programs' opens it has to serve from what inotify
// tells, with the front's own opens among them, and opens folded into one.
#include "host/slave_opens.h"

#include <sys/inotify.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

// A script of what happens, one character a step:
//   O, C  the front opens the slave for its own use, or closes that open
//   o     inotify tells an open; w, n a close after writing, or without
//   |     the front takes what was told; ! the same, with the pty showing no holder
//   S     the front serves the open a program holds; G one whose program is gone
//   H     the front takes what was told, and the pty showed a program holding
//         the front right after the front's own close ("|C n H")
// The front's own open is taken around as the front takes it: "|O o|" is its
// open, told alone, and "|C n|" its close.
int UnservedAfter(const std::string& script) {
  SlaveOpens opens;
  std::vector<std::uint32_t> told;
  for (const char step : script) {
    switch (step) {
      case 'O':
        opens.OwnOpened();
        break;
      case 'C':
        opens.OwnClosed();
        break;
      case 'o':
        told.push_back(IN_OPEN);
        break;
      case 'w':
        told.push_back(IN_CLOSE_WRITE);
        break;
      case 'n':
        told.push_back(IN_CLOSE_NOWRITE);
        break;
      case '|':
      case '!':
        opens.Take(told, step == '!');
        told.clear();
        break;
      case 'H':
        opens.Take(told, false);
        told.clear();
        opens.SeenHeld();
        break;
      case 'S':
        opens.ServedHeld();
        break;
      case 'G':
        opens.ServedGone();
        break;
      default:
        break;
    }
  }
  return opens.Unserved();
}

struct Case {
  const char* what;
  const char* script;
  int unserved;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class SlaveOpensTest : public ::testing::TestWithParam<Case> {};

TEST_P(SlaveOpensTest, CountsTheProgramsOpens) {
  EXPECT_EQ(UnservedAfter(GetParam().script), GetParam().unserved) << GetParam().what << ": " << GetParam().script;
}

const Case kCases[] = {
    {"the front's own open and close alone", "|O o||C n|!", 0},
    {"a program that opened and closed", "o w|!", 1},
    {"two programs, one after the other", "o w o w|!", 2},
    {"a program opens while the front has its own open, first", "|O o o||C n|w|!", 1},
    {"a program opens and closes while the front uses its own", "|O o|o w|C n|!", 1},
    {"a program that holds the front while the front opens its own", "o|S|O o||C n|w|!", 0},
    // The program's open and the front's own at the same moment, told as one.
    {"folded, the program closes before the front", "|O o|w|C n|!", 1},
    {"folded, the program closes right after the front", "|O o||C n w|!", 1},
    {"folded, the program's close read when nobody holds", "|O o||C n|w!", 1},
    {"folded, the program still holds and is served", "|O o||C n|S|w|!", 0},
    {"folded, another program opens before the first closes", "|O o||C n|o|w|w|!", 1},
    {"folded, the front opens its own again before the close", "|O o||C n||O o||C n|w|!", 1},
    {"folded, the program's read-only close comes after the front's next open", "|O o||C n||O o||n|C n|!", 1},
    {"folded, its open served as gone before a second one", "|O o||C n|w|G|o w|!", 1},
    {"folded, the program holds the front after the front's close", "|O o||C n H", 1},
    {"folded, seen held, then the program closes", "|O o||C n H|w|!", 1},
    {"folded, seen held and served, then the program closes", "|O o||C n H|S|w|!", 0},
    {"folded, seen held, closes and opens again", "|O o||C n H|S|w o|", 1},
    // Not a fold: closes that no open accounts for otherwise.
    {"two programs' opens told as one", "o|w w|!", 1},
    {"a close after the pty showed nobody holds", "|O o||C n|!w|!", 0},
    {"an open served before inotify told it", "S|o|w|!", 0},
    {"a program holds the front, counted, at the front's close", "o|S|O o||C n H|w|!", 0},
    {"seen held, and a program's open told after the close all the same", "|O o||C n H|o|", 1},
};

INSTANTIATE_TEST_SUITE_P(Scripts, SlaveOpensTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace host
