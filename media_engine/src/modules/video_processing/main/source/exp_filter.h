// Exponential smoothing with an optional ceiling.
#pragma once

namespace TavroRTC {

class ExpFilter {
 public:
  static constexpr float kValueUndefined = -1.0f;

  explicit ExpFilter(float alpha, float max = kValueUndefined) : alpha_(alpha), max_(max) {}
  // The ceiling stays.
  void Reset(float alpha);
  float Apply(float exponent, float sample);
  float filtered() const { return filtered_; }
  void SetAlpha(float alpha) { alpha_ = alpha; }

 private:
  float alpha_;
  float filtered_ = kValueUndefined;
  float max_;
};

}  // namespace TavroRTC
