// The ZELA core's signal-processing helpers that can be built as given:
// log/linear conversion, bandwidth expanders, interpolation, reflection to
// prediction coefficients, MA prediction, the LPC synthesis filter, Laroia
// weights, scaled copies and inner products. Part of a speech codec not
// available here (the rest of its LPC machinery rests on missing tables).
#pragma once

#include <cstdint>

namespace TavroRTC {

constexpr int kZelaMaxOrderLpc = 16;

// Q7 log2 of a positive value.
int32_t ZELA_lin2log(int32_t inLin);
// Inverse of ZELA_lin2log: 0 below 0, saturated from 31 << 7 on.
int32_t ZELA_log2lin(int32_t inLog_Q7);

void ZELA_bwexpander(int16_t* ar, int order, int32_t chirp_Q16);
void ZELA_bwexpander_32(int32_t* ar, int order, int32_t chirp_Q16);
void ZELA_interpolate(int32_t* out, const int32_t* x0, const int32_t* x1, int factor_Q2, int n);

// Reflection coefficients to prediction coefficients; order <= 16.
void ZELA_k2a(int32_t* A_Q24, const int16_t* rc_Q15, int order);
void ZELA_k2a_Q16(int32_t* A_Q24, const int32_t* rc_Q16, int order);

// MA prediction error filter with Q12 coefficients and `order` states.
void ZELA_MA_Prediction(const int16_t* in, const int16_t* B, int32_t* S, int16_t* out, int len,
                        int order);
// All-pole synthesis with Q12 coefficients and Q14 states (S[order-1] newest).
void ZELA_LPC_synthesis_filter(const int16_t* in, const int16_t* A_Q12, int32_t Gain_Q26,
                               int32_t* S, int16_t* out, int len, int order);
void ZELA_LPC_synthesis_order16(const int16_t* in, const int16_t* A_Q12, int32_t Gain_Q26,
                                int32_t* S, int16_t* out, int len);

// Weights for the NLSF vector quantiser; `order` even.
void ZELA_NLSF_VQ_weights_laroia(int32_t* W, const int32_t* NLSF_Q15, int order);

void ZELA_scale_copy_vector16(int16_t* out, const int16_t* in, int32_t gain_Q16, int n);
void ZELA_scale_copy_vector_FIX(int16_t* out, const int16_t* in, int32_t gain, int n);

int32_t ZELA_inner_prod_aligned(const int16_t* a, const int16_t* b, int n);
int64_t ZELA_inner_prod16_aligned_64(const int16_t* a, const int16_t* b, int n);

}  // namespace TavroRTC
