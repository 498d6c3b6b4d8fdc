// The I/O manager seen from device I/O: cancellation (another thread, CancelIo,
// handle close), cleanup before close, exclusive opens, the buffers a request
// carries, and the Win32 meaning of results.
#include <cstring>
#include <thread>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;

constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Fixture for most tests here: a fresh driver with one device, \Device\Port0, which user-mode
// callers reach as \\.\Port0 through the DosDevices link. Each test sets m_port->dispatch to
// decide how the device answers each major function.
class Port : public KernelTest {
 protected:
  // The driver is loaded first because CreateDevice takes m_driver. The link does not depend on
  // the device existing, since NamesThatLeadNowhereAreNotFound links to a device that is never
  // created.
  void SetUp() override {
    m_driver = LoadTestDriver(u"PortTest");
    m_port = &CreateDevice(m_driver, u"\\Device\\Port0");
    Link(u"\\DosDevices\\Port0", u"\\Device\\Port0");
  }
  PDRIVER_OBJECT m_driver = nullptr;
  // Holds the address of the object that CreateDevice returns by reference. The fixture never
  // deletes it.
  TestDevice* m_port = nullptr;
};

// Reads are parked as cancellable and every other request completes at once. The read is then
// cancelled by a thread that did not issue it.
TEST_F(Port, APendedRequestCancelledFromAnotherThreadEndsAborted) {
  m_port->dispatch = [](TestDevice& self, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) return QueueCancellable(self, irp);
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto handle = Open(L"Port0");
  platform::Overlapped overlapped;
  char buffer[4];
  std::uint32_t bytes;
  ASSERT_EQ(Io().Read(handle, buffer, sizeof(buffer), &bytes, &overlapped), platform::ERROR_IO_PENDING);
  // The non-waiting form reports ERROR_IO_INCOMPLETE, which shows the read is really parked and
  // not merely slow to report.
  EXPECT_EQ(Io().GetOverlappedResult(handle, overlapped, bytes, false), platform::ERROR_IO_INCOMPLETE);
  PIRP irp;
  {
    KIRQL irql;
    // The queue is read under the cancel spin lock, so a cancel routine cannot take the front
    // entry off while it is being read.
    IoAcquireCancelSpinLock(&irql);
    irp = m_port->queued.front();
    IoReleaseCancelSpinLock(irql);
  }
  BOOLEAN result = FALSE;
  // IoCancelIrp returns TRUE here because the parked read has a cancel routine to call.
  std::thread canceller([&] { result = IoCancelIrp(irp); });
  canceller.join();
  EXPECT_TRUE(result);
  // Passing true waits for the end. The driver completes with STATUS_CANCELLED, which reaches the
  // caller as ERROR_OPERATION_ABORTED.
  EXPECT_EQ(Io().GetOverlappedResult(handle, overlapped, bytes, true), platform::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(m_port->cancelled, 1);
  // The cancel routine is entered holding the cancel spin lock, so it runs at DISPATCH_LEVEL
  // rather than at the caller's level.
  EXPECT_EQ(m_port->cancelIrql, DISPATCH_LEVEL);
  EXPECT_EQ(QueuedCount(*m_port), 0u);
}

TEST_F(Port, CancelIoCancelsOnlyTheRequestsOfTheCallingThread) {
  m_port->dispatch = [](TestDevice& self, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) return QueueCancellable(self, irp);
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto handle = Open(L"Port0");
  platform::Overlapped mine, theirs;
  char a[4], b[4];
  std::uint32_t bytes;
  ASSERT_EQ(Io().Read(handle, a, sizeof(a), &bytes, &mine), platform::ERROR_IO_PENDING);
  // The second read comes from another thread. The join makes sure it is queued before the first
  // CancelIo.
  std::thread other([&] {
    std::uint32_t n;
    EXPECT_EQ(Io().Read(handle, b, sizeof(b), &n, &theirs), platform::ERROR_IO_PENDING);
  });
  other.join();
  EXPECT_EQ(Io().CancelIo(handle), platform::ERROR_SUCCESS);
  EXPECT_EQ(Io().GetOverlappedResult(handle, mine, bytes, true), platform::ERROR_OPERATION_ABORTED);
  // The read issued by the other thread is still incomplete, so the first CancelIo ended only the
  // calling thread's read.
  EXPECT_EQ(Io().GetOverlappedResult(handle, theirs, bytes, false), platform::ERROR_IO_INCOMPLETE);
  // A call made from a further thread then ends the remaining read.
  std::thread otherCancels([&] { EXPECT_EQ(Io().CancelIo(handle), platform::ERROR_SUCCESS); });
  otherCancels.join();
  EXPECT_EQ(Io().GetOverlappedResult(handle, theirs, bytes, true), platform::ERROR_OPERATION_ABORTED);
}

TEST_F(Port, ClosingTheHandleCancelsItsPendingRequestsBeforeTheCleanup) {
  m_port->dispatch = [](TestDevice& self, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) return QueueCancellable(self, irp);
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto handle = Open(L"Port0");
  platform::Overlapped first, second;
  char a[4], b[4];
  std::uint32_t bytes;
  ASSERT_EQ(Io().Read(handle, a, sizeof(a), &bytes, &first), platform::ERROR_IO_PENDING);
  ASSERT_EQ(Io().Read(handle, b, sizeof(b), &bytes, &second), platform::ERROR_IO_PENDING);
  // Closing the last handle must end both parked reads before IRP_MJ_CLEANUP reaches the driver.
  EXPECT_EQ(Io().Close(handle), platform::ERROR_SUCCESS);
  EXPECT_EQ(first.Poll(bytes), platform::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(second.Poll(bytes), platform::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(m_port->cancelled, 2);
  // cleanupsBeforeCancel staying at 0 shows that no cleanup arrived while a read was still waiting
  // to be cancelled.
  EXPECT_EQ(m_port->cleanupsBeforeCancel, 0);
  // IRP_MJ_CLOSE follows straight after cleanup because the cancelled reads no longer hold the
  // file object.
  EXPECT_EQ(m_port->Majors(),
            (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_READ, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(Port, CleanupComesWithTheLastHandleAndCloseWithTheLastReference) {
  PendingSlot slot;
  m_port->dispatch = [&slot](TestDevice&, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ) return CompleteWith(irp, STATUS_SUCCESS);
    IoMarkIrpPending(irp);  // no cancel routine: cancelling only sets its flag
    slot.Put(irp);
    return STATUS_PENDING;
  };
  auto handle = Open(L"Port0");
  platform::Overlapped overlapped;
  char buffer[4];
  std::uint32_t bytes;
  ASSERT_EQ(Io().Read(handle, buffer, sizeof(buffer), &bytes, &overlapped), platform::ERROR_IO_PENDING);
  // Read returned pending only after the dispatch stored the IRP, so Take has one to hand back.
  PIRP read = slot.Take();
  EXPECT_EQ(Io().Close(handle), platform::ERROR_SUCCESS);
  // The outstanding read keeps the file object: cleanup has come, close has not.
  EXPECT_EQ(m_port->Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_CLEANUP}));
  // With no cancel routine set, the close can only flag the read; ending it is left to the driver.
  EXPECT_TRUE(read->Cancel);
  // This plays the driver that noticed the flag. The completion releases the file object's last
  // reference.
  CompleteWith(read, STATUS_CANCELLED);
  // The close is checked only after deferred work has run, because it may not reach the driver
  // from inside the completion itself.
  kernel::DrainDeferredWork();
  EXPECT_EQ(m_port->Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_READ, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
  EXPECT_EQ(overlapped.Poll(bytes), platform::ERROR_OPERATION_ABORTED);
}

TEST_F(Port, EachHandleHasItsOwnFileObjectForTheDriversContext) {
  m_port->dispatch = [](TestDevice&, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = location->FileObject;
    // The static counter persists across repeated runs of this test. Adding 100 still keeps each
    // value nonzero and distinct: the first create stores 101 and the second stores 102.
    static std::atomic<int> opens{0};
    if (location->MajorFunction == IRP_MJ_CREATE) file->FsContext = reinterpret_cast<PVOID>(++opens + 100);
    ULONG_PTR context = reinterpret_cast<ULONG_PTR>(file->FsContext);
    if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
      // For a METHOD_BUFFERED control, the system buffer is copied back to the caller's output.
      // Reporting sizeof(context) bytes returns exactly one ULONG_PTR into a or b.
      std::memcpy(irp->AssociatedIrp.SystemBuffer, &context, sizeof(context));
      return CompleteWith(irp, STATUS_SUCCESS, sizeof(context));
    }
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto first = Open(L"Port0");
  auto second = Open(L"Port0");
  ULONG_PTR a = 0, b = 0;
  std::uint32_t bytes;
  ASSERT_EQ(Io().DeviceIoControl(first, kBufferedCode, nullptr, 0, &a, sizeof(a), &bytes, nullptr),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(Io().DeviceIoControl(second, kBufferedCode, nullptr, 0, &b, sizeof(b), &bytes, nullptr),
            platform::ERROR_SUCCESS);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
}

TEST_F(KernelTest, AnExclusiveDeviceOpensOnceAtATime) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Exclusive");
  // The third argument makes Serial7 exclusive. Shared7 is made non-exclusive for contrast.
  CreateDevice(driver, u"\\Device\\Serial7", true);
  CreateDevice(driver, u"\\Device\\Shared7", false);
  Link(u"\\DosDevices\\COM7", u"\\Device\\Serial7");
  Link(u"\\DosDevices\\Shared7", u"\\Device\\Shared7");

  auto first = Open(L"COM7");
  platform::IDeviceIo::Handle second;
  // A second open is refused while the first handle is still open.
  EXPECT_EQ(Io().Open(L"\\\\.\\COM7", second), platform::ERROR_ACCESS_DENIED);
  // The kernel's own open of the port is refused the same way.
  UNICODE_STRING name = Ustr(u"\\??\\COM7");
  PFILE_OBJECT file;
  PDEVICE_OBJECT device;
  EXPECT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Io().Close(first), platform::ERROR_SUCCESS);
  // Closing the only handle frees the device for the next open.
  auto third = Open(L"COM7");
  EXPECT_EQ(Io().Close(third), platform::ERROR_SUCCESS);

  auto a = Open(L"Shared7");
  auto b = Open(L"Shared7");
  EXPECT_NE(a, b);
}

TEST_F(Port, IoGetDeviceObjectPointerSendsCleanupAtOnceAndCloseAtTheDereference) {
  // The filter goes on top of the port's stack, so requests sent by name enter at the filter.
  TestDevice& filter = AttachDevice(m_driver, *m_port);
  UNICODE_STRING name = Ustr(u"\\??\\Port0");
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device), STATUS_SUCCESS);
  // The returned device is the top of the stack, while the file object records the device the name
  // resolved to.
  EXPECT_EQ(device, filter.device);               // the top of the stack
  EXPECT_EQ(file->DeviceObject, m_port->device);  // the device the name named
  // IoGetDeviceObjectPointer sends cleanup before it returns. Close waits until the file object's
  // reference is dropped on the next line.
  EXPECT_EQ(m_port->Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP}));
  ObDereferenceObject(file);
  EXPECT_EQ(m_port->Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
  // The filter sees the same three requests because they pass through it on their way down.
  EXPECT_EQ(filter.Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(Port, AFailedCreateGetsNoCleanupAndNoClose) {
  // Every request fails, including the create.
  m_port->dispatch = [](TestDevice&, PIRP irp) { return CompleteWith(irp, STATUS_ACCESS_DENIED); };
  platform::IDeviceIo::Handle handle;
  EXPECT_EQ(Io().Open(L"\\\\.\\Port0", handle), platform::ERROR_ACCESS_DENIED);
  // A failed open leaves the handle set to kInvalidHandle.
  EXPECT_EQ(handle, platform::IDeviceIo::kInvalidHandle);
  // Deferred work is drained first, so a late cleanup or close could not slip past the check.
  kernel::DrainDeferredWork();
  EXPECT_EQ(m_port->Majors(), std::vector<UCHAR>{IRP_MJ_CREATE});
}

// One buffered control case: the input and output lengths the caller passes, and the count the
// driver reports.
struct BufferCase {
  const char* name;
  ULONG input;
  ULONG output;
  ULONG written;  // bytes the driver reports as output
};

class BufferedControl : public Port, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferedControl, OneSystemBufferOfTheLargerLengthCarriesInputInAndOutputOut) {
  const BufferCase& c = GetParam();
  std::vector<unsigned char> seen;
  // The non-null starting value lets the "None" case prove the dispatch actually saw nullptr,
  // rather than never running.
  PVOID systemBuffer = reinterpret_cast<PVOID>(1);
  m_port->dispatch = [&](TestDevice&, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != IRP_MJ_DEVICE_CONTROL) return CompleteWith(irp, STATUS_SUCCESS);
    EXPECT_EQ(location->Parameters.DeviceIoControl.InputBufferLength, c.input);
    EXPECT_EQ(location->Parameters.DeviceIoControl.OutputBufferLength, c.output);
    EXPECT_EQ(location->Parameters.DeviceIoControl.IoControlCode, kBufferedCode);
    systemBuffer = irp->AssociatedIrp.SystemBuffer;
    // The system buffer is max(input, output) bytes long. For OutputLarger, max(4, 16) = 16 bytes
    // are captured into seen.
    ULONG size = std::max(c.input, c.output);
    if (systemBuffer != nullptr) {
      auto* bytes = static_cast<unsigned char*>(systemBuffer);
      seen.assign(bytes, bytes + size);
      // The first c.written bytes are filled with 0x5A so the copy back to the caller can be
      // recognised.
      std::memset(bytes, 0x5A, c.written);
    }
    return CompleteWith(irp, STATUS_SUCCESS, c.written);
  };
  auto handle = Open(L"Port0");
  std::vector<unsigned char> input(c.input);
  for (ULONG i = 0; i < c.input; ++i) input[i] = static_cast<unsigned char>(i + 1);
  // Four extra 0x11 bytes past c.output catch any copy back beyond the length the driver was
  // given.
  std::vector<unsigned char> output(c.output + 4, 0x11);
  // Starting bytes at 99 exposes a call that leaves the count unwritten.
  std::uint32_t bytes = 99;
  ASSERT_EQ(Io().DeviceIoControl(handle, kBufferedCode, c.input ? input.data() : nullptr, c.input,
                                 c.output ? output.data() : nullptr, c.output, &bytes, nullptr),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, c.written);
  // With both lengths zero, no system buffer is supplied at all.
  if (c.input == 0 && c.output == 0) {
    EXPECT_EQ(systemBuffer, nullptr);
    return;
  }
  ASSERT_EQ(seen.size(), std::max(c.input, c.output));
  for (ULONG i = 0; i < seen.size(); ++i) {
    // Bytes past the input hold kernel::kSystemBufferPoison rather than zeros or stale data. For
    // OutputLarger, bytes 0–3 read 1–4 and bytes 4–15 are the poison value.
    EXPECT_EQ(seen[i], i < c.input ? input[i] : kernel::kSystemBufferPoison) << "byte " << i;
  }
  for (ULONG i = 0; i < output.size(); ++i) {
    // Only the reported bytes are copied back. For InputLarger (16, 4, 4), output[0..3] become
    // 0x5A and output[4..7] keep 0x11.
    EXPECT_EQ(output[i], i < c.written ? 0x5A : 0x11) << "output byte " << i;
  }
}

