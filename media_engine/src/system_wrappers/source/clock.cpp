#include "system_wrappers/interface/clock.h"

#include <mutex>

#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {

int64_t RealTimeClock::TimeInMilliseconds() { return TickTime::Now() / 1000000; }

int64_t RealTimeClock::TimeInMicroseconds() { return TickTime::Now() / 1000; }

void RealTimeClock::WallTimeval(timeval* tv) { gettimeofday(tv, nullptr); }

void RealTimeClock::NtpParts(uint32_t* seconds, double* fraction) {
  timeval tv;
  WallTimeval(&tv);
  *seconds = static_cast<uint32_t>(tv.tv_sec) + kNtpJan1970;
  *fraction = tv.tv_usec / 1e6;
  if (*fraction >= 1.0) {
    ++*seconds;
    *fraction -= 1.0;
  } else if (*fraction < -1.0) {
    --*seconds;
    *fraction += 1.0;
  }
}

void RealTimeClock::NtpNow(uint32_t* seconds, uint32_t* fractions) {
  double fraction;
  NtpParts(seconds, &fraction);
  *fractions = static_cast<uint32_t>(fraction * kMagicNtpFractionalUnit + 0.5);
}

int64_t RealTimeClock::NtpNowMs() {
  uint32_t seconds;
  double fraction;
  NtpParts(&seconds, &fraction);
  return 1000 * static_cast<int64_t>(seconds) + static_cast<int64_t>(1000.0 * fraction + 0.5);
}

void SimulatedClock::NtpNow(uint32_t* seconds, uint32_t* fractions) {
  const int64_t ms = TimeInMilliseconds();
  *seconds = static_cast<uint32_t>(ms / 1000 + kNtpJan1970);
  *fractions = static_cast<uint32_t>((ms % 1000) * kMagicNtpFractionalUnit / 1000);
}

Clock* Clock::SystemClockInstance() {
  static std::once_flag once;
  static RealTimeClock* clock = nullptr;
  std::call_once(once, [] {
    static RealTimeClock instance;  // destroyed at process exit
    clock = &instance;
  });
  return clock;
}

int64_t Clock::NtpPairToMs(uint32_t seconds, uint32_t fractions) {
  const double fraction_ms = fractions / (kMagicNtpFractionalUnit / 1000.0);
  return 1000 * static_cast<int64_t>(seconds) + static_cast<int64_t>(fraction_ms + 0.5);
}

int64_t WallClockMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace TavroRTC
