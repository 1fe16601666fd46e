// The raw playback stage over real resamplers and FIFOs: callback rhythm,
// tone levels and continuity across callbacks, write-back modes, refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "chat_engine/output_mixer/raw_audio_handler.h"
#include "media_engine/audio_generators.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingAudioFrameObserver;

using tavro::me_test::kMinus12dB;

// 10 ms steps of a two-tone mix (440 Hz and 1000 Hz, each at -12 dBFS).
class MixSource {
 public:
  MixSource(int rate, int channels) : rate_(rate), channels_(channels) {}
  void Next(AudioFrame& f) {
    const int n = rate_ / 100;
    f.sample_rate_hz_ = rate_;
    f.num_channels_ = channels_;
    f.samples_per_channel_ = n;
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(pos_ + i) / rate_;
      const double v = kMinus12dB * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 1000 * t));
      for (int c = 0; c < channels_; ++c)
        f.data_[i * channels_ + c] = static_cast<int16_t>(std::lround(v * 32767));
    }
    pos_ += n;
  }

 private:
  int rate_;
  int channels_;
  long pos_ = 0;
};

TEST(RawAudioHandlerTest, ReadOnlyResampledCallbacksCarryBothTonesWithoutSteps) {
  RawAudioHandler handler;
  handler.SetFormat(32000, 1, RawAudioHandler::kReadOnly);
  handler.SetSamplesPerCall(1024);
  RecordingAudioFrameObserver observer;
  MixSource mix(48000, 2);
  auto frame = std::make_unique<AudioFrame>();

  std::vector<int> callbackSteps;
  std::vector<int16_t> delivered;
  int held = 0;
  for (int step = 1; step <= 200; ++step) {
    mix.Next(*frame);
    std::vector<int16_t> before(frame->data_, frame->data_ + 960);
    ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
    EXPECT_EQ(before, std::vector<int16_t>(frame->data_, frame->data_ + 960)) << "W unchanged";
    held += 320;
    auto calls = observer.TakeAll();
    ASSERT_LE(calls.size(), 1u) << "at most one callback per step";
    if (held >= 1024) {
      ASSERT_EQ(1u, calls.size()) << "step " << step;
      held -= 1024;
      callbackSteps.push_back(step);
      const auto& c = calls[0];
      EXPECT_EQ(1024, c.samples);
      EXPECT_EQ(1, c.channels);
      EXPECT_EQ(32000, c.sampleRate);
      EXPECT_EQ(2, c.bytesPerSample);
      EXPECT_EQ(0, c.type);
      delivered.insert(delivered.end(), c.data.begin(), c.data.end());
    } else {
      EXPECT_TRUE(calls.empty()) << "step " << step;
    }
    EXPECT_EQ(static_cast<uint32_t>(held), handler.inputHeld());
  }
  ASSERT_FALSE(callbackSteps.empty());
  EXPECT_EQ(4, callbackSteps[0]);
  EXPECT_EQ(7, callbackSteps[1]);  // 256 left + 3 x 320

  // Past the resampler's start-up.
  const auto signal = tavro::me_test::FromS16(delivered);
  const size_t start = 3200, length = 32000;
  ASSERT_GT(signal.size(), start + length);
  for (double f : {440.0, 1000.0}) {
    SCOPED_TRACE(f);
    const double level = tavro::me_test::SingleBinLevel(signal, f, 32000, start, length);
    EXPECT_NEAR(-12.0, tavro::me_test::ToDb(level), 1.0);
    EXPECT_LT(tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(signal, f + 15, 32000, start,
                                                                  length)),
              -30.0)
        << "the tone sits within a few Hz";
  }
  // Two tones at -12 dBFS move at most ~2 * 0.25 * 32767 * 2 * pi * 1000 / 32000 per sample.
  EXPECT_LT(tavro::me_test::MaxStep(delivered, start), 3500);
}

TEST(RawAudioHandlerTest, ReadOnlyInTheMixFormatGivesOneBlockPerStep) {
  RawAudioHandler handler;
  handler.SetFormat(48000, 2, RawAudioHandler::kReadOnly);
  RecordingAudioFrameObserver observer;
  MixSource mix(48000, 2);
  auto frame = std::make_unique<AudioFrame>();
  for (int step = 0; step < 5; ++step) {
    mix.Next(*frame);
    ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
    auto calls = observer.TakeAll();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(480, calls[0].samples);
    EXPECT_EQ(std::vector<int16_t>(frame->data_, frame->data_ + 960), calls[0].data);
  }
  EXPECT_EQ(960, handler.samplesPerCall());
}

