#include "audio_processing_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/test_signals.h"
#include "tests/scripted_agc.h"

namespace TavroRTC {
namespace {

void Fill(AudioFrame* frame, int rate, int channels, int16_t value) {
  frame->sample_rate_hz_ = rate;
  frame->samples_per_channel_ = rate / 100;
  frame->num_channels_ = channels;
  frame->energy_ = 0xffffffff;
  for (int i = 0; i < frame->samples_per_channel_ * channels; ++i) {
    frame->data_[i] = static_cast<int16_t>(value + i % 7);
  }
}

class AudioProcessingTest : public ::testing::Test {
 protected:
  AudioProcessingTest() : apm_(AudioProcessingImpl::Create(nullptr, 0)) {}
  std::unique_ptr<AudioProcessingImpl> apm_;
};

TEST_F(AudioProcessingTest, RefusedFramesAreLeftUntouched) {
  ASSERT_NE(nullptr, apm_);
  EXPECT_EQ(kNullPointerError, apm_->ProcessStream(nullptr));
  struct Row {
    int rate, samples, channels, expected;
  } rows[] = {{44100, 441, 1, kBadSampleRateError},
              {16000, 480, 1, kBadDataLengthError},
              {16000, 160, 2, kBadNumberChannelsError}};
  for (const Row& r : rows) {
    AudioFrame frame;
    Fill(&frame, 16000, r.channels, 1000);
    frame.sample_rate_hz_ = r.rate;
    frame.samples_per_channel_ = r.samples;
    std::vector<int16_t> before(frame.data_, frame.data_ + 960);
    EXPECT_EQ(r.expected, apm_->ProcessStream(&frame)) << r.rate << " " << r.samples;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), frame.data_));
    EXPECT_EQ(r.channels, frame.num_channels_);
  }
}

TEST_F(AudioProcessingTest, RatesChannelsAndDelaysAreChecked) {
  EXPECT_EQ(kBadParameterError, apm_->set_sample_rate_hz(44100));
  EXPECT_EQ(16000, apm_->sample_rate_hz());
  EXPECT_EQ(0, apm_->set_sample_rate_hz(16000));
  EXPECT_EQ(kBadParameterError, apm_->set_num_channels(1, 2));
  EXPECT_EQ(kBadParameterError, apm_->set_num_channels(3, 1));
  EXPECT_EQ(kBadParameterError, apm_->set_num_reverse_channels(0));

  EXPECT_EQ(kBadStreamParameterWarning, apm_->set_capture_delay_ms(600));
  EXPECT_EQ(500, apm_->capture_delay_ms());
  apm_->set_delay_bias_ms(-50);
  EXPECT_EQ(kBadStreamParameterWarning, apm_->set_capture_delay_ms(20));
  EXPECT_EQ(0, apm_->capture_delay_ms());
  EXPECT_EQ(0, apm_->set_capture_delay_ms(80));
  EXPECT_EQ(30, apm_->capture_delay_ms());
}

TEST_F(AudioProcessingTest, StereoInputIsMixedToOneOutputChannel) {
  apm_->set_agc_manager_enabled(false);
  ASSERT_EQ(0, apm_->set_num_channels(2, 1));
  AudioFrame frame;
  Fill(&frame, 16000, 2, 0);
  for (int i = 0; i < 160; ++i) {
    frame.data_[2 * i] = 1000;
    frame.data_[2 * i + 1] = 3000;
  }
  ASSERT_EQ(0, apm_->ProcessStream(&frame));
  EXPECT_EQ(1, frame.num_channels_);
  EXPECT_EQ(2000, frame.data_[0]);
  EXPECT_EQ(2000, frame.data_[159]);
}

TEST_F(AudioProcessingTest, MoreChannelsReInitialiseTheGainControlHandles) {
  GainControl* gc = apm_->gain_control();
  ASSERT_EQ(0, gc->set_mode(GainControl::kFixedDigital));
  ASSERT_EQ(0, gc->Enable(true));
  EXPECT_EQ(1, apm_->gain_control_component()->num_handles());
  ASSERT_EQ(0, apm_->set_num_channels(2, 2));
  EXPECT_EQ(2, apm_->gain_control_component()->num_handles());
}

TEST_F(AudioProcessingTest, AdaptiveAnalogWithoutALevelStopsTheFrame) {
  apm_->set_agc_manager_enabled(false);
  GainControl* gc = apm_->gain_control();
  ASSERT_EQ(0, gc->set_mode(GainControl::kAdaptiveAnalog));
  ASSERT_EQ(0, gc->Enable(true));
  AudioFrame frame;
  Fill(&frame, 16000, 1, 100);
  EXPECT_EQ(kStreamParameterNotSetError, apm_->ProcessStream(&frame));
  EXPECT_EQ(0, gc->set_capture_mic_level(128));
  EXPECT_EQ(0, apm_->ProcessStream(&frame));
}

TEST_F(AudioProcessingTest, LaterStagesStayOff) {
  EXPECT_EQ(0, apm_->SetTransientSuppression(true));
  EXPECT_FALSE(apm_->transient_suppression_enabled());
}

