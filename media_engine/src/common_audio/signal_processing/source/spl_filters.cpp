// Q12 filters, decimation, correlations and the Levinson recursion.
#include <cstdlib>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/source/spl_inline.h"
#include "system_wrappers/interface/checks.h"

using namespace tavro_spl;

namespace {
constexpr int64_t kQ12AccMin = -134217728;
constexpr int64_t kQ12AccMax = 134215679;

int64_t ClampQ12Acc(int64_t v) { return v < kQ12AccMin ? kQ12AccMin : (v > kQ12AccMax ? kQ12AccMax : v); }

int32_t Abs32(int32_t v) { return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); }

// Q31 value as hi (upper 16 bits) and low (next 15 bits).
struct HiLow {
  int16_t hi;
  int16_t low;
};
HiLow Split(int32_t v) {
  const int16_t hi = static_cast<int16_t>(v >> 16);
  return {hi, static_cast<int16_t>(Sub(v, Shl(hi, 16)) >> 1)};
}
int32_t Join(HiLow v) { return Add(Shl(v.hi, 16), Shl(v.low, 1)); }
// (a * b) in Q31 from hi/low parts.
int32_t MulHiLow(HiLow a, HiLow b) {
  return Shl(Add(Add(Mul(a.hi, b.hi), (a.hi * b.low) >> 15), (a.low * b.hi) >> 15), 1);
}
// 1 - k^2 in Q31.
int32_t OneMinusSquare(HiLow k) {
  const int32_t k2 = Shl(Add((k.hi * k.low) >> 14, Mul(k.hi, k.hi)), 1);
  return Sub(0x7fffffff, Abs32(k2));
}

constexpr int kMaxLevinsonOrder = 50;
}  // namespace

void TavroRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* coeffs,
                                 int coeffs_length, int length) {
  TAVRO_CHECK_GT(length, 0);
  TAVRO_CHECK_GT(coeffs_length, 1);
  for (int i = 0; i < length; ++i) {
    int64_t sum = 0;
    for (int j = coeffs_length - 1; j > 0; --j) sum += coeffs[j] * out[i - j];
    const int64_t acc = ClampQ12Acc(static_cast<int64_t>(coeffs[0]) * in[i] - sum);
    out[i] = static_cast<int16_t>((acc + 2048) >> 12);
  }
}

void TavroRtcSpl_FirFilterQ12(const int16_t* in, int16_t* out, const int16_t* coeffs,
                              int16_t coeffs_length, int16_t length) {
  for (int i = 0; i < length; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < coeffs_length; ++j) sum += coeffs[j] * in[i - j];
    out[i] = static_cast<int16_t>((ClampQ12Acc(sum) + 2048) >> 12);
  }
}

int TavroRtcSpl_FilterARHiLow(const int16_t* a, int a_length, const int16_t* x, int x_length,
                              int16_t* state, int state_length, int16_t* state_low,
                              int state_low_length, int16_t* out, int16_t* out_low) {
  for (int i = 0; i < x_length; ++i) {
    int32_t o = Shl(x[i], 12);
    int32_t o_low = 0;
    const int near = (i + 1 < a_length) ? i + 1 : a_length;
    for (int j = 1; j < near; ++j) {
      o = Sub(o, a[j] * out[i - j]);
      o_low = Sub(o_low, a[j] * out_low[i - j]);
    }
    for (int j = i + 1; j < a_length; ++j) {
      o = Sub(o, a[j] * state[state_length - 1 - (j - i - 1)]);
      o_low = Sub(o_low, a[j] * state_low[state_length - 1 - (j - i - 1)]);
    }
    o = Add(o, o_low >> 12);
    out[i] = static_cast<int16_t>(Add(o, 2048) >> 12);
    out_low[i] = static_cast<int16_t>(Sub(o, Shl(out[i], 12)));
  }
  if (x_length >= state_length) {
    TavroRtcSpl_CopyTailW16(out, static_cast<int16_t>(x_length), static_cast<int16_t>(a_length - 1),
                            state);
    TavroRtcSpl_CopyTailW16(out_low, static_cast<int16_t>(x_length),
                            static_cast<int16_t>(a_length - 1), state_low);
  } else {
    for (int i = 0; i < state_length - x_length; ++i) {
      state[i] = state[i + x_length];
      state_low[i] = state_low[i + x_length];
    }
    for (int i = 0; i < x_length; ++i) {
      state[state_length - x_length + i] = out[i];
      state_low[state_length - x_length + i] = out_low[i];
    }
  }
  (void)state_low_length;
  return x_length;
}

