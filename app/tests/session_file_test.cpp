// The session file: round trip of the third version, hand-built files of all
// three versions, files cut anywhere or holding lying lengths, progress, cancel,
// and saves that fail without harming the file they would replace.
#include "app/session_file.h"
#include "protocol/ntddser.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "app/irp_store.h"
#include "app/tests/record_builders.h"
#include "platform/tests/elevation.h"
#include "platform/text.h"

using namespace testing_records;
namespace fs = std::filesystem;
using F = SessionFileBuilder::Fields;

namespace {

constexpr std::uint32_t kSetBaudRate = IOCTL_SERIAL_SET_BAUD_RATE;

class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvx-session-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::wstring PathOf(const std::string& name) const { return text::FromUtf8((m_dir / name).string()); }

  static Bytes ReadBytes(const std::wstring& path) {
    std::ifstream in(text::ToUtf8(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::wstring& path, const Bytes& bytes, std::size_t count) {
    std::ofstream out(text::ToUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_dir;
};

struct ProgressLog {
  std::vector<int> percents;
  std::vector<std::wstring> texts;
  ProgressSink Sink() {
    return [this](int percent, const std::wstring& text) {
      percents.push_back(percent);
      texts.push_back(text);
    };
  }
};

void ExpectSameRecord(const IrpRecord& a, const IrpRecord& b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.majorFunction, b.majorFunction);
  EXPECT_EQ(a.ioControlCode, b.ioControlCode);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.requestedLength, b.requestedLength);
  EXPECT_EQ(a.irpId, b.irpId);
  EXPECT_EQ(a.completed, b.completed);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.comment, b.comment);
}

// A small session with pairs, mixed data sizes, comments beyond the BMP and with
// lone surrogates, and an empty port name.
void FillSmallSession(IrpStore& store) {
  store.m_portList = L"COM1;COM22";
  store.m_viewFlags = 0x95;
  store.Add(Request(kWrite, 0x100000001ull).Time(1000).Requested(3).Data({1, 2, 3}).Port(L"COM1"));
  store.Add(Completion(kWrite, 0x100000001ull)
                .Time(1001)
                .Requested(3)
                .Data({1, 2, 3})
                .Port(L"COM1")
                .Comment(L"sent \U0001F600 ok"));
  store.Add(Request(kRead, 0x200000002ull).Time(1002).Requested(64).Port(L"COM22"));
  store.Add(Completion(kRead, 0x200000002ull).Time(1003).Requested(64).DataSize(64, 0x5C).Port(L"COM22"));
  store.Add(RecordBuilder().Ioctl(kSetBaudRate).Id(0x100000003ull).Time(1004).Data(U32Bytes(9600)));
  store.Add(RecordBuilder()
                .Ioctl(kSetBaudRate)
                .Id(0x100000003ull)
                .Time(1005)
                .Completed()
                .Status(0)
                .Port(L"COM1")
                .Comment(L"baud \xDC00 lone \xD800"));
}

}  // namespace

// --- round trip -----------------------------------------------------------

TEST_F(SessionFileTest, SaveThenLoadGivesTheSameSession) {
  IrpStore saved;
  FillSmallSession(saved);
  const std::wstring path = PathOf("session.kvx");
  ProgressLog progress;
  ASSERT_TRUE(saved.Save(path, progress.Sink()));
  EXPECT_EQ(progress.percents, (std::vector<int>{0, 16, 33, 50, 66, 83}));
  EXPECT_EQ(progress.texts.front(), L"Saving file " + path);

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.m_portList, L"COM1;COM22");
  EXPECT_EQ(loaded.m_viewFlags, 0x95);
  EXPECT_EQ(loaded.m_totals, saved.m_totals);
  EXPECT_EQ(loaded.m_startTime, 1000u);
  EXPECT_EQ(loaded.m_portState.baudRate, 9600u) << "port state is rebuilt from the records";
  const auto a = saved.Snapshot();
  const auto b = loaded.Snapshot();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ExpectSameRecord(*a[i], *b[i], "record " + std::to_string(i));
    EXPECT_EQ(b[i]->number, i);
  }
  EXPECT_EQ(b[0]->pair, b[1]);
  EXPECT_EQ(b[3]->pair, b[2]);
  EXPECT_EQ(b[5]->pair, b[4]);
}

TEST_F(SessionFileTest, LargeSessionRoundTripsThroughTheFileBuffers) {
  // Records of every size around the read and write buffers: data larger than
  // a buffer, text that straddles a refill, many small records in between.
  IrpStore saved;
  for (std::uint64_t i = 1; i <= 3000; ++i) {
    saved.Add(Request(kWrite, i).DataSize(i % 700, std::uint8_t(i)).Port(i % 2 ? L"COM1" : L"COM10"));
  }
  saved.Add(Completion(kRead, 9).DataSize(3u << 20, 0x33).Comment(std::wstring(700000, L'\u00e9')));
  saved.Add(Request(kRead, 10).Port(std::wstring(300000, L'\U00010400')));
  for (std::uint64_t i = 1; i <= 3000; ++i) saved.Add(Completion(kWrite, i).DataSize(i % 13));
  const std::wstring path = PathOf("large.kvx");
  ASSERT_TRUE(saved.Save(path));

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  const auto a = saved.Snapshot();
  const auto b = loaded.Snapshot();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ExpectSameRecord(*a[i], *b[i], "record " + std::to_string(i));
  EXPECT_EQ(loaded.m_totals, saved.m_totals);
  EXPECT_EQ(b.back()->pair, b[2999]);
}

