// The Modbus view: frames assembled per port by capture time (RTU gap from the
// baud rate, direction changes, ASCII delimiters), shown decoded as requests or
// responses, its commands, filter flag, trimming, refill and redirect files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "app/session_params.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "view_test_support.h"
#include "views/modbus_decoder.h"
#include "views/modbus_view.h"

using namespace view_testing;

namespace {

constexpr std::uint32_t kRead = kvproto::kMajorRead;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;
constexpr std::uint32_t kControl = kvproto::kMajorDeviceControl;

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = ModbusCrc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

// Read holding registers 0x006B, 3 registers, slave 17, and its reply.
const std::vector<std::uint8_t> kRequest = WithCrc({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03});
const std::vector<std::uint8_t> kReply = WithCrc({0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64});

IrpRecordPtr Data(std::uint32_t major, std::vector<std::uint8_t> bytes, double ms, std::wstring port = L"COM1") {
  IrpRecordPtr r = Record(major, true, std::move(bytes), 0, 0, std::move(port));
  r->time = kStart + static_cast<std::uint64_t>(ms * kMs);
  return r;
}

IrpRecordPtr Text(std::uint32_t major, const std::string& text, double ms) {
  return Data(major, std::vector<std::uint8_t>(text.begin(), text.end()), ms);
}

IrpRecordPtr BaudGet(std::uint32_t baud, std::wstring port = L"COM1") {
  std::vector<std::uint8_t> data(4);
  std::memcpy(data.data(), &baud, 4);
  return Record(kControl, true, data, 0, 0, std::move(port), IOCTL_SERIAL_GET_BAUD_RATE);
}

std::size_t Count(const std::wstring& text, const std::wstring& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t CountIn(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An ASCII request: read 3 holding registers from 0x006B of slave 17.
const std::string kAsciiRequest = ":1103006B00037E\r\n";

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Gap timers that fire when the test says so, as the timer thread would once
// their delays have passed.
class FakeTimers : public platform::ITimerService {
 public:
  struct Armed {
    std::uint32_t delayMs = 0;
    Callback callback;
  };
  void Arm(TimerId id, std::uint32_t delayMs, Callback callback) override {
    armed[id] = {delayMs, std::move(callback)};
  }
  void Cancel(TimerId id) override { cancelled += static_cast<int>(armed.erase(id)); }
  // Fires every timer armed now; the number fired.
  std::size_t FireAll() {
    std::map<TimerId, Armed> due;
    due.swap(armed);
    for (auto& [id, timer] : due) timer.callback();
    return due.size();
  }
  std::uint32_t OnlyDelay() const { return armed.size() == 1 ? armed.begin()->second.delayMs : 0; }

  std::map<TimerId, Armed> armed;
  int cancelled = 0;
};

// The frames an assembler ends, as bytes.
struct Collected {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<bool> writes;
  std::vector<std::uint32_t> numbers;
  ModbusAssembler assembler{[this](const IrpRecordPtr& r, const ModbusFrame& f) {
    frames.push_back(*f.bytes);
    writes.push_back(f.write);
    numbers.push_back(r->number);
  }};
};

// An assembler running live: gap timers, a clock, and the document's queue.
struct Live {
  explicit Live(std::uint32_t baud = 9600) { assembler.Add(BaudGet(baud)); }
  void At(double ms) { now = kStart + static_cast<std::uint64_t>(ms * kMs); }
  // The end of a drain tick at `ms`.
  void DrainEnd(double ms) {
    At(ms);
    assembler.FlushDue(now);
  }

  std::vector<std::vector<std::uint8_t>> frames;
  std::uint64_t now = kStart;
  std::set<std::wstring> waiting;
  int ended = 0;
  FakeTimers timers;
  ModbusAssembler assembler{[this](const IrpRecordPtr&, const ModbusFrame& f) { frames.push_back(*f.bytes); }, &timers,
                            ModbusAssembler::LiveHooks{
                                .now = [this] { return now; },
                                .hold = [this](const PortName& port) { return waiting.count(port.str()) > 0; },
                                .framesEnded = [this] { ++ended; },
                            }};
};

TEST(ModbusAssembler, GapOfThreeAndAHalfCharactersFromTheBaudRate) {
  struct Case {
    std::uint32_t baud;
    std::uint32_t gap;
  } cases[] = {{9600, 4}, {4800, 8}, {1200, 32}, {14400, 2}, {115200, 2}, {0, 2}, {10, 2}, {11, 3500}, {300, 129}};
  for (const Case& c : cases) EXPECT_EQ(ModbusAssembler::GapForBaud(c.baud), c.gap) << c.baud;
}

TEST(ModbusAssembler, BaudRateFromSetRequestPairOrGetCompletion) {
  Collected c;
  std::vector<std::uint8_t> rate(4);
  const std::uint32_t baud = 4800;
  std::memcpy(rate.data(), &baud, 4);
  IrpRecordPtr request = Record(kControl, false, rate, 1, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  IrpRecordPtr done = Record(kControl, true, {}, 1, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE);
  done->pair = request;
  c.assembler.Add(done);
  EXPECT_EQ(c.assembler.GapOf(L"COM1"), 8u);
  // Without a pair, or with short data, the gap stays.
  c.assembler.Add(Record(kControl, true, {}, 2, 0, L"COM1", IOCTL_SERIAL_SET_BAUD_RATE));
  c.assembler.Add(Record(kControl, true, {1, 2}, 3, 0, L"COM1", IOCTL_SERIAL_GET_BAUD_RATE));
  EXPECT_EQ(c.assembler.GapOf(L"COM1"), 8u);
  c.assembler.Add(BaudGet(9600));
  EXPECT_EQ(c.assembler.GapOf(L"COM1"), 4u);
  // A rate below 11 keeps the minimum gap and never stops assembly.
  c.assembler.Add(BaudGet(5));
  EXPECT_EQ(c.assembler.GapOf(L"COM1"), 2u);
  c.assembler.Add(Data(kWrite, kRequest, 0));
  c.assembler.FlushAll();
  ASSERT_EQ(c.frames.size(), 1u);
}

TEST(ModbusAssembler, RtuFramesEndByCaptureTimeGapAndDirection) {
  struct Chunk {
    std::uint32_t major;
    std::size_t from, to;
    double ms;
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::size_t> frameSizes;
  } cases[] = {
      {"two chunks 1 ms apart join", {{kWrite, 0, 3, 0}, {kWrite, 3, 8, 1}}, {8}},
      {"a chunk 10 ms later starts a new frame", {{kWrite, 0, 3, 0}, {kWrite, 3, 8, 1}, {kWrite, 0, 8, 11}}, {8, 8}},
      {"exactly the gap still joins", {{kWrite, 0, 3, 0}, {kWrite, 3, 8, 4}}, {8}},
      {"a write then a read at once are two frames", {{kWrite, 0, 8, 0}, {kRead, 0, 8, 0}}, {8, 8}},
  };
  for (const Case& c : cases) {
    Collected col;
    col.assembler.Add(BaudGet(9600));
    for (const Chunk& chunk : c.chunks) {
      col.assembler.Add(Data(chunk.major, Slice(kRequest, chunk.from, chunk.to), chunk.ms));
    }
    col.assembler.FlushAll();
    std::vector<std::size_t> sizes;
    for (const auto& f : col.frames) sizes.push_back(f.size());
    EXPECT_EQ(sizes, c.frameSizes) << c.name;
  }
}

TEST(ModbusAssembler, RtuFramesEndAtTheLongestFrameAndNothingIsLost) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // sizes, 1 ms apart
    std::vector<std::size_t> sizes;
    bool pending;  // a frame still being assembled after the last chunk
  } cases[] = {
      {"one byte short of the longest frame waits", {255}, {255}, true},
      {"the longest frame ends at once", {256}, {256}, false},
      {"the longest frame in two chunks", {200, 56}, {256}, false},
      {"a chunk across the limit: its rest starts the next frame", {200, 100}, {256, 44}, true},
      {"one long chunk in pieces", {600}, {256, 256, 88}, true},
      {"a stream without gaps", {250, 250, 250, 250}, {256, 256, 256, 232}, true},
  };
  for (const Case& c : cases) {
    Collected col;
    col.assembler.Add(BaudGet(9600));
    std::vector<std::uint8_t> sent;
    double ms = 0;
    for (const std::size_t size : c.chunks) {
      std::vector<std::uint8_t> chunk(size);
      for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<std::uint8_t>(sent.size() + i);
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      col.assembler.Add(Data(kRead, chunk, ms++));
    }
    EXPECT_EQ(col.assembler.Pending(L"COM1"), c.pending) << c.name;
    col.assembler.FlushAll();
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> received;
    for (const auto& f : col.frames) {
      sizes.push_back(f.size());
      received.insert(received.end(), f.begin(), f.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(received, sent) << c.name;
  }
}

TEST(ModbusAssembler, FlushDueEndsOnlyFramesWhoseGapHasPassed) {
  Collected c;
  c.assembler.Add(BaudGet(9600));
  c.assembler.Add(Data(kWrite, Slice(kRequest, 0, 3), 0));
  c.assembler.FlushDue(kStart + 3 * kMs);
  EXPECT_TRUE(c.frames.empty());
  // The rest arrives in the next drain tick: still one frame.
  c.assembler.Add(Data(kWrite, Slice(kRequest, 3, 8), 2));
  c.assembler.FlushDue(kStart + 7 * kMs);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], kRequest);
  EXPECT_FALSE(c.assembler.Pending(L"COM1"));
}

TEST(ModbusAssembler, AQuietPortsFrameEndsOnItsGapTimer) {
  Live live;
  live.assembler.Add(Data(kWrite, kRequest, 0));
  // The tick ends 1 ms after the chunk: the frame waits for its gap of 4 ms.
  live.DrainEnd(1);
  EXPECT_TRUE(live.frames.empty());
  ASSERT_TRUE(live.assembler.TimerArmed(L"COM1"));
  EXPECT_EQ(live.timers.OnlyDelay(), 4u);
  live.At(5);
  EXPECT_EQ(live.timers.FireAll(), 1u);
  ASSERT_EQ(live.frames.size(), 1u);
  EXPECT_EQ(live.frames[0], kRequest);
  EXPECT_EQ(live.ended, 1);
  EXPECT_FALSE(live.assembler.Pending(L"COM1"));
  EXPECT_FALSE(live.assembler.TimerArmed(L"COM1"));
  // A frame already ended at the tick arms nothing.
  live.assembler.Add(Data(kRead, kReply, 10));
  live.DrainEnd(20);
  EXPECT_EQ(live.frames.size(), 2u);
  EXPECT_TRUE(live.timers.armed.empty());
}

TEST(ModbusAssembler, AGapTimerNeverSplitsChunksWithinTheGap) {
  Live live;
  live.assembler.Add(Data(kWrite, Slice(kRequest, 0, 3), 0));
  live.DrainEnd(1);
  // The timer comes early by the capture clock: the gap has not passed.
  live.At(3);
  live.timers.FireAll();
  EXPECT_TRUE(live.frames.empty());
  ASSERT_TRUE(live.assembler.TimerArmed(L"COM1"));
  EXPECT_EQ(live.timers.OnlyDelay(), 2u);
  // The rest, captured 3 ms after the first chunk, comes with the next tick.
  live.assembler.Add(Data(kWrite, Slice(kRequest, 3, 8), 3));
  live.DrainEnd(4);
  EXPECT_TRUE(live.frames.empty());
  live.At(9);
  live.timers.FireAll();
  ASSERT_EQ(live.frames.size(), 1u);
  EXPECT_EQ(live.frames[0], kRequest);
}

TEST(ModbusAssembler, AWaitingRecordOfThePortHoldsItsFrame) {
  Live live;
  live.assembler.Add(Data(kWrite, Slice(kRequest, 0, 3), 0));
  live.assembler.Add(Data(kWrite, Slice(kReply, 0, 3), 0, L"COM2"));
  // The tick ran out of time with a COM1 record still queued: its frame stays
  // open at the tick and on its timer; COM2's ends.
  live.waiting = {L"COM1"};
  live.DrainEnd(50);
  ASSERT_EQ(live.frames.size(), 1u);
  EXPECT_EQ(live.frames[0], Slice(kReply, 0, 3));
  live.At(60);
  live.timers.FireAll();
  EXPECT_EQ(live.frames.size(), 1u);
  EXPECT_EQ(live.ended, 0);
  // The waiting chunk was captured 2 ms after the first: one frame.
  live.waiting.clear();
  live.assembler.Add(Data(kWrite, Slice(kRequest, 3, 8), 2));
  live.DrainEnd(70);
  ASSERT_EQ(live.frames.size(), 2u);
  EXPECT_EQ(live.frames[1], kRequest);
}

TEST(ModbusAssembler, ResetAndDestructionCancelArmedTimers) {
  FakeTimers timers;
  {
    std::uint64_t now = kStart;
    std::vector<std::size_t> sizes;
    ModbusAssembler assembler([&](const IrpRecordPtr&, const ModbusFrame& f) { sizes.push_back(f.bytes->size()); },
                              &timers,
                              ModbusAssembler::LiveHooks{.now = [&] { return now; }, .hold = {}, .framesEnded = {}});
    assembler.Add(Data(kWrite, kRequest, 0, L"COM1"));
    assembler.Add(Data(kWrite, kRequest, 0, L"COM2"));
    assembler.FlushDue(now);
    EXPECT_EQ(timers.armed.size(), 2u);
    assembler.Reset();
    EXPECT_TRUE(timers.armed.empty());
    EXPECT_EQ(timers.cancelled, 2);
    EXPECT_FALSE(assembler.Pending(L"COM1"));

    assembler.Add(Data(kWrite, kRequest, 0, L"COM1"));
    assembler.FlushDue(now);
    EXPECT_EQ(timers.armed.size(), 1u);
    // ASCII frames use no timer.
    assembler.SetMode(kModbusModeAscii);
    assembler.Add(Data(kWrite, {':', '0', '1'}, 0, L"COM3"));
    assembler.FlushDue(now);
    EXPECT_EQ(timers.armed.size(), 1u);
    EXPECT_TRUE(sizes.empty());
  }
  EXPECT_TRUE(timers.armed.empty());
  EXPECT_EQ(timers.cancelled, 3);
}

TEST(ModbusAssembler, PortsAreSeparateStreamsByExactName) {
  Collected c;
  c.assembler.Add(Data(kWrite, Slice(kRequest, 0, 4), 0, L"COM1"));
  c.assembler.Add(Data(kWrite, Slice(kReply, 0, 4), 0, L"com1"));
  c.assembler.Add(Data(kWrite, Slice(kRequest, 4, 8), 1, L"COM1"));
  c.assembler.Add(Data(kWrite, Slice(kReply, 4, kReply.size()), 1, L"com1"));
  c.assembler.FlushAll();
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0], kRequest);
  EXPECT_EQ(c.frames[1], kReply);
}

