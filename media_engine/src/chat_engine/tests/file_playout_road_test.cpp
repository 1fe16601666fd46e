// Files and effects in the device output: the real audio engine with its
// real output mixer, the kit's WAV reader, and the kit's pull thread asking
// for the device block every 10 ms while the decoder thread reads ahead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine/audio_file_writer.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/pull_thread.h"
#include "media_engine/wav_file_reader.h"
#include "media_engine_api.h"
#include "playout_engine_rig.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

using tavro::me_test::WavFileReader;

constexpr double kPi = 3.14159265358979323846;
constexpr int kFileRate = 48000;

// toneMs of a 1 kHz tone at amplitude (full scale 1.0), then silentMs.
std::string WriteFile(const std::string& name, int toneMs, int silentMs, double amplitude) {
  const std::string path = testing::TempDir() + name + std::to_string(getpid()) + ".wav";
  AudioFileWriterWav writer;
  EXPECT_TRUE(writer.Open(path.c_str(), kFileRate, 1, 0));
  std::vector<int16_t> block(kFileRate / 100);
  for (int b = 0; b < (toneMs + silentMs) / 10; ++b) {
    for (size_t i = 0; i < block.size(); ++i) {
      const double t = static_cast<double>(b * block.size() + i) / kFileRate;
      block[i] = b < toneMs / 10
                     ? static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * kPi * 1000 * t)))
                     : 0;
    }
    writer.Write(block.data());
  }
  writer.Close();
  return path;
}

// The level at hz (1 kHz by default) of one channel of an interleaved
// block, dB of full scale.
double ToneDb(const int16_t* s, size_t frames, int channels, int channel, int rate,
              double hz = 1000) {
  double re = 0, im = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double v = s[i * channels + channel] / 32768.0;
    re += v * std::cos(2 * kPi * hz * i / rate);
    im -= v * std::sin(2 * kPi * hz * i / rate);
  }
  return 20 * std::log10(2 * std::sqrt(re * re + im * im) / frames + 1e-12);
}

class FilePlayoutRoadTest : public PlayoutEngineTest {
 protected:
  void BeforeCreate() override {
    WavFileReader::SetClaimedDurationMs(0);
    AudioFileReader::SetCreator(&WavFileReader::Create);
  }
  void AfterDelete() override { AudioFileReader::SetCreator(nullptr); }

  // Pulls `steps` device blocks on the kit's pull thread; before(n) runs
  // on that thread before pull n.
  void Pull(int steps, int rate, int channels, std::function<void(int)> before = nullptr) {
    rate_ = rate;
    channels_ = channels;
    const size_t frames = static_cast<size_t>(rate / 100);
    int pull = 0;
    tavro::me_test::PullThread10ms puller([&](int64_t) {
      if (pull >= steps) return;
      if (before) before(pull);
      ++pull;
      std::vector<int16_t> block(frames * channels, 0x5555);
      uint32_t out = 0;
      const int rc = static_cast<AudioTransport*>(impl_)->NeedMorePlayData(
          static_cast<uint32_t>(frames), static_cast<uint8_t>(2 * channels),
          static_cast<uint8_t>(channels), static_cast<uint32_t>(rate), block.data(), out);
      std::lock_guard<std::mutex> lock(lock_);
      EXPECT_EQ(0, rc);
      blocks_.push_back(block);
    });
    ASSERT_TRUE(puller.Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(steps * 20 + 5000);
    while (puller.steps() < steps && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    puller.Stop();
  }
  double BlockDb(size_t b, int channel, double hz = 1000) const {
    return ToneDb(blocks_[b].data(), blocks_[b].size() / channels_, channels_, channel, rate_, hz);
  }
  // One user's engine payload: flags, level, one frame, then 10 ms of L16
  // 16 kHz at 500 Hz and -12 dBFS in network byte order.
  void SendUserBlock(unsigned int uid) {
    const std::vector<uint8_t> p = L16Payload(500, user_samples_);
    EXPECT_EQ(0, network_->ReceivedRawPacket(uid, p.data(), static_cast<int>(p.size()), 108,
                                             static_cast<uint32_t>(user_samples_ - 160), user_seq_++));
  }
  // Runs of blocks whose channel carries the tone above -40 dBFS.
  std::vector<int> ToneRuns(int channel) const {
    std::vector<int> runs;
    bool in = false;
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const bool tone = BlockDb(b, channel) > -40;
      if (tone && !in) runs.push_back(0);
      if (tone) ++runs.back();
      in = tone;
    }
    return runs;
  }

  std::mutex lock_;
  std::vector<std::vector<int16_t>> blocks_;
  int rate_ = 0, channels_ = 0;
  int user_samples_ = 0;
  uint16_t user_seq_ = 0;
};

TEST_F(FilePlayoutRoadTest, AFileOfTwoCyclesIsHeardTwiceInTheDeviceOutputAtItsVolume) {
  struct Case {
    int rate, channels, volume;
    double db;  // the tone's level: amplitude 0.5 at the volume
    int magicId;  // 93 opens the file again for its second cycle
  } const cases[] = {
      {48000, 2, 50, -12.04, 0},
      {16000, 1, 100, -6.02, 0},
      {44100, 2, 25, -18.06, 93},
  };
  const std::string path = WriteFile("cycles", 200, 100, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    blocks_.clear();
    base_->SetRenderFarendAudioFileVolume(c.volume);
    parameters_.writeInt("che.audio.magicId", c.magicId);
    WavFileReader::ResetCreated();
    ASSERT_EQ(0, base_->StartRenderFarendAudioFile(path.c_str(), 2, false, false));
    Pull(90, c.rate, c.channels);
    EXPECT_EQ(c.magicId == 93 ? 2 : 1, WavFileReader::Created());
    ASSERT_EQ(90u, blocks_.size());
    for (int channel = 0; channel < c.channels; ++channel) {
      const std::vector<int> runs = ToneRuns(channel);
      ASSERT_EQ(2u, runs.size());
      // 200 ms each; a resampler's delay may reach into one more block.
      for (int run : runs) EXPECT_NEAR(20, run, 1);
    }
    int measured = 0;
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const double db = BlockDb(b, 0);
      const bool inner = b > 0 && b + 1 < blocks_.size() && BlockDb(b - 1, 0) > -40 &&
                         BlockDb(b + 1, 0) > -40;
      if (db > -40 && inner) {
        EXPECT_NEAR(c.db, db, 0.5) << "block " << b;
        ++measured;
      }
    }
    EXPECT_GT(measured, 30);
    EXPECT_EQ(-1, base_->GetRenderFarendAudioFilePosition()) << "the file is still open";
  }
  remove(path.c_str());
}

