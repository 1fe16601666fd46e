// Steady and wall milliseconds and timers, read through one object per call
// context, so every timer-driven rule of the call layer can be driven by a
// manual clock in tests instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "rtc_sdk/src/base/io_engine.h"

namespace tavro {
namespace base {

class BaseServiceWorker;

class IRtcClock {
 public:
  virtual ~IRtcClock() {}
  virtual uint64_t steadyMs() const = 0;
  // Milliseconds since the Unix epoch.
  virtual uint64_t wallMs() const = 0;
  // The caller owns the timer; it is armed at once and fires every
  // `interval_ms` (once when not `repeat`; schedule() arms it again).
  // Destroying a timer, even from its own task, stops it. Null when the
  // clock cannot make timers.
  virtual std::unique_ptr<commons::timer_base> createTimer(std::function<void()> task,
                                                           unsigned long interval_ms, bool repeat) = 0;
};

// Real time; timers run on the worker's loop, so createTimer and the timers'
// destruction belong on the worker's thread.
class WorkerRtcClock : public IRtcClock {
 public:
  explicit WorkerRtcClock(BaseServiceWorker* worker) : worker_(worker) {}
  uint64_t steadyMs() const override;
  uint64_t wallMs() const override;
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> task, unsigned long interval_ms,
                                                   bool repeat) override;

 private:
  BaseServiceWorker* worker_;
};

}  // namespace base
}  // namespace tavro
