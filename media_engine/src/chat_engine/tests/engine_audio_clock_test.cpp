// The audio engine over the real audio device module with the
// sound-card-less device active: the device's 10 ms clock, driven by the
// kit's pump, pulls the output mixer through the engine's transport.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chat_engine/audio_device_link/engine_audio_device.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_engine_callbacks.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_clock_pump.h"
#include "media_engine/fake_engine_listeners.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine/manual_media_clock.h"
#include "modules/audio_device/audio_device_external.h"
#include "modules/audio_device/audio_device_impl.h"
#include "rtc_sdk/src/base/config_engine.h"
#include "system_wrappers/interface/tick_util.h"
#include "media_engine/real_clock_run.h"

namespace TavroRTC {
namespace {

struct RateCase {
  const char* name;
  int rate;  // 0: no value
  uint32_t block;
  uint32_t device_rate;
};

TEST(EngineAudioClock, TheExternalDevicePullsTheMixerEveryTenMilliseconds) {
  const RateCase cases[] = {{"48000", 48000, 480, 48000},
                            {"16000", 16000, 160, 16000},
                            {"the collection's default", 0, 160, 16000}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavro::me_test::AudioClockPump pump;
    tavro::me_test::ScopedFakeEngineModules modules;
    modules.device_creator = &CreateInstalledEngineAudioDevice;
    tavro::base::ConfigEngine registry;
    tavro::media::MediaEngineParameterCollection collection(&registry);
    collection.writeBool("che.audio.external_device", true);
    if (c.rate) collection.writeInt("che.audio.audioSampleRate", c.rate);
    SetEngineAudioDeviceParameters(&collection);
    tavro::media::MediaEngineContext context{&collection, nullptr};
    installAudioEngineCreator();
    AudioEngine* engine = AudioEngine::Create(&context);
    ASSERT_NE(nullptr, engine);
    ChEBase* base = ChEBase::GetInterface(engine);
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(0, base->Init(false));
    auto* impl = dynamic_cast<AudioEngineImpl*>(engine);
    ASSERT_NE(nullptr, impl);
    EngineAudioDevice* device = impl->audioDevice();
    AudioDeviceModuleImpl* module = EngineAudioDeviceModule(device);
    ASSERT_NE(nullptr, module);
    int32_t layer = -1;
    EXPECT_EQ(0, module->CurrentAudioLayer(layer));
    EXPECT_EQ(kDummyAudio, layer);  // the external device is active

    ASSERT_EQ(0, device->InitPlayout());
    ASSERT_EQ(0, device->InitRecording());
    pump.StartRunning();
    EXPECT_EQ(0, device->StartPlayout());
    EXPECT_EQ(0, device->StartRecording());
    pump.StopRunning();
    ASSERT_NE(nullptr, modules.mixer);
    const size_t before = modules.mixer->pulls.size();
    ASSERT_TRUE(pump.Tick(100));
    EXPECT_EQ(modules.mixer->pulls.size() - before, 100u);
    EXPECT_EQ(module->PlayoutFrameCount(), modules.mixer->pulls.size());
    for (const auto& pull : modules.mixer->pulls) {
      EXPECT_EQ(pull.nSamples, c.block);
      EXPECT_EQ(pull.nBytesPerSample, 2);
      EXPECT_EQ(pull.nChannels, 1);
      EXPECT_EQ(pull.samplesPerSec, c.device_rate);
    }
    EXPECT_GE(module->RecordedFrameCount(), 100u);

    base->Release();
    AudioEngine::Delete(engine);
    AudioEngine::SetCreator(nullptr);
    SetEngineAudioDeviceParameters(nullptr);
  }
}

TEST(EngineAudioClock, OnTheRealTimerTheMixerIsPulledAHundredTimesASecond) {
  tavro::me_test::RunOnTheRealClock([] {
    tavro::me_test::ScopedFakeEngineModules modules;
    modules.device_creator = &CreateInstalledEngineAudioDevice;
    tavro::base::ConfigEngine registry;
    tavro::media::MediaEngineParameterCollection collection(&registry);
    collection.writeBool("che.audio.external_device", true);
    collection.writeInt("che.audio.audioSampleRate", 48000);
    SetEngineAudioDeviceParameters(&collection);
    tavro::media::MediaEngineContext context{&collection, nullptr};
    installAudioEngineCreator();
    AudioEngine* engine = AudioEngine::Create(&context);
    ASSERT_NE(nullptr, engine);
    ChEBase* base = ChEBase::GetInterface(engine);
    ASSERT_EQ(0, base->Init(false));
    EngineAudioDevice* device = dynamic_cast<AudioEngineImpl*>(engine)->audioDevice();
    ASSERT_EQ(0, device->InitPlayout());
    ASSERT_EQ(0, device->StartPlayout());
    ASSERT_NE(nullptr, modules.mixer);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Terminate joins the device thread, so the pulls are read after it.
    ASSERT_EQ(0, device->Terminate());
    const size_t pulled = modules.mixer->pulls.size();
    EXPECT_GE(pulled, 197u);
    EXPECT_LE(pulled, 204u);
    base->Release();
    AudioEngine::Delete(engine);
    AudioEngine::SetCreator(nullptr);
    SetEngineAudioDeviceParameters(nullptr);
  });
}

// The wrapper's real callbacks; routing is not exercised here.
class WrapperCallbacks : public tavro::media::AudioEngineCallbacks {
 public:
  ~WrapperCallbacks() override = default;
  int applyRouteChange(int) override { return 0; }
};

TEST(EngineAudioClock, DeviceWarningsAndErrorsReachTheChatEngineObserver) {
  tavro::me_test::ManualMediaClock clock;
  tavro::me_test::ScopedFakeEngineModules modules;
  modules.device_creator = &CreateInstalledEngineAudioDevice;
  tavro::base::ConfigEngine registry;
  tavro::media::MediaEngineParameterCollection collection(&registry);
  collection.writeBool("che.audio.external_device", true);
  SetEngineAudioDeviceParameters(&collection);
  tavro::media::MediaEngineContext context{&collection, nullptr};
  installAudioEngineCreator();
  AudioEngine* engine = AudioEngine::Create(&context);
  ASSERT_NE(nullptr, engine);
  ChEBase* base = ChEBase::GetInterface(engine);
  tavro::me_test::EngineCallLog log;
  tavro::me_test::FakeChatEngineObserver chat_observer(&log);
  WrapperCallbacks callbacks;
  callbacks.setChatEngineObserver(&chat_observer);
  ASSERT_EQ(0, base->RegisterAudioEngineObserver(&callbacks));
  ASSERT_EQ(0, base->Init(false));
  AudioDeviceModuleImpl* module =
      EngineAudioDeviceModule(dynamic_cast<AudioEngineImpl*>(engine)->audioDevice());
  ASSERT_NE(nullptr, module);
  auto* device = dynamic_cast<AudioDeviceExternal*>(module->ActiveDevice());
  ASSERT_NE(nullptr, device);
  device->RaisePlayoutWarning();
  device->RaisePlayoutError();
  device->RaiseRecordingError();
  // Warnings are reported only once more than 5 s after the last report
  // (counted from 5 s before the module's creation).
  clock.AdvanceMs(1);
  EXPECT_EQ(0, module->Process());
  EXPECT_EQ(1, log.Count("observer:OnChatEngineEvent(1014)")) << "playout warning";
  EXPECT_EQ(1, log.Count("observer:OnChatEngineEvent(1015)")) << "playout error";
  EXPECT_EQ(1, log.Count("observer:OnChatEngineEvent(1017)")) << "recording error";
  base->DeRegisterAudioEngineObserver();
  base->Release();
  AudioEngine::Delete(engine);
  AudioEngine::SetCreator(nullptr);
  SetEngineAudioDeviceParameters(nullptr);
}

}  // namespace
}  // namespace TavroRTC
