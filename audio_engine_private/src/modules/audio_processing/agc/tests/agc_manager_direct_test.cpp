#include "agc/agc_manager_direct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "media_engine/audio_generators.h"
#include "tests/scripted_agc.h"

namespace TavroRTC {
namespace {

class RecordingGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_capture_mic_level(int) override { return 0; }
  int capture_mic_level() const override { return 0; }
  int set_mode(int m) override {
    calls.push_back("mode " + std::to_string(m));
    return fail_mode ? -6 : 0;
  }
  int mode() const override { return 3; }
  int set_target_level_dbfs(int l) override {
    calls.push_back("target " + std::to_string(l));
    return 0;
  }
  int target_level_dbfs() const override { return 3; }
  int set_compression_gain_db(int g) override {
    calls.push_back("gain " + std::to_string(g));
    gains.push_back(g);
    return 0;
  }
  int compression_gain_db() const override { return 0; }
  int enable_limiter(bool on) override {
    calls.push_back(on ? "limiter on" : "limiter off");
    return 0;
  }
  bool limiter_enabled() const override { return true; }
  int set_analog_level_limits(int, int) override { return 0; }
  int mic_level_min() const override { return 0; }
  int mic_level_max() const override { return 255; }
  bool capture_saturated() const override { return false; }

  bool fail_mode = false;
  std::vector<std::string> calls;
  std::vector<int> gains;
};

class FakeVolume : public VolumeCallbacks {
 public:
  void SetMicVolume(int v) override {
    volume = v;
    ++sets;
  }
  int GetMicVolume() override { return volume; }
  int volume = 128;
  int sets = 0;
};

class AgcManagerTest : public ::testing::Test {
 protected:
  AgcManagerTest()
      : agc_(new ScriptedAgc()), manager_(std::unique_ptr<Agc>(agc_), &gc_, &vol_, 85) {}

  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      manager_.AnalyzeClipping(frame_, 1, 160);
      manager_.Process(frame_, 160, 16000, 0);
    }
  }

  ScriptedAgc* agc_;  // owned by the manager
  RecordingGainControl gc_;
  FakeVolume vol_;
  AgcManagerDirect manager_;
  int16_t frame_[160] = {};
};

TEST_F(AgcManagerTest, ConfiguresTheCompressorOnceInOrder) {
  EXPECT_EQ(0, manager_.Configure());
  EXPECT_EQ(0, manager_.Configure());
  EXPECT_EQ((std::vector<std::string>{"mode 3", "target 3", "gain 7", "limiter on"}), gc_.calls);
}

TEST_F(AgcManagerTest, ConfigureStopsAtTheFirstFailure) {
  gc_.fail_mode = true;
  EXPECT_EQ(-1, manager_.Configure());
  EXPECT_EQ((std::vector<std::string>{"mode 3"}), gc_.calls);
}

TEST_F(AgcManagerTest, StartUpVolumeZeroIsRaisedAndLaterZeroIsLeftAlone) {
  vol_.volume = 0;
  Frames(1);
  EXPECT_EQ(85, vol_.volume);
  EXPECT_EQ(85, manager_.level());
  manager_.SetMuted(true);
  Frames(3);  // muted: nothing runs
  EXPECT_EQ(1, agc_->processed);
  vol_.volume = 0;
  manager_.SetMuted(false);
  Frames(1);
  EXPECT_EQ(0, vol_.volume);
}

TEST_F(AgcManagerTest, ClippingAfterTheWaitLowersTheCeilingAndTheLevel) {
  vol_.volume = 200;
  agc_->clipped_ratio = 0.5f;
  Frames(1);  // no wait before the first clip; the level is not known yet
  EXPECT_EQ(240, manager_.max_level());
  EXPECT_EQ(13, manager_.max_compression_gain());
  EXPECT_EQ(200, vol_.volume);
  Frames(300);  // clipping within the wait is ignored
  EXPECT_EQ(240, manager_.max_level());
  Frames(1);
  EXPECT_EQ(225, manager_.max_level());
  EXPECT_EQ(185, vol_.volume);
  Frames(301);
  EXPECT_EQ(210, manager_.max_level());
  EXPECT_EQ(170, vol_.volume);
  for (int i = 0; i < 10; ++i) Frames(301);
  EXPECT_EQ(170, manager_.max_level());
  EXPECT_EQ(18, manager_.max_compression_gain());
  EXPECT_EQ(170, vol_.volume);  // never below the clipped minimum
}