TEST(AudioProcessingInterfaceTest, EffectsSwitchedOnBeforeAnyEffectLeaveFramesAlone) {
  std::unique_ptr<AudioProcessing> used(AudioProcessing::Create(nullptr, 0));
  std::unique_ptr<AudioProcessing> plain(AudioProcessing::Create(nullptr, 0));
  ASSERT_TRUE(used && plain);
  for (AudioProcessing* apm : {used.get(), plain.get()}) {
    ASSERT_EQ(0, apm->gain_control()->set_mode(GainControl::kFixedDigital));
    ASSERT_EQ(0, apm->gain_control()->Enable(true));
  }
  // Before any effect setting no chain exists: switching effects on finds
  // nothing to switch and the frames stay as the plain module's.
  EXPECT_EQ(0, used->EnableEffects(true));
  EXPECT_EQ(0, used->EnableEffects(false));
  EXPECT_EQ(0, used->EnableEffects(true));
  used->ApplyConfig(AudioProcessingConfig());
  used->set_ec_flags(1);
  EXPECT_EQ(1, used->ec_flags());
  EXPECT_EQ(16000, used->sample_rate_hz());

  const std::vector<int16_t> tone =
      tavro::me_test::ToS16(tavro::me_test::Tone(1000, 16000, 160 * 300, std::pow(10.0, -30.0 / 20.0)));
  for (int f = 0; f < 300; ++f) {
    AudioFrame a, b;
    for (AudioFrame* fr : {&a, &b}) {
      Fill(fr, 16000, 1, 0);
      std::copy(tone.begin() + f * 160, tone.begin() + (f + 1) * 160, fr->data_);
    }
    ASSERT_EQ(0, used->ProcessStream(&a));
    ASSERT_EQ(0, plain->ProcessStream(&b));
    ASSERT_TRUE(std::equal(a.data_, a.data_ + 160, b.data_)) << f;
  }
}

TEST_F(AudioProcessingTest, VoiceProbabilityHoldsAfterSpeechAndFallsWithoutTheManager) {
  std::unique_ptr<ScriptedAgc> agc(new ScriptedAgc());
  agc->voice_probability = 0.95f;
  apm_->ReplaceAgcAnalyzer(std::move(agc));
  AudioFrame frame;
  Fill(&frame, 16000, 1, 100);
  ASSERT_EQ(0, apm_->ProcessStream(&frame));
  EXPECT_FLOAT_EQ(0.99f, apm_->smoothed_voice_probability());
  EXPECT_TRUE(apm_->IsVoiceActive());
  // Without the manager it falls by a hundredth of the way to -1 per frame:
  // 1.99 x 0.99^n - 1 passes 0.6 between the 21st and 22nd frame.
  apm_->set_agc_manager_enabled(false);
  for (int f = 1; f <= 22; ++f) {
    Fill(&frame, 16000, 1, 100);
    ASSERT_EQ(0, apm_->ProcessStream(&frame));
    EXPECT_EQ(f < 22, apm_->IsVoiceActive()) << f;
  }
}

TEST_F(AudioProcessingTest, ClippingIsReadFromTheWholeStereoFrame) {
  // A 48 kHz stereo frame holds 960 samples, twice a channel array.
  ASSERT_EQ(0, apm_->set_sample_rate_hz(48000));
  ASSERT_EQ(0, apm_->set_num_channels(2, 2));
  AudioFrame frame;
  Fill(&frame, 48000, 2, 0);
  for (int i = 480; i < 960; ++i) frame.data_[i] = 32767;  // the second half clips
  ASSERT_EQ(0, apm_->ProcessStream(&frame));
  EXPECT_EQ(240, apm_->agc_manager()->max_level());
}

TEST_F(AudioProcessingTest, RenderFramesUnlikeTheModuleAreRefused) {
  AudioFrame frame;
  Fill(&frame, 32000, 1, 0);
  EXPECT_EQ(kBadSampleRateError, apm_->AnalyzeRenderStream(&frame));
  Fill(&frame, 16000, 1, 0);
  frame.samples_per_channel_ = 320;
  EXPECT_EQ(kBadDataLengthError, apm_->AnalyzeRenderStream(&frame));
  Fill(&frame, 16000, 2, 0);
  frame.data_[0] = 100;
  frame.data_[1] = 301;
  EXPECT_EQ(0, apm_->AnalyzeRenderStream(&frame));
  EXPECT_EQ(1, frame.num_channels_);
  EXPECT_EQ(200, frame.data_[0]);
  EXPECT_EQ(1, apm_->num_reverse_channels());
  EXPECT_EQ(kNullPointerError, apm_->AnalyzeRenderStream(nullptr));
}

