#include "common_audio/resampler/include/ratio_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "common_audio/resampler/include/resample_kernels.h"
#include "media_engine/test_signals.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FromS16;
using tavro::me_test::SingleBinLevel;
using tavro::me_test::ToDb;
using tavro::me_test::ToS16;
using tavro::me_test::Tone;

struct ModeRow {
  int in_rate;
  int out_rate;
  int mode;
  int block;  // samples per call, a multiple of the mode's input block
};

const ModeRow kModeRows[] = {
    {16000, 16000, 0, 160},  {8000, 16000, 1, 80},   {16000, 48000, 2, 160},
    {8000, 32000, 3, 80},    {8000, 48000, 4, 80},   {4000, 48000, 5, 40},
    {32000, 48000, 6, 320},  {8000, 44000, 7, 80},   {16000, 44000, 8, 160},
    {32000, 44000, 9, 320},  {11000, 16000, 10, 110}, {11000, 32000, 11, 110},
    {32000, 16000, 12, 320}, {48000, 16000, 13, 480}, {32000, 8000, 14, 320},
    {48000, 8000, 15, 480},  {48000, 4000, 16, 480},  {48000, 32000, 17, 480},
    {44000, 8000, 18, 440},  {44000, 16000, 19, 440}, {44000, 32000, 20, 440},
};

