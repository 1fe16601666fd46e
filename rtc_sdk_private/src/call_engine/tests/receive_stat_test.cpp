// The receive statistics over 16-bit and 32-bit sequence numbers: windows,
// loss and jitter figures, refusals and resets. Times are passed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "rtc_sdk_private/src/call_engine/simple_receive_stat.h"
#include "rtc_sdk_private/src/call_engine/simple_receive_stat2.h"
#include "rtc_sdk_private/src/call_engine/tests/log_lines.h"

namespace {

using tavro::commons::ReceiveStat;
using tavro::commons::ReceiveStat2;
using tavro::rtc::protocol::simple_receive_stat_data;

constexpr uint32_t kDefer = 5000;
constexpr uint32_t kDuration = 1000;
constexpr uint64_t kT0 = 100000;

struct Pkt {
  uint32_t seq;
  uint32_t ts;
  uint64_t rts;
  uint32_t size;
};

// Packets of `count` consecutive sequence numbers from `first`, `stepMs`
// apart in both sender and receive time, skipping `missing`.
std::vector<Pkt> evenPackets(uint32_t first, uint32_t count, uint64_t stepMs, std::vector<uint32_t> missing = {},
                             uint32_t size = 100) {
  std::vector<Pkt> out;
  for (uint32_t i = 0; i < count; ++i) {
    bool skip = false;
    for (uint32_t m : missing) skip = skip || m == i;
    if (!skip) out.push_back({first + i, static_cast<uint32_t>(i * stepMs), kT0 + i * stepMs, size});
  }
  return out;
}

template <typename Stat>
void feed(Stat& stat, const std::vector<Pkt>& packets) {
  for (const Pkt& p : packets) stat.onReceive(p.seq, p.ts, p.rts, p.size);
}

bool calc(ReceiveStat& stat, uint64_t now, simple_receive_stat_data& out, int32_t scale = -1) {
  return stat.calculate(now, kDuration, scale, out);
}
bool calc(ReceiveStat2& stat, uint64_t now, simple_receive_stat_data& out) {
  return stat.calculate(now, kDuration, out);
}

// The sequence number type of each width.
template <typename Stat>
using Latest = typename std::conditional<std::is_same<Stat, ReceiveStat>::value, uint16_t, uint32_t>::type;

// Both widths run the same window rules.
template <typename Stat>
class ReceiveStatWindows : public ::testing::Test {};
typedef ::testing::Types<ReceiveStat, ReceiveStat2> Widths;
TYPED_TEST_SUITE(ReceiveStatWindows, Widths);

TYPED_TEST(ReceiveStatWindows, EighteenOfTwentyOnTimeGiveTenPercentLoss) {
  TypeParam stat(kDefer);
  // 20 sequence numbers over 1140 ms; two in the middle never arrive.
  feed(stat, evenPackets(100, 20, 60, {5, 11}));
  simple_receive_stat_data out;
  ASSERT_TRUE(calc(stat, kT0 + 19 * 60 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 100u);
  EXPECT_EQ(out.seqCount, 20);
  EXPECT_EQ(out.lossRate, 10);
  EXPECT_EQ(out.lossRate400, 10);
  EXPECT_EQ(out.lossRate800, 10);
  EXPECT_EQ(out.jitterMax, 0);
  EXPECT_EQ(out.jitter95, 0);
  EXPECT_EQ(out.rtsBegin, kT0);
  EXPECT_EQ(out.durationMs, 19 * 60);
  EXPECT_EQ(out.baseDelay, 0);
  EXPECT_EQ(out.delay, 0);
  EXPECT_TRUE(out.lostSeqs.empty());
  // 18 packets of 100 bytes over 1140 ms; (18 + 1) * 1000 / 1140.
  EXPECT_EQ(out.bitrate, 18 * 100 * 8 / 1140);
  EXPECT_EQ(out.packetRate, 16);
}

// A packet overtaken by later ones, and one whose receive time is before
// the previous packet's, still count in sequence order; a repeat keeps the
// first copy's times and adds only its bytes.
TYPED_TEST(ReceiveStatWindows, ReorderedAndRepeatedPacketsCountOnceWithTheFirstCopy) {
  TypeParam stat(kDefer);
  std::vector<Pkt> packets = evenPackets(100, 20, 60, {5});
  packets.insert(packets.begin() + 7, Pkt{105, 300, kT0 + 400, 100});  // 100 ms late, after 107
  packets.insert(packets.begin() + 12, Pkt{108, 480, kT0 + 680, 100});  // 108 again, after 111
  feed(stat, packets);
  simple_receive_stat_data out;
  ASSERT_TRUE(calc(stat, kT0 + 19 * 60 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 100u);
  EXPECT_EQ(out.seqCount, 20);
  EXPECT_EQ(out.lossRate, 0);
  EXPECT_EQ(out.jitterMax, 100) << "105's lateness; the repeat's 200 ms is not its packet's";
  EXPECT_EQ(out.rtsBegin, kT0);
  EXPECT_EQ(out.durationMs, 19 * 60);
  EXPECT_EQ(out.bitrate, 21 * 100 * 8 / 1140);
}

TYPED_TEST(ReceiveStatWindows, TooEarlyOrTooShortIsRefusedWithoutReset) {
  TypeParam stat(kDefer);
  // 12 packets over 990 ms, then one at 999 ms.
  feed(stat, evenPackets(10, 12, 90));
  stat.onReceive(22, 999, kT0 + 999, 100);
  simple_receive_stat_data out;
  // Before deferMs + durationMs since the first packet: nothing changes.
  EXPECT_FALSE(calc(stat, kT0 - 1 + kDuration + kDefer - 1, out));
  // The span of 999 ms is too short; nothing is consumed.
  EXPECT_FALSE(calc(stat, kT0 + 999 + kDefer, out));
  stat.onReceive(23, 1000, kT0 + 1000, 100);
  ASSERT_TRUE(calc(stat, kT0 + 1000 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 10u);
  EXPECT_EQ(out.seqCount, 14);
  EXPECT_EQ(out.durationMs, 1000);
  EXPECT_EQ(out.lossRate, 0);
}

TYPED_TEST(ReceiveStatWindows, ConsecutiveWindowsFollowOnAndCleanUp) {
  TypeParam stat(kDefer);
  feed(stat, evenPackets(0, 42, 50));  // 0 .. 2050 ms
  simple_receive_stat_data out;
  // The first window ends at the first packet at or after now - deferMs.
  ASSERT_TRUE(calc(stat, kT0 + 1000 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 0u);
  EXPECT_EQ(out.seqCount, 21);
  // The second starts with the packet after it: 1050 .. 2000 is too short
  // and kept, 1050 .. 2050 is a window.
  EXPECT_FALSE(calc(stat, kT0 + 2000 + kDefer, out));
  ASSERT_TRUE(calc(stat, kT0 + 2050 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 21u);
  EXPECT_EQ(out.seqCount, 21);
  EXPECT_EQ(out.rtsBegin, kT0 + 1050);
  EXPECT_EQ(out.durationMs, 1000);
  Latest<TypeParam> latest = 7;
  EXPECT_TRUE(stat.getLatestSeq(latest));
  // Nothing is left after the second window: the next call resets.
  EXPECT_FALSE(calc(stat, kT0 + 9000 + kDefer, out));
  latest = 7;
  EXPECT_FALSE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 7u);
}

TYPED_TEST(ReceiveStatWindows, DistanceOutsideTenTo2499Resets) {
  struct Case {
    const char* name;
    uint32_t count;
    std::vector<uint32_t> missing;
  } cases[] = {
      // 10 sequence numbers: distance 9.
      {"too few", 10, {}},
      // 2500 sequence numbers in 2499 packets: distance 2499 passes, but
      // a window of 2500 is not valid.
      {"2500", 2500, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam stat(kDefer);
    const uint64_t step = c.count > 100 ? 1 : 200;
    feed(stat, evenPackets(500, c.count, step, c.missing));
    simple_receive_stat_data out;
    EXPECT_FALSE(calc(stat, kT0 + c.count * step + kDefer, out));
    Latest<TypeParam> latest = 0;
    EXPECT_FALSE(stat.getLatestSeq(latest)) << "reset";
  }
}

TYPED_TEST(ReceiveStatWindows, DropRules) {
  TypeParam stat(kDefer);
  Latest<TypeParam> latest = 0;
  // The first packet's seq 0 makes lastSeq the largest number; 1 follows.
  stat.onReceive(0, 0, kT0, 100);
  stat.onReceive(1, 100, kT0 + 100, 100);
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 1u);
  // An older repeat does not become the latest.
  stat.onReceive(0, 0, kT0 + 150, 100);
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 1u);
  for (uint32_t s = 2; s < 12; ++s) stat.onReceive(s, s * 100, kT0 + s * 100, 100);
  // A payload above 1400 bytes is dropped (seq 12 is lost) but its bytes
  // count in the window's bitrate.
  stat.onReceive(12, 1200, kT0 + 1200, 1401);
  simple_receive_stat_data out;
  ASSERT_TRUE(calc(stat, kT0 + 1100 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 0u);
  EXPECT_EQ(out.seqCount, 12);
  EXPECT_EQ(out.lossRate, 0);
  EXPECT_EQ(out.durationMs, 1100);
  EXPECT_EQ(out.bitrate, (13 * 100 + 1401) * 8 / 1100);
  // lastSeq is 11 now: 11 is stored, 10 is dropped, 13 onwards count.
  stat.onReceive(10, 1000, kT0 + 1300, 100);
  stat.onReceive(11, 1100, kT0 + 1300, 100);
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 11u);
  for (uint32_t s = 13; s < 30; ++s) stat.onReceive(s, s * 100, kT0 + s * 100, 100);
  ASSERT_TRUE(calc(stat, kT0 + 2900 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 12u);
  EXPECT_EQ(out.seqCount, 18);
  // seq 12 never stored: one of 18 lost.
  EXPECT_EQ(out.lossRate, (1 * 100 + 17) / 18);
}

TYPED_TEST(ReceiveStatWindows, FullStoreResets) {
  TypeParam stat(kDefer);
  for (uint32_t s = 0; s < 2499; ++s) stat.onReceive(s, s, kT0 + s, 10);
  Latest<TypeParam> latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 2498u);
  stat.onReceive(2499, 2499, kT0 + 2499, 10);
  EXPECT_FALSE(stat.getLatestSeq(latest));
  // Counting restarts with the next packet.
  stat.onReceive(9000, 0, kT0 + 3000, 10);
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 9000u);
}

TYPED_TEST(ReceiveStatWindows, OnePacketOfTwelveHasZeroJitter) {
  TypeParam stat(kDefer);
  feed(stat, evenPackets(0, 12, 100));
  simple_receive_stat_data out;
  ASSERT_TRUE(calc(stat, kT0 + 1100 + kDefer, out));
  // Of 12 .. 23 only 23 arrives, twice: the repeat keeps the first packet
  // and its receive time still spans the window.
  stat.onReceive(23, 2300, kT0 + 1200, 100);
  stat.onReceive(23, 2300, kT0 + 2200, 100);
  ASSERT_TRUE(calc(stat, kT0 + 2200 + kDefer, out));
  EXPECT_EQ(out.seqBegin, 12u);
  EXPECT_EQ(out.seqCount, 12);
  EXPECT_EQ(out.durationMs, 1000);
  EXPECT_EQ(out.jitterMax, 0);
  EXPECT_EQ(out.jitter95, 0);
  EXPECT_EQ(out.jitter90, 0);
  EXPECT_EQ(out.jitter80, 0);
  EXPECT_EQ(out.lossRate, (11 * 100 + 11) / 12);
  // Both copies' bytes count.
  EXPECT_EQ(out.bitrate, 200 * 8 / 1000);
}

TEST(ReceiveStat, SequenceNumbersWrapInOrder) {
  ReceiveStat stat(kDefer);
  // 65530 .. 65535, 0 .. 9.
  for (uint32_t i = 0; i < 16; ++i) stat.onReceive(static_cast<uint16_t>(65530 + i), static_cast<uint16_t>(i * 80),
                                                   kT0 + i * 80, 100);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 15 * 80 + kDefer, kDuration, -1, out));
  EXPECT_EQ(out.seqBegin, 65530u);
  EXPECT_EQ(out.seqCount, 16);
  EXPECT_EQ(out.lossRate, 0);
  uint16_t latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 9);
}

