#include "decision_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "background_noise.h"
#include "buffer_level_filter.h"
#include "decoder_database.h"
#include "delay_manager.h"
#include "delay_peak_detector.h"
#include "expand.h"
#include "packet_buffer.h"
#include "random_vector.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

constexpr uint8_t kSpeechPt = 0;
constexpr uint8_t kCngPt = 13;
constexpr uint32_t kTarget = 16000;  // the sync buffer's end timestamp

enum Header { kNone, kSpeech, kCng };

// One 8 kHz jitter buffer's collaborators around a decision logic; its
// delay manager holds up to `max_packets`.
struct Scene {
  explicit Scene(DejitterPlayoutMode mode, int max_packets = 50)
      : sync(1, 1000),
        bgn(1),
        expand(&bgn, &sync, &random, 8000, 1),
        packets(50),
        dm(max_packets, &detector) {
    db.RegisterPayload(kSpeechPt, kDecoderPCMu);
    db.RegisterPayload(kCngPt, kDecoderCNGnb);
    sync.set_next_index(1000 - 240);
    sync.set_end_timestamp(kTarget);
    dm.SetPacketAudioLength(20);
    logic.reset(DecisionLogic::Create(8000, 80, mode, &db, &packets, &dm, &filter));
  }
  // The level the filter shows after the next decision's update, which
  // sees an empty buffer while the packet length is 0.
  void PresetLevel(int level) {
    filter.SetTargetBufferLevel(dm.base_target_level());  // the update's factor
    const int factor = filter.level_factor();
    int preset = level;
    while (((factor * preset) >> 8) < level) ++preset;
    ASSERT_EQ(level, (factor * preset) >> 8);
    filter.AdjustLevel(preset - filter.filtered_current_level());
  }
  Operations Decide(const RTPHeader* header, Modes prev_mode, bool dtmf, bool* reset) {
    return logic->GetDecision(sync, expand, 80, header, prev_mode, dtmf, reset);
  }

  SyncBuffer sync;
  BackgroundNoise bgn;
  RandomVector random;
  Expand expand;
  DecoderDatabase db;
  PacketBuffer packets;
  DelayPeakDetector detector;
  DelayManager dm;
  BufferLevelFilter filter;
  std::unique_ptr<DecisionLogic> logic;
};

struct Case {
  const char* name;
  DejitterPlayoutMode mode;
  Header header;
  int32_t offset;  // header timestamp - target
  Modes prev_mode;
  bool dtmf;
  int expands;      // consecutive expands before the decision
  bool hold_off;    // a fresh logic waits six blocks before time scaling
  int level;        // filtered level, Q8 packets (-1: as it comes)
  int packet_len;   // samples per packet
  Operations expected;
  bool reset_decoder;
};

