#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio_processing_impl.h"
#include "ed/howling/howling_component.h"
#include "tests/module_frames.h"

namespace TavroRTC {
namespace {

constexpr int kPiece = 80;

// A low-band signal, piece by piece, through one howling component.
class Howling {
 public:
  explicit Howling(int rate = 16000) : rate_(rate) { EXPECT_EQ(0, component_.Enable(true)); }

  // Returns the gain seen after each analysis frame of the piece.
  void Piece(std::vector<int16_t>* low, float voice, std::vector<int16_t>* high = nullptr,
             std::vector<int16_t>* extra = nullptr) {
    const int before = state()->frames;
    const float gain = state()->gain;
    component_.Process(low->data(), high ? high->data() : nullptr, extra ? extra->data() : nullptr,
                       rate_, kPiece, voice);
    steps_.push_back({before, state()->frames - before, gain, state()->gain});
  }
  const HowlingCoreState* state() const { return component_.state(); }
  HowlingComponent& component() { return component_; }

  struct Step {
    int first_frame;
    int frames;
    float gain_before, gain_after;
  };
  std::vector<Step> steps_;

 private:
  int rate_;
  HowlingComponent component_;
};

std::vector<int16_t> Tone(double hz, double dbfs, int start, int n = kPiece, int rate = 16000) {
  std::vector<int16_t> v(n);
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * (start + i) / rate));
  return v;
}

// Runs the tone until detection; returns the analysis frame it took.
int DetectTone(Howling* h, float voice = 0.f) {
  for (int p = 0; p < 200; ++p) {
    auto piece = Tone(5000, -12, p * kPiece);
    h->Piece(&piece, voice);
    if (h->state()->detected) return h->state()->frames;
  }
  return -1;
}

TEST(HowlingTest, ASustainedToneIsDetectedAndAttenuatedToTheFloor) {
  Howling h;
  const int frame = DetectTone(&h);
  ASSERT_GT(frame, 0);
  EXPECT_LE(frame, 40);
  EXPECT_TRUE(h.state()->active);
  // While only the persistence test holds, each analysis frame takes 0.92.
  for (int p = 0; p < 80; ++p) {
    auto piece = Tone(5000, -12, (1000 + p) * kPiece);
    h.Piece(&piece, 0.f);
  }
  bool reached_floor = false;
  for (const auto& s : h.steps_) {
    if (s.gain_before >= 1.f || s.frames == 0) continue;
    const float expected = std::max(0.01f, static_cast<float>(s.gain_before * std::pow(0.92f, s.frames)));
    ASSERT_NEAR(expected, s.gain_after, 1e-4f);
    reached_floor |= s.gain_after == 0.01f;
  }
  EXPECT_TRUE(reached_floor);
  // The attenuated piece: the tone at 1 % of its level.
  auto piece = Tone(5000, -12, 5000 * kPiece);
  const auto input = piece;
  h.Piece(&piece, 0.f);
  for (int i = 0; i < kPiece; ++i) EXPECT_EQ(static_cast<int16_t>(input[i] * 0.01f), piece[i]);
}

TEST(HowlingTest, VoiceCutsAreCountedOnceAndVoiceAbove95HoldsTheGain) {
  Howling cut;
  ASSERT_GT(DetectTone(&cut, 0.93f), 0);
  for (int p = 0; p < 20; ++p) {
    auto piece = Tone(5000, -12, p * kPiece);
    cut.Piece(&piece, 0.93f);
  }
  const int state = cut.component().TakeState();
  EXPECT_GT(state, 1024);
  EXPECT_EQ(1024, cut.component().TakeState());

  Howling held;
  ASSERT_GT(DetectTone(&held, 0.96f), 0);
  for (int p = 0; p < 100; ++p) {
    auto piece = Tone(5000, -12, p * kPiece);
    const auto input = piece;
    held.Piece(&piece, 0.96f);
    ASSERT_EQ(input, piece);
  }
  EXPECT_FLOAT_EQ(1.f, held.state()->gain);
  EXPECT_TRUE(held.state()->active);
}

