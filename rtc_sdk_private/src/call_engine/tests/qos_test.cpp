// Overall link quality, the per-direction units and the round-trip unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtc_sdk_private/src/call_engine/qos_stat.h"
#include "rtc_sdk_private/src/call_engine/qos_unit.h"
#include "rtc_sdk_private/src/call_engine/rtt_unit.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace {

using tavro::rtc::QosStat;
using tavro::rtc::QosUnit;
using tavro::rtc::RttUnit;
using tavro::rtc::signal::QosQuality;
using tavro::testing::ManualRtcClock;

TEST(QosStat, LevelsByLoss) {
  struct Case {
    int32_t sent, received;
    int32_t level;
  } cases[] = {
      {91, 91, 1},    // nothing lost
      {91, 100, 1},   // more received than sent
      {100, 95, 2},   // (100 + 500 - 1) / 100 = 5
      {100, 91, 2},   // 9
      {100, 90, 3},   // 10
      {100, 71, 3},   // 29
      {100, 70, 4},   // 30
      {100, 51, 4},   // 49
      {100, 50, 5},   // 50
      {100, 0, 5},
      {1000, 999, 2}, // one lost of 1000 rounds up to 1 percent
      {27787611, 12, 5},  // a sent count from leaping sequence numbers: no overflow
      {2147483647, 2147483600, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sent << "/" << c.received);
    QosStat stat;
    stat.Update(c.sent, c.received);
    EXPECT_EQ(stat.level(), c.level);
    EXPECT_EQ(stat.streak(), 1);
    EXPECT_EQ(stat.sent(), c.sent);
    EXPECT_EQ(stat.received(), c.received);
  }
}

TEST(QosStat, NinetySentOrFewerChangesNothing) {
  QosStat stat;
  stat.Update(90, 0);
  EXPECT_EQ(stat.level(), 0);
  EXPECT_EQ(stat.sent(), 0);
  stat.Update(100, 95);
  stat.Update(90, 0);
  EXPECT_EQ(stat.level(), 2);
  EXPECT_EQ(stat.streak(), 1);
  EXPECT_EQ(stat.sent(), 100);
}

TEST(QosStat, Streaks) {
  struct Case {
    const char* name;
    std::vector<int32_t> received;  // of 100 sent each
    int32_t level, streak;
  } cases[] = {
      {"same level", {95, 96, 97}, 2, 3},
      {"bad then very bad", {60, 40}, 5, 2},
      {"very bad then bad", {40, 60, 55}, 4, 3},
      {"change restarts", {95, 95, 80}, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QosStat stat;
    for (int32_t r : c.received) stat.Update(100, r);
    EXPECT_EQ(stat.level(), c.level);
    EXPECT_EQ(stat.streak(), c.streak);
  }
  QosStat stat;
  stat.Update(100, 60);
  stat.Reset();
  EXPECT_EQ(stat.level(), 0);
  EXPECT_EQ(stat.streak(), 0);
}

class QosUnitTest : public ::testing::Test {
 protected:
  ManualRtcClock clock_;
  QosUnit unit_{clock_, 3, "AudioDown"};
};

TEST_F(QosUnitTest, VerdictNeedsMoreThanThirtySent) {
  QosQuality q;
  // 30 sent in the span: no verdict and the span goes on.
  EXPECT_FALSE(unit_.Update(30, 20, &q));
  EXPECT_EQ(q.level, 0u);
  EXPECT_EQ(q.sent, 30);
  EXPECT_EQ(q.received, 20u);
  EXPECT_EQ(q.updateTs, clock_.steadyMs());
  clock_.advance(500);
  // From the same start: 100 sent, 95 received.
  QosQuality q2;
  EXPECT_TRUE(unit_.Update(100, 95, &q2));
  EXPECT_EQ(q2.level, 2u);
  EXPECT_EQ(q2.lossRate, 5u);
  EXPECT_EQ(q2.sent, 100);
  EXPECT_EQ(q2.updateTs, clock_.steadyMs());
  // The next span starts at 100/95.
  QosQuality q3;
  EXPECT_TRUE(unit_.Update(200, 195, &q3));
  EXPECT_EQ(q3.sent, 100);
  EXPECT_EQ(q3.received, 100u);
  EXPECT_EQ(q3.lossRate, 0u);
  EXPECT_EQ(q3.level, 1u);
  EXPECT_FALSE(unit_.Update(300, 300, nullptr));
}

TEST_F(QosUnitTest, MoreReceivedThanSent) {
  struct Case {
    uint32_t sent, received, level;
    bool verdict;
  } cases[] = {
      {30, 40, 0, false},
      {31, 40, 1, true},
  };
  for (const Case& c : cases) {
    QosUnit unit(clock_, 1, "VideoUp");
    QosQuality q;
    EXPECT_EQ(unit.Update(c.sent, c.received, &q), c.verdict);
    EXPECT_EQ(q.level, c.level);
    EXPECT_EQ(q.lossRate, 0u);
  }
}

TEST_F(QosUnitTest, SentEstimateFromSequenceNumbers) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    std::vector<uint32_t> sentAfterEach;
  } cases[] = {
      {"late packet adds nothing", {10, 12, 11}, {1, 3, 3}},
      {"wrap 65535 to 1", {65535, 1}, {1, 3}},
      {"older than the oldest", {20, 17}, {1, 4}},
      {"repeat", {5, 5}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QosUnit unit(clock_, 0, "AudioDown");
    for (size_t i = 0; i < c.seqs.size(); ++i) {
      unit.UpdatePacketCounterByPeer(7, 1, c.seqs[i]);
      EXPECT_EQ(unit.sentCounter(), c.sentAfterEach[i]);
      EXPECT_EQ(unit.receivedCounter(), i + 1);
    }
  }
}

