/*
 * Takes the writers' exclusive flock on a regular file without waiting and without following a
 * link, telling a lock held by another writer apart from other failures, and resolves a chain of
 * symbolic links to the name at its end.
 */
#include "app/writer_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

int LockUnlessWritten(const std::string& name, bool& held) {
  held = false;
  struct stat st {};
  // lstat, not stat, so a link at `name` is not a regular file and gives -1.
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which could change it.
    held = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool FollowLinks(std::string& name) {
  // As many links as the system itself follows in one name.
  constexpr int kMaxLinks = 40;
  std::vector<char> target(PATH_MAX);
  // A chain of more than kMaxLinks links ends in ELOOP.
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
    if (n < 0) return true;  // gone meanwhile: the name is what there is
    // readlink adds no terminator, and a result that fills the buffer may be cut short.
    if (static_cast<std::size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.empty()) return true;
    if (next.front() != '/') {
      const std::size_t slash = name.rfind('/');
      // A target "b" of the link "logs/a" becomes "logs/b".
      if (slash != std::string::npos) next = name.substr(0, slash + 1) + next;
    }
    name = std::move(next);
  }
  errno = ELOOP;
  return false;
}
