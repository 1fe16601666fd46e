// Per-process (or per-engine) log destination and user map.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/file_lock.h"
#include "base/lomberil.h"

namespace tavro {
namespace base {

enum LogVer {
  LOG_VER_1 = 0,  // through the system log (a copy lands in the log file)
  LOG_VER_2 = 1,  // straight into the log file
};

class ConfigManager {
 public:
  static constexpr const char* kLogFileName = "recording_sys.log";
  // The log file is renamed to kLogFileName + ".1" (replacing an older one)
  // once it holds this many bytes, and a new one is begun: at most twice
  // the limit on disk. The environment variable "TAVRO_LOG_FILE_MAX_MB"
  // (1 or more, read when the file is opened) sets it in both the library
  // and the service; 64 MiB by default.
  static constexpr uint64_t kDefaultLogFileLimit = 64ull << 20;
  void setLogFileLimit(uint64_t bytes) { log_file_limit_ = bytes; }
  uint64_t logFileLimit() const { return log_file_limit_; }

  ConfigManager();
  ~ConfigManager();
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Closes the current log file; with a non-empty dir opens
  // dir + "/recording_sys.log" for appending.
  void setLogDir(const std::string& dir);
  const std::string& getLogDir() const { return logdir_; }
  void clear();

  int getLogFd() const { return logfd_; }
  void setLogVer(LogVer ver) { log_ver_ = ver; }
  LogVer getLogVer() const { return log_ver_; }
  // While on and no log file is open, lines are held: setLogDir writes them
  // into the file it opens. Turning it off writes those still held to the
  // system log, and with `to_stderr` to standard error too (a join refused
  // before its folder exists).
  void setStderrFallback(bool on, bool to_stderr = false);

  // Repeated identical error lines: kRepeatBurst of them a second at most.
  // True when this one is to be written, *held then being how many were
  // held back since the last one written.
  bool passErrorLine(const std::string& key, uint64_t now_ms, uint32_t* held, uint32_t module = 0);
  static constexpr uint64_t kRepeatWindowMs = 1000;
  static constexpr uint32_t kRepeatBurst = 10;

  Lomberil& getUserManager() { return usrMgr_; }
  const Lomberil& getUserManager() const { return usrMgr_; }
  std::string getUserAccountByUid(uint32_t uid) const {
    return usrMgr_.getUserAccountByUid(uid);
  }

 private:
  // Writes how many lines are still held back: a burst that simply stops
  // is counted when the log file closes.
  void flushHeldErrorLines();

  friend int log_dir_v(ConfigManager* cfg_mgr, int level, uint32_t module,
                       const char* format, va_list ap);

  static constexpr size_t kLogBufSize = 512;

  // Counts the bytes written; past the limit the file is rotated. The
  // caller holds the logger mutex.
  void noteWritten(size_t bytes);
  void openLogFile();

  std::string logdir_;
  uint64_t log_file_limit_ = kDefaultLogFileLimit;
  uint64_t since_check_ = 0;  // bytes written since the file's size was read
  // -1 until a file is open, so early lines never go to descriptor 0.
  int logfd_ = -1;
  std::unique_ptr<FileLock> loglock_;
  char logbuf[kLogBufSize];
  LogVer log_ver_ = LOG_VER_2;
  bool stderr_fallback_ = false;
  std::vector<std::pair<int, std::string>> early_lines_;  // level, text
  static constexpr size_t kMaxEarlyLines = 64;
  std::mutex repeat_mutex_;
  std::string repeat_key_;
  uint64_t repeat_shown_ms_ = 0;
  uint32_t repeat_passed_ = 0;
  uint32_t repeat_held_ = 0;
  uint32_t repeat_module_ = 0;
  Lomberil usrMgr_;
};

}  // namespace base
}  // namespace tavro
