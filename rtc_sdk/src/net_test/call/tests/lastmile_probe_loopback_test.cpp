// The probe client against the last-mile server stand-in over real loopback
// datagrams; the manual clock is moved in step with real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "rtc_sdk/src/net_test/call/lastmile_probe_controller.h"
#include "rtc_sdk/src/net_test/call/tests/lastmile_loopback.h"
#include "tests/support/network/lastmile_standin.h"
#include "tests/support/test_time.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::LastmileStandIn;

struct Observer : ILastmileTestClientObserver {
  std::vector<DetectionResult> results;
  std::vector<uint32_t> rates;
  std::vector<uint64_t> rtts;
  size_t dataBytes = 0;
  testing::ManualRtcClock* clock = nullptr;
  void onDetectionResponse(DetectionMode, DetectionResult r, const std::map<unsigned char, unsigned int>*) override {
    results.push_back(r);
  }
  void onDetectionStat(uint32_t, uint32_t, uint32_t, uint32_t kbps) override { rates.push_back(kbps); }
  void onDetectionData(uint32_t, uint16_t length) override { dataBytes += length; }
  void onDetectionPong(uint32_t, uint64_t pingTs, uint64_t, uint16_t) override {
    rtts.push_back(clock->steadyMs() - pingTs);
  }
};

class LastmileProbeLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(transport_.open(server_.address(), server_.port()));
    observer_.clock = &clock_;
    client_.setServer("WGUC8");
  }

  void run(int ms) { transport_.pump(ms, clock_, client_); }

  LastmileStandIn server_;
  testing::ManualRtcClock clock_;
  Observer observer_;
  LoopbackProbeTransport transport_;
  LastmileTestClient client_{clock_, observer_, transport_};
};

TEST_F(LastmileProbeLoopback, PongsShowTheServersDelay) {
  server_.setDelayMs(40);
  ASSERT_EQ(client_.startPingPongDetection(20, 100), 0);
  run(500);
  client_.stopDetection();
  ASSERT_GE(observer_.rtts.size(), 15u);
  // The manual clock trails real time by a millisecond or two; a loaded
  // machine may hold single pongs back, so the median carries the bound.
  std::vector<uint64_t> sorted = observer_.rtts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GE(sorted.front(), 38u);
  EXPECT_LT(sorted[sorted.size() / 2], 80u);
  const uint32_t sent = client_.pingCount();
  EXPECT_TRUE(LastmileStandIn::waitUntil([&] { return server_.pings() == sent; }, 500));
}

TEST_F(LastmileProbeLoopback, UplinkStatsFollowTheCapAndDownlinkTheRate) {
  server_.setUplinkCapKbps(800);
  // 1000 bytes every 5 ms: about 1.6 Mbit/s offered.
  ASSERT_EQ(client_.startUplinkDetection(50, 5, 1000), 0);
  run(1200);
  ASSERT_FALSE(observer_.results.empty());
  EXPECT_EQ(observer_.results[0], kDetectionRunning);
  ASSERT_FALSE(observer_.rates.empty());
  for (uint32_t r : observer_.rates) EXPECT_EQ(r, 800u);

  server_.setDownlinkCapKbps(400);
  ASSERT_EQ(client_.startDownlinkDetection(1600, 500), 0);
  run(800);
  // 400 kbit/s for 500 ms: about 25 000 bytes of frames, ~24 000 of payload.
  EXPECT_GE(observer_.dataBytes, 21000u);
  EXPECT_LE(observer_.dataBytes, 26000u);
}

TEST_F(LastmileProbeLoopback, RefusingServerEndsTheDetection) {
  server_.setResponse(9);
  ASSERT_EQ(client_.startDownlinkDetection(800, 1000), 0);
  run(200);
  ASSERT_EQ(observer_.results.size(), 1u);
  EXPECT_EQ(observer_.results[0], kDetectionOther);
  EXPECT_EQ(client_.status(), kReady);
  EXPECT_EQ(server_.requests().size(), 1u);
}


