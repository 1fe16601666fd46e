// The canceller's nonlinear suppressor: coherence-based gains, overdrive,
// comfort noise, overlap-add synthesis and the high bands.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aec/aec_core.h"
#include "aec/aec_rdft.h"
#include "common_audio/signal_processing/include/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavroRTC {
namespace {

struct NlpTables {
  float window[kAecPartLen1];
  float over_drive_curve[kAecPartLen1];
  float weight_curve[kAecPartLen1];
  float log_table[101];
  float pow_table[401];
  float cos_table[101];
  float sin_table[101];
};

float Round4(double v) { return static_cast<float>(std::floor(v * 10000.0 + 0.5) / 10000.0); }

const NlpTables& Tables() {
  static const NlpTables tables = [] {
    NlpTables t;
    for (int i = 0; i < kAecPartLen1; ++i) {
      t.window[i] = static_cast<float>(std::sin(M_PI * i / kAecPartLen2));
      t.over_drive_curve[i] = Round4(1.0 + std::sqrt(i / 64.0));
      t.weight_curve[i] = i == 0 ? 0.0f : Round4(0.1 + 0.3 * std::sqrt((i - 1) / 63.0));
    }
    for (int k = 0; k <= 100; ++k) {
      t.log_table[k] = static_cast<float>(std::log10(std::max(k, 1) / 100.0));
      t.cos_table[k] = static_cast<float>(std::cos(2 * M_PI * k / 100.0));
      t.sin_table[k] = static_cast<float>(std::sin(2 * M_PI * k / 100.0));
    }
    for (int j = 0; j <= 400; ++j)
      t.pow_table[j] = static_cast<float>(std::pow(10.0, (j - 400) / 100.0));
    return t;
  }();
  return tables;
}

constexpr float kMinOverDrive[3] = {1.0f, 2.0f, 5.0f};
constexpr float kTargetSupp[3] = {-6.9f, -11.5f, -18.4f};

float Sorted(const float* values, int n, int index) {
  float tmp[kAecPartLen1];
  std::memcpy(tmp, values, sizeof(float) * n);
  std::sort(tmp, tmp + n);
  return tmp[index];
}

float Saturate(float v) { return v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v); }

float Db(float v) { return 10 * std::log10(v); }

}  // namespace

// Defined beside the other detectors.
void AecUpdateDetectors(TavroRtcAecCore* aec, float far_db, float near_db, float low_db);