TEST_F(SessionFileTest, RecordsAcrossTheEdgeOfAReadChunkLoadWhole) {
  // The second record starts `into` bytes before the first chunk's edge, so the
  // edge falls in its fixed part, data, port name or comment; a record with
  // data over several chunks follows, then one more.
  constexpr std::size_t kHeader = kSessionHeaderFixedSize + 2 * 4;  // port list "COM1"
  constexpr std::size_t kFixed = SessionRecordFixedSize(kSessionFileVersion);
  for (const std::size_t into : {1, 4, 43, 44, 55, 56, 58, 61, 66, 67, 70}) {
    SCOPED_TRACE("edge " + std::to_string(into) + " bytes into the record");
    IrpStore saved;
    const std::size_t first = kSessionReadChunk - into - kHeader - kFixed - 8;
    saved.Add(Request(kWrite, 1).DataSize(first, 0x11).Port(L"COM1"));
    saved.Add(Completion(kWrite, 1).Data({1, 2, 3}).Port(L"COM1").Comment(L"ok"));  // 71 bytes
    saved.Add(Request(kRead, 2).DataSize(9 * kSessionReadChunk / 2, 0x22).Port(L"COM22"));
    saved.Add(Completion(kRead, 2).Data({4, 5}).Port(L"COM22").Comment(L"end"));
    const std::wstring path = PathOf("edge.kvx");
    ASSERT_TRUE(saved.Save(path));
    ASSERT_EQ(fs::file_size(fs::path(text::ToUtf8(path))),
              kSessionReadChunk - into + 71 + kFixed + 9 * kSessionReadChunk / 2 + 10 + kFixed + 2 + 10 + 6);

    IrpStore loaded;
    ASSERT_TRUE(loaded.Load(path));
    const auto a = saved.Snapshot();
    const auto b = loaded.Snapshot();
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) ExpectSameRecord(*a[i], *b[i], "record " + std::to_string(i));
    EXPECT_EQ(b[1]->pair, b[0]);
    EXPECT_EQ(b[3]->pair, b[2]);
  }
}

TEST_F(SessionFileTest, ALyingLengthFarIntoALargeFileEndsTheLoadThere) {
  // The file is read ahead of the records being made: a load that stops early
  // stops its reading too, and keeps the records before.
  SessionFileBuilder file(3);
  file.Header(L"COM1");
  for (std::uint8_t i = 0; i < 12; ++i) file.Record(F().Major(kWrite).Data(Bytes(kSessionReadChunk / 2, i)).Id(i + 1u));
  file.Raw().U32(0).U32(kWrite).U32(0).U32(0).U32(0).U32(0);
  file.Raw().U32(0xFFFFFFFF).U32(0).U64(0).U32(0).U64(99).U32(0);
  file.Raw().Raw(Bytes(6 * kSessionReadChunk, 0x41));
  const std::wstring path = PathOf("lying_far.kvx");
  WriteBytes(path, file.bytes(), file.bytes().size());

  IrpStore store;
  EXPECT_FALSE(store.Load(path));
  const auto loaded = store.Snapshot();
  ASSERT_EQ(loaded.size(), 12u);
  EXPECT_EQ(loaded.back()->data, Bytes(kSessionReadChunk / 2, 11));
}

// A name from the command line may hold bytes that are not UTF-8: the file is
// saved and read under exactly those bytes, not under a name that stands for them.
TEST_F(SessionFileTest, ANameWhoseBytesAreNotUtf8IsSavedAndLoadedUnderThoseBytes) {
  IrpStore saved;
  FillSmallSession(saved);
  const std::string name = "s\xFF\xE9.kvx";  // Latin-1, not UTF-8
  const std::wstring path = text::FromNative((m_dir / name).string());
  ASSERT_TRUE(saved.Save(path));
  EXPECT_EQ(Listing(), std::vector<std::string>{name});

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.Snapshot().size(), saved.Snapshot().size());
  EXPECT_EQ(loaded.m_portList, L"COM1;COM22");
}

TEST_F(SessionFileTest, SavedBytesFollowTheLayout) {
  IrpStore store;
  store.m_portList = L"COM5";
  store.m_viewFlags = 0x03;
  store.Add(
      Completion(kWrite, 7).Time(0x1122334455667788ull).Requested(9).Data({0xAB, 0xCD}).Port(L"COM5").Comment(L"hi"));
  const std::wstring path = PathOf("layout.kvx");
  ASSERT_TRUE(store.Save(path));

  ByteWriter expected;
  expected.Ascii("Quvera Software Kestrovatr.v_3\n").U32(4).Utf16(L"COM5").U8(0x03);
  expected.U32(1).U32(0).U32(2);  // totals
  expected.U32(0).U32(kWrite).U32(0).U32(0).U32(1).U32(0).U32(2).U32(4);
  expected.U64(0x1122334455667788ull).U32(9).U64(7).U32(2);
  expected.Raw({0xAB, 0xCD}).Utf16(L"COM5").Utf16(L"hi");
  EXPECT_EQ(ReadBytes(path), expected.bytes());
}

TEST_F(SessionFileTest, EmptyStoreSavesOnlyTheHeaderAndSendsNoProgress) {
  IrpStore store;
  store.m_portList = L"COM3;COM4";
  store.m_viewFlags = 0x10;
  const std::wstring path = PathOf("empty.kvx");
  ProgressLog progress;
  ASSERT_TRUE(store.Save(path, progress.Sink()));
  EXPECT_EQ(ReadBytes(path).size(), 48u + 2 * 9);
  EXPECT_TRUE(progress.percents.empty());

  IrpStore loaded;
  ProgressLog loadProgress;
  ASSERT_TRUE(loaded.Load(path, loadProgress.Sink()));
  EXPECT_EQ(loaded.Size(), 0u);
  EXPECT_EQ(loaded.m_portList, L"COM3;COM4");
  EXPECT_EQ(loaded.m_viewFlags, 0x10);
  EXPECT_TRUE(loadProgress.percents.empty());
}

TEST_F(SessionFileTest, RecordsSavedAfterAClearAreRenumberedOnLoad) {
  IrpStore store;
  for (int i = 0; i < 7; ++i) store.Add(Request(kRead, 0));
  store.Clear();
  store.Add(Request(kWrite, 1).Data({1}));
  store.Add(Completion(kWrite, 1).Data({1}).Comment(L"c"));
  store.Add(Request(kRead, 2));
  ASSERT_EQ(store.FirstNumber(), 7u);
  const std::wstring path = PathOf("renumber.kvx");
  ASSERT_TRUE(store.Save(path));
  // The header carries the running totals, the records their stored numbers.
  const Bytes bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 52u + 8u);
  EXPECT_EQ(bytes[35 + 8 + 1], 1u);   // completions counted
  EXPECT_EQ(bytes[35 + 8 + 13], 7u);  // first record's number as saved

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  const auto records = loaded.Snapshot();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]->number, 0u);
  EXPECT_EQ(records[2]->number, 2u);
  EXPECT_EQ(records[1]->comment, L"c");
  EXPECT_EQ(records[1]->pair, records[0]);
}

