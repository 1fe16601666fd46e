#include "transient/fir_filter.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

FIRFilter* FIRFilter::Create(const float* coefficients, size_t coefficients_length,
                             size_t max_input_length) {
  TAVRO_CHECK(coefficients != nullptr && coefficients_length > 0 && max_input_length > 0);
  return new FIRFilterC(coefficients, coefficients_length);
}

FIRFilterC::FIRFilterC(const float* coefficients, size_t coefficients_length)
    : coefficients_length_(coefficients_length),
      state_length_(coefficients_length - 1),
      coefficients_(new float[coefficients_length]),
      state_(new float[coefficients_length > 1 ? coefficients_length - 1 : 1]()) {
  for (size_t i = 0; i < coefficients_length_; ++i) {
    coefficients_[i] = coefficients[coefficients_length_ - 1 - i];
  }
}

void FIRFilterC::Filter(const float* in, size_t length, float* out) {
  TAVRO_CHECK(length > 0);
  // out[i] = sum c[k] x[i - k]; c reversed: rc[j] = c[L - 1 - j].
  for (size_t i = 0; i < length; ++i) {
    float sum = 0.f;
    for (size_t j = 0; j < coefficients_length_; ++j) {
      // x index i - (L - 1 - j), from the state when negative.
      const long idx = static_cast<long>(i) - static_cast<long>(coefficients_length_ - 1 - j);
      const float x = idx >= 0 ? in[idx] : state_[state_length_ + idx];
      sum += coefficients_[j] * x;
    }
    out[i] = sum;
  }
  if (state_length_ == 0) return;
  if (length >= state_length_) {
    std::memcpy(state_.get(), in + length - state_length_, sizeof(float) * state_length_);
  } else {
    std::memmove(state_.get(), state_.get() + length, sizeof(float) * (state_length_ - length));
    std::memcpy(state_.get() + state_length_ - length, in, sizeof(float) * length);
  }
}

}  // namespace TavroRTC
