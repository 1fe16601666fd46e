// The playout side's calls into the real audio processing module, on the
// real audio engine with its real output mixer: the device loopback test's
// echo-back line fed by the capture path, the device's far-end gain, the
// render state and the far-end activity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "chat_engine/assembly/engine_module_adapters.h"
#include "playout_engine_rig.h"

namespace TavroRTC {
namespace {

constexpr uint8_t kL16Wb = 108;  // 16 kHz, 160 samples per packet
constexpr double kPi = 3.14159265358979323846;

tavro::config::IParameterCollection* g_parameters = nullptr;

EngineAudioProcessing* RealProcessing(int32_t id) {
  return tavro::media::CreateEngineAudioProcessing(g_parameters, id);
}

class RenderSideRoad : public PlayoutEngineTest {
 protected:
  void BeforeCreate() override {
    g_parameters = &parameters_;
    modules_.processing_creator = &RealProcessing;
  }
  void AfterDelete() override { g_parameters = nullptr; }

  EngineAudioProcessing* Processing() { return static_cast<EngineSharedData*>(impl_)->audioProcessing(); }

  // One 10 ms device block of 16 kHz mono into the capture path.
  void Capture(const std::vector<int16_t>& block) {
    uint32_t level = 0;
    ASSERT_EQ(0, impl_->RecordedDataIsAvailable(block.data(), 160, 2, 1, 16000, 0, 0, 0, false,
                                                level));
  }
  // One 10 ms device block of 16 kHz mono out of the playout.
  std::vector<int16_t> Play() {
    std::vector<int16_t> out(160, -1);
    uint32_t n = 0;
    EXPECT_EQ(0, impl_->NeedMorePlayData(160, 2, 1, 16000, out.data(), n));
    return out;
  }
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
    parameters_.loopbackTest = c.loopback;
    ASSERT_TRUE(parameters_.writeInt("che.audio.scaleFrameGainNotSpk", c.farEndGain));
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
    parameters_.loopbackTest = false;
    Capture(ToneBlock(60));
    EXPECT_EQ(0, Peak(Play()));
    // The line lives as long as the module: the next row gets a new engine.
    TearDown();
    SetUp();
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
  ASSERT_EQ(0, base_->StartPlayout());
  uint32_t ts = 0;
  uint16_t seq = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    for (int k = 0; k < 30; ++k) {
      std::vector<uint8_t> p = L16Payload(440, n);
      p[0] = c.flags;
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
