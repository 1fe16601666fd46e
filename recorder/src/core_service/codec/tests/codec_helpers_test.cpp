#include "core_service/codec/CodecHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_service/codec/tests/test_media.h"

namespace tavro {
namespace Corvel2 {
namespace {

using testing::encodeVideo;
using testing::PacketPtr;

// A record whose packet holds a copy of bytes.
void fill(AVData& d, int32_t codecType, const std::vector<uint8_t>& bytes, bool key) {
  d.codecType = codecType;
  d.packet = av_packet_alloc();
  av_new_packet(d.packet, static_cast<int>(bytes.size()));
  if (!bytes.empty()) std::memcpy(d.packet->data, bytes.data(), bytes.size());
  if (key) d.packet->flags |= AV_PKT_FLAG_KEY;
}

void fill(AVData& d, int32_t codecType, const AVPacket* pkt) {
  d.codecType = codecType;
  d.packet = av_packet_clone(pkt);
}

// NAL unit types of an Annex B stream, in order.
std::vector<int> nalTypes(const uint8_t* p, size_t n, bool hevc) {
  std::vector<int> types;
  const uint8_t* end = p + n;
  const uint8_t* q = findStartCode(p, end);
  while (q < end) {
    while (q < end && *q == 0) ++q;
    if (q < end) ++q;
    if (q >= end) break;
    types.push_back(hevc ? (*q >> 1) & 0x3f : *q & 0x1f);
    q = findStartCode(q, end);
  }
  return types;
}

TEST(FindStartCode, FindsThreeAndFourByteCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t from;
    long expected;  // offset, -1 for end
  };
  const Case cases[] = {
      {{0, 0, 1, 9}, 0, 0},
      {{0, 0, 0, 1, 9}, 0, 0},
      {{7, 0, 0, 0, 1}, 0, 1},
      {{7, 0, 0, 0, 1}, 2, 2},  // the zero before p is not counted
      {{7, 8, 0, 0, 1, 5}, 0, 2},
      {{0, 0, 2, 0, 0}, 0, -1},
      {{0, 0}, 0, -1},
      {{}, 0, -1},
  };
  for (const auto& c : cases) {
    const uint8_t* b = c.bytes.data();
    const uint8_t* end = b + c.bytes.size();
    const uint8_t* r = findStartCode(b + c.from, end);
    EXPECT_EQ(r == end ? -1 : r - b, c.expected);
  }
}

TEST(IsVideoKeyFrame, OnlyEncodedVideoWithAKeyPacket) {
  struct Case {
    int32_t codecType;
    bool packet;
    bool key;
    bool expected;
  };
  const Case cases[] = {
      {CODEC_TYPE_H264, true, true, true},    {CODEC_TYPE_VP8, true, true, true},
      {CODEC_TYPE_H264, true, false, false},  {CODEC_TYPE_H264, false, false, false},
      {CODEC_TYPE_RAW_VIDEO, true, true, false}, {CODEC_TYPE_AAC, true, true, false},
      {CODEC_TYPE_NONE, true, true, false},
  };
  for (const auto& c : cases) {
    AVData d;
    d.codecType = c.codecType;
    if (c.packet) fill(d, c.codecType, {0, 0, 0, 1, 0x65}, c.key);
    EXPECT_EQ(isVideoKeyFrame(&d), c.expected) << c.codecType;
  }
}

TEST(GetFormatName, LastExtensionWithPcmAsRawSamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"/rec/a_1.mp4", "mp4"}, {"x.ts", "ts"},       {"a.b.aac", "aac"}, {"dir.x/a.mp3", "mp3"},
      {"a.webm", "webm"},      {"/t/u.pcm", "s16le"}, {"noext", ""},      {"trail.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(getFormatName(c.first), c.second) << c.first;
}

TEST(GetCodecHeader, H264KeyFrameGivesExactlySpsAndPps) {
  auto pkts = encodeVideo("libx264", 64, 48, 1);
  ASSERT_FALSE(pkts.empty());
  ASSERT_TRUE(pkts[0]->flags & AV_PKT_FLAG_KEY);
  AVData d;
  fill(d, CODEC_TYPE_H264, pkts[0].get());
  std::string header;
  ASSERT_EQ(getCodecHeader(header, &d), 0);
  const auto* h = reinterpret_cast<const uint8_t*>(header.data());
  EXPECT_EQ(nalTypes(h, header.size(), false), (std::vector<int>{7, 8}));
  // The header ends where the third unit's start code begins.
  const uint8_t* p = d.packet->data;
  const uint8_t* end = p + d.packet->size;
  const uint8_t* third = findStartCode(findStartCode(findStartCode(p, end) + 3, end) + 3, end);
  EXPECT_EQ(header.size(), static_cast<size_t>(third - p));
  EXPECT_EQ(0, std::memcmp(header.data(), p, header.size()));
}

TEST(GetCodecHeader, H265KeyFrameGivesVpsSpsAndPps) {
  auto pkts = encodeVideo("libx265", 64, 64, 1);
  ASSERT_FALSE(pkts.empty());
  AVData d;
  fill(d, CODEC_TYPE_H265, pkts[0].get());
  d.packet->flags |= AV_PKT_FLAG_KEY;
  std::string header;
  ASSERT_EQ(getCodecHeader(header, &d), 0);
  EXPECT_EQ(nalTypes(reinterpret_cast<const uint8_t*>(header.data()), header.size(), true),
            (std::vector<int>{32, 33, 34}));
  auto all = nalTypes(d.packet->data, d.packet->size, true);
  ASSERT_GT(all.size(), 3u);  // slice data (and any SEI) stays out
  EXPECT_LT(header.size(), static_cast<size_t>(d.packet->size));
}

TEST(GetCodecHeader, Vp8TakesTheSevenBytesAfterTheFrameTag) {
  const std::vector<uint8_t> frame = {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a,
                                      0x40, 0x01, 0xf0, 0x00, 0x11, 0x22};
  AVData d;
  fill(d, CODEC_TYPE_VP8, frame, true);
  std::string header;
  ASSERT_EQ(getCodecHeader(header, &d), 0);
  EXPECT_EQ(header, std::string("\x9d\x01\x2a\x40\x01\xf0\x00", 7));

  AVData shorter;
  fill(shorter, CODEC_TYPE_VP8, {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0}, true);
  std::string kept = "old";
  EXPECT_EQ(getCodecHeader(kept, &shorter), 0);
  EXPECT_EQ(kept, "old");
}

TEST(GetCodecHeader, RefusesWhatIsNotAVideoKeyFrame) {
  std::string header = "keep";
  AVData delta;
  fill(delta, CODEC_TYPE_H264, {0, 0, 0, 1, 0x41, 1}, false);
  EXPECT_EQ(getCodecHeader(header, &delta), -1);
  AVData audio;
  fill(audio, CODEC_TYPE_AAC, {1, 2, 3}, true);
  EXPECT_EQ(getCodecHeader(header, &audio), -1);
  AVData other;
  fill(other, CODEC_TYPE_VIDEO_OTHER, {0, 0, 1, 7}, true);
  EXPECT_EQ(getCodecHeader(header, &other), 0);
  EXPECT_EQ(header, "keep");
}

TEST(IsCodecHeaderChanged, DetectsAnotherEncodersKeyFrame) {
  auto first = encodeVideo("libx264", 64, 48, 2);
  auto other = encodeVideo("libx264", 96, 64, 1);
  ASSERT_GE(first.size(), 2u);
  ASSERT_FALSE(other.empty());
  AVData key;
  fill(key, CODEC_TYPE_H264, first[0].get());
  std::string header;
  EXPECT_FALSE(isCodecHeaderChanged(header, &key));  // nothing stored yet
  ASSERT_EQ(getCodecHeader(header, &key), 0);
  EXPECT_FALSE(isCodecHeaderChanged(header, &key));

  AVData delta;
  fill(delta, CODEC_TYPE_H264, first[1].get());
  ASSERT_FALSE(delta.packet->flags & AV_PKT_FLAG_KEY);
  EXPECT_FALSE(isCodecHeaderChanged(header, &delta));

  AVData resized;
  fill(resized, CODEC_TYPE_H264, other[0].get());
  EXPECT_TRUE(isCodecHeaderChanged(header, &resized));

  AVData tiny;
  fill(tiny, CODEC_TYPE_H264, {0, 0, 0, 1, 0x67}, true);
  EXPECT_TRUE(isCodecHeaderChanged(header, &tiny));
}

TEST(IsCodecHeaderChanged, Vp8ComparesFromTheFourthByte) {
  const std::vector<uint8_t> a = {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00, 0x11};
  std::vector<uint8_t> b = a;
  b[0] = 0x10;  // another frame tag, same size fields
  std::vector<uint8_t> c = a;
  c[6] = 0x80;  // another width
  AVData da, db, dc;
  fill(da, CODEC_TYPE_VP8, a, true);
  fill(db, CODEC_TYPE_VP8, b, true);
  fill(dc, CODEC_TYPE_VP8, c, true);
  std::string header;
  ASSERT_EQ(getCodecHeader(header, &da), 0);
  EXPECT_FALSE(isCodecHeaderChanged(header, &db));
  EXPECT_TRUE(isCodecHeaderChanged(header, &dc));
}

TEST(MyCodecParam, CopiesToAndFromAContext) {
  MyCodecParam audio;
  audio.codec_type = AVMEDIA_TYPE_AUDIO;
  audio.codec_id = AV_CODEC_ID_AAC;
  audio.format = AV_SAMPLE_FMT_FLTP;
  audio.bit_rate = 64000;
  audio.profile = 1;
  audio.level = 2;
  audio.channel_layout = AV_CH_LAYOUT_STEREO;
  audio.channels = 2;
  audio.sample_rate = 44100;
  audio.width = 11;  // not an audio field

  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  audio.toContext(ctx);
  MyCodecParam back;
  back.fromContext(ctx);
  EXPECT_EQ(back.codec_id, audio.codec_id);
  EXPECT_EQ(back.format, audio.format);
  EXPECT_EQ(back.bit_rate, audio.bit_rate);
  EXPECT_EQ(back.channel_layout, audio.channel_layout);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.sample_rate, 44100);
  EXPECT_EQ(back.profile, 1);
  EXPECT_EQ(back.width, 0);
  avcodec_free_context(&ctx);

