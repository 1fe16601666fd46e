// The sender's generated media: the counter and uid read back from its
// pictures, the marker picture's luma, and the tone with its beep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "media_engine/coded_streams.h"
#include "tools/synthetic_media.h"

namespace tavro {
namespace tools {
namespace {

double mean_luma(const std::vector<uint8_t>& picture, int width, int height) {
  return std::accumulate(picture.begin(), picture.begin() + width * height, 0.0) / (width * height);
}

TEST(SyntheticMedia, PicturesCarryTheirCounterAndUidAndOneWhiteMarker) {
  constexpr int kWidth = 320, kHeight = 180;
  PatternSource pattern(kWidth, kHeight, 40101, 7);
  for (int index : {0, 1, 6, 7, 8, 1000}) {
    SCOPED_TRACE(index);
    const std::vector<uint8_t>& p = pattern.draw(index);
    ASSERT_EQ(p.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
    EXPECT_EQ(me_test::ReadFrameNumber(p.data(), kWidth, kWidth, kHeight), index);
    EXPECT_EQ(ReadDrawnUid(p.data(), kWidth, kWidth, kHeight), 40101);
    const double mean = mean_luma(p, kWidth, kHeight);
    if (index == 7) {
      EXPECT_GT(mean, 180);
    } else {
      EXPECT_LT(mean, 140);
    }
  }
  // Too narrow for the blocks: still a picture, nothing readable.
  PatternSource narrow(160, 120, 5, -1);
  const std::vector<uint8_t>& small = narrow.draw(3);
  EXPECT_EQ(ReadDrawnUid(small.data(), 160, 160, 120), -1);
}

TEST(SyntheticMedia, ToneHasItsLevelAndTheBeepItsWindow) {
  constexpr int kRate = 48000;
  ToneSource tone(kRate, 1000, 0.25, 50, 20);
  std::vector<double> rms;
  for (int block = 0; block < 10; ++block) {
    const std::vector<int16_t>& b = tone.next();
    ASSERT_EQ(b.size(), 480u);
    double sum = 0;
    for (int16_t v : b) sum += static_cast<double>(v) * v;
    rms.push_back(std::sqrt(sum / b.size()) / 32767);
  }
  EXPECT_EQ(tone.positionMs(), 100);
  for (int block = 0; block < 10; ++block) {
    SCOPED_TRACE(block);
    const double amplitude = block == 5 || block == 6 ? kBeepAmplitude : 0.25;
    EXPECT_NEAR(rms[block], amplitude / std::sqrt(2.0), 0.01);
  }
}

// A whole-hertz tone comes from one stored period: over several periods
// and blocks of any length it is still the sine of the sample count.
TEST(SyntheticMedia, ToneFromItsStoredPeriodIsTheSineOfTheSampleCount) {
  struct Case {
    int rate;
    double hz;
    int blockMs;
  };
  const Case cases[] = {{48000, 440, 10}, {48000, 333, 20}, {16000, 1000, 20}, {44100, 997, 10}, {48000, 440.5, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz, " << c.blockMs << " ms");
    ToneSource tone(c.rate, c.hz, 0.25, -1, 0, c.blockMs);
    int64_t n = 0;
    int worst = 0;
    for (int block = 0; block < 2500 / c.blockMs; ++block) {
      const std::vector<int16_t>& b = tone.next();
      ASSERT_EQ(b.size(), static_cast<size_t>(c.rate * c.blockMs / 1000));
      for (int16_t v : b) {
        const double phase = std::fmod(c.hz * static_cast<double>(n++) / c.rate, 1.0);
        const int16_t want = static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(6.283185307179586 * phase)));
        worst = std::max(worst, std::abs(v - want));
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(tone.positionMs(), 2500 / c.blockMs * c.blockMs);
  }
}

}  // namespace
}  // namespace tools
}  // namespace tavro
