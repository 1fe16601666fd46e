#include "rtc_sdk/src/base/rtc_clock.h"

#include <chrono>

#include "rtc_sdk/src/base/mono_clock.h"
#include "rtc_sdk/src/base/service_worker.h"

namespace tavro {
namespace base {

uint64_t WorkerRtcClock::steadyMs() const { return commons::monotonic_ms(); }

uint64_t WorkerRtcClock::wallMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::unique_ptr<commons::timer_base> WorkerRtcClock::createTimer(std::function<void()> task,
                                                                 unsigned long interval_ms, bool repeat) {
  commons::io_engine_base* engine = worker_ ? worker_->getIoEngine() : nullptr;
  if (!engine || !task) return nullptr;
  std::unique_ptr<commons::timer_base> timer(
      engine->create_timer([t = std::move(task)](commons::timer_base*) { t(); }, interval_ms, repeat));
  // The engine arms only periodic timers itself.
  if (timer && !repeat) timer->schedule(interval_ms);
  return timer;
}

OnDemandTimer::OnDemandTimer(IRtcClock& clock, unsigned long period_ms, std::function<void()> pass)
    : clock_(clock), period_ms_(period_ms > 0 ? period_ms : 1), origin_ms_(clock.steadyMs()), pass_(std::move(pass)) {
  first_ = clock_.createTimer(
      [this] {
        pass_();
        if (running_ && periodic_) periodic_->schedule(period_ms_);
      },
      period_ms_, false);
  periodic_ = clock_.createTimer([this] { pass_(); }, period_ms_, true);
  if (first_) first_->cancel();
  if (periodic_) periodic_->cancel();
}

void OnDemandTimer::resume() {
  if (running_ || !first_) return;
  running_ = true;
  const uint64_t into = (clock_.steadyMs() - origin_ms_) % period_ms_;
  first_->schedule(static_cast<unsigned long>(period_ms_ - into));
}

void OnDemandTimer::pause() {
  running_ = false;
  if (first_) first_->cancel();
  if (periodic_) periodic_->cancel();
}

}  // namespace base
}  // namespace tavro
