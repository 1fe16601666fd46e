// Fixed-point signal-processing routines on 16- and 32-bit sample vectors.
//
// Conventions: samples are int16 (Q0 unless stated), accumulators int32;
// Qn = n fractional bits (Q12 4096 = 1.0, Q14 16384 = 1.0, Q15 gains and
// reflection coefficients, Q31 fractions). sat16 clamps to [-32768, 32767].
// Where a length is int16 only its low 16 bits count and a length <= 0
// processes nothing. Routines keep no state: seeds and filter states belong
// to the caller. Arithmetic wraps in 32 bits where noted, as fixed-point
// code expects.
//
// The routines marked "table slot" are reached through process-wide
// function pointers filled by TavroRtcSpl_InitFunctionTable(); every
// component that creates an instance using them calls it first.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Function table -------------------------------------------------------

// Fills the table once per process; safe from any thread, any number of times.
void TavroRtcSpl_InitFunctionTable();

struct TavroRtcSpl_RealTransform;

typedef int16_t (*TavroRtcSpl_PeakAbsW16Fn)(const int16_t* vector, int length);
typedef int32_t (*TavroRtcSpl_PeakAbsW32Fn)(const int32_t* vector, int length);
typedef int16_t (*TavroRtcSpl_LargestW16Fn)(const int16_t* vector, int length);
typedef int32_t (*TavroRtcSpl_LargestW32Fn)(const int32_t* vector, int length);
typedef int16_t (*TavroRtcSpl_SmallestW16Fn)(const int16_t* vector, int length);
typedef int32_t (*TavroRtcSpl_SmallestW32Fn)(const int32_t* vector, int length);
typedef void (*TavroRtcSpl_CrossCorrelateFn)(int32_t* cc, const int16_t* seq1, const int16_t* seq2,
                                             int16_t dim_seq, int16_t dim_cc, int shift,
                                             int16_t step);
typedef int (*TavroRtcSpl_DecimateQ12Fn)(const int16_t* in, int in_length, int16_t* out,
                                         int out_length, const int16_t* coeffs, int coeffs_length,
                                         int factor, int delay);
typedef int (*TavroRtcSpl_GainAndAddVectorsRoundedFn)(const int16_t* in1, int16_t gain1,
                                                      const int16_t* in2, int16_t gain2, int shift,
                                                      int16_t* out, int length);
typedef TavroRtcSpl_RealTransform* (*TavroRtcSpl_CreateRealTransformFn)(int order);
typedef void (*TavroRtcSpl_FreeRealTransformFn)(TavroRtcSpl_RealTransform* self);
typedef int (*TavroRtcSpl_RealTransformForwardFn)(TavroRtcSpl_RealTransform* self,
                                                  const int16_t* real_in, int16_t* complex_out);
typedef int (*TavroRtcSpl_RealTransformInverseFn)(TavroRtcSpl_RealTransform* self,
                                                  const int16_t* complex_in, int16_t* real_out);

