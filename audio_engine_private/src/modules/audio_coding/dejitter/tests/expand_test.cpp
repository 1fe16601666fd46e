#include "expand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "background_noise.h"
#include "media_engine/audio_generators.h"
#include "post_decode_vad.h"
#include "random_vector.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

using tavro::me_test::Correlation;
using tavro::me_test::LcgNoise;
using tavro::me_test::MaxStep;
using tavro::me_test::Vowel;

double Rms(const std::vector<int16_t>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / std::max<size_t>(1, std::min(end, x.size()) - begin));
}

TEST(RandomVectorTest, TableAndSeedSteps) {
  const int16_t first[16] = {2680,  5532, 441,    5520,  16170,  -5146, -1024, -8733,
                             3115, 9598, -10380, -4959, -1280, -21716, 7133,  -1522};
  int64_t sum = 0;
  int lo = 0, hi = 0;
  for (int i = 0; i < 256; ++i) {
    if (i < 16) {
      EXPECT_EQ(first[i], RandomVector::kRandomTable[i]);
    }
    sum += RandomVector::kRandomTable[i];
    lo = std::min<int>(lo, RandomVector::kRandomTable[i]);
    hi = std::max<int>(hi, RandomVector::kRandomTable[i]);
  }
  EXPECT_EQ(0, sum);
  EXPECT_EQ(-22969, lo);
  EXPECT_EQ(24340, hi);
  RandomVector rv;
  int16_t out[3];
  rv.Generate(3, out);  // seeds 778, 779, 780
  EXPECT_EQ(RandomVector::kRandomTable[778 & 255], out[0]);
  EXPECT_EQ(RandomVector::kRandomTable[780 & 255], out[2]);
  rv.IncreaseSeedIncrement(255);
  EXPECT_EQ(0u, rv.seed_increment());
}

// History of a steady vowel in the sync buffer, concealment after it.
class ExpandFixture {
 public:
  ExpandFixture(int fs, size_t channels, double f0, size_t history_ms = 100)
      : fs_(fs),
        channels_(channels),
        history_(fs * history_ms / 1000),
        truth_(Vowel(f0, fs, history_ + fs / 10, 0.5)),
        sync_(channels, history_),
        bgn_(channels),
        expand_(&bgn_, &sync_, &random_, fs, channels) {
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < history_; ++i) {
        // The second channel is quieter, so each channel must use its own history.
        sync_[ch][i] = static_cast<int16_t>(truth_[i] / (ch == 0 ? 1 : 2));
      }
    }
  }
  // The concatenated output of `calls` periods of one channel.
  std::vector<int16_t> Run(int calls, size_t channel, std::vector<size_t>* lengths = nullptr,
                           std::vector<int>* lag_indexes = nullptr) {
    std::vector<int16_t> out;
    for (int c = 0; c < calls; ++c) {
      AudioMultiVector block(channels_);
      EXPECT_EQ(0, expand_.Process(&block));
      if (lengths) lengths->push_back(block.Size());
      if (lag_indexes) lag_indexes->push_back(expand_.current_lag_index());
      for (size_t i = 0; i < block.Size(); ++i) out.push_back(block[channel][i]);
      all_.push_back(std::vector<int16_t>());
      for (size_t ch = 0; ch < channels_; ++ch) {
        for (size_t i = 0; i < block.Size(); ++i) all_.back().push_back(block[ch][i]);
      }
    }
    return out;
  }
  std::vector<int16_t> TruthAfterHistory(size_t channel) const {
    std::vector<int16_t> t(truth_.begin() + history_, truth_.end());
    for (auto& s : t) s = static_cast<int16_t>(s / (channel == 0 ? 1 : 2));
    return t;
  }
  int fs_;
  size_t channels_;
  size_t history_;
  std::vector<int16_t> truth_;
  SyncBuffer sync_;
  BackgroundNoise bgn_;
  RandomVector random_;
  Expand expand_;
  std::vector<std::vector<int16_t>> all_;
};

struct RateCase {
  int fs;
  size_t channels;
};

class ExpandRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(ExpandRateTest, ConcealsAVowelByItsPeriod) {
  const RateCase c = GetParam();
  const int fs_mult = c.fs / 8000;
  ExpandFixture f(c.fs, c.channels, 160.0);  // period 100 samples at 16 kHz
  const int clean_step = MaxStep(f.truth_);
  std::vector<size_t> lengths;
  std::vector<int> lag_indexes;
  std::vector<std::vector<int16_t>> outs;
  outs.push_back(f.Run(5, 0, &lengths, &lag_indexes));
  EXPECT_NEAR(50.0 * fs_mult, static_cast<double>(f.expand_.expand_lag(0)), 1.0);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 1, 0}), lag_indexes);
  for (size_t ch = 0; ch < c.channels; ++ch) {
    SCOPED_TRACE(ch);
    std::vector<int16_t> out;
    for (const auto& block : f.all_) {
      out.insert(out.end(), block.begin() + ch * (block.size() / c.channels),
                 block.begin() + (ch + 1) * (block.size() / c.channels));
    }
    // The rewritten end of the history joins the concealment without a click.
    std::vector<int16_t> joined;
    for (size_t i = f.history_ - 4 * fs_mult * 5; i < f.history_; ++i) {
      joined.push_back(f.sync_[ch][i]);
    }
    joined.insert(joined.end(), out.begin(), out.end());
    EXPECT_LE(MaxStep(joined), 1.5 * clean_step / (ch == 0 ? 1 : 2) + 2);
    // The first 10 ms follow the true continuation.
    const std::vector<int16_t> truth = f.TruthAfterHistory(ch);
    const size_t ten_ms = static_cast<size_t>(c.fs / 100);
    std::vector<int16_t> head(out.begin(), out.begin() + std::min(ten_ms, out.size()));
    std::vector<int16_t> truth_head(truth.begin(), truth.begin() + head.size());
    EXPECT_GT(Correlation(head, truth_head), 0.8);
    // Level over the first 20 ms.
    const size_t twenty_ms = 2 * ten_ms;
    const double level = 20 * std::log10(Rms(out, 0, twenty_ms) / Rms(truth, 0, twenty_ms));
    EXPECT_GE(level, -6.0);
    EXPECT_LE(level, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ExpandRateTest,
                         ::testing::Values(RateCase{8000, 1}, RateCase{16000, 1},
                                           RateCase{32000, 1}, RateCase{48000, 1},
                                           RateCase{8000, 2}, RateCase{16000, 2},
                                           RateCase{32000, 2}, RateCase{48000, 2}));

TEST(ExpandTest, PeriodEnergyFallsAndNoPacketMutesSooner) {
  double late_energy[2];
  int i = 0;
  for (int32_t distance : {-1, 160}) {
    ExpandFixture f(16000, 1, 160.0);
    std::vector<double> energies;
    for (int c = 0; c < 14; ++c) {
      f.expand_.set_distance_to_next_packet(distance);
      const std::vector<int16_t> out = f.Run(1, 0);
      energies.push_back(Rms(out, 0, out.size()));
    }
    for (size_t c = 4; c < energies.size(); ++c) EXPECT_LE(energies[c], energies[c - 1] + 1.0);
    EXPECT_EQ(14, f.expand_.consecutive_expands());
    late_energy[i++] = energies.back();
  }
  EXPECT_LT(late_energy[0], late_energy[1]);
}

TEST(ExpandTest, LongConcealmentSettlesAtTheBackgroundNoiseLevel) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    ExpandFixture f(fs, 1, 160.0);
    AudioMultiVector noise(1);
    const std::vector<int16_t> lcg = LcgNoise(5, 512, 100);
    noise.PushBackInterleaved(lcg.data(), lcg.size());
    PostDecodeVad vad;
    f.bgn_.Update(noise, vad);
    ASSERT_TRUE(f.bgn_.initialized());
    f.bgn_.set_mode(BackgroundNoise::kBgnOn);
    for (int c = 0; c < 200; ++c) {
      f.expand_.set_distance_to_next_packet(-1);
      f.Run(1, 0);
    }
    EXPECT_EQ(0, f.expand_.MuteFactor(0));  // the concealment itself is silent by now
    const std::vector<int16_t> late = f.Run(20, 0);
    EXPECT_NEAR(0.0, 20 * std::log10(Rms(late, 0, late.size()) / 100.0), 3.0);
  }
}

TEST(ExpandTest, ResetAnalysesAgainAndNormalKeepsLagZero) {
  ExpandFixture f(16000, 1, 200.0);
  f.Run(3, 0);
  const uint32_t increment = f.random_.seed_increment();
  f.Run(1, 0);
  EXPECT_EQ((increment + 2) & 255, f.random_.seed_increment());  // one block of excitation
  f.expand_.SetParametersForNormalAfterExpand();
  std::vector<int> lag_indexes;
  f.Run(1, 0, nullptr, &lag_indexes);
  EXPECT_EQ((std::vector<int>{0}), lag_indexes);  // the next period reuses lag 0
  f.expand_.Reset();
  EXPECT_EQ(0, f.expand_.consecutive_expands());
  lag_indexes.clear();
  f.Run(2, 0, nullptr, &lag_indexes);
  EXPECT_EQ((std::vector<int>{0, 1}), lag_indexes);
  EXPECT_EQ(2, f.expand_.consecutive_expands());
  ExpandFactory factory;
  std::unique_ptr<Expand> made(factory.Create(&f.bgn_, &f.sync_, &f.random_, 32000, 2));
  EXPECT_EQ(20u, made->overlap_length());
  EXPECT_EQ(16384, made->MuteFactor(1));
}

}  // namespace
}  // namespace TavroRTC
