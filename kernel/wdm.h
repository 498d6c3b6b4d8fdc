// The kernel API a WDM driver is written against, as the user-mode kernel gives it:
// the WDK names, types and signatures, with WCHAR as char16_t and LONG as 32 bits.
// A driver includes this (or ntddk.h) and nothing else of the kernel; the kernel's
// own services for tests and the port host are in kernel/kernel.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/requests.h"

// ---------------------------------------------------------------------------
// Calling conventions and annotations carry no meaning here.
#define NTAPI
#define NTSYSAPI
#define NTSYSCALLAPI
#define NTKERNELAPI
#define NTHALAPI
#define FASTCALL
#define DECLSPEC_IMPORT
// Expands to the standard attribute, so the compiler knows that ExRaiseStatus,
// PsTerminateSystemThread, KeBugCheckEx, RtlFailFast and __fastfail do not return to the caller.
#define DECLSPEC_NORETURN [[noreturn]]
#define FORCEINLINE inline
#ifndef IN
#define IN
#endif
#ifndef OUT
#define OUT
#endif
#ifndef OPTIONAL
#define OPTIONAL
#endif
#ifndef VOID
#define VOID void
#endif
#ifndef CONST
#define CONST const
#endif
// The cast to void uses the parameter without any effect, which silences unused-parameter
// warnings.
#define UNREFERENCED_PARAMETER(P) ((void)(P))
// Pageable code is not checked: the macro does nothing.
#define PAGED_CODE() ((void)0)
// The expression is discarded unevaluated, so any side effect written inside ASSERT or NT_ASSERT
// never happens.
#define ASSERT(e) ((void)0)
#define NT_ASSERT(e) ((void)0)

// Passes the name through unchanged.
#define KV_SAL0(name) name
#ifndef _In_
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_
#define _Inout_opt_
#define _In_z_
#define _In_opt_z_
#define _Outptr_
#define _Outptr_opt_
#define _Outptr_result_maybenull_
#define _Pre_notnull_
#define _Ret_maybenull_
#define _Must_inspect_result_
#define _Use_decl_annotations_
#define _IRQL_saves_
#define _IRQL_restores_
#define _IRQL_requires_same_
#define _Kernel_float_saved_
#define _Kernel_float_restored_
// Annotations that take arguments expand to nothing and drop those arguments. The whole group is
// skipped when _In_ is already defined, so an annotation header included first keeps its own
// definitions.
#define _In_reads_(s)
#define _In_reads_opt_(s)
#define _In_reads_bytes_(s)
#define _In_reads_bytes_opt_(s)
#define _Out_writes_(s)
#define _Out_writes_opt_(s)
#define _Out_writes_bytes_(s)
#define _Out_writes_bytes_opt_(s)
#define _Out_writes_bytes_to_(s, c)
#define _Out_writes_bytes_to_opt_(s, c)
#define _Inout_updates_(s)
#define _Inout_updates_bytes_(s)
#define _When_(c, a)
#define _Success_(c)
#define _Always_(a)
#define _Post_writable_byte_size_(s)
#define _IRQL_requires_(i)
#define _IRQL_requires_max_(i)
#define _IRQL_requires_min_(i)
#define _IRQL_raises_(i)
#define _IRQL_saves_global_(k, p)
#define _IRQL_restores_global_(k, p)
#define _Requires_lock_held_(l)
#define _Requires_lock_not_held_(l)
#define _Acquires_lock_(l)
#define _Releases_lock_(l)
#define _Acquires_exclusive_lock_(l)
#define _Releases_exclusive_lock_(l)
#define _Function_class_(c)
#define _Dispatch_type_(t)
#define _Analysis_assume_(e)
#define _Analysis_assume_lock_held_(l)
#define _Analysis_assume_lock_not_held_(l)
#define __drv_aliasesMem
#define __drv_allocatesMem(k)
#define __drv_freesMem(k)
#define __drv_maxIRQL(i)
#define __drv_dispatchType(t)
#define __drv_functionClass(c)
#define __drv_requiresIRQL(i)
#define __drv_setsIRQL(i)
#define __drv_savesIRQL
#define __drv_restoresIRQL
#endif

// ---------------------------------------------------------------------------
// Basic types.
typedef void* PVOID;
// A P prefix marks a pointer type and PC a pointer to const, following the WDK pattern.
typedef const void* PCVOID;
typedef char CHAR, CCHAR, *PCHAR, *PSTR;
typedef const char* PCSTR;
typedef unsigned char UCHAR, *PUCHAR;
typedef short SHORT, CSHORT, *PSHORT;
typedef unsigned short USHORT, *PUSHORT;
// Fixed-width types keep LONG and ULONG at 32 bits even where the compiler's long is 64 bits, so
// structure layouts and status values match the WDK.
typedef int32_t LONG, *PLONG;
typedef uint32_t ULONG, *PULONG;
typedef int64_t LONGLONG, *PLONGLONG;
typedef uint64_t ULONGLONG, *PULONGLONG;
typedef uint64_t ULONG64, *PULONG64;
typedef uint32_t ULONG32;
typedef intptr_t LONG_PTR, *PLONG_PTR;
// Pointer-sized, so a pointer or handle converted to ULONG_PTR and back keeps its value;
// threads.cpp builds thread ids as HANDLE values this way.
typedef uintptr_t ULONG_PTR, *PULONG_PTR;
typedef ULONG_PTR SIZE_T, *PSIZE_T;
typedef LONG_PTR SSIZE_T;
// One byte wide; TRUE is 1 and FALSE is 0.
typedef UCHAR BOOLEAN, *PBOOLEAN;
typedef ULONG LOGICAL;
// With char16_t, u"..." literals can be used directly as PCWSTR.
typedef char16_t WCHAR, *PWCHAR, *PWCH, *PWSTR;
typedef const char16_t* PCWSTR;
typedef const char16_t* PCWCH;
typedef PVOID HANDLE, *PHANDLE;
typedef LONG NTSTATUS, *PNTSTATUS;
typedef ULONG ACCESS_MASK, *PACCESS_MASK;
// One byte wide, used from PASSIVE_LEVEL (0) up to HIGH_LEVEL (31).
typedef UCHAR KIRQL, *PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;
typedef ULONG DEVICE_TYPE;
typedef LONG KPRIORITY;
typedef ULONG_PTR KAFFINITY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
// nullptr converts to any pointer but not to an integer, so NULL compared with or assigned to an
// integer type does not compile.
#define NULL nullptr
#endif