// A session as a long capture leaves it: many records, several requests
// waiting at once, pairs whose halves lie far apart, comments here and there,
// three ports, and records that grow along the file (so what the first ones
// take says little about the rest).
void FillLongSession(IrpStore& store) {
  store.m_portList = L"COM1;COM7;COM300";
  const wchar_t* const ports[] = {L"COM1", L"COM7", L"COM300"};
  std::uint64_t time = 5000;
  for (std::uint64_t i = 1; i <= 6000; ++i) {
    const std::size_t size = i <= 5000 ? i % 2 : (i * 37) % 1500;
    const std::wstring port = ports[i % 3];
    // A read waits while a few writes come and go, so several wait at once.
    store.Add(Request(kWrite, 2 * i).Time(time++).DataSize(size, std::uint8_t(i)).Port(port));
    if (i % 5 == 0) store.Add(Request(kRead, 2 * i + 1).Time(time++).Requested(64).Port(port));
    auto done = Completion(kWrite, 2 * i).Time(time++).DataSize(size, std::uint8_t(i)).Port(port);
    if (i % 97 == 0) done.Comment(L"checked \U0001F600 " + std::to_wstring(i));
    store.Add(done);
    if (i % 5 == 3) store.Add(Completion(kRead, 2 * (i - 3) + 1).Time(time++).DataSize(i % 9, 0x11).Port(port));
  }
}

// Every completion in `records` whose request is there too points at it, and
// back; any other record is unpaired.
void ExpectPairedByIds(const std::vector<IrpRecordPtr>& records) {
  std::map<std::uint64_t, IrpRecordPtr> requests;
  std::set<const IrpRecord*> paired;
  for (const IrpRecordPtr& r : records) {
    if (!r->completed) {
      requests[r->irpId] = r;
      continue;
    }
    auto it = requests.find(r->irpId);
    if (it == requests.end()) continue;
    ASSERT_EQ(r->pair, it->second) << "record " << r->number;
    ASSERT_EQ(it->second->pair, r) << "record " << it->second->number;
    paired.insert(r.get());
    paired.insert(it->second.get());
    requests.erase(it);
  }
  for (const IrpRecordPtr& r : records) {
    if (!paired.count(r.get())) {
      ASSERT_FALSE(r->pair) << "record " << r->number;
    }
  }
}

TEST_F(SessionFileTest, ALoadedSessionSavesBackByteForByte) {
  IrpStore original;
  FillLongSession(original);
  const std::wstring first = PathOf("first.kvx");
  ASSERT_TRUE(original.Save(first));

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(first));
  ASSERT_EQ(loaded.Size(), original.Size());
  ExpectPairedByIds(loaded.Snapshot());
  const std::wstring second = PathOf("second.kvx");
  ASSERT_TRUE(loaded.Save(second));
  EXPECT_TRUE(ReadBytes(first) == ReadBytes(second)) << "the saved bytes differ";

  // The same from memory.
  const Bytes bytes = ReadBytes(first);
  IrpStore fromMemory;
  ASSERT_TRUE(fromMemory.LoadFromMemory(bytes.data(), bytes.size(), L"memory"));
  ExpectPairedByIds(fromMemory.Snapshot());
  ASSERT_TRUE(fromMemory.Save(second));
  EXPECT_TRUE(bytes == ReadBytes(second)) << "the saved bytes differ";

  // Once more into a store that let go of it all: numbering goes on.
  loaded.Clear();
  ASSERT_TRUE(loaded.LoadFromMemory(bytes.data(), bytes.size(), L"memory"));
  ASSERT_EQ(loaded.Size(), original.Size());
  EXPECT_EQ(loaded.FirstNumber(), original.Size());
  ExpectPairedByIds(loaded.Snapshot());
}

TEST_F(SessionFileTest, ALongSessionLoadsThroughASmallBoundKeepingTheNewest) {
  IrpStore original;
  FillLongSession(original);
  const std::wstring path = PathOf("long.kvx");
  ASSERT_TRUE(original.Save(path));
  class Thousand : public StoreSettings {
    std::int32_t CountLine() const override { return 1000; }
  };
  IrpStore loaded{Thousand()};
  ASSERT_TRUE(loaded.Load(path));
  ASSERT_EQ(loaded.Size(), 1000u);
  EXPECT_EQ(loaded.FirstNumber(), original.Size() - 1000);
  const auto kept = loaded.Snapshot();
  const auto all = original.Snapshot();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ExpectSameRecord(*all[all.size() - 1000 + i], *kept[i], "record " + std::to_string(i));
  }
  // Pairs whose request left the ring were broken on both sides.
  ExpectPairedByIds(kept);
}

// A ring of one lets go of every record's owner as the next one comes: the
// newest record must still be held by its own block, also past its store.
TEST_F(SessionFileTest, ALongSessionLoadsThroughARingOfOne) {
  IrpStore original;
  FillLongSession(original);
  const std::wstring path = PathOf("one.kvx");
  ASSERT_TRUE(original.Save(path));
  class One : public StoreSettings {
    std::int32_t CountLine() const override { return 1; }
  };
  IrpRecordPtr last;
  {
    IrpStore loaded{One()};
    ASSERT_TRUE(loaded.Load(path));
    ASSERT_EQ(loaded.Size(), 1u);
    EXPECT_EQ(loaded.FirstNumber(), original.Size() - 1);
    last = loaded.Snapshot().at(0);
  }
  ExpectSameRecord(*original.Snapshot().back(), *last, "the newest record");
}

TEST_F(SessionFileTest, LoadAddsThroughTheStoreBound) {
  IrpStore saved;
  FillSmallSession(saved);
  const std::wstring path = PathOf("bounded.kvx");
  ASSERT_TRUE(saved.Save(path));
  class Two : public StoreSettings {
    std::int32_t CountLine() const override { return 2; }
  };
  IrpStore loaded{Two()};
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.Size(), 2u);
  EXPECT_EQ(loaded.FirstNumber(), 4u);
}

// --- older versions -------------------------------------------------------

