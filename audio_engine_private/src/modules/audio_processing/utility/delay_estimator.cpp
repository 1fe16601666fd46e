#include "utility/delay_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "system_wrappers/interface/checks.h"

namespace {

constexpr int32_t kMaxBitCountsQ9 = 32 << 9;
constexpr int kShiftsAtZero = 13;
constexpr int kShiftsLinearSlope = 3;
constexpr int32_t kProbabilityOffset = 1024;
constexpr int32_t kProbabilityLowerLimit = 8704;
constexpr int32_t kProbabilityMinSpread = 2816;
constexpr float kHistogramMax = 3000.0f;
constexpr float kLastHistogramMax = 250.0f;
constexpr float kMinHistogramThreshold = 1.5f;
constexpr int kMinRequiredHits = 10;
constexpr int kMaxHitsWhenPossiblyNonCausal = 10;
constexpr int kMaxHitsWhenPossiblyCausal = 1000;
constexpr float kQ14Scaling = 1.0f / (1 << 14);
constexpr float kFractionSlope = 0.05f;
constexpr float kMinFractionWhenPossiblyCausal = 0.5f;
constexpr float kMinFractionWhenPossiblyNonCausal = 0.25f;

int BitCount(uint32_t u32) {
  uint32_t tmp = u32 - ((u32 >> 1) & 033333333333) - ((u32 >> 2) & 011111111111);
  tmp = ((tmp + (tmp >> 3)) & 030707070707);
  tmp = (tmp + (tmp >> 6));
  tmp = (tmp + (tmp >> 12) + (tmp >> 24)) & 077;
  return static_cast<int>(tmp);
}

void BitCountComparison(uint32_t binary_vector, const uint32_t* binary_matrix, int matrix_size,
                        int32_t* bit_counts) {
  for (int n = 0; n < matrix_size; ++n) bit_counts[n] = BitCount(binary_vector ^ binary_matrix[n]);
}

void UpdateRobustValidationStatistics(TavroRtc_BinaryDelayEstimator* self, int candidate_delay,
                                      int32_t valley_depth_q14, int32_t valley_level_q14) {
  const float valley_depth = valley_depth_q14 * kQ14Scaling;
  float decrease_in_last_set = valley_depth;
  const int max_hits_for_slow_change = (candidate_delay < self->last_delay)
                                           ? kMaxHitsWhenPossiblyNonCausal
                                           : kMaxHitsWhenPossiblyCausal;
  if (candidate_delay == self->last_candidate_delay) {
    ++self->candidate_hits;
  } else {
    self->last_candidate_delay = candidate_delay;
    self->candidate_hits = 1;
  }
  self->histogram[candidate_delay] =
      std::min(self->histogram[candidate_delay] + valley_depth, kHistogramMax);
  if (self->candidate_hits < max_hits_for_slow_change) {
    decrease_in_last_set =
        (self->mean_bit_counts[self->compare_delay] - valley_level_q14) * kQ14Scaling;
  }
  for (int i = 0; i < self->history_size; ++i) {
    const bool in_last_set =
        (i >= self->last_delay - 2) && (i <= self->last_delay + 1) && (i != candidate_delay);
    const bool in_candidate_set = (i >= candidate_delay - 2) && (i <= candidate_delay + 1);
    self->histogram[i] -=
        decrease_in_last_set * in_last_set + valley_depth * (!in_last_set && !in_candidate_set);
    if (self->histogram[i] < 0) self->histogram[i] = 0;
  }
}

bool HistogramBasedValidation(const TavroRtc_BinaryDelayEstimator* self, int candidate_delay) {
  const int delay_difference = candidate_delay - self->last_delay;
  float fraction = 1.0f;
  if (delay_difference > self->allowed_offset) {
    fraction = 1.0f - kFractionSlope * (delay_difference - self->allowed_offset);
    fraction = std::max(fraction, kMinFractionWhenPossiblyCausal);
  } else if (delay_difference < 0) {
    fraction = kMinFractionWhenPossiblyNonCausal - kFractionSlope * delay_difference;
    fraction = std::min(fraction, 1.0f);
  }
  float histogram_threshold = self->histogram[self->compare_delay] * fraction;
  histogram_threshold = std::max(histogram_threshold, kMinHistogramThreshold);
  return self->histogram[candidate_delay] >= histogram_threshold &&
         self->candidate_hits > kMinRequiredHits;
}

bool RobustValidation(const TavroRtc_BinaryDelayEstimator* self, int candidate_delay,
                      bool is_instantaneous_valid, bool is_histogram_valid) {
  bool valid = self->last_delay < 0 && (is_instantaneous_valid || is_histogram_valid);
  valid |= is_instantaneous_valid && is_histogram_valid;
  valid |= is_histogram_valid && (self->histogram[candidate_delay] > self->last_delay_histogram);
  return valid;
}

template <typename T>
void ResizeKeeping(std::vector<T>* v, int size) {
  v->resize(static_cast<size_t>(size), T(0));
}

}  // namespace

void TavroRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value) {
  int32_t diff = new_value - *mean_value;
  if (diff < 0) {
    diff = -((-diff) >> factor);
  } else {
    diff = diff >> factor;
  }
  *mean_value += diff;
}

TavroRtc_BinaryDelayEstimatorFarend* TavroRtc_NewBinaryFarend(int history_size) {
  if (history_size < 2) return nullptr;
  auto* self = new (std::nothrow) TavroRtc_BinaryDelayEstimatorFarend;
  if (self == nullptr) return nullptr;
  if (TavroRtc_AllocateFarendBufferMemory(self, history_size) == 0) {
    delete self;
    return nullptr;
  }
  return self;
}

void TavroRtc_DeleteBinaryFarend(TavroRtc_BinaryDelayEstimatorFarend* self) { delete self; }

int TavroRtc_AllocateFarendBufferMemory(TavroRtc_BinaryDelayEstimatorFarend* self,
                                        int history_size) {
  TAVRO_CHECK(self != nullptr);
  if (history_size < 0) history_size = 0;
  ResizeKeeping(&self->binary_far_history, history_size);
  ResizeKeeping(&self->far_bit_counts, history_size);
  self->history_size = history_size;
  return self->history_size;
}

void TavroRtc_InitBinaryDelayEstimatorFarend(TavroRtc_BinaryDelayEstimatorFarend* self) {
  TAVRO_CHECK(self != nullptr);
  std::fill(self->binary_far_history.begin(), self->binary_far_history.end(), 0u);
  std::fill(self->far_bit_counts.begin(), self->far_bit_counts.end(), 0);
}

void TavroRtc_SoftResetBinaryDelayEstimatorFarend(TavroRtc_BinaryDelayEstimatorFarend* self,
                                                  int delay_shift) {
  TAVRO_CHECK(self != nullptr);
  const int abs_shift = std::abs(delay_shift);
  TAVRO_CHECK(abs_shift < self->history_size);
  if (delay_shift == 0) return;
  const int shift_size = self->history_size - abs_shift;
  uint32_t* words = self->binary_far_history.data();
  int32_t* counts = self->far_bit_counts.data();
  if (delay_shift > 0) {
    std::copy_backward(words, words + shift_size, words + self->history_size);
    std::copy_backward(counts, counts + shift_size, counts + self->history_size);
    std::fill(words, words + abs_shift, 0u);
    std::fill(counts, counts + abs_shift, 0);
  } else {
    std::copy(words + abs_shift, words + self->history_size, words);
    std::copy(counts + abs_shift, counts + self->history_size, counts);
    std::fill(words + shift_size, words + self->history_size, 0u);
    std::fill(counts + shift_size, counts + self->history_size, 0);
  }
}