// The whole probe against the stand-in: caps 1.6 Mbit/s down and 0.8 up,
// 40 ms of delay, every 20th client packet dropped.
struct ProbeHost : ILastmileProbeHost {
  std::vector<int> qualities;
  std::vector<LastmileProbeResult> results;
  int networkType() const override { return 2; }
  void onLastmileQuality(int q) override { qualities.push_back(q); }
  void onLastmileProbeResult(const LastmileProbeResult& r) override { results.push_back(r); }
};

class LastmileProbeControllerLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(transport_.open(server_.address(), server_.port()));
  }
  void start(bool up, bool down, uint32_t upBps, uint32_t downBps) {
    controller_.reset(new LastmileTestController(clock_, transport_, host_, nullptr, up, down, upBps, downBps));
    controller_->client().setServer("WGUC8");
  }
  void runToResult(int ms) {
    transport_.pump(ms, clock_, controller_->client(), [this] { return !host_.results.empty(); });
  }
  LastmileStandIn server_;
  testing::ManualRtcClock clock_;
  LoopbackProbeTransport transport_;
  ProbeHost host_;
  std::unique_ptr<LastmileTestController> controller_;
};

TEST_F(LastmileProbeControllerLoopback, FullProbeMeasuresTheCapsDelayAndLoss) {
  server_.setDownlinkCapKbps(1600);
  server_.setUplinkCapKbps(800);
  server_.setDelayMs(40);  // on what it sends: the round trip
  server_.dropEveryNth(20);
  start(true, true, 10000000, 10000000);
  runToResult(40000);
  ASSERT_EQ(1u, host_.results.size());
  const LastmileProbeResult& r = host_.results[0];
  EXPECT_EQ(1, r.state);
  // The mean of the round trips: a starved machine holds pongs back and only
  // lengthens it, so only its upper bound grows with the machine's slowness.
  EXPECT_GE(r.rtt, 40 - 15);
  EXPECT_LE(r.rtt, 40 + 15 * test_support::time_scale()) << "time scale " << test_support::time_scale();
  EXPECT_NEAR(800000.0, r.uplinkBandwidth, 200000.0);
  EXPECT_NEAR(1600000.0, r.downlinkBandwidth, 400000.0);
  EXPECT_NEAR(5.0, r.uplinkLossRate, 3.0);
  EXPECT_EQ(0, r.downlinkLossRate);
}

TEST_F(LastmileProbeControllerLoopback, ServerCodesAndSilenceEndTheProbe) {
  struct Case {
    uint32_t code;
    uint32_t state;
  } cases[] = {{1, 3}, {9, 3}, {2, 2}, {4, 2}};
  for (const Case& c : cases) {
    host_.results.clear();
    server_.setResponse(c.code);
    start(true, true, 1000000, 1000000);
    runToResult(8000);
    ASSERT_EQ(1u, host_.results.size()) << c.code;
    EXPECT_EQ(c.state, host_.results[0].state) << c.code;
  }
}

TEST_F(LastmileProbeControllerLoopback, StatisticsStoppingInTheUplinkRampEndWithState2) {
  server_.setUplinkCapKbps(800);
  start(true, true, 10000000, 10000000);
  transport_.pump(15000, clock_, controller_->client(),
                  [this] { return controller_->phase() == LastmileTestController::kPhaseUplink; });
  ASSERT_EQ(LastmileTestController::kPhaseUplink, controller_->phase());
  transport_.pump(600, clock_, controller_->client());
  server_.setSilent(LastmileStandIn::kStats, true);
  const uint64_t silentAt = clock_.steadyMs();
  runToResult(12000);
  ASSERT_EQ(1u, host_.results.size());
  EXPECT_EQ(2, host_.results[0].state);
  EXPECT_GE(clock_.steadyMs() - silentAt, 6000u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
