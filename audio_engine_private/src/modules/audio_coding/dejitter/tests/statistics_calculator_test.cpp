#include "statistics_calculator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "buffer_level_filter.h"
#include "common_audio/vad/include/vad.h"
#include "decision_logic.h"
#include "decoder_database.h"
#include "defines.h"
#include "delay_manager.h"
#include "delay_peak_detector.h"
#include "media_engine/audio_generators.h"
#include "packet_buffer.h"
#include "post_decode_vad.h"

namespace TavroRTC {
namespace {

// The delay manager and decision logic a statistics query reads.
struct Owner {
  Owner() : packets(50), dm(50, &detector) {
    logic.reset(DecisionLogic::Create(8000, 80, kPlayoutOn, &db, &packets, &dm, &filter));
  }
  DejitterNetworkStatistics Query(StatisticsCalculator* stats, int waiting = 0) {
    DejitterNetworkStatistics out;
    stats->GetNetworkStatistics(8000, waiting, 0, dm, *logic, &out);
    return out;
  }
  DecoderDatabase db;
  PacketBuffer packets;
  DelayPeakDetector detector;
  DelayManager dm;
  BufferLevelFilter filter;
  std::unique_ptr<DecisionLogic> logic;
};

// One 10 ms block at 8 kHz with its operation.
void Block(StatisticsCalculator* stats, Operations op) {
  stats->AdvanceClock(80, 8000);
  stats->NoteOperation(op);
}

void Blocks(StatisticsCalculator* stats, const char* pattern) {
  for (const char* p = pattern; *p; ++p) Block(stats, *p == 'x' ? kExpand : kNormal);
}

TEST(StatisticsCalculatorTest, Q14Ratio) {
  struct Case {
    uint32_t num, den;
    int expected;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{0, 100, 0}, Case{100, 100, 16384},
                        Case{200, 100, 16384}, Case{5, 0, 16384}, Case{1, 2, 8192},
                        Case{1, 3, 5461}, Case{99999, 100000, 16383},
                        Case{300000, 400000, 12288}, Case{2000000, 2880000, 11377}}) {
    EXPECT_EQ(c.expected, StatisticsCalculator::CalculateQ14Ratio(c.num, c.den))
        << c.num << "/" << c.den;
  }
}

TEST(StatisticsCalculatorTest, RatesOverTheInterval) {
  Owner owner;
  StatisticsCalculator stats;
  for (int i = 0; i < 100; ++i) stats.AdvanceClock(80, 8000);  // 8000 samples
  stats.AddLostSamples(8000);
  stats.AddAcceleratedSamples(2000);
  stats.AddPreemptiveSamples(0);
  stats.AddZeroSamples(33);
  DejitterNetworkStatistics s = owner.Query(&stats, 800);
  EXPECT_EQ(16384, s.loss_rate_q14);
  EXPECT_EQ(4096, s.accelerate_rate_q14);
  EXPECT_EQ(0, s.preemptive_rate_q14);
  EXPECT_EQ(33, s.zero_samples_added);
  EXPECT_EQ(100, s.buffer_ms);
  EXPECT_EQ(0, s.target_buffer_ms) << "no packet length yet";
  EXPECT_EQ(0, s.peaks_found);

  // The interval restarts: nothing elapsed, nothing counted.
  s = owner.Query(&stats);
  EXPECT_EQ(0, s.loss_rate_q14);
  EXPECT_EQ(0, s.zero_samples_added);
  stats.AddLostSamples(1);
  EXPECT_EQ(16384, owner.Query(&stats).loss_rate_q14) << "lost samples with none elapsed";

  owner.logic->set_packet_length_samples(160);
  EXPECT_EQ(80, owner.Query(&stats).target_buffer_ms);  // 20 ms x 4 packets
}

TEST(StatisticsCalculatorTest, LossFiguresRestartAfterAMinuteWithoutQuery) {
  StatisticsCalculator stats;
  stats.AddLostSamples(500);
  for (int i = 0; i < 6000; ++i) stats.AdvanceClock(80, 8000);
  EXPECT_EQ(480000u, stats.elapsed_samples());
  EXPECT_EQ(500u, stats.lost_samples());
  stats.AdvanceClock(80, 8000);
  EXPECT_EQ(0u, stats.elapsed_samples());
  EXPECT_EQ(0u, stats.lost_samples());
}

TEST(StatisticsCalculatorTest, ConcealedBlocksInRuns) {
  struct Case {
    const char* pattern;
    int slots, longest, long_runs, long_ms;
  };
  for (const Case& c : {Case{"..xxx..", 2, 2, 0, 0}, Case{"x.x.x", 2, 1, 0, 0},
                        Case{"xxxxxxxxxxxxxxxxxxx.", 10, 10, 0, 0},
                        Case{"xxxxxxxxxxxxxxxxxxxx.", 10, 10, 1, 200},
                        Case{".xxxxxxxxxxxxxxxxxxxxxxxxx..xxxxxxxxxxxxxxxxxxxx", 23, 13, 2, 450},
                        Case{"", 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.pattern);
    Owner owner;
    StatisticsCalculator stats;
    Blocks(&stats, c.pattern);
    const DejitterNetworkStatistics s = owner.Query(&stats);
    EXPECT_EQ(c.slots, s.expand_slots);
    EXPECT_EQ(c.longest, s.longest_expand_run);
    EXPECT_EQ(c.long_runs, s.long_expand_runs);
    EXPECT_EQ(c.long_ms, s.long_expand_ms);
    EXPECT_EQ(-1, stats.slot_index());
    EXPECT_EQ(0, owner.Query(&stats).expand_slots) << "flags clear with the query";
  }
}

TEST(StatisticsCalculatorTest, BlocksPastTheWindowShareTheLastSlot) {
  Owner owner;
  StatisticsCalculator stats;
  for (int i = 0; i < 199; ++i) Block(&stats, kNormal);
  Block(&stats, kExpand);
  Block(&stats, kExpand);
  Block(&stats, kNormal);  // overwrites slot 199
  EXPECT_EQ(199, stats.slot_index());
  EXPECT_EQ(0, owner.Query(&stats).expand_slots);
}

TEST(StatisticsCalculatorTest, IsolatedConcealmentWithdrawnWhenDecodingEndsOtherwise) {
  Owner owner;
  StatisticsCalculator stats;
  Blocks(&stats, "..x");
  stats.ConfirmOperation(kMerge);  // the concealed block turned into a merge
  EXPECT_FALSE(stats.expand_flag(2));
  Blocks(&stats, "xx");
  stats.ConfirmOperation(kNormal);  // not isolated: stays
  EXPECT_TRUE(stats.expand_flag(4));
  Block(&stats, kExpand);
  stats.ConfirmOperation(kExpand);
  EXPECT_TRUE(stats.expand_flag(5));
  EXPECT_EQ(2, owner.Query(&stats).expand_slots);

  stats.AdvanceClock(80, 8000);
  stats.ConfirmOperation(kExpand);  // slot 0 takes the confirmed operation
  EXPECT_TRUE(stats.expand_flag(0));
}

// Arrivals in the DTX stream mode: blocks concealed while the next packet
// was merely on its way are withdrawn; blocks standing for lost packets stay.
TEST(StatisticsCalculatorTest, ArrivalsWithdrawWaitingConcealment) {
  struct Case {
    const char* name;
    int frames_parameter;
    uint16_t second_seq;
    uint32_t second_ts;
    int expected_slots;
  };
  for (const Case& c : {Case{"contiguous", 1, 2, 160, 2},
                        Case{"waited four blocks", 1, 2, 480, 0},
                        Case{"waited two blocks", 1, 2, 320, 1},
                        Case{"one lost, two blocks stand for it", 0, 3, 480, 1},
                        Case{"sequence backwards", 1, 0, 480, 2}}) {
    SCOPED_TRACE(c.name);
    Owner owner;
    StatisticsCalculator stats;
    stats.SetBlockSize(80);
    stats.SetPacketSamples(160);
    stats.SetArrivalParameters(160, c.frames_parameter);
    Block(&stats, kNormal);
    stats.NoteExtractedPacket(1, 0);
    Blocks(&stats, "xxxx");
    Block(&stats, kNormal);
    stats.NoteExtractedPacket(c.second_seq, c.second_ts);
    EXPECT_EQ(2u, stats.arrival_list_size());
    EXPECT_EQ(c.expected_slots, owner.Query(&stats).expand_slots);
    EXPECT_EQ(1u, stats.arrival_list_size()) << "the newest is carried over";

    // With only the carried arrival, the next query clears every flag.
    Blocks(&stats, "xxxxxx");
    EXPECT_EQ(0, owner.Query(&stats).expand_slots);
  }
}

TEST(StatisticsCalculatorTest, ArrivalListIsCappedWithoutQueries) {
  Owner owner;
  StatisticsCalculator stats;
  stats.SetBlockSize(80);
  stats.SetPacketSamples(160);
  for (int i = 0; i < 100000; ++i) {
    if (i % 2 == 0) Block(&stats, i % 7 == 0 ? kExpand : kNormal);
    stats.NoteExtractedPacket(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 160);
    ASSERT_LE(stats.arrival_list_size(), 202u) << i;
  }
  EXPECT_EQ(202u, stats.arrival_list_size());
  owner.Query(&stats);
  EXPECT_EQ(1u, stats.arrival_list_size());
  // A block-size change empties the list.
  stats.NoteExtractedPacket(1, 2);
  stats.SetBlockSize(160);
  EXPECT_EQ(0u, stats.arrival_list_size());
}

TEST(StatisticsCalculatorTest, ArrivalCountsAndWeightedBlocks) {
  Owner owner;
  StatisticsCalculator stats;
  stats.SetBlockSize(320);
  stats.SetPacketSamples(640);
  EXPECT_EQ(0, owner.Query(&stats).weighted_arrival_blocks) << "parameter 0";
  stats.SetArrivalParameters(640, 1);
  owner.Query(&stats);  // the parameter change's duplicate mark goes with it
  for (uint16_t seq = 0; seq < 10; ++seq) stats.NoteArrival(seq, false, false);
  stats.NoteArrival(3, false, false);  // the same sequence again
  stats.NoteArrival(600, true, false);  // after a repeat run: not speech
  stats.NoteArrival(601, false, true);  // comfort noise: not speech
  stats.NoteDuplicate(false);
  stats.NoteDuplicate(false);
  stats.NoteDuplicate(true);
  for (uint16_t seq = 0; seq < 13; ++seq) stats.NoteArrivalAge(seq, seq >= 10);
  stats.NoteAccepted(false);
  stats.NoteAccepted(true);
  stats.NoteDecode(true);
  stats.NoteDecode(false);
  stats.AddDecodedBytes(70000);
  DejitterNetworkStatistics s = owner.Query(&stats);
  EXPECT_EQ(12, s.distinct_sequences);
  EXPECT_EQ((10 * 1 - 2) * 2 >> 1, s.weighted_arrival_blocks);
  EXPECT_EQ(10 * 100 / 13, s.on_time_percent);
  EXPECT_EQ(2, s.accepted_packets);
  EXPECT_EQ(1, s.accepted_late_packets);
  EXPECT_EQ(2, s.decode_calls);
  EXPECT_EQ(1, s.decoded_packets);
  EXPECT_EQ(70000u, s.decoded_payload_bytes);

  s = owner.Query(&stats);
  EXPECT_EQ(0, s.distinct_sequences);
  EXPECT_EQ(0, s.on_time_percent);
  EXPECT_EQ(0, s.accepted_packets);
  EXPECT_EQ(0u, s.decoded_payload_bytes);
  stats.NoteArrival(1, false, false);
  stats.NoteArrivalAge(1, false);
  EXPECT_EQ(100, owner.Query(&stats).on_time_percent);
  EXPECT_EQ(0, owner.Query(&stats).distinct_sequences);

  // Sequence numbers 512 apart share a mark.
  stats.NoteArrival(5, false, false);
  stats.NoteArrival(517, false, false);
  EXPECT_EQ(1, owner.Query(&stats).distinct_sequences);

  stats.SetArrivalParameters(320, 1);
  stats.NoteArrival(1, false, false);
  EXPECT_EQ(0, owner.Query(&stats).weighted_arrival_blocks) << "a change marks 10000 duplicates";
}

TEST(StatisticsCalculatorTest, WaitingTimesKeepTheLatestHundred) {
  StatisticsCalculator stats;
  for (int i = 0; i < 105; ++i) stats.StoreWaitingTime(i);
  std::vector<int> times;
  stats.TakeWaitingTimes(&times);
  ASSERT_EQ(100u, times.size());
  EXPECT_EQ(100, times[0]);
  EXPECT_EQ(104, times[4]);
  EXPECT_EQ(5, times[5]);
  EXPECT_EQ(99, times[99]);
  stats.TakeWaitingTimes(&times);
  EXPECT_TRUE(times.empty());
  stats.StoreWaitingTime(7);
  stats.ResetWaitingTimes();
  stats.TakeWaitingTimes(&times);
  EXPECT_TRUE(times.empty());
}

TEST(StatisticsCalculatorTest, FrameIndexNotesRestartWithTheInterval) {
  StatisticsCalculator stats;
  stats.NoteFrameIndex(1000);
  stats.NoteFrameIndex(1003);
  stats.NoteFrameIndex(1003);
  stats.NoteFrameIndex(999);    // before the first: not kept
  stats.NoteFrameIndex(1150);   // beyond the histogram
  EXPECT_EQ(1, stats.frame_index_count(0));
  EXPECT_EQ(2, stats.frame_index_count(3));
  stats.ResetIntervalCounters();
  EXPECT_EQ(0, stats.frame_index_count(3));
  stats.NoteFrameIndex(5);
  EXPECT_EQ(1, stats.frame_index_count(0));
}

TEST(RtcpReceiveCountersTest, CyclesLossAndJitter) {
  RtcpReceiveReport report;
  RtcpReceiveCounters counters;

  counters.Restart(65534);
  counters.NotePacket(65534, 0, 1000);
  counters.NotePacket(65535, 160, 1160);
  counters.NotePacket(0, 320, 1320);
  EXPECT_EQ(1, counters.cycles());
  counters.FillReport(false, &report);
  EXPECT_EQ(65536u, report.extended_highest_index);
  EXPECT_EQ(0u, report.cumulative_loss);
  EXPECT_EQ(0, report.loss_fraction);
  EXPECT_EQ(0u, report.jitter) << "steady transit";

  // A repeated index counts as received and leaves the highest alone.
  counters.Restart(10);
  counters.NotePacket(10, 0, 0);
  counters.NotePacket(11, 160, 160);
  counters.NotePacket(11, 160, 170);
  EXPECT_EQ(11, counters.highest_index());
  EXPECT_EQ(3u, counters.received());
  counters.FillReport(false, &report);
  EXPECT_EQ(0u, report.cumulative_loss);
  EXPECT_EQ(0, report.loss_fraction);

  // An older index does not move the highest either.
  counters.NotePacket(9, 0, 0);
  EXPECT_EQ(11, counters.highest_index());
  EXPECT_EQ(0, counters.cycles());
}

TEST(RtcpReceiveCountersTest, LossIntervals) {
  RtcpReceiveReport report;
  RtcpReceiveCounters counters;
  counters.Restart(0);
  for (uint16_t i : {0, 1, 3}) counters.NotePacket(i, i * 160u, i * 160u);
  counters.FillReport(true, &report);
  EXPECT_EQ(1u, report.cumulative_loss);
  EXPECT_EQ(64, report.loss_fraction);  // 1 of 4
  counters.FillReport(false, &report);
  EXPECT_EQ(64, report.loss_fraction) << "the kept interval still runs";
  counters.NotePacket(4, 640, 640);
  counters.FillReport(false, &report);
  EXPECT_EQ(0, report.loss_fraction) << "a new interval without loss";
  EXPECT_EQ(1u, report.cumulative_loss);

  // Jitter follows varying transit, in timestamp units.
  counters.Restart(0);
  for (uint16_t i = 0; i < 50; ++i) {
    counters.NotePacket(i, i * 160u, i * 160u + (i % 2 ? 80u : 0u));
  }
  counters.FillReport(false, &report);
  EXPECT_GT(report.jitter, 40u);
  EXPECT_LE(report.jitter, 80u);
  counters.FillReport(false, nullptr);
}

TEST(PostDecodeVadTest, ClassifiesWholeFramesOfEachLength) {
  // A 25 ms block at 16 kHz holds one 20 ms frame; the 5 ms left fit none.
  // A detector fed exactly those frames must agree block by block.
  PostDecodeVad vad;
  vad.Enable();
  ASSERT_TRUE(vad.running());
  vad.Restart(16000);
  TavroRtcVadInstance* reference = nullptr;
  ASSERT_EQ(0, TavroRtcVad_CreateInstance(&reference));
  ASSERT_EQ(0, TavroRtcVad_InitInstance(reference));
  ASSERT_EQ(0, TavroRtcVad_SetAggressiveness(reference, 2));

  const std::vector<int16_t> speech = tavro::me_test::Vowel(140, 16000, 400 * 40, 8000);
  const std::vector<int16_t> hiss = tavro::me_test::LcgNoise(3, 400 * 40, 30);
  int disagreements = 0;
  int active = 0;
  for (int block = 0; block < 80; ++block) {
    const int16_t* p = block < 40 ? &speech[400 * block] : &hiss[400 * (block - 40)];
    vad.Analyse(p, 400, 1, false, 16000);
    const bool expected = TavroRtcVad_ProcessFrame(reference, 16000, p, 320) == 1;
    if (vad.active_speech() != expected) ++disagreements;
    if (expected) ++active;
  }
  TavroRtcVad_FreeInstance(reference);
  EXPECT_EQ(0, disagreements);
  EXPECT_GT(active, 10);
  EXPECT_LT(active, 80);
}

TEST(PostDecodeVadTest, PassiveFrameCountsAndSwitches) {
  PostDecodeVad vad;
  const std::vector<int16_t> silence(160, 0);
  vad.Analyse(silence.data(), 160, 1, false, 16000);
  EXPECT_EQ(0, vad.passive_frame_count()) << "disabled: nothing happens";
  vad.Enable();
  vad.Restart(16000);
  // A block shorter than 10 ms classifies no frame: no speech.
  vad.Analyse(silence.data(), 100, 1, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  EXPECT_EQ(2, vad.passive_frame_count());
  vad.Analyse(silence.data(), 0, 1, false, 16000);
  EXPECT_EQ(0, vad.passive_frame_count());
  // A SID frame is classified but leaves the passive count alone.
  vad.Analyse(silence.data(), 160, 1, true, 16000);
  EXPECT_FALSE(vad.active_speech());
  EXPECT_EQ(0, vad.passive_frame_count());
  // Comfort noise marks speech as active until audio is classified.
  vad.Analyse(silence.data(), -1, 2, false, 16000);
  EXPECT_TRUE(vad.active_speech());
  // Loud speech, once detected, counts 0.
  const std::vector<int16_t> speech = tavro::me_test::Vowel(140, 16000, 160 * 50, 8000);
  bool saw_active = false;
  for (int block = 0; block < 50 && !saw_active; ++block) {
    vad.Analyse(&speech[160 * block], 160, 1, false, 16000);
    saw_active = vad.active_speech();
  }
  ASSERT_TRUE(saw_active);
  EXPECT_EQ(0, vad.passive_frame_count()) << "loud speech";
  vad.Disable();
  EXPECT_FALSE(vad.running());
  EXPECT_FALSE(vad.enabled());
}

}  // namespace
}  // namespace TavroRTC
