// Names of majors, control codes, statuses and line settings: the tables, the
// lookups' edges, the status text of codes without a name across threads, and
// the generated status table against a fresh run of its generator.
#include "app/names.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Null and text compare as distinct values.
std::optional<std::wstring> Text(const wchar_t* name) {
  // Null becomes nullopt, so an expected null and a returned empty string fail the comparison
  // instead of both reading as empty, and a null is never used to construct a std::wstring, which
  // is undefined.
  if (name == nullptr) return std::nullopt;
  return std::wstring(name);
}

// A null text counts as not matching, so a missing table entry fails the prefix check instead of
// being read through.
bool StartsWith(const wchar_t* text, std::wstring_view prefix) {
  return text != nullptr && std::wstring_view(text).starts_with(prefix);
}

// The expected text of a status with no name is the code reread as a signed 32-bit value:
// 0xFFFFFFFF gives "-1" and 0x80000000 gives "-2147483648".
std::wstring Decimal(std::uint32_t status) { return std::to_wstring(static_cast<std::int32_t>(status)); }

// ---------------------------------------------------------------- majors

TEST(IrpMajorNames, LookupEdges) {
  // Majors 0 to 27 carry names and 28 is the first value past them; the negative and extreme
  // values must also give null, not a name.
  const std::pair<std::int32_t, const wchar_t*> cases[] = {
      {0, L"IRP_MJ_CREATE"}, {3, L"IRP_MJ_READ"}, {14, L"IRP_MJ_DEVICE_CONTROL"},
      {27, L"IRP_MJ_PNP"},   {28, nullptr},       {-1, nullptr},
      {INT_MIN, nullptr},    {INT_MAX, nullptr},
  };
  for (const auto& [major, name] : cases) {
    EXPECT_EQ(Text(GetIrpMajorName(major)), Text(name)) << "major " << major;
  }
}

TEST(IrpMajorNames, TableIsCompleteAndUnique) {
  std::set<std::wstring> names;
  // Each index below IrpMajorCount must come back from the lookup as the very same pointer as the
  // table entry, not just equal text, with the IRP_MJ_ prefix and a non-null description.
  for (int major = 0; major < IrpMajorCount; ++major) {
    const wchar_t* name = GetIrpMajorName(major);
    EXPECT_EQ(name, IrpMajorNames[major]);
    EXPECT_TRUE(StartsWith(name, L"IRP_MJ_")) << "major " << major;
    ASSERT_NE(IrpMajorDescriptions[major], nullptr) << "major " << major;
    if (name) names.insert(name);
  }
  // A name used twice collapses in the set, and a null name is never inserted, so either case
  // leaves the size short of IrpMajorCount.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(IrpMajorCount));
}

TEST(IrpMajorNames, DescriptionsAsShown) {
  // These pin the forms a description may take: empty for majors 1 and 26, the constant's own name
  // for 16 and 18, and prose elsewhere.
  const std::pair<int, const wchar_t*> cases[] = {
      {0, L"Opens a COM port"}, {1, L""},  {16, L"IRP_MJ_SHUTDOWN"},
      {18, L"IRP_MJ_CLEANUP"},  {26, L""}, {27, L"Requests to query devices and to start, stop, and remove"},
  };
  for (const auto& [major, text] : cases) {
    EXPECT_EQ(Text(IrpMajorDescriptions[major]), Text(text)) << "major " << major;
  }
}

// ---------------------------------------------------------------- control codes

