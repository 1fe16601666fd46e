// Scalar helpers and element-wise vector routines.
#include <cstdlib>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/source/spl_inline.h"
#include "common_audio/signal_processing/source/spl_tables.h"

using namespace tavro_spl;

// ---- Random numbers ---------------------------------------------------------

int32_t TavroRtcSpl_NextSeed(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7fffffffu;
  return static_cast<int32_t>(*seed);
}

int16_t TavroRtcSpl_UniformRandom(uint32_t* seed) {
  return static_cast<int16_t>(TavroRtcSpl_NextSeed(seed) >> 16);
}

int16_t TavroRtcSpl_GaussianRandom(uint32_t* seed) {
  return kGaussianTable[TavroRtcSpl_NextSeed(seed) >> 23];
}

int16_t TavroRtcSpl_FillRandomW16(int16_t* vector, int16_t length, uint32_t* seed) {
  if (length <= 0) return length;
  uint32_t s = *seed;
  for (int i = 0; i < length; ++i) {
    s = (s * 69069u + 1u) & 0x7fffffffu;
    vector[i] = static_cast<int16_t>(s >> 16);
  }
  *seed = s;
  return length;
}

// ---- Extremes ---------------------------------------------------------------

int16_t TavroRtcSpl_PeakAbsW16C(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int peak = 0;
  for (int i = 0; i < length; ++i) {
    const int a = std::abs(static_cast<int>(vector[i]));
    if (a > peak) peak = a;
  }
  return static_cast<int16_t>(peak > 32767 ? 32767 : peak);
}

int32_t TavroRtcSpl_PeakAbsW32C(const int32_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  uint32_t peak = 0;
  for (int i = 0; i < length; ++i) {
    const int64_t v = vector[i];
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
    if (a > peak) peak = a;
  }
  return static_cast<int32_t>(peak > 0x7fffffffu ? 0x7fffffffu : peak);
}

int16_t TavroRtcSpl_LargestW16C(const int16_t* vector, int length) {
  int16_t best = -32768;
  if (vector == nullptr || length <= 0) return best;
  for (int i = 0; i < length; ++i) {
    if (vector[i] > best) best = vector[i];
  }
  return best;
}

int32_t TavroRtcSpl_LargestW32C(const int32_t* vector, int length) {
  int32_t best = INT32_MIN;
  if (vector == nullptr || length <= 0) return best;
  for (int i = 0; i < length; ++i) {
    if (vector[i] > best) best = vector[i];
  }
  return best;
}

int16_t TavroRtcSpl_SmallestW16C(const int16_t* vector, int length) {
  int16_t best = 32767;
  if (vector == nullptr || length <= 0) return best;
  for (int i = 0; i < length; ++i) {
    if (vector[i] < best) best = vector[i];
  }
  return best;
}

int32_t TavroRtcSpl_SmallestW32C(const int32_t* vector, int length) {
  int32_t best = INT32_MAX;
  if (vector == nullptr || length <= 0) return best;
  for (int i = 0; i < length; ++i) {
    if (vector[i] < best) best = vector[i];
  }
  return best;
}

int TavroRtcSpl_IndexOfPeakAbsW16(const int16_t* vector, int length) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  int peak = 0;
  for (int i = 0; i < length; ++i) {
    const int a = std::abs(static_cast<int>(vector[i]));
    if (a > peak) {
      peak = a;
      index = i;
    }
  }
  return index;
}

namespace {
template <typename T, typename Better>
int IndexOf(const T* vector, int length, Better better) {
  if (vector == nullptr || length <= 0) return -1;
  int index = 0;
  for (int i = 1; i < length; ++i) {
    if (better(vector[i], vector[index])) index = i;
  }
  return index;
}
}  // namespace

