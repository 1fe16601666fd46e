#include "modules/video_processing/main/source/periodic_timer.h"

#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {

PeriodicTimer::PeriodicTimer(uint32_t period_ms)
    : period_ms_(period_ms), last_ms_(TickTime::MillisecondTimestamp()) {}

uint32_t PeriodicTimer::TimeUntilDue() const {
  const int64_t left = static_cast<int64_t>(period_ms_) - (TickTime::MillisecondTimestamp() - last_ms_);
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void PeriodicTimer::MarkProcessed() { last_ms_ = TickTime::MillisecondTimestamp(); }

}  // namespace TavroRTC
