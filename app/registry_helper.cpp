// CRegistry on the registry calls of platform/registry.h. Value data is kept as
// the registry keeps it: strings as UTF-16 without a terminator.
#include "app/registry_helper.h"

#include <algorithm>

#include "platform/text.h"

using namespace win;

namespace {

[[noreturn]] void Fail(const char* text) { throw CRegistryException(text); }

// The registry takes a value name up to its first NUL. A hive edited by hand
// may hold a name with a NUL inside ("\0" in the file): by such a name every
// call would reach the value named by its head, another value or none, so
// such a name reaches nothing.
bool Addressable(const std::wstring& name) { return name.find(L'\0') == std::wstring::npos; }

}  // namespace

CRegistry::CRegistry(HKEY root, const std::wstring& subKey, DWORD options, REGSAM access,
                     const SECURITY_ATTRIBUTES* security) {
  Create(root, subKey, options, access, security);
}

CRegistry::~CRegistry() { Close(false); }

void CRegistry::Create(HKEY root, const std::wstring& subKey, DWORD options, REGSAM access,
                       const SECURITY_ATTRIBUTES* security) {
  // A key held from before would otherwise stay open for the life of the process.
  Close(false);
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, options, access, security, &key, &disposition) !=
      ERROR_SUCCESS) {
    m_hKey = nullptr;
    m_hRootKey = nullptr;
    m_SubKey.clear();
    m_opened = m_created = false;
    return;
  }
  m_hKey = key;
  m_hRootKey = root;
  m_SubKey = subKey;
  m_opened = disposition == REG_OPENED_EXISTING_KEY;
  m_created = !m_opened;
}

void CRegistry::Close(bool flush) {
  if (!m_hKey) return;
  if (flush) RegFlushKey(m_hKey);
  RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_hRootKey = nullptr;
  m_SubKey.clear();
}

bool CRegistry::ValueExists(const std::wstring& name) const {
  if (!m_hKey || !Addressable(name)) return false;
  return RegQueryValueExW(m_hKey, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::wstring CRegistry::GetString(const std::wstring& name) const {
  if (!m_hKey) Fail("CRegistry::GetString(name): m_hKey == NULL.");
  DWORD type = 0, size = 0;
  if (!Addressable(name) || RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    Fail("CRegistry::GetString(name): Don't read string from registry.");
  if (type != REG_SZ) Fail("CRegistry::GetString(name): type in registry is not string(REG_SZ).");
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS || type != REG_SZ)
    Fail("CRegistry::GetString(name): Don't read string from registry.");
  return text::FromUtf16Le(data.data(), size, true);
}

std::vector<std::uint8_t> CRegistry::GetBinary(const std::wstring& name) const {
  if (!m_hKey) Fail("CRegistry::GetString(name): m_hKey == NULL.");
  DWORD type = 0, size = 0;
  if (!Addressable(name) || RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    Fail("CRegistry::GetString(name): Don't read string from registry.");
  if (type != REG_BINARY) Fail("CRegistry::GetString(name): type in registry is not string(REG_SZ).");
  // A value of no bytes is a valid, empty value.
  std::vector<std::uint8_t> data(size);
  if (size == 0) return data;
  if (RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS || type != REG_BINARY)
    Fail("CRegistry::GetString(name): Don't read string from registry.");
  data.resize(size);
  return data;
}

std::uint32_t CRegistry::GetUInt(const std::wstring& name) const {
  if (!m_hKey) Fail("CRegistry::GetUInt(name): m_hKey == NULL.");
  DWORD type = 0, size = 0;
  if (!Addressable(name) || RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    Fail("CRegistry::GetUInt(name): Don't set value in registry.");
  if (type != REG_DWORD)
    Fail("CRegistry::GetUInt(name): Don't read DWORD from registry. Type of value in registry is not DWORD");
  BYTE data[4] = {};
  size = sizeof data;
  if (RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS)
    Fail("CRegistry::GetUInt(name): Don't set value in registry.");
  // A DWORD of fewer bytes is no DWORD: it must not read as half a number.
  if (type != REG_DWORD || size != sizeof data)
    Fail("CRegistry::GetUInt(name): Don't read DWORD from registry. Type of value in registry is not DWORD");
  return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
         std::uint32_t(data[3]) << 24;
}

bool CRegistry::GetBool(const std::wstring& name) const { return GetUInt(name) != 0; }

std::uint32_t CRegistry::GetUIntOr(const std::wstring& name, std::uint32_t defaultValue) const {
  if (!IsOpened() && !IsCreated()) return defaultValue;
  try {
    return GetUInt(name);
  } catch (const CRegistryException&) {
    return defaultValue;
  }
}

std::vector<std::wstring> CRegistry::GetValueNames() const {
  if (!m_hKey) Fail("CRegistry::GetString(name): m_hKey == NULL.");
  std::vector<std::wstring> names;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(m_hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  std::wstring buffer(std::max<DWORD>(longest + 1, 256), L'\0');
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    LSTATUS status = RegEnumValueW(m_hKey, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA && length >= buffer.size()) {
      // Another process added a longer name meanwhile: make room and ask again.
      buffer.resize(length + 1);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    // A name no call can reach is not listed: a caller would act on another value.
    std::wstring name(buffer.data(), length);
    if (Addressable(name)) names.push_back(std::move(name));
    ++index;
  }
  return names;
}

void CRegistry::SetString(const std::wstring& name, const std::wstring& value) {
  if (!m_hKey) Fail("CRegistry::SetString(name,value): m_hKey == NULL.");
  std::vector<std::uint8_t> data;
  text::AppendUtf16Le(data, value);  // no terminator is stored
  if (!Addressable(name) ||
      RegSetValueExW(m_hKey, name.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
    Fail("CRegistry::SetString(name,value): Don't set value.");
}

void CRegistry::SetBinary(const std::wstring& name, const void* bytes, std::size_t count) {
  if (!m_hKey) Fail("CRegistry::SetString(name,value): m_hKey == NULL.");
  if (count > 0xFFFFFFFFu || !Addressable(name) ||
      RegSetValueExW(m_hKey, name.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(bytes), static_cast<DWORD>(count)) !=
          ERROR_SUCCESS)
    Fail("CRegistry::SetString(name,value): Don't set value.");
}

void CRegistry::SetUInt(const std::wstring& name, std::uint32_t value) {
  if (!m_hKey) Fail("CRegistry::SetUInt(name,value): m_hKey == NULL.");
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                        static_cast<BYTE>(value >> 24)};
  if (!Addressable(name) || RegSetValueExW(m_hKey, name.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS)
    Fail("CRegistry::SetUInt(name,value): Don't set value.");
}

void CRegistry::SetBool(const std::wstring& name, bool value) { SetUInt(name, value ? 1 : 0); }

void CRegistry::DeleteValue(const std::wstring& name) {
  if (!m_hKey || !Addressable(name) || RegDeleteValueW(m_hKey, name.c_str()) != ERROR_SUCCESS)
    Fail("CRegistry::DeleteValue(name): Don;t delete value.");
}

void CRegistry::DeleteKey() {
  if (!m_hKey || m_SubKey.empty()) Fail("CRegistry::DeleteKey(): m_hKey == NULL or m_SubKey is empty.");
  if (RegDeleteKeyW(m_hRootKey, m_SubKey.c_str()) != ERROR_SUCCESS) Fail("CRegistry::DeleteKey(): Don't delete key.");
}
