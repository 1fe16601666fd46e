// The jitter buffer's recovery rules: pool recycling, stale floods, the NACK
// list across the sequence-number wrap, key-frame requests for long
// non-decodable spans.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "media_engine/manual_media_clock.h"
#include "modules/video_coding/main/source/jitter_buffer.h"
#include "modules/video_coding/main/source/tests/frame_test_util.h"

namespace TavroRTC {
namespace {

const uint8_t kData[20] = {0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

class JitterBufferTest : public ::testing::Test {
 protected:
  JitterBufferTest() : buffer_(&clock_, 1, 0) { buffer_.Start(); }
  ~JitterBufferTest() override { buffer_.Stop(); }

  // One VP8 packet; VP8 frames without picture ids are continuous by
  // sequence number.
  VCMFrameBufferEnum Insert(uint16_t seq, uint32_t timestamp, bool key, bool first, bool marker) {
    const TavroRtcRTPHeader rtp = test::Vp8Header(seq, timestamp, key, first, marker);
    bool retransmitted = false;
    return buffer_.InsertPacket(VCMPacket(kData, sizeof(kData), rtp), &retransmitted);
  }

  // Stored in an incomplete frame (with no decodable frame yet the buffer
  // also reports the span as too long).
  static bool Stored(VCMFrameBufferEnum r) { return r == kFrameIncomplete || r == kIncompleteTooLong; }

  // Takes and releases the oldest complete frame; its timestamp.
  uint32_t Decode() {
    uint32_t timestamp = 0;
    EXPECT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));
    int16_t wait = 0;
    VCMEncodedFrame* frame = buffer_.TakeFrameForDecode(timestamp, &wait);
    EXPECT_NE(nullptr, frame);
    buffer_.ReleaseFrame(frame);
    return timestamp;
  }

  tavro::me_test::ManualMediaClock manual_;
  RealTimeClock clock_;
  VCMJitterBuffer buffer_;
};

TEST_F(JitterBufferTest, The151stFrameRecyclesUpToTheNextKeyFrame) {
  // 150 incomplete frames (no marker), the 11th a key frame.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(Stored(Insert(static_cast<uint16_t>(2 * i), 3000u * (i + 1), i == 10, true, false)))
        << i;
  }
  EXPECT_EQ(150, buffer_.PoolSize());
  EXPECT_TRUE(Stored(Insert(400, 3000u * 151, false, true, false)));
  EXPECT_EQ(10u, buffer_.DropCount());
}

TEST_F(JitterBufferTest, The151stFrameWithoutKeyFrameSignalsAFlush) {
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(Stored(Insert(static_cast<uint16_t>(2 * i), 3000u * (i + 1), false, true, false)));
  }
  EXPECT_EQ(kFlushSignal, Insert(400, 3000u * 151, false, true, false));
  EXPECT_EQ(150u, buffer_.DropCount());
}

TEST_F(JitterBufferTest, ThreeHundredAndOneOldPacketsFlush) {
  EXPECT_EQ(kFrameComplete, Insert(1, 9000, true, true, true));
  EXPECT_EQ(9000u, Decode());
  for (int i = 0; i < 300; ++i) {
    // Late packets of the decoded frame and of one sent before it.
    const bool before = i % 2 == 1;
    ASSERT_EQ(kStalePacket, Insert(static_cast<uint16_t>(before ? 60000 + i : 2 + i),
                                   before ? 6000 : 9000, false, false, false));
  }
  EXPECT_EQ(300, buffer_.DiscardedPackets());
  EXPECT_EQ(kFlushSignal, Insert(60300, 6000, false, false, false));
  // After the flush nothing is old any more.
  EXPECT_EQ(kFrameComplete, Insert(401, 6000, true, true, true));
}

