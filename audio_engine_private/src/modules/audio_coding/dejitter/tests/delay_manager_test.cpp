#include "delay_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "delay_peak_detector.h"
#include "long_period_predictor.h"
#include "media_engine/manual_media_clock.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

int64_t Sum(const DelayManager::IATVector& v) {
  return std::accumulate(v.begin(), v.end(), int64_t{0});
}

TEST(DelayManagerTest, HistogramStartsAndStaysAProbability) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  const DelayManager::IATVector& v = dm.iat_vector();
  ASSERT_EQ(65u, v.size());
  const int expected[14] = {8193, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
  for (size_t k = 0; k < v.size(); ++k) {
    EXPECT_EQ(k < 14 ? expected[k] * 65536 : 0, v[k]) << k;
  }
  EXPECT_EQ(int64_t{1} << 30, Sum(v));

  std::vector<int> factors;
  std::mt19937 rng(54);
  std::uniform_int_distribution<int> iat(0, 64);
  for (int i = 0; i < 10000; ++i) {
    dm.UpdateHistogram(static_cast<size_t>(iat(rng) % (i % 7 == 0 ? 65 : 6)));
    if (i < 3) factors.push_back(dm.iat_factor());
    ASSERT_EQ(int64_t{1} << 30, Sum(v)) << "update " << i;
    for (int entry : v) ASSERT_GE(entry, 0);
  }
  EXPECT_EQ((std::vector<int>{8187, 14327, 18932}), factors);
  EXPECT_LE(dm.iat_factor(), 32748);

  dm.Reset();
  EXPECT_EQ(0, dm.iat_factor());
  EXPECT_EQ(8193 * 65536, v[0]);
  EXPECT_EQ(1024, dm.TargetLevel());
}

TEST(DelayManagerTest, NewManagerTargetAndLimits) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  EXPECT_EQ(1024, dm.TargetLevel());
  EXPECT_EQ(4, dm.base_target_level());
  int lower = 0, higher = 0;
  dm.BufferLimits(&lower, &higher);
  EXPECT_EQ(1024, lower);
  EXPECT_EQ(1024 + 32767, higher);  // no packet length yet
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  dm.BufferLimits(&lower, &higher);
  EXPECT_EQ(1024, lower);
  EXPECT_EQ(1280, higher);
  EXPECT_EQ(80, dm.TargetDelayMs());
  EXPECT_EQ(-1, dm.SetPacketAudioLength(0));
  EXPECT_EQ(20, dm.packet_len_ms());
  EXPECT_EQ(-1, dm.Update(0, 0, 0));
}

TEST(DelayManagerTest, PacketLengthFromTimestampsWhenNoneIsSet) {
  struct Case {
    int fs;
    uint32_t ts_step;
    int elapsed_ms;
    int expected_iat;
  };
  for (const Case& c : {Case{8000, 160, 40, 2}, Case{16000, 320, 60, 3}, Case{48000, 480, 30, 3},
                        Case{8000, 0, 40, -1}}) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, step " << c.ts_step);
    DelayPeakDetector detector;
    DelayManager dm(50, &detector);
    const DelayManager::IATVector before = dm.iat_vector();
    ASSERT_EQ(0, dm.Update(7, 1000, c.fs));
    dm.UpdateCounters(c.elapsed_ms);
    ASSERT_EQ(0, dm.Update(8, 1000 + c.ts_step, c.fs));
    if (c.expected_iat < 0) {
      EXPECT_EQ(before, dm.iat_vector()) << "no packet length: nothing measured";
    } else {
      EXPECT_EQ(1 << 30, dm.iat_vector()[c.expected_iat]);
    }
  }
}

TEST(DelayManagerTest, AverageIatIsTheMeanMinusOnePacketInPpm) {
  struct Case {
    size_t iat;
    int expected_ppm;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1000000}, Case{0, -1000000}}) {
    DelayPeakDetector detector;
    DelayManager dm(50, &detector);
    for (int i = 0; i < 20000; ++i) dm.UpdateHistogram(c.iat);
    EXPECT_NEAR(c.expected_ppm, dm.AverageIAT(), 2000) << c.iat;
  }
}

