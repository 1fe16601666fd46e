// Tables and quantisers of the ZELA super-wideband layer (part of a speech
// codec not available here): the filter bank's prototype, the gain codebook
// and the two stages of the spectral codebook.
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kZelaQmfTaps = 64;
constexpr int kZelaHighbandGains = 32;
constexpr int kZelaHighbandOrder = 8;
constexpr int kZelaHighbandStage1Size = 256;
constexpr int kZelaHighbandStage2Size = 16;
// The spectral index: stage-1 index + 256 x stage-2 index, 12 bits.
constexpr int kZelaHighbandLspIndexCount = kZelaHighbandStage1Size * kZelaHighbandStage2Size;

// The filter bank's symmetric prototype, all 64 taps, Q15.
extern const int16_t kZelaQmfPrototype[kZelaQmfTaps];
extern const int32_t highband_gain_cdbk_fix[kZelaHighbandGains];
// Stage 1: NLSF vectors in Q15, strictly rising, 2874 to 31175, neighbours
// at least 1386 apart. Rows 0, 1, 254 and 255 are the ones other encoders
// share; the rows between follow the rule in highband_tables.cpp.
extern const int32_t (&highband_lsp_cdbk1_fix)[kZelaHighbandStage1Size][kZelaHighbandOrder];
// Stage 2: corrections in Q15 added to the stage-1 vector.
extern const int32_t highband_lsp_cdbk2_fix[kZelaHighbandStage2Size][kZelaHighbandOrder];

// Quantises an order-8 NLSF vector (Q15) in place with the two stages and
// returns its 12-bit index; -1 (vector untouched) for a null vector or
// another order.
int lsp_quant_highband_fix(int32_t* NLSF_Q15, int order);
// The vector of a 12-bit index; 0, or -1 (output untouched) for an index
// outside 0..4095, a null output or another order.
int lsp_unquant_highband_fix(int32_t* NLSF_Q15, int index, int order);

// Index of the entry nearest the gain (lower index on ties); the gain is
// replaced by that entry.
int gain_quant_highband_fix(int32_t* gain, const int32_t* codebook, int size);
int32_t gain_unquant_highband_fix(int index, const int32_t* codebook);

}  // namespace TavroRTC
