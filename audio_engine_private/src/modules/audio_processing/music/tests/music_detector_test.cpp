#include "music/music_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_buffer.h"
#include "audio_processing_impl.h"

namespace TavroRTC {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Three stable sines (a major chord) at about -20 dBFS.
std::vector<int16_t> Chord(int seconds) {
  std::vector<int16_t> v(16000 * seconds);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = i / 16000.0;
    v[i] = static_cast<int16_t>(1500 * (std::sin(2 * kPi * 261.6 * t) + std::sin(2 * kPi * 329.6 * t) +
                                        std::sin(2 * kPi * 392.0 * t)));
  }
  return v;
}

// Harmonic bursts whose pitch glides 120 -> 220 Hz over 300 ms, then 200 ms
// of quiet, like voiced speech.
std::vector<int16_t> GlidingBursts(int seconds) {
  std::vector<int16_t> v(16000 * seconds, 0);
  double phase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const int in_cycle = i % 8000;
    if (in_cycle >= 4800) continue;
    const double f0 = 120.0 + 100.0 * in_cycle / 4800.0;
    phase += 2 * kPi * f0 / 16000.0;
    double s = 0;
    for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
    v[i] = static_cast<int16_t>(2500 * s);
  }
  return v;
}

TEST(MusicDetectorTest, RatesAndCallsBeforeInit) {
  MusicDetector* d = nullptr;
  EXPECT_EQ(-1, MusicDetector_Create(nullptr));
  ASSERT_EQ(0, MusicDetector_Create(&d));
  std::vector<int16_t> pcm(320, 100);
  float music = 7.f, activity = 7.f;
  EXPECT_EQ(-1, MusicDetector_Process(d, pcm.data(), 320, &music, &activity));
  EXPECT_EQ(7.f, music);
  EXPECT_EQ(7.f, activity);
  for (int rate : {8000, 44100, 96000}) EXPECT_EQ(-1, MusicDetector_Init(d, rate));
  EXPECT_EQ(-1, MusicDetector_Init(nullptr, 16000));
  EXPECT_EQ(0, MusicDetector_Free(d));
  EXPECT_EQ(-1, MusicDetector_Free(nullptr));
}

TEST(MusicDetectorTest, SameRateReinitKeepsHistoryAnotherRateResets) {
  MusicDetector* d = nullptr;
  ASSERT_EQ(0, MusicDetector_Create(&d));
  ASSERT_EQ(0, MusicDetector_Init(d, 16000));
  const auto chord = Chord(2);
  float music = 0, activity = 0;
  for (size_t s = 0; s + 320 <= chord.size(); s += 320)
    ASSERT_EQ(0, MusicDetector_Process(d, &chord[s], 320, &music, &activity));
  EXPECT_GT(music, 0.9f);
  EXPECT_GT(activity, 0.9f);
  ASSERT_EQ(0, MusicDetector_Init(d, 16000));
  float m2 = 0, a2 = 0;
  ASSERT_EQ(0, MusicDetector_Process(d, chord.data(), 320, &m2, &a2));
  EXPECT_GT(m2, 0.8f);
  ASSERT_EQ(0, MusicDetector_Init(d, 32000));
  std::vector<int16_t> quiet(640, 0);
  ASSERT_EQ(0, MusicDetector_Process(d, quiet.data(), 640, &m2, &a2));
  EXPECT_LT(m2, 0.1f);
  MusicDetector_Free(d);
}

// The component's smoothed probability, fed one 10 ms low band at a time.
float Smoothed(const std::vector<int16_t>& in, int* calls) {
  std::unique_ptr<AudioProcessingImpl> apm(AudioProcessingImpl::Create(nullptr, 0));
  EXPECT_EQ(0, apm->set_sample_rate_hz(16000));
  EXPECT_EQ(0, apm->music_detection()->Enable(true));
  AudioBuffer buffer(1, 160);
  AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 1;
  for (size_t s = 0; s + 160 <= in.size(); s += 160) {
    std::memcpy(frame.data_, &in[s], 160 * sizeof(int16_t));
    buffer.DeinterleaveFrom(&frame);
    EXPECT_EQ(0, apm->music_detection_impl()->ProcessCaptureAudio(&buffer, 16000));
  }
  *calls = apm->music_detection_impl()->analysis_calls();
  return apm->music_detection()->music_probability();
}

TEST(MusicDetectorTest, ChordsReadAsMusicGlidingSpeechDoesNot) {
  int calls = 0;
  EXPECT_GT(Smoothed(Chord(2), &calls), 0.5f);
  EXPECT_EQ(100, calls);  // every second 10 ms frame
  EXPECT_LT(Smoothed(GlidingBursts(4), &calls), 0.5f);
}

}  // namespace
}  // namespace TavroRTC
