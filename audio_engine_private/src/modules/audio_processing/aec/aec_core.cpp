#include "aec/aec_core.h"

#include <cmath>
#include <cstring>
#include <new>

#include "aec/aec_rdft.h"
#include "common_audio/signal_processing/include/ring_buffer.h"
#include "system_wrappers/interface/checks.h"
#include "utility/delay_estimator_wrapper.h"

namespace TavroRTC {
namespace {

constexpr int kFrameFifoSize = kAecFrameLen + kAecPartLen;  // 144
constexpr float kNoiseFloor[kAecPartLen1] = {
    9675269.0f, 3951846.0f, 1603979.0f, 773433.4f, 413203.3f, 247389.8f, 155506.5f, 103043.9f,
    71628.7f,   52208.1f,   39657.2f,   31207.3f,  25272.4f,  21096.7f,  18033.8f,  15727.2f,
    13941.7f,   12537.2f,   11430.4f,   10568.8f,  9889.0f,   9352.1f,   8935.0f,   8612.3f,
    8368.4f,    8186.6f,    8057.4f,    7969.3f,   7913.0f,   7879.7f,   7861.4f,   7850.2f,
    7839.2f,    7826.5f,    7811.1f,    7792.2f,   7769.0f,   7740.6f,   7706.3f,   7665.2f,
    7616.7f,    7560.2f,    7495.0f,    7419.9f,   7335.3f,   7239.8f,   7134.3f,   7017.8f,
    6891.6f,    6762.6f,    6638.9f,    6528.2f,   6437.0f,   6372.0f,   6339.9f,   6347.3f,
    6402.0f,    6512.9f,    6690.4f,    6948.6f,   7305.5f,   7781.2f,   8408.1f,   9227.1f,
    9227.1f};

const float* SqrtHanning() {
  static float window[kAecPartLen1];
  static bool made = [] {
    for (int i = 0; i < kAecPartLen1; ++i) {
      window[i] = static_cast<float>(std::sin(M_PI * i / kAecPartLen2));
    }
    return true;
  }();
  (void)made;
  return window;
}

inline float MulRe(float a_re, float a_im, float b_re, float b_im) {
  return a_re * b_re - a_im * b_im;
}
inline float MulIm(float a_re, float a_im, float b_re, float b_im) {
  return a_re * b_im + a_im * b_re;
}

void InitLevel(AecPowerLevel* level) {
  level->sfrsum = 0;
  level->sfrcounter = 0;
  level->framelevel = 0;
  level->frsum = 0;
  level->frcounter = 0;
  level->minlevel = 1.0e17f;
  level->averagelevel = 0;
}

void InitStats(TavroRtcAecStats* stats) {
  stats->instant = -50.0f;
  stats->average = -50.0f;
  stats->max = -50.0f;
  stats->min = 50.0f;
  stats->sum = 0;
  stats->hisum = 0;
  stats->himean = -50.0f;
  stats->counter = 0;
  stats->hicounter = 0;
}

void InitLevelDetector(AecLevelDetector* d, float a, float b, float e) {
  std::memset(d, 0, sizeof(*d));
  d->first = 1;
  d->a = a;
  d->b = b;
  d->e = e;
}

void UpdateStat(TavroRtcAecStats* s, float value, float track_value) {
  // A level minimum above its average has no logarithm; such a block would
  // poison the averages for good.
  if (!std::isfinite(value) || !std::isfinite(track_value)) return;
  s->instant = value;
  if (track_value > s->max) s->max = track_value;
  if (track_value < s->min) s->min = track_value;
  s->counter++;
  s->sum += track_value;
  if (s->counter == 1) {
    s->average = s->sum / s->counter;
  } else {
    s->average = 0.9f * s->average + 0.1f * s->instant;
  }
  if (track_value > s->average) {
    s->hisum += track_value;
    s->hicounter++;
    s->himean = s->hisum / s->hicounter;
  }
}

void ComputeDelayMetrics(TavroRtcAecCore* aec) {
  const int kMsPerBlock = kAecPartLen / (aec->mult * 8);
  const int n = aec->num_delay_values;
  if (n == 0) {
    aec->delay_median = -1;
    aec->delay_std = -1;
    aec->fraction_poor_delays = -1;
    return;
  }
  int my_median = 0;
  int count = n / 2;
  for (int i = 0; i < kAecHistorySize; ++i) {
    count -= aec->delay_histogram[i];
    if (count < 0) {
      my_median = i;
      break;
    }
  }
  aec->delay_median = (my_median - kAecLookahead) * kMsPerBlock;
  int l1 = 0;
  for (int i = 0; i < kAecHistorySize; ++i) l1 += std::abs(i - my_median) * aec->delay_histogram[i];
  aec->delay_std = ((l1 + n / 2) / n) * kMsPerBlock;
  int good = 0;
  for (int i = kAecLookahead; i < kAecLookahead + kAecNumPartitions; ++i) {
    good += aec->delay_histogram[i];
  }
  aec->fraction_poor_delays = static_cast<float>(n - good) / n;
  std::memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
}

void UpdateMetrics(TavroRtcAecCore* aec) {
  const float kSafety = 0.99995f;
  if (aec->echo_state) aec->state_counter++;
  if (aec->routing_mode != aec->prev_routing_mode) {
    InitStats(&aec->erl);
    InitStats(&aec->erle);
    InitStats(&aec->a_nlp);
    InitStats(&aec->rerl);
  }
  if (aec->far_level.frcounter == 0) {
    if (aec->state_counter > 100 && aec->far_level.sfrcounter == 0 &&
        aec->far_detector.state == 1) {
      float echo = aec->near_level.averagelevel - kSafety * aec->near_level.minlevel;
      const float erl = 10 * std::log10(aec->far_level.averagelevel / echo + 1e-10f);
      UpdateStat(&aec->erl, erl, erl);

      const float d_a =
          10 *
          std::log10(aec->near_level.averagelevel / (2 * aec->linout_level.averagelevel) + 1e-10f);
      const float a_nlp = 10 * std::log10(echo / (2 * (aec->linout_level.averagelevel -
                                                       kSafety * aec->linout_level.minlevel)) +
                                          1e-10f);
      UpdateStat(&aec->a_nlp, a_nlp, d_a);

      const float erle = 10 * std::log10(echo / (2 * (aec->nlpout_level.averagelevel -
                                                      kSafety * aec->nlpout_level.minlevel)) +
                                         1e-10f);
      UpdateStat(&aec->erle, erle, erle);
    }
    aec->state_counter = 0;
  }
}

void UpdateLevelDetector(AecLevelDetector* d, float x) {
  if (d->first) {
    d->last = x;
    d->max = x;
    d->min = 50;
    d->rise = d->fall = 0;
    d->count = 0;
    d->first = 0;
    return;
  }
  d->current = x;
  if (x > d->max && x < 55) {
    d->max = x;
  } else if (x < d->min && x > 18) {
    d->min = x;
  }
  const float mid = (d->max + d->min) / 2;
  if (d->state == 0) {
    if (x > d->last) {
      d->count++;
      d->rise += x - d->last;
      if (d->max - d->min > d->a &&
          ((d->rise >= d->a && x >= mid) || (d->rise >= d->a / 2 && x >= d->b && x > mid))) {
        d->state = 1;
        d->rise = d->fall = 0;
        d->count = 0;
      }
    } else {
      d->fall += d->last - x;
      if (d->fall > d->e) {
        d->rise = d->fall = 0;
        d->count = 0;
      }
    }
  } else {
    if (x < d->last) {
      d->fall += d->last - x;
      d->count++;
      if ((d->fall >= d->a && x < mid) || (d->fall >= d->a / 2 && x < (d->max + d->min) / 4) ||
          x < d->min + d->e) {
        d->state = 0;
        d->rise = d->fall = 0;
        d->count = 0;
      }
    } else {
      d->rise += x - d->last;
      if (d->rise > d->e) {
        d->rise = d->fall = 0;
        d->count = 0;
      }
    }
  }
  d->last = x;
}

void UpdateLowBandDetector(TavroRtcAecCore* aec, float x) {
  AecLowBandDetector* d = &aec->low_detector;
  if (d->first || x < 0) {
    d->last = x;
    d->max = x;
    d->min = 50;
    d->hold = 0;
    d->first = 0;
    return;
  }
  d->current = x;
  if (x > d->max) {
    d->max = x;
  } else if (x < d->min && aec->startup_counter > 200 && x > 20) {
    d->min = x;
  }
  const float mid = (d->max + d->min) / 2;
  if (d->state == 0) {
    if (x > d->last) {
      d->rise += x - d->last;
      if (d->rise >= 10 && x >= 30 && d->max - d->min > 10) {
        d->state = 1;
        d->rise = 0;
      }
    } else {
      d->fall += d->last - x;
      if (d->fall > 3) d->rise = d->fall = 0;
    }
  } else {
    if (std::fabs(x - d->last) >= 3 || x >= mid) {
      d->hold = 0;
    } else {
      d->hold++;
    }
    if (x >= d->last) {
      d->rise += x - d->last;
      if (d->rise > 3) {
        d->rise = d->fall = 0;
        d->hold = 0;
      }
    } else {
      d->fall += d->last - x;
      if ((d->fall >= 10 || d->hold > 50) && x < mid) {
        d->state = 0;
        d->fall = 0;
      }
    }
  }
  d->last = x;
}

void ResidualEchoCheck(TavroRtcAecCore* aec) {
  const int kWindow = 1500;
  if (aec->res_block_counter < 3001) aec->res_block_counter++;
  if (aec->res_window_counter < kWindow) {
    const int ms_per_block = kAecPartLen / (aec->mult * 8);
    aec->res_sum_delay += static_cast<float>(ms_per_block * (aec->last_delay - kAecLookahead));
    aec->res_sum_idx += static_cast<float>(aec->delay_idx);
    aec->res_sum_diverge += aec->diverge_state;
    aec->res_sum_anlp += aec->a_nlp.average;
    aec->res_idx_history[aec->res_window_counter] = aec->delay_idx;
    aec->res_window_counter++;
  }
  if (aec->res_window_counter < kWindow) return;
  const float mean_idx = aec->res_sum_idx / kWindow;
  float spread = 0;
  for (int i = 0; i < kWindow; ++i) spread += std::fabs(aec->res_idx_history[i] - mean_idx);
  spread /= kWindow;
  const float mean_delay = aec->res_sum_delay / kWindow;
  const float erl_avg = aec->erl.average;
  const bool delay_ok = mean_delay >= 0 && mean_delay <= 100;
  if (aec->res_block_counter < 3001 || erl_avg >= 35 || erl_avg == -50.0f ||
      (delay_ok &&
       (mean_idx < 6 || spread < 0.2f ||
        (aec->res_sum_diverge / kWindow < 0.6f && aec->res_sum_anlp / kWindow >= 1.0f)))) {
    aec->residual_echo = 0;
  } else {
    aec->residual_echo = 1;
  }
  aec->res_window_counter = 0;
  aec->res_sum_delay = aec->res_sum_idx = aec->res_sum_diverge = aec->res_sum_anlp = 0;
}

void FilterFar(TavroRtcAecCore* aec, float yf[2][kAecPartLen1]) {
  for (int i = 0; i < kAecNumPartitions; ++i) {
    int x_pos = (i + aec->xf_buf_block_pos) * kAecPartLen1;
    const int pos = i * kAecPartLen1;
    if (i + aec->xf_buf_block_pos >= kAecNumPartitions) {
      x_pos -= kAecNumPartitions * kAecPartLen1;
    }
    for (int j = 0; j < kAecPartLen1; ++j) {
      yf[0][j] += MulRe(aec->xf_buf[0][x_pos + j], aec->xf_buf[1][x_pos + j],
                        aec->wf_buf[0][pos + j], aec->wf_buf[1][pos + j]);
      yf[1][j] += MulIm(aec->xf_buf[0][x_pos + j], aec->xf_buf[1][x_pos + j],
                        aec->wf_buf[0][pos + j], aec->wf_buf[1][pos + j]);
    }
  }
}

void ScaleErrorSignal(TavroRtcAecCore* aec, float ef[2][kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen1; ++i) {
    ef[0][i] /= (aec->x_pow[i] + 1e-10f);
    ef[1][i] /= (aec->x_pow[i] + 1e-10f);
    float abs_ef = std::sqrt(ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
    if (abs_ef > aec->err_thresh) {
      abs_ef = aec->err_thresh / (abs_ef + 1e-10f);
      ef[0][i] *= abs_ef;
      ef[1][i] *= abs_ef;
    }
    ef[0][i] *= aec->mu;
    ef[1][i] *= aec->mu;
  }
}

void FilterAdaptation(TavroRtcAecCore* aec, float ef[2][kAecPartLen1]) {
  float fft[kAecPartLen2];
  for (int i = 0; i < kAecNumPartitions; ++i) {
    int x_pos = (i + aec->xf_buf_block_pos) * kAecPartLen1;
    const int pos = i * kAecPartLen1;
    if (i + aec->xf_buf_block_pos >= kAecNumPartitions) {
      x_pos -= kAecNumPartitions * kAecPartLen1;
    }
    for (int j = 0; j < kAecPartLen; ++j) {
      fft[2 * j] = MulRe(aec->xf_buf[0][x_pos + j], -aec->xf_buf[1][x_pos + j], ef[0][j], ef[1][j]);
      fft[2 * j + 1] =
          MulIm(aec->xf_buf[0][x_pos + j], -aec->xf_buf[1][x_pos + j], ef[0][j], ef[1][j]);
    }
    fft[1] = MulRe(aec->xf_buf[0][x_pos + kAecPartLen], -aec->xf_buf[1][x_pos + kAecPartLen],
                   ef[0][kAecPartLen], ef[1][kAecPartLen]);
    AecRealFftInverse128(fft);
    std::memset(fft + kAecPartLen, 0, sizeof(float) * kAecPartLen);
    const float scale = 2.0f / kAecPartLen2;
    for (int j = 0; j < kAecPartLen; ++j) fft[j] *= scale;
    AecRealFftForward128(fft);
    aec->wf_buf[0][pos] += fft[0];
    aec->wf_buf[0][pos + kAecPartLen] += fft[1];
    for (int j = 1; j < kAecPartLen; ++j) {
      aec->wf_buf[0][pos + j] += fft[2 * j];
      aec->wf_buf[1][pos + j] += fft[2 * j + 1];
    }
  }
}

void NormalisedFilter(TavroRtcAecCore* aec, const float x[2][kAecPartLen1], const float* d) {
  aec->xf_buf_block_pos -= 1;
  if (aec->xf_buf_block_pos < 0) aec->xf_buf_block_pos = kAecNumPartitions - 1;
  const int pos = aec->xf_buf_block_pos * kAecPartLen1;
  std::memcpy(aec->xf_buf[0] + pos, x[0], sizeof(float) * kAecPartLen1);
  std::memcpy(aec->xf_buf[1] + pos, x[1], sizeof(float) * kAecPartLen1);

  // Non-finite or runaway values restart the filter from silence.
  bool reset = false;
  for (int i = 0; i < kAecPartLen1 && !reset; ++i) {
    if (std::isnan(aec->wf_buf[0][i]) || std::isnan(aec->wf_buf[1][i]) ||
        std::isnan(aec->xf_buf[0][i]) || aec->wf_buf[0][i] > 1e7f || aec->wf_buf[1][i] > 1e7f ||
        aec->xf_buf[0][i] > 1e7f || aec->xf_buf[1][i] > 1e7f) {
      reset = true;
    }
  }
  if (reset) {
    std::memset(aec->xf_buf, 0, sizeof(aec->xf_buf));
    std::memset(aec->wf_buf, 0, sizeof(aec->wf_buf));
  }

  float yf[2][kAecPartLen1] = {{0}};
  FilterFar(aec, yf);
  float fft[kAecPartLen2];
  fft[0] = yf[0][0];
  fft[1] = yf[0][kAecPartLen];
  for (int i = 1; i < kAecPartLen; ++i) {
    fft[2 * i] = yf[0][i];
    fft[2 * i + 1] = yf[1][i];
  }
  AecRealFftInverse128(fft);
  const float scale = 2.0f / kAecPartLen2;
  float e[kAecPartLen];
  float see = 0, sdd = 0;
  for (int i = 0; i < kAecPartLen; ++i) {
    const float y = fft[kAecPartLen + i] * scale;
    e[i] = d[i] - y;
    see += e[i] * e[i];
    sdd += d[i] * d[i];
  }
  aec->echo_ratio = see / (sdd + 1);
  std::memcpy(aec->e_buf + kAecPartLen, e, sizeof(e));

  std::memset(fft, 0, sizeof(float) * kAecPartLen);
  std::memcpy(fft + kAecPartLen, e, sizeof(e));
  float ef[2][kAecPartLen1];
  AecTimeToFrequency(fft, ef, false);
  if (aec->metrics_mode == 1) AecUpdateLevel(&aec->linout_level, ef);
  ScaleErrorSignal(aec, ef);
  FilterAdaptation(aec, ef);
}

void ReadFarSpectrum(TavroRtcAecCore* aec, TavroRtc_RingBuffer* buf, float x[2][kAecPartLen1],
                     bool set_status) {
  float* ptr = nullptr;
  float storage[2 * kAecPartLen1];
  if (TavroRtc_RingBufferAvailableRead(buf) == 0) {
    TavroRtc_RingBufferMoveReadPos(buf, -2);
    if (set_status) aec->far_read_status = 0;
  } else if (set_status) {
    aec->far_read_status = 1;
  }
  if (TavroRtc_RingBufferRead(buf, reinterpret_cast<void**>(&ptr), storage, 1) == 0) {
    std::memset(x, 0, sizeof(float) * 2 * kAecPartLen1);
    return;
  }
  std::memcpy(x, ptr, sizeof(float) * 2 * kAecPartLen1);
}

void ProcessBlock(TavroRtcAecCore* aec, int filter_control, int noise_hold, int correlation_mode) {
  const int nlp_gain_mode = aec->nlp_gain_mode == -1 ? 2 : aec->nlp_gain_mode;
  int16_t near16[kAecPartLen];
  int16_t* near_ptr = nullptr;
  float d[kAecPartLen];
  float output[kAecPartLen];
  float output_h[kAecPartLen];
  float output_h2[kAecPartLen];

  for (int band = 1; band < 3; ++band) {
    if (aec->sample_rate < (band == 1 ? 32000 : 48000)) continue;
    TavroRtc_RingBufferRead(aec->near_fr_buf[band], reinterpret_cast<void**>(&near_ptr), near16,
                            kAecPartLen);
    for (int i = 0; i < kAecPartLen; ++i) {
      aec->d_buf_h[band - 1][kAecPartLen + i] = static_cast<float>(near_ptr[i]);
    }
  }
  TavroRtc_RingBufferRead(aec->near_fr_buf[0], reinterpret_cast<void**>(&near_ptr), near16,
                          kAecPartLen);
  for (int i = 0; i < kAecPartLen; ++i) d[i] = static_cast<float>(near_ptr[i]);

  // Far time block.
  float far_time[kAecPartLen];
  {
    float* ptr = nullptr;
    if (TavroRtc_RingBufferAvailableRead(aec->far_time_buf) == 0) {
      TavroRtc_RingBufferMoveReadPos(aec->far_time_buf, -2);
    }
    if (TavroRtc_RingBufferRead(aec->far_time_buf, reinterpret_cast<void**>(&ptr), far_time, 1) ==
        0) {
      std::memset(far_time, 0, sizeof(far_time));
    } else if (ptr != far_time) {
      std::memcpy(far_time, ptr, sizeof(far_time));
    }
  }
  if (correlation_mode == 1) {
    AecUpdateCorrelationDelay(aec, far_time, d, filter_control == 0 || filter_control == 2);
  }

  float xf[2][kAecPartLen1];
  ReadFarSpectrum(aec, aec->far_buf, xf, true);

  std::memcpy(aec->d_buf + kAecPartLen, d, sizeof(d));
  float df[2][kAecPartLen1];
  {
    float fft[kAecPartLen2];
    std::memcpy(fft, aec->d_buf, sizeof(fft));
    AecTimeToFrequency(fft, df, false);
  }
  if (aec->metrics_mode == 1) {
    AecUpdateLevel(&aec->far_level, xf);
    AecUpdateLevel(&aec->near_level, df);
  }

  float abs_far[kAecPartLen1];
  float abs_near[kAecPartLen1];
  float x_sum = 0;
  for (int i = 0; i < kAecPartLen1; ++i) {
    const float far_pow = xf[0][i] * xf[0][i] + xf[1][i] * xf[1][i];
    aec->mdf.far_power_scaled[i] = far_pow / 16384.0f;
    aec->x_pow[i] = 0.9f * aec->x_pow[i] + 0.1f * kAecNumPartitions * far_pow;
    abs_far[i] = std::sqrt(far_pow);
    x_sum += aec->x_pow[i];
    const float near_pow = df[0][i] * df[0][i] + df[1][i] * df[1][i];
    aec->d_pow[i] = 0.9f * aec->d_pow[i] + 0.1f * near_pow;
    abs_near[i] = std::sqrt(near_pow);
  }
  if (correlation_mode == 1) {
    const float level = 10 * std::log10(std::sqrt(x_sum / 64) + 1);
    if (level > aec->smoothed_far_level) {
      aec->smoothed_far_level = 0.5f * aec->smoothed_far_level + 0.5f * level;
    } else {
      aec->smoothed_far_level = 0.99f * aec->smoothed_far_level + 0.00999999f * level;
    }
  }

  if (aec->delay_logging_enabled && correlation_mode == 0) {
    if (TavroRtc_PushFarSpectrumFloat(aec->delay_estimator_farend, abs_far, kAecPartLen1) == 0) {
      const int delay = TavroRtc_EstimateDelayFloat(aec->delay_estimator, abs_near, kAecPartLen1);
      if (delay >= 0) {
        aec->last_delay = delay;
        if (delay < kAecHistorySize) aec->delay_histogram[delay]++;
        aec->num_delay_values++;
      } else {
        aec->last_delay = delay;
      }
      if (aec->delay_metrics_requested && aec->num_delay_values > 1249) {
        ComputeDelayMetrics(aec);
        aec->short_delay_flag =
            (aec->delay_idx <= 6 || (aec->delay_median >= 0 && aec->delay_median <= 24)) ? 1 : 0;
      }
    }
  }

  if (aec->filter_path == 0) {
    NormalisedFilter(aec, xf, d);
  } else {
    float sxx = 0;
    for (int i = 0; i < kAecPartLen; ++i) sxx += far_time[i] * far_time[i];
    AecMdfProcessBlock(aec, xf, sxx, d);
  }

  float ef[2][kAecPartLen1];
  {
    float fft[kAecPartLen2];
    std::memcpy(fft, aec->e_buf, sizeof(fft));
    AecTimeToFrequency(fft, ef, false);
  }
  for (int i = 0; i < kAecPartLen1; ++i) {
    aec->e_pow[i] = 0.9f * aec->e_pow[i] + 0.1f * (ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
  }

  if (aec->noise_counter > 50 && aec->echo_ratio > 0.8f && noise_hold == 0) {
    float sum = 0;
    for (int i = 0; i < kAecPartLen1; ++i) {
      if (aec->e_pow[i] < aec->d_min_pow[i]) {
        aec->d_min_pow[i] =
            (aec->e_pow[i] + 0.1875f * (aec->d_min_pow[i] - aec->e_pow[i])) * 1.0002f;
      } else {
        aec->d_min_pow[i] *= 1.0002f;
      }
      sum += aec->d_min_pow[i];
    }
    aec->noise_level_db = 10 * std::log10(std::sqrt(sum / 64));
  }
  if (aec->noise_counter < 500 * aec->mult) {
    aec->noise_counter++;
    for (int i = 0; i < kAecPartLen1; ++i) {
      if (aec->d_min_pow[i] > aec->d_init_min_pow[i]) {
        aec->d_init_min_pow[i] = 0.999f * aec->d_init_min_pow[i] + 0.001f * aec->d_min_pow[i];
      } else {
        aec->d_init_min_pow[i] = aec->d_min_pow[i];
      }
    }
    aec->noise_pow = aec->d_init_min_pow;
  } else {
    aec->noise_pow = aec->d_min_pow;
  }
  for (int i = 0; i < kAecPartLen1; ++i) {
    if (aec->noise_pow[i] < kNoiseFloor[i]) aec->noise_pow[i] = kNoiseFloor[i];
  }

  AecNonLinearProcessing(aec, output, output_h, output_h2, nlp_gain_mode, correlation_mode);
  if (aec->metrics_mode == 1) UpdateMetrics(aec);

  std::memcpy(aec->d_buf, aec->d_buf + kAecPartLen, sizeof(float) * kAecPartLen);
  std::memcpy(aec->e_buf, aec->e_buf + kAecPartLen, sizeof(float) * kAecPartLen);
  for (int band = 0; band < 2; ++band) {
    std::memcpy(aec->d_buf_h[band], aec->d_buf_h[band] + kAecPartLen, sizeof(float) * kAecPartLen);
  }
  std::memmove(aec->xfw_buf[0] + kAecPartLen1, aec->xfw_buf[0],
               sizeof(float) * (kAecMaxPartitions - 1) * kAecPartLen1);
  std::memmove(aec->xfw_buf[1] + kAecPartLen1, aec->xfw_buf[1],
               sizeof(float) * (kAecMaxPartitions - 1) * kAecPartLen1);
  aec->prev_routing_mode = aec->routing_mode;

  ResidualEchoCheck(aec);

  int16_t out16[kAecPartLen];
  for (int i = 0; i < kAecPartLen; ++i) {
    float v = output[i];
    out16[i] = static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
  }
  TavroRtc_RingBufferWrite(aec->out_fr_buf[0], out16, kAecPartLen);
  const float* high[2] = {output_h, output_h2};
  for (int band = 1; band < 3; ++band) {
    if (aec->sample_rate < (band == 1 ? 32000 : 48000)) continue;
    for (int i = 0; i < kAecPartLen; ++i) {
      const float v = high[band - 1][i];
      out16[i] = static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
    }
    TavroRtc_RingBufferWrite(aec->out_fr_buf[band], out16, kAecPartLen);
  }
}

}  // namespace

void AecTimeToFrequency(float* time_data, float freq_data[2][kAecPartLen1], bool window) {
  if (window) {
    const float* w = SqrtHanning();
    for (int i = 0; i < kAecPartLen; ++i) {
      time_data[i] *= w[i];
      time_data[kAecPartLen + i] *= w[kAecPartLen - i];
    }
  }
  AecRealFftForward128(time_data);
  freq_data[1][0] = 0;
  freq_data[1][kAecPartLen] = 0;
  freq_data[0][0] = time_data[0];
  freq_data[0][kAecPartLen] = time_data[1];
  for (int i = 1; i < kAecPartLen; ++i) {
    freq_data[0][i] = time_data[2 * i];
    freq_data[1][i] = time_data[2 * i + 1];
  }
}

void AecUpdateLevel(AecPowerLevel* level, const float in[2][kAecPartLen1]) {
  float energy = 0.5f * in[0][0] * in[0][0] + 0.5f * in[0][kAecPartLen] * in[0][kAecPartLen];
  for (int k = 1; k < kAecPartLen; ++k) energy += in[0][k] * in[0][k] + in[1][k] * in[1][k];
  energy /= kAecPartLen2;
  level->sfrsum += energy;
  level->sfrcounter++;
  if (level->sfrcounter > 4) {
    level->framelevel = level->sfrsum / 256;
    level->sfrsum = 0;
    level->sfrcounter = 0;
    if (level->framelevel > 0) {
      if (level->framelevel < level->minlevel) {
        level->minlevel = level->framelevel;
      } else {
        level->minlevel *= 1.001f;
      }
    }
    level->frsum += level->framelevel;
    level->frcounter++;
    if (level->frcounter > 50) {
      level->averagelevel = level->frsum / 50;
      level->frsum = 0;
      level->frcounter = 0;
    }
  }
}

void AecInitMetrics(TavroRtcAecCore* aec) {
  aec->state_counter = 0;
  InitLevel(&aec->far_level);
  InitLevel(&aec->near_level);
  InitLevel(&aec->linout_level);
  InitLevel(&aec->nlpout_level);
  InitStats(&aec->erl);
  InitStats(&aec->erle);
  InitStats(&aec->a_nlp);
  InitStats(&aec->rerl);
}

void AecUpdateDetectors(TavroRtcAecCore* aec, float far_db, float near_db, float low_db) {
  UpdateLevelDetector(&aec->far_detector, far_db);
  UpdateLevelDetector(&aec->near_detector, near_db);
  UpdateLowBandDetector(aec, low_db);
}

int TavroRtcAec_CreateCore(TavroRtcAecCore** aec_ptr) {
  if (aec_ptr == nullptr) return -1;
  auto* aec = new (std::nothrow) TavroRtcAecCore;
  *aec_ptr = aec;
  if (aec == nullptr) return -1;
  std::memset(aec, 0, sizeof(*aec));
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    aec->near_fr_buf[i] = TavroRtc_RingBufferCreate(kFrameFifoSize, sizeof(int16_t));
    aec->out_fr_buf[i] = TavroRtc_RingBufferCreate(kFrameFifoSize, sizeof(int16_t));
    ok = ok && aec->near_fr_buf[i] && aec->out_fr_buf[i];
  }
  aec->far_buf = TavroRtc_RingBufferCreate(kAecBufSizeBlocks, sizeof(float) * 2 * kAecPartLen1);
  aec->far_buf_windowed =
      TavroRtc_RingBufferCreate(kAecBufSizeBlocks, sizeof(float) * 2 * kAecPartLen1);
  aec->far_time_buf = TavroRtc_RingBufferCreate(kAecBufSizeBlocks, sizeof(float) * kAecPartLen);
  ok = ok && aec->far_buf && aec->far_buf_windowed && aec->far_time_buf;
  if (ok) {
    aec->delay_estimator_farend = TavroRtc_NewFarendEstimator(kAecPartLen1, kAecHistorySize);
    aec->delay_estimator = TavroRtc_NewDelayEstimator(aec->delay_estimator_farend, kAecLookahead);
    ok = aec->delay_estimator_farend && aec->delay_estimator;
  }
  if (!ok) {
    TavroRtcAec_FreeCore(aec);
    *aec_ptr = nullptr;
    return -1;
  }
  aec->nlp_gain_mode = -1;
  aec->filter_path = 1;
  aec->routing_mode = 1;
  aec->startup_guard_off = 0;
  return 0;
}

int TavroRtcAec_FreeCore(TavroRtcAecCore* aec) {
  if (aec == nullptr) return -1;
  for (int i = 0; i < 3; ++i) {
    TavroRtc_RingBufferFree(aec->near_fr_buf[i]);
    TavroRtc_RingBufferFree(aec->out_fr_buf[i]);
  }
  TavroRtc_RingBufferFree(aec->far_buf);
  TavroRtc_RingBufferFree(aec->far_buf_windowed);
  TavroRtc_RingBufferFree(aec->far_time_buf);
  TavroRtc_DeleteDelayEstimator(aec->delay_estimator);
  TavroRtc_DeleteFarendEstimator(aec->delay_estimator_farend);
  delete aec;
  return 0;
}

int TavroRtcAec_InitCore(TavroRtcAecCore* aec, int sample_rate) {
  aec->sample_rate = sample_rate;
  if (sample_rate == 8000) {
    aec->mu = 0.6f;
    aec->err_thresh = 2e-6f;
  } else {
    aec->mu = 0.5f;
    aec->err_thresh = 1.5e-6f;
  }
  for (int i = 0; i < 3; ++i) {
    if (TavroRtc_RingBufferInit(aec->near_fr_buf[i]) == -1) return -1;
    if (TavroRtc_RingBufferInit(aec->out_fr_buf[i]) == -1) return -1;
  }
  if (TavroRtc_RingBufferInit(aec->far_buf) == -1) return -1;
  if (TavroRtc_RingBufferInit(aec->far_buf_windowed) == -1) return -1;
  if (TavroRtc_RingBufferInit(aec->far_time_buf) == -1) return -1;
  aec->system_delay = 0;

  if (TavroRtc_ResetFarendEstimator(aec->delay_estimator_farend) != 0) return -1;
  if (TavroRtc_ResetDelayEstimator(aec->delay_estimator) != 0) return -1;

  aec->delay_logging_enabled = 1;
  aec->delay_metrics_requested = 0;
  aec->delay_median = -1;
  aec->delay_std = -1;
  aec->fraction_poor_delays = -1.0f;
  std::memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
  aec->last_delay = 0;
  aec->short_delay_flag = 1;

  aec->far_read_status = 1;
  aec->nlp_mode = 1;
  aec->mult = (sample_rate == 32000 || sample_rate == 48000) ? 2 : sample_rate / 8000;
  TavroRtc_set_offset_allowance(aec->delay_estimator, kAecNumPartitions / 2);
  TavroRtc_enable_robust_validation(aec->delay_estimator, 0);

  std::memset(aec->d_buf, 0, sizeof(aec->d_buf));
  std::memset(aec->e_buf, 0, sizeof(aec->e_buf));
  std::memset(aec->d_buf_h, 0, sizeof(aec->d_buf_h));
  std::memset(aec->x_pow, 0, sizeof(aec->x_pow));
  std::memset(aec->d_pow, 0, sizeof(aec->d_pow));
  std::memset(aec->e_pow, 0, sizeof(aec->e_pow));
  std::memset(aec->d_init_min_pow, 0, sizeof(aec->d_init_min_pow));
  aec->noise_pow = aec->d_init_min_pow;
  aec->noise_counter = 0;
  aec->noise_level_db = 0;
  for (int i = 0; i < kAecPartLen1; ++i) aec->d_min_pow[i] = 1.0e8f;
  aec->xf_buf_block_pos = 0;
  std::memset(aec->xf_buf, 0, sizeof(aec->xf_buf));
  std::memset(aec->wf_buf, 0, sizeof(aec->wf_buf));

  // Suppressor state.
  std::memset(aec->xfw_buf, 0, sizeof(aec->xfw_buf));
  std::memset(aec->sde, 0, sizeof(aec->sde));
  std::memset(aec->sxd, 0, sizeof(aec->sxd));
  std::memset(aec->se, 0, sizeof(aec->se));
  std::memset(aec->part_cross, 0, sizeof(aec->part_cross));
  for (int i = 0; i < kAecPartLen1; ++i) {
    aec->sd[i] = 1;
    aec->sx[i] = 1;
    for (int p = 0; p < kAecNumPartitions; ++p) aec->part_far_pow[p][i] = 1;
  }
  aec->far_band_sum = aec->near_band_sum = aec->err_band_sum = aec->low_band_sum = 0;
  std::memset(aec->out_buf, 0, sizeof(aec->out_buf));
  std::memset(aec->out_buf2, 0, sizeof(aec->out_buf2));
  aec->prev_near_energy = 1.0f;
  aec->h_nl_fb_min = 1;
  aec->h_nl_fb_local_min = 1;
  aec->h_nl_xd_avg_min = 1;
  aec->h_nl_new_min = 0;
  aec->h_nl_min_ctr = 0;
  aec->over_drive = 2;
  aec->over_drive_sm = 2;
  aec->delay_idx = 0;
  aec->delay_idx_counter = 0;
  aec->st_near_state = 0;
  aec->echo_state = 0;
  aec->diverge_state = 0;
  aec->boost_state = 0;
  aec->extra_suppression = 0;
  aec->low_gain_level = 0;
  aec->gain_median = 0;
  aec->gain_quartile = 0;
  aec->seed = 777;
  aec->gain_sum = 0;
  aec->startup_counter = 0;
  aec->smoothed_far_level = 0;

  AecInitMetrics(aec);
  InitLevelDetector(&aec->far_detector, 16, 40, 4);
  InitLevelDetector(&aec->near_detector, 10, 50, 3);
  // The near signal record keeps its start values: nothing updates it.
  InitLevelDetector(&aec->near_signal_detector, 8, 50, 3);
  std::memset(&aec->low_detector, 0, sizeof(aec->low_detector));
  aec->low_detector.first = 1;

  aec->res_block_counter = 0;
  aec->res_window_counter = 0;
  aec->res_sum_delay = aec->res_sum_idx = aec->res_sum_diverge = aec->res_sum_anlp = 0;
  aec->residual_echo = 0;

  aec->echo_ratio = 1;
  AecInitCorrelationFinder(&aec->finder);
  AecMdfInit(&aec->mdf);
  AecRealFftInit();
  aec->known_delay = 0;
  return 0;
}

void TavroRtcAec_QueueFarBlock(TavroRtcAecCore* aec, const float* farend) {
  if (TavroRtc_RingBufferAvailableWrite(aec->far_buf) < 1) TavroRtcAec_ShiftFarRead(aec, 1);
  TavroRtc_RingBufferWrite(aec->far_time_buf, farend + kAecPartLen, 1);
  float fft[kAecPartLen2];
  float xf[2][kAecPartLen1];
  std::memcpy(fft, farend, sizeof(fft));
  AecTimeToFrequency(fft, xf, false);
  TavroRtc_RingBufferWrite(aec->far_buf, &xf[0][0], 1);
  std::memcpy(fft, farend, sizeof(fft));
  AecTimeToFrequency(fft, xf, true);
  TavroRtc_RingBufferWrite(aec->far_buf_windowed, &xf[0][0], 1);
}

int TavroRtcAec_ShiftFarRead(TavroRtcAecCore* aec, int elements) {
  const int moved = TavroRtc_RingBufferMoveReadPos(aec->far_buf_windowed, elements);
  TavroRtc_RingBufferMoveReadPos(aec->far_buf, elements);
  TavroRtc_RingBufferMoveReadPos(aec->far_time_buf, elements);
  aec->system_delay -= moved * kAecPartLen;
  return moved;
}

void TavroRtcAec_ProcessCoreFrame(TavroRtcAecCore* aec, const int16_t* nearend,
                                  const int16_t* nearend_h, const int16_t* nearend_h2,
                                  int known_delay, int16_t* out, int16_t* out_h, int16_t* out_h2,
                                  int filter_control, bool /*flag1*/, bool /*flag2*/,
                                  bool /*flag3*/, int noise_hold, int correlation_mode) {
  const int move = (aec->known_delay - known_delay - 32) / kAecPartLen;
  TavroRtc_RingBufferWrite(aec->near_fr_buf[0], nearend, kAecFrameLen);
  if (aec->sample_rate >= 32000)
    TavroRtc_RingBufferWrite(aec->near_fr_buf[1], nearend_h, kAecFrameLen);
  if (aec->sample_rate >= 48000) {
    TavroRtc_RingBufferWrite(aec->near_fr_buf[2], nearend_h2, kAecFrameLen);
  }
  if (aec->system_delay < kAecFrameLen) TavroRtcAec_ShiftFarRead(aec, -(aec->mult + 1));

  TavroRtc_RingBufferMoveReadPos(aec->far_buf_windowed, move);
  const int moved = TavroRtc_RingBufferMoveReadPos(aec->far_buf, move);
  aec->known_delay -= moved * kAecPartLen;

  while (TavroRtc_RingBufferAvailableRead(aec->near_fr_buf[0]) >= kAecPartLen) {
    ProcessBlock(aec, filter_control, noise_hold, correlation_mode);
  }
  aec->system_delay -= kAecFrameLen;

  int16_t* outs[3] = {out, out_h, out_h2};
  for (int band = 0; band < 3; ++band) {
    if (band == 1 && aec->sample_rate < 32000) break;
    if (band == 2 && aec->sample_rate < 48000) break;
    TavroRtc_RingBuffer* buf = aec->out_fr_buf[band];
    const int available = static_cast<int>(TavroRtc_RingBufferAvailableRead(buf));
    if (available < kAecFrameLen) TavroRtc_RingBufferMoveReadPos(buf, available - kAecFrameLen);
    TavroRtc_RingBufferRead(buf, nullptr, outs[band], kAecFrameLen);
  }
}

int TavroRtcAec_system_delay(TavroRtcAecCore* aec) { return aec->system_delay; }

void TavroRtcAec_SetSystemDelay(TavroRtcAecCore* aec, int delay) {
  TAVRO_CHECK(delay >= 0);
  aec->system_delay = delay;
}

void TavroRtcAec_SetConfigCore(TavroRtcAecCore* aec, int nlp_mode, int metrics_mode,
                               int delay_logging) {
  TAVRO_CHECK(nlp_mode >= -1 && nlp_mode < 3);
  aec->nlp_mode = nlp_mode == -1 ? 0 : nlp_mode;
  aec->metrics_mode = metrics_mode;
  if (aec->metrics_mode) AecInitMetrics(aec);
  aec->delay_logging_enabled = delay_logging;
  if (aec->delay_logging_enabled) {
    std::memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  }
}

int TavroRtcAec_SetExtraParamsCore(TavroRtcAecCore* aec, int filter_path, int routing_mode,
                                   int startup_guard_off, int nlp_gain_mode) {
  aec->filter_path = filter_path;
  aec->routing_mode = routing_mode;
  aec->startup_guard_off = startup_guard_off;
  aec->nlp_gain_mode = nlp_gain_mode;
  return 0;
}

int TavroRtcAec_GetFarReadStatus(TavroRtcAecCore* aec) { return aec->far_read_status; }

int TavroRtcAec_GetNlpGainSumCore(TavroRtcAecCore* aec, float* sum, float* reserved) {
  if (aec == nullptr || sum == nullptr || reserved == nullptr) return -1;
  *sum = aec->gain_sum;
  *reserved = 0;
  return 0;
}

void TavroRtcAec_GetEchoStats(TavroRtcAecCore* aec, TavroRtcAecStats* erl, TavroRtcAecStats* erle,
                              TavroRtcAecStats* a_nlp) {
  TAVRO_CHECK(aec != nullptr);
  TAVRO_CHECK(erl != nullptr);
  TAVRO_CHECK(erle != nullptr);
  TAVRO_CHECK(a_nlp != nullptr);
  *erl = aec->erl;
  *erle = aec->erle;
  *a_nlp = aec->a_nlp;
}

int TavroRtcAec_echo_state(TavroRtcAecCore* aec) { return aec->echo_state; }
int TavroRtcAec_far_signal_state(TavroRtcAecCore* aec) { return aec->far_detector.state; }
int TavroRtcAec_near_signal_state(TavroRtcAecCore* aec) { return aec->near_signal_detector.state; }
int TavroRtcAec_residual_echo_check(TavroRtcAecCore* aec) { return aec->residual_echo; }

int TavroRtcAec_GetDelayStatsCore(TavroRtcAecCore* aec, int* median, int* std, float* fraction) {
  if (aec->delay_logging_enabled == 0) return -1;
  if (aec->delay_metrics_requested == 0) {
    ComputeDelayMetrics(aec);
    aec->delay_metrics_requested = 1;
  }
  *median = aec->delay_median;
  *std = aec->delay_std;
  *fraction = aec->fraction_poor_delays;
  return 0;
}

int TavroRtcAec_GetDelayEstimateCore(TavroRtcAecCore* aec, int* delay, int* quality, int* flag) {
  const int ms_per_block = kAecPartLen / (aec->mult * 8);
  *delay = ms_per_block * (TavroRtc_last_delay(aec->delay_estimator) - kAecLookahead);
  *quality = TavroRtc_last_delay_quality(aec->delay_estimator);
  *flag = aec->short_delay_flag;
  return 0;
}

int TavroRtcAec_GetValidDelayNum(TavroRtcAecCore* aec) { return aec->num_delay_values; }
int TavroRtcAec_GetCorrelationDelay(TavroRtcAecCore* aec) { return aec->finder.delay_ms; }

// Correlation delay finder.
void AecInitCorrelationFinder(AecCorrelationFinder* finder) {
  std::memset(finder, 0, sizeof(*finder));
}

namespace {

void LoadFinderFilters(AecCorrelationFinder* f) {
  static const float kCoeffs[2][3][5] = {
      {{-1.79873f, 0.8764074f, 0.2665556f, 0.0f, -0.2665556f},
       {-1.815f, 0.9461603f, 0.2665556f, -0.4799991f, 0.2665556f},
       {-1.91657f, 0.9663119f, 0.2665556f, -0.5241023f, 0.2665556f}},
      {{-0.9504677f, 0.8764074f, 0.2665556f, 0.0f, -0.2665556f},
       {-0.8640134f, 0.954382f, 0.2665556f, -0.2041338f, 0.2665556f},
       {-1.107788f, 0.9579874f, 0.2665556f, -0.326444f, 0.2665556f}}};
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 3; ++k) {
      AecBiquad b = {kCoeffs[s][k][0],
                     kCoeffs[s][k][1],
                     kCoeffs[s][k][2],
                     kCoeffs[s][k][3],
                     kCoeffs[s][k][4],
                     0,
                     0,
                     0,
                     0};
      f->far_sections[s][k] = b;
      f->near_sections[s][k] = b;
    }
  }
  f->loaded = 1;
}

void BiquadCascade(AecBiquad* sections, float* x, int n) {
  for (int k = 0; k < 3; ++k) {
    AecBiquad& b = sections[k];
    for (int i = 0; i < n; ++i) {
      const float y = b.b0 * x[i] + b.b1 * b.x1 + b.b2 * b.x2 - b.a1 * b.y1 - b.a2 * b.y2;
      b.x2 = b.x1;
      b.x1 = x[i];
      b.y2 = b.y1;
      b.y1 = y;
      x[i] = y;
    }
  }
}

}  // namespace