// The lambda turns each case's name into the test-name suffix. The cases with written = 0
// (InputOnly, Equal, None) check that nothing is copied back.
INSTANTIATE_TEST_SUITE_P(Port, BufferedControl,
                         ::testing::Values(BufferCase{"OutputLarger", 4, 16, 9}, BufferCase{"InputLarger", 16, 4, 4},
                                           BufferCase{"OutputOnly", 0, 8, 8}, BufferCase{"InputOnly", 8, 0, 0},
                                           BufferCase{"Equal", 6, 6, 0}, BufferCase{"None", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Port, BufferedReadsAndWritesCopyThroughTheSystemBuffer) {
  std::vector<unsigned char> written;
  m_port->dispatch = [&](TestDevice&, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
    if (location->MajorFunction == IRP_MJ_WRITE) {
      written.assign(buffer, buffer + location->Parameters.Write.Length);
      // The driver accepts only 2 of the 5 bytes, and that count reaches the caller unchanged.
      return CompleteWith(irp, STATUS_SUCCESS, 2);
    }
    if (location->MajorFunction == IRP_MJ_READ) {
      EXPECT_EQ(location->Parameters.Read.Length, 6u);
      // The caller's 'x' bytes are not copied in for a read; the driver finds only poison.
      for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], kernel::kSystemBufferPoison);
      std::memcpy(buffer, "abc", 3);  // NOLINT(bugprone-not-null-terminated-result): bytes, not a string
      return CompleteWith(irp, STATUS_SUCCESS, 3);
    }
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto handle = Open(L"Port0");
  std::uint32_t bytes;
  ASSERT_EQ(Io().Write(handle, "hello", 5, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(std::string(written.begin(), written.end()), "hello");
  char in[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  ASSERT_EQ(Io().Read(handle, in, sizeof(in), &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  // Only the 3 reported bytes return, so the tail keeps its 'x's.
  EXPECT_EQ(std::string(in, 6), "abcxxx");
}

TEST_F(KernelTest, DirectAndNeitherDevicesSeeTheCallersBuffers) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Unbuffered");
  // DO_DIRECT_IO makes a write carry an MDL and no system buffer. A flags value of 0 makes the
  // Neither device receive the caller's raw pointer in UserBuffer.
  TestDevice& direct = CreateDevice(driver, u"\\Device\\Direct0", false, DO_DIRECT_IO);
  TestDevice& neither = CreateDevice(driver, u"\\Device\\Neither0", false, 0);
  Link(u"\\DosDevices\\Direct0", u"\\Device\\Direct0");
  Link(u"\\DosDevices\\Neither0", u"\\Device\\Neither0");
  char buffer[5] = "wxyz";
  PVOID seenDirect = nullptr, seenNeither = nullptr;
  direct.dispatch = [&](TestDevice&, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE) {
      EXPECT_EQ(irp->AssociatedIrp.SystemBuffer, nullptr);
      // The MDL's system mapping is compared with the caller's own address at the end of the test.
      seenDirect = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
      return CompleteWith(irp, STATUS_SUCCESS, 4);
    }
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  neither.dispatch = [&](TestDevice&, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE) seenNeither = irp->UserBuffer;
    return CompleteWith(irp, STATUS_SUCCESS, 4);
  };
  std::uint32_t bytes;
  auto d = Open(L"Direct0");
  auto n = Open(L"Neither0");
  EXPECT_EQ(Io().Write(d, buffer, 4, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(Io().Write(n, buffer, 4, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(seenDirect, buffer);
  EXPECT_EQ(seenNeither, buffer);
}

TEST_F(Port, AWarningEndsTheRequestWithItsErrorAndItsData) {
  m_port->dispatch = [](TestDevice&, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
      return CompleteWith(irp, STATUS_SUCCESS);
    }
    // A warning status still carries data. Here 2 bytes are written and reported with
    // STATUS_BUFFER_OVERFLOW.
    std::memcpy(irp->AssociatedIrp.SystemBuffer, "ab", 2);
    return CompleteWith(irp, STATUS_BUFFER_OVERFLOW, 2);
  };
  auto handle = Open(L"Port0");
  char out[2] = {};
  std::uint32_t bytes = 0;
  // The caller gets ERROR_MORE_DATA, yet the bytes and the count are still delivered.
  EXPECT_EQ(Io().DeviceIoControl(handle, kBufferedCode, nullptr, 0, out, 2, &bytes, nullptr),
            platform::ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(std::string(out, 2), "ab");
}

TEST_F(Port, NamesThatLeadNowhereAreNotFound) {
  // The link exists but its target device does not.
  Link(u"\\DosDevices\\Dangling", u"\\Device\\Nothing");
  platform::IDeviceIo::Handle handle;
  EXPECT_EQ(Io().Open(L"\\\\.\\Missing", handle), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Io().Open(L"\\\\.\\Dangling", handle), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Io().Open(L"Port0", handle), platform::ERROR_FILE_NOT_FOUND);
  // A trailing backslash after the device name is rejected as an invalid name rather than reported
  // as not found.
  EXPECT_EQ(Io().Open(L"\\\\.\\Port0\\", handle), platform::ERROR_INVALID_NAME);
  // 12345 is never returned by Open, so Close and Read both reject it.
  EXPECT_EQ(Io().Close(12345), platform::ERROR_INVALID_HANDLE);
  std::uint32_t bytes;
  EXPECT_EQ(Io().Read(12345, nullptr, 0, &bytes, nullptr), platform::ERROR_INVALID_HANDLE);
}

struct ErrorCase {
  NTSTATUS status;
  std::uint32_t error;
};

TEST(Win32Errors, StatusesBecomeTheirWin32Errors) {
  // STATUS_TIMEOUT counts as success, and both name-not-found and STATUS_NO_SUCH_DEVICE become
  // ERROR_FILE_NOT_FOUND. The final, unlisted status falls back to ERROR_MR_MID_NOT_FOUND.
  const ErrorCase cases[] = {
      {STATUS_SUCCESS, platform::ERROR_SUCCESS},
      {STATUS_TIMEOUT, platform::ERROR_SUCCESS},
      {STATUS_PENDING, platform::ERROR_IO_PENDING},
      {STATUS_CANCELLED, platform::ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_PARAMETER, platform::ERROR_INVALID_PARAMETER},
      {STATUS_ACCESS_DENIED, platform::ERROR_ACCESS_DENIED},
      {STATUS_OBJECT_NAME_NOT_FOUND, platform::ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_PATH_NOT_FOUND, platform::ERROR_PATH_NOT_FOUND},
      {STATUS_NOT_SUPPORTED, platform::ERROR_NOT_SUPPORTED},
      {STATUS_INVALID_DEVICE_REQUEST, platform::ERROR_INVALID_FUNCTION},
      {STATUS_UNSUCCESSFUL, platform::ERROR_GEN_FAILURE},
      {STATUS_BUFFER_TOO_SMALL, platform::ERROR_INSUFFICIENT_BUFFER},
      {STATUS_BUFFER_OVERFLOW, platform::ERROR_MORE_DATA},
      {STATUS_NO_SUCH_DEVICE, platform::ERROR_FILE_NOT_FOUND},
      {STATUS_INSUFFICIENT_RESOURCES, platform::ERROR_NO_SYSTEM_RESOURCES},
      {KV_STATUS(0xC0DE0001), platform::ERROR_MR_MID_NOT_FOUND},
  };
  // std::hex prints the failing status in hexadecimal so the case can be identified.
  for (const auto& c : cases) EXPECT_EQ(kernel::Win32ErrorFromStatus(c.status), c.error) << std::hex << c.status;
}

}  // namespace
