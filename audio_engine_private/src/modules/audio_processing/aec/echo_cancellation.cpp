#include "aec/echo_cancellation.h"

#include <cstring>
#include <new>

#include "aec/aec_core.h"
#include "aec/aec_resampler.h"
#include "common_audio/signal_processing/include/ring_buffer.h"

using TavroRTC::TavroRtcAecCore;

namespace {

constexpr int16_t kInitCheck = 42;
constexpr int kMaxResampleLen = 400;
constexpr int kFarBufLen = TavroRTC::kAecPartLen2 + 320;  // 448
constexpr int kMaxDelayMs = 500;

}  // namespace

struct TavroRtcAecInstance {
  int sample_rate;
  int split_sample_rate;
  int device_rate;
  float rate_ratio;
  int16_t skew_mode;
  int known_delay;
  int rate_factor;
  int16_t init_flag;
  int16_t reported_delay;
  int16_t filtered_delay;
  int delay_change_count;
  int16_t last_delay_diff;
  int delay_query_counter;
  TavroRtcAecResampler* resampler;
  int skew_frame_counter;
  int resample;
  float skew;
  TavroRtc_RingBuffer* far_pre_buf;
  int correlation_delay;
  int routing_mode;
  int prev_routing_mode;
  int last_error;
  TavroRtcAecCore* aec;
};

namespace {

void UpdateKnownDelay(TavroRtcAecInstance* self) {
  int current_delay = self->reported_delay * 8 * self->rate_factor -
                      TavroRTC::TavroRtcAec_system_delay(self->aec) + 80 * self->rate_factor;
  if (self->skew_mode == 1 && self->resample == 1) current_delay -= 1;
  if (current_delay < TavroRTC::kAecPartLen) {
    current_delay += TavroRTC::TavroRtcAec_ShiftFarRead(self->aec, 1) * TavroRTC::kAecPartLen;
  }
  double filtered = 0.8 * self->filtered_delay + 0.2 * current_delay;
  int16_t f = static_cast<int16_t>(filtered);
  self->filtered_delay = f < 0 ? 0 : f;
  const int16_t diff = static_cast<int16_t>(self->filtered_delay - self->known_delay);
  if (diff > 224) {
    if (self->last_delay_diff < 96) {
      self->delay_change_count = 0;
    } else {
      self->delay_change_count++;
    }
  } else if (diff < 96 && self->known_delay > 0) {
    if (self->last_delay_diff > 224) {
      self->delay_change_count = 0;
    } else {
      self->delay_change_count++;
    }
  } else {
    self->delay_change_count = 0;
  }
  self->last_delay_diff = diff;
  if (self->delay_change_count > 25) {
    const int k = self->filtered_delay - 160;
    self->known_delay = k > 0 ? k : 0;
  }
}

}  // namespace

int TavroRtcAec_CreateInstance(TavroRtcAecInstance** aec_inst) {
  if (aec_inst == nullptr) return -1;
  auto* self = new (std::nothrow) TavroRtcAecInstance;
  *aec_inst = self;
  if (self == nullptr) return -1;
  std::memset(self, 0, sizeof(*self));
  if (TavroRTC::TavroRtcAec_CreateCore(&self->aec) == -1 ||
      TavroRtcAec_CreateSkewResampler(&self->resampler) == -1 ||
      (self->far_pre_buf = TavroRtc_RingBufferCreate(kFarBufLen, sizeof(float))) == nullptr) {
    TavroRtcAec_FreeInstance(self);
    *aec_inst = nullptr;
    return -1;
  }
  self->init_flag = 0;
  self->last_error = 0;
  self->routing_mode = 1;
  self->prev_routing_mode = 1;
  return 0;
}

int TavroRtcAec_FreeInstance(TavroRtcAecInstance* self) {
  if (self == nullptr) return -1;
  TavroRtc_RingBufferFree(self->far_pre_buf);
  if (self->aec) TavroRTC::TavroRtcAec_FreeCore(self->aec);
  if (self->resampler) TavroRtcAec_FreeSkewResampler(self->resampler);
  delete self;
  return 0;
}