int TavroRtcSpl_DecimateQ12C(const int16_t* in, int in_length, int16_t* out, int out_length,
                             const int16_t* coeffs, int coeffs_length, int factor, int delay) {
  if (out_length <= 0 || coeffs_length <= 0) return -1;
  const int64_t end = static_cast<int64_t>(delay) + static_cast<int64_t>(factor) * (out_length - 1) + 1;
  if (in_length < end) return -1;
  for (int64_t i = delay; i < end; i += factor) {
    int64_t acc = 2048;
    for (int j = 0; j < coeffs_length; ++j) acc += in[i - j] * coeffs[j];
    *out++ = static_cast<int16_t>(acc > 134217727 ? 32767 : (acc < -134217728 ? -32768 : acc >> 12));
  }
  return 0;
}

void TavroRtcSpl_CrossCorrelateC(int32_t* cc, const int16_t* seq1, const int16_t* seq2,
                                 int16_t dim_seq, int16_t dim_cc, int shift, int16_t step) {
  for (int k = 0; k < dim_cc; ++k) {
    const int16_t* s2 = seq2 + k * step;
    int32_t sum = 0;
    for (int j = 0; j < dim_seq; ++j) sum = Add(sum, (seq1[j] * s2[j]) >> shift);
    cc[k] = sum;
  }
}

int TavroRtcSpl_AutoCorrelate(const int16_t* in, int length, int order, int32_t* result,
                              int* scale) {
  if (order > length || order < 0) return -1;
  const int16_t smax = TavroRtcSpl_PeakAbsW16(in, length);
  int s = 0;
  if (smax > 0) {
    const int nb = Bits(static_cast<uint32_t>(length));
    const int t = Norm32(smax * smax);
    s = t > nb ? 0 : nb - t;
  }
  for (int k = 0; k <= order; ++k) {
    int32_t sum = 0;
    for (int j = 0; j < length - k; ++j) sum = Add(sum, (in[j] * in[j + k]) >> s);
    result[k] = sum;
  }
  *scale = s;
  return order + 1;
}

int16_t TavroRtcSpl_LevinsonRecursion(const int32_t* R, int16_t* A, int16_t* K, int16_t order) {
  if (order <= 0) {
    A[0] = 4096;
    return 1;
  }
  if (order > kMaxLevinsonOrder) return 0;
  HiLow r[kMaxLevinsonOrder + 1];
  HiLow a[kMaxLevinsonOrder + 1];
  HiLow a_new[kMaxLevinsonOrder + 1];
  const int norm = Norm32(R[0]);
  for (int i = 0; i <= order; ++i) r[i] = Split(Shl(R[i], norm));

  // K1 = -R[1] / R[0].
  const int32_t r1 = Join(r[1]);
  int32_t k1 = TavroRtcSpl_DivideW32ByHiLow(Abs32(r1), r[0].hi, r[0].low);
  if (r1 > 0) k1 = Neg(k1);
  HiLow k = Split(k1);
  K[0] = k.hi;
  // |K1| at 1 (R[1] = R[0]) is a pole on the unit circle: not stable,
  // whatever the later coefficients give.
  if (std::abs(static_cast<int>(k.hi)) > 32750) return 0;
  a[1] = Split(k1 >> 4);  // Q27

  // Alpha = R[0] (1 - K1^2), normalised.
  int32_t alpha = MulHiLow(r[0], Split(OneMinusSquare(k)));
  int alpha_exp = Norm32(alpha);
  HiLow alpha_hl = Split(Shl(alpha, alpha_exp));

  for (int i = 2; i <= order; ++i) {
    int32_t sum = 0;
    for (int j = 1; j < i; ++j) {
      sum = Add(sum, Shl(Mul(r[j].hi, a[i - j].hi), 1));
      sum = Add(sum, Shl(Add((r[j].hi * a[i - j].low) >> 15, (r[j].low * a[i - j].hi) >> 15), 1));
    }
    sum = Add(Shl(sum, 4), Join(r[i]));
    int32_t ki = TavroRtcSpl_DivideW32ByHiLow(Abs32(sum), alpha_hl.hi, alpha_hl.low);
    if (sum > 0) ki = Neg(ki);
    if (ki != 0 && Norm32(ki) < alpha_exp) {
      K[i - 1] = ki > 0 ? 32767 : -32768;
      return 0;
    }
    ki = Shl(ki, alpha_exp);
    k = Split(ki);
    K[i - 1] = k.hi;
    if (std::abs(static_cast<int>(k.hi)) > 32750) return 0;
    for (int j = 1; j < i; ++j) {
      a_new[j] = Split(Add(Join(a[j]), MulHiLow(k, a[i - j])));
    }
    a_new[i] = Split(ki >> 4);
    alpha = MulHiLow(alpha_hl, Split(OneMinusSquare(k)));
    const int shift = Norm32(alpha);
    alpha_hl = Split(Shl(alpha, shift));
    alpha_exp += shift;
    for (int j = 1; j <= i; ++j) a[j] = a_new[j];
  }
  A[0] = 4096;
  for (int i = 1; i <= order; ++i) {
    A[i] = static_cast<int16_t>(Add(Shl(Join(a[i]), 1), 32768) >> 16);
  }
  return 1;
}