typedef union _LARGE_INTEGER {
  // The anonymous struct lets code write li.LowPart directly, and __extension__ keeps GCC and
  // Clang from warning about it. LowPart comes first, so on a little-endian machine it is the low
  // half of QuadPart: QuadPart 0x100000002 gives LowPart 2 and HighPart 1.
  __extension__ struct {
    ULONG LowPart;
    LONG HighPart;
  };
  // The same two halves under the name u, for code written as li.u.LowPart.
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// The unsigned twin of LARGE_INTEGER, in which HighPart is a ULONG.
typedef union _ULARGE_INTEGER {
  __extension__ struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of Buffer
  // Not necessarily zero-terminated: Length decides where the string ends, so u"abc" gives a
  // Length of 6.
  PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// The list is circular and doubly linked, and an empty list is a head whose Flink and Blink both
// point to itself.
typedef struct _LIST_ENTRY {
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Singly linked and ending at NULL; the head's Next is the first entry.
typedef struct _SINGLE_LIST_ENTRY {
  struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Steps back from a member's address to the structure that holds it: with a LIST_ENTRY at offset
// 16, an entry at 0x1010 gives a record at 0x1000.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
// Works only for true arrays: WCHAR name[16] gives 16, while a pointer gives the pointer's size
// divided by the element size.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)

// ---------------------------------------------------------------------------
// Status values.
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
// The top two bits pick the class: 0x40000000 >> 30 is 1 (information), 0x80000005 >> 30 is 2
// (warning) and 0xC0000001 >> 30 is 3 (error). NT_SUCCESS tests the sign instead, so warnings and
// errors both fail it.
#define NT_INFORMATION(s) ((((ULONG)(s)) >> 30) == 1)
#define NT_WARNING(s) ((((ULONG)(s)) >> 30) == 2)
#define NT_ERROR(s) ((((ULONG)(s)) >> 30) == 3)

// Going through ULONG lets hex literals above 0x7FFFFFFF become negative NTSTATUS values:
// 0xC0000001 turns into a negative number, which NT_SUCCESS rejects.
#define KV_STATUS(v) ((NTSTATUS)(ULONG)(v))
// Statuses the program reads in captured packets come from protocol/requests.h.
#define STATUS_SUCCESS KV_STATUS(kvproto::kStatusSuccess)
#define STATUS_WAIT_0 KV_STATUS(0x00000000)
#define STATUS_WAIT_1 KV_STATUS(0x00000001)
#define STATUS_ABANDONED_WAIT_0 KV_STATUS(0x00000080)
#define STATUS_USER_APC KV_STATUS(0x000000C0)
#define STATUS_ALERTED KV_STATUS(0x00000101)
#define STATUS_TIMEOUT KV_STATUS(kvproto::kStatusTimeout)
#define STATUS_PENDING KV_STATUS(kvproto::kStatusPending)
#define STATUS_MORE_ENTRIES KV_STATUS(0x00000105)
// A warning-class value: NT_WARNING holds for it, while NT_SUCCESS does not because it is negative
// as an NTSTATUS.
#define STATUS_BUFFER_OVERFLOW KV_STATUS(0x80000005)
#define STATUS_DATATYPE_MISALIGNMENT KV_STATUS(0x80000002)
#define STATUS_NO_MORE_ENTRIES KV_STATUS(0x8000001A)
#define STATUS_UNSUCCESSFUL KV_STATUS(0xC0000001)
#define STATUS_NOT_IMPLEMENTED KV_STATUS(0xC0000002)
#define STATUS_INVALID_INFO_CLASS KV_STATUS(0xC0000003)
#define STATUS_INFO_LENGTH_MISMATCH KV_STATUS(0xC0000004)
#define STATUS_ACCESS_VIOLATION KV_STATUS(0xC0000005)
#define STATUS_INVALID_HANDLE KV_STATUS(0xC0000008)
#define STATUS_INVALID_PARAMETER KV_STATUS(0xC000000D)
#define STATUS_NO_SUCH_DEVICE KV_STATUS(0xC000000E)
#define STATUS_INVALID_DEVICE_REQUEST KV_STATUS(0xC0000010)
#define STATUS_END_OF_FILE KV_STATUS(0xC0000011)
#define STATUS_NO_MEMORY KV_STATUS(0xC0000017)
#define STATUS_ACCESS_DENIED KV_STATUS(0xC0000022)
#define STATUS_BUFFER_TOO_SMALL KV_STATUS(0xC0000023)
#define STATUS_OBJECT_TYPE_MISMATCH KV_STATUS(0xC0000024)
#define STATUS_OBJECT_NAME_INVALID KV_STATUS(0xC0000033)
#define STATUS_OBJECT_NAME_NOT_FOUND KV_STATUS(0xC0000034)
#define STATUS_OBJECT_NAME_COLLISION KV_STATUS(0xC0000035)
#define STATUS_OBJECT_PATH_INVALID KV_STATUS(0xC0000039)
#define STATUS_OBJECT_PATH_NOT_FOUND KV_STATUS(0xC000003A)
#define STATUS_OBJECT_PATH_SYNTAX_BAD KV_STATUS(0xC000003B)
#define STATUS_SHARING_VIOLATION KV_STATUS(0xC0000043)
#define STATUS_DELETE_PENDING KV_STATUS(0xC0000056)
#define STATUS_INSUFFICIENT_RESOURCES KV_STATUS(0xC000009A)
#define STATUS_DEVICE_NOT_CONNECTED KV_STATUS(0xC000009D)
#define STATUS_DEVICE_NOT_READY KV_STATUS(0xC00000A3)
#define STATUS_NOT_SUPPORTED KV_STATUS(0xC00000BB)
#define STATUS_INTERNAL_ERROR KV_STATUS(0xC00000E5)
#define STATUS_CANCELLED KV_STATUS(kvproto::kStatusCancelled)
#define STATUS_DEVICE_DOES_NOT_EXIST KV_STATUS(0xC00000C0)
#define STATUS_DEVICE_REMOVED KV_STATUS(0xC00002B6)
#define STATUS_INVALID_DEVICE_STATE KV_STATUS(0xC0000184)
#define STATUS_NOT_FOUND KV_STATUS(0xC0000225)
// Despite its name this is an error-class value (top bits 11), so NT_SUCCESS is false for it.
#define STATUS_MORE_PROCESSING_REQUIRED KV_STATUS(0xC0000016)

// ---------------------------------------------------------------------------
// IRQL and processor modes.
#define PASSIVE_LEVEL 0
// LOW_LEVEL and PASSIVE_LEVEL are both 0.
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 31

// KernelMode is 0 and UserMode is 1, and both fit KPROCESSOR_MODE, which is a char.
typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

typedef enum _KWAIT_REASON {
  Executive = 0,
  FreePage,
  PageIn,
  PoolAllocation,
  DelayExecution,
  Suspended,
  UserRequest
} KWAIT_REASON;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
// NotificationEvent is 0 and SynchronizationEvent is 1; threads.cpp makes each thread object's
// header a notification event.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;

// Values for the priority-boost arguments of IofCompleteRequest and KeSetEvent.
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
#define IO_SERIAL_INCREMENT 2

// Objects a thread can wait on start with this header.
typedef struct _DISPATCHER_HEADER {
  // threads.cpp overwrites this with its thread-object type after it has initialised the header as
  // an event.
  UCHAR Type;
  UCHAR Signalling;
  UCHAR Size;
  UCHAR Reserved;
  // Set and read from more than one thread (a system thread signals its own object while others
  // wait on it), hence volatile.
  volatile LONG SignalState;
  // Head of a circular LIST_ENTRY list.
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

typedef struct _KEVENT {
  // The header is the whole event, so a pointer to a DISPATCHER_HEADER can be cast to PKEVENT, as
  // threads.cpp does.
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// These are declared but not defined here, so drivers handle them only through pointers.
typedef struct _KTHREAD *PKTHREAD, *PRKTHREAD;
typedef struct _ETHREAD* PETHREAD;
typedef struct _KPROCESS* PKPROCESS;
typedef struct _EPROCESS* PEPROCESS;
typedef struct _PEB* PPEB;
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
typedef struct _MDL* PMDL;
typedef struct _IRP* PIRP;
typedef struct _DEVICE_OBJECT* PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT* PDRIVER_OBJECT;
typedef struct _FILE_OBJECT* PFILE_OBJECT;
typedef struct _KDPC *PKDPC, *PRKDPC;
typedef struct _IO_STACK_LOCATION* PIO_STACK_LOCATION;

// PsCreateSystemThread fills this, when asked, with the system process's id and the new thread's
// id.
typedef struct _CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

// A function type rather than a pointer type, so a driver can declare its routine as
// KDEFERRED_ROUTINE MyDpc; and the compiler checks the signature; KSTART_ROUTINE and the driver
// routine types below work the same way.
typedef VOID KDEFERRED_ROUTINE(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  volatile USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  volatile PVOID DpcData;  // set while queued
} KDPC;

typedef VOID KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

// ---------------------------------------------------------------------------
// Objects, handles, access.
#define OBJ_INHERIT 0x00000002L
// Each flag is a distinct bit and they combine with |, so OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE
// is 0x240.
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
#define OBJ_KERNEL_HANDLE 0x00000200L

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

// The do/while(0) wrapper makes the macro act as one statement that takes a trailing semicolon,
// even after an unbraced if.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = NULL;         \
  } while (0)

typedef struct _OBJECT_NAME_INFORMATION {
  UNICODE_STRING Name;
} OBJECT_NAME_INFORMATION, *POBJECT_NAME_INFORMATION;

typedef struct _OBJECT_DIRECTORY_INFORMATION {
  UNICODE_STRING Name;
  UNICODE_STRING TypeName;
} OBJECT_DIRECTORY_INFORMATION, *POBJECT_DIRECTORY_INFORMATION;

typedef struct _OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

// Both are plain void pointers, so any pointer converts to them without a cast.
typedef PVOID PACCESS_STATE;
typedef PVOID PSECURITY_DESCRIPTOR;

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_ALL 0x001F0000L
// GENERIC_READ | GENERIC_WRITE is 0xC0000000, the access OpenUserFile asks for.
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define MAXIMUM_ALLOWED 0x02000000L
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ANY_ACCESS kvproto::kAnyAccess
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// 0x000F0000 | 0x00100000 | 0x1FF gives 0x001F01FF.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define DIRECTORY_QUERY 0x0001
#define DIRECTORY_TRAVERSE 0x0002
#define DIRECTORY_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0xF)
#define SYMBOLIC_LINK_QUERY 0x0001
#define SYMBOLIC_LINK_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1)
// 0x000F0000 | 0x00100000 | 0xFFFF gives 0x001FFFFF, the same value as PROCESS_ALL_ACCESS.
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
// -1 converted to a pointer, with all bits set; ZwCurrentProcess gives the same value.
#define NtCurrentProcess() ((HANDLE)(LONG_PTR)-1)
#define ZwCurrentProcess() NtCurrentProcess()

// ---------------------------------------------------------------------------
// Pool.
typedef enum _POOL_TYPE {
  // The values double as bits. NonPagedPoolExecute equals NonPagedPool, and the Nx kinds add
  // POOL_NX_ALLOCATION (512), so NonPagedPoolNxCacheAligned is 512 | 4 = 516.
  NonPagedPool = 0,
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
  NonPagedPoolNxCacheAligned = 516,
} POOL_TYPE;
#define POOL_NX_ALLOCATION 512

// Matches the shape of ExAllocatePoolWithTag, and FREE_FUNCTION matches ExFreePool, so those
// routines can be given to a lookaside list directly.
typedef PVOID ALLOCATE_FUNCTION(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
typedef ALLOCATE_FUNCTION* PALLOCATE_FUNCTION;
typedef VOID FREE_FUNCTION(PVOID Buffer);
typedef FREE_FUNCTION* PFREE_FUNCTION;

// A lookaside list keeps freed entries of one size for reuse.
typedef struct _NPAGED_LOOKASIDE_LIST {
  SINGLE_LIST_ENTRY ListHead;  // cached entries
  USHORT Depth;                // entries kept at most
  USHORT MaximumDepth;
  ULONG TotalAllocates;
  ULONG AllocateMisses;
  ULONG TotalFrees;
  ULONG FreeMisses;
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  KSPIN_LOCK Lock;
  ULONG Cached;  // entries in ListHead
  ULONG Valid;   // set by ExInitialize..., cleared by ExDelete...
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;
// The paged list is the same structure, so both families of lookaside routines share one layout.
typedef NPAGED_LOOKASIDE_LIST PAGED_LOOKASIDE_LIST, *PPAGED_LOOKASIDE_LIST;

// ---------------------------------------------------------------------------
// Devices, drivers, files, requests.
#define DEVICE_TYPE_FROM_CTL_CODE(c) (((ULONG)(c)&0xffff0000) >> 16)
// Bits 0 and 1 hold the method, so 0x222003 gives 3, METHOD_NEITHER; DEVICE_TYPE_FROM_CTL_CODE
// keeps the top 16 bits, giving 0x22.
#define METHOD_FROM_CTL_CODE(c) ((ULONG)((c)&3))
// The device type goes in bits 16 to 31, the access in bits 14 and 15, the function in bits 2 to
// 13 and the method in bits 0 and 1. CTL_CODE(0x22, 0x800, METHOD_NEITHER, 0) is 0x220000 | 0x2000
// | 3 = 0x222003.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#define METHOD_BUFFERED kvproto::kMethodBuffered
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_DEVICE_BEEP 0x00000001
#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_KEYBOARD 0x0000000b
#define FILE_DEVICE_MODEM 0x0000002b
#define FILE_DEVICE_MOUSE 0x0000000f
#define FILE_DEVICE_NULL 0x00000015
#define FILE_DEVICE_SERIAL_PORT kvproto::kDeviceTypeSerialPort
#define FILE_DEVICE_UNKNOWN kvproto::kDeviceTypeUnknown
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_SERIAL_MOUSE_PORT 0x00000029

// Bits for the DeviceCharacteristics argument of IoCreateDevice, combined with |.
#define FILE_REMOVABLE_MEDIA 0x00000001
#define FILE_READ_ONLY_DEVICE 0x00000002
#define FILE_FLOPPY_DISKETTE 0x00000004
#define FILE_WRITE_ONCE_MEDIA 0x00000008
#define FILE_REMOTE_DEVICE 0x00000010
#define FILE_DEVICE_IS_MOUNTED 0x00000020
#define FILE_VIRTUAL_VOLUME 0x00000040
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// Bits of a DEVICE_OBJECT's Flags.
#define DO_VERIFY_VOLUME 0x00000002
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
#define DO_DEVICE_HAS_NAME 0x00000040
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

// Request type numbers, from protocol/requests.h, as the int constants of the DDK.
#define KV_MAJOR(v) ((int)(v))
// The values come from protocol/requests.h. The int cast lets these index MajorFunction and
// compare with a stack location's UCHAR MajorFunction after promotion.
#define IRP_MJ_CREATE KV_MAJOR(kvproto::kMajorCreate)
#define IRP_MJ_CREATE_NAMED_PIPE KV_MAJOR(kvproto::kMajorCreateNamedPipe)
#define IRP_MJ_CLOSE KV_MAJOR(kvproto::kMajorClose)
#define IRP_MJ_READ KV_MAJOR(kvproto::kMajorRead)
#define IRP_MJ_WRITE KV_MAJOR(kvproto::kMajorWrite)
#define IRP_MJ_QUERY_INFORMATION KV_MAJOR(kvproto::kMajorQueryInformation)
#define IRP_MJ_SET_INFORMATION KV_MAJOR(kvproto::kMajorSetInformation)
#define IRP_MJ_QUERY_EA KV_MAJOR(kvproto::kMajorQueryEa)
#define IRP_MJ_SET_EA KV_MAJOR(kvproto::kMajorSetEa)
#define IRP_MJ_FLUSH_BUFFERS KV_MAJOR(kvproto::kMajorFlushBuffers)
#define IRP_MJ_QUERY_VOLUME_INFORMATION KV_MAJOR(kvproto::kMajorQueryVolumeInformation)
#define IRP_MJ_SET_VOLUME_INFORMATION KV_MAJOR(kvproto::kMajorSetVolumeInformation)
#define IRP_MJ_DIRECTORY_CONTROL KV_MAJOR(kvproto::kMajorDirectoryControl)
#define IRP_MJ_FILE_SYSTEM_CONTROL KV_MAJOR(kvproto::kMajorFileSystemControl)
#define IRP_MJ_DEVICE_CONTROL KV_MAJOR(kvproto::kMajorDeviceControl)
#define IRP_MJ_INTERNAL_DEVICE_CONTROL KV_MAJOR(kvproto::kMajorInternalDeviceControl)
#define IRP_MJ_SHUTDOWN KV_MAJOR(kvproto::kMajorShutdown)
#define IRP_MJ_LOCK_CONTROL KV_MAJOR(kvproto::kMajorLockControl)
#define IRP_MJ_CLEANUP KV_MAJOR(kvproto::kMajorCleanup)
#define IRP_MJ_CREATE_MAILSLOT KV_MAJOR(kvproto::kMajorCreateMailslot)
#define IRP_MJ_QUERY_SECURITY KV_MAJOR(kvproto::kMajorQuerySecurity)
#define IRP_MJ_SET_SECURITY KV_MAJOR(kvproto::kMajorSetSecurity)
#define IRP_MJ_POWER KV_MAJOR(kvproto::kMajorPower)
#define IRP_MJ_SYSTEM_CONTROL KV_MAJOR(kvproto::kMajorSystemControl)
#define IRP_MJ_DEVICE_CHANGE KV_MAJOR(kvproto::kMajorDeviceChange)
#define IRP_MJ_QUERY_QUOTA KV_MAJOR(kvproto::kMajorQueryQuota)
#define IRP_MJ_SET_QUOTA KV_MAJOR(kvproto::kMajorSetQuota)
#define IRP_MJ_PNP KV_MAJOR(kvproto::kMajorPnp)
// The last major code; MajorFunction has one more element than this value, so the value itself is
// a valid index.
#define IRP_MJ_MAXIMUM_FUNCTION KV_MAJOR(kvproto::kMajorLast)

// Minor codes of IRP_MJ_PNP requests.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

// Minor codes of IRP_MJ_POWER requests. Their values overlap the PnP ones, so a minor code means
// something only together with its major code.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

// Bits of a stack location's Control: IoMarkIrpPending sets SL_PENDING_RETURNED, and
// IoSetCompletionRoutine sets the three SL_INVOKE_ON bits.
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// Bits of an IRP's Flags.
#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040

// Values of the Type fields; the inline routines below compare an IRP's Type with IO_TYPE_IRP
// before they touch it.
#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IO_TYPE_FILE 5
#define IO_TYPE_IRP 6

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef DRIVER_DISPATCH DRIVER_DISPATCH_PAGED;
typedef DRIVER_DISPATCH DRIVER_DISPATCH_RAISED;
typedef VOID DRIVER_STARTIO(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;

typedef struct _IO_STATUS_BLOCK {
  // Status and Pointer share storage, so only one of them holds a value at a time.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

// A memory descriptor; here it only maps a buffer that is already addressable.
typedef struct _MDL {
  // Descriptors chain through Next; NULL ends the chain.
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID Process;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL;

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // first of the driver's devices, linked by NextDevice
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // One slot per major code, from 0 through IRP_MJ_MAXIMUM_FUNCTION, indexed by a stack location's
  // MajorFunction.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT;

typedef struct _DEVOBJ_EXTENSION {
  CSHORT Type;
  USHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG PowerFlags;
  PVOID Dope;
  ULONG ExtensionFlags;
  PVOID DeviceNode;
  PDEVICE_OBJECT AttachedTo;  // the device below this one in its stack
} DEVOBJ_EXTENSION, *PDEVOBJ_EXTENSION;

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;  // open file objects
  PDRIVER_OBJECT DriverObject;
  // The next device of the same driver after DRIVER_OBJECT's DeviceObject; NULL ends the chain.
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device above this one in its stack
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // The number of stack locations that a request sent to this device needs, in the same CCHAR type
  // that IoAllocateIrp takes.
  CCHAR StackSize;
  union {
    LIST_ENTRY ListEntry;
  } Queue;
  ULONG AlignmentRequirement;
  KDPC Dpc;
  ULONG ActiveThreadCount;
  PSECURITY_DESCRIPTOR SecurityDescriptor;
  KEVENT DeviceLock;
  USHORT SectorSize;
  USHORT Spare1;
  PDEVOBJ_EXTENSION DeviceObjectExtension;
  PVOID Reserved;
} DEVICE_OBJECT;

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the device the name was opened on
  PVOID Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  struct _FILE_OBJECT* RelatedFileObject;
  BOOLEAN LockOperation;
  BOOLEAN DeletePending;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;  // what followed the device's name when it was opened
  LARGE_INTEGER CurrentByteOffset;
  volatile ULONG Waiters;
  volatile ULONG Busy;
  PVOID LastLock;
  KEVENT Lock;
  KEVENT Event;
  PVOID CompletionContext;
} FILE_OBJECT;

typedef enum _DEVICE_RELATION_TYPE {
  BusRelations,
  EjectionRelations,
  PowerRelations,
  RemovalRelations,
  TargetDeviceRelation,
  SingleBusRelations,
  TransportRelations
} DEVICE_RELATION_TYPE;

typedef enum _DEVICE_USAGE_NOTIFICATION_TYPE {
  DeviceUsageTypeUndefined,
  DeviceUsageTypePaging,
  DeviceUsageTypeHibernation,
  DeviceUsageTypeDumpFile,
  DeviceUsageTypeBoot,
  DeviceUsageTypePostDisplay
} DEVICE_USAGE_NOTIFICATION_TYPE;

typedef enum _BUS_QUERY_ID_TYPE {
  BusQueryDeviceID,
  BusQueryHardwareIDs,
  BusQueryCompatibleIDs,
  BusQueryInstanceID,
  BusQueryDeviceSerialNumber,
  BusQueryContainerID
} BUS_QUERY_ID_TYPE;

typedef enum _SYSTEM_POWER_STATE {
  PowerSystemUnspecified,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE;

typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState, DevicePowerState } POWER_STATE_TYPE;
typedef enum _POWER_ACTION {
  PowerActionNone,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown
} POWER_ACTION;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // Only the member that matches MajorFunction (and, for PnP and power, MinorFunction) holds
  // meaningful data; the others alias the same bytes.
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      PVOID Capabilities;
    } DeviceCapabilities;
    struct {
      BOOLEAN InPath;
      BOOLEAN Reserved[3];
      DEVICE_USAGE_NOTIFICATION_TYPE Type;
    } UsageNotification;
    struct {
      PVOID AllocatedResources;
      PVOID AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  // IoCopyCurrentIrpStackLocationToNext copies every byte before CompletionRoutine. DeviceObject,
  // FileObject and all earlier fields pass down, while CompletionRoutine and Context stay with
  // their own location, so the order of fields here decides what gets copied.
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION;

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  // Only one member is in use at a time: a buffered request's SystemBuffer occupies the same
  // storage as MasterIrp and IrpCount.
  union {
    struct _IRP* MasterIrp;
    volatile LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  // StackCount is the number of locations. CurrentLocation counts down as the request moves down,
  // and the inline routines below report when a next location is needed while it is 1 or less.
  CHAR StackCount;
  CHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      PVOID UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  // IoSetCancelRoutine reads and replaces this in one atomic exchange.
  volatile PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      __extension__ union {
        LIST_ENTRY DeviceQueueEntry;
        PVOID DriverContext[4];  // the current owner's to use
      };
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      __extension__ struct {
        LIST_ENTRY ListEntry;  // the current owner's to use
        __extension__ union {
          // Shares storage with PacketType. The inline routines below treat it as the current
          // location and move it one element at a time.
          PIO_STACK_LOCATION CurrentStackLocation;
          ULONG PacketType;
        };
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
    PVOID CompletionKey;
  } Tail;
} IRP;

typedef enum _DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,
  DevicePropertyCompatibleIDs = 2,
  DevicePropertyBootConfiguration = 3,
  DevicePropertyBootConfigurationTranslated = 4,
  DevicePropertyClassName = 5,
  DevicePropertyClassGuid = 6,
  DevicePropertyDriverKeyName = 7,
  DevicePropertyManufacturer = 8,
  DevicePropertyFriendlyName = 9,
  DevicePropertyLocationInformation = 10,
  DevicePropertyPhysicalDeviceObjectName = 11,
  DevicePropertyBusTypeGuid = 12,
  DevicePropertyLegacyBusType = 13,
  DevicePropertyBusNumber = 14,
  DevicePropertyEnumeratorName = 15,
  DevicePropertyAddress = 16,
  DevicePropertyUINumber = 17,
  DevicePropertyInstallState = 18,
  DevicePropertyRemovalPolicy = 19,
  DevicePropertyResourceRequirements = 20,
  DevicePropertyAllocatedResources = 21,
  DevicePropertyContainerID = 22
} DEVICE_REGISTRY_PROPERTY;

// ---------------------------------------------------------------------------
// Processes and versions.
typedef enum _PROCESSINFOCLASS {
  ProcessBasicInformation = 0,
  ProcessImageFileName = 27,
} PROCESSINFOCLASS;

typedef struct _PROCESS_BASIC_INFORMATION {
  NTSTATUS ExitStatus;
  PPEB PebBaseAddress;
  ULONG_PTR AffinityMask;
  KPRIORITY BasePriority;
  ULONG_PTR UniqueProcessId;
  ULONG_PTR InheritedFromUniqueProcessId;
} PROCESS_BASIC_INFORMATION, *PPROCESS_BASIC_INFORMATION;

// szCSDVersion holds 128 WCHARs; RtlGetVersion writes only its first character.
typedef struct _OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

// Starts with exactly the fields of OSVERSIONINFOW, which RtlGetVersion relies on when it casts;
// dwOSVersionInfoSize tells the two structures apart.
typedef struct _OSVERSIONINFOEXW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
  USHORT wServicePackMajor;
  USHORT wServicePackMinor;
  USHORT wSuiteMask;
  UCHAR wProductType;
  UCHAR wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;

namespace kernel {
// A raised status (ExRaiseStatus, a probe of memory that is not the caller's):
// where the platform raises a structured exception, this kernel throws this.
struct RaisedStatus {
  NTSTATUS status;
};
}  // namespace kernel

// ---------------------------------------------------------------------------
// Exported routines.
extern "C" {

// Each one points to a POBJECT_TYPE, so a driver passes *IoFileObjectType wherever a POBJECT_TYPE
// parameter is expected.
extern POBJECT_TYPE* IoDeviceObjectType;
extern POBJECT_TYPE* IoDriverObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* ExEventObjectType;

// Pool.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
// Declared alongside ExAllocatePoolWithTag with the same Tag parameter, so a free can name the tag
// its allocation used.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);
VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                     ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth);
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
VOID ExInitializePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                    ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth);
VOID ExDeletePagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
PVOID ExAllocateFromPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside);
VOID ExFreeToPagedLookasideList(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);
DECLSPEC_NORETURN VOID ExRaiseStatus(NTSTATUS Status);

// IRQL, spin locks, DPCs.
KIRQL KeGetCurrentIrql(void);
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
KIRQL KeRaiseIrqlToDpcLevel(void);
VOID KeLowerIrql(KIRQL NewIrql);
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);

// Events, waits, threads, time.
VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PVOID WaitBlockArray);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Declared not to return. threads.cpp implements it by throwing, and the body of a system thread
// catches that to record the exit status.
DECLSPEC_NORETURN NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
PETHREAD PsGetCurrentThread(void);
PKTHREAD KeGetCurrentThread(void);
HANDLE PsGetCurrentThreadId(void);
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
// Multiplying a KeQueryTickCount result by this value gives 100-ns units again.
ULONG KeQueryTimeIncrement(void);

// Processes.
PEPROCESS IoGetCurrentProcess(void);
PEPROCESS PsGetCurrentProcess(void);
HANDLE PsGetCurrentProcessId(void);
HANDLE PsGetProcessId(PEPROCESS Process);
PPEB PsGetProcessPeb(PEPROCESS Process);
NTSTATUS SeLocateProcessImageName(PEPROCESS Process, PUNICODE_STRING* pImageFileName);
NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength);
VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);

// Versions.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW VersionInformation);
BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber, PUNICODE_STRING CSDVersion);

// Objects.
LONG_PTR ObfReferenceObject(PVOID Object);
// ObReferenceObject and ObDereferenceObject below map onto these two functions.
LONG_PTR ObfDereferenceObject(PVOID Object);
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode);
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
NTSTATUS ObReferenceObjectByName(PUNICODE_STRING ObjectName, ULONG Attributes, PACCESS_STATE AccessState,
                                 ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                 PVOID ParseContext, PVOID* Object);
NTSTATUS ObQueryNameString(PVOID Object, POBJECT_NAME_INFORMATION ObjectNameInfo, ULONG Length, PULONG ReturnLength);
NTSTATUS ZwClose(HANDLE Handle);
NTSTATUS ZwOpenDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwQueryDirectoryObject(HANDLE DirectoryHandle, PVOID Buffer, ULONG Length, BOOLEAN ReturnSingleEntry,
                                BOOLEAN RestartScan, PULONG Context, PULONG ReturnLength);
NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget, PULONG ReturnedLength);

// The I/O manager.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                         PDEVICE_OBJECT* AttachedToDeviceObject);
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject);
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                  PDEVICE_OBJECT* DeviceObject);
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength);
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
BOOLEAN IoCancelIrp(PIRP Irp);
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
VOID PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);

// Run-time library.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);
DECLSPEC_NORETURN VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
DECLSPEC_NORETURN VOID RtlFailFast(ULONG Code);