int TavroRtcSpl_IndexOfMaxW16(const int16_t* vector, int length) {
  return IndexOf(vector, length, [](int16_t a, int16_t b) { return a > b; });
}
int TavroRtcSpl_IndexOfMaxW32(const int32_t* vector, int length) {
  return IndexOf(vector, length, [](int32_t a, int32_t b) { return a > b; });
}
int TavroRtcSpl_IndexOfMinW16(const int16_t* vector, int length) {
  return IndexOf(vector, length, [](int16_t a, int16_t b) { return a < b; });
}
int TavroRtcSpl_IndexOfMinW32(const int32_t* vector, int length) {
  return IndexOf(vector, length, [](int32_t a, int32_t b) { return a < b; });
}

// ---- Shifts and gains -------------------------------------------------------

void TavroRtcSpl_ShiftVectorW16(int16_t* out, int16_t length, const int16_t* in, int16_t shift) {
  for (int i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(shift > 0 ? in[i] >> shift : Shl(in[i], -shift));
  }
}

void TavroRtcSpl_ShiftVectorW32(int32_t* out, int16_t length, const int32_t* in, int16_t shift) {
  for (int i = 0; i < length; ++i) out[i] = shift > 0 ? in[i] >> shift : Shl(in[i], -shift);
}

void TavroRtcSpl_ShiftVectorW32ToW16(int16_t* out, int length, const int32_t* in, int shift) {
  for (int i = 0; i < length; ++i) {
    out[i] = Sat16(shift < 0 ? Shl(in[i], -shift) : in[i] >> shift);
  }
}

void TavroRtcSpl_GainVector(const int16_t* in, int16_t* out, int16_t gain, int16_t length,
                            int shift) {
  for (int i = 0; i < length; ++i) out[i] = static_cast<int16_t>((gain * in[i]) >> shift);
}

void TavroRtcSpl_GainVectorSaturated(const int16_t* in, int16_t* out, int16_t gain,
                                     int16_t length, int shift) {
  for (int i = 0; i < length; ++i) out[i] = Sat16((gain * in[i]) >> shift);
}

void TavroRtcSpl_GainAndAddVectors(const int16_t* in1, int16_t gain1, int shift1,
                                   const int16_t* in2, int16_t gain2, int shift2, int16_t* out,
                                   int length) {
  for (int i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(((gain2 * in2[i]) >> shift2) + ((gain1 * in1[i]) >> shift1));
  }
}

int TavroRtcSpl_GainAndAddVectorsRoundedC(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                          int16_t gain2, int shift, int16_t* out, int length) {
  if (in1 == nullptr || in2 == nullptr || out == nullptr || length <= 0 || shift < 0) return -1;
  const int32_t round = Shl(1, shift) >> 1;
  for (int i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(Add(Add(gain1 * in1[i], gain2 * in2[i]), round) >> shift);
  }
  return 0;
}

void TavroRtcSpl_ScaleVectorWithRound(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                      int shift, int length) {
  for (int i = 0; i < length; ++i) out[i] = static_cast<int16_t>(Add(add, gain * in[i]) >> shift);
}

void TavroRtcSpl_AccumulateAffine(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                  int shift, int length) {
  for (int i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>(out[i] + (Add(add, gain * in[i]) >> shift));
  }
}

void TavroRtcSpl_MultiplyElementwise(int16_t* out, const int16_t* a, const int16_t* b,
                                     int16_t length, int shift) {
  for (int i = 0; i < length; ++i) out[i] = static_cast<int16_t>((a[i] * b[i]) >> shift);
}

void TavroRtcSpl_MultiplyReversed(int16_t* out, const int16_t* in, const int16_t* window_end,
                                  int16_t length, int shift) {
  for (int i = 0; i < length; ++i) {
    out[i] = static_cast<int16_t>((in[i] * *(window_end - i)) >> shift);
  }
}

void TavroRtcSpl_AddAndShift(int16_t* out, const int16_t* a, const int16_t* b, int16_t length,
                             int shift) {
  for (int i = 0; i < length; ++i) out[i] = static_cast<int16_t>((a[i] + b[i]) >> shift);
}

// ---- Fill and copy ----------------------------------------------------------

void TavroRtcSpl_FillW16(int16_t* vector, int16_t value, int length) {
  for (int i = 0; i < length; ++i) vector[i] = value;
}

