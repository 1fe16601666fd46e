// The last-mile server stand-in answers over real loopback datagrams.
#include "tests/support/network/lastmile_standin.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <thread>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/net_test/call/lastmile_packets.h"
#include "tests/support/network/loopback_socket.h"

namespace tavro {
namespace test_support {
namespace {

using namespace rtc::protocol;

struct Received {
  uint16_t uri = 0;
  std::string frame;
  int64_t atMs = 0;
};

class LastmileStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    uint16_t port = 0;
    fd_ = open_loopback_udp(&port);
    ASSERT_GE(fd_, 0);
    to_ = loopback_address("127.0.0.1", server_.port());
  }
  void TearDown() override { close(fd_); }

  template <class P>
  void send(const P& p) {
    const std::string b = commons::packed_bytes(p);
    ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)),
              static_cast<ssize_t>(b.size()));
  }
  // Everything that arrives within `ms`.
  std::vector<Received> receive(int ms) {
    std::vector<Received> out;
    const int64_t end = steady_ms() + ms;
    for (int64_t left; (left = end - steady_ms()) > 0;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[2048];
      const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n < 6) continue;
      Received r;
      r.frame.assign(buf, static_cast<size_t>(n));
      r.uri = static_cast<uint16_t>(static_cast<uint8_t>(buf[4]) | static_cast<uint8_t>(buf[5]) << 8);
      r.atMs = steady_ms();
      out.push_back(r);
    }
    return out;
  }
  template <class P>
  static P decode(const Received& r) {
    P p;
    commons::unpacker u(r.frame.data(), r.frame.size());
    p.unmarshall(u);
    EXPECT_TRUE(u.ok());
    return p;
  }
  static PLastmileDetectionReq request(uint32_t version, uint32_t kbps, uint32_t duration, uint32_t uplink) {
    PLastmileDetectionReq r;
    r.version = version;
    r.downlinkKbps = kbps;
    r.downlinkDuration = duration;
    r.ticket = kDefaultLastmileTicket;
    r.uplinkSetting = uplink;
    r.sendTs = 42;
    return r;
  }

  LastmileStandIn server_;
  int fd_ = -1;
  sockaddr_in to_{};
};

TEST_F(LastmileStandInTest, AnswersRequestsAndRepeatsWithTheCodeKnob) {
  server_.setResponse(4, {{0, 7}});
  send(request(1, 0, 0, 50));
  send(request(1, 0, 0, 50));
  const auto got = receive(200);
  ASSERT_EQ(got.size(), 2u);
  for (const Received& r : got) {
    ASSERT_EQ(r.uri, PLastmileDetectionRes::kUri);
    const auto res = decode<PLastmileDetectionRes>(r);
    EXPECT_EQ(res.version, 1u);
    EXPECT_EQ(res.code, 4u);
    EXPECT_EQ(res.values.at(0), 7u);
  }
  const auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].ticket, "WGUC8");
  EXPECT_EQ(recorded[0].uplinkSetting, 50u);
  // A refusing answer starts no stream.
  EXPECT_EQ(server_.downlinkDataSent(), 0u);
  server_.setSilent(LastmileStandIn::kResponses, true);
  send(request(2, 0, 0, 50));
  EXPECT_TRUE(receive(100).empty());
  EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(LastmileStandInTest, PongsCarryThePingAfterTheDelayAndDropsCount) {
  server_.setDelayMs(40);
  server_.dropEveryNth(2);
  for (uint32_t seq = 1; seq <= 4; ++seq) {
    PLastmileDetectionPing ping;
    ping.seq = seq;
    ping.sendTs = 1000 + seq;
    ping.payload.assign(100, '\0');
    const int64_t sent = steady_ms();
    send(ping);
    const auto got = receive(150);
    EXPECT_EQ(server_.pings(), (seq + 1) / 2);
    if (seq % 2 == 0) {
      EXPECT_TRUE(got.empty()) << seq;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << seq;
    EXPECT_GE(got[0].atMs - sent, 40);
    const auto pong = decode<PLastmileDetectionPong>(got[0]);
    EXPECT_EQ(pong.seq, seq);
    EXPECT_EQ(pong.pingTs, 1000u + seq);
    EXPECT_EQ(pong.payload.size(), 100u);
  }
}

TEST_F(LastmileStandInTest, DownlinkStreamsAtTheCappedRateForItsDuration) {
  server_.setDownlinkCapKbps(400);
  send(request(3, 800, 500, 0));
  const auto got = receive(900);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].uri, PLastmileDetectionRes::kUri);
  size_t bytes = 0;
  uint32_t expectSeq = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_EQ(got[i].uri, PLastmileDetectionData::kUri);
    const auto d = decode<PLastmileDetectionData>(got[i]);
    EXPECT_EQ(d.seq, expectSeq++);
    EXPECT_EQ(d.version, 3u);
    bytes += got[i].frame.size();
  }
  // 400 kbit/s for 500 ms is 25 000 bytes, sent by the end of the duration.
  EXPECT_GE(bytes, 24000u);
  EXPECT_LE(bytes, 27000u);
  EXPECT_LE(got.back().atMs - got[0].atMs, 600);
}

TEST_F(LastmileStandInTest, UplinkDataIsReportedPerHalfSecondCapped) {
  struct Case {
    uint32_t cap;
    bool silent;
    uint32_t low, high;
  } cases[] = {{UINT32_MAX, false, 1000, 2000}, {800, false, 800, 800}, {800, true, 0, 0}};
  uint32_t version = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    server_.setUplinkCapKbps(c.cap);
    server_.setSilent(LastmileStandIn::kStats, c.silent);
    send(request(++version, 0, 0, 50));
    // About 1.6 Mbit/s: a 1000-byte packet every 5 ms for 1.2 s, on a grid
    // from the first: a packet a starved machine held back goes at once
    // after, so the rate offered and the time it takes hold there too.
    std::vector<Received> got;
    const int64_t start = steady_ms();
    for (uint32_t seq = 0; seq < 240; ++seq) {
      PLastmileDetectionData d;
      d.seq = seq;
      d.version = version;
      d.payload.assign(986, '\0');
      send(d);
      auto more = receive(static_cast<int>(std::max<int64_t>(0, start + 5 * (seq + 1) - steady_ms())));
      got.insert(got.end(), more.begin(), more.end());
    }
    std::vector<uint32_t> rates;
    for (const Received& r : got)
      if (r.uri == PLastmileDetectionStat::kUri) {
        const auto st = decode<PLastmileDetectionStat>(r);
        EXPECT_EQ(st.version, version);
        rates.push_back(st.values.at(2));
      }
    if (c.silent) {
      EXPECT_TRUE(rates.empty());
      continue;
    }
    ASSERT_GE(rates.size(), 1u);
    ASSERT_LE(rates.size(), 3u);
    for (uint32_t r : rates) {
      EXPECT_GE(r, c.low);
      EXPECT_LE(r, c.high);
    }
  }
}

}  // namespace
}  // namespace test_support
}  // namespace tavro
