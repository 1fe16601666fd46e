// The capture side's statistics on the manual clock: the processing
// module's signal checks every 200 blocks and every 2 s (6 s after the
// first 10 s), the send statistics, the howling warning and the send level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IChatEngine.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "media_engine/recording_statistics_sink.h"
#include "media_engine/recording_trace_sink.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

class CaptureStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    installAudioEngineCreator();
    std::memset(tavro::media::getChatEngineEventData(), 0, sizeof(tavro::media::ChatEngineEventData));
    engine_ = AudioEngine::Create(&context_);
    ASSERT_NE(nullptr, engine_);
    impl_ = dynamic_cast<AudioEngineImpl*>(engine_);
    ASSERT_EQ(0, impl_->RegisterAudioEngineObserver(&observer_));
    ASSERT_EQ(0, impl_->registerJitterStatisticsCallBack(&sink_));
    ASSERT_EQ(0, impl_->Init(false));
    modules_.coding->send_codec = {108, "L16", 16000, 160, 1, 256000};
    apm_ = modules_.processing;
    ASSERT_EQ(0, impl_->StartSend());
  }
  void TearDown() override {
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
  }
  int Word(int i) { return tavro::media::getChatEngineEventData()->words[i]; }
  // One 10 ms block with the device's delay, drift and microphone level;
  // the microphone level the engine asks for.
  uint32_t Block(uint32_t delayMs, int32_t drift, uint32_t micLevel) {
    const std::vector<int16_t> block(160, 300);
    uint32_t level = 7777;
    EXPECT_EQ(0, impl_->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, delayMs, drift,
                                                micLevel, false, level));
    clock_.AdvanceMs(10);
    return level;
  }
  // Blocks of 10 ms with 10 ms passing after each; the block numbers (from
  // 1) after which a warning came.
  std::vector<std::pair<int, int>> Capture(int blocks) {
    std::vector<std::pair<int, int>> at;
    const std::vector<int16_t> block(160, 300);
    for (int i = 0; i < blocks; ++i) {
      const size_t before = observer_.warnings.size();
      uint32_t level = 0;
      impl_->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
      ++count_;
      for (size_t w = before; w < observer_.warnings.size(); ++w)
        at.push_back({count_, observer_.warnings[w]});
      clock_.AdvanceMs(10);
    }
    return at;
  }

  tavro::me_test::ManualMediaClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  tavro::me_test::ScopedFakeEngineModules modules_;
  tavro::me_test::RecordingAudioEngineObserver observer_;
  tavro::me_test::RecordingStatisticsSink sink_;
  AudioEngine* engine_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
  tavro::me_test::FakeEngineAudioProcessing* apm_ = nullptr;
  int count_ = 0;
};

TEST_F(CaptureStatisticsTest, ATooSmallSignalWarnsEvery200BlocksAndSendStatisticsFollow) {
  apm_->too_small[0] = true;
  const auto warnings = Capture(400);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{200, 1031}, {400, 1031}}), warnings);
  ASSERT_EQ(2u, sink_.local_stats.size());
  EXPECT_EQ(1, sink_.local_stats[0].numChannels);
  EXPECT_EQ(16000, sink_.local_stats[0].sentSampleRate);
  EXPECT_EQ(256, sink_.local_stats[0].sentBitrate);
  EXPECT_EQ(200, Word(22));
  EXPECT_EQ(400, Word(29)) << "one payload per block from the fake coding module";
  EXPECT_EQ(0, Word(24)) << "no empty payload";
}

TEST_F(CaptureStatisticsTest, SignalLevelsArePublishedEvery2sThenEvery6s) {
  apm_->levels[0] = 11;
  apm_->levels[1] = 12;
  apm_->levels[2] = 13;
  apm_->all_zeros[0] = true;
  tavro::me_test::ScopedTraceCapture trace;
  const auto warnings = Capture(2200);  // 22 s
  std::vector<int> checks;
  for (const auto& w : warnings)
    if (w.second == 1019) checks.push_back(w.first);
  // Block n comes (n - 1) x 10 ms after the start: checks at 2, 4, 6 and
  // 8 s, then 6 s apart once 10 s have passed.
  EXPECT_EQ((std::vector<int>{201, 401, 601, 801, 1401, 2001}), checks);
  EXPECT_EQ(11, Word(17));
  EXPECT_EQ(12, Word(18));
  EXPECT_EQ(13, Word(19));
  int lines = 0;
  for (const auto& r : trace.Flush())
    lines += r.text.find("Audio statistics - rec count: record count = 200 signal level: "
                         "near_in = 11, near_out = 12 encode_in = 13") != std::string::npos;
  EXPECT_EQ(1, lines) << "every third check, the third being 200 blocks after the second";
}

