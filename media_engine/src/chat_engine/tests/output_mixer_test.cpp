// The output mixer's playout step over real players, coding modules and the
// conference mixer: per-user and mixed observer frames, the device block,
// expiry, the no-user path, volume indication, active speaker, gain, the raw
// stage's format error and the far-end record frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/engine_modules.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_audio_frame_observer.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_remote_audio_state.h"
#include "media_engine/recording_statistics_sink.h"
#include "media_engine/test_signals.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::kL16Wb;
using tavro::me_test::kPi;

tavro::media::IAudioFrameObserver* g_observer = nullptr;
tavro::media::IAudioFrameObserver* CurrentObserver() { return g_observer; }

// Level in dBFS of one frequency over interleaved samples of one channel.
double ToneDb(const std::vector<int16_t>& s, int channels, int channel, int rate, double hz) {
  double re = 0, im = 0;
  const size_t n = s.size() / channels;
  for (size_t i = 0; i < n; ++i) {
    const double v = s[i * channels + channel] / 32768.0;
    re += v * std::cos(2 * kPi * hz * i / rate);
    im -= v * std::sin(2 * kPi * hz * i / rate);
  }
  const double amplitude = 2 * std::sqrt(re * re + im * im) / n;
  return 20 * std::log10(amplitude + 1e-12);
}

TEST(SumFramesTest, AddsWithSaturationAndFitsTheFrameToTheMix) {
  auto make = [](int channels, int samples, int16_t value, AudioFrame::VADActivity vad,
                 AudioFrame::SpeechType speech) {
    std::unique_ptr<AudioFrame> f(new AudioFrame());
    f->sample_rate_hz_ = 16000;
    f->num_channels_ = channels;
    f->samples_per_channel_ = samples;
    f->vad_activity_ = vad;
    f->speech_type_ = speech;
    f->energy_ = 7;
    for (int i = 0; i < samples * channels; ++i) f->data_[i] = value;
    return f;
  };
  using A = AudioFrame;
  struct Row {
    const char* name;
    int mixChannels, mixSamples;
    int16_t mixValue;
    A::VADActivity mixVad;
    int frameChannels, frameSamples;
    int16_t frameValue;
    A::VADActivity frameVad;
    A::SpeechType frameSpeech;
    int samples;       // the mix's samples per channel afterwards
    int16_t value;     // every sample of the mix afterwards
    A::VADActivity vad;
    A::SpeechType speech;
  };
  const Row rows[] = {
      {"plain sum", 1, 160, 100, A::kVadPassive, 1, 160, 20, A::kVadPassive, A::kNormalSpeech,
       160, 120, A::kVadPassive, A::kNormalSpeech},
      {"saturates high", 1, 160, 30000, A::kVadPassive, 1, 160, 10000, A::kVadActive,
       A::kNormalSpeech, 160, 32767, A::kVadActive, A::kNormalSpeech},
      {"saturates low", 2, 160, -30000, A::kVadUnknown, 2, 160, -10000, A::kVadPassive,
       A::kCNG, 160, -32768, A::kVadUnknown, A::kUndefined},
      {"mono into stereo", 2, 160, 5, A::kVadPassive, 1, 160, 7, A::kVadPassive,
       A::kNormalSpeech, 160, 12, A::kVadPassive, A::kNormalSpeech},
      {"stereo into mono", 1, 160, 5, A::kVadPassive, 2, 160, 7, A::kVadPassive,
       A::kNormalSpeech, 160, 12, A::kVadPassive, A::kNormalSpeech},
      {"an empty mix takes a copy", 1, 0, 0, A::kVadPassive, 1, 160, 9, A::kVadPassive,
       A::kNormalSpeech, 160, 9, A::kVadPassive, A::kNormalSpeech},
      {"another length leaves the mix", 1, 80, 4, A::kVadPassive, 1, 160, 9, A::kVadPassive,
       A::kNormalSpeech, 80, 4, A::kVadPassive, A::kNormalSpeech},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto mix = make(r.mixChannels, r.mixSamples, r.mixValue, r.mixVad, A::kNormalSpeech);
    auto frame = make(r.frameChannels, r.frameSamples, r.frameValue, r.frameVad, r.frameSpeech);
    SumFrames(*mix, *frame);
    EXPECT_EQ(r.mixChannels, mix->num_channels_);
    ASSERT_EQ(r.samples, mix->samples_per_channel_);
    for (int i = 0; i < r.samples * r.mixChannels; ++i) ASSERT_EQ(r.value, mix->data_[i]) << i;
    EXPECT_EQ(r.vad, mix->vad_activity_);
    EXPECT_EQ(r.speech, mix->speech_type_);
    if (r.samples == r.frameSamples) {
      EXPECT_EQ(0xFFFFFFFFu, mix->energy_);
    }
  }
  // Another rate is not mixed.
  auto mix = make(1, 160, 1, A::kVadPassive, A::kNormalSpeech);
  auto other = make(1, 160, 1, A::kVadPassive, A::kNormalSpeech);
  other->sample_rate_hz_ = 32000;
  SumFrames(*mix, *other);
  EXPECT_EQ(1, mix->data_[0]);
}

