// A remote user's player over the real audio coding module, fed with L16
// packets and pulled every 10 ms of a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/audio_player.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/recording_file_object.h"
#include "media_engine/recording_trace_sink.h"
#include "media_engine/test_signals.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/utility/interface/audio_frame.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

using tavro::me_test::RecordingFileObserver;

using tavro::me_test::kL16Wb;
constexpr int kRate = 16000;
using tavro::me_test::kMinus12dB;

class AudioPlayerTest : public ::testing::Test {
 protected:
  AudioPlayerTest() : clock_(1000000) {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    tone_ = tavro::me_test::ToS16(tavro::me_test::Tone(440, kRate, 160 * 400, kMinus12dB));
  }
  std::unique_ptr<AudioPlayer> Make(uint32_t uid) {
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(&context_, uid, &files_, &clock_));
  }
  int Push(AudioPlayer& player, int index) {
    std::vector<uint8_t> payload(320);
    for (int i = 0; i < 160; ++i) {
      const uint16_t s = static_cast<uint16_t>(tone_[static_cast<size_t>(index * 160 + i)]);
      payload[2 * i] = static_cast<uint8_t>(s >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(s & 0xff);
    }
    return player.PushPacket(payload.data(), 320, kL16Wb,
                             5000 + static_cast<uint32_t>(index) * 160,
                             static_cast<uint16_t>(index), 0);
  }
  // Pushes and pulls `steps` 10 ms steps; returns what was played.
  std::vector<int16_t> Run(AudioPlayer& player, int steps) {
    std::vector<int16_t> played;
    AudioFrame frame;
    for (int i = 0; i < steps; ++i) {
      EXPECT_EQ(0, Push(player, next_++));
      frame.sample_rate_hz_ = kRate;
      player.GetAudioFrame(&frame);
      played.insert(played.end(), frame.data_,
                    frame.data_ + frame.samples_per_channel_ * frame.num_channels_);
      clock_.AdvanceMs(10);
    }
    return played;
  }
  double LevelDb(const std::vector<int16_t>& played) {
    const auto s = tavro::me_test::FromS16(played);
    return tavro::me_test::ToDb(tavro::me_test::SingleBinLevel(s, 440, kRate, s.size() / 2));
  }

  SimulatedClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  RecordingFileObserver files_;
  std::vector<int16_t> tone_;
  int next_ = 0;
};

TEST_F(AudioPlayerTest, AsksForItsUsersFileOnceAndStopsItAfterTheCodingModuleIsGone) {
  auto player = Make(7);
  EXPECT_EQ(1, files_.asked(7));
  EXPECT_EQ(0, files_.asked(0));
  auto* file = files_.file(7);
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(std::vector<std::string>{"startAudioRecord"}, file->events);
  bool acmGoneAtStop = false;
  AudioPlayer* raw = player.get();
  file->on_stop_audio = [&] { acmGoneAtStop = raw->codingModule() == nullptr; };
  player.reset();
  EXPECT_TRUE(acmGoneAtStop);
  EXPECT_EQ((std::vector<std::string>{"startAudioRecord", "stopAudioRecord"}), file->events);
}

TEST_F(AudioPlayerTest, DecodedAudioReachesTheFileAndThePullAtItsLevel) {
  auto player = Make(3);
  const auto played = Run(*player, 200);
  EXPECT_NEAR(-12.0, LevelDb(played), 1.0);
  auto* file = files_.file(3);
  EXPECT_GE(file->decode_calls, 180) << "one decoded block per pull once playing";
  EXPECT_LE(file->decode_calls, 200);
}

TEST_F(AudioPlayerTest, VolumeScalesPlayoutAndIsLimitedToUnity) {
  struct Row {
    int volume;
    float gain;
    double db;
  };
  for (const Row& row : {Row{150, 1.0f, -12.0}, Row{100, 1.0f, -12.0}, Row{50, 0.5f, -18.0},
                         Row{-5, 0.0f, -200.0}}) {
    SCOPED_TRACE(row.volume);
    auto player = Make(3);
    player->SetGain(row.volume);
    EXPECT_FLOAT_EQ(row.gain, player->gain());
    const double db = LevelDb(Run(*player, 100));
    if (row.gain > 0) {
      EXPECT_NEAR(row.db, db, 1.0);
    } else {
      EXPECT_LT(db, -80.0);
    }
  }
}

TEST_F(AudioPlayerTest, UnknownPayloadTypesAreRefused) {
  auto player = Make(3);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, player->PushPacket(data, 4, 55, 0, 0, 0));
}

// A packet the coding module refuses (a redundancy packet whose first
// block header says more blocks follow, with nothing after it) comes as
// often as a sender sends it: its line comes once, then once a second of
// the player's clock with the count left unwritten.
TEST_F(AudioPlayerTest, PacketsTheCodingModuleRefusesAreWrittenOnceASecond) {
  tavro::me_test::ScopedTraceCapture capture;
  auto player = Make(3);
  const uint8_t data[1] = {0x80 | kL16Wb};
  const auto lines = [&] {
    capture.Flush();
    return capture.sink().Matching("unable to push packet to the ACM");
  };
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(-1, player->PushPacket(data, 1, 127, static_cast<uint32_t>(i) * 160, static_cast<uint16_t>(i), 0));
    clock_.AdvanceMs(1);
  }
  EXPECT_EQ(1u, lines().size()) << "half a second of packets";
  clock_.AdvanceMs(500);
  ASSERT_EQ(-1, player->PushPacket(data, 1, 127, 500 * 160, 500, 0));
  const std::vector<tavro::me_test::TraceRecord> written = lines();
  ASSERT_EQ(2u, written.size());
  EXPECT_NE(written[1].text.find("(499 more refused packets since the last line)"), std::string::npos)
      << written[1].text;
  EXPECT_EQ(0, Push(*player, 0)) << "a well-formed packet is still taken";
}

