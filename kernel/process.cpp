// Processes as drivers see them: the current process, its id, its process
// environment block with the image path in its process parameters, the image
// file name, and probes of user memory that raise an access fault.
#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// Ids are handed out in steps of 4: 1000, 1004, 1008 and so on. The system process has its own
// fixed id.
std::atomic<ULONG_PTR> gNextProcessId{1000};
PEPROCESS gSystemProcess = nullptr;

// For example, "C:\Tools\a.exe" becomes "\Device\HarddiskVolume1\Tools\a.exe". Any other path is
// returned unchanged.
std::u16string NtPathOf(std::u16string_view path) {
  // A drive path "X:\..." names a file on the first volume.
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') {
    return u"\\Device\\HarddiskVolume1" + std::u16string(path.substr(2));
  }
  return std::u16string(path);
}

// Compares offsets rather than end addresses, so no sum can overflow. For example, with size 16
// and an address at start + 10, a length of 6 fits and 7 does not. An address below start fails at
// once.
bool Within(const void* address, SIZE_T length, const void* start, SIZE_T size) {
  auto a = reinterpret_cast<ULONG_PTR>(address);
  auto s = reinterpret_cast<ULONG_PTR>(start);
  return a >= s && a - s <= size && length <= size - (a - s);
}

// Whether [address, address + length) lies in user memory of the current process.
bool IsUserMemory(const volatile void* address, SIZE_T length) {
  // Only the PEB, the parameters and the image path with its terminator count. A process without a
  // PEB, such as the system process, has none, and unreadable parameters hide both the parameters
  // and the image path.
  PEPROCESS process = PsGetCurrentProcess();
  if (process == nullptr || !process->peb) return false;
  const void* a = const_cast<const void*>(address);
  if (Within(a, length, process->peb.get(), sizeof(_PEB))) return true;
  if (!process->parametersReadable) return false;
  if (Within(a, length, process->parameters.get(), sizeof(KvProcessParameters))) return true;
  return Within(a, length, process->imagePath.c_str(), (process->imagePath.size() + 1) * sizeof(WCHAR));
}

// A zero length passes without checks, even for a null or misaligned address. Alignment is used as
// a mask, so it must be a power of two: alignment 4 with an address ending in 2 raises
// misalignment before the memory check.
void Probe(const volatile void* address, SIZE_T length, ULONG alignment) {
  if (length == 0) return;
  if (alignment != 0 && (reinterpret_cast<ULONG_PTR>(address) & (alignment - 1)) != 0) {
    ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
  }
  if (!IsUserMemory(address, length)) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

}  // namespace

PEPROCESS SystemProcess() { return gSystemProcess; }

// Built directly rather than through CreateProcess, so the system process has no PEB or parameters
// and an empty NT image path.
void CreateSystemProcess() {
  gSystemProcess = CreateObject<_EPROCESS>(&gProcessType);
  KeInitializeEvent(reinterpret_cast<PKEVENT>(&gSystemProcess->Header), NotificationEvent, FALSE);
  gSystemProcess->Header.Type = 3;
  gSystemProcess->id = reinterpret_cast<HANDLE>(4);
  gSystemProcess->imagePath = u"System";
  gSystemProcess->ntImagePath = u"";
}

// Only forgets the pointers; neither object is dereferenced.
void ResetProcesses() {
  gSystemProcess = nullptr;
  Current().process = nullptr;
}

}  // namespace kernel::detail

using namespace kernel::detail;

namespace kernel {

// ImagePathName points into the process's own imagePath, so that string must not change while the
// process lives. Lengths are in bytes: "a.exe" gives Length 10 and MaximumLength 12.
PEPROCESS CreateProcess(std::u16string_view imagePath) {
  auto* process = CreateObject<_EPROCESS>(&gProcessType);
  KeInitializeEvent(reinterpret_cast<PKEVENT>(&process->Header), NotificationEvent, FALSE);
  process->Header.Type = 3;
  process->id = reinterpret_cast<HANDLE>(gNextProcessId.fetch_add(4));
  process->imagePath = std::u16string(imagePath);
  process->ntImagePath = NtPathOf(imagePath);
  process->parameters = std::make_unique<KvProcessParameters>();
  std::memset(process->parameters.get(), 0, sizeof(KvProcessParameters));
  auto& image = process->parameters->ImagePathName;
  image.Buffer = process->imagePath.data();
  image.Length = static_cast<USHORT>(process->imagePath.size() * sizeof(WCHAR));
  image.MaximumLength = static_cast<USHORT>(image.Length + sizeof(WCHAR));
  process->peb = std::make_unique<_PEB>();
  std::memset(process->peb.get(), 0, sizeof(_PEB));
  process->peb->ProcessParameters = process->parameters.get();
  return process;
}

// After this, probes of the parameters or the image path raise an access violation, while the PEB
// still probes as user memory.
void MakeProcessParametersUnreadable(PEPROCESS process) { process->parametersReadable = false; }

// The destructor puts the saved process back, so scopes nest.
ProcessScope::ProcessScope(PEPROCESS process) : m_previous(Current().process) { Current().process = process; }

ProcessScope::~ProcessScope() { Current().process = m_previous; }

}  // namespace kernel

