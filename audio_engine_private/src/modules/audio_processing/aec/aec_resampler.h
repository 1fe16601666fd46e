// Linear far-end resampler of the echo canceller and the one-off clock-skew
// estimate it is driven by.
#pragma once

#include <cstdint>

struct TavroRtcAecResampler;

int TavroRtcAec_CreateSkewResampler(TavroRtcAecResampler** resampler);
int TavroRtcAec_InitSkewResampler(TavroRtcAecResampler* resampler, int device_sample_rate_hz);
int TavroRtcAec_FreeSkewResampler(TavroRtcAecResampler* resampler);
// At most 2 * size + 1 samples out for skew in -0.5..1.0.
int TavroRtcAec_ResampleLinear(TavroRtcAecResampler* resampler, const int16_t* inspeech, int size,
                               float skew, int16_t* outspeech, int* size_out);
int TavroRtcAec_EstimateSkew(TavroRtcAecResampler* resampler, int raw_skew, float* skew_est);
// Tests: the carried fractional read position.
float TavroRtcAec_ResamplerPosition(const TavroRtcAecResampler* resampler);
