// Milliseconds and microseconds from the tick clock; NTP time from the wall
// clock. SimulatedClock has a settable time.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace TavroRTC {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t TimeInMilliseconds() = 0;
  virtual int64_t TimeInMicroseconds() = 0;
  virtual void NtpNow(uint32_t* seconds, uint32_t* fractions) = 0;
  virtual int64_t NtpNowMs() = 0;

  static Clock* SystemClockInstance();
  static int64_t NtpPairToMs(uint32_t seconds, uint32_t fractions);

  static constexpr uint32_t kNtpJan1970 = 2208988800UL;
  static constexpr int64_t kNtpJan1970Ms = 2208988800000LL;
  static constexpr double kMagicNtpFractionalUnit = 4.294967296E+9;
};

class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() override;
  int64_t TimeInMicroseconds() override;
  void NtpNow(uint32_t* seconds, uint32_t* fractions) override;
  int64_t NtpNowMs() override;
  virtual void WallTimeval(timeval* tv);

 private:
  void NtpParts(uint32_t* seconds, double* fraction);
};

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}
  int64_t TimeInMilliseconds() override { return (time_us_ + 500) / 1000; }
  int64_t TimeInMicroseconds() override { return time_us_; }
  void NtpNow(uint32_t* seconds, uint32_t* fractions) override;
  int64_t NtpNowMs() override { return TimeInMilliseconds() + kNtpJan1970Ms; }
  void AdvanceMs(int64_t ms) { time_us_ += ms * 1000; }
  void AdvanceUs(int64_t us) { time_us_ += us; }

 private:
  int64_t time_us_;
};

// Wall clock in milliseconds (gettimeofday).
int64_t WallClockMs();

}  // namespace TavroRTC