TEST(ModbusAssembler, AsciiFramesFromColonToCrLf) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    bool pending;
  } cases[] = {
      {"three chunks, one frame", {":1103006B", "000381", "\r\n"}, {":1103006B000381\r\n"}, false},
      {"no colon: handed over at once", {"xyz"}, {"xyz"}, false},
      {"no CR LF yet: waits", {":1103"}, {}, true},
      {"two frames in one chunk split", {":0102\r\n:0304\r\n"}, {":0102\r\n", ":0304\r\n"}, false},
      {"a frame and the start of the next", {":0102\r\n:03", "04\r\n"}, {":0102\r\n", ":0304\r\n"}, false},
      {"CR and LF in two chunks", {":0102\r", "\n"}, {":0102\r\n"}, false},
      {"data without a colon ends at its CR LF", {"xy\r\n:0102\r\n"}, {"xy\r\n", ":0102\r\n"}, false},
      {"noise before a frame ends at the colon", {"xy:0102\r\n"}, {"xy", ":0102\r\n"}, false},
      {"noise then the start of a frame", {"\n:01", "02\r\n"}, {"\n", ":0102\r\n"}, false},
      {"a frame cut short by the next colon", {":0102", ":0304\r\n"}, {":0102", ":0304\r\n"}, false},
      {"a colon after a cut frame waits for its end", {":01:03"}, {":01"}, true},
  };
  for (const Case& c : cases) {
    Collected col;
    col.assembler.SetMode(kModbusModeAscii);
    double ms = 0;
    for (const std::string& chunk : c.chunks) col.assembler.Add(Text(kWrite, chunk, ms += 100));
    std::vector<std::string> frames;
    for (const auto& f : col.frames) frames.emplace_back(f.begin(), f.end());
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(col.assembler.Pending(L"COM1"), c.pending) << c.name;
  }
}

