#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "background_noise.h"
#include "decoder_database.h"
#include "expand.h"
#include "media_engine/audio_generators.h"
#include "merge.h"
#include "normal.h"
#include "random_vector.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

using tavro::me_test::Vowel;

double RmsOf(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t s : x) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / std::max<size_t>(1, x.size()));
}

// A sync buffer of a steady vowel whose last `future` samples are not yet played.
struct Scene {
  Scene(int fs, size_t channels, size_t size, size_t future)
      : fs(fs),
        truth(Vowel(160.0, fs, size + static_cast<size_t>(fs) / 5, 0.5)),
        sync(channels, size),
        bgn(channels),
        expand(&bgn, &sync, &random, fs, channels) {
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < size; ++i) sync[ch][i] = truth[i];
    }
    sync.set_next_index(size - future);
  }
  std::vector<int16_t> Continuation(size_t from, size_t length, size_t channels) const {
    std::vector<int16_t> out;
    for (size_t i = 0; i < length; ++i) {
      for (size_t ch = 0; ch < channels; ++ch) out.push_back(truth[from + i]);
    }
    return out;
  }
  int fs;
  std::vector<int16_t> truth;
  SyncBuffer sync;
  BackgroundNoise bgn;
  RandomVector random;
  Expand expand;
};

TEST(MergeTest, TrueContinuationMergesAtItsLevel) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (size_t channels : {1u, 2u}) {
      SCOPED_TRACE(fs);
      SCOPED_TRACE(channels);
      const size_t size = static_cast<size_t>(fs) / 5;  // 200 ms
      const size_t future = static_cast<size_t>(fs) / 200;  // 5 ms not yet played
      Scene scene(fs, channels, size, future);
      AudioMultiVector first(channels);
      scene.expand.Process(&first);  // a concealment period came before
      Merge merge(fs, channels, &scene.expand, &scene.sync);
      EXPECT_EQ(fs / 100 * static_cast<int>(channels), merge.RequiredFutureSamples());
      const size_t frame = static_cast<size_t>(fs) / 50;
      std::vector<int16_t> input = scene.Continuation(size, frame, channels);
      std::vector<int16_t> mute(channels, 16384);
      AudioMultiVector output(channels);
      const int left = merge.Process(input.data(), input.size(), mute.data(), &output);
      EXPECT_EQ(static_cast<int>(output.Size()), left);
      EXPECT_GT(left, 0);
      // The merged block has the level of the true continuation.
      std::vector<int16_t> merged;
      for (size_t i = 0; i < output.Size(); ++i) merged.push_back(output[0][i]);
      std::vector<int16_t> truth(scene.truth.begin() + size,
                                 scene.truth.begin() + size + output.Size());
      EXPECT_NEAR(0.0, 20 * std::log10(RmsOf(merged) / RmsOf(truth)), 1.0);
      for (size_t ch = 0; ch < channels; ++ch) EXPECT_EQ(16384, mute[ch]);
    }
  }
}

TEST(MergeTest, LongFutureBecomesZerosAndMergesAtMost1260) {
  const int fs = 48000;
  const size_t size = 9600;
  const size_t future = 1500;
  Scene scene(fs, 1, size, future);
  AudioMultiVector first(1);
  scene.expand.Process(&first);
  Merge merge(fs, 1, &scene.expand, &scene.sync);
  std::vector<int16_t> input = scene.Continuation(size, 1920, 1);
  std::vector<int16_t> mute(1, 16384);
  AudioMultiVector output(1);
  const size_t next_before = scene.sync.next_index();
  const int left = merge.Process(input.data(), input.size(), mute.data(), &output);
  EXPECT_EQ(next_before + 240, scene.sync.next_index());
  for (size_t i = next_before; i < next_before + 240; ++i) ASSERT_EQ(0, scene.sync[0][i]) << i;
  EXPECT_EQ(static_cast<int>(output.Size()), left);
  EXPECT_EQ(size, scene.sync.Size());
  EXPECT_GE(left + 1260, 1920);  // best index + input - the 1260 merged
}

TEST(MergeTest, ShortFutureIsRepaired) {
  Scene scene(16000, 1, 3200, 0);  // nothing left in the future
  AudioMultiVector first(1);
  scene.expand.Process(&first);
  Merge merge(16000, 1, &scene.expand, &scene.sync);
  std::vector<int16_t> input = scene.Continuation(3200, 320, 1);
  std::vector<int16_t> mute(1, 16384);
  AudioMultiVector output(1);
  const int left = merge.Process(input.data(), input.size(), mute.data(), &output);
  EXPECT_EQ(static_cast<int>(output.Size()), left);
  EXPECT_EQ(3200u - scene.expand.overlap_length(), scene.sync.next_index());
}

// A block whose packets were all refused leaves nothing to merge onto: the
// expansion alone comes out, at least one 10 ms block and the overlap.
TEST(MergeTest, NoDecodedSamplesGiveTheExpansionAlone) {
  for (size_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    Scene scene(16000, channels, 3200, 80);
    AudioMultiVector first(channels);
    scene.expand.Process(&first);
    Merge merge(16000, channels, &scene.expand, &scene.sync);
    std::vector<int16_t> mute(channels, 16384);
    AudioMultiVector output(channels);
    const int left = merge.Process(nullptr, 0, mute.data(), &output);
    EXPECT_EQ(static_cast<int>(output.Size()), left);
    EXPECT_GE(output.Size() + 80, 160u + scene.expand.overlap_length());
  }
}

