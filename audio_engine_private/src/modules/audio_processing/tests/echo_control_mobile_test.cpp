#include "aecm/echo_control_mobile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aecm/aecm_core.h"
#include "audio_processing_impl.h"
#include "echo_control_mobile_impl.h"
#include "tests/echo_scene.h"
#include "tests/module_frames.h"

namespace TavroRTC {
namespace {

using apm_test::LoadFrame;
using apm_test::MakeModule;
using echo_test::EchoScene;
using echo_test::MakeEchoScene;

class MobileEchoControlTest : public ::testing::TestWithParam<int> {};

TEST_P(MobileEchoControlTest, PassesDuringStartUpThenSuppressesTheEcho) {
  const int rate = GetParam();
  const int n = rate / 100;
  const EchoScene scene = MakeEchoScene(rate, 6, 60);
  auto apm = MakeModule(rate);
  ASSERT_EQ(apm->echo_control_mobile()->Enable(true), 0);
  ASSERT_EQ(apm->echo_control_mobile()->routing_mode(), 3);
  std::vector<int16_t> out(scene.near.size());
  AudioFrame frame;
  for (size_t start = 0; start + n <= scene.near.size(); start += n) {
    LoadFrame(&frame, rate, &scene.far[start]);
    ASSERT_EQ(apm->AnalyzeRenderStream(&frame), 0);
    // A near-end tone in the first 60 ms, before any echo arrives.
    std::vector<int16_t> near(scene.near.begin() + start, scene.near.begin() + start + n);
    if (start < static_cast<size_t>(6 * n)) {
      for (int i = 0; i < n; ++i) {
        near[i] = static_cast<int16_t>(2000 * std::sin(2 * M_PI * 700.0 * (start + i) / rate));
      }
    }
    LoadFrame(&frame, rate, near.data());
    ASSERT_EQ(apm->set_capture_delay_ms(60), 0);
    ASSERT_EQ(apm->ProcessStream(&frame), 0);
    std::memcpy(&out[start], frame.data_, sizeof(int16_t) * n);
    ASSERT_EQ(apm->stream_echo_state(), apm->echo_control_mobile()->echo_state());
    if (rate != 32000 && start < static_cast<size_t>(5 * n)) {
      // Start-up: the near end as it came (without a band split).
      for (int i = 0; i < n; ++i) ASSERT_EQ(out[start + i], near[i]) << start + i;
    }
  }
  double in_e = 0, out_e = 0;
  for (size_t i = static_cast<size_t>(rate) * 3; i < out.size(); ++i) {
    if (!scene.far_active[i]) continue;
    in_e += static_cast<double>(scene.near[i]) * scene.near[i];
    out_e += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_GE(10 * std::log10(in_e / (out_e + 1)), 15.0) << rate;
  EXPECT_GE(apm->echo_control_mobile()->echo_state(), 0);
  EXPECT_LE(apm->echo_control_mobile()->echo_state(), 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, MobileEchoControlTest, ::testing::Values(8000, 16000, 32000));

struct AecmDeleter {
  void operator()(TavroRtcAecmInstance* p) const { TavroRtcAecm_FreeInstance(p); }
};
using AecmPtr = std::unique_ptr<TavroRtcAecmInstance, AecmDeleter>;

AecmPtr MakeAecm(int rate) {
  TavroRtcAecmInstance* raw = nullptr;
  EXPECT_EQ(TavroRtcAecm_CreateInstance(&raw), 0);
  AecmPtr p(raw);
  EXPECT_EQ(TavroRtcAecm_InitInstance(raw, rate), 0);
  return p;
}

TEST(MobileEchoControlInterfaceTest, EchoCheckDecidingNoEchoPassesTheNearEnd) {
  // 4 s = 1000 blocks: the check decides at block 512 and next at 1024.
  const EchoScene scene = MakeEchoScene(16000, 4, 60);
  AecmPtr aecm = MakeAecm(16000);
  ASSERT_EQ(TavroRtcAecm_SetSettings(aecm.get(), {1, 0, 1, 0}), 0);
  TavroRtcAecmCore* core = TavroRtcAecm_GetCore(aecm.get());
  ASSERT_EQ(core->echo_check_enabled, 1);
  // A poor delay quality so far: the first check period decides "no echo".
  core->check_quality_avg = 0;
  std::vector<int16_t> out(scene.near.size());
  for (size_t f = 0; f + 160 <= scene.near.size(); f += 160) {
    ASSERT_EQ(TavroRtcAecm_PushFarend(aecm.get(), &scene.far[f], 160, nullptr), 0);
    ASSERT_EQ(TavroRtcAecm_ProcessNearend(aecm.get(), &scene.near[f], nullptr, &out[f], 160, 60,
                                          nullptr, nullptr),
              0);
  }
  ASSERT_EQ(core->check_decision, 0);
  // After the decision the output is the near end, delayed, at unit gain.
  double best_fit = 0, best_gain = 0;
  for (int lag = 0; lag < 200; ++lag) {
    double cross = 0, energy = 0, out_energy = 0;
    for (size_t i = 34000; i < out.size(); ++i) {
      cross += static_cast<double>(out[i]) * scene.near[i - lag];
      energy += static_cast<double>(scene.near[i - lag]) * scene.near[i - lag];
      out_energy += static_cast<double>(out[i]) * out[i];
    }
    const double fit = cross * cross / (energy * out_energy + 1);
    if (fit > best_fit) {
      best_fit = fit;
      best_gain = cross / energy;
    }
  }
  EXPECT_GT(best_fit, 0.99);
  EXPECT_NEAR(best_gain, 1.0, 0.05);
}

TEST(MobileEchoControlInterfaceTest, DelayClampSettingsAndEchoPath) {
  AecmPtr a = MakeAecm(16000);
  AecmPtr b = MakeAecm(16000);
  std::vector<int16_t> near(160, 500), out_a(160), out_b(160);
  EXPECT_EQ(TavroRtcAecm_ProcessNearend(a.get(), near.data(), nullptr, out_a.data(), 160, -5,
                                        nullptr, nullptr),
            -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(a.get()), kAecmBadParameterWarning);
  EXPECT_EQ(TavroRtcAecm_ProcessNearend(b.get(), near.data(), nullptr, out_b.data(), 160, 0,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(out_a, out_b);
  EXPECT_EQ(TavroRtcAecm_ProcessNearend(a.get(), near.data(), nullptr, out_a.data(), 160, 0,
                                        nullptr, nullptr),
            0);

  // Routing 5: the fields before it are applied, the routing mode stays.
  EXPECT_EQ(TavroRtcAecm_SetSettings(a.get(), {0, 5, 1, 7}), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(a.get()), kAecmBadParameterError);
  TavroRtcAecmSettings s = {9, 9, 9, 9};
  ASSERT_EQ(TavroRtcAecm_GetSettings(a.get(), &s), 0);
  EXPECT_EQ(s.comfortNoise, 0);
  EXPECT_EQ(s.echoCheck, 1);
  EXPECT_EQ(s.routingMode, 3);
  EXPECT_EQ(TavroRtcAecm_GetCore(a.get())->routing_mode, 3);
  EXPECT_EQ(TavroRtcAecm_GetCore(a.get())->magic_id, 7);

  EXPECT_EQ(TavroRtcAecm_EchoPathBytes(), 130u);
  std::vector<int16_t> path(65);
  for (int i = 0; i < 65; ++i) path[i] = static_cast<int16_t>(1000 + 7 * i);
  EXPECT_EQ(TavroRtcAecm_LoadEchoPath(a.get(), path.data(), 128), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(a.get()), kAecmBadParameterError);
  EXPECT_EQ(TavroRtcAecm_LoadEchoPath(a.get(), nullptr, 130), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(a.get()), kAecmNullPointerError);
  ASSERT_EQ(TavroRtcAecm_LoadEchoPath(a.get(), path.data(), 130), 0);
  std::vector<int16_t> saved(65, 0);
  ASSERT_EQ(TavroRtcAecm_SaveEchoPath(a.get(), saved.data(), 130), 0);
  EXPECT_EQ(saved, path);

  // Before any block the suppression depth has no value: 0.
  AecmPtr fresh = MakeAecm(8000);
  EXPECT_EQ(TavroRtcAecm_SuppressionLevel(fresh.get()), 0);
  EXPECT_EQ(TavroRtcAecm_SuppressionLevel(nullptr), -1);

  // Not initialised, bad counts, bad rates.
  TavroRtcAecmInstance* raw = nullptr;
  ASSERT_EQ(TavroRtcAecm_CreateInstance(&raw), 0);
  AecmPtr uninit(raw);
  EXPECT_EQ(TavroRtcAecm_PushFarend(raw, near.data(), 160, nullptr), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(raw), kAecmUninitializedError);
  EXPECT_EQ(TavroRtcAecm_InitInstance(raw, 44100), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(raw), kAecmBadParameterError);
  ASSERT_EQ(TavroRtcAecm_InitInstance(raw, 32000), 0);
  EXPECT_EQ(TavroRtcAecm_PushFarend(raw, near.data(), 100, nullptr), -1);
  EXPECT_EQ(TavroRtcAecm_GetLastError(raw), kAecmBadParameterError);
  ASSERT_EQ(TavroRtcAecm_GetSettings(raw, &s), 0);
  EXPECT_EQ(s.comfortNoise, 1);
  EXPECT_EQ(s.routingMode, 3);
}

TEST(MobileEchoControlComponentTest, SettingsEchoPathAndExclusion) {
  auto apm = MakeModule(16000);
  EchoControlMobile* ecm = apm->echo_control_mobile();
  EXPECT_EQ(ecm->set_routing_mode(5), kBadParameterError);
  std::vector<int16_t> path(65);
  for (int i = 0; i < 65; ++i) path[i] = static_cast<int16_t>(2000 - 3 * i);
  EXPECT_EQ(ecm->SetEchoPath(path.data(), 129), kBadParameterError);
  EXPECT_EQ(ecm->SetEchoPath(nullptr, 130), kNullPointerError);
  EXPECT_EQ(ecm->SetEchoPath(path.data(), 130), 0);  // disabled: kept for later
  std::vector<int16_t> read(65, 0);
  EXPECT_EQ(ecm->GetEchoPath(read.data(), 130), kNotEnabledError);
  EXPECT_EQ(ecm->suppression_level(), 0);

  ASSERT_EQ(ecm->Enable(true), 0);
  EXPECT_EQ(apm->echo_cancellation()->Enable(true), kBadParameterError);
  EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
  ASSERT_EQ(ecm->GetEchoPath(read.data(), 130), 0);
  EXPECT_EQ(read, path);
  EXPECT_EQ(ecm->GetEchoPath(read.data(), 128), kBadParameterError);
  // Re-initialisation loads the stored path again.
  ASSERT_EQ(apm->set_sample_rate_hz(8000), 0);
  ASSERT_EQ(ecm->GetEchoPath(read.data(), 130), 0);
  EXPECT_EQ(read, path);

  // Routing 0 runs the echo check; other modes switch it off.
  ASSERT_EQ(ecm->set_routing_mode(0), 0);
  AudioFrame frame;
  std::vector<int16_t> samples(80, 0);
  LoadFrame(&frame, 8000, samples.data());
  EXPECT_EQ(apm->ProcessStream(&frame), kStreamParameterNotSetError);
  ASSERT_EQ(ecm->Enable(false), 0);
  ASSERT_EQ(apm->echo_cancellation()->Enable(true), 0);
  EXPECT_EQ(ecm->Enable(true), kBadParameterError);
  EXPECT_FALSE(ecm->is_enabled());
}

TEST(MobileEchoControlComponentTest, A48kHzCaptureNeverReachesTheController) {
  auto apm = MakeModule(48000);
  ASSERT_EQ(apm->echo_control_mobile()->Enable(true), 0);
  AudioFrame frame;
  std::vector<int16_t> samples(480, 300);
  LoadFrame(&frame, 48000, samples.data());
  ASSERT_EQ(apm->AnalyzeRenderStream(&frame), 0);
  LoadFrame(&frame, 48000, samples.data());
  // No delay set: reaching the controller would refuse the frame.
  EXPECT_EQ(apm->ProcessStream(&frame), 0);
  EXPECT_EQ(apm->echo_control_mobile()->echo_state(), 0);
}

}  // namespace
}  // namespace TavroRTC