TEST_F(CaptureStatisticsTest, HowlingWarnsWhenTheScoreCrosses1024AndTheSendLevelIsReported) {
  ASSERT_EQ(0, impl_->SetVolumeReportEnable(50, 3));
  Capture(2);
  apm_->howling = 2000;
  auto warnings = Capture(3);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1051}}), warnings);
  apm_->howling = 1024;
  Capture(1);
  apm_->howling = 1025;
  warnings = Capture(1);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{7, 1051}}), warnings);
  EXPECT_EQ(1025, Word(21));
  // One send-level report per 5 blocks, uid 0 with the smoothed level.
  Capture(3);
  EXPECT_EQ(2u, sink_.speaker_reports.size());
  ASSERT_EQ(1u, sink_.last_speakers.size());
  EXPECT_EQ(0u, sink_.last_speakers[0].uid);
  EXPECT_EQ(impl_->smoothedSendLevel(), sink_.last_total);
}

// The analog gain control works on 0..255: the device's microphone level is
// scaled by its maximum volume on the way in and the recommendation back.
TEST_F(CaptureStatisticsTest, TheAnalogGainControlSeesTheMicrophoneOnItsOwnScale) {
  struct Row {
    const char* name;
    bool agcOn;
    int agcMode;
    uint32_t maxVolume;
    bool maxFails;
    uint32_t micLevel;
    int recommended;
    int handedIn;       // the analog level given to the module
    uint32_t newLevel;  // what the device is asked to set (0: keep)
  };
  const Row rows[] = {
      {"full scale device, kept", true, 1, 255, false, 100, 100, 100, 0},
      {"full scale device, raised", true, 1, 255, false, 101, 120, 101, 120},
      {"0..100 device", true, 1, 100, false, 40, 204, 102, 80},
      {"0..100 device, kept", true, 1, 100, false, 41, 105, 105, 0},
      {"level above the maximum", true, 1, 1000, false, 2000, 255, 255, 0},
      {"no maximum volume", true, 1, 0, false, 50, 90, 0, 0},
      {"device cannot tell", true, 1, 100, true, 60, 90, 0, 0},
      {"digital mode", true, 2, 100, false, 70, 90, 0, 0},
      {"gain control off", false, 1, 100, false, 80, 90, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    apm_->agc_on = r.agcOn;
    apm_->agc = r.agcMode;
    modules_.device->max_microphone_volume = r.maxVolume;
    if (r.maxFails) modules_.script.failing.insert("MaxMicrophoneVolume");
    apm_->recommended_level = r.recommended;
    apm_->analog_levels.clear();
    EXPECT_EQ(r.newLevel, Block(0, 0, r.micLevel));
    ASSERT_EQ(1u, apm_->analog_levels.size());
    EXPECT_EQ(r.handedIn, apm_->analog_levels[0]);
    modules_.script.failing.clear();
  }
  // The same device level twice: the module gets its own last recommendation.
  apm_->agc_on = true;
  apm_->agc = 1;
  modules_.device->max_microphone_volume = 100;
  apm_->recommended_level = 150;
  Block(0, 0, 30);
  apm_->analog_levels.clear();
  Block(0, 0, 30);
  EXPECT_EQ((std::vector<int>{150}), apm_->analog_levels);
}

TEST_F(CaptureStatisticsTest, DelayDriftAndEchoFiguresReachTheRecordInTheirOwnWords) {
  tavro::media::ChatEngineEventData* record = tavro::media::getChatEngineEventData();
  // What the wrapper keeps there: the route, the device model, the packet counters.
  for (int w : {25, 26, 30, 31}) record->words[w] = 5000 + w;

  Block(40, 3, 0);
  EXPECT_EQ(240, Word(11)) << "the stream delay plus 200";
  EXPECT_TRUE(apm_->drifts.empty()) << "drift compensation off";
  for (int w : {12, 13, 14, 15, 16, 27}) EXPECT_EQ(-1, Word(w)) << w;

  apm_->drift_on = true;
  apm_->aec_on = true;
  apm_->echo_metrics = {1, 20, 30, 0, 40, 50};
  apm_->echo_state = 1;
  Block(60, -2, 0);
  EXPECT_EQ(260, Word(11));
  EXPECT_EQ((std::vector<int>{-2}), apm_->drifts);
  const int expected[] = {1, 20, 30, 0, 40, 50};
  const int words[] = {12, 13, 14, 15, 16, 27};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(expected[k], Word(words[k])) << words[k];
  EXPECT_EQ(0x1000, Word(34) & 0x1000);

  apm_->echo_state = 0;
  Block(60, 0, 0);
  EXPECT_EQ(0, Word(34) & 0x1000);
  apm_->echo_state = 1;
  apm_->echo_metrics_result = -1;
  Block(60, 0, 0);
  for (int w : words) EXPECT_EQ(-1, Word(w)) << "unreadable figures, " << w;
  apm_->echo_metrics_result = 0;
  apm_->aec_on = false;
  Block(60, 0, 0);
  for (int w : words) EXPECT_EQ(-1, Word(w)) << "echo control off, " << w;
  EXPECT_EQ(0, Word(34) & 0x1000);
  EXPECT_EQ(0x10, Word(34) & 0x10) << "still sending";

  for (int w : {25, 26, 30, 31}) EXPECT_EQ(5000 + w, Word(w)) << w;
}

}  // namespace
}  // namespace TavroRTC