TEST(IoctlNames, LookupEdges) {
  // The name lookup is expected to ignore device type, access and method bits and to use only the
  // low byte of the function number, bits 2 to 13 of the code. For example, 0x1B0404 has function
  // 0x404 >> 2 = 257, whose low byte 1 names SET_BAUD_RATE, while 0x1B0400 gives 256, low byte 0,
  // which has no name. Functions 1 (0x1B0004) to 39 (0x1B009C) are named; 40 (0x1B00A0) is not.
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0x1B0004, L"IOCTL_SERIAL_SET_BAUD_RATE"},
      {0x1B009C, L"IOCTL_SERIAL_SET_FIFO_CONTROL"},
      {0x2D0004, L"IOCTL_SERIAL_SET_BAUD_RATE"},  // another device type
      {0x1B0007, L"IOCTL_SERIAL_SET_BAUD_RATE"},  // method bits
      {0x1B4004, L"IOCTL_SERIAL_SET_BAUD_RATE"},  // access bits
      {0x1B0404, L"IOCTL_SERIAL_SET_BAUD_RATE"},  // function 257: low byte 1
      {0x1B0048, L"IOCTL_SERIAL_WAIT_ON_MASK"},
      {0, nullptr},
      {0x1B0000, nullptr},  // function 0
      {0x1B00A0, nullptr},  // function 40
      {0x1B03FC, nullptr},  // function 255
      {0x1B0400, nullptr},  // function 256: low byte 0
      {0x220000, nullptr},
      {0xFFFFFFFF, nullptr},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(Text(GetIoctlName(code)), Text(name)) << std::hex << "code 0x" << code;
  }
}

TEST(IoctlNames, TableIsCompleteAndUnique) {
  std::set<std::wstring> names;
  // Functions count from 1 and the tables from 0, hence function - 1; the code SerialIoctlCode
  // builds for each function must map back to the table's own pointer.
  for (int function = 1; function <= IoctlCount; ++function) {
    const wchar_t* name = GetIoctlName(SerialIoctlCode(function));
    EXPECT_EQ(name, IoctlNames[function - 1]);
    EXPECT_TRUE(StartsWith(name, L"IOCTL_SERIAL_")) << "function " << function;
    // The ASSERT guards the dereference on the next line: a null description ends the test rather
    // than being read.
    ASSERT_NE(IoctlDescriptions[function - 1], nullptr) << "function " << function;
    EXPECT_NE(IoctlDescriptions[function - 1][0], L'\0') << "function " << function;
    if (name) names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(IoctlCount));
  // The slot one past the last function must hold null.
  EXPECT_EQ(IoctlNames[IoctlCount], nullptr);
}

// Descriptions are compared verbatim, trailing and doubled spaces included, so any tidying of the
// text fails here; functions 33 and 34 must carry exactly the text of 27 and 23.
TEST(IoctlNames, DescriptionsKeepTheirSpacing) {
  auto description = [](int function) { return std::wstring(IoctlDescriptions[function - 1]); };
  EXPECT_EQ(description(10), L"Request clears the DTR control signal. ");
  EXPECT_EQ(description(13), L"Request clears the RTS control signal ");
  EXPECT_EQ(description(30),
            L"Request returns information about the DTR control signal  and the RTS control "
            L"signal.");
  EXPECT_EQ(description(33), description(27));
  EXPECT_EQ(description(34), description(23));
}

// ---------------------------------------------------------------- record class

TEST(RecordClass, LookupEdges) {
  struct Case {
    std::uint32_t major;
    std::uint32_t code;
    RecordClass expected;
  };
  // Unlike the name lookup, the class is expected to depend on the whole code. SET_DTR's function
  // under another device type (0x2D0024), with other method bits (0x1B0025) or sharing its low
  // byte (0x1B0424) is IoctlOther. Only major 14 yields the Ioctl classes. Majors 3 and 4 are Read
  // and Write whatever the code, and any other major, 0xFFFFFFFF included, is Other.
  const Case cases[] = {
      {14, 0x1B0024, RecordClass::IoctlSet},    // SET_DTR
      {14, 0x1B0028, RecordClass::IoctlOther},  // CLR_DTR
      {14, 0x1B0084, RecordClass::IoctlOther},  // GET_COMMCONFIG
      {14, 0x1B0088, RecordClass::IoctlOther},  // SET_COMMCONFIG
      {14, 0x1B0048, RecordClass::IoctlOther},  // WAIT_ON_MASK
      {14, 0x1B002C, RecordClass::IoctlOther},  // RESET_DEVICE
      {14, 0x1B0050, RecordClass::IoctlGet},    // GET_BAUD_RATE
      {14, 0x2D0024, RecordClass::IoctlOther},  // SET_DTR's function, another device type
      {14, 0x1B0025, RecordClass::IoctlOther},  // SET_DTR with other method bits
      {14, 0x1B0424, RecordClass::IoctlOther},  // function 265, same low byte as SET_DTR
      {14, 0x1B0000, RecordClass::IoctlOther},
      {14, 0x1B00A0, RecordClass::IoctlOther},
      {14, 0, RecordClass::IoctlOther},
      {2, 0x1B0004, RecordClass::Other},
      {15, 0x1B0004, RecordClass::Other},
      {0xFFFFFFFF, 0x1B0004, RecordClass::Other},
      {3, 0, RecordClass::Read},
      {3, 0x1B0004, RecordClass::Read},
      {4, 0x1B0050, RecordClass::Write},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetRecordClass(c.major, c.code), c.expected) << "major " << c.major << std::hex << " code 0x" << c.code;
  }
}