// Pictures sent before ones with earlier timestamps (B-frames: I0 P3 B1 B2
// P6 B4 B5 in decode order) come out as they were sent, whether taken as
// they arrive or after all arrived, also when the network swapped two; a
// late packet of a frame already decoded stays stale.
TEST_F(JitterBufferTest, ReorderedPicturesComeOutInDecodeOrder) {
  const uint32_t kSent[] = {3000, 12000, 6000, 9000, 21000, 15000, 18000};
  const std::vector<uint16_t> kInOrder = {0, 1, 2, 3, 4, 5, 6};
  const std::vector<uint16_t> kSwapped = {0, 2, 1, 3, 5, 4, 6};
  struct Case {
    const char* name;
    const std::vector<uint16_t>& arrival;  // indices into kSent
    bool takeAsTheyCome;
  } const kCases[] = {{"all, then taken", kInOrder, false},
                      {"taken as they come", kInOrder, true},
                      {"two swapped on the way", kSwapped, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VCMJitterBuffer buffer(&clock_, 1, 0);
    buffer.Start();
    std::vector<uint32_t> decoded;
    const auto take = [&]() {
      uint32_t timestamp = 0;
      while (buffer.PeekCompleteTimestamp(0, &timestamp)) {
        int16_t wait = 0;
        VCMEncodedFrame* frame = buffer.TakeFrameForDecode(timestamp, &wait);
        ASSERT_NE(nullptr, frame);
        decoded.push_back(frame->TimeStamp());
        buffer.ReleaseFrame(frame);
      }
    };
    for (uint16_t i : c.arrival) {
      const TavroRtcRTPHeader rtp = test::Vp8Header(static_cast<uint16_t>(100 + i), kSent[i], i == 0, true, true);
      bool retransmitted = false;
      const VCMFrameBufferEnum r = buffer.InsertPacket(VCMPacket(kData, sizeof(kData), rtp), &retransmitted);
      EXPECT_TRUE(r == kFrameComplete || Stored(r)) << i << " gave " << r;
      if (c.takeAsTheyCome) take();
    }
    take();
    EXPECT_EQ(std::vector<uint32_t>(std::begin(kSent), std::end(kSent)), decoded);
    EXPECT_EQ(0u, buffer.DropCount());
    // The second P, decoded before the B-frames after it, is behind them.
    const TavroRtcRTPHeader late = test::Vp8Header(101, 12000, false, true, true);
    bool retransmitted = false;
    EXPECT_EQ(kStalePacket, buffer.InsertPacket(VCMPacket(kData, sizeof(kData), late), &retransmitted));
    buffer.Stop();
  }
}

TEST_F(JitterBufferTest, NackListIsTheMissingNumbersAcrossTheWrap) {
  buffer_.SetNackMode(kNackOn, -1, -1);
  buffer_.SetNackSettings(500, 1000, 0);
  EXPECT_EQ(kFrameComplete, Insert(65530, 3000, true, true, true));
  EXPECT_EQ(3000u, Decode());
  const uint16_t sent[] = {65532, 65535, 1, 2, 5};  // 65531, 65533, 65534, 0, 3, 4 lost
  uint32_t timestamp = 6000;
  for (uint16_t seq : sent) {
    Insert(seq, timestamp, false, true, true);
    timestamp += 3000;
  }
  uint16_t count = 0;
  bool key = true;
  uint16_t* list = buffer_.GetNackList(&count, &key);
  EXPECT_FALSE(key);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(std::vector<uint16_t>({65531, 65533, 65534, 0, 3, 4}),
            std::vector<uint16_t>(list, list + count));
  // A retransmission leaves the list and marks its frame retransmitted.
  Insert(0, timestamp, false, true, true);
  list = buffer_.GetNackList(&count, &key);
  EXPECT_EQ(std::vector<uint16_t>({65531, 65533, 65534, 3, 4}),
            std::vector<uint16_t>(list, list + count));
}

TEST_F(JitterBufferTest, TooLargeNackListWithoutKeyFrameSignalsAFlush) {
  buffer_.SetNackMode(kNackOn, -1, -1);
  buffer_.SetNackSettings(0, 1000, 0);
  EXPECT_EQ(kFrameComplete, Insert(10, 3000, true, true, true));
  EXPECT_EQ(3000u, Decode());
  EXPECT_EQ(kFlushSignal, Insert(13, 6000, false, true, true));
}

TEST_F(JitterBufferTest, LongIncompleteSpanWithoutKeyFrameRequestsOne) {
  buffer_.SetNackMode(kNackOn, -1, -1);
  buffer_.SetNackSettings(500, 1000, 100);
  EXPECT_EQ(kFrameComplete, Insert(1, 3000, true, true, true));
  EXPECT_EQ(3000u, Decode());
  // Incomplete delta frames 3000 to 12001 ticks apart.
  Insert(3, 6000, false, true, false);
  Insert(5, 15001, false, true, false);
  uint16_t count = 0;
  bool key = false;
  EXPECT_EQ(nullptr, buffer_.GetNackList(&count, &key));
  EXPECT_TRUE(key);
  EXPECT_EQ(0, count);
}

TEST_F(JitterBufferTest, IncompleteTooLongAfterJitterPlus500Ms) {
  EXPECT_EQ(kFrameComplete, Insert(1, 3000, true, true, true));
  const int64_t limit = buffer_.JitterDelayMs() + 500;
  EXPECT_EQ(kFrameIncomplete, Insert(3, 6000, false, true, false));
  // Packets keep coming (seq 4 lost), every frame incomplete.
  uint16_t seq = 5;
  uint32_t timestamp = 9000;
  for (int64_t waited = 0; waited + 100 < limit; waited += 100) {
    manual_.AdvanceMs(100);
    ASSERT_EQ(kFrameIncomplete, Insert(seq, timestamp, false, true, false)) << waited;
    seq += 2;
    timestamp += 3000;
  }
  manual_.AdvanceMs(limit % 100 == 0 ? 100 : limit % 100);
  EXPECT_EQ(kFrameIncomplete, Insert(seq, timestamp, false, true, false));
  manual_.AdvanceMs(1);
  EXPECT_EQ(kIncompleteTooLong, Insert(seq + 2, timestamp + 3000, false, true, false));
}

// A silence in which nothing arrives (the stream, the network or the
// receiving thread held up) does not count as a non-decodable time: the
// late packets that follow are taken without a key-frame request, while a
// loss still asks once packets have come for the limit.
TEST_F(JitterBufferTest, ASilenceBeforeLatePacketsIsNoNonDecodableTime) {
  struct Case {
    const char* what;
    int64_t silence_ms;     // after the last packet of a complete frame
    bool lost_before;       // the frame before the silence lacks its last packet
    int64_t flowing_ms;     // then packets every 50 ms of incomplete frames
    VCMFrameBufferEnum last;
  };
  const int64_t limit = buffer_.JitterDelayMs() + 500;
  const Case cases[] = {
      {"short gap", 100, false, 0, kFrameIncomplete},
      {"silence just over the limit", limit + 1, false, 0, kFrameIncomplete},
      {"two-second silence", 2000, false, 0, kFrameIncomplete},
      {"two-second silence, then a loss flowing within the limit", 2000, false, 200, kFrameIncomplete},
      {"loss, silence, then flowing past the limit", 2000, true, limit + 100, kIncompleteTooLong},
      {"loss, flowing past the limit without silence", 0, true, limit + 100, kIncompleteTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    buffer_.Flush();
    ASSERT_EQ(kFrameComplete, Insert(1, 3000, true, true, true));
    manual_.AdvanceMs(33);
    // Frame 6000 of two packets; with the loss its second never comes.
    ASSERT_EQ(kFrameIncomplete, Insert(2, 6000, false, true, false));
    if (!c.lost_before) {
      ASSERT_EQ(kFrameComplete, Insert(3, 6000, false, false, true));
    }
    manual_.AdvanceMs(c.silence_ms);
    // The first packet after the silence opens frame 9000.
    uint16_t seq = 4;
    uint32_t timestamp = 9000;
    VCMFrameBufferEnum r = Insert(seq, timestamp, false, true, false);
    for (int64_t flowed = 0; flowed < c.flowing_ms; flowed += 50) {
      manual_.AdvanceMs(50);
      seq += 2;  // the second packet of each frame lost
      timestamp += 3000;
      r = Insert(seq, timestamp, false, true, false);
    }
    EXPECT_EQ(c.last, r);
  }
}

// A copy of a key frame's first packet, damaged in its picture size on the
// way, comes after the packet itself: a duplicate, it changes nothing of the
// frame, whose size stays the one the key frame declared.
TEST_F(JitterBufferTest, ADuplicateOfAPacketChangesNeitherTheFramesSizeNorItsCodecFields) {
  TavroRtcRTPHeader first = test::Vp8Header(1, 3000, true, true, false);
  first.type.Video.width = 320;
  first.type.Video.height = 180;
  first.type.Video.codecHeader.VP8.pictureId = 7;
  bool retransmitted = false;
  ASSERT_TRUE(Stored(buffer_.InsertPacket(VCMPacket(kData, sizeof(kData), first), &retransmitted)));
  TavroRtcRTPHeader damaged = first;
  damaged.type.Video.width = 1344;
  damaged.type.Video.codecHeader.VP8.pictureId = 7 ^ 0x40;
  EXPECT_EQ(kPacketDuplicate, buffer_.InsertPacket(VCMPacket(kData, sizeof(kData), damaged), &retransmitted));
  const TavroRtcRTPHeader last = test::Vp8Header(2, 3000, true, false, true);
  EXPECT_EQ(kFrameComplete, buffer_.InsertPacket(VCMPacket(kData, sizeof(kData), last), &retransmitted));
  uint32_t timestamp = 0;
  ASSERT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));
  int16_t wait = 0;
  VCMEncodedFrame* frame = buffer_.TakeFrameForDecode(timestamp, &wait);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(320u, frame->width);
  EXPECT_EQ(180u, frame->height);
  EXPECT_EQ(7, frame->CodecSpecific().vp8.pictureId);
  buffer_.ReleaseFrame(frame);
}