TEST_F(SessionFileTest, VersionTwoLoadsWithIdsAndEmptyComments) {
  SessionFileBuilder file(2);
  file.Header(L"COM9", 0x01, 1, 0, 4);
  file.Record(F().Number(50).Major(kWrite).Data({9, 8, 7, 6}).Port(L"COM9").Time(10).Requested(4).Id(0x300000001ull));
  file.Record(F().Number(51)
                  .Major(kWrite)
                  .Completed()
                  .Data({9, 8, 7, 6})
                  .Port(L"COM9")
                  .Time(11)
                  .Requested(4)
                  .Id(0x300000001ull));
  IrpStore store;
  ASSERT_TRUE(store.LoadFromMemory(file.bytes().data(), file.bytes().size(), L"v2"));
  const auto records = store.Snapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(store.m_portList, L"COM9");
  EXPECT_EQ(store.m_viewFlags, 0x01);
  EXPECT_EQ(records[0]->irpId, 0x300000001ull);
  EXPECT_EQ(records[0]->number, 0u);
  EXPECT_EQ(records[1]->data, (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(records[1]->port, L"COM9");
  EXPECT_TRUE(records[1]->comment.empty());
  EXPECT_EQ(records[1]->pair, records[0]);
  EXPECT_EQ(store.m_totals, (SessionTotals{1, 0, 4}));
  EXPECT_EQ(store.m_startTime, 10u);
}

TEST_F(SessionFileTest, VersionOnePairsOnlyDeviceControlByItsCode) {
  SessionFileBuilder file(1);
  file.Header(L"COM1");
  file.Record(F().Major(kWrite).Data({1}).Time(1));
  file.Record(F().Major(kWrite).Completed().Data({1}).Time(2));
  file.Record(F().Ioctl(kSetBaudRate).Data(U32Bytes(4800)).Time(3));
  file.Record(F().Ioctl(kSetBaudRate).Completed().Time(4));
  IrpStore store;
  ASSERT_TRUE(store.LoadFromMemory(file.bytes().data(), file.bytes().size(), L"v1"));
  const auto records = store.Snapshot();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]->irpId, 0u);
  EXPECT_FALSE(records[0]->pair);
  EXPECT_FALSE(records[1]->pair);
  EXPECT_EQ(records[2]->irpId, kSetBaudRate);
  EXPECT_EQ(records[3]->pair, records[2]);
  EXPECT_EQ(store.m_portState.baudRate, 4800u);
  EXPECT_EQ(records[1]->port, L"COM1");
}

TEST_F(SessionFileTest, CloseInALoadedFileKeepsThePortState) {
  SessionFileBuilder file(3);
  file.Header(L"COM1");
  file.Record(F().Ioctl(kSetBaudRate).Data(U32Bytes(9600)).Id(5));
  file.Record(F().Ioctl(kSetBaudRate).Completed().Id(5));
  file.Record(F().Major(kClose).Completed().Id(6));
  IrpStore store;
  ASSERT_TRUE(store.LoadFromMemory(file.bytes().data(), file.bytes().size(), L"close"));
  EXPECT_EQ(store.m_portState.baudRate, 9600u);
}

// --- header edges -------------------------------------------------------------

namespace {

struct HeaderCase {
  const char* name;
  Bytes bytes;
  bool result;
  std::wstring portList;   // after the load; the store starts with "COM1"
  std::uint8_t viewFlags;  // the store starts with 0x5A
};

constexpr char kShortMagic[] = "Quvera Software Kestrovatr.v_3";
Bytes MagicV3() { return ByteWriter().Ascii("Quvera Software Kestrovatr.v_3\n").bytes(); }
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Head(std::uint32_t n, const std::wstring& ports) {
  return Concat(MagicV3(), ByteWriter().U32(n).Utf16(ports).bytes());
}

class HeaderEdges : public ::testing::TestWithParam<HeaderCase> {};

}  // namespace