// The classes follow the names: get and set requests by their prefix, the
// comm-config pair excepted.
TEST(RecordClass, SerialClassesFollowTheNames) {
  // The counts keep the prefix rule from passing vacuously: if the names lost their GET_ or SET_
  // prefixes, every expectation would become IoctlOther and only these totals of 12 and 15 would
  // catch it.
  int gets = 0;
  int sets = 0;
  for (int function = 1; function <= IoctlCount; ++function) {
    const std::wstring name = IoctlNames[function - 1];
    RecordClass expected = RecordClass::IoctlOther;
    // The comm-config pair reads by name as a get and a set, but is expected as IoctlOther, as the
    // edge cases above also show.
    if (name != L"IOCTL_SERIAL_GET_COMMCONFIG" && name.starts_with(L"IOCTL_SERIAL_GET_")) {
      expected = RecordClass::IoctlGet;
      ++gets;
    } else if (name != L"IOCTL_SERIAL_SET_COMMCONFIG" && name.starts_with(L"IOCTL_SERIAL_SET_")) {
      expected = RecordClass::IoctlSet;
      ++sets;
    }
    EXPECT_EQ(GetRecordClass(14, SerialIoctlCode(function)), expected) << "function " << function;
  }
  EXPECT_EQ(gets, 12);
  EXPECT_EQ(sets, 15);
}

TEST(RecordClass, MajorsOtherThanReadWriteAndControlAreOther) {
  // Every major except read (3), write (4) and device control (14) must give Other, even when
  // paired with a valid serial code (function 1).
  for (std::uint32_t major = 0; major < IrpMajorCount; ++major) {
    if (major == 3 || major == 4 || major == 14) continue;
    EXPECT_EQ(GetRecordClass(major, SerialIoctlCode(1)), RecordClass::Other) << "major " << major;
  }
}

// ---------------------------------------------------------------- line settings

TEST(LineSettingNames, ParityAndStopBits) {
  struct Case {
    std::uint8_t value;
    const wchar_t* parityLong;
    const wchar_t* parityShort;
    const wchar_t* stopBits;
  };
  // Parity names values 0 to 4 in a long and a one-letter form. Stop bits names only 0 to 2 and
  // reads the same in both forms. Every value past the named ones, up to 255, gives the text
  // "unknown", never null.
  const Case cases[] = {
      {0, L"none", L"N", L"1"},
      {1, L"odd", L"O", L"1.5"},
      {2, L"even", L"E", L"2"},
      {3, L"mark", L"M", L"unknown"},
      {4, L"space", L"S", L"unknown"},
      {5, L"unknown", L"unknown", L"unknown"},
      {7, L"unknown", L"unknown", L"unknown"},
      {255, L"unknown", L"unknown", L"unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << int(c.value));
    EXPECT_EQ(Text(GetParityName(c.value, false)), Text(c.parityLong));
    EXPECT_EQ(Text(GetParityName(c.value, true)), Text(c.parityShort));
    EXPECT_EQ(Text(GetStopBitsName(c.value, false)), Text(c.stopBits));
    EXPECT_EQ(Text(GetStopBitsName(c.value, true)), Text(c.stopBits));
  }
}

TEST(LineSettingNames, FlowControl) {
  struct Case {
    std::uint32_t controlHandShake;
    std::uint32_t flowReplace;
    const wchar_t* longName;
    const wchar_t* shortName;
  };
  // Only exact combinations are named. XON/XOFF needs handshake 0x01 with replace 0x43, and no
  // extra or missing bit is tolerated. Hardware flow control needs replace 0x80, and extra bits
  // are tolerated only in two places: 0x01 in the handshake (0x1B) and 0x40 in the replace word
  // (0xC0). Anything else, the all-ones state included, gives an empty string rather than null.
  const Case cases[] = {
      {0x01, 0x43, L"XON/XOFF", L"X"},
      {0x01, 0xC3, L"", L""},  // RTS handshake as well
      {0x09, 0x43, L"", L""},  // CTS handshake as well
      {0x01, 0x42, L"", L""},  // no automatic transmit
      {0x00, 0x43, L"", L""},  // DTR control off
      {0x1A, 0x80, L"hardware flow control", L"P"},
      {0x1B, 0x80, L"hardware flow control", L"P"},
      {0x1A, 0xC0, L"hardware flow control", L"P"},
      {0x1A, 0x81, L"", L""},  // automatic transmit as well
      {0x1A, 0x82, L"", L""},  // automatic receive as well
      {0x0A, 0x80, L"", L""},  // no DSR handshake
      {0x00, 0x00, L"", L""},
      {0xFFFFFFFF, 0xFFFFFFFF, L"", L""},  // a port state not yet seen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "handshake 0x" << c.controlHandShake << " replace 0x"
                                    << c.flowReplace);
    EXPECT_EQ(Text(GetFlowControlName(c.controlHandShake, c.flowReplace, false)), Text(c.longName));
    EXPECT_EQ(Text(GetFlowControlName(c.controlHandShake, c.flowReplace, true)), Text(c.shortName));
  }
}

