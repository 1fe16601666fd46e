// Helpers of the engine's unit tests: a scratch folder, file reading, and
// an engine whose join stops right before the service would be started.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/jarrowel.h"
#include "rec_engine/brammock.h"

namespace tavro {
namespace recording {
namespace test {

// An application id of the length the service's engine takes.
constexpr char kAppId[] = "0123456789abcdef0123456789abcdef";

// An event handler that takes every event and does nothing with it.
class NullHandler : public IRecordingEngineEventHandler {};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/brammock_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    int ignored = std::system(cmd.c_str());
    (void)ignored;
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard error of this process while f runs.
inline std::string stderr_of(const std::function<void()>& f) {
  fflush(stderr);
  char path[] = "/tmp/join_stderr_XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  f();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  const std::string text = read_file(path);
  unlink(path);
  return text;
}

inline int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// True while this process has no child at all, running or unreaped.
inline bool has_no_child() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Stops the join where the service would be started: the hook sees the
// finished argument vector and returns kHooked instead of 0.
class HookedEngine : public Brammock {
 public:
  static constexpr int kHooked = 77;

  explicit HookedEngine(IRecordingEngineEventHandler* handler, const char* app_id = kAppId)
      : Brammock(app_id, handler, new base::jarrowel(true)) {}

  int pushParamsToBRUMEx(const RecordingConfig*, std::vector<const char*>& args) override {
    args_.assign(args.begin(), args.end());
    ++hooked_;
    return kHooked;
  }

  const std::vector<std::string>& args() const { return args_; }
  int hooked() const { return hooked_; }

 private:
  std::vector<std::string> args_;
  int hooked_ = 0;
};

}  // namespace test
}  // namespace recording
}  // namespace tavro
