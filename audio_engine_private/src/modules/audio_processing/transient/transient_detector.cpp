#include "transient/transient_detector.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

const float kDaubechies8LowPass[16] = {
    -0.00011747678f, 0.00067544938f, -0.00039174038f, -0.0048703528f,
    0.0087460941f,   0.013981028f,   -0.044088256f,   -0.0173693f,
    0.12874743f,     0.00047248456f, -0.28401554f,    -0.015829105f,
    0.58535469f,     0.67563075f,    0.31287161f,     0.054415841f};

struct HighPass {
  float taps[16];
  HighPass() {
    for (int k = 0; k < 16; ++k) taps[k] = ((k + 1) % 2 ? -1.f : 1.f) * kDaubechies8LowPass[15 - k];
  }
};
const HighPass kDaubechies8HighPass;

constexpr float kEpsilon = 1.1754944e-38f;

}  // namespace

TransientDetector::TransientDetector(int sample_rate_hz)
    : samples_per_chunk_(static_cast<size_t>(sample_rate_hz / 100)),
      previous_results_(3, 0.f) {
  TAVRO_CHECK(sample_rate_hz == 8000 || sample_rate_hz == 16000 || sample_rate_hz == 32000 ||
              sample_rate_hz == 48000);
  samples_per_chunk_ -= samples_per_chunk_ % kLeaves;
  wpd_tree_.reset(new WPDTree(samples_per_chunk_, kDaubechies8HighPass.taps, kDaubechies8LowPass,
                              16, kLevels));
  tree_leaves_data_length_ = samples_per_chunk_ / kLeaves;
  const int window = sample_rate_hz * 30 / 1000;
  const size_t leaf_window = static_cast<size_t>(window - window % kLeaves) / kLeaves;
  for (auto& m : moving_moments_) m.reset(new MovingMoments(leaf_window));
  first_moments_.reset(new float[tree_leaves_data_length_]);
  second_moments_.reset(new float[tree_leaves_data_length_]);
}

float TransientDetector::Detect(const float* data, size_t data_length, const float* reference,
                                size_t reference_length) {
  TAVRO_CHECK(data != nullptr && data_length == samples_per_chunk_);
  if (wpd_tree_->UpdateTree(data, samples_per_chunk_) != 0) return -1.f;
  float result = 0.f;
  for (int i = 0; i < kLeaves; ++i) {
    WPDNode* leaf = wpd_tree_->GetNode(kLevels, i);
    moving_moments_[i]->CalculateMoments(leaf->data(), tree_leaves_data_length_,
                                         first_moments_.get(), second_moments_.get());
    float unbiased = leaf->data()[0] - last_first_moment_[i];
    result += unbiased * unbiased / (last_second_moment_[i] + kEpsilon);
    for (size_t j = 1; j < tree_leaves_data_length_; ++j) {
      unbiased = leaf->data()[j] - first_moments_[j - 1];
      result += unbiased * unbiased / (second_moments_[j - 1] + kEpsilon);
    }
    last_first_moment_[i] = first_moments_[tree_leaves_data_length_ - 1];
    last_second_moment_[i] = second_moments_[tree_leaves_data_length_ - 1];
  }
  result /= tree_leaves_data_length_;
  result *= ReferenceDetectionValue(reference, reference_length);
  if (chunks_at_startup_left_to_delete_ > 0) {
    --chunks_at_startup_left_to_delete_;
    result = 0.f;
  }
  if (result >= 16.f) {
    result = 1.f;
  } else {
    const double c = std::cos(result * 0.19634955f + 3.1415927f);
    result = static_cast<float>(std::pow((c + 1.0) * 0.5, 2.0));
  }
  previous_results_.pop_front();
  previous_results_.push_back(result);
  return *std::max_element(previous_results_.begin(), previous_results_.end());
}

float TransientDetector::ReferenceDetectionValue(const float* data, size_t length) {
  if (data == nullptr || length < 2) {
    using_reference_ = false;
    return 1.f;
  }
  float energy = 0.f;
  for (size_t i = 1; i < length; ++i) energy += data[i] * data[i];
  if (energy == 0.f) {
    using_reference_ = false;
    return 1.f;
  }
  TAVRO_CHECK(reference_energy_ != 0.f);
  const float value = 1.f / (1.f + std::exp(20.f * (0.2f - energy / reference_energy_)));
  reference_energy_ = 0.99f * reference_energy_ + (1.f - 0.99f) * energy;
  using_reference_ = true;
  return value;
}

}  // namespace TavroRTC