// Table slots, in their order of filling. Largest |x|; 32768 reads 32767;
// -1 for a null vector or length <= 0.
extern TavroRtcSpl_PeakAbsW16Fn TavroRtcSpl_PeakAbsW16;
// Largest |x| as unsigned, capped at 0x7fffffff; -1 for bad input.
extern TavroRtcSpl_PeakAbsW32Fn TavroRtcSpl_PeakAbsW32;
// Largest value; -32768 for bad input.
extern TavroRtcSpl_LargestW16Fn TavroRtcSpl_LargestW16;
// Largest value; INT32_MIN for bad input.
extern TavroRtcSpl_LargestW32Fn TavroRtcSpl_LargestW32;
// Smallest value; 32767 for bad input.
extern TavroRtcSpl_SmallestW16Fn TavroRtcSpl_SmallestW16;
// Smallest value; INT32_MAX for bad input.
extern TavroRtcSpl_SmallestW32Fn TavroRtcSpl_SmallestW32;
// cc[k] = sum_j (seq1[j] * seq2[k * step + j]) >> shift, k < dim_cc.
extern TavroRtcSpl_CrossCorrelateFn TavroRtcSpl_CrossCorrelate;
// Q12 FIR and decimation by `factor` from `delay`; -1 (nothing written)
// when out_length <= 0, coeffs_length <= 0 or the input is too short.
extern TavroRtcSpl_DecimateQ12Fn TavroRtcSpl_DecimateQ12;
// out = (gain1 in1 + gain2 in2 + round) >> shift; -1 for null pointers,
// length <= 0 or shift < 0.
extern TavroRtcSpl_GainAndAddVectorsRoundedFn TavroRtcSpl_GainAndAddVectorsRounded;
// Real fixed-point FFT object of 2^order points (order 0..10; else null).
extern TavroRtcSpl_CreateRealTransformFn TavroRtcSpl_CreateRealTransform;
extern TavroRtcSpl_FreeRealTransformFn TavroRtcSpl_FreeRealTransform;
// n/2 + 1 complex pairs out; returns the FFT's result.
extern TavroRtcSpl_RealTransformForwardFn TavroRtcSpl_RealTransformForward;
// n real values out; returns the inverse's scaling shift.
extern TavroRtcSpl_RealTransformInverseFn TavroRtcSpl_RealTransformInverse;

// The portable implementations the table points to.
int16_t TavroRtcSpl_PeakAbsW16C(const int16_t* vector, int length);
int32_t TavroRtcSpl_PeakAbsW32C(const int32_t* vector, int length);
int16_t TavroRtcSpl_LargestW16C(const int16_t* vector, int length);
int32_t TavroRtcSpl_LargestW32C(const int32_t* vector, int length);
int16_t TavroRtcSpl_SmallestW16C(const int16_t* vector, int length);
int32_t TavroRtcSpl_SmallestW32C(const int32_t* vector, int length);
void TavroRtcSpl_CrossCorrelateC(int32_t* cc, const int16_t* seq1, const int16_t* seq2,
                                 int16_t dim_seq, int16_t dim_cc, int shift, int16_t step);
int TavroRtcSpl_DecimateQ12C(const int16_t* in, int in_length, int16_t* out, int out_length,
                             const int16_t* coeffs, int coeffs_length, int factor, int delay);
int TavroRtcSpl_GainAndAddVectorsRoundedC(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                          int16_t gain2, int shift, int16_t* out, int length);
TavroRtcSpl_RealTransform* TavroRtcSpl_CreateRealTransformC(int order);
void TavroRtcSpl_FreeRealTransformC(TavroRtcSpl_RealTransform* self);
int TavroRtcSpl_RealTransformForwardC(TavroRtcSpl_RealTransform* self, const int16_t* real_in,
                                      int16_t* complex_out);
int TavroRtcSpl_RealTransformInverseC(TavroRtcSpl_RealTransform* self, const int16_t* complex_in,
                                      int16_t* real_out);

// ---- Random numbers (seed = (seed * 69069 + 1) & 0x7fffffff) ---------------

int32_t TavroRtcSpl_NextSeed(uint32_t* seed);
// New seed >> 16 (0..32767).
int16_t TavroRtcSpl_UniformRandom(uint32_t* seed);
// Gaussian table[new seed >> 23].
int16_t TavroRtcSpl_GaussianRandom(uint32_t* seed);
// One step per element (new seed >> 16); returns length.
int16_t TavroRtcSpl_FillRandomW16(int16_t* vector, int16_t length, uint32_t* seed);

// ---- Extremes (first occurrence wins; -1 for null or length <= 0) ----------

