// The detector's instance record and internal operations.
#pragma once

#include <cstdint>

#include "common_audio/resampler/include/resample_kernels.h"

constexpr int kTavroRtcVadChannels = 6;
constexpr int kTavroRtcVadGaussians = 2;
constexpr int kTavroRtcVadTableSize = kTavroRtcVadChannels * kTavroRtcVadGaussians;
constexpr int kTavroRtcVadMinimumCount = 16;
constexpr int kTavroRtcVadInitMarker = 42;

struct TavroRtcVadInstance {
  int32_t vad;  // last decision: 0, 1 or 2 + hangover
  int32_t downsampling_filter_states[4];
  int32_t state_48_to_8[kTavroRtcSpl_Rate48To8StateSize];
  int16_t noise_means[kTavroRtcVadTableSize];
  int16_t speech_means[kTavroRtcVadTableSize];
  int16_t noise_stds[kTavroRtcVadTableSize];
  int16_t speech_stds[kTavroRtcVadTableSize];
  int32_t frame_counter;
  int16_t over_hang;
  int16_t num_of_speech;
  int16_t index_vector[kTavroRtcVadMinimumCount * kTavroRtcVadChannels];
  int16_t low_value_vector[kTavroRtcVadMinimumCount * kTavroRtcVadChannels];
  int16_t mean_value[kTavroRtcVadChannels];
  int16_t upper_state[5];
  int16_t lower_state[5];
  int16_t hp_filter_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
  float frame_energy;
  int init_flag;
};

int TavroRtcVad_InitDetectorState(TavroRtcVadInstance* self);
int TavroRtcVad_SetModeTables(TavroRtcVadInstance* self, int mode);

// 2:1 all-pass decimation; state is a pair of int32.
void TavroRtcVad_HalveRate(const int16_t* in, int16_t* out, int32_t* state, int in_length);

int TavroRtcVad_Decide8kHz(TavroRtcVadInstance* self, const int16_t* frame, int length);
int TavroRtcVad_Decide16kHz(TavroRtcVadInstance* self, const int16_t* frame, int length);
int TavroRtcVad_Decide32kHz(TavroRtcVadInstance* self, const int16_t* frame, int length);
int TavroRtcVad_Decide48kHz(TavroRtcVadInstance* self, const int16_t* frame, int length);

// Six Q4 log band energies of an 8 kHz frame; returns the total-energy
// indicator.
int16_t TavroRtcVad_CalculateFeatures(TavroRtcVadInstance* self, const int16_t* frame,
                                      int length, int16_t* features);
void LogOfEnergy(const int16_t* data, int length, int16_t offset, int16_t* total_energy,
                 int16_t* log_energy);
// Q20 likelihood of a Q4 feature under a Q7 Gaussian; delta in Q11.
int32_t TavroRtcVad_GaussianLikelihood(int16_t x, int16_t mean, int16_t std, int16_t* delta);
// Smoothed minimum (Q4) of the channel's recent features.
int16_t TavroRtcVad_FindMinimum(TavroRtcVadInstance* self, int16_t value, int channel);
