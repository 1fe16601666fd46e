// First and second moments of the last `length` samples, sample by sample.
#pragma once

#include <cstddef>
#include <deque>

namespace TavroRTC {

class MovingMoments {
 public:
  explicit MovingMoments(size_t length);
  void CalculateMoments(const float* in, size_t in_length, float* first, float* second);

 private:
  size_t length_;
  std::deque<float> queue_;
  float sum_ = 0.f;
  float sum_of_squares_ = 0.f;
};

}  // namespace TavroRTC
