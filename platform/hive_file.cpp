// A hive file shared between processes: locked, atomically replaced, reloaded
// when another process changed it, and never overwritten when it is corrupt.
#include "platform/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace hive {
namespace {

// As root (sudo, pkexec, the port host), a file or folder we create takes the
// owner of the folder it is created in, so the user's own configuration never
// becomes root's.
void TakeFolderOwner(int fd, const std::filesystem::path& folder) {
  if (geteuid() != 0) return;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // The file stays root's; it works, only the user cannot change it.
    }
  }
}

bool MakeFolders(const std::filesystem::path& folder, int& error) {
  if (folder.empty()) return true;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = ENOTDIR;
    return false;
  }
  if (folder.has_parent_path() && folder.parent_path() != folder && !MakeFolders(folder.parent_path(), error))
    return false;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    error = errno;
    return false;
  }
  if (geteuid() == 0) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      TakeFolderOwner(fd, folder.parent_path());
      close(fd);
    }
  }
  return true;
}

HiveFile::Status StatusOf(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? HiveFile::Status::kAccessDenied
                                                               : HiveFile::Status::kWriteFailed;
}

// The advisory lock of one change. Opened anew each time: a lock inherited
// through fork() would be shared with the parent and exclude nobody.
class FileLock {
 public:
  ~FileLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  bool Acquire(const std::filesystem::path& path, int& error) {
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (m_fd < 0) {
      error = errno;
      return false;
    }
    TakeFolderOwner(m_fd, path.parent_path());
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error = errno;
        return false;
      }
    }
    return true;
  }

 private:
  int m_fd = -1;
};

long long Nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

std::string Now() {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

}  // namespace

bool HiveFile::Stamp::SameFile(const Stamp& o) const {
  if (exists != o.exists) return false;
  if (!exists) return true;
  return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
}

HiveFile::HiveFile(std::filesystem::path file, std::u16string rootName)
    : m_path(std::move(file)), m_rootName(std::move(rootName)), m_root(std::make_unique<Key>()) {
  if (!m_path.empty()) m_lockPath = std::filesystem::path(m_path.string() + ".lock");
}

HiveFile::~HiveFile() = default;

const Key& HiveFile::Read() {
  Sync(false);
  return *m_root;
}

HiveFile::Outcome HiveFile::ReadFile(Key& into, Stamp& stamp, std::string& reason) const {
  int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Outcome::kMissing;
    reason = std::strerror(error);
    struct stat st {};
    if (stat(m_path.c_str(), &st) == 0) {
      stamp = Stamp{true,       st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
                    st.st_mode, st.st_uid, st.st_gid};
    }
    return (error == EACCES || error == EPERM) ? Outcome::kUnreadable : Outcome::kCorrupt;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    stamp = Stamp{true,       st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
                  st.st_mode, st.st_uid, st.st_gid};
    if (!S_ISREG(st.st_mode)) {
      close(fd);
      reason = "not a regular file";
      return Outcome::kUnreadable;
    }
    char buffer[65536];
    while (true) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) reason = std::strerror(errno);
  close(fd);
  if (!ok) return Outcome::kCorrupt;
  ParseError error;
  if (!Parse(text, m_rootName, into, error)) {
    reason = "line " + std::to_string(error.line) + ": " + error.reason;
    return Outcome::kCorrupt;
  }
  return Outcome::kOk;
}

