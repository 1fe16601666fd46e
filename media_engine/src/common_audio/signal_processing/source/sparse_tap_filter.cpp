#include "common_audio/signal_processing/include/sparse_tap_filter.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

SparseTapFilter::SparseTapFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs,
                                 size_t sparsity, size_t offset)
    : sparsity_(sparsity),
      offset_(offset),
      nonzero_coeffs_(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs),
      state_(num_nonzero_coeffs >= 1u ? sparsity * (num_nonzero_coeffs - 1) + offset : 0, 0.f) {
  TAVRO_CHECK_GE(num_nonzero_coeffs, 1u);
  TAVRO_CHECK_GE(sparsity, 1u);
}

void SparseTapFilter::Filter(const float* in, size_t length, float* out) {
  const size_t taps = nonzero_coeffs_.size();
  for (size_t i = 0; i < length; ++i) {
    out[i] = 0.f;
    size_t j = 0;
    // Taps that reach into this block.
    for (; i >= offset_ + j * sparsity_ && j < taps; ++j) {
      out[i] += in[i - offset_ - j * sparsity_] * nonzero_coeffs_[j];
    }
    // Taps that reach back before it.
    for (; j < taps; ++j) {
      out[i] += state_[i + (taps - j - 1) * sparsity_] * nonzero_coeffs_[j];
    }
  }
  const size_t state_length = state_.size();
  if (state_length == 0) return;
  if (length >= state_length) {
    std::memcpy(state_.data(), in + length - state_length, state_length * sizeof(float));
  } else {
    std::memmove(state_.data(), state_.data() + length, (state_length - length) * sizeof(float));
    std::memcpy(state_.data() + state_length - length, in, length * sizeof(float));
  }
}

}  // namespace TavroRTC
