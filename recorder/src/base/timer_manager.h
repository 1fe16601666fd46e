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
  uintptr_t token = 0;
  int in_flight = 0;
  bool released_in_callback = false;
};

class TimerManager {
 public:
  TimerManager() = default;
  ~TimerManager() = default;

  // Returns the timer id, or null on failure. An interval of 0 fires once.
  static timer_t getIntervalTimer(uint32_t first_ms, uint32_t interval_ms,
                                  void (*handler)(void*), void* arg);
  static timer_t getOneshotTimer(uint32_t ms, void (*handler)(void*), void* arg);
  // After it returns no callback of the timer runs any more (it waits for
  // one in flight, unless called from that callback).
  static void releaseTimer(timer_t id);

 private:
  static std::map<timer_t, TimerHandler*> timers_;
};

}  // namespace base
}  // namespace tavro