TEST_F(AudioProcessingTest, ProcessStreamWithGainScalesFirst) {
  apm_->set_agc_manager_enabled(false);
  AudioFrame frame;
  Fill(&frame, 16000, 1, 0);
  for (int i = 0; i < 160; ++i) frame.data_[i] = 10000;
  EXPECT_EQ(kBadParameterError, apm_->ProcessStreamWithGain(&frame, 0.0f));
  EXPECT_EQ(kBadParameterError, apm_->ProcessStreamWithGain(&frame, -1.0f));
  EXPECT_EQ(10000, frame.data_[0]);
  AudioFrame expected;
  expected.CopyFrom(frame);
  float gain = 0.5f;
  ApplyGainWithSoftLimiter(&gain, &expected);
  EXPECT_EQ(0, apm_->ProcessStreamWithGain(&frame, 0.5f));
  EXPECT_LT(frame.data_[0], 5500);
  EXPECT_TRUE(std::equal(expected.data_, expected.data_ + 160, frame.data_));
}

// The conference mixer's limiter, set up as the mixer does.
std::unique_ptr<AudioProcessingImpl> MixerModule() {
  std::unique_ptr<AudioProcessingImpl> apm(AudioProcessingImpl::Create(nullptr, 0));
  apm->set_agc_manager_enabled(false);
  GainControl* gc = apm->gain_control();
  EXPECT_EQ(0, gc->set_mode(GainControl::kFixedDigital));
  EXPECT_EQ(0, gc->set_target_level_dbfs(7));
  EXPECT_EQ(0, gc->set_compression_gain_db(0));
  EXPECT_EQ(0, gc->enable_limiter(true));
  EXPECT_EQ(0, gc->Enable(true));
  return apm;
}

// Runs stereo frames (left, right) through the mixer's module as the mixer
// calls it; returns the output interleaved.
std::vector<int16_t> RunMixer(AudioProcessingImpl* apm, int rate, const std::vector<int16_t>& left,
                              const std::vector<int16_t>& right) {
  const int n = rate / 100;
  const int frames = static_cast<int>(left.size()) / n;
  std::vector<int16_t> out;
  for (int f = 0; f < frames; ++f) {
    AudioFrame frame;
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
    EXPECT_EQ(0, apm->set_num_channels(2, 2));
    frame.sample_rate_hz_ = rate;
    frame.samples_per_channel_ = n;
    frame.num_channels_ = 2;
    for (int i = 0; i < n; ++i) {
      frame.data_[2 * i] = left[f * n + i];
      frame.data_[2 * i + 1] = right[f * n + i];
    }
    EXPECT_EQ(0, apm->ProcessStream(&frame)) << f;
    EXPECT_EQ(0, apm->gain_control()->compression_gain_db());
    out.insert(out.end(), frame.data_, frame.data_ + 2 * n);
  }
  return out;
}

void RunMixRoad(int rate) {
  SCOPED_TRACE(rate);
  const int n = rate / 100;
  {
    std::unique_ptr<AudioProcessingImpl> apm = MixerModule();
    const std::vector<int16_t> left = tavro::me_test::Vowel(130, rate, n * 1000, 1.0);
    const std::vector<int16_t> right = tavro::me_test::Vowel(210, rate, n * 1000, 1.0);
    const std::vector<int16_t> out = RunMixer(apm.get(), rate, left, right);
    int peak = 0;
    for (size_t i = 2 * n * 100; i < out.size(); ++i)
      peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    EXPECT_LE(20 * std::log10(peak / 32768.0), -5.0);
  }
  {
    std::unique_ptr<AudioProcessingImpl> apm = MixerModule();
    const std::vector<int16_t> tone = tavro::me_test::ToS16(
        tavro::me_test::Tone(1000, rate, n * 300, std::pow(10.0, -30.0 / 20.0)));
    const std::vector<int16_t> out = RunMixer(apm.get(), rate, tone, tone);
    const std::vector<int16_t> in_tail(tone.begin() + n * 100, tone.end());
    const std::vector<int16_t> left_out = tavro::me_test::Channel(out, 2, 0);
    const std::vector<int16_t> out_tail(left_out.begin() + n * 100, left_out.end());
    EXPECT_NEAR(0.0,
                20 * std::log10(tavro::me_test::RmsS16(out_tail) / tavro::me_test::RmsS16(in_tail)),
                1.5);
  }
}

TEST(AudioProcessingMixRoadTest, LoudStereoTalkersAreLimitedAndQuietTonesPass) {
  RunMixRoad(48000);
  RunMixRoad(32000);
}

TEST(AudioProcessingMixRoadTest, WithTheManagerTheGainMovesInWholeDbWithinRange) {
  std::unique_ptr<AudioProcessingImpl> apm(AudioProcessingImpl::Create(nullptr, 0));
  GainControl* gc = apm->gain_control();
  ASSERT_EQ(0, gc->Enable(true));
  EXPECT_EQ(GainControl::kFixedDigital, apm->gain_control_component()->mode());
  const std::vector<int16_t> speech = tavro::me_test::Vowel(140, 16000, 160 * 600, 0.05);
  for (int f = 0; f < 600; ++f) {
    AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.samples_per_channel_ = 160;
    frame.num_channels_ = 1;
    frame.energy_ = 0xffffffff;
    std::copy(speech.begin() + f * 160, speech.begin() + (f + 1) * 160, frame.data_);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    const int g = gc->compression_gain_db();
    EXPECT_GE(g, 2);
    EXPECT_LE(g, 12);
  }
}

}  // namespace
}  // namespace TavroRTC
