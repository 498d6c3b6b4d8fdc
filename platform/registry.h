// The registry of Windows on hive files: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE
// with the calls, handles, types and error codes programs expect of it. The hive
// files are where platform/paths.h puts them; tests point them elsewhere with
// KESTROVA_ROOT or SetHiveFile. Safe to use from several threads and processes.
//
// Strings are wchar_t text; value data keeps the bytes of the registry, so string
// data is little-endian UTF-16 and byte counts are counted in UTF-16 units. Name
// buffers and their lengths count wchar_t, like the names they receive. Keys are
// always non-volatile; class names and security attributes are accepted and
// ignored, and REG_EXPAND_SZ data is never expanded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace win {

using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using LSTATUS = std::int32_t;
using REGSAM = DWORD;
struct HKEY__;
using HKEY = HKEY__*;

struct SECURITY_ATTRIBUTES;
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Error codes, with their Windows meanings.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;  // no such key or value
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;   // handle lacks the right, hive not writable,
                                                    // or a key to delete still has subkeys
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;    // bad name, depth or argument
inline constexpr LSTATUS ERROR_MORE_DATA = 234;           // the buffer is too small; sizes say how big
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;       // enumeration index past the end
inline constexpr LSTATUS ERROR_BADDB = 1009;              // the hive file is corrupt and was kept
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;          // the hive file could not be written
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;        // the handle's key was deleted
inline constexpr LSTATUS ERROR_DATATYPE_MISMATCH = 1629;  // RegGetValueW: a DWORD or QWORD of another size
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;   // RegGetValueW: the value has another type

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Options, dispositions and access rights.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegGetValueW: the types that are accepted.
inline constexpr DWORD RRF_RT_REG_NONE = 0x01;
inline constexpr DWORD RRF_RT_REG_SZ = 0x02;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x04;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x08;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x20;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x40;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;
inline constexpr DWORD RRF_NOEXPAND = 0x10000000;

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* keyClass, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegFlushKey(HKEY key);

// data may be null to learn the type and size; *size is in bytes.
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// Reads a value of subKey (null or empty: of key itself) when its type is among
// `flags`; string data comes back with a terminator, counted in *size.
LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const wchar_t* name, DWORD flags, DWORD* type, void* data,
                     DWORD* size);
LSTATUS RegDeleteValueW(HKEY key, const wchar_t* name);

// *nameLength: in, the buffer's size in wchar_t with the terminator; out, the
// name's length without it. ERROR_MORE_DATA when the name or the data does not
// fit; ERROR_NO_MORE_ITEMS past the last one.
LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved, wchar_t* keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime);
// Counts, and the longest names (wchar_t, no terminator) and data (bytes).
LSTATUS RegQueryInfoKeyW(HKEY key, wchar_t* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWriteTime);

// Deletes a key that has no subkeys.
LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* subKey);
// Deletes subKey with everything below it; a null subKey empties key itself.
LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey);

}  // namespace win

// Beyond the Windows calls: where the hives are kept.
namespace registry {

// The file of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE from now on; open handles
// follow it. An empty path returns the hive to its usual place (read anew from
// KESTROVA_ROOT and the user's folders).
void SetHiveFile(win::HKEY root, const std::filesystem::path& file);
std::filesystem::path HiveFile(win::HKEY root);

// The last problem reported about a hive's file (a corrupt file kept aside, an
// unreadable one), or empty.
std::string HiveProblem(win::HKEY root);

}  // namespace registry
