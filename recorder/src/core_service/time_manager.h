#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core_service/monotonic_clock.h"

namespace tavro {
namespace recording {

// Process-wide session time base: a base time fixed at start-up, subtracted
// before times are stored in 32 bits, and the time log, the start of the
// current recording session as fixed by its first information write.
class time_manager {
 public:
  // Monotonic times from this point on get a base time one day below them.
  static constexpr uint64_t kBaseTimeThresholdMs = 1728000000ULL;  // 20 days
  static constexpr uint64_t kBaseTimeMarginMs = 86400000ULL;       // 1 day

  // Reads the clock once to fix the base time. The process keeps exactly
  // one instance (Get); tests build their own on a clock of their choice.
  explicit time_manager(const MonotonicClock& clock = MonotonicClock::System());
  ~time_manager();

  time_manager(const time_manager&) = delete;
  time_manager& operator=(const time_manager&) = delete;

  static time_manager* Get();

  // Fixes the time log to `now` when it is unset (0) and returns it; the
  // first writer of a session wins.
  unsigned long fetch_time_log(unsigned long now);
  // Immutable after construction; no lock.
  unsigned long get_base_time() const { return base_time_; }
  // Opens a new session: the next fetch_time_log fixes the time log again.
  void reset_time_log();

  static uint64_t base_time_for(uint64_t now_ms) {
    return now_ms >= kBaseTimeThresholdMs ? now_ms - kBaseTimeMarginMs : 0;
  }

 private:
  std::atomic<uint64_t> time_log_{0};
  const uint64_t base_time_;

  static std::mutex lck_;
};

}  // namespace recording
}  // namespace tavro
