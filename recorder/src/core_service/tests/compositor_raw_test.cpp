// Raw frames for the library: per-user and mixed PCM (with and without rate
// conversion) and per-user YUV pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "core_service/tests/compositor_fixture.h"

namespace tavro {
namespace recording {
namespace testing {
namespace {

class CompositorRawTest : public CompositorTest {
 protected:
  void SetUp() override {
    CompositorTest::SetUp();
    renderer_->set_mix(false);
  }

  // A sine tone cut into frames of `samples` samples.
  static engine_audio tone_frame(int samples, int channels, int rate,
                                 double hz, int64_t first) {
    engine_audio a(samples, channels, rate);
    for (int i = 0; i < samples; ++i) {
      const double t = static_cast<double>(first + i) / rate;
      const auto s = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * t));
      for (int c = 0; c < channels; ++c) a.pcm[i * channels + c] = s;
    }
    return a;
  }

  std::vector<const protocol::pcm_frame*> pcm() {
    return host_.packets_of<protocol::pcm_frame>();
  }
};

TEST_F(CompositorRawTest, MixedPcmAsItComes) {
  renderer_->set_decode_audio(3);
  engine_audio a(480, 2, 48000, 3);
  a.f.avsyncType = 1;
  // Nothing before recording is on and a user has joined.
  EXPECT_FALSE(renderer_->onPlaybackAudioFrame(a.f));
  renderer_->activate_session(true);
  EXPECT_FALSE(renderer_->onPlaybackAudioFrame(a.f));
  renderer_->set_user_joined();
  EXPECT_TRUE(renderer_->onPlaybackAudioFrame(a.f));
  ASSERT_EQ(pcm().size(), 1u);
  const protocol::pcm_frame& p = *pcm()[0];
  EXPECT_EQ(p.uid, 0u);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.bits, 16);
  EXPECT_EQ(p.sample_rates, 48000u);
  EXPECT_EQ(p.data.size(), 1920u);
  EXPECT_EQ(p.avsync_type, 0);
  EXPECT_EQ(std::memcmp(p.data.data(), a.pcm.data(), 1920), 0);

  renderer_->activate_session(false);
  EXPECT_FALSE(renderer_->onPlaybackAudioFrame(a.f));
  EXPECT_EQ(pcm().size(), 1u);
}

TEST_F(CompositorRawTest, PerUserPcmAsItComes) {
  renderer_->set_decode_audio(2);
  engine_audio a(480, 1, 48000, 3);
  a.f.avsyncType = 2;
  EXPECT_FALSE(renderer_->onPlaybackAudioFrameBeforeMixing(7, a.f));
  renderer_->activate_session(true);
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(7, a.f));
  ASSERT_EQ(pcm().size(), 1u);
  EXPECT_EQ(pcm()[0]->uid, 7u);
  EXPECT_EQ(pcm()[0]->data.size(), 960u);
  EXPECT_EQ(pcm()[0]->avsync_type, 2);
  // The mixed playout is not for the customer in this mode.
  renderer_->set_user_joined();
  EXPECT_TRUE(renderer_->onPlaybackAudioFrame(a.f));
  EXPECT_EQ(pcm().size(), 1u);
}

TEST_F(CompositorRawTest, RefusedPacketsAreDropped) {
  renderer_->set_decode_audio(2);
  renderer_->activate_session(true);
  host_.refuse_pushes = true;
  engine_audio a(480, 1, 48000, 3);
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(7, a.f));
  EXPECT_EQ(host_.packet_count(), 0u);
}

TEST_F(CompositorRawTest, ResampledPcmComesInBlocksOfTheOutputRate) {
  struct row {
    int in_rate, samples, out_rate, channels, block;
  };
  for (const row& r : std::vector<row>{{48000, 480, 16000, 1, 160},
                                       {48000, 480, 16000, 2, 160},
                                       {44100, 441, 8000, 1, 80},
                                       {16000, 160, 48000, 2, 480}}) {
    SCOPED_TRACE(std::to_string(r.in_rate) + " -> " + std::to_string(r.out_rate));
    host_.packets.clear();
    host_.pcm_rate = r.out_rate;
    renderer_->set_decode_audio(2);
    renderer_->activate_session(true);
    renderer_->onUserJoined(7);  // a fresh converter
    const int frames = 20;
    for (int i = 0; i < frames; ++i) {
      engine_audio a = tone_frame(r.samples, r.channels, r.in_rate, 1000,
                                  int64_t{i} * r.samples);
      a.f.avsyncType = 1;
      ASSERT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(7, a.f));
    }
    const auto out = pcm();
    // The filter holds a few samples back, so at most one block is missing.
    ASSERT_GE(out.size(), static_cast<size_t>(frames - 1));
    ASSERT_LE(out.size(), static_cast<size_t>(frames));
    std::vector<int16_t> all;
    for (const protocol::pcm_frame* p : out) {
      EXPECT_EQ(p->uid, 7u);
      EXPECT_EQ(p->sample_rates, static_cast<uint32_t>(r.out_rate));
      EXPECT_EQ(p->channels, r.channels);
      EXPECT_EQ(p->bits, 16);
      EXPECT_EQ(p->avsync_type, 1);
      ASSERT_EQ(p->data.size(), static_cast<size_t>(r.block) * 2 * r.channels);
      const auto* s = reinterpret_cast<const int16_t*>(p->data.data());
      for (int i = 0; i < r.block; ++i) all.push_back(s[i * r.channels]);
    }
    // A 1 kHz tone keeps its pitch: about 2000 sign changes a second.
    const size_t skip = static_cast<size_t>(r.block);  // filter start-up
    int changes = 0;
    for (size_t i = skip + 1; i < all.size(); ++i) {
      if ((all[i - 1] < 0) != (all[i] < 0)) ++changes;
    }
    const double seconds = static_cast<double>(all.size() - skip - 1) / r.out_rate;
    EXPECT_NEAR(changes / seconds, 2000, 40);
  }
}