TEST(DelayManagerTest, LongGapCountsAtMost64Packets) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  ASSERT_EQ(0, dm.Update(100, 16000, 8000));
  const DelayManager::IATVector before = dm.iat_vector();
  EXPECT_EQ(before, dm.iat_vector()) << "the first packet only records";
  dm.UpdateCounters(2000);
  ASSERT_EQ(0, dm.Update(101, 16160, 8000));
  // The first update forgets everything (factor 0): one entry holds 1.0.
  EXPECT_EQ(1 << 30, dm.iat_vector()[64]);
  EXPECT_EQ(64, dm.base_target_level());
  EXPECT_EQ(9600, dm.TargetLevel());  // three quarters of 50 packets
}

TEST(DelayManagerTest, SequenceGapsAndReordersAdjustTheInterArrivalTime) {
  struct Case {
    const char* name;
    uint16_t next_seq;
    int elapsed_ms;
    int expected_iat;
  };
  for (const Case& c : {Case{"in order", 11, 20, 1}, Case{"two lost", 13, 60, 1},
                        Case{"more lost than time", 20, 20, 0},
                        Case{"repeat", 10, 20, 2}, Case{"older", 8, 20, 4},
                        Case{"late by 80 ms", 11, 100, 5}}) {
    SCOPED_TRACE(c.name);
    DelayPeakDetector detector;
    DelayManager dm(50, &detector);
    ASSERT_EQ(0, dm.SetPacketAudioLength(20));
    ASSERT_EQ(0, dm.Update(10, 1600, 8000));
    dm.UpdateCounters(c.elapsed_ms);
    ASSERT_EQ(0, dm.Update(c.next_seq, 1600 + 160u * static_cast<uint16_t>(c.next_seq - 10),
                           8000));
    EXPECT_EQ(1 << 30, dm.iat_vector()[c.expected_iat]);
  }
}

TEST(DelayManagerTest, DelaySettings) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  EXPECT_TRUE(dm.SetMinimumDelay(750));
  EXPECT_FALSE(dm.SetMinimumDelay(751));
  EXPECT_EQ(750, dm.minimum_delay_ms());
  EXPECT_FALSE(dm.SetExternalDelay(751));
  EXPECT_TRUE(dm.SetExternalDelay(100));
  EXPECT_FALSE(dm.SetMaximumDelay(700)) << "below the minimum";
  EXPECT_EQ(1024, dm.maximum_delay_ms());
  EXPECT_TRUE(dm.SetMaximumDelay(0));
  EXPECT_EQ(0, dm.maximum_delay_ms());
  EXPECT_TRUE(dm.SetMinimumDelay(0));
  EXPECT_FALSE(dm.SetMaximumDelay(10)) << "below the packet length";
  EXPECT_TRUE(dm.SetMaximumDelay(40));
  EXPECT_FALSE(dm.SetMinimumDelay(41)) << "above the maximum";
  EXPECT_TRUE(dm.SetMinimumFrameDelay(60));
  EXPECT_FALSE(dm.SetMaximumDelay(50)) << "below the frame delay";
}

TEST(DelayManagerTest, MinimumDelayBoundsTheTargetUnderJitter) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  ASSERT_TRUE(dm.SetMinimumDelay(500));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> late(0, 100);
  uint16_t seq = 0;
  uint32_t ts = 0;
  ASSERT_EQ(0, dm.Update(seq, ts, 16000));
  for (int i = 0; i < 2000; ++i) {
    const int r = late(rng);
    dm.UpdateCounters(r < 90 ? 20 : r < 98 ? 200 : 1500);
    ++seq;
    ts += 320;
    ASSERT_EQ(0, dm.Update(seq, ts, 16000));
    ASSERT_GE(dm.TargetLevel(), 6400) << i;
    ASSERT_LE(dm.TargetLevel(), 9600) << i;
  }
}

