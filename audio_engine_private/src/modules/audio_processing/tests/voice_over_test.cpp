#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "pitch_handler.h"
#include "tests/module_frames.h"
#include "voice_time_scaler.h"

namespace TavroRTC {
namespace {

constexpr int kRate = 32000;
constexpr int kChunk = 320;

std::vector<int16_t> ToneAt(double hz, double amplitude, int start, int n, int rate = kRate) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * (start + i) / rate));
  return v;
}

TEST(VoiceTimeScalerTest, HopsAndNeedFollowTheScale) {
  struct Case {
    bool voice;
    float scale;
    int input_hop, output_hop, need;
  } cases[] = {{true, 0.85f, 800, 680, 1040}, {false, 1.4f, 300, 420, 780}};
  for (const Case& c : cases) {
    VoiceTimeScaler scaler(kRate);
    std::vector<int16_t> chunk(kChunk, 0);
    scaler.Process(c.voice, chunk.data(), kChunk, chunk.data());
    EXPECT_FLOAT_EQ(c.scale, scaler.scale());
    EXPECT_EQ(240, scaler.search_length());
    EXPECT_EQ(360, scaler.overlap_length());
    EXPECT_EQ(c.input_hop, scaler.input_hop()) << c.voice;
    EXPECT_EQ(c.output_hop, scaler.output_hop()) << c.voice;
    EXPECT_EQ(c.need, scaler.need()) << c.voice;
  }
}

TEST(VoiceTimeScalerTest, TheFirstChunkPassesStraightThrough) {
  VoiceTimeScaler scaler(kRate);
  auto chunk = ToneAt(440, 8000, 0, kChunk);
  const auto in = chunk;
  scaler.Process(true, chunk.data(), kChunk, chunk.data());
  EXPECT_EQ(in, chunk);
  EXPECT_EQ(0, scaler.fill());
}

// Speech drains the primed backlog to about `need`; pauses let it grow back
// to the primed count; the pitch of a tone survives both.
TEST(VoiceTimeScalerTest, SpeechDrainsTheBacklogAndPausesRefillIt) {
  VoiceTimeScaler scaler(kRate);
  const std::vector<int16_t> silence(6400, 0);
  scaler.Prime(silence.data(), 6400);
  EXPECT_EQ(6400, scaler.primed());
  std::vector<int16_t> out;
  int position = 0;
  for (int f = 0; f < 200; ++f) {
    auto chunk = ToneAt(440, 8000, position, kChunk);
    position += kChunk;
    scaler.Process(true, chunk.data(), kChunk, chunk.data());
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  EXPECT_LT(scaler.fill(), 1040 + 800 + kChunk);
  // Zero crossings of the last second: still 440 Hz.
  int crossings = 0;
  for (size_t i = out.size() - kRate + 1; i < out.size(); ++i) {
    crossings += (out[i - 1] < 0) != (out[i] < 0);
  }
  EXPECT_NEAR(880, crossings, 880 * 0.05);

  const int drained = scaler.fill();
  for (int f = 0; f < 200; ++f) {
    auto chunk = ToneAt(440, 8000, position, kChunk);
    position += kChunk;
    scaler.Process(false, chunk.data(), kChunk, chunk.data());
  }
  EXPECT_GT(scaler.fill(), drained);
  EXPECT_LE(scaler.fill(), 6400 + 420 + kChunk);
}

class PitchHandlerTest : public ::testing::Test {
 protected:
  PitchHandlerTest() : buffer_(1, kChunk), handler_(nullptr, kRate) {
    handler_.Init();
    handler_.set_enabled(true);
  }
  std::vector<int16_t> Frame(float p, int index) {
    AudioFrame frame;
    const auto tone = ToneAt(440, 8000, index * kChunk, kChunk);
    apm_test::LoadFrame(&frame, kRate, tone.data());
    buffer_.DeinterleaveFrom(&frame);
    EXPECT_EQ(0, handler_.Process(&buffer_, p));
    return std::vector<int16_t>(buffer_.data(0), buffer_.data(0) + kChunk);
  }
  AudioBuffer buffer_;
  PitchHandler handler_;
};

TEST_F(PitchHandlerTest, NoVoiceGivesExactZeros) {
  for (int f = 0; f < 50; ++f) {
    EXPECT_EQ(std::vector<int16_t>(kChunk, 0), Frame(0.f, f)) << f;
    EXPECT_LT(handler_.gain(), 0.011f);
  }
}

TEST_F(PitchHandlerTest, FourFramesOfVoiceSwitchTheScaleOnTheFourth) {
  for (int f = 0; f < 5; ++f) Frame(0.f, f);
  EXPECT_FLOAT_EQ(1.4f, handler_.scaler()->scale());
  for (int f = 0; f < 3; ++f) {
    Frame(0.3f, 5 + f);
    EXPECT_FLOAT_EQ(1.4f, handler_.scaler()->scale()) << f;
  }
  Frame(0.3f, 8);
  EXPECT_FLOAT_EQ(0.85f, handler_.scaler()->scale());
  Frame(0.f, 9);
  EXPECT_FLOAT_EQ(1.4f, handler_.scaler()->scale());
}

TEST(VoiceOverModuleTest, SwitchingOnAgainRestartsThePriming) {
  auto apm = apm_test::MakeModule(kRate);
  EXPECT_EQ(nullptr, apm->pitch_handler());
  ASSERT_EQ(0, apm->SetVoiceOverMode(true));
  ASSERT_NE(nullptr, apm->pitch_handler());
  const PitchHandler* handler = apm->pitch_handler();
  EXPECT_EQ(6400, handler->scaler()->fill());
  AudioFrame frame;
  for (int f = 0; f < 30; ++f) {
    const auto tone = ToneAt(440, 8000, f * kChunk, kChunk);
    apm_test::LoadFrame(&frame, kRate, tone.data());
    ASSERT_EQ(0, apm->ProcessStream(&frame));
  }
  // Without a gain manager the module passes probability 1: speech drains.
  EXPECT_LT(handler->scaler()->fill(), 6400);
  EXPECT_EQ(30, handler->calls());
  ASSERT_EQ(0, apm->SetVoiceOverMode(false));
  ASSERT_EQ(0, apm->ProcessStream(&frame));
  EXPECT_EQ(30, handler->calls());
  ASSERT_EQ(0, apm->SetVoiceOverMode(true));
  EXPECT_EQ(handler, apm->pitch_handler());
  EXPECT_EQ(6400, apm->pitch_handler()->scaler()->fill());
  EXPECT_EQ(0, apm->pitch_handler()->scaler()->steps());
}

}  // namespace
}  // namespace TavroRTC
