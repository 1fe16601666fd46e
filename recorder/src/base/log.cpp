#include "base/log.h"

#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>

#include "base/time_helpers.h"

namespace tavro {
namespace base {

Ruvelko& log_config::logger_mutex() {
  static Ruvelko* const mutex = new Ruvelko();
  return *mutex;
}
std::atomic<int> log_config::enabled_level{INFO_LOG};
std::atomic<uint32_t> log_config::enabled_modules{TAVRO_LOG_MODULE_ANY};
uint32_t log_config::facility = LOG_USER;

namespace {

class mutex_guard {
 public:
  explicit mutex_guard(Ruvelko& m) : m_(m) { m_.lock(); }
  ~mutex_guard() { m_.unlock(); }

 private:
  Ruvelko& m_;
};

bool enabled_locked(int level, uint32_t module) {
  return level <= log_config::enabled_level.load(std::memory_order_relaxed) &&
         (module & log_config::enabled_modules.load(std::memory_order_relaxed)) != 0;
}

}  // namespace

bool log_config::log_enabled(int level, uint32_t module) { return enabled_locked(level, module); }

void log_config::set_enabled_level(int level) {
  mutex_guard guard(logger_mutex());
  enabled_level = level;
}

void log_config::set_enabled_modules(uint32_t modules) {
  mutex_guard guard(logger_mutex());
  enabled_modules = modules;
}

void log_config::set_facility(uint32_t facility_value) {
  mutex_guard guard(logger_mutex());
  facility = facility_value;
}

const char* getLogLevelName(int level) {
  switch (level) {
    case FATAL_LOG: return "FATAL";
    case ERROR_LOG: return "ERROR";
    case WARN_LOG: return "WARN";
    case NOTICE_LOG: return "NOTICE";
    case INFO_LOG: return "INFO";
    case DEBUG_LOG: return "DEBUG";
    default: return "UNKNOWN";
  }
}

std::string getLogTime() {
  char buf[100];
  buf[0] = '\0';
  if (Time2LocalStr_hms(buf, sizeof buf) <= 0) buf[0] = '\0';
  return buf;
}

std::string getFileName(const std::string& path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t start = path.find_last_of('/', end);
  start = (start == std::string::npos) ? 0 : start + 1;
  return path.substr(start, end - start + 1);
}

int log_level_to_priority(int level) {
  switch (level) {
    case FATAL_LOG: return LOG_CRIT;
    case ERROR_LOG: return LOG_ERR;
    case WARN_LOG: return LOG_WARNING;
    case NOTICE_LOG: return LOG_NOTICE;
    case INFO_LOG: return LOG_INFO;
    case DEBUG_LOG: return LOG_DEBUG;
    default: return LOG_INFO;
  }
}

void open_log() {
  openlog(nullptr, LOG_PID | LOG_NDELAY, static_cast<int>(log_config::facility));
}

int log(int level, uint32_t module, const char* format, ...) {
  mutex_guard guard(log_config::logger_mutex());
  if (!enabled_locked(level, module)) return 0;
  open_log();
  va_list ap;
  va_start(ap, format);
  vsyslog(log_level_to_priority(level), format, ap);
  va_end(ap);
  return 0;
}

namespace {

// False when an error line repeats the last one within the window; a line
// written after held-back ones is preceded by their count.
bool pass_repeats(ConfigManager* cfg_mgr, int level, uint32_t module, const std::string& key) {
  if (level != ERROR_LOG) return true;
  uint32_t held = 0;
  if (!cfg_mgr->passErrorLine(key, tick_ms(), &held, module)) return false;
  if (held > 0) {
    log_dir(cfg_mgr, WARN_LOG, module, "(%d): the last error line repeated %u more times\n",
            static_cast<int>(::getpid()), held);
  }
  return true;
}

}  // namespace

int log_dir(ConfigManager* cfg_mgr, int level, uint32_t module,
            const char* format, ...) {
  if (cfg_mgr == nullptr) return 0;
  va_list ap;
  if (level == ERROR_LOG && log_config::log_enabled(level, module)) {
    va_start(ap, format);
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The time in the line's prefix differs from millisecond to millisecond:
    // repeats are told apart by what follows it.
    const char* body = std::strstr(text, " | ");
    if (!pass_repeats(cfg_mgr, level, module, std::string(format) + '\n' + (body ? body : text))) return 0;
  }
  va_start(ap, format);
  const int r = log_dir_v(cfg_mgr, level, module, format, ap);
  va_end(ap);
  return r;
}

int log_dir_v(ConfigManager* cfg_mgr, int level, uint32_t module, const char* format,
              va_list ap) {
  if (cfg_mgr == nullptr) return 0;
  mutex_guard guard(log_config::logger_mutex());
  if (!enabled_locked(level, module)) return 0;
  if (cfg_mgr->logfd_ < 0 && cfg_mgr->stderr_fallback_) {
    // Held until the join either opens its log file (the lines go there)
    // or is refused (they go to standard error and the system log).
    va_list again;
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n > 0 && cfg_mgr->early_lines_.size() < ConfigManager::kMaxEarlyLines) {
      std::string line(static_cast<size_t>(n) + 1, '\0');
      vsnprintf(&line[0], line.size(), format, ap);
      line.resize(static_cast<size_t>(n));
      cfg_mgr->early_lines_.emplace_back(level, std::move(line));
    }
    return 0;
  }
  if (cfg_mgr->log_ver_ == LOG_VER_2) {
    // A line the folder cannot take (no log file there, or a failed write:
    // a full or read-only disk) goes to the system log instead.
    bool written = false;
    va_list again;
    va_copy(again, ap);
    if (cfg_mgr->logfd_ >= 0) {
      va_list first;
      va_copy(first, ap);
      int n = vsnprintf(cfg_mgr->logbuf, sizeof cfg_mgr->logbuf, format, first);
      va_end(first);
      if (n >= static_cast<int>(sizeof cfg_mgr->logbuf)) {
        std::unique_ptr<char[]> big(new char[n + 1]);
        va_list second;
        va_copy(second, ap);
        vsnprintf(big.get(), n + 1, format, second);
        va_end(second);
        written = ::write(cfg_mgr->logfd_, big.get(), n) == n;
      } else if (n > 0) {
        written = ::write(cfg_mgr->logfd_, cfg_mgr->logbuf, n) == n;
      } else {
        written = true;
      }
      if (written && n > 0) cfg_mgr->noteWritten(static_cast<size_t>(n));
    }
    if (!written) {
      open_log();
      vsyslog(log_level_to_priority(level), format, again);
    }
    va_end(again);
  } else if (!cfg_mgr->logdir_.empty()) {
    // The system logger's standard-error copy lands in the log file.
    const std::string path = cfg_mgr->logdir_ + "/" + ConfigManager::kLogFileName;
    int fd = ::open(path.c_str(), O_APPEND | O_CREAT | O_RDWR, 0644);
    int saved = -1;
    if (fd >= 0) {
      saved = ::dup(STDERR_FILENO);
      if (saved >= 0) {
        fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
      }
    }
    openlog(nullptr, LOG_PERROR | LOG_NDELAY | LOG_PID,
            static_cast<int>(log_config::facility));
    vsyslog(log_level_to_priority(level), format, ap);
    if (saved >= 0) {
      fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
    if (fd >= 0) ::close(fd);
  } else {
    openlog(nullptr, LOG_NDELAY | LOG_PID, static_cast<int>(log_config::facility));
    vsyslog(log_level_to_priority(level), format, ap);
  }
  return 0;
}

namespace {

int log_dir_unfiltered(ConfigManager* cfg_mgr, int level, uint32_t module, const char* format,
                       ...) {
  va_list ap;
  va_start(ap, format);
  const int r = log_dir_v(cfg_mgr, level, module, format, ap);
  va_end(ap);
  return r;
}

}  // namespace

safe_log::safe_log(ConfigManager* cfg_mgr, const char* file, int line,
                   int severity, uint32_t module)
    : severity_(severity), module_(module), cfg_mgr_(cfg_mgr) {
  enabled_at_start_ = log_config::log_enabled(severity, module);
  if (enabled_at_start_) {
    site_ = getFileName(file ? file : "") + ":" + std::to_string(line) + ": ";
    sout_ << std::setw(6) << getLogLevelName(severity) << std::setw(0) << " ("
          << getLogTime() << ") | " << site_;
    body_start_ = static_cast<size_t>(sout_.tellp());
  }
}

safe_log::safe_log(const char* file, int line, int severity, uint32_t module)
    : severity_(severity), module_(module), cfg_mgr_(nullptr) {
  enabled_at_start_ = log_config::log_enabled(severity, module);
  if (enabled_at_start_) {
    sout_ << getLogLevelName(severity) << " " << getLogTime() << " | "
          << getFileName(file ? file : "") << ":" << line << ": ";
  }
}

safe_log::~safe_log() {
  // A line whose prefix was never built is not written either.
  if (!enabled_at_start_ || cfg_mgr_ == nullptr) return;
  if (!log_config::log_enabled(severity_, module_)) return;
  const std::string text = sout_.str();
  // The time in the prefix differs from line to line; the place and the
  // words do not.
  const std::string key = site_ + text.substr(std::min(body_start_, text.size()));
  if (!pass_repeats(cfg_mgr_, severity_, module_, key)) return;
  log_dir_unfiltered(cfg_mgr_, severity_, module_, "(%d): %s\n", static_cast<int>(::getpid()),
                     text.c_str());
}

}  // namespace base
}  // namespace tavro