TEST_F(JitterBufferTest, CopyKeepsFramesAndState) {
  EXPECT_EQ(kFrameComplete, Insert(1, 3000, true, true, true));
  EXPECT_EQ(kFrameIncomplete, Insert(3, 6000, false, true, false));
  VCMJitterBuffer copy(&clock_, 1, 0, true);
  copy.CopyFrom(buffer_);
  uint32_t timestamp = 0;
  EXPECT_TRUE(copy.PeekCompleteTimestamp(0, &timestamp));
  EXPECT_EQ(3000u, timestamp);
  int16_t wait = 0;
  VCMEncodedFrame* frame = copy.TakeFrameForDecode(timestamp, &wait);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(sizeof(kData), frame->Length());
  EXPECT_EQ(0, memcmp(kData, frame->Buffer(), sizeof(kData)));
  copy.ReleaseFrame(frame);
  copy.Stop();
  // The source is untouched.
  EXPECT_EQ(3000u, Decode());
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

TEST_F(JitterBufferTest, BacklogHasKeyFrameNeedsMoreThanFiftyDecodableFramesWithAKey) {
  struct Row {
    int frames;
    bool keyFirst;  // else the key frame is decoded before the backlog builds
    bool backlog;
  };
  const Row rows[] = {{51, true, true}, {50, true, false}, {51, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frames);
    buffer_.Flush();
    uint16_t seq = 1000;
    uint32_t timestamp = 90000;
    if (!row.keyFirst) {
      ASSERT_EQ(kFrameComplete, Insert(seq++, timestamp, true, true, true));
      timestamp += 3000;
      EXPECT_EQ(90000u, Decode());
    }
    for (int i = 0; i < row.frames; ++i) {
      ASSERT_EQ(kFrameComplete, Insert(seq++, timestamp, row.keyFirst && i == 0, true, true)) << i;
      timestamp += 3000;
    }
    EXPECT_EQ(row.backlog, buffer_.BacklogHasKeyFrame());
  }
}

TEST_F(JitterBufferTest, IncomingRatesAreAveragedOncePerSecond) {
  // 30 frames of 20 bytes in the first second.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(kFrameComplete,
                                         Insert(static_cast<uint16_t>(i + 1), 3000u * (i + 1), i == 0, true, true));
  manual_.AdvanceMs(1000);
  uint32_t frameRate = 0, bitRate = 0;
  buffer_.IncomingRateStatistics(&frameRate, &bitRate);
  EXPECT_EQ(15u, frameRate) << "(previous 0 + 30) / 2";
  EXPECT_EQ(4800u, bitRate) << "30 x 160 bits over 1000 ms, bit/s";
  // Within the second the stored figures are answered: the rate itself.
  manual_.AdvanceMs(500);
  buffer_.IncomingRateStatistics(&frameRate, &bitRate);
  EXPECT_EQ(30u, frameRate);
  EXPECT_EQ(4800u, bitRate);
  // A quiet second clears everything.
  manual_.AdvanceMs(1000);
  buffer_.IncomingRateStatistics(&frameRate, &bitRate);
  EXPECT_EQ(0u, frameRate);
  EXPECT_EQ(0u, bitRate);
}

