// POSIX timers that call back on a thread of their own per expiry.
#pragma once

#include <time.h>

#include <cstdint>
#include <map>

namespace tavro {
namespace base {

struct TimerHandler {
  void (*handler)(void* arg) = nullptr;
  void* arg = nullptr;
};

class TimerManager {
 public:
  TimerManager() = default;
  ~TimerManager() = default;

  // Returns the timer id, or null on failure. An interval of 0 fires once.
  static timer_t getIntervalTimer(uint32_t first_ms, uint32_t interval_ms,
                                  void (*handler)(void*), void* arg);
  static timer_t getOneshotTimer(uint32_t ms, void (*handler)(void*), void* arg);
  // Not safe to run concurrently with getIntervalTimer on another thread.
  static void releaseTimer(timer_t id);

 private:
  static std::map<timer_t, TimerHandler*> timers_;
};

}  // namespace base
}  // namespace tavro
