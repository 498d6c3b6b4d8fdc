// One drain tick's worth of Modbus RTU traffic: 100,000 frames (requests and
// replies taking turns on one port) assembled by capture time and each decoded
// into its rows, as the Modbus view does. It should fit in one 400 ms tick.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/irp_record.h"
#include "views/cache_writer.h"
#include "views/modbus_assembler.h"
#include "views/modbus_decoder.h"

namespace {

constexpr int kFrames = 100000;
constexpr std::uint64_t kStart = 133500000000000000ull;

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = ModbusCrc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

std::vector<IrpRecordPtr> MakeRecords() {
  const std::vector<std::uint8_t> request = WithCrc({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03});
  const std::vector<std::uint8_t> reply = WithCrc({0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64});
  std::vector<IrpRecordPtr> records;
  records.reserve(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    IrpRecordPtr r = MakeIrpRecord();
    const bool write = i % 2 == 0;
    r->majorFunction = write ? 4 : 3;
    r->completed = true;
    r->data = write ? request : reply;
    r->port = L"COM1";
    r->number = static_cast<std::uint32_t>(i + 1);
    // Replies follow their request at once (a change of direction ends the frame).
    r->time = kStart + static_cast<std::uint64_t>(i) * 50000;
    records.push_back(std::move(r));
  }
  return records;
}

void BM_AssembleAndDecodeRtuFrames(benchmark::State& state) {
  const std::vector<IrpRecordPtr> records = MakeRecords();
  for (auto _ : state) {
    std::size_t rows = 0;
    std::vector<cache::CachedLine> lines;
    ModbusAssembler assembler([&](const IrpRecordPtr& record, const ModbusFrame& frame) {
      lines.clear();
      cache::Writer writer(lines);
      DescribeModbusRtu(writer, record, frame.previous, frame.bytes->data(), frame.bytes->size(), frame.write, {},
                        kStart);
      rows += lines.size();
    });
    for (const IrpRecordPtr& r : records) assembler.Add(r);
    assembler.FlushAll();
    benchmark::DoNotOptimize(rows);
    if (rows == 0) state.SkipWithError("no rows decoded");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AssembleAndDecodeRtuFrames)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One read of 1 MiB, as a device that floods the line gives it: ASCII frames
// back to back, or RTU bytes without a gap (cut at the frame limit). Each
// frame taken off the chunk must cost its own length, not the rest's.
void BM_AssembleOneLongChunk(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  constexpr std::size_t kChunk = std::size_t(1) << 20;
  std::vector<std::uint8_t> chunk;
  chunk.reserve(kChunk + 32);
  if (mode == kModbusModeAscii) {
    const std::string frame = ":010300000001FB\r\n";
    while (chunk.size() < kChunk) chunk.insert(chunk.end(), frame.begin(), frame.end());
  } else {
    for (std::size_t i = 0; i < kChunk; ++i) chunk.push_back(static_cast<std::uint8_t>(i * 31));
  }
  IrpRecordPtr record = MakeIrpRecord();
  record->majorFunction = 3;
  record->completed = true;
  record->data = chunk;
  record->port = L"COM1";
  record->number = 1;
  record->time = kStart;
  for (auto _ : state) {
    std::size_t frames = 0;
    ModbusAssembler assembler([&](const IrpRecordPtr&, const ModbusFrame&) { ++frames; });
    assembler.SetMode(mode);
    assembler.Add(record);
    assembler.FlushAll();
    benchmark::DoNotOptimize(frames);
    if (frames == 0) state.SkipWithError("no frames assembled");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_AssembleOneLongChunk)
    ->Arg(kModbusModeRtu)
    ->Arg(kModbusModeAscii)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
