#include "modules/audio_coding/codecs/zela/hb_lpc.h"

#include <algorithm>

#include "modules/audio_coding/codecs/zela/fixed_point.h"

namespace TavroRTC {

namespace {
constexpr int kTaps = 8;
}  // namespace

void HB_LPC_analysis_filter_FIX(int16_t* out, const int16_t* A_Q12, const int16_t* in,
                                int length, int order) {
  // Eight taps always; below sample 8 they would read before the input, so
  // those outputs stay 0 whatever order the caller gives.
  const int first = std::max(order, kTaps);
  const int zeros = std::min(std::max(first, 0), std::max(length, 0));
  std::fill(out, out + zeros, int16_t{0});
  for (int n = first; n < length; ++n) {
    int32_t acc = in[n] * 4096;
    for (int k = 0; k < kTaps; ++k) acc = ZELA_SUB32_ovflw(acc, A_Q12[k] * in[n - 1 - k]);
    out[n] = static_cast<int16_t>(acc >> 12);
  }
}

void ZELA_LPC_synthesizer_FIX(int16_t* out, const int16_t* excitation, int16_t* history,
                              const int16_t* A_Q12, int order, int length) {
  order = std::min(std::max(order, 0), kZelaHbSynthesisHistory);
  for (int i = 0; i < length; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < order; ++j) {
      sum = ZELA_ADD32_ovflw(sum, history[kZelaHbSynthesisHistory - 1 + i - j] * A_Q12[j]);
    }
    const int32_t y = ZELA_ADD32_ovflw(excitation[i] * 4096, sum) >> 12;
    out[i] = static_cast<int16_t>(y);
    history[kZelaHbSynthesisHistory + i] = out[i];
  }
}

}  // namespace TavroRTC
