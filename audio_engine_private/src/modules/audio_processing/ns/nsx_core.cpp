#include "ns/nsx_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

constexpr int kStartupFrames = 50;
constexpr int kQuantileFrames = 200;

const int16_t kIndicatorTable[17] = {0,    2017, 3809, 5227, 6258, 6963, 7424, 7718, 7901,
                                     8014, 8084, 8126, 8152, 8168, 8177, 8183, 8187};

struct Tables {
  int16_t log_index[129];      // round(4096 log2 k)
  int16_t fraction[256];       // round(256 log2(1 + i/256))
  int16_t energy_table[257];   // correction of the output energy, Q13
  Tables() {
    log_index[0] = log_index[1] = 0;
    for (int k = 2; k < 129; ++k) log_index[k] = static_cast<int16_t>(std::lround(4096.0 * std::log2(k)));
    for (int i = 0; i < 256; ++i)
      fraction[i] = static_cast<int16_t>(std::lround(256.0 * std::log2(1.0 + i / 256.0)));
    for (int r = 0; r <= 256; ++r) {
      const double a = std::sqrt(r / 256.0);
      double f = 1.0;
      if (a > 0.5) {
        f = 1.0 + 1.3 * (a - 0.5);
        if (a * f > 1.0) f = 1.0 / a;
      }
      energy_table[r] = static_cast<int16_t>(8192.0 * f);
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

int Clz32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

// Left shifts that normalise a signed 32-bit value; 0 for 0.
int NormW32(int32_t v) {
  if (v == 0) return 0;
  const uint32_t a = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return Clz32(a) - 1;
}
int NormW16(int32_t v) {
  if (v == 0) return 0;
  const uint32_t a = v < 0 ? ~static_cast<uint32_t>(v) & 0xFFFF : static_cast<uint32_t>(v);
  return Clz32(a) - 17;
}

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
}

// Shift left for positive n, right for negative.
uint64_t ShiftU(uint64_t v, int n) {
  if (n >= 0) return n >= 63 ? (v ? UINT64_MAX : 0) : v << n;
  return -n >= 64 ? 0 : v >> -n;
}
int64_t ShiftS(int64_t v, int n) {
  if (n >= 0) return v * (static_cast<int64_t>(1) << std::min(n, 40));
  return -n >= 63 ? (v < 0 ? -1 : 0) : v >> -n;
}

int32_t Log2Q8(uint32_t m) {
  if (m == 0) return 0;
  const int n = Clz32(m);
  return ((31 - n) << 8) + T().fraction[((m << n) & 0x7FFFFFFF) >> 23];
}

uint32_t ClampU32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Sigmoid indicator interpolated from the table; speech side above 8192.
int32_t Indicator(int64_t x, bool speech_side, bool rounded) {
  const int64_t idx = x >> 14;
  int32_t interp;
  if (x < 0) {
    interp = 0;
  } else if (idx >= 16) {
    return speech_side ? 16384 : 0;
  } else {
    const int32_t frac = static_cast<int32_t>(x & 0x3FFF);
    const int32_t a = kIndicatorTable[idx];
    const int32_t d = kIndicatorTable[idx + 1] - a;
    interp = a + ((d * frac + (rounded ? 8192 : 0)) >> 14);
  }
  return speech_side ? 8192 + interp : 8192 - interp;
}

void QuantileEstimate(TavroRtcNsxInstance* s, const uint16_t* magn, int magn_q) {
  const int B = s->bins;
  const int zi = std::abs(s->stages - s->norm);
  int32_t zlog = static_cast<int32_t>(std::lround(256.0 * zi * std::log(2.0)));
  if (s->stages - s->norm < 0) zlog = -zlog;
  int16_t log_magn[kNsxMaxBins];
  for (int k = 0; k < B; ++k) {
    // Natural log of the true magnitude, Q8.
    log_magn[k] = static_cast<int16_t>(magn[k] ? ((Log2Q8(magn[k]) * 22713) >> 15) + zlog : zlog);
  }
  (void)magn_q;
  for (int e = 0; e < 3; ++e) {
    const int c = s->counter[e];
    const int32_t inverse = c == 0 ? 32767 : static_cast<int32_t>(std::lround(32768.0 / (c + 1)));
    int16_t* q = &s->log_quantile[e * B];
    int16_t* d = &s->density[e * B];
    for (int k = 0; k < B; ++k) {
      int32_t delta;
      if (d[k] > 512) {
        delta = 2621440 >> (14 - NormW16(d[k]));
      } else {
        delta = s->frame_count < kQuantileFrames ? 1024 : 5120;
      }
      const int32_t t = static_cast<int16_t>((delta * inverse) >> 14);
      if (log_magn[k] > q[k]) {
        q[k] = Sat16(q[k] + ((t + 2) >> 2));
      } else {
        q[k] = Sat16(std::max<int32_t>(q[k] - ((((t + 1) >> 1) * 3) >> 1), zlog));
      }
      if (std::abs(log_magn[k] - q[k]) <= 2) {
        const int16_t ci = static_cast<int16_t>(c * inverse);
        d[k] = Sat16(((inverse * 21845 + 16384) >> 15) + ((ci * d[k] + 16384) >> 15));
      }
    }
    bool publish = false;
    if (s->counter[e] >= kQuantileFrames) {
      s->counter[e] = 1;
      publish = s->frame_count >= kQuantileFrames;
    } else {
      ++s->counter[e];
    }
    if (s->frame_count < kQuantileFrames && e == 2) publish = true;
    if (!publish) continue;
    int32_t qmax = q[0];
    for (int k = 1; k < B; ++k) qmax = std::max<int32_t>(qmax, q[k]);
    const int r = static_cast<int>((static_cast<int64_t>(qmax) * 11819 + (1 << 20)) >> 21);
    s->quantile_q = 14 - r;
    for (int k = 0; k < B; ++k) {
      const int32_t y = q[k] * 11819;
      const int64_t v = ShiftS(0x200000 | (y & 0x1FFFFF), (y >> 21) - 7 - r);
      s->quantile_noise[k] = static_cast<uint32_t>(std::min<int64_t>(32767, std::max<int64_t>(0, v)));
    }
  }
}

}  // namespace

void TavroRtcNsx_ResetCore(TavroRtcNsxInstance* s) {
  const int L = s->length;
  const int R = L == 128 ? 48 : 96;
  for (int i = 0; i < L; ++i) {
    const int m = std::min({i, R, L - i});
    s->window[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * m / (2.0 * R))));
  }
  std::memset(s->analysis, 0, sizeof(s->analysis));
  std::memset(s->synthesis, 0, sizeof(s->synthesis));
  std::memset(s->high_delay, 0, sizeof(s->high_delay));
  std::memset(s->extra_delay, 0, sizeof(s->extra_delay));
  for (int i = 0; i < 3 * kNsxMaxBins; ++i) {
    s->log_quantile[i] = 2048;
    s->density[i] = 153;
  }
  s->counter[0] = 66;
  s->counter[1] = 133;
  s->counter[2] = 200;
  std::memset(s->quantile_noise, 0, sizeof(s->quantile_noise));
  s->quantile_q = 0;
  std::memset(s->prev_noise, 0, sizeof(s->prev_noise));
  s->prev_noise_q = 0;
  std::memset(s->prev_magn, 0, sizeof(s->prev_magn));
  s->prev_magn_q = 0;
  for (auto& g : s->last_gain) g = 16384;
  s->upper_gain = 16384;
  std::memset(s->lrt_avg, 0, sizeof(s->lrt_avg));
  s->lrt_feature = 0;
  s->flat_feature = 20480;
  s->diff_feature = 50;
  const bool narrow = s->sample_rate == 8000;
  s->lrt_threshold = narrow ? 131072 : 212644;
  s->flat_threshold = 20480;
  s->diff_threshold = 50;
  s->weight_lrt = 6;
  s->weight_flat = 0;
  s->weight_diff = 0;
  s->lrt_max = narrow ? 262144 : 524288;
  s->lrt_min = narrow ? 52429 : 104858;
  std::memset(s->hist_lrt, 0, sizeof(s->hist_lrt));
  std::memset(s->hist_flat, 0, sizeof(s->hist_flat));
  std::memset(s->hist_diff, 0, sizeof(s->hist_diff));
  s->prior_noise = 8192;
  std::memset(s->pause_magn, 0, sizeof(s->pause_magn));
  s->magn_energy = s->cur_energy_sum = s->time_avg_energy = s->time_avg_energy_sum = 0;
  std::memset(s->init_magn, 0, sizeof(s->init_magn));
  s->white_noise = 0;
  s->pink_num = s->pink_exp = 0;
  s->frame_count = -1;
  s->model_period = 512;
  s->model_counter = 0;
  s->min_norm = 15;
  s->energy_in = 0;
  s->scale_energy_in = 0;
  s->norm = 0;
  s->zero_frame = 0;
}

