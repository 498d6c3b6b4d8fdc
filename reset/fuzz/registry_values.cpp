// Feeds arbitrary bytes as the class filter value, the client-token value and a
// device's hardware ids: the walks stay within the bytes, and what they write
// back is a well-formed multi-string.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/text.h"
#include "reset/cleanup.h"
#include "reset/tests/fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t type = data[0] & 0x0F;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const std::wstring classKey = std::wstring(reset::kClassRoot) + L"\\" + reset::kUsbClass;

  resettest::FakeMachine m;
  m.registry.Set(reset::View::k64, classKey, L"UpperFilters", type, bytes);
  m.registry.Set(reset::View::k64, reset::kTokensKey, reset::kTokensValue, type, bytes);
  m.devices.devices = {{L"a", bytes}, {L"b", resettest::MultiSz({L"Zelnod"})}};
  m.services.Add(reset::kFilterService, {});
  reset::DeleteAllEx(m.machine, "Quonsetd");
  reset::HasDriverClients(m.registry);

  if (m.registry.writes > 0) {
    const reset::RegistryValue* written = m.registry.Get(reset::View::k64, classKey, L"UpperFilters");
    const std::vector<std::uint8_t>& out = written->data;
    // Even: a list ending in its terminator, with no empty entry before it,
    // then what a multi-string held after its own list's end, as it was.
    constexpr std::uint32_t kMultiSz = 7;
    const std::vector<std::uint8_t> tail =
        type == kMultiSz ? text::AfterMultiStringEnd(bytes.data(), bytes.size()) : std::vector<std::uint8_t>{};
    if (written->type != type || out.size() % 2 != 0 || out.size() < tail.size() + 2 ||
        !std::equal(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()))) {
      std::abort();
    }
    const std::vector<std::uint8_t> list(out.begin(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    if (list[list.size() - 1] != 0 || list[list.size() - 2] != 0 ||
        !text::AfterMultiStringEnd(list.data(), list.size()).empty()) {
      std::abort();
    }
  }
  if (!m.devices.openLists.empty()) std::abort();
  return 0;
}
