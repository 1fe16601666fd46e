#include "local_cng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_multi_vector.h"
#include "common_audio/signal_processing/include/real_dft.h"
#include "media_engine/audio_generators.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

using tavro::me_test::LcgNoise;

double Rms(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

// Power per DFT bin, averaged over Hann-windowed 256-sample segments.
std::vector<double> PowerSpectrum(const std::vector<int16_t>& x) {
  constexpr size_t kN = 256;
  std::vector<double> power(kN / 2 + 1, 0.0);
  std::vector<size_t> ip(2 + 16, 0);
  std::vector<float> w(kN / 2);
  for (size_t start = 0; start + kN <= x.size(); start += kN) {
    std::vector<float> a(kN);
    for (size_t i = 0; i < kN; ++i) {
      a[i] = static_cast<float>(x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / kN)));
    }
    RealDft(kN, 1, a.data(), ip.data(), w.data());
    power[0] += a[0] * a[0];
    power[kN / 2] += a[1] * a[1];
    for (size_t k = 1; k < kN / 2; ++k) {
      power[k] += a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
    }
  }
  return power;
}

double BandPower(const std::vector<double>& power, int fs, double lo_hz, double hi_hz) {
  double sum = 0;
  const double bin_hz = fs / 256.0;
  for (size_t k = 0; k < power.size(); ++k) {
    if (k * bin_hz >= lo_hz && k * bin_hz < hi_hz) sum += power[k];
  }
  return sum;
}

// A one-pole low-pass over seeded noise.
std::vector<int16_t> LowPassed(const std::vector<int16_t>& x, double pole) {
  std::vector<int16_t> y(x.size());
  double state = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    state = pole * state + (1 - pole) * x[i];
    y[i] = static_cast<int16_t>(std::lround(state * 3));
  }
  return y;
}

void Train(LocalCng* cng, const std::vector<int16_t>& x, int fs, int passive = 1) {
  const size_t frame = fs / 100;
  for (size_t start = 0; start + frame <= x.size(); start += frame) {
    cng->SetPassiveFrames(passive);
    ASSERT_EQ(0, cng->Analyze(&x[start], frame, fs));
  }
}

// One noise period: the first call blends overlap samples into the sync buffer.
std::vector<int16_t> Noise(LocalCng* cng, int fs, size_t total, size_t overlap = 0) {
  SyncBuffer sync(1, 1000);
  std::vector<int16_t> out;
  const size_t step = fs / 100;
  while (out.size() < total) {
    AudioMultiVector v(1);
    EXPECT_EQ(0, cng->Generate(step, overlap, &v, &sync));
    EXPECT_EQ(step, v.Size());
    for (size_t i = 0; i < v.Size(); ++i) out.push_back(v[0][i]);
  }
  return out;
}

bool AllZero(const std::vector<int16_t>& x) {
  for (int16_t v : x) {
    if (v != 0) return false;
  }
  return true;
}

// The estimate follows the noise floor (it tracks the minima of the smoothed
// power), so it sits below the mean level; the synthesis must reproduce the
// estimate and the level must scale with the training.
TEST(LocalCngTest, NoiseLevelFollowsTheTraining) {
  std::vector<double> levels;
  for (double rms : {20.0, 40.0, 80.0}) {
    SCOPED_TRACE(rms);
    LocalCng cng;
    ASSERT_EQ(0, cng.Init());
    Train(&cng, LcgNoise(11, 16000 * 3, rms), 16000);
    const float* spectrum = cng.spectrum();
    double energy = spectrum[64] / 2;
    for (int k = 1; k < 64; ++k) energy += 2 * spectrum[k];
    const double predicted = std::sqrt(energy / (128.0 * 128.0));
    const double generated = Rms(Noise(&cng, 16000, 16000, 20));
    EXPECT_NEAR(0.0, 20 * std::log10(generated / predicted), 1.0);
    const double relative = 20 * std::log10(generated / rms);
    EXPECT_GT(relative, -9.0);
    EXPECT_LT(relative, 0.0);
    levels.push_back(relative);
  }
  EXPECT_NEAR(levels[0], levels[1], 1.5);
  EXPECT_NEAR(levels[1], levels[2], 1.5);
}

