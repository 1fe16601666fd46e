#include "modules/audio_coding/codecs/zela/qmf.h"

#include "modules/audio_coding/codecs/zela/fixed_point.h"

namespace TavroRTC {

namespace {

constexpr int kQmfTaps = 64;
constexpr int kHalf = 32;

int16_t RoundQ15(int32_t acc) {
  int32_t y = ZELA_ADD32_ovflw(acc, 16384) >> 15;
  if (y > 32767) y = 32767;
  if (y < -32767) y = -32767;
  return static_cast<int16_t>(y);
}

// Accumulates in 32 bits that wrap, as the fixed-point filter does.
void Mac(int32_t* acc, int32_t a, int32_t x) { *acc = ZELA_ADD32_ovflw(*acc, ZELA_MUL32_ovflw(a, x)); }

}  // namespace

void qmf_decomp(const int16_t* input, const int16_t* h, int16_t* low, int16_t* high, int N, int M,
                int16_t* memory) {
  if (M != kQmfTaps || N <= 0 || N % 2 != 0 || N > kZelaQmfMaxFrame) return;
  constexpr int kMem = kZelaQmfAnalysisMemory;
  int16_t w[kZelaQmfMaxFrame + kMem];
  for (int j = 0; j < kMem; ++j) w[j] = memory[kMem - 1 - j];
  for (int n = 0; n < N; ++n) w[kMem + n] = static_cast<int16_t>(input[n] >> 1);
  for (int k = 0; k < kMem; ++k) memory[k] = w[N + kMem - 1 - k];

  for (int k = 0; k < N / 2; ++k) {
    const int i = 2 * k;
    int32_t lo = 0, hi = 0;
    for (int j = 0; j < kHalf; ++j) {
      const int16_t sum = static_cast<int16_t>(w[i + j] + w[i + kMem - j]);
      const int16_t diff = static_cast<int16_t>(w[i + j] - w[i + kMem - j]);
      Mac(&lo, h[j], sum);
      Mac(&hi, (j % 2 == 0) ? -h[j] : h[j], diff);
    }
    low[k] = RoundQ15(lo);
    high[k] = RoundQ15(hi);
  }
}

void qmf_synth(const int16_t* low, const int16_t* high, const int16_t* h, int16_t* out, int N,
               int M, int16_t* low_memory, int16_t* high_memory) {
  if (M != kQmfTaps || N <= 0 || N % 4 != 0 || N > kZelaQmfMaxFrame) return;
  const int N2 = N / 2;
  int16_t xx1[kZelaQmfMaxFrame / 2 + kHalf], xx2[kZelaQmfMaxFrame / 2 + kHalf];
  for (int i = 0; i < N2; ++i) {
    xx1[i] = low[N2 - 1 - i];
    xx2[i] = high[N2 - 1 - i];
  }
  for (int i = 0; i < kHalf; ++i) {
    xx1[N2 + i] = low_memory[2 * i + 1];
    xx2[N2 + i] = high_memory[2 * i + 1];
  }

  for (int i = 0; i < N2; i += 2) {
    int32_t y0 = 0, y1 = 0, y2 = 0, y3 = 0;
    int32_t x10 = xx1[N2 - 2 - i], x20 = xx2[N2 - 2 - i];
    for (int j = 0; j < kHalf; j += 2) {
      int32_t a0 = h[2 * j], a1 = h[2 * j + 1];
      const int32_t x11 = xx1[N2 - 1 + j - i], x21 = xx2[N2 - 1 + j - i];
      Mac(&y0, a0, x11 - x21);
      Mac(&y1, a1, x11 + x21);
      Mac(&y2, a0, x10 - x20);
      Mac(&y3, a1, x10 + x20);
      a0 = h[2 * j + 2];
      a1 = h[2 * j + 3];
      x10 = xx1[N2 + j - i];
      x20 = xx2[N2 + j - i];
      Mac(&y0, a0, x10 - x20);
      Mac(&y1, a1, x10 + x20);
      Mac(&y2, a0, x11 - x21);
      Mac(&y3, a1, x11 + x21);
    }
    out[2 * i] = RoundQ15(y0);
    out[2 * i + 1] = RoundQ15(y1);
    out[2 * i + 2] = RoundQ15(y2);
    out[2 * i + 3] = RoundQ15(y3);
  }
  for (int i = 0; i < kHalf; ++i) {
    low_memory[2 * i + 1] = xx1[i];
    high_memory[2 * i + 1] = xx2[i];
  }
}

}  // namespace TavroRTC
