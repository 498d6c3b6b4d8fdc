// What the kernel's parts share and drivers never see: object headers, the
// private halves of device, file, thread and process objects and of requests,
// per-thread state, and the machine's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/verifier.h"
#include "kernel/wdm.h"

struct _OBJECT_TYPE {
  const char16_t* name;
  void (*deleteProcedure)(PVOID body);  // runs when the last reference drops
  void (*destroy)(PVOID body);          // frees the body's C++ state
};

struct _KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when the thread ends
};

struct _ETHREAD : _KTHREAD {
  PKSTART_ROUTINE startRoutine = nullptr;
  PVOID startContext = nullptr;
  PDRIVER_OBJECT driver = nullptr;  // whose code the thread runs
  HANDLE id = nullptr;
  bool system = false;
  NTSTATUS exitStatus = STATUS_SUCCESS;
};

// The user memory a process shows a driver, laid out as the platform lays out
// its process environment block and process parameters.
struct KvProcessParameters {
  UCHAR Reserved1[16];
  PVOID Reserved2[10];
  UNICODE_STRING ImagePathName;
  UNICODE_STRING CommandLine;
};
struct _PEB {
  BOOLEAN InheritedAddressSpace;
  BOOLEAN ReadImageFileExecOptions;
  BOOLEAN BeingDebugged;
  BOOLEAN BitField;
  PVOID Mutant;
  PVOID ImageBaseAddress;
  PVOID Ldr;
  KvProcessParameters* ProcessParameters;
};

struct _KPROCESS {
  DISPATCHER_HEADER Header;
};

struct _EPROCESS : _KPROCESS {
  HANDLE id = nullptr;
  std::u16string imagePath;    // as the process parameters hold it
  std::u16string ntImagePath;  // the image file's name in the object namespace
  std::unique_ptr<_PEB> peb;
  std::unique_ptr<KvProcessParameters> parameters;
  bool parametersReadable = true;  // false: probes of the parameters fault
};

