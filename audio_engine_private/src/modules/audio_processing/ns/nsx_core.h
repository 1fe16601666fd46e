// State and frame processing of the fixed-point noise suppressor core.
#pragma once

#include <cstdint>

struct TavroRtcSpl_RealTransform;

constexpr int kNsxMaxBins = 129;
constexpr int kNsxMaxLength = 256;
constexpr int kNsxHistSize = 1000;

struct TavroRtcNsxInstance {
  // Interface fields.
  int32_t sample_rate = 0;
  int32_t initialised = 0;
  int32_t aggressiveness = -1;
  int16_t overdrive = 256;
  int16_t gain_floor = 13108;
  int32_t correction_on = 0;
  const int16_t* correction_table = nullptr;
  int soft_gains = 0;
  float speech_to_noise_level = 0.f;
  float residual_noise_level = 0.f;
  TavroRtcSpl_RealTransform* transform = nullptr;

  // Sizes.
  int frame = 0, length = 0, half = 0, bins = 0, stages = 0;
  int16_t window[kNsxMaxLength];

  int16_t analysis[kNsxMaxLength];
  int16_t synthesis[kNsxMaxLength];
  int16_t high_delay[kNsxMaxLength];
  int16_t extra_delay[kNsxMaxLength];

  // Quantile noise estimate.
  int16_t log_quantile[3 * kNsxMaxBins];
  int16_t density[3 * kNsxMaxBins];
  int16_t counter[3];
  uint32_t quantile_noise[kNsxMaxBins];  // published estimate, Q(quantile_q)
  int quantile_q = 0;

  // Last frame.
  uint32_t prev_noise[kNsxMaxBins];  // Q(prev_noise_q + 11)
  int prev_noise_q = 0;
  uint16_t prev_magn[kNsxMaxBins];
  int prev_magn_q = 0;
  uint16_t last_gain[kNsxMaxBins];
  int16_t upper_gain = 16384;

  // Features.
  int32_t lrt_avg[kNsxMaxBins];
  int32_t lrt_feature = 0;
  int32_t flat_feature = 20480;
  uint32_t diff_feature = 50;
  int32_t lrt_threshold = 212644;
  int32_t flat_threshold = 20480;
  uint32_t diff_threshold = 50;
  int16_t weight_lrt = 6, weight_flat = 0, weight_diff = 0;
  int32_t lrt_max = 524288, lrt_min = 104858;
  int16_t hist_lrt[kNsxHistSize];
  int16_t hist_flat[kNsxHistSize];
  int16_t hist_diff[kNsxHistSize];
  int16_t prior_noise = 8192;

  uint32_t pause_magn[kNsxMaxBins];
  uint32_t magn_energy = 0;
  uint32_t cur_energy_sum = 0;
  uint32_t time_avg_energy = 0;
  uint32_t time_avg_energy_sum = 0;

  // Start-up model.
  uint32_t init_magn[kNsxMaxBins];
  uint32_t white_noise = 0;
  int32_t pink_num = 0, pink_exp = 0;
  int frame_count = -1;
  int model_period = 512;
  int model_counter = 0;
  int min_norm = 15;

  int32_t energy_in = 0;
  int scale_energy_in = 0;
  int norm = 0;
  int zero_frame = 0;
};

// Resets the core for the sizes already set in the instance.
void TavroRtcNsx_ResetCore(TavroRtcNsxInstance* inst);
// One low-band frame; returns the upper-band gain (Q14) of this frame.
int16_t TavroRtcNsx_ProcessCore(TavroRtcNsxInstance* inst, const int16_t* in, int16_t* out,
                                float music_level);
