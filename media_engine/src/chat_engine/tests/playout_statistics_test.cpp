// Playout start and stop on the device, and the playout statistics with the
// glitch warning, on the media engine's manual clock (its own binary: the
// manual clock stays on for the rest of the process).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "IChatEngine.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

using tavro::me_test::ScopedFakeEngineModules;

using Warnings = tavro::me_test::RecordingAudioEngineObserver;

class PlayoutStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavro::media::installMediaEngineParameterCollection();
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    installAudioEngineCreator();
    std::memset(tavro::media::getChatEngineEventData(), 0, sizeof(tavro::media::ChatEngineEventData));
    engine_ = AudioEngine::Create(&context_);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    ASSERT_EQ(0, base_->RegisterAudioEngineObserver(&observer_));
    ASSERT_EQ(0, base_->Init(false));
    transport_ = modules_.device->callback;
    ASSERT_NE(nullptr, transport_);
  }
  void TearDown() override {
    if (base_) base_->Release();
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
  }
  int Word(int i) { return tavro::media::getChatEngineEventData()->words[i]; }
  // One 10 ms pull, then 10 ms pass; the times (ms since the start) at
  // which a 1052 warning came.
  std::vector<int64_t> PullFor(int64_t ms) {
    std::vector<int64_t> at;
    std::vector<int16_t> block(960);
    for (int64_t t = 0; t < ms; t += 10) {
      const size_t before = observer_.warnings.size();
      uint32_t out = 0;
      transport_->NeedMorePlayData(480, 4, 2, 48000, block.data(), out);
      if (observer_.warnings.size() > before) {
        EXPECT_EQ(1052, observer_.warnings.back());
        at.push_back(t);
      }
      clock_.AdvanceMs(10);
    }
    return at;
  }

  tavro::me_test::ManualMediaClock clock_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  ScopedFakeEngineModules modules_;
  Warnings observer_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
  AudioTransport* transport_ = nullptr;
};

TEST_F(PlayoutStatisticsTest, PlayoutStartsTheDeviceOnceAndMarksTheEventRecord) {
  EXPECT_EQ(0, base_->StopPlayout());  // never started: the device is left alone
  EXPECT_EQ(0, modules_.log().Count("adm:StopPlayout"));
  EXPECT_EQ(0, base_->StartPlayout());
  EXPECT_EQ(0, base_->StartPlayout());
  EXPECT_EQ(1, modules_.log().Count("adm:InitPlayout"));
  EXPECT_EQ(1, modules_.log().Count("adm:StartPlayout"));
  EXPECT_EQ(std::vector<int>{112}, observer_.events);
  EXPECT_EQ(0x20, Word(34) & 0x20);
  EXPECT_EQ(0, base_->StopPlayout());
  EXPECT_EQ(1, modules_.log().Count("adm:StopPlayout"));
  EXPECT_EQ(0, Word(34) & 0x20);

  // A music stream type gives 113; a device that cannot start is reported.
  parameters_.writeInt("che.audio.stream.Type", 3);
  EXPECT_EQ(0, base_->StartPlayout());
  EXPECT_EQ(113, observer_.events.back());
  EXPECT_EQ(0, base_->StopPlayout());
  modules_.script.failing.insert("StartPlayout");
  EXPECT_EQ(-1, base_->StartPlayout());
  EXPECT_EQ(std::vector<int>{-1}, observer_.errors);
}

TEST_F(PlayoutStatisticsTest, GlitchWarningNeedsTwoBadChecksAndEightSeconds) {
  struct Row {
    const char* name;
    int deviceGlitches;  // -1: the device keeps no count
    std::vector<int64_t> warnings;
  };
  // Checks at 2, 4, 6, 8 s, then every 6 s (14, 20 s). Counts before 8 s are
  // taken as 0, so the first pair above 10 is the 8 s and 14 s checks.
  const Row rows[] = {
      {"many glitches", 20, {14000, 20000}},
      {"ten are tolerated", 10, {}},
      // 600 pulls in a 6 s window: no block missing.
      {"no counter, every block pulled", -1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    modules_.device->playout_glitches = row.deviceGlitches;
    observer_.warnings.clear();
    ASSERT_EQ(0, base_->StartPlayout());
    EXPECT_EQ(row.warnings, PullFor(20010));
    EXPECT_EQ(row.deviceGlitches < 0 ? 0 : row.deviceGlitches, Word(20));
    EXPECT_EQ(0, base_->StopPlayout());
  }
  // Pull count halves into its word.
  EXPECT_EQ(3 * 2001 / 2, Word(23));
}

// The device's first pull comes before its start returns: that pull's check
// must read the new session's clock, not what the last session (or none)
// left, or it reports a window of glitches that never played.
TEST_F(PlayoutStatisticsTest, TheFirstPullOfAStartReadsThatStartsClock) {
  std::vector<int16_t> block(960);
  modules_.device->onStartPlayout = [&] {
    uint32_t out = 0;
    transport_->NeedMorePlayData(480, 4, 2, 48000, block.data(), out);
  };
  modules_.device->playout_glitches = 20;
  for (const char* name : {"first start, 20 s after the engine's", "restart, 20 s after a stop"}) {
    SCOPED_TRACE(name);
    clock_.AdvanceMs(20000);
    ASSERT_EQ(0, base_->StartPlayout());
    EXPECT_EQ(0, Word(20)) << "a glitch check ran on the first pull";
    EXPECT_EQ(0, base_->StopPlayout());
  }
}

}  // namespace
}  // namespace TavroRTC
