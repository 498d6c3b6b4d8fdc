// The object manager: reference-counted objects with headers, the namespace of
// directories and symbolic links (\Device, \Driver, \??, \DosDevices), kernel
// handles, lookups by name, object names and directory queries.
#include <unordered_map>
#include <unordered_set>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// Runs T's destructor on an object body in place; the storage itself is released afterwards by
// FreeObject, so this is only ever used as a type's destroy hook.
template <class T>
void DestroyAs(PVOID body) {
  static_cast<T*>(body)->~T();
}

// gObjectsLock guards gObjects, the set of every live object header, which lets DestroyAllObjects
// find objects whose counts never reached zero.
std::mutex gObjectsLock;
std::unordered_set<ObjectHeader*> gObjects;

// gNamespaceLock guards gRoot and every directory's entry list and header's name and directory
// links.
std::mutex gNamespaceLock;
ObjectHeader* gRoot = nullptr;

// Handle values start at 4 and step by 4, so the first handles are 4, 8, 12; a value is never
// reused until CloseAllHandles resets the counter.
std::mutex gHandlesLock;
std::unordered_map<ULONG_PTR, PVOID> gHandles;
ULONG_PTR gNextHandle = 4;

// LookupObject makes at most kMaxReparse + 1 passes, so a chain of links that loops (a link whose
// target leads back to itself) ends with STATUS_OBJECT_NAME_NOT_FOUND instead of spinning.
constexpr int kMaxReparse = 32;

// The header is unregistered before the body is destroyed, and the memory is released with the
// same 16-byte alignment AllocateObject used; no delete procedure runs here, so this is also the
// teardown path for objects still referenced.
void FreeObject(ObjectHeader* header) {
  {
    std::lock_guard guard(gObjectsLock);
    gObjects.erase(header);
  }
  if (header->type->destroy != nullptr) header->type->destroy(BodyOf(header));
  header->~ObjectHeader();
  ::operator delete (header, std::align_val_t{16});
}

// The last-reference path: the type's delete procedure (the I/O manager's notifications for files,
// devices and drivers) runs on the still-intact body before FreeObject destroys it.
void DeleteObject(ObjectHeader* header) {
  if (header->type->deleteProcedure != nullptr) header->type->deleteProcedure(BodyOf(header));
  FreeObject(header);
}

// Accepts only absolute paths. "\" yields no parts (the root); "\Device\Serial0" yields {"Device",
// "Serial0"}; "Device", "\a\\b" and "\a\" all come back with valid set to false.
std::vector<std::u16string> SplitPath(std::u16string_view path, bool& valid) {
  std::vector<std::u16string> parts;
  valid = !path.empty() && path[0] == u'\\';
  if (!valid) return parts;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end == start) {
      valid = false;  // an empty component
      return parts;
    }
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  // The loop stops without seeing the empty component after a trailing backslash, so it is
  // rejected here; the lone "\" is exempt because it names the root.
  if (path.size() > 1 && path.back() == u'\\') valid = false;
  return parts;
}

// Linear search of the directory's entries; the caller must hold gNamespaceLock and pass a header
// of directory type.
ObjectHeader* FindEntry(ObjectHeader* directory, std::u16string_view name) {
  auto* dir = static_cast<DirectoryObject*>(BodyOf(directory));
  for (ObjectHeader* entry : dir->entries) {
    if (NamesEqual(entry->name, name)) return entry;
  }
  return nullptr;
}

void DeleteFileObjectProcedure(PVOID body);
void DeleteDeviceProcedure(PVOID body);
void DeleteDriverProcedure(PVOID body);

void ThreadDestroy(PVOID body) { DestroyAs<_ETHREAD>(body); }
void ProcessDestroy(PVOID body) { DestroyAs<_EPROCESS>(body); }

}  // namespace

// Declared by the I/O manager.
void FileObjectDeleted(PFILE_OBJECT file);
void DeviceObjectDeleted(PDEVICE_OBJECT device);
void DeviceObjectDestroyed(PDEVICE_OBJECT device);
void DriverObjectDeleted(PDRIVER_OBJECT driver);