TEST(ModbusAssembler, AsciiPiecesAreCappedAndNothingIsLost) {
  const std::string hex510(510, 'A');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::size_t> sizes;
    bool pending;
  } cases[] = {
      {"the longest frame is one frame", {":" + hex510 + "\r\n"}, {513}, false},
      {"the longest frame in two chunks", {":" + hex510, "\r\n"}, {513}, false},
      {"its CR may still come", {":" + hex510 + "\r"}, {}, true},
      {"no CR LF in 513: handed over at once", {":" + hex510 + "AB"}, {513}, false},
      {"a buffer without end stops at 513, the rest goes on",
       {":" + std::string(500, 'A'), std::string(20, 'B')},
       {513, 8},
       false},
      {"a CR LF beyond 513", {":" + std::string(600, 'A') + "\r\n"}, {513, 90}, false},
      {"the rest of a capped buffer can be a frame", {":" + hex510 + "AB:0102\r\n"}, {513, 7}, false},
      {"data without a colon, in pieces", {std::string(1200, 'x')}, {513, 513, 174}, false},
  };
  for (const Case& c : cases) {
    Collected col;
    col.assembler.SetMode(kModbusModeAscii);
    double ms = 0;
    std::string sent;
    for (const std::string& chunk : c.chunks) {
      col.assembler.Add(Text(kWrite, chunk, ms += 100));
      sent += chunk;
    }
    const bool pending = col.assembler.Pending(L"COM1");
    col.assembler.FlushAll();
    std::vector<std::size_t> sizes;
    std::string received;
    for (const auto& f : col.frames) {
      sizes.push_back(f.size());
      received.append(f.begin(), f.end());
    }
    if (c.pending) sizes.pop_back();
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(pending, c.pending) << c.name;
    // Every character reaches a frame, in order.
    EXPECT_EQ(received, sent) << c.name;
  }
}

