// Helpers of the writer tests: a scratch folder, file contents, pinned settings
// and code page, a fixed set of records and a renderer that uses every mark.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/irp_record.h"
#include "app/settings.h"
#include "platform/ansi_codepage.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "views/writer.h"

namespace testing_support {

// Short names for the request types and the status the view tests use most.
namespace request_names {
constexpr std::uint32_t kCreate = kvproto::kMajorCreate;
constexpr std::uint32_t kClose = kvproto::kMajorClose;
constexpr std::uint32_t kRead = kvproto::kMajorRead;
constexpr std::uint32_t kWrite = kvproto::kMajorWrite;
constexpr std::uint32_t kDeviceControl = kvproto::kMajorDeviceControl;
constexpr std::uint32_t kCleanup = kvproto::kMajorCleanup;
constexpr std::uint32_t kCancelled = kvproto::kStatusCancelled;
}  // namespace request_names

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_views_XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) m_path = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& Path() const { return m_path; }
  std::wstring File(const std::string& name) const { return (m_path / name).wstring(); }

 private:
  std::filesystem::path m_path;
};

// A full disk for one test: no regular file of this process may grow while it
// lives (writes fail with EFBIG, the signal that would come with it ignored).
// Pipes and devices are no stand-in: the writers refuse them.
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = m_saved;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_savedSignal);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  struct rlimit m_saved {};
  void (*m_savedSignal)(int) = SIG_DFL;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text of the basic plane as UTF-16LE bytes, as a file or a record holds it.
inline std::string Utf16Bytes(std::wstring_view text) {
  std::string bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(c) & 0xFF));
    bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(c) >> 8) & 0xFF));
  }
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Pins the settings the writers read and the ANSI code page for one test, and
// puts them back afterwards.
class PinnedFormat {
 public:
  PinnedFormat(std::uint32_t dateTimeFormat, std::uint32_t dataFormat, std::uint32_t countNumber,
               const char* codePage = "UTF-8")
      : m_saved(GetSettings()), m_codePage(ansi::CodePage()) {
    AppSettings& s = GetSettings();
    s.DateTimeFormat = dateTimeFormat;
    s.DataFormat = dataFormat;
    s.CountNumber = countNumber;
    ansi::SetCodePage(codePage);
  }
  ~PinnedFormat() {
    AppSettings& s = GetSettings();
    s.DateTimeFormat = m_saved.DateTimeFormat;
    s.DataFormat = m_saved.DataFormat;
    s.CountNumber = m_saved.CountNumber;
    ansi::SetCodePage(m_codePage);
  }

 private:
  AppSettings m_saved;
  std::string m_codePage;
};

constexpr std::uint64_t kStart = 133500000000000000ull;  // a time in 2024
constexpr std::uint64_t kMs = 10000;                     // 100-ns units per millisecond

inline IrpRecordPtr MakeRecord(std::uint32_t number, std::uint64_t time, std::uint32_t major, std::uint32_t ioctl,
                               std::uint32_t status, bool completed, std::vector<std::uint8_t> data, std::wstring port,
                               std::wstring comment = L"") {
  IrpRecordPtr r = MakeIrpRecord();
  r->number = number;
  r->time = time;
  r->majorFunction = major;
  r->ioControlCode = ioctl;
  r->status = status;
  r->completed = completed;
  r->data = std::move(data);
  r->port = std::move(port);
  r->comment = std::move(comment);
  return r;
}

// Open, a baud-rate request, a write with text that needs escaping and
// characters outside Latin-1, a read of binary data longer than one dump row,
// a failed completion and an unknown major.
inline std::vector<IrpRecordPtr> SampleRecords() {
  return {
      MakeRecord(1, kStart, kvproto::kMajorCreate, 0, 0, true, {}, L"COM1"),
      MakeRecord(2, kStart + 1500 * kMs, kvproto::kMajorDeviceControl, IOCTL_SERIAL_SET_BAUD_RATE, 0, false,
                 {0x80, 0x25, 0, 0}, L"COM1"),
      MakeRecord(3, kStart + 61500 * kMs, kvproto::kMajorWrite, 0, 0, true,
                 {'<', 'b', '>', '&', '"', 'x', 0xE9, 0x0D, 0x0A}, L"COM<2>&\"x\"", L"caf\u00e9 \u03b1=1; \"q\""),
      MakeRecord(4, kStart + 3661500 * kMs, kvproto::kMajorRead, 0, 0, true,
                 {'H', 'e', 'l', 'l', 'o', 0x00, 0x01, 0x7F, 0xFF, 'W', 'o', 'r', 'l', 'd'}, L"COM1"),
      MakeRecord(5, kStart + 3662000 * kMs, kvproto::kMajorRead, 0, kvproto::kStatusCancelled, true, {}, L"COM1"),
      MakeRecord(6, kStart + 3662001 * kMs, 99, 0, 0x12345678, false, {}, L"COM1", L"a;b"),
  };
}

// The header row of a table-like rendering.
inline void RenderHeader(writer::Interface& w) {
  w.BeginRow(0);
  for (const wchar_t* title :
       {L"#", L"Time", L"Port", L"Function", L"Code", L"Dir", L"Status", L"Data", L"Characters", L"Comment"}) {
    w.BeginHeaderCell();
    w.Write(title);
    w.EndHeaderCell();
  }
  w.EndRow();
}

// One record as a table row, then its data as dump rows; every mark is used.
inline void RenderRecord(writer::Interface& w, const IrpRecord& r, const IrpRecord* previous) {
  w.BeginRow(static_cast<int>(r.number % 6));
  w.BeginCell(0);
  w.WriteNumber(static_cast<std::int32_t>(r.number));
  w.EndCell();
  w.BeginCell(0);
  WriteTimeColumn(w, true, r, previous, kStart);
  w.EndCell();
  w.BeginCell(0);
  w.WriteText(r.port);
  w.EndCell();
  w.BeginCell(0);
  w.WriteFunction(r.majorFunction);
  w.EndCell();
  w.BeginCell(0);
  w.WriteIoctl(r.ioControlCode);
  w.EndCell();
  w.BeginCell(0);
  w.WriteDirection(r.completed);
  w.EndCell();
  w.BeginCell(0);
  w.WriteStatus(static_cast<std::int32_t>(r.status));
  w.EndCell();
  w.BeginCell(0);
  w.WriteHex(r.data.data(), static_cast<int>(r.data.size()));
  w.EndCell();
  w.BeginCell(0);
  w.WriteChars(r.data.data(), static_cast<int>(r.data.size()));
  w.EndCell();
  w.BeginCell(0);
  w.WriteText(r.comment);
  w.EndCell();
  w.EndRow();
  if (!r.data.empty()) {
    w.WriteDump(4, r.data, 1, true, true);
    w.BeginRow(1);
    w.BeginCell(3);
    w.BeginFont(2);
    w.Write(L"end of data");
    w.EndFont();
    w.EndCell();
    w.EndRow();
  }
}

inline void RenderAll(writer::Interface& w, const std::vector<IrpRecordPtr>& records) {
  RenderHeader(w);
  const IrpRecord* previous = nullptr;
  for (const auto& r : records) {
    RenderRecord(w, *r, previous);
    previous = r.get();
  }
}

}  // namespace testing_support