namespace kernel::detail {

// Every object of the namespace starts with this header, just before its body.
struct ObjectHeader {
  std::atomic<LONG_PTR> pointerCount{1};
  std::atomic<LONG> handleCount{0};
  POBJECT_TYPE type = nullptr;
  std::u16string name;                // leaf name, empty when unnamed
  ObjectHeader* directory = nullptr;  // where the name is inserted
  bool permanent = false;
};

constexpr std::size_t kHeaderSize = (sizeof(ObjectHeader) + 15) & ~std::size_t{15};

inline ObjectHeader* HeaderOf(const void* body) {
  return reinterpret_cast<ObjectHeader*>(const_cast<char*>(static_cast<const char*>(body)) - kHeaderSize);
}
inline PVOID BodyOf(ObjectHeader* header) { return reinterpret_cast<char*>(header) + kHeaderSize; }

extern _OBJECT_TYPE gDirectoryType;
extern _OBJECT_TYPE gSymbolicLinkType;
extern _OBJECT_TYPE gDeviceType;
extern _OBJECT_TYPE gDriverType;
extern _OBJECT_TYPE gFileType;
extern _OBJECT_TYPE gThreadType;
extern _OBJECT_TYPE gProcessType;
extern _OBJECT_TYPE gEventType;

// Allocates an object of `type` whose body is a T, with one reference.
PVOID AllocateObject(POBJECT_TYPE type, std::size_t bodySize, std::size_t align);
template <class T, class... Args>
T* CreateObject(POBJECT_TYPE type, Args&&... args) {
  PVOID body = AllocateObject(type, sizeof(T), alignof(T));
  return new (body) T(std::forward<Args>(args)...);
}
void DestroyAllObjects();

struct DirectoryObject {
  std::vector<ObjectHeader*> entries;  // insertion order; each holds a reference
};
struct SymbolicLinkObject {
  std::u16string target;
};

// Inserts a named object; `path` is absolute. The namespace keeps a reference.
NTSTATUS InsertObject(PVOID body, std::u16string_view path, bool permanent);
// Takes a named object out of the namespace and drops the namespace's reference.
void RemoveObjectName(PVOID body);

struct LookupResult {
  PVOID object = nullptr;    // referenced
  std::u16string remainder;  // path left when a device was reached
};
// Resolves an absolute path, following symbolic links. A link at the end of the
// path is followed unless `wantType` is the symbolic-link type.
NTSTATUS LookupObject(std::u16string_view path, POBJECT_TYPE wantType, LookupResult& result);
std::u16string ObjectPath(PVOID body);  // full name, empty for unnamed objects

// Kernel handles.
HANDLE CreateHandle(PVOID object);  // takes over one reference, counts a handle
NTSTATUS CloseHandle(HANDLE handle);
PVOID ReferenceHandle(HANDLE handle, POBJECT_TYPE type, NTSTATUS& status);
void CloseAllHandles();

// Handle counts: the last handle of a file object closing sends its cleanup.
void IncrementHandleCount(PVOID object);
void DecrementHandleCount(PVOID object);

// Devices.
struct DevicePrivate {
  bool deleted = false;
  bool physical = false;  // a physical device object, with properties
  std::u16string pdoName;
  std::u16string driverKeyName;
  bool hasDriverKeyName = false;
  std::vector<std::pair<DEVICE_REGISTRY_PROPERTY, std::u16string>> properties;
};
struct DeviceBody {
  DEVICE_OBJECT device;
  DEVOBJ_EXTENSION extension;
  DevicePrivate priv;
};
inline DeviceBody* DeviceBodyOf(PDEVICE_OBJECT device) { return reinterpret_cast<DeviceBody*>(device); }
// Whether `device` is a live (not freed) device object; deleted ones are live until freed.
bool IsKnownDevice(PDEVICE_OBJECT device);
// The top of the stack that holds `device`, referenced.
PDEVICE_OBJECT AttachedTopReference(PDEVICE_OBJECT device);

struct DriverBody {
  DRIVER_OBJECT driver;
  DRIVER_EXTENSION extension;
  std::u16string name;
  std::u16string serviceKey;
};

// Files.
struct FilePrivate {
  std::mutex lock;
  std::list<PIRP> requests;  // outstanding requests issued on this file
  bool opened = false;       // the create succeeded: cleanup and close are owed
  bool cleanedUp = false;
  std::u16string fileName;
};
struct FileBody {
  FILE_OBJECT file;
  FilePrivate priv;
};
inline FilePrivate& FilePrivateOf(PFILE_OBJECT file) { return reinterpret_cast<FileBody*>(file)->priv; }

// Requests.
using IrpDoneHook = void (*)(PIRP irp);
struct IrpPrivate {
  std::atomic<int> references{1};  // the request's own and any canceller's
  bool fromIoManager = false;      // completion ends in `done`; else the allocating driver owns it
  IrpDoneHook done = nullptr;
  PFILE_OBJECT file = nullptr;  // referenced while the request is outstanding
  std::thread::id issuer;
  // Buffered and user-buffer bookkeeping of the I/O manager.
  PVOID userOutput = nullptr;
  ULONG userOutputLength = 0;
  bool copyOutput = false;
  PVOID systemBuffer = nullptr;
  MDL mdl{};
  // The waiter of a request the I/O manager issued.
  std::shared_ptr<struct RequestWaiter> waiter;
};
IrpPrivate& IrpPrivateOf(PIRP irp);
PIRP AllocateIrp(CCHAR stackSize);
void ReleaseIrp(PIRP irp);  // drops one reference; the last frees the request
constexpr CSHORT kIrpFreedType = 0x7ead;
// Cancels a request the caller keeps alive with a reference; quiet about one that
// completed meanwhile.
BOOLEAN CancelIrp(PIRP irp, bool quiet);
void MarkIrpFinished(PIRP irp);
// IoCallDriver; `fromIoManager` marks the I/O manager's own send to a stack's top.
NTSTATUS CallDriver(PDEVICE_OBJECT device, PIRP irp, bool fromIoManager);

struct RequestWaiter {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  std::function<void(NTSTATUS, ULONG_PTR)> onDone;
  std::uint64_t clientIssuer = 0;  // the client thread a port host's cancel names; 0: none
};

// Sends an I/O manager request and, when `wait`, waits for its completion.
struct RequestParameters {
  UCHAR major = 0;
  UCHAR minor = 0;
  ULONG ioControlCode = 0;
  const void* input = nullptr;
  ULONG inputLength = 0;
  void* output = nullptr;
  ULONG outputLength = 0;
  KPROCESSOR_MODE mode = UserMode;
};
// Builds and sends a request on a file object; returns the dispatch's status
// (STATUS_PENDING when the request goes on). The waiter learns the end.
NTSTATUS IssueRequest(PFILE_OBJECT file, const RequestParameters& parameters, std::shared_ptr<RequestWaiter> waiter);
NTSTATUS WaitRequest(RequestWaiter& waiter);

// Opens a file object on the device a name resolves to, sending the create.
NTSTATUS OpenDeviceFile(std::u16string_view path, KPROCESSOR_MODE mode, ACCESS_MASK access, PFILE_OBJECT* file);
// Cancels the outstanding requests of a file (all, or those of one thread).
void CancelFileRequests(PFILE_OBJECT file, const std::thread::id* thread);
// Cancels the file's outstanding requests that `which` picks (read under the
// file's lock, while the request is still listed and keeps its waiter).
void CancelFileRequestsWhere(PFILE_OBJECT file, const std::function<bool(const IrpPrivate&)>& which);
// The last handle of a file object closed: cancel its requests, send its cleanup.
void FileLastHandleClosed(PFILE_OBJECT file);
void CreateNamespace();

// Per-thread state.
struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  PDRIVER_OBJECT driver = nullptr;  // whose code is running
  PEPROCESS process = nullptr;      // attached process, or the system process
  PETHREAD thread = nullptr;
  unsigned generation = 0;               // the machine the thread object belongs to
  std::vector<PDEVICE_OBJECT> removing;  // devices handling a remove request
};
ThreadState& Current();

