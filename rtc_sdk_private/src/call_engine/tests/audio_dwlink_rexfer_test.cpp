#include <algorithm>
#include <set>
#include <vector>

#include "rtc_sdk_private/src/call_engine/audio_dwlink_rexfer.h"
#include "rtc_sdk_private/src/call_engine/tests/transport_test_support.h"

namespace tavro {
namespace rtc {
namespace testing {
namespace {

class AudioRexferTest : public TransportCallTest {
 protected:
  int receive(transport::AudioDLinkRexfer& r, uint16_t seq, uint32_t echoTs = 0) {
    audio_packet_t p;
    p.uid = 9;
    p.seq = seq;
    p.recvTs = static_cast<int64_t>(now());
    p.echoTs = echoTs;
    return r.onFilterPacket(p);
  }
  std::vector<std::set<uint16_t>> audioRequests() const {
    std::vector<std::set<uint16_t>> out;
    for (const auto& r : services_.rexferRequests)
      if (r.streamType == -1) out.emplace_back(r.seqs.begin(), r.seqs.end());
    return out;
  }
};

TEST_F(AudioRexferTest, MissingSlotsAreScheduledFirstAndRequestedTogetherOneWaitLater) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  for (uint16_t seq : {10, 11, 12, 15}) EXPECT_EQ(receive(r, seq), 0);
  advance(25);
  EXPECT_TRUE(audioRequests().empty()) << "the first tick only schedules";
  // One wait of max(20, srtt 40 + 2 x 0) after the first tick.
  advance(25);
  EXPECT_TRUE(audioRequests().empty());
  advance(25);
  ASSERT_EQ(audioRequests().size(), 1u);
  EXPECT_EQ(audioRequests()[0], (std::set<uint16_t>{13, 14}));
  EXPECT_EQ(services_.rexferRequests[0].uid, 9u);
  // Three more requests at most, then the slots are left alone.
  advance(2000);
  EXPECT_EQ(audioRequests().size(), 4u);
  EXPECT_EQ(receive(r, 13), 0) << "a late arrival still fills its slot";
  EXPECT_EQ(receive(r, 13), 1) << "a duplicate";
}

// Nothing missing, no pass: the stream's timer is armed only from a gap
// until its slots are filled, and its passes keep the 25 ms grid from the
// filter's creation.
TEST_F(AudioRexferTest, ThePassRunsOnlyWhileASlotIsMissingAndKeepsItsGrid) {
  const size_t others = host_.clock.pendingTimers();
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  for (uint16_t seq : {10, 11, 12}) EXPECT_EQ(receive(r, seq), 0);
  EXPECT_EQ(host_.clock.pendingTimers(), others);
  advance(10);
  EXPECT_EQ(receive(r, 15), 0);
  EXPECT_EQ(host_.clock.pendingTimers(), others + 1);
  // The first pass at 25 ms schedules, the request goes at 75 ms (not 35
  // and 85, as a timer started by the gap would have it).
  advance(15);
  advance(49);
  EXPECT_TRUE(audioRequests().empty());
  advance(1);
  ASSERT_EQ(audioRequests().size(), 1u);
  EXPECT_EQ(audioRequests()[0], (std::set<uint16_t>{13, 14}));
  EXPECT_EQ(receive(r, 13), 0);
  EXPECT_EQ(receive(r, 14), 0);
  advance(25);
  EXPECT_EQ(host_.clock.pendingTimers(), others) << "the pass after the repair stops the timer";
  advance(1000);
  EXPECT_EQ(audioRequests().size(), 1u);
}

TEST_F(AudioRexferTest, RejectionsReanchorAfterSixtyFourInARow) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  ASSERT_EQ(receive(r, 20), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(receive(r, 20), 1) << i;
  EXPECT_EQ(receive(r, 20), 1) << "the 65th re-anchors and is dropped";
  EXPECT_EQ(r.wrapState(), 0);
  EXPECT_EQ(receive(r, 20), 0) << "the next anchors the window";
  EXPECT_EQ(r.baseSeq(), 20);
}

TEST_F(AudioRexferTest, ARejectionAfterTwoSilentSecondsReanchors) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  ASSERT_EQ(receive(r, 20), 0);
  advance(2001);
  EXPECT_EQ(receive(r, 20), 1);
  EXPECT_EQ(r.wrapState(), 0);
  EXPECT_EQ(receive(r, 500), 0);
}

TEST_F(AudioRexferTest, WrapStatesFollowTheFirstNumber) {
  struct Case {
    uint16_t first, second;
    int firstState;
    int secondResult;
  };
  const std::vector<Case> cases = {
      {65535, 0, 2, 0},   // the window crosses the wrap
      {100, 101, 1, 0},   {2000, 2001, 3, 0},
      {2000, 1999, 3, 1},  // below the base
      {100, 65000, 1, 1},  // far behind the low window
  };
  for (const Case& c : cases) {
    transport::AudioDLinkRexfer r(cc(), 9, 128);
    ASSERT_EQ(receive(r, c.first), 0);
    EXPECT_EQ(r.wrapState(), c.firstState) << c.first;
    EXPECT_EQ(receive(r, c.second), c.secondResult) << c.first << " then " << c.second;
  }
}

TEST_F(AudioRexferTest, AJumpBeyondTheWindowKeepsOnlyTheLast127AsMissing) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  ASSERT_EQ(receive(r, 1000), 0);
  ASSERT_EQ(receive(r, 1500), 0);
  EXPECT_EQ(r.baseSeq(), 1501 - 128);
  EXPECT_EQ(r.nextSeq(), 1501);
  uint16_t out[64];
  const int64_t t = static_cast<int64_t>(now());
  // Missing slots made by the jump are due at once: the first pass schedules.
  EXPECT_EQ(r.checkRexfer(t, out, 64), 0);
  EXPECT_EQ(r.checkRexfer(t + 40, out, 64), 64);
  EXPECT_EQ(out[0], 1499);
  EXPECT_EQ(r.checkRexfer(t + 40, out, 64), 63);
  EXPECT_EQ(out[62], 1373);
}

TEST_F(AudioRexferTest, EchoedTimesAndServerRoundTripsSmoothTheEstimate) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  advance(1000);
  receive(r, 5, static_cast<uint32_t>(now() - 140));
  EXPECT_EQ(r.srtt(), 50);    // 0.1 x 140 + 0.9 x 40
  EXPECT_EQ(r.rttVar(), 9);   // 0.1 x 90
  receive(r, 6, static_cast<uint32_t>(now() - 20000));
  EXPECT_EQ(r.srtt(), 50) << "samples above 9999 ms are ignored";
  r.setRtt(150);
  r.calculateRtt();
  EXPECT_EQ(r.srtt(), 60);
  r.setRtt(12000);
  EXPECT_EQ(r.calculateRttValue(), 12000);
  EXPECT_EQ(r.srtt(), 60);
}

