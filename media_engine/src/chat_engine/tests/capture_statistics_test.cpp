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
  EXPECT_EQ(400, Word(24)) << "one payload per block from the fake coding module";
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
  EXPECT_EQ(11, Word(29));
  EXPECT_EQ(12, Word(30));
  EXPECT_EQ(13, Word(31));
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
  EXPECT_EQ(1025, Word(26));
  // One send-level report per 5 blocks, uid 0 with the smoothed level.
  Capture(3);
  EXPECT_EQ(2u, sink_.speaker_reports.size());
  ASSERT_EQ(1u, sink_.last_speakers.size());
  EXPECT_EQ(0u, sink_.last_speakers[0].uid);
  EXPECT_EQ(impl_->smoothedSendLevel(), sink_.last_total);
}

}  // namespace
}  // namespace TavroRTC