TEST(ModbusAssembler, OtherModesAssembleNothing) {
  Collected c;
  c.assembler.SetMode(3);
  c.assembler.Add(Data(kWrite, kRequest, 0));
  c.assembler.FlushAll();
  EXPECT_TRUE(c.frames.empty());
}

class ModbusViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetSettings().ModbusMode = 1;
    GetSettings().ModbusSlave = false;
    doc.filtersEnabled = false;
    view.SetListControl(&list);
    ASSERT_TRUE(view.CreateControl());
    doc.views.push_back(&view);
  }
  void Tick(const std::vector<IrpRecordPtr>& records, double nowMs) {
    now = kStart + static_cast<std::uint64_t>(nowMs * kMs);
    doc.Drain(records);
    view.TrimTo(doc.store.FirstNumber());
  }
  // What the document does for the mode and slave commands.
  void Switch(std::uint32_t mode, bool slave) {
    GetSettings().ModbusMode = mode;
    GetSettings().ModbusSlave = slave;
    view.Reconfigure();
    doc.RefilterViews(1u << kModbusViewKind);
  }
  std::wstring AllText() {
    std::wstring text;
    for (std::int64_t i = 0; i < view.GetRowCount(); ++i) text += view.GetRowText(i) + L"\n";
    return text;
  }
  static std::size_t Count(const std::wstring& text, const std::wstring& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  SettingsScope settings;
  TestDocument doc;
  TestShell shell;
  TestList list;
  std::uint64_t now = kStart;
  FakeTimers timers;
  CKvxModbusView view{doc, shell, CurrentSeconds, [this] { return now; }, &timers};
};

TEST_F(ModbusViewTest, RequestAndResponseShowDecodedAndSwapWithSlave) {
  Tick({BaudGet(9600), Data(kWrite, kRequest, 0), Data(kRead, kReply, 1)}, 100);
  EXPECT_EQ(view.FrameCount(), 2u);
  std::wstring text = AllText();
  EXPECT_EQ(Count(text, L"Modbus Request"), 1u) << text;
  EXPECT_EQ(Count(text, L"Modbus Response"), 1u) << text;
  EXPECT_LT(text.find(L"Modbus Request"), text.find(L"Modbus Response")) << text;
  EXPECT_EQ(view.GetContextMenuId(), 227);
  EXPECT_EQ(view.GetTitle(), L"Modbus view");

  Switch(1, true);
  EXPECT_EQ(shell.titles.back(), L"Modbus view (Slave, RTU)");
  text = AllText();
  EXPECT_LT(text.find(L"Modbus Response"), text.find(L"Modbus Request")) << text;
}

TEST_F(ModbusViewTest, AFrameSplitOverTwoTicksIsOneFrame) {
  Tick({BaudGet(9600), Data(kWrite, Slice(kRequest, 0, 3), 0)}, 1);
  EXPECT_EQ(view.FrameCount(), 0u);
  EXPECT_EQ(view.GetRowCount(), 0);
  Tick({Data(kWrite, Slice(kRequest, 3, 8), 2)}, 400);
  ASSERT_EQ(view.FrameCount(), 1u);
  Tick({}, 800);
  EXPECT_EQ(Count(AllText(), L"Modbus Request"), 1u);
  // The frame is stored under the record appended last.
  const std::vector<IrpRecordPtr> all = doc.store.Snapshot();
  const auto* frames = view.FramesOf(*all.back());
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(*frames->front().bytes, kRequest);
}

TEST_F(ModbusViewTest, TheLastFrameOfABurstShowsOnItsTimerBeforeTheNextTick) {
  // The request ends by the reply; the reply, the burst's last chunk, comes
  // 1 ms before the tick ends and waits for its gap of 4 ms.
  Tick({BaudGet(9600), Data(kWrite, kRequest, 0), Data(kRead, kReply, 99)}, 100);
  EXPECT_EQ(view.FrameCount(), 1u);
  const int requestRows = list.GetItemCount();
  ASSERT_GT(requestRows, 0);
  now = kStart + 104 * kMs;
  EXPECT_EQ(timers.FireAll(), 1u);
  ASSERT_EQ(view.FrameCount(), 2u);
  // The list holds the reply's rows at once, with no tick.
  EXPECT_GT(list.GetItemCount(), requestRows);
  EXPECT_EQ(list.GetItemCount(), view.GetRowCount());
  EXPECT_EQ(Count(AllText(), L"Modbus Response"), 1u) << AllText();
}

TEST_F(ModbusViewTest, AGapTimerNeitherSplitsAFrameNorOvertakesAWaitingRecord) {
  Tick({BaudGet(9600), Data(kWrite, Slice(kRequest, 0, 3), 200)}, 201);
  // Firing while the capture clock is still within the gap ends nothing.
  now = kStart + 202 * kMs;
  timers.FireAll();
  EXPECT_EQ(view.FrameCount(), 0u);
  ASSERT_EQ(timers.armed.size(), 1u);
  // A newer record of the port waits in the document's queue: it decides.
  now = kStart + 210 * kMs;
  doc.waitingPorts = {L"COM1"};
  timers.FireAll();
  EXPECT_EQ(view.FrameCount(), 0u);
  EXPECT_TRUE(timers.armed.empty());
  doc.waitingPorts.clear();
  Tick({Data(kWrite, Slice(kRequest, 3, 8), 203)}, 210);
  ASSERT_EQ(view.FrameCount(), 1u);
  const std::vector<IrpRecordPtr> all = doc.store.Snapshot();
  EXPECT_EQ(*view.FramesOf(*all.back())->front().bytes, kRequest);
}