TEST_F(AudioRexferTest, NoRequestsWhenResendIsOffOrTheServerIsFar) {
  for (int variant = 0; variant < 2; ++variant) {
    services_.rexferRequests.clear();
    transport::AudioDLinkRexfer r(cc(), 9, 128);
    if (variant == 0) set("{\"rtc.resend\":false}");
    if (variant == 1) r.setRtt(2001);
    receive(r, 10);
    receive(r, 13);
    advance(500);
    EXPECT_TRUE(audioRequests().empty()) << variant;
    set("{\"rtc.resend\":true}");
  }
}

class InertAudioRexferTest : public AudioRexferTest {
 protected:
  InertAudioRexferTest() { profile_ = 0; }
};

TEST_F(InertAudioRexferTest, CommunicationProfileOutsideUnifiedModeMakesTheFilterInert) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  EXPECT_TRUE(r.timerRunning());
  for (uint16_t seq : {10, 10, 13, 2000, 13}) EXPECT_EQ(receive(r, seq), 0);
  EXPECT_FALSE(r.timerRunning());
  advance(1000);
  EXPECT_TRUE(audioRequests().empty());
}

TEST_F(AudioRexferTest, FramesOfAssembledPacketsAreScreenedToo) {
  transport::AudioDLinkRexfer r(cc(), 9, 128);
  SAudioFrame f;
  f.seq = 300;
  f.recvTs = static_cast<int64_t>(now());
  EXPECT_EQ(r.onFilterFrame(f), 0);
  EXPECT_EQ(r.onFilterFrame(f), 1);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavro
