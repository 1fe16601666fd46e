// The VP8 decoder wrapper against libvpx's own decoding of real streams.
#include <gtest/gtest.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <string>
#include <vector>

#include "media_engine/coded_streams.h"
#include "media_engine/fake_video_coding.h"
#include "modules/utility/interface/codec_mode.h"
#include "modules/video_coding/codecs/vp8/include/vp8_decoder_impl.h"

namespace TavroRTC {
namespace {

using tavro::me_test::CodedFrame;
using tavro::me_test::FakeBcManager;
using tavro::me_test::FakeDecodedImageCallback;

std::string Md5(const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                const std::vector<uint8_t>& v) {
  std::vector<uint8_t> all(y);
  all.insert(all.end(), u.begin(), u.end());
  all.insert(all.end(), v.begin(), v.end());
  uint8_t digest[16];
  av_md5_sum(digest, all.data(), static_cast<int>(all.size()));
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// libvpx's own decode: the MD5 of every shown picture.
std::vector<std::string> ReferenceMd5s(const std::vector<CodedFrame>& frames) {
  std::vector<std::string> out;
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_cfg_t cfg{1, 0, 0};
  EXPECT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &cfg, 0));
  for (const CodedFrame& f : frames) {
    EXPECT_EQ(VPX_CODEC_OK, vpx_codec_decode(&ctx, f.data.data(),
                                             static_cast<unsigned>(f.data.size()), nullptr, 0));
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter)) {
      std::vector<uint8_t> planes[3];
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? img->d_w : (img->d_w + 1) / 2;
        const int h = p == 0 ? img->d_h : (img->d_h + 1) / 2;
        for (int r = 0; r < h; ++r) {
          const uint8_t* row = img->planes[p] + r * img->stride[p];
          planes[p].insert(planes[p].end(), row, row + w);
        }
      }
      out.push_back(Md5(planes[0], planes[1], planes[2]));
    }
  }
  vpx_codec_destroy(&ctx);
  return out;
}

EncodedImage ImageOf(const CodedFrame& f, uint32_t timestamp, bool complete = true) {
  EncodedImage image;
  image.buffer = const_cast<uint8_t*>(f.data.data());
  image.length = f.data.size();
  image.size = f.data.size();
  image.frame_type = f.key ? kKeyFrame : kDeltaFrame;
  image.complete_frame = complete;
  image.timestamp = timestamp;
  image.width = 320;
  image.height = 180;
  return image;
}

class Vp8DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::me_test::StreamOptions options;
    options.codec = tavro::me_test::StreamCodec::kVp8;
    options.frames = 40;
    frames_ = tavro::me_test::EncodeStream(options);
    ASSERT_EQ(40u, frames_.size());
    ASSERT_TRUE(frames_[0].key);
    for (size_t i = 1; i < frames_.size(); ++i) ASSERT_FALSE(frames_[i].key);
    VideoCodec codec{};
    codec.codecType = kVideoCodecVP8;
    ASSERT_EQ(0, decoder_.InitDecode(&codec, 1));
    decoder_.RegisterDecodeCompleteCallback(&pictures_);
  }

  int32_t DecodeFrame(size_t i, bool missing = false) {
    return decoder_.Decode(ImageOf(frames_[i], static_cast<uint32_t>(3000 * i)), missing, nullptr,
                           nullptr, 0);
  }

  std::vector<CodedFrame> frames_;
  VP8DecoderImpl decoder_;
  FakeDecodedImageCallback pictures_;
};

TEST_F(Vp8DecoderTest, DecodesEveryFrameLikeLibvpxWithItsFrameNumberAndRotation) {
  const std::vector<std::string> reference = ReferenceMd5s(frames_);
  ASSERT_EQ(frames_.size(), reference.size());
  decoder_.SetStreamId(77);
  for (size_t i = 0; i < frames_.size(); ++i) {
    EncodedImage image = ImageOf(frames_[i], static_cast<uint32_t>(3000 * i));
    image.rotation = 270;
    ASSERT_EQ(0, decoder_.Decode(image, false, nullptr, nullptr, 0)) << i;
  }
  ASSERT_EQ(frames_.size(), pictures_.pictures.size());
  for (size_t i = 0; i < frames_.size(); ++i) {
    const FakeDecodedImageCallback::Picture& p = pictures_.pictures[i];
    EXPECT_EQ(77, p.uid);
    EXPECT_EQ(3000u * i, p.timestamp);
    EXPECT_EQ(270, p.rotation);
    EXPECT_EQ(320, p.width);
    EXPECT_EQ(static_cast<int>(i), tavro::me_test::ReadFrameNumber(p.y.data(), p.width, p.width,
                                                                   p.height));
    EXPECT_EQ(reference[i], Md5(p.y, p.u, p.v)) << i;
  }
}