// Checked by the inline routines below before they touch a request.
VOID KvCheckIrp(PIRP Irp, const char* Routine);

}  // extern "C"

// These macros map the usual names onto the Obf and Iof functions, which are the ones declared as
// functions.
#define ObReferenceObject(Object) ObfReferenceObject(Object)
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)
#define IoCallDriver(DeviceObject, Irp) IofCallDriver(DeviceObject, Irp)
#define IoCompleteRequest(Irp, PriorityBoost) IofCompleteRequest(Irp, PriorityBoost)
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
// RtlFillMemory takes the length before the fill byte, the reverse of memset, and the macro swaps
// them.
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
// True when the bytes are equal, the opposite sense of memcmp's zero.
#define RtlEqualMemory(Destination, Source, Length) (!memcmp((Destination), (Source), (Length)))
// KdPrint is called with doubled parentheses, as in KdPrint(("x")), so one macro argument carries
// the whole format list, and that argument is dropped unevaluated.
#define KdPrint(x) ((void)0)
#define KdPrintEx(x) ((void)0)
#define FAST_FAIL_CORRUPT_LIST_ENTRY 3
#define NormalPagePriority 16
#define HighPagePriority 32

// ---------------------------------------------------------------------------
// Inline routines: interlocked operations, lists, requests.
inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
// Increment and Decrement return the new value, while ExchangeAdd and Exchange return the old one:
// with *Addend at 5, InterlockedIncrement returns 6, and InterlockedExchangeAdd by 3 returns 5 and
// leaves 8.
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  // On failure the builtin stores the value it found into Comparand, and on success Comparand
  // already equals that value, so the return is always the value before the call. With
  // *Destination 5, Exchange 9 and Comparand 5, it stores 9 and returns 5; with Comparand 3,
  // nothing is stored and 5 comes back.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* Addend) {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand) {
  // Works as the LONG version does, for pointers: the return equals Comparand exactly when the
  // swap happened.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}