void TavroRtc_AddBinaryFarSpectrum(TavroRtc_BinaryDelayEstimatorFarend* self, uint32_t binary_far) {
  TAVRO_CHECK(self != nullptr);
  const int n = self->history_size;
  std::copy_backward(self->binary_far_history.begin(), self->binary_far_history.begin() + (n - 1),
                     self->binary_far_history.begin() + n);
  self->binary_far_history[0] = binary_far;
  std::copy_backward(self->far_bit_counts.begin(), self->far_bit_counts.begin() + (n - 1),
                     self->far_bit_counts.begin() + n);
  self->far_bit_counts[0] = BitCount(binary_far);
}

TavroRtc_BinaryDelayEstimator* TavroRtc_NewBinaryEstimator(
    TavroRtc_BinaryDelayEstimatorFarend* farend, int max_lookahead) {
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  auto* self = new (std::nothrow) TavroRtc_BinaryDelayEstimator;
  if (self == nullptr) return nullptr;
  self->farend = farend;
  self->near_history_size = max_lookahead + 1;
  self->history_size = 0;
  self->robust_validation_enabled = 0;
  self->allowed_offset = 0;
  self->lookahead = max_lookahead;
  if (TavroRtc_ResizeHistoryBuffers(self, farend->history_size) == 0) {
    delete self;
    return nullptr;
  }
  self->binary_near_history.assign(static_cast<size_t>(self->near_history_size), 0u);
  return self;
}

void TavroRtc_DeleteBinaryEstimator(TavroRtc_BinaryDelayEstimator* self) { delete self; }

int TavroRtc_ResizeHistoryBuffers(TavroRtc_BinaryDelayEstimator* self, int history_size) {
  TAVRO_CHECK(self != nullptr);
  TavroRtc_BinaryDelayEstimatorFarend* far = self->farend;
  if (far->history_size != history_size) {
    history_size = TavroRtc_AllocateFarendBufferMemory(far, history_size);
  }
  const int old = self->history_size;
  self->mean_bit_counts.resize(static_cast<size_t>(history_size + 1), 0);
  self->bit_counts.resize(static_cast<size_t>(history_size), 0);
  self->histogram.resize(static_cast<size_t>(history_size + 1), 0.0f);
  // Entries beyond the old size start at zero.
  for (int i = std::max(old, 0); i <= history_size; ++i) {
    self->mean_bit_counts[i] = 0;
    self->histogram[i] = 0.0f;
    if (i < history_size) self->bit_counts[i] = 0;
  }
  self->history_size = history_size;
  return self->history_size;
}

void TavroRtc_InitBinaryDelayEstimator(TavroRtc_BinaryDelayEstimator* self) {
  TAVRO_CHECK(self != nullptr);
  std::fill(self->bit_counts.begin(), self->bit_counts.end(), 0);
  std::fill(self->binary_near_history.begin(), self->binary_near_history.end(), 0u);
  for (int i = 0; i <= self->history_size; ++i) {
    self->mean_bit_counts[i] = 20 << 9;
    self->histogram[i] = 0.0f;
  }
  self->minimum_probability = kMaxBitCountsQ9;
  self->last_delay_probability = kMaxBitCountsQ9;
  self->last_delay = -2;
  self->last_candidate_delay = -2;
  self->compare_delay = self->history_size;
  self->candidate_hits = 0;
  self->last_delay_histogram = 0.0f;
}

int TavroRtc_SoftResetBinaryDelayEstimator(TavroRtc_BinaryDelayEstimator* self, int delay_shift) {
  TAVRO_CHECK(self != nullptr);
  const int lookahead = self->lookahead;
  self->lookahead -= delay_shift;
  if (self->lookahead < 0) self->lookahead = 0;
  if (self->lookahead > self->near_history_size - 1) self->lookahead = self->near_history_size - 1;
  return lookahead - self->lookahead;
}

