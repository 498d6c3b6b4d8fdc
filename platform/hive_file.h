// One hive kept in one file, shared by every process that uses it. Each change
// is made under an advisory lock on "<file>.lock" to the newest contents of the
// file and written whole to a temporary file that then replaces the hive, so
// readers never see half a file and concurrent writers never lose each other's
// values. A hive that cannot be parsed is moved aside, never overwritten.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/hive.h"

namespace hive {

class HiveFile {
 public:
  enum class Status {
    kOk,
    kAccessDenied,  // the folder, the lock or the file may not be written
    kWriteFailed,   // the disk refused the new file; the hive is as it was
    kBadHive,       // an unreadable or corrupt file that could not be moved aside
  };

  // `rootName` starts the key paths in the file ("HKEY_LOCAL_MACHINE"). An empty
  // path gives a hive that is always empty and refuses changes.
  HiveFile(std::filesystem::path file, std::u16string rootName);
  ~HiveFile();

  const std::filesystem::path& Path() const { return m_path; }

  // Brings the tree up to date when another process replaced the file, and
  // returns it. Callers serialise all use of one HiveFile.
  const Key& Read();

  // Runs `change` on the newest tree with the file locked; when it reports a
  // change, the hive file is replaced. On a failed write the tree goes back to
  // what the file holds.
  Status Modify(const std::function<bool(Key& root)>& change);

  // Makes the last replacement durable (the folder entry reaches the disk).
  Status Flush();

  // The last problem reported about the file (empty when none): a corrupt file
  // moved aside, or one that could not be read.
  const std::string& LastProblem() const { return m_problem; }

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    long long ctimeNs = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool SameFile(const Stamp& o) const;
  };
  enum class State { kGood, kUnreadable, kCorrupt };
  enum class Outcome { kOk, kMissing, kUnreadable, kCorrupt };

  void Sync(bool locked);
  Outcome ReadFile(Key& into, Stamp& stamp, std::string& reason) const;
  bool WriteWhole(std::string& reason);
  void Report(const std::string& problem);

  std::filesystem::path m_path;
  std::filesystem::path m_lockPath;
  std::u16string m_rootName;
  std::unique_ptr<Key> m_root;
  Stamp m_stamp;
  bool m_loaded = false;
  State m_state = State::kGood;
  bool m_readOnlyReported = false;  // a hive we may not write is said once
  std::string m_problem;
};

}  // namespace hive