class OutputMixerTest : public ::testing::Test {
 protected:
  OutputMixerTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    g_observer = &observer_;
    MakeMixer();
  }
  ~OutputMixerTest() override { g_observer = nullptr; }

  // A fresh mixer and fresh streams.
  void MakeMixer() {
    mixer_.reset();
    tones_.clear();
    mixer_.reset(new OutputMixer(
        1, &context_,
        [this](uint32_t uid) {
          return std::unique_ptr<AudioPlayer>(
              new AudioPlayer(&context_, uid, &files_, &clock_, &CurrentObserver));
        },
        &clock_, &CurrentObserver));
    mixer_->SetStateObserver(&states_);
    mixer_->SetReportSink(&sink_);
  }

  // 10 ms of a tone at -12 dBFS as one L16 packet (network byte order).
  // One packet of `ms` of the user's tone.
  void Packet(uint32_t uid, double hz, uint8_t level = 40, uint8_t flags = 0, int ms = 10) {
    Tone& t = tones_[uid];
    const int samples = 16 * ms;
    std::vector<uint8_t> payload(2 * static_cast<size_t>(samples));
    const uint32_t first = t.ts + 160;
    for (int i = 0; i < samples; ++i, ++t.n) {
      const int16_t v = static_cast<int16_t>(std::lround(
          0.25 * 32767 * std::sin(2 * kPi * hz * t.n / 16000.0)));
      payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(v & 0xff);
    }
    t.ts += static_cast<uint32_t>(samples);
    mixer_->users().OnReceivedPacket(uid, payload.data(), static_cast<uint16_t>(payload.size()), kL16Wb,
                                     first, t.seq++, level, flags);
  }
  int Pull(std::vector<int16_t>& device, uint32_t samples = 480, uint8_t channels = 2,
           uint32_t rate = 48000) {
    device.assign(samples * channels, 0x5555);
    uint32_t out = 0;
    ++sink_.step;
    const int rc = mixer_->PullPlayoutAudio(samples, 2 * channels, channels, rate,
                                            device.data(), out);
    EXPECT_EQ(samples, out);
    clock_.AdvanceMs(10);
    return rc;
  }
  // Both users send one packet, then the mixer pulls once.
  int Step(std::vector<int16_t>& device) {
    Packet(3, 440);
    Packet(7, 1000);
    return Pull(device);
  }

  struct Tone {
    int n = 0;
    uint32_t ts = 0;
    uint16_t seq = 0;
  };
  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  tavro::me_test::RecordingFileObserver files_;
  tavro::me_test::RecordingAudioFrameObserver observer_;
  tavro::me_test::RecordingStatisticsSink sink_;
  tavro::me_test::RecordingRemoteAudioState states_;
  std::map<uint32_t, Tone> tones_;
  std::unique_ptr<OutputMixer> mixer_;
};

TEST_F(OutputMixerTest, UsersReachTheObserverInUidOrderAndTheDeviceGetsTheMix) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  ASSERT_EQ(0, mixer_->SetRenderRawFormat(32000, 1, 0));
  ASSERT_EQ(0, mixer_->SetRenderRawInterval(1024));
  std::vector<int16_t> device;
  std::vector<int16_t> tail;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(0, Step(device));
    if (i >= 40) tail.insert(tail.end(), device.begin(), device.end());
  }
  const auto before = observer_.Calls("before");
  ASSERT_EQ(120u, before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(i % 2 == 0 ? 3u : 7u, before[i].uid) << i;
    EXPECT_EQ(480, before[i].samples);
    EXPECT_EQ(48000, before[i].sampleRate);
  }
  // 320 samples per step into a 1024-sample call: the first comes at step 4.
  const auto playback = observer_.Calls("playback");
  ASSERT_FALSE(playback.empty());
  EXPECT_EQ(1024, playback[0].samples);
  EXPECT_EQ(32000, playback[0].sampleRate);
  EXPECT_EQ(1, playback[0].channels);
  EXPECT_EQ(60u * 320 / 1024, playback.size());

  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(-12.0, ToneDb(tail, 2, channel, 48000, 440), 1.0) << channel;
    EXPECT_NEAR(-12.0, ToneDb(tail, 2, channel, 48000, 1000), 1.0) << channel;
  }
  std::vector<int16_t> mixed;
  for (size_t i = playback.size() - 8; i < playback.size(); ++i)
    mixed.insert(mixed.end(), playback[i].data.begin(), playback[i].data.end());
  EXPECT_NEAR(-12.0, ToneDb(mixed, 1, 0, 32000, 440), 1.0);
  EXPECT_NEAR(-12.0, ToneDb(mixed, 1, 0, 32000, 1000), 1.0);
  EXPECT_EQ(60, mixer_->cycleCount());
}

// The conference mixer reads the collection: its limiter (on by default)
// processes the mix of two users, the weak-device path skips it.
TEST_F(OutputMixerTest, TheConferenceMixersLimiterAndCheapPathFollowTheCollection) {
  struct Row {
    const char* name;
    bool limiter;
    int lowCpu;
    bool limited;
  } rows[] = {
      {"limiter off", false, 0, false},
      {"limiter on", true, 0, true},
      {"weak device", true, 1, false},
  };
  std::vector<int16_t> plain;  // the limiter-off run
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    parameters_.writeBool("che.audio.hard.limiter.mixing", r.limiter);
    parameters_.writeInt("che.audio.profileLowCPUDevice", r.lowCpu);
    MakeMixer();
    std::vector<int16_t> device, tail;
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(0, Step(device));
      if (i >= 50) tail.insert(tail.end(), device.begin(), device.end());
    }
    for (double hz : {440.0, 1000.0}) EXPECT_NEAR(-12.0, ToneDb(tail, 2, 0, 48000, hz), 1.0) << hz;
    if (plain.empty()) {
      plain = tail;
      continue;
    }
    EXPECT_EQ(r.limited, plain != tail);
  }
}

TEST_F(OutputMixerTest, WithSoundPositionsEveryUserIsSummedIntoBothSidesOfAStereoMix) {
  parameters_.writeBool("che.audio.enable_sound_position", true);
  parameters_.writeInt("che.audio.audioSampleRate", 32000);
  parameters_.writeInt("che.audio.active.speaker.rate", 4);
  // The binaural path does not go through the conference mixer.
  parameters_.writeBool("che.audio.recording.allow_mixing", false);
  ASSERT_EQ(0, mixer_->SetVolumeReportEnable(100, 3));
  std::vector<int16_t> device;
  std::vector<int16_t> tail;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(0, Step(device));
    if (i >= 40) tail.insert(tail.end(), device.begin(), device.end());
  }
  const auto before = observer_.Calls("before");
  ASSERT_EQ(120u, before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(i % 2 == 0 ? 3u : 7u, before[i].uid) << i;
    EXPECT_EQ(320, before[i].samples);
  }
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(-12.0, ToneDb(tail, 2, channel, 48000, 440), 1.0) << channel;
    EXPECT_NEAR(-12.0, ToneDb(tail, 2, channel, 48000, 1000), 1.0) << channel;
  }
  // The conference mixer is not run: no active speaker; the volume reports
  // still go out every period + 1 steps.
  EXPECT_TRUE(sink_.active_speakers.empty());
  EXPECT_EQ((std::vector<int>{11, 22, 33, 44, 55}), sink_.speaker_reports);
  // Both users are loud enough for their own meters.
  ASSERT_EQ(2u, sink_.last_speakers.size());
  EXPECT_EQ(3u, sink_.last_speakers[0].uid);
  EXPECT_EQ(7u, sink_.last_speakers[1].uid);
  for (const auto& speaker : sink_.last_speakers) EXPECT_GT(speaker.volume, 100);
}

