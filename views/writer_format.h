// The settings the shared writer formatting reads, taken from the settings record
// and made safe: a radix or a row length the dump cannot use never reaches it.
#pragma once

#include <cstdint>

#include "app/settings.h"

namespace writer {

struct FormatSettings {
  std::uint32_t dateTimeFormat = 0;
  std::uint32_t dataFormat = 16;   // 2, 8, 10 or 16
  std::uint32_t countNumber = 16;  // bytes per dump row, kMinCountNumber to kMaxCountNumber
};

constexpr std::uint32_t kMinCountNumber = 1;
constexpr std::uint32_t kMaxCountNumber = AppSettings::kMaxCountNumber;

// A radix other than 2, 8, 10 and 16 gives 16, the settings' default; a row
// length is held between the bounds above.
std::uint32_t ClampDataFormat(std::uint32_t dataFormat);
std::uint32_t ClampCountNumber(std::uint32_t countNumber);

FormatSettings ReadFormatSettings(const AppSettings& settings);
// From the application's settings record (GetSettings).
FormatSettings CurrentFormat();

}  // namespace writer