TEST(LocalCngTest, KeepsTheShapeOfTheTrainingSpectrum) {
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  const std::vector<int16_t> training = LowPassed(LcgNoise(5, 16000 * 3, 200), 0.8);
  Train(&cng, training, 16000);
  const std::vector<int16_t> noise = Noise(&cng, 16000, 32000, 20);
  const std::vector<double> pt = PowerSpectrum(training);
  const std::vector<double> pn = PowerSpectrum(noise);
  auto ratio = [](const std::vector<double>& p) {
    return Db(BandPower(p, 16000, 0, 2000) / BandPower(p, 16000, 4000, 8001));
  };
  const double training_ratio = ratio(pt);
  const double noise_ratio = ratio(pn);
  EXPECT_GT(training_ratio, 10.0) << "the training is low-passed";
  EXPECT_NEAR(training_ratio, noise_ratio, 6.0);
}

TEST(LocalCngTest, At32kHzOnlyTheLowerBandCarriesNoise) {
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  Train(&cng, LcgNoise(9, 32000 * 3, 300), 32000);
  const std::vector<int16_t> noise = Noise(&cng, 32000, 64000, 40);
  ASSERT_GT(Rms(noise), 20.0);
  const std::vector<double> p = PowerSpectrum(noise);
  // The band filters cross over at 8 kHz; beyond their transition the upper
  // band is empty although the training filled it.
  const double total = BandPower(p, 32000, 0, 16001);
  const double upper = BandPower(p, 32000, 8500, 16001);
  EXPECT_LE(Db(upper / total), -40.0);
  const std::vector<double> t = PowerSpectrum(LcgNoise(9, 32000, 300));
  EXPECT_GT(Db(BandPower(t, 32000, 8500, 16001) / BandPower(t, 32000, 0, 16001)), -6.0);
}

TEST(LocalCngTest, SilentUntilEnoughNoiseWasObserved) {
  struct Case {
    int fs;
    int blocks;   // analysed 64-sample blocks
    int passive;  // of them with passive frames
    bool noise;
  };
  // Whole 80-sample pieces analyse 1.25 blocks each at 8 and 16 kHz and 2.5
  // blocks per 320 samples at 32 kHz, so the counts next to each threshold
  // are those reachable.
  for (const Case& c : {Case{8000, 23, 23, false}, Case{8000, 25, 25, true},
                        Case{8000, 25, 4, false}, Case{8000, 25, 5, true},
                        Case{16000, 48, 48, false}, Case{16000, 50, 10, true},
                        Case{16000, 50, 9, false}, Case{32000, 100, 20, true},
                        Case{32000, 97, 97, false}, Case{48000, 0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.blocks << "/" << c.passive);
    LocalCng cng;
    ASSERT_EQ(0, cng.Init());
    const std::vector<int16_t> x = LcgNoise(2, 40000, 300);
    size_t pos = 0;
    const size_t piece = c.fs == 32000 ? 320 : 80;
    while (cng.block_counter() < c.blocks) {
      cng.SetPassiveFrames(cng.block_counter() + 1 <= c.blocks - c.passive ? 0 : 1);
      ASSERT_EQ(0, cng.Analyze(&x[pos], piece, c.fs));
      pos += piece;
    }
    if (c.fs == 48000) {
      for (int i = 0; i < 300; ++i) ASSERT_EQ(0, cng.Analyze(&x[480 * (i % 80)], 480, 48000));
      EXPECT_EQ(0, cng.block_counter()) << "nothing is analysed above 32 kHz";
    }
    ASSERT_EQ(c.blocks, cng.block_counter());
    ASSERT_EQ(c.passive, cng.fast_start_count());
    const std::vector<int16_t> out = Noise(&cng, c.fs, c.fs / 10);
    EXPECT_EQ(c.noise, !AllZero(out));
  }
}

TEST(LocalCngTest, FirstCallBlendsIntoTheSyncBuffer) {
  // A silent generator (fresh) fades the sync buffer's tail towards zero.
  struct Case {
    int fs;
    size_t overlap;
  };
  for (const Case& c : {Case{8000, 5}, Case{16000, 10}, Case{32000, 20}, Case{48000, 30},
                        Case{8000, 20}, Case{16000, 40}, Case{32000, 80}}) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, overlap " << c.overlap);
    LocalCng cng;
    ASSERT_EQ(0, cng.Init());
    std::vector<int16_t> silence(c.fs / 100 * 2, 0);
    cng.Analyze(silence.data(), silence.size(), c.fs);  // adopts the rate
    SyncBuffer sync(1, 200);
    for (size_t i = 0; i < 200; ++i) sync[0][i] = 20000;
    AudioMultiVector out(1);
    ASSERT_EQ(0, cng.Generate(80, c.overlap, &out, &sync));
    EXPECT_EQ(80u, out.Size());
    int previous = 20000;
    for (size_t i = 200 - c.overlap; i < 200; ++i) {
      ASSERT_GE(sync[0][i], 0) << i;
      ASSERT_LT(sync[0][i], previous) << i;
      previous = sync[0][i];
    }
    EXPECT_EQ(20000, sync[0][200 - c.overlap - 1]);
    // Later calls continue without touching the sync buffer.
    sync[0][199] = 1234;
    ASSERT_EQ(0, cng.Generate(80, c.overlap, &out, &sync));
    EXPECT_EQ(1234, sync[0][199]);
  }
  // The concealment's own overlap uses its fixed windows: 8 kHz starts at
  // 27307/32768.
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  std::vector<int16_t> silence(160, 0);
  cng.Analyze(silence.data(), 160, 8000);
  SyncBuffer sync(1, 100);
  for (size_t i = 0; i < 100; ++i) sync[0][i] = 32767;
  AudioMultiVector out(1);
  ASSERT_EQ(0, cng.Generate(80, 5, &out, &sync));
  EXPECT_EQ((32767 * 27307 + 16384) >> 15, sync[0][95]);
  EXPECT_EQ((32767 * (27307 - 4 * 5461) + 16384) >> 15, sync[0][99]);
}