TEST_F(OutputMixerTest, MarkedStreamsGoThroughAvSyncOthersGetTheClock) {
  ASSERT_TRUE(parameters_.writeBool("che.audio.new_avsync_method", true));
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  tones_[3].ts = 1;  // odd first time stamp: a sender using the new method
  std::vector<int16_t> device;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, Step(device));
  std::vector<int64_t> synced, plain;
  for (const auto& c : observer_.Calls("before")) {
    EXPECT_EQ(480, c.samples);
    (c.uid == 3 ? synced : plain).push_back(c.renderTimeMs);
  }
  ASSERT_GE(synced.size(), 25u);
  ASSERT_EQ(30u, plain.size());
  // The marked stream's render times come from its own timeline, 10 ms apart.
  EXPECT_LT(synced.front(), 100);
  for (size_t i = 1; i < synced.size(); ++i) EXPECT_EQ(synced[i - 1] + 10, synced[i]) << i;
  // The other stream is stamped with the clock at each pull.
  EXPECT_EQ(1000, plain.front());
  EXPECT_EQ(1000 + 290, plain.back());
}

TEST_F(OutputMixerTest, EachPlayerReportsItsReceiveStatisticsEveryTwoHundredPulls) {
  std::vector<int16_t> device;
  for (int i = 0; i < 400; ++i) {
    // User 7 loses every other packet from step 200 on.
    Packet(3, 440);
    if (i < 200 || i % 2 == 0) {
      Packet(7, 1000);
    } else {
      Tone& t = tones_[7];
      t.ts += 160;
      ++t.seq;
      t.n += 160;
    }
    ASSERT_EQ(0, Pull(device));
  }
  std::vector<std::pair<int, int>> at;  // (step, uid)
  for (const auto& r : sink_.jitter_reports) at.emplace_back(r.step, r.uid);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{200, 3}, {200, 7}, {400, 3}, {400, 7}}), at);
  for (const auto& r : sink_.jitter_reports) {
    SCOPED_TRACE(r.step * 10 + r.uid);
    EXPECT_EQ(16000, r.report.receivedSampleRate);
    EXPECT_EQ(1, r.report.numChannels);
  }
  const auto& lossy = sink_.jitter_reports[3].report;
  EXPECT_GT(lossy.lossRate, 3);
  EXPECT_LT(lossy.lossRate, 100);
  EXPECT_EQ(2000, lossy.frozenTime);
  EXPECT_EQ(0, sink_.jitter_reports[2].report.lossRate);
  EXPECT_EQ(0, sink_.jitter_reports[2].report.frozenTime);
  AudioPlayer& seven = *mixer_->users().players().at(7);
  EXPECT_TRUE(seven.lossFlag());
  EXPECT_FALSE(seven.previousLossFlag());
  EXPECT_EQ(0, seven.pullCount());
  // The window that turned lossy makes user 7 frozen, once.
  EXPECT_EQ((std::vector<std::pair<unsigned int, int>>{{7, 1}}), states_.frozen_changes);
}

TEST_F(OutputMixerTest, AUserWhoseEveryPacketFollowsAGapReportsNoLossNotAllLost) {
  // Each packet's time stamp jumps 21 packets ahead: the jitter buffer
  // counts as lost at least every sample it played, a loss of 100 %, which
  // stands for a sender that stopped its audio.
  std::vector<int16_t> device;
  for (int i = 0; i < 400; ++i) {
    Packet(7, 1000);
    tones_[7].ts += 3200;
    ASSERT_EQ(0, Pull(device));
  }
  ASSERT_EQ(2u, sink_.jitter_reports.size());
  for (const auto& r : sink_.jitter_reports) {
    SCOPED_TRACE(r.step);
    EXPECT_EQ(0, r.report.lossRate);
    EXPECT_EQ(0, r.report.frozenTime);
  }
  EXPECT_FALSE(mixer_->users().players().at(7)->lossFlag());
}

TEST_F(OutputMixerTest, UserNoticesFollowFirstFramesAndTheOnlyUsersFlagBit) {
  std::vector<int16_t> device;
  auto steps = [&](int n, uint8_t flags7, bool withThree, uint8_t flags3 = 0) {
    for (int i = 0; i < n; ++i) {
      Packet(7, 1000, 40, flags7);
      if (withThree) Packet(3, 440, 40, flags3);
      ASSERT_EQ(0, Pull(device));
    }
  };
  // User 7 alone: bit 0 comes and goes with its packets' flags.
  steps(20, 1, false);
  EXPECT_EQ(std::vector<std::string>{"set"}, states_.flag_notices);
  steps(20, 0, false);
  EXPECT_EQ((std::vector<std::string>{"set", "cleared"}), states_.flag_notices);
  steps(20, 3, false);
  EXPECT_EQ((std::vector<std::string>{"set", "cleared", "set"}), states_.flag_notices);
  // With two users the bit is tracked without notices.
  steps(20, 0, true, 1);
  steps(20, 1, true, 0);
  EXPECT_EQ((std::vector<std::string>{"set", "cleared", "set"}), states_.flag_notices);
  // Each user's first decoded frame is told once.
  EXPECT_EQ((std::vector<unsigned int>{7, 3}), states_.first_decoded);
}