TEST_P(HeaderEdges, EndAtAFieldBoundaryLoadsAndAPartFieldFails) {
  const HeaderCase& c = GetParam();
  IrpStore store;
  store.m_viewFlags = 0x5A;
  store.m_totals = SessionTotals{1, 2, 3};
  EXPECT_EQ(store.LoadFromMemory(c.bytes.data(), c.bytes.size(), L"h"), c.result);
  EXPECT_EQ(store.m_portList, c.portList);
  EXPECT_EQ(store.m_viewFlags, c.viewFlags);
  EXPECT_EQ(store.Size(), 0u);
  if (c.result) {
    EXPECT_EQ(store.m_totals, SessionTotals{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderEdges,
    ::testing::Values(
        HeaderCase{"empty_file", {}, false, L"COM1", 0x5A},
        HeaderCase{"short_magic", Bytes(kShortMagic, kShortMagic + 30), false, L"COM1", 0x5A},
        HeaderCase{"unknown_magic", ByteWriter().Ascii("Quvera Software Kestrovatr.v_4\n").bytes(), false, L"COM1",
                   0x5A},
        HeaderCase{"magic_only", MagicV3(), true, L"", 0x5A},
        HeaderCase{"half_length", Concat(MagicV3(), {4, 0}), false, L"COM1", 0x5A},
        HeaderCase{"empty_port_list", Head(0, L""), true, L"", 0x5A},
        HeaderCase{"length_without_port_list", Head(4, L""), false, L"COM1", 0x5A},
        HeaderCase{"port_list_cut", Head(4, L"CO"), false, L"COM1", 0x5A},
        HeaderCase{"negative_length", Head(0xFFFFFFFE, L"COM2"), false, L"COM1", 0x5A},
        HeaderCase{"huge_length", Head(0x7FFFFFFF, L"COM2"), false, L"COM1", 0x5A},
        HeaderCase{"port_list_only", Head(4, L"COM2"), true, L"COM2", 0x5A},
        HeaderCase{"flags", Concat(Head(4, L"COM2"), {0x07}), true, L"COM2", 0x07},
        HeaderCase{"one_counter", Concat(Head(4, L"COM2"), {0x07, 1, 0, 0, 0}), true, L"COM2", 0x07},
        HeaderCase{"counter_cut", Concat(Head(4, L"COM2"), {0x07, 1, 0}), false, L"COM2", 0x07},
        HeaderCase{"two_counters", Concat(Head(4, L"COM2"), {0x07, 1, 0, 0, 0, 2, 0, 0, 0}), true, L"COM2", 0x07},
        HeaderCase{"whole_header", Concat(Head(4, L"COM2"), Bytes{0x07, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}), true,
                   L"COM2", 0x07}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// --- cut files and lying lengths ------------------------------------------------

TEST_F(SessionFileTest, FileCutAtEveryOffsetKeepsTheWholeRecordsBeforeTheCut) {
  IrpStore original;
  FillSmallSession(original);
  const std::wstring path = PathOf("whole.kvx");
  ASSERT_TRUE(original.Save(path));
  const Bytes bytes = ReadBytes(path);
  const auto records = original.Snapshot();

  // Where the file may end and still load: after the magic, at each header
  // field boundary once the port list is whole, and after each record.
  const std::size_t header = 48 + 2 * 10;
  std::vector<std::size_t> ends = {31, header - 13, header - 12, header - 8, header - 4, header};
  std::vector<std::size_t> recordEnds;
  std::size_t offset = header;
  for (const auto& r : records) {
    offset += 56 + r->data.size() + 2 * text::Utf16Length(r->port) + 2 * text::Utf16Length(r->comment);
    recordEnds.push_back(offset);
    ends.push_back(offset);
  }
  ASSERT_EQ(offset, bytes.size());

  const std::wstring cutPath = PathOf("cut.kvx");
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const bool boundary = std::find(ends.begin(), ends.end(), cut) != ends.end();
    const auto whole =
        static_cast<std::size_t>(std::upper_bound(recordEnds.begin(), recordEnds.end(), cut) - recordEnds.begin());

    IrpStore fromMemory;
    EXPECT_EQ(fromMemory.LoadFromMemory(bytes.data(), cut, L"cut"), boundary);
    IrpStore fromFile;
    WriteBytes(cutPath, bytes, cut);
    EXPECT_EQ(fromFile.Load(cutPath), boundary);

    for (const IrpStore* store : {&fromMemory, &fromFile}) {
      const auto loaded = store->Snapshot();
      ASSERT_EQ(loaded.size(), whole);
      for (std::size_t i = 0; i < whole; ++i) ExpectSameRecord(*records[i], *loaded[i], "record " + std::to_string(i));
    }
  }
}

namespace {

struct LyingCase {
  const char* name;
  std::uint32_t dataLength;
  std::uint32_t portLength;
  std::uint32_t commentLength;
  std::size_t bytesAfter;  // bytes that really follow the lying record's fixed part
};

class LyingLengths : public ::testing::TestWithParam<LyingCase> {};

}  // namespace

TEST_P(LyingLengths, FailTheLoadAndKeepTheRecordsBefore) {
  const LyingCase& c = GetParam();
  SessionFileBuilder file(3);
  file.Header(L"COM1");
  file.Record(F().Major(kWrite).Data({1, 2}).Id(1).Comment(L"first"));
  file.Raw().U32(0).U32(kWrite).U32(0).U32(0).U32(0).U32(0);
  file.Raw().U32(c.dataLength).U32(c.portLength).U64(0).U32(0).U64(2).U32(c.commentLength);
  file.Raw().Raw(Bytes(c.bytesAfter, 0x41));

  IrpStore store;
  EXPECT_FALSE(store.LoadFromMemory(file.bytes().data(), file.bytes().size(), L"lying"));
  ASSERT_EQ(store.Size(), 1u);
  EXPECT_EQ(store.Snapshot()[0]->comment, L"first");

  // The same through a file.
  std::string pattern = (fs::temp_directory_path() / "kvx-lying-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path path = fs::path(pattern) / "lying.kvx";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes().data()), static_cast<std::streamsize>(file.bytes().size()));
  }
  IrpStore fromFile;
  EXPECT_FALSE(fromFile.Load(text::FromUtf8(path.string())));
  EXPECT_EQ(fromFile.Size(), 1u);
  fs::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyingLengths,
    ::testing::Values(LyingCase{"data_4g", 0xFFFFFFFF, 0, 0, 16}, LyingCase{"data_one_too_many", 17, 0, 0, 16},
                      LyingCase{"port_max_i32", 0, 0x7FFFFFFF, 0, 16}, LyingCase{"port_negative", 0, 0x80000000, 0, 16},
                      LyingCase{"port_one_unit_too_many", 0, 9, 0, 16},
                      LyingCase{"comment_max_i32", 0, 0, 0x7FFFFFFF, 16},
                      LyingCase{"comment_negative", 0, 0, 0xFFFFFFFF, 16}, LyingCase{"sum_too_large", 8, 2, 3, 16},
                      LyingCase{"all_huge", 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0}),
    [](const ::testing::TestParamInfo<LyingCase>& info) { return std::string(info.param.name); });

// --- progress and cancel ------------------------------------------------------

TEST_F(SessionFileTest, LoadProgressFollowsTheHeaderCountAndStopsAt100) {
  struct Case {
    std::uint32_t completions;
    int records;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {5, 12, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {0, 4, {0}},
      // Counters near 2^32 must not overflow the arithmetic.
      {0xFFFFFFFF, 3, {0}},
      {0x80000000, 3, {0}},
      {1, 4, {0, 50, 100}},
  };
  for (const Case& c : cases) {
    SessionFileBuilder file(3);
    file.Header(L"COM1", 0, c.completions);
    for (int i = 0; i < c.records; ++i) file.Record(F().Data({std::uint8_t(i)}));
    const std::wstring path = PathOf("progress.kvx");
    WriteBytes(path, file.bytes(), file.bytes().size());
    IrpStore store;
    ProgressLog progress;
    EXPECT_TRUE(store.Load(path, progress.Sink()));
    EXPECT_EQ(progress.percents, c.expected) << c.completions;
    EXPECT_EQ(progress.texts.front(), L"Loading file " + path);
  }
}

TEST_F(SessionFileTest, SaveProgressTellsEachPercentageOnceInOrder) {
  for (const int n : {1, 3, 7, 100, 250, 1001}) {
    IrpStore store;
    for (int i = 0; i < n; ++i) store.Add(Request(kWrite, 0).Data({std::uint8_t(i)}));
    std::vector<int> expected;
    for (int i = 0; i < n; ++i) {
      if (expected.empty() || expected.back() != i * 100 / n) expected.push_back(i * 100 / n);
    }
    ProgressLog progress;
    ASSERT_TRUE(store.Save(PathOf("steps.kvx"), progress.Sink()));
    EXPECT_EQ(progress.percents, expected) << n;
  }
}

TEST_F(SessionFileTest, CancelStopsALoadAtTheNextRecord) {
  SessionFileBuilder file(3);
  file.Header(L"COM1", 0, 2);
  for (int i = 0; i < 5; ++i) file.Record(F());
  const std::wstring path = PathOf("cancel.kvx");
  WriteBytes(path, file.bytes(), file.bytes().size());

  IrpStore store;
  store.m_cancelEvent.Set();  // a signal left from before is reset by the load
  int calls = 0;
  EXPECT_FALSE(store.Load(path, [&](int, const std::wstring&) {
    if (++calls == 2) store.m_cancelEvent.Set();
  }));
  EXPECT_EQ(store.Size(), 2u);
}

TEST_F(SessionFileTest, CancelledSaveLeavesThePreviousFileIntact) {
  const std::wstring path = PathOf("keep.kvx");
  IrpStore first;
  FillSmallSession(first);
  ASSERT_TRUE(first.Save(path));
  const Bytes before = ReadBytes(path);

  IrpStore second;
  for (int i = 0; i < 10; ++i) second.Add(Request(kWrite, 0).DataSize(100));
  int calls = 0;
  EXPECT_FALSE(second.Save(path, [&](int, const std::wstring&) {
    if (++calls == 3) second.m_cancelEvent.Set();
  }));
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"keep.kvx"}) << "the temporary file is left behind";

  // A later save is not held back by the old signal.
  EXPECT_TRUE(second.Save(path));
  IrpStore reloaded;
  ASSERT_TRUE(reloaded.Load(path));
  EXPECT_EQ(reloaded.Size(), 10u);
}

// --- where a save goes ---------------------------------------------------------

TEST_F(SessionFileTest, SaveIntoAMissingFolderFails) {
  IrpStore store;
  store.Add(Request(kRead, 1));
  EXPECT_FALSE(store.Save(PathOf("missing/session.kvx")));
  EXPECT_EQ(LastSessionSaveError(), ENOENT);
  EXPECT_FALSE(store.Save(L""));
  EXPECT_TRUE(Listing().empty());
}

TEST_F(SessionFileTest, SaveOverAFolderFailsAndLeavesIt) {
  fs::create_directory(m_dir / "folder.kvx");
  IrpStore store;
  EXPECT_FALSE(store.Save(PathOf("folder.kvx")));
  EXPECT_EQ(LastSessionSaveError(), kSessionFileNotAFile);
  EXPECT_TRUE(fs::is_directory(m_dir / "folder.kvx"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"folder.kvx"});
}

// Redirect and export files are held by their writer with an exclusive flock
// while they are written. A save over such a file would put the session in
// its place and send the writer's next rows into a file no longer there; it
// fails instead and leaves the file to its writer. While a save runs, it holds
// the lock itself, so that no writer starts on the file it is replacing.
TEST_F(SessionFileTest, SaveLeavesAFileThatAWriterHoldsAndHoldsItsTargetMeanwhile) {
  const std::wstring path = PathOf("redirected.kvx");
  WriteBytes(path, Bytes{'r', 'o', 'w', '\r', '\n'}, 5);
  const std::string name = text::ToUtf8(path);
  const int writer = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

  IrpStore store;
  FillSmallSession(store);
  EXPECT_FALSE(store.Save(path));
  EXPECT_EQ(LastSessionSaveError(), kSessionFileInUse);
  EXPECT_EQ(SessionSaveErrorText(kSessionFileInUse), L"it is in use by a redirect or an export");
  EXPECT_EQ(ReadBytes(path), (Bytes{'r', 'o', 'w', '\r', '\n'}));
  EXPECT_EQ(Listing(), std::vector<std::string>{"redirected.kvx"}) << "the temporary file is left behind";
  // The writer's file is still the one at the path.
  ASSERT_EQ(::lseek(writer, 0, SEEK_END), 5);
  ASSERT_EQ(::write(writer, "more\r\n", 6), 6);
  EXPECT_EQ(ReadBytes(path).size(), 11u);
  ::close(writer);

  // No writer: the save goes through, and a writer that tries to start on the
  // file meanwhile is refused.
  std::optional<bool> refusedDuringSave;
  EXPECT_TRUE(store.Save(path, [&](int, const std::wstring&) {
    if (refusedDuringSave) return;
    EXPECT_EQ(LastSessionSaveError(), 0) << "a new save starts without the old reason";
    const int late = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    refusedDuringSave = late >= 0 && ::flock(late, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (late >= 0) ::close(late);
  }));
  EXPECT_EQ(refusedDuringSave, std::optional<bool>(true));
  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  EXPECT_EQ(loaded.Size(), store.Size());
}

// A redirect or an export may start on the name while a save runs: on a name
// that was free when the save began (there was nothing to lock then), or after
// the file being replaced was removed. Its file is left to it, as a file it
// held at the start would be; a file that another program merely put there is
// replaced as the user asked. The save's progress is the moment in between.
TEST_F(SessionFileTest, AWriterThatStartsOnTheNameDuringASaveKeepsItsFile) {
  enum class Before { Nothing, AFile };
  struct Case {
    const char* what;
    Before before;
    bool holdsIt;  // the newcomer keeps the writers' lock
  };
  const Case cases[] = {
      {"a redirect on a new name", Before::Nothing, true},
      {"a redirect after the old file was removed", Before::AFile, true},
      {"a file put on a new name and let go", Before::Nothing, false},
  };
  IrpStore store;
  FillSmallSession(store);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "s" + std::to_string(n++) + ".kvx";
    const std::wstring path = PathOf(file);
    const std::string name = text::ToUtf8(path);
    if (c.before == Before::AFile) WriteBytes(path, Bytes{1, 2, 3}, 3);
    int newcomer = -1;
    const bool saved = store.Save(path, [&](int, const std::wstring&) {
      if (newcomer >= 0) return;
      if (c.before == Before::AFile) ::unlink(name.c_str());
      // As a file writer starts: create, then lock.
      newcomer = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(newcomer, 0);
      if (c.holdsIt) {
        ASSERT_EQ(::flock(newcomer, LOCK_EX | LOCK_NB), 0);
      }
      ASSERT_EQ(::write(newcomer, "row\r\n", 5), 5);
    });
    ASSERT_GE(newcomer, 0);
    if (c.holdsIt) {
      EXPECT_FALSE(saved);
      EXPECT_EQ(LastSessionSaveError(), kSessionFileInUse);
      // The writer's next rows still reach the file at the name.
      ASSERT_EQ(::write(newcomer, "more\r\n", 6), 6);
      EXPECT_EQ(ReadBytes(path), (Bytes{'r', 'o', 'w', '\r', '\n', 'm', 'o', 'r', 'e', '\r', '\n'}));
    } else {
      EXPECT_TRUE(saved);
      IrpStore loaded;
      EXPECT_TRUE(loaded.Load(path));
      EXPECT_EQ(loaded.Size(), store.Size());
    }
    ::close(newcomer);
    fs::remove(m_dir / file);
    EXPECT_TRUE(Listing().empty()) << "the temporary file is left behind";
  }
}

// A disk that fills during the save: the save fails, the session file saved
// before is still whole, and no part-written file is left beside it. A small
// tmpfs in the test's own folder stands for the disk (root only).
TEST_F(SessionFileTest, ASaveThatFillsTheDiskFailsAndKeepsThePreviousFile) {
  const fs::path disk = m_dir / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  const std::wstring path = text::FromUtf8((disk / "session.kvx").string());
  IrpStore first;
  FillSmallSession(first);
  ASSERT_TRUE(first.Save(path));
  const Bytes before = ReadBytes(path);

  IrpStore large;
  for (int i = 0; i < 1000; ++i) large.Add(Request(kWrite, 0).DataSize(1000));
  EXPECT_FALSE(large.Save(path));
  EXPECT_EQ(LastSessionSaveError(), ENOSPC);
  EXPECT_EQ(ReadBytes(path), before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.kvx"});
}

TEST_F(SessionFileTest, SaveKeepsPermissionsAndWritesThroughALink) {
  const std::wstring target = PathOf("target.kvx");
  WriteBytes(target, Bytes{1, 2, 3}, 3);
  ASSERT_EQ(::chmod(text::ToUtf8(target).c_str(), 0640), 0);
  fs::create_symlink(m_dir / "target.kvx", m_dir / "link.kvx");

  IrpStore store;
  FillSmallSession(store);
  ASSERT_TRUE(store.Save(PathOf("link.kvx")));
  EXPECT_TRUE(fs::is_symlink(m_dir / "link.kvx"));
  struct stat st {};
  ASSERT_EQ(::stat(text::ToUtf8(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(target));
  EXPECT_EQ(loaded.Size(), 6u);
}

// A link names the file the user means: one whose file does not exist yet
// (or a chain of them, relative to the folder of each) has that file made, and
// the links stay links. A loop of links is told, and left as it was.
TEST_F(SessionFileTest, ALinkToAFileNotYetMadeIsSavedAsThatFile) {
  fs::create_directory(m_dir / "sessions");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::string saved;                                       // the name saved to
    std::string made;                                        // the file that holds the session
  };
  const std::string absolute = (m_dir / "sessions/absolute.kvx").string();
  const Case cases[] = {
      {"an absolute link", {{"a.kvx", absolute}}, "a.kvx", "sessions/absolute.kvx"},
      {"a relative link", {{"r.kvx", "sessions/relative.kvx"}}, "r.kvx", "sessions/relative.kvx"},
      {"a chain of links",
       {{"c1.kvx", "sessions/c2.kvx"}, {"sessions/c2.kvx", "../sessions/chained.kvx"}},
       "c1.kvx",
       "sessions/chained.kvx"},
  };
  IrpStore store;
  FillSmallSession(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, m_dir / link);
    ASSERT_TRUE(store.Save(PathOf(c.saved))) << LastSessionSaveError();
    for (const auto& link : c.links) {
      EXPECT_TRUE(fs::is_symlink(m_dir / link.first)) << link.first;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dir / c.made)));
    IrpStore loaded;
    ASSERT_TRUE(loaded.Load(PathOf(c.made)));
    EXPECT_EQ(loaded.Size(), store.Size());
  }

  fs::create_symlink("loop2.kvx", m_dir / "loop1.kvx");
  fs::create_symlink("loop1.kvx", m_dir / "loop2.kvx");
  EXPECT_FALSE(store.Save(PathOf("loop1.kvx")));
  EXPECT_EQ(LastSessionSaveError(), ELOOP);
  EXPECT_TRUE(fs::is_symlink(m_dir / "loop1.kvx"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "loop2.kvx"));
}

// Saving over a file replaces it with a new one: the file stays its owner's,
// as a file written in place would, also when root (a program run through
// sudo) saves over a user's session. Only root may give a file away.
TEST_F(SessionFileTest, SaveOverAnotherUsersFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root saves over another user's file";
  const std::wstring target = PathOf("theirs.kvx");
  WriteBytes(target, Bytes{1, 2, 3}, 3);
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65533;
  ASSERT_EQ(::chown(text::ToUtf8(target).c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(text::ToUtf8(target).c_str(), 0600), 0);

  IrpStore store;
  FillSmallSession(store);
  ASSERT_TRUE(store.Save(target));
  struct stat st {};
  ASSERT_EQ(::stat(text::ToUtf8(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(target));
  EXPECT_EQ(loaded.Size(), 6u);
}

// Run through sudo or pkexec, a new session is the user's who asked for it;
// a session saved over an existing file keeps that file's owner, root's too.
TEST_F(SessionFileTest, ANewSessionBelongsToTheUserBehindSudoOrPkexec) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  using elevation::Runner;
  constexpr uid_t kOther = 65533;
  struct Case {
    Runner runner;
    std::optional<uid_t> existingOwner;  // none: the file is new
  };
  const Case cases[] = {
      {Runner::Sudo, std::nullopt}, {Runner::Pkexec, std::nullopt}, {Runner::Root, std::nullopt},
      {Runner::Sudo, kOther},       {Runner::Sudo, ::geteuid()},
  };
  IrpStore store;
  FillSmallSession(store);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(elevation::NameOf(c.runner)) + (c.existingOwner ? ", over a file" : ", new"));
    const std::wstring target = PathOf("s" + std::to_string(n++) + ".kvx");
    const std::string name = text::ToUtf8(target);
    std::pair<uid_t, gid_t> expected = elevation::ExpectedOwner(c.runner);
    if (c.existingOwner) {
      WriteBytes(target, Bytes{1, 2, 3}, 3);
      expected = {*c.existingOwner, *c.existingOwner == kOther ? kOther : ::getegid()};
      ASSERT_EQ(::chown(name.c_str(), expected.first, expected.second), 0);
      ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    }
    elevation::Scoped scope(c.runner);
    ASSERT_TRUE(store.Save(target));
    const std::optional<struct stat> st = elevation::StatOf(name);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_uid, expected.first);
    EXPECT_EQ(st->st_gid, expected.second);
    EXPECT_EQ(st->st_mode & 07777, 0600u);
  }
}

// A file shared with a group keeps its owner, its group and its mode when a
// member of that group saves over it: a new file in its place would be the
// member's, of the member's own group, which shuts the others out (and in a
// folder with the sticky bit the replacement is not even allowed). Where the
// replacement cannot keep them, the file is written in place. The saving
// child runs as nobody with one more group, so the test runs as root.
TEST_F(SessionFileTest, SaveKeepsTheOwnerGroupAndModeOfASharedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files of other users and groups";
  constexpr uid_t kSaver = elevation::kUser;
  const gid_t saverGroup = elevation::PrimaryGroupOf(kSaver);
  constexpr uid_t kOtherUser = 65533;
  constexpr gid_t kShared = 65530;   // the saver is a member
  constexpr gid_t kForeign = 65531;  // the saver is not
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t folderMode;
  };
  const Case cases[] = {
      {"the saver's own file of the shared group", kSaver, kShared, 0660, 0777},
      {"another member's file", kOtherUser, kShared, 0660, 0777},
      {"another member's file in a sticky folder", kOtherUser, kShared, 0664, 01777},
      {"the saver's file of a group it left", kSaver, kForeign, 0640, 0777},
  };
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  IrpStore store;
  FillSmallSession(store);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = m_dir / ("f" + std::to_string(n++));
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::wstring path = text::FromUtf8((folder / "shared.kvx").string());
    const std::string name = text::ToUtf8(path);
    WriteBytes(path, Bytes{1, 2, 3}, 3);
    ASSERT_EQ(::chown(name.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kShared};
      if (::setgroups(1, groups) != 0 || ::setgid(saverGroup) != 0 || ::setuid(kSaver) != 0) ::_exit(20);
      ::_exit(store.Save(path) ? 0 : 10 + (LastSessionSaveError() & 0x3F));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + errno: the save failed";

    const std::optional<struct stat> st = elevation::StatOf(name);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_uid, c.owner);
    EXPECT_EQ(st->st_gid, c.group);
    EXPECT_EQ(st->st_mode & 07777, c.mode);
    IrpStore loaded;
    EXPECT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.Size(), store.Size());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"shared.kvx"});
  }
}

