// Processes on Linux: euid, /proc/self/exe, posix_spawn with the descriptors
// above standard error closed in the child, waitpid, and xdg-open for addresses.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/text.h"

extern char** environ;

namespace process {

bool IsAdministrator() { return geteuid() == 0; }

std::optional<std::filesystem::path> OwnExecutable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty() || path.is_relative()) return std::nullopt;
  // The kernel marks the link of an executable that was replaced or removed.
  static constexpr std::string_view kDeleted = " (deleted)";
  const std::string& native = path.native();
  if (native.size() > kDeleted.size() && native.ends_with(kDeleted)) return std::nullopt;
  return path;
}

std::filesystem::path OwnFolder() {
  std::optional<std::filesystem::path> own = OwnExecutable();
  return own ? own->parent_path() : std::filesystem::path();
}

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    m_attrOk = posix_spawnattr_init(&m_attr) == 0;
    m_actionsOk = posix_spawn_file_actions_init(&m_actions) == 0;
  }
  ~SpawnSetup() {
    if (m_attrOk) posix_spawnattr_destroy(&m_attr);
    if (m_actionsOk) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Nothing but standard input, output and error reaches the child, and the
  // child starts with the signal dispositions and mask of a fresh process,
  // whatever the program (or a test runner) changed for itself.
  int Prepare() {
    if (!m_attrOk || !m_actionsOk) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = posix_spawnattr_setsigdefault(&m_attr, &all);
    if (error == 0) error = posix_spawnattr_setsigmask(&m_attr, &none);
    if (error == 0) error = posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    return error;
  }

  posix_spawnattr_t* Attr() { return &m_attr; }
  posix_spawn_file_actions_t* Actions() { return &m_actions; }

 private:
  posix_spawnattr_t m_attr{};
  posix_spawn_file_actions_t m_actions{};
  bool m_attrOk = false;
  bool m_actionsOk = false;
};

std::mutex g_detachedLock;
std::vector<pid_t> g_detached;

std::size_t ReapDetachedLocked() {
  std::erase_if(g_detached, [](pid_t pid) {
    int status = 0;
    pid_t done;
    do {
      done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // Ended, or no longer ours to wait for (someone else reaped it).
    return done == pid || done < 0;
  });
  return g_detached.size();
}

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argv) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  for (const std::string& arg : argv) {
    // An argument ends at its first NUL: one that holds a NUL would arrive cut.
    if (arg.find('\0') != std::string::npos) {
      result.error = EINVAL;
      return result;
    }
  }
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  SpawnSetup setup;
  int error = setup.Prepare();
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec here rather than through the
  // child's exit status, so a program that is missing never looks started.
  if (error == 0) error = posix_spawnp(&pid, pointers[0], setup.Actions(), setup.Attr(), pointers.data(), environ);
  if (error != 0) {
    result.error = error;
    return result;
  }
  result.pid = pid;
  return result;
}

ExitResult Wait(pid_t pid) {
  ExitResult result;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    result.error = errno;
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

RunResult Run(const std::vector<std::string>& argv) {
  RunResult result;
  result.spawn = Spawn(argv);
  if (result.spawn.Started()) result.exit = Wait(result.spawn.pid);
  return result;
}

void Detach(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_detachedLock);
  ReapDetachedLocked();
  if (pid > 0) g_detached.push_back(pid);
}

std::size_t ReapDetached() {
  std::lock_guard<std::mutex> lock(g_detachedLock);
  return ReapDetachedLocked();
}

std::optional<std::vector<std::string>> AddressOpenCommand(std::wstring_view address) {
  // The scheme as an address spells it: a letter, then letters, digits, "+",
  // "-" or ".", up to the first ":".
  std::size_t colon = address.find(L':');
  if (colon == std::wstring_view::npos || colon == 0) return std::nullopt;
  std::wstring scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    wchar_t c = address[i];
    bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
    scheme.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
  }
  std::wstring_view rest = address.substr(colon + 1);
  if (scheme == L"http" || scheme == L"https") {
    if (!rest.starts_with(L"//") || rest.size() == 2) return std::nullopt;
  } else if (scheme == L"mailto") {
    if (rest.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Control characters have no place in an address, and a NUL would cut it.
  if (std::any_of(address.begin(), address.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; })) return std::nullopt;
  return std::vector<std::string>{"xdg-open", text::ToUtf8(address)};
}

bool OpenAddress(std::wstring_view address) {
  std::optional<std::vector<std::string>> command = AddressOpenCommand(address);
  if (!command) return false;
  SpawnResult spawn = Spawn(*command);
  if (!spawn.Started()) return false;
  // xdg-open may wait for the browser it started; the program does not.
  Detach(spawn.pid);
  return true;
}

}  // namespace process