// Limits at 20 ms packets and the default target: 1024 and 1280.
const Case kCases[] = {
    {"no packet", kPlayoutOn, kNone, 0, kModeNormal, false, 0, true, -1, 0, kExpand, false},
    {"no packet, tone", kPlayoutOn, kNone, 0, kModeNormal, true, 0, true, -1, 0, kDtmf, false},
    {"no packet after CN", kPlayoutStreaming, kNone, 0, kModeRfc3389Cng, false, 0, true, -1, 0,
     kRfc3389CngNoPacket, false},
    {"no packet after codec CN", kPlayoutOn, kNone, 0, kModeCodecInternalCng, false, 0, true, -1,
     0, kCodecInternalCng, false},
    {"CN packet due", kPlayoutOn, kCng, 0, kModeNormal, false, 0, true, -1, 0, kRfc3389Cng,
     false},
    {"CN packet not due after CN", kPlayoutOn, kCng, 800, kModeRfc3389Cng, false, 0, true, -1, 0,
     kRfc3389CngNoPacket, false},
    {"CN packet not due after speech", kPlayoutOn, kCng, 800, kModeNormal, false, 0, true, -1, 0,
     kExpand, false},
    {"CN packet due by the noise played", kPlayoutOn, kCng, 80, kModeRfc3389Cng, false, 0, true,
     -1, 0, kRfc3389Cng, false},
    {"level 4 x higher in hold-off", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, true, 5120, 0,
     kAccelerate, false},
    {"just below in hold-off", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, true, 5119, 0,
     kNormal, false},
    {"at higher limit", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, false, 1280, 0,
     kAccelerate, false},
    {"between limits", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, false, 1100, 0, kNormal,
     false},
    {"below lower limit", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, false, 1000, 0,
     kPreemptiveExpand, false},
    {"below lower limit in hold-off", kPlayoutOn, kSpeech, 0, kModeNormal, false, 0, true, 1000,
     0, kNormal, false},
    {"expected after expand", kPlayoutOn, kSpeech, 0, kModeExpand, false, 0, false, 5120, 0,
     kNormal, false},
    {"expected with tone", kPlayoutOn, kSpeech, 0, kModeNormal, true, 0, false, 5120, 0, kNormal,
     false},
    {"101 expands", kPlayoutOn, kSpeech, 480, kModeExpand, false, 101, true, -1, 0, kNormal,
     true},
    {"100 expands, the packet 60 ms ahead", kPlayoutOn, kSpeech, 480, kModeExpand, false, 100,
     true, 500, 0, kMerge, false},
    {"100 expands", kPlayoutOn, kSpeech, 0, kModeExpand, false, 100, true, -1, 0, kNormal, false},
    {"older than played", kPlayoutOn, kSpeech, -80, kModeNormal, false, 0, true, -1, 0,
     kUndefined, false},
    {"future after expand, low level", kPlayoutOn, kSpeech, 480, kModeExpand, false, 0, true, 500,
     0, kExpand, false},
    {"future after expand, high level", kPlayoutOn, kSpeech, 480, kModeExpand, false, 0, true,
     2000, 0, kMerge, false},
    {"future after expand, leap too short", kPlayoutOn, kSpeech, 480, kModeExpand, false, 6, true,
     500, 0, kMerge, false},
    {"future after expand, a second ahead", kPlayoutOn, kSpeech, 8000, kModeExpand, false, 0,
     true, 500, 0, kMerge, false},
    {"future after speech", kPlayoutOn, kSpeech, 480, kModeNormal, false, 0, true, -1, 0, kExpand,
     false},
    {"future after speech, tone", kPlayoutOn, kSpeech, 480, kModeNormal, true, 0, true, -1, 0,
     kDtmf, false},
    {"future after CN, due by noise", kPlayoutOn, kSpeech, 80, kModeRfc3389Cng, false, 0, true,
     -1, 0, kNormal, false},
    {"future after CN, not due", kPlayoutOn, kSpeech, 800, kModeRfc3389Cng, false, 0, true, -1,
     160, kRfc3389CngNoPacket, false},
    {"future after codec CN, not due", kPlayoutOn, kSpeech, 800, kModeCodecInternalCng, false, 0,
     true, -1, 160, kCodecInternalCng, false},
    {"fax, no packet", kPlayoutFax, kNone, 0, kModeNormal, false, 0, true, -1, 0, kAlternativePlc,
     false},
    {"off, no packet", kPlayoutOff, kNone, 0, kModeNormal, false, 0, true, -1, 0,
     kAudioRepetition, false},
    {"fax, no packet after CN", kPlayoutFax, kNone, 0, kModeRfc3389Cng, false, 0, true, -1, 0,
     kRfc3389CngNoPacket, false},
    {"fax, CN not due", kPlayoutFax, kCng, 800, kModeNormal, false, 0, true, -1, 0,
     kRfc3389CngNoPacket, false},
    {"off, CN due", kPlayoutOff, kCng, 0, kModeNormal, false, 0, true, -1, 0, kRfc3389Cng, false},
    {"fax, expected", kPlayoutFax, kSpeech, 0, kModeNormal, false, 0, true, 5120, 0, kNormal,
     false},
    {"off, older", kPlayoutOff, kSpeech, -80, kModeNormal, false, 0, true, -1, 0, kNormal, false},
    {"fax, future", kPlayoutFax, kSpeech, 480, kModeNormal, false, 0, true, -1, 0,
     kAlternativePlcIncreaseTimestamp, false},
    {"off, future", kPlayoutOff, kSpeech, 480, kModeNormal, false, 0, true, -1, 0,
     kAudioRepetitionIncreaseTimestamp, false},
    {"off, future after codec CN", kPlayoutOff, kSpeech, 480, kModeCodecInternalCng, false, 0,
     true, -1, 0, kCodecInternalCng, false},
};