TEST_F(QosUnitTest, StreamsCountApartAndRestartAfterVerdict) {
  // Two streams of one uid and another uid: each first packet counts 1.
  unit_.UpdatePacketCounterByPeer(7, 1, 100);
  unit_.UpdatePacketCounterByPeer(7, 2, 500);
  unit_.UpdatePacketCounterByPeer(8, 1, 100);
  EXPECT_EQ(unit_.sentCounter(), 3u);
  for (uint16_t s = 101; s <= 140; ++s) unit_.UpdatePacketCounterByPeer(7, 1, s);
  EXPECT_EQ(unit_.sentCounter(), 43u);
  QosQuality q;
  ASSERT_TRUE(unit_.Update(&q));
  EXPECT_EQ(q.sent, 43);
  EXPECT_EQ(q.received, 43u);
  // After a verdict the streams are forgotten: a jump counts 1, not 10.
  unit_.UpdatePacketCounterByPeer(7, 1, 150);
  EXPECT_EQ(unit_.sentCounter(), 44u);
  unit_.Reset();
  EXPECT_EQ(unit_.sentCounter(), 0u);
  EXPECT_EQ(unit_.receivedCounter(), 0u);
}

TEST_F(QosUnitTest, TxPacketsVariantUsesOwnReceivedCounter) {
  QosUnit unit(clock_, 0, "VideoDown");
  for (int i = 0; i < 40; ++i) unit.IncreaseReceivedCounter();
  QosQuality q;
  ASSERT_TRUE(unit.UpdateWithTxPackets(50, &q));
  EXPECT_EQ(q.sent, 50);
  EXPECT_EQ(q.received, 40u);
  // (50 + 1000 - 1) / 50 = 20
  EXPECT_EQ(q.lossRate, 20u);
  EXPECT_EQ(q.level, 3u);
}

TEST(RttUnit, MeanOfTheFourSmallestOfTheLastEight) {
  ManualRtcClock clock;
  RttUnit rtt(clock, 0, 8, 4);
  struct Step {
    uint16_t sample;
    uint16_t rtt;
  } steps[] = {
      {100, 100}, {300, 200}, {200, 200}, {50, 162}, {400, 162},
      {500, 162}, {600, 162}, {700, 162},
      // The ninth drops the first (100).
      {80, 157},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sample);
    EXPECT_TRUE(rtt.Calculate(clock.steadyMs() - s.sample));
    EXPECT_EQ(rtt.RttNow(), s.sample);
    EXPECT_EQ(rtt.Rtt(), s.rtt);
  }
  rtt.Reset();
  EXPECT_EQ(rtt.Rtt(), 0);
  EXPECT_EQ(rtt.RttNow(), 0);
}

TEST(RttUnit, EchoOfNowOrTheFutureChangesNothing) {
  ManualRtcClock clock;
  RttUnit rtt(clock, 0, 8, 4);
  ASSERT_TRUE(rtt.Calculate(clock.steadyMs() - 40));
  EXPECT_FALSE(rtt.Calculate(clock.steadyMs()));
  EXPECT_FALSE(rtt.Calculate(clock.steadyMs() + 500));
  EXPECT_EQ(rtt.Rtt(), 40);
  EXPECT_EQ(rtt.RttNow(), 40);
}

TEST(RttUnit, AverageCountIsCappedBySampleLimit) {
  ManualRtcClock clock;
  RttUnit rtt(clock, 0, 2, 5);
  for (uint16_t s : {10, 20, 90}) rtt.Calculate(clock.steadyMs() - s);
  // Two samples kept (20, 90), both averaged.
  EXPECT_EQ(rtt.Rtt(), 55);
}

}  // namespace
