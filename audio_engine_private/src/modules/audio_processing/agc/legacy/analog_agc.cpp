#include "agc/legacy/analog_agc.h"

#include <cmath>
#include <cstring>
#include <new>

#include "common_audio/resampler/include/resample_kernels.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

constexpr int16_t kInitCheck = 42;

struct Tables {
  uint16_t pre_gain[32];    // Q12, 0..+10 dB
  uint16_t mic_gain[128];   // Q10
  uint16_t mic_suppr[128];  // Q10
  Tables() {
    for (int k = 0; k < 32; ++k)
      pre_gain[k] = static_cast<uint16_t>(std::lround(4096.0 * std::pow(10.0, k / 62.0)));
    for (int k = 0; k < 128; ++k) {
      mic_gain[k] =
          static_cast<uint16_t>(std::lround(1024.0 * std::pow(10.0, (k + 1) * 30.0 / 2560.0)));
      mic_suppr[k] = static_cast<uint16_t>(std::lround(1024.0 * std::pow(10.0, -k / 127.0)));
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

const uint16_t kOffsetSecondary[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
const uint16_t kSlopeSecondary[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
const uint16_t kOffsetPrimary[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};
const uint16_t kSlopePrimary[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};

int16_t Sat16(int32_t x) { return x > 32767 ? 32767 : (x < -32768 ? -32768 : x); }

// 10 ms sub-frame length of the low band, or 0 for a refused format.
int SubFrameLength(uint32_t fs) {
  if (fs == 8000) return 80;
  if (fs == 16000 || fs == 32000 || fs == 48000) return 160;
  return 0;
}

bool CaptureFormatOk(const TavroRtcAgcInst* s, const int16_t* high, int16_t samples) {
  const int sub = SubFrameLength(s->fs);
  if (sub == 0) return false;
  if (samples != sub && samples != 2 * sub) return false;
  if ((s->fs == 32000 || s->fs == 48000) && high == nullptr) return false;
  return true;
}

void UpdateTargetLimits(TavroRtcAgcInst* s) {
  int32_t target = 4 + TavroRtcSpl_DivideW32ByW16ToW16(5 * s->compressionGaindB + 5, 11);
  if (target < 4) target = 4;
  if (s->agcMode == kTavroRtcAgcModeFixedDigital) target = s->compressionGaindB;
  s->targetIdx = static_cast<int16_t>(target);
  s->analogTargetLevel = 13420950;
  s->startUpperLimit = 16895980;
  s->startLowerLimit = 10660640;
  s->upperPrimaryLimit = 21270780;
  s->lowerPrimaryLimit = 8468050;
  s->upperSecondaryLimit = 42440780;
  s->lowerSecondaryLimit = 4244080;
  s->upperLimit = s->startUpperLimit;
  s->lowerLimit = s->startLowerLimit;
}

int32_t MicGain(int32_t index) {
  return index > 127 ? T().mic_gain[index - 128] : T().mic_suppr[127 - index];
}

}  // namespace

int TavroRtcAgc_CreateState(TavroRtcAgcInst** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) TavroRtcAgcInst();
  if (*out == nullptr) return -1;
  (*out)->initFlag = 0;
  (*out)->lastError = 0;
  return 0;
}

int TavroRtcAgc_FreeState(TavroRtcAgcInst* inst) {
  delete inst;
  return 0;
}

int TavroRtcAgc_LastError(const TavroRtcAgcInst* inst) { return inst ? inst->lastError : 0; }

int TavroRtcAgc_InitState(TavroRtcAgcInst* s, int32_t min_level, int32_t max_level, int16_t mode,
                          uint32_t sample_rate) {
  if (s == nullptr) return -1;
  if (TavroRtcAgc_InitDigitalStage(&s->digitalAgc, mode) != 0) {
    s->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (mode < kTavroRtcAgcModeUnchanged || mode > kTavroRtcAgcModeFixedDigital) return -1;
  s->agcMode = mode;
  s->fs = sample_rate;
  TavroRtcAgc_ResetLevelVad(&s->vadMic);

  if (mode == kTavroRtcAgcModeAdaptiveDigital) {
    min_level = 0;
    max_level = 255;
  }
  s->maxAnalog = max_level;
  s->maxLevel = s->maxInit = max_level + ((max_level - min_level) >> 2);
  s->minLevel = min_level;
  s->zeroCtrlMax = max_level;
  s->lastInMicLevel = 0;
  s->micVol = mode == kTavroRtcAgcModeAdaptiveDigital ? 127 : max_level;
  s->micRef = s->micVol;
  s->micGainIdx = 127;
  s->minOutput = min_level + (((s->maxLevel - min_level) * 10) >> 8);

  s->msTooLow = s->msTooHigh = s->changeToSlowMode = s->msZero = s->muteGuardMs = 0;
  s->firstCall = 0;
  s->activeSpeech = 0;
  s->envSum = 0;
  s->gainTableIdx = 0;
  s->msecSpeechInnerChange = 520;
  s->msecSpeechOuterChange = 340;
  s->vadThreshold = 400;
  s->Rxx16_LPw32Max = 0;
  for (int32_t& e : s->Rxx16_vectorw32) e = 1000;
  s->Rxx16pos = 0;
  s->Rxx160w32 = 1250;
  s->Rxx16_LPw32 = 16284;
  std::memset(s->Rxx16w32_array, 0, sizeof(s->Rxx16w32_array));
  std::memset(s->env, 0, sizeof(s->env));
  s->inQueue = 0;
  std::memset(s->filterState, 0, sizeof(s->filterState));

  s->initFlag = kInitCheck;
  s->defaultConfig = {3, 9, 1};
  if (TavroRtcAgc_SetConfig(s, s->defaultConfig) != 0) {
    s->lastError = AGC_UNSPECIFIED_ERROR;
    return -1;
  }
  s->Rxx160_LPw32 = s->analogTargetLevel;
  s->lowLevelSignal = 0;

  if (min_level >= max_level || (static_cast<uint32_t>(max_level) & 0xFC000000u) != 0) return -1;
  return 0;
}

int TavroRtcAgc_SetConfig(TavroRtcAgcInst* s, TavroRtcAgc_Config cfg) {
  if (s == nullptr) return -1;
  if (s->initFlag != kInitCheck) {
    s->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  if (cfg.limiterEnable != 0 && cfg.limiterEnable != 1) {
    s->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  s->limiterEnable = cfg.limiterEnable;
  s->compressionGaindB = cfg.compressionGaindB;
  if (cfg.targetLevelDbfs < 0 || cfg.targetLevelDbfs > 31) {
    s->lastError = AGC_BAD_PARAMETER_ERROR;
    return -1;
  }
  s->targetLevelDbfs = cfg.targetLevelDbfs;
  if (s->agcMode == kTavroRtcAgcModeFixedDigital) {
    s->compressionGaindB = static_cast<int16_t>(s->compressionGaindB + cfg.targetLevelDbfs);
  }
  UpdateTargetLimits(s);
  if (TavroRtcAgc_CalculateGainTable(s->digitalAgc.gain_table, s->compressionGaindB,
                                     s->targetLevelDbfs, s->limiterEnable, s->targetIdx) != 0) {
    return -1;
  }
  s->usedConfig = cfg;
  return 0;
}

int TavroRtcAgc_GetConfig(TavroRtcAgcInst* s, TavroRtcAgc_Config* out) {
  if (s == nullptr) return -1;
  if (out == nullptr) {
    s->lastError = AGC_NULL_POINTER_ERROR;
    return -1;
  }
  if (s->initFlag != kInitCheck) {
    s->lastError = AGC_UNINITIALIZED_ERROR;
    return -1;
  }
  *out = s->usedConfig;
  return 0;
}

int TavroRtcAgc_AddRender(TavroRtcAgcInst* s, const int16_t* far, int16_t samples) {
  if (s == nullptr || far == nullptr) return -1;
  const int sub = SubFrameLength(s->fs);
  if (sub == 0 || (samples != sub && samples != 2 * sub)) return -1;
  int result = 0;
  for (int off = 0; off < samples; off += sub) {
    result += TavroRtcAgc_AddRenderToDigital(&s->digitalAgc, far + off, static_cast<int16_t>(sub));
  }
  return result;
}

int TavroRtcAgc_AddMic(TavroRtcAgcInst* s, int16_t* low, int16_t* high, int16_t samples) {
  if (s == nullptr || low == nullptr) return -1;
  int M, L;
  if (s->fs == 8000) {
    if (samples == 80) {
      M = 10;
    } else if (samples == 160) {
      M = 20;
    } else {
      return -1;
    }
    L = 8;
  } else if (s->fs == 16000) {
    if (samples == 160) {
      M = 10;
    } else if (samples == 320) {
      M = 20;
    } else {
      return -1;
    }
    L = 16;
  } else if (s->fs == 32000 || s->fs == 48000) {
    if (samples != 160 || high == nullptr) return -1;
    M = 10;
    L = 16;
  } else {
    return -1;
  }
  const bool has_high = s->fs == 32000 || s->fs == 48000;

  // Digital pre-gain for levels above the real analog range.
  if (s->micVol > s->maxAnalog) {
    const int32_t target = (31 * (s->micVol - s->maxAnalog)) / (s->maxLevel - s->maxAnalog);
    if (s->gainTableIdx < target) {
      ++s->gainTableIdx;
    } else if (s->gainTableIdx > target) {
      --s->gainTableIdx;
    }
    const int32_t gain = T().pre_gain[s->gainTableIdx];
    for (int i = 0; i < samples; ++i) {
      low[i] = Sat16((low[i] * gain) >> 12);
      if (has_high) high[i] = Sat16((high[i] * gain) >> 12);
    }
  } else {
    s->gainTableIdx = 0;
  }

  const int env_base = (M == 10 && s->inQueue > 0) ? 10 : 0;
  int32_t* env = &s->env[0][0] + env_base;
  for (int i = 0; i < M; ++i) {
    int32_t m = 0;
    for (int n = 0; n < L; ++n) {
      const int32_t x = low[i * L + n];
      if (x * x > m) m = x * x;
    }
    env[i] = m;
  }
  int32_t* energies = &s->Rxx16w32_array[0][0] + (env_base / 2);
  for (int i = 0; i < M / 2; ++i) {
    int16_t block[16];
    if (s->fs == 16000) {
      TavroRtcSpl_HalveRate(&low[i * 32], 32, block, s->filterState);
    } else {
      std::memcpy(block, &low[i * 16], sizeof(block));
    }
    energies[i] = TavroRtcSpl_ScaledDotProduct(block, block, 16, 4);
  }
  s->inQueue = (s->inQueue == 0 && M == 10) ? 1 : 2;

  const int sub = s->fs == 8000 ? 80 : 160;
  for (int off = 0; off + sub <= samples; off += sub) {
    TavroRtcAgc_UpdateLevelVad(&s->vadMic, &low[off], static_cast<int16_t>(sub));
  }
  return 0;
}

int TavroRtcAgc_EmulateMicLevel(TavroRtcAgcInst* s, int16_t* low, int16_t* high, int16_t samples,
                                int32_t level_in, int32_t* level_out) {
  if (s == nullptr || low == nullptr || level_out == nullptr) return -1;
  if (!CaptureFormatOk(s, high, samples) || (s->fs != 8000 && s->fs != 16000 && samples != 160)) {
    return -1;
  }
  const bool has_high = s->fs == 32000 || s->fs == 48000;

  // Low-level decision.
  if (samples < 2) {
    s->lowLevelSignal = 1;
  } else {
    const int32_t limit = s->fs == 8000 ? 5500 : 11000;
    int32_t energy = low[0] * low[0];
    int crossings = 0;
    for (int i = 1; i < samples; ++i) {
      if (energy < limit) energy += low[i] * low[i];
      if ((low[i] < 0) != (low[i - 1] < 0)) ++crossings;
    }
    if (energy < 500 || crossings <= 5) {
      s->lowLevelSignal = 1;
    } else if (crossings <= 15) {
      s->lowLevelSignal = 0;
    } else if (energy <= limit) {
      s->lowLevelSignal = 1;
    } else if (crossings >= 20) {
      s->lowLevelSignal = 1;
    } else {
      s->lowLevelSignal = 0;
    }
  }

  int32_t index = s->micVol < s->maxAnalog ? s->micVol : s->maxAnalog;
  if (level_in != s->micRef) {
    // The physical level changed: restart the virtual microphone.
    s->micRef = level_in;
    s->micVol = 127;
    *level_out = 127;
    s->micGainIdx = 127;
    index = 127;
  }
  int32_t gain = MicGain(index);
  for (int i = 0; i < samples; ++i) {
    int32_t y = (low[i] * gain) >> 10;
    if (y > 32767 || y < -32768) {
      low[i] = Sat16(y);
      if (index > 0) --index;
      gain = MicGain(index);
    } else {
      low[i] = static_cast<int16_t>(y);
    }
    if (has_high) high[i] = Sat16((high[i] * gain) >> 10);
  }
  s->micGainIdx = index;
  *level_out = index;
  if (TavroRtcAgc_AddMic(s, low, high, samples) != 0) return -1;
  return 0;
}

int16_t TavroRtcAgc_PickRaiseCurve(int32_t v) {
  if (v <= 1311) return 0;
  if (v <= 2621) return 1;
  if (v <= 3932) return 2;
  if (v <= 5243) return 3;
  if (v <= 6554) return 4;
  if (v <= 7864) return 5;
  if (v <= 12124) return 6;
  return 7;
}

int TavroRtcAgc_AdaptAnalogLevel(TavroRtcAgcInst* s, int32_t level_in, int32_t* level_out,
                                 int16_t vad_log_ratio, int16_t echo, uint8_t* saturation_warning) {
  int32_t level = level_in;
  if (level > s->maxAnalog || level < s->minLevel) return -1;

  if (s->firstCall == 0) {
    s->firstCall = 1;
    const int32_t start = s->minLevel + (((s->maxLevel - s->minLevel) * 51) >> 9);
    if (s->agcMode == kTavroRtcAgcModeAdaptiveAnalog && level < start) level = start;
    s->micVol = level;
  }

  if (level == s->maxAnalog && s->micVol > s->maxAnalog) {
    level = s->micVol;  // the digital pre-gain is active: not a manual change
  } else if (level != s->micVol) {
    if (level < s->minOutput) {
      level = s->minLevel + (((s->maxLevel - s->minLevel) * 51) >> 9);
      s->micVol = level;
    } else {
      s->micVol = level;
    }
  }
  if (s->micVol > s->maxLevel) s->maxLevel = s->micVol;
  s->lastInMicLevel = level_in;
  const int32_t last = s->micVol;

  // Saturation.
  bool saturated = false;
  for (int i = 0; i < 10; ++i) {
    const int32_t e = s->env[0][i] >> 20;
    if (e > 875) s->envSum += e;
  }
  if (s->envSum > 25000) {
    saturated = true;
    s->envSum = 0;
  } else {
    s->envSum = (s->envSum * 4055) >> 12;
  }
  if (saturated) {
    s->Rxx160_LPw32 = (s->Rxx160_LPw32 >> 3) * 7;
    s->zeroCtrlMax = s->micVol;
    int32_t lowered = s->minLevel + (((level - s->minLevel) * 29591) >> 15);
    if (lowered > last - 2) lowered = last - 2;
    s->micVol = lowered;
    level = lowered;
    if (s->micVol < s->minOutput) *saturation_warning = 1;
    s->msTooHigh = -100;
    s->activeSpeech = 0;
    s->Rxx16_LPw32Max = 0;
    s->msecSpeechInnerChange = 520;
    s->msecSpeechOuterChange = 340;
    s->changeToSlowMode = 0;
    s->muteGuardMs = 0;
    s->upperLimit = s->startUpperLimit;
    s->lowerLimit = s->startLowerLimit;
  }

  // Silence.
  int64_t env_sum = 0;  // ten squared peaks overflow 32 bits
  for (int i = 0; i < 10; ++i) env_sum += s->env[0][i];
  if (env_sum < 500) {
    s->msZero = static_cast<int16_t>(s->msZero + 10);
  } else {
    s->msZero = 0;
  }
  if (s->muteGuardMs > 0) s->muteGuardMs = static_cast<int16_t>(s->muteGuardMs - 10);
  if (s->msZero > 500) {
    s->msZero = 0;
    if (level < ((s->maxAnalog + s->minLevel + 1) >> 1)) {
      int32_t raised = (level * 1126) >> 10;
      if (raised > s->zeroCtrlMax) raised = s->zeroCtrlMax;
      level = raised;
      s->micVol = level;
    }
    s->activeSpeech = 0;
    s->Rxx16_LPw32Max = 0;
    s->muteGuardMs = 8000;
  }

  // Voice threshold from the input estimator's long-term deviation.
  const int32_t dev = s->vadMic.std_long;
  if (dev < 2500) {
    s->vadThreshold = 1500;
  } else {
    int32_t v = 400;
    if (dev < 4500) v += (4500 - dev) >> 1;
    s->vadThreshold = static_cast<int16_t>((31 * s->vadThreshold + v) >> 5);
  }

  for (int i = 0; i < 5; ++i) {
    const int32_t E = s->Rxx16w32_array[0][i];
    s->Rxx160w32 += (E - s->Rxx16_vectorw32[s->Rxx16pos]) >> 3;
    s->Rxx16_vectorw32[s->Rxx16pos] = E;
    s->Rxx16pos = static_cast<int16_t>((s->Rxx16pos + 1) % 10);
    s->Rxx16_LPw32 += (E - s->Rxx16_LPw32) >> 6;

    if (vad_log_ratio <= s->vadThreshold) continue;
    if (s->activeSpeech < 250) {
      s->activeSpeech = static_cast<int16_t>(s->activeSpeech + 2);
      if (s->Rxx16_LPw32 > s->Rxx16_LPw32Max) s->Rxx16_LPw32Max = s->Rxx16_LPw32;
    } else if (s->activeSpeech == 250) {
      s->activeSpeech = static_cast<int16_t>(s->activeSpeech + 2);
      s->Rxx160_LPw32 = (s->Rxx16_LPw32Max >> 3) * 10;
    }
    s->Rxx160_LPw32 += (s->Rxx160w32 - s->Rxx160_LPw32) >> 10;

    const bool above_outer = s->Rxx160_LPw32 > s->upperSecondaryLimit;
    if (above_outer || s->Rxx160_LPw32 > s->upperLimit) {
      s->msTooHigh = static_cast<int16_t>(s->msTooHigh + 2);
      s->msTooLow = 0;
      s->changeToSlowMode = 0;
      const int16_t period = above_outer ? s->msecSpeechOuterChange : s->msecSpeechInnerChange;
      if (s->msTooHigh > period) {
        s->msTooHigh = 0;
        s->Rxx160_LPw32 = (s->Rxx160_LPw32 >> 6) * 53;
        int32_t max_level = (15 * s->maxLevel + s->micVol) >> 4;
        if (max_level < s->maxAnalog) max_level = s->maxAnalog;
        s->maxLevel = max_level;
        s->zeroCtrlMax = s->micVol;
        const int32_t factor = above_outer ? 31130 : 31621;
        int32_t lowered = s->minLevel + (((level - s->minLevel) * factor) >> 15);
        if (lowered > last - 1) lowered = last - 1;
        s->micVol = lowered;
        level = lowered;
        if (above_outer) {
          s->activeSpeech = 0;
          s->Rxx16_LPw32Max = 0;
        }
      }
    } else if (s->Rxx160_LPw32 < s->lowerSecondaryLimit || s->Rxx160_LPw32 < s->lowerLimit) {
      const bool below_outer = s->Rxx160_LPw32 < s->lowerSecondaryLimit;
      s->msTooHigh = 0;
      s->changeToSlowMode = 0;
      s->msTooLow = static_cast<int16_t>(s->msTooLow + 2);
      const int16_t period = below_outer ? s->msecSpeechOuterChange : s->msecSpeechInnerChange;
      if (s->msTooLow > period) {
        s->msTooLow = 0;
        int32_t v = 16384;
        if (s->maxInit != s->minLevel) {
          v = ((level - s->minLevel) << 14) / (s->maxInit - s->minLevel);
        }
        const int16_t curve = TavroRtcAgc_PickRaiseCurve(v);
        const int32_t weight = below_outer
                                   ? kOffsetSecondary[curve] - ((kSlopeSecondary[curve] * v) >> 13)
                                   : kOffsetPrimary[curve] - ((kSlopePrimary[curve] * v) >> 13);
        s->Rxx160_LPw32 = (s->Rxx160_LPw32 >> 6) * 67;
        int32_t raised = s->minLevel + ((weight * (level - s->minLevel)) >> 14);
        const int32_t floor_level = last + (below_outer ? 2 : 1);
        if (raised < floor_level) raised = floor_level;
        s->micVol = raised;
        level = raised;
      }
    } else {
      if (s->changeToSlowMode > 4000) {
        s->msecSpeechInnerChange = 1000;
        s->msecSpeechOuterChange = 500;
        s->upperLimit = s->upperPrimaryLimit;
        s->lowerLimit = s->lowerPrimaryLimit;
      } else {
        s->changeToSlowMode = static_cast<int16_t>(s->changeToSlowMode + 2);
      }
      s->msTooLow = 0;
      s->msTooHigh = 0;
      s->micVol = level;
    }
  }

  if (echo == 1 || (s->muteGuardMs > 0 && s->muteGuardMs < 8000)) {
    if (s->micVol > last) s->micVol = last;
  }
  if (s->micVol < s->minOutput) s->micVol = s->minOutput;
  if (s->micVol > s->maxLevel) s->micVol = s->maxLevel;
  if (s->micVol >= 128 && s->micVol > last + 5) s->micVol = last + 5;

  *level_out = s->micVol < s->maxAnalog ? s->micVol : s->maxAnalog;
  return 0;
}

int TavroRtcAgc_ProcessCapture(TavroRtcAgcInst* s, const int16_t* in_low, const int16_t* in_high,
                               int16_t samples, int16_t* out_low, int16_t* out_high,
                               int32_t level_in, int32_t* level_out, int16_t echo,
                               uint8_t* saturation_warning) {
  if (s == nullptr || in_low == nullptr || out_low == nullptr || level_out == nullptr ||
      saturation_warning == nullptr) {
    return -1;
  }
  if (!CaptureFormatOk(s, in_high, samples)) return -1;
  const bool has_high = s->fs == 32000 || s->fs == 48000;
  if (has_high && out_high == nullptr) return -1;

  *saturation_warning = 0;
  *level_out = level_in;
  if (in_low != out_low) std::memcpy(out_low, in_low, sizeof(int16_t) * samples);
  if (has_high && in_high != out_high) std::memcpy(out_high, in_high, sizeof(int16_t) * samples);

  const int sub = SubFrameLength(s->fs);
  int32_t level = level_in;
  for (int off = 0; off < samples; off += sub) {
    int16_t* low = out_low + off;
    int16_t* high = has_high ? out_high + off : nullptr;
    if (TavroRtcAgc_ApplyDigitalGain(&s->digitalAgc, low, high, low, high, s->fs,
                                     s->lowLevelSignal) != 0) {
      return -1;
    }
    if (s->agcMode <= kTavroRtcAgcModeAdaptiveDigital &&
        (s->lowLevelSignal == 0 || s->agcMode != kTavroRtcAgcModeAdaptiveDigital)) {
      uint8_t warning = 0;
      if (TavroRtcAgc_AdaptAnalogLevel(s, level, level_out, s->vadMic.log_ratio, echo, &warning) !=
          0) {
        return -1;
      }
      if (warning) *saturation_warning = 1;
    }
    if (s->inQueue > 1) {
      std::memcpy(s->env[0], s->env[1], sizeof(s->env[0]));
      std::memcpy(s->Rxx16w32_array[0], s->Rxx16w32_array[1], sizeof(s->Rxx16w32_array[0]));
    }
    if (s->inQueue > 0) --s->inQueue;
    level = *level_out;
  }
  return 0;
}
