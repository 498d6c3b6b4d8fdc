// Feeds arbitrary bytes to the hive parser. Whatever parses must write out and
// read back to the very same text: a hive file never changes by being reloaded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/hive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hive::Key root;
  hive::ParseError error;
  if (!hive::Parse(text, u"HKEY_CURRENT_USER", root, error)) {
    if (error.line == 0 || error.reason.empty()) std::abort();
    return 0;
  }
  std::string first = hive::Serialize(root, u"HKEY_CURRENT_USER");
  hive::Key again;
  if (!hive::Parse(first, u"HKEY_CURRENT_USER", again, error)) std::abort();
  if (hive::Serialize(again, u"HKEY_CURRENT_USER") != first) std::abort();
  return 0;
}
