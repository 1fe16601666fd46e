#include "background_noise.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "dsp_helper.h"
#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

void BackgroundNoise::ChannelParameters::Reset() {
  energy = 2500;
  max_energy = 0;
  energy_update_threshold = 500000;
  low_energy_update_threshold = 0;
  memset(filter_state, 0, sizeof(filter_state));
  memset(filter, 0, sizeof(filter));
  filter[0] = 4096;
  mute_factor = 0;
  scale = 20000;
  scale_shift = 24;
}

BackgroundNoise::BackgroundNoise(size_t num_channels)
    : num_channels_(num_channels),
      channel_parameters_(new ChannelParameters[num_channels]),
      initialized_(false),
      mode_(kBgnOn) {
  TavroRtcSpl_InitFunctionTable();
  Reset();
}

BackgroundNoise::~BackgroundNoise() = default;

void BackgroundNoise::Reset() {
  initialized_ = false;
  for (size_t channel = 0; channel < num_channels_; ++channel) channel_parameters_[channel].Reset();
}

void BackgroundNoise::Update(const AudioMultiVector& input, const PostDecodeVad& vad) {
  if (vad.running() && vad.active_speech()) return;
  int32_t auto_correlation[kMaxLpcOrder + 1];
  int16_t filter_output[kMaxLpcOrder + kResidualLength];
  int16_t reflection_coefficients[kMaxLpcOrder];
  int16_t lpc_coefficients[kMaxLpcOrder + 1];
  const size_t channels = std::min(num_channels_, input.Channels());
  for (size_t channel = 0; channel < channels; ++channel) {
    ChannelParameters& parameters = channel_parameters_[channel];
    // Zeros ahead of the segment serve the correlation's negative lags; a
    // channel shorter than the segment is zero-padded at the front.
    int16_t temp_signal_array[kVecLen + kMaxLpcOrder] = {0};
    int16_t* temp_signal = &temp_signal_array[kMaxLpcOrder];
    const size_t available = std::min(kVecLen, input[channel].Size());
    for (size_t i = 0; i < available; ++i) {
      temp_signal[kVecLen - available + i] = input[channel][input[channel].Size() - available + i];
    }
    const int32_t sample_energy = CalculateAutoCorrelation(temp_signal, kVecLen, auto_correlation);
    if ((!vad.running() && sample_energy < parameters.energy_update_threshold) ||
        (vad.running() && !vad.active_speech())) {
      if (auto_correlation[0] <= 0) return;
      if (sample_energy < parameters.energy_update_threshold) {
        parameters.energy_update_threshold = std::max(sample_energy, 1);
        parameters.low_energy_update_threshold = 0;
      }
      if (TavroRtcSpl_LevinsonRecursion(auto_correlation, lpc_coefficients, reflection_coefficients,
                                        kMaxLpcOrder) != 1) {
        return;
      }
      // The residual's energy against the signal's says how flat it is.
      TavroRtcSpl_FirFilterQ12(temp_signal + kVecLen - kResidualLength, filter_output,
                               lpc_coefficients, kMaxLpcOrder + 1, kResidualLength);
      const int32_t residual_energy =
          TavroRtcSpl_ScaledDotProduct(filter_output, filter_output, kResidualLength, 0);
      if (int64_t{residual_energy} * 20 >= int64_t{sample_energy} * 64 && sample_energy > 0) {
        SaveParameters(channel, lpc_coefficients, temp_signal + kVecLen - kMaxLpcOrder,
                       sample_energy, residual_energy);
      }
    } else {
      IncrementEnergyThreshold(channel, sample_energy);
    }
  }
}

const BackgroundNoise::ChannelParameters& BackgroundNoise::Channel(size_t channel) const {
  TAVRO_ASSERT_AT(channel < num_channels_, "channel < num_channels_", __FILE__, __LINE__);
  return channel_parameters_[channel];
}

BackgroundNoise::ChannelParameters& BackgroundNoise::Channel(size_t channel) {
  TAVRO_ASSERT_AT(channel < num_channels_, "channel < num_channels_", __FILE__, __LINE__);
  return channel_parameters_[channel];
}

int32_t BackgroundNoise::Energy(size_t channel) const { return Channel(channel).energy; }

void BackgroundNoise::SetMuteFactor(size_t channel, int16_t value) {
  Channel(channel).mute_factor = value;
}

