#include "aec/echo_cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "aec/aec_core.h"
#include "audio_processing_impl.h"
#include "echo_cancellation_impl.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "tests/echo_scene.h"
#include "tests/module_frames.h"

namespace TavroRTC {
namespace {

using apm_test::LoadFrame;
using echo_test::EchoScene;
using echo_test::Energy;
using echo_test::MakeEchoScene;

class EchoCancellationTest : public ::testing::Test {
 protected:
  void Make(int rate) {
    apm_.reset(AudioProcessingImpl::Create(nullptr, 0));
    ASSERT_NE(apm_, nullptr);
    apm_->set_agc_manager_enabled(false);
    ASSERT_EQ(apm_->set_sample_rate_hz(rate), 0);
    ec_ = apm_->echo_cancellation();
  }

  // Runs the scene (plus an optional near-end signal) through the module;
  // returns the processed near end.
  std::vector<int16_t> Run(const EchoScene& scene, const std::vector<int16_t>* extra_near,
                           int delay_ms) {
    const int n = scene.rate / 100;
    std::vector<int16_t> out(scene.near.size());
    std::vector<int16_t> near(n);
    AudioFrame frame;
    for (size_t start = 0; start + n <= scene.near.size(); start += n) {
      LoadFrame(&frame, scene.rate, &scene.far[start]);
      EXPECT_EQ(apm_->AnalyzeRenderStream(&frame), 0);
      for (int i = 0; i < n; ++i) {
        int v = scene.near[start + i] + (extra_near ? (*extra_near)[start + i] : 0);
        near[i] = echo_test::Clip(v);
      }
      LoadFrame(&frame, scene.rate, near.data());
      EXPECT_EQ(apm_->set_capture_delay_ms(delay_ms), 0);
      EXPECT_EQ(apm_->ProcessStream(&frame), 0);
      std::memcpy(&out[start], frame.data_, sizeof(int16_t) * n);
      EXPECT_EQ(apm_->stream_echo_state(), ec_->stream_has_echo() ? 1 : 0);
      echo_frames_ += ec_->stream_has_echo() ? 1 : 0;
    }
    return out;
  }

