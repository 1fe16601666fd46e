// The back channel's bandwidth estimation, driven through received messages
// and the manager's periodic steps on a manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_engine/fake_back_channel.h"
#include "modules/vbfec/bc_manager.h"
#include "modules/vbfec/tests/bc_messages.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using bc_test::Feedback;
using bc_test::GoodBad;
using bc_test::Standard;
using tavro::me_test::FakeBcEngineConfig;

constexpr uint32_t kBandwidthUid = 7;
constexpr int kVga = 640 * 360;

class BcEstimateTest : public ::testing::Test {
 protected:
  BcEstimateTest() : clock_(50000000000), config_(0) {}

  BcManager& bc() {
    if (!bc_) bc_.reset(new BcManager(&config_, &clock_));
    return *bc_;
  }
  int Receive(const std::vector<uint8_t>& m, uint32_t uid = kBandwidthUid, bool sender = false) {
    return bc().ProcessIncomingMessage(uid, m.data(), static_cast<int>(m.size()), sender, 0);
  }
  // The next frame is encoded now and reported good rttMs later.
  void RoundTrip(int rttMs, bool key = false, uint32_t uid = kBandwidthUid, bool sender = false) {
    const uint32_t frame = next_frame_++;
    bc().OnEncoderStatus(0, (uint64_t{key ? 0u : 1u} << 32) | frame, false);
    clock_.AdvanceMs(rttMs);
    Receive(Standard(8, GoodBad(frame, {1})), uid, sender);
  }
  BcManager::BackChannel Record(uint32_t uid = kBandwidthUid) {
    BcManager::BackChannel r;
    EXPECT_TRUE(bc().GetBackChannel(uid, &r));
    return r;
  }
  // A first estimate of 1000 kbit/s (a configured start of 900) under a cap
  // of 2000, with delay growth measured from 0.
  void StartAt1000(int rateKbps = 300) {
    config_.ints["che.video.startVideoBitRate"] = 900;
    bc().SetEstimateCap(2000);
    Receive(Feedback(rateKbps, -1, 0));
    bc().Aggregate(kVga);
    ASSERT_EQ(1000, Record().estimate);
  }

  SimulatedClock clock_;
  FakeBcEngineConfig config_;
  std::unique_ptr<BcManager> bc_;
  uint32_t next_frame_ = 1;
};

TEST_F(BcEstimateTest, RoundTripSamples) {
  struct Case {
    const char* name;
    int mode;
    bool key;
    bool encoded;
    int hold;  // appended to the report in live mode; -1 none
    int last;
    int count;
    int max;
  };
  const Case cases[] = {
      {"plain", 0, false, true, -1, 80, 1, 80},
      {"a key frame's sample has no part in the maximum", 0, true, true, -1, 80, 1, 0},
      {"a frame never handed out gives nothing", 0, false, false, -1, 0, 0, 0},
      {"the receiver's hold is taken off", 1, false, true, 30, 50, 1, 50},
      {"a hold longer than the sample keeps the previous", 1, false, true, 120, 0, 1, 0},
  };
  for (const Case& c : cases) {
    config_.mode = c.mode;
    bc_.reset();
    const uint32_t frame = 9;
    if (c.encoded) bc().OnEncoderStatus(0, (uint64_t{c.key ? 0u : 1u} << 32) | frame, false);
    clock_.AdvanceMs(80);
    std::vector<uint8_t> body = GoodBad(frame, {1});
    if (c.hold >= 0) {
      body.push_back(static_cast<uint8_t>(c.hold >> 8));
      body.push_back(static_cast<uint8_t>(c.hold));
    }
    ASSERT_EQ(1, Receive(Standard(8, body))) << c.name;
    const BcManager::BackChannel r = Record();
    EXPECT_EQ(c.last, r.rtt_last) << c.name;
    EXPECT_EQ(c.count, r.rtt_count) << c.name;
    EXPECT_EQ(c.max, r.rtt_max) << c.name;
  }
}

TEST_F(BcEstimateTest, SixteenSamplesMakeTheAverageAndASpikeAsksForAnEstimate) {
  for (int i = 0; i < 15; ++i) RoundTrip(20);
  EXPECT_EQ(0, Record().rtt_avg);  // not before 16 samples
  RoundTrip(20);
  BcManager::BackChannel r = Record();
  EXPECT_EQ(20, r.rtt_avg);
  EXPECT_EQ(50, r.rtt_min1);  // kept within 50..800
  EXPECT_EQ(20, r.rtt_min2);
  EXPECT_FALSE(r.estimate_due);
  RoundTrip(700);
  r = Record();
  EXPECT_EQ((15 * 20 + 700) / 16, r.rtt_avg);
  EXPECT_TRUE(r.estimate_due);
}

