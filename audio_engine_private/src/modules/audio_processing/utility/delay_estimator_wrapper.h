// Spectrum-level front of the binary delay estimator: turns fixed-point or
// float magnitude spectra into 32-bit words (one bit per band above its
// running mean) and feeds them to the far history or the near matcher.
#pragma once

#include <cstdint>

// Opaque handles.
void* TavroRtc_NewFarendEstimator(int spectrum_size, int history_size);
void TavroRtc_DeleteFarendEstimator(void* handle);
int TavroRtc_ResetFarendEstimator(void* handle);
void TavroRtc_SoftResetDelayEstimatorFarend(void* handle, int delay_shift);
int TavroRtc_PushFarSpectrumFix(void* handle, const uint16_t* far_spectrum, int spectrum_size,
                                int far_q);
int TavroRtc_PushFarSpectrumFloat(void* handle, const float* far_spectrum, int spectrum_size);

void* TavroRtc_NewDelayEstimator(void* farend_handle, int max_lookahead);
void TavroRtc_DeleteDelayEstimator(void* handle);
int TavroRtc_ResetDelayEstimator(void* handle);
int TavroRtc_SoftResetDelayEstimator(void* handle, int delay_shift);
int TavroRtc_set_history_length(void* handle, int history_size);
int TavroRtc_history_length(const void* handle);
int TavroRtc_set_lookahead(void* handle, int lookahead);
int TavroRtc_lookahead(void* handle);
int TavroRtc_set_offset_allowance(void* handle, int allowed_offset);
int TavroRtc_offset_allowance(const void* handle);
int TavroRtc_enable_robust_validation(void* handle, int enable);
int TavroRtc_robust_validation_on(const void* handle);
int TavroRtc_EstimateDelayFix(void* handle, const uint16_t* near_spectrum, int spectrum_size,
                              int near_q);
int TavroRtc_EstimateDelayFloat(void* handle, const float* near_spectrum, int spectrum_size);
int TavroRtc_last_delay(void* handle);
int TavroRtc_last_delay_quality(void* handle);