// ---------------------------------------------------------------- statuses

// The codes the status table names, both ends included.
constexpr std::pair<std::uint32_t, std::uint32_t> kCoveredStatusRanges[] = {
    {0x00000000, 0x00000003}, {0x0000003F, 0x0000003F}, {0x00000080, 0x00000080}, {0x000000BF, 0x000000C0},
    {0x00000100, 0x0000010E}, {0x00000110, 0x00000119}, {0x00000120, 0x00000124}, {0x00000367, 0x00000367},
    {0x40000000, 0x4000002B}, {0x40000294, 0x40000294}, {0x40000370, 0x40000370}, {0x400A0004, 0x400A0005},
    {0x4015000D, 0x4015000D}, {0x80000001, 0x80000007}, {0x8000000A, 0x80000018}, {0x8000001A, 0x80000029},
    {0x80000288, 0x80000289}, {0x80130001, 0x80130005}, {0xC0000001, 0xC0000035}, {0xC0000037, 0xC000016E},
    {0xC0000172, 0xC0000178}, {0xC000017A, 0xC000019C}, {0xC0000202, 0xC0000249}, {0xC0000250, 0xC000025C},
    {0xC000025E, 0xC0000273}, {0xC0000275, 0xC0000279}, {0xC0000280, 0xC0000287}, {0xC000028A, 0xC0000293},
    {0xC0000295, 0xC00002B9}, {0xC00002C1, 0xC000030B}, {0xC0000320, 0xC0000322}, {0xC0000350, 0xC000035F},
    {0xC0000361, 0xC0000366}, {0xC0000368, 0xC000036F}, {0xC0000380, 0xC000038E}, {0xC0009898, 0xC0009898},
    {0xC0040035, 0xC0040037}, {0xC00A0001, 0xC00A0003}, {0xC00A0006, 0xC00A0010}, {0xC00A0012, 0xC00A0018},
    {0xC00A0022, 0xC00A0022}, {0xC00A0024, 0xC00A0024}, {0xC00A0026, 0xC00A0028}, {0xC00A002A, 0xC00A002B},
    {0xC00A002E, 0xC00A0036}, {0xC0130001, 0xC0130017}, {0xC0140001, 0xC0140019}, {0xC0140020, 0xC0140021},
    {0xC0150001, 0xC015000C}, {0xC015000E, 0xC0150013},
};

// Expands each inclusive range into single codes; the 64-bit counter keeps a range that ends at
// 0xFFFFFFFF from wrapping the loop back to zero forever.
std::set<std::uint32_t> CoveredStatusCodes() {
  std::set<std::uint32_t> codes;
  for (const auto& [first, last] : kCoveredStatusRanges) {
    for (std::uint64_t code = first; code <= last; ++code) codes.insert(std::uint32_t(code));
  }
  return codes;
}