TEST(DelayManagerTest, DecoderKindsSetTheComfortNoiseState) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  EXPECT_EQ(1, dm.cng_or_dtmf_state());
  dm.NoteDecoderKind(kDecoderPCMu);
  EXPECT_EQ(-1, dm.cng_or_dtmf_state());
  for (DejitterDecoder kind : {kDecoderCNGnb, kDecoderCNGwb, kDecoderCNGswb32kHz,
                               kDecoderCNGswb48kHz, kDecoderTelephoneEvent}) {
    dm.set_cng_or_dtmf_state(0);
    dm.NoteDecoderKind(kind);
    EXPECT_EQ(1, dm.cng_or_dtmf_state()) << kind;
  }
  dm.set_cng_or_dtmf_state(0);
  dm.NoteDecoderKind(kDecoderOpus16);
  EXPECT_EQ(0, dm.cng_or_dtmf_state()) << "a cleared state stays cleared";
}

TEST(DelayManagerTest, StreamingModeFollowsTheDriftSum) {
  DelayPeakDetector detector;
  DelayManager dm(200, &detector);
  dm.set_streaming_mode(true);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  uint16_t seq = 0;
  uint32_t ts = 0;
  ASSERT_EQ(0, dm.Update(seq, ts, 8000));
  // Packets come 10 % slow: the sum grows by about 0.1 packet per packet.
  for (int i = 0; i < 100; ++i) {
    dm.UpdateCounters(22);
    ASSERT_EQ(0, dm.Update(++seq, ts += 160, 8000));
  }
  EXPECT_GT(dm.max_iat_cumulative_sum(), 0);
  EXPECT_GE(dm.TargetLevel(), std::min(dm.max_iat_cumulative_sum(), 200 * 768 / 4));
  dm.Reset();
  EXPECT_FALSE(dm.streaming_mode());
  EXPECT_EQ(0, dm.max_iat_cumulative_sum());
}

TEST(DelayPeakDetectorTest, ThresholdAndPeriods) {
  DelayPeakDetector detector;
  detector.SetPacketAudioLength(20);
  EXPECT_EQ(3, detector.peak_detection_threshold());
  EXPECT_FALSE(detector.Update(7, 4));
  EXPECT_EQ(-1, detector.peak_period_counter_ms()) << "7 is no peak at target 4";
  EXPECT_FALSE(detector.Update(8, 4));
  EXPECT_EQ(0, detector.peak_period_counter_ms()) << "8 is a peak at target 4";
  EXPECT_EQ(0u, detector.history_size());
  EXPECT_FALSE(detector.Update(9, 10)) << "9 is no peak at target 10";

  detector.IncrementCounter(1000);
  EXPECT_FALSE(detector.Update(12, 4));
  EXPECT_EQ(1u, detector.history_size());
  detector.IncrementCounter(1500);
  EXPECT_TRUE(detector.Update(10, 4)) << "two periods recorded";
  EXPECT_EQ(12, detector.MaxPeakHeight());
  EXPECT_EQ(1500, detector.MaxPeakPeriod());
  detector.IncrementCounter(3000);
  EXPECT_TRUE(detector.Update(4, 4)) << "3000 ms is within twice the longest period";
  detector.IncrementCounter(1);
  EXPECT_FALSE(detector.Update(4, 4));

  // 10001..20000 ms restarts the counter without an entry; beyond, a reset.
  detector.IncrementCounter(10000 - 3001 + 5000);
  EXPECT_TRUE(detector.Update(20, 4)) << "the restarted counter is within the periods";
  EXPECT_EQ(0, detector.peak_period_counter_ms());
  EXPECT_EQ(2u, detector.history_size());
  detector.IncrementCounter(20001);
  EXPECT_FALSE(detector.Update(20, 4));
  EXPECT_EQ(0u, detector.history_size());
  EXPECT_EQ(-1, detector.peak_period_counter_ms());
  EXPECT_EQ(-1, detector.MaxPeakHeight());
}

TEST(DelayPeakDetectorTest, HistoryKeepsEightPeaks) {
  DelayPeakDetector detector;
  detector.SetPacketAudioLength(20);
  detector.Update(10, 2);
  for (int i = 0; i < 12; ++i) {
    detector.IncrementCounter(100 + i);
    detector.Update(10 + i, 2);
  }
  EXPECT_EQ(8u, detector.history_size());
  EXPECT_EQ(111, detector.MaxPeakPeriod());
}

