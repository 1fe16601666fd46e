#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio_processing_impl.h"
#include "bss/bss_core.h"
#include "tests/module_frames.h"

namespace {

constexpr int kHop = 160;
constexpr double kSoundSpeed = 343.0;

struct CoreDeleter {
  void operator()(BssCore* c) const { BssCore_Free(c); }
};
using CorePtr = std::unique_ptr<BssCore, CoreDeleter>;

CorePtr MakeCore(int module_rate = 16000) {
  BssCore* c = nullptr;
  EXPECT_EQ(0, BssCore_Create(&c));
  EXPECT_EQ(0, BssCore_Init(c, module_rate));
  return CorePtr(c);
}

// Two microphone signals of one source: microphone 2 hears it `lead`
// samples earlier (a fractional lead through a windowed sinc).
struct Scene {
  std::vector<int16_t> mic1, mic2;
};

double LeadFor(double degrees, double spacing_m = 0.13) {
  return 16000.0 * spacing_m * std::cos(degrees * M_PI / 180.0) / kSoundSpeed;
}

std::vector<double> Noise(int samples, double amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<double> s(samples);
  for (double& v : s) v = d(gen);
  return s;
}

std::vector<double> Harmonics(int samples, double amplitude) {
  std::vector<double> s(samples);
  for (int i = 0; i < samples; ++i) {
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 180.0 * h * i / 16000.0) / h;
    // A syllable rhythm, so the signal is speech-like rather than steady.
    s[i] = amplitude * 0.4 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * i / 16000.0));
  }
  return s;
}

double At(const std::vector<double>& s, double t) {
  const int half = 32;
  const int base = static_cast<int>(std::floor(t));
  double out = 0;
  for (int j = base - half + 1; j <= base + half; ++j) {
    if (j < 0 || j >= static_cast<int>(s.size())) continue;
    const double x = t - j;
    const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    const double window = 0.5 + 0.5 * std::cos(M_PI * x / half);
    out += s[j] * sinc * window;
  }
  return out;
}

Scene FromDirection(const std::vector<double>& source, double degrees) {
  const double lead = LeadFor(degrees);
  Scene scene;
  for (size_t i = 0; i < source.size(); ++i) {
    scene.mic1.push_back(static_cast<int16_t>(source[i]));
    scene.mic2.push_back(static_cast<int16_t>(At(source, i + lead)));
  }
  return scene;
}

std::vector<int16_t> Separate(BssCore* core, const Scene& scene) {
  std::vector<int16_t> out(scene.mic1.size());
  for (size_t s = 0; s + kHop <= scene.mic1.size(); s += kHop) {
    EXPECT_EQ(0, BssCore_Process(core, &scene.mic1[s], nullptr, &scene.mic2[s], nullptr, &out[s],
                                 nullptr));
  }
  return out;
}

double Rms(const int16_t* v, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(v[i]) * v[i];
  return std::sqrt(e / n);
}

double Db(double a, double b) { return 20 * std::log10(a / b); }

TEST(BssCoreTest, SettingsAreCheckedAndAnUnreadyCoreWritesNothing) {
  CorePtr core = MakeCore();
  struct Angle {
    float degrees;
    int result;
  } angles[] = {{181.f, -1}, {-1.f, -1}, {NAN, -1}, {0.f, 0}, {180.f, 0}, {60.f, 0}};
  for (const Angle& a : angles) EXPECT_EQ(a.result, BssCore_SetTargetAngle(core.get(), a.degrees)) << a.degrees;
  struct Spacing {
    float cm;
    int result;
  } spacings[] = {{3.f, -1}, {2.f, -1}, {30.5f, -1}, {3.5f, 0}, {30.f, 0}, {13.f, 0}};
  for (const Spacing& s : spacings) EXPECT_EQ(s.result, BssCore_SetMicSpacing(core.get(), s.cm)) << s.cm;
  EXPECT_EQ(0, BssCore_SetDoaTracking(core.get(), 1));

  std::vector<int16_t> in(kHop, 1000), out(kHop, 7), high(kHop, 7);
  BssCore* raw = nullptr;
  ASSERT_EQ(0, BssCore_Create(&raw));
  CorePtr unready(raw);
  EXPECT_EQ(-1, BssCore_Process(unready.get(), in.data(), nullptr, in.data(), nullptr, out.data(), nullptr));
  EXPECT_EQ(-1, BssCore_Init(nullptr, 16000));

  // A 32 kHz module needs the first channel's high band.
  CorePtr wide = MakeCore(32000);
  EXPECT_EQ(-1, BssCore_Process(wide.get(), in.data(), nullptr, in.data(), nullptr, out.data(), high.data()));
  EXPECT_EQ(std::vector<int16_t>(kHop, 7), out);
  EXPECT_EQ(0, BssCore_Process(wide.get(), in.data(), in.data(), in.data(), nullptr, out.data(), high.data()));
}

