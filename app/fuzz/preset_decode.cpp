// Fuzz target for the stored filter preset reader: whatever the bytes, reading
// ends without reading past the value or allocating more than it holds, keeps
// a port mode of 0 or 1 and only port names the port list can show, and what
// it read is stored again as a value that reads back the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/filter_presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that any read past it is caught.
  const std::vector<std::uint8_t> value(data, data + size);
  FilterSet filter;
  filter.portMode = 1;
  filter.ports = {L"BEFORE"};
  const FilterSet before = filter;
  if (!DecodeFilterPreset(value, filter)) {
    if (size >= kPresetModbusFlagsOffset || !(filter == before)) __builtin_trap();
    return 0;
  }
  if (size < kPresetModbusFlagsOffset) __builtin_trap();
  if (filter.portMode != 0 && filter.portMode != 1) __builtin_trap();
  std::size_t units = 0;
  for (const std::wstring& port : filter.ports) {
    if (port.empty() || port.find_first_of(std::wstring_view(L";\0", 2)) != std::wstring::npos) __builtin_trap();
    units += port.size();
  }
  if (!filter.ports.empty() && units > (size - kPresetPortsOffset) / 2) __builtin_trap();
  FilterSet again;
  if (!DecodeFilterPreset(EncodeFilterPreset(filter), again) || !(again == filter)) __builtin_trap();
  return 0;
}
