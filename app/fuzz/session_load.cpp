// Fuzz target for the session-file reader: whatever the bytes, a load ends with
// TRUE or FALSE, never a crash or a runaway allocation, and what it kept is a
// well-formed store (consecutive numbers, pairs pointing at each other).
#include <cstddef>
#include <cstdint>

#include "app/irp_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IrpStore store;
  store.LoadFromMemory(data, size, L"fuzz");
  std::uint32_t expected = store.FirstNumber();
  for (const IrpRecordPtr& record : store.Snapshot()) {
    if (record->number != expected++) __builtin_trap();
    if (record->pair && record->pair->pair != record) __builtin_trap();
  }
  return 0;
}