TEST_F(OutputMixerTest, RecapMasksGoToTheSinkEveryPeriodPlusOneSteps) {
  std::vector<int16_t> device;
  for (int i = 0; i < 5; ++i) Step(device);
  ASSERT_EQ(0, mixer_->SetRecapFunctionEnable(100));  // period 10
  EXPECT_TRUE(mixer_->users().recapEnabled());
  for (int i = 0; i < 33; ++i) Step(device);
  std::vector<int> at;
  for (const auto& r : sink_.recap_reports) {
    at.push_back(r.step - 5);
    EXPECT_LE(r.mask.size(), 512u);
  }
  EXPECT_EQ((std::vector<int>{11, 22, 33}), at);
  // Switched off: no more reports.
  ASSERT_EQ(0, mixer_->SetRecapFunctionEnable(0));
  for (int i = 0; i < 15; ++i) Step(device);
  EXPECT_EQ(3u, sink_.recap_reports.size());
}

// The far-end chain through the kit's processing module: the render hook,
// the far-end activity from the users' flag bits, the echo canceller's
// far-end input at the processing rate, and the render-side processing.
TEST_F(OutputMixerTest, FarEndProcessingFeedsTheEchoCancellerAtItsRate) {
  tavro::me_test::EngineCallLog log;
  tavro::me_test::EngineModuleScript script;
  tavro::me_test::FakeEngineAudioProcessing apm(&log, &script);
  mixer_->SetAudioProcessing(&apm);
  auto* collection = &parameters_;
  struct Row {
    const char* name;
    bool echo;
    bool audience;
    int scenario;
    int routing;  // -1: unset
    uint8_t flags;
    int analysed;        // far-end inputs over 10 steps
    int renderFirst;     // render processing before the files (scenario 3)
    int activity;
  };
  const Row rows[] = {
      {"echo cancellation on", true, false, -1, -1, 0, 10, 0, 0},
      {"echo cancellation off", false, false, -1, -1, 1, 0, 0, 1},
      {"listener", true, true, -1, -1, 2, 0, 0, 2},
      {"high-quality scenario", true, false, 3, -1, 3, 10, 10, 3},
      {"high-quality scenario, other routing", true, false, 3, 1, 3, 10, 0, 3},
  };
  std::vector<int16_t> device;
  for (int i = 0; i < 20; ++i) Step(device);  // the jitter buffers are playing
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    apm.aec_on = row.echo;
    parameters_.writeBool("che.audio.audienceMode", row.audience);
    collection->audioProfileScenario = row.scenario;
    if (row.routing >= 0) parameters_.writeInt("che.audio.output.routing", row.routing);
    apm.processing_rate = 32000;
    for (int i = 0; i < 5; ++i) {  // the new flags reach the playout
      Packet(3, 440, 40, row.flags);
      Packet(7, 1000, 40, row.flags);
      Pull(device);
    }
    apm.analysed = 0;
    apm.render_first = 0;
    apm.render_far_end = 0;
    apm.render_hooks = 0;
    apm.render_levels = 0;
    for (int i = 0; i < 10; ++i) {
      Packet(3, 440, 40, row.flags);
      Packet(7, 1000, 40, row.flags);
      ASSERT_EQ(0, Pull(device));
    }
    EXPECT_EQ(row.analysed, apm.analysed.load());
    if (row.analysed) {
      EXPECT_EQ(32000, apm.analysed_rate.load());
      EXPECT_EQ(320, apm.analysed_samples.load());
      EXPECT_GT(apm.analysed_peak.load(), 4000) << "the far end carries the mix";
    }
    EXPECT_EQ(row.renderFirst, apm.render_first.load());
    EXPECT_EQ(10, apm.render_far_end.load());
    EXPECT_EQ(10, apm.render_levels.load());
    EXPECT_EQ(10, apm.render_hooks.load());
    EXPECT_EQ(row.activity, apm.activity.load());
  }
  mixer_->SetAudioProcessing(nullptr);
}

TEST_F(OutputMixerTest, WithoutUsersTheProcessingModuleSetsTheRateAndItsHookTheOutput) {
  tavro::me_test::EngineCallLog log;
  tavro::me_test::EngineModuleScript script;
  tavro::me_test::FakeEngineAudioProcessing apm(&log, &script);
  apm.processing_rate = 32000;
  mixer_->SetAudioProcessing(&apm);
  std::vector<int16_t> device;
  ASSERT_EQ(0, Pull(device));
  EXPECT_EQ(0, apm.render_state.load());
  // The raw playback frame is one block at the processing rate.
  const auto playback = observer_.Calls("playback");
  ASSERT_EQ(1u, playback.size());
  EXPECT_EQ(320, playback[0].samples);
  EXPECT_EQ(32000, playback[0].sampleRate);
  // Without an observer a hook that produced a signal still makes a cycle.
  g_observer = nullptr;
  const int cycles = mixer_->cycleCount();
  ASSERT_EQ(0, Pull(device));
  EXPECT_EQ(cycles, mixer_->cycleCount()) << "zero-filled";
  apm.hook_signal = true;
  ASSERT_EQ(0, Pull(device));
  EXPECT_EQ(cycles + 1, mixer_->cycleCount());
  mixer_->SetAudioProcessing(nullptr);
}

TEST_F(OutputMixerTest, AUserWhoseJitterBufferStillFillsGivesSilenceNotAnotherUsersAudio) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  std::vector<int16_t> device;
  for (int i = 0; i < 20; ++i) {
    Packet(3, 440);
    ASSERT_EQ(0, Pull(device));
  }
  // User 7 joins with one silent packet and a 300 ms minimum delay, so its
  // first pull finds nothing to play; its frame must not carry the samples
  // user 3's pull left behind.
  ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
  observer_.TakeAll();
  Packet(3, 440);
  Packet(7, 0.0);
  ASSERT_EQ(0, Pull(device));
  const auto before = observer_.Calls("before");
  ASSERT_EQ(2u, before.size());
  ASSERT_EQ(7u, before[1].uid);
  EXPECT_EQ(480, before[1].samples);
  int peak = 0;
  for (int16_t v : before[1].data) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(0, peak);
}

