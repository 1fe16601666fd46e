#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_processing_impl.h"

namespace TavroRTC {
namespace {

class FakeEngine : public ApmEngineContext {
 public:
  bool GetBoolParameter(const char* key, bool* value) const override {
    auto it = bools.find(key);
    if (it == bools.end()) return false;
    *value = it->second;
    return true;
  }
  bool GetIntParameter(const char* key, int* value) const override {
    auto it = ints.find(key);
    if (it == ints.end()) return false;
    *value = it->second;
    return true;
  }
  int application_mode() const override { return app_mode; }
  int audio_scenario() const override { return 0; }
  int media_engine_mode() const override { return 0; }
  bool skip_processing() const override { return false; }
  bool delay_line_enabled() const override { return delay_line; }

  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  int app_mode = 0;
  bool delay_line = false;
};

void Frame(AudioFrame* frame, int channels, int16_t value) {
  frame->sample_rate_hz_ = 16000;
  frame->samples_per_channel_ = 160;
  frame->num_channels_ = channels;
  frame->energy_ = 0xffffffff;
  for (int i = 0; i < 160 * channels; ++i) frame->data_[i] = value;
}

class ModuleExtrasTest : public ::testing::Test {
 protected:
  ModuleExtrasTest() : apm_(AudioProcessingImpl::Create(&engine_, 0)) {
    apm_->set_agc_manager_enabled(false);
  }
  FakeEngine engine_;
  std::unique_ptr<AudioProcessingImpl> apm_;
};

TEST_F(ModuleExtrasTest, MetersReadDbAndSilenceSinceTheLastRead) {
  int16_t square[160];
  for (int i = 0; i < 160; ++i) square[i] = i % 2 ? -32767 : 32767;
  apm_->MeasureLevel(square, 160, 0, 2);
  EXPECT_EQ(127, apm_->GetLevelDb(2));
  EXPECT_EQ(0, apm_->GetLevelDb(2));
  EXPECT_EQ(kNotEnabledError, apm_->GetLevelDb(1));
  EXPECT_EQ(0, apm_->GetLevelDb(7));

  AudioFrame frame;
  Frame(&frame, 1, 0);
  ASSERT_EQ(0, apm_->ProcessStream(&frame));
  EXPECT_EQ(0, apm_->GetLevelDb(0));
  EXPECT_TRUE(apm_->IsSilent(0));
  EXPECT_TRUE(apm_->IsQuiet(0));
  EXPECT_FALSE(apm_->IsSilent(0));  // nothing measured since
  Frame(&frame, 1, 5);
  ASSERT_EQ(0, apm_->ProcessStream(&frame));
  EXPECT_FALSE(apm_->IsSilent(0));
  EXPECT_TRUE(apm_->IsQuiet(0));
  EXPECT_FALSE(apm_->IsSilent(3));

  Frame(&frame, 2, 1000);
  apm_->MeasureFarendLevel(&frame);
  EXPECT_GT(apm_->GetLevelDb(3), 0);
}

TEST_F(ModuleExtrasTest, DelayLineReturnsEachFrameFiftyPullsLater) {
  AudioFrame out;
  Frame(&out, 2, 77);
  EXPECT_FALSE(apm_->PullDelayLine(&out));  // flag off: untouched
  EXPECT_EQ(77, out.data_[0]);
  engine_.delay_line = true;
  EXPECT_FALSE(apm_->PullDelayLine(&out));  // no line yet: silence
  EXPECT_EQ(0, out.data_[319]);

  for (int f = 0; f < 51; ++f) {
    AudioFrame in;
    Frame(&in, 2, static_cast<int16_t>(100 + f));
    in.data_[1] = -1;  // channel 1 is not carried
    apm_->PushDelayLine(&in);
    Frame(&out, 2, 9);
    ASSERT_TRUE(apm_->PullDelayLine(&out)) << f;
    if (f < 50) {
      EXPECT_EQ(0, out.data_[0]) << f;
    } else {
      EXPECT_EQ(100, out.data_[0]);
      EXPECT_EQ(100, out.data_[1]);
      EXPECT_EQ(100, out.data_[319]);
    }
  }
}

TEST_F(ModuleExtrasTest, FrameCompressionReturnsThePreviousBlock) {
  AudioFrame frame;
  Frame(&frame, 1, 1000);
  EXPECT_EQ(kUnspecifiedError, apm_->CompressFrame(&frame, 1.0f));
  EXPECT_EQ(0, apm_->CompressFrame(&frame, 2.0f));
  EXPECT_EQ(1000, frame.data_[10]);  // first block unchanged
  Frame(&frame, 1, 0);
  EXPECT_EQ(0, apm_->CompressFrame(&frame, 2.0f));
  EXPECT_GT(frame.data_[10], 900);  // the previous block, raised by the compressor
  AudioFrame stereo;
  Frame(&stereo, 2, 500);
  EXPECT_EQ(0, apm_->CompressFrame(&stereo, 2.0f));  // another shape: no stop
  EXPECT_EQ(500, stereo.data_[1]);
}

TEST_F(ModuleExtrasTest, BypassLeavesTheChainOut) {
  engine_.bools["che.audio.bypass.apm"] = true;
  GainControl* gc = apm_->gain_control();
  ASSERT_EQ(0, gc->set_mode(GainControl::kAdaptiveAnalog));
  ASSERT_EQ(0, gc->Enable(true));
  AudioFrame frame;
  Frame(&frame, 1, 300);
  EXPECT_EQ(0, apm_->ProcessStream(&frame));  // no -11: the gain control never ran
  EXPECT_EQ(300, frame.data_[0]);
}

TEST_F(ModuleExtrasTest, BalanceCounterFollowsCaptureAndRender) {
  AudioFrame frame;
  Frame(&frame, 1, 0);
  apm_->ProcessStream(&frame);
  apm_->ProcessStream(&frame);
  Frame(&frame, 1, 0);
  apm_->AnalyzeRenderStream(&frame);
  EXPECT_EQ(-1, apm_->balance_counter());
  engine_.app_mode = 6;
  apm_->ProcessStream(&frame);
  EXPECT_EQ(-1, apm_->balance_counter());
  EXPECT_EQ(0, apm_->set_balance_counter(4));
  EXPECT_EQ(4, apm_->balance_counter());
}

class DebugRecordingTest : public ModuleExtrasTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/apm_dump_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* name : kNames) {
      unlink((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }
  static long Size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  void Frames(int n) {
    for (int f = 0; f < n; ++f) {
      AudioFrame frame;
      Frame(&frame, 1, static_cast<int16_t>(f));
      ASSERT_EQ(0, apm_->ProcessStream(&frame));
      ASSERT_EQ(0, apm_->ProcessFarendGain(&frame, true));
    }
  }
  static constexpr const char* kNames[7] = {"far_in.pcm", "af_ns.pcm",   "af_agc.pcm",  "af_ed.pcm",
                                            "bf_eff.pcm", "near_in.pcm", "near_out.pcm"};
  std::string dir_;
};

TEST_F(DebugRecordingTest, WritesTheSevenPointsIntoTheDirectory) {
  EXPECT_EQ(0, apm_->StartDebugRecording(dir_.c_str()));
  Frames(5);
  EXPECT_EQ(0, apm_->StopDebugRecording());
  Frames(2);  // closed: nothing more
  for (const char* name : kNames) EXPECT_EQ(5 * 160 * 2, Size(dir_ + "/" + name)) << name;
  // Starting again truncates.
  EXPECT_EQ(0, apm_->StartDebugRecording(dir_.c_str()));
  Frames(1);
  EXPECT_EQ(0, apm_->StopDebugRecording());
  EXPECT_EQ(160 * 2, Size(dir_ + "/near_in.pcm"));
}

TEST_F(DebugRecordingTest, NoNameWritesIntoTheCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(dir_.c_str()));
  EXPECT_EQ(0, apm_->StartDebugRecording("NoName"));
  Frames(1);
  EXPECT_EQ(0, apm_->StopDebugRecording());
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(160 * 2, Size(dir_ + "/near_out.pcm"));
}

TEST_F(DebugRecordingTest, APathTooLongOpensNothing) {
  const std::string longdir = dir_ + "/" + std::string(PATH_MAX, 'a');
  EXPECT_EQ(0, apm_->StartDebugRecording(longdir.c_str()));
  Frames(1);
  EXPECT_EQ(0, apm_->StopDebugRecording());
  EXPECT_EQ(-1, Size(dir_ + "/near_in.pcm"));
}

}  // namespace
}  // namespace TavroRTC
