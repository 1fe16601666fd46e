#include "echo_cancellation_impl.h"

#include <cstring>

#include "aec/echo_cancellation.h"
#include "audio_buffer.h"
#include "audio_processing_impl.h"
#include "include/audio_processing_errors.h"
#include "system_wrappers/interface/checks.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {
namespace {

constexpr int kReportWindowMs = 4000;
constexpr int kReportDivisor = 400;
constexpr int kLowGainRunLimit = 399;

int MapError(int err) {
  switch (err) {
    case kAecBadParameterError:
      return kBadParameterError;
    case kAecBadParameterWarning:
      return kBadStreamParameterWarning;
    case kAecUnsupportedFunctionError:
      return kUnsupportedComponentError;
    default:
      return kUnspecifiedError;
  }
}

bool BandsEqual(const int16_t* a, const int16_t* b, int n) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::memcmp(a, b, sizeof(int16_t) * n) == 0;
}

}  // namespace

EchoCancellationImpl::EchoCancellationImpl(const AudioProcessingImpl* apm,
                                           CriticalSectionWrapper* crit)
    : ProcessingComponent(apm),
      apm_(apm),
      crit_(crit),
      last_report_ms_(TickTime::MillisecondTimestamp()) {}

EchoCancellationImpl::~EchoCancellationImpl() {}

TavroRtcAecInstance* EchoCancellationImpl::instance(int index) const {
  return static_cast<TavroRtcAecInstance*>(handle(index));
}

int EchoCancellationImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!component_enabled()) return kNoError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == apm_->num_reverse_channels());
  for (int i = 0; i < apm_->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j) {
      const int index = i * audio->num_channels() + j;
      if (index >= num_handles()) return kFewerCoreInstancesError;
      TavroRtcAecInstance* h = instance(index);
      if (TavroRtcAec_PushFarend(h, audio->low_pass_split_data(j),
                                 static_cast<int16_t>(audio->samples_per_split_channel())) != 0) {
        return GetHandleError(h);
      }
    }
  }
  return kNoError;
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio, int filter_control, bool flag1,
                                              bool flag2, bool flag3, bool noise_hold,
                                              int correlation_mode) {
  if (!component_enabled()) return kNoError;
  if (!apm_->was_stream_delay_set()) return kStreamParameterNotSetError;
  if (drift_compensation_enabled_ && !was_stream_drift_set_) return kStreamParameterNotSetError;
  TAVRO_CHECK(audio->samples_per_split_channel() <= 160);
  TAVRO_CHECK(audio->num_channels() == apm_->num_output_channels());

  ++capture_frame_count_;
  stream_has_echo_ = false;
  stream_far_end_signal_ = false;
  stream_near_end_signal_ = false;
  const int n = audio->samples_per_split_channel();

  // Identical stereo channels are cancelled once.
  bool dual_mono = false;
  if (audio->num_channels() == 2) {
    dual_mono = BandsEqual(audio->low_pass_split_data(0), audio->low_pass_split_data(1), n) &&
                BandsEqual(audio->high_pass_split_data(0), audio->high_pass_split_data(1), n) &&
                BandsEqual(audio->extra_pass_split_data(0), audio->extra_pass_split_data(1), n);
  }

  int handle_index = 0;
  for (int c = 0; c < audio->num_channels(); ++c) {
    if (dual_mono && c == 1) {
      std::memcpy(audio->low_pass_split_data(1), audio->low_pass_split_data(0),
                  sizeof(int16_t) * n);
      if (audio->high_pass_split_data(1)) {
        std::memcpy(audio->high_pass_split_data(1), audio->high_pass_split_data(0),
                    sizeof(int16_t) * n);
      }
      if (audio->extra_pass_split_data(1)) {
        std::memcpy(audio->extra_pass_split_data(1), audio->extra_pass_split_data(0),
                    sizeof(int16_t) * n);
      }
      continue;
    }
    for (int r = 0; r < apm_->num_reverse_channels(); ++r) {
      if (handle_index >= num_handles()) return kFewerCoreInstancesError;
      TavroRtcAecInstance* h = instance(handle_index);
      const bool wide = apm_->sample_rate_hz() >= 32000;
      const bool widest = apm_->sample_rate_hz() == 48000;
      int16_t* low = audio->low_pass_split_data(c);
      int16_t* high = wide ? audio->high_pass_split_data(c) : nullptr;
      int16_t* extra = widest ? audio->extra_pass_split_data(c) : nullptr;
      int err = TavroRtcAec_ProcessNearend(
          h, low, high, extra, low, high, extra, static_cast<int16_t>(n),
          static_cast<int16_t>(apm_->capture_delay_ms()), stream_drift_samples_, filter_control,
          flag1, flag2, flag3, noise_hold ? 1 : 0, correlation_mode);
      if (err != 0) {
        err = GetHandleError(h);
        if (err != kBadStreamParameterWarning) return err;
      }
      int state = 0;
      if (TavroRtcAec_GetEchoState(h, &state) != 0) return GetHandleError(h);
      if (state == 1) stream_has_echo_ = true;
      if (TavroRtcAec_GetFarSignalState(h, &state) != 0) return GetHandleError(h);
      if (state == 1) stream_far_end_signal_ = true;
      if (TavroRtcAec_GetNearSignalState(h, &state) != 0) return GetHandleError(h);
      if (state == 1) stream_near_end_signal_ = true;
      ++handle_index;
    }
  }
  was_stream_drift_set_ = false;
  return kNoError;
}