int TavroRtcSpl_IndexOfPeakAbsW16(const int16_t* vector, int length);
int TavroRtcSpl_IndexOfMaxW16(const int16_t* vector, int length);
int TavroRtcSpl_IndexOfMaxW32(const int32_t* vector, int length);
int TavroRtcSpl_IndexOfMinW16(const int16_t* vector, int length);
int TavroRtcSpl_IndexOfMinW32(const int32_t* vector, int length);

// ---- Shifts and gains (arithmetic shifts, wrapping unless stated) ----------

// shift > 0: in >> shift; else in << -shift.
void TavroRtcSpl_ShiftVectorW16(int16_t* out, int16_t length, const int16_t* in, int16_t shift);
void TavroRtcSpl_ShiftVectorW32(int32_t* out, int16_t length, const int32_t* in, int16_t shift);
// As above, then sat16.
void TavroRtcSpl_ShiftVectorW32ToW16(int16_t* out, int length, const int32_t* in, int shift);
// (gain * in) >> shift, truncated to 16 bits.
void TavroRtcSpl_GainVector(const int16_t* in, int16_t* out, int16_t gain, int16_t length,
                            int shift);
// sat16((gain * in) >> shift).
void TavroRtcSpl_GainVectorSaturated(const int16_t* in, int16_t* out, int16_t gain,
                                     int16_t length, int shift);
// ((gain2 in2) >> shift2) + ((gain1 in1) >> shift1), truncated.
void TavroRtcSpl_GainAndAddVectors(const int16_t* in1, int16_t gain1, int shift1,
                                   const int16_t* in2, int16_t gain2, int shift2, int16_t* out,
                                   int length);
// (add + gain in) >> shift.
void TavroRtcSpl_ScaleVectorWithRound(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                      int shift, int length);
// out += (add + gain in) >> shift.
void TavroRtcSpl_AccumulateAffine(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                  int shift, int length);
// (a * b) >> shift.
void TavroRtcSpl_MultiplyElementwise(int16_t* out, const int16_t* a, const int16_t* b,
                                     int16_t length, int shift);
// out[i] = (in[i] * window_end[-i]) >> shift.
void TavroRtcSpl_MultiplyReversed(int16_t* out, const int16_t* in, const int16_t* window_end,
                                  int16_t length, int shift);
// (a + b) >> shift.
void TavroRtcSpl_AddAndShift(int16_t* out, const int16_t* a, const int16_t* b, int16_t length,
                             int shift);

// ---- Fill and copy ----------------------------------------------------------

void TavroRtcSpl_FillW16(int16_t* vector, int16_t value, int length);
void TavroRtcSpl_FillW32(int32_t* vector, int32_t value, int length);
int TavroRtcSpl_ZeroW16(int16_t* vector, int length);
int TavroRtcSpl_ZeroW32(int32_t* vector, int length);
int16_t TavroRtcSpl_OnesW16(int16_t* vector, int16_t length);
int16_t TavroRtcSpl_OnesW32(int32_t* vector, int16_t length);
// dst_end[-i] = src[i].
void TavroRtcSpl_CopyReversed(int16_t* dst_end, const int16_t* src, int length);
// The last n samples of in to out; returns n.
int16_t TavroRtcSpl_CopyTailW16(const int16_t* in, int16_t in_length, int16_t n, int16_t* out);

// ---- Divisions --------------------------------------------------------------

// 0xffffffff for den = 0.
uint32_t TavroRtcSpl_DivideU32ByU16(uint32_t num, uint16_t den);
// Truncates toward zero; 0x7fffffff for den = 0.
int32_t TavroRtcSpl_DivideW32ByW16(int32_t num, int16_t den);
// 32767 for den = 0.
int16_t TavroRtcSpl_DivideW32ByW16ToW16(int32_t num, int16_t den);
// num / den in Q31 for |num| < |den|.
int32_t TavroRtcSpl_DivideToQ31(int32_t num, int32_t den);
// num / den in Q31, den = (den_hi << 16) + (den_low << 1), one Newton step.
int32_t TavroRtcSpl_DivideW32ByHiLow(int32_t num, int16_t den_hi, int16_t den_low);

