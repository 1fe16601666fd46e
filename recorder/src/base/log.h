// Recorder-side logging: a process-wide level/module filter, one line
// prefix, and the writer that sends the line to the session's log file or
// the system log. Lines built without a configuration manager are dropped.
// The format of TAVRO_LOG must be a string literal (it is joined to the prefix).
//
//   TAVRO_LOG(cfg, tavro::base::INFO_LOG, tavro::base::TAVRO_LOG_MODULE_IPC,
//             "pipe %d ready", fd);
//   TAVRO_SLOG(cfg, tavro::base::WARN_LOG, tavro::base::TAVRO_LOG_MODULE_IPC)
//       << "pipe " << fd << " broken";
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/config_manager.h"
#include "base/ruvelko.h"

namespace tavro {
namespace base {

enum log_levels {
  FATAL_LOG = 1,
  ERROR_LOG = 2,
  WARN_LOG = 3,
  NOTICE_LOG = 4,
  INFO_LOG = 5,
  DEBUG_LOG = 6,
};

enum tavro_log_module : uint32_t {
  TAVRO_LOG_MODULE_MEDIA_FILE = 1,
  TAVRO_LOG_MODULE_RECORDING_ENGINE = 2,
  TAVRO_LOG_MODULE_RTMP_RENDER = 4,
  TAVRO_LOG_MODULE_IPC = 8,
  TAVRO_LOG_MODULE_CORE_SERVICE_HANDLER = 16,
  TAVRO_LOG_MODULE_COMMON = 32,
  TAVRO_LOG_MODULE_ANY = 0xFFFFFFFFu,
};

class log_config {
 public:
  // Guards the settings' changes and every line's writing; recursive so a
  // holder may log. Never destroyed: threads and static destructors may
  // still log during exit.
  static Ruvelko& logger_mutex();
  // Read without the lock: the receive path asks per packet, and waiting
  // there for another thread's write held it behind its socket.
  static std::atomic<int> enabled_level;          // default INFO_LOG
  static std::atomic<uint32_t> enabled_modules;   // default every bit
  static uint32_t facility;          // default LOG_USER

  // Never waits for a line being written.
  static bool log_enabled(int level, uint32_t module);
  static void set_enabled_level(int level);
  static void set_enabled_modules(uint32_t modules);
  static void set_facility(uint32_t facility_value);
};

const char* getLogLevelName(int level);
std::string getLogTime();                        // HH:MM:SS:mmm
std::string getFileName(const std::string& path);  // POSIX base name
int log_level_to_priority(int level);

// Opens the system log (program name, LOG_PID | LOG_NDELAY, log_config::facility).
void open_log();

// System log only.
int log(int level, uint32_t module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Through the configuration manager; callers pass a whole line with its
// newline. A null configuration manager writes nothing.
// An error line that repeats the last one more than ten times within a
// second is held back; the next one written says how many were.
int log_dir(ConfigManager* cfg_mgr, int level, uint32_t module,
            const char* format, ...) __attribute__((format(printf, 4, 5)));
// As log_dir, without holding repeats back.
int log_dir_v(ConfigManager* cfg_mgr, int level, uint32_t module, const char* format,
              va_list ap);

// Stream form of one line; written when it goes out of scope.
class safe_log {
 public:
  safe_log(ConfigManager* cfg_mgr, const char* file, int line, int severity,
           uint32_t module);
  safe_log(const char* file, int line, int severity, uint32_t module);
  ~safe_log();
  safe_log(const safe_log&) = delete;
  safe_log& operator=(const safe_log&) = delete;

  std::ostream& stream() { return sout_; }

 private:
  int severity_;
  uint32_t module_;
  std::ostringstream sout_;
  ConfigManager* cfg_mgr_;
  bool enabled_at_start_;
  std::string site_;       // "file:line: " of the call
  size_t body_start_ = 0;  // where the words follow the prefix
};

// Lets the stream form sit in a conditional expression.
struct log_voidify {
  void operator&(std::ostream&) {}
};

}  // namespace base
}  // namespace tavro

#define TAVRO_LOG(cfg_mgr, level, module, fmt, ...)                           \
  do {                                                                        \
    ::tavro::base::ConfigManager* const tavro_log_cfg_ = (cfg_mgr);           \
    if (tavro_log_cfg_ != nullptr &&                                          \
        ::tavro::base::log_config::log_enabled((level), (module))) {          \
      ::tavro::base::log_dir(                                                 \
          tavro_log_cfg_, (level), (module),                                  \
          "(%d): %6s (%s) | %s:%d: " fmt "\n", static_cast<int>(::getpid()),  \
          ::tavro::base::getLogLevelName(level),                              \
          ::tavro::base::getLogTime().c_str(),                                \
          ::tavro::base::getFileName(__FILE__).c_str(), __LINE__,             \
          ##__VA_ARGS__);                                                     \
    }                                                                         \
  } while (0)

// The message is not evaluated when the line is filtered out.
#define TAVRO_SLOG(cfg_mgr, level, module)                                    \
  ((cfg_mgr) == nullptr ||                                                    \
   !::tavro::base::log_config::log_enabled((level), (module)))                \
      ? (void)0                                                               \
      : ::tavro::base::log_voidify() &                                        \
            ::tavro::base::safe_log((cfg_mgr), __FILE__, __LINE__, (level),   \
                                    (module))                                 \
                .stream()
