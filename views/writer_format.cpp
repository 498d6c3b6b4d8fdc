// Reads the writer's settings from the settings record, clamped to what the
// dump and the digit groups can use.
#include "views/writer_format.h"

#include <algorithm>

#include "app/settings.h"

namespace writer {

std::uint32_t ClampDataFormat(std::uint32_t dataFormat) {
  switch (dataFormat) {
    case 2:
    case 8:
    case 10:
    case 16:
      return dataFormat;
    default:
      return AppSettings::kDefaultDataFormat;
  }
}

std::uint32_t ClampCountNumber(std::uint32_t countNumber) {
  return std::clamp(countNumber, kMinCountNumber, kMaxCountNumber);
}

FormatSettings ReadFormatSettings(const AppSettings& settings) {
  FormatSettings format;
  format.dateTimeFormat = settings.DateTimeFormat;
  format.dataFormat = ClampDataFormat(settings.DataFormat);
  format.countNumber = ClampCountNumber(settings.CountNumber);
  return format;
}

FormatSettings CurrentFormat() { return ReadFormatSettings(GetSettings()); }

}  // namespace writer