TEST_F(FilePlayoutRoadTest, WithAUserTheFileIsAddedToTheMixNotInItsPlace) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  const std::string path = WriteFile("withuser", 2000, 0, 0.5);
  ASSERT_EQ(0, base_->StartReceive());
  ASSERT_EQ(0, base_->StartPlayout());
  for (int i = 0; i < 6; ++i) SendUserBlock(5);
  base_->SetRenderFarendAudioFileVolume(50);
  bool started = false;
  Pull(150, 48000, 2, [&](int n) {
    SendUserBlock(5);
    // The user plays out first; the file joins it.
    if (n == 50) started = base_->StartRenderFarendAudioFile(path.c_str(), 1, false, false) == 0;
  });
  ASSERT_TRUE(started);
  ASSERT_EQ(150u, blocks_.size());
  int both = 0;
  for (size_t b = 80; b < 150; ++b) {
    // Both at their own level: the user's at -12 dBFS, the file's at half
    // of -6 dBFS.
    const double user = BlockDb(b, 0, 500), file = BlockDb(b, 0, 1000);
    if (std::fabs(user + 12.04) < 0.5 && std::fabs(file + 12.04) < 0.5) ++both;
  }
  // A loaded machine may starve the jitter buffer for a block or two.
  EXPECT_GT(both, 60);
  remove(path.c_str());
}

TEST_F(FilePlayoutRoadTest, FilesAndEffectsReachTheSendSideMixedOrInPlaceOfTheMicrophone) {
  struct Case {
    const char* name;
    bool effect;  // an effect sent to far at gain 0.5 instead of the file
    bool forward, replace;
    int publishVolume;
    double fileDb, micDb;  // in the frames the coding module is given; below -60: absent
  } const cases[] = {
      {"not forwarded", false, false, false, 100, -100, -12.04},
      {"mixed with the microphone", false, true, false, 50, -12.04, -12.04},
      {"in place of the microphone", false, true, true, 100, -6.02, -100},
      {"an effect sent to far", true, false, false, 100, -12.04, -12.04},
  };
  const std::string path = WriteFile("forward", 2000, 0, 0.5);
  modules_.coding->send_codec = CodecInst{108, "L16", 16000, 160, 1, 256000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_->SetRenderFarendAudioFilePublishVolume(c.publishVolume);
    if (c.effect)
      ASSERT_EQ(0, base_->PlayEffect(1, path.c_str(), 1, true, 1.f, 0.f, 0.5f));
    else
      ASSERT_EQ(0, base_->StartRenderFarendAudioFile(path.c_str(), 1, c.forward, c.replace));
    const size_t first = modules_.coding->added.size();
    int mic = 0;
    // Playout steps forward the file, capture steps send; one of each per 10 ms.
    for (int step = 0; step < 60; ++step) {
      for (int wait = 0; !c.effect && wait < 200 && impl_->fileEffectMixer()->BufferedBlocks() == 0;
           ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<int16_t> out(960);
      uint32_t produced = 0;
      ASSERT_EQ(0, static_cast<AudioTransport*>(impl_)->NeedMorePlayData(480, 4, 2, 48000,
                                                                          out.data(), produced));
      std::vector<int16_t> block(480);
      for (int16_t& v : block)
        v = static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * kPi * 500 * mic++ / 48000.0)));
      uint32_t level = 0;
      impl_->RecordedDataIsAvailable(block.data(), 480, 2, 1, 48000, 0, 0, 0, false, level);
    }
    base_->StopRenderFarendAudioFile();
    base_->StopAllEffects();
    const auto& added = modules_.coding->added;
    ASSERT_GE(added.size(), first + 60);
    // Past the injection queue's start.
    std::vector<int16_t> sent;
    for (size_t f = first + 30; f < first + 60; ++f) {
      ASSERT_EQ(16000, added[f].sampleRate);
      sent.insert(sent.end(), added[f].samples.begin(),
                  added[f].samples.begin() + added[f].samplesPerChannel * added[f].channels);
    }
    const int channels = added[first].channels;
    const double file = ToneDb(sent.data(), sent.size() / channels, channels, 0, 16000, 1000);
    const double micDb = ToneDb(sent.data(), sent.size() / channels, channels, 0, 16000, 500);
    if (c.fileDb < -60) EXPECT_LT(file, -60); else EXPECT_NEAR(c.fileDb, file, 0.5);
    if (c.micDb < -60) EXPECT_LT(micDb, -60); else EXPECT_NEAR(c.micDb, micDb, 0.5);
  }
  remove(path.c_str());
}

