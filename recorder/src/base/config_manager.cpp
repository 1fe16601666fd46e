#include "base/config_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.h"

namespace tavro {
namespace base {

ConfigManager::ConfigManager() { logbuf[0] = '\0'; }

ConfigManager::~ConfigManager() { clear(); }

void ConfigManager::clear() {
  flushHeldErrorLines();
  log_config::logger_mutex().lock();
  loglock_.reset();
  if (logfd_ >= 0) ::close(logfd_);
  logfd_ = -1;
  log_config::logger_mutex().unlock();
}

void ConfigManager::setLogDir(const std::string& dir) {
  clear();
  log_config::logger_mutex().lock();
  logdir_ = dir;
  if (!dir.empty()) {
    if (const char* mb = std::getenv("TAVRO_LOG_FILE_MAX_MB")) {
      const long long value = std::strtoll(mb, nullptr, 10);
      if (value >= 1) log_file_limit_ = static_cast<uint64_t>(value) << 20;
    }
    openLogFile();
    if (logfd_ >= 0) {
      for (const auto& line : early_lines_) {
        if (::write(logfd_, line.second.data(), line.second.size()) < 0) break;
      }
      early_lines_.clear();
    }
  }
  log_config::logger_mutex().unlock();
}

void ConfigManager::openLogFile() {
  const std::string path = logdir_ + "/" + kLogFileName;
  logfd_ = ::open(path.c_str(), O_APPEND | O_CREAT | O_RDWR, 0644);
  since_check_ = log_file_limit_;  // the size is read at the first line
  if (logfd_ >= 0) loglock_.reset(new FileLock(logfd_));
}

void ConfigManager::noteWritten(size_t bytes) {
  // The library and the service share the file: its size is read every
  // sixteenth of the limit written here, and a file the other one has
  // rotated already is only reopened.
  since_check_ += bytes;
  if (since_check_ < log_file_limit_ / 16 || logfd_ < 0) return;
  since_check_ = 0;
  struct stat mine, named;
  if (::fstat(logfd_, &mine) != 0 || static_cast<uint64_t>(mine.st_size) < log_file_limit_) return;
  const std::string path = logdir_ + "/" + kLogFileName;
  const bool rotated_by_other =
      ::stat(path.c_str(), &named) == 0 && (named.st_ino != mine.st_ino || named.st_dev != mine.st_dev);
  if (!rotated_by_other && ::rename(path.c_str(), (path + ".1").c_str()) != 0) return;
  loglock_.reset();
  ::close(logfd_);
  openLogFile();
}

void ConfigManager::setStderrFallback(bool on, bool to_stderr) {
  log_config::logger_mutex().lock();
  stderr_fallback_ = on;
  if (!on) {
    if (!early_lines_.empty()) open_log();
    for (const auto& line : early_lines_) {
      if (to_stderr) {
        const ssize_t shown = ::write(STDERR_FILENO, line.second.data(), line.second.size());
        (void)shown;  // the system log has it either way
      }
      syslog(log_level_to_priority(line.first), "%s", line.second.c_str());
    }
    early_lines_.clear();
  }
  log_config::logger_mutex().unlock();
}

void ConfigManager::flushHeldErrorLines() {
  uint32_t held = 0;
  uint32_t module = 0;
  {
    std::lock_guard<std::mutex> guard(repeat_mutex_);
    held = repeat_held_;
    module = repeat_module_;
    repeat_held_ = 0;
    repeat_key_.clear();
  }
  if (held > 0 && logfd_ >= 0)
    log_dir(this, WARN_LOG, module, "(%d): the last error line repeated %u more times\n", static_cast<int>(::getpid()),
            held);
}

bool ConfigManager::passErrorLine(const std::string& key, uint64_t now_ms, uint32_t* held, uint32_t module) {
  std::lock_guard<std::mutex> guard(repeat_mutex_);
  *held = 0;
  if (key == repeat_key_ && now_ms - repeat_shown_ms_ < kRepeatWindowMs) {
    if (repeat_passed_ < kRepeatBurst) {
      ++repeat_passed_;
      return true;
    }
    ++repeat_held_;
    return false;
  }
  *held = repeat_held_;
  repeat_key_ = key;
  repeat_module_ = module;
  repeat_shown_ms_ = now_ms;
  repeat_passed_ = 1;
  repeat_held_ = 0;
  return true;
}

}  // namespace base
}  // namespace tavro
