// Finite impulse response filter whose state carries across blocks.
#pragma once

#include <cstddef>
#include <memory>

namespace TavroRTC {

class FIRFilter {
 public:
  static FIRFilter* Create(const float* coefficients, size_t coefficients_length,
                           size_t max_input_length);
  virtual ~FIRFilter() {}
  virtual void Filter(const float* in, size_t length, float* out) = 0;
};

class FIRFilterC : public FIRFilter {
 public:
  FIRFilterC(const float* coefficients, size_t coefficients_length);
  void Filter(const float* in, size_t length, float* out) override;

 private:
  size_t coefficients_length_;
  size_t state_length_;
  std::unique_ptr<float[]> coefficients_;  // reversed
  std::unique_ptr<float[]> state_;
};

}  // namespace TavroRTC