// Marks the code that runs as `driver`'s, for the pool it allocates.
class DriverScope {
 public:
  explicit DriverScope(PDRIVER_OBJECT driver) : m_previous(Current().driver) {
    if (driver != nullptr) Current().driver = driver;
  }
  ~DriverScope() { Current().driver = m_previous; }

 private:
  PDRIVER_OBJECT m_previous;
};
void CheckIrqlRestored(KIRQL before, const char* what);

// The machine.
unsigned Generation();
PEPROCESS SystemProcess();
std::u16string DriverName(PDRIVER_OBJECT driver);
std::string Narrow(std::u16string_view text);

// Deferred work: the completion thread (DISPATCH_LEVEL) and the worker (PASSIVE_LEVEL).
void QueueWorker(std::function<void()> work);
void QueueDispatch(std::function<void()> work);
void StartThreads();
void StopThreads();
void JoinSystemThreads();
void ReleaseThreadObjects();
bool SpinLockHeldByCurrentThread(PKSPIN_LOCK lock);
PETHREAD CurrentThreadObject();
// Signals a dispatcher object for good and wakes its waiters (a thread that ends).
void SignalDispatcherObject(PDISPATCHER_HEADER header);
void SetVersionNumbers(ULONG major, ULONG minor, ULONG build);

// Pool.
void CheckPoolAtUnload(PDRIVER_OBJECT driver);
void FreeAllPool();
void FreeIrpQuarantine();
void ResetDevices();
void ResetProcesses();

// Case-insensitive comparison of names, as the object manager makes it.
bool NamesEqual(std::u16string_view a, std::u16string_view b);
std::u16string FromUnicodeString(PCUNICODE_STRING s);

}  // namespace kernel::detail