TEST_F(BcEstimateTest, FirstEstimateStartsFromTheReportOrTheConfiguration) {
  struct Case {
    const char* name;
    int mode;
    int rate;
    int cap;
    int network_type;
    int configured;
    int estimate;
    int target;
  };
  const Case cases[] = {
      {"a high report is held at 600", 0, 1000, 0, -1, 0, 500, 450},
      {"a low report is raised to 300", 0, 250, 0, -1, 0, 200, 180},
      {"the slowest network starts from 80", 0, 100, 0, 3, 0, 100, 90},
      {"a configured start", 0, 100, 0, -1, 450, 500, 450},
      {"a configured start within the cap", 0, 100, 300, -1, 450, 333, 299},
      {"live without a cap", 1, 500, 0, -1, 0, 388, 349},
      {"live under a cap of 500", 1, 500, 500, -1, 0, 222, 199},
  };
  for (const Case& c : cases) {
    config_.mode = c.mode;
    config_.network_types[0] = c.network_type;
    config_.ints.clear();
    if (c.configured > 0) config_.ints["che.video.startVideoBitRate"] = c.configured;
    bc_.reset();
    bc().SetEstimateCap(c.cap);
    Receive(Feedback(c.rate));
    bc().Aggregate(kVga);
    const BcManager::BackChannel r = Record();
    EXPECT_EQ(c.estimate, r.estimate) << c.name;
    EXPECT_EQ(c.target, r.target) << c.name;
    EXPECT_EQ(c.target, bc().GetSendTargetBitRate()) << c.name;
  }
}

TEST_F(BcEstimateTest, LowRoundTripRisesByDelayGrowth) {
  struct Case {
    int d;
    int estimate;
  };
  for (const Case& c : {Case{20, 1030}, Case{40, 1016}, Case{60, 1013}, Case{80, 1000}}) {
    bc_.reset();
    StartAt1000();
    Receive(Feedback(300, -1, c.d));
    bc().Aggregate(kVga);
    EXPECT_EQ(c.estimate, Record().estimate) << c.d;
    EXPECT_EQ(static_cast<int>(0.9f * c.estimate), bc().GetSendTargetBitRate()) << c.d;
  }
}

TEST_F(BcEstimateTest, HighRoundTripCutsByDelayGrowth) {
  struct Case {
    const char* name;
    int rtt;  // after 16 samples of 50 ms
    int d;
    int estimate;
  };
  const Case cases[] = {
      {"strong, d 250: the receive rate", 500, 250, 600},
      {"strong, d 180: a 32nd", 500, 180, 1000 - 1000 / 32},
      {"strong, d 120: a 64th", 500, 120, 1000 - 1000 / 64},
      {"strong, d 90: unchanged", 500, 90, 1000},
      {"mild, d 260: the receive rate", 260, 260, 600},
      {"mild, d 250: a 64th", 260, 250, 1000 - 1000 / 64},
      {"mild, d 150: a 128th", 260, 150, 1000 - 1000 / 128},
  };
  for (const Case& c : cases) {
    bc_.reset();
    StartAt1000();
    for (int i = 0; i < 16; ++i) RoundTrip(50);
    for (int i = 0; i < 16; ++i) RoundTrip(c.rtt);
    const int64_t before = clock_.TimeInMilliseconds();
    Receive(Feedback(600, -1, c.d));
    bc().Aggregate(kVga);
    const BcManager::BackChannel r = Record();
    EXPECT_EQ(c.estimate, r.estimate) << c.name;
    EXPECT_GE(r.last_decrease_ms, before) << c.name;  // every branch notes a decrease
  }
}

