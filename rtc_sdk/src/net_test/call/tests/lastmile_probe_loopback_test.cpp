// The probe client against the last-mile server stand-in over real loopback
// datagrams; the manual clock is moved in step with real time.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <thread>

#include "rtc_sdk/src/net_test/call/lastmile_probe_client.h"
#include "tests/support/network/lastmile_standin.h"
#include "tests/support/network/loopback_socket.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

using test_support::LastmileStandIn;

struct UdpTransport : ILastmileProbeTransport {
  int fd = -1;
  sockaddr_in server{};
  bool prepareChannel() override { return fd >= 0; }
  void sendToServer(const commons::packet& p) override {
    const std::string b = commons::packed_bytes(p);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
  }
};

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
    uint16_t port = 0;
    transport_.fd = test_support::open_loopback_udp(&port);
    ASSERT_GE(transport_.fd, 0);
    transport_.server = test_support::loopback_address(server_.address(), server_.port());
    observer_.clock = &clock_;
    client_.setServer("WGUC8");
  }
  void TearDown() override { close(transport_.fd); }

  // Real time and the manual clock move together; datagrams from the
  // stand-in are handed over as they arrive.
  void run(int ms) {
    const int64_t end = test_support::steady_ms() + ms;
    int64_t last = test_support::steady_ms();
    while (test_support::steady_ms() < end) {
      pollfd p{transport_.fd, POLLIN, 0};
      poll(&p, 1, 1);
      // Catch up before delivering, so receive times are real times.
      const int64_t now = test_support::steady_ms();
      if (now > last) clock_.advance(static_cast<uint64_t>(now - last));
      last = now;
      char buf[2048];
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      ssize_t n;
      while ((n = recvfrom(transport_.fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                           &fl)) > 0) {
        const bool fromServer = from.sin_port == transport_.server.sin_port &&
                                from.sin_addr.s_addr == transport_.server.sin_addr.s_addr;
        client_.onPacket(fromServer, buf, static_cast<size_t>(n));
      }
    }
  }

  LastmileStandIn server_;
  testing::ManualRtcClock clock_;
  Observer observer_;
  UdpTransport transport_;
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

}  // namespace
}  // namespace rtc
}  // namespace tavro
