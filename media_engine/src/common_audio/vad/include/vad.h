// Fixed-point voice activity detector: one 10, 20 or 30 ms frame of 16-bit
// mono audio at 8, 16, 32 or 48 kHz in, speech (1) or not (0) out. All calls
// return -1 as their only error.
#pragma once

#include <cstddef>
#include <cstdint>

struct TavroRtcVadInstance;

int TavroRtcVad_CreateInstance(TavroRtcVadInstance** handle);
int TavroRtcVad_FreeInstance(TavroRtcVadInstance* handle);
// Resets the models and selects mode 0.
int TavroRtcVad_InitInstance(TavroRtcVadInstance* handle);
// Modes 0 (least aggressive) to 3; a bad mode keeps the previous one.
int TavroRtcVad_SetAggressiveness(TavroRtcVadInstance* handle, int mode);
int TavroRtcVad_ValidRateAndFrameLength(int rate_hz, size_t length);
int TavroRtcVad_ProcessFrame(TavroRtcVadInstance* handle, int rate_hz, const int16_t* frame,
                             size_t length);
