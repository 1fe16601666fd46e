// Single-precision pole-zero filter of int16 input, orders up to 24.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TavroRTC {

class PoleZeroFilter {
 public:
  static constexpr size_t kMaxOrder = 24;

  // Null when an order exceeds 24, numerator or denominator is null, or
  // denominator[0] is 0. Both sets are normalised by denominator[0].
  static std::unique_ptr<PoleZeroFilter> Create(const float* numerator, size_t order_numerator,
                                                const float* denominator,
                                                size_t order_denominator);
  // -1 for null pointers.
  int Filter(const int16_t* in, size_t count, float* out);

 private:
  PoleZeroFilter(const float* numerator, size_t order_numerator, const float* denominator,
                 size_t order_denominator);

  // Newest first: past_input_[0] is the previous input sample.
  int16_t past_input_[kMaxOrder * 2] = {};
  float past_output_[kMaxOrder * 2] = {};
  float numerator_[kMaxOrder + 1] = {};
  float denominator_[kMaxOrder + 1] = {};
  size_t order_numerator_;
  size_t order_denominator_;
  size_t highest_order_;
};

}  // namespace TavroRTC
