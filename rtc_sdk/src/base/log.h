// Process-wide log of the RTC core: filter bits, one short printf line per
// call, handed to the trace service (trace_service.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "rtc_sdk/src/base/drop_gate.h"

namespace tavro {
namespace commons {

typedef uint32_t log_filters;

enum : log_filters {
  LOG_FILTER_INFO = 0x0001,
  LOG_FILTER_WARN = 0x0002,
  LOG_FILTER_ERROR = 0x0004,
  LOG_FILTER_FATAL = 0x0008,
  LOG_FILTER_API_CALL = 0x0010,
  LOG_FILTER_MODULE_CALL = 0x0020,
  LOG_FILTER_QUALITY = 0x0040,
  LOG_FILTER_MEMORY = 0x0100,
  LOG_FILTER_TIMER = 0x0200,
  LOG_FILTER_STREAM = 0x0400,
  LOG_FILTER_DEBUG = 0x0800,
  LOG_FILTER_DEBUG_INFO = 0x1000,
  LOG_FILTER_CONSOLE = 0x8000,
};

// Text longer than this is cut; the buffer holds it plus the terminating zero.
constexpr unsigned kLogLineBufferSize = 255;

struct log_config {
  static std::atomic<uint32_t> enabled_filters;  // starts at 0x000F

  static void set_log_file(const char* path, uint64_t size_limit);
  static void set_log_filters(uint32_t mask);
  static void set_log_file_size(uint64_t size_limit);
};

// A filtered-out call costs one relaxed load and one AND.
#define TAVRO_RTC_LOG_ENABLED(filters) \
  (((filters) & ::tavro::commons::log_config::enabled_filters.load(std::memory_order_relaxed)) != 0)

void log(log_filters filters, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_log(log_filters filters, const char* text);

// Lines that can come per packet (dropped input from outside: damaged
// datagrams, packets of unknown users; a key frame cached at each of its
// packets): each event is counted, but a line is written for the first one
// and then at most once a second, carrying the events left unwritten since
// the line before ("N more <what> since the last line"), so a flood costs
// one line a second.
class drop_log {
 public:
  typedef std::function<uint64_t()> clock;  // monotonic ms
  explicit drop_log(clock now = nullptr, const char* what = "dropped");
  void drop(log_filters filters, const char* format, ...) __attribute__((format(printf, 3, 4)));
  uint64_t total() const { return gate_.total(); }

 private:
  clock now_;
  const char* what_;
  drop_gate gate_;
};

void open_log(const char* path, uint64_t size_limit);
void close_log();
void flush_log();

}  // namespace commons
}  // namespace tavro
