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

}  // namespace base
}  // namespace tavro
