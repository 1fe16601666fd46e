// The VUR statistics of a link, with a fake link and the peer manager's
// fake table: pongs, quality records and the forwarded reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "rtc_sdk_private/src/call_engine/vur_stat.h"
#include "tests/support/call/fake_vur_peer_table.h"
#include "tests/support/call/fake_vur_stat_link.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace {

using tavro::rtc::MediaSessionSignals;
using tavro::rtc::VurStat;
using tavro::rtc::fake_call::FakeVurPeerTable;
using tavro::rtc::fake_call::FakeVurStatLink;
using tavro::rtc::protocol::PPong1_v7;
using tavro::rtc::protocol::PPresenterReport;
using tavro::rtc::protocol::PSpeakerReport;
using tavro::rtc::protocol::PVideoSpeakerReport;
using tavro::rtc::signal::QosData;
using tavro::testing::ManualRtcClock;

class Recorder : public sigslot::has_slots<> {
 public:
  void onQuality(int link, const QosData& data) { qualities.emplace_back(link, data); }
  void onSpeaker(int link, const PSpeakerReport& r) { speakers.emplace_back(link, r.value1); }
  void onVideoSpeaker(int link, const PVideoSpeakerReport& r) { videoSpeakers.emplace_back(link, r.value1); }
  void onPresenter(int link, const PPresenterReport& r) { presenters.emplace_back(link, r.value1); }

  std::vector<std::pair<int, QosData>> qualities;
  std::vector<std::pair<int, uint32_t>> speakers, videoSpeakers, presenters;
};

class VurStatTest : public ::testing::Test {
 protected:
  VurStatTest() {
    signals_.vurQuality.connect(&recorder_, &Recorder::onQuality);
    signals_.speakerReport.connect(&recorder_, &Recorder::onSpeaker);
    signals_.videoSpeakerReport.connect(&recorder_, &Recorder::onVideoSpeaker);
    signals_.presenterReport.connect(&recorder_, &Recorder::onPresenter);
    peers_.knownPeers = {3, 7};
  }

  PPong1_v7 pong(uint64_t ageMs) {
    PPong1_v7 p;
    p.ts = clock_.steadyMs() - ageMs;
    return p;
  }

  ManualRtcClock clock_;
  FakeVurStatLink link_{2};
  FakeVurPeerTable peers_;
  MediaSessionSignals signals_;
  Recorder recorder_;
  VurStat stat_{&link_, clock_, peers_, signals_};
};

TEST_F(VurStatTest, PongPublishesQualityAndPeerDelays) {
  PPong1_v7 p = pong(60);
  p.audioCounters = {{0, 100}, {1, 95}};
  p.peerDelays = {{7, 40}, {3, 20}};
  stat_.onPong(p);

  ASSERT_EQ(recorder_.qualities.size(), 1u);
  EXPECT_EQ(recorder_.qualities[0].first, 2);
  const QosData& q = recorder_.qualities[0].second;
  EXPECT_EQ(q.rtt, 60u);
  EXPECT_EQ(q.audioUp.sent, 100);
  EXPECT_EQ(q.audioUp.received, 95u);
  EXPECT_EQ(q.audioUp.lossRate, 5u);
  EXPECT_EQ(q.audioUp.level, 2u);
  EXPECT_EQ(q.audioUp.updateTs, clock_.steadyMs());
  EXPECT_EQ(q.audioDown.level, 0u);
  EXPECT_EQ(q.videoUp.level, 0u);
  EXPECT_EQ(q.videoDown.level, 0u);
  // In uid order.
  const std::vector<std::pair<uint32_t, uint16_t>> delays = {{3, 20}, {7, 40}};
  EXPECT_EQ(peers_.vurDelays, delays);
  EXPECT_EQ(peers_.localRtts, std::vector<int>{60});
  EXPECT_EQ(link_.rttRefreshes, 1);
  EXPECT_EQ(stat_.Rtt(), 60);
  // The up-link overall quality saw 100 sent, 95 received.
  EXPECT_EQ(stat_.UplinkStat().level(), 2);
  EXPECT_EQ(stat_.DownlinkStat().level(), 0);
  // Missing keys were read as 0 and added.
  EXPECT_EQ(p.audioCounters.size(), 2u);
  EXPECT_EQ(p.videoCounters.size(), 3u);
}