TEST_F(CompositorRawTest, BlockSizeFollowsTheFrameLength) {
  host_.pcm_rate = 16000;
  renderer_->set_decode_audio(2);
  renderer_->activate_session(true);
  renderer_->onUserJoined(7);
  // 480 samples at 48 kHz give blocks of 160; a first frame of 48 samples
  // gives blocks of 16, so the second (480) frame takes 16-sample blocks.
  engine_audio small(48, 1, 48000, 100);
  ASSERT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(7, small.f));
  for (const protocol::pcm_frame* p : pcm()) EXPECT_EQ(p->data.size(), 32u);
  host_.packets.clear();
  engine_audio a(480, 1, 48000, 100);
  ASSERT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(7, a.f));
  for (const protocol::pcm_frame* p : pcm()) EXPECT_EQ(p->data.size(), 320u);
}

TEST_F(CompositorRawTest, ResamplingNeedsAJoinedUser) {
  host_.pcm_rate = 16000;
  renderer_->set_decode_audio(2);
  renderer_->activate_session(true);
  engine_audio a(480, 1, 48000, 100);
  // No converter before the join and after the leave: dropped, not failed.
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  renderer_->onUserJoined(9);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  }
  const size_t joined = pcm().size();
  EXPECT_GE(joined, 2u);
  renderer_->onUserOffline(9);
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  EXPECT_EQ(pcm().size(), joined);
}

TEST_F(CompositorRawTest, ResamplingRefusesFramesItCannotRead) {
  host_.pcm_rate = 16000;
  renderer_->set_decode_audio(2);
  renderer_->activate_session(true);
  renderer_->onUserJoined(9);
  engine_audio a(480, 1, 48000, 100);
  a.f.bytesPerSample = 1;
  EXPECT_FALSE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  a.f.bytesPerSample = 2;
  a.f.samplesPerSec = 0;
  EXPECT_FALSE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  a.f.samplesPerSec = 48000;
  a.f.samples = 0;
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  EXPECT_EQ(pcm().size(), 0u);
  // A later good frame is converted again.
  a.f.samples = 480;
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  EXPECT_TRUE(renderer_->onPlaybackAudioFrameBeforeMixing(9, a.f));
  EXPECT_GE(pcm().size(), 1u);
}

TEST_F(CompositorRawTest, MixedPcmResampledAsUidZero) {
  host_.pcm_rate = 16000;
  renderer_->set_decode_audio(3);
  renderer_->activate_session(true);
  renderer_->set_user_joined();
  engine_audio a(480, 2, 48000, 100);
  a.f.avsyncType = 1;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(renderer_->onPlaybackAudioFrame(a.f));
  ASSERT_GE(pcm().size(), 2u);
  for (const protocol::pcm_frame* p : pcm()) {
    EXPECT_EQ(p->uid, 0u);
    EXPECT_EQ(p->data.size(), 640u);
    EXPECT_EQ(p->sample_rates, 16000u);
    EXPECT_EQ(p->avsync_type, 0);
  }
}

TEST_F(CompositorRawTest, UserPicturesAsYuvFrames) {
  renderer_->set_decode_video(2);
  engine_picture p(640, 360, 1, 2, 3);
  p.y_plane[5] = 200;
  p.v_plane.back() = 99;
  VideoFrame f = p.frame(90);
  f.avsyncType = 1;
  // Not before recording is on; the flag for the canvas is set anyway.
  EXPECT_FALSE(renderer_->onRenderVideoFrame(4, f));
  EXPECT_TRUE(host_.has_user_media());
  renderer_->activate_session(true);
  EXPECT_TRUE(renderer_->onRenderVideoFrame(4, f));
  const auto frames = host_.packets_of<protocol::yuv_frame2>();
  ASSERT_EQ(frames.size(), 1u);
  const protocol::yuv_frame2& y = *frames[0];
  EXPECT_EQ(y.uid, 4u);
  EXPECT_EQ(y.rotation, 90);
  EXPECT_EQ(y.width, 640);
  EXPECT_EQ(y.height, 360);
  EXPECT_EQ(y.ystride, 640);
  EXPECT_EQ(y.ustride, 320);
  EXPECT_EQ(y.vstride, 320);
  EXPECT_EQ(y.avsync_type, 1);
  ASSERT_EQ(y.data.size(), 345600u);
  EXPECT_EQ(static_cast<uint8_t>(y.data[5]), 200);
  EXPECT_EQ(static_cast<uint8_t>(y.data[230400]), 2);
  EXPECT_EQ(static_cast<uint8_t>(y.data.back()), 99);

  // An odd height keeps its last chroma row: the library reads as many.
  engine_picture odd(640, 361, 1, 2, 3);
  odd.v_plane.back() = 77;
  VideoFrame odd_frame = odd.frame(0);
  EXPECT_TRUE(renderer_->onRenderVideoFrame(4, odd_frame));
  const auto both = host_.packets_of<protocol::yuv_frame2>();
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(both[1]->data.size(), 640u * 361 + 2 * 320 * 181);
  EXPECT_EQ(static_cast<uint8_t>(both[1]->data.back()), 77);

  // Another decode_video mode sends nothing.
  renderer_->set_decode_video(1);
  EXPECT_TRUE(renderer_->onRenderVideoFrame(4, f));
  EXPECT_EQ(host_.packets_of<protocol::yuv_frame2>().size(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace recording
}  // namespace tavro