void AecUpdateCorrelationDelay(TavroRtcAecCore* aec, const float* far, const float* near,
                               bool set_b) {
  AecCorrelationFinder* f = &aec->finder;
  if (!f->loaded) LoadFinderFilters(f);
  float fb[kAecPartLen];
  float db[kAecPartLen];
  for (int i = 0; i < kAecPartLen; ++i) {
    fb[i] = far[i] / 32768.0f;
    db[i] = near[i] / 32768.0f;
  }
  const int set = set_b ? 1 : 0;
  BiquadCascade(f->far_sections[set], fb, kAecPartLen);
  BiquadCascade(f->near_sections[set], db, kAecPartLen);
  for (int i = 0; i < kAecPartLen; i += 16) {
    f->far_envelope = 0.995f * f->far_envelope + 0.005f * std::fabs(fb[i]);
    f->near_envelope = 0.995f * f->near_envelope + 0.005f * std::fabs(db[i]);
    std::memmove(f->far_history + 1, f->far_history, sizeof(float) * 511);
    std::memmove(f->envelope_history + 1, f->envelope_history, sizeof(float) * 511);
    f->far_history[0] = fb[i];
    f->envelope_history[0] = f->far_envelope;
    int best = 0;
    float best_value = -1.0f;
    for (int k = 0; k < 512; ++k) {
      f->corr[k] = 0.995f * f->corr[k] + 0.005f * f->far_history[k] * db[i];
      const float normalised =
          std::fabs(f->corr[k] / ((f->envelope_history[k] + 0.001f) * (f->near_envelope + 0.001f)));
      if (normalised > best_value) {
        best_value = normalised;
        best = k;
      }
    }
    if (best_value > 0.35f) f->lag_histogram[best] += 1.0f;
  }
  int peak = 0;
  for (int k = 1; k < 512; ++k) {
    if (f->lag_histogram[k] > f->lag_histogram[peak]) peak = k;
  }
  if (f->lag_histogram[peak] > 300) {
    f->delay_ms = peak - 12 > 0 ? peak - 12 : 0;
    if (!f->found) {
      f->hold = 250;
      f->found = 1;
    }
  }
}

}  // namespace TavroRTC