extern "C" {

// This is null before CreateSystemProcess and after ResetProcesses.
PEPROCESS IoGetCurrentProcess(void) {
  PEPROCESS process = Current().process;
  return process != nullptr ? process : SystemProcess();
}

PEPROCESS PsGetCurrentProcess(void) { return IoGetCurrentProcess(); }

HANDLE PsGetCurrentProcessId(void) { return PsGetProcessId(IoGetCurrentProcess()); }

HANDLE PsGetProcessId(PEPROCESS Process) { return Process != nullptr ? Process->id : nullptr; }

PPEB PsGetProcessPeb(PEPROCESS Process) { return Process != nullptr ? Process->peb.get() : nullptr; }

// The result is one paged pool block holding the UNICODE_STRING followed by the terminated name,
// so a single free releases both. For example, a 10-character name takes sizeof(UNICODE_STRING) +
// 22 bytes.
NTSTATUS SeLocateProcessImageName(PEPROCESS Process, PUNICODE_STRING* pImageFileName) {
  const std::u16string& name = Process->ntImagePath;
  SIZE_T bytes = sizeof(UNICODE_STRING) + (name.size() + 1) * sizeof(WCHAR);
  auto* result = static_cast<PUNICODE_STRING>(ExAllocatePoolWithTag(PagedPool, bytes, 0x6E496553));  // "SeIn"
  if (result == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* buffer = reinterpret_cast<PWCH>(result + 1);
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  result->Buffer = buffer;
  result->Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  result->MaximumLength = static_cast<USHORT>(result->Length + sizeof(WCHAR));
  *pImageFileName = result;
  return STATUS_SUCCESS;
}

// The process is dereferenced on every path after the reference succeeds. ReturnLength is set
// before the size check, so a caller that gets STATUS_INFO_LENGTH_MISMATCH learns the size it
// needs. Basic information needs exactly its structure's size; the image name needs at least the
// reported size.
NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength) {
  PEPROCESS process;
  NTSTATUS status = ObReferenceObjectByHandle(ProcessHandle, 0, *PsProcessType, KernelMode,
                                              reinterpret_cast<PVOID*>(&process), nullptr);
  if (!NT_SUCCESS(status)) return status;
  switch (ProcessInformationClass) {
    case ProcessBasicInformation: {
      if (ReturnLength != nullptr) *ReturnLength = sizeof(PROCESS_BASIC_INFORMATION);
      if (ProcessInformationLength != sizeof(PROCESS_BASIC_INFORMATION)) {
        status = STATUS_INFO_LENGTH_MISMATCH;
        break;
      }
      auto* info = static_cast<PPROCESS_BASIC_INFORMATION>(ProcessInformation);
      std::memset(info, 0, sizeof(*info));
      // STATUS_PENDING as an exit status marks a process that is still running.
      info->ExitStatus = STATUS_PENDING;
      info->PebBaseAddress = process->peb.get();
      info->UniqueProcessId = reinterpret_cast<ULONG_PTR>(process->id);
      info->BasePriority = 8;
      break;
    }
    case ProcessImageFileName: {
      const std::u16string& name = process->ntImagePath;
      ULONG bytes = static_cast<ULONG>(sizeof(UNICODE_STRING) + (name.size() + 1) * sizeof(WCHAR));
      if (ReturnLength != nullptr) *ReturnLength = bytes;
      if (ProcessInformationLength < bytes) {
        status = STATUS_INFO_LENGTH_MISMATCH;
        break;
      }
      auto* result = static_cast<PUNICODE_STRING>(ProcessInformation);
      auto* buffer = reinterpret_cast<PWCH>(result + 1);
      std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      result->Buffer = buffer;
      result->Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
      result->MaximumLength = static_cast<USHORT>(result->Length + sizeof(WCHAR));
      break;
    }
    default:
      status = STATUS_INVALID_INFO_CLASS;
  }
  ObfDereferenceObject(process);
  return status;
}

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment) { Probe(Address, Length, Alignment); }

// Writes are checked against the same regions as reads.
VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment) { Probe(Address, Length, Alignment); }

}  // extern "C"