namespace {
void DeleteFileObjectProcedure(PVOID body) { FileObjectDeleted(static_cast<PFILE_OBJECT>(body)); }
void DeleteDeviceProcedure(PVOID body) { DeviceObjectDeleted(static_cast<PDEVICE_OBJECT>(body)); }
void DeleteDriverProcedure(PVOID body) { DriverObjectDeleted(static_cast<PDRIVER_OBJECT>(body)); }
void DeviceDestroy(PVOID body) {
  DeviceObjectDestroyed(static_cast<PDEVICE_OBJECT>(body));
  DestroyAs<DeviceBody>(body);
}
}  // namespace

// Each type holds a name, the delete procedure run when the last reference goes, and the destroy
// hook run as the memory is freed; events have neither, so their bodies are just released.
_OBJECT_TYPE gDirectoryType{u"Directory", nullptr, DestroyAs<DirectoryObject>};
_OBJECT_TYPE gSymbolicLinkType{u"SymbolicLink", nullptr, DestroyAs<SymbolicLinkObject>};
_OBJECT_TYPE gDeviceType{u"Device", DeleteDeviceProcedure, DeviceDestroy};
_OBJECT_TYPE gDriverType{u"Driver", DeleteDriverProcedure, DestroyAs<DriverBody>};
_OBJECT_TYPE gFileType{u"File", DeleteFileObjectProcedure, DestroyAs<FileBody>};
_OBJECT_TYPE gThreadType{u"Thread", nullptr, ThreadDestroy};
_OBJECT_TYPE gProcessType{u"Process", nullptr, ProcessDestroy};
_OBJECT_TYPE gEventType{u"Event", nullptr, nullptr};

// Header and body share one zero-filled block of kHeaderSize + bodySize bytes, with the body right
// after the header, which is how HeaderOf and BodyOf move between the two.
PVOID AllocateObject(POBJECT_TYPE type, std::size_t bodySize, std::size_t align) {
  (void)align;  // bodies start 16-aligned
  void* raw = ::operator new (kHeaderSize + bodySize, std::align_val_t{16});
  std::memset(raw, 0, kHeaderSize + bodySize);
  auto* header = new (raw) ObjectHeader();
  header->type = type;
  std::lock_guard guard(gObjectsLock);
  gObjects.insert(header);
  return BodyOf(header);
}

// The set is copied first because FreeObject takes gObjectsLock itself; every object still
// registered is freed whatever its counts, and gRoot is cleared since the root directory was among
// them.
void DestroyAllObjects() {
  std::vector<ObjectHeader*> all;
  {
    std::lock_guard guard(gObjectsLock);
    all.assign(gObjects.begin(), gObjects.end());
  }
  for (ObjectHeader* header : all) FreeObject(header);
  gRoot = nullptr;
}

void CreateNamespace() {
  auto* root = CreateObject<DirectoryObject>(&gDirectoryType);
  gRoot = HeaderOf(root);
  gRoot->permanent = true;
  for (const char16_t* name : {u"\\Device", u"\\Driver", u"\\??", u"\\ObjectTypes"}) {
    auto* dir = CreateObject<DirectoryObject>(&gDirectoryType);
    InsertObject(dir, name, true);
    ObfDereferenceObject(dir);
  }
  for (const char16_t* name : {u"\\DosDevices", u"\\GLOBAL??"}) {
    auto* link = CreateObject<SymbolicLinkObject>(&gSymbolicLinkType);
    link->target = u"\\??";
    InsertObject(link, name, true);
    ObfDereferenceObject(link);
  }
}