// Every mode: exact output length, and a 400 Hz tone (below every
// Nyquist here) keeps its level.
TEST(RatioResamplerTest, EveryModeHasItsExactLengthAndKeepsATone) {
  for (const ModeRow& row : kModeRows) {
    RatioResampler resampler(row.in_rate, row.out_rate, kResamplerSynchronous);
    ASSERT_EQ(row.mode, resampler.mode()) << row.in_rate << " -> " << row.out_rate;
    const int blocks = 30;
    const std::vector<int16_t> in = ToS16(Tone(400, row.in_rate, row.block * blocks, 0.5));
    const int expected = static_cast<int>(static_cast<int64_t>(row.block) * row.out_rate / row.in_rate);
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(static_cast<size_t>(expected));
    for (int b = 0; b < blocks; ++b) {
      int out_len = -1;
      ASSERT_EQ(0, resampler.Process(&in[row.block * b], row.block, chunk.data(), expected, &out_len))
          << row.mode;
      ASSERT_EQ(expected, out_len) << row.mode;
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    const std::vector<double> signal = FromS16(out);
    const size_t start = static_cast<size_t>(expected) * 10;
    EXPECT_NEAR(0.0, ToDb(SingleBinLevel(signal, 400, row.out_rate, start) / 0.5), 0.5)
        << "mode " << row.mode;
  }
}

TEST(RatioResamplerTest, ConfigurationPicksModesAndRefusesOtherRatios) {
  RatioResampler unset;
  EXPECT_EQ(kResamplerUnset, unset.type());
  int out_len = 0;
  int16_t sample[2] = {0, 0};
  EXPECT_EQ(-1, unset.Process(sample, 2, sample, 2, &out_len));

  RatioResampler resampler;
  EXPECT_EQ(0, resampler.Configure(16000, 48000, kResamplerSynchronous));
  EXPECT_EQ(2, resampler.mode());
  EXPECT_EQ(0, resampler.Configure(44000, 32000, kResamplerSynchronous));
  EXPECT_EQ(20, resampler.mode());
  EXPECT_EQ(-1, resampler.Configure(44100, 48000, kResamplerSynchronous));
  EXPECT_EQ(kResamplerUnset, resampler.type());

  // Queued types configure but are never processed.
  EXPECT_EQ(0, resampler.Configure(16000, 48000, kResamplerQueued));
  std::vector<int16_t> in(160), out(480);
  EXPECT_EQ(-1, resampler.Process(in.data(), 160, out.data(), 480, &out_len));
}

TEST(RatioResamplerTest, BlockAndCapacityRefusals) {
  RatioResampler resampler(16000, 48000, kResamplerSynchronous);
  std::vector<int16_t> in(320, 0), out(960);
  int out_len = 0;
  EXPECT_EQ(-1, resampler.Process(in.data(), 100, out.data(), 960, &out_len));
  EXPECT_EQ(-1, resampler.Process(in.data(), 320, out.data(), 959, &out_len));
  ASSERT_EQ(0, resampler.Process(in.data(), 320, out.data(), 960, &out_len));
  EXPECT_EQ(960, out_len);

  // 3:2 refuses before running its doubling stage: the memory stays clean,
  // so a later good block gives what a fresh resampler gives.
  const std::vector<int16_t> tone = ToS16(Tone(700, 48000, 480, 0.5));
  RatioResampler used(48000, 32000, kResamplerSynchronous), fresh(48000, 32000, kResamplerSynchronous);
  std::vector<int16_t> a(320), b(320);
  EXPECT_EQ(-1, used.Process(tone.data(), 120, a.data(), 320, &out_len));
  ASSERT_EQ(0, used.Process(tone.data(), 480, a.data(), 320, &out_len));
  ASSERT_EQ(0, fresh.Process(tone.data(), 480, b.data(), 320, &out_len));
  EXPECT_EQ(b, a);
}

TEST(RatioResamplerTest, ResetIfNeededComparesWholeKilohertz) {
  RatioResampler resampler(16000, 48000, kResamplerSynchronous);
  const std::vector<int16_t> tone = ToS16(Tone(1000, 16000, 320, 0.5));
  std::vector<int16_t> warm(480), again(480), fresh_out(480);
  int len = 0;
  resampler.Process(tone.data(), 160, warm.data(), 480, &len);
  EXPECT_EQ(0, resampler.ResetIfNeeded(16000, 48000, kResamplerSynchronous));
  EXPECT_EQ(0, resampler.ResetIfNeeded(16500, 48000, kResamplerSynchronous));
  resampler.Process(tone.data() + 160, 160, again.data(), 480, &len);
  RatioResampler fresh(16000, 48000, kResamplerSynchronous);
  fresh.Process(tone.data() + 160, 160, fresh_out.data(), 480, &len);
  EXPECT_NE(fresh_out, again);  // the memory was kept
  EXPECT_EQ(0, resampler.ResetIfNeeded(32000, 48000, kResamplerSynchronous));
  EXPECT_EQ(6, resampler.mode());
}

TEST(RatioResamplerTest, TwoChannelsHalveSeparately) {
  RatioResampler resampler(32000, 16000, kResamplerSynchronousTwoChannel);
  EXPECT_EQ(kResamplerSynchronousTwoChannel, resampler.type());
  std::vector<int16_t> in(320), out(160);
  for (int i = 0; i < 160; ++i) {
    in[2 * i] = 1000;
    in[2 * i + 1] = -2000;
  }
  int out_len = 0;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(0, resampler.Process(in.data(), 320, out.data(), 160, &out_len));
  EXPECT_EQ(160, out_len);
  EXPECT_EQ(1000, out[158]);
  EXPECT_EQ(-2000, out[159]);
  EXPECT_EQ(-1, resampler.Process(in.data(), 320, out.data(), 100, &out_len));
}

TEST(RatioResamplerTest, UpAndDownAgainKeepsALevelWithFewSpurs) {
  RatioResampler up(16000, 48000, kResamplerSynchronous), down(48000, 16000, kResamplerSynchronous);
  const int blocks = 40;
  const std::vector<int16_t> in = ToS16(Tone(1000, 16000, 160 * blocks, 0.5));
  std::vector<int16_t> mid(480), out(160);
  std::vector<double> result;
  for (int b = 0; b < blocks; ++b) {
    int len = 0;
    ASSERT_EQ(0, up.Process(&in[160 * b], 160, mid.data(), 480, &len));
    ASSERT_EQ(0, down.Process(mid.data(), 480, out.data(), 160, &len));
    for (int16_t s : out) result.push_back(s / 32767.0);
  }
  const size_t start = 1600;
  EXPECT_NEAR(0.0, ToDb(SingleBinLevel(result, 1000, 16000, start) / 0.5), 0.5);
  for (double spur : {300.0, 2000.0, 3000.0, 5000.0, 7000.0}) {
    EXPECT_LE(ToDb(SingleBinLevel(result, spur, 16000, start) / 0.5), -40.0) << spur;
  }
}

TEST(ResampleKernelsTest, HalveAndDoubleSettleOnAConstant) {
  int32_t halve_state[8] = {0};
  int32_t double_state[8] = {0};
  std::vector<int16_t> in(400, 1000), half(200), twice(800);
  for (int k = 0; k < 3; ++k) {
    TavroRtcSpl_HalveRate(in.data(), 400, half.data(), halve_state);
    TavroRtcSpl_DoubleRate(in.data(), 400, twice.data(), double_state);
  }
  EXPECT_NEAR(1000, half.back(), 1);
  EXPECT_NEAR(1000, twice.back(), 1);
  EXPECT_NEAR(1000, twice[798], 1);
}

TEST(ResampleKernelsTest, BlockConvertersKeepAToneAndTheirResetClears) {
  struct Row {
    void (*convert)(const int16_t*, int16_t*, int32_t*, int32_t*);
    void (*reset)(int32_t*);
    int in_rate, in_block, out_rate, out_block, state, scratch;
  };
  const Row rows[] = {
      {TavroRtcSpl_Rate48To16, TavroRtcSpl_ResetRate48To16, 48000, 480, 16000, 160, 32, 496},
      {TavroRtcSpl_Rate16To48, TavroRtcSpl_ResetRate16To48, 16000, 160, 48000, 480, 24, 336},
      {TavroRtcSpl_Rate48To8, TavroRtcSpl_ResetRate48To8, 48000, 480, 8000, 80, 40, 496},
      {TavroRtcSpl_Rate8To48, TavroRtcSpl_ResetRate8To48, 8000, 80, 48000, 480, 32, 424},
      {TavroRtcSpl_Rate22To16, TavroRtcSpl_ResetRate22To16, 22000, 220, 16000, 160, 24, 104},
      {TavroRtcSpl_Rate16To22, TavroRtcSpl_ResetRate16To22, 16000, 160, 22000, 220, 16, 88},
      {TavroRtcSpl_Rate22To8, TavroRtcSpl_ResetRate22To8, 22000, 220, 8000, 80, 32, 126},
      {TavroRtcSpl_Rate8To22, TavroRtcSpl_ResetRate8To22, 8000, 80, 22000, 220, 24, 98},
  };
  for (const Row& row : rows) {
    std::vector<int32_t> state(static_cast<size_t>(row.state), 77);
    row.reset(state.data());
    EXPECT_EQ(std::vector<int32_t>(state.size(), 0), state);
    std::vector<int32_t> scratch(static_cast<size_t>(row.scratch));
    const int blocks = 20;
    const std::vector<int16_t> in = ToS16(Tone(600, row.in_rate, row.in_block * blocks, 0.5));
    std::vector<int16_t> out(static_cast<size_t>(row.out_block * blocks));
    for (int b = 0; b < blocks; ++b) {
      row.convert(&in[row.in_block * b], &out[row.out_block * b], state.data(), scratch.data());
    }
    const double level = SingleBinLevel(FromS16(out), 600, row.out_rate, row.out_block * 5);
    EXPECT_NEAR(0.0, ToDb(level / 0.5), 0.5) << row.in_rate << " -> " << row.out_rate;
  }
}

}  // namespace
}  // namespace TavroRTC