int EchoCancellationImpl::Enable(bool enable) {
  CriticalSectionScoped lock(crit_);
  if (enable && apm_->echo_control_mobile_enabled()) return kBadParameterError;
  return EnableComponent(enable);
}

bool EchoCancellationImpl::is_enabled() const { return component_enabled(); }

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
  CriticalSectionScoped lock(crit_);
  drift_compensation_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::set_device_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(crit_);
  if (rate < 8000 || rate > 96000) return kBadParameterError;
  device_sample_rate_hz_ = rate;
  return Initialize();
}

void EchoCancellationImpl::set_stream_drift_samples(int drift) {
  was_stream_drift_set_ = true;
  stream_drift_samples_ = drift;
}

int EchoCancellationImpl::enable_nlp(bool enable) {
  CriticalSectionScoped lock(crit_);
  nlp_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::set_suppression_level(SuppressionLevel level) {
  CriticalSectionScoped lock(crit_);
  if (level != kLowSuppression && level != kModerateSuppression && level != kHighSuppression) {
    return kBadParameterError;
  }
  suppression_level_ = level;
  return Configure();
}

int EchoCancellationImpl::enable_metrics(bool enable) {
  CriticalSectionScoped lock(crit_);
  metrics_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::GetMetrics(Metrics* metrics) {
  CriticalSectionScoped lock(crit_);
  if (metrics == nullptr) return kNullPointerError;
  if (!component_enabled() || !metrics_enabled_) return kNotEnabledError;
  if (num_handles() < 1) return kFewerCoreInstancesError;
  TavroRtcAecMetrics m;
  TavroRtcAecInstance* h = instance(0);
  if (TavroRtcAec_GetEchoMetrics(h, &m) != 0) return GetHandleError(h);
  auto copy = [](const TavroRtcAecLevel& in, Statistic* out) {
    out->instant = in.instant;
    out->average = in.average;
    out->maximum = in.max;
    out->minimum = in.min;
  };
  copy(m.rerl, &metrics->residual_echo_return_loss);
  copy(m.erl, &metrics->echo_return_loss);
  copy(m.erle, &metrics->echo_return_loss_enhancement);
  copy(m.aNlp, &metrics->a_nlp);
  return kNoError;
}

int EchoCancellationImpl::enable_delay_logging(bool enable) {
  CriticalSectionScoped lock(crit_);
  delay_logging_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::EnableAutoDelayOffset(bool enable) {
  CriticalSectionScoped lock(crit_);
  auto_delay_offset_ = enable;
  if (enable) delay_logging_enabled_ = true;
  capture_frame_count_ = 0;
  auto_offset_values_[0] = 0;
  auto_offset_values_[1] = -1;
  auto_offset_values_[2] = -1;
  return Configure();
}

int EchoCancellationImpl::DelayOffsetEstimate() const {
  if (num_handles() < 1) return 0;
  return apm_->delay_bias_ms() + TavroRtcAec_GetKnownDelay(instance(0));
}

int EchoCancellationImpl::SetExtraParams(int filter_path, int startup_guard_off,
                                         int keep_correction, int nlp_gain_mode) {
  CriticalSectionScoped lock(crit_);
  keep_correction_ = keep_correction;
  if (!component_enabled()) return kNoError;
  if (num_handles() < 1) return kFewerCoreInstancesError;
  return TavroRtcAec_SetExtraParams(instance(0), filter_path, apm_->routing_mode(),
                                    startup_guard_off, keep_correction, nlp_gain_mode);
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std, float* fraction) {
  CriticalSectionScoped lock(crit_);
  if (median == nullptr || std == nullptr) return kNullPointerError;
  if (!component_enabled() || !delay_logging_enabled_) return kNotEnabledError;
  if (num_handles() < 1) return kFewerCoreInstancesError;
  TavroRtcAecInstance* h = instance(0);
  float local_fraction = 0;
  if (TavroRtcAec_GetDelayStats(h, median, std, fraction ? fraction : &local_fraction) != 0) {
    return GetHandleError(h);
  }
  return kNoError;
}

int EchoCancellationImpl::GetEchoStatistics(int* out0, int* out1, int* out2, int* out3, int* out4,
                                            int* out5) {
  CriticalSectionScoped lock(crit_);
  if (!out0 || !out1 || !out2 || !out3 || !out4 || !out5) return kNullPointerError;
  if (!component_enabled() || !delay_logging_enabled_ || !metrics_enabled_) {
    *out0 = *out1 = *out2 = *out3 = -1;
    return kNotEnabledError;
  }
  if (num_handles() < 1) {
    *out0 = *out1 = *out2 = *out3 = -1;
    return kFewerCoreInstancesError;
  }
  TavroRtcAecInstance* h = instance(0);
  int delay = 0, quality = 0, flag = 0;
  if (TavroRtcAec_GetDelayEstimate(h, &delay, &quality, &flag) != 0) return GetHandleError(h);
  int median = 0, std = 0;
  float fraction = 0;
  if (TavroRtcAec_GetDelayStats(h, &median, &std, &fraction) != 0) return GetHandleError(h);
  TavroRtcAecMetrics m;
  if (TavroRtcAec_GetEchoMetrics(h, &m) != 0) return GetHandleError(h);
  float sum = 0, reserved = 0;
  if (TavroRtcAec_GetNlpGainSum(h, &sum, &reserved) != 0) return GetHandleError(h);

  low_gain_run_ = sum < 0.0001f ? low_gain_run_ + 1 : 0;
  nlp_gain_sum_ += sum;
  reserved_sum_ += reserved;
  const int64_t now = TickTime::MillisecondTimestamp();
  if (now - last_report_ms_ > kReportWindowMs) {
    // Each report covers its own window only.
    nlp_gain_average_ = nlp_gain_sum_ / kReportDivisor;
    reserved_average_ = reserved_sum_ / kReportDivisor;
    nlp_gain_sum_ = 0;
    reserved_sum_ = 0;
    last_report_ms_ = now;
  }
  if (low_gain_run_ > kLowGainRunLimit) {
    Trace::Add(kTraceInfo, kTraceChatEngine, -1, "near-end signal is suppressed by NLP of AEC");
    low_gain_run_ = 0;
  }
  *out0 = m.erl.average > -50 ? m.erl.average : -50;
  *out1 = m.erle.average > -50 ? m.erle.average : -50;
  *out2 = static_cast<int>(1000 * fraction + 1);
  *out3 = static_cast<int>(0.1 * quality);
  *out4 = static_cast<int>(nlp_gain_average_);
  *out5 = static_cast<int>(reserved_average_);
  return kNoError;
}

int EchoCancellationImpl::GetResidualEchoState(int* state) {
  if (num_handles() < 1) return kFewerCoreInstancesError;
  int value = 0;
  TavroRtcAecInstance* h = instance(0);
  if (TavroRtcAec_GetResidualEchoState(h, &value) != 0) return GetHandleError(h);
  if (state) *state = value;
  return kNoError;
}

TavroRtcAecCore* EchoCancellationImpl::aec_core() const { return aec_core(0); }

TavroRtcAecCore* EchoCancellationImpl::aec_core(int index) const {
  if (index < 0 || index >= num_handles()) return nullptr;
  return TavroRtcAec_GetCore(instance(index));
}

void EchoCancellationImpl::SetDumpEnabled(bool on) { TavroRtcAec_SetDumpEnabled(on ? 1 : 0); }

int EchoCancellationImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err == kNoError && enabled()) was_stream_drift_set_ = false;
  return err;
}

ProcessingComponent::Handle EchoCancellationImpl::CreateHandle() const {
  TavroRtcAecInstance* h = nullptr;
  if (TavroRtcAec_CreateInstance(&h) != 0) return nullptr;
  return h;
}

int EchoCancellationImpl::InitializeHandle(Handle handle) const {
  return TavroRtcAec_InitInstance(static_cast<TavroRtcAecInstance*>(handle), apm_->sample_rate_hz(),
                                  device_sample_rate_hz_);
}

int EchoCancellationImpl::ConfigureHandle(Handle handle) const {
  TavroRtcAecSettings settings;
  settings.nlpOn = nlp_enabled_ ? 1 : 0;
  settings.delayCorrection = !auto_delay_offset_ ? 0 : (keep_correction_ != 0 ? 1 : 2);
  settings.nlpMode = static_cast<int16_t>(suppression_level_);
  settings.skewMode = drift_compensation_enabled_ ? 1 : 0;
  settings.metricsMode = metrics_enabled_ ? 1 : 0;
  settings.delayLogging = delay_logging_enabled_ ? 1 : 0;
  return TavroRtcAec_SetSettings(static_cast<TavroRtcAecInstance*>(handle), settings);
}

int EchoCancellationImpl::DestroyHandle(Handle handle) const {
  return TavroRtcAec_FreeInstance(static_cast<TavroRtcAecInstance*>(handle));
}

int EchoCancellationImpl::handles_needed() const {
  return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoCancellationImpl::GetHandleError(Handle handle) const {
  TAVRO_CHECK(handle != nullptr);
  return MapError(TavroRtcAec_GetLastError(static_cast<TavroRtcAecInstance*>(handle)));
}

}  // namespace TavroRTC