  MyCodecParam video;
  video.codec_type = AVMEDIA_TYPE_VIDEO;
  video.codec_id = AV_CODEC_ID_H264;
  video.format = AV_PIX_FMT_YUV420P;
  video.width = 320;
  video.height = 240;
  video.sample_rate = 5;  // not a video field
  ctx = avcodec_alloc_context3(nullptr);
  video.toContext(ctx);
  MyCodecParam vback;
  vback.fromContext(ctx);
  EXPECT_EQ(vback.codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(vback.format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(vback.width, 320);
  EXPECT_EQ(vback.height, 240);
  EXPECT_EQ(vback.sample_rate, 0);
  EXPECT_EQ(vback.profile, -99);
  avcodec_free_context(&ctx);
}

TEST(CodecTable, HoldsTheEightTypesAndNothingElse) {
  const std::pair<int32_t, AVCodecID> cases[] = {
      {CODEC_TYPE_VP8, AV_CODEC_ID_VP8},   {CODEC_TYPE_H264, AV_CODEC_ID_H264},
      {CODEC_TYPE_H265, AV_CODEC_ID_HEVC}, {CODEC_TYPE_VIDEO_OTHER, AV_CODEC_ID_NONE},
      {CODEC_TYPE_RAW_VIDEO, AV_CODEC_ID_NONE}, {CODEC_TYPE_AAC, AV_CODEC_ID_AAC},
      {CODEC_TYPE_AAC_DATA, AV_CODEC_ID_AAC}, {CODEC_TYPE_OPUS, AV_CODEC_ID_OPUS},
      {CODEC_TYPE_MP3, AV_CODEC_ID_MP3},   {CODEC_TYPE_PCM_WAV, AV_CODEC_ID_PCM_S16LE},
      {CODEC_TYPE_RAW_AUDIO, AV_CODEC_ID_NONE}, {-1, AV_CODEC_ID_NONE},
  };
  initCodecTable();
  for (const auto& c : cases) EXPECT_EQ(codecIdOf(c.first), c.second) << c.first;
  EXPECT_EQ(codecTable().size(), 8u);  // lookups of unknown types add nothing
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