// Packets that leave a frame the buffer lists emptied or refused: a refused
// aggregate (STAP-A "18 FF FF"), zero-length padding, the other stream type.
struct Junk {
  // kStart: a frame's first packet, more to come; kWhole: a whole frame.
  enum Kind { kStart, kBadAggregate, kPadding, kLowStream, kWhole } kind;
  uint32_t timestamp;
};

struct JunkCase {
  const char* name;
  bool before_stream;  // else after the stream's 10th frame
  std::vector<Junk> packets;
};

class ListedFrameTest : public JitterBufferTest, public ::testing::WithParamInterface<JunkCase> {
 protected:
  // Frame numbers (the picture ids of H.264) count the good frames from 1.
  VCMFrameBufferEnum InsertH264(Junk::Kind kind, uint32_t timestamp, uint32_t number = 1000,
                                bool key = false) {
    static const uint8_t kAggregate[] = {0x18, 0xFF, 0xFF};
    TavroRtcRTPHeader rtp{};
    rtp.header.sequenceNumber = seq_++;
    rtp.header.timestamp = timestamp;
    rtp.header.markerBit = kind == Junk::kWhole;
    rtp.frameType = kind == Junk::kPadding ? kFrameEmpty : key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.packetizationVersion = 10;
    rtp.type.Video.codec = kRtpVideoH264;
    rtp.type.Video.isFirstPacket = kind != Junk::kPadding;
    rtp.type.Video.simulcastIdx = kind == Junk::kLowStream ? 1 : 0;
    rtp.type.Video.codecHeader.H26x.frame_number = number;
    rtp.type.Video.codecHeader.H26x.packetization_type =
        kind == Junk::kBadAggregate ? kH26xAggregated : kH26xSingleNalu;
    const uint8_t* data = kind == Junk::kBadAggregate ? kAggregate : kData;
    const uint32_t size = kind == Junk::kPadding        ? 0
                          : kind == Junk::kBadAggregate ? sizeof(kAggregate)
                                                        : sizeof(kData);
    bool retransmitted = false;
    return buffer_.InsertPacket(VCMPacket(kind == Junk::kPadding ? nullptr : data, size, rtp),
                                &retransmitted);
  }