TEST_F(FilePlayoutRoadTest, EffectsArePannedIntoTheDeviceOutputAndStopWithTheirSoundId) {
  const std::string path = WriteFile("effect", 1000, 0, 0.5);
  // Pan -1 in amplitude panning: the right side at a tenth (-20 dB).
  ASSERT_EQ(0, base_->PlayEffect(4, path.c_str(), 1, false, 1.f, -1.f, 1.f));
  Pull(40, 48000, 2, [&](int n) {
    if (n == 30) base_->StopEffect(4);
  });
  ASSERT_EQ(40u, blocks_.size());
  for (size_t b = 5; b < 25; ++b) {
    EXPECT_NEAR(-6.02, BlockDb(b, 0), 0.5) << "block " << b;
    EXPECT_NEAR(-26.02, BlockDb(b, 1), 0.5) << "block " << b;
  }
  for (size_t b = 32; b < 40; ++b) EXPECT_LT(BlockDb(b, 0), -60) << "block " << b;
  remove(path.c_str());
}

// With a user playing, the processing module's far-end activity counts a
// file while it is heard: not before it starts, not once it is stopped.
TEST_F(FilePlayoutRoadTest, AFileCountsAsFarEndActivityOnlyWhileItPlays) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  const std::string path = WriteFile("activity", 2000, 0, 0.5);
  ASSERT_EQ(0, base_->StartReceive());
  ASSERT_EQ(0, base_->StartPlayout());
  for (int i = 0; i < 6; ++i) SendUserBlock(5);
  base_->SetRenderFarendAudioFileVolume(50);
  std::vector<int> activity;  // after each pull but the last
  bool started = false;
  Pull(90, 48000, 2, [&](int n) {
    if (n > 0) activity.push_back(modules_.processing->activity.load());
    SendUserBlock(5);
    if (n == 20) started = base_->StartRenderFarendAudioFile(path.c_str(), 1, false, false) == 0;
    if (n == 60) base_->StopRenderFarendAudioFile();
  });
  ASSERT_TRUE(started);
  ASSERT_EQ(89u, activity.size());
  auto count = [&](size_t from, size_t to, int value) {
    return std::count(activity.begin() + from, activity.begin() + to, value);
  };
  // The user's flag bits are clear: only the file sets the lowest bit.
  EXPECT_EQ(15, count(5, 20, 0));
  EXPECT_GT(count(25, 59, 1), 30);
  EXPECT_EQ(29, count(60, 89, 0));
  remove(path.c_str());
}

// In binaural playout a user goes to both sides alike until it is given a
// sound position, then is panned by it.
TEST_F(FilePlayoutRoadTest, InBinauralPlayoutAUserIsPannedOnceItHasASoundPosition) {
  parameters_.writeInt("che.audio.audioSampleRate", 48000);
  parameters_.writeBool("che.audio.enable_sound_position", true);
  ASSERT_EQ(0, base_->StartReceive());
  ASSERT_EQ(0, base_->StartPlayout());
  for (int i = 0; i < 6; ++i) SendUserBlock(5);
  Pull(120, 48000, 2, [&](int n) {
    SendUserBlock(5);
    if (n == 60) base_->SetSoundPosition(5, -1.f, 1.f);
  });
  ASSERT_EQ(120u, blocks_.size());
  int centred = 0, panned = 0;
  for (size_t b = 30; b < 60; ++b) {
    const double left = BlockDb(b, 0, 500), right = BlockDb(b, 1, 500);
    if (left > -20 && std::fabs(left - right) < 0.5) ++centred;
  }
  for (size_t b = 80; b < 120; ++b) {
    const double left = BlockDb(b, 0, 500), right = BlockDb(b, 1, 500);
    if (left > -20 && left - right > 15) ++panned;
  }
  // A loaded machine may starve the jitter buffer for a block or two.
  EXPECT_GT(centred, 25);
  EXPECT_GT(panned, 35);
}

}  // namespace
}  // namespace TavroRTC
