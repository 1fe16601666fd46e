#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio_device_controls.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_audio_engine.h"
#include "media_engine/recording_trace_sink.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

// The kit's engine, with the arguments of the jitter-buffer calls kept.
class Engine : public me_test::FakeAudioEngine {
 public:
  using FakeAudioEngine::FakeAudioEngine;
  int SetDejitterMaximumPlayoutDelay(unsigned int uid, int ms) override {
    log_->Add("che:SetDejitterMaximumPlayoutDelay(" + std::to_string(uid) + "," +
              std::to_string(ms) + ")");
    return 0;
  }
  int SetDejitterMinimumPlayoutDelay(unsigned int uid, int ms) override {
    log_->Add("che:SetDejitterMinimumPlayoutDelay(" + std::to_string(uid) + "," +
              std::to_string(ms) + ")");
    return 0;
  }
  int SetExternalJitterInfo(unsigned int uid, int ms, bool apply) override {
    log_->Add("che:SetExternalJitterInfo(" + std::to_string(uid) + "," + std::to_string(ms) +
              "," + (apply ? "true" : "false") + ")");
    return 0;
  }
  int SetEcStatus(bool enable, int mode) override {
    log_->Add(std::string("che:SetEcStatus(") + (enable ? "true" : "false") + "," +
              std::to_string(mode) + ")");
    return 0;
  }
};

class Host : public AudioDeviceControls::Host {
 public:
  explicit Host(me_test::EngineCallLog* log) : log_(log) {}
  void applyAudioRoute(int route) override { log_->Add("route:" + std::to_string(route)); }
  void raiseEngineEvent(int code) override { log_->Add("event:" + std::to_string(code)); }
  me_test::EngineCallLog* log_;
};

class DeviceControlsTest : public ::testing::Test {
 protected:
  DeviceControlsTest()
      : collection_(&registry_), engine_(&log_), host_(&log_), controls_(collection_, host_) {}
  void Attach() {
    controls_.setInterfaces(static_cast<TavroRTC::ChEBase*>(&engine_),
                            static_cast<TavroRTC::ChEAudioProcessing*>(&engine_),
                            static_cast<TavroRTC::ChEHardware*>(&engine_));
  }
  void Set(const char* json) {
    registry_.onSetParameters(nullptr, json, false, false, std::string());
  }
  std::vector<std::string> Take() {
    auto c = log_.Calls();
    log_.calls.clear();
    return c;
  }

  base::ConfigEngine registry_;
  MediaEngineParameterCollection collection_;
  me_test::EngineCallLog log_;
  Engine engine_;
  Host host_;
  AudioDeviceControls controls_;
};

TEST_F(DeviceControlsTest, RecordingDeviceSwitchRestartsPlayoutAroundTheRouteThenRaisesItsEvent) {
  Attach();
  Take();
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(true), 0);  // already on
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(false), 0);
  EXPECT_EQ(Take(), (std::vector<std::string>{"che:StopSend", "che:QueryLoudspeakerStatus",
                                              "che:StopPlayout", "route:-1", "che:SetAudioMode",
                                              "che:StartPlayout", "event:15"}));
  engine_.SetResult("StartSend", -3);
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(true), -3);  // the send result, later steps run
  EXPECT_EQ(Take(), (std::vector<std::string>{"che:StartSend", "che:QueryLoudspeakerStatus",
                                              "che:StopPlayout", "route:-1", "che:SetAudioMode",
                                              "che:StartPlayout", "event:14"}));
}

TEST_F(DeviceControlsTest, AudienceModeKeepsTheDeviceButTracksTheValue) {
  Attach();
  Set(R"({"che.audio.audienceMode": true})");
  Take();
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(false), 0);
  EXPECT_FALSE(controls_.recordingEnabled());
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(false), 0);
  EXPECT_TRUE(Take().empty());
  controls_.setDisabled(true);
  Set(R"({"che.audio.audienceMode": false})");
  EXPECT_EQ(controls_.setRecordingDeviceEnabled(true), 0);
  EXPECT_FALSE(controls_.recordingEnabled());  // ignored while audio is disabled
}