TEST_F(AgcManagerTest, CompressionStepsInWholeDbAfterTwentySmallSteps) {
  vol_.volume = 128;
  Frames(1);
  agc_->errors.push_back(20);  // +2 = 22: raw 12, target 7 + 5 / 2 = 9
  Frames(1);
  EXPECT_EQ(9, manager_.target_compression());
  // The residual 10 dB becomes a volume step along the gain map.
  EXPECT_EQ(LevelFromGainError(10, 128), vol_.volume);
  EXPECT_EQ(7, manager_.compression());
  Frames(18);
  EXPECT_EQ(7, manager_.compression());
  Frames(1);
  EXPECT_EQ(8, manager_.compression());
  Frames(20);
  EXPECT_EQ(9, manager_.compression());
  EXPECT_EQ((std::vector<int>{8, 9}), gc_.gains);
}

TEST_F(AgcManagerTest, AManualVolumeJumpIsAdopted) {
  vol_.volume = 100;
  Frames(1);
  vol_.volume = 200;
  agc_->errors.push_back(20);
  Frames(1);
  EXPECT_EQ(200, manager_.level());
  EXPECT_EQ(200, vol_.volume);
}

TEST(LevelFromGainErrorTest, WalksTheGainMap) {
  struct Row {
    int error, level, expected;
  } rows[] = {{0, 100, 100}, {1, 100, 103}, {15, 255, 255}, {-15, 20, 12}, {-1, 128, 126}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, LevelFromGainError(r.error, r.level)) << r.error << " " << r.level;
  }
}

TEST(AgcTest, NoEstimateDuringTheFirstHundredUpdates) {
  Agc agc;
  EXPECT_EQ(-1, agc.SetTargetLevelDbfs(0));
  EXPECT_EQ(-1, agc.SetTargetLevelDbfs(-100));
  EXPECT_EQ(0, agc.SetTargetLevelDbfs(-20));
  const std::vector<int16_t> speech = tavro::me_test::Vowel(140, 16000, 160 * 400, 0.3);
  int error = 0;
  int first_estimate = -1;
  for (int f = 0; f < 400 && first_estimate < 0; ++f) {
    EXPECT_EQ(0, agc.Process(&speech[f * 160], 160, 16000));
    if (agc.GetRmsErrorDb(&error)) first_estimate = f;
  }
  EXPECT_GE(first_estimate, 99);
  EXPECT_FALSE(agc.GetRmsErrorDb(nullptr));
  int16_t clipped[4] = {32767, -32768, 0, 5};
  EXPECT_FLOAT_EQ(0.5f, agc.AnalyzePreproc(clipped, 4));
}

TEST(HistogramTest, MeanFollowsTheVoicedBinsAndShortRunsAreDropped) {
  EXPECT_EQ(nullptr, Histogram::Create(-1));
  EXPECT_EQ(0, Histogram::GetBinIndex(0.0));
  EXPECT_EQ(76, Histogram::GetBinIndex(1e6));
  EXPECT_EQ(40, Histogram::GetBinIndex(Histogram::BinCenter(40)));

  std::unique_ptr<Histogram> h(Histogram::Create(100));
  EXPECT_DOUBLE_EQ(Histogram::BinCenter(0), h->MeanRms());
  for (int i = 0; i < 20; ++i) h->AddSample(Histogram::BinCenter(50), 1.0);
  EXPECT_NEAR(Histogram::BinCenter(50), h->MeanRms(), 1e-6);
  EXPECT_NEAR(20.0, h->SpeechContent(), 0.5);
  // A run of three voiced updates between silence is a transient.
  h->AddSample(Histogram::BinCenter(70), 0.1);
  for (int i = 0; i < 3; ++i) h->AddSample(Histogram::BinCenter(70), 1.0);
  h->AddSample(Histogram::BinCenter(70), 0.1);
  EXPECT_NEAR(Histogram::BinCenter(50), h->MeanRms(), 1e-6);
  EXPECT_EQ(25, h->num_updates());
  // The window keeps only the last 100 updates.
  for (int i = 0; i < 100; ++i) h->AddSample(Histogram::BinCenter(30), 1.0);
  EXPECT_NEAR(Histogram::BinCenter(30), h->MeanRms(), 1e-6);
  h->Clear();
  EXPECT_EQ(0, h->num_updates());
}

}  // namespace
}  // namespace TavroRTC