TEST(HowlingTest, AfterTheToneTheGainRecoversAndSuppressionEnds1250FramesLater) {
  Howling h;
  ASSERT_GT(DetectTone(&h), 0);
  std::vector<int16_t> silence(kPiece, 0);
  int last_detected = -1, ended = -1;
  h.steps_.clear();
  for (int p = 0; p < 3000 && ended < 0; ++p) {
    auto piece = silence;
    h.Piece(&piece, 0.f);
    if (h.state()->detected) last_detected = h.state()->frames;
    if (!h.state()->active) ended = h.state()->frames;
  }
  ASSERT_GT(last_detected, 0);
  ASSERT_GT(ended, 0);
  // The pieces end between frames, so the end is seen within one piece.
  EXPECT_GE(ended - last_detected, 1250);
  EXPECT_LE(ended - last_detected, 1251);
  for (const auto& s : h.steps_) {
    if (s.frames == 0 || s.gain_before >= 1.f || s.first_frame < last_detected) continue;
    ASSERT_NEAR(std::min(1.f, static_cast<float>(s.gain_before * std::pow(1.002f, s.frames))), s.gain_after, 1e-5f);
  }
  // From the floor, 1250 frames of 1.002 bring back about a tenth; full
  // gain takes about 2300 frames.
  EXPECT_NEAR(0.01 * std::pow(1.002, 1250), h.state()->gain, 0.01);
  for (int p = 0; p < 1500; ++p) {
    auto piece = silence;
    h.Piece(&piece, 0.f);
  }
  EXPECT_FLOAT_EQ(1.f, h.state()->gain);
}

TEST(HowlingTest, AGlidingHarmonicVoiceIsNeverDetected) {
  Howling h;
  double phase[40] = {};
  for (int p = 0; p < 2000; ++p) {
    std::vector<int16_t> piece(kPiece);
    for (int i = 0; i < kPiece; ++i) {
      const int n = p * kPiece + i;
      // 120 -> 260 Hz glides, twice a second, with syllable bursts.
      const double f0 = 120.0 + 140.0 * std::fmod(n / 8000.0, 1.0);
      double v = 0;
      for (int k = 1; k <= 38; ++k) {
        phase[k] += 2 * M_PI * f0 * k / 16000.0;
        if (f0 * k < 7900) v += std::sin(phase[k]) / std::sqrt(static_cast<double>(k));
      }
      const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * n / 16000.0);
      piece[i] = static_cast<int16_t>(2500.0 * envelope * v);
    }
    h.Piece(&piece, 0.f);
    ASSERT_FALSE(h.state()->detected) << "frame " << h.state()->frames;
  }
}

TEST(HowlingTest, UpperBandsAt32And48Kilohertz) {
  for (int rate : {32000, 48000}) {
    Howling h(rate);
    bool suppressed = false;
    for (int p = 0; p < 300; ++p) {
      auto low = Tone(5000, -12, p * kPiece);
      std::vector<int16_t> high(kPiece, 1234), extra(kPiece, 4321);
      const bool active = h.state()->active;
      h.Piece(&low, 0.f, &high, &extra);
      if (h.state()->active && active) {
        suppressed = true;
        EXPECT_EQ(std::vector<int16_t>(kPiece, rate == 32000 ? 0 : 1234), high) << rate;
      }
      ASSERT_EQ(std::vector<int16_t>(kPiece, 4321), extra) << rate;
    }
    EXPECT_TRUE(suppressed) << rate;
  }
}

TEST(HowlingTest, RatioTestsFindAnIsolatedPeak) {
  std::vector<float> m(65, 100.f);
  m[40] = 100000.f;
  EXPECT_TRUE(HowlingCore::PNPR(m.data(), 40, 1.4125f));
  EXPECT_TRUE(HowlingCore::PHPR(m.data(), 40, 5.6234f));
  m[20] = 90000.f;  // a strong half-frequency partial: a harmonic sound
  EXPECT_FALSE(HowlingCore::PHPR(m.data(), 40, 5.6234f));
  m[42] = 90000.f;  // a broad peak
  EXPECT_FALSE(HowlingCore::PNPR(m.data(), 40, 1.4125f));
}

TEST(HowlingModuleTest, HowlingControlThroughTheModule) {
  auto apm = apm_test::MakeModule(16000);
  EXPECT_EQ(0, apm->ExceptionDetectionState());
  ASSERT_EQ(0, apm->SetHowlingControl(true));
  AudioFrame frame;
  auto run = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      const auto tone = Tone(5000, -12, f * 160, 160);
      apm_test::LoadFrame(&frame, 16000, tone.data());
      ASSERT_EQ(0, apm->ProcessStream(&frame));
    }
  };
  // The container is off: the component sees nothing.
  run(100);
  EXPECT_EQ(0, apm->exception_detection()->howling()->state()->frames);
  ASSERT_EQ(0, apm->EnableExceptionDetection(true));
  run(100);
  EXPECT_EQ(1024, apm->ExceptionDetectionState());
  EXPECT_LT(std::abs(frame.data_[40]), 400);
  ASSERT_EQ(0, apm->SetHowlingControl(false));
  EXPECT_EQ(0, apm->ExceptionDetectionState());
}

}  // namespace
}  // namespace TavroRTC