TEST(DelayManagerTest, RecurringPeaksHoldTheTarget) {
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  uint16_t seq = 0;
  uint32_t ts = 0;
  ASSERT_EQ(0, dm.Update(seq, ts, 8000));
  auto packet = [&](int elapsed_ms) {
    dm.UpdateCounters(elapsed_ms);
    ASSERT_EQ(0, dm.Update(++seq, ts += 160, 8000));
  };
  for (int i = 0; i < 200; ++i) packet(20);
  const int calm = dm.TargetLevel();
  for (int round = 0; round < 3; ++round) {
    packet(300);  // 15 packets late
    for (int i = 0; i < 40; ++i) packet(20);
  }
  EXPECT_TRUE(dm.PeakFound());
  EXPECT_GE(dm.TargetLevel(), 15 * 256);
  EXPECT_LT(calm, 15 * 256);
}

// The manager's predictor reads the process clock, which the kit's manual
// clock drives: stalls every 20 s raise the target for the window before
// the next one.
TEST(DelayManagerTest, PeriodicStallsRaiseTheTargetAheadOfTheNext) {
  tavro::me_test::ManualMediaClock clock;
  DelayPeakDetector detector;
  DelayManager dm(50, &detector);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  uint16_t seq = 0;
  uint32_t ts = 0;
  ASSERT_EQ(0, dm.Update(seq, ts, 8000));
  const int64_t start = clock.NowMs();
  auto packet = [&](int gap_ms) {
    clock.AdvanceMs(gap_ms);
    dm.UpdateCounters(gap_ms);
    ASSERT_EQ(0, dm.Update(++seq, ts += 160, 8000));
  };
  auto run_until = [&](int64_t t_ms) {
    while (clock.NowMs() - start < t_ms) packet(20);
  };
  for (int64_t stall : {5000, 25000, 45000}) {
    run_until(stall - 320);
    packet(320);  // 16 packet times late
  }
  EXPECT_FALSE(dm.PeakFound()) << "20 s apart is too slow for the peak detector";
  // Prediction window: 16 s after the last stall, for 5 s.
  run_until(60000);
  EXPECT_LT(dm.TargetLevel(), 4 * 256);
  run_until(61000);
  EXPECT_GE(dm.TargetLevel(), 320 * 5 / 4 / 20 * 256) << "the 320 ms stall, padded by a quarter";
  run_until(65900);
  EXPECT_GE(dm.TargetLevel(), 320 * 5 / 4 / 20 * 256);
  run_until(66500);
  EXPECT_LT(dm.TargetLevel(), 4 * 256);
}

class PredictorTest : public ::testing::Test {
 protected:
  PredictorTest() : clock_(start_ * 1000), predictor_(&clock_) {
    EXPECT_EQ(0, predictor_.SetPacketAudioLength(20));
  }
  int64_t Now() { return clock_.TimeInMilliseconds(); }
  void At(int64_t t_ms) { clock_.AdvanceMs(start_ + t_ms - Now()); }
  // One spike sample at t, closed by a calm sample 2 s later.
  void Group(int64_t t_ms, int iat_packets = 10) {
    At(t_ms);
    predictor_.Update(iat_packets, 4);
    At(t_ms + 2000);
    predictor_.Update(1, 4);
  }
  static constexpr int64_t start_ = 1000000;
  SimulatedClock clock_;
  LongPeriodPredictor predictor_;
};

TEST_F(PredictorTest, InactiveWithoutPacketLength) {
  LongPeriodPredictor idle(&clock_);
  EXPECT_EQ(-1, idle.SetPacketAudioLength(0));
  EXPECT_EQ(0, idle.Update(50, 4));
  EXPECT_EQ(-1, idle.group_last_ms());
  EXPECT_EQ(0, idle.Predict());
}

