// The capture side over the real audio device module: the gain control sees
// the microphone on the device's own volume scale, and sending opens the
// microphone first, quietly on the external device.
#include <gtest/gtest.h>

#include <vector>

#include "chat_engine/audio_device_link/engine_audio_device.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_clock_pump.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/recording_audio_engine_observer.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

// The real engine over the real device (the external one, or the dummy)
// with the kit's processing and coding fakes.
struct DeviceRig {
  explicit DeviceRig(bool externalDevice) {
    modules.device_creator = &CreateInstalledEngineAudioDevice;
    collection.writeBool("che.audio.external_device", externalDevice);
    collection.writeBool("che.audio.external.to.apm", true);
    SetEngineAudioDeviceParameters(&collection);
    installAudioEngineCreator();
    engine = AudioEngine::Create(&context);
    impl = dynamic_cast<AudioEngineImpl*>(engine);
  }
  ~DeviceRig() {
    if (impl) impl->Terminate();
    if (engine) AudioEngine::Delete(engine);
    AudioEngine::SetCreator(nullptr);
    SetEngineAudioDeviceParameters(nullptr);
  }
  bool Ready() {
    if (!impl || impl->RegisterAudioEngineObserver(&observer) != 0 || impl->Init(false) != 0 ||
        !modules.processing || !modules.coding)
      return false;
    modules.coding->send_codec = {108, "L16", 16000, 160, 1, 256000};
    return true;
  }

  tavro::me_test::AudioClockPump pump;
  tavro::me_test::ScopedFakeEngineModules modules;
  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection collection{&registry};
  tavro::media::MediaEngineContext context{&collection, nullptr};
  tavro::me_test::RecordingAudioEngineObserver observer;
  AudioEngine* engine = nullptr;
  AudioEngineImpl* impl = nullptr;
};

struct DeviceCase {
  const char* name;
  bool externalDevice;
};
const DeviceCase kDevices[] = {{"external device", true}, {"dummy device", false}};

TEST(CaptureDeviceLink, TheAnalogGainControlGetsTheMicrophoneOnTheDevicesScale) {
  for (const DeviceCase& d : kDevices) {
    SCOPED_TRACE(d.name);
    DeviceRig rig(d.externalDevice);
    ASSERT_TRUE(rig.Ready());
    tavro::me_test::FakeEngineAudioProcessing* apm = rig.modules.processing;
    apm->agc_on = true;
    apm->agc = 1;
    apm->recommended_level = 120;
    apm->analog_levels.clear();
    const std::vector<int16_t> block(160, 300);
    uint32_t newLevel = 7777;
    EXPECT_EQ(0, rig.impl->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 100, false,
                                                newLevel));
    // The external device's volume runs 0..255, as the gain control's: the
    // level passes unscaled and the recommendation comes back as it is.
    // The dummy device has no maximum: the gain control gets 0, nothing
    // comes back.
    ASSERT_EQ(1u, apm->analog_levels.size());
    EXPECT_EQ(d.externalDevice ? 100 : 0, apm->analog_levels[0]);
    EXPECT_EQ(d.externalDevice ? 120u : 0u, newLevel);
  }
}

TEST(CaptureDeviceLink, SendingOpensTheMicrophoneFirstAndReportsWhatTheDeviceRefused) {
  for (const DeviceCase& d : kDevices) {
    SCOPED_TRACE(d.name);
    DeviceRig rig(d.externalDevice);
    ASSERT_TRUE(rig.Ready());
    rig.pump.StartRunning();
    const int rc = rig.impl->StartSend();
    rig.pump.StopRunning();
    if (d.externalDevice) {
      EXPECT_EQ(0, rc);
      EXPECT_TRUE(rig.observer.errors.empty()) << "the external device has its microphone";
      EXPECT_EQ(0, rig.impl->StopSend());
    } else {
      // No microphone to check or open, then no recording to start.
      EXPECT_EQ(-1, rc);
      EXPECT_EQ((std::vector<int>{-1, -1, 1011}), rig.observer.errors);
    }
  }
}

}  // namespace
}  // namespace TavroRTC
