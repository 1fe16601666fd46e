// Fixed-period schedule of the conference mixer: when the next mix is due,
// and how many periods it fell behind. Time comes from TickTime, so the
// fake clock drives it in tests.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class ProcessScheduler {
 public:
  explicit ProcessScheduler(int64_t period_ms);
  ~ProcessScheduler();
  ProcessScheduler(const ProcessScheduler&) = delete;
  ProcessScheduler& operator=(const ProcessScheduler&) = delete;

  // Once per mix: the first call marks now; later ones advance the mark by
  // whole periods (at least one) and count the skipped ones, which later
  // calls then work off one by one.
  int32_t AdvanceSchedule();
  // 0 while periods are missed, else what is left of the current period.
  int32_t TimeToNextUpdate(int32_t* ms) const;

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool started_ = false;
  int64_t last_period_mark_ = 0;  // tick-clock nanoseconds
  const int64_t period_ms_;
  const int64_t period_ticks_;
  int32_t missed_periods_ = 0;
};

}  // namespace TavroRTC