// A leaving user's drain hands out at once what its jitter buffer holds,
// to its file and the observer, and stops where only concealment is left.
TEST_F(OutputMixerTest, DrainingAUserHandsOutItsBufferedAudioAndNoConcealment) {
  ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
  std::vector<int16_t> device;
  for (int i = 0; i < 100; ++i) {
    Packet(3, 440);
    ASSERT_EQ(0, Pull(device));
  }
  int heldMs = 0;
  ASSERT_EQ(0, mixer_->GetJitterDelayMs(3, heldMs));
  ASSERT_GE(heldMs, 250);
  tavro::me_test::RecordingFileObject* file = files_.file(3);
  ASSERT_NE(file, nullptr);
  const size_t written = file->audio.size();
  observer_.TakeAll();
  const int blocks = mixer_->DrainUser(3);
  EXPECT_GE(blocks * 10, heldMs - 20);
  EXPECT_LE(blocks * 10, heldMs + 20);
  const std::vector<int16_t> drained(file->audio.begin() + static_cast<long>(written), file->audio.end());
  ASSERT_EQ(drained.size(), static_cast<size_t>(blocks) * 160);
  EXPECT_EQ(observer_.Calls("before").size(), static_cast<size_t>(blocks));
  // Every block is the tone itself, up to the last: nothing faded or made up.
  for (int b = 0; b < blocks; ++b) {
    const std::vector<int16_t> block(drained.begin() + b * 160, drained.begin() + (b + 1) * 160);
    EXPECT_NEAR(-12.0, ToneDb(block, 1, 0, 16000, 440), 1.0) << "block " << b;
  }
  EXPECT_EQ(0, mixer_->DrainUser(3));
  EXPECT_EQ(-1, mixer_->DrainUser(9));

  // Packets that came while a playout pass held the table wait in its queue;
  // the drain hands them out too.
  for (int i = 0; i < 100; ++i) {
    Packet(3, 440);
    ASSERT_EQ(0, Pull(device));
  }
  ASSERT_EQ(0, mixer_->GetJitterDelayMs(3, heldMs));
  std::promise<void> held, queued;
  std::thread pass([&] {
    std::lock_guard<std::recursive_mutex> lock(mixer_->users().lock());
    held.set_value();
    queued.get_future().wait();
  });
  held.get_future().wait();
  for (int i = 0; i < 10; ++i) Packet(3, 440);
  queued.set_value();
  pass.join();
  EXPECT_GE(mixer_->DrainUser(3) * 10, heldMs + 100 - 20);
}

// Packets longer than an output block: the drain hands out the rest of the
// last one too, not only while packets are buffered.
TEST_F(OutputMixerTest, DrainingAUserOfLongPacketsHandsOutTheRestOfItsLastPacket) {
  std::vector<int16_t> device;
  for (int i = 0; i < 25; ++i) {
    Packet(3, 440, 40, 0, 40);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(0, Pull(device));
  }
  // A burst the playout has not come to.
  for (int i = 0; i < 8; ++i) Packet(3, 440, 40, 0, 40);
  int heldMs = 0;
  ASSERT_EQ(0, mixer_->GetJitterDelayMs(3, heldMs));
  observer_.TakeAll();
  const int blocks = mixer_->DrainUser(3);
  // What the buffer held ahead of the playout point, within a part block;
  // it stopped a block short.
  EXPECT_GE(blocks * 10, heldMs - 5);
  EXPECT_LE(blocks * 10, heldMs + 40 + 10);
  const auto drained = observer_.Calls("before");
  ASSERT_EQ(drained.size(), static_cast<size_t>(blocks));
  ASSERT_FALSE(drained.empty());
  EXPECT_NEAR(-12.0, ToneDb(drained.back().data, drained.back().channels, 0, drained.back().sampleRate, 440), 1.0)
      << "the last block";
}

// Packets that waited behind a busy reader while the clock concealed past
// their time: the playout point lies beyond them, and the drain still hands
// out all of them (it gave 100 ms, its margin, and the rest was lost).
TEST_F(OutputMixerTest, DrainingAUserWhosePacketsCameAfterItsConcealmentHandsThemAllOut) {
  std::vector<int16_t> device;
  for (int i = 0; i < 50; ++i) {
    Packet(3, 440);
    ASSERT_EQ(0, Pull(device));
  }
  for (int i = 0; i < 30; ++i) ASSERT_EQ(0, Pull(device));
  constexpr int kLate = 30;
  for (int i = 0; i < kLate; ++i) Packet(3, 440);
  observer_.TakeAll();
  const int blocks = mixer_->DrainUser(3);
  EXPECT_GE(blocks, kLate - 1);
  EXPECT_LE(blocks, kLate + 1);
}

// A leaving user's drain for the clock never runs on the caller: the next
// playout step hands the user's buffer out after the step's own block of
// it, with the packets queued before the drain, and then says how much.
TEST_F(OutputMixerTest, ALeavingUsersDrainGoesOutInTheClocksNextStepAfterItsOwnBlock) {
  ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
  std::vector<int16_t> device;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, Step(device));
  int heldMs = 0;
  ASSERT_EQ(0, mixer_->GetJitterDelayMs(3, heldMs));
  ASSERT_GE(heldMs, 250);
  observer_.TakeAll();
  // Packets and the drain come while a step holds the table.
  std::promise<void> held, queued;
  std::thread pass([&] {
    std::lock_guard<std::recursive_mutex> lock(mixer_->users().lock());
    held.set_value();
    queued.get_future().wait();
  });
  held.get_future().wait();
  constexpr int kQueued = 10;
  for (int i = 0; i < kQueued; ++i) Packet(3, 440);
  // Shared: a drain left after a failure is told at the fixture's end.
  auto toldOf = std::make_shared<int>(-1);
  int& told = *toldOf;
  const auto tell = [toldOf](int blocks) { *toldOf = blocks; };
  EXPECT_EQ(0, mixer_->DrainUserOnClock(3, tell));
  queued.set_value();
  pass.join();
  EXPECT_EQ(-1, told);
  EXPECT_TRUE(observer_.Calls("before").empty()) << "drained on the caller";

  ASSERT_EQ(0, Pull(device));
  EXPECT_GE(told * 10, heldMs + kQueued * 10 - 20);
  EXPECT_LE(told * 10, heldMs + kQueued * 10 + 20);
  const auto calls = observer_.Calls("before");
  ASSERT_EQ(calls.size(), static_cast<size_t>(told) + 2);
  EXPECT_EQ(3u, calls[0].uid);
  EXPECT_EQ(7u, calls[1].uid);
  for (size_t i = 2; i < calls.size(); ++i) {
    ASSERT_EQ(3u, calls[i].uid) << i;
    EXPECT_NEAR(-12.0, ToneDb(calls[i].data, calls[i].channels, 0, calls[i].sampleRate, 440), 1.0) << i;
  }
  // Nothing left: the next drain says so at once; so does one of nobody.
  EXPECT_EQ(0, mixer_->DrainUserOnClock(3, tell));
  ASSERT_EQ(0, Pull(device));
  EXPECT_EQ(0, told);
  told = -1;
  EXPECT_EQ(0, mixer_->DrainUserOnClock(9, tell));
  EXPECT_EQ(0, told);
}