TEST(NtStatusNames, TableCoversExactlyTheNamedCodes) {
  std::vector<std::uint32_t> tableCodes;
  for (const auto& entry : NtStatusNames) tableCodes.push_back(entry.code);
  const std::set<std::uint32_t> covered = CoveredStatusCodes();
  // The ranges hold 939 codes. Comparing the table with the sorted set rejects extra codes,
  // missing ones, repeats and any order other than ascending.
  EXPECT_EQ(covered.size(), 939u);
  EXPECT_EQ(tableCodes, std::vector<std::uint32_t>(covered.begin(), covered.end()))
      << "the table must list the covered codes once each, in ascending order";
}

TEST(NtStatusNames, NamesAreUniqueStatusConstants) {
  std::set<std::wstring> names;
  // Each entry looked up through GetNtStatusName must return that entry's own pointer, and a name
  // shared by two codes leaves the set short of NtStatusNameCount.
  for (const auto& entry : NtStatusNames) {
    EXPECT_TRUE(StartsWith(entry.name, L"STATUS_")) << std::hex << "code 0x" << entry.code;
    EXPECT_EQ(GetNtStatusName(entry.code), entry.name) << std::hex << "code 0x" << entry.code;
    if (entry.name) names.insert(entry.name);
  }
  EXPECT_EQ(names.size(), NtStatusNameCount);
}

TEST(NtStatusNames, NamedCodes) {
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0x00000000, L"STATUS_SUCCESS"},           {0x00000001, L"STATUS_SEVERITY_INFORMATIONAL"},
      {0x00000002, L"STATUS_SEVERITY_WARNING"},  {0x00000003, L"STATUS_SEVERITY_ERROR"},
      {0x0000003F, L"STATUS_WAIT_63"},           {0x00000080, L"STATUS_ABANDONED"},
      {0x000000BF, L"STATUS_ABANDONED_WAIT_63"}, {0x000000C0, L"STATUS_USER_APC"},
      {0x00000102, L"STATUS_TIMEOUT"},           {0x00000103, L"STATUS_PENDING"},
      {0x80000005, L"STATUS_BUFFER_OVERFLOW"},   {0xC0000001, L"STATUS_UNSUCCESSFUL"},
      {0xC000000D, L"STATUS_INVALID_PARAMETER"}, {0xC0000010, L"STATUS_INVALID_DEVICE_REQUEST"},
      {0xC0000022, L"STATUS_ACCESS_DENIED"},     {0xC0000120, L"STATUS_CANCELLED"},
      {0xC0009898, L"STATUS_WOW_ASSERTION"},     {0xC0150013, L"STATUS_SXS_PROCESS_TERMINATION_REQUESTED"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(Text(GetNtStatusName(code)), Text(name)) << std::hex << "code 0x" << code;
  }
}

// The statuses the program tells apart come from protocol/; the generated
// table must name each of them as the kernel does.
TEST(NtStatusNames, SharedStatusesCarryTheirKernelNames) {
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {kvproto::kStatusSuccess, L"STATUS_SUCCESS"},
      {kvproto::kStatusTimeout, L"STATUS_TIMEOUT"},
      {kvproto::kStatusPending, L"STATUS_PENDING"},
      {kvproto::kStatusCancelled, L"STATUS_CANCELLED"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(Text(GetNtStatusName(code)), Text(name)) << std::hex << "code 0x" << code;
  }
}

