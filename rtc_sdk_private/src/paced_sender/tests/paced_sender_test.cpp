#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"
#include "rtc_sdk_private/src/paced_sender/paced_sender.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace pacing {
namespace {

struct Released {
  uint32_t ssrc, seq;
  bool on;
};

class RecordingCallback : public PacedSender::Callback {
 public:
  bool TimeToSendPacket(uint32_t ssrc, uint32_t seq, int64_t, bool on) override {
    released.push_back({ssrc, seq, on});
    return true;
  }
  std::vector<Released> released;
  std::vector<uint32_t> seqs() const {
    std::vector<uint32_t> out;
    for (const Released& r : released) out.push_back(r.seq);
    return out;
  }
};

class PacerTest : public ::testing::Test {
 protected:
  tavro::testing::ManualRtcClock clock_;
  RecordingCallback callback_;
};

TEST_F(PacerTest, RefillsGiveTheStepsWorthAndForgetALeftOver) {
  PacedSender pacer(&callback_, 325, 1.0f, clock_);
  EXPECT_EQ(pacer.targetKbps(), 325);
  EXPECT_EQ(pacer.bytesRemaining(), 203) << "one 5 ms refill at creation";
  clock_.advance(20);
  pacer.Process();
  EXPECT_EQ(pacer.bytesRemaining(), 812);
  clock_.advance(40);
  pacer.Process();
  EXPECT_EQ(pacer.bytesRemaining(), 1218) << "a long gap still counts 30 ms";
  pacer.UpdateBytesPerInterval(5);
  EXPECT_EQ(pacer.bytesRemaining(), 203);
  clock_.setWallMs(clock_.wallMs() - 1000);
  pacer.Process();
  EXPECT_EQ(pacer.bytesRemaining(), 203) << "a clock that went back skips the refill";
}

TEST_F(PacerTest, ChargesRunIntoABoundedDebt) {
  PacedSender pacer(&callback_, 325, 1.0f, clock_);
  const std::vector<int32_t> expected = {-1197, -2597, -3997, -4062, -4062};
  for (int32_t e : expected) {
    pacer.UpdateMediaBytesSent(1400);
    EXPECT_EQ(pacer.bytesRemaining(), e);
  }
  pacer.UpdateBytesPerInterval(20);
  EXPECT_EQ(pacer.bytesRemaining(), -4062 + 812) << "a debt is paid off, not forgotten";
}

TEST_F(PacerTest, WithoutBudgetOnlyHighAndNormalGoAfterThirtyMs) {
  struct Case {
    int priority;
    bool goes;
  };
  for (const Case& c : std::vector<Case>{{PacedSender::kHighPriority, true},
                                         {PacedSender::kNormalPriority, true},
                                         {PacedSender::kLowPriority, false}}) {
    RecordingCallback cb;
    PacedSender pacer(&cb, 325, 1.0f, clock_);
    pacer.UpdateMediaBytesSent(100000);
    pacer.SendPacket(c.priority, 0, 1, -1, 500);
    clock_.advance(30);
    pacer.Process();
    EXPECT_TRUE(cb.released.empty()) << c.priority;
    clock_.advance(1);
    pacer.Process();
    EXPECT_EQ(cb.released.size(), c.goes ? 1u : 0u) << c.priority;
    EXPECT_EQ(pacer.queued(c.priority), c.goes ? 0u : 1u);
  }
}

TEST_F(PacerTest, ListsAreServedByPriorityOldestFirst) {
  PacedSender pacer(&callback_, 10000, 1.0f, clock_);
  pacer.SendPacket(PacedSender::kLowPriority, 0, 30, -1, 10);
  pacer.SendPacket(PacedSender::kNormalPriority, 0, 20, -1, 10);
  pacer.SendPacket(PacedSender::kNormalPriority, 0, 21, -1, 10);
  pacer.SendPacket(PacedSender::kHighPriority, 0, 10, -1, 10);
  clock_.advance(20);
  pacer.Process();
  EXPECT_EQ(callback_.seqs(), (std::vector<uint32_t>{10, 20, 21, 30}));
}

TEST_F(PacerTest, ANumberIsQueuedOncePerList) {
  PacedSender pacer(&callback_, 325, 1.0f, clock_);
  EXPECT_FALSE(pacer.SendPacket(PacedSender::kNormalPriority, 0, 7, -1, 10));
  EXPECT_FALSE(pacer.SendPacket(PacedSender::kNormalPriority, 0, 7, -1, 10));
  EXPECT_FALSE(pacer.SendPacket(PacedSender::kHighPriority, 0, 7, -1, 10));
  EXPECT_EQ(pacer.queued(PacedSender::kNormalPriority), 1u);
  EXPECT_EQ(pacer.queued(PacedSender::kHighPriority), 1u);
  clock_.advance(5);
  EXPECT_EQ(pacer.QueueInMs(), 5);
  clock_.advance(20);
  pacer.Process();
  EXPECT_EQ(callback_.seqs(), (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(pacer.QueueInMs(), 0);
  EXPECT_FALSE(pacer.SendPacket(PacedSender::kNormalPriority, 0, 7, -1, 10)) << "released numbers queue again";
  EXPECT_EQ(pacer.queued(PacedSender::kNormalPriority), 1u);
}

TEST_F(PacerTest, DisabledSendsAtOncePausedHoldsEverything) {
  PacedSender pacer(&callback_, 325, 1.0f, clock_);
  pacer.SetStatus(false);
  EXPECT_TRUE(pacer.SendPacket(PacedSender::kNormalPriority, 0, 1, -1, 10));
  EXPECT_EQ(pacer.queued(PacedSender::kNormalPriority), 0u);
  EXPECT_EQ(pacer.Process(), 0);
  pacer.SetStatus(true);
  pacer.Pause();
  pacer.SendPacket(PacedSender::kNormalPriority, 0, 2, -1, 10);
  clock_.advance(100);
  pacer.Process();
  EXPECT_TRUE(callback_.released.empty());
  pacer.Resume();
  pacer.Process();
  EXPECT_EQ(callback_.seqs(), (std::vector<uint32_t>{2}));
}

TEST_F(PacerTest, WithRetransmissionOffReleasesAreNotChargedAndSaySo) {
  PacedSender pacer(&callback_, 325, 0.5f, clock_);
  pacer.SetRexferStatus(false, 1000);
  EXPECT_EQ(pacer.targetKbps(), 500) << "the multiplier applies to every rate";
  pacer.SendPacket(PacedSender::kNormalPriority, 0, 1, -1, 5000);
  clock_.advance(20);
  pacer.Process();
  const int32_t left = pacer.bytesRemaining();
  ASSERT_EQ(callback_.released.size(), 1u);
  EXPECT_FALSE(callback_.released[0].on);
  EXPECT_GT(left, 0);
}

// ---- bitrate controller --------------------------------------------------------------

class BitrateTest : public rtc::testing::TransportCallTest {
 protected:
  void SetUp() override {
    host_.profileOptions.bitrate = 1200;
    TransportCallTest::SetUp();
  }
  void report(BitrateController&, uint8_t loss, uint16_t raise, uint16_t lower) {
    rtc::protocol::PPresenterReport r;
    rtc::protocol::video_stat ignored;
    ignored.lossRate = 50;
    ignored.lowerLimit = 10;
    rtc::protocol::video_stat stat;
    stat.lossRate = loss;
    stat.raiseLimit = raise;
    stat.lowerLimit = lower;
    r.videoStats = {ignored, stat};  // only the last entry counts
    cc().signals().presenterReport.emit(0, r);
  }
};

TEST_F(BitrateTest, PresenterReportsRaiseOrLowerTheRate) {
  struct Case {
    uint16_t start;  // the lower limit that brings the rate there from 1200
    uint8_t loss;
    uint16_t raise, lower;
    int expected;
  };
  const std::vector<Case> cases = {
      {953, 2, 2000, 0, 1100},    // 1000 x 1.1
      {953, 2, 900, 0, 1000},     // 990 is not above 1020
      {1086, 2, 5000, 0, 1140},   // already at 95 % of the target
      {953, 10, 5000, 100, 1000}, // middling loss changes nothing
      {953, 20, 0, 600, 630},
  };
  for (const Case& c : cases) {
    BitrateController b(cc());
    ASSERT_EQ(b.targetBitrate(), 1200);
    report(b, 20, 0, c.start);
    ASSERT_EQ(b.currentBitrate(), c.start == 953 ? 1000 : 1140);
    services_.videoBitrates.push_back(b.currentBitrate());
    report(b, c.loss, c.raise, c.lower);
    EXPECT_EQ(b.currentBitrate(), c.expected) << int(c.loss) << " " << c.raise << " " << c.lower;
    EXPECT_EQ(b.targetBitrate(), 1200);
    // The media engine was given every rate the controller moved to.
    ASSERT_FALSE(services_.videoBitrates.empty());
    EXPECT_EQ(services_.videoBitrates.back(), c.expected);
  }
}

TEST_F(BitrateTest, AnEmptyReportChangesNothingAndTargetsAreApplied) {
  BitrateController b(cc());
  rtc::protocol::PPresenterReport empty;
  cc().signals().presenterReport.emit(0, empty);
  EXPECT_EQ(b.currentBitrate(), 1200);
  b.setTargetBitrate(800);
  EXPECT_EQ(b.targetBitrate(), 800);
  EXPECT_EQ(b.currentBitrate(), 800);
  ASSERT_FALSE(services_.videoBitrates.empty());
  EXPECT_EQ(services_.videoBitrates.back(), 800);
  rtc::video_packet_t p;
  p.payload = "x";
  EXPECT_EQ(b.onFilterVideoPacket(p), 0);
}

// ---- video retransmission controller ---------------------------------------------------

class FakeLink : public IRexferLink {
 public:
  bool SendRexferPacket(rtc::protocol::PVideo4RexferRes& answer, uint32_t size) override {
    sent.push_back(answer.seq);
    echoes.push_back(answer.echoTs);
    videoBytes += size;
    return true;
  }
  uint64_t rexferVideoBytes() const override { return videoBytes; }
  uint64_t rexferAudioBytes() const override { return 0; }
  int linkId() const override { return 3; }
  uint32_t cid() const override { return 4242; }
  uint32_t uid() const override { return 7; }
  std::vector<uint16_t> sent;
  std::vector<uint32_t> echoes;
  uint64_t videoBytes = 0;
};

class RexferTest : public rtc::testing::TransportCallTest {
 protected:
  void SetUp() override {
    TransportCallTest::SetUp();
    services_.videoCache = &cache_;
  }
  void TearDown() override {
    services_.videoCache = nullptr;
    TransportCallTest::TearDown();
  }
  void cacheSent(uint16_t seq, size_t payload = 100, uint8_t streamType = 0) {
    rtc::video_packet_t p;
    p.seq = seq;
    p.streamType = streamType;
    p.packetCount = 1;
    p.payload.assign(payload, 'p');
    cache_.onFilterVideoPacket(p);
  }
  rtc::protocol::PVideoRexferReq4 request(std::initializer_list<uint16_t> seqs, uint8_t streamType = 0) {
    rtc::protocol::PVideoRexferReq4 r;
    r.seqs = seqs;
    r.streamType = streamType;
    r.echoTs = 555;
    return r;
  }
  rtc::VideoPacketCache cache_;
  FakeLink link_;
};

TEST_F(RexferTest, OnlyCachedNumbersAreAnsweredInAscendingOrder) {
  RexferController c(&link_, cc(), false);
  cacheSent(14);
  cacheSent(11);
  cacheSent(19);
  auto req = request({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  c.onVideoRexferReq4(req);
  EXPECT_EQ(link_.sent, (std::vector<uint16_t>{11, 14, 19}));
  EXPECT_EQ(link_.echoes, (std::vector<uint32_t>{555, 555, 555}));
  EXPECT_EQ(c.Process(), -1) << "no pacer when not paced";
  auto low = request({11}, 1);
  c.onVideoRexferReq4(low);
  EXPECT_EQ(link_.sent.size(), 3u) << "the low stream has its own cache";
}

TEST_F(RexferTest, PendingAnswersStayBelowFourSecondsOfTheSmoothedRate) {
  RexferController c(&link_, cc(), true);
  rtc::protocol::PVideoRexferReq4 req;
  for (uint16_t seq = 0; seq < 200; ++seq) {
    cacheSent(seq, 1412);  // 1500 bytes an answer
    req.seqs.insert(seq);
  }
  c.onVideoRexferReq4(req);
  EXPECT_EQ(c.pendingCount(), 166u);
  EXPECT_EQ(c.pendingBytes(), 249000u);
  EXPECT_TRUE(link_.sent.empty());
  // The same keys while pending are not queued again.
  c.onVideoRexferReq4(req);
  EXPECT_EQ(c.pendingCount(), 166u);
}

TEST_F(RexferTest, TheSmoothedRateSetsThePacerTarget) {
  RexferController c(&link_, cc(), true);
  ASSERT_NE(c.pacer(), nullptr);
  EXPECT_EQ(c.pacer()->targetKbps(), 325);
  c.UpdateBitrate(1000000, false);
  EXPECT_DOUBLE_EQ(c.smoothedBitrate(), 575000);
  EXPECT_EQ(c.pacer()->targetKbps(), 373);
  // Boost needs twelve seconds since retransmission was off and a busy encoder.
  rtc::protocol::PVideoStats stats;
  stats.stat1 = 46;
  cc().signals().videoStats.emit(stats);
  c.UpdateBitrate(1000000, true);
  EXPECT_EQ(c.pacer()->targetKbps(), static_cast<int>(0.65 * (0.15 * 1e6 + 0.85 * 575000) / 1000));
  advance(12001);
  c.UpdateBitrate(1000000, true);
  EXPECT_GT(c.pacer()->targetKbps(), 1000);
}

// A run of loss: a hundred answers of 1400 bytes asked at once would take
// the 325 kbit/s share of the send rate over three seconds; they leave
// within about 200 ms, in order, and then the pacer is back at its share.
TEST_F(RexferTest, ARunOfAnswersLeavesWithinTwoHundredMs) {
  RexferController c(&link_, cc(), true);
  rtc::protocol::PVideoRexferReq4 req;
  for (uint16_t seq = 0; seq < 100; ++seq) {
    cacheSent(seq, 1312);  // 1400 bytes an answer
    req.seqs.insert(seq);
  }
  c.onVideoRexferReq4(req);
  ASSERT_EQ(c.pendingCount(), 100u);
  for (int tick = 0; tick < 11 && c.pendingCount() > 0; ++tick) {  // 220 ms of 20 ms steps
    advance(20);
    c.Process();
    // Those still waiting asked for again, as a receiver does when answers
    // are slow: they leave no later for it.
    if (tick == 4) {
      rtc::protocol::PVideoRexferReq4 again;
      for (uint16_t seq = static_cast<uint16_t>(link_.sent.size()); seq < 100; ++seq) again.seqs.insert(seq);
      c.onVideoRexferReq4(again);
    }
  }
  EXPECT_EQ(link_.sent.size(), 100u);
  for (size_t i = 1; i < link_.sent.size(); ++i) EXPECT_LT(link_.sent[i - 1], link_.sent[i]);
  EXPECT_EQ(c.pendingCount(), 0u);
  EXPECT_EQ(c.pacer()->targetKbps(), 325) << "the queue drained";
  // A lone answer keeps the share: the drain rate would be below it.
  cacheSent(100, 1312);
  auto one = request({100});
  c.onVideoRexferReq4(one);
  EXPECT_EQ(c.pacer()->targetKbps(), 325);
  // A measured rate moves the share, also while answers wait.
  c.UpdateBitrate(1000000, false);
  EXPECT_EQ(c.pacer()->targetKbps(), 373);
}

TEST_F(RexferTest, SwitchingRetransmissionOffClearsTheCacheAndDropsWhatIsQueued) {
  RexferController c(&link_, cc(), true);
  cacheSent(1);
  cacheSent(2);
  auto req = request({1, 2});
  c.onVideoRexferReq4(req);
  cc().signals().videoRexferStatus.emit(false, 1000);
  EXPECT_EQ(c.pacer()->targetKbps(), 650);
  rtc::video_packet_t out;
  EXPECT_FALSE(cache_.find(1, out));
  advance(20);
  c.Process();
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(c.pendingCount(), 0u);
  EXPECT_EQ(c.pendingBytes(), 0u);
}

TEST_F(RexferTest, RatesAreLoggedEveryTwoSeconds) {
  RexferController c(&link_, cc(), false);
  cacheSent(1, 912);
  c.Process();
  auto req = request({1});
  c.onVideoRexferReq4(req);
  advance(2001);
  c.Process();
  EXPECT_EQ(log_count("[ch3] RexferController video rexf_kbps = 3, audio rexf_kbps = 0."), 1);
}

TEST_F(RexferTest, WithoutACacheNothingIsAnswered) {
  services_.videoCache = nullptr;
  RexferController c(&link_, cc(), false);
  auto req = request({1});
  c.onVideoRexferReq4(req);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_TRUE(c.TimeToSendPacket(9, 0, 0, false)) << "packets of other owners are not this controller's";
  RexferController detached(nullptr, cc(), true);
  EXPECT_TRUE(detached.TimeToSendPacket(0, 0, 0, true));
  EXPECT_FALSE(detached.TimeToSendPacket(0, 0, 0, false));
  EXPECT_TRUE(detached.Enabled());
  EXPECT_FALSE(c.Enabled());
}

}  // namespace
}  // namespace pacing
}  // namespace tavro