TEST_F(BcEstimateTest, LossCutsAndFecLevels) {
  struct Case {
    const char* name;
    int rate;
    double loss;  // raw, of one report: the smoothed loss is 3/8 of it
    bool fec_mode;
    int estimate;
    int fec_level;
  };
  const Case cases[] = {
      {"heavy loss: twice the receive rate", 200, 0.6, true, 400, 2},
      {"heavy loss at a low receive rate: no cut", 100, 0.6, true, 1030, 2},
      {"moderate loss: FEC level 3", 300, 0.32, true, 1030, 3},
      {"without the video FEC mode no level", 300, 0.32, false, 1030, 0},
      {"light loss: no FEC", 300, 0.05, true, 1030, 0},
  };
  for (const Case& c : cases) {
    config_.video_fec_mode = c.fec_mode;
    bc_.reset();
    StartAt1000();
    Receive(Feedback(c.rate, c.loss, 0));
    bc().Aggregate(kVga);
    EXPECT_EQ(c.estimate, Record().estimate) << c.name;
    EXPECT_EQ(c.fec_level, bc().GetFecLevel()) << c.name;
  }
}

TEST_F(BcEstimateTest, ConnectedEncoderGetsTheMediaShareOfTheTarget) {
  config_.ints["che.video.startVideoBitRate"] = 900;
  bc().SetEstimateCap(2000);
  bc().OnEncoderStatus(0, 1, true);  // a key frame in feedback mode
  Receive(Feedback(300, 0.32));      // smoothed 0.12
  bc().Aggregate(kVga);
  EXPECT_EQ(3, bc().GetFecLevel());
  EXPECT_EQ(900, bc().GetSendTargetBitRate());
  BcEncoderParameters p;
  bc().GetEncoderParameters(&p);
  EXPECT_EQ(675, p.target_kbps);
  EXPECT_FALSE(p.at_maximum);
  EXPECT_EQ(0, p.quality);
}

TEST_F(BcEstimateTest, EstimateIsDueOnlyWithRoomSamplesAndQuiet) {
  struct Case {
    const char* name;
    int cap;
    double first_loss;
    std::vector<int> rtts;
    bool due;
  };
  const std::vector<int> nine(9, 20);
  std::vector<int> spike(8, 20);
  spike.push_back(200);
  const Case cases[] = {
      {"room, nine samples, quiet", 1000, -1, nine, true},
      {"eight samples are too few", 1000, -1, std::vector<int>(8, 20), false},
      {"no cap, no room", 0, -1, nine, false},
      {"loss marks congestion", 1000, 0.1, nine, false},
      {"a sample far above the floor marks congestion", 1000, -1, spike, false},
      {"within 140 ms of the last estimate", 1000, -1, std::vector<int>(9, 10), false},
  };
  for (const Case& c : cases) {
    bc_.reset();
    bc().SetVideoParameters(640, 360, 15);
    bc().SetEstimateCap(c.cap);
    Receive(Feedback(300, c.first_loss));
    bc().Process(0);  // the feedback makes the first estimate due
    const int first = Record().target;
    ASSERT_EQ(180, first) << c.name;
    for (int rtt : c.rtts) RoundTrip(rtt);
    bc().Process(0);
    EXPECT_EQ(c.due, Record().target != first) << c.name;
  }
}

TEST_F(BcEstimateTest, EncoderTargetWithoutAnEstimate) {
  struct Case {
    const char* name;
    int mode;
    bool connected;
    int width, height;
    int cap;
    std::vector<std::pair<std::string, int>> ints;
    bool smooth;
    int network_type;
    int target;
    bool at_maximum;
    int fec_level;
  };
  const Case cases[] = {
      {"not connected: restricted", 0, false, 640, 360, 0, {}, false, -1, 128, false, 1},
      {"restricted, smooth mode", 0, false, 640, 360, 0, {}, true, -1, 80, false, 1},
      {"restricted, smooth mode, slowest network", 0, false, 640, 360, 0, {}, true, 3, 40, false, 1},
      {"restricted, screen content 720p", 0, false, 1280, 720, 0, {{"che.video.video_content", 2}},
       false, -1, 300, false, 1},
      {"connected, small picture", 0, true, 640, 360, 0, {}, false, -1, 200, false, 1},
      {"connected, 720p", 0, true, 1280, 720, 0, {}, false, -1, 400, false, 1},
      {"connected, capped", 0, true, 1280, 720, 300, {}, false, -1, 300, true, 1},
      {"connected, configured start", 0, true, 1280, 720, 0, {{"che.video.startVideoBitRate", 250}},
       false, -1, 250, false, 1},
      {"live: the start rate", 1, false, 640, 360, 0, {}, false, -1, 350, false, 0},
      {"live: the start rate of a small cap", 1, false, 640, 360, 500, {}, false, -1, 200, false, 0},
  };
  for (const Case& c : cases) {
    config_.mode = c.mode;
    config_.ints.clear();
    for (const auto& kv : c.ints) config_.ints[kv.first] = kv.second;
    config_.bools["che.extSmoothMode"] = c.smooth;
    config_.network_types[0] = c.network_type;
    bc_.reset();
    bc().SetVideoParameters(c.width, c.height, 15);
    bc().SetEstimateCap(c.cap);
    if (c.connected) bc().OnEncoderStatus(0, 1, true);  // a key frame in feedback mode
    BcEncoderParameters p;
    bc().GetEncoderParameters(&p);
    EXPECT_EQ(c.target, p.target_kbps) << c.name;
    EXPECT_EQ(c.at_maximum, p.at_maximum) << c.name;
    EXPECT_EQ(c.fec_level, bc().GetFecLevel()) << c.name;
  }
}

