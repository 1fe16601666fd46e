#include "modules/audio_conference_mixer/interface/process_scheduler.h"

#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {

ProcessScheduler::ProcessScheduler(int64_t period_ms)
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      period_ms_(period_ms),
      period_ticks_(period_ms * 1000000) {}

ProcessScheduler::~ProcessScheduler() = default;

int32_t ProcessScheduler::AdvanceSchedule() {
  CriticalSectionScoped lock(lock_.get());
  const int64_t now = TickTime::Now();
  if (!started_) {
    started_ = true;
    last_period_mark_ = now;
    return 0;
  }
  if (missed_periods_ > 0) {
    --missed_periods_;
    return 0;
  }
  const int64_t elapsed_ms = (now - last_period_mark_) / 1000000;
  int64_t periods = period_ms_ > 0 ? elapsed_ms / period_ms_ : 1;
  if (periods < 1) periods = 1;
  last_period_mark_ += periods * period_ticks_;
  missed_periods_ += static_cast<int32_t>(periods - 1);
  return 0;
}

int32_t ProcessScheduler::TimeToNextUpdate(int32_t* ms) const {
  CriticalSectionScoped lock(lock_.get());
  if (missed_periods_ > 0) {
    *ms = 0;
    return 0;
  }
  const int64_t elapsed_ms = (TickTime::Now() - last_period_mark_) / 1000000;
  const int64_t left = period_ms_ - elapsed_ms;
  *ms = static_cast<int32_t>(left < 0 ? 0 : left);
  return 0;
}

}  // namespace TavroRTC
