// Auto-reset event with timed waits and an optional drift-free timer thread
// ("TavroRtc_event_timer_thread"). Timed waits follow TickTime's fake clock
// once it is switched on.
#pragma once

namespace TavroRTC {

enum EventWaitResult { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

constexpr unsigned long kEventInfinite = 0xffffffff;

class EventWrapper {
 public:
  // Null when the mutex or condition variable cannot be initialised.
  static EventWrapper* Create();
  virtual ~EventWrapper() = default;
  virtual bool Set() = 0;
  virtual bool Reset() = 0;
  virtual EventWaitResult Wait(unsigned long max_time_ms) = 0;
  virtual bool StartTimer(bool periodic, unsigned long time_ms) = 0;
  // A periodic timer that fires `per_second` times a second on the grid
  // start + n / per_second s, for periods that are no whole number of ms.
  virtual bool StartTimerAtRate(unsigned long per_second) = 0;
  virtual bool StopTimer() = 0;
};

}  // namespace TavroRTC