  std::unique_ptr<AudioProcessingImpl> apm_;
  EchoCancellation* ec_ = nullptr;
  int echo_frames_ = 0;
};

// Echo removed on far-active segments after 3 s, in dB.
double EchoReductionDb(const EchoScene& scene, const std::vector<int16_t>& out) {
  double in_e = 0, out_e = 0;
  const size_t from = static_cast<size_t>(scene.rate) * 3;
  for (size_t i = from; i < out.size(); ++i) {
    if (!scene.far_active[i]) continue;
    in_e += static_cast<double>(scene.near[i]) * scene.near[i];
    out_e += static_cast<double>(out[i]) * out[i];
  }
  return 10 * std::log10(in_e / (out_e + 1));
}

TEST_F(EchoCancellationTest, RemovesEchoOnBothFilterPaths) {
  const EchoScene scene = MakeEchoScene(16000, 6, 20);
  for (int path : {1, 0}) {
    Make(16000);
    ASSERT_EQ(ec_->Enable(true), 0);
    ASSERT_EQ(ec_->SetExtraParams(path, 0, 0, -1), 0);
    const std::vector<int16_t> out = Run(scene, nullptr, 20);
    const double reduction = EchoReductionDb(scene, out);
    EXPECT_GE(reduction, 20.0) << "filter path " << path;
    EXPECT_GT(echo_frames_, 0);  // gain control hears of the echo
    echo_frames_ = 0;
  }
}

TEST_F(EchoCancellationTest, SplitRatesCancelAcrossAllBands) {
  for (int rate : {32000, 48000}) {
    const EchoScene scene = MakeEchoScene(rate, 5, 20);
    Make(rate);
    ASSERT_EQ(ec_->Enable(true), 0);
    const std::vector<int16_t> out = Run(scene, nullptr, 20);
    EXPECT_GE(EchoReductionDb(scene, out), 15.0) << rate;
  }
}

TEST_F(EchoCancellationTest, BothFilterPathsReportFiniteMetrics) {
  // Second-long bursts and pauses: the far detector sees the swing it needs
  // and is active at some of the metric updates.
  const EchoScene scene = MakeEchoScene(16000, 12, 20, 11, 1000, 2000);
  for (int path : {1, 0}) {
    Make(16000);
    ASSERT_EQ(ec_->Enable(true), 0);
    ASSERT_EQ(ec_->SetExtraParams(path, 0, 0, -1), 0);
    ASSERT_EQ(ec_->enable_metrics(true), 0);
    Run(scene, nullptr, 20);
    EchoCancellation::Metrics m;
    ASSERT_EQ(ec_->GetMetrics(&m), 0);
    const EchoCancellation::Statistic* stats[] = {&m.echo_return_loss,
                                                  &m.echo_return_loss_enhancement, &m.a_nlp};
    for (const EchoCancellation::Statistic* st : stats) {
      EXPECT_GT(st->average, -50) << "filter path " << path;
      EXPECT_LT(st->average, 100) << "filter path " << path;
      EXPECT_LE(st->minimum, st->maximum) << "filter path " << path;
    }
    // The echo path loses 6 dB.
    EXPECT_NEAR(m.echo_return_loss.instant, 6, 2) << "filter path " << path;
    EXPECT_GT(m.echo_return_loss_enhancement.average, 10) << "filter path " << path;
  }
}

TEST_F(EchoCancellationTest, NearEndTonePassesWhileTheFarEndIsSilent) {
  EchoScene silent = MakeEchoScene(16000, 4, 20);
  std::fill(silent.far.begin(), silent.far.end(), 0);
  std::fill(silent.near.begin(), silent.near.end(), 0);
  std::vector<int16_t> tone(silent.near.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 700 * i / 16000.0));
  }
  Make(16000);
  ASSERT_EQ(ec_->Enable(true), 0);
  const std::vector<int16_t> out = Run(silent, &tone, 20);
  const int from = 16000 * 2;
  const int n = static_cast<int>(out.size()) - from;
  const double ratio_db = 10 * std::log10(Energy(&out[from], n) / Energy(&tone[from], n));
  EXPECT_NEAR(ratio_db, 0.0, 1.0);
  EXPECT_FALSE(ec_->stream_has_echo());
}

TEST_F(EchoCancellationTest, SettingsAndRefusals) {
  Make(16000);
  EXPECT_EQ(ec_->set_device_sample_rate_hz(7999), kBadParameterError);
  EXPECT_EQ(ec_->set_device_sample_rate_hz(96001), kBadParameterError);
  EXPECT_EQ(ec_->set_device_sample_rate_hz(96000), 0);
  EXPECT_EQ(ec_->device_sample_rate_hz(), 96000);
  EXPECT_EQ(ec_->set_suppression_level(static_cast<EchoCancellation::SuppressionLevel>(3)),
            kBadParameterError);
  EchoCancellation::Metrics metrics;
  EXPECT_EQ(ec_->GetMetrics(&metrics), kNotEnabledError);  // off
  ASSERT_EQ(ec_->Enable(true), 0);
  EXPECT_EQ(ec_->GetMetrics(&metrics), kNotEnabledError);  // metrics off
  EXPECT_EQ(ec_->GetMetrics(nullptr), kNullPointerError);
  int median = 0, std = 0;
  float fraction = 0;
  EXPECT_EQ(ec_->GetDelayMetrics(nullptr, &std, &fraction), kNullPointerError);
  EXPECT_EQ(ec_->GetDelayMetrics(&median, &std, &fraction), 0);
  ASSERT_EQ(ec_->enable_delay_logging(false), 0);
  EXPECT_EQ(ec_->GetDelayMetrics(&median, &std, &fraction), kNotEnabledError);
  ASSERT_EQ(ec_->enable_metrics(true), 0);
  EXPECT_EQ(ec_->GetMetrics(&metrics), 0);
  EXPECT_EQ(metrics.echo_return_loss.average, -50);
  EXPECT_EQ(ec_->core(), nullptr);
  EXPECT_NE(ec_->aec_core(), nullptr);

  // A capture frame needs its delay, and with drift compensation its drift.
  AudioFrame frame;
  std::vector<int16_t> samples(160, 100);
  LoadFrame(&frame, 16000, samples.data());
  EXPECT_EQ(apm_->ProcessStream(&frame), kStreamParameterNotSetError);
  ASSERT_EQ(ec_->enable_drift_compensation(true), 0);
  apm_->set_capture_delay_ms(20);
  EXPECT_EQ(apm_->ProcessStream(&frame), kStreamParameterNotSetError);
  apm_->set_capture_delay_ms(20);
  ec_->set_stream_drift_samples(0);
  EXPECT_EQ(apm_->ProcessStream(&frame), 0);
}

