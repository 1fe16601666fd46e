// Floating-point FIR filter whose taps sit `sparsity` samples apart,
// starting `offset` samples back.
#pragma once

#include <cstddef>
#include <vector>

namespace TavroRTC {

class SparseTapFilter {
 public:
  // At least one coefficient and sparsity >= 1 (otherwise the process stops).
  SparseTapFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                  size_t offset);

  // out[i] = sum_j c[j] x(i - j * sparsity - offset), history from earlier calls.
  void Filter(const float* in, size_t length, float* out);

 private:
  const size_t sparsity_;
  const size_t offset_;
  const std::vector<float> nonzero_coeffs_;
  std::vector<float> state_;
};

}  // namespace TavroRTC
