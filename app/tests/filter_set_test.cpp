// The display filter: request kinds and their flags, bounds of the flag
// tables, the port filter and the order of its port names.
#include "app/filter_set.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/names.h"

namespace {

TEST(FilterSet, StartsShowingEverything) {
  const FilterSet filter;
  EXPECT_TRUE(std::all_of(filter.typeFlags.begin(), filter.typeFlags.end(), [](std::uint8_t f) { return f == 1; }));
  EXPECT_TRUE(std::all_of(filter.modbusFlags.begin(), filter.modbusFlags.end(), [](std::uint8_t f) { return f == 1; }));
  EXPECT_EQ(filter.portMode, 0);
  EXPECT_TRUE(filter.ports.empty());
}

TEST(FilterSet, RequestKinds) {
  struct Case {
    std::uint32_t major;
    std::uint32_t code;
    std::optional<int> kind;
  };
  const Case cases[] = {
      {0, 0, 0},              // create
      {3, 0, 3},              // read
      {4, 0x1B0004, 4},       // the code of a non-control request does not count
      {27, 0, 27},            // the last major
      {28, 0, std::nullopt},  // past the majors
      {0xFFFFFFFFu, 0, std::nullopt},
      {14, SerialIoctlCode(1), 28},   // the first serial function
      {14, SerialIoctlCode(39), 66},  // the last one
      {14, SerialIoctlCode(0), std::nullopt},
      {14, SerialIoctlCode(40), std::nullopt},
      {14, SerialIoctlCode(255), std::nullopt},
      {14, 0x002D0004, 28},  // only the function bits count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetRequestKind(c.major, c.code), c.kind) << c.major << " " << std::hex << c.code;
  }
}

TEST(FilterSet, TypeFlagsByKindAndPhase) {
  FilterSet filter;
  std::uint8_t* request = filter.GetTypeFlag(14, SerialIoctlCode(1), false);
  std::uint8_t* completion = filter.GetTypeFlag(14, SerialIoctlCode(1), true);
  ASSERT_NE(request, nullptr);
  ASSERT_NE(completion, nullptr);
  EXPECT_EQ(request - filter.typeFlags.data(), 28);
  EXPECT_EQ(completion - filter.typeFlags.data(), 28 + 67);
  EXPECT_EQ(filter.GetTypeFlag(14, SerialIoctlCode(39), true) - filter.typeFlags.data(), 133);

  IrpRecord record;
  record.majorFunction = 4;
  record.completed = true;
  EXPECT_EQ(filter.GetRecordFlag(record) - filter.typeFlags.data(), 4 + 67);
}

TEST(FilterSet, KindsOutsideTheTableHaveNoFlag) {
  // A session file can carry any major and control code; none may reach past
  // the 134 flags.
  FilterSet filter;
  for (std::uint32_t major : {28u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(filter.GetTypeFlag(major, 0, false), nullptr);
    EXPECT_EQ(filter.GetTypeFlag(major, 0, true), nullptr);
  }
  for (int function : {0, 40, 200, 255}) {
    EXPECT_EQ(filter.GetTypeFlag(14, SerialIoctlCode(function), true), nullptr) << function;
  }
}

TEST(FilterSet, ModbusFlagsAndTables) {
  FilterSet filter;
  EXPECT_EQ(filter.GetModbusFlag(3, false) - filter.modbusFlags.data(), 3);
  EXPECT_EQ(filter.GetModbusFlag(127, true) - filter.modbusFlags.data(), 255);
  EXPECT_EQ(filter.GetModbusFlag(128, false), nullptr);
  EXPECT_EQ(filter.GetModbusFlag(255, true), nullptr);

  std::uint8_t* type = filter.GetTypeFlag(3, 0, true);
  EXPECT_EQ(filter.GetTable(type).data(), filter.typeFlags.data());
  EXPECT_EQ(filter.GetTable(type).size(), 134u);
  EXPECT_EQ(filter.GetTable(filter.GetModbusFlag(0, true)).data(), filter.modbusFlags.data());
  EXPECT_EQ(filter.GetTable(filter.GetModbusFlag(0, true)).size(), 256u);
  std::uint8_t elsewhere = 1;
  EXPECT_TRUE(filter.GetTable(&elsewhere).empty());
  EXPECT_TRUE(filter.GetTable(nullptr).empty());
  EXPECT_TRUE(filter.GetTable(filter.modbusFlags.data() + filter.modbusFlags.size()).empty());
}

TEST(FilterSet, PortFilter) {
  struct Case {
    std::int16_t mode;
    std::initializer_list<const wchar_t*> listed;
    const wchar_t* port;
    bool passes;
  };
  const Case cases[] = {
      {0, {}, L"COM7", true},  // no ports: no port filter, whatever the mode
      {5, {}, L"COM7", true},          {0, {L"COM3"}, L"COM3", true},
      {0, {L"COM3"}, L"com3", true},  // upper case before the look-up
      {0, {L"COM3"}, L"COM4", false},  {1, {L"COM3"}, L"com3", false},
      {1, {L"COM3"}, L"Com4", true},   {1, {L"COM3", L"COM4"}, L"COM4", false},
      {2, {L"COM3"}, L"COM4", false},  // an unknown mode passes nothing
      {-1, {L"COM3"}, L"COM3", false},
  };
  for (const Case& c : cases) {
    FilterSet filter;
    filter.portMode = c.mode;
    for (const wchar_t* p : c.listed) filter.ports.insert(p);
    EXPECT_EQ(filter.PassesPort(c.port), c.passes) << c.mode << " " << c.port;
  }
}

TEST(FilterSet, PortNamesInUtf16Order) {
  EXPECT_EQ(ToUpperPortName(L"com3;\u00e9x"), L"COM3;\u00e9X");
  Utf16Less less;
  EXPECT_TRUE(less(L"COM1", L"COM10"));
  EXPECT_TRUE(less(L"COM10", L"COM2"));  // units, not numbers
  EXPECT_FALSE(less(L"COM1", L"COM1"));
  // A character above U+FFFF is a surrogate pair in UTF-16 and sorts below U+E000.
  EXPECT_TRUE(less(L"A\U0001F600", L"A\uE000"));
  EXPECT_FALSE(less(L"A\uE000", L"A\U0001F600"));
  EXPECT_TRUE(less(L"\U0001F600", L"\U0001F601"));

  PortSet ports{L"\uFF21", L"\U00010400", L"COM2"};
  std::vector<std::wstring> order(ports.begin(), ports.end());
  EXPECT_EQ(order, (std::vector<std::wstring>{L"COM2", L"\U00010400", L"\uFF21"}));
}

}  // namespace
