#include "media_engine/manual_media_clock.h"

#include <chrono>
#include <thread>

#include "system_wrappers/interface/tick_util.h"

namespace tavro {
namespace me_test {

using TavroRTC::TickTime;

ManualMediaClock::ManualMediaClock(int64_t start_ms) {
  if (!TickTime::UsingFakeClock()) TickTime::UseFakeClock(start_ms);
}

int64_t ManualMediaClock::NowMs() const { return TickTime::MillisecondTimestamp(); }

void ManualMediaClock::AdvanceMs(int64_t ms) { TickTime::AdvanceFakeClock(ms); }

bool ManualMediaClock::WaitForSleepers(int sleepers, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!TavroRTC::FakeClockWaiter::Settled(sleepers)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

bool ManualMediaClock::WaitForNewSleep(uint64_t since, int sleepers, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (TavroRTC::FakeClockWaiter::Registrations() <= since) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return WaitForSleepers(sleepers, timeout_ms);
}

uint64_t ManualMediaClock::Registrations() { return TavroRTC::FakeClockWaiter::Registrations(); }

bool ManualMediaClock::AdvanceSettledMs(int64_t ms, int sleepers) {
  for (int64_t i = 0; i < ms; ++i) {
    AdvanceMs(1);
    if (!WaitForSleepers(sleepers)) return false;
  }
  return true;
}

}  // namespace me_test
}  // namespace tavro