TEST(BssCoreTest, DefaultsLookBroadsideAndTheOutputIsSixTimesTheInputLateBy96) {
  CorePtr core = MakeCore();
  EXPECT_EQ(9, BssCore_CorrelationHalfLength(core.get()));
  EXPECT_EQ(36, BssCore_PeakIndex(core.get()));
  EXPECT_FLOAT_EQ(90.f, BssCore_TargetAngle(core.get()));
  EXPECT_FLOAT_EQ(1.f, BssCore_Gain(core.get()));

  // Identical channels: a broadside source passes, scaled by 6, 96 samples late.
  const auto source = Harmonics(16000, 2000);
  Scene scene = FromDirection(source, 90.0);
  ASSERT_EQ(scene.mic1, scene.mic2);
  const auto out = Separate(core.get(), scene);
  EXPECT_EQ(36, BssCore_PeakIndex(core.get()));
  double worst = 0;
  for (int i = 8000; i < 15000; ++i) worst = std::max(worst, std::fabs(out[i] - 6.0 * scene.mic1[i - 96]));
  EXPECT_LT(worst, 6.0 * 2000 * 0.02);
}

TEST(BssCoreTest, SilenceDrainsTheOverlapThenGivesZeros) {
  CorePtr core = MakeCore();
  const auto source = Harmonics(3200, 2000);
  Scene scene = FromDirection(source, 90.0);
  Separate(core.get(), scene);
  std::vector<int16_t> zeros(kHop, 0), out(kHop, 0);
  ASSERT_EQ(0, BssCore_Process(core.get(), zeros.data(), nullptr, zeros.data(), nullptr, out.data(), nullptr));
  EXPECT_GT(Rms(out.data(), 96), 100.0);  // the tail of the last sound
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(0, BssCore_Process(core.get(), zeros.data(), nullptr, zeros.data(), nullptr, out.data(), nullptr));
  }
  EXPECT_EQ(std::vector<int16_t>(kHop, 0), out);
}

TEST(BssCoreTest, LocatesASourceAt60DegreesAndTrackingMakesItTheTarget) {
  const auto source = Noise(16000 * 2, 3000, 7);
  const Scene scene = FromDirection(source, 60.0);
  CorePtr fixed = MakeCore();
  Separate(fixed.get(), scene);
  // Without tracking a source 30 degrees off the target never moves it.
  EXPECT_FLOAT_EQ(90.f, BssCore_TargetAngle(fixed.get()));
  const int half = BssCore_CorrelationHalfLength(fixed.get());
  const double lag = BssCore_PeakIndex(fixed.get()) - 4 * half;
  const double degrees = std::acos(kSoundSpeed * lag / (16000 * 0.13 * 4)) * 180 / M_PI;
  EXPECT_NEAR(60.0, degrees, 5.0);

  CorePtr tracking = MakeCore();
  ASSERT_EQ(0, BssCore_SetDoaTracking(tracking.get(), 1));
  Separate(tracking.get(), scene);
  EXPECT_NEAR(60.f, BssCore_TargetAngle(tracking.get()), 5.f);
  EXPECT_NEAR(60.f, BssCore_TrackedAngle(tracking.get()), 5.f);
}