// A folder its user may not write to holds no new file beside the old one:
// an existing file that may be written is saved in place, keeping its mode,
// while a new file there still fails. Root writes anywhere, so the saving
// child runs as nobody when the test runs as root.
TEST_F(SessionFileTest, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
  const fs::path folder = m_dir / "locked";
  fs::create_directory(folder);
  const std::wstring path = text::FromUtf8((folder / "session.kvx").string());
  WriteBytes(path, Bytes{1, 2, 3}, 3);
  ASSERT_EQ(::chmod(text::ToUtf8(path).c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  const std::wstring fresh = text::FromUtf8((folder / "new.kvx").string());

  IrpStore store;
  FillSmallSession(store);
  constexpr int kNotEnforced = 77;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(20);
    if (::access(folder.c_str(), W_OK) == 0) ::_exit(kNotEnforced);
    if (!store.Save(path)) ::_exit(10);
    if (store.Save(fresh)) ::_exit(11);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNotEnforced) GTEST_SKIP() << "file permissions are not enforced for this user";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10: the save in place failed, 11: a new file was made";

  IrpStore loaded;
  ASSERT_TRUE(loaded.Load(path));
  const auto a = store.Snapshot();
  const auto b = loaded.Snapshot();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ExpectSameRecord(*a[i], *b[i], "record " + std::to_string(i));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "session.kvx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.kvx"});
}

