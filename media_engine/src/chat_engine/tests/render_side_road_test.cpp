// The playout side's calls into the real audio processing module, on the
// audio engine as the media engine assembly makes it (its device,
// processing, coding modules and output mixer): the device loopback test's
// echo-back line fed by the capture path from the application's pushed
// audio, the device's far-end gain, the render state and the far-end
// activity. The test calls the engine's audio transport itself; the
// device's thread waits on the kit's clock, which never ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "IAudioEngineWrapper.h"
#include "chat_engine/assembly/media_engine_assembly.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "chat_engine/audio_io_slots.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "media_engine/audio_clock_pump.h"
#include "media_engine_api.h"
#include "modules/audio_device/audio_buffer_ex.h"
#include "rtc_sdk/src/base/config_engine.h"

namespace TavroRTC {
namespace {

constexpr uint8_t kL16Wb = 108;  // 16 kHz, 160 samples per packet
constexpr double kPi = 3.14159265358979323846;

class RenderSideRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    collection_.reset(new tavro::media::MediaEngineParameterCollection(&registry_));
    // The recorder's sound-card-less device; the captured audio is what the
    // application pushes, through the capture processing on request.
    collection_->writeBool("che.audio.external_device", true);
    collection_->writeBool("che.audio.external_capture", true);
    collection_->writeBool("che.audio.external.to.apm", true);
    push_.resize(131072);
    ASSERT_EQ(0, push_.setFormat(1, 16000));
    context_ = {collection_.get(), nullptr};
    StartEngine();
  }
  void TearDown() override { StopEngine(); }

  void StartEngine() {
    tavro::media::installMediaEngineAssembly();
    // As the chat engine object does: the wrapper first, whose context the
    // module creators read.
    wrapper_.reset(tavro::media::assembledChatEngineFactories().createAudioEngineWrapper(
        &context_, nullptr));
    ASSERT_TRUE(wrapper_);
    engine_ = AudioEngine::Create(&context_);
    impl_ = dynamic_cast<AudioEngineImpl*>(engine_);
    ASSERT_NE(nullptr, impl_);
    ASSERT_EQ(0, impl_->Init(false));
    base_ = ChEBase::GetInterface(engine_);
    network_ = ChENetwork::GetInterface(engine_);
    ASSERT_TRUE(base_ && network_);
    // The wrapper's constructor clears the slot.
    tavro::media::setExternalCapturePushBuffer(&push_);
    ASSERT_EQ(0, impl_->SetCaptureRawAudioFormat(16000, 1, 1));
  }
  void StopEngine() {
    if (network_) network_->Release();
    if (base_) base_->Release();
    network_ = nullptr;
    base_ = nullptr;
    if (impl_) impl_->Terminate();
    if (engine_) AudioEngine::Delete(engine_);
    engine_ = nullptr;
    impl_ = nullptr;
    wrapper_.reset();
    tavro::media::setExternalCapturePushBuffer(nullptr);
  }

  EngineAudioProcessing* Processing() {
    return static_cast<EngineSharedData*>(impl_)->audioProcessing();
  }

  // 10 ms of 16 kHz mono pushed, then the device's block (silence) that
  // takes it into the capture path.
  void Capture(std::vector<int16_t> block) {
    tavro::media::IAudioFrameObserver::AudioFrame frame{0, 160, 2, 1, 16000, block.data(), 0, 0};
    ASSERT_EQ(0, ::pushAudioFrame(&frame));
    const std::vector<int16_t> device(160, 0);
    uint32_t level = 0;
    ASSERT_EQ(0, impl_->RecordedDataIsAvailable(device.data(), 160, 2, 1, 16000, 0, 0, 0, false,
                                                level));
  }
  // One 10 ms device block of 16 kHz mono out of the playout.
  std::vector<int16_t> Play() {
    std::vector<int16_t> out(160, -1);
    uint32_t n = 0;
    EXPECT_EQ(0, impl_->NeedMorePlayData(160, 2, 1, 16000, out.data(), n));
    return out;
  }
  // One engine payload: flags, level, one frame, then 10 ms of 16 kHz L16
  // in network byte order.
  static std::vector<uint8_t> Payload(uint8_t flags) {
    std::vector<uint8_t> p = {flags, 40, 0x10};
    p.resize(p.size() + 320, 0x10);
    return p;
  }

