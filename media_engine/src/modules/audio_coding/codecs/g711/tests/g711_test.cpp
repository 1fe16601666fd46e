#include "modules/audio_coding/codecs/g711/g711_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

using EncodeFn = int16_t (*)(void*, const int16_t*, int16_t, int16_t*);
using DecodeFn = int16_t (*)(void*, const int16_t*, int16_t, int16_t*, int16_t*);

struct Law {
  const char* name;
  AVCodecID codec;
  EncodeFn encode;
  DecodeFn decode;
  uint8_t zero_code;
  uint8_t minus_one_code;
};

const Law kLaws[] = {
    {"alaw", AV_CODEC_ID_PCM_ALAW, TavroRtcG711_EncodeA, TavroRtcG711_DecodeA, 0xD5, 0x55},
    {"mulaw", AV_CODEC_ID_PCM_MULAW, TavroRtcG711_EncodeU, TavroRtcG711_DecodeU, 0xFF, 0x7F},
};

class G711Test : public ::testing::TestWithParam<Law> {};

// FFmpeg's encoding of one block of samples.
std::vector<uint8_t> ffmpegEncode(AVCodecID id, const std::vector<int16_t>& pcm) {
  const AVCodec* codec = avcodec_find_encoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  std::vector<uint8_t> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->nb_samples = static_cast<int>(pcm.size());
    f->sample_rate = 8000;
    av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(f, 0);
    std::memcpy(f->data[0], pcm.data(), pcm.size() * 2);
    AVPacket* p = av_packet_alloc();
    if (avcodec_send_frame(ctx, f) == 0 && avcodec_receive_packet(ctx, p) == 0) {
      out.assign(p->data, p->data + p->size);
    }
    av_packet_free(&p);
    av_frame_free(&f);
  }
  avcodec_free_context(&ctx);
  return out;
}

std::vector<int16_t> ffmpegDecode(AVCodecID id, const std::vector<uint8_t>& codes) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  std::vector<int16_t> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, static_cast<int>(codes.size()));
    std::memcpy(p->data, codes.data(), codes.size());
    AVFrame* f = av_frame_alloc();
    if (avcodec_send_packet(ctx, p) == 0 && avcodec_receive_frame(ctx, f) == 0) {
      const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
      out.assign(s, s + f->nb_samples);
    }
    av_frame_free(&f);
    av_packet_free(&p);
  }
  avcodec_free_context(&ctx);
  return out;
}

std::vector<uint8_t> encodeAll(const Law& law, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> out(pcm.size());
  constexpr size_t kBlock = 16384;  // fits the 16-bit count
  for (size_t start = 0; start < pcm.size(); start += kBlock) {
    const auto n = static_cast<int16_t>(std::min(kBlock, pcm.size() - start));
    EXPECT_EQ(law.encode(nullptr, pcm.data() + start, n,
                         reinterpret_cast<int16_t*>(out.data() + start)),
              n);
  }
  return out;
}

int16_t decodeOne(const Law& law, uint8_t code) {
  int16_t word = code;  // the code sits in the first byte
  int16_t sample = 0;
  int16_t type = 0;
  law.decode(nullptr, &word, 1, &sample, &type);
  return sample;
}

std::vector<int16_t> allSamples() {
  std::vector<int16_t> all;
  for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
  return all;
}

// Every sample lands in its own quantisation interval: the level it decodes
// to lies within half a step of it (the top levels take everything beyond
// them), and a larger sample never decodes to a smaller level.
TEST_P(G711Test, EverySampleEncodesToTheLevelOfItsInterval) {
  const Law& law = GetParam();
  const std::vector<int16_t> all = allSamples();
  const std::vector<uint8_t> codes = encodeAll(law, all);
  int16_t top = 0;
  for (int c = 0; c < 256; ++c) top = std::max<int16_t>(top, decodeOne(law, static_cast<uint8_t>(c)));
  int previous = -32769;
  for (size_t i = 0; i < all.size(); ++i) {
    const int x = all[i];
    const int y = decodeOne(law, codes[i]);
    ASSERT_GE(y, previous) << law.name << " sample " << x;
    previous = y;
    const int segment = ((codes[i] ^ (law.zero_code & 0x7F)) >> 4) & 7;
    const int step = (law.codec == AV_CODEC_ID_PCM_ALAW && segment == 0) ? 16 : 8 << segment;
    const bool beyond_top = std::abs(x) > top && std::abs(y) >= top - 1;
    ASSERT_TRUE(std::abs(x - y) <= step / 2 + 1 || beyond_top)
        << law.name << " sample " << x << " level " << y;
  }
}

