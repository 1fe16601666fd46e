#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/audio_coding/codecs/zela/highband_tables.h"

namespace TavroRTC {
namespace {

TEST(ZelaHighbandGain, EachEntryQuantisesToItselfAndUnquantisesBack) {
  for (int i = 0; i < kZelaHighbandGains; ++i) {
    int32_t gain = highband_gain_cdbk_fix[i];
    EXPECT_EQ(i, gain_quant_highband_fix(&gain, highband_gain_cdbk_fix, kZelaHighbandGains));
    EXPECT_EQ(highband_gain_cdbk_fix[i], gain);
    EXPECT_EQ(highband_gain_cdbk_fix[i], gain_unquant_highband_fix(i, highband_gain_cdbk_fix));
  }
}

TEST(ZelaHighbandGain, TiesGoToTheLowerIndex) {
  // Midpoints between neighbouring entries in value, wherever they are whole.
  std::vector<int> order(kZelaHighbandGains);
  for (int i = 0; i < kZelaHighbandGains; ++i) order[i] = i;
  const int32_t* c = highband_gain_cdbk_fix;
  std::sort(order.begin(), order.end(), [c](int a, int b) { return c[a] < c[b]; });
  int ties = 0;
  for (int k = 0; k + 1 < kZelaHighbandGains; ++k) {
    const int a = order[k], b = order[k + 1];
    if ((c[a] + c[b]) % 2 != 0) continue;
    int32_t gain = (c[a] + c[b]) / 2;
    EXPECT_EQ(std::min(a, b), gain_quant_highband_fix(&gain, c, kZelaHighbandGains));
    EXPECT_EQ(c[std::min(a, b)], gain);
    ++ties;
  }
  EXPECT_GT(ties, 0);
}

TEST(ZelaHighbandGain, FarValuesTakeTheEndEntries) {
  int32_t low = INT32_MIN, high = INT32_MAX;
  EXPECT_EQ(31, gain_quant_highband_fix(&low, highband_gain_cdbk_fix, kZelaHighbandGains));
  EXPECT_EQ(11170, low);
  EXPECT_EQ(30, gain_quant_highband_fix(&high, highband_gain_cdbk_fix, kZelaHighbandGains));
  EXPECT_EQ(66201120, high);
}

}  // namespace
}  // namespace TavroRTC