TEST(BssCoreTest, AnInterfererOffTheTargetFadesWhileABroadsideTalkerPasses) {
  CorePtr core = MakeCore();
  const int second = 16000;
  const Scene interferer = FromDirection(Noise(5 * second, 2000, 11), 30.0);
  const auto out = Separate(core.get(), interferer);
  const double start = Rms(&out[1600], second / 2);
  const double end = Rms(&out[4 * second], second);
  EXPECT_LE(Db(end, start), -6.0);

  const Scene talker = FromDirection(Harmonics(3 * second, 2000), 90.0);
  const auto passed = Separate(core.get(), talker);
  const double in = Rms(&talker.mic1[second], 2 * second - 96);
  const double level = Rms(&passed[second + 96], 2 * second - 96);
  EXPECT_NEAR(0.0, Db(level, 6.0 * in), 3.0);
}

TEST(BssCoreTest, AtThirtyTwoKilohertzTheHighBandIsDelayedAndFollowsTheGain) {
  CorePtr core = MakeCore(32000);
  std::vector<int16_t> low(kHop, 0), high(kHop), out_low(kHop), out_high(kHop);
  std::vector<int16_t> highs;
  std::vector<int16_t> outs;
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < kHop; ++i) high[i] = static_cast<int16_t>(f * kHop + i);
    ASSERT_EQ(0, BssCore_Process(core.get(), low.data(), high.data(), low.data(), nullptr,
                                 out_low.data(), out_high.data()));
    highs.insert(highs.end(), high.begin(), high.end());
    outs.insert(outs.end(), out_high.begin(), out_high.end());
  }
  // Silent low bands: no gain, only the 96-sample delay.
  for (size_t i = 96; i < outs.size(); ++i) ASSERT_EQ(highs[i - 96], outs[i]) << i;
}

// The module's separation component.
using TavroRTC::apm_test::LoadFrame;
using TavroRTC::apm_test::MakeModule;

TEST(BssComponentTest, SettingsWhileOffAndOn) {
  auto apm = MakeModule(16000);
  TavroRTC::Bss* bss = apm->bss();
  EXPECT_EQ(0, bss->set_target_angle(500.f));  // off: nothing to ask
  EXPECT_EQ(TavroRTC::kBadParameterError, bss->set_mode(-1));
  EXPECT_EQ(0, bss->set_mode(3));
  EXPECT_EQ(3, bss->mode());
  ASSERT_EQ(0, apm->set_num_channels(2, 2));
  ASSERT_EQ(0, bss->Enable(true));
  EXPECT_TRUE(bss->is_enabled());
  EXPECT_EQ(-1, bss->set_target_angle(181.f));
  EXPECT_EQ(0, bss->set_target_angle(45.f));
  EXPECT_EQ(-1, bss->set_mic_spacing(3.f));
  EXPECT_EQ(0, bss->set_mic_spacing(30.f));
  EXPECT_EQ(0, bss->set_doa_tracking(true));
  EXPECT_FALSE(bss->target_lost());
}

TEST(BssComponentTest, OneChannelPassesAndTwoChannelsCarryTheTargetInBoth) {
  const auto source = Harmonics(16000, 2000);
  std::vector<int16_t> mono(source.begin(), source.end());
  for (int channels : {1, 2}) {
    auto apm = MakeModule(16000);
    ASSERT_EQ(0, apm->set_num_channels(channels, channels));
    ASSERT_EQ(0, apm->bss()->Enable(true));
    TavroRTC::AudioFrame frame;
    std::vector<int16_t> left;
    for (size_t s = 0; s + kHop <= mono.size(); s += kHop) {
      LoadFrame(&frame, 16000, &mono[s], channels);
      ASSERT_EQ(0, apm->ProcessStream(&frame));
      for (int i = 0; i < kHop; ++i) {
        if (channels == 1) {
          ASSERT_EQ(mono[s + i], frame.data_[i]) << s + i;
        } else {
          ASSERT_EQ(frame.data_[2 * i], frame.data_[2 * i + 1]) << s + i;
          left.push_back(frame.data_[2 * i]);
        }
      }
    }
    if (channels == 2) {
      // Both channels carry the separated target: the capture, six times louder.
      EXPECT_NEAR(0.0, Db(Rms(&left[8000], 7000), 6.0 * Rms(&mono[8000 - 96], 7000)), 0.5);
    }
  }
}

}  // namespace