int TavroRtcAec_InitInstance(TavroRtcAecInstance* self, int sample_rate, int device_rate) {
  if (self == nullptr) return -1;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) {
    self->last_error = kAecBadParameterError;
    return kAecBadParameterError;
  }
  self->sample_rate = sample_rate;
  if (device_rate < 1 || device_rate > 96000) {
    self->last_error = kAecBadParameterError;
    return kAecBadParameterError;
  }
  self->device_rate = device_rate;
  if (TavroRTC::TavroRtcAec_InitCore(self->aec, sample_rate) == -1 ||
      TavroRtcAec_InitSkewResampler(self->resampler, device_rate) == -1) {
    self->last_error = kAecUnspecifiedError;
    return kAecUnspecifiedError;
  }
  if (TavroRtc_RingBufferInit(self->far_pre_buf) == -1) {
    self->last_error = kAecUnspecifiedError;
    return -1;
  }
  // The first far block starts with half a block of zeros.
  TavroRtc_RingBufferMoveReadPos(self->far_pre_buf, -TavroRTC::kAecPartLen);
  self->init_flag = kInitCheck;
  if (sample_rate == 32000 || sample_rate == 48000) {
    self->split_sample_rate = 16000;
    self->rate_factor = 2;
  } else {
    self->split_sample_rate = sample_rate;
    self->rate_factor = sample_rate / 8000;
  }
  self->rate_ratio = static_cast<float>(device_rate) / self->split_sample_rate;
  self->reported_delay = 0;
  self->filtered_delay = 0;
  self->known_delay = 0;
  self->delay_change_count = 0;
  self->last_delay_diff = 0;
  self->delay_query_counter = 0;
  self->skew_frame_counter = 0;
  self->resample = 0;
  self->skew = 0;
  self->correlation_delay = 0;

  TavroRtcAecSettings defaults = {1, 0, 1, 0, 0, 0};
  if (TavroRtcAec_SetSettings(self, defaults) != 0) {
    self->last_error = kAecUnspecifiedError;
    return -1;
  }
  return 0;
}

int TavroRtcAec_PushFarend(TavroRtcAecInstance* self, const int16_t* farend, int16_t samples) {
  if (self == nullptr) return -1;
  if (farend == nullptr) {
    self->last_error = kAecNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecUninitializedError;
    return -1;
  }
  if (samples != 80 && samples != 160) {
    self->last_error = kAecBadParameterError;
    return -1;
  }
  const int16_t* far_ptr = farend;
  int new_samples = samples;
  int16_t resampled[kMaxResampleLen];
  if (self->skew_mode == 1 && self->resample == 1) {
    TavroRtcAec_ResampleLinear(self->resampler, farend, samples, self->skew, resampled,
                               &new_samples);
    far_ptr = resampled;
  }
  TavroRTC::TavroRtcAec_SetSystemDelay(self->aec,
                                       TavroRTC::TavroRtcAec_system_delay(self->aec) + new_samples);
  float tmp[kMaxResampleLen];
  for (int i = 0; i < new_samples; ++i) tmp[i] = far_ptr[i];
  TavroRtc_RingBufferWrite(self->far_pre_buf, tmp, new_samples);
  while (TavroRtc_RingBufferAvailableRead(self->far_pre_buf) >= TavroRTC::kAecPartLen2) {
    float block[TavroRTC::kAecPartLen2];
    float* ptr = nullptr;
    TavroRtc_RingBufferRead(self->far_pre_buf, reinterpret_cast<void**>(&ptr), block,
                            TavroRTC::kAecPartLen2);
    TavroRTC::TavroRtcAec_QueueFarBlock(self->aec, ptr);
    TavroRtc_RingBufferMoveReadPos(self->far_pre_buf, -TavroRTC::kAecPartLen);
  }
  return 0;
}

