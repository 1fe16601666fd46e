// The gain control's instance record: capture analysis, analog level
// adaptation, virtual microphone and the digital stage it drives.
#pragma once

#include <cstdint>

#include "agc/legacy/digital_agc.h"
#include "agc/legacy/gain_control.h"

struct TavroRtcAgcInst {
  uint32_t fs;
  int16_t compressionGaindB;
  int16_t targetLevelDbfs;
  int16_t agcMode;
  uint8_t limiterEnable;
  TavroRtcAgc_Config defaultConfig;
  TavroRtcAgc_Config usedConfig;
  int16_t initFlag;
  int16_t lastError;

  int32_t analogTargetLevel;
  int32_t startUpperLimit;
  int32_t startLowerLimit;
  int32_t upperPrimaryLimit;
  int32_t lowerPrimaryLimit;
  int32_t upperSecondaryLimit;
  int32_t lowerSecondaryLimit;
  int16_t targetIdx;  // analog target in dB
  int32_t filterState[8];
  int32_t upperLimit;
  int32_t lowerLimit;
  int32_t Rxx160w32;
  int32_t Rxx16_LPw32;
  int32_t Rxx160_LPw32;
  int32_t Rxx16_LPw32Max;
  int32_t Rxx16w32_array[2][5];
  int32_t env[2][10];
  int32_t Rxx16_vectorw32[10];
  int16_t Rxx16pos;
  int16_t inQueue;
  int32_t envSum;  // saturation accumulator; 32 bits, as one frame can push it past 16
  int16_t vadThreshold;
  int16_t msTooLow;
  int16_t msTooHigh;
  int16_t changeToSlowMode;
  int16_t msZero;
  int16_t muteGuardMs;
  int16_t firstCall;
  int16_t activeSpeech;
  int16_t msecSpeechInnerChange;
  int16_t msecSpeechOuterChange;
  int32_t micRef;
  uint16_t gainTableIdx;
  int32_t micGainIdx;
  int32_t micVol;
  int32_t maxLevel;
  int32_t maxAnalog;
  int32_t maxInit;
  int32_t minLevel;
  int32_t minOutput;
  int32_t zeroCtrlMax;
  int32_t lastInMicLevel;
  TavroRtcAgc_LevelVad vadMic;
  TavroRtcAgc_DigitalStage digitalAgc;
  int16_t lowLevelSignal;
};

int TavroRtcAgc_AdaptAnalogLevel(TavroRtcAgcInst* inst, int32_t level_in, int32_t* level_out,
                                 int16_t vad_log_ratio, int16_t echo, uint8_t* saturation_warning);
int16_t TavroRtcAgc_PickRaiseCurve(int32_t volume_q14);