int TavroRtc_ProcessBinarySpectrum(TavroRtc_BinaryDelayEstimator* self, uint32_t binary_near) {
  TAVRO_CHECK(self != nullptr);
  if (self->farend->history_size != self->history_size) return -1;
  if (self->near_history_size > 1) {
    std::copy_backward(self->binary_near_history.begin(),
                       self->binary_near_history.begin() + (self->near_history_size - 1),
                       self->binary_near_history.begin() + self->near_history_size);
    self->binary_near_history[0] = binary_near;
    binary_near = self->binary_near_history[self->lookahead];
  }
  BitCountComparison(binary_near, self->farend->binary_far_history.data(), self->history_size,
                     self->bit_counts.data());

  for (int i = 0; i < self->history_size; ++i) {
    const int32_t far_count = self->farend->far_bit_counts[i];
    if (far_count > 0) {
      const int shifts = kShiftsAtZero - ((kShiftsLinearSlope * far_count) >> 4);
      TavroRtc_MeanEstimatorFix(self->bit_counts[i] << 9, shifts, &self->mean_bit_counts[i]);
    }
  }

  int candidate_delay = -1;
  int32_t value_best_candidate = kMaxBitCountsQ9;
  int32_t value_worst_candidate = 0;
  for (int i = 0; i < self->history_size; ++i) {
    if (self->mean_bit_counts[i] < value_best_candidate) {
      value_best_candidate = self->mean_bit_counts[i];
      candidate_delay = i;
    }
    if (self->mean_bit_counts[i] > value_worst_candidate) {
      value_worst_candidate = self->mean_bit_counts[i];
    }
  }
  const int32_t valley_depth = value_worst_candidate - value_best_candidate;

  if (self->minimum_probability > kProbabilityLowerLimit && valley_depth > kProbabilityMinSpread) {
    int32_t threshold = value_best_candidate + kProbabilityOffset;
    if (threshold < kProbabilityLowerLimit) threshold = kProbabilityLowerLimit;
    if (self->minimum_probability > threshold) self->minimum_probability = threshold;
  }
  self->last_delay_probability++;
  const bool is_instantaneous_valid = (valley_depth > kProbabilityOffset) &&
                                      ((value_best_candidate < self->minimum_probability) ||
                                       (value_best_candidate < self->last_delay_probability));

  // Without any candidate below the start value there is nothing to score.
  if (candidate_delay < 0) return self->last_delay;

  UpdateRobustValidationStatistics(self, candidate_delay, valley_depth, value_best_candidate);
  bool valid = is_instantaneous_valid;
  if (self->robust_validation_enabled) {
    const bool is_histogram_valid = HistogramBasedValidation(self, candidate_delay);
    valid = RobustValidation(self, candidate_delay, is_instantaneous_valid, is_histogram_valid);
  }
  if (valid) {
    if (candidate_delay != self->last_delay) {
      self->last_delay_histogram = std::min(self->histogram[candidate_delay], kLastHistogramMax);
      if (self->histogram[candidate_delay] < self->histogram[self->compare_delay]) {
        self->histogram[self->compare_delay] = self->histogram[candidate_delay];
      }
    }
    self->last_delay = candidate_delay;
    if (value_best_candidate < self->last_delay_probability) {
      self->last_delay_probability = value_best_candidate;
    }
    self->compare_delay = self->last_delay;
  }
  return self->last_delay;
}

int TavroRtc_binary_last_delay(TavroRtc_BinaryDelayEstimator* self) {
  TAVRO_CHECK(self != nullptr);
  return self->last_delay;
}

float TavroRtc_binary_last_delay_quality(const TavroRtc_BinaryDelayEstimator* self) {
  TAVRO_CHECK(self != nullptr);
  if (self->robust_validation_enabled) {
    return self->histogram[self->compare_delay] / kHistogramMax;
  }
  float quality =
      static_cast<float>(kMaxBitCountsQ9 - self->last_delay_probability) / kMaxBitCountsQ9;
  return quality < 0 ? 0 : quality;
}