int TavroRtcAec_ProcessNearend(TavroRtcAecInstance* self, const int16_t* nearend,
                               const int16_t* nearend_h, const int16_t* nearend_h2, int16_t* out,
                               int16_t* out_h, int16_t* out_h2, int16_t samples,
                               int16_t reported_delay_ms, int32_t skew, int filter_control,
                               bool flag1, bool flag2, bool flag3, int noise_hold,
                               int correlation_mode) {
  if (self == nullptr) return -1;
  if (nearend == nullptr || out == nullptr) {
    self->last_error = kAecNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecUninitializedError;
    return -1;
  }
  if (samples != 80 && samples != 160) {
    self->last_error = kAecBadParameterError;
    return -1;
  }
  if ((self->sample_rate >= 32000 && (nearend_h == nullptr || out_h == nullptr)) ||
      (self->sample_rate == 48000 && (nearend_h2 == nullptr || out_h2 == nullptr))) {
    self->last_error = kAecNullPointerError;
    return -1;
  }

  int retval = 0;
  int delay = reported_delay_ms;
  if (delay < 0) {
    delay = 0;
    self->last_error = kAecBadParameterWarning;
    retval = -1;
  } else if (delay > kMaxDelayMs) {
    delay = kMaxDelayMs;
    self->last_error = kAecBadParameterWarning;
    retval = -1;
  }
  self->reported_delay = static_cast<int16_t>(delay + 10);

  if (self->skew_mode == 1) {
    if (self->skew_frame_counter < 25) {
      self->skew_frame_counter++;
    } else {
      retval = TavroRtcAec_EstimateSkew(self->resampler, skew, &self->skew);
      if (retval == -1) {
        self->skew = 0;
        self->last_error = kAecBadParameterWarning;
      }
      self->skew /= (samples * self->rate_ratio);
      self->resample = (self->skew >= 0.001f || self->skew <= -0.001f) ? 1 : 0;
      if (self->skew < -0.5f) self->skew = -0.5f;
      if (self->skew > 1.0f) self->skew = 1.0f;
    }
  }

  if (self->delay_query_counter < 500) {
    self->delay_query_counter++;
  } else {
    self->delay_query_counter = 0;
    int median = 0, std = 0;
    float fraction = 0;
    if (TavroRTC::TavroRtcAec_GetDelayStatsCore(self->aec, &median, &std, &fraction) != 0) {
      self->last_error = kAecUnsupportedFunctionError;
    }
  }

  UpdateKnownDelay(self);
  if (correlation_mode == 1) {
    self->correlation_delay = TavroRTC::TavroRtcAec_GetCorrelationDelay(self->aec);
    self->known_delay = self->correlation_delay * 16;
  }

  const int frames = samples / TavroRTC::kAecFrameLen;
  for (int j = 0; j < frames; ++j) {
    const int off = j * TavroRTC::kAecFrameLen;
    TavroRTC::TavroRtcAec_ProcessCoreFrame(
        self->aec, nearend + off, nearend_h ? nearend_h + off : nullptr,
        nearend_h2 ? nearend_h2 + off : nullptr, self->known_delay, out + off,
        out_h ? out_h + off : nullptr, out_h2 ? out_h2 + off : nullptr, filter_control, flag1,
        flag2, flag3, noise_hold, correlation_mode);
  }
  return retval;
}

int TavroRtcAec_SetSettings(TavroRtcAecInstance* self, TavroRtcAecSettings settings) {
  if (self == nullptr) return -1;
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecUninitializedError;
    return -1;
  }
  if (settings.skewMode != 0 && settings.skewMode != 1) {
    self->last_error = kAecBadParameterError;
    return -1;
  }
  self->skew_mode = settings.skewMode;
  if (static_cast<uint16_t>(settings.nlpMode) > 2 ||
      static_cast<uint16_t>(settings.metricsMode) > 1 ||
      static_cast<unsigned>(settings.delayLogging) > 1) {
    self->last_error = kAecBadParameterError;
    return -1;
  }
  TavroRTC::TavroRtcAec_SetConfigCore(self->aec, settings.nlpOn ? settings.nlpMode : -1,
                                      settings.metricsMode, settings.delayLogging);
  return 0;
}

namespace {

int CheckState(TavroRtcAecInstance* self, const void* out) {
  if (self == nullptr) return -1;
  if (out == nullptr) {
    self->last_error = kAecNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecUninitializedError;
    return -1;
  }
  return 0;
}

}  // namespace

int TavroRtcAec_GetEchoState(TavroRtcAecInstance* self, int* status) {
  if (CheckState(self, status) != 0) return -1;
  *status = TavroRTC::TavroRtcAec_echo_state(self->aec);
  return 0;
}

int TavroRtcAec_GetFarSignalState(TavroRtcAecInstance* self, int* status) {
  if (CheckState(self, status) != 0) return -1;
  *status = TavroRTC::TavroRtcAec_far_signal_state(self->aec);
  return 0;
}