TEST_F(EchoCancellationTest, IdenticalStereoChannelsAreCancelledOnce) {
  const EchoScene scene = MakeEchoScene(16000, 2, 20);
  Make(16000);
  ASSERT_EQ(apm_->set_num_channels(2, 2), 0);
  ASSERT_EQ(ec_->Enable(true), 0);
  AudioFrame frame;
  for (size_t start = 0; start + 160 <= scene.near.size(); start += 160) {
    LoadFrame(&frame, 16000, &scene.far[start]);
    ASSERT_EQ(apm_->AnalyzeRenderStream(&frame), 0);
    LoadFrame(&frame, 16000, &scene.near[start], 2);
    apm_->set_capture_delay_ms(20);
    ASSERT_EQ(apm_->ProcessStream(&frame), 0);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(frame.data_[2 * i], frame.data_[2 * i + 1]);
  }
  // The second canceller was fed the far end but never ran a block.
  EchoCancellationImpl* impl = apm_->echo_cancellation_component();
  ASSERT_NE(impl->aec_core(1), nullptr);
  EXPECT_GT(impl->aec_core(0)->startup_counter, 0);
  EXPECT_EQ(impl->aec_core(1)->startup_counter, 0);
  EXPECT_EQ(impl->aec_core(2), nullptr);
}

struct WideRun {
  std::vector<int16_t> out_low;
  std::vector<int16_t> out_high;
};

// A 32 kHz canceller on given bands (16 kHz each), 160 samples a call.
WideRun RunWide(const std::vector<int16_t>& far, const std::vector<int16_t>& low,
                const std::vector<int16_t>& high) {
  TavroRtcAecInstance* aec = nullptr;
  EXPECT_EQ(TavroRtcAec_CreateInstance(&aec), 0);
  EXPECT_EQ(TavroRtcAec_InitInstance(aec, 32000, 48000), 0);
  WideRun run;
  run.out_low.resize(low.size());
  run.out_high.resize(high.size());
  for (size_t f = 0; f + 160 <= low.size(); f += 160) {
    EXPECT_EQ(TavroRtcAec_PushFarend(aec, &far[f], 160), 0);
    EXPECT_EQ(TavroRtcAec_ProcessNearend(aec, &low[f], &high[f], nullptr, &run.out_low[f],
                                         &run.out_high[f], nullptr, 160, 20, 0, 1, false, false,
                                         false, 0, 0),
              0);
  }
  TavroRtcAec_FreeInstance(aec);
  return run;
}

// Gain of `out` against `in` delayed by `lag`, and how much of out it explains.
void GainAtLag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int lag, int from,
               double* gain, double* fit) {
  double cross = 0, energy = 0, out_energy = 0;
  for (size_t i = from; i < out.size(); ++i) {
    cross += static_cast<double>(out[i]) * in[i - lag];
    energy += static_cast<double>(in[i - lag]) * in[i - lag];
    out_energy += static_cast<double>(out[i]) * out[i];
  }
  *gain = cross / energy;
  *fit = cross * cross / (energy * out_energy + 1);
}