TEST(NormalTest, EmptyInputClearsOutput) {
  Scene scene(16000, 1, 3200, 0);
  DecoderDatabase db;
  Normal normal(16000, &db, scene.bgn, &scene.expand);
  AudioMultiVector output(1, 10);
  int16_t mute = 16384;
  EXPECT_EQ(0, normal.Process(nullptr, 0, kModeNormal, &mute, &output));
  EXPECT_TRUE(output.Empty());
}

TEST(NormalTest, AfterExpandQuietFrameKeepsFullGainLoudFrameRampsUp) {
  for (int fs : {8000, 48000}) {
    SCOPED_TRACE(fs);
    const int fs_mult = fs / 8000;
    const size_t frame = static_cast<size_t>(fs) / 100;
    {
      // Quieter than the background-noise estimate: played at full gain.
      Scene scene(fs, 1, static_cast<size_t>(fs) / 5, 0);
      DecoderDatabase db;
      Normal normal(fs, &db, scene.bgn, &scene.expand);
      for (int i = 0; i < 6; ++i) {
        AudioMultiVector block(1);
        scene.expand.Process(&block);
      }
      ASSERT_LT(scene.expand.MuteFactor(0), 16384);
      std::vector<int16_t> quiet(frame, 3);
      int16_t mute = 16384;
      AudioMultiVector output(1);
      EXPECT_EQ(static_cast<int>(frame), normal.Process(quiet.data(), frame, kModeExpand, &mute,
                                                         &output));
      EXPECT_EQ(16384, mute);
      EXPECT_EQ(3, output[0][frame - 1]);
    }
    {
      // A loud frame starts at the concealment's mute level and rises 64 / fs_mult per sample.
      Scene scene(fs, 1, static_cast<size_t>(fs) / 5, 0);
      DecoderDatabase db;
      Normal normal(fs, &db, scene.bgn, &scene.expand);
      for (int i = 0; i < 6; ++i) {
        AudioMultiVector block(1);
        scene.expand.Process(&block);
      }
      const int16_t expand_mute = scene.expand.MuteFactor(0);
      std::vector<int16_t> loud(frame, 16000);
      int16_t mute = 16384;
      AudioMultiVector output(1);
      normal.Process(loud.data(), frame, kModeExpand, &mute, &output);
      const int start = expand_mute;  // 16384 x expand_mute >> 14
      SCOPED_TRACE(start);
      EXPECT_EQ(std::min(16384, start + static_cast<int>(frame) * (64 / fs_mult)), mute);
      const size_t probe = 8 * fs_mult + 5;  // past the seam
      const int factor = std::min(16384, start + static_cast<int>(probe) * (64 / fs_mult));
      EXPECT_EQ((16000 * factor + 8192) >> 14, output[0][probe]);
    }
  }
}

TEST(NormalTest, AfterComfortNoiseWithoutGeneratorTheSeamIsUnchanged) {
  Scene scene(16000, 2, 3200, 0);
  DecoderDatabase db;
  Normal normal(16000, &db, scene.bgn, &scene.expand);
  std::vector<int16_t> input(320);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(i * 37 % 2000 - 1000);
  int16_t mute[2] = {100, 100};
  AudioMultiVector output(2);
  normal.Process(input.data(), input.size(), kModeRfc3389Cng, mute, &output);
  EXPECT_EQ(16384, mute[0]);
  EXPECT_EQ(16384, mute[1]);
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_NEAR(input[2 * i], output[0][i], 1);
    ASSERT_NEAR(input[2 * i + 1], output[1][i], 1);
  }
}

TEST(NormalTest, LoudWideBandEnergyDoesNotWrap) {
  // 384 near full-scale samples at 48 kHz overflow 32 bits at the nominal shift.
  std::vector<int16_t> loud(480, 32000);
  int shift = 5;
  const int32_t energy = ScaledEnergy(loud.data(), 384, &shift);
  EXPECT_GT(energy, 0);
  EXPECT_EQ(8, shift);  // the first shift at which the sum fits
  EXPECT_EQ(384 * ((32000 * 32000) >> 8), energy);
}

TEST(NormalTest, MutedOutputRampsPerChannel) {
  Scene scene(16000, 2, 3200, 0);
  DecoderDatabase db;
  Normal normal(16000, &db, scene.bgn, &scene.expand);
  std::vector<int16_t> input(320, 8192);
  int16_t mute[2] = {0, 8192};
  AudioMultiVector output(2);
  normal.Process(input.data(), input.size(), kModeNormal, mute, &output);
  EXPECT_EQ(0, output[0][0]);
  EXPECT_EQ(4096, output[1][0]);
  EXPECT_EQ(160 * 32, mute[0]);
  EXPECT_EQ(8192 + 160 * 32, mute[1]);
}

}  // namespace
}  // namespace TavroRTC
