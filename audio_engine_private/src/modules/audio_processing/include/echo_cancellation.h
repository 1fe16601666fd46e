// The module's full-band echo cancellation as its owner sees it.
#pragma once

namespace TavroRTC {

struct TavroRtcAecCore;

class EchoCancellation {
 public:
  enum SuppressionLevel { kLowSuppression = 0, kModerateSuppression = 1, kHighSuppression = 2 };

  struct Statistic {
    int instant = 0;
    int average = 0;
    int maximum = 0;
    int minimum = 0;
  };

  struct Metrics {
    Statistic residual_echo_return_loss;
    Statistic echo_return_loss;
    Statistic echo_return_loss_enhancement;
    Statistic a_nlp;
  };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual bool is_drift_compensation_enabled() const = 0;
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int device_sample_rate_hz() const = 0;
  virtual void set_stream_drift_samples(int drift) = 0;
  virtual int stream_drift_samples() const = 0;
  virtual int enable_nlp(bool enable) = 0;
  virtual bool is_nlp_enabled() const = 0;
  virtual int set_suppression_level(SuppressionLevel level) = 0;
  virtual SuppressionLevel suppression_level() const = 0;
  virtual bool stream_has_echo() const = 0;
  virtual bool stream_far_end_signal() const = 0;
  virtual bool stream_near_end_signal() const = 0;
  virtual int enable_metrics(bool enable) = 0;
  virtual bool are_metrics_enabled() const = 0;
  // Always null.
  virtual void* core() const = 0;
  virtual int GetMetrics(Metrics* metrics) = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  virtual int EnableAutoDelayOffset(bool enable) = 0;
  virtual bool AutoDelayOffsetEnabled() const = 0;
  virtual int DelayOffsetEstimate() const = 0;
  virtual int SetExtraParams(int filter_path, int startup_guard_off, int keep_correction,
                             int nlp_gain_mode) = 0;
  virtual int GetDelayMetrics(int* median, int* std, float* fraction) = 0;
  virtual int GetEchoStatistics(int* out0, int* out1, int* out2, int* out3, int* out4,
                                int* out5) = 0;
  virtual int GetResidualEchoState(int* state) = 0;
  virtual TavroRtcAecCore* aec_core() const = 0;

 protected:
  virtual ~EchoCancellation() = default;
};

}  // namespace TavroRTC
