// One drain tick's worth of Modbus RTU traffic: 100,000 frames (requests and
// replies taking turns on one port) assembled by capture time and each decoded
// into its rows, as the Modbus view does. It should fit in one 400 ms tick.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
