#include <gtest/gtest.h>

#include <vector>

#include "audio_multi_vector.h"
#include "background_noise.h"
#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "post_decode_vad.h"

namespace TavroRTC {
namespace {

using tavro::me_test::LcgNoise;

AudioMultiVector* Buffer(AudioMultiVector* m, const std::vector<int16_t>& mono) {
  m->Clear();
  m->PushBackInterleaved(mono.data(), mono.size());
  return m;
}

TEST(BackgroundNoiseTest, QuietWhiteNoiseIsSavedWithItsEnergy) {
  BackgroundNoise bgn(1);
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(2500, bgn.Energy(0));
  EXPECT_EQ(4096, bgn.Filter(0)[0]);
  AudioMultiVector m(1);
  PostDecodeVad vad;  // not running
  bgn.Update(*Buffer(&m, LcgNoise(7, 512, 100)), vad);
  EXPECT_TRUE(bgn.initialized());
  EXPECT_NEAR(10000, bgn.Energy(0), 1000);
  EXPECT_EQ(bgn.Energy(0), bgn.EnergyUpdateThreshold(0));
  EXPECT_GT(bgn.Scale(0), 0);
  EXPECT_GE(bgn.ScaleShift(0), 13);
  // White noise: a nearly flat model.
  EXPECT_EQ(4096, bgn.Filter(0)[0]);
  bgn.Reset();
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(500000, bgn.EnergyUpdateThreshold(0));
}

TEST(BackgroundNoiseTest, LoudNonSpeechOnlyRaisesTheThreshold) {
  BackgroundNoise bgn(2);
  AudioMultiVector m(2);
  // RMS 2000: energy 4e6, above the 500000 threshold.
  const std::vector<int16_t> loud = tavro::me_test::Interleave(LcgNoise(3, 256, 2000), 2);
  m.PushBackInterleaved(loud.data(), loud.size());
  PostDecodeVad vad;
  double expected = 500000;
  for (int call = 0; call < 5; ++call) {
    bgn.Update(m, vad);
    expected *= 1 + 229.0 / 65536;
    EXPECT_NEAR(expected, bgn.EnergyUpdateThreshold(1), 2.0) << call;
  }
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(2500, bgn.Energy(0));
}

TEST(BackgroundNoiseTest, ActiveSpeechChangesNothing) {
  BackgroundNoise bgn(1);
  PostDecodeVad vad;
  vad.Enable();
  ASSERT_TRUE(vad.running());
  ASSERT_TRUE(vad.active_speech());  // until a block says otherwise
  AudioMultiVector m(1);
  bgn.Update(*Buffer(&m, LcgNoise(9, 512, 100)), vad);
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(500000, bgn.EnergyUpdateThreshold(0));
}

TEST(BackgroundNoiseTest, SilenceAndFilterState) {
  BackgroundNoise bgn(1);
  PostDecodeVad vad;
  AudioMultiVector m(1, 300);  // all zero: no energy, nothing saved
  bgn.Update(m, vad);
  EXPECT_FALSE(bgn.initialized());
  const int16_t state[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  bgn.SetFilterState(0, state, 10);
  EXPECT_EQ(8, bgn.FilterState(0)[7]);
  bgn.SetMuteFactor(0, 123);
  EXPECT_EQ(123, bgn.MuteFactor(0));
}

TEST(PostDecodeVadTest, ClassifiesBlocks) {
  PostDecodeVad vad;
  std::vector<int16_t> silence(320, 0);
  vad.Analyse(silence.data(), 320, 0, false, 16000);  // disabled: nothing
  EXPECT_EQ(0, vad.passive_frame_count());
  vad.Enable();
  vad.Restart(16000);
  vad.Analyse(silence.data(), 320, 0, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  EXPECT_EQ(2, vad.passive_frame_count());
  vad.Analyse(silence.data(), 0, 0, false, 16000);
  EXPECT_EQ(0, vad.passive_frame_count());
  vad.Disable();
  EXPECT_FALSE(vad.running());
}

}  // namespace
}  // namespace TavroRTC
