// The probe controller's phase machine and computations on the manual
// clock, the client's socket replaced by a recorder.
#include <gtest/gtest.h>

#include "rtc_sdk/src/net_test/call/lastmile_probe_controller.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

struct Transport : ILastmileProbeTransport {
  size_t sent = 0;
  bool prepareChannel() override { return true; }
  void sendToServer(const commons::packet&) override { ++sent; }
};

struct Host : ILastmileProbeHost {
  int type = 2;
  std::vector<int> qualities;
  std::vector<LastmileProbeResult> results;
  int networkType() const override { return type; }
  void onLastmileQuality(int q) override { qualities.push_back(q); }
  void onLastmileProbeResult(const LastmileProbeResult& r) override { results.push_back(r); }
};

class ProbeController : public ::testing::Test {
 protected:
  std::unique_ptr<LastmileTestController> make(bool up, bool down, uint32_t upBps = 1000000,
                                               uint32_t downBps = 2000000) {
    return std::unique_ptr<LastmileTestController>(
        new LastmileTestController(clock_, transport_, host_, &networkChanged_, up, down, upBps, downBps));
  }
  testing::ManualRtcClock clock_;
  Transport transport_;
  Host host_;
  sigslot::signal3<bool, int, int> networkChanged_;
};

TEST_F(ProbeController, PaceAndRampRates) {
  struct Pace {
    uint32_t bps, interval, size;
  } paces[] = {{500000, 10, 625}, {6000000, 2, 1250}, {0, 20, 0}, {1600000, 5, 1000}};
  for (const Pace& p : paces) {
    uint32_t interval = 0, size = 0;
    EXPECT_TRUE(LastmileTestController::getTxOptionsByBps(p.bps, interval, size));
    EXPECT_EQ(p.interval, interval) << p.bps;
    EXPECT_EQ(p.size, size) << p.bps;
  }
  auto c = make(true, true);
  uint32_t interval = 1, size = 1;
  EXPECT_FALSE(c->getTxOptions(interval, size));  // no step before the stream
  EXPECT_EQ(0u, interval);
  EXPECT_EQ(5000000u, c->getCurDetectBps());
  uint32_t mean = 0, deviation = 0;
  LastmileTestController::getMeanAndMeanDeviation({100, 200, 600}, mean, deviation);
  EXPECT_EQ(300u, mean);
  EXPECT_EQ(200u, deviation);
}

TEST_F(ProbeController, RoundTripAcrossTheSixteenBitWrapAndTheKeepLimit) {
  auto c = make(true, true);
  // Receive times past a 16-bit boundary of the ping stamps.
  c->addPingPongRecord({65500, 1000, 65500 + 1200});
  c->addPingPongRecord({65530, 1030, 65536 + 1194});
  c->calcAndUpdateRtt();
  EXPECT_EQ(1200u, c->rtt());
  EXPECT_EQ(2u, c->keepLimit());

  auto d = make(true, true);
  d->addPingPongRecord({1000, 5000, 1500});
  d->calcAndUpdateRtt();
  EXPECT_EQ(500u, d->rtt());
  EXPECT_EQ(1u, d->keepLimit());
}

TEST_F(ProbeController, JitterIsThe95thPercentileOfEachDirection) {
  auto c = make(true, true);
  // 20 pings 10 ms apart; the server sees the 20th 30 ms late and the client
  // the 10th pong 50 ms late.
  for (uint64_t i = 0; i < 20; ++i) {
    const uint64_t ping = 1000 + 10 * i;
    const uint64_t server = 90000 + 10 * i + (i == 19 ? 30 : 0);
    const uint64_t back = ping + 40 + (i == 9 ? 50 : 0) + (i == 19 ? 30 : 0);
    c->addPingPongRecord({ping, server, back});
  }
  c->calcAndUpdateJitter();
  EXPECT_EQ(30u, c->uplinkJitter());
  EXPECT_EQ(50u, c->downlinkJitter());
}

