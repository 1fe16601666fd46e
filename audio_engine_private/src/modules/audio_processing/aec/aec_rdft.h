// The echo canceller's 128-point real FFT, in place on 128 floats. Forward:
// a[0] = bin 0, a[1] = bin 64 (real parts), then (R[k], I[k]) for k = 1..63
// with I[k] = sum x[n] sin(2 pi k n / 128). Inverse of that layout, scaled
// so that forward then inverse gives 64 x the input.
#pragma once

namespace TavroRTC {

// Builds the tables; safe to call again.
void AecRealFftInit();
void AecRealFftForward128(float* a);
void AecRealFftInverse128(float* a);

}  // namespace TavroRTC
