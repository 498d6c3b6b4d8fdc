// Combo completion and word ends, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/completion.h"

namespace {

TEST(ComboCompletion, CompletesFromTheFirstMatchingItemAndSelectsTheTail) {
  const std::vector<std::wstring> items{L"COM1", L"COM10"};
  Completion c = CompleteText(items, L"COM1", 4, 4);
  EXPECT_EQ(c.text, L"COM1");
  c = CompleteText(items, L"C", 1, 1);
  EXPECT_EQ(c.text, L"COM1");
  EXPECT_EQ(c.selStart, 1);
  EXPECT_EQ(c.selEnd, 4);
  c = CompleteText(items, L"com10", 5, 5);
  EXPECT_EQ(c.text, L"COM10");
  c = CompleteText(items, L"x", 1, 1);
  EXPECT_EQ(c.text, L"x");
  EXPECT_EQ(c.selStart, 1);
  EXPECT_EQ(c.selEnd, 1);
  // A selection inside the typed text stays.
  c = CompleteText(items, L"CO", 0, 1);
  EXPECT_EQ(c.selStart, 0);
  EXPECT_EQ(c.selEnd, 1);
}

TEST(ComboCompletion, AnEmptiedFieldStaysEmpty) {
  // Cutting the whole text, or deleting it from the context menu, leaves no
  // key that stops completion: the field must not fill itself again.
  const Completion c = CompleteText({L"COM1", L"COM10"}, L"", 0, 0);
  EXPECT_EQ(c.text, L"");
  EXPECT_EQ(c.selStart, 0);
  EXPECT_EQ(c.selEnd, 0);
}

TEST(EditKeys, CtrlDeleteEndsAfterTheNextWord) {
  EXPECT_EQ(NextWordEnd(L"send data now", 0), 4u);
  EXPECT_EQ(NextWordEnd(L"send data now", 4), 9u);
  EXPECT_EQ(NextWordEnd(L"send", 4), 4u);
  EXPECT_EQ(NextWordEnd(L"send", 40), 4u);
}

}  // namespace
