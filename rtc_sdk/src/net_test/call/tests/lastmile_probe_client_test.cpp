#include "rtc_sdk/src/net_test/call/lastmile_probe_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

using namespace protocol;

struct Sent {
  uint16_t uri;
  std::string frame;
};

// The socket: records every frame sent; can refuse to bind.
struct RecordingTransport : ILastmileProbeTransport {
  bool bound = true;
  std::vector<Sent> sent;
  bool prepareChannel() override { return bound; }
  void sendToServer(const commons::packet& p) override { sent.push_back({p.uri, commons::packed_bytes(p)}); }
  template <class P>
  std::vector<P> of() const {
    std::vector<P> out;
    for (const Sent& s : sent)
      if (s.uri == P::kUri) {
        P p;
        commons::unpacker u(s.frame.data(), s.frame.size());
        p.unmarshall(u);
        out.push_back(p);
      }
    return out;
  }
};

struct Response {
  DetectionMode mode;
  DetectionResult result;
  std::map<unsigned char, unsigned int> values;
  bool hasValues;
};

struct RecordingObserver : ILastmileTestClientObserver {
  int ready = 0;
  std::vector<Response> responses;
  std::vector<std::vector<uint32_t>> stats;
  std::vector<uint32_t> data;
  std::vector<uint32_t> pongs;
  void onDetectionReady() override { ++ready; }
  void onDetectionResponse(DetectionMode m, DetectionResult r, const std::map<unsigned char, unsigned int>* v) override {
    responses.push_back({m, r, v ? *v : std::map<unsigned char, unsigned int>(), v != nullptr});
  }
  void onDetectionData(uint32_t seq, uint16_t) override { data.push_back(seq); }
  void onDetectionStat(uint32_t seq, uint32_t a, uint32_t b, uint32_t c) override { stats.push_back({seq, a, b, c}); }
  void onDetectionPong(uint32_t seq, uint64_t, uint64_t, uint16_t) override { pongs.push_back(seq); }
};

class LastmileClientTest : public ::testing::Test {
 protected:
  template <class P>
  void deliver(const P& p, bool fromServer = true) {
    const std::string frame = commons::packed_bytes(p);
    client_.onPacket(fromServer, frame.data(), frame.size());
  }
  PLastmileDetectionRes response(uint32_t code, std::map<unsigned char, unsigned int> values = {}) {
    PLastmileDetectionRes r;
    r.version = client_.version();
    r.code = code;
    r.values = values;
    return r;
  }

  testing::ManualRtcClock clock_;
  RecordingObserver observer_;
  RecordingTransport transport_;
  LastmileTestClient client_{clock_, observer_, transport_};
};

TEST_F(LastmileClientTest, StartsAreCheckedAndNeedAServer) {
  EXPECT_EQ(client_.startPingPongDetection(1, 100), -2);
  EXPECT_EQ(client_.startUplinkDetection(50, 20, 1401), -2);
  EXPECT_EQ(client_.startUplinkDetection(1, 20, 100), -2);
  EXPECT_EQ(client_.startDuallinkDetection(50, 1, 100, 100, 100), -2);
  EXPECT_EQ(client_.startPingPongDetection(20, 100), -3);
  EXPECT_EQ(client_.startDownlinkDetection(100, 100), -3);
  EXPECT_TRUE(transport_.sent.empty());
  client_.setServer("WGUC8");
  client_.setServer("other");
  EXPECT_EQ(observer_.ready, 1);
  EXPECT_EQ(client_.status(), kReady);
  EXPECT_EQ(client_.startDownlinkDetection(100, 100), 0);
  ASSERT_EQ(transport_.of<PLastmileDetectionReq>().size(), 1u);
  EXPECT_EQ(transport_.of<PLastmileDetectionReq>()[0].ticket, "WGUC8");
}

TEST_F(LastmileClientTest, UnansweredRequestRepeatsOnItsBackOff) {
  client_.setServer("WGUC8");
  const uint64_t start = clock_.steadyMs();
  ASSERT_EQ(client_.startDownlinkDetection(1600, 2000), 0);
  clock_.advance(70000);
  std::vector<uint64_t> at;
  for (const auto& r : transport_.of<PLastmileDetectionReq>()) {
    at.push_back(r.sendTs - start);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.downlinkKbps, 1600u);
  }
  std::vector<uint64_t> want = {0};
  for (uint64_t t = 100; t <= 2000; t += 100) want.push_back(t);
  for (uint64_t t : {4000, 6000, 8000, 10000, 20000, 30000, 60000}) want.push_back(t);
  EXPECT_EQ(at, want);
  // An answer stops the repetitions.
  deliver(response(0));
  PLastmileDetectionData d;
  d.version = 1;
  deliver(d);
  const size_t sent = transport_.sent.size();
  clock_.advance(60000);
  EXPECT_EQ(transport_.sent.size(), sent);
}