void TavroRtcSpl_FillW32(int32_t* vector, int32_t value, int length) {
  for (int i = 0; i < length; ++i) vector[i] = value;
}

int TavroRtcSpl_ZeroW16(int16_t* vector, int length) {
  TavroRtcSpl_FillW16(vector, 0, length);
  return length;
}

int TavroRtcSpl_ZeroW32(int32_t* vector, int length) {
  TavroRtcSpl_FillW32(vector, 0, length);
  return length;
}

int16_t TavroRtcSpl_OnesW16(int16_t* vector, int16_t length) {
  TavroRtcSpl_FillW16(vector, 1, length);
  return length;
}

int16_t TavroRtcSpl_OnesW32(int32_t* vector, int16_t length) {
  TavroRtcSpl_FillW32(vector, 1, length);
  return length;
}

void TavroRtcSpl_CopyReversed(int16_t* dst_end, const int16_t* src, int length) {
  for (int i = 0; i < length; ++i) *(dst_end - i) = src[i];
}

int16_t TavroRtcSpl_CopyTailW16(const int16_t* in, int16_t in_length, int16_t n, int16_t* out) {
  const int16_t* from = in + in_length - n;
  for (int i = 0; i < n; ++i) out[i] = from[i];
  return n;
}

// ---- Divisions --------------------------------------------------------------

uint32_t TavroRtcSpl_DivideU32ByU16(uint32_t num, uint16_t den) {
  return den == 0 ? 0xffffffffu : num / den;
}

int32_t TavroRtcSpl_DivideW32ByW16(int32_t num, int16_t den) {
  if (den == 0) return 0x7fffffff;
  return static_cast<int32_t>(static_cast<int64_t>(num) / den);
}

int16_t TavroRtcSpl_DivideW32ByW16ToW16(int32_t num, int16_t den) {
  if (den == 0) return 32767;
  return static_cast<int16_t>(static_cast<int64_t>(num) / den);
}

int32_t TavroRtcSpl_DivideToQ31(int32_t num, int32_t den) {
  if (num == 0 || den == 0) return 0;
  const bool negative = (num < 0) != (den < 0);
  uint32_t n = static_cast<uint32_t>(num < 0 ? -static_cast<int64_t>(num) : num);
  const uint32_t d = static_cast<uint32_t>(den < 0 ? -static_cast<int64_t>(den) : den);
  uint32_t q = 0;
  for (int step = 0; step < 31; ++step) {
    n <<= 1;
    q <<= 1;
    if (n >= d) {
      n -= d;
      q += 1;
    }
  }
  const int32_t result = static_cast<int32_t>(q & 0x7fffffffu);
  return negative ? -result : result;
}

int32_t TavroRtcSpl_DivideW32ByHiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  const int16_t approx = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(0x1fffffff, den_hi));
  int32_t t = Shl(Mul(den_hi, approx), 1);
  t = Add(t, Shl((den_low * approx) >> 15, 1));
  t = Sub(0x7fffffff, t);
  int16_t t_hi = static_cast<int16_t>(t >> 16);
  int16_t t_low = static_cast<int16_t>(Sub(t, Shl(t_hi, 16)) >> 1);
  t = Shl(Add(Mul(t_hi, approx), (t_low * approx) >> 15), 1);
  t_hi = static_cast<int16_t>(t >> 16);
  t_low = static_cast<int16_t>(Sub(t, Shl(t_hi, 16)) >> 1);
  const int16_t n_hi = static_cast<int16_t>(num >> 16);
  const int16_t n_low = static_cast<int16_t>((num & 0xffff) >> 1);
  t = Add(Add(Mul(n_hi, t_hi), (n_hi * t_low) >> 15), (n_low * t_hi) >> 15);
  return Shl(t, 3);
}

// ---- Square roots, dot product, energy --------------------------------------

int32_t TavroRtcSpl_IntegerSquareRoot(int32_t value) {
  int32_t root = 0;
  for (int n = 15; n >= 0; --n) {
    const int32_t attempt = root + (1 << n);
    const int64_t scaled = static_cast<int64_t>(attempt) << n;
    if (value >= scaled) {
      value = static_cast<int32_t>(value - scaled);
      root |= 2 << n;
    }
  }
  return root >> 1;
}

