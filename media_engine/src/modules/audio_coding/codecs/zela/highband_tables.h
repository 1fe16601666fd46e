// Tables of the ZELA super-wideband layer that are known in full (part of a
// speech codec not available here). The 256-vector stage-1 spectral codebook
// is not: the spectral quantiser waits for it.
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kZelaQmfTaps = 64;
constexpr int kZelaHighbandGains = 32;
constexpr int kZelaHighbandOrder = 8;
constexpr int kZelaHighbandStage2Size = 16;

// The filter bank's symmetric prototype, all 64 taps, Q15.
extern const int16_t kZelaQmfPrototype[kZelaQmfTaps];
extern const int32_t highband_gain_cdbk_fix[kZelaHighbandGains];
extern const int32_t highband_lsp_cdbk2_fix[kZelaHighbandStage2Size][kZelaHighbandOrder];

// Index of the entry nearest the gain (lower index on ties); the gain is
// replaced by that entry.
int gain_quant_highband_fix(int32_t* gain, const int32_t* codebook, int size);
int32_t gain_unquant_highband_fix(int index, const int32_t* codebook);

}  // namespace TavroRTC