int TavroRtcAec_GetNearSignalState(TavroRtcAecInstance* self, int* status) {
  if (CheckState(self, status) != 0) return -1;
  *status = TavroRTC::TavroRtcAec_near_signal_state(self->aec);
  return 0;
}

int TavroRtcAec_GetResidualEchoState(TavroRtcAecInstance* self, int* status) {
  if (CheckState(self, status) != 0) return -1;
  *status = TavroRTC::TavroRtcAec_residual_echo_check(self->aec);
  return 0;
}

int TavroRtcAec_GetEchoMetrics(TavroRtcAecInstance* self, TavroRtcAecMetrics* metrics) {
  if (CheckState(self, metrics) != 0) return -1;
  TavroRTC::TavroRtcAecStats erl, erle, a_nlp;
  TavroRTC::TavroRtcAec_GetEchoStats(self->aec, &erl, &erle, &a_nlp);
  auto fill = [](const TavroRTC::TavroRtcAecStats& s, TavroRtcAecLevel* l) {
    l->instant = static_cast<int>(s.instant);
    l->average = static_cast<int>(s.average);
    l->max = static_cast<int>(s.max);
    l->min = s.min < 50 ? static_cast<int>(s.min) : -50;
  };
  fill(erl, &metrics->erl);
  fill(erle, &metrics->erle);
  fill(a_nlp, &metrics->aNlp);
  int rerl = -50;
  if (metrics->erl.average > -50 && metrics->erle.average > -50) {
    rerl = metrics->erl.average + metrics->erle.average;
  }
  metrics->rerl.instant = metrics->rerl.average = metrics->rerl.max = metrics->rerl.min = rerl;
  return 0;
}

int TavroRtcAec_GetDelayStats(TavroRtcAecInstance* self, int* median, int* std, float* fraction) {
  if (self == nullptr) return -1;
  if (median == nullptr || std == nullptr || fraction == nullptr) {
    self->last_error = kAecNullPointerError;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = kAecUninitializedError;
    return -1;
  }
  if (TavroRTC::TavroRtcAec_GetDelayStatsCore(self->aec, median, std, fraction) == -1) {
    self->last_error = kAecUnsupportedFunctionError;
    return -1;
  }
  return 0;
}

int TavroRtcAec_GetDelayEstimate(TavroRtcAecInstance* self, int* delay, int* quality, int* flag) {
  if (self == nullptr || delay == nullptr || quality == nullptr || flag == nullptr) return -1;
  return TavroRTC::TavroRtcAec_GetDelayEstimateCore(self->aec, delay, quality, flag);
}

int TavroRtcAec_GetNlpGainSum(TavroRtcAecInstance* self, float* sum, float* reserved) {
  if (self == nullptr) return -1;
  return TavroRTC::TavroRtcAec_GetNlpGainSumCore(self->aec, sum, reserved);
}

int TavroRtcAec_GetKnownDelay(TavroRtcAecInstance* self) {
  return self == nullptr ? 0 : self->known_delay;
}

int TavroRtcAec_GetValidDelayCount(TavroRtcAecInstance* self) {
  return self == nullptr ? -1 : TavroRTC::TavroRtcAec_GetValidDelayNum(self->aec);
}

int TavroRtcAec_GetFarReadState(TavroRtcAecInstance* self) {
  return self == nullptr ? -1 : TavroRTC::TavroRtcAec_GetFarReadStatus(self->aec);
}

int TavroRtcAec_GetLastError(TavroRtcAecInstance* self) {
  return self == nullptr ? -1 : self->last_error;
}

TavroRTC::TavroRtcAecCore* TavroRtcAec_GetCore(TavroRtcAecInstance* self) {
  return self == nullptr ? nullptr : self->aec;
}

int TavroRtcAec_SetExtraParams(TavroRtcAecInstance* self, int filter_path, int routing_mode,
                               int startup_guard_off, int keep_correction, int nlp_gain_mode) {
  if (self == nullptr) return -1;
  (void)keep_correction;
  self->prev_routing_mode = self->routing_mode;
  self->routing_mode = routing_mode;
  return TavroRTC::TavroRtcAec_SetExtraParamsCore(self->aec, filter_path, routing_mode,
                                                  startup_guard_off, nlp_gain_mode);
}

int TavroRtcAec_SetDumpEnabled(int /*enable*/) { return 0; }
