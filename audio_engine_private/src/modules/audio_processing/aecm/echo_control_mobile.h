// Instance interface of the mobile echo control: far-end buffering, the
// start-up phase that lines the far end up with the capture delay, and the
// fixed-point core frame by frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {
struct TavroRtcAecmCore;
}

enum {
  kAecmUnspecifiedError = 12000,
  kAecmUnsupportedFunctionError = 12001,
  kAecmUninitializedError = 12002,
  kAecmNullPointerError = 12003,
  kAecmBadParameterError = 12004,
  kAecmBadParameterWarning = 12100,
};

struct TavroRtcAecmSettings {
  int16_t comfortNoise;
  int16_t routingMode;
  int16_t echoCheck;
  int16_t magicId;
};

struct TavroRtcAecmInstance;

int TavroRtcAecm_CreateInstance(TavroRtcAecmInstance** aecm_inst);
int TavroRtcAecm_FreeInstance(TavroRtcAecmInstance* aecm_inst);
int TavroRtcAecm_InitInstance(TavroRtcAecmInstance* aecm_inst, int32_t sample_rate);
int TavroRtcAecm_PushFarend(TavroRtcAecmInstance* aecm_inst, const int16_t* farend, int16_t samples,
                            const int16_t* farend_high);
int TavroRtcAecm_ProcessNearend(TavroRtcAecmInstance* aecm_inst, const int16_t* nearend_noisy,
                                const int16_t* nearend_clean, int16_t* out, int16_t samples,
                                int16_t delay_ms, const int16_t* nearend_high, int16_t* out_high);
int TavroRtcAecm_SetSettings(TavroRtcAecmInstance* aecm_inst, TavroRtcAecmSettings settings);
int TavroRtcAecm_GetSettings(TavroRtcAecmInstance* aecm_inst, TavroRtcAecmSettings* settings);
int TavroRtcAecm_LoadEchoPath(TavroRtcAecmInstance* aecm_inst, const void* echo_path,
                              size_t size_bytes);
int TavroRtcAecm_SaveEchoPath(TavroRtcAecmInstance* aecm_inst, void* echo_path, size_t size_bytes);
size_t TavroRtcAecm_EchoPathBytes();
int TavroRtcAecm_GetEchoState(TavroRtcAecmInstance* aecm_inst, int32_t* state);
// 0 while either average is 0: the depth has no finite value then.
int TavroRtcAecm_SuppressionLevel(TavroRtcAecmInstance* aecm_inst);
int TavroRtcAecm_GetLastError(TavroRtcAecmInstance* aecm_inst);
TavroRTC::TavroRtcAecmCore* TavroRtcAecm_GetCore(TavroRtcAecmInstance* aecm_inst);