TEST(LocalCngTest, LongRequestsGiveSilence) {
  struct Case {
    size_t length, overlap;
    bool noise;
  };
  for (const Case& c : {Case{600, 40, true}, Case{600, 41, false}, Case{640, 0, true},
                        Case{641, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.length << " + " << c.overlap);
    LocalCng cng;
    ASSERT_EQ(0, cng.Init());
    Train(&cng, LcgNoise(4, 16000, 300), 16000);
    SyncBuffer sync(1, 1000);
    AudioMultiVector out(1);
    ASSERT_EQ(0, cng.Generate(c.length, c.overlap, &out, &sync));
    ASSERT_EQ(c.length, out.Size());
    std::vector<int16_t> v(out.Size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = out[0][i];
    EXPECT_EQ(c.noise, !AllZero(v));
  }
}

TEST(LocalCngTest, FadeOutReachesSilence) {
  struct Case {
    int fs;
    int samples;
  };
  for (const Case& c : {Case{8000, 4096}, Case{16000, 5462}, Case{32000, 16384}}) {
    SCOPED_TRACE(c.fs);
    LocalCng cng;
    ASSERT_EQ(0, cng.Init());
    Train(&cng, LcgNoise(8, c.fs * 2, 2000), c.fs);
    cng.SetFadeOut(true);
    SyncBuffer sync(1, 1000);
    AudioMultiVector out(1);
    ASSERT_EQ(0, cng.Generate(c.samples - 1, 0, &out, &sync));  // longer than 640: zeros
    EXPECT_GT(cng.fade_gain(), 0);
    ASSERT_EQ(0, cng.Generate(1, 0, &out, &sync));
    EXPECT_EQ(0, cng.fade_gain());
    std::vector<int16_t> after;
    for (int i = 0; i < 10; ++i) {
      AudioMultiVector v(1);
      ASSERT_EQ(0, cng.Generate(160, 0, &v, &sync));
      for (size_t j = 0; j < v.Size(); ++j) after.push_back(v[0][j]);
    }
    EXPECT_TRUE(AllZero(after));
    cng.Reset();
    EXPECT_EQ(16384, cng.fade_gain());
    EXPECT_FALSE(AllZero(Noise(&cng, c.fs, 320)));
  }
  // The gain falls per generated sample whatever the call sizes.
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  Train(&cng, LcgNoise(8, 16000, 2000), 8000);
  cng.SetFadeOut(true);
  SyncBuffer sync(1, 1000);
  const std::vector<int16_t> faded = Noise(&cng, 8000, 4800);
  EXPECT_EQ(0, cng.fade_gain());
  EXPECT_FALSE(AllZero(std::vector<int16_t>(faded.begin(), faded.begin() + 400)));
  EXPECT_TRUE(AllZero(std::vector<int16_t>(faded.begin() + 4096, faded.end())));
}

TEST(LocalCngTest, AddNoiseDropsTheSkippedStartOfAPeriod) {
  LocalCng a;
  LocalCng b;
  ASSERT_EQ(0, a.Init());
  ASSERT_EQ(0, b.Init());
  const std::vector<int16_t> training = LcgNoise(6, 16000, 400);
  Train(&a, training, 16000);
  Train(&b, training, 16000);
  SyncBuffer sync(1, 100);
  AudioMultiVector reference(1);
  ASSERT_EQ(0, b.Generate(180, 0, &reference, &sync));
  AudioMultiVector out(1);
  out.GrowToSize(160);
  for (size_t i = 0; i < 160; ++i) out[0][i] = 100;
  ASSERT_EQ(0, a.AddNoise(160, 20, &out, &sync));
  ASSERT_EQ(160u, out.Size());
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(static_cast<int16_t>(100 + reference[0][i + 20]), out[0][i]) << i;
  }
  // The next call continues the stream without a skip.
  AudioMultiVector next(1);
  ASSERT_EQ(0, a.AddNoise(160, 20, &next, &sync));
  AudioMultiVector reference_next(1);
  ASSERT_EQ(0, b.Generate(160, 0, &reference_next, &sync));
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(reference_next[0][i], next[0][i]) << i;
}

TEST(LocalCngTest, AnalyseAndGenerateRefuseBadInput) {
  LocalCng cng;
  ASSERT_EQ(0, cng.Init());
  std::vector<int16_t> x = LcgNoise(1, 480, 100);
  EXPECT_EQ(-1, cng.Analyze(nullptr, 160, 16000));
  EXPECT_EQ(-1, cng.Analyze(x.data(), 319, 32000));
  EXPECT_EQ(0, cng.block_counter());
  EXPECT_EQ(0, cng.Analyze(x.data(), 480, 32000));
  const int after_480 = cng.block_counter();
  LocalCng other;
  ASSERT_EQ(0, other.Init());
  EXPECT_EQ(0, other.Analyze(x.data(), 320, 32000));
  EXPECT_EQ(other.block_counter(), after_480) << "only the first 320 samples count";
  EXPECT_EQ(0, cng.Analyze(x.data(), 479, 16000));  // five whole 80-sample pieces
  EXPECT_EQ(16000, cng.fs_hz());
  EXPECT_EQ(2, cng.fs_mult());

  cng.SetEnabled(false);
  const int before = cng.block_counter();
  EXPECT_EQ(0, cng.Analyze(nullptr, 160, 8000));
  EXPECT_EQ(before, cng.block_counter());
  EXPECT_EQ(16000, cng.fs_hz());
  cng.SetEnabled(true);

  SyncBuffer sync(1, 100);
  AudioMultiVector out(1);
  EXPECT_EQ(-1, cng.Generate(80, 10, nullptr, &sync));
  EXPECT_EQ(-1, cng.Generate(80, 10, &out, nullptr));
  EXPECT_EQ(-1, cng.AddNoise(80, 10, nullptr, &sync));
  EXPECT_EQ(-1, cng.AddNoise(80, 10, &out, nullptr));
  EXPECT_TRUE(cng.first_call());

  // A rate the generator has no timing for gives silence.
  LocalCng odd;
  ASSERT_EQ(0, odd.Init());
  EXPECT_EQ(0, odd.Analyze(x.data(), 80, 4000));
  EXPECT_EQ(0, odd.Generate(40, 0, &out, &sync));
}

}  // namespace
}  // namespace TavroRTC
