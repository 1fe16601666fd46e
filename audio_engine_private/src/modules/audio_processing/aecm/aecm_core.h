// Fixed-point core of the mobile echo control: 64-sample blocks, a 128-point
// real transform, delay-aligned far spectra, an adaptive echo channel and
// coherence-driven suppression with comfort noise.
#pragma once

#include <cstdint>

struct TavroRtc_RingBuffer;
struct TavroRtcSpl_RealTransform;

namespace TavroRTC {

constexpr int kAecmPartLen = 64;
constexpr int kAecmPartLen1 = 65;
constexpr int kAecmPartLen2 = 128;
constexpr int kAecmFrameLen = 80;
constexpr int kAecmMaxDelay = 250;
constexpr int kAecmHistory = 64;

struct AecmTracker {
  int min;
  int max;
  int range;
};

struct TavroRtcAecmCore {
  int first_far_active;
  int first_block;
  TavroRtc_RingBuffer* far_fr_buf;
  TavroRtc_RingBuffer* far_fr_buf_h;
  TavroRtc_RingBuffer* near_fr_buf;
  TavroRtc_RingBuffer* near_fr_buf_h;
  TavroRtc_RingBuffer* out_fr_buf;
  TavroRtc_RingBuffer* out_fr_buf_h;
  int16_t mult;
  uint32_t seed;
  void* delay_estimator_farend;
  void* delay_estimator;
  uint16_t far_history[kAecmMaxDelay][kAecmPartLen1];
  int far_q_history[kAecmMaxDelay];
  int far_history_pos;
  int16_t noisy_q, noisy_q_old, clean_q, clean_q_old, high_q, high_q_old;
  int16_t near_log[kAecmHistory];
  int16_t far_log_energy;
  int16_t far_log_energy_hi;
  int16_t echo_adapt_log[kAecmHistory];
  int16_t echo_stored_log[kAecmHistory];
  int32_t near_lf_log;
  int16_t channel_stored[kAecmPartLen1];
  int16_t channel_adapt16[kAecmPartLen1];
  int32_t channel_adapt32[kAecmPartLen1];
  int32_t echo_stored_est[kAecmPartLen1];
  int32_t mse_adapt_old;
  int32_t mse_stored_old;
  int32_t mse_threshold;
  int16_t mse_channel_count;
  int32_t noise_est[kAecmPartLen1];
  int32_t noise_too_low[kAecmPartLen1];
  int32_t noise_too_high[kAecmPartLen1];
  int16_t noise_fast_ctr;
  // Echo check.
  int16_t echo_check_enabled;
  int32_t check_last_delay;
  int32_t check_quality;
  int32_t check_decision;
  int32_t check_high_periods;
  int32_t check_low_periods;
  int32_t check_last_update;
  int32_t check_block_counter;
  int32_t check_quality_avg;
  TavroRtcSpl_RealTransform* real_fft;
  // Coherence.
  float sxn[kAecmPartLen1][2];
  float sxx[kAecmPartLen1];
  float snn[kAecmPartLen1];
  float coh[kAecmPartLen1];
  float far_hist_float[kAecmMaxDelay][kAecmPartLen1][2];
  int far_hist_float_pos;
  float avg_coh;
  float local_min;
  float latched_min;
  int new_min_flag;
  int new_min_ctr;
  float overdrive;
  float overdrive_sm;
  float band_a;
  float band_b;
  float band_e;
  // Blocks.
  int16_t x_buf[kAecmPartLen2];
  int16_t x_buf_h[kAecmPartLen2];
  int16_t d_buf[kAecmPartLen2];
  int16_t d_buf_h[kAecmPartLen2];
  int16_t out_buf[kAecmPartLen];
  int16_t out_buf_h[kAecmPartLen];
  uint32_t block_counter;
  int startup_state;
  int channel_update_counter;
  // Smoothed energies, trackers and decisions.
  int near_sm, near_slow, far_sm, far_slow, far_hi_sm, stored_sm, adapt_sm, erl_raw, erl_sm;
  int32_t near_lf, near_lf_sm;
  float far_excess, near_excess;
  AecmTracker far_tr, far_hi_tr, near_tr, near_lf_tr, erl_tr;
  int ring_a_fill;
  int ring_a_rising[5];
  int ring_a_change[5];
  int far_on_count, far_active, quiet_far, no_echo_count, no_echo_mode, no_echo_hold;
  int ring_b_fill;
  int ring_b_lf_rising[5];
  int ring_b_lf_change[5];
  int ring_b_erl_change[5];
  int ring_b_erl_rising[5];
  float ring_b_coh_drop[5];
  float erl_trend_avg;
  int talk_count, talk_reason, near_talk, talk_blocks;
  int prev_far_sm;
  float prev_avg_coh;
  int32_t prev_near_lf_sm;
  int prev_erl_sm;
  int prev_far_min;
  int skip_first_far_rule;
  // Settings and outputs.
  int16_t cng_mode;
  int routing_mode;
  int prev_routing_mode;
  int magic_id;
  int16_t echo_state;
  float supp_avg_before;
  float supp_avg_after;
};

int TavroRtcAecm_CreateCore(TavroRtcAecmCore** aecm);
int TavroRtcAecm_InitCore(TavroRtcAecmCore* aecm, int sample_rate);
int TavroRtcAecm_FreeCore(TavroRtcAecmCore* aecm);
void TavroRtcAecm_InitEchoPathCore(TavroRtcAecmCore* aecm, const int16_t* echo_path);
void TavroRtcAecm_ResetEchoCheck(TavroRtcAecmCore* aecm);
int TavroRtcAecm_ProcessFrame(TavroRtcAecmCore* aecm, const int16_t* farend,
                              const int16_t* farend_h, const int16_t* nearend, int16_t* out,
                              const int16_t* nearend_h, int16_t* out_h);
int TavroRtcAecm_echo_state(TavroRtcAecmCore* aecm);

}  // namespace TavroRTC