  // Every complete frame the buffer hands out now, oldest first.
  void Drain(std::vector<uint32_t>* decoded) {
    uint32_t timestamp = 0;
    while (buffer_.PeekCompleteTimestamp(0, &timestamp)) {
      int16_t wait = 0;
      VCMEncodedFrame* frame = buffer_.TakeFrameForDecode(timestamp, &wait);
      ASSERT_NE(nullptr, frame);
      EXPECT_EQ(4 + sizeof(kData), frame->Length()) << timestamp;  // a start code added
      decoded->push_back(timestamp);
      buffer_.ReleaseFrame(frame);
    }
  }

  uint16_t seq_ = 100;
};

TEST_P(ListedFrameTest, AGoodStreamAfterwardsLosesNoFrame) {
  const JunkCase& c = GetParam();
  auto junk = [&] {
    for (const Junk& j : c.packets) InsertH264(j.kind, j.timestamp);
  };
  if (c.before_stream) junk();
  std::vector<uint32_t> sent, decoded;
  for (int i = 0; i < 50; ++i) {
    const uint32_t timestamp = 90000 + 3000 * i;
    sent.push_back(timestamp);
    InsertH264(Junk::kWhole, timestamp, static_cast<uint32_t>(i + 1), i == 0);
    // Decoded in batches: the pool grows and hands its frames out again.
    if (i % 20 == 19) Drain(&decoded);
    if (i == 9 && !c.before_stream) junk();
  }
  Drain(&decoded);
  EXPECT_EQ(sent, decoded);
  // Every buffer is one frame: after a flush 150 frames fit side by side.
  buffer_.Flush();
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(Stored(Insert(static_cast<uint16_t>(2 * i), 300000 + 3000 * i, false, true, false)))
        << i;
  }
  EXPECT_EQ(150, buffer_.PoolSize());
}