TEST_F(BcEstimateTest, PacingTargetWithoutAnEstimate) {
  struct Case {
    const char* name;
    int mode;
    int cap;
    int content;
    int target;
  };
  const Case cases[] = {
      {"nothing known", 0, 1000, 0, 0},
      {"screen content: half the cap", 0, 1000, 2, 500},
      {"live: the start rate", 1, 0, 0, 350},
  };
  for (const Case& c : cases) {
    config_.mode = c.mode;
    config_.ints.clear();
    if (c.content) config_.ints["che.video.video_content"] = c.content;
    bc_.reset();
    bc().SetEstimateCap(c.cap);
    EXPECT_EQ(c.target, bc().GetPacingTarget()) << c.name;
  }
}

TEST_F(BcEstimateTest, StartRateAndMinimumRateTables) {
  struct StartCase {
    int pixels;
    int cap;
    int configured;
    int rate;
  };
  const StartCase starts[] = {
      {kVga, 0, 0, 350},        {kVga, 500, 0, 200},        {kVga, 800, 0, 350},
      {kVga, 1400, 0, 600},     {1280 * 720, 1400, 0, 700}, {57600, 1400, 0, 400},
      {kVga, 0, 250, 250},      {kVga, 200, 250, 200},
  };
  for (const StartCase& c : starts) {
    config_.ints.clear();
    if (c.configured) config_.ints["che.video.startVideoBitRate"] = c.configured;
    bc_.reset();
    EXPECT_EQ(c.rate, bc().StartRate(c.pixels, c.cap)) << c.pixels << " " << c.cap;
  }
  struct MinCase {
    bool live;
    bool multi;
    int pixels;
    int broadcast_min;
    bool smooth;
    int rate;
  };
  const MinCase minimums[] = {
      {true, false, 320 * 180, -1, false, 55},      {true, true, 320 * 180, -1, false, 111},
      {true, false, kVga, -1, false, 111},          {true, false, 1280 * 720, -1, false, 222},
      {true, true, 1920 * 1080, -1, false, 722},    {true, false, kVga, 270, false, 300},
      {true, false, kVga, 900, false, 111},  // above the maximum: ignored
      {false, false, 1280 * 720, -1, false, 333},   {false, false, kVga, -1, true, 38},
      {false, false, 320 * 180, -1, false, 55},     {false, false, kVga, -1, false, 111},
  };
  for (const MinCase& c : minimums) {
    config_.bools["che.extSmoothMode"] = c.smooth;
    bc_.reset();
    bc().SetMultiStreamMode(c.multi ? 1 : 0);
    bc().SetBroadcastMinBitrate(c.broadcast_min);
    EXPECT_EQ(c.rate, bc().MinRateForResolution(c.live, c.pixels, 888))
        << c.live << " " << c.pixels << " " << c.broadcast_min;
  }
}