// A packet that comes after its time was played (a busy reader's) is not
// played, and said as late, not as a packet the coding module refused.
TEST_F(AudioPlayerTest, APacketBehindThePlayoutPointIsLateNotRefused) {
  tavro::me_test::ScopedTraceCapture capture;
  auto player = Make(3);
  Run(*player, 100);
  EXPECT_EQ(-1, Push(*player, 20)) << "half a second behind what was played";
  capture.Flush();
  EXPECT_TRUE(capture.sink().Matching("unable to push packet to the ACM").empty());
  EXPECT_EQ(1u, capture.sink().Matching("packet behind the playout point").size());
  EXPECT_EQ(0, Push(*player, next_++)) << "the stream goes on";
}

// Every 1.5 s thirteen 10 ms packets in a row come together, the first
// 130 ms late. A player whose audio goes to a file plays on at the longer
// delay and cuts nothing away; one played live wins the delay back by
// time-compressing audio the sender sent. The stay's end says how much.
TEST_F(AudioPlayerTest, AUsersLatePacketsAreKeptWhenItsAudioGoesToAFile) {
  const auto stretchedAwayMs = [](const std::string& line) {
    const size_t at = line.find(" ms time-stretched away");
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1]))) --from;
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + from);
  };
  for (const bool toFile : {true, false}) {
    SCOPED_TRACE(toFile ? "to a file" : "played live");
    tavro::me_test::ScopedTraceCapture capture;
    std::unique_ptr<AudioPlayer> player(new AudioPlayer(&context_, 5, toFile ? &files_ : nullptr, &clock_));
    std::vector<uint8_t> payload(320, 0);
    const auto push = [&](int index) {
      for (int i = 0; i < 160; ++i) {
        const uint16_t v = static_cast<uint16_t>(tone_[static_cast<size_t>((index % 400) * 160 + i)]);
        payload[2 * i] = static_cast<uint8_t>(v >> 8);
        payload[2 * i + 1] = static_cast<uint8_t>(v & 0xff);
      }
      player->PushPacket(payload.data(), 320, kL16Wb, 5000 + static_cast<uint32_t>(index) * 160,
                         static_cast<uint16_t>(index), 0);
    };
    AudioFrame frame;
    for (int step = 0; step < 2000; ++step) {
      const int phase = step % 150;
      if (phase >= 100 && phase < 113) {
        // held back
      } else if (phase == 113) {
        for (int held = step - 13; held <= step; ++held) push(held);
      } else {
        push(step);
      }
      frame.sample_rate_hz_ = kRate;
      player->GetAudioFrame(&frame);
      clock_.AdvanceMs(10);
    }
    player.reset();
    capture.Flush();
    const auto lines = capture.sink().Matching("ms time-stretched away");
    ASSERT_EQ(1u, lines.size());
    if (toFile) {
      EXPECT_EQ(0, stretchedAwayMs(lines[0].text)) << lines[0].text;
    } else {
      EXPECT_GT(stretchedAwayMs(lines[0].text), 0) << lines[0].text;
    }
  }
}

// Pulls so far behind that a file's buffer holds more than it keeps (2.3 s
// of packets at once): what is cut away is counted in the loss rate and said.
TEST_F(AudioPlayerTest, AFilesAudioCutAwayBehindAFarBehindClockIsCountedAndSaid) {
  tavro::me_test::ScopedTraceCapture capture;
  auto player = Make(6);
  constexpr int kBacklog = 230;
  for (int i = 0; i < kBacklog; ++i) ASSERT_EQ(0, Push(*player, next_++ % 400));
  int worstLoss = 0;
  AudioFrame frame;
  for (int step = 0; step < 1200; ++step) {
    Push(*player, next_++ % 400);
    frame.sample_rate_hz_ = kRate;
    player->GetAudioFrame(&frame);
    if (player->pullCount() == 0) worstLoss = std::max<int>(worstLoss, player->lastReport().lossRate);
    clock_.AdvanceMs(10);
  }
  capture.Flush();
  EXPECT_GT(worstLoss, 0) << "the audio cut away is in the statistics";
  EXPECT_FALSE(capture.sink().Matching("of its audio time-compressed away so far").empty());
}

TEST_F(AudioPlayerTest, ExpiresAfterFifteenSecondsOrOneWithTheNewAvSyncMethod) {
  struct Row {
    bool newMethod;
    int64_t limitMs;
  };
  for (const Row& row : {Row{false, 15000}, Row{true, 1000}}) {
    SCOPED_TRACE(row.newMethod);
    parameters_.writeBool("che.audio.new_avsync_method", row.newMethod);
    auto player = Make(3);
    ASSERT_EQ(0, Push(*player, 0));
    clock_.AdvanceMs(row.limitMs);
    EXPECT_FALSE(player->Expired());
    clock_.AdvanceMs(1);
    EXPECT_TRUE(player->Expired());
  }
}

TEST_F(AudioPlayerTest, LevelByteBecomesTheMixWeight) {
  auto player = Make(3);
  player->SetLevel(1);
  EXPECT_FLOAT_EQ(1.0f, player->LevelAmplitude());
  player->SetLevel(95);
  EXPECT_NEAR(std::exp(94 / 93.8), player->LevelAmplitude(), 1e-4);
}

}  // namespace
}  // namespace TavroRTC
