// Fixed-point noise suppressor: per-rate instances, aggressiveness modes
// (automatic mode steered by the music level), one 10 ms frame of up to
// three bands per call, and the noise spectrum and level read-outs.
#pragma once

#include <cstdint>

struct TavroRtcNsxInstance;

// 0, or -1 when allocation fails (*out is null then).
int TavroRtcNsx_CreateInstance(TavroRtcNsxInstance** out);
// Frees the transform and the instance; a null instance is accepted.
int TavroRtcNsx_FreeInstance(TavroRtcNsxInstance* inst);
// 8000, 16000, 32000 or 48000; else -1. Resets the state; mode automatic.
int TavroRtcNsx_InitInstance(TavroRtcNsxInstance* inst, int32_t sample_rate);
// 0..3, or -1 for automatic; takes effect at the next frame.
int TavroRtcNsx_SetAggressiveness(TavroRtcNsxInstance* inst, int mode);
// One frame of 80 or 160 samples per band; -1 when not initialised, or at
// 32/48 kHz without the high band (nothing written then).
int TavroRtcNsx_ProcessBands(TavroRtcNsxInstance* inst, const int16_t* low, const int16_t* high,
                             const int16_t* extra, int16_t* low_out, int16_t* high_out,
                             float music_level, int16_t* extra_out, int full_pass,
                             int routing_mode);
// The last noise spectrum (one value per bin) with *q = 11 + its Q; null
// (and *q = 11) for a null or uninitialised instance.
const uint32_t* TavroRtcNsx_NoiseEstimate(const TavroRtcNsxInstance* inst, int* q);
int TavroRtcNsx_BinCount();
// 31 for a null instance.
float TavroRtcNsx_SpeechToNoiseLevel(const TavroRtcNsxInstance* inst);
// 1 for a null instance.
float TavroRtcNsx_ResidualNoiseLevel(const TavroRtcNsxInstance* inst);

// Test read-outs of the mode applied to the last frame.
int16_t TavroRtcNsx_LastGainFloor(const TavroRtcNsxInstance* inst);
int TavroRtcNsx_LastSoftGains(const TavroRtcNsxInstance* inst);
// The gains (Q14) of the last frame; B values.
const uint16_t* TavroRtcNsx_LastGains(const TavroRtcNsxInstance* inst);
int16_t TavroRtcNsx_LastUpperBandGain(const TavroRtcNsxInstance* inst);
