#include <gtest/gtest.h>

#include <memory>

#include "modules/utility/interface/audio_frame.h"
#include "modules/utility/interface/audio_frame_operations.h"

namespace TavroRTC {
namespace {

using Ops = AudioFrameOperations;

std::unique_ptr<AudioFrame> Frame(int channels, int samples_per_channel, int16_t value) {
  auto f = std::make_unique<AudioFrame>();
  f->num_channels_ = channels;
  f->samples_per_channel_ = samples_per_channel;
  f->sample_rate_hz_ = 48000;
  for (int i = 0; i < channels * samples_per_channel && i < AudioFrame::kMaxDataSizeSamples; ++i) {
    f->data_[i] = value;
  }
  return f;
}

std::unique_ptr<AudioFrame> Stereo(int n, int16_t left, int16_t right) {
  auto f = Frame(2, n, 0);
  for (int i = 0; i < n; ++i) {
    f->data_[2 * i] = left;
    f->data_[2 * i + 1] = right;
  }
  return f;
}

TEST(AudioFrameTest, DefaultsMatchTheRecord) {
  AudioFrame f;
  EXPECT_EQ(-1, f.id_);
  EXPECT_EQ(1, f.num_channels_);
  EXPECT_EQ(AudioFrame::kUndefined, f.speech_type_);
  EXPECT_EQ(AudioFrame::kVadUnknown, f.vad_activity_);
  EXPECT_EQ(0xffffffffu, f.energy_);
  EXPECT_EQ(0.0f, f.mix_weight_);
  EXPECT_EQ(0, f.playout_frequency_);
  EXPECT_EQ(0u, f.avsync_);
  EXPECT_EQ(0, f.data_[AudioFrame::kMaxDataSizeSamples - 1]);
}

TEST(AudioFrameTest, CopyFromCopiesFieldsAndValidSamplesOnly) {
  auto src = Frame(2, 480, 7);
  src->id_ = 3;
  src->timestamp_ = 99;
  src->mix_weight_ = 0.5f;
  src->playout_frequency_ = 16000;
  src->avsync_ = 12;
  src->data_[960] = 55;  // beyond the valid samples
  AudioFrame dst;
  dst.CopyFrom(*src);
  EXPECT_EQ(3, dst.id_);
  EXPECT_EQ(99u, dst.timestamp_);
  EXPECT_EQ(0.5f, dst.mix_weight_);
  EXPECT_EQ(16000, dst.playout_frequency_);
  EXPECT_EQ(12u, dst.avsync_);
  EXPECT_EQ(7, dst.data_[959]);
  EXPECT_EQ(0, dst.data_[960]);
  dst.CopyFrom(dst);
}

TEST(AudioFrameTest, MixingSaturatesAndCombinesDescriptors) {
  auto a = Frame(1, 160, 30000);
  auto b = Frame(1, 160, 10000);
  a->vad_activity_ = AudioFrame::kVadPassive;
  b->vad_activity_ = AudioFrame::kVadActive;
  a->speech_type_ = AudioFrame::kNormalSpeech;
  b->speech_type_ = AudioFrame::kCNG;
  a->energy_ = 5;
  *a += *b;
  EXPECT_EQ(32767, a->data_[0]);
  EXPECT_EQ(32767, a->data_[159]);
  EXPECT_EQ(AudioFrame::kVadActive, a->vad_activity_);
  EXPECT_EQ(AudioFrame::kUndefined, a->speech_type_);
  EXPECT_EQ(0xffffffffu, a->energy_);

  auto low = Frame(1, 160, -30000);
  auto lower = Frame(1, 160, -10000);
  *low += *lower;
  EXPECT_EQ(-32768, low->data_[0]);
}

TEST(AudioFrameTest, MixingIntoAnEmptyFrameCopiesAndMismatchesAreIgnored) {
  AudioFrame empty;
  auto b = Frame(1, 160, 1234);
  empty += *b;
  EXPECT_EQ(160, empty.samples_per_channel_);
  EXPECT_EQ(1234, empty.data_[159]);

  auto a = Frame(1, 160, 1);
  auto other_count = Frame(1, 80, 100);
  *a += *other_count;
  EXPECT_EQ(1, a->data_[0]);
  EXPECT_EQ(160, a->samples_per_channel_);
  auto stereo = Frame(2, 160, 100);
  *a += *stereo;
  EXPECT_EQ(1, a->data_[0]);
}

TEST(AudioFrameTest, InlineShiftScaleAndChannelConversion) {
  auto f = Frame(1, 4, -7);
  *f >>= 1;
  EXPECT_EQ(-4, f->data_[0]);  // arithmetic shift
  *f *= 2.5f;
  EXPECT_EQ(-10, f->data_[3]);
  f->data_[0] = 1;
  f->Mono2Stereo();
  EXPECT_EQ(2, f->num_channels_);
  EXPECT_EQ(1, f->data_[0]);
  EXPECT_EQ(1, f->data_[1]);
  EXPECT_EQ(-10, f->data_[7]);
  auto s = Stereo(2, 100, 51);
  s->Stereo2Mono();
  EXPECT_EQ(1, s->num_channels_);
  EXPECT_EQ(75, s->data_[1]);
}

TEST(AudioFrameOperationsTest, FrameChannelConversionsRespectTheLimit) {
  auto ok = Frame(1, 1920, 5);
  EXPECT_EQ(0, Ops::MonoToStereo(ok.get()));
  EXPECT_EQ(2, ok->num_channels_);
  EXPECT_EQ(5, ok->data_[3839]);

  auto too_long = Frame(1, 1921, 5);
  EXPECT_EQ(-1, Ops::MonoToStereo(too_long.get()));
  EXPECT_EQ(1, too_long->num_channels_);
  EXPECT_EQ(0, too_long->data_[1921]);

  auto stereo = Stereo(10, 1000, 3000);
  EXPECT_EQ(-1, Ops::MonoToStereo(stereo.get()));
  EXPECT_EQ(0, Ops::StereoToQuad(stereo.get()));
  EXPECT_EQ(4, stereo->num_channels_);
  EXPECT_EQ(1000, stereo->data_[1]);
  EXPECT_EQ(3000, stereo->data_[2]);
  EXPECT_EQ(0, Ops::QuadToStereo(stereo.get()));
  EXPECT_EQ(2, stereo->num_channels_);
  EXPECT_EQ(0, Ops::StereoToMono(stereo.get()));
  EXPECT_EQ(2000, stereo->data_[9]);
  EXPECT_EQ(-1, Ops::StereoToMono(stereo.get()));
  EXPECT_EQ(0, Ops::MonoToQuad(stereo.get()));
  EXPECT_EQ(0, Ops::QuadToMono(stereo.get()));
  EXPECT_EQ(2000, stereo->data_[0]);
  EXPECT_EQ(-1, Ops::DownmixChannels(1, stereo.get()));
}

TEST(AudioFrameOperationsTest, OppositePhaseKeepsTheLeftChannel) {
  struct Row {
    int16_t left, right;
    int expected_result;
    int16_t expected_sample;
  } rows[] = {
      {1000, -1000, 1, 1000},
      {1000, 1000, 0, 1000},
      {1000, -900, 1, 1000},  // |mix| 50 is below a quarter of both
      {1000, -200, 0, 400},
  };
  for (const Row& r : rows) {
    int16_t src[2 * 80];
    int16_t dst[80];
    for (int i = 0; i < 80; ++i) {
      src[2 * i] = r.left;
      src[2 * i + 1] = r.right;
    }
    EXPECT_EQ(r.expected_result, Ops::StereoToMonoDetectOppositePhase(src, 80, dst)) << r.right;
    EXPECT_EQ(r.expected_sample, dst[79]) << r.right;
  }
  EXPECT_EQ(1, Ops::StereoToMonoDetectOppositePhase(nullptr, 0, nullptr));
}

TEST(AudioFrameOperationsTest, ScaleKeepsLowBitsWhileScaleSaturatedClamps) {
  auto f = Stereo(4, 20000, 100);
  EXPECT_EQ(0, Ops::Scale(2.0f, 2.0f, f.get()));
  EXPECT_EQ(-25536, f->data_[0]);
  EXPECT_EQ(200, f->data_[1]);
  auto mono = Frame(1, 4, 20000);
  EXPECT_EQ(-1, Ops::Scale(2.0f, 2.0f, mono.get()));
  EXPECT_EQ(20000, mono->data_[0]);
  EXPECT_EQ(0, Ops::ScaleSaturated(2.0f, mono.get()));
  EXPECT_EQ(32767, mono->data_[0]);
  EXPECT_EQ(0, Ops::ScaleSaturated(-2.0f, mono.get()));
  EXPECT_EQ(-32768, mono->data_[0]);
  EXPECT_EQ(0, Ops::ScaleSaturated(-0.5f, f.get()));
  EXPECT_EQ(12768, f->data_[0]);
}

TEST(AudioFrameOperationsTest, MuteSwapAndArrayMixes) {
  auto f = Stereo(4, 1, 2);
  Ops::SwapStereoChannels(f.get());
  EXPECT_EQ(2, f->data_[0]);
  EXPECT_EQ(1, f->data_[1]);
  Ops::Mute(f.get());
  EXPECT_EQ(0, f->data_[7]);
  EXPECT_EQ(0u, f->energy_);

  // Six channels average to one; truncation toward zero.
  const int16_t six[12] = {1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, -2};
  int16_t mono[2];
  Ops::DownmixChannels(six, 6, 2, 1, mono);
  EXPECT_EQ(3, mono[0]);
  EXPECT_EQ(-1, mono[1]);
  int16_t out[12] = {};
  int16_t in[2] = {7, 8};
  Ops::UpmixChannels(in, 1, 2, 3, out);
  EXPECT_EQ((std::vector<int16_t>{7, 7, 7, 8, 8, 8}), std::vector<int16_t>(out, out + 6));
  int16_t untouched[4] = {9, 9, 9, 9};
  Ops::UpmixChannels(in, 2, 1, 3, untouched);
  EXPECT_EQ(9, untouched[0]);
  // In place, from the end.
  int16_t buf[8] = {1, 2};
  Ops::MonoToStereo(buf, 2, buf);
  EXPECT_EQ((std::vector<int16_t>{1, 1, 2, 2}), std::vector<int16_t>(buf, buf + 4));
}

class AudioFrameDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(AudioFrameDeathTest, PreconditionsStopTheProcess) {
  auto big = Frame(1, 3841, 0);
  AudioFrame dst;
  EXPECT_DEATH(dst.CopyFrom(*big),
               "module_common_types:1017: .*Assertion `length <= kMaxDataSizeSamples && length >= 0'");
  auto long_mono = Frame(1, 1921, 0);
  EXPECT_DEATH(long_mono->Mono2Stereo(), "module_common_types:1032: ");
  auto quad = Frame(4, 960, 0);
  EXPECT_DEATH(Ops::QuadToStereo(quad.get()), "audio_frame_operations:187: ");
  auto three = Frame(3, 10, 0);
  EXPECT_DEATH(*three += *three, "module_common_types:1121: ");
}

}  // namespace
}  // namespace TavroRTC
