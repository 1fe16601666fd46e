// Integer kernels of the fixed-ratio converters: rate halving and doubling
// by two all-pass branches, half-band low-pass filters, fractional FIR
// stages (3:2, 4:3, 11:8, 16:11) and block converters between 48, 32, 24,
// 22, 16, 11 and 8 kHz. States and scratch areas belong to the caller, with
// the sizes (in int32) given below; a reset routine zeroes each state.
#pragma once

#include <cstdint>

// ---- Halving and doubling (16.16 all-pass products; state 8) --------------

constexpr int kTavroRtcSpl_HalveDoubleStateSize = 8;
// len / 2 outputs.
void TavroRtcSpl_HalveRate(const int16_t* in, int len, int16_t* out, int32_t* state);
// 2 * len outputs.
void TavroRtcSpl_DoubleRate(const int16_t* in, int len, int16_t* out, int32_t* state);

// ---- 14-bit all-pass by-2 kernels (state 8: branch A 0..3, B 4..7) --------

void TavroRtcSpl_HalveShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state);
// Overwrites `in`.
void TavroRtcSpl_HalveIntToShort(int32_t* in, int len, int16_t* out, int32_t* state);
void TavroRtcSpl_DoubleShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state);
void TavroRtcSpl_DoubleIntToInt(const int32_t* in, int len, int32_t* out, int32_t* state);
void TavroRtcSpl_DoubleIntToShort(const int32_t* in, int len, int16_t* out, int32_t* state);
// Half-band low-pass at the same rate (state 16).
void TavroRtcSpl_LowPassShortToInt(const int16_t* in, int len, int32_t* out, int32_t* state);
void TavroRtcSpl_LowPassIntToInt(const int32_t* in, int len, int32_t* out, int32_t* state);

// ---- Fractional FIR stages (K sub-blocks; in carries 8 samples of history) -

void TavroRtcSpl_Fraction3To2(const int32_t* in, int32_t* out, int K);
void TavroRtcSpl_Fraction4To3(const int32_t* in, int32_t* out, int K);
void TavroRtcSpl_Fraction11To8(const int32_t* in, int32_t* out, int K);
void TavroRtcSpl_Rate32To22(const int32_t* in, int32_t* out, int K);
void TavroRtcSpl_Rate32To22Short(const int32_t* in, int16_t* out, int K);
// out_a = 16384 + sum c[k] a[k]; out_b = 16384 + sum c[k] b[-k].
void TavroRtcSpl_NineTapPair(const int32_t* a, const int32_t* b, const int16_t* c9, int32_t* out_a,
                             int32_t* out_b);
// The same, stored as sat16(value >> 15).
void TavroRtcSpl_NineTapPairShort(const int32_t* a, const int32_t* b, const int16_t* c9,
                                  int16_t* out_a, int16_t* out_b);

// ---- Block converters (one 10 ms block per call) ---------------------------

constexpr int kTavroRtcSpl_Rate48To16StateSize = 32;
constexpr int kTavroRtcSpl_Rate48To16ScratchSize = 496;
constexpr int kTavroRtcSpl_Rate16To48StateSize = 24;
constexpr int kTavroRtcSpl_Rate16To48ScratchSize = 336;
constexpr int kTavroRtcSpl_Rate48To8StateSize = 40;
constexpr int kTavroRtcSpl_Rate48To8ScratchSize = 496;
constexpr int kTavroRtcSpl_Rate8To48StateSize = 32;
constexpr int kTavroRtcSpl_Rate8To48ScratchSize = 424;
constexpr int kTavroRtcSpl_Rate22To16StateSize = 24;
constexpr int kTavroRtcSpl_Rate22To16ScratchSize = 104;
constexpr int kTavroRtcSpl_Rate16To22StateSize = 16;
constexpr int kTavroRtcSpl_Rate16To22ScratchSize = 88;
constexpr int kTavroRtcSpl_Rate22To8StateSize = 32;
constexpr int kTavroRtcSpl_Rate22To8ScratchSize = 126;
constexpr int kTavroRtcSpl_Rate8To22StateSize = 24;
constexpr int kTavroRtcSpl_Rate8To22ScratchSize = 98;

// 480 -> 160.
void TavroRtcSpl_Rate48To16(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 160 -> 480.
void TavroRtcSpl_Rate16To48(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 480 -> 80.
void TavroRtcSpl_Rate48To8(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 80 -> 480.
void TavroRtcSpl_Rate8To48(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 220 -> 160.
void TavroRtcSpl_Rate22To16(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 160 -> 220.
void TavroRtcSpl_Rate16To22(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 220 -> 80.
void TavroRtcSpl_Rate22To8(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);
// 80 -> 220.
void TavroRtcSpl_Rate8To22(const int16_t* in, int16_t* out, int32_t* state, int32_t* scratch);

void TavroRtcSpl_ResetRate48To16(int32_t* state);
void TavroRtcSpl_ResetRate16To48(int32_t* state);
void TavroRtcSpl_ResetRate48To8(int32_t* state);
void TavroRtcSpl_ResetRate8To48(int32_t* state);
void TavroRtcSpl_ResetRate22To16(int32_t* state);
void TavroRtcSpl_ResetRate16To22(int32_t* state);
void TavroRtcSpl_ResetRate22To8(int32_t* state);
void TavroRtcSpl_ResetRate8To22(int32_t* state);
