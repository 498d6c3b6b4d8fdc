// HKLM values for the kernel's own bookkeeping, through the registry calls.
#include "kernel/services_registry.h"

#include <cstdint>
#include <cstring>

#include "platform/registry.h"
#include "platform/text.h"

namespace services::reg {
namespace {

using namespace win;

// Holds one HKLM key open for its lifetime and closes it on destruction; creating opens with full
// access, reading with read access only, and any failure leaves a null handle that tests false.
class OpenKey {
 public:
  OpenKey(const std::wstring& path, bool create) {
    LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
                            : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key);
    if (status != ERROR_SUCCESS) m_key = nullptr;
  }
  ~OpenKey() {
    if (m_key) RegCloseKey(m_key);
  }
  explicit operator bool() const { return m_key != nullptr; }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// The first query asks only for size and type; the second fills a buffer of that size, and the
// vector is cut to the size the second call reports. A missing key or value gives nullopt.
std::optional<std::vector<std::uint8_t>> ReadRaw(const std::wstring& key, const wchar_t* name, DWORD& type) {
  OpenKey k(key, false);
  if (!k) return std::nullopt;
  DWORD size = 0;
  if (RegQueryValueExW(k.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (RegQueryValueExW(k.get(), name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::wstring FromUtf16Bytes(const std::uint8_t* data, std::size_t bytes) { return text::FromUtf16Le(data, bytes); }

// Appends two zero bytes after the text: one UTF-16 terminator.
void AppendUtf16(std::vector<std::uint8_t>& out, const std::wstring& value) {
  text::AppendUtf16Le(out, value);
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

std::optional<std::uint32_t> ReadDword(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  auto data = ReadRaw(key, name, type);
  // Only a REG_DWORD of exactly 4 bytes is accepted; other types or sizes give nullopt.
  if (!data || type != REG_DWORD || data->size() != 4) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, data->data(), 4);
  return value;
}

std::optional<std::wstring> ReadString(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  auto data = ReadRaw(key, name, type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::wstring text = FromUtf16Bytes(data->data(), data->size());
  // Stored data includes its terminator, so the text is cut at the first NUL; REG_SZ and
  // REG_EXPAND_SZ are read alike, with no expansion.
  std::size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

std::vector<std::wstring> ReadMultiString(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  auto data = ReadRaw(key, name, type);
  if (!data || type != REG_MULTI_SZ) return {};
  return text::SplitMultiString(data->data(), data->size());
}

std::vector<std::wstring> ReadStringList(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  auto data = ReadRaw(key, name, type);
  if (!data) return {};
  return text::StringListValue(type, data->data(), data->size()).value_or(std::vector<std::wstring>{});
}

bool KeyExists(const std::wstring& key) { return static_cast<bool>(OpenKey(key, false)); }

std::vector<std::wstring> Subkeys(const std::wstring& key) {
  std::vector<std::wstring> names;
  OpenKey k(key, false);
  if (!k) return names;
  // Enumeration ends at the first failure, which covers both the end of the list and a name too
  // long for the buffer.
  for (DWORD index = 0;; ++index) {
    wchar_t buffer[256];
    // length is in/out, so it is reset to the buffer size on each pass.
    DWORD length = 256;
    if (RegEnumKeyExW(k.get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(buffer, length);
  }
  return names;
}

// Each write replaces the hive file, so a value that already holds the data is left
// alone.
bool WriteDword(const std::wstring& key, const wchar_t* name, std::uint32_t value) {
  // A missing value compares unequal to any number, so it is written.
  if (ReadDword(key, name) == value) return true;
  OpenKey k(key, true);
  return k && RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
}

bool WriteString(const std::wstring& key, const wchar_t* name, const std::wstring& value, std::uint32_t type) {
  DWORD oldType = 0;
  // The write is skipped only when both the old type and the old bytes, terminator included, match
  // what would be written.
  if (auto old = ReadRaw(key, name, oldType); old && oldType == type) {
    std::vector<std::uint8_t> data;
    AppendUtf16(data, value);
    if (*old == data) return true;
  }
  OpenKey k(key, true);
  std::vector<std::uint8_t> data;
  AppendUtf16(data, value);
  return k && RegSetValueExW(k.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

// Each string is terminated and one more terminator ends the list: {"a", "b"} gives a, 0, b, 0, 0
// as 10 bytes, and an empty list gives 2 zero bytes. The value is always written.
bool WriteMultiString(const std::wstring& key, const wchar_t* name, const std::vector<std::wstring>& values) {
  OpenKey k(key, true);
  std::vector<std::uint8_t> data;
  for (const std::wstring& v : values) AppendUtf16(data, v);
  data.push_back(0);
  data.push_back(0);
  return k &&
         RegSetValueExW(k.get(), name, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool DeleteValue(const std::wstring& key, const wchar_t* name) {
  HKEY k = nullptr;
  // Opens with full access, since deleting a value needs write access; a key that cannot be opened
  // returns false.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return false;
  bool ok = RegDeleteValueW(k, name) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// Removes the key together with its values and subkeys.
bool DeleteTree(const std::wstring& key) { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS; }

}  // namespace services::reg
