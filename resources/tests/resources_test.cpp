// The id header keeps the program's own numbers out of wxWidgets' stock-id
// range, and the string table answers by id.
#include <set>

#include <gtest/gtest.h>

#include "resources/resource.h"
#include "resources/strings.h"

namespace {

// Checks each entry of kMovedIds. Its original number must lie inside [kReservedLowest,
// kReservedHighest] and its moved number outside that range, and WindowId must map the first to
// the second. No two entries may share a moved number, because set::insert reports false in
// .second for a duplicate. The entry's name goes into each failure message.
TEST(ResourceIds, MovedIdsLeaveTheReservedRangeAndCollideWithNothing) {
  std::set<int> moved;
  for (const res::MovedId& m : res::kMovedIds) {
    EXPECT_GE(m.original, res::kReservedLowest) << m.name;
    EXPECT_LE(m.original, res::kReservedHighest) << m.name;
    EXPECT_TRUE(m.moved < res::kReservedLowest || m.moved > res::kReservedHighest) << m.name;
    EXPECT_EQ(res::WindowId(m.original), m.moved);
    EXPECT_TRUE(moved.insert(m.moved).second) << m.name;
  }
  // Ids not in the tables keep their own number.
  EXPECT_EQ(res::WindowId(res::ID_MONITORING_START), 2143);
  EXPECT_EQ(res::WindowId(res::IDC_VIEW_CONTROL), 1024);
  EXPECT_EQ(res::OriginalId(2143), 2143);
}

// Each command id at or above kMenuIdLimit must move to a positive number below it and outside the
// reserved range, agree with MoveCommandId, and round-trip through WindowId and OriginalId.
TEST(ResourceIds, CommandsAboveTheMenuIdLimitMoveBelowItAndBack) {
  std::set<int> moved;
  // Seeding with the first table's moved numbers makes the duplicate check below also catch
  // collisions between the two tables.
  for (const res::MovedId& m : res::kMovedIds) moved.insert(m.moved);
  for (const res::MovedId& m : res::kMovedCommandIds) {
    EXPECT_GE(m.original, res::kMenuIdLimit) << m.name;
    EXPECT_LT(m.moved, res::kMenuIdLimit) << m.name;
    EXPECT_GT(m.moved, 0) << m.name;
    EXPECT_TRUE(m.moved < res::kReservedLowest || m.moved > res::kReservedHighest) << m.name;
    EXPECT_EQ(m.moved, res::MoveCommandId(m.original)) << m.name;
    EXPECT_TRUE(moved.insert(m.moved).second) << m.name;
    EXPECT_EQ(res::WindowId(m.original), m.moved) << m.name;
    EXPECT_EQ(res::OriginalId(m.moved), m.original) << m.name;
  }
  // The framework's numbers keep their low bits, so they stay recognisable.
  struct Case {
    int id;
    int original;
  };
  // Each case pairs a moved id with the number it came from, which OriginalId must give back.
  const Case cases[] = {{res::ID_EDIT_COPY, 57634},
                        {res::ID_FILE_NEW, 57600},
                        {res::ID_EDIT_FIND_NEXT, 32858},
                        {res::ID_VIEW_STATUS_BAR, 59393},
                        {res::ID_FILTER_THIS_ENTRY, 5029}};
  for (const Case& c : cases) EXPECT_EQ(res::OriginalId(c.id), c.original) << c.original;
  // Masking with 0xFFF compares only the lowest 12 bits, which must match before and after the
  // move.
  EXPECT_EQ(res::ID_EDIT_COPY & 0xFFF, 57634 & 0xFFF);
  // Posted to the frame only: keeps its number.
  EXPECT_EQ(res::ID_DRAIN_TIMER, 32810);
}

// Includes an offset id, ID_VIEW_REDIRECT + 4, so the ids that follow that command also stay clear
// of the reserved range.
TEST(ResourceIds, CommandAndControlIdsOutsideTheReservedRange) {
  for (int id : {res::ID_EXPORT_TO, res::ID_REDIRECT_TO_FILE, res::ID_FILTER_THIS_ENTRY, res::ID_FILTER_ONLY_THIS,
                 res::ID_PAIR, res::ID_EDIT_CLEAR, res::ID_EDIT_FIND_NEXT, res::IDC_FIND_DOWN, res::IDC_FIND_UP,
                 res::IDC_FIND_WHOLE_WORD, res::IDC_FIND_MATCH_CASE, res::IDC_FIND_TEXT, res::ID_VIEW_REDIRECT + 4}) {
    EXPECT_TRUE(id < res::kReservedLowest || id > res::kReservedHighest) << id;
  }
}

// LoadString returns nullptr for an id without an entry, here 12345.
TEST(StringTable, LooksUpByIdAndSaysWhenAnIdHasNoText) {
  EXPECT_STREQ(res::LoadString(res::ID_INDICATOR_IRP), L"IRP: 0");
  EXPECT_STREQ(res::LoadString(res::ID_INDICATOR_PORT), L"U-U-U-U");
  EXPECT_STREQ(res::LoadString(res::ID_FILTER_THIS_ENTRY), L"Filter this &entry");
  EXPECT_STREQ(res::LoadString(res::ID_EDIT_COPY), L"&Copy");
  EXPECT_EQ(res::LoadString(12345), nullptr);
  // EXPECT_EQ on pointers compares addresses, not characters, so LoadString must return the
  // table's own storage. Two entries with the same id would make one of them fail.
  for (const res::StringEntry& e : res::StringTable()) {
    EXPECT_EQ(res::LoadString(e.id), e.text);
  }
}

}  // namespace