TEST_F(ModbusViewTest, RefillAndCloseCancelGapTimersAndAClearKeepsThem) {
  Tick({Data(kWrite, Slice(kRequest, 0, 3), 0)}, 1);
  ASSERT_EQ(timers.armed.size(), 1u);
  // The frame being assembled outlives a clear, and so does the timer that ends it.
  view.OnEditClear();
  EXPECT_EQ(timers.armed.size(), 1u);

  // A refill keeps a frame whose gap has not passed, its timer armed again;
  // once the gap has passed, the refill ends the frame itself.
  Tick({Data(kWrite, Slice(kRequest, 3, 8), 1)}, 2);
  ASSERT_EQ(timers.armed.size(), 1u);
  Switch(1, false);
  EXPECT_EQ(timers.armed.size(), 1u);
  EXPECT_EQ(view.FrameCount(), 0u);
  now = kStart + 10 * kMs;
  Switch(1, false);
  EXPECT_TRUE(timers.armed.empty());
  EXPECT_EQ(view.FrameCount(), 1u);
  EXPECT_EQ(Count(AllText(), L"Modbus Request"), 1u) << AllText();

  now = kStart + kMs;
  {
    TestShell otherShell;
    CKvxModbusView other(
        doc, otherShell, CurrentSeconds, [this] { return now; }, &timers);
    other.TrimTo(0);
    other.AddRecord(Data(kWrite, kRequest, 0, L"COM7"));
    other.EndDrain();
    EXPECT_EQ(timers.armed.size(), 1u);
  }
  EXPECT_TRUE(timers.armed.empty());
}

TEST_F(ModbusViewTest, RequestsAndOtherKindsNeverMakeFrames) {
  IrpRecordPtr pending = Data(kWrite, kRequest, 0);
  pending->completed = false;
  IrpRecordPtr failed = Data(kWrite, kRequest, 0);
  failed->status = kvproto::kStatusCancelled;
  Tick({pending, Record(kvproto::kMajorCreate, true, {}, 0, 0, L"COM1")}, 100);
  EXPECT_EQ(view.FrameCount(), 0u);
  // Unticking reads in the type filter hides no frame.
  doc.filtersEnabled = true;
  doc.typeFlags.fill(0);
  Tick({Data(kRead, kReply, 200)}, 400);
  EXPECT_EQ(view.FrameCount(), 1u);
}

TEST_F(ModbusViewTest, SwitchingModeRetitlesAndRefillsWithoutASecondRedirect) {
  RedirectTarget target;
  target.path = (settings.Dir() / "redirect.txt").wstring();
  target.writerType = WriterAnsi;
  view.ApplyRedirectTarget(target);
  ASSERT_TRUE(view.IsRedirecting());
  Tick({Text(kWrite, ":1103006B00037E\r\n", 0), Data(kRead, kReply, 1)}, 100);
  EXPECT_EQ(view.FrameCount(), 2u);
  const std::uint32_t redirected = view.LastRedirected();
  EXPECT_GT(redirected, 0u);

  Switch(2, false);
  EXPECT_EQ(shell.titles.back(), L"Modbus view (Master, ASCII)");
  EXPECT_EQ(doc.refilters, 1);
  // The refill assembled the ASCII request again; nothing reached the file twice.
  EXPECT_EQ(Count(AllText(), L"Modbus Request"), 1u) << AllText();
  EXPECT_EQ(view.LastRedirected(), redirected);
  view.OnRedirect();
  EXPECT_FALSE(view.IsRedirecting());
  std::ifstream in(settings.Dir() / "redirect.txt", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Count(std::wstring(file.begin(), file.end()), L"Modbus Response"), 1u) << file;
}

TEST_F(ModbusViewTest, FilterThisEntryOnASlaveReadClearsTheRequestFlag) {
  GetSettings().ModbusSlave = true;
  Tick({Data(kRead, kRequest, 0)}, 100);
  Tick({}, 200);
  ASSERT_GT(view.GetRowCount(), 0);
  list.SelectRow(0);
  std::uint8_t* flag = view.GetSelectedFilterFlag();
  EXPECT_EQ(flag, doc.GetModbusFilterFlag(3, false));
}

TEST_F(ModbusViewTest, TrimDropsTheFramesOfDroppedRecords) {
  Tick({Data(kWrite, kRequest, 0), Data(kRead, kReply, 1)}, 100);
  Tick({}, 200);
  const std::vector<IrpRecordPtr> all = doc.store.Snapshot();
  const std::int64_t rows = view.GetRowCount();
  ASSERT_GT(rows, 0);
  view.TrimTo(all.back()->number);
  EXPECT_EQ(view.FramesOf(*all.front()), nullptr);
  ASSERT_NE(view.FramesOf(*all.back()), nullptr);
  EXPECT_EQ(Count(AllText(), L"Modbus Request"), 0u);
  EXPECT_EQ(Count(AllText(), L"Modbus Response"), 1u);
}

TEST_F(ModbusViewTest, ATrimKeepsTheFrameOfARecordWhoseRowsFollowALaterRecords) {
  // Frames end in their own order: COM2's request ends (its reply came) before
  // COM1's earlier request ends at the tick's end, so COM1's rows follow it.
  Tick({Data(kWrite, kRequest, 0, L"COM1"), Data(kWrite, kRequest, 0.5, L"COM2"), Data(kRead, kReply, 1, L"COM2")},
       100);
  const std::vector<IrpRecordPtr> all = doc.store.Snapshot();
  ASSERT_EQ(all.size(), 3u);
  ASSERT_EQ(view.FrameCount(), 3u);
  // The first record leaves the store; its rows stay until those before them
  // go, and until then they show its frame, not empty lines.
  view.TrimTo(all[1]->number);
  for (std::int64_t row = 0; row < view.GetRowCount(); ++row) {
    const std::wstring text = view.GetRowText(row);
    EXPECT_FALSE(text.empty()) << "row " << row << "\n" << AllText();
  }
  const std::wstring text = AllText();
  EXPECT_LT(text.find(L"Modbus Request (COM2)"), text.find(L"Modbus Request (COM1)")) << text;
  // Once the rows before them went, its rows go with them, and its frame.
  view.TrimTo(all[2]->number);
  EXPECT_EQ(view.FramesOf(*all[0]), nullptr);
  EXPECT_EQ(Count(AllText(), L"Modbus Request"), 0u) << AllText();
  EXPECT_EQ(Count(AllText(), L"Modbus Response (COM2)"), 1u) << AllText();
}