TEST_F(DeviceControlsTest, DisablingSavesTheOutputSettingsAndEnablingAppliesTheScenario) {
  Attach();
  Set(R"({"che.audio.stream.Type": 3, "che.audio.sysAudiomode": 2, "che.audio.outputSR": 44100,
          "che.audio.stereo": 1, "che.audio.profileWithBuild-inAEC": true})");
  controls_.setRecordingDeviceEnabled(false);
  const auto& saved = controls_.savedOutput();
  EXPECT_EQ(saved.streamType, 3);
  EXPECT_EQ(saved.sysAudioMode, 2);
  EXPECT_EQ(saved.outputSampleRate, 44100);
  EXPECT_TRUE(saved.stereo);
  EXPECT_TRUE(saved.builtInAec);
  bool aec = true;
  ASSERT_TRUE(collection_.readBool("che.audio.profileWithBuild-inAEC", &aec));
  EXPECT_FALSE(aec);
  collection_.audioProfileScenario = 5;
  controls_.setRecordingDeviceEnabled(true);
  ASSERT_TRUE(collection_.readBool("che.audio.profileWithBuild-inAEC", &aec));
  EXPECT_TRUE(aec);
  int level = -1;
  ASSERT_TRUE(collection_.readInt("che.audio.bitrate.level", &level));
  EXPECT_EQ(level, 0);
}

TEST_F(DeviceControlsTest, JitterBufferOperationsReachTheEngineWithTheirArguments) {
  me_test::ScopedTraceCapture trace;
  EXPECT_EQ(controls_.setDejitterMinPlayoutDelayWithUid(7, 150), 0);  // no engine
  EXPECT_EQ(controls_.flushPeerDejitterBuffer(4), 0);
  Attach();
  Take();
  controls_.setDejitterMaximumPlayoutDelay(400);
  controls_.setDejitterMinimumPlayoutDelay(40);
  controls_.setDejitterMaxPlayoutDelayWithUid(7, 500);
  controls_.setDejitterMinPlayoutDelayWithUid(7, 150);
  collection_.engineMode = 1;
  controls_.setExternalJitterInfo(3, 20, 60, true);   // raised to the minimum
  controls_.setExternalJitterInfo(3, 20, 60, false);  // not applied: unchanged
  collection_.engineMode = 0;
  controls_.setExternalJitterInfo(3, 20, 60, true);
  controls_.setEchoControlMode(5);
  controls_.setEchoControlMode(2);
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "che:SetDejitterMaximumPlayoutDelay(0,400)",
                        "che:SetDejitterMinimumPlayoutDelay(0,40)",
                        "che:SetDejitterMaximumPlayoutDelay(7,500)",
                        "che:SetDejitterMinimumPlayoutDelay(7,150)",
                        "che:SetExternalJitterInfo(3,60,true)",
                        "che:SetExternalJitterInfo(3,20,false)",
                        "che:SetExternalJitterInfo(3,20,true)",
                        "che:SetEcStatus(false,0)",
                        "che:SetEcStatus(true,2)",
                    }));
  EXPECT_EQ(controls_.echoControlMode(), 2);
  EXPECT_EQ(controls_.getFixedValue(), 15);
  unsigned int ts = 0;
  EXPECT_EQ(controls_.getPlayoutTimestamp(7, &ts), 1);
  int lines = 0;
  for (const auto& l : trace.Flush()) {
    lines += l.text.find("setDejitterMinPlayoutDelayWithUid delay(150) uid 7") != std::string::npos;
    lines += l.text.find("audio flushPeerDejitterBuffer: uid 4") != std::string::npos;
  }
  EXPECT_EQ(lines, 2);  // the first only with an engine, the flush line without one too
}

}  // namespace
}  // namespace media
}  // namespace tavro