// ---- Square roots, dot product, energy --------------------------------------

// floor(sqrt(value)) for value >= 0, bit by bit.
int32_t TavroRtcSpl_IntegerSquareRoot(int32_t value);
// Approximate sqrt(|value|); 0 for 0.
int32_t TavroRtcSpl_SquareRoot(int32_t value);
// The series behind TavroRtcSpl_SquareRoot for a normalised Q31 input.
int32_t TavroRtcSpl_SquareRootPoly(int32_t in);
// sum ((a * b) >> shift), wrapping.
int32_t TavroRtcSpl_ScaledDotProduct(const int16_t* a, const int16_t* b, int length, int shift);
// Right shift keeping `times` squared samples of v within 32 bits.
int16_t TavroRtcSpl_EnergyScaleShift(const int16_t* v, int length, int times);
// sum ((v * v) >> s) with s stored in *scale.
int32_t TavroRtcSpl_ScaledEnergy(const int16_t* v, int length, int* scale);

// Rising half of a Hann window of `size` points in Q14, ending at 16384.
void TavroRtcSpl_HannWindow(int16_t* out, int16_t size);

// ---- Filters, correlation, linear prediction --------------------------------

// Q12 all-pole filter; out[-coeffs_length + 1 .. -1] holds the state.
// length > 0 and coeffs_length > 1 are required (a violation stops).
void TavroRtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* coeffs,
                                 int coeffs_length, int length);
// Q12 all-zero filter; in[-coeffs_length + 1 .. -1] holds the history.
void TavroRtcSpl_FirFilterQ12(const int16_t* in, int16_t* out, const int16_t* coeffs,
                              int16_t coeffs_length, int16_t length);
// All-pole filter with a 12-bit extension of the output in out_low.
int TavroRtcSpl_FilterARHiLow(const int16_t* a, int a_length, const int16_t* x, int x_length,
                              int16_t* state, int state_length, int16_t* state_low,
                              int state_low_length, int16_t* out, int16_t* out_low);
// result[0..order] with the shift in *scale; returns order + 1, or -1 when
// order > length.
int TavroRtcSpl_AutoCorrelate(const int16_t* in, int length, int order, int32_t* result,
                              int* scale);
// A[0..order] in Q12 and K[0..order-1] in Q15 from R[0..order]; 1 stable,
// 0 stopped on an unstable coefficient.
int16_t TavroRtcSpl_LevinsonRecursion(const int32_t* R, int16_t* A, int16_t* K, int16_t order);

// ---- Fixed-point complex FFT (interleaved re/im pairs, n = 2^stages) --------

void TavroRtcSpl_BitReversePairs(int16_t* data, int stages);
// Forward FFT of bit-reversed input, divided by n; mode 0 low, 1 high
// accuracy. -1 when 2^stages > 1024.
int TavroRtcSpl_FixedComplexFft(int16_t* data, int stages, int mode);
// Inverse FFT with block scaling; returns the total right shift (output =
// true inverse / 2^result), or -1 when 2^stages > 1024.
int TavroRtcSpl_FixedComplexIfft(int16_t* data, int stages, int mode);

// ---- Band split and merge (160-sample bands) --------------------------------

// Three all-pass sections in series; `in` is overwritten as scratch.
void TavroRtcSpl_AllPassChainQmf(int32_t* in, int length, int32_t* out, const uint16_t* coeffs,
                                 int32_t* state);
// 320 samples into low and high 160-sample bands; states of 6 int32 each.
void TavroRtcSpl_SplitBands(const int16_t* in320, int16_t* low160, int16_t* high160,
                            int32_t* state_odd, int32_t* state_even);
void TavroRtcSpl_MergeBands(const int16_t* low160, const int16_t* high160, int16_t* out320,
                            int32_t* state_even, int32_t* state_odd);