TEST_F(BcEstimateTest, LiveRampEndsOnAFallAndTheNextFallHoldsTheRate) {
  config_.mode = 1;
  struct Step {
    int advance_ms;
    int rate;
    double loss;
    int estimate;
    bool ramp_done;
    bool holding;
  };
  const Step steps[] = {
      {0, 500, -1, 388, false, false},     // the live start rate of 350, over 0.9
      {0, 600, -1, 600, false, false},     // the receive rate is a floor
      {0, 200, 0.6, 400, true, false},     // heavy loss: twice the receive rate, the ramp ends
      {0, 160, 0.6, 320, true, true},      // the next fall holds the smoothed 512
      {0, 1000, 0, 512, true, true},       // capped at the hold rate
      {20001, 1000, 0, 888, true, false},  // the hold's time is up: the maximum
  };
  for (const Step& s : steps) {
    clock_.AdvanceMs(s.advance_ms);
    Receive(Feedback(s.rate, s.loss, 0));
    bc().Aggregate(kVga);
    const BcManager::BackChannel r = Record();
    EXPECT_EQ(s.estimate, r.estimate) << s.rate;
    EXPECT_EQ(s.ramp_done, r.ramp_done) << s.rate;
    EXPECT_EQ(s.holding, r.hold_start_ms > 0) << s.rate;
    if (s.holding) {
      EXPECT_EQ(512, r.hold_rate);
    }
  }
}

TEST_F(BcEstimateTest, AggregateChoosesAmongRolesAndPrefersALiveSender) {
  struct Receiver {
    uint32_t uid;
    int rate;
    int role;  // -1: by the sender flag
    bool sender;
  };
  struct Case {
    const char* name;
    int mode;
    bool end2end;
    std::vector<Receiver> receivers;
    int target;
  };
  const Case cases[] = {
      {"the best of role 0", 0, false, {{1, 1000, 0, false}, {2, 250, 0, false}}, 450},
      {"role 0 above the other group: the other group", 0, false,
       {{1, 1000, 0, false}, {2, 250, 1, false}}, 180},
      {"role 0 not above the other group: role 0", 0, false,
       {{1, 250, 0, false}, {2, 1000, 1, false}}, 180},
      {"live: the sender", 1, false, {{1, 250, -1, false}, {2, 1000, -1, true}}, 799},
      {"live, end-to-end: by the roles", 1, true, {{1, 250, -1, false}, {2, 1000, -1, true}}, 368},
  };
  for (const Case& c : cases) {
    config_.mode = c.mode;
    config_.bools["che.video.end2end_bwe"] = c.end2end;
    bc_.reset();
    // Two rounds: the live start ignores the report, the second takes it.
    for (int round = 0; round < 2; ++round) {
      for (const Receiver& r : c.receivers) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(r.rate >> 8), static_cast<uint8_t>(r.rate)};
        if (r.role >= 0) body.insert(body.end(), {13 << 1, static_cast<uint8_t>(r.role)});
        ASSERT_EQ(1, Receive(Standard(0x84, body), r.uid, r.sender)) << c.name;
      }
      bc().Aggregate(kVga);
      if (c.mode == 0) break;
    }
    EXPECT_EQ(c.target, bc().GetSendTargetBitRate()) << c.name;
  }
}

TEST_F(BcEstimateTest, ASendersCollapseIsToldToTheOwnerAndWithdrawnWhenItHolds) {
  constexpr bool kSender = true;
  config_.ints["che.video.startVideoBitRate"] = 900;
  bc().SetEstimateCap(2000);
  Receive(Feedback(300, -1, 0), kBandwidthUid, kSender);
  bc().Aggregate(kVga);
  ASSERT_EQ(1000, Record().estimate);
  for (int i = 0; i < 16; ++i) RoundTrip(50, false, kBandwidthUid, kSender);
  for (int i = 0; i < 16; ++i) RoundTrip(500, false, kBandwidthUid, kSender);
  // The path carries 600 of our 1000 kbit/s: the estimate falls to it and
  // the owner hears of 0.9 x 600.
  Receive(Feedback(600, -1, 250), kBandwidthUid, kSender);
  bc().Aggregate(kVga);
  EXPECT_EQ(600, Record().estimate);
  ASSERT_EQ(1u, config_.network_changes.size());
  EXPECT_FALSE(config_.network_changes[0].restored);
  EXPECT_EQ(540, config_.network_changes[0].rate_kbps);
  // The next round holds the estimate at the receive rate: no fall, so the
  // notice is withdrawn with the new target.
  Receive(Feedback(600, -1, 250), kBandwidthUid, kSender);
  bc().Aggregate(kVga);
  EXPECT_EQ(600, Record().estimate);
  ASSERT_EQ(2u, config_.network_changes.size());
  EXPECT_TRUE(config_.network_changes[1].restored);
  EXPECT_EQ(540, config_.network_changes[1].rate_kbps);
  Receive(Feedback(600, -1, 250), kBandwidthUid, kSender);
  bc().Aggregate(kVga);
  EXPECT_EQ(2u, config_.network_changes.size());  // nothing left to withdraw
}

