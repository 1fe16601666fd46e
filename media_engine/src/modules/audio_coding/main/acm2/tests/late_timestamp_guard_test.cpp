#include "late_timestamp_guard.h"

#include <gtest/gtest.h>

namespace TavroRTC {
namespace acm2 {
namespace {

constexpr int kGuardRate = 16000;

TEST(LateTimestampGuardTest, FlushesFromTheEleventhPacketFarBehind) {
  struct Case {
    uint32_t playout;
    uint32_t timestamp;
    bool far_behind;
  };
  const uint32_t p = 100 * kGuardRate;  // 100 s in
  const Case cases[] = {
      {p, p - 11 * kGuardRate, true},        // more than 10 s back
      {p, p - 9 * kGuardRate, false},        // 9 s back: a plain late packet
      {p, kGuardRate / 2, true},             // a restart near zero, more than 2 s back
      {3 * kGuardRate, 0, false},            // playout still inside its first 4 s
      {p, p + 320, false},              // ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timestamp);
    LateTimestampGuard guard;
    int flushes = 0;
    for (int k = 1; k <= 13; ++k) {
      const bool flush = guard.Check(c.timestamp, true, c.playout, kGuardRate);
      if (flush) ++flushes;
      EXPECT_EQ(c.far_behind && k >= 11, flush) << k;
    }
    EXPECT_EQ(c.far_behind ? 3 : 0, flushes);
  }
}

TEST(LateTimestampGuardTest, OneNormalPacketRestartsTheCountAndNoPlayoutKeepsIt) {
  const uint32_t p = 100 * kGuardRate;
  LateTimestampGuard guard;
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(guard.Check(p - 20 * kGuardRate, true, p, kGuardRate));
  EXPECT_FALSE(guard.Check(p - 20 * kGuardRate, false, 0, kGuardRate));
  EXPECT_EQ(10, guard.count());
  EXPECT_TRUE(guard.Check(p - 20 * kGuardRate, true, p, kGuardRate));
  EXPECT_FALSE(guard.Check(p, true, p, kGuardRate));
  EXPECT_EQ(0, guard.count());
  EXPECT_FALSE(guard.Check(p - 20 * kGuardRate, true, p, kGuardRate));
}

}  // namespace
}  // namespace acm2
}  // namespace TavroRTC
