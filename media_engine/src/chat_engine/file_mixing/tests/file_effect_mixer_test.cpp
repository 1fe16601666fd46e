// The file and effect mixing over the kit's WAV reader and real WAV files
// written by the engine's writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/file_mixing/file_effect_mixer.h"
#include "media_engine/recording_audio_state_observer.h"
#include "media_engine/wav_file_reader.h"
#include "modules/utility/interface/audio_frame.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingAudioStateObserver;
using tavro::me_test::WavFileReader;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;

// A mono tone of ms milliseconds at amplitude (full scale 1.0).
std::string WriteTone(const std::string& name, int ms, double hz, double amplitude, int channels = 1) {
  const std::string path = testing::TempDir() + name + std::to_string(getpid()) + ".wav";
  AudioFileWriterWav writer;
  EXPECT_TRUE(writer.Open(path.c_str(), kRate, channels, 0));
  std::vector<int16_t> block(static_cast<size_t>(kBlock * channels));
  for (int b = 0; b < ms / 10; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(b * kBlock + i) / kRate;
      for (int c = 0; c < channels; ++c)
        block[static_cast<size_t>(i * channels + c)] =
            static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * hz * t)));
    }
    writer.Write(block.data());
  }
  writer.Close();
  return path;
}

void Block(AudioFrame& w, int channels, int16_t fill = 0) {
  w.sample_rate_hz_ = kRate;
  w.samples_per_channel_ = kBlock;
  w.num_channels_ = channels;
  for (int i = 0; i < kBlock * channels; ++i) w.data_[i] = fill;
}

double Rms(const int16_t* s, int n, int step = 1, int offset = 0) {
  double sum = 0;
  int count = 0;
  for (int i = offset; i < n; i += step, ++count) sum += static_cast<double>(s[i]) * s[i];
  return count ? std::sqrt(sum / count) : 0;
}

class FileEffectMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WavFileReader::SetClaimedDurationMs(0);
    AudioFileReader::SetCreator(&WavFileReader::Create);
  }
  void TearDown() override {
    AudioFileReader::SetCreator(nullptr);
    WavFileReader::SetClaimedDurationMs(0);
  }
  // Plays the file to its end on 48 kHz mono blocks, waiting for the
  // decoder when nothing is buffered; the blocks heard.
  std::vector<std::vector<int16_t>> PlayOut(FileEffectMixer& mixer, int maxBlocks = 1000) {
    std::vector<std::vector<int16_t>> heard;
    AudioFrame w;
    for (int b = 0; b < maxBlocks; ++b) {
      for (int wait = 0; wait < 200 && mixer.BufferedBlocks() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Block(w, 1);
      const bool playing = mixer.MixFile(w, false);
      heard.emplace_back(w.data_, w.data_ + kBlock);
      if (!playing) break;
    }
    return heard;
  }
  RecordingAudioStateObserver observer_;
};

