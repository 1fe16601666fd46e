#include "common_audio/signal_processing/include/real_dft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media_engine/test_signals.h"

namespace {

// The forward layout computed in double precision.
std::vector<double> ReferenceDft(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> out(n);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      const double phase = 2 * M_PI * static_cast<double>(j * k % n) / static_cast<double>(n);
      re += x[j] * std::cos(phase);
      im += x[j] * std::sin(phase);
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

struct WorkAreas {
  explicit WorkAreas(size_t n) : ip(2 + static_cast<size_t>(std::sqrt(n / 2.0)) + 2, 0), w(n / 2) {}
  std::vector<size_t> ip;
  std::vector<float> w;
};

TEST(RealDftTest, SeededNoiseMatchesADoubleReferenceAndComesBack) {
  for (size_t n : {8u, 16u, 32u, 64u, 128u, 256u, 512u}) {
    const std::vector<double> noise = tavro::me_test::SeededNoise(42, n, 1.0);
    std::vector<float> a(noise.begin(), noise.end());
    const std::vector<float> input = a;
    const std::vector<double> reference = ReferenceDft(input);
    double peak = 0;
    for (double v : reference) peak = std::max(peak, std::fabs(v));
    WorkAreas work(n);
    TavroRTC::RealDft(n, 1, a.data(), work.ip.data(), work.w.data());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(reference[i], a[i], 1e-5 * peak) << "n " << n << " i " << i;
    }
    TavroRTC::RealDft(n, -1, a.data(), work.ip.data(), work.w.data());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(input[i], a[i] * 2.0 / n, 1e-5) << "n " << n << " i " << i;
    }
  }
}

TEST(RealDftTest, FourPointsAndConstants) {
  WorkAreas work(4);
  std::vector<float> a = {1, 0, 0, 0};
  TavroRTC::RealDft(4, 1, a.data(), work.ip.data(), work.w.data());
  EXPECT_EQ((std::vector<float>{1, 1, 1, 0}), a);
  TavroRTC::RealDft(4, -1, a.data(), work.ip.data(), work.w.data());
  for (float& v : a) v *= 2.0f / 4;
  EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), a);

  WorkAreas big(64);
  std::vector<float> c(64, 0.25f);
  TavroRTC::RealDft(64, 1, c.data(), big.ip.data(), big.w.data());
  EXPECT_FLOAT_EQ(16.0f, c[0]);
  for (size_t i = 1; i < 64; ++i) EXPECT_NEAR(0.0f, c[i], 1e-5) << i;
}

TEST(RealDftTest, SmallerSizeReusesTheTables) {
  WorkAreas work(512);
  std::vector<float> a(512, 0.f);
  TavroRTC::RealDft(512, 1, a.data(), work.ip.data(), work.w.data());
  const size_t nw = work.ip[0];
  const size_t nc = work.ip[1];
  EXPECT_EQ(128u, nw);
  EXPECT_EQ(128u, nc);
  const std::vector<float> tables = work.w;

  const std::vector<double> noise = tavro::me_test::SeededNoise(3, 256, 1.0);
  std::vector<float> b(noise.begin(), noise.end());
  const std::vector<double> reference = ReferenceDft(b);
  TavroRTC::RealDft(256, 1, b.data(), work.ip.data(), work.w.data());
  EXPECT_EQ(nw, work.ip[0]);
  EXPECT_EQ(nc, work.ip[1]);
  EXPECT_EQ(tables, work.w);
  for (size_t i = 0; i < 256; ++i) EXPECT_NEAR(reference[i], b[i], 1e-3) << i;
}

}  // namespace
