#include "rtc_sdk/src/net_test/call/lastmile_quality.h"

#include <gtest/gtest.h>

namespace tavro {
namespace rtc {
namespace {

TEST(LastmileQuality, RatingFromLossAndJitter) {
  struct Case {
    int loss, jitter, want;
  } cases[] = {
      {0, 0, 1},     {10, 600, 1},   {11, 0, 2},    {20, 0, 2},     {21, 0, 3},   {30, 0, 3},
      {31, 0, 4},    {50, 0, 4},     {51, 0, 5},    {60, 0, 5},     {5, 601, 3},  {5, 700, 3},
      {12, 650, 3},  {40, 100, 4},   {40, 700, 4},  {5, 1001, 4},   {5, 2000, 4}, {5, 2001, 5},
      {-1, -1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lastmileQualityRating(c.loss, c.jitter), c.want) << c.loss << "% " << c.jitter << " ms";
}

TEST(LastmileQuality, NetworkDownAndNothingMeasured) {
  EXPECT_EQ(lastmileQuality(0, false, 0, 0), 6);
  EXPECT_EQ(lastmileQuality(-1, true, 0, 0), 6);
  EXPECT_EQ(lastmileQuality(2, true, 60, 0), 0);
  EXPECT_EQ(lastmileQuality(2, false, 60, 0), 5);
}

TEST(LastmileQuality, ProbePaceByRate) {
  struct Case {
    uint32_t bps, interval, size;
  } cases[] = {
      {0, 20, 0},           {400000, 20, 1000},   {400001, 10, 500},    {500000, 10, 625},
      {800000, 10, 1000},   {1600000, 5, 1000},   {3200000, 3, 1201},   {5000000, 2, 1250},
      {6000000, 2, 1250},   {UINT32_MAX, 2, 1250},
  };
  for (const Case& c : cases) {
    const LastmileTxOptions o = lastmileTxOptionsByBps(c.bps);
    EXPECT_EQ(o.intervalMs, c.interval) << c.bps;
    EXPECT_EQ(o.sizeBytes, c.size) << c.bps;
  }
}

TEST(LastmileQuality, EchoTestPaceByVideoBitrate) {
  struct Case {
    uint32_t kbps, interval, size;
  } cases[] = {{400, 20, 1000}, {2000, 3, 750}, {40, 20, 120}, {6000, 1, 750}, {479, 20, 1197},
               {480, 15, 900},  {960, 5, 600},  {5599, 2, 1399}, {1919, 5, 1199}, {959, 10, 1198}, {1500, 5, 937}};
  for (const Case& c : cases) {
    const uint32_t interval = echoTestTxInterval(c.kbps);
    EXPECT_EQ(interval, c.interval) << c.kbps;
    EXPECT_EQ(echoTestPayloadSize(interval, c.kbps), c.size) << c.kbps;
  }
}

TEST(LastmileQuality, LossEstimates) {
  EXPECT_EQ(lastmileKeepLimit(1200, 1), 2u);
  EXPECT_EQ(lastmileKeepLimit(500, 1), 1u);
  // Five pings are still in flight: 95 expected, 90 answered.
  EXPECT_EQ(lastmileDuallinkLoss(100, 100, 20, 90), 5u);
  EXPECT_EQ(lastmileDuallinkLoss(100, 100, 20, 95), 0u);
  EXPECT_EQ(lastmileDuallinkLoss(100, 100, 20, 99), 0u);
  EXPECT_EQ(lastmileDuallinkLoss(0, 100, 20, 0), 100u);
  EXPECT_EQ(lastmileDuallinkLoss(5, 100, 20, 5), 100u);

  EXPECT_EQ(lastmileDownlinkLoss({1, 2, 4, 5}), 40u);
  // Numbering starts at 0: 1, 2, 3 miss one of four.
  EXPECT_EQ(lastmileDownlinkLoss({0, 1, 2, 3}), 0u);
  EXPECT_EQ(lastmileDownlinkLoss({1, 2, 3}), 33u);
  EXPECT_EQ(lastmileDownlinkLoss({}), 0u);
  EXPECT_EQ(lastmileDownlinkLoss({0, 0}), 0u);
  // Repeated numbers never give a negative count.
  EXPECT_EQ(lastmileDownlinkLoss({1, 1, 1, 1, 1}), 0u);

  EXPECT_EQ(lastmileUplinkLoss(20, 10), 11u);
  EXPECT_EQ(lastmileUplinkLoss(10, 20), 0u);
  EXPECT_EQ(lastmileUplinkLoss(100, 0), 100u);
  EXPECT_EQ(lastmileUplinkLoss(5, 100), 100u);
  EXPECT_EQ(lastmileUplinkLoss(5, 0), 5u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
