// A replaying sender's video, decoded as a receiver does: every frame it
// sends shows the picture it was sent for, also when the engine dropped
// pictures before the encoder, as a busy sender's full queue does.
#include <gtest/gtest.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media_engine/coded_streams.h"
#include "modules/video_coding/codecs/vp8/include/vp8_encoder_impl.h"
#include "tools/replay_encoder.h"
#include "tools/synthetic_media.h"

namespace tavro {
namespace tools {
namespace {

using namespace TavroRTC;  // NOLINT: the codec seams

constexpr int kWidth = 320, kHeight = 180, kFps = 15;

VideoEncoder* MakeVp8(const Config*, const VideoCodec&) { return new VP8EncoderImpl(); }

VideoCodec Vp8Codec() {
  VideoCodec codec{};
  codec.codecType = kVideoCodecVP8;
  codec.plType = 100;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.startBitrate = codec.maxBitrate = 400;
  codec.maxFramerate = kFps;
  codec.qpMax = 56;
  codec.codecSpecific.VP8.numberOfTemporalLayers = 1;
  codec.codecSpecific.VP8.keyFrameInterval = 3000;
  codec.codecSpecific.VP8.complexity = 2;
  return codec;
}

// The main stream's frames as they leave the encoder.
struct Sink : EncodedImageCallback {
  int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*, uint32_t,
                  int32_t streamIndex) override {
    if (streamIndex == 0) frames.emplace_back(image.buffer, image.buffer + image.length);
    return 0;
  }
  std::vector<std::vector<uint8_t>> frames;
};

// libvpx's decode of each frame: the counter drawn in its picture, -1 where
// unreadable or undecodable.
std::vector<int> shown_counters(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<int> out;
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) return out;
  for (const std::vector<uint8_t>& f : frames) {
    int n = -1;
    if (vpx_codec_decode(&ctx, f.data(), static_cast<unsigned>(f.size()), nullptr, 0) == VPX_CODEC_OK) {
      vpx_codec_iter_t iter = nullptr;
      if (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter))
        n = me_test::ReadFrameNumber(img->planes[0], img->stride[0], static_cast<int>(img->d_w),
                                     static_cast<int>(img->d_h));
    }
    out.push_back(n);
  }
  vpx_codec_destroy(&ctx);
  return out;
}

TEST(ReplayEncoder, EveryFrameSentShowsItsPictureWhenTheEngineDropsSome) {
  struct Case {
    const char* name;
    std::set<int> dropped;  // pictures the engine never hands to the encoder
  };
  const Case cases[] = {
      {"none dropped", {}},
      {"one dropped", {10}},
      {"two in a row", {10, 11}},
      {"the one after the key frame", {1}},
      {"several apart", {5, 9, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaySettings settings;
    settings.uid = 7;
    settings.seconds = 1;
    const VideoCodec codec = Vp8Codec();
    ReplayEncoder encoder(settings, &MakeVp8, nullptr, codec, new VP8EncoderImpl());
    Sink sink;
    encoder.RegisterEncodeCompleteCallback(&sink);
    ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
    // The frames made ahead: all of them before the first picture comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ReplayEncoder::Prepared() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ReplayEncoder::Prepared()) << "waiting for the frames made ahead: ran out after 60 s";
    PatternSource pattern(kWidth, kHeight, settings.uid, -1);
    std::vector<int> given;
    for (int i = 0; i < settings.seconds * kFps; ++i) {
      if (c.dropped.count(i)) continue;
      const std::vector<uint8_t>& picture = pattern.draw(i);
      const uint8_t* y = picture.data();
      const uint8_t* u = y + kWidth * kHeight;
      const uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
      I420VideoFrame frame;
      frame.CreateFrame(kWidth * kHeight, y, (kWidth / 2) * (kHeight / 2), u, (kWidth / 2) * (kHeight / 2), v,
                        kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
      frame.set_timestamp(static_cast<uint32_t>(i * 90000 / kFps));
      frame.set_render_time_ms(i * 1000 / kFps);
      ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr)) << i;
      given.push_back(i);
    }
    EXPECT_EQ(shown_counters(sink.frames), given);
    EXPECT_GT(ReplayEncoder::ReplayedFrames(), 0u) << "the frames made ahead were never replayed";
    encoder.Release();
  }
}

}  // namespace
}  // namespace tools
}  // namespace tavro
