// The RTC side's manual clock: steady and wall time move only by advance(),
// which fires every timer that falls due, in time order, at its due time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "rtc_sdk/src/base/rtc_clock.h"

namespace tavro {
namespace testing {

class ManualRtcClock : public base::IRtcClock {
 public:
  explicit ManualRtcClock(uint64_t steady_start_ms = 1000000, uint64_t wall_start_ms = 1700000000000ULL);
  ~ManualRtcClock() override;

  uint64_t steadyMs() const override { return steady_; }
  uint64_t wallMs() const override { return wall_; }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> task, unsigned long interval_ms,
                                                   bool repeat) override;

  // Moves both clocks by `ms`, firing due timers on the way (a timer made or
  // re-armed by a task fires too if it falls due within the step).
  void advance(uint64_t ms);
  // Moves the wall clock alone (a user changing the system time).
  void setWallMs(uint64_t ms) { wall_ = ms; }
  // Timers armed now.
  size_t pendingTimers() const;

 private:
  class Timer;
  friend class Timer;
  struct Entry {
    Timer* timer;
    bool armed;
    uint64_t due;
    uint64_t order;  // creation order breaks ties
  };

  uint64_t steady_;
  uint64_t wall_;
  uint64_t next_order_ = 0;
  std::shared_ptr<std::map<Timer*, Entry>> timers_;
};

}  // namespace testing
}  // namespace tavro
