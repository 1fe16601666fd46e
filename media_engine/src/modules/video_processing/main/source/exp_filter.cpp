#include "modules/video_processing/main/source/exp_filter.h"

#include <cmath>

namespace TavroRTC {

void ExpFilter::Reset(float alpha) {
  alpha_ = alpha;
  filtered_ = kValueUndefined;
}

float ExpFilter::Apply(float exponent, float sample) {
  if (filtered_ == kValueUndefined) {
    filtered_ = sample;
  } else {
    const float a = exponent == 1.0f ? alpha_ : std::pow(alpha_, exponent);
    filtered_ = a * filtered_ + (1 - a) * sample;
  }
  if (max_ != kValueUndefined && filtered_ > max_) filtered_ = max_;
  return filtered_;
}

}  // namespace TavroRTC
