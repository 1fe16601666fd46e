#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_buffer.h"
#include "gain_control_impl.h"
#include "include/audio_processing_errors.h"
#include "media_engine/test_signals.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {
namespace {

class FakeHost : public GainControlHost {
 public:
  int sample_rate_hz() const override { return rate; }
  int num_output_channels() const override { return channels; }
  int stream_echo_state() const override { return echo; }
  int routing_mode() const override { return routing; }
  int magic_id() const override { return magic; }
  int media_engine_mode() const override { return engine_mode; }
  bool GetIntParameter(const char* key, int* value) const override {
    if (unreadable) return false;
    auto it = params.find(key);
    *value = it == params.end() ? -1 : it->second;
    return true;
  }

  int rate = 16000;
  int channels = 1;
  int echo = 0;
  int routing = 3;
  int magic = 0;
  int engine_mode = 1;
  bool unreadable = false;
  std::map<std::string, int> params;
};

class GainControlTest : public ::testing::Test {
 protected:
  GainControlTest()
      : crit_(CriticalSectionWrapper::CreateCriticalSection()),
        gc_(nullptr, crit_.get(), &host_),
        proxy_(&gc_) {}
  ~GainControlTest() override { gc_.Destroy(); }

  int ProcessCapture(AudioFrame* frame) {
    AudioBuffer buffer(frame->num_channels_, frame->samples_per_channel_);
    buffer.DeinterleaveFrom(frame);
    int err = gc_.AnalyzeCaptureAudio(&buffer);
    if (err == 0) err = gc_.ProcessCaptureAudio(&buffer);
    buffer.InterleaveTo(frame, true);
    return err;
  }