namespace {

void Synthesis(TavroRtcNsxInstance* s, const int16_t* re, const int16_t* im, const uint16_t* gain,
               int16_t* out) {
  const int L = s->length, H = s->half, F = s->frame;
  if (s->zero_frame) {
    std::memcpy(out, s->synthesis, sizeof(int16_t) * F);
    std::memmove(s->synthesis, s->synthesis + F, sizeof(int16_t) * (L - F));
    std::memset(s->synthesis + L - F, 0, sizeof(int16_t) * F);
    return;
  }
  int16_t spec[kNsxMaxLength + 2];
  for (int k = 0; k <= H; ++k) {
    spec[2 * k] = static_cast<int16_t>((re[k] * gain[k]) >> 14);
    spec[2 * k + 1] = static_cast<int16_t>((im[k] * gain[k]) >> 14);
  }
  int16_t y[kNsxMaxLength];
  const int scale = TavroRtcSpl_RealTransformInverse(s->transform, spec, y);
  for (int i = 0; i < L; ++i) y[i] = Sat16(ShiftS(y[i], scale - s->norm));

  int32_t factor = 8192;
  if (s->correction_on && s->frame_count > kQuantileFrames && s->energy_in > 0) {
    int scale_out = 0;
    int64_t energy_out = TavroRtcSpl_ScaledEnergy(y, L, &scale_out);
    int64_t energy_in = s->energy_in;
    if (scale_out == 0 && (energy_out & 0x7F800000) == 0) {
      energy_out = ShiftS(energy_out, 8 - s->scale_energy_in);
    } else {
      energy_in = ShiftS(energy_in, -(8 + scale_out - s->scale_energy_in));
    }
    int64_t ratio = energy_in > 0 ? (energy_out + energy_in / 2) / energy_in : 256;
    ratio = std::min<int64_t>(256, std::max<int64_t>(0, ratio));
    const int32_t pn = s->prior_noise;
    factor = (((16384 - pn) * T().energy_table[ratio]) >> 14) +
             ((pn * s->correction_table[ratio]) >> 14);
  }
  for (int i = 0; i < L; ++i) {
    const int32_t wy = static_cast<int32_t>((static_cast<int64_t>(s->window[i]) * y[i] * 4 + 32768) >> 16);
    s->synthesis[i] = Sat16(s->synthesis[i] + Sat16((static_cast<int64_t>(factor) * wy + 4096) >> 13));
  }
  std::memcpy(out, s->synthesis, sizeof(int16_t) * F);
  std::memmove(s->synthesis, s->synthesis + F, sizeof(int16_t) * (L - F));
  std::memset(s->synthesis + L - F, 0, sizeof(int16_t) * F);
}

// Histogram peak search with the merge of a close second peak.
void HistPeaks(const int16_t* hist, int* pos, int* weight) {
  int p1 = 0, w1 = 0, p2 = 0, w2 = 0;
  for (int i = 0; i < kNsxHistSize; ++i) {
    const int p = 2 * i + 1;
    if (hist[i] > w1) {
      p2 = p1;
      w2 = w1;
      p1 = p;
      w1 = hist[i];
    } else if (hist[i] > w2) {
      p2 = p;
      w2 = hist[i];
    }
  }
  if (static_cast<unsigned>(p1 - p2) < 4 && 2 * w2 > w1) {
    w1 += w2;
    p1 = (p1 + p2) >> 1;
  }
  *pos = p1;
  *weight = w1;
}

void UpdateFeatureThresholds(TavroRtcNsxInstance* s) {
  const int stages = s->stages;
  // LRT.
  int64_t n = 0, a = 0, aa = 0, q = 0;
  for (int i = 0; i < kNsxHistSize; ++i) {
    const int64_t h = s->hist_lrt[i];
    const int64_t p = 2 * i + 1;
    if (i < 10) {
      n += h;
      a += p * h;
    }
    aa += p * h;
    q += p * p * h;
  }
  const bool low_fluct = q * n - a * aa < 10240 * n;
  if (low_fluct || n == 0 || 6 * a > 100 * n) {
    s->lrt_threshold = s->lrt_max;
  } else {
    const int64_t t = ((6 * a) << (stages + 9)) / n / 25;
    s->lrt_threshold = static_cast<int32_t>(std::min<int64_t>(s->lrt_max, std::max<int64_t>(s->lrt_min, t)));
  }
  int pos, w;
  HistPeaks(s->hist_flat, &pos, &w);
  const bool use_flat = pos >= 24 && w >= 154;
  if (use_flat) s->flat_threshold = std::min(std::max(pos * 922, 4096), 38912);
  HistPeaks(s->hist_diff, &pos, &w);
  const bool use_diff = !low_fluct && w >= 154;
  if (use_diff) s->diff_threshold = static_cast<uint32_t>(std::min(std::max(6 * pos, 16), 100));
  const int k = 1 + use_flat + use_diff;
  s->weight_lrt = static_cast<int16_t>(6 / k);
  s->weight_flat = static_cast<int16_t>(use_flat ? 6 / k : 0);
  s->weight_diff = static_cast<int16_t>(use_diff ? 6 / k : 0);
  std::memset(s->hist_lrt, 0, sizeof(s->hist_lrt));
  std::memset(s->hist_flat, 0, sizeof(s->hist_flat));
  std::memset(s->hist_diff, 0, sizeof(s->hist_diff));
  const uint32_t old_avg = s->time_avg_energy;
  const uint32_t new_avg = static_cast<uint32_t>((static_cast<uint64_t>(old_avg) + (s->cur_energy_sum >> 9) + 1) >> 1);
  if (new_avg != old_avg && s->diff_feature != 0 && old_avg != 0) {
    const uint64_t v = static_cast<uint64_t>(s->diff_feature) * new_avg / old_avg;
    s->diff_feature = static_cast<uint32_t>(std::min<uint64_t>(v, 8388607));
  }
  s->time_avg_energy = new_avg;
  s->cur_energy_sum = 0;
}

}  // namespace

