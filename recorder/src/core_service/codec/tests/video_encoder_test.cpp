#include "core_service/codec/VideoEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_service/codec/AVEncoder.h"
#include "core_service/codec/AVFacades.h"
#include "core_service/codec/CodecHelpers.h"
#include "core_service/codec/tests/node_test_support.h"
#include "core_service/codec/tests/test_media.h"

namespace tavro {
namespace Corvel2 {
namespace {

using namespace testing;

VideoConfig videoConfig(int32_t fps, int32_t kbps = 300, int32_t type = CODEC_TYPE_H264) {
  VideoConfig v;
  v.codecType = type;
  v.FPS = fps;
  v.bitrateKpbs = kbps;
  return v;
}

AudioConfig aac() {
  AudioConfig a;
  a.codecType = CODEC_TYPE_AAC;
  return a;
}

// An encoder node over a sink, fed raw pictures the way a decoder node
// hands them on.
struct VideoGraph {
  IAVEncoder encoder;
  SinkFacade sink;

  explicit VideoGraph(const VideoConfig& v) : encoder(v, aac(), 0) {
    encoder.link(&sink);
    encoder.start();
  }
  ~VideoGraph() { encoder.cleanup(); }

  void picture(int64_t pts, int w = 64, int h = 48, uint32_t sid = 3, int seed = 0) {
    AVData d;
    d.codecType = CODEC_TYPE_RAW_VIDEO;
    d.sid = sid;
    d.frame = makePicture(w, h, pts, seed).release();
    encoder.node()->Push(&d);
  }
  std::vector<Received> packets() { return sink.sink()->got(); }
  VideoEncoder* encoderOf(uint32_t sid) {
    auto infos = encoder.node()->streamInfos();
    (void)sid;
    for (auto* si : infos)
      if (si->kind == _ST_VIDEO && si->context) return static_cast<VideoEncoder*>(si->context);
    return nullptr;
  }
};

TEST(VideoEncoder, KeepsToTheFrameRateGrid) {
  struct Case {
    int fps;
    std::vector<int64_t> in;
    std::vector<int64_t> encoded;
    int64_t next;
  };
  const Case cases[] = {
      {15, {0, 33, 66, 100, 133, 166, 200}, {0, 66, 133, 200}, 264},
      {30, {0, 33, 67, 100}, {0, 33, 67, 100}, 132},  // 33 ms, not 33.3
      {30, {0, 32}, {0}, 33},
      {15, {0, 66, 10066}, {0, 66, 10066}, 10098},  // no catch-up burst after a pause
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    VideoGraph g(videoConfig(c.fps));
    for (int64_t t : c.in) g.picture(t);
    auto pk = g.packets();
    ASSERT_EQ(pk.size(), c.encoded.size());
    for (size_t i = 0; i < pk.size(); ++i) {
      EXPECT_EQ(pk[i].pts, c.encoded[i]);
      EXPECT_EQ(pk[i].codecType, CODEC_TYPE_H264);
      EXPECT_EQ(pk[i].sid, 3u);
      EXPECT_EQ(pk[i].time_base.den, 1000);
    }
    EXPECT_TRUE(pk[0].key);
    ASSERT_NE(g.encoderOf(3), nullptr);
    EXPECT_EQ(g.encoderOf(3)->nextPts(), c.next);
  }
}

TEST(VideoEncoder, PacketsDescribeTheCodecAndCarryItsHeaders) {
  VideoGraph g(videoConfig(15, 500));
  g.picture(0);
  auto pk = g.packets();
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(pk[0].param.codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(pk[0].param.codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(pk[0].param.width, 64);
  EXPECT_EQ(pk[0].param.height, 48);
  EXPECT_EQ(pk[0].param.bit_rate, 500000);
  EXPECT_EQ(pk[0].param.profile, 100);  // High
  // The key frame starts with its parameter sets, as the recorders expect.
  AVData rec;
  rec.codecType = CODEC_TYPE_H264;
  rec.packet = av_packet_alloc();
  av_new_packet(rec.packet, static_cast<int>(pk[0].bytes.size()));
  std::memcpy(rec.packet->data, pk[0].bytes.data(), pk[0].bytes.size());
  rec.packet->flags |= AV_PKT_FLAG_KEY;
  std::string header;
  ASSERT_EQ(getCodecHeader(header, &rec), 0);
  EXPECT_GT(header.size(), 8u);
  EXPECT_EQ(header[4] & 0x1f, 7);
}

TEST(VideoEncoder, GroupOfPicturesIsThreeSecondsLong) {
  VideoGraph g(videoConfig(15));
  for (int i = 0; i < 47; ++i) g.picture(i * 67, 64, 48, 3, i);  // slow motion, no scene cut
  auto pk = g.packets();
  ASSERT_EQ(pk.size(), 47u);
  std::vector<size_t> keys;
  for (size_t i = 0; i < pk.size(); ++i)
    if (pk[i].key) keys.push_back(i);
  EXPECT_EQ(keys, (std::vector<size_t>{0, 45}));
}

TEST(AVEncoderVideo, SizeChangeResetsTheEncoderWithAKeyFrame) {
  LogCapture log;
  VideoGraph g(videoConfig(15));
  g.picture(0);
  g.picture(66);
  g.picture(133);
  EXPECT_EQ(log.count("video config changed, reset encoder..."), 0);
  g.picture(200, 96, 64);
  g.picture(266, 96, 64);
  auto pk = g.packets();
  ASSERT_EQ(pk.size(), 5u);
  EXPECT_FALSE(pk[2].key);
  EXPECT_TRUE(pk[3].key);
  EXPECT_EQ(pk[3].pts, 200);
  EXPECT_EQ(pk[3].param.width, 96);
  EXPECT_EQ(pk[3].param.height, 64);
  EXPECT_FALSE(pk[4].key);
  EXPECT_EQ(log.count("video config changed, reset encoder..."), 1);
}

TEST(AVEncoderVideo, ConfigUpdatesAreCheckedAndRebuildTheEncoder) {
  LogCapture log;
  VideoGraph g(videoConfig(15));
  const VideoConfig refused[] = {videoConfig(15, 300, CODEC_TYPE_AAC), videoConfig(0),
                                 videoConfig(15, 0)};
  for (const auto& v : refused) EXPECT_EQ(g.encoder.UpdateVideoConfig(v), -1);
  g.picture(0);
  ASSERT_EQ(g.encoder.UpdateVideoConfig(videoConfig(30, 200)), 0);
  g.picture(33);  // on the old grid it would have been dropped
  auto pk = g.packets();
  ASSERT_EQ(pk.size(), 2u);
  EXPECT_TRUE(pk[1].key);
  EXPECT_EQ(pk[1].param.bit_rate, 200000);
  EXPECT_EQ(log.count("video config changed, reset encoder..."), 1);
}

TEST(AVEncoderVideo, UserDataReachesOnlyEncodersThatAreSetUp) {
  VideoGraph g(videoConfig(15));
  const uint8_t block[] = {1, 2, 3, 4, 5};
  g.encoder.SetVideoUserData(block, sizeof block);  // no encoder yet: nothing
  g.picture(0);
  VideoEncoder* enc = g.encoderOf(3);
  ASSERT_NE(enc, nullptr);
  EXPECT_EQ(enc->userData().flag, 0);
  EXPECT_EQ(enc->userData().value, 100);

  g.encoder.SetVideoUserData(nullptr, 5);
  g.encoder.SetVideoUserData(block, 0);
  std::vector<uint8_t> too_long(VideoEncoder::kUserDataSize + 1, 9);
  g.encoder.SetVideoUserData(too_long.data(), static_cast<int32_t>(too_long.size()));
  EXPECT_EQ(enc->userData().flag, 0);

  g.encoder.SetVideoUserData(block, sizeof block);
  VideoUserData ud = enc->userData();
  EXPECT_EQ(ud.flag, 1);
  EXPECT_EQ(ud.length, 5);
  EXPECT_EQ(std::vector<uint8_t>(ud.buffer, ud.buffer + 5), std::vector<uint8_t>(block, block + 5));
}

TEST(AVEncoderVideo, UsersHaveTheirOwnEncoders) {
  VideoGraph g(videoConfig(15));
  g.picture(0, 64, 48, 1);
  g.picture(0, 96, 64, 2);
  g.picture(66, 64, 48, 1);
  auto pk = g.packets();
  ASSERT_EQ(pk.size(), 3u);
  EXPECT_TRUE(pk[0].key);
  EXPECT_TRUE(pk[1].key);
  EXPECT_EQ(pk[1].sid, 2u);
  EXPECT_EQ(pk[1].param.width, 96);
  EXPECT_FALSE(pk[2].key);
  EXPECT_EQ(pk[2].sid, 1u);
}

TEST(AVEncoderPool, WorkersNamedAVEncoderDeliverInOrder) {
  IAVEncoder encoder(videoConfig(15), aac(), 2);
  SinkFacade sink;
  encoder.link(&sink);
  encoder.start();
  for (int i = 0; i < 6; ++i) {
    AVData d;
    d.codecType = CODEC_TYPE_RAW_VIDEO;
    d.sid = 4;
    d.frame = makePicture(64, 48, i * 67, i).release();
    encoder.node()->Push(&d);
  }
  auto store = sink.sink()->store();
  encoder.cleanup();  // drains the pool into the sink before deleting it
  ASSERT_EQ(store->got.size(), 6u);
  for (size_t i = 0; i < store->got.size(); ++i) {
    EXPECT_EQ(store->got[i].pts, static_cast<int64_t>(i) * 67);
    EXPECT_EQ(store->got[i].thread, "AVEncoder");
  }
  EXPECT_TRUE(store->got[0].key);
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
