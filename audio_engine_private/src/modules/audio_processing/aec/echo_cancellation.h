// Instance interface of the echo canceller: far-end buffering with optional
// skew compensation, the filtered known delay and the core's states,
// metrics and delay statistics.
#pragma once

#include <cstdint>

namespace TavroRTC {
struct TavroRtcAecCore;
}

enum {
  kAecUnspecifiedError = 12000,
  kAecUnsupportedFunctionError = 12001,
  kAecUninitializedError = 12002,
  kAecNullPointerError = 12003,
  kAecBadParameterError = 12004,
  kAecBadParameterWarning = 12050,
};

struct TavroRtcAecSettings {
  int16_t nlpOn;
  int16_t delayCorrection;
  int16_t nlpMode;
  int16_t skewMode;
  int16_t metricsMode;
  int delayLogging;
};

struct TavroRtcAecLevel {
  int instant;
  int average;
  int max;
  int min;
};

struct TavroRtcAecMetrics {
  TavroRtcAecLevel rerl;
  TavroRtcAecLevel erl;
  TavroRtcAecLevel erle;
  TavroRtcAecLevel aNlp;
};

struct TavroRtcAecInstance;

int TavroRtcAec_CreateInstance(TavroRtcAecInstance** aec_inst);
int TavroRtcAec_FreeInstance(TavroRtcAecInstance* aec_inst);
int TavroRtcAec_InitInstance(TavroRtcAecInstance* aec_inst, int sample_rate, int device_rate);
int TavroRtcAec_PushFarend(TavroRtcAecInstance* aec_inst, const int16_t* farend, int16_t samples);
int TavroRtcAec_ProcessNearend(TavroRtcAecInstance* aec_inst, const int16_t* nearend,
                               const int16_t* nearend_h, const int16_t* nearend_h2, int16_t* out,
                               int16_t* out_h, int16_t* out_h2, int16_t samples,
                               int16_t reported_delay_ms, int32_t skew, int filter_control,
                               bool flag1, bool flag2, bool flag3, int noise_hold,
                               int correlation_mode);
int TavroRtcAec_SetSettings(TavroRtcAecInstance* aec_inst, TavroRtcAecSettings settings);
int TavroRtcAec_GetEchoState(TavroRtcAecInstance* aec_inst, int* status);
int TavroRtcAec_GetFarSignalState(TavroRtcAecInstance* aec_inst, int* status);
int TavroRtcAec_GetNearSignalState(TavroRtcAecInstance* aec_inst, int* status);
int TavroRtcAec_GetResidualEchoState(TavroRtcAecInstance* aec_inst, int* status);
int TavroRtcAec_GetEchoMetrics(TavroRtcAecInstance* aec_inst, TavroRtcAecMetrics* metrics);
int TavroRtcAec_GetDelayStats(TavroRtcAecInstance* aec_inst, int* median, int* std,
                              float* fraction);
int TavroRtcAec_GetDelayEstimate(TavroRtcAecInstance* aec_inst, int* delay, int* quality,
                                 int* flag);
int TavroRtcAec_GetNlpGainSum(TavroRtcAecInstance* aec_inst, float* sum, float* reserved);
int TavroRtcAec_GetKnownDelay(TavroRtcAecInstance* aec_inst);
int TavroRtcAec_GetValidDelayCount(TavroRtcAecInstance* aec_inst);
int TavroRtcAec_GetFarReadState(TavroRtcAecInstance* aec_inst);
int TavroRtcAec_GetLastError(TavroRtcAecInstance* aec_inst);
TavroRTC::TavroRtcAecCore* TavroRtcAec_GetCore(TavroRtcAecInstance* aec_inst);
int TavroRtcAec_SetExtraParams(TavroRtcAecInstance* aec_inst, int filter_path, int routing_mode,
                               int startup_guard_off, int keep_correction, int nlp_gain_mode);
// No debug dump is ever opened here, so there is nothing to close.
int TavroRtcAec_SetDumpEnabled(int enable);