// Walks the path from the root under gNamespaceLock; on success the object is returned with one
// added pointer reference, which the caller must drop.
NTSTATUS LookupObject(std::u16string_view path, POBJECT_TYPE wantType, LookupResult& result) {
  std::u16string current(path);
  for (int reparse = 0; reparse <= kMaxReparse; ++reparse) {
    bool valid;
    std::vector<std::u16string> parts = SplitPath(current, valid);
    if (!valid) return STATUS_OBJECT_NAME_INVALID;
    // The guard lives for one pass only, so it is released before a reparsed path is split again.
    std::lock_guard guard(gNamespaceLock);
    if (gRoot == nullptr) return STATUS_OBJECT_PATH_NOT_FOUND;
    ObjectHeader* object = gRoot;
    bool reparsed = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Reaching a device ends the walk: the components left are handed back as remainder, e.g.
      // "\Device\Serial0\x\y" gives the Serial0 device with remainder "\x\y", for the I/O manager
      // to open inside that device.
      if (object->type == &gDeviceType) {
        for (std::size_t j = i; j < parts.size(); ++j) result.remainder += u"\\" + parts[j];
        break;
      }
      if (object->type != &gDirectoryType) return STATUS_OBJECT_PATH_NOT_FOUND;
      ObjectHeader* entry = FindEntry(object, parts[i]);
      bool last = i + 1 == parts.size();
      if (entry == nullptr) return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
      if (entry->type == &gSymbolicLinkType && (!last || wantType != &gSymbolicLinkType)) {
        std::u16string next = static_cast<SymbolicLinkObject*>(BodyOf(entry))->target;
        for (std::size_t j = i + 1; j < parts.size(); ++j) next += u"\\" + parts[j];
        current = next;
        reparsed = true;
        break;
      }
      object = entry;
    }
    if (reparsed) continue;
    // The reference is added while the lock is still held; RemoveObjectName unlinks under the same
    // lock before dropping the namespace's reference, so the object cannot be freed between
    // finding it and referencing it.
    object->pointerCount.fetch_add(1);
    result.object = BodyOf(object);
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS InsertObject(PVOID body, std::u16string_view path, bool permanent) {
  std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == path.size()) return STATUS_OBJECT_NAME_INVALID;
  std::u16string parentPath(slash == 0 ? std::u16string_view(u"\\") : path.substr(0, slash));
  std::u16string leaf(path.substr(slash + 1));
  LookupResult parent;
  NTSTATUS status = LookupObject(parentPath, &gDirectoryType, parent);
  if (!NT_SUCCESS(status)) return status;
  ObjectHeader* parentHeader = HeaderOf(parent.object);
  if (parentHeader->type != &gDirectoryType || !parent.remainder.empty()) {
    ObfDereferenceObject(parent.object);
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  {
    // The collision check and the insertion happen under one hold of the lock, so two inserts of
    // the same leaf cannot both succeed.
    std::lock_guard guard(gNamespaceLock);
    if (FindEntry(parentHeader, leaf) != nullptr) {
      status = STATUS_OBJECT_NAME_COLLISION;
    } else {
      ObjectHeader* header = HeaderOf(body);
      header->name = leaf;
      header->directory = parentHeader;
      header->permanent = permanent;
      header->pointerCount.fetch_add(1);  // the namespace's reference
      static_cast<DirectoryObject*>(BodyOf(parentHeader))->entries.push_back(header);
    }
  }
  ObfDereferenceObject(parent.object);
  return status;
}

// Unnamed objects return without any change; a named one is unlinked and then loses the
// namespace's reference, which may delete it.
void RemoveObjectName(PVOID body) {
  ObjectHeader* header = HeaderOf(body);
  {
    std::lock_guard guard(gNamespaceLock);
    if (header->directory == nullptr) return;
    auto& entries = static_cast<DirectoryObject*>(BodyOf(header->directory))->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (*it == header) {
        entries.erase(it);
        break;
      }
    }
    header->directory = nullptr;
  }
  // Dropped only after the lock is released, because the last reference runs the type's delete
  // procedure.
  ObfDereferenceObject(body);
}

// Builds the path by walking up the directory links, prefixing "\" and each name: Serial0 in
// \Device gives "\Device\Serial0". An object with no directory (never named, or already removed)
// gives an empty string.
std::u16string ObjectPath(PVOID body) {
  std::lock_guard guard(gNamespaceLock);
  ObjectHeader* header = HeaderOf(body);
  if (header == gRoot) return u"\\";
  if (header->directory == nullptr) return {};
  std::u16string path;
  for (ObjectHeader* h = header; h != nullptr && h != gRoot; h = h->directory) path = u"\\" + h->name + path;
  return path;
}

