// A capture sink for tests: keeps the records and ends as the document would
// receive them, and lets a test wait for them with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "app/capture_thread.h"

namespace captest {

class RecordingSink : public CaptureSink {
 public:
  explicit RecordingSink(std::chrono::milliseconds bound) : m_bound(bound) {}

  void AddRecord(const IrpRecordPtr& record) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.push_back(record);
    m_changed.notify_all();
  }
  void PostCaptureEnded(const std::wstring& message) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ends.push_back(message);
    m_changed.notify_all();
  }

  bool WaitForRecords(std::size_t count) {
    return WaitUntil([&] { return m_records.size() >= count; });
  }
  bool WaitForEnd() {
    return WaitUntil([&] { return !m_ends.empty(); });
  }
  // Waits for a record that `match` accepts.
  template <typename Match>
  bool WaitFor(Match match) {
    return WaitUntil([&] {
      for (const IrpRecordPtr& record : m_records) {
        if (match(*record)) return true;
      }
      return false;
    });
  }
  std::vector<IrpRecordPtr> Records() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
  }
  std::vector<std::wstring> Ends() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ends;
  }

 private:
  template <typename Done>
  bool WaitUntil(Done done) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, m_bound, done);
  }

  const std::chrono::milliseconds m_bound;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<IrpRecordPtr> m_records;
  std::vector<std::wstring> m_ends;
};

}  // namespace captest
