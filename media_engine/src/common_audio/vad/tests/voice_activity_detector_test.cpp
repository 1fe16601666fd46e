#include "common_audio/vad/include/voice_activity_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common_audio/vad/tests/voiced_signal.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

TEST(VadCircularBufferTest, MeanGetSetAcrossTheWrap) {
  EXPECT_EQ(nullptr, VadCircularBuffer::Create(0));
  EXPECT_EQ(nullptr, VadCircularBuffer::Create(-3));
  auto buffer = VadCircularBuffer::Create(3);
  ASSERT_NE(nullptr, buffer);
  double v = -1;
  EXPECT_EQ(0.0, buffer->Mean());
  EXPECT_EQ(-1, buffer->Get(0, &v));
  buffer->Insert(1.0);
  buffer->Insert(2.0);
  EXPECT_DOUBLE_EQ(1.5, buffer->Mean());
  ASSERT_EQ(0, buffer->Get(0, &v));
  EXPECT_EQ(2.0, v);
  ASSERT_EQ(0, buffer->Get(1, &v));
  EXPECT_EQ(1.0, v);
  EXPECT_EQ(-1, buffer->Get(2, &v));
  buffer->Insert(3.0);
  buffer->Insert(4.0);  // overwrites 1.0
  EXPECT_TRUE(buffer->is_full());
  EXPECT_DOUBLE_EQ(3.0, buffer->Mean());
  ASSERT_EQ(0, buffer->Get(2, &v));
  EXPECT_EQ(2.0, v);
  EXPECT_EQ(-1, buffer->Get(3, &v));
  EXPECT_EQ(-1, buffer->Get(-1, &v));
  ASSERT_EQ(0, buffer->Set(1, 6.0));  // the 3.0
  EXPECT_DOUBLE_EQ(4.0, buffer->Mean());
  EXPECT_EQ(-1, buffer->Set(3, 1.0));
}

// Newest value last in `values`; returns the buffer contents newest first.
std::vector<double> AfterRemoveTransient(const std::vector<double>& values) {
  auto buffer = VadCircularBuffer::Create(20);
  for (double v : values) buffer->Insert(v);
  EXPECT_EQ(0, buffer->RemoveTransient(7, 0.2));
  std::vector<double> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(0, buffer->Get(i, &out[i]));
  return out;
}

TEST(VadCircularBufferTest, RemoveTransientZeroesShortRunsOnly) {
  // A run of seven high values between low ones is removed.
  const std::vector<double> seven = {0.9, 0.1, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.1};
  std::vector<double> got = AfterRemoveTransient(seven);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(0.0, got[i]) << i;
  EXPECT_EQ(0.9, got[9]);
  // A run of eight stays; only the low newest value becomes 0.
  const std::vector<double> eight = {0.1, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.1};
  got = AfterRemoveTransient(eight);
  EXPECT_EQ(0.0, got[0]);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(0.8, got[i]) << i;
  EXPECT_EQ(0.1, got[9]);
  // A high newest value changes nothing.
  const std::vector<double> high_newest = {0.1, 0.8, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.8};
  EXPECT_EQ(std::vector<double>(high_newest.rbegin(), high_newest.rend()),
            AfterRemoveTransient(high_newest));
  // Too few values held: nothing.
  const std::vector<double> few = {0.1, 0.8, 0.1};
  EXPECT_EQ(std::vector<double>(few.rbegin(), few.rend()), AfterRemoveTransient(few));
}

