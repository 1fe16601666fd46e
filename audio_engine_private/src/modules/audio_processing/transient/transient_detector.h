// Likelihood of a transient in one 10 ms chunk: how far the eight leaves of
// a three-level wavelet packet tree stray from their 30 ms moving moments.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>

#include "transient/moving_moments.h"
#include "transient/wpd_tree.h"

namespace TavroRTC {

class TransientDetector {
 public:
  explicit TransientDetector(int sample_rate_hz);
  // In [0, 1]; -1 when the tree cannot be updated.
  float Detect(const float* data, size_t data_length, const float* reference,
               size_t reference_length);
  bool using_reference() const { return using_reference_; }
  float ReferenceDetectionValue(const float* data, size_t length);

 private:
  static constexpr int kLevels = 3;
  static constexpr int kLeaves = 1 << kLevels;
  size_t samples_per_chunk_;
  std::unique_ptr<WPDTree> wpd_tree_;
  size_t tree_leaves_data_length_;
  std::unique_ptr<MovingMoments> moving_moments_[kLeaves];
  std::unique_ptr<float[]> first_moments_;
  std::unique_ptr<float[]> second_moments_;
  float last_first_moment_[kLeaves] = {};
  float last_second_moment_[kLeaves] = {};
  std::deque<float> previous_results_;
  int chunks_at_startup_left_to_delete_ = 3;
  float reference_energy_ = 1.f;
  bool using_reference_ = false;
};

}  // namespace TavroRTC