// The server's counters are outside bytes: sent counts near 2^31 on both
// media add up without overflow.
TEST_F(VurStatTest, HugeSentCountsOfBothMediaSaturate) {
  PPong1_v7 p = pong(60);
  p.audioCounters = {{0, 1621623131}, {1, 0}};
  p.videoCounters = {{3, 879060321}, {5, 0}, {7, 0}};
  stat_.onPong(p);
  ASSERT_EQ(recorder_.qualities.size(), 1u);
  EXPECT_EQ(stat_.UplinkStat().sent(), INT32_MAX);
  EXPECT_EQ(stat_.UplinkStat().level(), 5);
}

TEST_F(VurStatTest, CounterKeysOfEachDirection) {
  // Counted locally: 40 audio packets of one stream arrive (0..39), video
  // packets received and sent.
  for (uint16_t s = 0; s < 40; ++s) stat_.UpdateAudioPacketCounter(9, 1, s);
  for (int i = 0; i < 45; ++i) stat_.IncreaseVideoRxPacketCounter();
  for (int i = 0; i < 70; ++i) stat_.IncreaseVideoTxPacketCounter();
  EXPECT_EQ(stat_.AudioSdkRxPackets(), 40u);
  EXPECT_EQ(stat_.AudioVurTxPackets(), 40u);
  EXPECT_EQ(stat_.VideoSdkTxPackets(), 70u);

  PPong1_v7 p = pong(30);
  p.videoCounters = {{3, 200}, {5, 150}, {7, 50}};
  stat_.onPong(p);
  ASSERT_EQ(recorder_.qualities.size(), 1u);
  const QosData& q = recorder_.qualities[0].second;
  EXPECT_EQ(q.audioDown.sent, 40);
  EXPECT_EQ(q.audioDown.level, 1u);
  // Key 3 sent, key 5 received: (200 + 5000 - 1) / 200 = 25.
  EXPECT_EQ(q.videoUp.sent, 200);
  EXPECT_EQ(q.videoUp.lossRate, 25u);
  EXPECT_EQ(q.videoUp.level, 3u);
  // Key 7 sent by the server, received counted here: (50 + 500 - 1) / 50.
  EXPECT_EQ(q.videoDown.sent, 50);
  EXPECT_EQ(q.videoDown.received, 45u);
  EXPECT_EQ(q.videoDown.lossRate, 10u);
  // Up-link 200/150; down-link 90/85 is too few to judge.
  EXPECT_EQ(stat_.UplinkStat().level(), 3);
  EXPECT_EQ(stat_.DownlinkStat().level(), 0);
}

// A peer delay no path can have is refused before it reaches the peer
// manager (and from there the listener reports); the others pass.
TEST_F(VurStatTest, ImplausiblePeerDelaysFromTheServerAreRefused) {
  PPong1_v7 p = pong(20);
  p.peerDelays = {{3, 10000}, {7, 10001}, {9, 65535}};
  stat_.onPong(p);
  EXPECT_EQ(peers_.vurDelays, (std::vector<std::pair<uint32_t, uint16_t>>{{3, 10000}}));
}

TEST_F(VurStatTest, FutureEchoKeepsRoundTripAndSkipsRefresh) {
  PPong1_v7 first = pong(80);
  stat_.onPong(first);
  ASSERT_EQ(link_.rttRefreshes, 1);
  PPong1_v7 future = pong(0);
  future.ts = clock_.steadyMs() + 100;
  stat_.onPong(future);
  EXPECT_EQ(link_.rttRefreshes, 1);
  EXPECT_EQ(stat_.Rtt(), 80);
  // Still published, with the kept round-trip time.
  ASSERT_EQ(recorder_.qualities.size(), 2u);
  EXPECT_EQ(recorder_.qualities[1].second.rtt, 80u);
  EXPECT_EQ(peers_.localRtts, (std::vector<int>{80, 80}));
}