// A capture may hold passwords: a new session file is its owner's alone,
// whatever the umask (one that replaces a file keeps that file's mode, above).
TEST_F(SessionFileTest, ANewFileIsReadableByItsOwnerOnly) {
  const mode_t savedMask = ::umask(0);
  IrpStore store;
  FillSmallSession(store);
  const bool saved = store.Save(PathOf("new.kvx"));
  ::umask(savedMask);
  ASSERT_TRUE(saved);
  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "new.kvx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Opening a pipe waits for its other end: a load or save naming one (or a
// device) fails at once, and the pipe stays a pipe. The alarm ends a test that
// would block.
TEST_F(SessionFileTest, PipesAndDevicesAreRefusedAtOnce) {
  const fs::path fifo = m_dir / "pipe.kvx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  IrpStore store;
  FillSmallSession(store);
  ::alarm(20);
  EXPECT_FALSE(store.Load(text::FromUtf8(fifo.string())));
  EXPECT_FALSE(store.Load(L"/dev/null"));
  EXPECT_FALSE(store.Save(text::FromUtf8(fifo.string())));
  ::alarm(0);
  EXPECT_EQ(store.Size(), 6u);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Listing(), std::vector<std::string>{"pipe.kvx"});
}

TEST_F(SessionFileTest, LoadOfMissingFileOrFolderFails) {
  IrpStore store;
  EXPECT_FALSE(store.Load(PathOf("absent.kvx")));
  EXPECT_FALSE(store.Load(text::FromUtf8(m_dir.string())));
  EXPECT_EQ(store.m_portList, L"COM1");
}

