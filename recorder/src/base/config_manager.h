// Per-process (or per-engine) log destination and user map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
  // While no log file is open, lines go to standard error instead.
  void setStderrFallback(bool on) { stderr_fallback_ = on; }

  Lomberil& getUserManager() { return usrMgr_; }
  const Lomberil& getUserManager() const { return usrMgr_; }
  std::string getUserAccountByUid(uint32_t uid) const {
    return usrMgr_.getUserAccountByUid(uid);
  }

 private:
  friend int log_dir(ConfigManager* cfg_mgr, int level, uint32_t module,
                     const char* format, ...);

  static constexpr size_t kLogBufSize = 512;

  std::string logdir_;
  // -1 until a file is open, so early lines never go to descriptor 0.
  int logfd_ = -1;
  std::unique_ptr<FileLock> loglock_;
  char logbuf[kLogBufSize];
  LogVer log_ver_ = LOG_VER_2;
  bool stderr_fallback_ = false;
  Lomberil usrMgr_;
};

}  // namespace base
}  // namespace tavro
