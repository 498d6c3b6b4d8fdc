// Redirect of a view into files: the split rules that start a new time-stamped
// file by size, time or idle time or keep one file under a size limit, the split
// files' names, and the channel that owns the open redirect file. Times are whole
// seconds since 1970 and come from a clock the owner gives, so tests set them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "views/file_writer.h"
#include "views/output_writer.h"
#include "views/redirect_target.h"

struct RedirectConfig {
  RedirectTarget target;
  std::int64_t start = 0;         // start of the current file
  std::int64_t lastActivity = 0;  // the last record the idle rule saw
  // Bytes of a full file that could not be moved to its "-old" name: the limit
  // counts on from there, so the move is tried again only a limit's worth later.
  std::uint64_t limitBase = 0;

  // The target of the next file: a time-stamped path for the splitting rules.
  RedirectTarget StartFile(std::int64_t now);
  // Whether the next record must go to a new file; the target of that file.
  std::optional<RedirectTarget> CheckSplit(const FileWriter& writer, std::int64_t now);
  std::optional<RedirectTarget> CheckSplit(std::uint64_t length, std::int64_t now);
};

ExportConfig ToExportConfig(const RedirectTarget& target);

// The text before the last '.' of the file name (after the last '\' or '/'), or
// at the end when the file name has none.
std::wstring InsertBeforeExtension(const std::wstring& path, std::wstring_view text);
// " YYYY-MM-DD hh-mm-ss" of the time in local time, before the extension.
std::wstring AppendTimestamp(const std::wstring& path, std::int64_t time);

std::int64_t CurrentSeconds();

// The open redirect file of a view and the rules that move it on. Every call that
// can fail returns the failure for the user to see, once; IsRedirecting tells
// whether the redirect went on or stopped because of it.
class RedirectChannel {
 public:
  using Clock = std::function<std::int64_t()>;
  using WriteFunction = std::function<void(writer::Interface&)>;

  // What the view gives: its CreateOutputWriter (HTML head, byte-order mark) and
  // the header row that a new file, and each HTML document, begins with.
  struct Output {
    std::function<std::unique_ptr<FileWriter>(const ExportConfig&, std::optional<FileError>*)> createOutputWriter;
    WriteFunction writeRedirectHeader;
  };

  explicit RedirectChannel(Output output, Clock clock = CurrentSeconds);
  RedirectChannel(const RedirectChannel&) = delete;
  RedirectChannel& operator=(const RedirectChannel&) = delete;
  ~RedirectChannel();

  bool IsRedirecting() const { return m_redirectWriter != nullptr; }
  FileWriter* Writer() const { return m_redirectWriter.get(); }

  // Redirect without a dialog: the target becomes the stored one and its first
  // file opens. A target without a format leaves the redirect off.
  std::optional<FileError> ApplyRedirectTarget(const RedirectTarget& target);
  // Opens the file of a target (from StartFile) in place of the current one.
  std::optional<FileError> Start(const RedirectTarget& target);
  // Ends the document, closes the file; the redirect is off.
  std::optional<FileError> Stop();
  // Writes one record, first moving on to a new file when a split is due. A file
  // that cannot be opened or written stops the redirect.
  std::optional<FileError> RedirectRecord(const WriteFunction& writeRecord);

  // Each record reaches the file before the next one is handled. The records of
  // one drain tick may instead go together: between BeginBatch and EndBatch bytes
  // are handed to the system as they gather, and EndBatch hands over the rest, so
  // a reader sees every record of a tick once the tick ends, at a fraction of
  // the system calls. Failures show up as with single records.
  void BeginBatch();
  std::optional<FileError> EndBatch();

  RedirectConfig m_redirect;

 private:
  std::unique_ptr<FileWriter> OpenRedirectWriter(const RedirectTarget& target, std::optional<FileError>* error);
  // Moves the full file aside; ENOENT (nothing to move) counts as done.
  // `writtenHere`: the file is this channel's open redirect file, whose lock
  // it holds; any other file that a writer holds is refused.
  std::optional<FileError> MoveToOld(const std::wstring& path, bool writtenHere);
  // Keeps the first failure of a call and closes a writer that failed.
  void Note(std::optional<FileError>& result, std::optional<FileError> error);

  Output m_output;
  Clock m_clock;
  std::unique_ptr<FileWriter> m_redirectWriter;
  std::int64_t m_lastLinkCheck = 0;
  bool m_moveFailureReported = false;
  int m_batchDepth = 0;
};
