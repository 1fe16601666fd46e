#include "compression/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

std::vector<int16_t> Block(int seed, double amplitude, int n = 320) {
  return tavro::me_test::ToS16(tavro::me_test::Tone(300 + 50 * seed, 32000, n, amplitude));
}

TEST(CompressorTest, OutputsEachPreviousBlockWithRatioOne) {
  Compressor compressor(1.0f, 1);
  std::vector<int16_t> previous;
  for (int b = 0; b < 6; ++b) {
    const std::vector<int16_t> in = Block(b, 0.5);
    std::vector<int16_t> io = in;
    ASSERT_EQ(0, compressor.Process(io.data(), 320, 1));
    const std::vector<int16_t>& expected = b == 0 ? in : previous;
    for (int i = 0; i < 320; ++i) ASSERT_NEAR(expected[i], io[i], 1) << b << " " << i;
    previous = in;
  }
}

TEST(CompressorTest, LoudBlocksAreRaisedLessThanQuietOnes) {
  // With a ratio, quieter input gets relatively more gain.
  Compressor compressor(3.0f, 1);
  double loud_gain = 0, quiet_gain = 0;
  for (int b = 0; b < 40; ++b) {
    const double amp = (b / 10) % 2 ? 0.05 : 0.8;
    std::vector<int16_t> io = Block(0, amp);
    const std::vector<int16_t> in = io;
    compressor.Process(io.data(), 320, 1);
    if (b % 10 >= 3 && b > 10) {
      const double g = tavro::me_test::RmsS16(io) / tavro::me_test::RmsS16(in);
      (amp > 0.5 ? loud_gain : quiet_gain) = g;
    }
  }
  EXPECT_GT(quiet_gain, loud_gain);
  EXPECT_LE(loud_gain, 1.6);
}

TEST(CompressorTest, OversizedBlocksStopAt960Samples) {
  Compressor compressor(2.0f, 0);
  std::vector<int16_t> big(1200, 1000);
  EXPECT_EQ(0, compressor.Process(big.data(), 1200, 1));
  EXPECT_EQ(0, compressor.Process(big.data(), 1200, 1));
  EXPECT_EQ(1000, big[1100]);  // beyond the limit: untouched
}

}  // namespace
}  // namespace TavroRTC