// The handle takes over the caller's pointer reference rather than adding one; CloseHandle drops
// that reference along with the handle count.
HANDLE CreateHandle(PVOID object) {
  IncrementHandleCount(object);
  std::lock_guard guard(gHandlesLock);
  ULONG_PTR value = gNextHandle;
  gNextHandle += 4;
  gHandles[value] = object;
  return reinterpret_cast<HANDLE>(value);
}

NTSTATUS CloseHandle(HANDLE handle) {
  PVOID object;
  {
    std::lock_guard guard(gHandlesLock);
    auto it = gHandles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == gHandles.end()) return STATUS_INVALID_HANDLE;
    object = it->second;
    gHandles.erase(it);
  }
  DecrementHandleCount(object);
  ObfDereferenceObject(object);
  return STATUS_SUCCESS;
}

// The pointer reference is added while gHandlesLock is held, so a concurrent CloseHandle cannot
// free the object between the lookup and the reference; a null type accepts any object.
PVOID ReferenceHandle(HANDLE handle, POBJECT_TYPE type, NTSTATUS& status) {
  std::lock_guard guard(gHandlesLock);
  auto it = gHandles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == gHandles.end()) {
    status = STATUS_INVALID_HANDLE;
    return nullptr;
  }
  if (type != nullptr && HeaderOf(it->second)->type != type) {
    status = STATUS_OBJECT_TYPE_MISMATCH;
    return nullptr;
  }
  HeaderOf(it->second)->pointerCount.fetch_add(1);
  status = STATUS_SUCCESS;
  return it->second;
}

// Drops every table entry without touching handle or pointer counts; the machine's teardown calls
// it right before DestroyAllObjects frees all objects regardless of their counts.
void CloseAllHandles() {
  std::lock_guard guard(gHandlesLock);
  gHandles.clear();
  gNextHandle = 4;
}

void IncrementHandleCount(PVOID object) { HeaderOf(object)->handleCount.fetch_add(1); }

void DecrementHandleCount(PVOID object) {
  ObjectHeader* header = HeaderOf(object);
  // fetch_sub returns the old value, so 1 means this was the last handle; only files are told,
  // which lets the I/O manager send the cleanup request.
  if (header->handleCount.fetch_sub(1) == 1 && header->type == &gFileType) {
    FileLastHandleClosed(static_cast<PFILE_OBJECT>(object));
  }
}

namespace {

// A wrong IRQL is reported to the verifier, but the routine still goes on with its work.
void CheckPassive(const char* routine) {
  if (Current().irql != PASSIVE_LEVEL) {
    Report(Rule::Irql, std::string(routine) + " called at IRQL " + std::to_string(Current().irql) +
                           "; it is allowed only at PASSIVE_LEVEL");
  }
}

// With a root directory handle the name is taken as relative to it: root "\Device" and name
// "Serial0" give "\Device\Serial0"; the root's own path "\" is dropped so the result does not
// start with two backslashes.
NTSTATUS NameFromAttributes(POBJECT_ATTRIBUTES attributes, std::u16string& path) {
  if (attributes == nullptr || attributes->ObjectName == nullptr) return STATUS_OBJECT_NAME_INVALID;
  path = FromUnicodeString(attributes->ObjectName);
  if (attributes->RootDirectory != nullptr) {
    NTSTATUS status;
    PVOID root = ReferenceHandle(attributes->RootDirectory, &gDirectoryType, status);
    if (root == nullptr) return status;
    std::u16string rootPath = ObjectPath(root);
    ObfDereferenceObject(root);
    path = (rootPath == u"\\" ? u"" : rootPath) + u"\\" + path;
  }
  return STATUS_SUCCESS;
}

// A path that reaches into a device (non-empty remainder) or ends at another type is refused, and
// the lookup's reference is dropped; on success that reference passes to the new handle.
NTSTATUS OpenByName(PHANDLE handle, POBJECT_ATTRIBUTES attributes, POBJECT_TYPE type) {
  std::u16string path;
  NTSTATUS status = NameFromAttributes(attributes, path);
  if (!NT_SUCCESS(status)) return status;
  LookupResult found;
  status = LookupObject(path, type, found);
  if (!NT_SUCCESS(status)) return status;
  if (HeaderOf(found.object)->type != type || !found.remainder.empty()) {
    ObfDereferenceObject(found.object);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  *handle = CreateHandle(found.object);
  return STATUS_SUCCESS;
}

}  // namespace

}  // namespace kernel::detail

