// Requests the port host issues in a client's name: the cancel of one issuer's
// requests leaves every other request alone, and a call that waits returns the
// request's own end whether the driver completes it at once or later.
#include <cstring>
#include <map>
#include <thread>

#include "kernel/tests/test_driver.h"
#include "kernel/user_requests.h"

namespace {

using namespace kvtest;

constexpr ULONG kBufferedCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

class UserRequests : public KernelTest {
 protected:
  void SetUp() override {
    m_driver = LoadTestDriver(u"UserRequestTest");
    m_port = &CreateDevice(m_driver, u"\\Device\\UserPort0");
    Link(u"\\DosDevices\\UserPort0", u"\\Device\\UserPort0");
    m_process = kernel::CreateProcess(u"/usr/bin/user-request-test");
    ASSERT_EQ(kernel::OpenUserFile(m_process, u"\\??\\UserPort0", &m_file), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (m_file != nullptr) kernel::CloseUserFile(m_process, m_file);
    kernel::DrainDeferredWork();
    ObfDereferenceObject(m_process);
  }
  // Reads pend, cancellable; everything else succeeds at once.
  void PendReads() {
    m_port->dispatch = [](TestDevice& self, PIRP irp) {
      if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) return QueueCancellable(self, irp);
      return CompleteWith(irp, STATUS_SUCCESS);
    };
  }
  // Completes the oldest queued request with `status`, as the device would.
  void CompleteOldest(NTSTATUS status, ULONG_PTR information) {
    PIRP irp = nullptr;
    {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      if (!m_port->queued.empty()) {
        irp = m_port->queued.front();
        m_port->queued.erase(m_port->queued.begin());
        IoSetCancelRoutine(irp, nullptr);
      }
      IoReleaseCancelSpinLock(irql);
    }
    ASSERT_NE(irp, nullptr);
    if (information != 0) std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, information);
    CompleteWith(irp, status, information);
  }

  PDRIVER_OBJECT m_driver = nullptr;
  TestDevice* m_port = nullptr;
  PEPROCESS m_process = nullptr;
  PFILE_OBJECT m_file = nullptr;
};

// The ends told so far, by the name each request was given.
struct Ends {
  std::mutex lock;
  std::map<int, NTSTATUS> told;
  std::function<void(NTSTATUS, ULONG_PTR)> For(int name) {
    return [this, name](NTSTATUS status, ULONG_PTR) {
      std::lock_guard guard(lock);
      EXPECT_EQ(told.count(name), 0u) << "request " << name << " ended twice";
      told[name] = status;
    };
  }
  std::map<int, NTSTATUS> Told() {
    std::lock_guard guard(lock);
    return told;
  }
};

TEST_F(UserRequests, ACancelEndsOnlyTheRequestsOfTheIssuerItNames) {
  PendReads();
  struct Case {
    std::uint64_t issuer;  // the request's issuer; 0 is nobody's
    bool cancelledByFirst;
  };
  // The first cancel names issuer 7; a request of issuer 0 is never picked by issuer.
  const Case cases[] = {{7, true}, {9, false}, {0, false}, {7, true}, {70, false}};
  constexpr std::uint64_t kNamed = 7;
  Ends ends;
  std::vector<std::vector<std::uint8_t>> buffers(std::size(cases), std::vector<std::uint8_t>(8));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    kernel::UserRequest read;
    read.major = IRP_MJ_READ;
    read.output = buffers[i].data();
    read.outputLength = 8;
    read.issuer = cases[i].issuer;
    ASSERT_EQ(kernel::IssueUserRequest(m_process, m_file, read, ends.For(static_cast<int>(i))), STATUS_PENDING);
  }
  kernel::CancelUserRequests(m_file, kNamed);
  std::map<int, NTSTATUS> told = ends.Told();
  std::size_t left = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].cancelledByFirst) {
      ASSERT_EQ(told.count(static_cast<int>(i)), 1u) << "request " << i;
      EXPECT_EQ(told[static_cast<int>(i)], STATUS_CANCELLED) << "request " << i;
    } else {
      EXPECT_EQ(told.count(static_cast<int>(i)), 0u) << "request " << i;
      ++left;
    }
  }
  EXPECT_EQ(QueuedCount(*m_port), left);
  // An issuer whose requests all ended is named again: nothing else is touched.
  kernel::CancelUserRequests(m_file, kNamed);
  EXPECT_EQ(QueuedCount(*m_port), left);
  // The requests left end as the device completes them, each told once.
  for (std::size_t i = 0; i < left; ++i) CompleteOldest(STATUS_SUCCESS, 4);
  told = ends.Told();
  EXPECT_EQ(told.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].cancelledByFirst) {
      EXPECT_EQ(told[static_cast<int>(i)], STATUS_SUCCESS) << "request " << i;
    }
  }
}