// FFmpeg's encoder decides by its own table (midpoints between levels at 14
// bits), which moves some decisions next to the decision levels; where it
// differs from the formula both pick one of the two levels around the
// sample. Everywhere else the two agree sample for sample.
TEST_P(G711Test, EverySampleEncodesAsFfmpegDoesOrNextToIt) {
  const Law& law = GetParam();
  const std::vector<int16_t> all = allSamples();
  const std::vector<uint8_t> expected = ffmpegEncode(law.codec, all);
  ASSERT_EQ(expected.size(), all.size());
  const std::vector<uint8_t> ours = encodeAll(law, all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (ours[i] == expected[i]) continue;
    const int x = all[i];
    const int a = decodeOne(law, ours[i]);
    const int b = decodeOne(law, expected[i]);
    ASSERT_TRUE(std::min(a, b) <= x + 1 && x <= std::max(a, b))
        << law.name << " sample " << x << ": " << a << " against " << b;
  }
}

TEST_P(G711Test, EveryCodeDecodesAsFfmpegDoes) {
  const Law& law = GetParam();
  std::vector<uint8_t> codes(256);
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<uint8_t>(c);
  const std::vector<int16_t> expected = ffmpegDecode(law.codec, codes);
  ASSERT_EQ(expected.size(), 256u);

  std::vector<int16_t> ours(256);
  int16_t type = -5;
  ASSERT_EQ(law.decode(nullptr, reinterpret_cast<const int16_t*>(codes.data()), 256, ours.data(),
                       &type),
            256);
  EXPECT_EQ(type, 1);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(ours[c], expected[c]) << law.name << " code " << c;
}

TEST_P(G711Test, ZeroAndMinusOneCodes) {
  const Law& law = GetParam();
  const int16_t in[2] = {0, -1};
  uint8_t out[2] = {0, 0};
  ASSERT_EQ(law.encode(nullptr, in, 2, reinterpret_cast<int16_t*>(out)), 2);
  EXPECT_EQ(out[0], law.zero_code);
  EXPECT_EQ(out[1], law.minus_one_code);
}

TEST_P(G711Test, NegativeCountsAreRefusedAndZeroIsEmpty) {
  const Law& law = GetParam();
  int16_t pcm[4] = {1, 2, 3, 4};
  int16_t codes[2] = {0x1234, 0x5678};
  int16_t type = 0;
  EXPECT_EQ(law.encode(nullptr, pcm, -1, codes), -1);
  EXPECT_EQ(law.decode(nullptr, codes, -1, pcm, &type), -1);
  EXPECT_EQ(codes[0], 0x1234);  // nothing written
  EXPECT_EQ(pcm[0], 1);
  EXPECT_EQ(law.encode(nullptr, pcm, 0, codes), 0);
  EXPECT_EQ(law.decode(nullptr, codes, 0, pcm, &type), 0);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711Test, ::testing::ValuesIn(kLaws),
                         [](const ::testing::TestParamInfo<Law>& info) { return info.param.name; });

TEST(G711, DurationIsOneSamplePerByte) {
  const uint8_t payload[3] = {1, 2, 3};
  EXPECT_EQ(TavroRtcG711_DurationEst(nullptr, payload, 160), 160);
}

TEST(G711, VersionIsBoundedByTheBuffer) {
  char full[16];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(TavroRtcG711_Version(full, sizeof full), 0);
  EXPECT_STREQ(full, "2.0.0");

  // Exactly the text's length: no room for a terminator, none written.
  char tight[6];
  std::memset(tight, 'x', sizeof tight);
  EXPECT_EQ(TavroRtcG711_Version(tight, 5), 0);
  EXPECT_EQ(std::memcmp(tight, "2.0.0x", 6), 0);

  char small[4];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(TavroRtcG711_Version(small, 3), 0);
  EXPECT_EQ(std::memcmp(small, "2.0x", 4), 0);
}

}  // namespace
