// The frequency-domain echo canceller core: 64-sample blocks, 128-point
// real FFT, a 12-partition linear filter (normalised or two-filter), the
// nonlinear suppressor with comfort noise, detectors, metrics and delay
// statistics.
#pragma once

#include <cstdint>

struct TavroRtc_RingBuffer;

namespace TavroRTC {

constexpr int kAecPartLen = 64;
constexpr int kAecPartLen1 = 65;
constexpr int kAecPartLen2 = 128;
constexpr int kAecNumPartitions = 12;
constexpr int kAecMaxPartitions = 32;
constexpr int kAecFrameLen = 80;
constexpr int kAecBufSizeBlocks = 250;
constexpr int kAecLookahead = 15;
constexpr int kAecHistorySize = 140;

struct AecPowerLevel {
  float sfrsum;
  int sfrcounter;
  float framelevel;
  float frsum;
  int frcounter;
  float minlevel;
  float averagelevel;
};

struct TavroRtcAecStats {
  float instant;
  float average;
  float min;
  float max;
  float sum;
  float hisum;
  float himean;
  int counter;
  int hicounter;
};

struct AecLevelDetector {
  int first;
  int state;
  int count;
  float rise;
  float fall;
  float a;
  float b;
  float last;
  float current;
  float e;
  float max;
  float min;
};

struct AecLowBandDetector {
  int first;
  int state;
  int hold;
  float rise;
  float fall;
  float last;
  float current;
  float max;
  float min;
};

struct AecBiquad {
  float a1, a2, b0, b1, b2;
  float x1, x2, y1, y2;
};

struct AecCorrelationFinder {
  AecBiquad far_sections[2][3];
  AecBiquad near_sections[2][3];
  int loaded;
  float far_envelope;
  float near_envelope;
  float far_history[512];
  float envelope_history[512];
  float corr[512];
  float lag_histogram[512];
  int delay_ms;
  int found;
  int hold;
};

// Two-filter path state.
struct AecMdf {
  float x[kAecNumPartitions + 1][2][kAecPartLen1];
  int pos;
  float w_bg[kAecNumPartitions][2][kAecPartLen1];
  float w_fg[kAecNumPartitions][2][kAecPartLen1];
  float err_seg[kAecPartLen2];
  float err_spectrum[2][kAecPartLen1];  // previous block's error spectrum
  float est_seg[kAecPartLen2];
  float rf[kAecPartLen1];
  float yf[kAecPartLen1];
  float eh[kAecPartLen1];
  float yh[kAecPartLen1];
  float power_1[kAecPartLen1];
  float power[kAecPartLen1];
  float prop[kAecNumPartitions];
  float pey;
  float pyy;
  float leak;
  float sum_adapt;
  int adapted;
  float davg1, davg2, dvar1, dvar2;
  int saturated;
  int diverge_count;
  float corr_c, corr_py, corr_pd;
  int16_t corr_above_06;
  int16_t corr_above_09;
  float spectral_average, beta0, beta_max;
  float window[kAecPartLen2];
  float far_power_scaled[kAecPartLen1];  // |X|^2 / 16384 of this block
};

struct TavroRtcAecCore {
  int sample_rate;
  int mult;
  int known_delay;
  int system_delay;
  int far_read_status;

  TavroRtc_RingBuffer* near_fr_buf[3];
  TavroRtc_RingBuffer* out_fr_buf[3];
  TavroRtc_RingBuffer* far_buf;
  TavroRtc_RingBuffer* far_buf_windowed;
  TavroRtc_RingBuffer* far_time_buf;

  float d_buf[kAecPartLen2];
  float e_buf[kAecPartLen2];
  float d_buf_h[2][kAecPartLen2];

  float x_pow[kAecPartLen1];
  float d_pow[kAecPartLen1];
  float e_pow[kAecPartLen1];
  float d_min_pow[kAecPartLen1];
  float d_init_min_pow[kAecPartLen1];
  float* noise_pow;
  int noise_counter;
  float noise_level_db;

  float xf_buf[2][kAecMaxPartitions * kAecPartLen1];
  float wf_buf[2][kAecMaxPartitions * kAecPartLen1];
  int xf_buf_block_pos;

  // Nonlinear processor.
  float xfw_buf[2][kAecMaxPartitions * kAecPartLen1];
  float sde[kAecPartLen1][2];
  float sxd[kAecPartLen1][2];
  float sd[kAecPartLen1];
  float se[kAecPartLen1];
  float sx[kAecPartLen1];
  float part_far_pow[kAecNumPartitions][kAecPartLen1];
  float part_cross[kAecNumPartitions][kAecPartLen1][2];
  float far_band_sum;
  float near_band_sum;
  float err_band_sum;
  float low_band_sum;
  float h_nl_fb_min;
  float h_nl_fb_local_min;
  float h_nl_xd_avg_min;
  int h_nl_new_min;
  int h_nl_min_ctr;
  float over_drive;
  float over_drive_sm;
  int delay_idx;
  int delay_idx_counter;
  int16_t st_near_state;
  int16_t echo_state;
  int16_t diverge_state;
  int boost_state;
  int extra_suppression;
  float low_gain_level;
  float gain_median;
  float gain_quartile;
  float out_buf[kAecPartLen];
  float out_buf2[kAecPartLen];
  float prev_near_energy;
  uint32_t seed;
  float gain_sum;
  int startup_counter;
  float smoothed_far_level;

