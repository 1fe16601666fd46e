#include "common_audio/resampler/include/resample_kernels.h"

#include <cstring>

namespace {

// Two's-complement wrapping arithmetic, as the fixed-point filters expect.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t Shl(int32_t v, int s) { return static_cast<int32_t>(static_cast<uint32_t>(v) << s); }
int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// ---- Set H: three sections y = x1 + floor((x - y1) c / 65536) -------------

const uint16_t kSetHBranch1[3] = {12199, 37471, 60255};
const uint16_t kSetHBranch2[3] = {3284, 24441, 49528};

int32_t Q16Section(uint16_t c, int32_t x, int32_t x1, int32_t y1) {
  const int64_t product = (static_cast<int64_t>(x) - y1) * c;
  return static_cast<int32_t>(x1 + (product >> 16));
}

// s: [x of section 1, its y = x of section 2, y of section 2, y of section 3].
int32_t SetHBranch(const uint16_t* c, int32_t x, int32_t* s) {
  const int32_t y1 = Q16Section(c[0], x, s[0], s[1]);
  s[0] = x;
  const int32_t y2 = Q16Section(c[1], y1, s[1], s[2]);
  s[1] = y1;
  const int32_t y3 = Q16Section(c[2], y2, s[2], s[3]);
  s[2] = y2;
  s[3] = y3;
  return y3;
}

// ---- Set K: 14-bit steps ----------------------------------------------------

const int32_t kSetKBranchA[3] = {3050, 9368, 15063};
const int32_t kSetKBranchB[3] = {821, 6110, 12382};

int32_t SetKBranch(const int32_t* c, int32_t x, int32_t* s) {
  int32_t d = Add(Sub(x, s[1]), 8192) >> 14;
  const int32_t t1 = Add(s[0], Mul(d, c[0]));
  s[0] = x;
  d = Sub(t1, s[2]) >> 14;
  if (d < 0) d += 1;
  const int32_t t0 = Add(s[1], Mul(d, c[1]));
  s[1] = t1;
  d = Sub(t0, s[3]) >> 14;
  if (d < 0) d += 1;
  s[3] = Add(s[2], Mul(d, c[2]));
  s[2] = t0;
  return s[3];
}

int32_t Q15(int16_t x) { return Add(Shl(x, 15), 16384); }

// ---- Fraction coefficients --------------------------------------------------

const int16_t k3To2[2][8] = {{778, -2050, 1087, 23285, 12903, -3783, 441, 222},
                             {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};
const int16_t k4To3[3][8] = {{767, -2362, 2434, 24406, 10620, -3838, 721, 90},
                             {386, -381, -2646, 19062, 19062, -2646, -381, 386},
                             {90, 721, -3838, 10620, 24406, 2434, -2362, 767}};
const int16_t k11To8Center[9] = {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126};
const int16_t k11To8[3][9] = {{117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
                              {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
                              {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53}};
const int16_t k16To11[5][9] = {{127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
                               {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
                               {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
                               {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
                               {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

int32_t Fir8(const int32_t* in, const int16_t* c) {
  int32_t acc = 16384;
  for (int k = 0; k < 8; ++k) acc = Add(acc, Mul(c[k], in[k]));
  return acc;
}

// The fraction stages keep 8 inputs of history in front of the new ones.
void WithHistory(int32_t* history_slot, int32_t* memory, const int32_t* new_end) {
  std::memcpy(history_slot, memory, 8 * sizeof(int32_t));
  std::memcpy(memory, new_end - 8, 8 * sizeof(int32_t));
}

}  // namespace

void TavroRtcSpl_HalveRate(const int16_t* in, int len, int16_t* out, int32_t* state) {
  for (int i = 0; i < len / 2; ++i) {
    const int32_t a = SetHBranch(kSetHBranch1, Shl(in[2 * i], 10), state);
    const int32_t b = SetHBranch(kSetHBranch2, Shl(in[2 * i + 1], 10), state + 4);
    out[i] = Sat16(Add(Add(a, b), 1024) >> 11);
  }
}

void TavroRtcSpl_DoubleRate(const int16_t* in, int len, int16_t* out, int32_t* state) {
  for (int i = 0; i < len; ++i) {
    const int32_t x = Shl(in[i], 10);
    out[2 * i] = Sat16(Add(SetHBranch(kSetHBranch2, x, state + 4), 512) >> 10);
    out[2 * i + 1] = Sat16(Add(SetHBranch(kSetHBranch1, x, state), 512) >> 10);
  }
}

void TavroRtcSpl_HalveShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state) {
  const int half = len / 2;
  for (int i = 0; i < half; ++i) out[i] = SetKBranch(kSetKBranchA, Q15(in[2 * i]), state) >> 1;
  for (int i = 0; i < half; ++i) {
    out[i] = Add(out[i], SetKBranch(kSetKBranchB, Q15(in[2 * i + 1]), state + 4) >> 1);
  }
}

void TavroRtcSpl_HalveIntToShort(int32_t* in, int len, int16_t* out, int32_t* state) {
  const int half = len / 2;
  for (int i = 0; i < half; ++i) in[2 * i] = SetKBranch(kSetKBranchA, in[2 * i], state) >> 1;
  for (int i = 0; i < half; ++i) {
    in[2 * i + 1] = SetKBranch(kSetKBranchB, in[2 * i + 1], state + 4) >> 1;
  }
  for (int i = 0; i < half; ++i) out[i] = Sat16(Add(in[2 * i], in[2 * i + 1]) >> 15);
}

void TavroRtcSpl_DoubleShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state) {
  for (int i = 0; i < len; ++i) out[2 * i] = SetKBranch(kSetKBranchB, Q15(in[i]), state + 4) >> 15;
  for (int i = 0; i < len; ++i) out[2 * i + 1] = SetKBranch(kSetKBranchA, Q15(in[i]), state) >> 15;
}

void TavroRtcSpl_DoubleIntToInt(const int32_t* in, int len, int32_t* out, int32_t* state) {
  for (int i = 0; i < len; ++i) out[2 * i] = SetKBranch(kSetKBranchB, in[i], state + 4);
  for (int i = 0; i < len; ++i) out[2 * i + 1] = SetKBranch(kSetKBranchA, in[i], state);
}

void TavroRtcSpl_DoubleIntToShort(const int32_t* in, int len, int16_t* out, int32_t* state) {
  for (int i = 0; i < len; ++i) {
    out[2 * i] = Sat16(SetKBranch(kSetKBranchB, in[i], state + 4) >> 15);
  }
  for (int i = 0; i < len; ++i) {
    out[2 * i + 1] = Sat16(SetKBranch(kSetKBranchA, in[i], state) >> 15);
  }
}

namespace {
template <typename Input>
void LowPass(const Input* in, int len, int32_t* out, int32_t* state, int32_t (*convert)(Input)) {
  const int half = len / 2;
  // Odd inputs delayed by one pair: the first comes from the last call.
  int32_t delayed = state[12];
  for (int i = 0; i < half; ++i) {
    out[2 * i] = SetKBranch(kSetKBranchA, delayed, state) >> 1;
    delayed = convert(in[2 * i + 1]);
  }
  for (int i = 0; i < half; ++i) {
    const int32_t y = SetKBranch(kSetKBranchB, convert(in[2 * i]), state + 4);
    out[2 * i] = Add(out[2 * i], y >> 1) >> 15;
  }
  for (int i = 0; i < half; ++i) {
    out[2 * i + 1] = SetKBranch(kSetKBranchA, convert(in[2 * i]), state + 8) >> 1;
  }
  for (int i = 0; i < half; ++i) {
    const int32_t y = SetKBranch(kSetKBranchB, convert(in[2 * i + 1]), state + 12);
    out[2 * i + 1] = Add(out[2 * i + 1], y >> 1) >> 15;
  }
}
int32_t ShortToQ15(int16_t x) { return Q15(x); }
int32_t IntAsIs(int32_t x) { return x; }
}  // namespace

void TavroRtcSpl_LowPassShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state) {
  LowPass<int16_t>(in, len, out, state, ShortToQ15);
}

void TavroRtcSpl_LowPassIntToInt(const int32_t* in, int len, int32_t* out, int32_t* state) {
  LowPass<int32_t>(in, len, out, state, IntAsIs);
}

void TavroRtcSpl_Fraction3To2(const int32_t* in, int32_t* out, int K) {
  for (int m = 0; m < K; ++m, in += 3, out += 2) {
    out[0] = Fir8(in, k3To2[0]);
    out[1] = Fir8(in + 1, k3To2[1]);
  }
}

void TavroRtcSpl_Fraction4To3(const int32_t* in, int32_t* out, int K) {
  for (int m = 0; m < K; ++m, in += 4, out += 3) {
    out[0] = Fir8(in, k4To3[0]);
    out[1] = Fir8(in + 1, k4To3[1]);
    out[2] = Fir8(in + 2, k4To3[2]);
  }
}

void TavroRtcSpl_NineTapPair(const int32_t* a, const int32_t* b, const int16_t* c9, int32_t* out_a,
                             int32_t* out_b) {
  int32_t sa = 16384;
  int32_t sb = 16384;
  for (int k = 0; k < 9; ++k) {
    sa = Add(sa, Mul(c9[k], a[k]));
    sb = Add(sb, Mul(c9[k], *(b - k)));
  }
  *out_a = sa;
  *out_b = sb;
}

void TavroRtcSpl_NineTapPairShort(const int32_t* a, const int32_t* b, const int16_t* c9,
                                  int16_t* out_a, int16_t* out_b) {
  int32_t sa = 0;
  int32_t sb = 0;
  TavroRtcSpl_NineTapPair(a, b, c9, &sa, &sb);
  *out_a = Sat16(sa >> 15);
  *out_b = Sat16(sb >> 15);
}

void TavroRtcSpl_Fraction11To8(const int32_t* in, int32_t* out, int K) {
  for (int m = 0; m < K; ++m, in += 11, out += 8) {
    out[0] = Add(Shl(in[3], 15), 16384);
    int32_t acc = 16384;
    for (int k = 0; k < 9; ++k) acc = Add(acc, Mul(k11To8Center[k], in[5 + k]));
    out[4] = acc;
    // Mirror partners sit where the output phases put them; they stay
    // inside the 11 new samples and 8 of history.
    TavroRtcSpl_NineTapPair(&in[0], &in[17], k11To8[0], &out[1], &out[7]);
    TavroRtcSpl_NineTapPair(&in[2], &in[15], k11To8[1], &out[2], &out[6]);
    TavroRtcSpl_NineTapPair(&in[3], &in[14], k11To8[2], &out[3], &out[5]);
  }
}

void TavroRtcSpl_Rate32To22(const int32_t* in, int32_t* out, int K) {
  for (int m = 0; m < K; ++m, in += 16, out += 11) {
    out[0] = Add(Shl(in[3], 15), 16384);
    TavroRtcSpl_NineTapPair(&in[0], &in[22], k16To11[0], &out[1], &out[10]);
    TavroRtcSpl_NineTapPair(&in[2], &in[20], k16To11[1], &out[2], &out[9]);
    TavroRtcSpl_NineTapPair(&in[3], &in[19], k16To11[2], &out[3], &out[8]);
    TavroRtcSpl_NineTapPair(&in[5], &in[17], k16To11[3], &out[4], &out[7]);
    TavroRtcSpl_NineTapPair(&in[6], &in[16], k16To11[4], &out[5], &out[6]);
  }
}

void TavroRtcSpl_Rate32To22Short(const int32_t* in, int16_t* out, int K) {
  for (int m = 0; m < K; ++m, in += 16, out += 11) {
    out[0] = Sat16(in[3]);
    TavroRtcSpl_NineTapPairShort(&in[0], &in[22], k16To11[0], &out[1], &out[10]);
    TavroRtcSpl_NineTapPairShort(&in[2], &in[20], k16To11[1], &out[2], &out[9]);
    TavroRtcSpl_NineTapPairShort(&in[3], &in[19], k16To11[2], &out[3], &out[8]);
    TavroRtcSpl_NineTapPairShort(&in[5], &in[17], k16To11[3], &out[4], &out[7]);
    TavroRtcSpl_NineTapPairShort(&in[6], &in[16], k16To11[4], &out[5], &out[6]);
  }
}

// ---- Block converters --------------------------------------------------------
// State layouts follow the pipelines: each stage's memory in order.

void TavroRtcSpl_Rate48To16(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  TavroRtcSpl_LowPassShortToInt(in, 480, scratch + 16, state);
  WithHistory(scratch + 8, state + 16, scratch + 16 + 480);
  TavroRtcSpl_Fraction3To2(scratch + 8, scratch, 160);
  TavroRtcSpl_HalveIntToShort(scratch, 320, out, state + 24);
}

void TavroRtcSpl_Rate16To48(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  TavroRtcSpl_DoubleShortToInt(in, 160, scratch + 16, state);
  WithHistory(scratch + 8, state + 8, scratch + 16 + 320);
  TavroRtcSpl_Fraction4To3(scratch + 8, scratch, 80);
  TavroRtcSpl_DoubleIntToShort(scratch, 240, out, state + 16);
}

void TavroRtcSpl_Rate48To8(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  TavroRtcSpl_HalveShortToInt(in, 480, scratch + 256, state);
  TavroRtcSpl_LowPassIntToInt(scratch + 256, 240, scratch + 16, state + 8);
  WithHistory(scratch + 8, state + 24, scratch + 16 + 240);
  TavroRtcSpl_Fraction3To2(scratch + 8, scratch, 80);
  TavroRtcSpl_HalveIntToShort(scratch, 160, out, state + 32);
}

void TavroRtcSpl_Rate8To48(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  TavroRtcSpl_DoubleShortToInt(in, 80, scratch + 264, state);
  WithHistory(scratch + 256, state + 8, scratch + 264 + 160);
  TavroRtcSpl_Fraction4To3(scratch + 256, scratch + 240, 40);
  TavroRtcSpl_DoubleIntToInt(scratch + 240, 120, scratch, state + 16);
  TavroRtcSpl_DoubleIntToShort(scratch, 240, out, state + 24);
}

void TavroRtcSpl_Rate22To16(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  for (int k = 0; k < 5; ++k, in += 44, out += 32) {
    TavroRtcSpl_DoubleShortToInt(in, 44, scratch + 16, state);
    WithHistory(scratch + 8, state + 8, scratch + 16 + 88);
    TavroRtcSpl_Fraction11To8(scratch + 8, scratch, 8);
    TavroRtcSpl_HalveIntToShort(scratch, 64, out, state + 16);
  }
}

void TavroRtcSpl_Rate16To22(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  for (int k = 0; k < 4; ++k, in += 40, out += 55) {
    TavroRtcSpl_DoubleShortToInt(in, 40, scratch + 8, state);
    WithHistory(scratch, state + 8, scratch + 8 + 80);
    TavroRtcSpl_Rate32To22Short(scratch, out, 5);
  }
}

void TavroRtcSpl_Rate22To8(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  for (int k = 0; k < 2; ++k, in += 110, out += 40) {
    TavroRtcSpl_LowPassShortToInt(in, 110, scratch + 16, state);
    WithHistory(scratch + 8, state + 16, scratch + 16 + 110);
    TavroRtcSpl_Fraction11To8(scratch + 8, scratch, 10);
    TavroRtcSpl_HalveIntToShort(scratch, 80, out, state + 24);
  }
}

void TavroRtcSpl_Rate8To22(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch) {
  for (int k = 0; k < 2; ++k, in += 40, out += 110) {
    TavroRtcSpl_DoubleShortToInt(in, 40, scratch + 18, state);
    WithHistory(scratch + 10, state + 8, scratch + 18 + 80);
    TavroRtcSpl_Rate32To22(scratch + 10, scratch, 5);
    TavroRtcSpl_DoubleIntToShort(scratch, 55, out, state + 16);
  }
}

void TavroRtcSpl_ResetRate48To16(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate48To16StateSize);
}
void TavroRtcSpl_ResetRate16To48(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate16To48StateSize);
}
void TavroRtcSpl_ResetRate48To8(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate48To8StateSize);
}
void TavroRtcSpl_ResetRate8To48(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate8To48StateSize);
}
void TavroRtcSpl_ResetRate22To16(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate22To16StateSize);
}
void TavroRtcSpl_ResetRate16To22(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate16To22StateSize);
}
void TavroRtcSpl_ResetRate22To8(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate22To8StateSize);
}
void TavroRtcSpl_ResetRate8To22(int32_t* state) {
  std::memset(state, 0, sizeof(int32_t) * kTavroRtcSpl_Rate8To22StateSize);
}
