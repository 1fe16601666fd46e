#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_processing_impl.h"
#include "effect/audio_effect_impl.h"
#include "effect/graphic_eq.h"
#include "effect/pitch_shifter.h"
#include "effect/reverb.h"
#include "tests/module_frames.h"

namespace TavroRTC {
namespace {

std::vector<int> Types(const AudioEffectImpl& chain) {
  std::vector<int> t;
  for (const auto& e : chain.effects()) t.push_back(e->type());
  return t;
}

template <typename T>
const T* Find(const AudioEffectImpl& chain, int type) {
  for (const auto& e : chain.effects()) {
    if (e->type() == type) return static_cast<const T*>(e.get());
  }
  return nullptr;
}

TEST(EffectChainTest, AVoiceChangerBuildsPitchThenEqualiserThenReverb) {
  AudioEffectImpl chain(16000);
  ASSERT_EQ(0, chain.SetProfile(0, 2));
  EXPECT_TRUE(chain.enabled());
  EXPECT_EQ((std::vector<int>{AudioEffectComponent::kPitchShifter, AudioEffectComponent::kGraphicEQ,
                              AudioEffectComponent::kReverb}),
            Types(chain));
  EXPECT_FLOAT_EQ(1.23f, Find<PitchShifter>(chain, AudioEffectComponent::kPitchShifter)->pitch());
  const GraphicEQ* eq = Find<GraphicEQ>(chain, AudioEffectComponent::kGraphicEQ);
  const int bands[10] = {15, 11, -3, -5, -7, -7, -9, -15, -15, -15};
  // Bands the rate has no filter for keep unit gain.
  for (int b = 0; b < 10; ++b) {
    EXPECT_NEAR(b < eq->bands() ? std::pow(10.0, bands[b] / 20.0) : 1.0, eq->gain(b), 1e-4) << b;
  }
  const Reverb* reverb = Find<Reverb>(chain, AudioEffectComponent::kReverb);
  EXPECT_EQ(4, reverb->parameter(Reverb::kDryGain));
  EXPECT_EQ(2, reverb->parameter(Reverb::kWetGain));
  EXPECT_EQ(0, reverb->parameter(Reverb::kRoomSize));
  EXPECT_EQ(91, reverb->parameter(Reverb::kPreDelay));
  EXPECT_EQ(44, reverb->parameter(Reverb::kReverberance));

  // A single-effect setting after a preset retunes its shifter.
  ASSERT_EQ(0, chain.SetPitch(1.0f));
  EXPECT_EQ(3u, chain.effects().size());
  EXPECT_FLOAT_EQ(1.0f, Find<PitchShifter>(chain, AudioEffectComponent::kPitchShifter)->pitch());
}

TEST(EffectChainTest, ProfilesFiveAndOneAreTheSameAndReverbPresetsBuildOnlyAReverb) {
  AudioEffectImpl one(16000), five(16000), preset(16000);
  ASSERT_EQ(0, one.SetProfile(0, 1));
  ASSERT_EQ(0, five.SetProfile(0, 5));
  EXPECT_EQ(Types(one), Types(five));
  EXPECT_FLOAT_EQ(Find<PitchShifter>(one, 1)->pitch(), Find<PitchShifter>(five, 1)->pitch());
  for (int b = 0; b < 10; ++b) EXPECT_FLOAT_EQ(Find<GraphicEQ>(one, 3)->gain(b), Find<GraphicEQ>(five, 3)->gain(b));
  for (int p = 0; p < Reverb::kNumParams; ++p) {
    EXPECT_EQ(Find<Reverb>(one, 2)->parameter(p), Find<Reverb>(five, 2)->parameter(p)) << p;
  }
  ASSERT_EQ(0, preset.SetProfile(1, 3));  // profile 10
  EXPECT_EQ(10, preset.profile());
  EXPECT_EQ(std::vector<int>{AudioEffectComponent::kReverb}, Types(preset));
  EXPECT_EQ(95, Find<Reverb>(preset, 2)->parameter(Reverb::kRoomSize));
  EXPECT_EQ(170, Find<Reverb>(preset, 2)->parameter(Reverb::kPreDelay));
}

TEST(EffectChainTest, RefusedProfilesKeepTheChainAndZeroClearsIt) {
  struct Case {
    int mode, preset;
  } refused[] = {{1, 8}, {0, -1}, {0, 7}, {0, 15}};
  for (const Case& c : refused) {
    AudioEffectImpl chain(16000);
    ASSERT_EQ(0, chain.SetProfile(0, 3));
    EXPECT_EQ(-1, chain.SetProfile(c.mode, c.preset)) << c.mode << " " << c.preset;
    EXPECT_EQ(3u, chain.effects().size());
    EXPECT_TRUE(chain.enabled());
  }
  for (int mode : {0, 1}) {
    AudioEffectImpl chain(16000);
    ASSERT_EQ(0, chain.SetProfile(1, 2));
    ASSERT_EQ(0, chain.SetProfile(mode, 0));
    EXPECT_TRUE(chain.effects().empty());
    EXPECT_FALSE(chain.enabled());
  }
}

TEST(EffectChainTest, AStereoBlockIsDownMixedProcessedAndDuplicated) {
  AudioEffectImpl chain(16000);
  ASSERT_EQ(0, chain.SetEqualizer(0, 0));
  std::vector<int16_t> block(320);
  for (int i = 0; i < 160; ++i) {
    block[2 * i] = static_cast<int16_t>(1000 + i);
    block[2 * i + 1] = static_cast<int16_t>(-1000 + 3 * i);
  }
  ASSERT_EQ(0, chain.Process(block.data(), 160, 2));
  for (int i = 0; i < 160; ++i) ASSERT_EQ(block[2 * i], block[2 * i + 1]) << i;
  // Disabled: untouched.
  chain.SetEnabled(false);
  auto copy = block;
  copy[0] = 123;
  copy[1] = -123;
  auto kept = copy;
  ASSERT_EQ(0, chain.Process(copy.data(), 160, 2));
  EXPECT_EQ(kept, copy);
}

// The module's settings reach both chains; a pitch of 0.5 halves a tone.
TEST(EffectChainModuleTest, VoiceChangerSixHalvesATone) {
  auto apm = apm_test::MakeModule(16000);
  EXPECT_EQ(nullptr, apm->effect_chain(0));
  EXPECT_EQ(-1, apm->SetVoiceChanger(-1));
  ASSERT_NE(nullptr, apm->effect_chain(1));
  ASSERT_EQ(0, apm->SetVoiceChanger(6));
  EXPECT_EQ(3u, apm->effect_chain(0)->effects().size());
  EXPECT_EQ(3u, apm->effect_chain(1)->effects().size());
  std::vector<int16_t> out;
  AudioFrame frame;
  for (int f = 0; f < 300; ++f) {
    std::vector<int16_t> tone(160);
    for (int i = 0; i < 160; ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (f * 160 + i) / 16000.0));
    apm_test::LoadFrame(&frame, 16000, tone.data());
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    out.insert(out.end(), frame.data_, frame.data_ + 160);
  }
  // The strongest frequency of the last second, 1 Hz steps.
  const size_t start = out.size() - 16000;
  double best = 0, best_hz = 0;
  for (double hz = 150; hz <= 500; hz += 1) {
    double re = 0, im = 0;
    for (size_t i = 0; i < 16000; ++i) {
      re += out[start + i] * std::cos(2 * M_PI * hz * i / 16000.0);
      im += out[start + i] * std::sin(2 * M_PI * hz * i / 16000.0);
    }
    const double p = re * re + im * im;
    if (p > best) {
      best = p;
      best_hz = hz;
    }
  }
  EXPECT_NEAR(220.0, best_hz, 220 * 0.03);
}

}  // namespace
}  // namespace TavroRTC
