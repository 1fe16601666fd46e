#include "transient/moving_moments.h"

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

MovingMoments::MovingMoments(size_t length) : length_(length), queue_(length, 0.f) {
  TAVRO_CHECK(length > 0);
}

void MovingMoments::CalculateMoments(const float* in, size_t in_length, float* first,
                                     float* second) {
  TAVRO_CHECK(in != nullptr && in_length > 0 && first != nullptr && second != nullptr);
  for (size_t i = 0; i < in_length; ++i) {
    const float old = queue_.front();
    queue_.pop_front();
    queue_.push_back(in[i]);
    sum_ += in[i] - old;
    sum_of_squares_ += in[i] * in[i] - old * old;
    first[i] = sum_ / length_;
    second[i] = sum_of_squares_ / length_;
  }
}

}  // namespace TavroRTC