// Forwards to RtlFailFast, so __fastfail and the list checks end up in the same routine.
DECLSPEC_NORETURN inline void __fastfail(unsigned int Code) { RtlFailFast(Code); }

// Each link change checks its neighbours first, as the platform's list routines do.
inline void KvCheckListEntry(PLIST_ENTRY Entry) {
  // Fails fast unless both neighbours of Entry point back at it.
  if (Entry->Flink->Blink != Entry || Entry->Blink->Flink != Entry) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
}
inline VOID InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }
// A head that points to itself is an empty list.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = Entry->Flink;
  PLIST_ENTRY blink = Entry->Blink;
  // Both links are checked before anything is unlinked, so a corrupt list fails fast rather than
  // being relinked.
  if (flink->Blink != Entry || blink->Flink != Entry) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
  blink->Flink = flink;
  flink->Blink = blink;
  // Returns TRUE when the list is now empty: after the only entry is removed, both of its
  // neighbours were the head.
  return flink == blink;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Flink;
  PLIST_ENTRY flink = entry->Flink;
  // On an empty list the head itself passes both checks and is returned, so IsListEmpty has to be
  // tested first to tell an entry from the head.
  if (entry->Blink != ListHead || flink->Blink != entry) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
  ListHead->Flink = flink;
  flink->Blink = ListHead;
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Blink;
  PLIST_ENTRY blink = entry->Blink;
  // The mirror of RemoveHeadList: it checks both links at the tail, and on an empty list it also
  // returns the head itself.
  if (entry->Flink != ListHead || blink->Flink != entry) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
  ListHead->Blink = blink;
  blink->Flink = ListHead;
  return entry;
}
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY blink = ListHead->Blink;
  // Only the tail's forward link is checked before appending.
  if (blink->Flink != ListHead) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
  Entry->Flink = ListHead;
  Entry->Blink = blink;
  blink->Flink = Entry;
  ListHead->Blink = Entry;
}
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = ListHead->Flink;
  // Only the first entry's back link is checked before prepending.
  if (flink->Blink != ListHead) RtlFailFast(FAST_FAIL_CORRUPT_LIST_ENTRY);
  Entry->Flink = flink;
  Entry->Blink = ListHead;
  flink->Blink = Entry;
  ListHead->Flink = Entry;
}
inline VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
  // No check is made, and the entry goes in front of the current first one.
  Entry->Next = ListHead->Next;
  ListHead->Next = Entry;
}
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
  PSINGLE_LIST_ENTRY first = ListHead->Next;
  // On an empty list this returns NULL and leaves the head unchanged.
  if (first != NULL) ListHead->Next = first->Next;
  return first;
}

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
  // KvCheckIrp is called only when Type is wrong; otherwise the pointer is returned directly.
  if (Irp->Type != IO_TYPE_IRP) KvCheckIrp(Irp, "IoGetCurrentIrpStackLocation");
  return Irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
  // KvCheckIrp is also called when no location is left below the current one.
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation <= 1) KvCheckIrp(Irp, "IoGetNextIrpStackLocation");
  // Locations grow downward: the next location is one element below the current one.
  return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  if (Irp->Type != IO_TYPE_IRP) KvCheckIrp(Irp, "IoSkipCurrentIrpStackLocation");
  // Moving up one location undoes one IoSetNextIrpStackLocation, so a skip followed by a set
  // leaves the request where it was.
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}
inline VOID IoSetNextIrpStackLocation(PIRP Irp) {
  if (Irp->Type != IO_TYPE_IRP) KvCheckIrp(Irp, "IoSetNextIrpStackLocation");
  Irp->CurrentLocation--;
  Irp->Tail.Overlay.CurrentStackLocation--;
}
// These two write the next location; without one they report and write nothing.
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation <= 1) {
    KvCheckIrp(Irp, "IoCopyCurrentIrpStackLocationToNext");
    return;
  }
  PIO_STACK_LOCATION current = Irp->Tail.Overlay.CurrentStackLocation;
  PIO_STACK_LOCATION next = current - 1;
  // Copies MajorFunction through FileObject, and Control is then cleared so that flags such as
  // this location's SL_PENDING_RETURNED are not passed down; the next location's CompletionRoutine
  // and Context keep whatever they held.
  memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
}
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                   BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation <= 1) {
    KvCheckIrp(Irp, "IoSetCompletionRoutine");
    return;
  }
  PIO_STACK_LOCATION next = Irp->Tail.Overlay.CurrentStackLocation - 1;
  next->CompletionRoutine = CompletionRoutine;
  next->Context = Context;
  // Control is cleared first, so no earlier flags survive: TRUE, TRUE, TRUE gives 0x40 | 0x80 |
  // 0x20 = 0xE0, and all FALSE leaves 0.
  next->Control = 0;
  if (InvokeOnSuccess) next->Control = SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
