// Full-band echo cancellation: one canceller per output and reverse channel
// pair, fed the far end on render and run on capture with the stream delay.
#pragma once

#include <cstdint>

#include "include/echo_cancellation.h"
#include "processing_component.h"

struct TavroRtcAecInstance;

namespace TavroRTC {

class AudioBuffer;
class CriticalSectionWrapper;

class EchoCancellationImpl : public EchoCancellation, public ProcessingComponent {
 public:
  EchoCancellationImpl(const AudioProcessingImpl* apm, CriticalSectionWrapper* crit);
  ~EchoCancellationImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int enable_drift_compensation(bool enable) override;
  bool is_drift_compensation_enabled() const override { return drift_compensation_enabled_; }
  int set_device_sample_rate_hz(int rate) override;
  int device_sample_rate_hz() const override { return device_sample_rate_hz_; }
  void set_stream_drift_samples(int drift) override;
  int stream_drift_samples() const override { return stream_drift_samples_; }
  int enable_nlp(bool enable) override;
  bool is_nlp_enabled() const override { return nlp_enabled_; }
  int set_suppression_level(SuppressionLevel level) override;
  SuppressionLevel suppression_level() const override { return suppression_level_; }
  bool stream_has_echo() const override { return stream_has_echo_; }
  bool stream_far_end_signal() const override { return stream_far_end_signal_; }
  bool stream_near_end_signal() const override { return stream_near_end_signal_; }
  int enable_metrics(bool enable) override;
  bool are_metrics_enabled() const override { return metrics_enabled_; }
  void* core() const override { return nullptr; }
  int GetMetrics(Metrics* metrics) override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override { return delay_logging_enabled_; }
  int EnableAutoDelayOffset(bool enable) override;
  bool AutoDelayOffsetEnabled() const override { return auto_delay_offset_; }
  int DelayOffsetEstimate() const override;
  int SetExtraParams(int filter_path, int startup_guard_off, int keep_correction,
                     int nlp_gain_mode) override;
  int GetDelayMetrics(int* median, int* std, float* fraction) override;
  // out4 and out5 are the NLP gain sum and the reserved sum of the last
  // 4 s window, each divided by 400.
  int GetEchoStatistics(int* out0, int* out1, int* out2, int* out3, int* out4, int* out5) override;
  int GetResidualEchoState(int* state) override;
  TavroRtcAecCore* aec_core() const override;
  // The core of any handle; null past the last.
  TavroRtcAecCore* aec_core(int index) const;

  int ProcessRenderAudio(const AudioBuffer* audio);
  int ProcessCaptureAudio(AudioBuffer* audio, int filter_control, bool flag1, bool flag2,
                          bool flag3, bool noise_hold, int correlation_mode);
  void SetDumpEnabled(bool on);

  int Initialize() override;

 private:
  Handle CreateHandle() const override;
  int InitializeHandle(Handle handle) const override;
  int ConfigureHandle(Handle handle) const override;
  int DestroyHandle(Handle handle) const override;
  int handles_needed() const override;
  int GetHandleError(Handle handle) const override;

  TavroRtcAecInstance* instance(int index) const;

  const AudioProcessingImpl* apm_;
  CriticalSectionWrapper* crit_;
  bool drift_compensation_enabled_ = false;
  bool metrics_enabled_ = false;
  bool nlp_enabled_ = true;
  SuppressionLevel suppression_level_ = kModerateSuppression;
  int device_sample_rate_hz_ = 48000;
  int stream_drift_samples_ = 0;
  bool was_stream_drift_set_ = false;
  bool stream_has_echo_ = false;
  bool stream_far_end_signal_ = false;
  bool stream_near_end_signal_ = false;
  bool delay_logging_enabled_ = true;
  bool auto_delay_offset_ = false;
  int capture_frame_count_ = 0;
  int auto_offset_values_[3] = {0, -1, -1};
  int keep_correction_ = 0;
  int low_gain_run_ = 0;
  float nlp_gain_sum_ = 0.0f;
  float reserved_sum_ = 0.0f;
  float nlp_gain_average_ = 0.0f;
  float reserved_average_ = 0.0f;
  int64_t last_report_ms_ = 0;
};

}  // namespace TavroRTC