// Many users leaving at once: the steps hand their buffers out in the
// order of the leaves, a bounded share each step; whatever ends the clock
// first (our own leave, the clock's stop, the mixer's end) still tells
// every drain, and nothing of a user's buffer goes missing where it can go
// out.
TEST_F(OutputMixerTest, ManyLeavingUsersDrainsGoOutInTheirOrderInBoundedStepsAndEveryOneIsTold) {
  constexpr uint32_t kFirst = 11, kUsers = 8;
  struct Row {
    const char* name;
    std::function<void()> end;  // null: the clock's steps go on
    bool delivered;
  };
  const Row rows[] = {
      {"the clock's steps", nullptr, true},
      {"our own leave", [this] { mixer_->DrainUser(0); }, true},
      {"the clock stopped", [this] { mixer_->FinishClockDrains(); }, true},
      {"the mixer's end", [this] { mixer_.reset(); }, false},
  };
  struct Told {
    std::vector<uint32_t> uids;
    std::map<uint32_t, int> out;  // blocks handed out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeMixer();
    // Shared: a failed row's mixer tells its drains after the test's end.
    auto state = std::make_shared<Told>();
    std::vector<uint32_t>& told = state->uids;
    std::map<uint32_t, int>& out = state->out;
    ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
    std::vector<int16_t> device;
    for (int i = 0; i < 100; ++i) {
      for (uint32_t u = kFirst; u < kFirst + kUsers; ++u) Packet(u, 440);
      ASSERT_EQ(0, Pull(device));
    }
    std::map<uint32_t, int> heldMs;
    for (uint32_t u = kFirst; u < kFirst + kUsers; ++u) ASSERT_EQ(0, mixer_->GetJitterDelayMs(u, heldMs[u]));
    observer_.TakeAll();
    // Out by the clock: the steps' own blocks of the user and its drain.
    const auto before = [this](uint32_t u) {
      const auto calls = observer_.Calls("before");
      return static_cast<int>(std::count_if(calls.begin(), calls.end(), [u](const auto& c) { return c.uid == u; }));
    };
    const bool counted = !row.end;
    for (uint32_t u = kFirst; u < kFirst + kUsers; ++u)
      mixer_->DrainUserOnClock(u, [state, counted, before, u](int) {
        state->uids.push_back(u);
        if (counted) state->out[u] = before(u);
      });
    int steps = 0;
    size_t mostPerStep = 0;
    if (!row.end) {
      while (told.size() < kUsers && steps < 100) {
        const size_t n = observer_.Calls("before").size();
        ASSERT_EQ(0, Pull(device));
        ++steps;
        mostPerStep = std::max(mostPerStep, observer_.Calls("before").size() - n);
      }
      // 50 drained blocks a step besides each user's own.
      EXPECT_LE(mostPerStep, kUsers + 50);
      EXPECT_GE(steps, static_cast<int>(kUsers) * 25 / 50);
      EXPECT_EQ(told, std::vector<uint32_t>({11, 12, 13, 14, 15, 16, 17, 18})) << "out of the leaves' order";
    } else {
      row.end();
      for (const auto& c : observer_.Calls("before")) ++out[c.uid];
    }
    ASSERT_EQ(told.size(), kUsers) << "a drain nobody told of";
    if (!row.delivered) continue;
    for (uint32_t u = kFirst; u < kFirst + kUsers; ++u) {
      SCOPED_TRACE(u);
      EXPECT_GE(out[u] * 10, heldMs[u] - 20);
      EXPECT_LE(out[u] * 10, heldMs[u] + 20);
    }
  }
}