TEST_F(BcEstimateTest, LivePacingMultiplierSlowsAfterALossyReduction) {
  config_.mode = 1;
  Receive(Feedback(500, 0.6));  // smoothed 0.225
  bc().Aggregate(kVga);
  EXPECT_FLOAT_EQ(0.98f * 10.0f + 0.2f, bc().GetPacingMultiplier());  // no ramp yet
  bc().OnNetworkStateChange(false, 300);
  ASSERT_EQ(1u, config_.network_changes.size());
  EXPECT_FALSE(config_.network_changes[0].restored);
  EXPECT_EQ(300, config_.network_changes[0].rate_kbps);
  const float m = 0.98f * 10.0f + 0.2f;
  EXPECT_FLOAT_EQ(0.9f * m + 0.15f, bc().GetPacingMultiplier());
  clock_.AdvanceMs(120001);
  EXPECT_FLOAT_EQ(0.98f * (0.9f * m + 0.15f) + 0.2f, bc().GetPacingMultiplier());
  // A reset withdraws the reduction.
  bc().Reset();
  ASSERT_EQ(2u, config_.network_changes.size());
  EXPECT_TRUE(config_.network_changes[1].restored);
  bc().Reset();
  EXPECT_EQ(2u, config_.network_changes.size());  // nothing left to withdraw
}

TEST_F(BcEstimateTest, LiveReductionLimitsTheAudioBitrate) {
  config_.mode = 1;
  Receive(Feedback(500));
  bc().Aggregate(kVga);
  const int target = bc().GetSendTargetBitRate();
  ASSERT_GT(target, 0);
  bc().OnNetworkStateChange(false, 300);
  // Forced: 0.35 x 300 kbit/s, held at 70000.
  ASSERT_FALSE(config_.audio_targets.empty());
  EXPECT_EQ(70000, config_.audio_targets.back());
}

TEST_F(BcEstimateTest, StatisticsAverageOverEncodedFramesAndClear) {
  config_.ints["che.video.startVideoBitRate"] = 900;
  bc().SetEstimateCap(2000);
  for (int i = 0; i < 16; ++i) RoundTrip(40);
  BcStatistics s;
  bc().GetStatistics(s);  // the frames before any estimate count 0
  EXPECT_EQ(0, s.value[0]);
  EXPECT_EQ(40, s.value[2]);
  Receive(Feedback(300, 0.32));
  bc().Aggregate(kVga);
  for (uint32_t f = 100; f < 104; ++f) bc().OnEncoderStatus(0, (uint64_t{1} << 32) | f, false);
  bc().GetStatistics(s);
  EXPECT_EQ(675, s.value[0]);   // the aggregated target
  EXPECT_EQ(1000, s.value[1]);  // the chosen estimate
  EXPECT_EQ(0, s.value[2]);     // no round trip since
  EXPECT_EQ(12, s.value[3]);
  EXPECT_EQ(1, s.value[4]);  // level 1 of the encoder's frames before the estimate
  EXPECT_EQ(0, s.value[5]);
  bc().GetStatistics(s);
  EXPECT_EQ(0, s.value[0]);
  EXPECT_EQ(0, s.value[2]);
  EXPECT_EQ(0, s.value[3]);
}

// A new capture run starts the sums afresh; the other figures stay.
TEST_F(BcEstimateTest, ZeroedCountersDropTheEncodedFramesSoFar) {
  config_.ints["che.video.startVideoBitRate"] = 900;
  bc().SetEstimateCap(2000);
  for (int i = 0; i < 16; ++i) RoundTrip(40);
  Receive(Feedback(300, 0.32));
  bc().Aggregate(kVga);
  for (uint32_t f = 100; f < 104; ++f) bc().OnEncoderStatus(0, (uint64_t{1} << 32) | f, false);
  bc().ZeroStatisticCounters();
  BcStatistics s;
  bc().GetStatistics(s);
  EXPECT_EQ(0, s.value[0]);
  EXPECT_EQ(0, s.value[1]);
  EXPECT_EQ(12, s.value[3]) << "the loss figure is not one of them";
  bc().OnEncoderStatus(0, (uint64_t{1} << 32) | 104, false);
  bc().GetStatistics(s);
  EXPECT_EQ(675, s.value[0]);
  EXPECT_EQ(1000, s.value[1]);
}

}  // namespace
}  // namespace TavroRTC
