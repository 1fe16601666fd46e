#include <gtest/gtest.h>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/tick_util.h"

namespace TavroRTC {
namespace {

TEST(ClockTest, NtpPairsConvertToMilliseconds) {
  struct Row {
    uint32_t seconds, fractions;
    int64_t ms;
  } rows[] = {
      {0, 2147483648u, 500},
      {0, 0, 0},
      {1, 4294967u, 1001},  // 0.999 ms rounds up
      {0, 2147484u, 1},     // 0.5000001 ms rounds half up
      {4294967295u, 0, 4294967295000LL},
  };
  for (const Row& r : rows) EXPECT_EQ(r.ms, Clock::NtpPairToMs(r.seconds, r.fractions));
}

TEST(ClockTest, SimulatedClockRoundsAndReportsNtp) {
  SimulatedClock clock(1500);
  EXPECT_EQ(2, clock.TimeInMilliseconds());
  EXPECT_EQ(1500, clock.TimeInMicroseconds());
  uint32_t seconds = 0, fractions = 0;
  clock.NtpNow(&seconds, &fractions);
  EXPECT_EQ(2208988800u, seconds);
  EXPECT_EQ(8589934u, fractions);
  EXPECT_EQ(2208988800002LL, clock.NtpNowMs());
  clock.AdvanceMs(1000);
  clock.AdvanceUs(499);
  EXPECT_EQ(1002, clock.TimeInMilliseconds());  // 1001999 us
  clock.NtpNow(&seconds, &fractions);
  EXPECT_EQ(2208988801u, seconds);
}

TEST(ClockTest, RealTimeClockNtpIsWallTime) {
  Clock* clock = Clock::SystemClockInstance();
  EXPECT_EQ(clock, Clock::SystemClockInstance());
  const int64_t wall = WallClockMs();
  const int64_t ntp_ms = clock->NtpNowMs();
  EXPECT_NEAR(wall + Clock::kNtpJan1970Ms, ntp_ms, 1000);
  uint32_t seconds = 0, fractions = 0;
  clock->NtpNow(&seconds, &fractions);
  EXPECT_NEAR(static_cast<double>(wall / 1000 + Clock::kNtpJan1970), seconds, 2.0);
}

TEST(ClockTest, FakeClockDrivesTheRealTimeClockMilliseconds) {
  TickTime::UseFakeClock(5000);
  Clock* clock = Clock::SystemClockInstance();
  EXPECT_EQ(5000, clock->TimeInMilliseconds());
  EXPECT_EQ(5000000, clock->TimeInMicroseconds());
  TickTime::AdvanceFakeClock(10);
  EXPECT_EQ(5010, clock->TimeInMilliseconds());
  EXPECT_EQ(5010, TickTime::MillisecondTimestamp());
}

TEST(ClockDeathTest, AdvancingWithoutTheFakeClockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the statement in a fresh process: fake clock off.
  EXPECT_DEATH(TickTime::AdvanceFakeClock(1), "tick_util:27: .*Assertion `use_fake_clock_' failed");
}

const unsigned char kEnabled = 1;
int emitted = 0;
const unsigned char* Lookup(const char*) { return &kEnabled; }
void Emit(char, const unsigned char*, const char*, unsigned long long, int, const char**,
          const unsigned char*, const unsigned long long*, unsigned char) {
  ++emitted;
}

TEST(EventTracerTest, HooksAreForwardedOnlyWhenInstalled) {
  EXPECT_EQ(0, *EventTracer::CategoryEnabledFlag("cat"));
  EventTracer::EmitTraceEvent('B', &kEnabled, "x", 0, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(0, emitted);
  InstallEventTracer(&Lookup, &Emit);
  EXPECT_EQ(&kEnabled, EventTracer::CategoryEnabledFlag("cat"));
  EventTracer::EmitTraceEvent('B', &kEnabled, "x", 0, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(1, emitted);
  InstallEventTracer(nullptr, nullptr);
}

}  // namespace
}  // namespace TavroRTC
