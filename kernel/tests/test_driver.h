// Small test drivers for the kernel's tests: one driver whose every device has
// its own behaviour, set by the test as a function; a completion routine that
// calls a test function; and a fixture with a fresh machine per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/verifier.h"
#include "kernel/wdm.h"

namespace kvtest {

struct TestDevice;
using DispatchFunction = std::function<NTSTATUS(TestDevice&, PIRP)>;

// One device of a test driver. Its extension is one word holding this object.
struct TestDevice {
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT lower = nullptr;  // the device the attachment returned
  DispatchFunction dispatch;       // none: pass down, or complete with success at the bottom
  int only = -1;                   // when set, `dispatch` handles only this major function
  std::mutex lock;
  std::vector<UCHAR> majors;  // major functions seen, in order
  // Requests queued with a cancel routine (guarded by the cancel spin lock).
  std::vector<PIRP> queued;
  std::atomic<int> cancelled{0};
  std::atomic<int> cancelIrql{-1};
  std::atomic<int> cleanupsBeforeCancel{-1};  // cleanups seen when the first cancel ran

  std::vector<UCHAR> Majors() {
    std::lock_guard guard(lock);
    return majors;
  }
};

inline TestDevice* TestDeviceOf(PDEVICE_OBJECT device) { return *static_cast<TestDevice**>(device->DeviceExtension); }

// Passes a request down unchanged; the caller's stack location becomes the next one's.
inline NTSTATUS PassDown(TestDevice& self, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(self.lower, irp);
}

inline NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

inline NTSTATUS TestDispatch(PDEVICE_OBJECT device, PIRP irp) {
  TestDevice* self = TestDeviceOf(device);
  {
    std::lock_guard guard(self->lock);
    self->majors.push_back(IoGetCurrentIrpStackLocation(irp)->MajorFunction);
  }
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (self->dispatch && (self->only < 0 || self->only == major)) return self->dispatch(*self, irp);
  if (self->lower != nullptr) return PassDown(*self, irp);
  return CompleteWith(irp, STATUS_SUCCESS);
}

// A cancel routine that takes the request off its device's queue and completes
// it as cancelled; called with the cancel spin lock held.
inline VOID CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  TestDevice* self = TestDeviceOf(device);
  auto& q = self->queued;
  q.erase(std::remove(q.begin(), q.end(), irp), q.end());
  self->cancelIrql = KeGetCurrentIrql();
  if (self->cleanupsBeforeCancel < 0) {
    std::lock_guard guard(self->lock);
    self->cleanupsBeforeCancel = static_cast<int>(std::count(self->majors.begin(), self->majors.end(), IRP_MJ_CLEANUP));
  }
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ++self->cancelled;
  CompleteWith(irp, STATUS_CANCELLED);
}

// Pends a request on the device's queue, cancellable.
inline NTSTATUS QueueCancellable(TestDevice& self, PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelQueued);
  self.queued.push_back(irp);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

inline std::size_t QueuedCount(TestDevice& self) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  std::size_t n = self.queued.size();
  IoReleaseCancelSpinLock(irql);
  return n;
}

inline void TestDriverUnload(PDRIVER_OBJECT) {}

inline NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (auto& entry : driver->MajorFunction) entry = TestDispatch;
  driver->DriverUnload = TestDriverUnload;
  return STATUS_SUCCESS;
}

// A completion routine that runs a test function; its context is a Completion.
struct Completion {
  std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> function;
  static NTSTATUS Routine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    return static_cast<Completion*>(context)->function(device, irp);
  }
};

// A pool tag from its four characters, first character first in memory.
constexpr ULONG Tag(const char (&text)[5]) {
  return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 | ULONG(UCHAR(text[3])) << 24;
}