TEST_F(Vp8DecoderTest, ThirtyFirstFrameSinceALossFailsAndRestartsTheCount) {
  ASSERT_EQ(0, DecodeFrame(0));
  // Frame 1 is lost; 2..32 are the 31 deltas after it.
  for (size_t i = 2; i <= 31; ++i) EXPECT_EQ(0, DecodeFrame(i, i == 2)) << i;
  EXPECT_EQ(-1, DecodeFrame(32));
  EXPECT_EQ(0, DecodeFrame(33));  // counting again from 0
  // The concealed picture of the missing-frame step is dropped: one per call.
  EXPECT_EQ(32u, pictures_.pictures.size());
}

TEST_F(Vp8DecoderTest, CompleteKeyFrameEndsTheLossCount) {
  ASSERT_EQ(0, DecodeFrame(0));
  for (size_t i = 2; i <= 20; ++i) ASSERT_EQ(0, DecodeFrame(i, i == 2));
  ASSERT_EQ(0, DecodeFrame(0));  // the key frame again
  for (size_t i = 1; i <= 35; ++i) EXPECT_EQ(0, DecodeFrame(i)) << i;
}

// The copy takes the reference buffers, not the entropy state: a stream of
// error-resilient frames (as the engine's VP8 senders make) carries none over.
TEST_F(Vp8DecoderTest, CopyAfterAKeyFrameDecodesTheNextDeltaIdentically) {
  tavro::me_test::StreamOptions options;
  options.codec = tavro::me_test::StreamCodec::kVp8;
  options.frames = 8;
  options.params = "error-resilient=1";
  frames_ = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(8u, frames_.size());
  EXPECT_EQ(nullptr, decoder_.Copy());  // nothing decoded yet
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(0, DecodeFrame(i));
  std::unique_ptr<VideoDecoder> copy(decoder_.Copy());
  ASSERT_NE(nullptr, copy);
  FakeDecodedImageCallback copied;
  copy->RegisterDecodeCompleteCallback(&copied);
  ASSERT_EQ(0, DecodeFrame(5));
  ASSERT_EQ(0, copy->Decode(ImageOf(frames_[5], 15000), false, nullptr, nullptr, 0));
  ASSERT_EQ(1u, copied.pictures.size());
  const FakeDecodedImageCallback::Picture& a = pictures_.pictures.back();
  const FakeDecodedImageCallback::Picture& b = copied.pictures.back();
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.u, b.u);
  EXPECT_EQ(a.v, b.v);
}

TEST_F(Vp8DecoderTest, RefusalsAndCustomModeReports) {
  VP8DecoderImpl fresh;
  EXPECT_EQ(-4, fresh.InitDecode(nullptr, 1));
  EXPECT_EQ(-7, fresh.Decode(ImageOf(frames_[0], 0), false, nullptr, nullptr, 0));
  EXPECT_EQ(-7, fresh.Reset());

  EncodedImage null_data = ImageOf(frames_[0], 0);
  null_data.buffer = nullptr;
  EXPECT_EQ(-4, decoder_.Decode(null_data, false, nullptr, nullptr, 0));
  EncodedImage garbage = ImageOf(frames_[0], 0);
  std::vector<uint8_t> bytes(8, 0xff);
  garbage.buffer = bytes.data();
  garbage.length = bytes.size();
  EXPECT_EQ(-1, decoder_.Decode(garbage, false, nullptr, nullptr, 0));

  FakeBcManager manager;
  decoder_.SetBackChannelManager(&manager);
  decoder_.SetStreamId(5);
  const bool evp = IsEvpCodecMode();
  SetEvpCodecMode(false);
  ASSERT_EQ(0, DecodeFrame(0));
  EXPECT_TRUE(manager.reports.empty());  // standard mode: no reports
  SetEvpCodecMode(true);
  ASSERT_EQ(0, DecodeFrame(1));
  SetEvpCodecMode(evp);
  ASSERT_EQ(1u, manager.reports.size());
  EXPECT_EQ(5, manager.reports[0].uid);
  EXPECT_TRUE(manager.reports[0].isIntra);  // "good"
  EXPECT_EQ(0, decoder_.Reset());
  EXPECT_EQ(0, DecodeFrame(0));
}

}  // namespace
}  // namespace TavroRTC