TEST(ReceiveStat, SenderTimeStampsWrapAtSixteenBits) {
  ReceiveStat stat(kDefer);
  // Sender times run past 65535; the offsets wrap and the delays stay even.
  for (uint32_t i = 0; i < 12; ++i)
    stat.onReceive(static_cast<uint16_t>(i), static_cast<uint16_t>(65000 + i * 100), kT0 + i * 100, 100);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 1100 + kDefer, kDuration, -1, out));
  EXPECT_EQ(out.jitterMax, 0);
  EXPECT_EQ(out.lossRate400, 0);
}

TEST(ReceiveStat, RateScaleOfPacketRate) {
  struct Case {
    int32_t scale;
    uint16_t packetRate;
  } cases[] = {
      {-1, 20},    // 1024: (30 + 1) * 1000 / 1500
      {1024, 20},
      {512, 10},   // half of 20.66
      {2048, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    ReceiveStat stat(kDefer);
    feed(stat, evenPackets(0, 29, 50));                 // 0 .. 1400 ms
    stat.onReceive(29, 1500, kT0 + 1500, 100);          // and 1500 ms
    simple_receive_stat_data out;
    ASSERT_TRUE(stat.calculate(kT0 + 1500 + kDefer, kDuration, c.scale, out));
    EXPECT_EQ(out.durationMs, 1500);
    EXPECT_EQ(out.packetRate, c.packetRate);
  }
}

TEST(ReceiveStat, DurationOutsideOneToFiftySecondsIsRefused) {
  for (uint32_t duration : {999u, 50001u}) {
    ReceiveStat stat(kDefer);
    feed(stat, evenPackets(0, 20, 100));
    simple_receive_stat_data out;
    EXPECT_FALSE(stat.calculate(kT0 + 60000, duration, -1, out));
    // Nothing was consumed.
    EXPECT_TRUE(stat.calculate(kT0 + 60000, kDuration, -1, out));
  }
}

TEST(ReceiveStat, DebugLinesOnlyWithTheDebugFilter) {
  struct Case {
    uint32_t filters;
    size_t dumps, packetLines, resets;
  } cases[] = {
      {0x000F, 0, 0, 0},
      {0x080F, 1, 2499, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters);
    call_engine_test::LogLines log(c.filters);
    ReceiveStat stat(kDefer);
    // An invalid window of 2500 sequence numbers: dumped, then reset.
    feed(stat, evenPackets(500, 2500, 1, {1}, 1397));
    simple_receive_stat_data out;
    EXPECT_FALSE(stat.calculate(kT0 + 2500 + kDefer, kDuration, -1, out));
    EXPECT_EQ(log.count("[warn] dump: "), c.dumps);
    EXPECT_EQ(log.count(" 1397"), c.packetLines);
    EXPECT_EQ(log.count("[warn] Receive Stat is to reset."), c.resets);
  }
}

TEST(ReceiveStatDeathTest, DeferOutsideRangeStops) {
  EXPECT_DEATH({ ReceiveStat stat(0); }, "deferMs > MIN_DEFER_MS && deferMs < MAX_DEFER_MS");
  EXPECT_DEATH({ ReceiveStat2 stat(10000); }, "deferMs > MIN_DEFER_MS && deferMs < MAX_DEFER_MS");
}

// The echo test makes its statistics with 5000 ms and then keeps back 850.
TEST(ReceiveStat, ShorterDeferralClosesTheWindowSooner) {
  ReceiveStat stat(kDefer);
  EXPECT_FALSE(stat.setDeferMs(0));
  EXPECT_FALSE(stat.setDeferMs(10000));
  EXPECT_EQ(stat.deferMs(), kDefer);
  ASSERT_TRUE(stat.setDeferMs(850));
  feed(stat, evenPackets(10, 12, 100));
  simple_receive_stat_data out;
  EXPECT_FALSE(calc(stat, kT0 - 1 + kDuration + 850 - 1, out));
  ASSERT_TRUE(calc(stat, kT0 + kDuration + 850, out));
  EXPECT_EQ(out.seqBegin, 10u);
  EXPECT_EQ(out.lossRate, 0);
}

TEST(ReceiveStat2, SequenceNumbersWrapAtThirtyTwoBits) {
  ReceiveStat2 stat(kDefer);
  for (uint32_t i = 0; i < 16; ++i) stat.onReceive(4294967290u + i, i * 80, kT0 + i * 80, 100);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 15 * 80 + kDefer, kDuration, out));
  EXPECT_EQ(out.seqBegin, 4294967290u);
  EXPECT_EQ(out.seqCount, 16);
  EXPECT_EQ(out.lossRate, 0);
}