void HiveFile::Sync(bool locked) {
  if (m_path.empty()) {
    m_loaded = true;
    return;
  }
  struct stat st {};
  Stamp now;
  if (stat(m_path.c_str(), &st) == 0) {
    now = Stamp{true,       st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
                st.st_mode, st.st_uid, st.st_gid};
  } else if (errno != ENOENT && errno != ENOTDIR) {
    now.exists = true;  // something is there that we cannot even look at
    now.size = -1;
  }
  if (m_loaded && now.SameFile(m_stamp)) return;

  auto fresh = std::make_unique<Key>();
  Stamp stamp = now;
  std::string reason;
  switch (ReadFile(*fresh, stamp, reason)) {
    case Outcome::kOk:
      m_root = std::move(fresh);
      m_stamp = stamp;
      m_state = State::kGood;
      break;
    case Outcome::kMissing:
      m_root->Clear();
      m_stamp = Stamp{};
      m_state = State::kGood;
      break;
    case Outcome::kUnreadable:
      // Left where it is: it may well be fine for whoever may read it.
      m_root->Clear();
      m_stamp = stamp;
      m_state = State::kUnreadable;
      Report(m_path.string() + " cannot be read (" + reason + "); going on with defaults, nothing is stored");
      break;
    case Outcome::kCorrupt: {
      if (!locked) {
        // Look again under the lock: the file may have been replaced meanwhile,
        // and only a writer's lock makes moving it aside safe.
        FileLock lock;
        int error = 0;
        if (lock.Acquire(m_lockPath, error)) {
          Sync(true);
          return;
        }
      }
      std::filesystem::path aside = m_path.string() + ".corrupt-" + Now() + "-" + std::to_string(getpid());
      m_root->Clear();
      if (locked && rename(m_path.c_str(), aside.c_str()) == 0) {
        m_stamp = Stamp{};
        m_state = State::kGood;
        Report(m_path.string() + " is corrupt (" + reason + "); kept as " + aside.string() +
               ", going on with defaults");
      } else {
        m_stamp = stamp;
        m_state = State::kCorrupt;
        Report(m_path.string() + " is corrupt (" + reason +
               ") and cannot be moved aside; going on with defaults, nothing is stored");
      }
      break;
    }
  }
  m_loaded = true;
}

void HiveFile::Report(const std::string& problem) {
  m_problem = problem;
  std::fprintf(stderr, "kestrova: registry: %s\n", problem.c_str());
}

HiveFile::Status HiveFile::Modify(const std::function<bool(Key& root)>& change) {
  if (m_path.empty()) return Status::kAccessDenied;
  int error = 0;
  if (!MakeFolders(m_path.parent_path(), error)) return StatusOf(error);
  FileLock lock;
  if (!lock.Acquire(m_lockPath, error)) return StatusOf(error);
  Sync(true);
  if (m_state == State::kUnreadable) return Status::kAccessDenied;
  if (m_state == State::kCorrupt) return Status::kBadHive;
  // A hive its user may not write (made read-only on purpose) is not replaced
  // behind its back, although the folder would allow the rename. Root may
  // write any file, so for root (sudo, pkexec) the file's owner decides.
  int readOnly = 0;
  if (m_stamp.exists) {
    if (faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
      readOnly = errno;
    } else if (geteuid() == 0 && (m_stamp.mode & S_IWUSR) == 0) {
      readOnly = EACCES;
    }
  }
  if (readOnly != 0) {
    if (!m_readOnlyReported) {
      m_readOnlyReported = true;
      Report(m_path.string() + " may not be written (" + std::strerror(readOnly) + "); changes are not stored");
    }
    return Status::kAccessDenied;
  }
  m_readOnlyReported = false;
  if (!change(*m_root)) return Status::kOk;
  std::string reason;
  if (WriteWhole(reason)) return Status::kOk;
  int writeError = errno;
  // Undo the change in memory: the tree must say what the file says.
  m_loaded = false;
  Sync(true);
  return StatusOf(writeError);
}

bool HiveFile::WriteWhole(std::string& reason) {
  std::string text = Serialize(*m_root, m_rootName);
  std::filesystem::path temp = m_path.string() + ".tmp-" + std::to_string(getpid());
  // A new hive is its user's alone (it may hold what the user typed); one that
  // replaces a hive takes its mode below, so a user can widen it.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (m_stamp.exists) {
    // The new file replaces the old one with its owner and permissions.
    fchmod(fd, m_stamp.mode & 07777);
    if (geteuid() == 0 && fchown(fd, m_stamp.uid, m_stamp.gid) != 0) {
      // The hive becomes root's: still a good hive, only its user cannot write it.
    }
  } else {
    TakeFolderOwner(fd, m_path.parent_path());
  }
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must be on disk before the name points at it, or a crash could
  // leave an empty hive in place of a good one.
  if (ok && fsync(fd) != 0) ok = false;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), m_path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    reason = std::strerror(saved);
    errno = saved;
    return false;
  }
  struct stat st {};
  if (stat(m_path.c_str(), &st) == 0) {
    m_stamp = Stamp{true,       st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
                    st.st_mode, st.st_uid, st.st_gid};
  } else {
    m_loaded = false;  // read it again next time
  }
  return true;
}

HiveFile::Status HiveFile::Flush() {
  if (m_path.empty()) return Status::kOk;
  int fd = open(m_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kOk : StatusOf(errno);
  int result = fsync(fd);
  int error = errno;
  close(fd);
  return result == 0 ? Status::kOk : StatusOf(error);
}

}  // namespace hive