TEST_F(LastmileClientTest, ResponseCodesReachTheObserver) {
  struct Case {
    uint32_t code;
    std::map<unsigned char, unsigned int> values;
    DetectionResult result;
    bool hasValues;
    std::map<unsigned char, unsigned int> passed;
  } cases[] = {
      {1, {}, kDetectionCode1, false, {}},
      {2, {}, kDetectionCode2, false, {}},
      {4, {{0, 7}}, kDetectionCode4, true, {{1, 7}}},
      {4, {{2, 7}}, kDetectionCode4, true, {}},
      {9, {}, kDetectionOther, false, {}},
  };
  client_.setServer("WGUC8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    observer_.responses.clear();
    ASSERT_EQ(client_.startUplinkDetection(50, 20, 100), 0);
    deliver(response(c.code, c.values));
    ASSERT_EQ(observer_.responses.size(), 1u);
    EXPECT_EQ(observer_.responses[0].mode, kModeUplink);
    EXPECT_EQ(observer_.responses[0].result, c.result);
    EXPECT_EQ(observer_.responses[0].hasValues, c.hasValues);
    EXPECT_EQ(observer_.responses[0].values, c.passed);
    EXPECT_EQ(client_.status(), kReady);
  }
}

TEST_F(LastmileClientTest, OldVersionsForeignSourcesAndWrongServiceAreIgnored) {
  client_.setServer("WGUC8");
  ASSERT_EQ(client_.startUplinkDetection(50, 20, 100), 0);
  ASSERT_EQ(client_.startUplinkDetection(50, 20, 100), 0);
  PLastmileDetectionRes old = response(1);
  old.version = client_.version() - 1;
  deliver(old);
  PLastmileDetectionStat oldStat;
  oldStat.version = old.version;
  oldStat.values[2] = 100;
  deliver(oldStat);
  deliver(response(1), false);
  // The same frame under another service id.
  std::string frame = commons::packed_bytes(response(1));
  frame[2] = 1;
  client_.onPacket(true, frame.data(), frame.size());
  EXPECT_TRUE(observer_.responses.empty());
  EXPECT_TRUE(observer_.stats.empty());
  EXPECT_EQ(client_.status(), kUplinkDetecting);
}

TEST_F(LastmileClientTest, AcceptedUplinkSendsDataAtItsPaceAndReportsStats) {
  client_.setServer("WGUC8");
  ASSERT_EQ(client_.startUplinkDetection(50, 20, 300), 0);
  deliver(response(0));
  ASSERT_EQ(observer_.responses.size(), 1u);
  EXPECT_EQ(observer_.responses[0].result, kDetectionRunning);
  clock_.advance(100);
  const auto data = transport_.of<PLastmileDetectionData>();
  ASSERT_EQ(data.size(), 6u);  // at once, then every 20 ms
  for (uint32_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].seq, i);
    EXPECT_EQ(data[i].payload.size(), 300u);
  }
  PLastmileDetectionStat st;
  st.version = client_.version();
  st.seq = 4;
  st.values = {{0, 1}, {1, 2}};
  deliver(st);
  ASSERT_EQ(observer_.stats.size(), 1u);
  EXPECT_EQ(observer_.stats[0], (std::vector<uint32_t>{4, 1, 2, 0}));
  EXPECT_TRUE(client_.stopDetection());
  const size_t sent = transport_.sent.size();
  clock_.advance(1000);
  EXPECT_EQ(transport_.sent.size(), sent);
}

TEST_F(LastmileClientTest, DuallinkStartsUplinkOnFirstDownlinkData) {
  client_.setServer("WGUC8");
  ASSERT_EQ(client_.startDuallinkDetection(50, 10, 100, 800, 1000), 0);
  PLastmileDetectionData d;
  d.version = client_.version();
  d.seq = 0;
  deliver(d);
  ASSERT_EQ(observer_.responses.size(), 1u);
  EXPECT_EQ(observer_.responses[0].mode, kModeDuallink);
  EXPECT_EQ(observer_.data, (std::vector<uint32_t>{0}));
  clock_.advance(50);
  EXPECT_EQ(transport_.of<PLastmileDetectionData>().size(), 6u);
}

TEST_F(LastmileClientTest, PingPongCountsPingsAndTakesPongsOnlyWhilePinging) {
  client_.setServer("WGUC8");
  PLastmileDetectionPong early;
  deliver(early);
  EXPECT_TRUE(observer_.pongs.empty());
  ASSERT_EQ(client_.startPingPongDetection(20, 64), 0);
  ASSERT_EQ(observer_.responses.size(), 1u);
  EXPECT_EQ(observer_.responses[0].mode, kModePingPong);
  clock_.advance(100);
  EXPECT_EQ(client_.pingCount(), 6u);
  const auto pings = transport_.of<PLastmileDetectionPing>();
  ASSERT_EQ(pings.size(), 6u);
  EXPECT_EQ(pings[5].seq, 5u);
  EXPECT_EQ(pings[5].payload.size(), 64u);
  PLastmileDetectionPong pong;
  pong.seq = 3;
  deliver(pong);
  EXPECT_EQ(observer_.pongs, (std::vector<uint32_t>{3}));
  // An unbound socket sends and counts nothing; the timer keeps trying.
  transport_.bound = false;
  clock_.advance(100);
  EXPECT_EQ(client_.pingCount(), 6u);
  transport_.bound = true;
  clock_.advance(20);
  EXPECT_EQ(client_.pingCount(), 7u);
}

TEST_F(LastmileClientTest, ShortFramesAreDropped) {
  client_.setServer("WGUC8");
  ASSERT_EQ(client_.startUplinkDetection(50, 20, 100), 0);
  const std::string frame = commons::packed_bytes(response(1));
  for (size_t n = 0; n < frame.size(); ++n) {
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    std::copy(frame.begin(), frame.begin() + static_cast<long>(n), copy.get());
    client_.onPacket(true, copy.get(), n);
  }
  EXPECT_TRUE(observer_.responses.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