TEST_F(UserRequests, ACallReturnsItsRequestsStatusAndInformation) {
  struct Case {
    const char* name;
    bool pends;  // the device answers later, from another thread
    std::uint64_t issuer;
    NTSTATUS status;
    ULONG_PTR information;
  };
  const Case cases[] = {
      {"at once", false, 0, STATUS_SUCCESS, 6},
      {"at once, with an issuer", false, 5, STATUS_SUCCESS, 3},
      {"at once, failed", false, 0, STATUS_INVALID_PARAMETER, 0},
      {"later", true, 0, STATUS_SUCCESS, 8},
      {"later, with an issuer", true, 5, STATUS_SUCCESS, 2},
      {"later, failed", true, 5, STATUS_DEVICE_REMOVED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_port->dispatch = [&c](TestDevice& self, PIRP irp) {
      if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
        return CompleteWith(irp, STATUS_SUCCESS);
      }
      if (c.pends) return QueueCancellable(self, irp);
      if (c.information != 0) std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, c.information);
      return CompleteWith(irp, c.status, c.information);
    };
    std::uint8_t input[4] = {1, 2, 3, 4};
    std::uint8_t output[8];
    std::memset(output, 0, sizeof output);
    kernel::UserRequest call;
    call.major = IRP_MJ_DEVICE_CONTROL;
    call.ioControlCode = kBufferedCode;
    call.input = input;
    call.inputLength = sizeof input;
    call.output = output;
    call.outputLength = sizeof output;
    call.issuer = c.issuer;
    int pendingCalls = 0;
    std::thread device;
    ULONG_PTR information = 12345;
    NTSTATUS status = kernel::CallUserRequest(m_process, m_file, call, &information, [&] {
      ++pendingCalls;
      device = std::thread([&] { CompleteOldest(c.status, c.information); });
    });
    if (device.joinable()) device.join();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(information, c.information);
    EXPECT_EQ(pendingCalls, c.pends ? 1 : 0);
    for (std::size_t i = 0; i < sizeof output; ++i) {
      bool written = !NT_ERROR(c.status) && i < c.information;
      EXPECT_EQ(output[i], written ? 0x5A : 0) << "byte " << i;
    }
  }
  m_port->dispatch = nullptr;  // the cleanup and close to come do not see the cases
}

TEST_F(UserRequests, ACallWaitingOnAPendingRequestEndsWhenItsIssuerIsCancelled) {
  PendReads();
  std::uint8_t buffer[4];
  kernel::UserRequest read;
  read.major = IRP_MJ_READ;
  read.output = buffer;
  read.outputLength = sizeof buffer;
  read.issuer = 11;
  std::thread canceller;
  NTSTATUS status = kernel::CallUserRequest(m_process, m_file, read, nullptr, [&] {
    canceller = std::thread([&] { kernel::CancelUserRequests(m_file, 11); });
  });
  canceller.join();
  EXPECT_EQ(status, STATUS_CANCELLED);
  EXPECT_EQ(m_port->cancelled, 1);
  EXPECT_EQ(QueuedCount(*m_port), 0u);
}

}  // namespace