TEST_F(VurStatTest, NoRoundTripSampleNoLocalRtt) {
  PPong1_v7 p = pong(0);
  p.ts = clock_.steadyMs() + 5;
  stat_.onPong(p);
  EXPECT_TRUE(peers_.localRtts.empty());
  EXPECT_EQ(recorder_.qualities.size(), 1u);
}

TEST_F(VurStatTest, ResetKeepsOverallQualities) {
  PPong1_v7 p = pong(50);
  p.audioCounters = {{0, 100}, {1, 60}};
  stat_.onPong(p);
  stat_.UpdateAudioPacketCounter(1, 1, 1);
  stat_.Reset();
  EXPECT_EQ(stat_.Rtt(), 0);
  EXPECT_EQ(stat_.AudioSdkRxPackets(), 0u);
  EXPECT_EQ(stat_.UplinkStat().level(), 4);
  // The units start again from zero totals; the streak goes on.
  PPong1_v7 again = pong(50);
  again.audioCounters = {{0, 100}, {1, 45}};
  stat_.onPong(again);
  EXPECT_EQ(stat_.UplinkStat().level(), 5);
  EXPECT_EQ(stat_.UplinkStat().streak(), 2);
}

TEST_F(VurStatTest, ReportsGoOutWithTheLinkId) {
  PSpeakerReport speaker;
  speaker.value1 = 11;
  PVideoSpeakerReport videoSpeaker;
  videoSpeaker.value1 = 12;
  PPresenterReport presenter;
  presenter.value1 = 13;
  stat_.onSpeakerStat(speaker);
  stat_.onVideoSpeakerStat(videoSpeaker);
  stat_.onPresenterStat(presenter);
  EXPECT_EQ(recorder_.speakers, (std::vector<std::pair<int, uint32_t>>{{2, 11}}));
  EXPECT_EQ(recorder_.videoSpeakers, (std::vector<std::pair<int, uint32_t>>{{2, 12}}));
  EXPECT_EQ(recorder_.presenters, (std::vector<std::pair<int, uint32_t>>{{2, 13}}));
  EXPECT_EQ(stat_.LinkId(), 2);
}

TEST_F(VurStatTest, WithoutLinkNothingLeaves) {
  VurStat alone(nullptr, clock_, peers_, signals_);
  PPong1_v7 p = pong(40);
  p.audioCounters = {{0, 100}, {1, 95}};
  p.peerDelays = {{3, 20}};
  alone.onPong(p);
  alone.onSpeakerStat(PSpeakerReport());
  alone.onVideoSpeakerStat(PVideoSpeakerReport());
  alone.onPresenterStat(PPresenterReport());
  EXPECT_TRUE(recorder_.qualities.empty());
  EXPECT_TRUE(recorder_.speakers.empty());
  EXPECT_TRUE(recorder_.videoSpeakers.empty());
  EXPECT_TRUE(recorder_.presenters.empty());
  EXPECT_TRUE(peers_.vurDelays.empty());
  EXPECT_TRUE(peers_.localRtts.empty());
  // The measurement itself still runs.
  EXPECT_EQ(alone.Rtt(), 40);
  EXPECT_EQ(alone.UplinkStat().level(), 2);
  EXPECT_EQ(alone.LinkId(), 0);
}

TEST_F(VurStatTest, ListenerMayDropTheStatisticsDuringTheEmit) {
  auto owned = std::make_unique<VurStat>(&link_, clock_, peers_, signals_);
  struct Dropper : sigslot::has_slots<> {
    std::unique_ptr<VurStat>* target;
    int calls = 0;
    void onQuality(int, const QosData&) {
      ++calls;
      target->reset();
    }
  } dropper;
  dropper.target = &owned;
  signals_.vurQuality.connect(&dropper, &Dropper::onQuality);
  PPong1_v7 p = pong(20);
  owned->onPong(p);
  EXPECT_EQ(dropper.calls, 1);
  EXPECT_EQ(owned, nullptr);
}

}  // namespace
