// Fixed-point complex FFT, its inverse with block scaling, bit reversal
// and the real-transform object built on them.
#include <cstring>
#include <new>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/source/spl_inline.h"
#include "common_audio/signal_processing/source/spl_tables.h"

using namespace tavro_spl;

struct TavroRtcSpl_RealTransform {
  int order;
};

namespace {
constexpr int kMaxPoints = 1024;

void SwapPairs(int16_t* data, int a, int b) {
  int16_t re = data[2 * a];
  int16_t im = data[2 * a + 1];
  data[2 * a] = data[2 * b];
  data[2 * a + 1] = data[2 * b + 1];
  data[2 * b] = re;
  data[2 * b + 1] = im;
}
}  // namespace

void TavroRtcSpl_BitReversePairs(int16_t* data, int stages) {
  if (stages < 0 || stages > 10) return;
  const int n = 1 << stages;
  int mr = 0;
  for (int m = 1; m <= n - 1; ++m) {
    int l = n;
    do {
      l >>= 1;
    } while (l > n - 1 - mr);
    mr = (mr & (l - 1)) + l;
    if (mr > m) SwapPairs(data, m, mr);
  }
}

int TavroRtcSpl_FixedComplexFft(int16_t* data, int stages, int mode) {
  if (stages < 0 || stages > 10) return -1;
  const int n = 1 << stages;
  int l = 1;
  int k = 9;
  while (l < n) {
    const int istep = l << 1;
    for (int m = 0; m < l; ++m) {
      const int j0 = m << k;
      const int32_t wr = kSineTable1024[j0 + 256];
      const int32_t wi = -kSineTable1024[j0];
      for (int i = m; i < n; i += istep) {
        const int j = i + l;
        const int32_t re_j = data[2 * j];
        const int32_t im_j = data[2 * j + 1];
        if (mode == 0) {
          const int32_t tr = (wr * re_j - wi * im_j) >> 15;
          const int32_t ti = (wr * im_j + wi * re_j) >> 15;
          const int32_t qr = data[2 * i];
          const int32_t qi = data[2 * i + 1];
          data[2 * j] = static_cast<int16_t>((qr - tr) >> 1);
          data[2 * j + 1] = static_cast<int16_t>((qi - ti) >> 1);
          data[2 * i] = static_cast<int16_t>((qr + tr) >> 1);
          data[2 * i + 1] = static_cast<int16_t>((qi + ti) >> 1);
        } else {
          const int32_t tr = (wr * re_j - wi * im_j + 1) >> 1;
          const int32_t ti = (wr * im_j + wi * re_j + 1) >> 1;
          const int32_t qr = Shl(data[2 * i], 14);
          const int32_t qi = Shl(data[2 * i + 1], 14);
          data[2 * j] = static_cast<int16_t>((qr - tr + 16384) >> 15);
          data[2 * j + 1] = static_cast<int16_t>((qi - ti + 16384) >> 15);
          data[2 * i] = static_cast<int16_t>((qr + tr + 16384) >> 15);
          data[2 * i + 1] = static_cast<int16_t>((qi + ti + 16384) >> 15);
        }
      }
    }
    --k;
    l = istep;
  }
  return 0;
}

int TavroRtcSpl_FixedComplexIfft(int16_t* data, int stages, int mode) {
  if (stages < 0 || stages > 10) return -1;
  const int n = 1 << stages;
  int scale = 0;
  int l = 1;
  int k = 9;
  while (l < n) {
    const int peak = TavroRtcSpl_PeakAbsW16(data, 2 * n);
    int shift = 0;
    int32_t round = 8192;
    if (peak > 13573) {
      ++shift;
      round <<= 1;
    }
    if (peak > 27146) {
      ++shift;
      round <<= 1;
    }
    const int istep = l << 1;
    for (int m = 0; m < l; ++m) {
      const int j0 = m << k;
      const int32_t wr = kSineTable1024[j0 + 256];
      const int32_t wi = kSineTable1024[j0];
      for (int i = m; i < n; i += istep) {
        const int j = i + l;
        const int32_t re_j = data[2 * j];
        const int32_t im_j = data[2 * j + 1];
        if (mode == 0) {
          const int32_t tr = (wr * re_j - wi * im_j) >> 15;
          const int32_t ti = (wr * im_j + wi * re_j) >> 15;
          const int32_t qr = data[2 * i];
          const int32_t qi = data[2 * i + 1];
          data[2 * j] = static_cast<int16_t>((qr - tr) >> shift);
          data[2 * j + 1] = static_cast<int16_t>((qi - ti) >> shift);
          data[2 * i] = static_cast<int16_t>((qr + tr) >> shift);
          data[2 * i + 1] = static_cast<int16_t>((qi + ti) >> shift);
        } else {
          const int32_t tr = (wr * re_j - wi * im_j + 1) >> 1;
          const int32_t ti = (wr * im_j + wi * re_j + 1) >> 1;
          const int32_t qr = Shl(data[2 * i], 14);
          const int32_t qi = Shl(data[2 * i + 1], 14);
          data[2 * j] = static_cast<int16_t>((qr - tr + round) >> (shift + 14));
          data[2 * j + 1] = static_cast<int16_t>((qi - ti + round) >> (shift + 14));
          data[2 * i] = static_cast<int16_t>((qr + tr + round) >> (shift + 14));
          data[2 * i + 1] = static_cast<int16_t>((qi + ti + round) >> (shift + 14));
        }
      }
    }
    --k;
    l = istep;
    scale += shift;
  }
  return scale;
}

TavroRtcSpl_RealTransform* TavroRtcSpl_CreateRealTransformC(int order) {
  if (static_cast<unsigned>(order) > 10u) return nullptr;
  TavroRtcSpl_RealTransform* self = new (std::nothrow) TavroRtcSpl_RealTransform;
  if (self != nullptr) self->order = order;
  return self;
}

void TavroRtcSpl_FreeRealTransformC(TavroRtcSpl_RealTransform* self) { delete self; }

int TavroRtcSpl_RealTransformForwardC(TavroRtcSpl_RealTransform* self, const int16_t* real_in,
                                      int16_t* complex_out) {
  const int n = 1 << self->order;
  int16_t buffer[2 * kMaxPoints + 2];
  for (int i = 0; i < n; ++i) {
    buffer[2 * i] = real_in[i];
    buffer[2 * i + 1] = 0;
  }
  TavroRtcSpl_BitReversePairs(buffer, self->order);
  const int result = TavroRtcSpl_FixedComplexFft(buffer, self->order, 1);
  // n + 2 values: the pairs 0..n/2 (for n = 1 the second pair is padding).
  if (n == 1) buffer[2] = buffer[3] = 0;
  std::memcpy(complex_out, buffer, sizeof(int16_t) * (n + 2));
  return result;
}

int TavroRtcSpl_RealTransformInverseC(TavroRtcSpl_RealTransform* self, const int16_t* complex_in,
                                      int16_t* real_out) {
  const int n = 1 << self->order;
  int16_t buffer[2 * kMaxPoints + 2];
  std::memcpy(buffer, complex_in, sizeof(int16_t) * (n + 2));
  for (int i = n + 2; i < 2 * n; i += 2) {
    buffer[i] = complex_in[2 * n - i];
    buffer[i + 1] = static_cast<int16_t>(-complex_in[2 * n - i + 1]);
  }
  TavroRtcSpl_BitReversePairs(buffer, self->order);
  const int result = TavroRtcSpl_FixedComplexIfft(buffer, self->order, 1);
  for (int i = 0; i < n; ++i) real_out[i] = buffer[2 * i];
  return result;
}
