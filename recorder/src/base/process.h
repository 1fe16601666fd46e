// A child process: start with chosen descriptors kept, stop with a
// signal, wait, and learn how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavro {
namespace base {

class ConfigManager;

enum exit_kind { kInvalid = 0, kExitCode = 1, kSignal = 2 };

struct exit_state {
  exit_kind kind = kExitCode;
  union {
    int exit_code;
    int signal_no;
  };
  exit_state() : exit_code(-1) {}
};

// Runs in the child after a failed exec, between fork and _Exit: it must
// not lock or allocate (the parent may have had other threads).
using exec_error_callback = void (*)(int err, void* context);

class process {
 public:
  // Exit status of a child whose program could not be executed.
  static constexpr int kExecFailedStatus = 156;

  process();
  ~process();  // waits for a child still recorded
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // argv: null-terminated, program first (looked up in PATH without a
  // slash). Unless no_redirect, the child's standard streams go to
  // /dev/null and every descriptor from 3 up not in keep_fds is closed.
  // keep_fds may be close-on-exec here: the child clears the flag.
  // extra_env: "NAME=value" entries added to (or replacing those of) this
  // process's environment for the child only; null keeps it as it is.
  bool start(char* const argv[], bool no_redirect, const int* keep_fds, size_t keep_len,
             exec_error_callback callback, void* context,
             const std::vector<std::string>* extra_env = nullptr);
  // Splits the command line at white space (no quoting).
  bool start(const std::string& cmdline, bool no_redirect, const int* keep_fds,
             size_t keep_len, exec_error_callback callback, void* context);

  bool stop();       // SIGTERM
  bool terminate();  // SIGKILL
  bool wait();
  bool is_stopped(exit_state* out);
  void swap(process& other);
  void set_config_manager(ConfigManager* cfg_mgr) { cfg_mgr_ = cfg_mgr; }
  // A descriptor the next child gets as its standard error in place of
  // /dev/null (not owned; -1: none).
  void set_stderr_fd(int fd) { stderr_fd_ = fd; }

  pid_t pid() const { return process_fd_; }
  const exit_state& state() const { return state_; }

 private:
  bool stop_internal(int sig);
  void decode_status(int status);

  pid_t process_fd_ = -1;
  exit_state state_;
  ConfigManager* cfg_mgr_ = nullptr;
  int stderr_fd_ = -1;
};

}  // namespace base
}  // namespace tavro