TEST(DecisionLogicTest, DecisionTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scene s(c.mode);
    if (!c.hold_off) s.logic->Reset();
    s.logic->set_packet_length_samples(c.packet_len);
    for (int i = 0; i < c.expands; ++i) s.logic->ExpandDecision(kExpand);
    if (c.level >= 0) s.PresetLevel(c.level);
    RTPHeader header;
    header.payloadType = c.header == kCng ? kCngPt : kSpeechPt;
    header.timestamp = kTarget + static_cast<uint32_t>(c.offset);
    bool reset = false;
    EXPECT_EQ(c.expected, s.Decide(c.header == kNone ? nullptr : &header, c.prev_mode, c.dtmf,
                                   &reset));
    EXPECT_EQ(c.reset_decoder, reset);
    if (c.level >= 0 && c.packet_len == 0) {
      EXPECT_EQ(c.level, s.filter.filtered_current_level());
    }
  }
}

// A logic whose audio goes to a file cuts nothing away until a second (50
// packets of 20 ms, 12800 in Q8) more than its higher limit is buffered;
// stretching in still works. A minimum delay of a second (a live audience's)
// puts the limits at 12800 and 13056: a buffer at its target is played as it
// is, neither cut nor stretched in turn.
TEST(DecisionLogicTest, AFilesAudioIsTimeCompressedOnlyPastASecondAboveTheHigherLimit) {
  struct Row {
    const char* name;
    int minimum_delay_ms;
    bool hold_off;
    int level;  // Q8 packets before the decision's update adds the buffer's one packet
    Operations expected;
  };
  const Row rows[] = {
      {"at the higher limit", 0, false, 1280, kNormal},
      {"four times the higher limit in hold-off", 0, true, 5120, kNormal},
      {"a second buffered", 0, false, 12800, kNormal},
      {"just under a second above the higher limit", 0, true, 13800, kNormal},
      {"past a second above the higher limit, in hold-off", 0, true, 14100, kAccelerate},
      {"below the lower limit", 0, false, 1000, kPreemptiveExpand},
      {"at a second's target", 1000, false, 12800, kNormal},
      {"a second and a half at a second's target", 1000, false, 19200, kNormal},
      {"past a second above a second's higher limit", 1000, true, 25900, kAccelerate},
      {"below a second's target", 1000, false, 12500, kPreemptiveExpand},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene s(kPlayoutOn, 100);
    if (row.minimum_delay_ms > 0) {
      ASSERT_TRUE(s.dm.SetMinimumDelay(row.minimum_delay_ms));
      s.dm.Update(0, 0, 8000);
      s.dm.Update(1, 160, 8000);
      int low = 0, high = 0;
      s.dm.BufferLimits(&low, &high);
      ASSERT_EQ(12800, low);
      ASSERT_EQ(13056, high);
    }
    s.logic->set_keeps_received_audio(true);
    if (!row.hold_off) s.logic->Reset();
    s.logic->set_packet_length_samples(160);
    s.PresetLevel(row.level);
    RTPHeader header;
    header.payloadType = kSpeechPt;
    header.timestamp = kTarget;
    bool reset = false;
    EXPECT_EQ(row.expected, s.Decide(&header, kModeNormal, false, &reset));
  }
}

TEST(DecisionLogicTest, HoldOffCountsDownAndTimeScalingRestartsIt) {
  Scene s(kPlayoutOn);
  EXPECT_EQ(6, s.logic->timescale_hold_off());
  bool reset = false;
  RTPHeader header;
  header.payloadType = kSpeechPt;
  header.timestamp = kTarget;
  for (int i = 0; i < 6; ++i) {
    s.PresetLevel(1300);
    EXPECT_EQ(i < 5 ? kNormal : kAccelerate, s.Decide(&header, kModeNormal, false, &reset)) << i;
  }
  EXPECT_EQ(0, s.logic->timescale_hold_off());
  // A prepared time-scale step survives only an accelerate or preemptive
  // mode; its samples leave the level and the hold-off starts again.
  s.logic->set_packet_length_samples(160);
  s.logic->set_sample_memory(320);
  s.logic->set_prev_time_scale(true);
  s.filter.AdjustLevel(4000 - s.filter.filtered_current_level());
  s.Decide(&header, kModeAccelerateSuccess, false, &reset);
  EXPECT_EQ(5, s.logic->timescale_hold_off());
  EXPECT_EQ(3 * 1 + ((253 * 4000) >> 8) - 512, s.filter.filtered_current_level());
  s.logic->set_prev_time_scale(true);
  s.Decide(&header, kModeNormal, false, &reset);
  EXPECT_EQ(4, s.logic->timescale_hold_off());
  EXPECT_FALSE(s.logic->prev_time_scale());
}

