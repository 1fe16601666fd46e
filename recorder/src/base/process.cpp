#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "base/log.h"

namespace tavro {
namespace base {

namespace {

constexpr size_t kMaxKeep = 64;

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool is_kept(int fd, const int* keep, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (keep[i] == fd) return true;
  }
  return false;
}

// -1 unless name is a plain decimal number.
int parse_fd(const char* name) {
  if (*name == '\0') return -1;
  int v = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > 1 << 24) return -1;
  }
  return v;
}

// Child side, between fork and exec: system calls only, stack memory only.
void close_inherited(const int* keep, size_t keep_len) {
  int dir = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/fd",
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
      off += d->d_reclen;
      const int fd = parse_fd(d->d_name);
      if (fd < 3 || fd == dir || is_kept(fd, keep, keep_len)) continue;
      ::close(fd);
    }
  }
  ::close(dir);
}

// The child's environment block: this process's entries minus the names
// given anew, then the given ones. Built before fork.
void build_env(const std::vector<std::string>& extra, std::vector<std::string>& store,
               std::vector<char*>& envp) {
  auto overridden = [&extra](const char* entry) {
    const char* eq = std::strchr(entry, '=');
    const size_t n = eq != nullptr ? static_cast<size_t>(eq - entry) : std::strlen(entry);
    for (const std::string& e : extra) {
      if (e.size() > n && e.compare(0, n, entry, n) == 0 && e[n] == '=') return true;
    }
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!overridden(*e)) store.emplace_back(*e);
  }
  for (const std::string& e : extra) store.push_back(e);
  envp.reserve(store.size() + 1);
  for (std::string& e : store) envp.push_back(&e[0]);
  envp.push_back(nullptr);
}

[[noreturn]] void exec_child(char* const argv[], bool no_redirect, const int* keep,
                             size_t keep_len, exec_error_callback callback, void* context,
                             char* const envp[], int stderr_fd) {
  if (!no_redirect) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(stderr_fd >= 0 ? stderr_fd : null_fd, STDERR_FILENO);
      if (null_fd > 2) ::close(null_fd);
    }
    close_inherited(keep, keep_len);
  }
  // Descriptors handed to the child are made close-on-exec by their
  // creator; only here, in the child, do they become inheritable.
  for (size_t i = 0; i < keep_len; ++i) {
    const int flags = ::fcntl(keep[i], F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0) ::fcntl(keep[i], F_SETFD, flags & ~FD_CLOEXEC);
  }
  if (envp != nullptr) {
    ::execvpe(argv[0], argv, envp);
  } else {
    ::execvp(argv[0], argv);
  }
  const int err = errno;
  if (callback != nullptr) callback(err, context);
  // Give the parent time to take up what the callback wrote.
  struct timespec pause = {0, 100 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  _Exit(-100);
}

}  // namespace

process::process() = default;

process::~process() {
  if (process_fd_ > 0) wait();
}

bool process::start(char* const argv[], bool no_redirect, const int* keep_fds,
                    size_t keep_len, exec_error_callback callback, void* context,
                    const std::vector<std::string>* extra_env) {
  if (argv == nullptr || argv[0] == nullptr) {
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "No arugments!");
    errno = EINVAL;
    return false;
  }
  // Everything the child needs is prepared here, before fork.
  int keep[kMaxKeep + 2];
  size_t n = 0;
  keep[n++] = 1;
  keep[n++] = 2;
  for (size_t i = 0; i < keep_len && n < kMaxKeep + 2; ++i) keep[n++] = keep_fds[i];
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (extra_env != nullptr) build_env(*extra_env, env_store, envp);

  pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    TAVRO_LOG(cfg_mgr_, FATAL_LOG, TAVRO_LOG_MODULE_COMMON, "fork() failed! %s",
              std::strerror(err));
    errno = err;  // callers report it
    return false;
  }
  if (pid == 0) {
    exec_child(argv, no_redirect, keep, n, callback, context,
               envp.empty() ? nullptr : envp.data(), stderr_fd_);
  }
  process_fd_ = pid;
  return true;
}

bool process::start(const std::string& cmdline, bool no_redirect, const int* keep_fds,
                    size_t keep_len, exec_error_callback callback, void* context) {
  std::istringstream in(cmdline);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  if (words.empty()) {
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "No arguments for executing! %s",
              cmdline.c_str());
    errno = EINVAL;
    return false;
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return start(argv.data(), no_redirect, keep_fds, keep_len, callback, context);
}

bool process::stop_internal(int sig) {
  if (process_fd_ < 1) {
    TAVRO_SLOG(cfg_mgr_, WARN_LOG, TAVRO_LOG_MODULE_COMMON)
        << "Stop an non-existed process: " << process_fd_;
    return true;
  }
  if (::kill(process_fd_, sig) == 0) return true;
  TAVRO_SLOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON)
      << "Failed to stop the process: " << process_fd_ << ", signal: " << sig;
  return false;
}

bool process::stop() { return stop_internal(SIGTERM); }
bool process::terminate() { return stop_internal(SIGKILL); }

void process::decode_status(int status) {
  if (WIFEXITED(status)) {
    state_.kind = kExitCode;
    state_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    state_.kind = kSignal;
    state_.signal_no = WTERMSIG(status);
  }
}

bool process::wait() {
  if (process_fd_ < 1) return true;
  int status = 0;
  if (::waitpid(process_fd_, &status, 0) == process_fd_) {
    process_fd_ = -1;
    decode_status(status);
    return true;
  }
  TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "waitpid failed: %s",
            std::strerror(errno));
  return false;
}

bool process::is_stopped(exit_state* out) {
  if (process_fd_ < 1) {
    if (out != nullptr) out->kind = kInvalid;
    return true;
  }
  int status = 0;
  pid_t r = ::waitpid(process_fd_, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0) {
    TAVRO_LOG(cfg_mgr_, ERROR_LOG, TAVRO_LOG_MODULE_COMMON, "waitpid failed: %s",
              std::strerror(errno));
    return false;
  }
  process_fd_ = -1;
  decode_status(status);
  if (out != nullptr) *out = state_;
  return true;
}

void process::swap(process& other) {
  std::swap(process_fd_, other.process_fd_);
  std::swap(state_, other.state_);
}

}  // namespace base
}  // namespace tavro
