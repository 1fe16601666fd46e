// Two-microphone source separation on the 16 kHz low band: a fixed
// target-direction matrix times an adaptive 2 x 2 demixing matrix per bin,
// the first output projected back onto microphone 1, and a phase-transform
// direction estimate that can move the target.
#pragma once

#include <cstdint>

struct BssCore;

// 0, or -1 when memory runs out; the record is not initialised yet.
int BssCore_Create(BssCore** out);
void BssCore_Free(BssCore* core);
// The core analyses at 16000 Hz whatever the module rate; a module rate of
// 32000 or more means each channel also carries a high band. 0; -1 for a
// null record or when the detector cannot be made; -2 when it cannot be
// initialised; -3 when its mode cannot be set.
int BssCore_Init(BssCore* core, int module_rate);
// Degrees 0..180, else -1; applied at the next matrix rebuild.
int BssCore_SetTargetAngle(BssCore* core, float degrees);
// Centimetres, 3 < cm <= 30, else -1.
int BssCore_SetMicSpacing(BssCore* core, float centimetres);
int BssCore_SetDoaTracking(BssCore* core, int enabled);
// One hop of 160 samples per band. mic2_high is accepted and never read.
// -1 when not initialised, or when a high band is due and mic1_high or
// out_high is missing; nothing is written then.
int BssCore_Process(BssCore* core, const int16_t* mic1_low, const int16_t* mic1_high,
                    const int16_t* mic2_low, const int16_t* mic2_high, int16_t* out_low,
                    int16_t* out_high);
// The output gain g.
float BssCore_Gain(const BssCore* core);

// Read-outs for tests.
float BssCore_TargetAngle(const BssCore* core);
float BssCore_TrackedAngle(const BssCore* core);
int BssCore_PeakIndex(const BssCore* core);
int BssCore_CorrelationHalfLength(const BssCore* core);