TEST(DecisionLogicTest, NoiseClockAndExpandCounts) {
  Scene s(kPlayoutOn);
  bool reset = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kExpand, s.Decide(nullptr, kModeExpand, false, &reset));
  EXPECT_EQ(3, s.logic->expand_decision_count());
  EXPECT_EQ(240, s.logic->generated_noise_samples());
  EXPECT_EQ(0, s.logic->cng_state());
  EXPECT_EQ(kRfc3389CngNoPacket, s.Decide(nullptr, kModeRfc3389Cng, false, &reset));
  EXPECT_EQ(0, s.logic->expand_decision_count());
  EXPECT_EQ(320, s.logic->generated_noise_samples());
  EXPECT_EQ(1, s.logic->cng_state());
  s.Decide(nullptr, kModeNormal, false, &reset);
  EXPECT_EQ(320, s.logic->generated_noise_samples()) << "speech plays no noise";
}

// After an expand with the next packet two 20 ms frames (320 samples at
// 8 kHz) ahead: expanding goes on only while the concealment already made
// falls short of the leap, whether counted in blocks or, for a decoder that
// conceals a whole frame per expand, in the samples it made.
TEST(DecisionLogicTest, KeepsExpandingOnlyWhileTheConcealmentFallsShortOfTheLeap) {
  struct Row {
    int expands;
    int decoder_concealed;
    Operations expected;
  };
  const Row rows[] = {
      {1, 0, kExpand},   {2, 0, kExpand},   {3, 0, kExpand},  {4, 0, kMerge},
      {1, 160, kExpand}, {2, 320, kMerge}, {1, 480, kMerge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.expands << " expands, " << row.decoder_concealed);
    Scene s(kPlayoutOn);
    for (int i = 0; i < row.expands; ++i) s.logic->ExpandDecision(kExpand);
    s.logic->AddDecoderConcealedSamples(row.decoder_concealed);
    s.PresetLevel(500);  // below the target of 1024
    RTPHeader header;
    header.payloadType = kSpeechPt;
    header.timestamp = kTarget + 320;
    bool reset = false;
    EXPECT_EQ(row.expected, s.Decide(&header, kModeExpand, false, &reset));
  }
  // A run of expands ends with any other operation; its concealment with it.
  Scene s(kPlayoutOn);
  s.logic->ExpandDecision(kExpand);
  s.logic->AddDecoderConcealedSamples(960);
  s.logic->ExpandDecision(kExpand);
  EXPECT_EQ(960, s.logic->decoder_concealed_samples());
  s.logic->ExpandDecision(kMerge);
  EXPECT_EQ(0, s.logic->decoder_concealed_samples());
  s.logic->AddDecoderConcealedSamples(160);
  s.logic->Reset();
  EXPECT_EQ(0, s.logic->decoder_concealed_samples());
}

