#include "common_audio/vad/include/pole_zero_filter.h"

#include <algorithm>

namespace TavroRTC {

std::unique_ptr<PoleZeroFilter> PoleZeroFilter::Create(const float* numerator,
                                                       size_t order_numerator,
                                                       const float* denominator,
                                                       size_t order_denominator) {
  if (order_numerator > kMaxOrder || order_denominator > kMaxOrder || numerator == nullptr ||
      denominator == nullptr || denominator[0] == 0.0f) {
    return nullptr;
  }
  return std::unique_ptr<PoleZeroFilter>(
      new PoleZeroFilter(numerator, order_numerator, denominator, order_denominator));
}

PoleZeroFilter::PoleZeroFilter(const float* numerator, size_t order_numerator,
                               const float* denominator, size_t order_denominator)
    : order_numerator_(order_numerator),
      order_denominator_(order_denominator),
      highest_order_(std::max(order_numerator, order_denominator)) {
  std::copy(numerator, numerator + order_numerator + 1, numerator_);
  std::copy(denominator, denominator + order_denominator + 1, denominator_);
  if (denominator_[0] != 1.0f) {
    const float scale = denominator_[0];
    for (size_t k = 0; k <= order_numerator_; ++k) numerator_[k] /= scale;
    for (size_t k = 0; k <= order_denominator_; ++k) denominator_[k] /= scale;
  }
}

int PoleZeroFilter::Filter(const int16_t* in, size_t count, float* out) {
  if (in == nullptr || out == nullptr) return -1;
  for (size_t n = 0; n < count; ++n) {
    float y = numerator_[0] * in[n];
    for (size_t k = 1; k <= order_numerator_; ++k) y += numerator_[k] * past_input_[k - 1];
    for (size_t k = 1; k <= order_denominator_; ++k) y -= denominator_[k] * past_output_[k - 1];
    for (size_t k = highest_order_; k > 1; --k) {
      past_input_[k - 1] = past_input_[k - 2];
      past_output_[k - 1] = past_output_[k - 2];
    }
    if (highest_order_ > 0) {
      past_input_[0] = in[n];
      past_output_[0] = y;
    }
    out[n] = y;
  }
  return 0;
}

}  // namespace TavroRTC