inline UNICODE_STRING Ustr(const char16_t* text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

class KernelTest : public ::testing::Test {
 protected:
  ~KernelTest() override {
    // Handles close, and deferred closes run, while the test devices still exist.
    m_io.reset();
    kernel::DrainDeferredWork();
  }

  PDRIVER_OBJECT LoadTestDriver(const char16_t* name) {
    NTSTATUS status;
    PDRIVER_OBJECT driver = kernel::LoadDriver(name, TestDriverEntry, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    return driver;
  }

  // A device of `driver`; named when `name` is given, with a one-word extension.
  TestDevice& CreateDevice(PDRIVER_OBJECT driver, const char16_t* name = nullptr, bool exclusive = false,
                           ULONG flags = DO_BUFFERED_IO) {
    auto owned = std::make_unique<TestDevice>();
    TestDevice& device = *owned;
    UNICODE_STRING text;
    if (name != nullptr) RtlInitUnicodeString(&text, name);
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(TestDevice*), name != nullptr ? &text : nullptr, FILE_DEVICE_UNKNOWN,
                       FILE_DEVICE_SECURE_OPEN, exclusive ? TRUE : FALSE, &device.device);
    EXPECT_EQ(status, STATUS_SUCCESS);
    *static_cast<TestDevice**>(device.device->DeviceExtension) = &device;
    device.device->Flags |= flags;
    device.device->Flags &= ~DO_DEVICE_INITIALIZING;
    m_devices.push_back(std::move(owned));
    return device;
  }

  // An unnamed device of `driver` attached on top of the stack that holds `below`.
  TestDevice& AttachDevice(PDRIVER_OBJECT driver, TestDevice& below) {
    TestDevice& device = CreateDevice(driver, nullptr, false, 0);
    device.lower = IoAttachDeviceToDeviceStack(device.device, below.device);
    EXPECT_NE(device.lower, nullptr);
    device.device->Flags |= device.lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
    return device;
  }

  // Opens a named device through device I/O; the name is the \?? link name.
  platform::IDeviceIo::Handle Open(const std::wstring& name) {
    platform::IDeviceIo::Handle handle;
    EXPECT_EQ(Io().Open(L"\\\\.\\" + name, handle), platform::ERROR_SUCCESS);
    return handle;
  }

  void Link(const char16_t* link, const char16_t* target) {
    UNICODE_STRING l = Ustr(link), t = Ustr(target);
    ASSERT_EQ(IoCreateSymbolicLink(&l, &t), STATUS_SUCCESS);
  }

  kernel::InProcessDeviceIo& Io() {
    if (!m_io) m_io = std::make_unique<kernel::InProcessDeviceIo>();
    return *m_io;
  }

  kernel::Machine m_machine;
  std::vector<std::unique_ptr<TestDevice>> m_devices;
  std::unique_ptr<kernel::InProcessDeviceIo> m_io;
};

// A three-device stack of one test driver: a named bottom device "\Device\Stack0"
// reachable as "\\.\Stack0", and two filters above it.
class StackTest : public KernelTest {
 protected:
  void SetUp() override {
    m_driver = LoadTestDriver(u"StackTest");
    m_bottom = &CreateDevice(m_driver, u"\\Device\\Stack0");
    m_middle = &AttachDevice(m_driver, *m_bottom);
    m_top = &AttachDevice(m_driver, *m_middle);
    Link(u"\\DosDevices\\Stack0", u"\\Device\\Stack0");
  }

  PDRIVER_OBJECT m_driver = nullptr;
  TestDevice* m_bottom = nullptr;
  TestDevice* m_middle = nullptr;
  TestDevice* m_top = nullptr;
};

// Where a test driver keeps a request it pends, for the test to finish.
struct PendingSlot {
  std::mutex lock;
  std::condition_variable cv;
  PIRP irp = nullptr;

  void Put(PIRP request) {
    {
      std::lock_guard guard(lock);
      irp = request;
    }
    cv.notify_all();
  }
  PIRP Take() {
    std::unique_lock guard(lock);
    cv.wait(guard, [this] { return irp != nullptr; });
    PIRP request = irp;
    irp = nullptr;
    return request;
  }
};

}  // namespace kvtest