  FakeHost host_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  GainControlImpl gc_;
  GainControlForAgcManager proxy_;
};

TEST_F(GainControlTest, SettingsAreCheckedOrClamped) {
  EXPECT_EQ(0, gc_.set_target_level_dbfs(40));
  EXPECT_EQ(31, gc_.target_level_dbfs());
  EXPECT_EQ(0, gc_.set_target_level_dbfs(-2));
  EXPECT_EQ(0, gc_.target_level_dbfs());
  EXPECT_EQ(kBadParameterError, gc_.set_compression_gain_db(91));
  EXPECT_EQ(kBadParameterError, gc_.set_compression_gain_db(-1));
  EXPECT_EQ(0, gc_.set_compression_gain_db(90));
  EXPECT_EQ(kBadParameterError, gc_.set_analog_level_limits(10, 5));
  EXPECT_EQ(kBadParameterError, gc_.set_analog_level_limits(-1, 5));
  EXPECT_EQ(kBadParameterError, gc_.set_analog_level_limits(0, 65536));
  EXPECT_EQ(kBadParameterError, gc_.set_mode(0));
  EXPECT_EQ(kBadParameterError, gc_.set_mode(4));
  EXPECT_EQ(GainControl::kAdaptiveAnalog, gc_.mode());

  EXPECT_EQ(0, gc_.set_compression_gain_db(9));
  ASSERT_EQ(0, gc_.Enable(true));
  EXPECT_EQ(0, gc_.set_analog_level_limits(0, 255));
  EXPECT_EQ(127, gc_.capture_mic_level());
  EXPECT_EQ(kBadParameterError, gc_.set_capture_mic_level(256));
}

TEST_F(GainControlTest, AdaptiveAnalogNeedsTheLevelEveryFrame) {
  ASSERT_EQ(0, gc_.Enable(true));
  AudioFrame frame;
  frame.samples_per_channel_ = 160;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  for (int i = 0; i < 160; ++i) frame.data_[i] = static_cast<int16_t>((i % 16) * 100);
  EXPECT_EQ(kStreamParameterNotSetError, ProcessCapture(&frame));
  EXPECT_EQ(0, gc_.set_capture_mic_level(100));
  EXPECT_EQ(0, ProcessCapture(&frame));
  EXPECT_EQ(kStreamParameterNotSetError, ProcessCapture(&frame));
}

TEST_F(GainControlTest, MoreChannelsReInitialiseAndAddHandles) {
  ASSERT_EQ(0, gc_.Enable(true));
  EXPECT_EQ(1, gc_.num_handles());
  host_.channels = 2;
  EXPECT_EQ(0, gc_.Initialize());
  EXPECT_EQ(2, gc_.num_handles());
}

TEST_F(GainControlTest, FixedDigitalLimiterRaisesAQuietTone) {
  // The conference mixer's set-up through the proxy.
  ASSERT_EQ(0, proxy_.set_mode(GainControl::kFixedDigital));
  ASSERT_EQ(0, proxy_.set_target_level_dbfs(3));
  ASSERT_EQ(0, proxy_.set_compression_gain_db(9));
  ASSERT_EQ(0, proxy_.enable_limiter(true));
  ASSERT_EQ(0, proxy_.Enable(true));
  const std::vector<int16_t> tone = tavro::me_test::ToS16(
      tavro::me_test::Tone(1000, 16000, 160 * 600, std::pow(10.0, -30.0 / 20.0)));
  for (int f = 0; f < 600; ++f) {
    AudioFrame frame;
    frame.samples_per_channel_ = 160;
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    std::copy(tone.begin() + f * 160, tone.begin() + (f + 1) * 160, frame.data_);
    ASSERT_EQ(0, ProcessCapture(&frame));
    if (f >= 500) {
      const double in = tavro::me_test::RmsS16(
          std::vector<int16_t>(tone.begin() + f * 160, tone.begin() + (f + 1) * 160));
      const double out =
          tavro::me_test::RmsS16(std::vector<int16_t>(frame.data_, frame.data_ + 160));
      EXPECT_NEAR(8.25, 20 * std::log10(out / in), 0.75) << f;
    }
  }
}

TEST_F(GainControlTest, ProxyKeepsItsOwnVolumeAndMode) {
  EXPECT_EQ(GainControl::kFixedDigital, proxy_.mode());
  EXPECT_EQ(GainControl::kAdaptiveAnalog, gc_.mode());
  proxy_.SetMicVolume(85);
  EXPECT_EQ(85, proxy_.GetMicVolume());
  EXPECT_EQ(85, proxy_.capture_mic_level());
  EXPECT_EQ(0, proxy_.set_mode(GainControl::kAdaptiveDigital));
  EXPECT_EQ(GainControl::kAdaptiveDigital, proxy_.mode());
  EXPECT_EQ(GainControl::kAdaptiveDigital, gc_.mode());
}

TEST_F(GainControlTest, RenderAudioIsMixedForTheFarEndEstimator) {
  host_.channels = 2;
  ASSERT_EQ(0, gc_.Enable(true));
  AudioFrame frame;
  frame.samples_per_channel_ = 160;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 2;
  for (int i = 0; i < 320; ++i) frame.data_[i] = static_cast<int16_t>(i);
  AudioBuffer buffer(2, 160);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(0, gc_.ProcessRenderAudio(&buffer));
  EXPECT_EQ((0 + 1) >> 1, buffer.mixed_low_pass_data(0)[0]);
}

TEST_F(GainControlTest, FrameCompressionNeedsARatioAboveOne) {
  AudioFrame frame;
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 1;
  for (int i = 0; i < 160; ++i) frame.data_[i] = static_cast<int16_t>(i * 50);
  AudioBuffer buffer(1, 160);
  buffer.DeinterleaveFrom(&frame);
  EXPECT_EQ(kUnspecifiedError, gc_.Compress(&buffer));
  EXPECT_EQ(0, gc_.SetCompressionRatio(1.0f));
  EXPECT_EQ(kUnspecifiedError, gc_.Compress(&buffer));
  EXPECT_EQ(0, gc_.SetCompressionRatio(2.0f));
  EXPECT_EQ(0, gc_.Compress(&buffer));
  EXPECT_EQ(50 * 10, frame.data_[10]);  // the first block passes unchanged
  EXPECT_EQ(0, gc_.SetCompressionRatio(3.0f));
}

TEST_F(GainControlTest, FarEndFollowsTheScaleParameterOrTheDeviceTable) {
  struct Row {
    const char* name;
    int routing;
    int param;  // -2: unreadable
    int magic;
    int engine_mode;
    int16_t in;
    int16_t out;
  } rows[] = {
      {"speaker 50 %", 3, 50, 0, 1, 1001, 500},
      {"speaker 50 % full scale", 3, 50, 0, 1, 32767, 16383},
      {"speaker 200 % limited", 3, 200, 0, 1, 20000, 30000},
      {"unreadable counts as 0", 3, -2, 0, 1, 20000, 0},
      {"id 48 loudspeaker", 3, -1, 48, 1, 30000, 30000},
      {"id 48 loudspeaker small", 3, -1, 48, 1, 1000, 1500},
      {"id 24 earpiece", 0, -1, 24, 1, 10000, 1000},
      {"id 24 loudspeaker", 3, -1, 24, 1, 10000, 10000},
      {"id 179 needs engine mode 0", 3, -1, 179, 1, 10000, 10000},
      {"id 179 engine mode 0", 3, -1, 179, 0, 10000, 3000},
      {"id 990 any routing", 1, -1, 990, 1, -10000, -5000},
      {"unknown id", 3, -1, 5, 1, 12345, 12345},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.routing = row.routing;
    host_.magic = row.magic;
    host_.engine_mode = row.engine_mode;
    host_.unreadable = row.param == -2;
    host_.params.clear();
    if (row.param >= -1) {
      host_.params[row.routing == 3 ? "che.audio.scaleFrameGainSpk"
                                    : "che.audio.scaleFrameGainNotSpk"] = row.param;
    }
    AudioFrame frame;
    frame.samples_per_channel_ = 80;
    frame.num_channels_ = 2;
    for (int i = 0; i < 160; ++i) frame.data_[i] = row.in;
    EXPECT_EQ(0, gc_.ScaleFarend(&frame));
    EXPECT_EQ(row.out, frame.data_[0]);
    EXPECT_EQ(row.out, frame.data_[159]);
  }
}

}  // namespace
}  // namespace TavroRTC
