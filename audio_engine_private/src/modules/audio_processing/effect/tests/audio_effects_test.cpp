// The voice effects on 10 ms mono blocks: pitch shift over SoundTouch, the
// graphic equaliser's gains and tables, the reverb's pre-delay and tail.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "media_engine/audio_generators.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/audio_processing/effect/graphic_eq.h"
#include "modules/audio_processing/effect/pitch_shifter.h"
#include "modules/audio_processing/effect/reverb.h"

namespace TavroRTC {
namespace {

using tavro::me_test::FromS16;
using tavro::me_test::SingleBinLevel;
using tavro::me_test::ToDb;
using tavro::me_test::Tone;
using tavro::me_test::ToS16;

// Runs `signal` through the effect in blocks of `block` samples.
std::vector<int16_t> ProcessBlocks(AudioEffectComponent& effect, std::vector<int16_t> signal,
                                   int block) {
  for (size_t off = 0; off + static_cast<size_t>(block) <= signal.size(); off += block)
    EXPECT_EQ(0, effect.Process(signal.data() + off, block));
  return signal;
}

TEST(PitchShifter, DoublesTheFrequencyOnceFilledAndClampsTheFactor) {
  const auto input = ToS16(Tone(440, 16000, 160 * 200, 0.3));
  std::unique_ptr<PitchShifter> two(PitchShifter::Create(16000, 2.0f));
  const auto out = ProcessBlocks(*two, input, 160);
  // The first block is silent while SoundTouch fills.
  EXPECT_EQ(std::vector<int16_t>(160, 0), std::vector<int16_t>(out.begin(), out.begin() + 160));
  const double f = tavro::me_test::EstimateFrequency(out, 16000, 160 * 100, 160 * 100);
  EXPECT_NEAR(f, 880.0, 880.0 * 0.03);

  std::unique_ptr<PitchShifter> three(PitchShifter::Create(16000, 3.0f));
  EXPECT_EQ(out, ProcessBlocks(*three, input, 160)) << "3.0 acts as 2.0";
  EXPECT_FLOAT_EQ(0.5f, PitchShifter::ClampPitch(0.2f));
  EXPECT_FLOAT_EQ(0.5f, PitchShifter::ClampPitch(0.5f));
  EXPECT_FLOAT_EQ(2.0f, PitchShifter::ClampPitch(3.0f));
}

TEST(PitchShifter, AQueuedPitchTakesEffectAtTheTwentiethBlock) {
  const auto input = ToS16(Tone(440, 16000, 160 * 220, 0.3));
  std::unique_ptr<PitchShifter> shifter(PitchShifter::Create(16000, 1.0f));
  std::vector<int16_t> signal = input;
  for (int b = 0; b < 220; ++b) {
    if (b == 5) shifter->SetParameter(0, 2.0f);
    shifter->Process(signal.data() + b * 160, 160);
  }
  EXPECT_NEAR(tavro::me_test::EstimateFrequency(signal, 16000, 160 * 10, 160 * 8), 440.0, 13.0);
  EXPECT_NEAR(tavro::me_test::EstimateFrequency(signal, 16000, 160 * 120, 160 * 100), 880.0, 26.0);
}

std::unique_ptr<GraphicEQ> FlatEq(int rate, int gain_db) {
  std::unique_ptr<GraphicEQ> eq(GraphicEQ::Create(rate, 0, gain_db));
  for (int band = 1; band < eq->bands(); ++band)
    eq->SetParameter(band, static_cast<float>(gain_db));
  return eq;
}

double ToneGainDb(GraphicEQ& eq, int rate, double frequency) {
  const auto input = Tone(frequency, rate, static_cast<size_t>(rate), 0.1);
  const auto out = FromS16(ProcessBlocks(eq, ToS16(input), rate / 100));
  const size_t half = static_cast<size_t>(rate) / 2;
  return ToDb(SingleBinLevel(out, frequency, rate, half, half)) -
         ToDb(SingleBinLevel(input, frequency, rate, half, half));
}

TEST(GraphicEQ, AllBandsAtOneGainMoveAToneByThatGain) {
  for (int rate : {8000, 16000, 32000, 44100, 48000}) {
    for (int gain : {0, 6, -6}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(gain) + " dB");
      auto eq = FlatEq(rate, gain);
      EXPECT_NEAR(gain, ToneGainDb(*eq, rate, 1000), 0.5);
    }
  }
}

TEST(GraphicEQ, GainsAreClampedToFifteenDecibels) {
  const auto input = ToS16(Tone(1000, 48000, 48000, 0.02));
  struct Case {
    int asked;
    int applied;
  };
  for (const Case c : {Case{20, 15}, Case{-30, -15}}) {
    SCOPED_TRACE(c.asked);
    auto asked = FlatEq(48000, c.asked);
    auto applied = FlatEq(48000, c.applied);
    EXPECT_EQ(ProcessBlocks(*applied, input, 480), ProcessBlocks(*asked, input, 480));
  }
}

TEST(GraphicEQ, TheBlockSizeChoosesTheTables) {
  const auto input = ToS16(Tone(1000, 44100, 4410, 0.1));
  auto switched = FlatEq(48000, 6);
  auto native = FlatEq(44100, 6);
  EXPECT_EQ(ProcessBlocks(*native, input, 441), ProcessBlocks(*switched, input, 441));

  tavro::me_test::ScopedTraceCapture trace;
  auto eq = FlatEq(48000, 6);
  const auto odd = ToS16(Tone(1000, 22000, 2200, 0.1));
  EXPECT_EQ(odd, ProcessBlocks(*eq, odd, 220)) << "unsupported rate passes unchanged";
  EXPECT_EQ(0, eq->bands());
  int lines = 0;
  for (const auto& r : trace.Flush())
    lines += r.text.find("Graphic EQ module only handles") != std::string::npos;
  EXPECT_EQ(1, lines);
}

TEST(Reverb, KeysAreClampedAndUnknownKeysIgnored) {
  std::unique_ptr<Reverb> reverb(Reverb::Create(16000, 3, 300));
  EXPECT_EQ(200, reverb->parameter(Reverb::kPreDelay));
  reverb->SetParameter(0, -50);
  EXPECT_EQ(-20, reverb->parameter(Reverb::kDryGain));
  reverb->SetParameter(7, 55);
  for (int p = 0; p < Reverb::kNumParams; ++p)
    EXPECT_NE(55, reverb->parameter(p)) << "parameter " << p;
  EXPECT_EQ(50, reverb->parameter(Reverb::kDamping));
}

TEST(Reverb, AnImpulsesTailWaitsForThePreDelayThenDecays) {
  constexpr int kRate = 16000;
  std::unique_ptr<Reverb> reverb(Reverb::Create(kRate, 3, 300));
  std::vector<int16_t> signal(kRate, 0);
  signal[0] = 30000;
  const auto out = ProcessBlocks(*reverb, signal, kRate / 100);
  EXPECT_EQ(30000, out[0]) << "dry gain 0 dB";
  const size_t predelay = kRate / 5;  // 200 ms
  for (size_t i = 1; i < predelay; ++i) ASSERT_EQ(0, out[i]) << i;
  size_t first = 0;
  for (size_t i = predelay; i < out.size() && !first; ++i)
    if (out[i] != 0) first = i;
  ASSERT_GT(first, 0u);
  EXPECT_LE(first - predelay, static_cast<size_t>(kRate / 200)) << "within 5 ms";
  auto energy = [&](size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += static_cast<double>(out[i]) * out[i];
    return e;
  };
  const double early = energy(predelay, predelay + kRate / 20);
  const double later = energy(predelay + kRate / 10, predelay + kRate / 10 + kRate / 20);
  EXPECT_GT(early, 0.0);
  EXPECT_LT(later, early / 4);
}

}  // namespace
}  // namespace TavroRTC
