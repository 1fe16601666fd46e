#include "aec/aec_rdft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace TavroRTC {
namespace {

TEST(AecRealFftTest, ForwardLayoutMatchesTheDftAndInverseScalesBy64) {
  AecRealFftInit();
  AecRealFftInit();  // a second initialisation changes nothing
  std::mt19937 rng(128);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::vector<float> x(128);
  for (float& v : x) v = dist(rng);
  std::vector<float> a = x;
  AecRealFftForward128(a.data());

  auto dft = [&](int k, bool sine) {
    double sum = 0;
    for (int n = 0; n < 128; ++n) {
      const double phase = 2 * M_PI * k * n / 128.0;
      sum += x[n] * (sine ? std::sin(phase) : std::cos(phase));
    }
    return sum;
  };
  EXPECT_NEAR(dft(0, false), a[0], 0.05);
  EXPECT_NEAR(dft(64, false), a[1], 0.05);
  for (int k = 1; k < 64; ++k) {
    ASSERT_NEAR(dft(k, false), a[2 * k], 0.05) << k;
    ASSERT_NEAR(dft(k, true), a[2 * k + 1], 0.05) << k;
  }

  AecRealFftInverse128(a.data());
  for (int n = 0; n < 128; ++n) ASSERT_NEAR(64.0 * x[n], a[n], 1.0) << n;
}

}  // namespace
}  // namespace TavroRTC