TEST(PoleZeroFilterTest, RefusalsNormalisationAndBlockIndependence) {
  const float num[3] = {2.0f, 1.0f, 0.5f};
  const float den[3] = {2.0f, -0.5f, 0.25f};
  const float zero_den[2] = {0.0f, 1.0f};
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 25, den, 2));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 2, den, 25));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(nullptr, 2, den, 2));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 1, zero_den, 1));
  auto whole = PoleZeroFilter::Create(num, 2, den, 2);
  auto pieces = PoleZeroFilter::Create(num, 2, den, 2);
  ASSERT_NE(nullptr, whole);
  EXPECT_EQ(-1, whole->Filter(nullptr, 1, nullptr));

  std::vector<int16_t> in(50);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 37) % 200 - 100);
  std::vector<float> expected(in.size());
  for (size_t n = 0; n < in.size(); ++n) {
    float y = 1.0f * in[n];
    if (n >= 1) y += 0.5f * in[n - 1] + 0.25f * expected[n - 1];
    if (n >= 2) y += 0.25f * in[n - 2] - 0.125f * expected[n - 2];
    expected[n] = y;
  }
  std::vector<float> a(in.size()), b(in.size());
  ASSERT_EQ(0, whole->Filter(in.data(), in.size(), a.data()));
  size_t pos = 0;
  for (size_t len : {1u, 1u, 2u, 7u, 39u}) {
    ASSERT_EQ(0, pieces->Filter(&in[pos], len, &b[pos]));
    pos += len;
  }
  for (size_t n = 0; n < in.size(); ++n) {
    EXPECT_NEAR(expected[n], a[n], 1e-3) << n;
    EXPECT_FLOAT_EQ(a[n], b[n]) << n;
  }
}

TEST(StandaloneVadTest, BuffersUpToThreeChunks) {
  auto vad = StandaloneVad::Create();
  ASSERT_NE(nullptr, vad);
  std::vector<int16_t> chunk(160, 0);
  double p[3] = {-1, -1, -1};
  EXPECT_EQ(-1, vad->GetActivity(p, 3));
  EXPECT_EQ(-1, vad->AddAudio(chunk.data(), 159));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, vad->AddAudio(chunk.data(), 160));
  EXPECT_EQ(-1, vad->GetActivity(p, 2));
  EXPECT_EQ(0, vad->GetActivity(p, 3));
  for (double v : p) EXPECT_EQ(0.01, v);
  EXPECT_EQ(-1, vad->GetActivity(p, 3));
  // A fourth chunk replaces the three held ones.
  const std::vector<int16_t> voiced = vad_test::VoicedBursts(16000, 0.5, 150.0, -10.0, 0.0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, vad->AddAudio(chunk.data(), 160));
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(0, vad->AddAudio(&voiced[160 * round], 160));
    EXPECT_GE(vad->GetActivity(p, 1), 0);
  }
  EXPECT_EQ(0.5, p[0]);
}

AudioFeatures VoicedFeatures(double spectral_peak, double log_gain) {
  AudioFeatures f = {};
  f.num_frames = 3;
  for (int i = 0; i < 3; ++i) {
    f.log_pitch_gain[i] = log_gain;
    f.spectral_peak[i] = spectral_peak;
    f.pitch_lag_hz[i] = 150.0;
  }
  return f;
}

TEST(PitchVoicingDetectorTest, SpectralPeakOutsideSpeechForcesLowerClamp) {
  for (double peak : {150.0, 2500.0}) {
    PitchVoicingDetector detector;
    double p[3] = {0.5, 0.5, 0.5};
    ASSERT_EQ(0, detector.VoicingProbability(VoicedFeatures(peak, -0.5), p));
    for (double v : p) EXPECT_NEAR(0.01, v, 1e-12) << peak;
  }
  PitchVoicingDetector detector;
  double p[3] = {0.5, 0.5, 0.5};
  ASSERT_EQ(0, detector.VoicingProbability(VoicedFeatures(500.0, -0.5), p));
  for (double v : p) EXPECT_NEAR(0.99, v, 1e-12);
  EXPECT_GT(detector.prior(), 0.3);
}

class VoiceActivityDetectorTest : public ::testing::Test {
 protected:
  // Feeds 10 ms chunks; returns the last probability after each chunk.
  std::vector<float> Feed(VoiceActivityDetector* vad, const std::vector<int16_t>& signal,
                          int rate, double activity = 0.0) {
    const size_t chunk = rate / 100;
    std::vector<float> last;
    for (size_t pos = 0; pos + chunk <= signal.size(); pos += chunk) {
      vad->ProcessChunk(&signal[pos], chunk, rate, activity);
      last.push_back(vad->last_voice_probability());
    }
    return last;
  }
};