TEST_F(EchoCancellationTest, HighBandLeavesOneBlockLateScaledByTheLowBand) {
  const int n = 16000 * 3;
  std::mt19937 rng(4);
  std::normal_distribution<double> noise(0, 2000);
  std::vector<int16_t> low(n), high(n), silent(n, 0);
  for (int16_t& v : low) v = echo_test::Clip(noise(rng));
  for (int16_t& v : high) v = echo_test::Clip(noise(rng));

  // Far end silent: the low band passes whole and the high band comes out
  // at 0.9 of it, both one block (64) plus the start-up stuffing (3 x 16)
  // late.
  const WideRun quiet = RunWide(silent, low, high);
  const int kLag = 64 + 48;
  double low_gain = 0, low_fit = 0, high_gain = 0, high_fit = 0;
  GainAtLag(low, quiet.out_low, kLag, 16000, &low_gain, &low_fit);
  GainAtLag(high, quiet.out_high, kLag, 16000, &high_gain, &high_fit);
  EXPECT_NEAR(low_gain, 1.0, 0.05);
  EXPECT_GT(low_fit, 0.98);
  EXPECT_NEAR(high_gain, 0.9 * low_gain, 0.05);
  EXPECT_GT(high_fit, 0.98);

  // Far end active with only its echo in the low band: the low band's
  // suppression takes the high band down with it.
  const EchoScene scene = MakeEchoScene(16000, 3, 20);
  const WideRun echo = RunWide(scene.far, scene.near, high);
  double in_e = 0, out_e = 0;
  for (int i = 16000; i < n; ++i) {
    if (!scene.far_active[i] || !scene.far_active[i - kLag]) continue;
    in_e += static_cast<double>(high[i - kLag]) * high[i - kLag];
    out_e += static_cast<double>(echo.out_high[i]) * echo.out_high[i];
  }
  EXPECT_GT(10 * std::log10(in_e / (out_e + 1)), 10.0);
}

TEST_F(EchoCancellationTest, SuppressedNearEndIsReportedOncePer400Queries) {
  tavro::me_test::ManualMediaClock clock;
  tavro::me_test::ScopedTraceCapture capture;
  Make(16000);
  ASSERT_EQ(ec_->Enable(true), 0);
  ASSERT_EQ(ec_->enable_metrics(true), 0);
  // Force a fully suppressed block: every gain 0.
  TavroRtcAecCore* core = ec_->aec_core();
  ASSERT_NE(core, nullptr);
  int out[6];
  core->gain_sum = 0.0f;
  for (int i = 0; i < 399; ++i)
    ASSERT_EQ(ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 0);
  const std::string kLine = "near-end signal is suppressed by NLP of AEC";
  EXPECT_TRUE(capture.Flush().empty() || capture.sink().Matching(kLine).empty());
  ASSERT_EQ(ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 0);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching(kLine).size(), 1u);
  for (int i = 0; i < 399; ++i)
    ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching(kLine).size(), 1u);
  ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
  capture.Flush();
  EXPECT_EQ(capture.sink().Matching(kLine).size(), 2u);
}

TEST_F(EchoCancellationTest, EachFourSecondReportAveragesOnlyItsWindow) {
  tavro::me_test::ManualMediaClock clock;
  Make(16000);
  ASSERT_EQ(ec_->Enable(true), 0);
  ASSERT_EQ(ec_->enable_metrics(true), 0);
  TavroRtcAecCore* core = ec_->aec_core();
  int out[6];
  auto query = [&] {
    return ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
  };
  core->gain_sum = 40.0f;
  for (int i = 0; i < 400; ++i) ASSERT_EQ(query(), 0);
  EXPECT_EQ(out[4], 0);  // no report yet
  clock.AdvanceMs(4001);
  ASSERT_EQ(query(), 0);
  EXPECT_EQ(out[4], 40);  // 401 x 40 / 400
  core->gain_sum = 4.0f;
  for (int i = 0; i < 399; ++i) ASSERT_EQ(query(), 0);
  clock.AdvanceMs(4001);
  ASSERT_EQ(query(), 0);
  EXPECT_EQ(out[4], 4);  // this window's 400 x 4 / 400 only
  EXPECT_EQ(out[5], 0);
}

TEST_F(EchoCancellationTest, StatisticsNeedMetricsAndDelayLogging) {
  Make(16000);
  int out[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]),
            kNotEnabledError);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], -1);
  ASSERT_EQ(ec_->Enable(true), 0);
  EXPECT_EQ(ec_->GetEchoStatistics(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]),
            kNotEnabledError);
}

}  // namespace
}  // namespace TavroRTC
