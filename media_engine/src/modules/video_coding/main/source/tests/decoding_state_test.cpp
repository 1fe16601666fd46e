// Continuity and old-frame rules of the decoding state.
#include <gtest/gtest.h>

#include <memory>

#include "modules/video_coding/main/source/decoding_state.h"

namespace TavroRTC {
namespace {

const uint8_t kPayload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

struct Vp8 {
  int16_t picture_id = kNoPictureId;
  uint8_t temporal = kNoTemporalIdx;
  int16_t tl0 = kNoTl0PicIdx;
  bool layer_sync = false;
};

TavroRtcRTPHeader Header(uint16_t seq, uint32_t timestamp, bool key) {
  TavroRtcRTPHeader rtp{};
  rtp.header.sequenceNumber = seq;
  rtp.header.timestamp = timestamp;
  rtp.header.markerBit = true;
  rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
  rtp.type.Video.isFirstPacket = true;
  return rtp;
}

std::unique_ptr<VCMFrameBuffer> Vp8Frame(uint16_t seq, uint32_t timestamp, const Vp8& vp8,
                                         bool key = false) {
  TavroRtcRTPHeader rtp = Header(seq, timestamp, key);
  rtp.type.Video.codec = kRtpVideoVp8;
  rtp.type.Video.codecHeader.VP8.pictureId = vp8.picture_id;
  rtp.type.Video.codecHeader.VP8.temporalIdx = vp8.temporal;
  rtp.type.Video.codecHeader.VP8.tl0PicIdx = vp8.tl0;
  rtp.type.Video.codecHeader.VP8.layerSync = vp8.layer_sync;
  rtp.type.Video.codecHeader.VP8.keyIdx = kNoKeyIdx;
  auto frame = std::make_unique<VCMFrameBuffer>();
  frame->InsertPacket(VCMPacket(kPayload, sizeof(kPayload), rtp), 0, kToleranceNone, FrameData{});
  return frame;
}

std::unique_ptr<VCMFrameBuffer> H264Frame(uint16_t seq, uint32_t timestamp, uint32_t number,
                                          bool key = false) {
  TavroRtcRTPHeader rtp = Header(seq, timestamp, key);
  rtp.type.Video.codec = kRtpVideoH264;
  rtp.type.Video.codecHeader.H26x.frame_number = number;
  rtp.packetizationVersion = 10;
  auto frame = std::make_unique<VCMFrameBuffer>();
  frame->InsertPacket(VCMPacket(kPayload, sizeof(kPayload), rtp), 0, kToleranceNone, FrameData{});
  return frame;
}

TEST(DecodingState, AfterResetOnlyAKeyFrameIsContinuousAndNothingIsOld) {
  VCMDecodingState state;
  Vp8 none;
  EXPECT_TRUE(state.ContinuousFrame(Vp8Frame(1, 100, none, true).get()));
  EXPECT_FALSE(state.ContinuousFrame(Vp8Frame(1, 100, none).get()));
  EXPECT_FALSE(state.IsOldFrame(Vp8Frame(1, 0, none).get()));
  TavroRtcRTPHeader rtp = Header(1, 0, false);
  VCMPacket packet(kPayload, 1, rtp);
  EXPECT_FALSE(state.IsOldPacket(&packet));
}

TEST(DecodingState, PictureIdsWrapAtSevenAndFifteenBits) {
  struct Case {
    int16_t last;
    int16_t next;
    bool continuous;
  } cases[] = {{127, 0, true}, {32767, 0, true}, {5, 6, true},  {5, 7, false},
               {127, 1, false}, {200, 0, false}, {0x7FFF, 1, false}};
  for (const Case& c : cases) {
    VCMDecodingState state;
    Vp8 last;
    last.picture_id = c.last;
    state.SetState(Vp8Frame(10, 3000, last, true).get());
    Vp8 next;
    next.picture_id = c.next;
    EXPECT_EQ(c.continuous, state.ContinuousFrame(Vp8Frame(20, 6000, next).get()))
        << c.last << " -> " << c.next;
  }
}

TEST(DecodingState, H264FrameNumbersAndSequenceFallback) {
  VCMDecodingState state;
  state.SetState(H264Frame(10, 3000, 5, true).get());
  EXPECT_TRUE(state.ContinuousFrame(H264Frame(11, 6000, 6).get()));
  EXPECT_FALSE(state.ContinuousFrame(H264Frame(11, 6000, 7).get()));
  // No usable frame number: every H.264 frame is continuous.
  EXPECT_TRUE(state.ContinuousFrame(H264Frame(40, 6000, 0xFFFFFFFFu).get()));
  // VP8 without picture id falls back to sequence numbers.
  VCMDecodingState vp8;
  vp8.SetState(Vp8Frame(65535, 3000, Vp8{}, true).get());
  EXPECT_TRUE(vp8.ContinuousFrame(Vp8Frame(0, 6000, Vp8{}).get()));
  EXPECT_FALSE(vp8.ContinuousFrame(Vp8Frame(2, 6000, Vp8{}).get()));
}

TEST(DecodingState, OldFramesAndPacketsAcrossTheTimestampWrap) {
  VCMDecodingState state;
  state.SetState(Vp8Frame(10, 0xFFFFFF00u, Vp8{}, true).get());
  EXPECT_TRUE(state.IsOldFrame(Vp8Frame(11, 0xFFFFFF00u, Vp8{}).get()));
  EXPECT_TRUE(state.IsOldFrame(Vp8Frame(9, 0xFFFFFE00u, Vp8{}).get()));
  EXPECT_FALSE(state.IsOldFrame(Vp8Frame(11, 0x100, Vp8{}).get()));
  // A late packet of the decoded frame raises the stored sequence number.
  TavroRtcRTPHeader rtp = Header(12, 0xFFFFFF00u, false);
  VCMPacket late(kPayload, 1, rtp);
  state.UpdateOldPacket(&late);
  EXPECT_EQ(12, state.sequence_num());
  rtp.header.sequenceNumber = 5;
  VCMPacket older(kPayload, 1, rtp);
  state.UpdateOldPacket(&older);
  EXPECT_EQ(12, state.sequence_num());
}

// Old is behind in decode order. Decoded I (seq 10, ts 3000) and P (seq 11,
// ts 12000): a frame sent after them with an earlier timestamp is a B-frame
// to keep; once one was decoded, the P's late packets are behind it although
// their timestamp is newer. Until a stream reorders, and far apart in time,
// timestamps decide as before.
TEST(DecodingState, OldMeansSentBeforeTheLastDecodedFrame) {
  struct Case {
    uint16_t seq;
    uint32_t timestamp;
    bool oldBeforeAnyB, oldAfterAB;
  } const kCases[] = {
      {11, 12000, true, true},    // the P itself
      {9, 1500, true, true},      // sent before the I
      {12, 6000, false, true},    // the first B (decoded in the second round)
      {13, 9000, false, false},   // the next B
      {14, 21000, false, false},  // the next P
      {10, 13000, false, true},   // a newer time stamp sent long before
      {60000, 12000 + 6 * 90000u, false, false},  // far ahead: its time stamp decides
  };
  VCMDecodingState state;
  state.SetState(Vp8Frame(10, 3000, Vp8{}, true).get());
  state.SetState(Vp8Frame(11, 12000, Vp8{}).get());
  for (const Case& c : kCases) {
    TavroRtcRTPHeader rtp = Header(c.seq, c.timestamp, false);
    VCMPacket packet(kPayload, 1, rtp);
    EXPECT_EQ(c.oldBeforeAnyB, state.IsOldPacket(&packet)) << c.seq;
    EXPECT_EQ(c.oldBeforeAnyB, state.IsOldFrame(Vp8Frame(c.seq, c.timestamp, Vp8{}).get())) << c.seq;
  }
  state.SetState(Vp8Frame(12, 6000, Vp8{}).get());
  for (const Case& c : kCases) {
    TavroRtcRTPHeader rtp = Header(c.seq, c.timestamp, false);
    VCMPacket packet(kPayload, 1, rtp);
    EXPECT_EQ(c.oldAfterAB, state.IsOldPacket(&packet)) << c.seq;
  }
}

TEST(DecodingState, BrokenBaseLayerNeedsALayerSyncFrame) {
  VCMDecodingState state;
  Vp8 base;
  base.picture_id = 1;
  base.temporal = 0;
  base.tl0 = 1;
  state.SetState(Vp8Frame(1, 3000, base, true).get());
  // Base layer frame tl0 2 lost; a layer-2 frame of tl0 2 arrives.
  Vp8 upper;
  upper.picture_id = 3;
  upper.temporal = 2;
  upper.tl0 = 2;
  EXPECT_FALSE(state.ContinuousFrame(Vp8Frame(3, 9000, upper).get()));
  // The next base frame continues the layer.
  Vp8 next_base;
  next_base.picture_id = 4;
  next_base.temporal = 0;
  next_base.tl0 = 2;
  EXPECT_TRUE(state.ContinuousFrame(Vp8Frame(4, 12000, next_base).get()));
  // Out of sync after a jump in the base layer: only a layer-sync frame helps.
  Vp8 jump;
  jump.picture_id = 2;
  jump.temporal = 1;
  jump.tl0 = 3;
  state.SetState(Vp8Frame(2, 6000, jump).get());
  EXPECT_FALSE(state.full_sync());
  Vp8 same_tl0;
  same_tl0.picture_id = 3;
  same_tl0.temporal = 2;
  same_tl0.tl0 = 3;
  EXPECT_FALSE(state.ContinuousFrame(Vp8Frame(3, 9000, same_tl0).get()));
  same_tl0.layer_sync = true;
  EXPECT_TRUE(state.ContinuousFrame(Vp8Frame(3, 9000, same_tl0).get()));
}

TEST(DecodingState, EmptyFramesAreAbsorbedWhenTheyFollow) {
  VCMDecodingState state;
  EXPECT_TRUE(state.AbsorbEmptyFrame(Vp8Frame(5, 100, Vp8{}).get()));  // initial state
  state.SetState(Vp8Frame(5, 100, Vp8{}, true).get());
  EXPECT_TRUE(state.AbsorbEmptyFrame(Vp8Frame(6, 200, Vp8{}).get()));
  EXPECT_EQ(6, state.sequence_num());
  EXPECT_EQ(200u, state.time_stamp());
  EXPECT_FALSE(state.AbsorbEmptyFrame(Vp8Frame(9, 300, Vp8{}).get()));
  EXPECT_EQ(6, state.sequence_num());
}

}  // namespace
}  // namespace TavroRTC
