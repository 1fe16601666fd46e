#include "utility/delay_estimator_wrapper.h"

#include <new>
#include <vector>

#include "system_wrappers/interface/checks.h"
#include "utility/delay_estimator.h"

namespace {

constexpr int kBandFirst = 12;
constexpr int kBandLast = 43;

// The fixed-point path uses int32_, the float path float_.
struct SpectrumType {
  int32_t int32_;
  float float_;
};

struct DelayEstimatorFarend {
  std::vector<SpectrumType> mean_far_spectrum;
  int far_spectrum_initialized = 0;
  int spectrum_size = 0;
  TavroRtc_BinaryDelayEstimatorFarend* binary_farend = nullptr;
};

struct DelayEstimator {
  std::vector<SpectrumType> mean_near_spectrum;
  int near_spectrum_initialized = 0;
  int spectrum_size = 0;
  TavroRtc_BinaryDelayEstimator* binary_handle = nullptr;
};

void ClearSpectrum(std::vector<SpectrumType>* s) {
  for (SpectrumType& v : *s) {
    v.int32_ = 0;
    v.float_ = 0.0f;
  }
}

uint32_t BinarySpectrumFix(const uint16_t* spectrum, SpectrumType* threshold_spectrum, int q_domain,
                           int* threshold_initialized) {
  TAVRO_CHECK(q_domain < 16);
  uint32_t out = 0;
  if (!(*threshold_initialized)) {
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      if (spectrum[i] > 0) {
        const int32_t spectrum_q15 = static_cast<int32_t>(spectrum[i]) << (15 - q_domain);
        threshold_spectrum[i].int32_ = spectrum_q15 >> 1;
        *threshold_initialized = 1;
      }
    }
  }
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    const int32_t spectrum_q15 = static_cast<int32_t>(spectrum[i]) << (15 - q_domain);
    TavroRtc_MeanEstimatorFix(spectrum_q15, 6, &threshold_spectrum[i].int32_);
    if (spectrum_q15 > threshold_spectrum[i].int32_) out |= 1u << (i - kBandFirst);
  }
  return out;
}

uint32_t BinarySpectrumFloat(const float* spectrum, SpectrumType* threshold_spectrum,
                             int* threshold_initialized) {
  const float kScale = 1 / 64.0f;
  uint32_t out = 0;
  if (!(*threshold_initialized)) {
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      if (spectrum[i] > 0.0f) {
        threshold_spectrum[i].float_ = spectrum[i] / 2;
        *threshold_initialized = 1;
      }
    }
  }
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    threshold_spectrum[i].float_ += (spectrum[i] - threshold_spectrum[i].float_) * kScale;
    if (spectrum[i] > threshold_spectrum[i].float_) out |= 1u << (i - kBandFirst);
  }
  return out;
}

}  // namespace

void* TavroRtc_NewFarendEstimator(int spectrum_size, int history_size) {
  if (spectrum_size < kBandLast || history_size < 2) return nullptr;
  auto* self = new (std::nothrow) DelayEstimatorFarend;
  if (self == nullptr) return nullptr;
  self->binary_farend = TavroRtc_NewBinaryFarend(history_size);
  if (self->binary_farend == nullptr) {
    delete self;
    return nullptr;
  }
  self->mean_far_spectrum.resize(static_cast<size_t>(spectrum_size));
  ClearSpectrum(&self->mean_far_spectrum);
  self->spectrum_size = spectrum_size;
  return self;
}

void TavroRtc_DeleteFarendEstimator(void* handle) {
  auto* self = static_cast<DelayEstimatorFarend*>(handle);
  if (self == nullptr) return;
  TavroRtc_DeleteBinaryFarend(self->binary_farend);
  delete self;
}

int TavroRtc_ResetFarendEstimator(void* handle) {
  auto* self = static_cast<DelayEstimatorFarend*>(handle);
  if (self == nullptr) return -1;
  TavroRtc_InitBinaryDelayEstimatorFarend(self->binary_farend);
  ClearSpectrum(&self->mean_far_spectrum);
  self->far_spectrum_initialized = 0;
  return 0;
}

void TavroRtc_SoftResetDelayEstimatorFarend(void* handle, int delay_shift) {
  auto* self = static_cast<DelayEstimatorFarend*>(handle);
  TAVRO_CHECK(self != nullptr);
  TavroRtc_SoftResetBinaryDelayEstimatorFarend(self->binary_farend, delay_shift);
}

int TavroRtc_PushFarSpectrumFix(void* handle, const uint16_t* far_spectrum, int spectrum_size,
                                int far_q) {
  auto* self = static_cast<DelayEstimatorFarend*>(handle);
  if (self == nullptr || far_spectrum == nullptr) return -1;
  if (spectrum_size != self->spectrum_size) return -1;
  if (far_q > 15) return -1;
  const uint32_t binary = BinarySpectrumFix(far_spectrum, self->mean_far_spectrum.data(), far_q,
                                            &self->far_spectrum_initialized);
  TavroRtc_AddBinaryFarSpectrum(self->binary_farend, binary);
  return 0;
}