// Codes outside the table come back as signed decimal text rather than null. 0xC0000036 lies in
// the one-code gap between the ranges ending at 0xC0000035 and starting at 0xC0000037, and
// 0x0000010F lies between 0x100–0x10E and 0x110–0x119.
TEST(NtStatusNames, UncoveredCodesReadAsSignedDecimal) {
  const std::pair<std::uint32_t, const wchar_t*> cases[] = {
      {0xC0000036, L"-1073741770"}, {0x00000004, L"4"},          {0x0000010F, L"271"},
      {0x80000000, L"-2147483648"}, {0x7FFFFFFF, L"2147483647"}, {0xFFFFFFFF, L"-1"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(Text(GetNtStatusName(code)), Text(text)) << std::hex << "code 0x" << code;
  }
}

// Every code just outside a covered range has no name.
TEST(NtStatusNames, NeighboursOfCoveredRangesHaveNoName) {
  const std::set<std::uint32_t> covered = CoveredStatusCodes();
  for (const auto& [first, last] : kCoveredStatusRanges) {
    // first - 1 and last + 1 wrap in 32 bits. The range starting at 0 checks 0xFFFFFFFF, which
    // must read "-1". Any neighbour that another range covers is skipped.
    for (std::uint32_t code : {first - 1, last + 1}) {
      if (covered.contains(code)) continue;
      const wchar_t* text = GetNtStatusName(code);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::wstring(text), Decimal(code)) << std::hex << "code 0x" << code;
    }
  }
}

// A text handed out to one thread stays intact while another thread names
// another uncovered code: each step waits for the other thread's step.
TEST(NtStatusNames, UncoveredTextSurvivesAnotherThreadsCall) {
  // The two promises force a strict order: the first text is fetched, the other thread then names
  // a different uncovered code, and only after that is the first pointer read. The test fails if
  // the second call overwrote the first caller's text.
  std::promise<void> firstNamed;
  std::promise<void> secondNamed;
  std::wstring secondText;
  std::thread other([&] {
    firstNamed.get_future().wait();
    secondText = GetNtStatusName(0xE0000001);
    secondNamed.set_value();
  });
  const wchar_t* first = GetNtStatusName(0x12345678);
  firstNamed.set_value();
  secondNamed.get_future().wait();
  other.join();
  EXPECT_EQ(std::wstring(first), Decimal(0x12345678));
  EXPECT_EQ(secondText, Decimal(0xE0000001));
}

TEST(NtStatusNames, TwoThreadsNameUncoveredCodesAtOnce) {
  constexpr int kCalls = 20000;
  // The latch of two releases both runs together so that their calls overlap.
  std::latch start(2);
  auto run = [&start](std::uint32_t base) {
    start.arrive_and_wait();
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
      const std::uint32_t code = base + static_cast<std::uint32_t>(i);
      const wchar_t* text = GetNtStatusName(code);
      const std::wstring expected = Decimal(code);  // time for the other thread to interfere
      if (text == nullptr || expected != text) ++wrong;
    }
    return wrong;
  };
  // Neither block holds a named code.
  auto positive = std::async(std::launch::async, run, 0x10000000u);
  // With 20000 calls each, the blocks span 0x10000000 to 0x10004E1F and 0xE0000000 to 0xE0004E1F.
  auto negative = std::async(std::launch::async, run, 0xE0000000u);
  EXPECT_EQ(positive.get(), 0);
  EXPECT_EQ(negative.get(), 0);
}

// The committed table is what the generator makes of the installed header.
TEST(NtStatusNames, CommittedTableMatchesAFreshRun) {
  const char* header = "/usr/share/mingw-w64/include/ntstatus.h";
  const char* python = "/usr/bin/python3";
  // The test is skipped unless the MinGW-w64 ntstatus.h and python3 exist at these fixed paths.
  if (!std::ifstream(header) || !std::ifstream(python)) {
    GTEST_SKIP() << "needs " << header << " and " << python;
  }
  const std::string source = KESTROVA_SOURCE_DIR;
  // The script path is single-quoted for the shell so that a source folder with spaces stays one
  // argument; the script's output is read back through the pipe.
  const std::string command = std::string(python) + " '" + source + "/scripts/gen_ntstatus_names.py' --output -";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string generated;
  char chunk[4096];
  // Reads in 4096-byte chunks until fread returns 0 at the end of the stream.
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) generated.append(chunk, n);
  // pclose returns the command's exit status; a failing generator stops the test here instead of
  // showing up as a text mismatch.
  ASSERT_EQ(pclose(pipe), 0) << command;

  // Binary mode keeps line endings untranslated, so the comparison with the generator's output is
  // byte for byte.
  std::ifstream committedFile(source + "/app/ntstatus_names.cpp", std::ios::binary);
  ASSERT_TRUE(committedFile);
  std::ostringstream committed;
  committed << committedFile.rdbuf();
  EXPECT_EQ(generated, committed.str());
}

}  // namespace
