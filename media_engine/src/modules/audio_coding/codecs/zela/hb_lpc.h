// The order-8 analysis and synthesis filters of the ZELA high band (part of
// a speech codec not available here; its LPC analysis waits for the core's
// missing tables). Results are truncated to 16 bits, never saturated.
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kZelaHbSynthesisHistory = 16;

// out[n] = (4096 in[n] - sum of 8 taps A_Q12[k] in[n-1-k]) >> 12 for n from
// `order` on; the first samples are 0.
void HB_LPC_analysis_filter_FIX(int16_t* out, const int16_t* A_Q12, const int16_t* in,
                                int length, int order);
// `history` holds 16 past outputs (history[15] newest) and room for `length`
// more; order at most 16.
void ZELA_LPC_synthesizer_FIX(int16_t* out, const int16_t* excitation, int16_t* history,
                              const int16_t* A_Q12, int order, int length);

}  // namespace TavroRTC