void AecNonLinearProcessing(TavroRtcAecCore* aec, float* output, float* output_h, float* output_h2,
                            int nlp_gain_mode, int correlation_mode) {
  const NlpTables& t = Tables();
  const float g0 = aec->mult == 1 ? 0.9f : 0.93f;
  const float g1 = aec->mult == 1 ? 0.1f : 0.07f;
  const int mode = aec->nlp_mode < 0 ? 0 : (aec->nlp_mode > 2 ? 2 : aec->nlp_mode);
  const int m0 = 4 / aec->mult;
  const int n_pref = 24 / aec->mult;

  // 1. Counters.
  if (aec->startup_counter < 1200000) aec->startup_counter++;
  const int startup = (aec->startup_counter < 1250 && aec->startup_guard_off == 0) ? 1 : 0;
  if (aec->routing_mode == 3 && aec->prev_routing_mode != 3) aec->startup_counter = 10;

  // 2. Delay index: the partition with most energy.
  aec->delay_idx_counter++;
  if (aec->delay_idx_counter >= 10 * aec->mult) {
    aec->delay_idx_counter = 0;
    float best = 0;
    int idx = 0;
    for (int p = 0; p < kAecNumPartitions; ++p) {
      float e = 0;
      for (int k = 0; k < kAecPartLen1; ++k) {
        const int pos = p * kAecPartLen1 + k;
        e += aec->wf_buf[0][pos] * aec->wf_buf[0][pos] + aec->wf_buf[1][pos] * aec->wf_buf[1][pos];
      }
      if (e > best) {
        best = e;
        idx = p;
      }
    }
    aec->delay_idx = idx;
  }

  // 3. Windowed far spectrum into the history.
  {
    float xw[2][kAecPartLen1];
    float* ptr = nullptr;
    if (TavroRtc_RingBufferAvailableRead(aec->far_buf_windowed) == 0) {
      TavroRtc_RingBufferMoveReadPos(aec->far_buf_windowed, -2);
      aec->far_read_status = 0;
    } else {
      aec->far_read_status = 1;
    }
    if (TavroRtc_RingBufferRead(aec->far_buf_windowed, reinterpret_cast<void**>(&ptr), xw, 1) ==
        0) {
      std::memset(xw, 0, sizeof(xw));
    } else if (ptr != &xw[0][0]) {
      std::memcpy(xw, ptr, sizeof(xw));
    }
    std::memcpy(aec->xfw_buf[0], xw[0], sizeof(xw[0]));
    std::memcpy(aec->xfw_buf[1], xw[1], sizeof(xw[1]));
  }
  const float* xd_re = aec->xfw_buf[0] + aec->delay_idx * kAecPartLen1;
  const float* xd_im = aec->xfw_buf[1] + aec->delay_idx * kAecPartLen1;

  // 4. Windowed near and error spectra.
  float dfw[2][kAecPartLen1];
  float efw[2][kAecPartLen1];
  {
    float fft[kAecPartLen2];
    std::memcpy(fft, aec->d_buf, sizeof(fft));
    AecTimeToFrequency(fft, dfw, true);
    std::memcpy(fft, aec->e_buf, sizeof(fft));
    AecTimeToFrequency(fft, efw, true);
  }

  // 5. Near and provisional error power.
  float sd_sum = 0, se_sum = 0;
  float se_prov[kAecPartLen1];
  for (int k = 0; k < kAecPartLen1; ++k) {
    const float dpow = dfw[0][k] * dfw[0][k] + dfw[1][k] * dfw[1][k];
    const float epow = efw[0][k] * efw[0][k] + efw[1][k] * efw[1][k];
    aec->sd[k] = g0 * aec->sd[k] + g1 * dpow;
    se_prov[k] = g0 * aec->se[k] + g1 * epow;
    sd_sum += aec->sd[k];
    se_sum += se_prov[k];
  }

  // 6. Divergence: while the error outgrows the near end, use the near end.
  if (aec->diverge_state == 0) {
    if (se_sum > sd_sum) aec->diverge_state = 1;
  } else if (se_sum * 1.05f < sd_sum) {
    aec->diverge_state = 0;
  }
  if (aec->diverge_state == 1) {
    for (int k = 0; k < kAecPartLen1; ++k) {
      const float dpow = dfw[0][k] * dfw[0][k] + dfw[1][k] * dfw[1][k];
      const float epow = efw[0][k] * efw[0][k] + efw[1][k] * efw[1][k];
      if (dpow < epow) {
        efw[0][k] = dfw[0][k];
        efw[1][k] = dfw[1][k];
      }
      aec->se[k] = g0 * aec->se[k] + g1 * (efw[0][k] * efw[0][k] + efw[1][k] * efw[1][k]);
    }
  } else {
    std::memcpy(aec->se, se_prov, sizeof(se_prov));
  }

  // 7. Far power and cross spectra; band sums.
  float far_sum = 0, near_sum = 0, err_sum = 0, low_sum = 0;
  for (int k = 0; k < kAecPartLen1; ++k) {
    const float xpow = std::max(xd_re[k] * xd_re[k] + xd_im[k] * xd_im[k], 15.0f);
    aec->sx[k] = g0 * aec->sx[k] + g1 * xpow;
    aec->sde[k][0] = g0 * aec->sde[k][0] + g1 * (dfw[0][k] * efw[0][k] + dfw[1][k] * efw[1][k]);
    aec->sde[k][1] = g0 * aec->sde[k][1] + g1 * (dfw[0][k] * efw[1][k] - dfw[1][k] * efw[0][k]);
    aec->sxd[k][0] = g0 * aec->sxd[k][0] + g1 * (dfw[0][k] * xd_re[k] + dfw[1][k] * xd_im[k]);
    aec->sxd[k][1] = g0 * aec->sxd[k][1] + g1 * (dfw[0][k] * xd_im[k] - dfw[1][k] * xd_re[k]);
    if (k >= 3 && k <= 37) {
      far_sum += aec->sx[k];
      near_sum += aec->sd[k];
      err_sum += aec->se[k];
    }
    if (k <= 1) low_sum += aec->sd[k];
  }

  // 8. Coherence against every partition's far spectrum.
  float max_coh[kAecPartLen1];
  for (int k = 0; k < kAecPartLen1; ++k) max_coh[k] = 0;
  for (int p = 0; p < kAecNumPartitions; ++p) {
    const float* xr = aec->xfw_buf[0] + p * kAecPartLen1;
    const float* xi = aec->xfw_buf[1] + p * kAecPartLen1;
    for (int k = 0; k < kAecPartLen1; ++k) {
      const float xpow = std::max(xr[k] * xr[k] + xi[k] * xi[k], 15.0f);
      aec->part_far_pow[p][k] = g0 * aec->part_far_pow[p][k] + g1 * xpow;
      aec->part_cross[p][k][0] =
          g0 * aec->part_cross[p][k][0] + g1 * (dfw[0][k] * xr[k] + dfw[1][k] * xi[k]);
      aec->part_cross[p][k][1] =
          g0 * aec->part_cross[p][k][1] + g1 * (dfw[0][k] * xi[k] - dfw[1][k] * xr[k]);
      const float c = (aec->part_cross[p][k][0] * aec->part_cross[p][k][0] +
                       aec->part_cross[p][k][1] * aec->part_cross[p][k][1]) /
                      (aec->part_far_pow[p][k] * aec->sd[k] + 1e-10f);
      if (c > max_coh[k]) max_coh[k] = c;
    }
  }

  // 9. Smoothed band levels and detectors.
  aec->far_band_sum = 0.9f * aec->far_band_sum + 0.100000024f * far_sum;
  aec->near_band_sum = 0.9f * aec->near_band_sum + 0.100000024f * near_sum;
  aec->err_band_sum = 0.9f * aec->err_band_sum + 0.100000024f * err_sum;
  aec->low_band_sum = 0.9f * aec->low_band_sum + 0.100000024f * low_sum;
  const float far_db = Db(std::sqrt(aec->far_band_sum / 38));
  const float near_db = Db(std::sqrt(aec->near_band_sum / 38));
  const float err_db = Db(std::sqrt(aec->err_band_sum / 38));
  const float low_db = Db(std::sqrt(aec->low_band_sum * 0.5f));
  AecUpdateDetectors(aec, far_db, near_db, low_db);

  // 10. A runaway error clears the normalised filter.
  if (se_sum > 19.95f * sd_sum) std::memset(aec->wf_buf, 0, sizeof(aec->wf_buf));

  // 11. Coherences.
  float cohde[kAecPartLen1];
  float cohxd[kAecPartLen1];
  for (int k = 0; k < kAecPartLen1; ++k) {
    cohde[k] = (aec->sde[k][0] * aec->sde[k][0] + aec->sde[k][1] * aec->sde[k][1]) /
               (aec->sd[k] * aec->se[k] + 1e-10f);
    cohxd[k] = (aec->sxd[k][0] * aec->sxd[k][0] + aec->sxd[k][1] * aec->sxd[k][1]) /
               (aec->sx[k] * aec->sd[k] + 1e-10f);
    cohxd[k] = std::max(cohxd[k], max_coh[k]);
  }

  // 12. Band averages.
  float h_nl_de_avg = 0, h_nl_xd_avg = 0;
  for (int k = m0; k < m0 + n_pref; ++k) {
    h_nl_de_avg += cohde[k];
    h_nl_xd_avg += cohxd[k];
  }
  h_nl_de_avg /= n_pref;
  h_nl_xd_avg = 1 - h_nl_xd_avg / n_pref;
  if (h_nl_xd_avg < 0.75f && h_nl_xd_avg < aec->h_nl_xd_avg_min) {
    aec->h_nl_xd_avg_min = h_nl_xd_avg;
  }

  // 13. States and raw gains.
  float h_nl[kAecPartLen1];
  float h_nl_fb = 0, h_nl_fb_low = 0;
  if (h_nl_de_avg > 0.98f && h_nl_xd_avg > 0.9f) {
    aec->st_near_state = 1;
    aec->echo_state = 0;
  } else if (h_nl_de_avg < 0.95f || h_nl_xd_avg < 0.8f) {
    aec->st_near_state = 0;
    aec->echo_state = 1;
  } else {
    aec->echo_state = aec->st_near_state == 0 ? 1 : 0;
  }
  const int far_state = aec->far_detector.state;
  if (aec->st_near_state == 1) {
    std::memcpy(h_nl, cohde, sizeof(h_nl));
    h_nl_fb = h_nl_de_avg;
    h_nl_fb_low = h_nl_de_avg;
  } else {
    for (int k = 0; k < kAecPartLen1; ++k) h_nl[k] = std::min(1 - cohxd[k], cohde[k]);
    if ((aec->h_nl_xd_avg_min == 1 && nlp_gain_mode < 2) || far_state == 0) {
      aec->over_drive = kMinOverDrive[mode];
      h_nl_fb = h_nl_xd_avg;
      h_nl_fb_low = h_nl_xd_avg;
    } else {
      h_nl_fb = Sorted(h_nl + m0, n_pref, static_cast<int>(std::floor(0.75 * (n_pref - 1))));
      h_nl_fb_low = Sorted(h_nl + m0, n_pref, static_cast<int>(std::floor(0.5 * (n_pref - 1))));
    }
  }

  // 14. Overdrive.
  if (h_nl_fb_low < 0.6f && h_nl_fb_low < aec->h_nl_fb_local_min) {
    aec->h_nl_fb_min = h_nl_fb_low;
    aec->h_nl_new_min = 1;
    aec->h_nl_min_ctr = 0;
    aec->h_nl_fb_local_min = h_nl_fb_low;
  }
  aec->h_nl_fb_local_min = std::min(aec->h_nl_fb_local_min + 0.0008f / aec->mult, 1.0f);
  aec->h_nl_xd_avg_min = std::min(aec->h_nl_xd_avg_min + 0.0006f / aec->mult, 1.0f);
  if (aec->h_nl_new_min == 1) aec->h_nl_min_ctr++;
  if (aec->h_nl_min_ctr == 2) {
    aec->h_nl_new_min = 0;
    aec->h_nl_min_ctr = 0;
    aec->over_drive = std::max(
        kTargetSupp[mode] / static_cast<float>(std::log(aec->h_nl_fb_min + 1e-10f) + 1e-10f),
        kMinOverDrive[mode]);
  }
  if (aec->over_drive_sm > aec->over_drive) {
    aec->over_drive_sm = 0.99f * aec->over_drive_sm + 0.01f * aec->over_drive;
  } else {
    aec->over_drive_sm = 0.9f * aec->over_drive_sm + 0.1f * aec->over_drive;
  }

  // 15. Boost state.
  {
    const float p = std::pow(h_nl_fb_low, aec->over_drive_sm);
    const bool strong = (near_db - err_db > 2 && p < 0.8f) || p < 0.6f;
    const bool far_dominant =
        far_db > 30 && far_state == 1 && (far_db - near_db < 10 || aec->erl.average < 10);
    const bool near_quiet =
        (near_db <= 30 || low_db - aec->noise_level_db <= 10) && aec->low_detector.state == 0;
    if (startup && aec->routing_mode == 3) {
      aec->boost_state = (far_state == 1 && aec->low_gain_level < 0.6f) ? 1 : 0;
    } else if (strong && far_dominant) {
      aec->boost_state = near_quiet ? 2 : 1;
    } else {
      aec->boost_state = 0;
    }
  }

  // 16-17. Clamp and shape.
  for (int k = 0; k < kAecPartLen1; ++k) h_nl[k] = std::min(std::max(h_nl[k], 0.0f), 1.0f);
  const bool table_form =
      nlp_gain_mode == 1 ||
      (nlp_gain_mode == 2 && (aec->echo_state == 0 || aec->mdf.corr_above_06 == 0));
  const bool weighted_form = nlp_gain_mode == 3 || (nlp_gain_mode == 2 && !table_form);
  if (table_form) {
    for (int k = 0; k < kAecPartLen1; ++k) {
      int q = static_cast<int>(100 * h_nl[k] + 0.5f);
      if (q == 0) {
        h_nl[k] = 0;
        continue;
      }
      q = std::min(std::max(q, 0), 100);
      int j = static_cast<int>(t.over_drive_curve[k] * t.log_table[q] * 100 + 0.5f + 400);
      j = std::min(std::max(j, 0), 400);
      h_nl[k] = t.pow_table[j];
    }
  } else if (weighted_form) {
    for (int k = 0; k < kAecPartLen1; ++k) {
      if (h_nl[k] > h_nl_fb) {
        h_nl[k] = h_nl[k] * (1 - t.weight_curve[k]) + h_nl_fb * t.weight_curve[k];
      }
      h_nl[k] = std::pow(h_nl[k], aec->over_drive_sm * t.over_drive_curve[k]);
    }
  }

  // 18. Levels.
  {
    float low = 0;
    for (int k = 0; k < 8; ++k) low += h_nl[k];
    aec->low_gain_level = (aec->low_gain_level + low) / 8;
    aec->gain_median = Sorted(h_nl + m0, n_pref, static_cast<int>(std::floor(0.5 * (n_pref - 1))));
    aec->gain_quartile =
        Sorted(h_nl + m0, n_pref, static_cast<int>(std::floor(0.25 * (n_pref - 1))));
  }

  // 19. Extra suppression.
  aec->extra_suppression = 0;
  if (aec->erl.average < 30) {
    if (aec->boost_state == 1 &&
        ((aec->gain_median < 0.2f && aec->low_gain_level < 0.2f) || aec->gain_quartile < 0.1f)) {
      aec->extra_suppression = 1;
    } else if (aec->boost_state == 2 && ((aec->gain_median < 0.8f && aec->low_gain_level < 0.4f) ||
                                         aec->gain_quartile < 0.2f)) {
      aec->extra_suppression = 2;
    }
  }

  // 20. Mode overrides.
  if (nlp_gain_mode == 3 && aec->extra_suppression != 0) {
    const float v = aec->extra_suppression == 1 ? aec->gain_quartile : 0.1f * aec->gain_quartile;
    for (int k = 0; k < kAecPartLen1; ++k) h_nl[k] = v;
  }
  if ((nlp_gain_mode == 2 || nlp_gain_mode == 3) && correlation_mode == 1) {
    const AecCorrelationFinder& f = aec->finder;
    if ((!f.found && aec->smoothed_far_level > 40) || (f.found && f.hold >= 1)) {
      for (int k = 0; k < kAecPartLen1; ++k) h_nl[k] = 0;
    }
    if (aec->finder.hold > 0) aec->finder.hold--;
  }

  // 21. Apply.
  float gain_sum = 0;
  for (int k = 0; k < kAecPartLen1; ++k) {
    gain_sum += h_nl[k];
    efw[0][k] *= h_nl[k];
    efw[1][k] *= h_nl[k];
  }
  aec->gain_sum = gain_sum;

  // 22. Gain mode 2: a block far below the last near block is cut further.
  float fft[kAecPartLen2];
  if (nlp_gain_mode == 2) {
    fft[0] = efw[0][0];
    fft[1] = efw[0][kAecPartLen];
    for (int k = 1; k < kAecPartLen; ++k) {
      fft[2 * k] = efw[0][k];
      fft[2 * k + 1] = efw[1][k];
    }
    AecRealFftInverse128(fft);
    float energy = 0;
    for (int i = 0; i < kAecPartLen; ++i) {
      const float o = 2.0f / kAecPartLen2 * fft[i] * t.window[i] + aec->out_buf2[i];
      energy += o * o;
      aec->out_buf2[i] = 2.0f / kAecPartLen2 * fft[kAecPartLen + i] * t.window[kAecPartLen - i];
    }
    if (aec->st_near_state == 0 && energy / (aec->prev_near_energy + 0.0001f) < 0.1f) {
      for (int k = 0; k < kAecPartLen1; ++k) {
        h_nl[k] *= 0.1f;
        efw[0][k] *= 0.1f;
        efw[1][k] *= 0.1f;
      }
    }
    float near_energy = 0;
    for (int i = 0; i < kAecPartLen; ++i) {
      const float d = aec->d_buf[kAecPartLen + i];
      near_energy += d * d;
    }
    aec->prev_near_energy = near_energy;
  }

  // 23. Comfort noise in what was taken away.
  {
    int16_t rand16[kAecPartLen];
    TavroRtcSpl_FillRandomW16(rand16, kAecPartLen, &aec->seed);
    for (int k = 1; k < kAecPartLen1; ++k) {
      const float amplitude = std::sqrt(aec->noise_pow[k]);
      int q = static_cast<int>(100 * (rand16[k - 1] / 32768.0f) + 0.5f);
      q = std::min(std::max(q, 0), 100);
      const float g = std::sqrt(std::max(1 - h_nl[k] * h_nl[k], 0.0f));
      efw[0][k] += g * amplitude * t.cos_table[q];
      if (k < kAecPartLen) efw[1][k] += g * amplitude * t.sin_table[q];
    }
  }

  // 24. NLP output level.
  if (aec->metrics_mode == 1) AecUpdateLevel(&aec->nlpout_level, efw);

  // 25. Synthesis by overlap-add.
  fft[0] = efw[0][0];
  fft[1] = efw[0][kAecPartLen];
  for (int k = 1; k < kAecPartLen; ++k) {
    fft[2 * k] = efw[0][k];
    fft[2 * k + 1] = efw[1][k];
  }
  AecRealFftInverse128(fft);
  for (int i = 0; i < kAecPartLen; ++i) {
    const float v = 2.0f / kAecPartLen2 * fft[i] * t.window[i] + aec->out_buf[i];
    output[i] = static_cast<float>(static_cast<int16_t>(Saturate(v)));
    aec->out_buf[i] = 2.0f / kAecPartLen2 * fft[kAecPartLen + i] * t.window[kAecPartLen - i];
  }

  // 26. High bands: one block late, scaled by the upper low-band gains.
  if (aec->sample_rate >= 32000) {
    float g = 0;
    for (int k = 32; k < 64; ++k) g += h_nl[k];
    g /= 32;
    for (int i = 0; i < kAecPartLen; ++i) {
      output_h[i] =
          static_cast<float>(static_cast<int16_t>(Saturate(aec->d_buf_h[0][i] * g * 0.9f)));
      if (aec->sample_rate >= 48000) {
        output_h2[i] = static_cast<float>(static_cast<int16_t>(Saturate(aec->d_buf_h[1][i] * g)));
      }
    }
  }
}

}  // namespace TavroRTC