TEST_F(FileEffectMixerTest, WithoutAReaderEveryStartFails) {
  AudioFileReader::SetCreator(nullptr);
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("noreader", 100, 1000, 0.5);
  EXPECT_EQ(-1, mixer.StartFile(path.c_str(), 1, false, false));
  EXPECT_EQ(1, observer_.Count("error 701"));
  EXPECT_EQ(-1, mixer.PlayEffect(1, path.c_str(), 1, false, 1.f, 0.f, 1.f));
  EXPECT_EQ(-2, mixer.PlayEffect(1, "", 1, false, 1.f, 0.f, 1.f));
  EXPECT_EQ(-1, mixer.PreloadEffect(2, path.c_str()));
  FileEffectMixer::EffectSettings settings{};
  EXPECT_FALSE(mixer.Effect(1, &settings) || mixer.Effect(2, &settings));
  AudioFrame w;
  Block(w, 1, 77);
  EXPECT_FALSE(mixer.MixFile(w, true));
  EXPECT_FALSE(mixer.MixEffects(w));
  EXPECT_EQ(77, w.data_[0]);
  EXPECT_EQ(-1, mixer.FilePosition());
  EXPECT_EQ(-1, mixer.SetFilePosition(10));
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, AFileWithTwoCyclesIsHeardTwiceAtItsVolume) {
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("cycles", 300, 1000, 0.5);
  ASSERT_EQ(0, mixer.StartFile(path.c_str(), 2, false, false));
  mixer.SetFileVolume(50);
  EXPECT_EQ(50, mixer.FileVolume());
  EXPECT_EQ(300, mixer.FileDurationMs());
  const auto heard = PlayOut(mixer);
  // Two cycles of 30 blocks, nothing silent between them.
  int toned = 0;
  for (const auto& block : heard) {
    const double rms = Rms(block.data(), kBlock);
    if (rms < 1) continue;
    ++toned;
    // Full-scale 0.5 at volume 0.5: 0.25 peak, -12.04 dBFS peak.
    const double db = 20 * std::log10(rms * std::sqrt(2.0) / 32767);
    EXPECT_NEAR(-12.04, db, 0.5);
  }
  EXPECT_EQ(60, toned);
  EXPECT_EQ(1, observer_.Count("event 710"));
  EXPECT_EQ(1, observer_.Count("finished"));
  EXPECT_EQ(1, observer_.Count("event 713"));
  EXPECT_EQ(0, observer_.Count("error 703"));
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, TheMagicIdRestartsACyclingFileInsteadOfRewindingIt) {
  struct Case {
    int magicId;
    int readers;  // opened for the two cycles
    int playingNotices;
  } const cases[] = {{0, 1, 1}, {5, 1, 1}, {93, 2, 2}, {1, 2, 2}};
  const std::string path = WriteTone("magic", 300, 1000, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magicId);
    RecordingAudioStateObserver observer;
    FileEffectMixer mixer(&observer);
    mixer.SetMagicId(c.magicId);
    WavFileReader::ResetCreated();
    ASSERT_EQ(0, mixer.StartFile(path.c_str(), 2, false, false));
    const auto heard = PlayOut(mixer);
    int toned = 0;
    for (const auto& block : heard) toned += Rms(block.data(), kBlock) > 1 ? 1 : 0;
    // Either way both cycles are heard whole.
    EXPECT_EQ(60, toned);
    EXPECT_EQ(c.readers, WavFileReader::Created());
    EXPECT_EQ(c.playingNotices, observer.Count("event 710"));
    EXPECT_EQ(1, observer.Count("event 713"));
  }
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, AFileEndingEarlyReportsItsEnd) {
  struct Case {
    int claimedMs;  // 0: the file's own
    const char* expected;
    const char* absent;
  } cases[] = {
      {0, "finished", "error 703"},
      {200 + 450, "finished", "error 703"},  // within 500 ms of the end
      {200 + 600, "error 703", "finished"},
  };
  const std::string path = WriteTone("early", 200, 1000, 0.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claimedMs);
    RecordingAudioStateObserver observer;
    WavFileReader::SetClaimedDurationMs(c.claimedMs);
    FileEffectMixer mixer(&observer);
    ASSERT_EQ(0, mixer.StartFile(path.c_str(), 1, false, false));
    PlayOut(mixer);
    EXPECT_EQ(1, observer.Count(c.expected));
    EXPECT_EQ(0, observer.Count(c.absent));
  }
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, FileControlsNoticesAndTheForwardedCopy) {
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("controls", 500, 1000, 0.5);
  // Publish volume limits: above 100 is 1.0, below 0 is 0.
  EXPECT_FLOAT_EQ(1.f, mixer.SetFilePublishVolume(150));
  EXPECT_EQ(100, mixer.FilePublishVolume());
  EXPECT_FLOAT_EQ(0.f, mixer.SetFilePublishVolume(-5));
  EXPECT_FLOAT_EQ(0.3f, mixer.SetFilePublishVolume(30));
  mixer.SetFileVolume(250);
  EXPECT_EQ(100, mixer.FileVolume());

  // Stopping before a block was mixed gives no 713.
  ASSERT_EQ(0, mixer.StartFile(path.c_str(), 1, true, false));
  mixer.StopFile();
  EXPECT_EQ(0, observer_.Count("event 713"));

  // Forwarded in the file's format unless the playout format is the
  // processing one; mixing (1) unless replacing (0).
  ASSERT_EQ(0, mixer.StartFile(path.c_str(), 1, true, false));
  auto heard = PlayOut(mixer, 3);
  EXPECT_EQ(3, observer_.Count("inject 480x1@48000 mode 1"));
  mixer.SetSendFormat(16000, 1);
  mixer.SetFileReplace(true);
  heard = PlayOut(mixer, 1);
  EXPECT_EQ(1, observer_.Count("inject 480x1@48000 mode 0"));
  EXPECT_EQ(40, mixer.FilePlayedMs());
  EXPECT_TRUE(mixer.FileAudible());

  // Pause and resume notices; a paused file mixes nothing.
  mixer.PauseFile(true);
  mixer.PauseFile(false);
  const auto events = observer_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{"event 711", "event 710"}),
            std::vector<std::string>(events.end() - 2, events.end()));
  mixer.PauseFile(true);
  AudioFrame w;
  Block(w, 1, 5);
  EXPECT_FALSE(mixer.MixFile(w, true));
  EXPECT_EQ(5, w.data_[0]);
  EXPECT_FALSE(mixer.FileAudible());
  mixer.PauseFile(false);

  // Position: limited to the duration; the reader seeks there.
  EXPECT_EQ(0, mixer.SetFilePosition(10000));
  EXPECT_EQ(500, mixer.FilePlayedMs());
  EXPECT_EQ(0, mixer.SetFilePosition(-3));
  EXPECT_EQ(0, mixer.FilePosition());
  mixer.StopFile();
  EXPECT_EQ(1, observer_.Count("event 713"));
  EXPECT_EQ(-1, mixer.FilePosition());
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, EffectPitchIsKeptInSteps) {
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("pitch", 100, 1000, 0.5);
  const struct {
    float asked, stored;
  } cases[] = {{0.3f, 0.5f}, {1.03f, 1.05f}, {2.5f, 2.0f}, {1.f, 1.f}, {0.52f, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(0, mixer.PlayEffect(4, path.c_str(), 1, false, c.asked, 0.f, 1.f));
    FileEffectMixer::EffectSettings s{};
    ASSERT_TRUE(mixer.Effect(4, &s));
    EXPECT_FLOAT_EQ(c.stored, s.pitch);
  }
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, PausingAllThenResumingOneLeavesOnlyItPlaying) {
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("effects", 200, 1000, 0.5);
  // Effect 1 far left, effect 2 far right (amplitude panning).
  ASSERT_EQ(0, mixer.PlayEffect(1, path.c_str(), -1, false, 1.f, -1.f, 1.f));
  ASSERT_EQ(0, mixer.PlayEffect(2, path.c_str(), -1, true, 1.f, 1.f, 1.f));
  mixer.PauseAllEffects();
  mixer.ResumeEffect(2);
  FileEffectMixer::EffectSettings s{};
  ASSERT_TRUE(mixer.Effect(1, &s));
  EXPECT_TRUE(s.paused);
  ASSERT_TRUE(mixer.Effect(2, &s));
  EXPECT_FALSE(s.paused);
  AudioFrame w;
  double left = 0, right = 0;
  for (int b = 0; b < 10; ++b) {
    Block(w, 1);
    EXPECT_TRUE(mixer.MixEffects(w));
    ASSERT_EQ(2, w.num_channels_);  // a mono block is made stereo
    left += Rms(w.data_, 2 * kBlock, 2, 0);
    right += Rms(w.data_, 2 * kBlock, 2, 1);
  }
  // Only effect 2: right at full gain, left at 0.1 (-20 dB).
  EXPECT_NEAR(-20.0, 20 * std::log10(left / right), 0.5);
  // Effect 2 is sent on, effect 1 is not.
  EXPECT_EQ(10, observer_.mixed);
  EXPECT_GT(Rms(observer_.sent.data(), kBlock), 1000);

  // An endless effect keeps going; gain and the global volume scale it.
  mixer.SetVolumeOfEffect(2, 0.5f);
  mixer.SetEffectsVolume(0.5f);
  Block(w, 2);
  mixer.MixEffects(w);
  EXPECT_NEAR(-12.04, 20 * std::log10(Rms(w.data_, 2 * kBlock, 2, 1) / right * 10), 0.5);
  mixer.StopAllEffects();
  EXPECT_FALSE(mixer.Effect(2, &s));
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, PreloadedEffectsWaitForPlayAndFinishOnce) {
  FileEffectMixer mixer(&observer_);
  const std::string path = WriteTone("preload", 100, 1000, 0.5);
  ASSERT_EQ(0, mixer.PreloadEffect(3, path.c_str()));
  FileEffectMixer::EffectSettings s{};
  ASSERT_TRUE(mixer.Effect(3, &s));
  EXPECT_TRUE(s.preloaded && s.paused);
  AudioFrame w;
  Block(w, 2);
  EXPECT_FALSE(mixer.MixEffects(w));
  EXPECT_EQ(0, w.data_[100]);
  ASSERT_EQ(0, mixer.PlayEffect(3, nullptr, 1, false, 1.f, 0.f, 1.f));
  int heard = 0;
  for (int b = 0; b < 20; ++b) {
    Block(w, 2);
    mixer.MixEffects(w);
    heard += Rms(w.data_, 2 * kBlock) > 1000;
  }
  // Ten blocks preloaded; the last one is not played.
  EXPECT_EQ(9, heard);
  EXPECT_EQ(1, observer_.Count("effect finished 3"));
  ASSERT_TRUE(mixer.Effect(3, &s));
  EXPECT_TRUE(s.paused);
  // Played again from its samples.
  ASSERT_EQ(0, mixer.PlayEffect(3, nullptr, 1, false, 1.f, 0.f, 1.f));
  Block(w, 2);
  EXPECT_TRUE(mixer.MixEffects(w));
  mixer.UnloadEffect(3);
  EXPECT_FALSE(mixer.Effect(3, &s));
  remove(path.c_str());
}

TEST_F(FileEffectMixerTest, TheBinauralPanner) {
  const int16_t in[4] = {10000, -10000, 4000, 3};
  struct Case {
    const char* name;
    int mode;
    float pan;
    float leftGain, rightGain;
  } cases[] = {
      {"amplitude full left", 0, -1.f, 1.f, 0.1f},
      {"amplitude full right", 0, 1.f, 0.1f, 1.f},
      {"amplitude centre", 0, 0.f, 1.f, 1.f},
      {"amplitude half right", 0, 0.5f, 0.5f, 1.f},
      {"head filter near centre", 1, 0.005f, 1.f, 1.f},
      {"no such mode", 2, 0.f, 0.f, 0.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EffectPanningObject p;
    p.panningMode = c.mode;
    p.pan = c.pan;
    int16_t out[8] = {};
    FileEffectMixer::MixBinaural(out, in, 4, 1, p);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(static_cast<int16_t>(in[i] * c.leftGain), out[2 * i]);
      EXPECT_EQ(static_cast<int16_t>(in[i] * c.rightGain), out[2 * i + 1]);
    }
  }
  // Added with saturation; a stereo input keeps its channels.
  EffectPanningObject p;
  const int16_t stereo[4] = {30000, -30000, 100, 200};
  int16_t out[4] = {10000, -10000, 1, 2};
  FileEffectMixer::MixBinaural(out, stereo, 2, 2, p);
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 101, 202}), std::vector<int16_t>(out, out + 4));
  // Off centre the head filter runs on from its history; its placeholder
  // responses pass the signal (to the last bit).
  EffectPanningObject h;
  h.panningMode = 1;
  h.pan = -0.5f;
  int16_t filtered[8] = {};
  FileEffectMixer::MixBinaural(filtered, in, 4, 1, h);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(in[i], filtered[2 * i], 1);
  ASSERT_EQ(static_cast<size_t>(FileEffectMixer::kHistory), h.history.size());
  EXPECT_EQ(3, h.history.back());
  EXPECT_EQ(4000, h.history[FileEffectMixer::kHistory - 2]);
}