  tavro::me_test::AudioClockPump pump_;
  CAudioBufferEx push_;
  tavro::base::ConfigEngine registry_;
  std::unique_ptr<tavro::media::MediaEngineParameterCollection> collection_;
  tavro::media::MediaEngineContext context_{nullptr, nullptr};
  std::unique_ptr<tavro::media::IAudioEngineWrapper> wrapper_;
  AudioEngine* engine_ = nullptr;
  AudioEngineImpl* impl_ = nullptr;
  ChEBase* base_ = nullptr;
  ChENetwork* network_ = nullptr;
};

// Block k of a 500 Hz tone at -12 dBFS.
std::vector<int16_t> ToneBlock(int k) {
  std::vector<int16_t> b(160);
  for (int i = 0; i < 160; ++i)
    b[static_cast<size_t>(i)] = static_cast<int16_t>(
        std::lround(8192 * std::sin(2 * kPi * 500.0 * (k * 160 + i) / 16000)));
  return b;
}

double Peak(const std::vector<int16_t>& b) {
  double peak = 0;
  for (int16_t v : b) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

// While the loopback test runs, what was captured plays out 500 ms later,
// through the device's far-end gain; otherwise the channel stays silent.
TEST_F(RenderSideRoad, TheLoopbackTestPlaysTheCaptureBackHalfASecondLater) {
  struct Case {
    const char* name;
    bool loopback;
    int farEndGain;  // percent; -1 leaves the device table's (no row here)
    double echo;     // the echo's peak over the captured tone's
  };
  const Case cases[] = {
      {"no loopback test", false, -1, 0},
      {"loopback test", true, -1, 1},
      {"loopback test, far-end gain 50 %", true, 50, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collection_->loopbackTest = c.loopback;
    ASSERT_TRUE(collection_->writeInt("che.audio.scaleFrameGainNotSpk", c.farEndGain));
    std::vector<std::vector<int16_t>> played;
    for (int k = 0; k < 60; ++k) {
      Capture(ToneBlock(k));
      played.push_back(Play());
    }
    // The first push puts 500 ms of silence ahead of itself.
    for (int k = 0; k < 50; ++k) ASSERT_EQ(0, Peak(played[static_cast<size_t>(k)])) << k;
    // The capture side's processing shapes the tone a little (within 5 %).
    for (int k = 51; k < 60; ++k)
      EXPECT_NEAR(c.echo, Peak(played[static_cast<size_t>(k)]) / 8192, 0.05 * c.echo + 1e-4) << k;
    // Once the test stops, nothing plays back.
    collection_->loopbackTest = false;
    Capture(ToneBlock(60));
    EXPECT_EQ(0, Peak(Play()));
    // The line lives as long as the module: the next row gets a new engine.
    StopEngine();
    StartEngine();
  }
}

// The capture path counts down and the playout's far-end analysis counts up
// the module's balance; a playout step without users sets it back to 0.
TEST_F(RenderSideRoad, APlayoutStepWithoutUsersResetsTheRenderState) {
  EngineAudioProcessing* apm = Processing();
  ASSERT_NE(nullptr, apm);
  for (int k = 0; k < 5; ++k) Capture(ToneBlock(k));
  EXPECT_EQ(-5, apm->RenderState());
  Play();
  EXPECT_EQ(0, apm->RenderState());
  Capture(ToneBlock(5));
  EXPECT_EQ(-1, apm->RenderState());
}

// Bits 0 and 1 of what the users' packets carry reach the module as
// 2 x bit 1 + bit 0.
TEST_F(RenderSideRoad, TheUsersFlagBitsReachTheModuleAsTheFarEndActivity) {
  struct Case {
    uint8_t flags;
    int activity;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  EngineAudioProcessing* apm = Processing();
  ASSERT_NE(nullptr, apm);
  ASSERT_EQ(0, base_->StartReceive());
  uint32_t ts = 0;
  uint16_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    for (int k = 0; k < 30; ++k) {
      std::vector<uint8_t> p = Payload(c.flags);
      ASSERT_EQ(0, network_->ReceivedRawPacket(3, p.data(), static_cast<int>(p.size()), kL16Wb,
                                               ts, seq));
      ts += 160;
      ++seq;
      Play();
    }
    EXPECT_EQ(c.activity, apm->FarEndActivity());
  }
}

}  // namespace
}  // namespace TavroRTC