TEST_F(ModbusViewTest, TrimDropsAlsoTheFramesThatShowNoRows) {
  // A frame that writes no row is kept by its record's identity like any
  // other; left behind, it would keep records alive without end and hand its
  // bytes to a later record that reuses the address.
  const struct {
    const char* name;
    std::uint32_t mode;
    bool filterRequests;
    IrpRecordPtr silent;
    IrpRecordPtr shown;
  } cases[] = {
      {"function filtered out", kModbusModeRtu, true, Data(kWrite, kRequest, 0), Data(kRead, kReply, 10)},
      {"too short to decode", kModbusModeRtu, false, Data(kWrite, Slice(kRequest, 0, 3), 0), Data(kRead, kReply, 10)},
      {"ASCII line noise", kModbusModeAscii, false, Text(kWrite, "noise\r\n", 0), Text(kRead, kAsciiRequest, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GetSettings().ModbusMode = c.mode;
    doc.filtersEnabled = c.filterRequests;
    doc.modbusFlags.fill(1);
    if (c.filterRequests) doc.modbusFlags[3] = 0;
    view.OnEditClear();
    Tick({c.silent, c.shown}, 100);
    Tick({}, 200);
    ASSERT_NE(view.FramesOf(*c.silent), nullptr);
    EXPECT_EQ(Count(AllText(), L"Modbus Response"), 1u);
    view.TrimTo(c.silent->number + 1);
    EXPECT_EQ(view.FramesOf(*c.silent), nullptr);
    EXPECT_EQ(Count(AllText(), L"Modbus Response"), 1u);
  }
}

TEST_F(ModbusViewTest, ARecordThatEndsManyFramesShowsEachOnceInOrder) {
  // A long ASCII read: each frame's rows follow the rows of the frames before
  // it, and the record's lines render all of them in the same order.
  GetSettings().ModbusMode = kModbusModeAscii;
  std::string text;
  for (int i = 0; i < 300; ++i) text += kAsciiRequest;
  Tick({Text(kRead, text, 0)}, 100);
  ASSERT_EQ(view.FrameCount(), 300u);
  const std::int64_t rows = view.GetRowCount();
  ASSERT_EQ(rows % 300, 0);
  const std::int64_t perFrame = rows / 300;
  for (std::int64_t i = 0; i < rows; ++i) {
    ASSERT_EQ(view.GetRowText(i), view.GetRowText(i % perFrame)) << i;
  }
  EXPECT_EQ(Count(AllText(), L"Modbus Response"), 300u);
  EXPECT_EQ(Count(AllText(), L"Checksum: 0x007e - OK"), 300u);
}

TEST_F(ModbusViewTest, ARecordWhoseFirstFrameIsFilteredOutSelectsItsShownFrame) {
  // Selection sync finds a record by its first row: that of the first frame
  // that shows, not none because an earlier frame of it was filtered out.
  GetSettings().ModbusMode = kModbusModeAscii;
  doc.filtersEnabled = true;
  doc.modbusFlags[128 + 3] = 0;
  // Two frames in one read: a response of function 3 (filtered out), then one of function 6.
  const std::string second = ":010600010003F5\r\n";
  Tick({Text(kRead, kAsciiRequest + second, 0)}, 100);
  ASSERT_EQ(view.FrameCount(), 2u);
  ASSERT_GT(view.GetRowCount(), 0);
  const std::vector<IrpRecordPtr> all = doc.store.Snapshot();
  EXPECT_EQ(view.RowOfRecord(all.back()->number), 0) << AllText();
}

// A refill (mode, slave or filter changed) in the middle of a frame: the rest
// of the frame comes with the next tick and joins it.
TEST_F(ModbusViewTest, ARefillWhileCapturingLeavesTheRtuFrameBeingAssembledWhole) {
  Tick({BaudGet(9600), Data(kWrite, Slice(kRequest, 0, 3), 0)}, 1);
  Switch(kModbusModeRtu, false);
  EXPECT_EQ(view.FrameCount(), 0u) << AllText();
  EXPECT_EQ(timers.armed.size(), 1u) << "the gap timer ends the frame if nothing follows";
  Tick({Data(kWrite, Slice(kRequest, 3, 8), 2)}, 400);
  EXPECT_EQ(view.FrameCount(), 1u);
  EXPECT_EQ(Count(AllText(), L"Checksum: 0x7687 - OK"), 1u) << AllText();
}

TEST_F(ModbusViewTest, ARefillOfRecordsAheadOfTheClockEndsTheirFrames) {
  // A session file from a machine whose clock ran ahead: no chunk is to come.
  now = kStart - 3600 * 1000 * kMs;
  doc.store.Add(Data(kWrite, kRequest, 0));
  doc.RefilterViews(1u << kModbusViewKind);
  EXPECT_EQ(view.FrameCount(), 1u);
  EXPECT_TRUE(timers.armed.empty());
}

TEST_F(ModbusViewTest, ARefillWhileCapturingLeavesTheAsciiFrameBeingAssembledWhole) {
  GetSettings().ModbusMode = kModbusModeAscii;
  Tick({Text(kWrite, kAsciiRequest.substr(0, 5), 0)}, 1);
  Switch(kModbusModeAscii, false);
  EXPECT_EQ(view.FrameCount(), 0u) << AllText();
  Tick({Text(kWrite, kAsciiRequest.substr(5), 30)}, 400);
  EXPECT_EQ(view.FrameCount(), 1u);
  EXPECT_EQ(Count(AllText(), L"Checksum: 0x007e - OK"), 1u) << AllText();
}

TEST_F(ModbusViewTest, APortKeepsItsGapWhenItsBaudRateLeftTheStoreBeforeARefill) {
  // 1200 baud: a gap of 32 ms, so chunks 10 ms apart are one frame. The
  // record that told the rate leaves the store; a clear or a refill must not
  // forget the gap, or every frame after it falls apart into pieces.
  doc.store.SetCapacity(4);
  Tick({BaudGet(1200)}, 0);
  Tick({Data(kWrite, Slice(kRequest, 0, 4), 100), Data(kWrite, Slice(kRequest, 4, 8), 110)}, 200);
  Tick({Data(kRead, Slice(kReply, 0, 5), 300), Data(kRead, Slice(kReply, 5, 11), 310)}, 400);
  ASSERT_EQ(view.FrameCount(), 2u);
  for (const IrpRecordPtr& r : doc.store.Snapshot()) ASSERT_NE(r->majorFunction, kControl);
  Switch(kModbusModeRtu, false);
  view.OnEditClear();
  Tick({Data(kWrite, Slice(kRequest, 0, 4), 500), Data(kWrite, Slice(kRequest, 4, 8), 510)}, 600);
  const std::wstring text = AllText();
  EXPECT_EQ(Count(text, L"Checksum: 0x7687 - OK"), 1u) << text;
  EXPECT_EQ(Count(text, L"BAD"), 0u) << text;
}

// A Modbus view over a document of its own, with the redirect's clock (whole
// seconds) and the capture clock in the test's hands; frames of a quiet port
// end at the next tick.
struct OwnView {
  OwnView() {
    doc.filtersEnabled = false;
    view->SetListControl(&list);
    EXPECT_TRUE(view->CreateControl());
    doc.views.push_back(view.get());
  }
  void Tick(const std::vector<IrpRecordPtr>& records, double nowMs) {
    now = kStart + static_cast<std::uint64_t>(nowMs * kMs);
    doc.Drain(records);
    view->TrimTo(doc.store.FirstNumber());
  }
  void RedirectTo(const std::filesystem::path& path, int writerType, int splitMode = NoSplit,
                  std::uint64_t splitValue = 0) {
    RedirectTarget target;
    target.path = path.wstring();
    target.writerType = writerType;
    target.splitMode = splitMode;
    target.splitValue = splitValue;
    view->ApplyRedirectTarget(target);
    EXPECT_TRUE(view->IsRedirecting());
  }
  std::wstring AllRows() const {
    std::wstring text;
    for (std::int64_t i = 0; i < view->GetRowCount(); ++i) text += view->GetRowText(i) + L"\n";
    return text;
  }

  TestDocument doc;
  TestShell shell;
  TestList list;
  std::int64_t seconds = 1000;
  std::uint64_t now = kStart;
  std::unique_ptr<CKvxModbusView> view = std::make_unique<CKvxModbusView>(
      doc, shell, [this] { return seconds; }, [this] { return now; });
};

class ModbusOwnViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetSettings().ModbusMode = kModbusModeRtu;
    GetSettings().ModbusSlave = false;
  }
  SettingsScope settings;
};

