#include <chrono>
#include <limits>

#include "scripted_engine/scripted_engine.h"

namespace tavro {
namespace scripted {
namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RealClock::RealClock(double speed) : speed_(speed > 0 ? speed : 1.0), startNs_(SteadyNs()) {}

int64_t RealClock::nowMs() {
  return static_cast<int64_t>(static_cast<double>(SteadyNs() - startNs_) * speed_ / 1e6);
}

bool RealClock::waitUntil(int64_t deadlineMs, const std::function<bool()>& wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake && wake()) return false;
    const int64_t now = nowMs();
    if (now >= deadlineMs) return true;
    if (deadlineMs == std::numeric_limits<int64_t>::max()) {
      cv_.wait(lock);
      continue;
    }
    // Real time left, rounded up so that the wait does not end a little early
    // and spin.
    const double realNs = static_cast<double>(deadlineMs - now) * 1e6 / speed_;
    cv_.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(realNs) + 1000));
  }
}

void RealClock::notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

int64_t ManualClock::nowMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

bool ManualClock::waitUntil(int64_t deadlineMs, const std::function<bool()>& wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (wake && wake()) return false;
    if (now_ >= deadlineMs) return true;
    ++waiters_;
    waitingFor_ = deadlineMs;
    waitingWake_ = &wake;
    cv_.notify_all();  // waitIdle watches the waiter
    cv_.wait(lock);
    waitingWake_ = nullptr;
    --waiters_;
  }
}

void ManualClock::notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void ManualClock::advance(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ms > 0) now_ += ms;
  cv_.notify_all();
}

bool ManualClock::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] {
                        return waiters_ > 0 && waitingFor_ > now_ &&
                               !(waitingWake_ && *waitingWake_ && (*waitingWake_)());
                      });
}

}  // namespace scripted
}  // namespace tavro