TEST(RawAudioHandlerTest, ReadWriteWithLongCallsPlaysSilenceThenTheApplicationsSamples) {
  RawAudioHandler handler;
  handler.SetFormat(48000, 1, RawAudioHandler::kReadWrite);
  handler.SetSamplesPerCall(960);  // two blocks
  RecordingAudioFrameObserver observer;
  int16_t next = 1;
  observer.write_playback = [&](tavro::media::IAudioFrameObserver::AudioFrame& f) {
    auto* s = static_cast<int16_t*>(f.buffer);
    for (int i = 0; i < f.samples * f.channels; ++i) s[i] = next++;
  };
  MixSource mix(48000, 1);
  auto frame = std::make_unique<AudioFrame>();

  mix.Next(*frame);
  ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
  for (int i = 0; i < 480; ++i) ASSERT_EQ(0, frame->data_[i]) << "silence before the first call";

  int16_t expected = 1;
  for (int step = 2; step <= 9; ++step) {
    mix.Next(*frame);
    ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
    for (int i = 0; i < 480; ++i) ASSERT_EQ(expected++, frame->data_[i]) << "step " << step;
  }
  EXPECT_EQ(4u, observer.Calls("playback").size());
}

TEST(RawAudioHandlerTest, WriteOnlyTakesTheApplicationsAudioUnlessItRefuses) {
  RawAudioHandler handler;
  handler.SetFormat(16000, 1, RawAudioHandler::kWriteOnly);
  RecordingAudioFrameObserver observer;
  long pos = 0;
  observer.write_playback = [&pos](tavro::media::IAudioFrameObserver::AudioFrame& f) {
    auto* s = static_cast<int16_t*>(f.buffer);
    for (int i = 0; i < f.samples; ++i)
      s[i] = static_cast<int16_t>(std::lround(
          kMinus12dB * 32767 * std::sin(2 * M_PI * 1000 * static_cast<double>(pos + i) / 16000)));
    pos += f.samples;
  };
  MixSource mix(48000, 2);
  auto frame = std::make_unique<AudioFrame>();

  observer.playback_answer = false;
  mix.Next(*frame);
  std::vector<int16_t> before(frame->data_, frame->data_ + 960);
  ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
  EXPECT_EQ(before, std::vector<int16_t>(frame->data_, frame->data_ + 960)) << "refused: unchanged";
  ASSERT_TRUE(handler.Process(*frame, nullptr, nullptr));
  EXPECT_EQ(before, std::vector<int16_t>(frame->data_, frame->data_ + 960)) << "no observer";

  observer.playback_answer = true;
  std::vector<int16_t> played;
  for (int step = 0; step < 100; ++step) {
    mix.Next(*frame);
    ASSERT_TRUE(handler.Process(*frame, &observer, nullptr));
    EXPECT_EQ(480, frame->samples_per_channel_);
    played.insert(played.end(), frame->data_, frame->data_ + 960);
  }
  const auto left = tavro::me_test::FromS16(tavro::me_test::Channel(played, 2, 0));
  const auto right = tavro::me_test::FromS16(tavro::me_test::Channel(played, 2, 1));
  EXPECT_NEAR(-12.0, tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(left, 1000, 48000, 4800)),
              1.0);
  EXPECT_NEAR(-12.0,
              tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(right, 1000, 48000, 4800)), 1.0);
  EXPECT_LT(tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(left, 440, 48000, 4800)), -40.0)
      << "the mix was replaced";
}

struct ConstantSource : RawPlayoutSource {
  int PullPlayoutFrame(tavro::media::IAudioFrameObserver::AudioFrame& f) override {
    ++pulls;
    auto* s = static_cast<int16_t*>(f.buffer);
    for (int i = 0; i < f.samples * f.channels; ++i) s[i] = 1234;
    return 0;
  }
  int pulls = 0;
};

TEST(RawAudioHandlerTest, TheExternalPlayoutSourceStandsInForTheObserver) {
  RawAudioHandler handler;
  handler.SetFormat(48000, 2, RawAudioHandler::kWriteOnly);
  RecordingAudioFrameObserver observer;
  ConstantSource source;
  MixSource mix(48000, 2);
  auto frame = std::make_unique<AudioFrame>();
  mix.Next(*frame);
  ASSERT_TRUE(handler.Process(*frame, &observer, &source));
  EXPECT_EQ(1, source.pulls);
  EXPECT_TRUE(observer.TakeAll().empty());
  for (int i = 0; i < 960; ++i) ASSERT_EQ(1234, frame->data_[i]);
}

TEST(RawAudioHandlerTest, CallsShorterThanOneBlockAreRefusedEveryStep) {
  tavro::me_test::ScopedTraceCapture trace;
  RawAudioHandler handler;
  handler.SetFormat(8000, 2, RawAudioHandler::kReadOnly);
  handler.SetSamplesPerCall(80);
  RecordingAudioFrameObserver observer;
  MixSource mix(48000, 2);
  auto frame = std::make_unique<AudioFrame>();
  for (int step = 0; step < 2; ++step) {
    mix.Next(*frame);
    EXPECT_FALSE(handler.Process(*frame, &observer, nullptr));
  }
  EXPECT_TRUE(observer.TakeAll().empty());
  int refused = 0;
  for (const auto& r : trace.Flush())
    refused += r.text.find("The required raw format is not supported, required samples = 80") !=
               std::string::npos;
  EXPECT_EQ(2, refused);
}

}  // namespace
}  // namespace TavroRTC
