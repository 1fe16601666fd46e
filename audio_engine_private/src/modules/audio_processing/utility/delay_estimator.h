// Block delay estimator on 32-bit binary spectra: a far-end word history and
// a near-end matcher that picks the delay with the fewest differing bits.
#pragma once

#include <cstdint>
#include <vector>

struct TavroRtc_BinaryDelayEstimatorFarend {
  std::vector<int32_t> far_bit_counts;       // newest first
  std::vector<uint32_t> binary_far_history;  // newest first
  int history_size = 0;
};

struct TavroRtc_BinaryDelayEstimator {
  std::vector<int32_t> mean_bit_counts;  // Q9, history size + 1
  std::vector<int32_t> bit_counts;
  std::vector<uint32_t> binary_near_history;
  int near_history_size = 0;
  int history_size = 0;
  int32_t minimum_probability = 0;
  int last_delay_probability = 0;
  int last_delay = -2;
  int robust_validation_enabled = 0;
  int allowed_offset = 0;
  int last_candidate_delay = -2;
  int compare_delay = 0;
  int candidate_hits = 0;
  std::vector<float> histogram;
  float last_delay_histogram = 0.0f;
  int lookahead = 0;
  TavroRtc_BinaryDelayEstimatorFarend* farend = nullptr;
};

TavroRtc_BinaryDelayEstimatorFarend* TavroRtc_NewBinaryFarend(int history_size);
void TavroRtc_DeleteBinaryFarend(TavroRtc_BinaryDelayEstimatorFarend* self);
int TavroRtc_AllocateFarendBufferMemory(TavroRtc_BinaryDelayEstimatorFarend* self,
                                        int history_size);
void TavroRtc_InitBinaryDelayEstimatorFarend(TavroRtc_BinaryDelayEstimatorFarend* self);
void TavroRtc_SoftResetBinaryDelayEstimatorFarend(TavroRtc_BinaryDelayEstimatorFarend* self,
                                                  int delay_shift);
void TavroRtc_AddBinaryFarSpectrum(TavroRtc_BinaryDelayEstimatorFarend* self, uint32_t binary_far);

TavroRtc_BinaryDelayEstimator* TavroRtc_NewBinaryEstimator(
    TavroRtc_BinaryDelayEstimatorFarend* farend, int max_lookahead);
void TavroRtc_DeleteBinaryEstimator(TavroRtc_BinaryDelayEstimator* self);
int TavroRtc_ResizeHistoryBuffers(TavroRtc_BinaryDelayEstimator* self, int history_size);
void TavroRtc_InitBinaryDelayEstimator(TavroRtc_BinaryDelayEstimator* self);
int TavroRtc_SoftResetBinaryDelayEstimator(TavroRtc_BinaryDelayEstimator* self, int delay_shift);
int TavroRtc_ProcessBinarySpectrum(TavroRtc_BinaryDelayEstimator* self, uint32_t binary_near);
int TavroRtc_binary_last_delay(TavroRtc_BinaryDelayEstimator* self);
float TavroRtc_binary_last_delay_quality(const TavroRtc_BinaryDelayEstimator* self);

// x moves towards the mean by (x - mean) >> shift, rounding towards zero.
void TavroRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value);
