// Small readers and writers of HKEY_LOCAL_MACHINE values for the kernel's services
// and PnP manager: the service keys, the device classes, the device tree and the
// serial device map, all kept in the HKLM hive through the registry calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services::reg {

std::optional<std::uint32_t> ReadDword(const std::wstring& key, const wchar_t* name);
std::optional<std::wstring> ReadString(const std::wstring& key, const wchar_t* name);
// A REG_MULTI_SZ list; any other type, or no value, is an empty list.
std::vector<std::wstring> ReadMultiString(const std::wstring& key, const wchar_t* name);
// A REG_MULTI_SZ list, or a REG_SZ value as a list of its one string (up to its
// first terminator), as Plug and Play reads id and filter lists; any other
// type, or no value, is an empty list.
std::vector<std::wstring> ReadStringList(const std::wstring& key, const wchar_t* name);
bool KeyExists(const std::wstring& key);
// The names of the key's subkeys, in their order.
std::vector<std::wstring> Subkeys(const std::wstring& key);

bool WriteDword(const std::wstring& key, const wchar_t* name, std::uint32_t value);
inline constexpr std::uint32_t kString = 1;        // REG_SZ
inline constexpr std::uint32_t kExpandString = 2;  // REG_EXPAND_SZ
bool WriteString(const std::wstring& key, const wchar_t* name, const std::wstring& value, std::uint32_t type = kString);
bool WriteMultiString(const std::wstring& key, const wchar_t* name, const std::vector<std::wstring>& values);
bool DeleteValue(const std::wstring& key, const wchar_t* name);
bool DeleteTree(const std::wstring& key);

}  // namespace services::reg