int32_t TavroRtcSpl_SquareRootPoly(int32_t in) {
  int32_t b = Sub(in / 2, 0x40000000);
  const int16_t x = static_cast<int16_t>(b >> 16);
  b = Add(b, 0x40000000);
  b = Add(b, 0x40000000);
  const int32_t x2 = Mul(Mul(x, x), 2);
  int32_t a = Neg(x2);
  b = Add(b, a >> 1);
  a >>= 16;
  a = Mul(Mul(a, a), 2);
  int16_t t = static_cast<int16_t>(a >> 16);
  b = Add(b, Mul(Mul(-20480, t), 2));
  a = Mul(Mul(x, t), 2);
  t = static_cast<int16_t>(a >> 16);
  b = Add(b, Mul(Mul(28672, t), 2));
  t = static_cast<int16_t>(x2 >> 16);
  a = Mul(Mul(x, t), 2);
  b = Add(b, a >> 1);
  return Add(b, 32768);
}

int32_t TavroRtcSpl_SquareRoot(int32_t value) {
  int32_t a = value;
  if (a == 0) return 0;
  if (a < 0) a = (a == INT32_MIN) ? 0x7fffffff : -a;
  const int sh = Norm32(a);
  a = Shl(a, sh);
  if (a > 0x7fff7fff) {
    a = 0x7fff0000;
  } else {
    a = static_cast<int32_t>(static_cast<uint32_t>(Add(a, 32768)) & 0xffff0000u);
  }
  const int nshift = sh >> 1;
  a = TavroRtcSpl_SquareRootPoly(a < 0 ? Neg(a) : a);
  const int16_t t = static_cast<int16_t>(a >> 16);
  if ((sh & 1) == 0) {
    a = static_cast<int32_t>((static_cast<uint32_t>(Add(Mul(Mul(t, 23170), 2), 32768)) &
                              0x7fff0000u) >> 15);
  } else {
    a = t;
  }
  return (a & 0xffff) >> nshift;
}

int32_t TavroRtcSpl_ScaledDotProduct(const int16_t* a, const int16_t* b, int length, int shift) {
  int32_t sum = 0;
  int i = 0;
  for (; i + 3 < length; i += 4) {
    sum = Add(sum, (a[i] * b[i]) >> shift);
    sum = Add(sum, (a[i + 1] * b[i + 1]) >> shift);
    sum = Add(sum, (a[i + 2] * b[i + 2]) >> shift);
    sum = Add(sum, (a[i + 3] * b[i + 3]) >> shift);
  }
  for (; i < length; ++i) sum = Add(sum, (a[i] * b[i]) >> shift);
  return sum;
}

int16_t TavroRtcSpl_EnergyScaleShift(const int16_t* v, int length, int times) {
  int smax = -1;
  for (int i = 0; i < length; ++i) {
    const int a = std::abs(static_cast<int>(v[i]));
    if (a > smax) smax = a;
  }
  if (smax <= 0) return 0;
  const int t = Norm32(smax * smax);
  const int nb = Bits(static_cast<uint32_t>(times));
  return static_cast<int16_t>(t <= nb ? nb - t : 0);
}

int32_t TavroRtcSpl_ScaledEnergy(const int16_t* v, int length, int* scale) {
  const int s = TavroRtcSpl_EnergyScaleShift(v, length, length);
  int32_t energy = 0;
  for (int i = 0; i < length; ++i) energy = Add(energy, (v[i] * v[i]) >> s);
  *scale = s;
  return energy;
}

void TavroRtcSpl_HannWindow(int16_t* out, int16_t size) {
  const int32_t factor = TavroRtcSpl_DivideW32ByW16(0x40000000, size);
  int32_t index = size <= 512 ? -0x200000 : -0x100000;
  for (int i = 0; i < size; ++i) {
    index = Add(index, factor);
    out[i] = kHannHalfWindow[(index >> 22) & 0xff];
  }
}
