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

// A periodic pass that runs only while its owner has work for it. Resumed,
// its next pass comes where it would have come had it never stopped: on the
// grid of `period_ms` from its creation. Created, used and destroyed on the
// clock's thread; the pass may pause it.
class OnDemandTimer {
 public:
  OnDemandTimer(IRtcClock& clock, unsigned long period_ms, std::function<void()> pass);
  // Arms the next grid point unless running.
  void resume();
  void pause();
  bool running() const { return running_; }

 private:
  IRtcClock& clock_;
  const unsigned long period_ms_;
  const uint64_t origin_ms_;
  std::function<void()> pass_;
  bool running_ = false;
  std::unique_ptr<commons::timer_base> first_;     // one-shot to the next grid point
  std::unique_ptr<commons::timer_base> periodic_;  // every period from there
};

}  // namespace base
}  // namespace tavro
