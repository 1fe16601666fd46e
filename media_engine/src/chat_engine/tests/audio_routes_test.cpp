// The wrapper's route configuration, device selection and external-device
// switch over the real audio engine with the kit's device fake.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/engine_call_log.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_engine_modules.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace tavro {
namespace media {
namespace {

class AudioRoutesTest : public ::testing::Test {
 protected:
  AudioRoutesTest() : collection_(&registry_), observer_(&log_) {
    installMediaEngineParameterCollection();
    TavroRTC::installAudioEngineCreator();
    context_.parameters = &collection_;
    context_.owner = nullptr;
    wrapper_.reset(new AudioEngineWrapper(&context_, &observer_, 400));
  }
  ~AudioRoutesTest() override {
    wrapper_.reset();
    TavroRTC::AudioEngine::SetCreator(nullptr);
  }
  void SetUp() override {
    ASSERT_EQ(0, wrapper_->Init());
    ASSERT_NE(nullptr, modules_.device);
  }
  // The device operations as the "che." key bindings reach them.
  IAudioParameterTarget& target() { return wrapper_->parameterTarget(); }
  int Int(const char* key) {
    int v = -99;
    collection_.readInt(key, &v);
    return v;
  }
  std::string Text(const char* key) {
    std::string v = "?";
    collection_.readString(key, &v);
    return v;
  }