// At the recorder's own leave every user is drained at once: a block of
// each in turn, all within one deadline, so 200 users cost no more time
// than one and a slow drain cuts every user alike. The deadline grows with
// what is queued: a slow machine still hands out what it has the time for.
TEST_F(OutputMixerTest, DrainingEveryUserTakesABlockOfEachInTurnWithinOneDeadline) {
  const uint32_t uids[] = {3, 7, 11};
  std::vector<int16_t> device;
  const auto fill = [&] {
    MakeMixer();
    ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
    for (int i = 0; i < 100; ++i) {
      for (uint32_t uid : uids) Packet(uid, 440);
      ASSERT_EQ(0, Pull(device));
    }
    observer_.TakeAll();
  };
  const auto drainedOf = [&](const std::vector<tavro::me_test::RecordingAudioFrameObserver::Call>& calls) {
    std::map<uint32_t, int> blocks;
    for (const auto& c : calls) ++blocks[c.uid];
    return blocks;
  };
  struct Row {
    const char* name;
    int msPerBlock;  // the time each block takes
  };
  // 13 ms a block: past a fixed second for three users' 300 ms, within
  // the time their queued blocks are given.
  for (const Row& row : {Row{"in time", 0}, Row{"slow, in the time what is queued is given", 13},
                         Row{"past the deadline", 20}}) {
    SCOPED_TRACE(row.name);
    fill();
    std::map<uint32_t, int> heldMs;
    for (uint32_t uid : uids) {
      ASSERT_EQ(0, mixer_->GetJitterDelayMs(uid, heldMs[uid]));
      ASSERT_GE(heldMs[uid], 250);
    }
    observer_.on_before = [&](unsigned int) { clock_.AdvanceMs(row.msPerBlock); };
    const int blocks = mixer_->DrainUser(0);
    observer_.on_before = nullptr;
    const auto calls = observer_.TakeAll();
    ASSERT_EQ(calls.size(), static_cast<size_t>(blocks));
    ASSERT_GE(calls.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(uids[i % 3], calls[i].uid) << "call " << i;
    const std::map<uint32_t, int> drained = drainedOf(calls);
    for (uint32_t uid : uids) {
      SCOPED_TRACE(uid);
      ASSERT_TRUE(drained.count(uid));
      if (row.msPerBlock <= 13) {
        EXPECT_GE(drained.at(uid) * 10, heldMs[uid] - 20);
        EXPECT_LE(drained.at(uid) * 10, heldMs[uid] + 20);
      } else {
        EXPECT_LT(drained.at(uid) * 10, heldMs[uid] - 20) << "not cut";
        // Cut alike: a block of each in turn.
        EXPECT_NEAR(drained.at(uid), static_cast<double>(blocks) / 3, 1);
      }
    }
  }
}

// While the audio clock pulls, the drain at our own leave lets its steps
// play the buffers out: the mix (what a mixed recording holds) gets every
// user's last audio in its own time, not only the users' observers.
TEST_F(OutputMixerTest, DrainingEveryUserWhileTheClockPullsPlaysTheirAudioIntoTheMix) {
  ASSERT_EQ(0, mixer_->users().SetMinimumPlayoutDelay(0, 300));
  std::vector<int16_t> device;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0, Step(device));
  int heldMs = 0;
  for (uint32_t uid : {3u, 7u}) {
    int ms = 0;
    ASSERT_EQ(0, mixer_->GetJitterDelayMs(uid, ms));
    heldMs = std::max(heldMs, ms);
  }
  ASSERT_GE(heldMs, 250);
  observer_.TakeAll();
  // The clock's thread; the simulated time stays still (the drain reads it).
  std::atomic<bool> draining{true};
  std::vector<std::vector<int16_t>> mixed;
  std::thread clock([&] {
    std::vector<int16_t> block(960);
    while (draining) {
      uint32_t out = 0;
      mixer_->PullPlayoutAudio(480, 4, 2, 48000, block.data(), out);
      mixed.push_back(block);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int drained = mixer_->DrainUser(0);
  draining = false;
  clock.join();
  // The clock played them; past the mix at most what the held estimate
  // missed (20 ms a user).
  EXPECT_LE(drained, 2 * 2);
  const auto calls = observer_.TakeAll();
  for (uint32_t uid : {3u, 7u}) {
    SCOPED_TRACE(uid);
    const auto n = std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.uid == uid; });
    EXPECT_GE(n * 10, heldMs - 20);
  }
  ASSERT_GE(mixed.size() * 10, static_cast<size_t>(heldMs - 20));
  const size_t played = static_cast<size_t>(heldMs - 20) / 10;
  std::vector<int16_t> heard;
  for (size_t b = 0; b < played; ++b) heard.insert(heard.end(), mixed[b].begin(), mixed[b].end());
  EXPECT_NEAR(-12.0, ToneDb(heard, 2, 0, 48000, 440), 1.0);
  EXPECT_NEAR(-12.0, ToneDb(heard, 2, 0, 48000, 1000), 1.0);
}

TEST_F(OutputMixerTest, LowComputationReturnsAtOnceWithoutTouchingAnything) {
  parameters_.writeBool("che.audio.server_low_computation", true);
  Packet(3, 440);
  std::vector<int16_t> device;
  EXPECT_EQ(0, Pull(device));
  EXPECT_TRUE(observer_.Calls("before").empty());
  EXPECT_TRUE(observer_.Calls("playback").empty());
  EXPECT_EQ(std::vector<int16_t>(960, 0x5555), device);
  EXPECT_EQ(0, mixer_->cycleCount());
}

// The step's keys are kept between pulls: a switch during the session is
// still seen at the very next pull, either way.
TEST_F(OutputMixerTest, LowComputationSwitchedDuringTheSessionIsSeenAtTheNextPull) {
  std::vector<int16_t> device;
  Packet(3, 440);
  ASSERT_EQ(0, Pull(device));
  ASSERT_EQ(0, Pull(device));
  const int cycles = mixer_->cycleCount();
  const size_t before = observer_.Calls("before").size();
  ASSERT_GT(before, 0u);
  parameters_.writeBool("che.audio.server_low_computation", true);
  EXPECT_EQ(0, Pull(device));
  EXPECT_EQ(cycles, mixer_->cycleCount());
  EXPECT_EQ(before, observer_.Calls("before").size());
  EXPECT_EQ(std::vector<int16_t>(960, 0x5555), device);
  parameters_.writeBool("che.audio.server_low_computation", false);
  EXPECT_EQ(0, Pull(device));
  EXPECT_EQ(cycles + 1, mixer_->cycleCount());
  EXPECT_EQ(before + 1, observer_.Calls("before").size());
}

TEST_F(OutputMixerTest, SilentUserIsRemovedBeforeItsNextPull) {
  struct Row {
    const char* name;
    bool newAvSync;
    uint32_t silent, talking;
    int steps;  // pulls after its last packet that still find it
  };
  // The players of each row are made after its parameter is set; the first
  // row's talker stays (with the 15 s rule) through the second.
  const Row rows[] = {{"15 s", false, 3, 7, 1500}, {"1 s with the new A/V sync", true, 13, 17, 100}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    parameters_.writeBool("che.audio.new_avsync_method", row.newAvSync);
    std::vector<int16_t> device;
    Packet(row.silent, 440);
    Packet(row.talking, 1000);
    Pull(device);
    for (int i = 0; i < row.steps; ++i) {
      Packet(row.talking, 1000);
      Pull(device);
    }
    ASSERT_TRUE(mixer_->users().HasUser(row.silent)) << "not before its time";
    states_.changes.clear();
    auto pulledCount = [&] {
      size_t n = 0;
      for (const auto& c : observer_.Calls("before")) n += c.uid == row.silent;
      return n;
    };
    const size_t pulled = pulledCount();
    Packet(row.talking, 1000);
    Pull(device);
    EXPECT_EQ((std::vector<std::pair<unsigned int, int>>{{row.silent, 1}}), states_.changes);
    EXPECT_EQ(pulled, pulledCount()) << "a removed user is not pulled";
    EXPECT_FALSE(mixer_->users().HasUser(row.silent));
  }
}

TEST_F(OutputMixerTest, WithoutUsersTheDeviceGetsSilence) {
  struct Row {
    bool observer;
  };
  for (const Row row : {Row{true}, Row{false}}) {
    SCOPED_TRACE(row.observer);
    g_observer = row.observer ? &observer_ : nullptr;
    std::vector<int16_t> device;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, Pull(device));
    EXPECT_EQ(std::vector<int16_t>(960, 0), device);
  }
  // The observer still got the raw playback frames (16 kHz mono by default).
  const auto playback = observer_.Calls("playback");
  ASSERT_EQ(10u, playback.size());
  EXPECT_EQ(160, playback[0].samples);
  EXPECT_EQ(10, mixer_->cycleCount()) << "zero-filling is not a mixing cycle";
}

