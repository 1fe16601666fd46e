// C-style front of the fixed-point gain control: one instance per capture
// channel, 0 / -1 results and a last-error code.
#pragma once

#include <cstdint>

enum {
  kTavroRtcAgcModeUnchanged = 0,
  kTavroRtcAgcModeAdaptiveAnalog = 1,
  kTavroRtcAgcModeAdaptiveDigital = 2,
  kTavroRtcAgcModeFixedDigital = 3,
};

enum {
  AGC_UNSPECIFIED_ERROR = 18000,
  AGC_UNINITIALIZED_ERROR = 18002,
  AGC_NULL_POINTER_ERROR = 18003,
  AGC_BAD_PARAMETER_ERROR = 18004,
};

struct TavroRtcAgc_Config {
  int16_t targetLevelDbfs;  // 0..31: -0..-31 dBFS
  int16_t compressionGaindB;
  uint8_t limiterEnable;  // 0 or 1
};

struct TavroRtcAgcInst;

int TavroRtcAgc_CreateState(TavroRtcAgcInst** out);
int TavroRtcAgc_FreeState(TavroRtcAgcInst* inst);
int TavroRtcAgc_InitState(TavroRtcAgcInst* inst, int32_t min_level, int32_t max_level, int16_t mode,
                          uint32_t sample_rate);
int TavroRtcAgc_SetConfig(TavroRtcAgcInst* inst, TavroRtcAgc_Config config);
int TavroRtcAgc_GetConfig(TavroRtcAgcInst* inst, TavroRtcAgc_Config* out);
int TavroRtcAgc_AddRender(TavroRtcAgcInst* inst, const int16_t* far, int16_t samples);
int TavroRtcAgc_AddMic(TavroRtcAgcInst* inst, int16_t* low, int16_t* high, int16_t samples);
int TavroRtcAgc_EmulateMicLevel(TavroRtcAgcInst* inst, int16_t* low, int16_t* high, int16_t samples,
                                int32_t level_in, int32_t* level_out);
int TavroRtcAgc_ProcessCapture(TavroRtcAgcInst* inst, const int16_t* in_low, const int16_t* in_high,
                               int16_t samples, int16_t* out_low, int16_t* out_high,
                               int32_t level_in, int32_t* level_out, int16_t echo,
                               uint8_t* saturation_warning);
// The last error code stored in the instance (0 for none).
int TavroRtcAgc_LastError(const TavroRtcAgcInst* inst);
