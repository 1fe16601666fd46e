#include "tests/support/rtc/manual_rtc_clock.h"

#include <limits>
#include <utility>

namespace tavro {
namespace testing {

class ManualRtcClock::Timer : public commons::timer_base {
 public:
  Timer(ManualRtcClock* clock, std::function<void()> task, unsigned long interval, bool repeat)
      : clock_(clock), timers_(clock->timers_), task_(std::move(task)), interval_(interval), repeat_(repeat) {}
  ~Timer() override {
    // The clock may have gone first; the shared table tells.
    if (auto t = timers_.lock()) t->erase(this);
  }
  void schedule(unsigned long interval_ms) override {
    interval_ = interval_ms;
    auto t = timers_.lock();
    if (!t) return;
    auto it = t->find(this);
    if (it == t->end()) return;
    it->second.armed = true;
    it->second.due = clock_->steady_ + interval_ms;
  }
  void cancel() override {
    auto t = timers_.lock();
    if (!t) return;
    auto it = t->find(this);
    if (it != t->end()) it->second.armed = false;
  }
  void fire() {
    // Re-arm before the task so a task that cancels or re-schedules wins.
    auto t = timers_.lock();
    auto it = t->find(this);
    if (repeat_) {
      it->second.due += interval_ ? interval_ : 1;
    } else {
      it->second.armed = false;
    }
    std::function<void()> task = task_;  // the task may destroy this timer
    task();
  }

 private:
  ManualRtcClock* clock_;
  std::weak_ptr<std::map<Timer*, Entry>> timers_;
  std::function<void()> task_;
  unsigned long interval_;
  bool repeat_;
};

ManualRtcClock::ManualRtcClock(uint64_t steady_start_ms, uint64_t wall_start_ms)
    : steady_(steady_start_ms), wall_(wall_start_ms), timers_(std::make_shared<std::map<Timer*, Entry>>()) {}

ManualRtcClock::~ManualRtcClock() = default;

std::unique_ptr<commons::timer_base> ManualRtcClock::createTimer(std::function<void()> task,
                                                                 unsigned long interval_ms, bool repeat) {
  if (!task) return nullptr;
  auto timer = std::make_unique<Timer>(this, std::move(task), interval_ms, repeat);
  (*timers_)[timer.get()] = Entry{timer.get(), true, steady_ + interval_ms, next_order_++};
  return timer;
}

void ManualRtcClock::advance(uint64_t ms) {
  const uint64_t end = steady_ + ms;
  for (;;) {
    const Entry* next = nullptr;
    for (const auto& kv : *timers_) {
      const Entry& e = kv.second;
      if (!e.armed || e.due > end) continue;
      if (!next || e.due < next->due || (e.due == next->due && e.order < next->order)) next = &e;
    }
    if (!next) break;
    Timer* timer = next->timer;
    if (next->due > steady_) {
      wall_ += next->due - steady_;
      steady_ = next->due;
    }
    timer->fire();
  }
  wall_ += end - steady_;
  steady_ = end;
}

size_t ManualRtcClock::pendingTimers() const {
  size_t n = 0;
  for (const auto& kv : *timers_) n += kv.second.armed ? 1 : 0;
  return n;
}

}  // namespace testing
}  // namespace tavro
