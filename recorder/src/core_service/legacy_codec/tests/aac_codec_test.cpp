#include "core_service/legacy_codec/aac_codec.h"

#include <gtest/gtest.h>

#include "aac/aac_encoder.h"

#include <string>
#include <vector>

#include "support/legacy_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tavro {
namespace recording {
namespace {

// Decodes ADTS frames with FFmpeg's own decoder; samples per channel, or -1.
int DecodeAdts(const std::vector<std::vector<uint8_t>>& frames, int* channels) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int samples = 0;
  bool failed = false;
  for (const auto& f : frames) {
    pkt->data = const_cast<uint8_t*>(f.data());
    pkt->size = static_cast<int>(f.size());
    if (avcodec_send_packet(ctx, pkt) < 0) failed = true;
    while (avcodec_receive_frame(ctx, frame) == 0) {
      samples += frame->nb_samples;
      *channels = frame->ch_layout.nb_channels;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return failed ? -1 : samples;
}

struct EncodeRow {
  int channels;
  int blocks;
};

class AacEncodeTest : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(AacEncodeTest, TenMillisecondBlocksGiveOneAdtsFramePer1024Samples) {
  const EncodeRow row = GetParam();
  AACENCODER* enc = nullptr;
  ASSERT_EQ(aac_encode_create(&enc), 0);
  AACENC_InfoStruct info;
  ASSERT_EQ(aac_encode_init(enc, 48000, row.channels, 48000 * row.channels, &info), 0);
  EXPECT_EQ(info.frameLength, 1024u);

  std::vector<std::vector<uint8_t>> frames;
  int collected = 0;  // samples per channel since the last frame
  int whole = 0;      // frames completed
  for (int b = 0; b < row.blocks; ++b) {
    const std::vector<unsigned char> pcm = test::PcmBlock(row.channels, b);
    std::vector<unsigned char> out(pcm.size());
    const int n = aac_encode(enc, reinterpret_cast<const short*>(pcm.data()),
                             static_cast<unsigned int>(pcm.size() / 2), out.data());
    ASSERT_GE(n, 0);
    collected += 480;
    // The call that completes a frame returns a unit once the encoder's
    // delay is filled; the rest waits.
    if (collected >= 1024 && whole++ >= ::tavro::aac::kAacEncoderDelayFrames) {
      ASSERT_GT(n, 7) << "block " << b;
      collected -= 1024;
      ASSERT_EQ(out[0], 0xFF);
      ASSERT_EQ(out[1] & 0xF6, 0xF0);  // sync, layer 0
      EXPECT_EQ(out[1] & 0x01, 1);     // no CRC: 7-byte header
      const int length = ((out[3] & 0x03) << 11) | (out[4] << 3) | (out[5] >> 5);
      EXPECT_EQ(length, n);
      EXPECT_EQ(((out[2] & 0x01) << 2) | (out[3] >> 6), row.channels);
      frames.emplace_back(out.begin(), out.begin() + n);
    } else {
      if (collected >= 1024) collected -= 1024;
      EXPECT_EQ(n, 0) << "block " << b;
    }
  }
  EXPECT_EQ(static_cast<int>(frames.size()),
            row.blocks * 480 / 1024 - ::tavro::aac::kAacEncoderDelayFrames);
  int channels = 0;
  EXPECT_EQ(DecodeAdts(frames, &channels), static_cast<int>(frames.size()) * 1024);
  EXPECT_EQ(channels, row.channels);
  EXPECT_EQ(aac_encode_free(enc), 0);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, AacEncodeTest,
                         ::testing::Values(EncodeRow{1, 50}, EncodeRow{2, 50}));

// The per-user stream stamps a unit with the time of the samples it gave
// minus the writer's delay: that must be the time of the unit's own first
// sample, whatever the block size, so the i-th unit lands at i * 1024
// samples.
TEST(AacEncodeTiming, EachUnitIsStampedWithItsOwnFirstSample) {
  struct Row {
    unsigned int channels;
    int block;  // samples per channel per call
  } rows[] = {{1, 480}, {2, 480}, {1, 960}, {2, 441}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.channels) + " x " + std::to_string(row.block));
    test::Rig rig(test::Kind::kLegacy);
    MediaFileBase& w = rig.w();
    std::vector<unsigned char> pcm(static_cast<size_t>(row.block) * row.channels * 2);
    for (size_t i = 0; i < pcm.size(); i += 2) pcm[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> out(10240);
    int units = 0;
    for (int b = 0; b < 60; ++b) {
      const int n = w.AacEncode(pcm.data(), static_cast<unsigned int>(pcm.size()), out.data(),
                                row.channels, 48000);
      ASSERT_GE(n, 0);
      if (n == 0) continue;
      const double given_ms = b * row.block * 1000.0 / 48000;
      const double unit_ms = given_ms - w.aacEncodeDelayMs();
      EXPECT_NEAR(unit_ms, units * 1024 * 1000.0 / 48000, 1.0) << "unit " << units;
      ++units;
    }
    EXPECT_GT(units, 10);
  }
}

TEST(AacEncodeInit, PresetsByType) {
  struct Row {
    int type, rate_index, channels;
  } rows[] = {
      {74, 3, 2}, {75, 3, 1}, {76, 3, 1}, {77, 5, 1},
      {78, 3, 2}, {79, 5, 1}, {73, 3, 1}, {80, 3, 1},  // any other type: 48000 Hz mono
  };
  for (const Row& r : rows) {
    AACENCODER* enc = nullptr;
    ASSERT_EQ(aac_encode_create(&enc), 0);
    AACENC_InfoStruct info;
    ASSERT_EQ(aac_encode_init_bytype(enc, r.type, &info), 0) << r.type;
    // AudioSpecificConfig: 5 bits object type, 4 rate index, 4 channels.
    EXPECT_EQ(info.confBuf[0] >> 3, 2) << r.type;
    EXPECT_EQ(((info.confBuf[0] & 0x07) << 1) | (info.confBuf[1] >> 7), r.rate_index) << r.type;
    EXPECT_EQ((info.confBuf[1] >> 3) & 0x0F, r.channels) << r.type;
    aac_encode_free(enc);
  }
}

TEST(AacEncodeLimits, BadSetUpAndOversizedInputAreRefused) {
  AACENCODER* enc = nullptr;
  ASSERT_EQ(aac_encode_create(&enc), 0);
  AACENC_InfoStruct info;
  info.confSize = 99;
  EXPECT_EQ(aac_encode_init(enc, 48000, 3, 64000, &info), -1);
  EXPECT_EQ(info.confSize, 99u);  // untouched
  ASSERT_EQ(aac_encode_init(enc, 48000, 1, 48000, &info), 0);
  std::vector<short> big(kAacEncodeMaxSamples + 1, 0);
  std::vector<unsigned char> out(big.size() * 2);
  EXPECT_EQ(aac_encode(enc, big.data(), static_cast<unsigned int>(big.size()), out.data()), -1);
  aac_encode_free(enc);
  // A released encoder yields nothing.
  std::vector<short> block(480, 0);
  EXPECT_EQ(aac_encode(nullptr, block.data(), 480, out.data()), 0);
}

}  // namespace
}  // namespace recording
}  // namespace tavro