TEST_F(FileEffectMixerTest, SoundPositionsPlaceUsers) {
  FileEffectMixer mixer(&observer_);
  const int16_t in[2] = {1000, 1000};
  int16_t out[4] = {};
  EXPECT_FALSE(mixer.PanUser(7, out, in, 2, 1));
  EXPECT_EQ(0, mixer.SetSoundPosition(7, 0.f, 1.f));
  ASSERT_TRUE(mixer.PanUser(7, out, in, 2, 1));
  // A new place uses the head filter: at the centre both channels pass.
  EXPECT_EQ((std::vector<int16_t>{1000, 1000, 1000, 1000}), std::vector<int16_t>(out, out + 4));
}

TEST_F(FileEffectMixerTest, PanBinauralFramesPlacesAUserIntoBothSides) {
  struct Case {
    const char* name;
    int rate, channels;
    int16_t first, second;  // the frame's first two samples (interleaved when stereo)
    float pan, gain;
    int16_t left, right;  // what the sides receive at sample 0
  } const cases[] = {
      // Not 16 kHz: amplitude panning, the far side at a tenth.
      {"full left at 48 kHz", 48000, 1, 10000, 10000, -1.f, 1.f, 10000, 1000},
      {"half right at 48 kHz, gain 0.5", 48000, 1, 10000, 10000, 0.5f, 0.5f, 2500, 5000},
      {"stereo, full right", 32000, 2, 8000, -4000, 1.f, 1.f, 800, -4000},
      // 16 kHz keeps the head filter: at the centre both sides pass.
      {"centre at 16 kHz", 16000, 1, 12000, 12000, 0.f, 1.f, 12000, 12000},
      {"loud gain saturates", 48000, 1, 30000, 30000, 0.f, 2.f, 32767, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileEffectMixer mixer(&observer_);
    AudioFrame left, right, frame;
    for (AudioFrame* f : {&left, &right}) {
      f->sample_rate_hz_ = c.rate;
      f->samples_per_channel_ = c.rate / 100;
      f->num_channels_ = 1;
      std::fill(f->data_, f->data_ + f->samples_per_channel_, 0);
    }
    frame.sample_rate_hz_ = c.rate;
    frame.samples_per_channel_ = c.rate / 100;
    frame.num_channels_ = c.channels;
    for (int i = 0; i < frame.samples_per_channel_ * c.channels; i += 2) {
      frame.data_[i] = c.first;
      frame.data_[i + 1] = c.second;
    }
    EXPECT_FALSE(mixer.PanBinauralFrames(left, right, frame, 9));
    EXPECT_EQ(0, left.data_[0]);
    ASSERT_EQ(0, mixer.SetSoundPosition(9, c.pan, c.gain));
    ASSERT_TRUE(mixer.PanBinauralFrames(left, right, frame, 9));
    EXPECT_EQ(c.left, left.data_[0]);
    EXPECT_EQ(c.right, right.data_[0]);
    EXPECT_EQ(c.left, left.data_[left.samples_per_channel_ - 1]);
    // Added, not replaced.
    ASSERT_TRUE(mixer.PanBinauralFrames(left, right, frame, 9));
    EXPECT_EQ(std::min(32767, 2 * c.left), left.data_[0]);
    // Unequal sides are refused.
    right.sample_rate_hz_ = c.rate == 16000 ? 48000 : 16000;
    EXPECT_FALSE(mixer.PanBinauralFrames(left, right, frame, 9));
  }
}

TEST_F(FileEffectMixerTest, AFrameNotAtSixteenKilohertzLeavesThePositionInAmplitudePanning) {
  FileEffectMixer mixer(&observer_);
  ASSERT_EQ(0, mixer.SetSoundPosition(3, 0.005f, 1.f));
  auto place = [&](int rate, int16_t* leftOut, int16_t* rightOut) {
    AudioFrame left, right, frame;
    for (AudioFrame* f : {&left, &right, &frame}) {
      f->sample_rate_hz_ = rate;
      f->samples_per_channel_ = rate / 100;
      f->num_channels_ = 1;
      std::fill(f->data_, f->data_ + f->samples_per_channel_, 0);
    }
    std::fill(frame.data_, frame.data_ + frame.samples_per_channel_, 10000);
    ASSERT_TRUE(mixer.PanBinauralFrames(left, right, frame, 3));
    *leftOut = left.data_[5];
    *rightOut = right.data_[5];
  };
  int16_t l = 0, r = 0;
  place(16000, &l, &r);  // head filter, |pan| <= 0.01: unchanged
  EXPECT_EQ(10000, l);
  EXPECT_EQ(10000, r);
  place(48000, &l, &r);  // amplitude panning: left gain 1 - 0.005
  EXPECT_EQ(9950, l);
  EXPECT_EQ(10000, r);
  place(16000, &l, &r);  // stays in amplitude panning
  EXPECT_EQ(9950, l);
  EXPECT_EQ(10000, r);
}

}  // namespace
}  // namespace TavroRTC