// The first packet after a pause, `ahead_ms` past the concealment made so
// far (the blocks played and the 235 samples still queued): audio that goes
// to a file conceals on until it is due, at most a second, whether nothing
// came in the pause (hundreds of expands) or a DTX encoder's noise updates
// did (a few dozen); a live playout plays it at once. With more than twice
// the delay's packets come behind it, the stamps run ahead of the packets'
// coming, and it plays at once too.
TEST(DecisionLogicTest, AFilesPacketAfterAPauseWaitsForItsTimeAtMostASecond) {
  struct Row {
    const char* name;
    bool keeps;
    int expands;   // before the packet came
    int ahead_ms;
    int behind;    // packets buffered: -1 none, else this many more than the delay's
    int held;      // blocks expanded with the packet buffered
    Operations then;
    bool reset_decoder;
  };
  const Row rows[] = {
      {"nothing for 3 s, back 160 ms ahead", true, 300, 160, -1, 16, kNormal, true},
      {"noise updates 400 ms apart, 160 ms ahead", true, 24, 160, -1, 16, kMerge, false},
      {"ahead by less than a block", true, 24, 5, -1, 0, kMerge, false},
      {"3 s ahead: the wait ends at its second", true, 300, 3000, -1, 100, kNormal, true},
      {"twice the delay's packets behind it", true, 24, 160, 0, 16, kMerge, false},
      {"more than twice the delay's packets behind it", true, 24, 160, 1, 0, kMerge, false},
      {"live, noise updates 400 ms apart", false, 24, 160, -1, 0, kMerge, false},
      {"live, nothing for 3 s", false, 300, 160, -1, 0, kNormal, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene s(kPlayoutOn);
    s.logic->set_keeps_received_audio(row.keeps);
    const int delay_packets = std::max(s.dm.TargetLevel(), 256) >> 8;
    for (int i = 0; row.behind >= 0 && i < 2 * delay_packets + row.behind; ++i) {
      auto* p = new Packet;
      p->header.payloadType = kSpeechPt;
      p->header.timestamp = kTarget + 100000 + 160 * static_cast<uint32_t>(i);
      p->header.sequenceNumber = static_cast<uint16_t>(i);
      p->payload_length = 160;
      p->payload.reset(new uint8_t[160]());
      ASSERT_EQ(0, s.packets.InsertPacket(p));
    }
    for (int i = 0; i < row.expands; ++i) s.logic->ExpandDecision(kExpand);
    s.logic->set_generated_noise_samples(80 * row.expands);
    const uint32_t queued =
        static_cast<uint32_t>(s.sync.FutureLength() - s.expand.overlap_length());
    ASSERT_EQ(235u, queued);
    RTPHeader header;
    header.payloadType = kSpeechPt;
    // The first decision counts the block just concealed.
    header.timestamp = kTarget + 80 * static_cast<uint32_t>(row.expands + 1) + queued +
                       8 * static_cast<uint32_t>(row.ahead_ms);
    int held = 0;
    bool reset = false;
    Operations op = kExpand;
    for (int block = 0; block < 200 && op == kExpand; ++block) {
      op = s.Decide(&header, kModeExpand, false, &reset);
      s.logic->ExpandDecision(op);
      if (op == kExpand) ++held;
    }
    EXPECT_EQ(row.held, held);
    EXPECT_EQ(row.then, op);
    EXPECT_EQ(row.reset_decoder, reset);
  }
}

TEST(DecisionLogicTest, StreamModeMeasuresFromThePlayoutPosition) {
  Scene s(kPlayoutStreaming);
  EXPECT_TRUE(s.dm.streaming_mode());
  s.logic->Reset();
  s.logic->set_stream_mode(2);
  s.logic->set_packet_length_samples(160);
  for (int i = 0; i < 3; ++i) {
    auto* p = new Packet;
    p->header.payloadType = kSpeechPt;
    p->header.timestamp = kTarget + 160 * i;
    p->header.sequenceNumber = static_cast<uint16_t>(i);
    p->payload_length = 160;
    p->payload.reset(new uint8_t[160]());
    ASSERT_EQ(0, s.packets.InsertPacket(p));
  }
  // Newest buffered at kTarget + 320; playout at kTarget - 1280: 1600 samples
  // and one decoded frame of 80, 10 packets (2 when counted from the buffer).
  s.logic->set_playout_timestamp_copy(kTarget - 1280);
  bool reset = false;
  s.Decide(s.packets.NextRtpHeader(), kModeNormal, false, &reset);
  EXPECT_EQ(3 * 10, s.filter.filtered_current_level());
}

TEST(BufferLevelFilterTest, SmoothsTowardsTheBufferLevel) {
  BufferLevelFilter filter;
  EXPECT_EQ(253, filter.level_factor());
  filter.AdjustLevel(1024);
  for (int i = 0; i < 100; ++i) {
    filter.Update(4, 0, 160);
    ASSERT_EQ(1024, filter.filtered_current_level()) << i;
  }
  filter.Update(4, 320, 160);  // two packets stretched away
  EXPECT_EQ(512, filter.filtered_current_level());
  filter.Update(0, 160000, 160);
  EXPECT_EQ(0, filter.filtered_current_level()) << "never below zero";

  struct Case {
    int target, factor;
  };
  for (const Case& c : {Case{0, 251}, Case{1, 251}, Case{2, 252}, Case{3, 252}, Case{4, 253},
                        Case{7, 253}, Case{8, 254}, Case{64, 254}}) {
    filter.SetTargetBufferLevel(c.target);
    EXPECT_EQ(c.factor, filter.level_factor()) << c.target;
  }
  filter.Reset();
  EXPECT_EQ(0, filter.filtered_current_level());
  EXPECT_EQ(253, filter.level_factor());
}

}  // namespace
}  // namespace TavroRTC