TEST_F(ProbeController, NoServerFailsAfterTwoSecondsWithQualityZero) {
  auto c = make(true, true);
  clock_.advance(1999);
  EXPECT_TRUE(host_.results.empty());
  clock_.advance(1);
  ASSERT_EQ(1u, host_.results.size());
  EXPECT_EQ(3, host_.results[0].state);
  EXPECT_EQ(std::vector<int>{0}, host_.qualities);
  clock_.advance(10000);
  EXPECT_EQ(1u, host_.results.size());  // once
}

TEST_F(ProbeController, NoPongAfterThePingStartFailsAndAnIpChangeEndsTheTest) {
  auto c = make(true, true);
  c->client().setServer("WGUC8");
  EXPECT_EQ(LastmileTestController::kPhasePingPong, c->phase());
  EXPECT_GT(transport_.sent, 0u);
  clock_.advance(2000);
  ASSERT_EQ(1u, host_.results.size());
  EXPECT_EQ(3, host_.results[0].state);
  EXPECT_EQ(100u, c->duallinkLossrate());

  Host other;
  LastmileTestController d(clock_, transport_, other, &networkChanged_, false, false, 0, 0);
  networkChanged_(false, 0, 0);
  EXPECT_TRUE(other.results.empty());
  networkChanged_(true, 0, 0);
  ASSERT_EQ(1u, other.results.size());
  EXPECT_EQ(3, other.results[0].state);
}

TEST_F(ProbeController, BothDirectionsOffEndAfterPhaseOneWithState1) {
  auto c = make(false, false, 500000, 0);
  c->client().setServer("WGUC8");
  // Pongs for the pings as they go out, 40 ms later.
  for (int t = 0; t < 200; ++t) {
    clock_.advance(10);
    c->onDetectionPong(0, clock_.steadyMs() - 40, clock_.steadyMs() - 20, 0);
  }
  // Two seconds after the first pong phase 1 turns to the downlink stream.
  EXPECT_TRUE(host_.qualities.empty());
  clock_.advance(20);
  EXPECT_EQ(LastmileTestController::kPhasePingPong, c->phase());
  EXPECT_EQ(kDownlinkDetecting, c->client().status());
  ASSERT_EQ(1u, host_.qualities.size());
  EXPECT_EQ(1, host_.qualities.back());
  for (uint32_t seq = 1; seq <= 10; ++seq) c->onDetectionData(seq == 4 ? 11 : seq, 1000);
  clock_.advance(2000);
  ASSERT_EQ(1u, host_.results.size());
  const LastmileProbeResult& r = host_.results[0];
  EXPECT_EQ(1, r.state);
  EXPECT_EQ(40, r.rtt);
  EXPECT_EQ(0, r.uplinkBandwidth);
  EXPECT_EQ(0, r.downlinkBandwidth);
  // Ten numbers up to 11: (11 - 10 + 1) x 100 / 11.
  EXPECT_EQ(18, r.downlinkLossRate);
}

TEST_F(ProbeController, ServerCodesEndTheTest) {
  struct Case {
    DetectionResult result;
    uint32_t state;
  } cases[] = {{kDetectionCode1, 3}, {kDetectionOther, 3}, {kDetectionCode2, 2}, {kDetectionCode4, 2}};
  for (const Case& k : cases) {
    Host host;
    LastmileTestController c(clock_, transport_, host, nullptr, true, true, 1000000, 1000000);
    c.client().setServer("WGUC8");
    c.onDetectionResponse(kModeUplink, kDetectionRunning, nullptr);
    EXPECT_TRUE(host.results.empty());
    const size_t qualities = host.qualities.size();
    c.onDetectionResponse(kModeUplink, k.result, nullptr);
    ASSERT_EQ(1u, host.results.size());
    EXPECT_EQ(k.state, host.results[0].state);
    EXPECT_EQ(qualities, host.qualities.size());  // no rating on this path
  }
}

TEST_F(ProbeController, NetworkDownRatesSix) {
  host_.type = 0;
  auto c = make(true, true);
  clock_.advance(2000);
  EXPECT_EQ(std::vector<int>{6}, host_.qualities);
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