// --- record from file -----------------------------------------------------------

TEST(IrpRecordFromFile, TakesTheHeadAndSizesTheData) {
  SessionRecordHead head;
  head.number = 12;
  head.majorFunction = kRead;
  head.status = 0x120;
  head.completed = 7;
  head.dataLength = 5;
  head.portLength = 4;
  head.time = 99;
  head.requestedLength = 64;
  const IrpRecordPtr r = IrpRecordFromFile(head, 0x55);
  EXPECT_EQ(r->number, 12u);
  EXPECT_EQ(r->majorFunction, kRead);
  EXPECT_EQ(r->status, 0x120u);
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->time, 99u);
  EXPECT_EQ(r->requestedLength, 64u);
  EXPECT_EQ(r->irpId, 0x55u);
  EXPECT_EQ(r->data, Bytes(5, 0));
  EXPECT_TRUE(r->port.empty());
}

TEST(SessionRecordHead, EncodeAndDecodeAgree) {
  SessionRecordHead head;
  head.number = 1;
  head.majorFunction = 2;
  head.ioControlCode = 3;
  head.status = 4;
  head.completed = 1;
  head.dataLength = 6;
  head.portLength = 7;
  head.time = 0x0102030405060708ull;
  head.requestedLength = 9;
  std::uint8_t bytes[kSessionRecordHeadSize] = {};
  EncodeSessionRecordHead(head, bytes);
  EXPECT_EQ(bytes[32], 0x08);
  EXPECT_EQ(bytes[39], 0x01);
  const SessionRecordHead back = DecodeSessionRecordHead(bytes);
  EXPECT_EQ(back.time, head.time);
  EXPECT_EQ(back.ioControlCode, 3u);
  EXPECT_EQ(back.requestedLength, 9u);
  EXPECT_EQ(back.portLength, 7u);
}
