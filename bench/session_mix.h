// The record mix of the session benchmarks: 1-byte and 64-byte data on two
// ports, each request followed by its completion, made as captured and loaded
// records are made (data packed with the record).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "app/irp_record.h"

namespace benchmix {

// The `i`th record of the mix.
inline IrpRecordPtr MixRecord(std::size_t i) {
  const std::size_t request = i / 2;
  IrpRecordPtr r = MakePackedIrpRecord(request % 4 < 2 ? 1 : 64);
  r->time = 0x01DB000000000000ull + i * 1000;
  r->majorFunction = request % 2 ? 3 : 4;
  r->completed = i % 2 == 1;
  r->irpId = (std::uint64_t(request % 2 + 1) << 32) | (request + 1);
  r->requestedLength = 64;
  std::fill(r->data.begin(), r->data.end(), std::uint8_t(i));
  r->port = request % 2 ? L"COM1" : L"COM12";
  return r;
}

}  // namespace benchmix
