// Rendering one drain tick's worth of records into an HTML redirect file: a
// 921600-baud port read byte by byte gives about 150,000 records per 400 ms tick,
// and each must reach the file before the next one is handled.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/irp_record.h"
#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "protocol/requests.h"
#include "views/output_writer.h"
#include "views/redirect.h"
#include "views/writer.h"

namespace {

constexpr int kRecords = 150000;

std::vector<IrpRecordPtr> ByteByByteReads() {
  std::vector<IrpRecordPtr> records;
  records.reserve(kRecords);
  std::uint64_t time = 133500000000000000ull;
  for (int i = 0; i < kRecords; ++i) {
    IrpRecordPtr r = MakeIrpRecord();
    r->number = static_cast<std::uint32_t>(i + 1);
    r->time = time;
    time += 26000;  // 2.6 ms of 100-ns units apart for request and completion pairs
    r->majorFunction = kvproto::kMajorRead;
    r->completed = (i % 2) == 1;
    r->requestedLength = 1;
    if (r->completed) r->data = {static_cast<std::uint8_t>('A' + i % 26)};
    r->port = L"COM1";
    records.push_back(r);
  }
  return records;
}

// A table row as the table view writes it: one cell per column.
void WriteRow(writer::Interface& w, const IrpRecord& r, const IrpRecord* previous) {
  w.BeginRow(4);
  w.BeginCell(0);
  w.WriteNumber(static_cast<std::int32_t>(r.number));
  w.EndCell();
  w.BeginCell(0);
  WriteTimeColumn(w, false, r, previous, 133500000000000000ull);
  w.EndCell();
  w.BeginCell(0);
  w.WriteText(r.port);
  w.EndCell();
  w.BeginCell(0);
  w.WriteFunction(r.majorFunction);
  w.EndCell();
  w.BeginCell(0);
  w.WriteIoctl(r.ioControlCode);
  w.EndCell();
  w.BeginCell(0);
  w.WriteDirection(r.completed);
  w.EndCell();
  w.BeginCell(0);
  w.WriteStatus(static_cast<std::int32_t>(r.status));
  w.EndCell();
  w.BeginCell(0);
  w.WriteNumber(static_cast<std::int32_t>(r.requestedLength));
  w.EndCell();
  w.BeginCell(0);
  w.WriteHex(r.data.data(), static_cast<int>(r.data.size()));
  w.EndCell();
  w.BeginCell(0);
  w.WriteChars(r.data.data(), static_cast<int>(r.data.size()));
  w.EndCell();
  w.EndRow();
}

void BM_HtmlRedirectOfOneTick(benchmark::State& state) {
  ansi::SetCodePage("UTF-8");
  AppSettings& settings = GetSettings();
  settings.DateTimeFormat = static_cast<std::uint32_t>(state.range(0));
  const bool batch = state.range(1) != 0;
  settings.DataFormat = 16;
  const std::vector<IrpRecordPtr> records = ByteByByteReads();
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::wstring path = (folder / ("kv_writer_bench_" + std::to_string(::getpid()) + ".html")).wstring();
  HtmlFrame frame;
  frame.title = L"COM1";
  frame.styles = {HtmlColorDeclaration(L"background-color", 0xFCA2E1)};
  frame.prologue = L"<table>\r\n";
  frame.epilogue = L"\r\n</table>";
  RedirectChannel channel(RedirectChannel::Output{[&](const ExportConfig& config, std::optional<FileError>* error) {
                                                    return CreateOutputWriter(config, frame, CreateWriter, error);
                                                  },
                                                  nullptr});
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (channel.ApplyRedirectTarget(RedirectTarget{path, false, WriterHtml, NoSplit, 0})) {
      state.SkipWithError("cannot open the redirect file");
      break;
    }
    const IrpRecord* previous = nullptr;
    if (batch) channel.BeginBatch();
    for (const IrpRecordPtr& r : records) {
      channel.RedirectRecord([&](writer::Interface& w) { WriteRow(w, *r, previous); });
      previous = r.get();
    }
    if (batch) channel.EndBatch();
    bytes += channel.Writer()->Length();
    channel.Stop();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Arguments: DateTimeFormat 0 (date and time, the default) or 3 (difference to the
// previous record); each record handed to the system alone (0) or the tick's records
// together (1).
BENCHMARK(BM_HtmlRedirectOfOneTick)
    ->ArgsProduct({{0, 3}, {0, 1}})
    ->ArgNames({"time_format", "batch"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
