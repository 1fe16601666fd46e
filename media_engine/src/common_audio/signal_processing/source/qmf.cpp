// Two-band quadrature-mirror split and merge of 320-sample blocks.
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/source/spl_inline.h"

using namespace tavro_spl;

namespace {
const uint16_t kEvenBranch[3] = {21333, 49062, 63010};
const uint16_t kOddBranch[3] = {6418, 36982, 57261};
constexpr int kBand = 160;

int32_t SubSat32(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  return static_cast<int32_t>(d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : d));
}

// y = x_prev + floor(diff * a / 65536).
int32_t Section(uint16_t a, int32_t diff, int32_t x_prev) {
  const int64_t product = (static_cast<int64_t>(diff) * a) >> 16;
  return static_cast<int32_t>(static_cast<uint32_t>(x_prev) + static_cast<uint32_t>(product));
}

void OneSection(const int32_t* x, int length, int32_t* y, uint16_t a, int32_t* state) {
  y[0] = Section(a, SubSat32(x[0], state[1]), state[0]);
  for (int k = 1; k < length; ++k) y[k] = Section(a, SubSat32(x[k], y[k - 1]), x[k - 1]);
  state[0] = x[length - 1];
  state[1] = y[length - 1];
}
}  // namespace

void TavroRtcSpl_AllPassChainQmf(int32_t* in, int length, int32_t* out, const uint16_t* coeffs,
                                 int32_t* state) {
  if (length <= 0) return;
  OneSection(in, length, out, coeffs[0], state);
  OneSection(out, length, in, coeffs[1], state + 2);
  OneSection(in, length, out, coeffs[2], state + 4);
}

void TavroRtcSpl_SplitBands(const int16_t* in320, int16_t* low160, int16_t* high160,
                            int32_t* state_odd, int32_t* state_even) {
  int32_t even[kBand], odd[kBand], even_out[kBand], odd_out[kBand];
  for (int i = 0; i < kBand; ++i) {
    even[i] = Shl(in320[2 * i], 10);
    odd[i] = Shl(in320[2 * i + 1], 10);
  }
  TavroRtcSpl_AllPassChainQmf(odd, kBand, odd_out, kOddBranch, state_odd);
  TavroRtcSpl_AllPassChainQmf(even, kBand, even_out, kEvenBranch, state_even);
  for (int i = 0; i < kBand; ++i) {
    low160[i] = Sat16(Add(Add(odd_out[i], even_out[i]), 1024) >> 11);
    high160[i] = Sat16(Add(Sub(odd_out[i], even_out[i]), 1024) >> 11);
  }
}

void TavroRtcSpl_MergeBands(const int16_t* low160, const int16_t* high160, int16_t* out320,
                            int32_t* state_even, int32_t* state_odd) {
  int32_t sum[kBand], diff[kBand], sum_out[kBand], diff_out[kBand];
  for (int i = 0; i < kBand; ++i) {
    sum[i] = Shl(low160[i] + high160[i], 10);
    diff[i] = Shl(low160[i] - high160[i], 10);
  }
  TavroRtcSpl_AllPassChainQmf(sum, kBand, sum_out, kEvenBranch, state_even);
  TavroRtcSpl_AllPassChainQmf(diff, kBand, diff_out, kOddBranch, state_odd);
  for (int i = 0; i < kBand; ++i) {
    out320[2 * i] = Sat16(Add(diff_out[i], 512) >> 10);
    out320[2 * i + 1] = Sat16(Add(sum_out[i], 512) >> 10);
  }
}