  me_test::ScopedFakeEngineModules modules_;
  base::ConfigEngine registry_;
  MediaEngineParameterCollection collection_;
  MediaEngineContext context_;
  me_test::EngineCallLog log_;
  me_test::FakeChatEngineObserver observer_;
  std::unique_ptr<AudioEngineWrapper> wrapper_;
};

TEST_F(AudioRoutesTest, TheRouteChoosesOneProfileAndWritesItsSettings) {
  // Each profile's input rate tells which one was taken.
  const char* inputRates[] = {"che.audio.simulator.inputSR", "che.audio.sl.headSet.inputSR",
                              "che.audio.jni.headset.inputSR", "che.audio.highQuality.inputSR",
                              "che.audio.sl.comm.inputSR",    "che.audio.jni.comm.inputSR",
                              "che.audio.sl.live.inputSR",    "che.audio.jni.live.inputSR"};
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(collection_.writeInt(inputRates[i], 1001 + i));
  ASSERT_TRUE(collection_.writeInt("che.audio.jni.headset.outputSR", 44100));
  ASSERT_TRUE(collection_.writeInt("che.audio.jni.headset.streamType", 0));
  struct Case {
    const char* what;
    int route;
    bool simulator, opensl;
    int adm, scenario;
    bool recordingDevice, aec;
    int inputSR, stereo;
  } cases[] = {
      {"simulator beats a headset route", 2, true, true, 2, 3, true, true, 1001, 0},
      {"simulator beats live", 1, true, false, 0, 0, false, false, 1001, 0},
      {"headset, platform", 2, false, false, 2, 3, true, true, 1003, 1},
      {"headset, opensl", 0, false, true, 2, 0, false, false, 1002, 1},
      {"opensl needs adm 2", 5, false, true, 1, 0, false, false, 1003, 1},
      {"high quality", 1, false, true, 2, 3, true, true, 1004, 0},
      {"communication, opensl", 1, false, true, 2, 0, true, true, 1005, 1},
      {"communication, platform", 3, false, false, 2, 0, true, true, 1006, 0},
      {"aec needs the recording device", 1, false, false, 2, 0, false, true, 1008, 0},
      {"live, opensl", 1, false, true, 2, 0, false, false, 1007, 1},
      {"live, platform", 4, false, false, 0, 0, false, false, 1008, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    collection_.writeBool("che.android_simulator", c.simulator);
    collection_.writeBool("che.audio.opensl", c.opensl);
    collection_.writeInt("che.audio.adm.active", c.adm);
    collection_.audioProfileScenario = c.scenario;
    collection_.writeBool("che.audio.enable.recording.device", c.recordingDevice);
    collection_.writeBool("che.audio.profileWithBuild-inAEC", c.aec);
    EXPECT_EQ(0, wrapper_->configureAudioEngineRoute(c.route));
    EXPECT_EQ(c.inputSR, Int("che.audio.inputSR"));
    EXPECT_EQ(c.stereo, Int("che.audio.stereo"));
  }
  // The platform headset's own output rate and stream type come along.
  collection_.writeBool("che.android_simulator", false);
  collection_.writeBool("che.audio.opensl", false);
  EXPECT_EQ(0, wrapper_->configureAudioEngineRoute(2));
  EXPECT_EQ(44100, Int("che.audio.outputSR"));
  EXPECT_EQ(0, Int("che.audio.stream.Type"));
}

TEST_F(AudioRoutesTest, DevicesAreSelectedByNameOrIdAndKeptInTheKeys) {
  auto& device = *modules_.device;
  device.recording_devices = 2;
  device.playout_devices = 2;
  device.recording = true;
  EXPECT_EQ(0, target().setRecordingDevice("rec-1"));
  EXPECT_EQ("id rec-1", device.recording_device);
  EXPECT_EQ("Loopback Device", Text("che.audio.set_recording_device"));
  EXPECT_TRUE(device.recording);  // restarted on the new device
  EXPECT_EQ(2, device.recording_channel);

  // An unknown device changes neither the device nor the key.
  device.current_recording_name = "Other";
  EXPECT_EQ(-1, target().setRecordingDevice("no-such-device"));
  EXPECT_EQ("id rec-1", device.recording_device);
  EXPECT_EQ("Loopback Device", Text("che.audio.set_recording_device"));

  // Empty and "-2" take the communication device, "-1" the default one; the
  // key then holds the current device's name.
  struct Case {
    const char* id;
    const char* selected;
  } cases[] = {{"", "kind -2"}, {"-2", "kind -2"}, {"-1", "kind -1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(0, target().setRecordingDevice(c.id));
    EXPECT_EQ(c.selected, device.recording_device);
    EXPECT_EQ("Other", Text("che.audio.set_recording_device"));
  }
  EXPECT_EQ(0, target().setRecordingDevice(nullptr));
  EXPECT_EQ("kind -2", device.recording_device);

  // Playout by name: the first device of that name.
  EXPECT_EQ(0, target().setPlaybackDevice("Loopback Device"));
  EXPECT_EQ("id play-0", device.playout_device);
  EXPECT_EQ("Loopback Device", Text("che.audio.set_playback_device"));
  EXPECT_EQ(-1, target().setPlaybackDevice("play-9"));
  EXPECT_EQ("id play-0", device.playout_device);
}

TEST_F(AudioRoutesTest, ASetPlaybackDeviceIsSelectedByTheRouteConfiguration) {
  modules_.device->playout_devices = 3;
  ASSERT_TRUE(collection_.writeString("che.audio.set_playback_device", "play-2"));
  EXPECT_EQ(0, wrapper_->configureAudioEngineRoute(1));
  EXPECT_EQ("id play-2", modules_.device->playout_device);
}

TEST_F(AudioRoutesTest, TheExternalDeviceSwitchSetsItsKeysAndTheDevice) {
  ASSERT_TRUE(collection_.writeInt("che.audio.audioSampleRate", 16000));
  EXPECT_EQ(0, target().setExternalDevice(true));
  EXPECT_EQ(32000, Int("che.audio.audioSampleRate"));
  bool on = false;
  EXPECT_TRUE(collection_.readBool("che.audio.external_device", &on) && on);
  EXPECT_EQ(1, modules_.log().Count("adm:EnableExternalDevice(1)"));
  ASSERT_TRUE(collection_.writeInt("che.audio.audioSampleRate", 16000));
  EXPECT_EQ(0, target().setExternalDevice(false));
  EXPECT_EQ(16000, Int("che.audio.audioSampleRate"));
  EXPECT_TRUE(collection_.readBool("che.audio.external_device", &on) && !on);
}

}  // namespace
}  // namespace media
}  // namespace tavro