TEST_F(PredictorTest, SpikeGroupsOpenExtendAndClose) {
  At(0);
  predictor_.Update(3, 4);  // no spike
  EXPECT_EQ(-1, predictor_.group_last_ms());
  predictor_.Update(9, 4);  // 2 x target and 100 ms above it
  EXPECT_EQ(Now(), predictor_.group_last_ms());
  At(1000);
  predictor_.Update(20, 4);
  EXPECT_EQ(Now(), predictor_.group_last_ms());
  EXPECT_EQ(400, predictor_.group_height_ms());
  EXPECT_TRUE(predictor_.peak_group_list().empty());
  At(3000);
  predictor_.Update(10, 4);  // 2 s after the last spike: a new group
  ASSERT_EQ(1u, predictor_.peak_group_list().size());
  EXPECT_EQ(start_ + 500, predictor_.peak_group_list().front().time_ms);
  EXPECT_EQ(400, predictor_.peak_group_list().front().height_ms);
  EXPECT_EQ(200, predictor_.group_height_ms());
}

TEST_F(PredictorTest, RecurringGroupsPredictTheNextSpike) {
  Group(0);
  Group(20000);
  ASSERT_EQ(1u, predictor_.period_list().size());
  EXPECT_EQ(20000, predictor_.period_list().front().period_ms);
  EXPECT_EQ(1, predictor_.period_list().front().count);
  EXPECT_TRUE(predictor_.prediction_list().empty());

  Group(40000 + 2500);  // 22.5 s later: within 15 %
  ASSERT_EQ(1u, predictor_.period_list().size());
  EXPECT_EQ(2, predictor_.period_list().front().count);
  EXPECT_EQ(20750, predictor_.period_list().front().period_ms);
  ASSERT_EQ(1u, predictor_.prediction_list().size());
  EXPECT_EQ(start_ + 42500 + 20750 - 4000, predictor_.prediction_list().front().time_ms);
  EXPECT_EQ(250, predictor_.prediction_list().front().height_ms);
}

TEST_F(PredictorTest, TallSpikesAreCappedAndHeldThroughTheWindow) {
  for (int64_t t : {0, 20000, 40000}) Group(t, 50);  // 1000 ms spikes
  ASSERT_EQ(1u, predictor_.prediction_list().size());
  const int64_t window = predictor_.prediction_list().front().time_ms;
  EXPECT_EQ(start_ + 56000, window) << "16 s after the newest middle";
  EXPECT_EQ(875, predictor_.prediction_list().front().height_ms);
  struct Probe {
    int64_t t;
    int expected;
  };
  for (const Probe& p : {Probe{55999, 0}, Probe{56000, 43}, Probe{60999, 43},
                         Probe{61000, 0}}) {
    At(p.t);
    EXPECT_EQ(p.expected, predictor_.Predict()) << p.t;
  }
  EXPECT_TRUE(predictor_.prediction_list().empty());
}

TEST_F(PredictorTest, DistancesOutsideTheRangeMakeNoPeriod) {
  struct Case {
    int64_t distance;
    bool period;
  };
  for (const Case& c : {Case{12000, false}, Case{12001, true}, Case{34999, true},
                        Case{35000, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.distance);
    LongPeriodPredictor p(&clock_);
    ASSERT_EQ(0, p.SetPacketAudioLength(20));
    const int64_t base = Now();
    p.Update(10, 4);
    clock_.AdvanceMs(2000);
    p.Update(1, 4);
    clock_.AdvanceMs(c.distance - 2000);
    ASSERT_EQ(base + c.distance, Now());
    p.Update(10, 4);
    clock_.AdvanceMs(2000);
    p.Update(1, 4);
    EXPECT_EQ(c.period, !p.period_list().empty());
  }
}

TEST_F(PredictorTest, PeriodsAreForgottenWithoutConfirmation) {
  Group(0);
  Group(20000);
  ASSERT_EQ(1u, predictor_.period_list().size());
  // A group 100 s later purges the old period (and makes no new one).
  Group(122000);
  EXPECT_TRUE(predictor_.period_list().empty());
}

}  // namespace
}  // namespace TavroRTC
