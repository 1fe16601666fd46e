#include "modules/audio_coding/codecs/zela/lpc_utils.h"

#include <algorithm>

#include "modules/audio_coding/codecs/zela/fixed_point.h"

namespace TavroRTC {

namespace {

// The parabolic correction of the fractional part used by both log helpers.
int32_t FracCorrection(int32_t frac_Q7, int32_t coefficient) {
  return ZELA_SMLAWB(frac_Q7, frac_Q7 * (128 - frac_Q7), coefficient);
}

}  // namespace

int32_t ZELA_lin2log(int32_t inLin) {
  const int32_t lz = ZELA_CLZ32(inLin);
  const uint32_t x = static_cast<uint32_t>(inLin);
  // The 7 bits below the leading one (the reference's rotation).
  const uint32_t rotated = lz <= 24 ? x >> (24 - lz) : x << (lz - 24);
  const int32_t frac_Q7 = static_cast<int32_t>(rotated & 0x7F);
  return (31 - lz) * 128 + FracCorrection(frac_Q7, 179);
}

int32_t ZELA_log2lin(int32_t inLog_Q7) {
  if (inLog_Q7 < 0) return 0;
  if (inLog_Q7 >= (31 << 7)) return INT32_MAX;
  const int32_t base = 1 << (inLog_Q7 >> 7);
  const int32_t corr = FracCorrection(inLog_Q7 & 0x7F, -174);
  if (inLog_Q7 < 2048) return base + ((base * corr) >> 7);
  return ZELA_ADD32_ovflw(base, ZELA_MUL32_ovflw(base >> 7, corr));
}

void ZELA_bwexpander(int16_t* ar, int order, int32_t chirp_Q16) {
  const int32_t chirp_minus_one_Q16 = chirp_Q16 - 65536;
  for (int i = 0; i < order; ++i) {
    ar[i] = static_cast<int16_t>(ZELA_RSHIFT_ROUND(ZELA_MUL32_ovflw(chirp_Q16, ar[i]), 16));
    chirp_Q16 += ZELA_RSHIFT_ROUND(ZELA_MUL32_ovflw(chirp_Q16, chirp_minus_one_Q16), 16);
  }
}

void ZELA_bwexpander_32(int32_t* ar, int order, int32_t chirp_Q16) {
  int32_t chirp_i = chirp_Q16;
  for (int i = 0; i < order; ++i) {
    ar[i] = ZELA_SMULWW(ar[i], chirp_i);
    chirp_i = ZELA_SMULWW(chirp_Q16, chirp_i);
  }
}

void ZELA_interpolate(int32_t* out, const int32_t* x0, const int32_t* x1, int factor_Q2, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = ZELA_ADD32_ovflw(x0[i], ZELA_MUL32_ovflw(ZELA_SUB32_ovflw(x1[i], x0[i]), factor_Q2) >> 2);
  }
}

void ZELA_k2a(int32_t* A_Q24, const int16_t* rc_Q15, int order) {
  order = std::min(order, kZelaMaxOrderLpc);
  int32_t Atmp[kZelaMaxOrderLpc];
  for (int k = 0; k < order; ++k) {
    std::copy(A_Q24, A_Q24 + k, Atmp);
    for (int n = 0; n < k; ++n) {
      A_Q24[n] = ZELA_SMLAWB(A_Q24[n], ZELA_LSHIFT32_ovflw(Atmp[k - n - 1], 1), rc_Q15[k]);
    }
    A_Q24[k] = -(static_cast<int32_t>(rc_Q15[k]) * 512);
  }
}

void ZELA_k2a_Q16(int32_t* A_Q24, const int32_t* rc_Q16, int order) {
  order = std::min(order, kZelaMaxOrderLpc);
  int32_t Atmp[kZelaMaxOrderLpc];
  for (int k = 0; k < order; ++k) {
    std::copy(A_Q24, A_Q24 + k, Atmp);
    for (int n = 0; n < k; ++n) A_Q24[n] = ZELA_SMLAWW(A_Q24[n], Atmp[k - n - 1], rc_Q16[k]);
    A_Q24[k] = -ZELA_LSHIFT32_ovflw(rc_Q16[k], 8);
  }
}

void ZELA_MA_Prediction(const int16_t* in, const int16_t* B, int32_t* S, int16_t* out, int len,
                        int order) {
  for (int k = 0; k < len; ++k) {
    const int32_t in16 = in[k];
    const int32_t out32 = ZELA_RSHIFT_ROUND(ZELA_SUB32_ovflw(in16 * 4096, S[0]), 12);
    for (int d = 0; d < order - 1; ++d) S[d] = ZELA_ADD32_ovflw(S[d + 1], in16 * B[d]);
    S[order - 1] = in16 * B[order - 1];
    out[k] = static_cast<int16_t>(ZELA_SAT16(out32));
  }
}

void ZELA_LPC_synthesis_filter(const int16_t* in, const int16_t* A_Q12, int32_t Gain_Q26,
                               int32_t* S, int16_t* out, int len, int order) {
  for (int k = 0; k < len; ++k) {
    int32_t pred_Q10 = 0;
    for (int j = 0; j < order; ++j) pred_Q10 = ZELA_SMLAWB(pred_Q10, S[order - 1 - j], A_Q12[j]);
    const int32_t y_Q10 = ZELA_ADD_SAT32(pred_Q10, ZELA_SMULWB(Gain_Q26, in[k]));
    out[k] = static_cast<int16_t>(ZELA_SAT16(ZELA_RSHIFT_ROUND(y_Q10, 10)));
    for (int j = 0; j < order - 1; ++j) S[j] = S[j + 1];
    if (order > 0) S[order - 1] = ZELA_LSHIFT_SAT32(y_Q10, 4);
  }
}

void ZELA_LPC_synthesis_order16(const int16_t* in, const int16_t* A_Q12, int32_t Gain_Q26,
                                int32_t* S, int16_t* out, int len) {
  ZELA_LPC_synthesis_filter(in, A_Q12, Gain_Q26, S, out, len, 16);
}

void ZELA_NLSF_VQ_weights_laroia(int32_t* W, const int32_t* NLSF_Q15, int order) {
  constexpr int32_t kMinDelta = 3;
  constexpr int32_t kNumerator = 1 << 21;
  auto inverse_spacing = [](int32_t spacing) { return kNumerator / (spacing > kMinDelta ? spacing : kMinDelta); };
  int32_t left = inverse_spacing(NLSF_Q15[0]);
  for (int k = 0; k < order; ++k) {
    const int32_t next = k + 1 < order ? NLSF_Q15[k + 1] : (1 << 15);
    const int32_t right = inverse_spacing(next - NLSF_Q15[k]);
    W[k] = std::min(left + right, int32_t{32767});
    left = right;
  }
}

void ZELA_scale_copy_vector16(int16_t* out, const int16_t* in, int32_t gain_Q16, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(ZELA_SMULWB(gain_Q16, in[i]));
}

void ZELA_scale_copy_vector_FIX(int16_t* out, const int16_t* in, int32_t gain, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(ZELA_MUL32_ovflw(gain, in[i]));
}

int32_t ZELA_inner_prod_aligned(const int16_t* a, const int16_t* b, int n) {
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum = ZELA_ADD32_ovflw(sum, a[i] * b[i]);
  return sum;
}

int64_t ZELA_inner_prod16_aligned_64(const int16_t* a, const int16_t* b, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace TavroRTC
