// The engine's processing seam over the real audio processing module: the
// capture-side calls the engine makes for every block reach the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "chat_engine/assembly/engine_module_adapters.h"
#include "media_engine/speech_fixture.h"
#include "modules/utility/interface/audio_frame.h"

namespace tavro {
namespace media {
namespace {

using TavroRTC::AudioFrame;
using TavroRTC::EngineAudioProcessing;

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<EngineAudioProcessing> MakeProcessing() {
  std::unique_ptr<EngineAudioProcessing> apm(CreateEngineAudioProcessing(nullptr, 1));
  if (apm) {
    EXPECT_EQ(0, apm->set_sample_rate_hz(16000));
    EXPECT_EQ(0, apm->set_num_channels(1, 1));
  }
  return apm;
}

// A 10 ms block of a 440 Hz tone at `amplitude`, continuing from `phase`.
void FillTone(AudioFrame* frame, double amplitude, int* phase) {
  frame->sample_rate_hz_ = 16000;
  frame->num_channels_ = 1;
  frame->samples_per_channel_ = 160;
  for (int i = 0; i < 160; ++i, ++*phase)
    frame->data_[i] = static_cast<int16_t>(amplitude * std::sin(2 * kPi * 440.0 * *phase / 16000));
}

TEST(EngineProcessingAdapterTest, TheStreamDelayIsTheModulesAndReadsBackWithinItsRange) {
  struct Case {
    int delay;
    int kept;
    bool accepted;
  };
  const Case cases[] = {{0, 0, true}, {120, 120, true}, {500, 500, true}, {650, 500, false}, {-20, 0, false}};
  std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
  ASSERT_TRUE(apm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    EXPECT_EQ(c.accepted, apm->set_stream_delay_ms(c.delay) == 0);
    // The capture record stores this value plus 200.
    EXPECT_EQ(c.kept, apm->stream_delay_ms());
  }
}

// The echo canceller refuses a block whose delay (and, with drift
// compensation on, drift) was not handed in first: the calls must arrive.
TEST(EngineProcessingAdapterTest, TheEchoCancellerProcessesOnlyWhatTheBlocksFiguresReached) {
  struct Case {
    const char* name;
    bool driftCompensation;
    bool setDelay;
    bool setDrift;
    bool processed;
  };
  const Case cases[] = {
      {"delay set", false, true, false, true},
      {"delay missing", false, false, false, false},
      {"drift compensation with the drift", true, true, true, true},
      {"drift compensation without the drift", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
    ASSERT_TRUE(apm);
    ASSERT_EQ(0, apm->EnableEchoCancellation(true));
    ASSERT_EQ(0, apm->enable_drift_compensation(c.driftCompensation));
    EXPECT_EQ(c.driftCompensation, apm->DriftCompensationEnabled());
    AudioFrame frame;
    int phase = 0;
    FillTone(&frame, 3000, &phase);
    if (c.setDelay) apm->set_stream_delay_ms(40);
    if (c.setDrift) apm->set_stream_drift_samples(2);
    EXPECT_EQ(c.processed, apm->ProcessStream(&frame) == 0);
  }
}

TEST(EngineProcessingAdapterTest, AFrameOfAnotherFormatThanTheModulesIsRefused) {
  std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
  ASSERT_TRUE(apm);
  AudioFrame frame;
  int phase = 0;
  FillTone(&frame, 3000, &phase);
  frame.sample_rate_hz_ = 32000;
  EXPECT_NE(0, apm->ProcessStream(&frame));
  EXPECT_NE(0, apm->ProcessStream(nullptr));
}

// In adaptive analog mode the module takes the device's level and, for a
// quiet talker, recommends a higher one.
TEST(EngineProcessingAdapterTest, TheAnalogGainControlRecommendsALevelFromTheOneHandedIn) {
  std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
  ASSERT_TRUE(apm);
  ASSERT_EQ(0, apm->set_analog_level_limits(0, 255));
  ASSERT_EQ(0, apm->set_agc_mode(1));
  ASSERT_EQ(0, apm->EnableGainControl(true));
  ASSERT_EQ(0, apm->set_stream_analog_level(80));
  EXPECT_EQ(80, apm->stream_analog_level());
  AudioFrame frame;
  int phase = 0;
  int level = 80;
  for (int block = 0; block < 500 && level <= 80; ++block) {
    FillTone(&frame, 300, &phase);
    apm->set_stream_delay_ms(0);
    apm->set_stream_analog_level(level);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    level = apm->stream_analog_level();
  }
  EXPECT_GT(level, 80);
}

// The figures read only while the canceller runs with its metrics on; the
// engine then stores -1 and clears the echo-state bit.
TEST(EngineProcessingAdapterTest, EchoFiguresAreUnreadableWhileTheCancellersMetricsAreOff) {
  for (bool echoOn : {false, true}) {
    SCOPED_TRACE(echoOn);
    std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
    ASSERT_TRUE(apm);
    ASSERT_EQ(0, apm->EnableEchoCancellation(echoOn));
    EXPECT_EQ(echoOn, apm->EchoCancellationEnabled());
    AudioFrame frame;
    int phase = 0;
    FillTone(&frame, 3000, &phase);
    apm->set_stream_delay_ms(40);
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    EngineAudioProcessing::EchoMetricValues values;
    values.erl = 7;
    EXPECT_NE(0, apm->EchoMetrics(&values));
    EXPECT_NE(0, apm->EchoMetrics(nullptr));
    EXPECT_EQ(0, apm->EchoState());
  }
}

// Each 10 ms block of a signal, continuing over calls.
using Signal = std::function<double(long n)>;

void FillBlock(AudioFrame* frame, const Signal& signal, long* n) {
  frame->sample_rate_hz_ = 16000;
  frame->num_channels_ = 1;
  frame->samples_per_channel_ = 160;
  for (int i = 0; i < 160; ++i, ++*n)
    frame->data_[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, signal(*n))));
}

Signal Tone(double hz, double dbfs) {
  const double amplitude = 32768 * std::pow(10.0, dbfs / 20);
  return [=](long n) { return amplitude * std::sin(2 * kPi * hz * n / 16000); };
}

// The level estimator's frame level, 40 log10(sum of x^2 / 256) - 120 over
// the block: a full block of a -12 dBFS tone gives 172, 12 dB less 48 less.
TEST(EngineProcessingAdapterTest, TheLevelByteIsTheEstimatorsFrameLevelOfTheProcessedBlock) {
  struct Case {
    const char* name;
    Signal signal;
    int level;
  };
  const Case cases[] = {{"silence", [](long) { return 0.0; }, 0},
                        {"-24 dBFS", Tone(1000, -24), 124},
                        {"-12 dBFS", Tone(1000, -12), 172}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
    ASSERT_TRUE(apm);
    EXPECT_EQ(0, apm->LevelValue()) << "nothing measured yet";
    ASSERT_EQ(0, apm->EnableLevelEstimator(true));
    AudioFrame frame;
    long n = 0;
    for (int block = 0; block < 3; ++block) {
      FillBlock(&frame, c.signal, &n);
      apm->set_stream_delay_ms(0);
      ASSERT_EQ(0, apm->ProcessStream(&frame));
      EXPECT_NEAR(c.level, apm->LevelValue(), 1) << block;
    }
  }
}

// The noise byte is the suppressor's residual-noise figure: its floor (39,
// the weight 1.5 a receiver makes of it) for a clean signal, high once a
// steady noise has been learnt; the voice bit follows the module's voice
// decision; a steady loud tone above 4 kHz is howling (active x 1024) once
// the control is on.
TEST(EngineProcessingAdapterTest, NoiseVoiceAndHowlingFiguresComeFromTheModulesDetectors) {
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0, 3000);
  const std::vector<int16_t> speech =
      tavro::me_test::SpeechToolsAvailable() ? tavro::me_test::GenerateSpeech(16000)
                                             : std::vector<int16_t>();
  struct Case {
    const char* name;
    Signal signal;
    bool howlingControl;
    int minNoise, maxNoise;
    bool voice;
    int howling;
  };
  const Case cases[] = {
      {"silence", [](long) { return 0.0; }, true, 39, 39, false, 0},
      {"white noise", [&](long) { return gauss(rng); }, false, 150, 255, false, 0},
      {"loud 5 kHz tone, control off", Tone(5000, -6), false, 0, 255, false, 0},
      {"loud 5 kHz tone, control on", Tone(5000, -6), true, 0, 255, false, 1024},
      {"speech", [&](long n) { return speech.empty() ? 0.0 : speech[static_cast<size_t>(n) % speech.size()]; },
       false, 39, 39, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.voice && speech.empty()) continue;  // no speech tools on this machine
    std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
    ASSERT_TRUE(apm);
    ASSERT_EQ(0, apm->SetNoiseSuppressionLevel(1));
    ASSERT_EQ(0, apm->EnableNoiseSuppression(true));
    ASSERT_EQ(0, apm->set_analog_level_limits(0, 255));
    ASSERT_EQ(0, apm->set_agc_mode(1));
    ASSERT_EQ(0, apm->EnableGainControl(true));
    ASSERT_EQ(0, apm->EnableExceptionDetection(true));
    ASSERT_EQ(0, apm->SetHowlingControl(c.howlingControl));
    AudioFrame frame;
    long n = 0;
    bool voiced = false;
    for (int block = 0; block < 400; ++block) {
      FillBlock(&frame, c.signal, &n);
      apm->set_stream_delay_ms(0);
      apm->set_stream_analog_level(128);
      ASSERT_EQ(0, apm->ProcessStream(&frame));
      voiced = voiced || apm->VoiceScore() > 0.6f;
    }
    EXPECT_GE(apm->NoiseValue(), c.minNoise);
    EXPECT_LE(apm->NoiseValue(), c.maxNoise);
    EXPECT_EQ(c.voice, voiced);
    EXPECT_EQ(c.howling, apm->HowlingScore());
  }
}

// The capture statistics' measuring points are the module's meters: point 0
// measured by the module's own processing, point 2 handed in, point 1 the
// level estimator. A -12 dBFS tone reads 10 log10(power / 2^30) + 127 = 112;
// each read covers what came since the previous one.
TEST(EngineProcessingAdapterTest, MeasuringPointsReadTheModulesMetersSinceTheLastRead) {
  struct Case {
    const char* name;
    Signal signal;
    int level;
    bool allZeros;
    bool tooSmall;
  };
  const Case cases[] = {{"silence", [](long) { return 0.0; }, 0, true, true},
                        {"-12 dBFS", Tone(1000, -12), 112, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
    ASSERT_TRUE(apm);
    ASSERT_EQ(0, apm->EnableLevelEstimator(true));
    AudioFrame frame;
    long n = 0;
    for (int block = 0; block < 10; ++block) {
      FillBlock(&frame, c.signal, &n);
      apm->MeasuringPoint(2, frame.data_, 160);
      apm->set_stream_delay_ms(0);
      ASSERT_EQ(0, apm->ProcessStream(&frame));
    }
    for (int point : {0, 2}) {
      SCOPED_TRACE(point);
      EXPECT_NEAR(c.level, apm->SignalLevel(point), 1);
      EXPECT_EQ(c.allZeros, apm->SignalAllZeros(point));
      EXPECT_EQ(c.tooSmall, apm->SignalTooSmall(point));
      EXPECT_EQ(0, apm->SignalLevel(point)) << "nothing since the last read";
      EXPECT_FALSE(apm->SignalAllZeros(point));
    }
    EXPECT_EQ(c.level > 0, apm->SignalLevel(1) > 0) << "the near-end output";
  }
  std::unique_ptr<EngineAudioProcessing> apm = MakeProcessing();
  ASSERT_TRUE(apm);
  apm->MeasuringPoint(2, nullptr, 160);
  EXPECT_EQ(0, apm->SignalLevel(2));
}

}  // namespace
}  // namespace media
}  // namespace tavro
