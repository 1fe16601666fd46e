// The external render sink's pull through the engine's hardware interface
// into the real audio device module: the application's pullAudioFrame gets
// the engine's playout in the size it asked for, and the device's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "chat_engine/audio_device_link/engine_audio_device.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

using PublicFrame = tavro::media::IAudioFrameObserver::AudioFrame;

class RenderPull : public ::testing::Test {
 protected:
  void SetUp() override {
    modules_.device_creator = &CreateInstalledEngineAudioDevice;
    if (real_mixer_) modules_.UseMixerCreator(&CreateEngineOutputMixer);
    collection_.writeBool("che.audio.external_device", true);
    collection_.writeBool("che.audio.external_render", true);
    collection_.writeBool("che.audio.external_render.pull", true);
    collection_.writeInt("che.audio.external_render.pull.samplerate", 48000);
    collection_.writeInt("che.audio.external_render.pull.channel", 1);
    collection_.writeInt("che.audio.audioSampleRate", 48000);
    SetEngineAudioDeviceParameters(&collection_);
    installAudioEngineCreator();
    engine_ = AudioEngine::Create(&context_);
    ASSERT_NE(nullptr, engine_);
    impl_ = dynamic_cast<AudioEngineImpl*>(engine_);
    ASSERT_NE(nullptr, impl_);
    ASSERT_EQ(0, impl_->Init(false));
    hardware_ = ChEHardware::GetInterface(engine_);
    ASSERT_NE(nullptr, hardware_);
    tavro::media::setExternalRenderPullSource(hardware_);
  }
  void TearDown() override {
    tavro::media::setExternalRenderPullSource(nullptr);
    if (hardware_) hardware_->Release();
    if (impl_) impl_->Terminate();
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
    SetEngineAudioDeviceParameters(nullptr);
  }
  int Pull(int samples, std::vector<int16_t>* out) {
    out->assign(static_cast<size_t>(samples), -7);
    PublicFrame frame{0, samples, 2, 1, 48000, out->data(), 55, 9};
    const int rc = ::pullAudioFrame(&frame);
    if (rc == 0) {
      EXPECT_EQ(0, frame.renderTimeMs);
      EXPECT_EQ(0, frame.avsyncType);
    }
    return rc;
  }

  // The kit's mixer writes the number of its pull into each block.
  bool real_mixer_ = false;
  tavro::me_test::ScopedFakeEngineModules modules_;
  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection collection_{&registry_};
  tavro::media::MediaEngineContext context_{&collection_, nullptr};
  AudioEngine* engine_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
  ChEHardware* hardware_ = nullptr;
};

TEST_F(RenderPull, ThePullIsFilledFromThePlayoutOnceTheEngineStartedPlaying) {
  std::vector<int16_t> out;
  EXPECT_EQ(-1, Pull(480, &out)) << "nothing to pull before playout starts";
  EXPECT_EQ(std::vector<int16_t>(480, -7), out);
  ASSERT_EQ(0, impl_->StartPlayout());
  // 10 ms, then 15 ms and 5 ms across the device's 10 ms blocks: the rest of
  // a block is kept for the next pull, in order.
  struct Case {
    int size;
    std::vector<int16_t> expected;
  };
  auto blocks = [](std::initializer_list<std::pair<int, int16_t>> runs) {
    std::vector<int16_t> v;
    for (const auto& r : runs) v.insert(v.end(), static_cast<size_t>(r.first), r.second);
    return v;
  };
  const Case cases[] = {{480, blocks({{480, 1}})},
                        {720, blocks({{480, 2}, {240, 3}})},
                        {240, blocks({{240, 3}})},
                        {480, blocks({{480, 4}})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(0, Pull(c.size, &out));
    EXPECT_EQ(c.expected, out);
  }
}

// With the engine's own mixer and no remote user, the pull is silence.
class RenderPullOverTheMixer : public RenderPull {
 protected:
  void SetUp() override {
    real_mixer_ = true;
    RenderPull::SetUp();
  }
};

TEST_F(RenderPullOverTheMixer, WithoutARemoteUserThePullIsSilence) {
  ASSERT_EQ(0, impl_->StartPlayout());
  std::vector<int16_t> out;
  for (int size : {480, 720, 240}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(0, Pull(size, &out));
    EXPECT_EQ(std::vector<int16_t>(static_cast<size_t>(size), 0), out);
  }
}

TEST_F(RenderPull, TheDevicesFormatChecksComeBackUnchanged) {
  ASSERT_EQ(0, impl_->StartPlayout());
  struct Case {
    int rate;
    int channels;
    int result;
  };
  const Case cases[] = {{8000, 1, -2}, {48000, 3, -3}, {16000, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate * 10 + c.channels);
    collection_.writeInt("che.audio.external_render.pull.samplerate", c.rate);
    collection_.writeInt("che.audio.external_render.pull.channel", c.channels);
    std::vector<int16_t> out;
    EXPECT_EQ(c.result, Pull(160, &out));
  }
}

}  // namespace
}  // namespace TavroRTC
