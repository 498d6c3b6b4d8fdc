#include "host/arrival_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace host {

namespace {

// For tests only: with KESTROVA_TEST_PULL_TOLD naming a fifo, the gate writes a
// byte to it whenever it took something from the line, then waits a while
// before it hands that to the port, as a pull cut short by the scheduler
// would, so that a test can act in between.
void TellPullForTest() {
  static const char* const fifo = std::getenv("KESTROVA_TEST_PULL_TOLD");
  if (fifo == nullptr) return;
  const int told = ::open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (told < 0) return;
  const char one = 1;
  (void)!::write(told, &one, 1);
  ::close(told);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

ArrivalGate::ArrivalGate(std::unique_ptr<serial::Backend> line) : m_line(std::move(line)) {}

ArrivalGate::~ArrivalGate() { m_line->SetEvents(nullptr); }

// The line calls back into the gate, which passes each event on to the driver.
// The line's own SetEvents(nullptr) waits for calls in flight, so the driver is
// forgotten only after the line has stopped calling.
void ArrivalGate::SetEvents(serial::BackendEvents* events) {
  if (events != nullptr) {
    {
      std::lock_guard guard(m_lock);
      m_driver = events;
    }
    m_line->SetEvents(this);
    return;
  }
  m_line->SetEvents(nullptr);
  std::lock_guard guard(m_lock);
  m_driver = nullptr;
}

void ArrivalGate::Hold(bool held) {
  {
    std::lock_guard guard(m_lock);
    m_held = held;
  }
  AnnounceOwed();
}

void ArrivalGate::Watch(std::function<bool()> programThere) {
  {
    std::lock_guard guard(m_lock);
    m_programThere = std::move(programThere);
  }
  AnnounceOwed();
}

// The question is asked under the gate's lock, so that once Watch returns, the
// one it replaced is asked no more.
bool ArrivalGate::HeldLocked() const { return m_held || (m_programThere && m_programThere()); }

void ArrivalGate::AnnounceOwed() {
  serial::BackendEvents* announce = nullptr;
  {
    std::lock_guard guard(m_lock);
    if (m_receiveOwed && !HeldLocked()) {
      m_receiveOwed = false;
      announce = m_driver;
    }
  }
  if (announce != nullptr) announce->OnReceiveReady();
}

std::size_t ArrivalGate::Receive(std::uint8_t* buffer, std::size_t capacity) {
  {
    std::lock_guard guard(m_lock);
    if (HeldLocked()) {
      m_receiveOwed = true;
      return 0;
    }
  }
  const std::size_t got = m_line->Receive(buffer, capacity);
  if (got > 0) TellPullForTest();
  return got;
}

std::size_t ArrivalGate::ReceiveAvailable() {
  {
    std::lock_guard guard(m_lock);
    if (HeldLocked()) return 0;
  }
  return m_line->ReceiveAvailable();
}

// The open that the held program's front makes purges the port, and so does
// the purge that passes on a program's earlier flush: what came since the
// program's own open or flush is the program's, so the purge leaves it.
void ArrivalGate::PurgeReceive() {
  {
    std::lock_guard guard(m_lock);
    if (HeldLocked()) return;
  }
  m_line->PurgeReceive();
}

serial::BackendEvents* ArrivalGate::Driver() {
  std::lock_guard guard(m_lock);
  return m_driver;
}

void ArrivalGate::OnReceiveReady() {
  serial::BackendEvents* driver = nullptr;
  {
    std::lock_guard guard(m_lock);
    if (HeldLocked()) {
      m_receiveOwed = true;
      return;
    }
    driver = m_driver;
  }
  if (driver != nullptr) driver->OnReceiveReady();
}

void ArrivalGate::OnTransmitReady() {
  if (serial::BackendEvents* driver = Driver()) driver->OnTransmitReady();
}
void ArrivalGate::OnTransmitDone(std::size_t taken) {
  if (serial::BackendEvents* driver = Driver()) driver->OnTransmitDone(taken);
}
void ArrivalGate::OnModemChange() {
  if (serial::BackendEvents* driver = Driver()) driver->OnModemChange();
}
void ArrivalGate::OnLineEvent(std::uint32_t events) {
  if (serial::BackendEvents* driver = Driver()) driver->OnLineEvent(events);
}

}  // namespace host
