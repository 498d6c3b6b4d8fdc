// Loop sending and the file sender's thread.
#include "ui/send_loop.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <fstream>
#include <system_error>

std::optional<int> CLoopController::ParseInterval(const std::wstring& text) {
  const std::size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return std::nullopt;
  const std::size_t last = text.find_last_not_of(L' ');
  std::size_t i = first;
  bool negative = false;
  if (text[i] == L'-' || text[i] == L'+') {
    negative = text[i] == L'-';
    ++i;
  }
  if (i > last) return std::nullopt;
  long long value = 0;
  for (; i <= last; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = std::min<long long>(value * 10 + (text[i] - L'0'), INT_MAX);
  }
  if (negative) value = 0;
  return std::max(static_cast<int>(value), kMinInterval);
}

bool CLoopController::Start(int interval, std::function<void()> send) {
  if (m_running) return false;
  m_interval = std::max(interval, kMinInterval);
  m_send = std::move(send);
  m_running = true;
  m_timer.Start(m_interval);
  if (m_send) m_send();
  return true;
}

void CLoopController::Stop() {
  if (!m_running) return;
  m_running = false;
  m_timer.Stop();
}

void CLoopController::OnTimer() {
  if (m_running && m_send) m_send();
}

std::uint64_t CFileSender::ProgressStep(std::uint64_t size) { return std::max<std::uint64_t>((size + 99) / 100, 1); }

std::uint64_t CFileSender::Start(const std::filesystem::path& path, Callbacks callbacks) {
  Stop();
  const std::uint64_t id = ++m_id;
  m_finished.store(false);
  m_thread = std::jthread([this, path, id, callbacks = std::move(callbacks)](std::stop_token stop) {
    Run(std::move(stop), path, id, callbacks);
  });
  // Named for whoever lists the program's threads (a debugger, a test), here
  // rather than by the thread itself, so that the name is there once Start returns.
  pthread_setname_np(m_thread.native_handle(), kThreadName);
  return id;
}

void CFileSender::Stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
  m_thread = std::jthread();
  m_finished.store(true);
}

void CFileSender::Run(std::stop_token stop, const std::filesystem::path& path, std::uint64_t id, Callbacks callbacks) {
  FileSendResult result;
  result.id = id;
  const auto finish = [&] {
    m_finished.store(true);
    if (!stop.stop_requested() && callbacks.ended) callbacks.ended(result);
  };
  std::error_code error;
  // Only a regular file: opening a named pipe or a device could block this
  // thread for ever, and nothing could stop it then.
  if (!std::filesystem::is_regular_file(path, error)) return finish();
  std::ifstream file(path, std::ios::binary);
  const std::uint64_t size = file ? std::filesystem::file_size(path, error) : 0;
  if (!file || error || size == 0) return finish();
  result.opened = true;
  result.size = size;
  const std::uint64_t step = ProgressStep(size);
  std::array<char, kChunk> buffer;
  for (;;) {
    file.read(buffer.data(), buffer.size());
    const std::streamsize got = file.gcount();
    if (file.bad()) {
      result.readError = true;
      break;
    }
    std::size_t written = 0;
    const std::size_t count = static_cast<std::size_t>(got);
    bool failed = false;
    // The port's time-out cuts a write short, and an aborted write (a purge, a
    // line error) takes nothing; the rest follows while the port is open and
    // nobody asked the transfer to stop. A write the port fails otherwise (its
    // device went away) would fail again for ever: it ends the transfer.
    while (written < count && m_port.IsOpen() && !stop.stop_requested()) {
      std::uint32_t error = 0;
      const int done = m_port.Write(buffer.data() + written, static_cast<std::uint32_t>(count - written), error);
      if (done > 0) {
        written += static_cast<std::size_t>(done);
      } else if (IsPortFailure(error)) {
        failed = true;
        break;
      } else {
        // A port that takes nothing now is asked again a little later, not at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    result.sent += written;
    if (callbacks.progress) callbacks.progress(id, static_cast<int>(std::min<std::uint64_t>(result.sent / step, 100)));
    if (stop.stop_requested()) return finish();
    if (got == 0 || written < count || failed) break;
  }
  finish();
}