using namespace kernel::detail;

// The exported type variables are pointers to pointers, so these hold the POBJECT_TYPE values they
// point at.
POBJECT_TYPE gDeviceTypePointer = &gDeviceType;
POBJECT_TYPE gDriverTypePointer = &gDriverType;
POBJECT_TYPE gFileTypePointer = &gFileType;
POBJECT_TYPE gThreadTypePointer = &gThreadType;
POBJECT_TYPE gProcessTypePointer = &gProcessType;
POBJECT_TYPE gEventTypePointer = &gEventType;

extern "C" {

POBJECT_TYPE* IoDeviceObjectType = &gDeviceTypePointer;
POBJECT_TYPE* IoDriverObjectType = &gDriverTypePointer;
POBJECT_TYPE* IoFileObjectType = &gFileTypePointer;
POBJECT_TYPE* PsThreadType = &gThreadTypePointer;
POBJECT_TYPE* PsProcessType = &gProcessTypePointer;
POBJECT_TYPE* ExEventObjectType = &gEventTypePointer;

// Returns the count after the increment.
LONG_PTR ObfReferenceObject(PVOID Object) { return HeaderOf(Object)->pointerCount.fetch_add(1) + 1; }

LONG_PTR ObfDereferenceObject(PVOID Object) {
  ObjectHeader* header = HeaderOf(Object);
  LONG_PTR left = header->pointerCount.fetch_sub(1) - 1;
  if (left == 0) {
    // Files whose last reference goes at raised IRQL are deleted later on the worker, since their
    // delete procedure sends a request to the driver.
    if (header->type == &gFileType && Current().irql != PASSIVE_LEVEL) {
      // A file's close goes to its driver at PASSIVE_LEVEL, on the I/O worker.
      QueueWorker([header] { DeleteObject(header); });
    } else {
      DeleteObject(header);
    }
  } else if (left < 0) {
    // The count is left negative; the object was already deleted when it reached zero.
    Report(Rule::PoolMisuse, "an object dereferenced more often than it was referenced");
  }
  return left;
}

NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE) {
  if (ObjectType != nullptr && HeaderOf(Object)->type != ObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  ObfReferenceObject(Object);
  return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  // The current-process pseudo-handle is answered directly without consulting the handle table, as
  // long as the caller wants a process or any type.
  if (Handle == NtCurrentProcess() && (ObjectType == nullptr || ObjectType == &gProcessType)) {
    PEPROCESS process = PsGetCurrentProcess();
    ObfReferenceObject(process);
    *Object = process;
    return STATUS_SUCCESS;
  }
  NTSTATUS status;
  PVOID object = ReferenceHandle(Handle, ObjectType, status);
  if (object == nullptr) return status;
  *Object = object;
  if (HandleInformation != nullptr) {
    HandleInformation->HandleAttributes = 0;
    // Access is not tracked, so every handle reports full access.
    HandleInformation->GrantedAccess = GENERIC_ALL;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByName(PUNICODE_STRING ObjectName, ULONG, PACCESS_STATE, ACCESS_MASK, POBJECT_TYPE ObjectType,
                                 KPROCESSOR_MODE, PVOID, PVOID* Object) {
  CheckPassive("ObReferenceObjectByName");
  if (ObjectName == nullptr) return STATUS_OBJECT_NAME_INVALID;
  LookupResult found;
  NTSTATUS status = LookupObject(FromUnicodeString(ObjectName), ObjectType, found);
  if (!NT_SUCCESS(status)) return status;
  // A null type accepts any object, but a name reaching into a device is still refused because it
  // names no object of its own.
  if ((ObjectType != nullptr && HeaderOf(found.object)->type != ObjectType) || !found.remainder.empty()) {
    ObfDereferenceObject(found.object);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  *Object = found.object;
  return STATUS_SUCCESS;
}

NTSTATUS ObQueryNameString(PVOID Object, POBJECT_NAME_INFORMATION ObjectNameInfo, ULONG Length, PULONG ReturnLength) {
  CheckPassive("ObQueryNameString");
  std::u16string name;
  if (HeaderOf(Object)->type == &gFileType) {
    auto* file = static_cast<PFILE_OBJECT>(Object);
    // A file has no name of its own in the namespace; its name is its device's path followed by
    // the file name recorded when it was opened, or empty when it has no device.
    if (file->DeviceObject != nullptr) name = ObjectPath(file->DeviceObject) + FilePrivateOf(file).fileName;
  } else {
    name = ObjectPath(Object);
  }
  // The name is stored right after the structure with a terminating zero: "\Device\Serial0" (15
  // characters) needs the structure plus 32 bytes; an unnamed object needs only the structure and
  // gets an empty string.
  ULONG needed =
      sizeof(OBJECT_NAME_INFORMATION) + (name.empty() ? 0 : static_cast<ULONG>((name.size() + 1) * sizeof(WCHAR)));
  if (ReturnLength != nullptr) *ReturnLength = needed;
  if (Length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  if (name.empty()) {
    ObjectNameInfo->Name = UNICODE_STRING{0, 0, nullptr};
    return STATUS_SUCCESS;
  }
  auto* buffer = reinterpret_cast<PWCH>(ObjectNameInfo + 1);
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  ObjectNameInfo->Name.Buffer = buffer;
  ObjectNameInfo->Name.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  ObjectNameInfo->Name.MaximumLength = static_cast<USHORT>(ObjectNameInfo->Name.Length + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE Handle) {
  CheckPassive("ZwClose");
  return CloseHandle(Handle);
}

NTSTATUS ZwOpenDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes) {
  CheckPassive("ZwOpenDirectoryObject");
  return OpenByName(DirectoryHandle, ObjectAttributes, &gDirectoryType);
}

// Pages through a directory's entries with *Context as the index of the next one; RestartScan or a
// null Context starts at zero.
NTSTATUS ZwQueryDirectoryObject(HANDLE DirectoryHandle, PVOID Buffer, ULONG Length, BOOLEAN ReturnSingleEntry,
                                BOOLEAN RestartScan, PULONG Context, PULONG ReturnLength) {
  CheckPassive("ZwQueryDirectoryObject");
  NTSTATUS status;
  PVOID directory = ReferenceHandle(DirectoryHandle, &gDirectoryType, status);
  if (directory == nullptr) return status;
  // The names are copied under the lock, so the buffer is filled afterwards from a snapshot and
  // the directory's reference can be dropped first.
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  {
    std::lock_guard guard(gNamespaceLock);
    for (ObjectHeader* entry : static_cast<DirectoryObject*>(directory)->entries) {
      entries.emplace_back(entry->name, entry->type->name);
    }
  }
  ObfDereferenceObject(directory);

  ULONG start = RestartScan || Context == nullptr ? 0 : *Context;
  if (ReturnLength != nullptr) *ReturnLength = 0;
  if (start >= entries.size()) return STATUS_NO_MORE_ENTRIES;

  // The entries, a zeroed entry that ends them, then the strings.
  auto stringBytes = [&](std::size_t i) {
    return (entries[i].first.size() + 1 + entries[i].second.size() + 1) * sizeof(WCHAR);
  };
  std::size_t count = 0;
  std::size_t strings = 0;
  // Each pass admits one more entry if the buffer holds count + 1 entries, the zeroed terminator
  // and all strings so far. With S the structure size, one entry named "Device" of type
  // "Directory" needs (6+1+9+1)*2 = 34 string bytes, so it fits when Length is at least 2*S + 34.
  std::size_t limit = ReturnSingleEntry ? 1 : entries.size() - start;
  while (count < limit) {
    std::size_t next = (count + 2) * sizeof(OBJECT_DIRECTORY_INFORMATION) + strings + stringBytes(start + count);
    if (next > Length) break;
    strings += stringBytes(start + count);
    ++count;
  }
  // When not even one entry fits, ReturnLength tells the caller the size needed for the next entry
  // alone, and Context is left unchanged.
  if (count == 0) {
    if (ReturnLength != nullptr) {
      *ReturnLength = static_cast<ULONG>(2 * sizeof(OBJECT_DIRECTORY_INFORMATION) + stringBytes(start));
    }
    return STATUS_BUFFER_TOO_SMALL;
  }
  auto* info = static_cast<POBJECT_DIRECTORY_INFORMATION>(Buffer);
  // Strings begin after the entries and the terminating entry, in the order name then type name
  // for each entry.
  auto* text = reinterpret_cast<PWCH>(info + count + 1);
  auto put = [&text](UNICODE_STRING& target, const std::u16string& value) {
    std::memcpy(text, value.data(), value.size() * sizeof(WCHAR));
    text[value.size()] = 0;
    target.Buffer = text;
    target.Length = static_cast<USHORT>(value.size() * sizeof(WCHAR));
    target.MaximumLength = static_cast<USHORT>(target.Length + sizeof(WCHAR));
    text += value.size() + 1;
  };
  for (std::size_t i = 0; i < count; ++i) {
    put(info[i].Name, entries[start + i].first);
    put(info[i].TypeName, entries[start + i].second);
  }
  std::memset(&info[count], 0, sizeof(OBJECT_DIRECTORY_INFORMATION));
  // Context advances past the entries returned, so the next call continues from there.
  if (Context != nullptr) *Context = static_cast<ULONG>(start + count);
  if (ReturnLength != nullptr) {
    *ReturnLength = static_cast<ULONG>((count + 1) * sizeof(OBJECT_DIRECTORY_INFORMATION) + strings);
  }
  return start + count < entries.size() ? STATUS_MORE_ENTRIES : STATUS_SUCCESS;
}

NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes) {
  CheckPassive("ZwOpenSymbolicLinkObject");
  return OpenByName(LinkHandle, ObjectAttributes, &gSymbolicLinkType);
}

NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget, PULONG ReturnedLength) {
  CheckPassive("ZwQuerySymbolicLinkObject");
  NTSTATUS status;
  PVOID link = ReferenceHandle(LinkHandle, &gSymbolicLinkType, status);
  if (link == nullptr) return status;
  std::u16string target = static_cast<SymbolicLinkObject*>(link)->target;
  ObfDereferenceObject(link);
  ULONG bytes = static_cast<ULONG>(target.size() * sizeof(WCHAR));
  if (LinkTarget->MaximumLength < bytes) {
    if (ReturnedLength != nullptr) *ReturnedLength = bytes + sizeof(WCHAR);
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(LinkTarget->Buffer, target.data(), bytes);
  LinkTarget->Length = static_cast<USHORT>(bytes);
  ULONG returned = bytes;
  if (LinkTarget->MaximumLength >= bytes + sizeof(WCHAR)) {
    LinkTarget->Buffer[target.size()] = 0;
    returned += sizeof(WCHAR);
  }
  if (ReturnedLength != nullptr) *ReturnedLength = returned;
  return STATUS_SUCCESS;
}

// The creation reference is dropped after insertion, so a successful link lives on the namespace's
// reference as a permanent object and a failed insertion frees it at once.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  CheckPassive("IoCreateSymbolicLink");
  auto* link = CreateObject<SymbolicLinkObject>(&gSymbolicLinkType);
  link->target = FromUnicodeString(DeviceName);
  NTSTATUS status = InsertObject(link, FromUnicodeString(SymbolicLinkName), true);
  ObfDereferenceObject(link);
  return status;
}

// Looking up with the link type keeps the final link from being followed; RemoveObjectName drops
// the namespace's reference and the next line drops the lookup's, which deletes the link.
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  CheckPassive("IoDeleteSymbolicLink");
  LookupResult found;
  NTSTATUS status = LookupObject(FromUnicodeString(SymbolicLinkName), &gSymbolicLinkType, found);
  if (!NT_SUCCESS(status)) return status;
  if (HeaderOf(found.object)->type != &gSymbolicLinkType) {
    ObfDereferenceObject(found.object);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  RemoveObjectName(found.object);
  ObfDereferenceObject(found.object);
  return STATUS_SUCCESS;
}

}  // extern "C"
