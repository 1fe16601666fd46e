// The real audio engine with its real output mixer over the kit's modules:
// the shared part of the playout road tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/output_mixer/output_mixer.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/fake_engine_modules.h"
#include "media_engine_api.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {

class PlayoutEngineTest : public ::testing::Test {
 protected:
  static constexpr double kPi = 3.14159265358979323846;

  // Runs before the engine is made (creators, observers).
  virtual void BeforeCreate() {}
  // Runs after the engine was deleted.
  virtual void AfterDelete() {}

  void SetUp() override {
    context_.parameters = &parameters_;
    context_.owner = nullptr;
    tavro::media::installMediaEngineParameterCollection();
    installAudioEngineCreator();
    modules_.UseMixerCreator(&CreateEngineOutputMixer);
    BeforeCreate();
    engine_ = AudioEngine::Create(&context_);
    ASSERT_NE(nullptr, engine_);
    base_ = ChEBase::GetInterface(engine_);
    network_ = ChENetwork::GetInterface(engine_);
    impl_ = dynamic_cast<AudioEngineImpl*>(engine_);
    ASSERT_TRUE(base_ && network_ && impl_);
    ASSERT_NE(nullptr, dynamic_cast<OutputMixer*>(impl_->outputMixer()));
    ASSERT_EQ(0, base_->Init(false));
  }
  void TearDown() override {
    if (network_) network_->Release();
    if (base_) base_->Release();
    if (engine_) AudioEngine::Delete(engine_);
    AudioEngine::SetCreator(nullptr);
    AfterDelete();
  }

  // One engine payload: flags, level, one frame, then 10 ms of L16 16 kHz
  // at hz and -12 dBFS in network byte order; n counts the samples.
  static std::vector<uint8_t> L16Payload(double hz, int& n) {
    std::vector<uint8_t> p = {0x00, 40, 0x10};
    for (int i = 0; i < 160; ++i, ++n) {
      const int16_t v =
          static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * kPi * hz * n / 16000.0)));
      p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      p.push_back(static_cast<uint8_t>(v & 0xff));
    }
    return p;
  }

  tavro::base::ConfigEngine registry_;
  tavro::media::MediaEngineParameterCollection parameters_{&registry_};
  tavro::media::MediaEngineContext context_;
  tavro::me_test::ScopedFakeEngineModules modules_;
  AudioEngine* engine_ = nullptr;
  ChEBase* base_ = nullptr;
  ChENetwork* network_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
};

}  // namespace TavroRTC
