// Fuzz target of the Modbus frame decoder: any bytes as an RTU frame, as an
// ASCII frame and as a bare PDU of any function code, in either direction.
// The first input byte picks the direction, the filter and the radix.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/settings.h"
#include "views/modbus_decoder.h"
#include "views/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;

  static const std::uint32_t kRadixes[] = {2, 8, 10, 16};
  GetSettings().DataFormat = kRadixes[(control >> 2) & 3];
  GetSettings().DateTimeFormat = (control >> 4) & 3;

  const bool isRequest = control & 1;
  std::vector<std::uint8_t> flags;
  if (control & 2) {
    // Hide every other function code, so both filter outcomes are reached.
    flags.resize(256);
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = i & 1;
  }

  IrpRecordPtr record = MakeIrpRecord();
  record->time = 132000000000000000ull + control;
  record->port = L"COM<1>";
  IrpRecordPtr previous;
  if (control & 0x40) {
    previous = MakeIrpRecord();
    previous->time = 132000000000000000ull;
  }

  writer::ToString text(true);
  DescribeModbusRtu(text, record, previous, data, size, isRequest, flags, 131999999999999999ull);
  DescribeModbusAscii(text, record, previous, data, size, isRequest, flags, 131999999999999999ull);

  std::vector<std::uint8_t> decoded;
  DecodeModbusAsciiFrame(data, size, decoded);

  // A bare PDU in a buffer of exactly its size, so any read past its end shows.
  if (size >= 1) {
    const std::vector<std::uint8_t> pdu(data + 1, data + size);
    writer::CountLines count;
    WriteModbusPdu(count, data[0], pdu.data(), pdu.size(), isRequest);
    WriteModbusPdu(text, data[0], pdu.data(), pdu.size(), isRequest);
  }
  return 0;
}