// Junk timestamps: 3000 and 1500 are older than the stream, 118500 lies
// between its 10th and 11th frames.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ListedFrameTest,
    ::testing::Values(
        JunkCase{"NoJunk", true, {}},
        JunkCase{"FailedInsertTwice", true,
                 {{Junk::kStart, 3000}, {Junk::kBadAggregate, 3000}, {Junk::kBadAggregate, 3000}}},
        JunkCase{"FailedThenPadding", true,
                 {{Junk::kStart, 3000}, {Junk::kBadAggregate, 3000}, {Junk::kPadding, 3000}}},
        JunkCase{"OlderLeadFrames", true,
                 {{Junk::kStart, 3000}, {Junk::kStart, 1500}, {Junk::kBadAggregate, 3000},
                  {Junk::kBadAggregate, 1500}, {Junk::kBadAggregate, 3000}}},
        JunkCase{"FailedInsertMidStream", false,
                 {{Junk::kStart, 118500}, {Junk::kBadAggregate, 118500},
                  {Junk::kBadAggregate, 118500}}},
        JunkCase{"ZeroLengthPaddingMidStream", false,
                 {{Junk::kPadding, 118500}, {Junk::kPadding, 118500}, {Junk::kPadding, 118500}}},
        JunkCase{"StreamTypeSwitchThenPadding", false,
                 {{Junk::kStart, 118500}, {Junk::kLowStream, 118500}, {Junk::kPadding, 118500},
                  {Junk::kPadding, 118500}}},
        JunkCase{"StreamTypeSwitchThenFailure", false,
                 {{Junk::kStart, 118500}, {Junk::kPadding, 118500}, {Junk::kLowStream, 118500},
                  {Junk::kBadAggregate, 118500}, {Junk::kBadAggregate, 118500}}}),
    [](const ::testing::TestParamInfo<JunkCase>& info) { return std::string(info.param.name); });

TEST(FrameTypes, KindsOutsideTheListsCountAndConvertAsDelta) {
  struct Case {
    FrameType in;
    int32_t out;
  } cases[] = {{kVideoFrameKey, 0},        {kVideoFrameDelta, 1}, {kVideoFrameGoldenRef, 2},
               {kVideoFrameAlternateRef, 3}, {kVideoFrameB, 5},     {kVideoFrameFESK, 6},
               {static_cast<FrameType>(99), 1}, {kAudioFrameSpeech, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, static_cast<int32_t>(VCMEncodedFrame::ConvertFrameType(c.in))) << c.in;
  }
  EXPECT_EQ(kVideoFrameDelta, VCMEncodedFrame::ConvertFrameType(static_cast<VideoFrameType>(9)));
  EXPECT_EQ(kFrameEmpty, VCMEncodedFrame::ConvertFrameType(static_cast<VideoFrameType>(4)));

  // A complete FESK frame is a real sender mode: counted as a delta frame.
  tavro::me_test::ManualMediaClock manual;
  RealTimeClock clock;
  VCMJitterBuffer buffer(&clock);
  buffer.Start();
  TavroRtcRTPHeader rtp{};
  rtp.header.sequenceNumber = 1;
  rtp.header.timestamp = 3000;
  rtp.header.markerBit = true;
  rtp.frameType = kVideoFrameFESK;
  rtp.type.Video.codec = kRtpVideoH264;
  rtp.type.Video.isFirstPacket = true;
  rtp.packetizationVersion = 10;
  bool retransmitted = false;
  // Complete but not continuous with nothing decoded: stored as incomplete-too-long.
  EXPECT_EQ(kIncompleteTooLong,
            buffer.InsertPacket(VCMPacket(kData, sizeof(kData), rtp), &retransmitted));
  uint32_t delta = 0;
  uint32_t key = 0;
  buffer.FrameStatistics(&delta, &key);
  EXPECT_EQ(1u, delta);
  EXPECT_EQ(0u, key);
  buffer.Stop();
}

}  // namespace
}  // namespace TavroRTC