int16_t TavroRtcNsx_ProcessCore(TavroRtcNsxInstance* s, const int16_t* in, int16_t* out,
                                float music_level) {
  const int L = s->length, H = s->half, B = s->bins, F = s->frame, stages = s->stages;
  const Tables& tb = T();

  // 1. Analysis.
  std::memmove(s->analysis, s->analysis + F, sizeof(int16_t) * (L - F));
  std::memcpy(s->analysis + L - F, in, sizeof(int16_t) * F);
  int16_t x[kNsxMaxLength];
  int32_t peak = 0;
  for (int i = 0; i < L; ++i) {
    x[i] = static_cast<int16_t>((s->window[i] * s->analysis[i] + 8192) >> 14);
    peak = std::max(peak, std::abs(static_cast<int32_t>(x[i])));
  }
  s->energy_in = TavroRtcSpl_ScaledEnergy(x, L, &s->scale_energy_in);
  s->zero_frame = peak == 0;
  if (s->zero_frame) {
    int16_t dummy[1] = {0};
    uint16_t gain_dummy[1] = {0};
    Synthesis(s, dummy, dummy, gain_dummy, out);
    return s->upper_gain;
  }
  s->norm = NormW16(peak);
  for (int i = 0; i < L; ++i) x[i] = static_cast<int16_t>(x[i] * (1 << s->norm));
  int16_t spec[kNsxMaxLength + 2];
  TavroRtcSpl_RealTransformForward(s->transform, x, spec);
  int16_t re[kNsxMaxBins], im[kNsxMaxBins];
  uint16_t magn[kNsxMaxBins];
  uint64_t sum_magn = 0, energy = 0;
  for (int k = 0; k <= H; ++k) {
    re[k] = spec[2 * k];
    im[k] = spec[2 * k + 1];
    const int64_t e2 = std::min<int64_t>(INT32_MAX, static_cast<int64_t>(re[k]) * re[k] +
                                                        static_cast<int64_t>(im[k]) * im[k]);
    if (k == 0 || k == H) {
      magn[k] = static_cast<uint16_t>(std::abs(static_cast<int32_t>(re[k])));
    } else {
      magn[k] = static_cast<uint16_t>(TavroRtcSpl_IntegerSquareRoot(static_cast<int32_t>(e2)));
    }
    sum_magn += magn[k];
    energy += static_cast<uint64_t>(e2);
  }
  const int norm = s->norm;
  const int magn_q = norm - stages;

  // 2. Start-up model.
  const int rs_init = std::max(s->min_norm - norm, 0);
  const int rs_magn = std::max(norm - s->min_norm, 0);
  s->min_norm = std::min(s->min_norm, norm);
  if (s->frame_count < kStartupFrames) {
    for (int k = 0; k < B; ++k) s->init_magn[k] = (s->init_magn[k] >> rs_init) + (magn[k] >> rs_magn);
    s->white_noise = (s->white_noise >> rs_init) +
                     ((static_cast<uint32_t>(sum_magn * s->overdrive) >> (stages + 8)) >> rs_magn);
    int64_t S = 0, Tq = 0;
    for (int k = 5; k <= H; ++k) {
      const int32_t l2 = Log2Q8(magn[k]);
      S += l2;
      Tq += (static_cast<int64_t>(tb.log_index[k]) * l2) >> 3;
    }
    int32_t a, c, d;
    if (s->sample_rate == 8000) {
      a = 9325;
      c = 5875;
      d = static_cast<int16_t>(169008 - (((B - 5) * 11054) >> 2));
    } else {
      a = 22770;
      c = 16929;
      d = 18469;
    }
    int z = S == 0 ? 16 : std::max(16 - NormW32(static_cast<int32_t>(S)), 0);
    const int64_t sv = static_cast<uint16_t>((2 * S) >> z);
    const int64_t t = static_cast<uint32_t>(Tq) >> 12;
    const int64_t P = t < a ? t * ((2 * a) >> z) : (t >> z) * 2 * a;
    const int16_t dz = static_cast<int16_t>(d >> z);
    if (dz != 0) {
      const int64_t num = c * sv - P;
      const int64_t nv = static_cast<int64_t>(TavroRtcSpl_DivideW32ByW16(static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, num))), dz)) +
                         ((stages - norm) * 2048);
      s->pink_num = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, s->pink_num + std::max<int64_t>(nv, 0)));
      const int64_t qv = a * sv - (B - 5) * (Tq >> (z + 3));
      if (qv > 0) {
        const int32_t ev = TavroRtcSpl_DivideW32ByW16(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, qv)), dz);
        s->pink_exp += std::min(std::max(ev, 0), 16384);
      }
    }
  }

  // 3. Spectral flatness.
  ++s->frame_count;
  {
    bool any_zero = false;
    int64_t N = 0, sum = 0;
    for (int k = 1; k <= H; ++k) {
      if (magn[k] == 0) any_zero = true;
      N += Log2Q8(magn[k]);
      sum += magn[k];
    }
    if (any_zero) {
      s->flat_feature -= (s->flat_feature * 4915) >> 14;
    } else {
      const int64_t D = Log2Q8(static_cast<uint32_t>(sum));
      const int64_t xv = (N + (static_cast<int64_t>(stages - 1) << (stages + 7)) - (D << (stages - 1))) *
                         (1 << (10 - stages));
      const int64_t m = 0x20000 | (std::llabs(xv) & 0x1FFFF);
      const int e = static_cast<int>(7 - (xv >> 17));
      const int64_t flat = e > 0 ? m >> std::min(e, 62) : m << std::min(-e, 20);
      s->flat_feature += static_cast<int32_t>(((flat - s->flat_feature) * 4915) >> 14);
    }
  }

  // 4. Quantile noise estimate.
  const bool learn = !(s->frame_count >= kQuantileFrames && music_level >= 0.9f);
  uint32_t noise[kNsxMaxBins];
  int noise_q;
  if (learn) {
    QuantileEstimate(s, magn, magn_q);
    noise_q = s->quantile_q;
    for (int k = 0; k < B; ++k) {
      const uint64_t m = ShiftU(magn[k], noise_q - magn_q);
      noise[k] = static_cast<uint32_t>(std::min<uint64_t>(s->quantile_noise[k], m));
    }
  } else {
    // The previous frame's updated noise stands in for the frozen estimate.
    noise_q = s->prev_noise_q;
    for (int k = 0; k < B; ++k) noise[k] = s->prev_noise[k] >> 11;
  }

  // 5. Start-up blend.
  uint16_t startup_gain[kNsxMaxBins];
  if (s->frame_count < kStartupFrames) {
    const int frames = s->frame_count + 1;
    const int32_t e = TavroRtcSpl_DivideW32ByW16(s->pink_exp, static_cast<int16_t>(frames));
    const int32_t u = TavroRtcSpl_DivideW32ByW16(s->pink_num, static_cast<int16_t>(frames));
    const int par_q = s->min_norm - stages;
    const int q_use = std::min(noise_q, par_q);
    for (int k = 0; k < B; ++k) {
      uint64_t per_frame, sum_form;
      if (e == 0) {
        sum_form = s->white_noise;
        per_frame = s->white_noise / frames;
      } else {
        const int kk = std::max(k, 5);
        const int64_t xv = u + static_cast<int64_t>(s->min_norm - stages) * 2048 -
                           ((static_cast<int64_t>(e) * tb.log_index[kk]) >> 15);
        if (xv <= 0) {
          per_frame = 0;
        } else {
          const int nn = static_cast<int>(xv >> 11);
          const int64_t f = xv & 2047;
          const int64_t m = f < 1024 ? (f * 804) >> 10 : 2048 - (((2048 - f) * 1244) >> 10);
          per_frame = ShiftU(1, nn) + ShiftU(static_cast<uint64_t>(m), nn - 11);
        }
        sum_form = per_frame * frames;
      }
      // Blend in the lower of the two Q domains.
      uint64_t qn = ShiftU(noise[k], q_use - noise_q);
      uint64_t pn = ShiftU(per_frame, q_use - par_q);
      noise[k] = ClampU32((s->frame_count * qn + (kStartupFrames - s->frame_count) * pn) / kStartupFrames);

      const uint16_t floor = static_cast<uint16_t>(k < 4 ? s->gain_floor / 2 : s->gain_floor);
      startup_gain[k] = floor;
      const int64_t numer = static_cast<int64_t>(s->init_magn[k]) * 256 -
                            static_cast<int64_t>(std::min<uint64_t>(sum_form, INT64_MAX / 1024)) * s->overdrive;
      if (s->init_magn[k] != 0 && numer > 0) {
        const int64_t g = (numer << 6) / s->init_magn[k];
        startup_gain[k] = static_cast<uint16_t>(g > 16384 ? 16384 : std::max<int64_t>(g, floor));
      }
    }
    noise_q = q_use;
  }

  // 6. Magnitude energy.
  const uint32_t frame_energy = ClampU32(ShiftU(energy, -(stages + 2 * norm - 1)));
  if (s->frame_count < kQuantileFrames) {
    s->time_avg_energy_sum += frame_energy;
    s->time_avg_energy = s->time_avg_energy_sum / (s->frame_count + 1);
  }

  // 7. SNRs.
  uint32_t post[kNsxMaxBins], prior[kNsxMaxBins], near_prev[kNsxMaxBins];
  for (int k = 0; k < B; ++k) {
    const uint64_t N = ShiftU(noise[k], 6 + magn_q - noise_q);
    const uint64_t M6 = static_cast<uint64_t>(magn[k]) << 6;
    if (N >= M6) post[k] = 2048;
    else if (N == 0) post[k] = 1048575;
    else post[k] = static_cast<uint32_t>(std::min<uint64_t>((M6 << 11) / N, 1048575));
    const uint64_t Mp = ShiftU(s->prev_noise[k], -(5 - s->prev_magn_q + s->prev_noise_q));
    near_prev[k] = Mp == 0 ? 1048575
                           : static_cast<uint32_t>(std::min<uint64_t>(
                                 ((static_cast<uint64_t>(s->prev_magn[k]) * s->last_gain[k]) << 3) / Mp, 1048575));
    prior[k] = static_cast<uint32_t>(2048 + ((2007 * static_cast<int64_t>(near_prev[k]) +
                                              41 * (static_cast<int64_t>(post[k]) - 2048) + 512) >> 10));
  }

  // 8. Spectral difference.
  {
    uint64_t pause_sum = 0;
    uint32_t pmax = 0, pmin = s->pause_magn[0];
    for (int k = 0; k < B; ++k) {
      pause_sum += s->pause_magn[k];
      pmax = std::max(pmax, s->pause_magn[k]);
      pmin = std::min(pmin, s->pause_magn[k]);
    }
    const int64_t P = static_cast<int64_t>(pause_sum >> (stages - 1));
    const int64_t A = static_cast<int64_t>(sum_magn >> (stages - 1));
    const int64_t D = std::max<int64_t>(pmax - P, P - pmin);
    const int n = std::max(0, 10 + stages - NormW32(static_cast<int32_t>(std::min<int64_t>(D, INT32_MAX))));
    uint64_t var_magn = 0, var_pause = 0;
    int64_t cov = 0;
    for (int k = 0; k < B; ++k) {
      const int64_t uu = static_cast<int16_t>(magn[k] - A);
      const int64_t v = static_cast<int64_t>(s->pause_magn[k]) - P;
      var_magn += static_cast<uint64_t>(uu * uu);
      cov += uu * v;
      const int64_t vs = v >> n;
      var_pause += static_cast<uint64_t>(vs * vs);
    }
    s->cur_energy_sum = ClampU32(static_cast<uint64_t>(s->cur_energy_sum) + frame_energy);
    uint64_t diff = var_magn;
    if (cov != 0 && var_pause != 0) {
      const uint64_t ac = static_cast<uint64_t>(std::llabs(cov));
      const int zc = __builtin_clzll(ac) - 32;
      const uint64_t c = zc >= 16 ? ac << (zc - 16) : ac >> (16 - zc);
      int sh = 2 * (n + zc - 16);
      if (sh < 0) {
        var_pause >>= -sh;
        sh = 0;
      }
      if (var_pause == 0) diff = 0;
      else diff -= std::min<uint64_t>(diff, ShiftU((c * c) / var_pause, -sh));
    }
    const int64_t t = static_cast<int64_t>(diff >> std::min(2 * norm, 63));
    const int64_t df = s->diff_feature;
    const int64_t step = (std::llabs(t - df) * 77) >> 8;
    s->diff_feature = static_cast<uint32_t>(t > df ? df + step : df - step);
  }

  // 9. Feature thresholds.
  ++s->model_counter;
  if (s->model_counter >= s->model_period) {
    s->model_counter = 0;
    UpdateFeatureThresholds(s);
  } else {
    if (s->lrt_feature >= 0 && s->lrt_feature < kNsxHistSize) ++s->hist_lrt[s->lrt_feature];
    const int32_t fi = (s->flat_feature * 5) >> 8;
    if (fi >= 0 && fi < kNsxHistSize) ++s->hist_flat[fi];
    if (s->time_avg_energy > 0) {
      const uint64_t di = ((static_cast<uint64_t>(s->diff_feature) * 5) >> stages) / s->time_avg_energy;
      if (di < kNsxHistSize) ++s->hist_diff[di];
    }
  }

  // 10. Speech probability.
  uint8_t nonspeech[kNsxMaxBins];
  {
    int64_t K = 0;
    for (int k = 0; k < B; ++k) {
      const uint32_t pst = post[k];
      const int z = Clz32(pst);
      const uint64_t num = static_cast<uint64_t>(pst) << z;
      const uint64_t den = z > 10 ? static_cast<uint64_t>(prior[k]) << (z - 11) : prior[k] >> (11 - z);
      const int64_t b = den == 0 ? static_cast<int64_t>(pst) - static_cast<int64_t>(num)
                                 : static_cast<int64_t>(pst) - static_cast<int64_t>(num / den);
      const uint32_t pr = prior[k];
      const int zp = Clz32(pr);
      const int64_t f = (static_cast<uint64_t>(pr) << zp << 1 >> 20) & 0xFFF;
      const int64_t log2p = ((31 - zp) << 12) + ((f * f * -43) >> 19) + ((f * 5412) >> 12) - 45019;
      const int64_t log_prior = (log2p * 178) >> 8;
      s->lrt_avg[k] = static_cast<int32_t>(s->lrt_avg[k] + b - ((s->lrt_avg[k] + log_prior) >> 1));
      K += s->lrt_avg[k];
    }
    s->lrt_feature = static_cast<int32_t>((K * 5) >> (stages + 10));

    int64_t xl = std::llabs(K - s->lrt_threshold);
    xl = ShiftS(xl, 7 - stages + (K < s->lrt_threshold ? 1 : 0));
    int64_t indicator = static_cast<int64_t>(s->weight_lrt) * Indicator(xl, K >= s->lrt_threshold, false);
    if (s->weight_flat) {
      const int64_t f400 = 400LL * s->flat_feature;
      const bool speech = f400 <= s->flat_threshold;
      const int64_t xf = (std::llabs(s->flat_threshold - f400) << (speech ? 4 : 5)) / 25;
      indicator += static_cast<int64_t>(s->weight_flat) * Indicator(xf, speech, false);
    }
    if (s->weight_diff) {
      const int n = std::min(20 - stages, s->diff_feature ? Clz32(s->diff_feature) : 32);
      const uint64_t div = s->time_avg_energy >> (20 - stages - n);
      const int64_t ratio = s->diff_feature == 0 ? 0
                            : div == 0             ? 2147483647
                                                   : static_cast<int64_t>((static_cast<uint64_t>(s->diff_feature) << n) / div);
      const int64_t ref = (static_cast<int64_t>(s->diff_threshold) << 17) / 25;
      const bool speech = ratio > ref;
      const int64_t xd = speech ? (ratio - ref) >> 1 : ref - ratio;
      indicator += static_cast<int64_t>(s->weight_diff) * Indicator(xd, speech, true);
    }
    const int64_t pn = s->prior_noise;
    s->prior_noise = static_cast<int16_t>(pn + ((((98307 - indicator) / 6) - pn) * 1638 >> 14));

    for (int k = 0; k < B; ++k) {
      nonspeech[k] = 0;
      if (s->prior_noise <= 0 || s->lrt_avg[k] > 65299) continue;
      const int32_t y = static_cast<int32_t>(static_cast<int64_t>(s->lrt_avg[k]) * 23637);
      const int i = y >> 26;
      const int64_t f = (y >> 14) & 4095;
      int64_t inv;
      if (i < -8) {
        inv = 1;
      } else {
        const int64_t g = ((f * 84) >> 7) + ((f * f * 44) >> 19);
        inv = (1LL << (i + 8)) + ShiftS(g, i - 4);
      }
      const int nL = NormW32(static_cast<int32_t>(std::min<int64_t>(inv, INT32_MAX)));
      const int32_t comp = 16384 - s->prior_noise;
      const int nP = comp == 0 ? 0 : NormW16(comp);
      int64_t v;
      if (nL + nP < 7) continue;
      if (nL + nP < 15) v = ShiftS((inv >> (15 - nP - nL)) * comp, 7 - nL - nP);
      else v = (inv * comp) >> 8;
      const int64_t d = s->prior_noise + v;
      nonspeech[k] = static_cast<uint8_t>(d > 0 ? std::min<int64_t>(255, (static_cast<int64_t>(s->prior_noise) << 8) / d) : 127);
    }
  }

  // 11. Noise update.
  uint32_t updated[kNsxMaxBins];
  {
    int gamma_prev = 26;
    const int pq = s->prev_noise_q;
    for (int k = 0; k < B; ++k) {
      const uint32_t Lk = s->prev_noise[k];
      const int64_t lk = Lk >> 11;
      const int64_t m = static_cast<int64_t>(ShiftU(magn[k], pq - magn_q));
      const uint64_t u = static_cast<uint64_t>(std::llabs(m - lk)) * nonspeech[k];
      auto candidate = [&](int gamma) {
        const uint64_t step = (u & 0x7C000000) ? (u >> 5) * gamma : (u * gamma) >> 5;
        return m > lk ? static_cast<uint64_t>(Lk) + step : (Lk > step ? Lk - step : 0);
      };
      uint64_t cand = candidate(gamma_prev);
      const int gamma = nonspeech[k] < 205 ? 3 : 26;
      if (gamma != gamma_prev) cand = std::min(cand, candidate(gamma));
      gamma_prev = gamma;
      updated[k] = ClampU32(cand);
      // Pause magnitudes follow the frame's Q.
      uint64_t pm = ShiftU(s->pause_magn[k], magn_q - s->prev_magn_q);
      if (nonspeech[k] > 205) {
        const int64_t dm = static_cast<int64_t>(magn[k]) - static_cast<int64_t>(pm);
        pm = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(pm) + ((13 * dm + 128) >> 8)));
      }
      s->pause_magn[k] = ClampU32(pm);
    }
  }
  uint32_t umax = 0;
  for (int k = 0; k < B; ++k) umax = std::max(umax, updated[k]);
  const int zu = umax == 0 ? 0 : Clz32(umax);
  const int new_noise_q = s->prev_noise_q + zu - 5;

  // 12. Gains.
  uint16_t gain[kNsxMaxBins];
  for (int k = 0; k < B; ++k) {
    uint64_t mg = magn[k];
    uint64_t nz = updated[k];
    const int sh = s->prev_noise_q + 11 - magn_q;
    if (sh >= 0 && sh <= 17) mg <<= sh;
    else if (sh > 17) {
      mg <<= 17;
      nz >>= (sh - 17);
    } else {
      nz = ShiftU(nz, -sh);
    }
    uint64_t pp = 0;
    if (mg > nz) pp = nz == 0 ? 1048575 : std::min<uint64_t>(((mg - nz) << 11) / nz, 1048575);
    const int64_t snr = 2007LL * near_prev[k] + 41LL * static_cast<int64_t>(pp);
    const int64_t d = s->overdrive + ((snr + 8192) >> 14);
    int64_t g = (snr + d / 2) / d;
    if (s->soft_gains) {
      g = g <= 8192 ? g + 8192 : 16384;
    } else {
      g = std::min<int64_t>(16384, std::max<int64_t>(g, s->gain_floor));
    }
    if (s->frame_count < kStartupFrames) {
      g = (s->frame_count * g + (kStartupFrames - s->frame_count) * startup_gain[k]) / kStartupFrames;
    }
    gain[k] = static_cast<uint16_t>(g);
  }

  // 13. Level figures.
  {
    const int last = std::min(95, B - 1);
    double sv = 0, ev = 0, tv = 0;
    for (int k = 8; k <= last; ++k) {
      const double n = std::ldexp(static_cast<double>(updated[k]), -(s->prev_noise_q + 11));
      const double m = std::ldexp(static_cast<double>(magn[k]), -magn_q);
      const double g = gain[k] / 16384.0;
      const double r = std::min(m / (n + 0.0001), 8.0);
      sv += g * g * n * n * r * r;
      ev += g * g * n * n;
      tv += n * n;
    }
    s->speech_to_noise_level = static_cast<float>(0.99 * s->speech_to_noise_level + 0.00999999 * sv / (tv + 0.0001));
    if (s->speech_to_noise_level < 1.f)
      s->residual_noise_level = static_cast<float>(0.99 * s->residual_noise_level + 0.00999999 * ev);
  }

  // 14. Keep for the next frame.
  for (int k = 0; k < B; ++k) {
    s->prev_magn[k] = magn[k];
    s->last_gain[k] = gain[k];
    s->prev_noise[k] = static_cast<uint32_t>(ShiftU(updated[k], zu - 5));
  }
  s->prev_magn_q = magn_q;
  s->prev_noise_q = new_noise_q;

  // 15. Synthesis.
  Synthesis(s, re, im, gain, out);

  // 16. Upper-band gain: about the mean gain.
  {
    const int32_t c = -(TavroRtcSpl_DivideToQ31(B - 1, B) >> 16);
    int64_t sum = 0;
    for (int k = 0; k < B; ++k) sum += gain[k] + ((static_cast<int64_t>(gain[k]) * c) >> 15);
    s->upper_gain = static_cast<int16_t>(sum > 16384 ? 16384 : std::max<int64_t>(sum, s->gain_floor));
  }
  return s->upper_gain;
}