TEST_F(VoiceActivityDetectorTest, ProbabilitiesComeThreeAtATime) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> voiced = vad_test::VoicedBursts(16000, 0.1);
  for (int chunk = 1; chunk <= 6; ++chunk) {
    vad.ProcessChunk(&voiced[160 * (chunk - 1)], 160, 16000, 0.0);
    const size_t expected = chunk % 3 == 0 ? 3 : 0;
    EXPECT_EQ(expected, vad.chunkwise_voice_probabilities().size()) << chunk;
    EXPECT_EQ(expected, vad.chunkwise_rms().size()) << chunk;
  }
  for (double rms : vad.chunkwise_rms()) EXPECT_GT(rms, 200.0);
}

TEST_F(VoiceActivityDetectorTest, QuietSubframeMarksTheBlockSilent) {
  VoiceActivityDetector vad;
  std::vector<int16_t> signal = vad_test::VoicedBursts(16000, 0.03, 150.0, -20.0, 0.0);
  // The middle chunk's RMS is about 60: below the threshold of 200.
  for (size_t i = 160; i < 320; ++i) signal[i] = static_cast<int16_t>(signal[i] / 50);
  for (int chunk = 0; chunk < 3; ++chunk) vad.ProcessChunk(&signal[160 * chunk], 160, 16000, 5.0);
  ASSERT_EQ(3u, vad.chunkwise_voice_probabilities().size());
  for (double p : vad.chunkwise_voice_probabilities()) EXPECT_EQ(0.01, p);
  EXPECT_FLOAT_EQ(0.01f, vad.last_voice_probability());
}

TEST_F(VoiceActivityDetectorTest, VoicedSpeechRisesAndNoiseStaysLow) {
  // 48 kHz chunks (480 samples) exceed the 320-sample limit; 32 kHz is the
  // highest rate taken.
  for (int rate : {16000, 32000}) {
    VoiceActivityDetector vad;
    const std::vector<float> last = Feed(&vad, vad_test::VoicedBursts(rate, 1.0), rate);
    EXPECT_GT(last.back(), 0.5f) << rate;
    float peak = 0.0f;
    for (float p : last) peak = std::max(peak, p);
    EXPECT_GT(peak, 0.5f) << rate;

    VoiceActivityDetector noise_vad;
    const std::vector<int16_t> noise = tavro::me_test::ToS16(tavro::me_test::SeededNoise(
        3, rate * 2, std::pow(10.0, -30.0 / 20) * std::sqrt(3.0)));
    // The mode-3 detector rejects noise (0.01), which bounds the combined
    // probability by 0.5, reached only when the pitch probability sits at
    // its upper clamp.
    int at_bound = 0;
    const std::vector<float> noise_last = Feed(&noise_vad, noise, rate);
    for (float p : noise_last) {
      EXPECT_LE(p, 0.5f) << rate;
      if (p >= 0.5f) ++at_bound;
    }
    EXPECT_LT(at_bound * 10, static_cast<int>(noise_last.size())) << rate;
  }
}

TEST_F(VoiceActivityDetectorTest, BrokenPreconditionsGiveNoProbabilitiesAndAnError) {
  tavro::me_test::ScopedTraceCapture capture(kTraceError);
  VoiceActivityDetector vad;
  const std::vector<int16_t> voiced = vad_test::VoicedBursts(16000, 0.05);
  for (int chunk = 0; chunk < 3; ++chunk) vad.ProcessChunk(&voiced[160 * chunk], 160, 16000, 0);
  ASSERT_EQ(3u, vad.chunkwise_voice_probabilities().size());
  const float last = vad.last_voice_probability();
  std::vector<int16_t> big(960, 0);
  struct Row {
    size_t length;
    int rate;
  } rows[] = {{161, 16000}, {441, 44100}, {480, 48000}, {479, 48000},
              {960, 96000}, {220, 22050}, {0, 0}};
  for (const Row& row : rows) {
    vad.ProcessChunk(big.data(), row.length, row.rate, 0);
    EXPECT_TRUE(vad.chunkwise_voice_probabilities().empty()) << row.length;
    EXPECT_EQ(last, vad.last_voice_probability());
  }
  EXPECT_GE(capture.Flush().size(), 7u);
  EXPECT_FALSE(capture.sink().Matching("VoiceActivityDetector").empty());
}

}  // namespace
}  // namespace TavroRTC
