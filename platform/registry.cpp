// The registry calls on the two hive files. A handle names its key by path, not
// by a pointer into the tree, because another process's change replaces the tree:
// each call finds the key anew in the newest contents of its hive.
#include "platform/registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/hive_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace win {
namespace {

// The hive index is the position in kRootNames: 0 is the current user's hive and 1 the local
// machine's. HiveIndex and HiveAt rely on this order.
constexpr int kHiveCount = 2;
constexpr std::array<const char16_t*, kHiveCount> kRootNames = {u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE"};

using Path = std::vector<std::u16string>;

// This is what a handle stands for: a hive index, the key's names from that hive's root in their
// stored case, and the access it was opened with. An empty path names the hive root.
struct OpenKey {
  int hive = 0;
  Path path;
  REGSAM access = 0;
};

// This is the state shared by every registry call, and `mutex` guards all of it. Hives are built
// on first use, `files` holds the paths set by SetHiveFile, and `handles` maps handle values to
// their keys.
struct Registry {
  std::mutex mutex;
  std::array<std::unique_ptr<hive::HiveFile>, kHiveCount> hives;
  std::array<std::optional<std::filesystem::path>, kHiveCount> files;
  std::unordered_map<std::uintptr_t, OpenKey> handles;
  // Handle values start at 0x1000 and NewHandle steps them by 4, so they are never zero. The
  // counter does not hand out the value of a closed handle again.
  std::uintptr_t nextHandle = 0x1000;
};

// Never destroyed: handles may still be closed by other static destructors.
Registry& TheRegistry() {
  // A function-local static is initialised once even when threads race, so every caller gets the
  // same Registry.
  static Registry* registry = new Registry;
  return *registry;
}

// Only the two predefined roots map to hives. Any other HKEY gives -1, and callers then look it up
// among the open handles.
int HiveIndex(HKEY root) {
  if (root == HKEY_CURRENT_USER) return 0;
  if (root == HKEY_LOCAL_MACHINE) return 1;
  return -1;
}

// Callers hold r.mutex. The HiveFile is built on first use, from the SetHiveFile path when one is
// set and otherwise from paths. After SetHiveFile resets the slot, the next call builds it again.
hive::HiveFile& HiveAt(Registry& r, int index) {
  if (!r.hives[index]) {
    std::filesystem::path file =
        r.files[index] ? *r.files[index] : (index == 0 ? paths::HkcuHive() : paths::HklmHive());
    r.hives[index] = std::make_unique<hive::HiveFile>(file, kRootNames[index]);
  }
  return *r.hives[index];
}

// The return after the switch covers values outside the enumeration.
LSTATUS FromStatus(hive::HiveFile::Status status) {
  switch (status) {
    case hive::HiveFile::Status::kOk:
      return ERROR_SUCCESS;
    case hive::HiveFile::Status::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case hive::HiveFile::Status::kWriteFailed:
      return ERROR_CANTWRITE;
    case hive::HiveFile::Status::kBadHive:
      return ERROR_BADDB;
  }
  return ERROR_CANTWRITE;
}

// A predefined root resolves to its hive's root with KEY_ALL_ACCESS. Otherwise the handle's entry
// is returned as a copy, so later changes to the map cannot affect it.
std::optional<OpenKey> Resolve(Registry& r, HKEY key) {
  int index = HiveIndex(key);
  if (index >= 0) return OpenKey{index, {}, KEY_ALL_ACCESS};
  auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == r.handles.end()) return std::nullopt;
  return it->second;
}

// One template walks both const and mutable trees. It stops with nullptr at the first missing
// name, and an empty path gives `root` itself.
template <typename KeyType>
KeyType* Walk(KeyType& root, const Path& path) {
  KeyType* key = &root;
  for (const auto& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

// Splits "a\b\c"; an empty or null text names the key itself.
LSTATUS SplitSubKey(const wchar_t* subKey, Path& parts) {
  // Each piece between backslashes must pass IsValidKeyName. For example, "a\b" gives {"a","b"},
  // while "a\" gives {"a",""}, whose empty piece is also checked. On an error, `parts` may hold
  // the pieces before the bad one.
  parts.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::u16string all = text::ToUtf16(subKey);
  std::size_t start = 0;
  while (true) {
    std::size_t cut = all.find(u'\\', start);
    std::u16string part = all.substr(start, cut == std::u16string::npos ? std::u16string::npos : cut - start);
    if (!hive::IsValidKeyName(part)) return ERROR_INVALID_PARAMETER;
    parts.push_back(std::move(part));
    if (cut == std::u16string::npos) break;
    start = cut + 1;
  }
  return ERROR_SUCCESS;
}

Path Join(const Path& base, const Path& more) {
  Path all = base;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// The case the names have in the tree, so that enumerations show them as stored.
Path StoredNames(const hive::Key& root, const Path& path) {
  // Once a name is missing from the tree, that name and the ones after it keep the caller's
  // spelling.
  Path stored;
  const hive::Key* key = &root;
  for (const auto& name : path) {
    key = key ? key->FindSubkey(name) : nullptr;
    stored.push_back(key ? key->Name() : name);
  }
  return stored;
}

// Each open makes a new handle, even for a key that is already open, so each handle must be closed
// on its own.
HKEY NewHandle(Registry& r, OpenKey open) {
  std::uintptr_t id = r.nextHandle;
  r.nextHandle += 4;
  r.handles.emplace(id, std::move(open));
  return reinterpret_cast<HKEY>(id);
}

// A null name means the empty name, which is the key's default value.
std::u16string ValueName(const wchar_t* name) { return name ? text::ToUtf16(name) : std::u16string(); }

// With a null `out`, this only reports the size. When the buffer is too small, nothing is copied:
// for 10 bytes into *size 8, it sets *size to 10 and returns ERROR_MORE_DATA.
LSTATUS CopyData(const std::vector<std::uint8_t>& data, BYTE* out, DWORD* size) {
  auto needed = static_cast<DWORD>(data.size());
  if (out) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(out, data.data(), needed);
  }
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

// Lengths count wide characters without the terminator, and the buffer needs room for one more.
// For "abc", *length 3 gives ERROR_MORE_DATA with *length 3, while 4 copies the name and sets
// *length to 3.
LSTATUS CopyName(const std::u16string& stored, wchar_t* out, DWORD* length) {
  if (!out || !length) return ERROR_INVALID_PARAMETER;
  std::wstring name = text::FromUtf16(stored);
  if (*length < name.size() + 1) {
    *length = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = L'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Unknown types give 0, so RegGetValueW returns them only when all of RRF_RT_ANY is asked for.
DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// Shorthand for a change to the key of `open` (plus `more` below it).
template <typename Change>
LSTATUS ModifyKey(Registry& r, const OpenKey& open, const Path& more, Change change) {
  // The walk happens inside Modify on the newest tree, with the file locked. A key that another
  // process deleted after the handle was opened therefore gives ERROR_KEY_DELETED. A failed hive
  // status takes precedence over `result`.
  LSTATUS result = ERROR_SUCCESS;
  hive::HiveFile::Status status = HiveAt(r, open.hive).Modify([&](hive::Key& root) {
    hive::Key* key = Walk(root, open.path);
    if (!key) {
      result = ERROR_KEY_DELETED;
      return false;
    }
    if (!more.empty()) {
      key = Walk(*key, more);
      if (!key) {
        result = ERROR_FILE_NOT_FOUND;
        return false;
      }
    }
    // `change` gets the hive root and the target key, and returns whether it changed the tree.
    // Only a true return makes Modify write the file.
    return change(root, *key, result);
  });
  if (status != hive::HiveFile::Status::kOk) return FromStatus(status);
  return result;
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD, REGSAM desired,
                        const SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  Path parts;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  Path full = Join(open->path, parts);
  // The depth limit applies to the whole path from the hive root, not just to `subKey`.
  if (full.size() > hive::kMaxDepth) return ERROR_INVALID_PARAMETER;

  hive::HiveFile& file = HiveAt(r, open->hive);
  const hive::Key& current = file.Read();
  // A first look at the tree without the file lock lets an existing key be opened without writing
  // and without KEY_CREATE_SUB_KEY.
  if (!Walk(current, open->path)) return ERROR_KEY_DELETED;
  bool created = false;
  if (!Walk(current, full)) {
    if (!(open->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // The names are walked again on the newest tree, because another process may have created some
    // or all of them meanwhile. If all exist, `created` stays false and nothing is written.
    LSTATUS s = ModifyKey(r, *open, {}, [&](hive::Key&, hive::Key& parent, LSTATUS&) {
      hive::Key* k = &parent;
      for (const auto& name : parts) {
        hive::Key* sub = k->FindSubkey(name);
        if (!sub) {
          sub = &k->AddSubkey(name);
          created = true;
        }
        k = sub;
      }
      return created;
    });
    if (s != ERROR_SUCCESS) return s;
  }
  *result = NewHandle(r, OpenKey{open->hive, StoredNames(file.Read(), full), desired});
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// `desired` is recorded in the handle but not checked against anything here; the checks happen in
// the calls that use the handle.
LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  Path parts;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  Path full = Join(open->path, parts);
  const hive::Key& root = HiveAt(r, open->hive).Read();
  if (!Walk(root, open->path)) return ERROR_KEY_DELETED;
  // ERROR_KEY_DELETED means the handle's own key is gone, and ERROR_FILE_NOT_FOUND means the
  // subkey below it does not exist.
  if (!Walk(root, full)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(r, OpenKey{open->hive, StoredNames(root, full), desired});
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // Closing a predefined root succeeds without touching the map, and an unknown value gives
  // ERROR_INVALID_HANDLE.
  if (HiveIndex(key) >= 0) return ERROR_SUCCESS;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  // A flush covers the handle's whole hive file, not just its key.
  return FromStatus(HiveAt(r, open->hive).Flush());
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const hive::Key* k = Walk(HiveAt(r, open->hive).Read(), open->path);
  if (!k) return ERROR_KEY_DELETED;
  const hive::Value* v = k->FindValue(ValueName(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  // The type is set before the copy, so the caller learns it even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = v->type;
  return CopyData(v->data, data, size);
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data with a size of zero stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::u16string valueName = ValueName(name);
  if (valueName.size() > hive::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<std::uint8_t> bytes(data, data + size);
  return ModifyKey(r, *open, {}, [&](hive::Key&, hive::Key& k, LSTATUS&) {
    const hive::Value* old = k.FindValue(valueName);
    // When the stored value already has this type and these bytes, the change reports false, so
    // the hive file is not rewritten.
    if (old && old->type == type && old->data == bytes) return false;  // nothing to write
    k.SetValue(valueName, type, std::move(bytes));
    return true;
  });
}

LSTATUS RegGetValueW(HKEY key, const wchar_t* subKey, const wchar_t* name, DWORD flags, DWORD* type, void* data,
                     DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  // At least one type bit must be asked for.
  if ((flags & RRF_RT_ANY) == 0) return ERROR_INVALID_PARAMETER;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Path parts;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  const hive::Key& root = HiveAt(r, open->hive).Read();
  const hive::Key* k = Walk(root, open->path);
  if (!k) return ERROR_KEY_DELETED;
  k = Walk(*k, parts);
  if (!k) return ERROR_FILE_NOT_FOUND;
  const hive::Value* v = k->FindValue(ValueName(name));
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Both the type filter and the size check are skipped when all of RRF_RT_ANY is asked for. Under
  // the filter, a REG_DWORD must be exactly 4 bytes and a REG_QWORD exactly 8.
  if ((flags & RRF_RT_ANY) != RRF_RT_ANY && !(TypeFlag(v->type) & flags)) return ERROR_UNSUPPORTED_TYPE;
  if ((flags & RRF_RT_ANY) != RRF_RT_ANY &&
      ((v->type == REG_DWORD && v->data.size() != 4) || (v->type == REG_QWORD && v->data.size() != 8)))
    return ERROR_DATATYPE_MISMATCH;
  std::vector<std::uint8_t> bytes = v->data;
  // For example, a 3-byte string 'a',0,'b' is first padded to 4 bytes and then gets a NUL unit,
  // giving 6 bytes. A REG_MULTI_SZ of 6 bytes, 'a',0,'b',0,0,0, fails the two-unit check and grows
  // to 8 bytes.
  if (v->type == REG_SZ || v->type == REG_EXPAND_SZ || v->type == REG_MULTI_SZ) {
    // Readers of strings get them terminated, however they were stored.
    if (bytes.size() % 2) bytes.push_back(0);
    auto endsWithNul = [&](std::size_t units) {
      if (bytes.size() < 2 * units) return false;
      for (std::size_t i = bytes.size() - 2 * units; i < bytes.size(); ++i)
        if (bytes[i]) return false;
      return true;
    };
    if (!endsWithNul(1)) bytes.insert(bytes.end(), {0, 0});
    if (v->type == REG_MULTI_SZ && !endsWithNul(2)) bytes.insert(bytes.end(), {0, 0});
  }
  if (type) *type = v->type;
  // The reported size includes any added terminators, so it can be larger than the stored data.
  return CopyData(bytes, static_cast<BYTE*>(data), size);
}

LSTATUS RegDeleteValueW(HKEY key, const wchar_t* name) {
  std::u16string valueName = ValueName(name);
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // When the value is missing, the result is ERROR_FILE_NOT_FOUND and nothing is written.
  return ModifyKey(r, *open, {}, [&](hive::Key&, hive::Key& k, LSTATUS& result) {
    if (k.DeleteValue(valueName)) return true;
    result = ERROR_FILE_NOT_FOUND;
    return false;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                      DWORD* size) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const hive::Key* k = Walk(HiveAt(r, open->hive).Read(), open->path);
  if (!k) return ERROR_KEY_DELETED;
  // Indexes follow the order of Values(). The name is copied first, so when the name buffer is too
  // short, the type and data are left untouched.
  if (index >= k->Values().size()) return ERROR_NO_MORE_ITEMS;
  const hive::Value& v = k->Values()[index];
  if (LSTATUS s = CopyName(v.name, name, nameLength); s != ERROR_SUCCESS) return s;
  if (type) *type = v.type;
  return CopyData(v.data, data, size);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, wchar_t* keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  const hive::Key* k = Walk(HiveAt(r, open->hive).Read(), open->path);
  if (!k) return ERROR_KEY_DELETED;
  if (index >= k->SubkeyCount()) return ERROR_NO_MORE_ITEMS;
  // A key class is never kept, so it is always returned empty, and the last write time is always
  // zero.
  if (LSTATUS s = CopyName(k->Subkey(index).Name(), name, nameLength); s != ERROR_SUCCESS) return s;
  if (keyClass && classLength && *classLength) keyClass[0] = L'\0';
  if (classLength) *classLength = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

// Name lengths count wide characters without the terminator, and data lengths count bytes. This
// call needs KEY_QUERY_VALUE, not KEY_ENUMERATE_SUB_KEYS.
LSTATUS RegQueryInfoKeyW(HKEY key, wchar_t* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWriteTime) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const hive::Key* k = Walk(HiveAt(r, open->hive).Read(), open->path);
  if (!k) return ERROR_KEY_DELETED;
  DWORD longestKey = 0, longestName = 0, longestData = 0;
  for (std::size_t i = 0; i < k->SubkeyCount(); ++i)
    longestKey = std::max<DWORD>(longestKey, static_cast<DWORD>(text::FromUtf16(k->Subkey(i).Name()).size()));
  for (const hive::Value& v : k->Values()) {
    longestName = std::max<DWORD>(longestName, static_cast<DWORD>(text::FromUtf16(v.name).size()));
    longestData = std::max<DWORD>(longestData, static_cast<DWORD>(v.data.size()));
  }
  if (keyClass && classLength && *classLength) keyClass[0] = L'\0';
  if (classLength) *classLength = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(k->SubkeyCount());
  if (maxSubKeyLength) *maxSubKeyLength = longestKey;
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<DWORD>(k->Values().size());
  if (maxValueNameLength) *maxValueNameLength = longestName;
  if (maxValueLength) *maxValueLength = longestData;
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, const wchar_t* subKey) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  Path parts;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  Path full = Join(open->path, parts);
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
  Path parentPath(full.begin(), full.end() - 1);
  // The target is found from the hive root by the full path, while ModifyKey still requires the
  // handle's own key to exist. A key with subkeys is refused with ERROR_ACCESS_DENIED, but its
  // values do not stop the delete.
  return ModifyKey(r, *open, {}, [&](hive::Key& root, hive::Key&, LSTATUS& result) {
    hive::Key* parent = Walk(root, parentPath);
    hive::Key* target = parent ? parent->FindSubkey(full.back()) : nullptr;
    if (!target) {
      result = ERROR_FILE_NOT_FOUND;
      return false;
    }
    if (target->SubkeyCount()) {
      result = ERROR_ACCESS_DENIED;
      return false;
    }
    parent->DeleteSubkey(full.back());
    return true;
  });
}

LSTATUS RegDeleteTreeW(HKEY key, const wchar_t* subKey) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto open = Resolve(r, key);
  if (!open) return ERROR_INVALID_HANDLE;
  Path parts;
  if (LSTATUS s = SplitSubKey(subKey, parts); s != ERROR_SUCCESS) return s;
  return ModifyKey(r, *open, {}, [&](hive::Key&, hive::Key& k, LSTATUS& result) {
    // An empty subKey clears the handle's key of its values and subkeys but keeps the key itself.
    // The file is written only when something was there.
    if (parts.empty()) {
      bool changed = !k.Values().empty() || k.SubkeyCount();
      k.Clear();
      return changed;
    }
    Path parentPath(parts.begin(), parts.end() - 1);
    hive::Key* parent = Walk(k, parentPath);
    // A named subkey is removed along with everything below it. A missing parent or subkey gives
    // ERROR_FILE_NOT_FOUND.
    if (!parent || !parent->DeleteSubkey(parts.back())) {
      result = ERROR_FILE_NOT_FOUND;
      return false;
    }
    return true;
  });
}

}  // namespace win

namespace registry {

// Any HKEY other than the two roots is ignored, and an empty path brings back the default
// location. Resetting the hive makes the next call open the new file, and open handles keep their
// paths, which now resolve in that file.
void SetHiveFile(win::HKEY root, const std::filesystem::path& file) {
  int index = win::HiveIndex(root);
  if (index < 0) return;
  win::Registry& r = win::TheRegistry();
  std::lock_guard lock(r.mutex);
  r.files[index] = file.empty() ? std::nullopt : std::optional<std::filesystem::path>(file);
  r.hives[index].reset();
}

std::filesystem::path HiveFile(win::HKEY root) {
  int index = win::HiveIndex(root);
  if (index < 0) return {};
  win::Registry& r = win::TheRegistry();
  std::lock_guard lock(r.mutex);
  // This builds the HiveFile if it has not been built yet, so the path shows the SetHiveFile path
  // or the default.
  return win::HiveAt(r, index).Path();
}

std::string HiveProblem(win::HKEY root) {
  int index = win::HiveIndex(root);
  if (index < 0) return {};
  win::Registry& r = win::TheRegistry();
  std::lock_guard lock(r.mutex);
  // The problem text is copied while the lock is held, since a later call may replace it.
  return win::HiveAt(r, index).LastProblem();
}

}  // namespace registry
