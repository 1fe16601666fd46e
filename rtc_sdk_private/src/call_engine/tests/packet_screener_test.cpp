#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rtc_sdk_private/src/call_engine/packet_screener.h"
#include "tests/support/rtc/manual_rtc_clock.h"

namespace tavro {
namespace rtc {
namespace {

class ScreenerTest : public ::testing::Test {
 protected:
  audio_packet_t packet(uint32_t seq) {
    audio_packet_t p;
    p.seq = seq;
    p.recvTs = static_cast<int64_t>(clock_.steadyMs());
    return p;
  }
  // Screens `seq` and asks for the resend list after it, as the link does.
  std::set<uint16_t> receive(transport::PacketScreener& s, uint16_t seq) {
    audio_packet_t p = packet(seq);
    s.onFilterPacket(p);
    std::set<uint16_t> out;
    const bool any = s.getResendSeqList(0, out);
    EXPECT_EQ(any, !out.empty());
    return out;
  }
  tavro::testing::ManualRtcClock clock_;
};

TEST_F(ScreenerTest, GapsBetweenTwoNumbersAreRequestedOnlyWhenSmall) {
  struct Case {
    uint16_t first, second;
    std::set<uint16_t> requested;
  };
  const std::vector<Case> cases = {
      {10, 13, {11, 12}},
      {65534, 1, {65535, 0}},
      {100, 150, {}},          // a jump of 50 is reordering, not loss
      {100, 149, {}},          // filled below
      {20, 15, {}},            // a step backwards
      {7, 8, {}},
  };
  for (const Case& c : cases) {
    transport::PacketScreener s(10000, &clock_);
    EXPECT_TRUE(receive(s, c.first).empty());
    std::set<uint16_t> expected = c.requested;
    if (c.first == 100 && c.second == 149)
      for (uint16_t v = 101; v < 149; ++v) expected.insert(v);
    EXPECT_EQ(receive(s, c.second), expected) << c.first << " then " << c.second;
  }
}

TEST_F(ScreenerTest, AMissingNumberIsRequestedOnceWhileItsEntryLives) {
  transport::PacketScreener s(10000, &clock_);
  receive(s, 10);
  EXPECT_EQ(receive(s, 13), (std::set<uint16_t>{11, 12}));
  clock_.advance(500);
  receive(s, 11);  // a step back: only recorded
  // 11 and 13 arrived; 12 was asked for already.
  EXPECT_TRUE(receive(s, 14).empty());
  EXPECT_EQ(s.missingCount(), 1u);
  clock_.advance(9600);
  s.sweep(clock_.steadyMs(), true);
  EXPECT_EQ(s.missingCount(), 0u);
  // Lists go on from the newest number taken: 12, behind it, is not asked
  // again.
  EXPECT_EQ(receive(s, 16), (std::set<uint16_t>{15}));
}

TEST_F(ScreenerTest, DuplicatesDropUntilTheirEntryExpiresAndIsSwept) {
  transport::PacketScreener s(10000, &clock_);
  audio_packet_t p = packet(9);
  EXPECT_EQ(s.onFilterPacket(p), 0);
  clock_.advance(9000);
  audio_packet_t again = packet(9);
  EXPECT_EQ(s.onFilterPacket(again), 1);
  s.sweep(clock_.steadyMs(), false);
  EXPECT_EQ(s.onFilterPacket(again), 1) << "not expired yet";
  clock_.advance(1000);
  s.sweep(clock_.steadyMs(), false);
  audio_packet_t late = packet(9);
  EXPECT_EQ(s.onFilterPacket(late), 0);

  SAudioFrame f;
  f.seq = 30;
  f.recvTs = static_cast<int64_t>(clock_.steadyMs());
  EXPECT_EQ(s.onFilterFrame(f), 0);
  EXPECT_EQ(s.onFilterFrame(f), 1);
}

TEST_F(ScreenerTest, AZeroHoldScreenerForgetsAtTheNextSweep) {
  transport::PacketScreener s(0, &clock_);
  for (uint32_t seq : {1u, 2u, 3u}) {
    audio_packet_t p = packet(seq);
    EXPECT_EQ(s.onFilterPacket(p), 0);
  }
  s.sweep(clock_.steadyMs(), true);
  EXPECT_EQ(s.receivedCount(), 0u);
  audio_packet_t p = packet(2);
  EXPECT_EQ(s.onFilterPacket(p), 0);
}

TEST_F(ScreenerTest, NumberAfter65535OnlyAnchorsAndResetForgetsAll) {
  transport::PacketScreener s(10000, &clock_);
  receive(s, 65530);
  EXPECT_EQ(receive(s, 65535), (std::set<uint16_t>{65531, 65532, 65533, 65534}));
  // 65535 reads as "none": the next number only anchors.
  EXPECT_TRUE(receive(s, 3).empty());
  EXPECT_EQ(receive(s, 5), (std::set<uint16_t>{4}));
  s.reset();
  EXPECT_EQ(s.receivedCount(), 0u);
  audio_packet_t p = packet(5);
  EXPECT_EQ(s.onFilterPacket(p), 0);
}

TEST_F(ScreenerTest, WithoutAClockThePacketTimesStandIn) {
  transport::PacketScreener s(10000, nullptr);
  clock_.advance(5000);
  receive(s, 10);
  EXPECT_EQ(receive(s, 12), (std::set<uint16_t>{11}));
}

// ---- caches ------------------------------------------------------------------------

video_packet_t sentVideo(uint32_t seq, uint8_t streamType = 0, const std::string& payload = "v") {
  video_packet_t p;
  p.seq = seq;
  p.streamType = streamType;
  p.packetCount = 1;
  p.payload = payload;
  p.frameId = 1000 + seq;
  p.sentTs = 77;
  p.hasFecExtension = true;
  p.fecList = {1, 2};
  return p;
}

// The audio cache keeps the last 300 sent packets whole; a sequence sent
// again replaces its packet in place, and the cache passes every packet on.
TEST(AudioPacketCacheTest, KeepsTheLast300SentPacketsAndOverwritesInPlace) {
  AudioPacketCache cache;
  auto sent = [](uint32_t seq, const std::string& payload) {
    audio_packet_t p;
    p.seq = seq;
    p.payload = payload;
    p.codec = 120;
    p.frameFlag = 1;
    p.mediaTs = 960 * seq;
    return p;
  };
  for (uint32_t seq = 65436; seq < 65536 + 200; ++seq) {
    audio_packet_t p = sent(seq, "a");
    EXPECT_EQ(cache.onFilterAudioPacket(p), 0);
    EXPECT_EQ(p.payload, "a") << "the packet passes unchanged";
  }
  audio_packet_t again = sent(65436, "again");
  cache.onFilterAudioPacket(again);
  EXPECT_EQ(cache.cache().size(), 300u);
  audio_packet_t extra = sent(65536 + 200, "a");
  cache.onFilterAudioPacket(extra);
  EXPECT_EQ(cache.cache().size(), 300u);
  EXPECT_EQ(cache.cache().find(65436), nullptr) << "re-sending kept the first packet oldest";
  const audio_packet_t* kept = cache.cache().find(65437);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->codec, 120);
  EXPECT_EQ(kept->mediaTs, 960u * 65437);
  ASSERT_NE(cache.cache().find(200), nullptr) << "kept by its 16-bit sequence";
  cache.clear();
  EXPECT_TRUE(cache.cache().empty());
}

TEST(VideoPacketCacheTest, KeepsTheLast1024PacketsPerStreamAndOverwritesInPlace) {
  VideoPacketCache cache;
  for (uint32_t seq = 0; seq < 1024; ++seq) {
    video_packet_t p = sentVideo(seq);
    EXPECT_EQ(cache.onFilterVideoPacket(p), 0);
    EXPECT_EQ(p.payload, "v") << "the packet passes unchanged";
  }
  video_packet_t resent = sentVideo(0, 0, "again");
  cache.onFilterVideoPacket(resent);
  video_packet_t extra = sentVideo(1024);
  cache.onFilterVideoPacket(extra);

  video_packet_t out;
  out.streamType = 0;
  EXPECT_FALSE(cache.find(0, out)) << "re-sending kept the first packet oldest";
  ASSERT_TRUE(cache.find(1, out));
  EXPECT_EQ(out.frameId, 1001u);
  EXPECT_EQ(out.sentTs, 77u);
  EXPECT_EQ(out.fecList, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(cache.find(1024, out));
  out.streamType = 1;
  EXPECT_FALSE(cache.find(1, out)) << "each stream type has its own cache";
}

TEST(VideoPacketCacheTest, OverwritingAnEntryChangesItsValue) {
  VideoPacketCache cache;
  video_packet_t a = sentVideo(5, 1, "first");
  video_packet_t b = sentVideo(5, 1, "second");
  cache.onFilterVideoPacket(a);
  cache.onFilterVideoPacket(b);
  video_packet_t out;
  out.streamType = 1;
  out.echoTs = 99;
  ASSERT_TRUE(cache.find(5, out));
  EXPECT_EQ(out.payload, "second");
  EXPECT_EQ(out.echoTs, 99u) << "the caller's echo time stays";
  EXPECT_EQ(cache.subCache(1).cache().size(), 1u);
  cache.clear();
  EXPECT_FALSE(cache.find(5, out));
}

TEST(VideoPacketCacheTest, FecTailsOtherStreamsAndLargePayloadsAreNotCached) {
  struct Case {
    uint16_t index, count;
    uint8_t fec, streamType;
    size_t payload;
    bool cached;
  };
  const std::vector<Case> cases = {
      {7, 10, 2, 0, 10, true},   {8, 10, 2, 0, 10, false}, {9, 10, 2, 0, 10, false},
      {0, 1, 0, 2, 10, false},   {0, 1, 0, 1, 1500, true}, {0, 1, 0, 1, 1501, false},
      {0, 0, 0, 0, 10, false},
  };
  for (const Case& c : cases) {
    VideoPacketCache cache;
    video_packet_t p = sentVideo(40, c.streamType, std::string(c.payload, 'x'));
    p.packetIndex = c.index;
    p.packetCount = c.count;
    p.fecCount = c.fec;
    EXPECT_EQ(cache.onFilterVideoPacket(p), 0);
    video_packet_t out;
    out.streamType = c.streamType;
    EXPECT_EQ(cache.find(40, out), c.cached) << "index " << c.index << " type " << int(c.streamType);
  }
}

TEST(DataStreamPacketCacheTest, CachesOnlyReliableStreams) {
  DataStreamPacketCache cache;
  data_stream_packet_t reliable;
  reliable.streamId = 0x8003;
  reliable.seq = 70000;  // only the low 16 bits count
  reliable.sentTs = 12;
  reliable.payload = "hello";
  EXPECT_EQ(cache.onFilterDataStreamPacket(reliable), 0);
  data_stream_packet_t plain = reliable;
  plain.streamId = 0x0003;
  EXPECT_EQ(cache.onFilterDataStreamPacket(plain), 0);
  data_stream_packet_t big = reliable;
  big.seq = 5;
  big.payload.assign(1501, 'b');
  cache.onFilterDataStreamPacket(big);

  data_stream_packet_t out;
  ASSERT_TRUE(cache.find(0x8003, 70000 & 0xFFFF, out));
  EXPECT_EQ(out.payload, "hello");
  EXPECT_EQ(out.sentTs, 12u);
  EXPECT_EQ(out.streamId, 0x8003);
  EXPECT_TRUE(cache.find(0x8003, 70000, out));
  EXPECT_FALSE(cache.find(0x0003, 70000, out));
  EXPECT_FALSE(cache.find(0x8003, 5, out));
  data_stream_rexferred_packet_t rexferred;
  EXPECT_EQ(cache.onFilterDataStreamRexferredPacket(rexferred), 1);
}

TEST(DataStreamPacketCacheTest, KeepsThreeHundredMessagesPerStream) {
  DataStreamPacketCache cache;
  for (uint32_t seq = 1; seq <= 301; ++seq) {
    data_stream_packet_t p;
    p.streamId = 0x8001;
    p.seq = seq;
    p.payload = "m";
    cache.onFilterDataStreamPacket(p);
  }
  data_stream_packet_t out;
  EXPECT_FALSE(cache.find(0x8001, 1, out));
  EXPECT_TRUE(cache.find(0x8001, 2, out));
  EXPECT_TRUE(cache.find(0x8001, 301, out));
}

}  // namespace
}  // namespace rtc
}  // namespace tavro