// Goes through IoGetCurrentIrpStackLocation, so a request of the wrong Type is reported in the
// same way.
inline VOID IoMarkIrpPending(PIRP Irp) { IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED; }
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  if (Irp->Type != IO_TYPE_IRP) KvCheckIrp(Irp, "IoSetCancelRoutine");
  // Swaps in the new routine and returns the previous one in a single atomic step, so when two
  // threads both clear it, only one of them gets the non-NULL routine back.
  return (PDRIVER_CANCEL)__atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}
inline PMDL IoGetMdlAddress(PIRP Irp) { return Irp->MdlAddress; }

// Wide-character helpers of the kernel's run-time library, for WCHAR strings.
inline SIZE_T wcslen(const WCHAR* s) {
  // No bound is applied, so s has to be zero-terminated; u"abc" gives 3.
  SIZE_T n = 0;
  while (s[n] != 0) ++n;
  return n;
}
inline SIZE_T wcsnlen(const WCHAR* s, SIZE_T max) {
  // Counts at most max units, so a buffer of known size is read no further: u"abc" with max 2
  // gives 2.
  SIZE_T n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}
inline int wcscmp(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // char16_t promotes to int without sign extension, so the result is the difference between the
  // first units that differ: u"a" against u"b" gives -1, and u"ab" against u"a" gives the value of
  // 'b'.
  return (int)*a - (int)*b;
}
inline int wcsncmp(const WCHAR* a, const WCHAR* b, SIZE_T n) {
  for (; n > 0; --n, ++a, ++b) {
    // Stops at the first difference or at a terminator both strings share; n of 0 gives 0.
    if (*a != *b || *a == 0) return (int)*a - (int)*b;
  }
  return 0;
}
// The reentrant tokenizer: skips leading separators, gives no empty pieces.
inline WCHAR* wcstok_s(WCHAR* String, const WCHAR* Delimiters, WCHAR** Context) {
  auto isDelimiter = [Delimiters](WCHAR c) {
    for (const WCHAR* d = Delimiters; *d != 0; ++d) {
      if (*d == c) return true;
    }
    return false;
  };
  // When String is NULL, the scan continues from *Context, and if both are NULL the result is
  // NULL.
  WCHAR* s = String != NULL ? String : *Context;
  if (s == NULL) return NULL;
  while (*s != 0 && isDelimiter(*s)) ++s;
  if (*s == 0) {
    *Context = s;
    return NULL;
  }
  WCHAR* token = s;
  while (*s != 0 && !isDelimiter(*s)) ++s;
  // The delimiter after the token is overwritten with 0, and Context steps past it. With u" a,,b"
  // and delimiters u" ,", the first call returns "a" and leaves Context at the second comma, the
  // next call returns "b", and the third returns NULL.
  if (*s != 0) *s++ = 0;
  *Context = s;
  return token;
}