namespace TavroRTC {
namespace {

class BackChannelTest : public ::testing::Test {
 protected:
  BackChannelTest() : buffer_(&clock_) { buffer_.Start(); }
  ~BackChannelTest() override { buffer_.Stop(); }

  VCMFrameBufferEnum InsertH264(uint16_t seq, uint32_t timestamp, uint32_t number, bool key,
                                uint8_t fill) {
    payloads_.emplace_back(8, fill);
    TavroRtcRTPHeader rtp{};
    rtp.header.sequenceNumber = seq;
    rtp.header.timestamp = timestamp;
    rtp.header.markerBit = true;
    rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.type.Video.codec = kRtpVideoH264;
    rtp.type.Video.isFirstPacket = true;
    rtp.type.Video.codecHeader.H26x.frame_number = number;
    rtp.type.Video.codecHeader.H26x.hardware_encoded = 0;  // software encoder
    rtp.packetizationVersion = 10;
    bool retransmitted = false;
    return buffer_.InsertPacket(
        VCMPacket(payloads_.back().data(), static_cast<uint32_t>(payloads_.back().size()), rtp),
        &retransmitted);
  }

  // One unit of a frame of several: `marker` on the last.
  VCMFrameBufferEnum InsertH264Unit(uint16_t seq, uint32_t timestamp, uint32_t number, bool key, bool marker,
                                    uint8_t fill, uint32_t reference = 0) {
    payloads_.emplace_back(8, fill);
    TavroRtcRTPHeader rtp{};
    rtp.header.sequenceNumber = seq;
    rtp.header.timestamp = timestamp;
    rtp.header.markerBit = marker;
    rtp.frameType = key ? kVideoFrameKey : kVideoFrameDelta;
    rtp.type.Video.codec = kRtpVideoH264;
    rtp.type.Video.isFirstPacket = true;
    rtp.type.Video.codecHeader.H26x.frame_number = number;
    rtp.type.Video.codecHeader.H26x.hardware_encoded = 0;
    rtp.type.Video.codecHeader.H26x.reference_frame_number = reference;
    rtp.packetizationVersion = 10;
    bool retransmitted = false;
    return buffer_.InsertPacket(
        VCMPacket(payloads_.back().data(), static_cast<uint32_t>(payloads_.back().size()), rtp),
        &retransmitted);
  }

  // A fresh buffer that has handed out key frame 10 (sequence 1, time 3000).
  void DecodeKeyFrameTen(bool back_channel) {
    buffer_.Flush();
    buffer_.SetBackChannelMode(back_channel);
    ASSERT_EQ(kFrameComplete, InsertH264(1, 3000, 10, true, 1));
    uint32_t timestamp = 0;
    int16_t wait = 0;
    ASSERT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));
    buffer_.ReleaseFrame(buffer_.TakeFrameForDecode(timestamp, &wait));
  }

  tavro::me_test::ManualMediaClock manual_;
  RealTimeClock clock_;
  VCMJitterBuffer buffer_;
  std::deque<std::vector<uint8_t>> payloads_;
};

TEST_F(BackChannelTest, SoftwareStreamFrameNotAboveTheKeyNumberIsContinuous) {
  for (bool back_channel : {false, true}) {
    buffer_.Flush();
    buffer_.SetBackChannelMode(back_channel);
    EXPECT_EQ(kFrameComplete, InsertH264(1, 3000, 10, true, 1));
    uint32_t timestamp = 0;
    ASSERT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));
    int16_t wait = 0;
    buffer_.ReleaseFrame(buffer_.TakeFrameForDecode(timestamp, &wait));
    // Frame number 5 does not follow 10.
    InsertH264(2, 6000, 5, false, 2);
    EXPECT_EQ(back_channel, buffer_.PeekCompleteTimestamp(0, &timestamp)) << back_channel;
  }
}