int16_t BackgroundNoise::MuteFactor(size_t channel) const { return Channel(channel).mute_factor; }

const int16_t* BackgroundNoise::Filter(size_t channel) const { return Channel(channel).filter; }

const int16_t* BackgroundNoise::FilterState(size_t channel) const {
  return Channel(channel).filter_state;
}

void BackgroundNoise::SetFilterState(size_t channel, const int16_t* input, size_t length) {
  ChannelParameters& parameters = Channel(channel);
  length = std::min(length, kMaxLpcOrder);
  memcpy(parameters.filter_state, input, length * sizeof(int16_t));
}

int16_t BackgroundNoise::Scale(size_t channel) const { return Channel(channel).scale; }

int16_t BackgroundNoise::ScaleShift(size_t channel) const { return Channel(channel).scale_shift; }

int32_t BackgroundNoise::EnergyUpdateThreshold(size_t channel) const {
  return Channel(channel).energy_update_threshold;
}

int32_t BackgroundNoise::CalculateAutoCorrelation(const int16_t* signal, size_t length,
                                                  int32_t* auto_correlation) const {
  const int32_t signal_max = TavroRtcSpl_PeakAbsW16(signal, static_cast<int>(length));
  int correlation_scale = kLogVecLen - NormW32(signal_max * signal_max);
  correlation_scale = std::max(0, correlation_scale);
  TavroRtcSpl_CrossCorrelate(auto_correlation, signal, signal, static_cast<int16_t>(length),
                             static_cast<int16_t>(kMaxLpcOrder + 1), correlation_scale, -1);
  const int energy_sample_shift = kLogVecLen - correlation_scale;
  return auto_correlation[0] >> energy_sample_shift;
}

void BackgroundNoise::IncrementEnergyThreshold(size_t channel, int32_t sample_energy) {
  // Grows by 229/65536 of itself, with a 16-bit fraction kept apart.
  ChannelParameters& parameters = channel_parameters_[channel];
  int32_t temp_energy =
      (kThresholdIncrement * static_cast<int16_t>(parameters.low_energy_update_threshold)) >> 16;
  temp_energy += kThresholdIncrement * (parameters.energy_update_threshold & 0xFFFF);
  temp_energy += parameters.low_energy_update_threshold;
  int64_t threshold = parameters.energy_update_threshold;
  threshold += kThresholdIncrement * (parameters.energy_update_threshold >> 16);
  threshold += temp_energy >> 16;
  // A threshold that has grown for hours stays at the top instead of wrapping.
  parameters.energy_update_threshold =
      static_cast<int32_t>(std::min<int64_t>(threshold, INT32_MAX));
  parameters.low_energy_update_threshold = temp_energy & 0xFFFF;
  // Never more than 60 dB below a slowly decaying maximum.
  parameters.max_energy -= parameters.max_energy >> 10;
  if (sample_energy > parameters.max_energy) parameters.max_energy = sample_energy;
  const int64_t floor = (int64_t{parameters.max_energy} + 524288) >> 20;
  if (parameters.energy_update_threshold < floor) {
    parameters.energy_update_threshold = static_cast<int32_t>(floor);
  }
}

void BackgroundNoise::SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                                     const int16_t* filter_state, int32_t sample_energy,
                                     int32_t residual_energy) {
  ChannelParameters& parameters = channel_parameters_[channel];
  memcpy(parameters.filter, lpc_coefficients, (kMaxLpcOrder + 1) * sizeof(int16_t));
  memcpy(parameters.filter_state, filter_state, kMaxLpcOrder * sizeof(int16_t));
  parameters.low_energy_update_threshold = 0;
  parameters.energy = std::max(sample_energy, 1);
  parameters.energy_update_threshold = parameters.energy;
  int norm_shift = NormW32(residual_energy) - 1;
  if (norm_shift & 0x1) norm_shift -= 1;  // even, so the square root halves it exactly
  if (norm_shift < 0) {
    residual_energy >>= -norm_shift;
  } else {
    residual_energy = static_cast<int32_t>(static_cast<uint32_t>(residual_energy) << norm_shift);
  }
  parameters.scale = static_cast<int16_t>(TavroRtcSpl_IntegerSquareRoot(residual_energy));
  parameters.scale_shift = static_cast<int16_t>(13 + (kLogResidualLength + norm_shift) / 2);
  initialized_ = true;
}

}  // namespace TavroRTC