int TavroRtc_PushFarSpectrumFloat(void* handle, const float* far_spectrum, int spectrum_size) {
  auto* self = static_cast<DelayEstimatorFarend*>(handle);
  if (self == nullptr || far_spectrum == nullptr) return -1;
  if (spectrum_size != self->spectrum_size) return -1;
  const uint32_t binary = BinarySpectrumFloat(far_spectrum, self->mean_far_spectrum.data(),
                                              &self->far_spectrum_initialized);
  TavroRtc_AddBinaryFarSpectrum(self->binary_farend, binary);
  return 0;
}

void* TavroRtc_NewDelayEstimator(void* farend_handle, int max_lookahead) {
  auto* farend = static_cast<DelayEstimatorFarend*>(farend_handle);
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  auto* self = new (std::nothrow) DelayEstimator;
  if (self == nullptr) return nullptr;
  self->binary_handle = TavroRtc_NewBinaryEstimator(farend->binary_farend, max_lookahead);
  if (self->binary_handle == nullptr) {
    delete self;
    return nullptr;
  }
  self->mean_near_spectrum.resize(static_cast<size_t>(farend->spectrum_size));
  ClearSpectrum(&self->mean_near_spectrum);
  self->spectrum_size = farend->spectrum_size;
  return self;
}

void TavroRtc_DeleteDelayEstimator(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return;
  TavroRtc_DeleteBinaryEstimator(self->binary_handle);
  delete self;
}

int TavroRtc_ResetDelayEstimator(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  TavroRtc_InitBinaryDelayEstimator(self->binary_handle);
  ClearSpectrum(&self->mean_near_spectrum);
  self->near_spectrum_initialized = 0;
  return 0;
}

int TavroRtc_SoftResetDelayEstimator(void* handle, int delay_shift) {
  auto* self = static_cast<DelayEstimator*>(handle);
  TAVRO_CHECK(self != nullptr);
  return TavroRtc_SoftResetBinaryDelayEstimator(self->binary_handle, delay_shift);
}

int TavroRtc_set_history_length(void* handle, int history_size) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || history_size <= 1) return -1;
  return TavroRtc_ResizeHistoryBuffers(self->binary_handle, history_size);
}

int TavroRtc_history_length(const void* handle) {
  auto* self = static_cast<const DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  if (self->binary_handle->farend->history_size != self->binary_handle->history_size) return -1;
  return self->binary_handle->history_size;
}

int TavroRtc_set_lookahead(void* handle, int lookahead) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  if (lookahead < 0 || lookahead > self->binary_handle->near_history_size - 1) return -1;
  self->binary_handle->lookahead = lookahead;
  return self->binary_handle->lookahead;
}

int TavroRtc_lookahead(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  return self->binary_handle->lookahead;
}

int TavroRtc_set_offset_allowance(void* handle, int allowed_offset) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || allowed_offset < 0) return -1;
  self->binary_handle->allowed_offset = allowed_offset;
  return 0;
}

int TavroRtc_offset_allowance(const void* handle) {
  auto* self = static_cast<const DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  return self->binary_handle->allowed_offset;
}

int TavroRtc_enable_robust_validation(void* handle, int enable) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || enable < 0 || enable > 1) return -1;
  self->binary_handle->robust_validation_enabled = enable;
  return 0;
}

int TavroRtc_robust_validation_on(const void* handle) {
  auto* self = static_cast<const DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  return self->binary_handle->robust_validation_enabled;
}

int TavroRtc_EstimateDelayFix(void* handle, const uint16_t* near_spectrum, int spectrum_size,
                              int near_q) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || near_spectrum == nullptr) return -1;
  if (spectrum_size != self->spectrum_size) return -1;
  if (near_q > 15) return -1;
  const uint32_t binary = BinarySpectrumFix(near_spectrum, self->mean_near_spectrum.data(), near_q,
                                            &self->near_spectrum_initialized);
  return TavroRtc_ProcessBinarySpectrum(self->binary_handle, binary);
}

int TavroRtc_EstimateDelayFloat(void* handle, const float* near_spectrum, int spectrum_size) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr || near_spectrum == nullptr) return -1;
  if (spectrum_size != self->spectrum_size) return -1;
  const uint32_t binary = BinarySpectrumFloat(near_spectrum, self->mean_near_spectrum.data(),
                                              &self->near_spectrum_initialized);
  return TavroRtc_ProcessBinarySpectrum(self->binary_handle, binary);
}

int TavroRtc_last_delay(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  return TavroRtc_binary_last_delay(self->binary_handle);
}

int TavroRtc_last_delay_quality(void* handle) {
  auto* self = static_cast<DelayEstimator*>(handle);
  if (self == nullptr) return -1;
  return static_cast<int>(TavroRtc_binary_last_delay_quality(self->binary_handle) * (1 << 14));
}
