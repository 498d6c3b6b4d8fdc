// The port host's configuration in the HKLM hive. Kept apart from the kernel's
// headers, whose access-right macros would rename the registry's constants.
#include <cwctype>

#include "host/port_host.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace host {
namespace {

constexpr win::REGSAM kRead = 0x20019;  // KEY_READ
constexpr win::LSTATUS kNoMoreItems = 259;

struct ParityName {
  const wchar_t* name;
  std::uint8_t parity;
};
// EqualNoCase lowercases only the registry's side, so every name here must stay lowercase; a
// stored "Even" finds {L"even", 2}.
constexpr ParityName kParities[] = {{L"none", 0}, {L"odd", 1}, {L"even", 2}, {L"mark", 3}, {L"space", 4}};

std::string Utf8(const std::wstring& text) { return text::ToUtf8(text); }

// Lowercases each character of `a` alone and compares it with `b` as written, then asks that both
// ended together: "od" against "odd" runs out of `a` at 2 while b[2] is 'd', so it is false.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != static_cast<wint_t>(b[i])) return false;
  }
  return i == a.size() && b[i] == L'\0';
}

// The line of a port's subkey, if it has one with a value in range.
std::optional<FrontLine> ReadLine(const std::wstring& port, std::vector<std::string>& problems) {
  // Each of the two values is checked alone: a bad one adds a problem and is left out, while the
  // other may still give the line. With neither given, or no subkey, there is no line, and a field
  // not given keeps the value FrontLine is built with.
  win::HKEY key;
  const std::wstring path = std::wstring(kHostPortsKey) + L"\\" + port;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, kRead, &key) != 0) return std::nullopt;
  FrontLine line;
  bool given = false;
  win::DWORD type = 0, bits = 0, size = sizeof bits;
  if (win::RegQueryValueExW(key, L"DataBits", nullptr, &type, reinterpret_cast<win::BYTE*>(&bits), &size) == 0) {
    if (type == 4 /*REG_DWORD*/ && size == sizeof bits && bits >= 5 && bits <= 8) {
      line.dataBits = static_cast<std::uint8_t>(bits);
      given = true;
    } else {
      problems.push_back(Utf8(port) + ": DataBits must be a DWORD from 5 to 8; left out");
    }
  }
  win::BYTE data[64];
  // `size` is reset because the query before wrote the length it read into it; a value longer than
  // 64 bytes fails the query and is passed over with no problem added.
  size = sizeof data;
  if (win::RegQueryValueExW(key, L"Parity", nullptr, &type, data, &size) == 0) {
    // A value that is not REG_SZ becomes an empty name, which matches no entry and so is reported;
    // the terminating NULs a stored string carries are cut first.
    std::wstring name = type == 1 /*REG_SZ*/ ? text::FromUtf16Le(data, size) : std::wstring();
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    bool known = false;
    for (const ParityName& entry : kParities) {
      if (EqualNoCase(name, entry.name)) {
        line.parity = entry.parity;
        known = given = true;
      }
    }
    if (!known) {
      problems.push_back(Utf8(port) + ": Parity must be none, odd, even, mark or space; left out");
    }
  }
  win::RegCloseKey(key);
  return given ? std::optional<FrontLine>(line) : std::nullopt;
}

}  // namespace

// Each REG_SZ value of the ports key is one port, its data the tty path. With no usable entry, or
// no key, COM1 and COM2 are made with no tty, which HostPorts backs with the two ends of its
// virtual pair. The line is then read for every port, these two included.
std::vector<PortConfig> ConfiguredPorts(std::vector<std::string>* problemsOut) {
  std::vector<std::string> problems;
  std::vector<PortConfig> ports;
  win::HKEY key;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kHostPortsKey, 0, kRead, &key) == 0) {
    for (win::DWORD index = 0;; ++index) {
      wchar_t name[256];
      win::DWORD nameLength = 256;
      win::DWORD type = 0;
      win::BYTE data[4096];
      win::DWORD size = sizeof data;
      win::LSTATUS status = win::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size);
      if (status == kNoMoreItems) break;
      // A failed read of one value skips that index only; the loop ends just on kNoMoreItems.
      if (status != 0 || type != 1 /*REG_SZ*/ || nameLength == 0) continue;
      std::wstring path = text::FromUtf16Le(data, size);
      while (!path.empty() && path.back() == L'\0') path.pop_back();
      if (path.empty()) continue;
      const std::wstring port(name, nameLength);
      // The name becomes a device name and the front's file name: one plain name.
      // A ";" would split it in two in every port list (a capture's, a session's).
      if (port.find_first_of(L"/\\;") != std::wstring::npos || port == L"." || port == L"..") {
        problems.push_back(Utf8(port) + ": not a port name; left out");
        continue;
      }
      ports.push_back(PortConfig{text::ToUtf16(port), Utf8(path), std::nullopt});
    }
    win::RegCloseKey(key);
  }
  if (ports.empty()) {
    ports.push_back(PortConfig{u"COM1", {}, std::nullopt});
    ports.push_back(PortConfig{u"COM2", {}, std::nullopt});
  }
  for (PortConfig& port : ports) port.line = ReadLine(text::FromUtf16(port.name), problems);
  if (problemsOut != nullptr) *problemsOut = std::move(problems);
  return ports;
}

}  // namespace host
