// Fuzz target of the serial control-code decoder: a device-control record with
// any code, status, phase and data, alone or with a pair that has data of its
// own. Input: u32 code, u32 status, a flags byte, a split byte, then the bytes
// shared out between the record and its pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/settings.h"
#include "protocol/ntddser.h"
#include "views/ioctl_decoder.h"
#include "views/writer.h"

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  std::uint32_t code = Le32(data);
  const std::uint32_t status = Le32(data + 4);
  const std::uint8_t flags = data[8];
  const std::size_t split = std::min<std::size_t>(data[9], size - 10);
  const std::uint8_t* rest = data + 10;

  // Most inputs should reach a structure decoder: a serial code, a success.
  if (flags & 0x04) code = kvproto::SerialControlCode(code % 42u);
  GetSettings().DataFormat = (flags & 0x80) ? 2 : 16;

  IrpRecordPtr record = MakeIrpRecord();
  record->majorFunction = kvproto::kMajorDeviceControl;
  record->ioControlCode = code;
  record->completed = flags & 0x01;
  record->status = (flags & 0x10) ? 0 : status;
  record->data.assign(rest, rest + split);
  if (flags & 0x02) {
    IrpRecordPtr pair = MakeIrpRecord();
    pair->majorFunction = kvproto::kMajorDeviceControl;
    pair->ioControlCode = code;
    pair->completed = !record->completed;
    pair->status = (flags & 0x08) ? status : 0;
    pair->data.assign(rest + split, data + size);
    record->pair = pair;
    pair->pair = record;
  }

  writer::ToString text(true);
  DescribeIoctl(text, record, flags & 0x20);
  writer::CountLines count;
  DescribeIoctl(count, record, flags & 0x40);

  if (record->pair) record->pair->pair.reset();
  return 0;
}