TEST_F(BackChannelTest, AKeyFrameOfTheHighestNumberPromotesLaterBufferedFrames) {
  for (bool back_channel : {true, false}) {
    SCOPED_TRACE(back_channel);
    DecodeKeyFrameTen(back_channel);
    uint32_t timestamp = 0;
    int16_t wait = 0;
    // Key frame 20 begins (its second unit is still missing), then frame 25
    // arrives whole after a sequence gap: not continuous, it waits.
    ASSERT_EQ(kFrameIncomplete, InsertH264Unit(5, 6000, 20, true, false, 2));
    InsertH264(9, 9000, 25, false, 3);
    EXPECT_FALSE(buffer_.PeekCompleteTimestamp(0, &timestamp));
    // The key frame completes; with the back channel frame 25 follows it.
    InsertH264Unit(6, 6000, 20, true, true, 4);
    ASSERT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));
    EXPECT_EQ(6000u, timestamp);
    buffer_.ReleaseFrame(buffer_.TakeFrameForDecode(timestamp, &wait));
    EXPECT_EQ(back_channel, buffer_.PeekCompleteTimestamp(0, &timestamp));
    if (back_channel) {
      EXPECT_EQ(9000u, timestamp);
    }
  }
}

// Frame 11 lost a unit; frame 12 came whole. Naming 11 as its reference, or
// none (the frame before it), 12 waits for 11's repair and both are decoded
// in order; naming 10, a frame already decoded (the back channel's
// acknowledged one), it goes on at once.
TEST_F(BackChannelTest, AFrameWaitsForItsReferenceWhileThatIsStillMissing) {
  struct Case {
    uint32_t reference;
    std::vector<uint32_t> order;  // timestamps taken before and after 11's repair
  };
  for (const Case& c : std::vector<Case>{{11, {6000, 9000}}, {0, {6000, 9000}}, {10, {9000}}}) {
    SCOPED_TRACE(c.reference);
    DecodeKeyFrameTen(true);
    uint32_t timestamp = 0;
    int16_t wait = 0;
    InsertH264Unit(2, 6000, 11, false, false, 2, 10);  // its last unit is lost
    InsertH264Unit(4, 9000, 12, false, true, 3, c.reference);
    std::vector<uint32_t> taken;
    while (buffer_.PeekCompleteTimestamp(0, &timestamp)) {
      taken.push_back(timestamp);
      buffer_.ReleaseFrame(buffer_.TakeFrameForDecode(timestamp, &wait));
    }
    InsertH264Unit(3, 6000, 11, false, true, 4, 10);  // the repair
    while (buffer_.PeekCompleteTimestamp(0, &timestamp)) {
      taken.push_back(timestamp);
      buffer_.ReleaseFrame(buffer_.TakeFrameForDecode(timestamp, &wait));
    }
    EXPECT_EQ(taken, c.order);
  }
}

TEST_F(BackChannelTest, CopyAfterNumberPrefersALaterKeyFrameAndKeepsIt) {
  buffer_.SetBackChannelMode(true);
  EXPECT_EQ(kFrameComplete, InsertH264(1, 3000, 10, true, 1));
  InsertH264(2, 6000, 11, false, 2);
  InsertH264(3, 9000, 12, true, 3);
  VCMEncodedFrame copy;
  int16_t wait = 0;
  ASSERT_TRUE(buffer_.CopyFrameAfterNumber(&copy, &wait, 10));
  EXPECT_EQ(9000u, copy.TimeStamp());
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3}),
            std::vector<uint8_t>(copy.Buffer(), copy.Buffer() + copy.Length()));
  ASSERT_TRUE(buffer_.CopyFrameAfterNumber(&copy, &wait, 12) == false);
  uint32_t timestamp = 0;
  EXPECT_TRUE(buffer_.PeekCompleteTimestamp(0, &timestamp));  // still buffered
  EXPECT_EQ(3000u, timestamp);
}

}  // namespace
}  // namespace TavroRTC
