// A port for the send terminal's plain classes: it keeps the line settings a
// driver would, records every request and every byte written, and can be told
// to fail a request, to refuse a value or to take only part of a write.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "ui/send_port.h"

class FakeSendPort : public ISendPort {
 public:
  bool IsOpen() const override {
    std::lock_guard lock(m_lock);
    return open;
  }
  bool Open(const std::wstring& name, std::uint32_t& error) override {
    std::lock_guard lock(m_lock);
    requests.push_back("Open " + std::string(name.begin(), name.end()));
    error = openError;
    if (openError != platform::ERROR_SUCCESS) return false;
    open = true;
    return true;
  }
  bool Close() override {
    std::lock_guard lock(m_lock);
    requests.push_back("Close");
    const bool was = open;
    open = false;
    m_changed.notify_all();
    return was;
  }
  int Write(const void* data, std::uint32_t length, std::uint32_t& error) override {
    std::unique_lock lock(m_lock);
    ++writes;
    m_changed.notify_all();
    error = platform::ERROR_INVALID_HANDLE;
    if (!open) return 0;
    // A held port takes nothing until it is let go or closed.
    m_changed.wait(lock, [this] { return !hold || !open; });
    if (!open) return 0;
    error = writeError;
    if (writeError != platform::ERROR_SUCCESS) return 0;
    std::uint32_t take = std::min(length, writeLimit);
    if (writeBudget >= 0) take = std::min<std::uint32_t>(take, static_cast<std::uint32_t>(writeBudget));
    if (writeBudget >= 0) writeBudget -= static_cast<int>(take);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    written.insert(written.end(), bytes, bytes + take);
    m_changed.notify_all();
    return static_cast<int>(take);
  }
  bool SetTimeouts(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e) override {
    std::lock_guard lock(m_lock);
    requests.push_back("SetTimeouts " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
                       std::to_string(d) + "," + std::to_string(e));
    return open && !failSetTimeouts;
  }
  bool SetBaudRate(std::uint32_t rate) override {
    std::lock_guard lock(m_lock);
    requests.push_back("SetBaudRate " + std::to_string(rate));
    if (!open || failSet) return false;
    baud = rate;
    return true;
  }
  std::uint32_t GetBaudRate() override {
    std::lock_guard lock(m_lock);
    requests.push_back("GetBaudRate");
    return open && !failGet ? baud : 0;
  }
  bool SetLineControl(std::uint8_t stop, std::uint8_t par, std::uint8_t word) override {
    std::lock_guard lock(m_lock);
    requests.push_back("SetLineControl " + std::to_string(stop) + "," + std::to_string(par) + "," +
                       std::to_string(word));
    if (!open || failSet) return false;
    // A driver that has no one and a half stop bits keeps two.
    stopBits = stop == 1 && noOneAndAHalf ? 2 : stop;
    if (par != refusedParity) parity = par;
    wordLength = word;
    return true;
  }
  bool GetLineControl(std::uint8_t& stop, std::uint8_t& par, std::uint8_t& word) override {
    std::lock_guard lock(m_lock);
    requests.push_back("GetLineControl");
    if (!open || failGet) return false;
    stop = stopBits;
    par = parity;
    word = wordLength;
    return true;
  }
  bool SetHandflow(std::uint32_t chs, std::uint32_t fr, std::int32_t xon, std::int32_t xoff) override {
    std::lock_guard lock(m_lock);
    requests.push_back("SetHandflow " + std::to_string(chs) + "," + std::to_string(fr) + "," + std::to_string(xon) +
                       "," + std::to_string(xoff));
    if (!open || failSet) return false;
    // The driver keeps bits of its own beside what it was given.
    handShake = chs | extraHandShake;
    flowReplace = fr;
    xonLimit = xon;
    xoffLimit = xoff;
    return true;
  }
  bool GetHandflow(std::uint32_t& chs, std::uint32_t& fr, std::int32_t& xon, std::int32_t& xoff) override {
    std::lock_guard lock(m_lock);
    requests.push_back("GetHandflow");
    if (!open || failGet || failGetHandflow) return false;
    chs = handShake;
    fr = flowReplace;
    xon = xonLimit;
    xoff = xoffLimit;
    return true;
  }

  void Release() {
    std::lock_guard lock(m_lock);
    hold = false;
    m_changed.notify_all();
  }
  // Waits up to 20 s until `done` holds (read under the lock).
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  std::vector<std::uint8_t> Written() {
    std::lock_guard lock(m_lock);
    return written;
  }
  // The requests that begin with `prefix`.
  std::vector<std::string> Requests(const std::string& prefix) {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const std::string& r : requests)
      if (r.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool open = false;
  std::uint32_t openError = platform::ERROR_SUCCESS;
  bool failGet = false;
  bool failGetHandflow = false;
  bool failSet = false;
  bool failSetTimeouts = false;
  bool noOneAndAHalf = false;
  int refusedParity = -1;
  std::uint32_t extraHandShake = 0;
  bool hold = false;
  std::uint32_t writeLimit = 0xFFFFFFFF;
  int writeBudget = -1;  // bytes the port still takes in all; -1 no bound
  std::uint32_t writeError = platform::ERROR_SUCCESS;  // every write fails with it (a device gone)
  int writes = 0;
  std::uint32_t baud = 1200;
  std::uint8_t stopBits = 0;
  std::uint8_t parity = 0;
  std::uint8_t wordLength = 7;
  std::uint32_t handShake = 0;
  std::uint32_t flowReplace = 0;
  std::int32_t xonLimit = 11;
  std::int32_t xoffLimit = 22;
  std::vector<std::string> requests;
  std::vector<std::uint8_t> written;
};