TEST_F(OutputMixerTest, VolumeIndicationComesEveryPeriodPlusOneSteps) {
  ASSERT_EQ(0, mixer_->SetVolumeReportEnable(200, 3));
  std::vector<int16_t> device;
  for (int i = 0; i < 63; ++i) Step(device);
  EXPECT_EQ((std::vector<int>{21, 42, 63}), sink_.speaker_reports);
  ASSERT_FALSE(sink_.last_speakers.empty());
}

TEST_F(OutputMixerTest, ActiveSpeakerNeedsSixtyOneStepsAsTheOnlyCandidate) {
  parameters_.writeInt("che.audio.active.speaker.rate", 4);
  // The conference mixer measures speakers only while levels are reported.
  ASSERT_EQ(0, mixer_->SetVolumeReportEnable(1000, 10));  // unsmoothed levels
  std::vector<int16_t> device;
  int audible = 0;
  for (int i = 0; i < 90; ++i) {
    Packet(7, 1000);
    Pull(device);
    if (!audible && std::any_of(device.begin(), device.end(), [](int16_t v) { return v != 0; }))
      audible = sink_.step;
  }
  ASSERT_EQ(1u, sink_.active_speakers.size());
  EXPECT_EQ(7u, sink_.active_speakers[0].uid);
  EXPECT_EQ(7u, mixer_->activeSpeaker());
  // The level meter first reads on its 11th frame; from then on the score
  // starts at 1 and gains -1 + 2 per step: above 60 on its 61st step.
  const int firstMeasured = audible + 10;
  EXPECT_EQ(61, sink_.active_speakers[0].step - firstMeasured + 1);
}

TEST_F(OutputMixerTest, PlayoutGainIsClampedAndNearOneLeavesTheMix) {
  struct Row {
    int volume;
    float stored;
  };
  for (const Row row : {Row{500, 4.0f}, Row{-3, 0.0f}, Row{101, 1.01f}, Row{50, 0.5f}}) {
    mixer_->SetPlayoutGain(row.volume);
    EXPECT_FLOAT_EQ(row.stored, mixer_->playoutGain()) << row.volume;
  }
  // One user with a whole number of periods per block: in steady state each
  // device block repeats the one before.
  auto one = [this](std::vector<int16_t>& device) {
    Packet(7, 1000);
    return Pull(device);
  };
  std::vector<int16_t> plain, repeat, gained;
  mixer_->SetPlayoutGain(100);
  for (int i = 0; i < 30; ++i) one(plain);
  one(repeat);
  ASSERT_EQ(plain, repeat) << "steady state";
  mixer_->SetPlayoutGain(101);
  one(gained);
  EXPECT_EQ(plain, gained) << "a gain within 0.02 of 1 leaves the mix";
  // Through the soft limiter: about halved; raised fourfold the mix bends
  // below full scale and keeps each sample's sign instead of wrapping.
  mixer_->SetPlayoutGain(50);
  one(gained);
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_LE(std::abs(gained[i]), std::abs(plain[i]) * 0.6 + 1) << i;
    ASSERT_GE(std::abs(gained[i]), std::abs(plain[i]) * 0.4 - 1) << i;
  }
  mixer_->SetPlayoutGain(400);
  one(gained);
  int loud = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (std::abs(plain[i]) < 100) continue;
    ASSERT_EQ(plain[i] > 0, gained[i] > 0) << i << ": " << plain[i] << " -> " << gained[i];
    ASSERT_GE(std::abs(gained[i]), std::abs(plain[i])) << i;
    if (std::abs(plain[i]) * 4 > 32767) ++loud;
  }
  EXPECT_GT(loud, 0) << "the mix is loud enough to wrap";
}

TEST_F(OutputMixerTest, UnservableRawFormatEndsTheStepWithoutWritingTheDevice) {
  ASSERT_EQ(0, mixer_->SetRenderRawFormat(48000, 2, 0));
  ASSERT_EQ(0, mixer_->SetRenderRawInterval(100));  // below one 10 ms block
  std::vector<int16_t> device;
  EXPECT_EQ(0, Step(device));
  EXPECT_EQ(std::vector<int16_t>(960, 0x5555), device);
  EXPECT_EQ(0, mixer_->cycleCount());
  EXPECT_FALSE(observer_.Calls("before").empty()) << "the users were pulled before the stage";
}

TEST_F(OutputMixerTest, FarEndRecordFrameFollowsTheRecordParameters) {
  // Mode 1 (write only): the application's zeros replace the playout, so
  // S2 differs from S0/S1.
  ASSERT_EQ(0, mixer_->SetRenderRawFormat(48000, 1, 1));
  struct Row {
    bool mixing, raw;
    bool silent;  // the record frame is the application's silence
  };
  std::vector<int16_t> device;
  for (int i = 0; i < 30; ++i) Step(device);
  for (const Row row : {Row{true, false, false}, Row{true, true, true}, Row{false, true, false}}) {
    SCOPED_TRACE(std::to_string(row.mixing) + std::to_string(row.raw));
    parameters_.writeBool("che.audio.farend.record.mixing", row.mixing);
    parameters_.writeBool("che.audio.farend.record.raw", row.raw);
    Step(device);
    const AudioFrame& r = mixer_->farEndRecordFrame();
    int peak = 0;
    for (int i = 0; i < r.samples_per_channel_ * r.num_channels_; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(r.data_[i])));
    EXPECT_EQ(row.silent, peak == 0) << peak;
  }
}

}  // namespace
}  // namespace TavroRTC