  // Levels, metrics, detectors.
  AecPowerLevel far_level;
  AecPowerLevel near_level;
  AecPowerLevel linout_level;
  AecPowerLevel nlpout_level;
  TavroRtcAecStats erl;
  TavroRtcAecStats erle;
  TavroRtcAecStats a_nlp;
  TavroRtcAecStats rerl;
  int state_counter;
  AecLevelDetector far_detector;
  AecLevelDetector near_detector;
  AecLevelDetector near_signal_detector;  // initialised, never updated
  AecLowBandDetector low_detector;

  // Delay statistics.
  int delay_histogram[kAecHistorySize];
  int num_delay_values;
  int delay_metrics_requested;
  int delay_median;
  int delay_std;
  float fraction_poor_delays;
  int last_delay;
  int short_delay_flag;
  int delay_logging_enabled;
  void* delay_estimator_farend;
  void* delay_estimator;

  // Residual-echo statistics.
  int res_block_counter;
  int res_window_counter;
  float res_sum_delay;
  float res_sum_idx;
  float res_sum_diverge;
  float res_sum_anlp;
  int res_idx_history[1500];
  int residual_echo;

  // Settings.
  int nlp_mode;
  int metrics_mode;
  float mu;
  float err_thresh;
  int filter_path;
  int routing_mode;
  int startup_guard_off;
  int nlp_gain_mode;
  int prev_routing_mode;

  float echo_ratio;
  AecMdf mdf;
  AecCorrelationFinder finder;
};

int TavroRtcAec_CreateCore(TavroRtcAecCore** aec);
int TavroRtcAec_FreeCore(TavroRtcAecCore* aec);
int TavroRtcAec_InitCore(TavroRtcAecCore* aec, int sample_rate);
void TavroRtcAec_QueueFarBlock(TavroRtcAecCore* aec, const float* farend);
void TavroRtcAec_ProcessCoreFrame(TavroRtcAecCore* aec, const int16_t* nearend,
                                  const int16_t* nearend_h, const int16_t* nearend_h2,
                                  int known_delay, int16_t* out, int16_t* out_h, int16_t* out_h2,
                                  int filter_control, bool flag1, bool flag2, bool flag3,
                                  int noise_hold, int correlation_mode);
int TavroRtcAec_ShiftFarRead(TavroRtcAecCore* aec, int elements);
int TavroRtcAec_system_delay(TavroRtcAecCore* aec);
void TavroRtcAec_SetSystemDelay(TavroRtcAecCore* aec, int delay);
void TavroRtcAec_SetConfigCore(TavroRtcAecCore* aec, int nlp_mode, int metrics_mode,
                               int delay_logging);
int TavroRtcAec_SetExtraParamsCore(TavroRtcAecCore* aec, int filter_path, int routing_mode,
                                   int startup_guard_off, int nlp_gain_mode);
int TavroRtcAec_GetFarReadStatus(TavroRtcAecCore* aec);
int TavroRtcAec_GetNlpGainSumCore(TavroRtcAecCore* aec, float* sum, float* reserved);
void TavroRtcAec_GetEchoStats(TavroRtcAecCore* aec, TavroRtcAecStats* erl, TavroRtcAecStats* erle,
                              TavroRtcAecStats* a_nlp);
int TavroRtcAec_echo_state(TavroRtcAecCore* aec);
int TavroRtcAec_far_signal_state(TavroRtcAecCore* aec);
int TavroRtcAec_near_signal_state(TavroRtcAecCore* aec);
int TavroRtcAec_residual_echo_check(TavroRtcAecCore* aec);
int TavroRtcAec_GetDelayStatsCore(TavroRtcAecCore* aec, int* median, int* std, float* fraction);
int TavroRtcAec_GetDelayEstimateCore(TavroRtcAecCore* aec, int* delay, int* quality, int* flag);
int TavroRtcAec_GetValidDelayNum(TavroRtcAecCore* aec);
int TavroRtcAec_GetCorrelationDelay(TavroRtcAecCore* aec);

// Internal stages shared by the core's files.
void AecTimeToFrequency(float* time_data, float freq_data[2][kAecPartLen1], bool window);
void AecMdfInit(AecMdf* mdf);
// Leaves the error in the current half of e_buf and sets the echo ratio.
void AecMdfProcessBlock(TavroRtcAecCore* aec, const float x[2][kAecPartLen1], float sxx,
                        const float* d);
void AecInitMetrics(TavroRtcAecCore* aec);
void AecUpdateLevel(AecPowerLevel* level, const float in[2][kAecPartLen1]);
void AecNonLinearProcessing(TavroRtcAecCore* aec, float* output, float* output_h, float* output_h2,
                            int nlp_gain_mode, int correlation_mode);
void AecUpdateCorrelationDelay(TavroRtcAecCore* aec, const float* far, const float* near,
                               bool set_b);
void AecInitCorrelationFinder(AecCorrelationFinder* finder);

}  // namespace TavroRTC