TEST_F(ModbusOwnViewTest, AFrameBeingAssembledReachesTheFileBeforeItCloses) {
  struct Case {
    const char* name;
    std::function<void(OwnView&, const std::filesystem::path& next)> close;
  } cases[] = {
      {"the redirect is switched off", [](OwnView& own, const std::filesystem::path&) { own.view->OnRedirect(); }},
      {"an empty target stops it",
       [](OwnView& own, const std::filesystem::path&) { own.view->ApplyRedirectTarget(RedirectTarget{}); }},
      {"another file replaces it",
       [](OwnView& own, const std::filesystem::path& next) { own.RedirectTo(next, WriterHtml); }},
      {"the view closes", [](OwnView& own, const std::filesystem::path&) { own.view.reset(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::filesystem::path file = settings.Dir() / ("first" + std::to_string(n) + ".html");
    const std::filesystem::path next = settings.Dir() / ("next" + std::to_string(n++) + ".html");
    OwnView own;
    own.RedirectTo(file, WriterHtml);
    // The request ends by the reply; the reply is within its gap when the tick ends.
    own.Tick({BaudGet(9600), Data(kWrite, kRequest, 0), Data(kRead, kReply, 0.5)}, 1);
    ASSERT_TRUE(own.view->Assembler().Pending(L"COM1")) << c.name;
    c.close(own, next);

    const std::string text = ReadAll(file);
    EXPECT_EQ(CountIn(text, "Modbus Request"), 1u) << c.name;
    EXPECT_EQ(CountIn(text, "Modbus Response"), 1u) << c.name;
    EXPECT_TRUE(text.ends_with("</html>\r\n")) << c.name;
    EXPECT_EQ(CountIn(ReadAll(next), "Modbus"), 0u) << c.name;
    if (!own.view) continue;
    // The view shows the frame it ended, at once.
    EXPECT_FALSE(own.view->Assembler().Pending(L"COM1")) << c.name;
    EXPECT_EQ(own.view->FrameCount(), 2u) << c.name;
    EXPECT_EQ(own.list.GetItemCount(), own.view->GetRowCount()) << c.name;
  }
}

TEST_F(ModbusOwnViewTest, AFrameBeingAssembledAtASplitGoesWholeIntoTheNewFile) {
  OwnView own;
  own.RedirectTo(settings.Dir() / "split.txt", WriterAnsi, SplitByIdle, 30);
  own.Tick({BaudGet(9600), BaudGet(9600, L"COM2"), Data(kWrite, kRequest, 0), Data(kRead, kReply, 1)}, 100);
  // After 100 idle seconds the next frame to reach the file starts a new one:
  // COM1's request ends while COM2's is half in.
  own.seconds += 100;
  own.Tick({Data(kWrite, kRequest, 195), Data(kWrite, Slice(kRequest, 0, 3), 200, L"COM2")}, 201);
  ASSERT_TRUE(own.view->Assembler().Pending(L"COM2"));
  own.Tick({Data(kWrite, Slice(kRequest, 3, 8), 202, L"COM2")}, 300);
  own.view->OnRedirect();

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(settings.Dir())) {
    if (entry.path().filename().string().starts_with("split")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  const std::string first = ReadAll(files[0]);
  const std::string second = ReadAll(files[1]);
  EXPECT_EQ(CountIn(first, "Modbus Request"), 1u) << first;
  EXPECT_EQ(CountIn(first, "Modbus Response"), 1u) << first;
  // Both requests whole: their checksums hold.
  EXPECT_EQ(CountIn(second, "Modbus Request"), 2u) << second;
  EXPECT_EQ(CountIn(second, "- OK"), 2u) << second;
  EXPECT_EQ(CountIn(first + second, "BAD"), 0u);
}

// Clear View in the middle of a frame: the rest of the frame completes it, in
// the list and in the redirect file that goes on through the clear.
TEST_F(ModbusOwnViewTest, AClearInTheMiddleOfAFrameKeepsTheFrameWhole) {
  for (const int mode : {kModbusModeRtu, kModbusModeAscii}) {
    GetSettings().ModbusMode = mode;
    const std::filesystem::path file = settings.Dir() / ("clear" + std::to_string(mode) + ".txt");
    OwnView own;
    own.RedirectTo(file, WriterAnsi);
    if (mode == kModbusModeRtu) {
      own.Tick({BaudGet(9600), Data(kWrite, Slice(kRequest, 0, 3), 0)}, 1);
    } else {
      own.Tick({Text(kWrite, kAsciiRequest.substr(0, 5), 0)}, 1);
    }
    ASSERT_TRUE(own.view->Assembler().Pending(L"COM1")) << mode;
    own.view->OnEditClear();
    if (mode == kModbusModeRtu) {
      own.Tick({Data(kWrite, Slice(kRequest, 3, 8), 2)}, 400);
    } else {
      own.Tick({Text(kWrite, kAsciiRequest.substr(5), 2)}, 400);
    }
    ASSERT_EQ(own.view->FrameCount(), 1u) << mode;
    const std::wstring rows = own.AllRows();
    EXPECT_EQ(Count(rows, L"Modbus Request"), 1u) << rows;
    EXPECT_EQ(Count(rows, L" - OK"), 1u) << rows;
    EXPECT_EQ(Count(rows, L"BAD"), 0u) << rows;
    own.view->OnRedirect();
    const std::string text = ReadAll(file);
    EXPECT_EQ(CountIn(text, "Modbus Request"), 1u) << text;
    EXPECT_EQ(CountIn(text, " - OK"), 1u) << text;
    EXPECT_EQ(CountIn(text, "BAD"), 0u) << text;
  }
}

TEST_F(ModbusOwnViewTest, EveryFrameReachesTheFileOnceAlsoAfterARefill) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::vector<IrpRecordPtr> records;
    std::size_t requests;
    std::size_t responses;
  } cases[] = {
      // COM2's request ends first (by its reply), COM1's at the end of the tick.
      {"frames of two ports interleaved",
       kModbusModeRtu,
       {BaudGet(9600), BaudGet(9600, L"COM2"), Data(kWrite, kRequest, 0), Data(kWrite, kRequest, 0, L"COM2"),
        Data(kRead, kReply, 1, L"COM2")},
       2,
       1},
      {"two frames in one chunk", kModbusModeAscii, {Text(kWrite, kAsciiRequest + kAsciiRequest, 0)}, 2, 0},
      {"a frame behind line noise", kModbusModeAscii, {Text(kWrite, "\n" + kAsciiRequest, 0)}, 1, 0},
      {"a frame behind one cut short",
       kModbusModeAscii,
       {Text(kWrite, kAsciiRequest.substr(0, 7), 0), Text(kWrite, kAsciiRequest, 1)},
       1,
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    GetSettings().ModbusMode = c.mode;
    const std::filesystem::path file = settings.Dir() / ("once" + std::to_string(n++) + ".txt");
    OwnView own;
    own.RedirectTo(file, WriterAnsi);
    own.Tick(c.records, 100);
    // A refill assembles the same frames again.
    own.doc.RefilterViews(1u << kModbusViewKind);
    own.Tick({}, 200);
    const std::wstring rows = own.AllRows();
    EXPECT_EQ(Count(rows, L"Modbus Request"), c.requests) << c.name;
    EXPECT_EQ(Count(rows, L"Modbus Response"), c.responses) << c.name;
    own.view->OnRedirect();
    const std::string text = ReadAll(file);
    EXPECT_EQ(CountIn(text, "Modbus Request"), c.requests) << c.name << text;
    EXPECT_EQ(CountIn(text, "Modbus Response"), c.responses) << c.name << text;
  }
}

TEST_F(ModbusOwnViewTest, ThePortNameIsWrittenAsTextOfTheFile) {
  struct Case {
    int writerType;
    std::string header;
  } cases[] = {
      {WriterHtml, "Modbus Request (&lt;COM&amp;1&gt;)"},
      {WriterAnsi, "Modbus Request (<COM&1>)"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = settings.Dir() / ("port" + std::to_string(c.writerType));
    OwnView own;
    own.RedirectTo(file, c.writerType);
    own.Tick({Data(kWrite, kRequest, 0, L"<COM&1>")}, 100);
    own.view->OnRedirect();
    EXPECT_EQ(CountIn(ReadAll(file), c.header), 1u) << c.header;
    // The list shows the name as it is.
    EXPECT_EQ(Count(own.AllRows(), L"Modbus Request (<COM&1>)"), 1u) << c.header;
  }
}

TEST_F(ModbusOwnViewTest, TheFilterFlagIsThatOfTheSelectedRowsFrame) {
  // Write single register 1 of slave 17 with 3.
  const std::string writeRegister = ":110600010003E5\r\n";
  struct Case {
    const char* name;
    std::uint32_t mode;
    IrpRecordPtr record;
    bool lastRow;
    std::uint8_t code;
    bool responseHalf;
  } cases[] = {
      {"an RTU request", kModbusModeRtu, Data(kWrite, kRequest, 0), true, 3, false},
      {"an exception reply, bit 7 cleared", kModbusModeRtu, Data(kRead, WithCrc({0x11, 0x83, 0x02}), 0), true, 3, true},
      {"a frame after one too short for a function code", kModbusModeAscii, Text(kWrite, ":11\r\n" + kAsciiRequest, 0),
       true, 3, false},
      {"the first of two frames of a record", kModbusModeAscii, Text(kWrite, kAsciiRequest + writeRegister, 0), false,
       3, false},
      {"the second of two frames of a record", kModbusModeAscii, Text(kWrite, kAsciiRequest + writeRegister, 0), true,
       6, false},
  };
  for (const Case& c : cases) {
    GetSettings().ModbusMode = c.mode;
    OwnView own;
    own.Tick({c.record}, 100);
    ASSERT_GT(own.view->GetRowCount(), 0) << c.name;
    own.list.SelectRow(c.lastRow ? static_cast<int>(own.view->GetRowCount() - 1) : 0);
    EXPECT_EQ(own.view->GetSelectedFilterFlag(), own.doc.GetModbusFilterFlag(c.code, c.responseHalf)) << c.name;
  }
  // No selection, or a mark past the rows: no flag.
  OwnView own;
  own.Tick({Data(kWrite, kRequest, 0)}, 100);
  EXPECT_EQ(own.view->GetSelectedFilterFlag(), nullptr);
  own.list.mark = static_cast<int>(own.view->GetRowCount());
  EXPECT_EQ(own.view->GetSelectedFilterFlag(), nullptr);
}

}  // namespace