TEST(ReceiveStat2, FirstSeqZeroAcceptsOne) {
  ReceiveStat2 stat(kDefer);
  stat.onReceive(0, 0, kT0, 100);
  stat.onReceive(1, 10, kT0 + 10, 100);
  uint32_t latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 1u);
  for (uint32_t s = 2; s < 12; ++s) stat.onReceive(s, s * 100, kT0 + s * 100, 100);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 1100 + kDefer, kDuration, out));
  EXPECT_EQ(out.seqBegin, 0u);
}

TEST(ReceiveStat2, SeventySecondJitterIsLateForBothThresholds) {
  ReceiveStat2 stat(kDefer);
  for (uint32_t i = 0; i < 15; ++i) {
    // Packet 5 arrives 70000 ms after its time.
    const uint64_t late = i == 5 ? 70000 : 0;
    stat.onReceive(1000 + i, i * 100, kT0 + i * 100 + late, 100);
  }
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 70500 + kDefer, kDuration, out));
  EXPECT_EQ(out.seqCount, 15);
  EXPECT_EQ(out.lossRate, 0);
  // One of 15 late: (1 * 100 + 14) / 15.
  EXPECT_EQ(out.lossRate400, 7);
  EXPECT_EQ(out.lossRate800, 7);
  EXPECT_EQ(out.jitterMax, 70000 & 0xFFFF);
  EXPECT_EQ(out.jitterMax, 4464);
  EXPECT_EQ(out.jitter95, 4464);
  EXPECT_EQ(out.jitter90, 0);
}

TEST(ReceiveStat2, ThirtyPacketsOverOneAndAHalfSeconds) {
  ReceiveStat2 stat(kDefer);
  feed(stat, evenPackets(0, 29, 50));
  stat.onReceive(29, 1500, kT0 + 1500, 100);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 1500 + kDefer, kDuration, out));
  EXPECT_EQ(out.durationMs, 1500);
  EXPECT_EQ(out.packetRate, 20);
  EXPECT_EQ(out.bitrate, 30 * 100 * 8 / 1500);
}

}  // namespace
