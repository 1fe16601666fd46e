#include "aecm/aecm_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common_audio/signal_processing/include/ring_buffer.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "system_wrappers/interface/checks.h"
#include "utility/delay_estimator_wrapper.h"

namespace TavroRTC {
namespace {

constexpr int kFifoSize = kAecmFrameLen + kAecmPartLen;  // 144
constexpr int kLogLowValue = 896;
constexpr int kChannelVad = 16;
constexpr int kResolutionChannel32 = 28;

const int16_t kSqrtHanning[kAecmPartLen1] = {
    0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,  3951,  4337,  4720,
    5101,  5478,  5853,  6224,  6591,  6954,  7313,  7668,  8019,  8364,  8705,  9040,  9370,
    9695,  10013, 10326, 10633, 10933, 11227, 11514, 11795, 12068, 12335, 12594, 12845, 13089,
    13325, 13553, 13773, 13985, 14189, 14384, 14571, 14749, 14918, 15079, 15231, 15373, 15506,
    15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237, 16286, 16325, 16354, 16373, 16384};

const int16_t kChannelStored16kHz[kAecmPartLen1] = {
    2040, 1590, 1405, 1385, 1451, 1562, 1726, 1882, 1953, 2010, 2040, 2027, 2014,
    1980, 1869, 1732, 1635, 1572, 1517, 1444, 1367, 1294, 1245, 1233, 1260, 1303,
    1373, 1441, 1499, 1549, 1582, 1621, 1676, 1741, 1802, 1861, 1921, 1983, 2040,
    2102, 2170, 2265, 2375, 2515, 2651, 2781, 2922, 3075, 3253, 3471, 3738, 3976,
    4151, 4258, 4308, 4288, 4270, 4253, 4237, 4179, 4086, 3947, 3757, 3484, 3153};

const int16_t kChannelStored8kHz[kAecmPartLen1] = {
    2040, 1815, 1590, 1498, 1405, 1395, 1385, 1418, 1451, 1506, 1562, 1644, 1726,
    1804, 1882, 1918, 1953, 1982, 2010, 2025, 2040, 2034, 2027, 2021, 2014, 1997,
    1980, 1925, 1869, 1800, 1732, 1683, 1635, 1604, 1572, 1545, 1517, 1481, 1444,
    1405, 1367, 1331, 1294, 1270, 1245, 1239, 1233, 1247, 1260, 1282, 1303, 1338,
    1373, 1407, 1441, 1470, 1499, 1524, 1549, 1565, 1582, 1601, 1621, 1649, 1676};

struct Complex16 {
  int16_t re;
  int16_t im;
};

struct TrigTables {
  int16_t cos[360];
  int16_t sin[360];
  float weight[kAecmPartLen1];
  float overdrive_curve[kAecmPartLen1];
};

const TrigTables& Trig() {
  static const TrigTables t = [] {
    TrigTables r;
    for (int i = 0; i < 360; ++i) {
      r.cos[i] = static_cast<int16_t>(8192 * std::cos(i * M_PI / 180.0));
      r.sin[i] = static_cast<int16_t>(8192 * std::sin(i * M_PI / 180.0));
    }
    r.cos[180] = -8191;
    r.cos[300] = 4095;
    r.sin[90] = 8191;
    r.sin[150] = 4096;
    r.sin[210] = -4095;
    r.sin[270] = -8191;
    for (int k = 0; k < kAecmPartLen1; ++k) {
      const double w = k == 0 ? 0.0 : 0.1 + 0.3 * std::sqrt((k - 1) / 63.0);
      r.weight[k] = static_cast<float>(std::floor(w * 10000 + 0.5) / 10000);
      const double o = 1.0 + std::sqrt(k / 64.0);
      r.overdrive_curve[k] = static_cast<float>(std::floor(o * 10000 + 0.5) / 10000);
    }
    return r;
  }();
  return t;
}

inline int NormU32(uint32_t a) { return a == 0 ? 32 : __builtin_clz(a); }
inline int NormW32(int32_t a) {
  if (a == 0) return 0;
  const uint32_t v = a < 0 ? ~static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  return v == 0 ? 31 : __builtin_clz(v) - 1;
}
inline int NormW16(int16_t a) {
  if (a == 0) return 0;
  const uint32_t v =
      a < 0 ? ~static_cast<uint32_t>(static_cast<int32_t>(a)) & 0xffff : static_cast<uint32_t>(a);
  return v == 0 ? 15 : __builtin_clz(v) - 17;
}
inline int32_t ShiftW32(int32_t x, int c) {
  if (c >= 0) return static_cast<int32_t>(static_cast<uint32_t>(x) << c);
  return x >> (-c);
}
inline uint32_t ShiftU32(uint32_t x, int c) { return c >= 0 ? x << c : x >> (-c); }
inline int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
inline int32_t AddSat32(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : s));
}

int16_t LogOfEnergyInQ8(uint32_t energy, int q) {
  if (energy == 0) return kLogLowValue;
  const int zeros = NormU32(energy);
  const int frac = static_cast<int>(((energy << zeros) & 0x7FFFFFFF) >> 23);
  return static_cast<int16_t>(kLogLowValue + ((31 - zeros) << 8) + frac - (q << 8));
}

// Windowed 128-point transform of a block into 65 conjugated bins.
int TimeToFrequency(TavroRtcAecmCore* aecm, const int16_t* time, Complex16* freq, uint16_t* magn,
                    uint32_t* magn_sum) {
  int16_t fft[kAecmPartLen2 + 16];
  int16_t out[kAecmPartLen2 + 2];
  const int16_t peak = TavroRtcSpl_PeakAbsW16(time, kAecmPartLen2);
  const int scaling = peak <= 0 ? 0 : NormW16(peak);
  for (int i = 0; i < kAecmPartLen; ++i) {
    const int16_t a = static_cast<int16_t>(static_cast<uint16_t>(time[i]) << scaling);
    const int16_t b =
        static_cast<int16_t>(static_cast<uint16_t>(time[kAecmPartLen + i]) << scaling);
    fft[i] = static_cast<int16_t>((a * kSqrtHanning[i]) >> 14);
    fft[kAecmPartLen + i] = static_cast<int16_t>((b * kSqrtHanning[kAecmPartLen - i]) >> 14);
  }
  TavroRtcSpl_RealTransformForward(aecm->real_fft, fft, out);
  for (int i = 0; i < kAecmPartLen1; ++i) {
    freq[i].re = out[2 * i];
    freq[i].im = static_cast<int16_t>(-out[2 * i + 1]);
  }
  freq[0].im = 0;
  freq[kAecmPartLen].im = 0;
  uint32_t sum = 0;
  for (int i = 0; i < kAecmPartLen1; ++i) {
    const int32_t re = std::abs(static_cast<int32_t>(freq[i].re));
    const int32_t im = std::abs(static_cast<int32_t>(freq[i].im));
    uint16_t m;
    if (i == 0 || i == kAecmPartLen) {
      m = static_cast<uint16_t>(re);
    } else if (re == 0) {
      m = static_cast<uint16_t>(im);
    } else if (im == 0) {
      m = static_cast<uint16_t>(re);
    } else {
      int64_t s = static_cast<int64_t>(re) * re + static_cast<int64_t>(im) * im;
      if (s > INT32_MAX) s = INT32_MAX;
      m = static_cast<uint16_t>(TavroRtcSpl_IntegerSquareRoot(static_cast<int32_t>(s)));
    }
    magn[i] = m;
    sum += m;
  }
  *magn_sum = sum;
  return scaling;
}

int NormaliseMagicId(int id) {
  if (id == 5) return 2;
  if (id == 6 || id == 7 || id == 11 || id == 12) return 9;
  if (id == 15 || id == 17) return 14;
  return id;
}

void UpdateTrackerMin(int* value, int input, int down, int up) {
  if (*value == 32767 || *value == -32768) {
    *value = input;
  } else if (input < *value) {
    *value -= (*value - input) >> down;
  } else {
    *value += (input - *value) >> up;
  }
}

void UpdateTrackerMax(int* value, int input, int up, int down) {
  if (*value == 32767 || *value == -32768) {
    *value = input;
  } else if (input > *value) {
    *value += (input - *value) >> up;
  } else {
    *value -= (*value - input) >> down;
  }
}

void UpdatePair(AecmTracker* t, int input, int min_down, int min_up, int max_up, int max_down) {
  UpdateTrackerMin(&t->min, input, min_down, min_up);
  UpdateTrackerMax(&t->max, input, max_up, max_down);
  t->range = t->max - t->min;
}

void ResetPair(AecmTracker* t) {
  t->min = 32767;
  t->max = -32768;
  t->range = 0;
}

int FastUp(int old, int x) {
  if (x > 1.5 * old) return static_cast<int>(0.5 * old + 0.5 * x);
  return static_cast<int>(0.93 * old + 0.07 * x);
}

void ResetSuppressionState(TavroRtcAecmCore* a) {
  a->near_sm = a->near_slow = a->far_sm = a->far_slow = a->far_hi_sm = 0;
  a->stored_sm = a->adapt_sm = a->erl_raw = a->erl_sm = 0;
  a->near_lf = a->near_lf_sm = 0;
  a->far_excess = a->near_excess = 0;
  ResetPair(&a->far_tr);
  ResetPair(&a->far_hi_tr);
  ResetPair(&a->near_tr);
  ResetPair(&a->near_lf_tr);
  ResetPair(&a->erl_tr);
  a->ring_a_fill = 0;
  std::memset(a->ring_a_rising, 0, sizeof(a->ring_a_rising));
  std::memset(a->ring_a_change, 0, sizeof(a->ring_a_change));
  a->far_on_count = a->far_active = a->quiet_far = 0;
  a->no_echo_count = a->no_echo_mode = a->no_echo_hold = 0;
  a->ring_b_fill = 0;
  std::memset(a->ring_b_lf_rising, 0, sizeof(a->ring_b_lf_rising));
  std::memset(a->ring_b_lf_change, 0, sizeof(a->ring_b_lf_change));
  std::memset(a->ring_b_erl_change, 0, sizeof(a->ring_b_erl_change));
  std::memset(a->ring_b_erl_rising, 0, sizeof(a->ring_b_erl_rising));
  std::memset(a->ring_b_coh_drop, 0, sizeof(a->ring_b_coh_drop));
  a->erl_trend_avg = 0;
  a->talk_count = a->talk_reason = a->near_talk = a->talk_blocks = 0;
  a->prev_far_sm = 0;
  a->prev_avg_coh = 0;
  a->prev_near_lf_sm = 0;
  a->prev_erl_sm = 0;
  a->prev_far_min = 0;
  for (int k = 0; k < kAecmPartLen1; ++k) {
    a->sxn[k][0] = a->sxn[k][1] = 0;
    a->sxx[k] = 1.0f / 64;
    a->snn[k] = 1.0f / 64;
    a->coh[k] = 0;
  }
  a->avg_coh = 0;
  a->local_min = 1.0f;
  a->latched_min = 1.0f;
  a->new_min_flag = 0;
  a->new_min_ctr = 0;
  a->overdrive = 2.0f;
  a->overdrive_sm = 2.0f;
  a->band_a = a->band_b = 0;
  a->band_e = 1.0f;
  a->echo_state = 0;
  a->routing_mode = 3;
  a->prev_routing_mode = 3;
  a->supp_avg_before = a->supp_avg_after = 0;
}

}  // namespace

void TavroRtcAecm_ResetEchoCheck(TavroRtcAecmCore* a) {
  a->check_decision = -1;
  a->check_block_counter = 0;
  a->check_last_update = 0;
  a->check_high_periods = 0;
  a->check_low_periods = 0;
  a->check_quality_avg = 8192;
}

int TavroRtcAecm_CreateCore(TavroRtcAecmCore** out) {
  if (out == nullptr) return -1;
  auto* a = new (std::nothrow) TavroRtcAecmCore;
  *out = a;
  if (a == nullptr) return -1;
  std::memset(a, 0, sizeof(*a));
  TavroRtcSpl_InitFunctionTable();
  a->far_fr_buf = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->far_fr_buf_h = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->near_fr_buf = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->near_fr_buf_h = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->out_fr_buf = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->out_fr_buf_h = TavroRtc_RingBufferCreate(kFifoSize, sizeof(int16_t));
  a->delay_estimator_farend = TavroRtc_NewFarendEstimator(kAecmPartLen1, kAecmMaxDelay);
  a->delay_estimator = a->delay_estimator_farend
                           ? TavroRtc_NewDelayEstimator(a->delay_estimator_farend, 0)
                           : nullptr;
  a->real_fft = TavroRtcSpl_CreateRealTransform(7);
  if (!a->far_fr_buf || !a->far_fr_buf_h || !a->near_fr_buf || !a->near_fr_buf_h ||
      !a->out_fr_buf || !a->out_fr_buf_h || !a->delay_estimator || !a->real_fft) {
    TavroRtcAecm_FreeCore(a);
    *out = nullptr;
    return -1;
  }
  return 0;
}

int TavroRtcAecm_FreeCore(TavroRtcAecmCore* a) {
  if (a == nullptr) return -1;
  TavroRtc_RingBufferFree(a->far_fr_buf);
  TavroRtc_RingBufferFree(a->far_fr_buf_h);
  TavroRtc_RingBufferFree(a->near_fr_buf);
  TavroRtc_RingBufferFree(a->near_fr_buf_h);
  TavroRtc_RingBufferFree(a->out_fr_buf);
  TavroRtc_RingBufferFree(a->out_fr_buf_h);
  TavroRtc_DeleteDelayEstimator(a->delay_estimator);
  TavroRtc_DeleteFarendEstimator(a->delay_estimator_farend);
  if (a->real_fft) TavroRtcSpl_FreeRealTransform(a->real_fft);
  delete a;
  return 0;
}

void TavroRtcAecm_InitEchoPathCore(TavroRtcAecmCore* a, const int16_t* echo_path) {
  std::memcpy(a->channel_stored, echo_path, sizeof(a->channel_stored));
  std::memcpy(a->channel_adapt16, echo_path, sizeof(a->channel_adapt16));
  for (int i = 0; i < kAecmPartLen1; ++i) {
    a->channel_adapt32[i] = static_cast<int32_t>(echo_path[i]) << 16;
  }
  a->mse_adapt_old = 1000;
  a->mse_stored_old = 1000;
  a->mse_threshold = INT32_MAX;
  a->mse_channel_count = 0;
}

int TavroRtcAecm_InitCore(TavroRtcAecmCore* a, int sample_rate) {
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000) return -1;
  a->mult = static_cast<int16_t>(sample_rate == 8000 ? 1 : 2);
  TavroRtc_RingBuffer* fifos[] = {a->far_fr_buf,    a->far_fr_buf_h, a->near_fr_buf,
                                  a->near_fr_buf_h, a->out_fr_buf,   a->out_fr_buf_h};
  for (TavroRtc_RingBuffer* f : fifos) TavroRtc_RingBufferInit(f);
  std::memset(a->x_buf, 0, sizeof(a->x_buf));
  std::memset(a->x_buf_h, 0, sizeof(a->x_buf_h));
  std::memset(a->d_buf, 0, sizeof(a->d_buf));
  std::memset(a->d_buf_h, 0, sizeof(a->d_buf_h));
  std::memset(a->out_buf, 0, sizeof(a->out_buf));
  std::memset(a->out_buf_h, 0, sizeof(a->out_buf_h));
  a->seed = 666;
  a->block_counter = 0;
  a->startup_state = 0;
  a->channel_update_counter = 0;
  if (TavroRtc_ResetFarendEstimator(a->delay_estimator_farend) != 0) return -1;
  if (TavroRtc_ResetDelayEstimator(a->delay_estimator) != 0) return -1;
  std::memset(a->far_history, 0, sizeof(a->far_history));
  std::memset(a->far_q_history, 0, sizeof(a->far_q_history));
  a->far_history_pos = kAecmMaxDelay;
  std::memset(a->far_hist_float, 0, sizeof(a->far_hist_float));
  a->far_hist_float_pos = kAecmMaxDelay;
  a->noisy_q = a->noisy_q_old = a->clean_q = a->clean_q_old = a->high_q = a->high_q_old = 0;
  TavroRtcAecm_InitEchoPathCore(a, a->mult == 1 ? kChannelStored8kHz : kChannelStored16kHz);
  std::memset(a->echo_stored_est, 0, sizeof(a->echo_stored_est));
  std::memset(a->near_log, 0, sizeof(a->near_log));
  std::memset(a->echo_adapt_log, 0, sizeof(a->echo_adapt_log));
  std::memset(a->echo_stored_log, 0, sizeof(a->echo_stored_log));
  a->far_log_energy = a->far_log_energy_hi = 0;
  a->near_lf_log = 0;
  for (int k = 0; k < kAecmPartLen1; ++k) {
    const int m = 65 - std::min(k, 31);
    a->noise_est[k] = m * m * 256;
  }
  std::memset(a->noise_too_low, 0, sizeof(a->noise_too_low));
  std::memset(a->noise_too_high, 0, sizeof(a->noise_too_high));
  a->noise_fast_ctr = 0;
  a->first_far_active = 1;
  a->first_block = 1;
  a->echo_check_enabled = 0;
  a->check_last_delay = 0;
  a->check_quality = 0;
  TavroRtcAecm_ResetEchoCheck(a);
  const int16_t cng = a->cng_mode;
  const int magic = a->magic_id;
  ResetSuppressionState(a);
  a->cng_mode = cng;
  a->magic_id = magic;
  a->skip_first_far_rule = 0;
  return 0;
}

int TavroRtcAecm_echo_state(TavroRtcAecmCore* a) {
  TAVRO_CHECK(a != nullptr);
  return a->echo_state;
}

namespace {

void Coherence(TavroRtcAecmCore* a, const Complex16* near, int near_q, const float (*far)[2]) {
  const float scale = 1.0f / static_cast<float>(1 << near_q);
  for (int k = 0; k < kAecmPartLen1; ++k) {
    const float nr = near[k].re * scale;
    const float ni = near[k].im * scale;
    const float xr = far[k][0];
    const float xi = far[k][1];
    a->sxn[k][0] = 0.93f * a->sxn[k][0] + 0.07f * (nr * xr + ni * xi);
    a->sxn[k][1] = 0.93f * a->sxn[k][1] + 0.07f * (nr * xi - ni * xr);
    a->sxx[k] = 0.93f * a->sxx[k] + 0.07f * std::max(xr * xr + xi * xi, 0.00366211f);
    a->snn[k] = 0.93f * a->snn[k] + 0.07f * (nr * nr + ni * ni);
    a->coh[k] = (a->sxn[k][0] * a->sxn[k][0] + a->sxn[k][1] * a->sxn[k][1]) /
                (a->snn[k] * a->sxx[k] + 1e-10f);
  }
  float sum = 0;
  for (int k = 4; k <= 24; ++k) sum += a->coh[k];
  a->avg_coh = sum / 21;
}

void EchoStateRules(TavroRtcAecmCore* a, int magic) {
  const bool startup0 = a->startup_state == 0;
  const int near_log = a->near_log[0];
  const int far_log = a->far_log_energy;
  const int far_hi_log = a->far_log_energy_hi;
  const int stored_log = a->echo_stored_log[0];
  const int adapt_log = a->echo_adapt_log[0];

  if (a->routing_mode == 1 && a->prev_routing_mode == 3) {
    ResetPair(&a->far_tr);
    ResetPair(&a->near_tr);
    ResetPair(&a->near_lf_tr);
    ResetPair(&a->erl_tr);
  }
  a->prev_routing_mode = a->routing_mode;

  if (a->first_block) {
    a->near_sm = a->near_slow = near_log;
    a->near_lf_sm = a->near_lf;
    a->far_sm = a->far_slow = far_log;
    a->far_hi_sm = far_hi_log;
    a->stored_sm = stored_log;
    a->adapt_sm = adapt_log;
    a->erl_sm = a->erl_raw = std::max(0, near_log - stored_log);
    a->ring_a_fill = a->ring_b_fill = 0;
    a->first_block = 0;
  } else {
    a->near_sm = FastUp(a->near_sm, near_log);
    a->near_slow = static_cast<int>(0.97 * a->near_slow + 0.03 * near_log);
    a->near_lf_sm = FastUp(a->near_lf_sm, a->near_lf);
    a->far_sm = far_log > a->far_sm ? static_cast<int>(0.5 * a->far_sm + 0.5 * far_log)
                                    : static_cast<int>(0.93 * a->far_sm + 0.07 * far_log);
    a->far_slow = static_cast<int>(0.97 * a->far_slow + 0.03 * far_log);
    a->far_hi_sm = far_hi_log > a->far_hi_sm
                       ? static_cast<int>(0.5 * a->far_hi_sm + 0.5 * far_hi_log)
                       : static_cast<int>(0.93 * a->far_hi_sm + 0.07 * far_hi_log);
    if (a->far_hi_sm < 2000) a->far_hi_sm = 2000;
    a->stored_sm = FastUp(a->stored_sm, stored_log);
    a->adapt_sm = FastUp(a->adapt_sm, adapt_log);
    a->erl_raw = std::max(0, near_log - stored_log);
    a->erl_sm = std::max(0, a->near_sm - a->stored_sm);
  }

  if (a->far_sm >= 1026) {
    UpdatePair(&a->far_tr, a->far_slow, startup0 ? 2 : 3, startup0 ? 8 : 11, startup0 ? 2 : 3, 10);
    UpdatePair(&a->far_hi_tr, a->far_hi_sm, 3, 11, 3, 10);
  }
  if (a->near_sm != 0) {
    UpdatePair(&a->near_tr, a->near_sm, startup0 ? 2 : 3, startup0 ? 8 : 10, startup0 ? 2 : 3, 10);
  }
  if (a->near_lf_sm != 0) {
    UpdatePair(&a->near_lf_tr, a->near_lf_sm, startup0 ? 2 : 3, startup0 ? 8 : 10, startup0 ? 2 : 3,
               10);
  }
  if (a->erl_sm != 0) {
    UpdatePair(&a->erl_tr, a->erl_sm, startup0 ? 2 : 3, startup0 ? 8 : 11, startup0 ? 2 : 3, 10);
  }

  const float far_excess = static_cast<float>(a->far_sm - a->far_tr.min);
  const float near_excess = static_cast<float>(a->near_sm - a->near_tr.min);
  if (a->block_counter <= 1) {
    a->far_excess = far_excess;
    a->near_excess = near_excess;
  } else {
    a->far_excess =
        static_cast<float>(static_cast<int>(0.99f * a->far_excess + 0.01f * far_excess));
    a->near_excess =
        static_cast<float>(static_cast<int>(0.99f * a->near_excess + 0.01f * near_excess));
  }

  // Ring A: far rising flags and changes over the last five blocks.
  {
    const int rising_flag = a->far_sm > a->prev_far_sm ? 1 : 0;
    const int change = a->far_sm - a->prev_far_sm;
    if (a->ring_a_fill < 5) {
      a->ring_a_rising[a->ring_a_fill] = rising_flag;
      a->ring_a_change[a->ring_a_fill] = change;
      a->ring_a_fill++;
    } else {
      std::memmove(a->ring_a_rising, a->ring_a_rising + 1, sizeof(int) * 4);
      std::memmove(a->ring_a_change, a->ring_a_change + 1, sizeof(int) * 4);
      a->ring_a_rising[4] = rising_flag;
      a->ring_a_change[4] = change;
    }
  }
  int rising = 0, change = 0;
  for (int i = 0; i < a->ring_a_fill; ++i) {
    rising += a->ring_a_rising[i];
    change += a->ring_a_change[i];
  }

  // Far-active decision.
  const AecmTracker& ft = a->far_tr;
  const AecmTracker& fh = a->far_hi_tr;
  bool met = false;
  if (a->far_on_count > 4) {
    met = true;
  } else if (a->routing_mode != 3 || !startup0) {
    const int loud = a->routing_mode == 3 ? 3000 : 2500;
    if (!a->near_talk) {
      if (far_log > ft.min + ft.range / 2 && far_hi_log > fh.min + fh.range / 2 && ft.range > 400 &&
          a->far_sm > loud) {
        a->far_on_count = 5;
        met = true;
      }
    } else if (far_hi_log > fh.min + 0.7 * fh.range && far_log > ft.min + 0.7 * ft.range &&
               ft.range > 600 && a->far_sm > 3000) {
      a->far_on_count++;
      met = true;
    }
  } else if (rising == 5 && far_log > ft.min + ft.range / 2 && change > 30 && ft.range > 500) {
    a->far_on_count++;
    met = true;
  }
  if (!met) {
    a->far_on_count = 0;
    a->far_active = 0;
  } else if (a->far_on_count < 5) {
    a->far_active = 0;
  }
  if (a->far_on_count >= 5) {
    a->far_on_count = 5;
    a->far_active = 1;
    if (rising == 0) a->quiet_far = 1;
    const bool low_far = a->far_sm < ft.min + ft.range / 2;
    if (a->routing_mode == 3 && !startup0) {
      if (low_far && a->quiet_far && a->avg_coh < 0.6f) {
        a->far_active = 0;
        a->far_on_count = 0;
        a->no_echo_hold = 0;
        a->quiet_far = 0;
        a->no_echo_mode = 1;
      } else {
        a->no_echo_hold = 0;
      }
    } else if (a->routing_mode == 3) {
      a->no_echo_hold = (low_far && a->quiet_far && a->avg_coh < 0.6f) ? 5 : 0;
    } else {
      const bool cond = a->routing_mode == 1 ? a->far_slow < ft.min + ft.range / 2
                                             : ft.min + 0.3 * ft.range > a->far_slow;
      if (cond && a->quiet_far && a->avg_coh < 0.4f) {
        if (++a->no_echo_hold > 4) {
          a->far_active = 0;
          a->far_on_count = 0;
          a->no_echo_hold = 0;
          a->quiet_far = 0;
          a->no_echo_mode = 1;
        }
      } else {
        a->no_echo_hold = 0;
      }
    }
  }

  // Ring B and trends.
  {
    const int lf_rising = a->near_lf_sm > a->prev_near_lf_sm ? 1 : 0;
    const int lf_change = static_cast<int>(a->near_lf_sm - a->prev_near_lf_sm);
    const int erl_change = a->erl_sm - a->prev_erl_sm;
    const int erl_rising = a->erl_sm > a->prev_erl_sm ? 1 : 0;
    const float coh_drop = a->prev_avg_coh - a->avg_coh;
    if (a->ring_b_fill < 5) {
      const int i = a->ring_b_fill++;
      a->ring_b_lf_rising[i] = lf_rising;
      a->ring_b_lf_change[i] = lf_change;
      a->ring_b_erl_change[i] = erl_change;
      a->ring_b_erl_rising[i] = erl_rising;
      a->ring_b_coh_drop[i] = coh_drop;
    } else {
      std::memmove(a->ring_b_lf_rising, a->ring_b_lf_rising + 1, sizeof(int) * 4);
      std::memmove(a->ring_b_lf_change, a->ring_b_lf_change + 1, sizeof(int) * 4);
      std::memmove(a->ring_b_erl_change, a->ring_b_erl_change + 1, sizeof(int) * 4);
      std::memmove(a->ring_b_erl_rising, a->ring_b_erl_rising + 1, sizeof(int) * 4);
      std::memmove(a->ring_b_coh_drop, a->ring_b_coh_drop + 1, sizeof(float) * 4);
      a->ring_b_lf_rising[4] = lf_rising;
      a->ring_b_lf_change[4] = lf_change;
      a->ring_b_erl_change[4] = erl_change;
      a->ring_b_erl_rising[4] = erl_rising;
      a->ring_b_coh_drop[4] = coh_drop;
    }
  }
  int s1 = 0, s2 = 0, s3 = 0, erl_trend = 0;
  float z = 0;
  for (int i = 0; i < a->ring_b_fill; ++i) {
    s1 += a->ring_b_lf_change[i];
    s2 += a->ring_b_erl_rising[i];
    s3 += a->ring_b_lf_rising[i];
    erl_trend += a->ring_b_erl_change[i];
    z += a->ring_b_coh_drop[i];
  }
  a->erl_trend_avg = a->block_counter <= 1 ? static_cast<float>(erl_trend)
                                           : 0.93f * a->erl_trend_avg + 0.07f * erl_trend;

  // Near-talk decision.
  const AecmTracker& lf = a->near_lf_tr;
  const AecmTracker& nt = a->near_tr;
  const AecmTracker& et = a->erl_tr;
  const bool high = a->near_lf > lf.min + 0.7 * lf.range;
  const bool mid = a->near_lf_sm > lf.min + lf.range / 2;
  const bool near_up = near_log > nt.min + nt.range / 2;
  const bool low_coh = a->avg_coh < 0.3f;
  const double far_mid = ft.min + ft.range / 2.0;
  const double far_hi_mid = fh.min + fh.range / 2.0;
  enum { kNone, kDetect, kReset } outcome = kNone;
  int reason = 0;
  auto count_up = [&](int r) {
    if (++a->talk_count >= 5) {
      outcome = kDetect;
      reason = r;
    } else {
      outcome = kNone;
      a->near_talk = 0;
    }
  };
  a->skip_first_far_rule = 0;
  if (a->talk_count >= 5) {
    outcome = kDetect;
    reason = a->talk_reason;
  } else if (a->routing_mode == 3 && magic >= 2 && magic <= 16) {
    if (!high) {
      outcome = kReset;
    } else if (mid && low_coh && lf.range > 600 && near_up && lf.max > 2000) {
      if (a->far_active || a->no_echo_mode) {
        if (a->far_sm < far_mid && far_log < far_mid && far_hi_log < far_hi_mid) {
          outcome = kDetect;
          reason = 2;
        } else {
          outcome = kReset;
        }
      } else {
        outcome = kDetect;
        reason = 3;
        a->skip_first_far_rule = 1;
      }
    } else if (a->far_active) {
      if (mid && z > 1 && low_coh && a->erl_trend_avg > 30 && lf.max > 2000) {
        outcome = kDetect;
        reason = 4;
      } else {
        outcome = kReset;
      }
    } else {
      outcome = kReset;
    }
  } else if (a->routing_mode == 3) {
    int step = 0;  // 0 done, 'd' or 'e'
    if (s3 == 5 && s2 == 5 && s1 > 160 && (z > 0 || low_coh)) {
      outcome = kDetect;
      reason = 1;
    } else if (high && mid && low_coh) {
      if (s1 > 0 && lf.range > 600 && near_up && a->erl_raw > et.min + et.range / 2) {
        outcome = kDetect;
        reason = 2;
      } else if (!near_up) {
        step = 'd';
      } else {
        step = 'e';
      }
    } else if (!near_up || !low_coh) {
      step = 'e';
    } else {
      step = 'd';
    }
    if (step == 'd') {
      if (a->far_excess <= 49) {
        count_up(3);
      } else {
        step = 'e';
      }
    }
    if (step == 'e') {
      if (a->far_active && high) {
        if (mid && z > 1 && a->erl_trend_avg > 30) {
          outcome = kDetect;
          reason = 4;
        } else {
          outcome = kReset;
        }
      } else {
        outcome = kReset;
      }
    }
  } else {
    bool go_p = false;
    if (high && mid && low_coh) {
      if (s1 > 0 && lf.range > 600 && near_up) {
        if (a->erl_raw > et.min + et.range / 2 && far_log < far_mid && a->far_slow < far_mid &&
            far_hi_log < far_hi_mid && lf.max > 2000) {
          outcome = kDetect;
          reason = 2;
        } else {
          go_p = true;
        }
      } else if (!near_up) {
        outcome = kReset;
      } else {
        go_p = true;
      }
    } else if (!near_up || !low_coh) {
      outcome = kReset;
    } else {
      go_p = true;
    }
    if (go_p) {
      if (a->far_excess <= 49 && far_log < far_mid && a->far_slow < far_mid && lf.max > 2000 &&
          a->near_lf > lf.min + lf.range / 2) {
        count_up(3);
      } else {
        outcome = kReset;
      }
    }
  }
  if (outcome == kReset) {
    a->talk_count = 0;
    a->near_talk = 0;
  } else if (outcome == kDetect) {
    a->talk_count = 5;
    a->talk_reason = reason;
    a->near_talk = 1;
    a->talk_blocks = a->near_excess < 200 ? a->talk_blocks + 1 : 0;
    bool cancel = false;
    if (a->routing_mode == 3) {
      cancel =
          far_log > far_mid && far_hi_log > far_hi_mid && a->near_lf_sm < lf.min + lf.range / 4;
    } else {
      cancel = nt.min + 0.3 * nt.range > a->near_sm && a->near_lf_sm < lf.min + lf.range / 2;
    }
    if (cancel || a->talk_blocks >= 50) {
      a->talk_reason = cancel ? -1 : -2;
      a->near_talk = 0;
      a->talk_blocks = 0;
      a->talk_count = 0;
      a->no_echo_mode = 0;
    }
  }

  a->prev_far_sm = a->far_sm;
  a->prev_avg_coh = a->avg_coh;
  a->prev_near_lf_sm = a->near_lf_sm;
  a->prev_erl_sm = a->erl_sm;
  a->prev_far_min = a->far_tr.min;

  // First far activity may scale the adaptive channel down.
  if (a->far_active && a->first_far_active && !a->skip_first_far_rule) {
    a->first_far_active = 0;
    if (a->near_log[0] < a->echo_adapt_log[0]) {
      for (int i = 0; i < kAecmPartLen1; ++i) a->channel_adapt16[i] >>= 3;
      a->echo_adapt_log[0] = static_cast<int16_t>(a->echo_adapt_log[0] - 768);
      a->first_far_active = 1;
    }
  }
}

void EchoCheck(TavroRtcAecmCore* a) {
  a->check_block_counter++;
  if (a->check_block_counter - a->check_last_update > 16 && a->far_active) {
    a->check_last_update = a->check_block_counter;
    const int q = TavroRtc_last_delay_quality(a->delay_estimator);
    if (q > 1024) {
      a->check_quality_avg = static_cast<int32_t>(0.9 * a->check_quality_avg + 0.1 * q);
    }
  }
  if (a->check_block_counter % 512 == 0) {
    if (a->check_high_periods > 4) {
      a->check_decision = 1;
    } else if (a->check_quality_avg > 8191) {
      a->check_decision = 1;
      a->check_low_periods = 0;
      a->check_high_periods++;
    } else {
      a->check_decision = 0;
      a->check_low_periods++;
      if (a->check_low_periods > 15) a->check_high_periods = 0;
    }
  }
}

int CalcStepSize(TavroRtcAecmCore* a) {
  if (!a->far_active) return 0;
  if (a->startup_state == 0) return 1;
  if (a->far_tr.min >= a->far_tr.max) return 10;
  int mu = 9 - (a->far_log_energy - a->far_tr.min) * 9 / (a->far_tr.max - a->far_tr.min);
  return mu < 1 ? 1 : mu;
}

void UpdateChannel(TavroRtcAecmCore* a, const uint16_t* far, int far_q, const uint16_t* dfa, int mu,
                   int32_t* echo_est) {
  if (mu != 0) {
    for (int i = 0; i < kAecmPartLen1; ++i) {
      const int zeros_ch = NormU32(static_cast<uint32_t>(a->channel_adapt32[i]));
      const int zeros_far = NormU32(far[i]);
      uint32_t prod;
      int shift_ch_far;
      if (zeros_ch + zeros_far > 31) {
        prod = static_cast<uint32_t>(a->channel_adapt32[i]) * far[i];
        shift_ch_far = 0;
      } else {
        shift_ch_far = 32 - zeros_ch - zeros_far;
        prod = (static_cast<uint32_t>(a->channel_adapt32[i]) >> shift_ch_far) * far[i];
      }
      const int zeros_num = NormU32(prod);
      const int zeros_dfa = dfa[i] ? NormU32(dfa[i]) : 32;
      const int t = zeros_dfa - 2 + a->noisy_q - kResolutionChannel32 - far_q + shift_ch_far;
      int xfa_q, dfa_q;
      if (zeros_num > t + 1) {
        xfa_q = t;
        dfa_q = zeros_dfa - 2;
      } else {
        xfa_q = zeros_num - 2;
        dfa_q = kResolutionChannel32 + far_q - a->noisy_q - shift_ch_far + xfa_q;
      }
      const int32_t p = static_cast<int32_t>(ShiftU32(prod, xfa_q));
      const int32_t d = ShiftW32(dfa[i], dfa_q);
      const int32_t err = d - p;
      if (err != 0 && far[i] > (kChannelVad << far_q)) {
        const int zeros_err = NormW32(err);
        int64_t e2;
        int shift_num;
        if (zeros_err + zeros_far > 31) {
          e2 = static_cast<int64_t>(err) * far[i];
          shift_num = 0;
        } else {
          shift_num = 32 - (zeros_err + zeros_far);
          const int64_t mag = (static_cast<int64_t>(std::llabs(err)) >> shift_num) * far[i];
          e2 = err > 0 ? mag : -mag;
        }
        int32_t v = static_cast<int32_t>(e2 / (i + 1));
        const int shift = shift_num + shift_ch_far - xfa_q - mu - ((30 - zeros_far) << 1);
        if (NormW32(v) < shift) {
          v = INT32_MAX;
        } else {
          v = ShiftW32(v, shift);
        }
        a->channel_adapt32[i] = AddSat32(a->channel_adapt32[i], v);
        if (a->channel_adapt32[i] < 0) a->channel_adapt32[i] = 0;
        a->channel_adapt16[i] = static_cast<int16_t>(a->channel_adapt32[i] >> 16);
      }
    }
  }

  auto store = [&] {
    std::memcpy(a->channel_stored, a->channel_adapt16, sizeof(a->channel_stored));
    for (int i = 0; i < kAecmPartLen1; ++i) {
      echo_est[i] = static_cast<int32_t>(a->channel_stored[i]) * far[i];
    }
  };
  if (a->startup_state == 0) {
    if (a->far_active) store();
    return;
  }
  if (a->far_log_energy < 0) {
    a->mse_channel_count = 0;
  } else {
    a->mse_channel_count++;
  }
  if (a->mse_channel_count >= 30) {
    int32_t mse_stored = 0, mse_adapt = 0;
    for (int i = 0; i < 20; ++i) {
      mse_stored += std::abs(a->echo_stored_log[i] - a->near_log[i]);
      mse_adapt += std::abs(a->echo_adapt_log[i] - a->near_log[i]);
    }
    if ((mse_stored << 5) < 29 * mse_adapt && (a->mse_stored_old << 5) < 29 * a->mse_adapt_old) {
      std::memcpy(a->channel_adapt16, a->channel_stored, sizeof(a->channel_adapt16));
      for (int i = 0; i < kAecmPartLen1; ++i) {
        a->channel_adapt32[i] = static_cast<int32_t>(a->channel_stored[i]) << 16;
      }
    } else if (29 * mse_stored > (mse_adapt << 5) && mse_adapt < a->mse_threshold &&
               a->mse_adapt_old < a->mse_threshold) {
      store();
      if (a->mse_threshold == INT32_MAX) {
        a->mse_threshold = mse_adapt + a->mse_adapt_old;
      } else {
        const int16_t part = static_cast<int16_t>((a->mse_threshold * 5) >> 3);
        a->mse_threshold += ((mse_adapt - part) * 205) >> 8;
      }
    }
    a->mse_channel_count = 0;
    a->mse_stored_old = mse_stored;
    a->mse_adapt_old = mse_adapt;
  }
}

void Synthesize(TavroRtcAecmCore* a, const Complex16* spectrum, int q, int16_t* overlap,
                int16_t* out) {
  int16_t fft[kAecmPartLen2 + 2];
  int16_t ifft[kAecmPartLen2 + 16];
  for (int i = 0; i < kAecmPartLen1; ++i) {
    fft[2 * i] = spectrum[i].re;
    fft[2 * i + 1] = static_cast<int16_t>(-spectrum[i].im);
  }
  const int s = TavroRtcSpl_RealTransformInverse(a->real_fft, fft, ifft);
  for (int i = 0; i < kAecmPartLen; ++i) {
    const int16_t y = static_cast<int16_t>((ifft[i] * kSqrtHanning[i] + 8192) >> 14);
    out[i] = Sat16(ShiftW32(y, s - q) + overlap[i]);
    const int32_t t = (ifft[kAecmPartLen + i] * kSqrtHanning[kAecmPartLen - i]) >> 14;
    overlap[i] = Sat16(ShiftW32(t, s - q));
  }
}

void Suppress(TavroRtcAecmCore* a, Complex16* near, const uint16_t* near_magn, Complex16* near_h,
              bool upper, int16_t* out, int16_t* out_h, int magic) {
  const TrigTables& tt = Trig();
  float g[kAecmPartLen1];
  for (int k = 0; k < kAecmPartLen1; ++k) g[k] = 1.0f - a->coh[k];

  // 8. Gain from coherence with overdrive.
  {
    float sorted[12];
    std::memcpy(sorted, g + 4, sizeof(sorted));
    std::sort(sorted, sorted + 12);
    const float low_q = sorted[5];
    const float high_q = sorted[8];
    if (low_q < 0.6f && low_q < a->local_min) {
      a->latched_min = low_q;
      a->local_min = low_q;
      a->new_min_flag = 1;
      a->new_min_ctr = 0;
    }
    a->local_min = std::min(a->local_min + 0.0008f / a->mult, 1.0f);
    if (a->new_min_flag) {
      if (++a->new_min_ctr == 2) {
        a->new_min_flag = 0;
        a->new_min_ctr = 0;
        a->overdrive =
            std::max(-9.0f / static_cast<float>(std::log(a->latched_min + 1e-10f) + 1e-10f), 1.0f);
      }
    }
    if (a->overdrive < a->overdrive_sm) {
      a->overdrive_sm = 0.99f * a->overdrive_sm + 0.01f * a->overdrive;
    } else {
      a->overdrive_sm = 0.9f * a->overdrive_sm + 0.1f * a->overdrive;
    }
    for (int k = 0; k < kAecmPartLen1; ++k) {
      if (g[k] > high_q) g[k] = high_q * tt.weight[k] + (1 - tt.weight[k]) * g[k];
      g[k] = std::pow(std::max(g[k], 0.0f), a->overdrive_sm * tt.overdrive_curve[k]);
    }
    const float qscale = 1.0f / static_cast<float>(1 << a->noisy_q);
    float l[8];
    for (int b = 0; b < 8; ++b) {
      float sum = 0;
      for (int k = std::max(8 * b, 2); k < 8 * b + 8; ++k) sum += near_magn[k] * g[k] * qscale;
      l[b] = sum / (b == 0 ? 6 : 8);
    }
    a->band_a = 0.9f * a->band_a + 0.1f * (l[0] + l[1] + l[2] + l[3]) / 4;
    a->band_b = 0.9f * a->band_b + 0.1f * (l[4] + l[5] + l[6] + l[7]) / 4;
    a->band_e = 0.9f * a->band_e + 0.1f * a->band_b / a->band_a;
    if (!std::isfinite(a->band_e)) a->band_e = 1.0f;
  }

  // 9. Gain rules.
  auto zero = [&] {
    for (float& v : g) v = 0;
  };
  auto raise_at = [&](float x) {
    for (float& v : g) {
      if (v >= x) v = 1;
    }
  };
  const AecmTracker& ft = a->far_tr;
  const AecmTracker& lf = a->near_lf_tr;
  const AecmTracker& et = a->erl_tr;
  const int routing = a->routing_mode;
  if (!a->near_talk && a->far_active) {
    if (routing > 2) {
      zero();
    } else if (a->avg_coh > 0.4f) {
      zero();
    } else {
      const bool loud = a->far_slow != 0 && static_cast<float>(a->near_slow) / a->far_slow >= 1.1f;
      if (a->erl_sm < et.min + et.range / 4 && a->avg_coh > 0.2f && !(routing != 0 && loud)) {
        zero();
      } else if (a->far_sm > ft.min + 0.7 * ft.range &&
                 !(a->near_lf_sm >= lf.min + lf.range / 2 && a->block_counter > 2500) &&
                 !(routing != 0 && loud)) {
        zero();
      } else {
        for (float& v : g) {
          if (v < 0.05f) v = 0;
        }
      }
    }
    a->echo_state = 1;
  } else if (!a->near_talk) {
    if (routing > 2) {
      if (a->far_sm > 1799 || a->no_echo_mode) {
        if (a->no_echo_mode) {
          zero();
          a->echo_state = 1;
          a->no_echo_count++;
        } else {
          if (a->avg_coh > 0.4f) {
            zero();
          } else {
            for (float& v : g) v = v > 0.1f ? 1.0f : 0.0f;
          }
          a->echo_state = 0;
        }
        if (a->no_echo_count > 625 && ft.range <= 1499 && a->avg_coh < 0.3f) {
          a->no_echo_mode = 0;
          a->no_echo_count = 0;
        }
      } else {
        for (float& v : g) v = 1;
        a->echo_state = 2;
      }
    } else {
      if (a->avg_coh > 0.5f) {
        if (magic == 3) {
          for (float& v : g) v *= 0.1f;
        } else {
          zero();
        }
        a->echo_state = 1;
      } else {
        if (!(a->avg_coh > 0.3f)) {
          if (a->no_echo_mode) {
            for (float& v : g) {
              if (v <= 0.2f) v = 0;
            }
          } else {
            raise_at(0.1f);
          }
        }
        a->echo_state = 0;
      }
    }
  } else if (!a->far_active) {
    if (routing > 2 && (magic < 2 || magic > 14)) {
      if (a->near_lf_sm > lf.min + lf.range / 4) {
        raise_at(0.1f);
      } else if (a->far_sm < ft.min + ft.range / 2) {
        raise_at(0.2f);
      } else {
        raise_at(0.5f);
      }
    } else if (routing > 2) {
      if (a->far_sm <= 1799) {
        for (float& v : g) v = 1;
      } else if (a->avg_coh < 0.3f) {
        raise_at(0.1f);
      }
    } else if (!(a->avg_coh > 0.3f)) {
      for (float& v : g) v = v >= 0.1f ? 1.0f : 0.1f;
    }
    a->echo_state = 2;
  } else {
    if (routing > 2 && (magic < 2 || magic > 18)) {
      if (a->band_e > 0.8f || a->band_b > 100) {
        zero();
      } else {
        for (float& v : g) {
          if (v > 0.5f) v = 1;
        }
      }
      a->echo_state = 3;
    } else if (routing > 2) {
      const bool strong_far = (a->far_sm > ft.min + ft.range / 2 && ft.range > 1000 &&
                               a->far_sm > 3000 && a->avg_coh > 0.3f) ||
                              (ft.min + ft.range / 2 < a->far_slow && ft.range > 1000 &&
                               a->far_slow > 3000 && a->avg_coh > 0.3f);
      if (strong_far) {
        for (float& v : g) v *= 0.1f;
      } else {
        for (float& v : g) {
          if (v > 0.5f) v = 1;
        }
      }
      a->echo_state = 3;
    } else if (magic < 2 || magic > 14) {
      if (a->avg_coh > 0.5f) {
        zero();
      } else if (!(a->avg_coh > 0.3f)) {
        for (float& v : g) {
          if (v < 0.5f) {
            v = 0.5f;
          } else if (v > 0.8f) {
            v = 1;
          }
        }
      }
    } else {
      for (float& v : g) {
        if (v < 0.3f) {
          v = 0.3f;
        } else if (v > 0.8f) {
          v = 1;
        }
      }
      a->echo_state = 3;
    }
  }
  if (magic == 46 || magic == 51) {
    for (int k = 48; k <= 64; ++k) g[k] *= 0.3f;
  } else if (magic == 61) {
    for (int k = 48; k <= 56; ++k) g[k] *= 0.3f;
  }

  // 12. Suppression-level averages, on the gains before quantisation.
  {
    const float qscale = 1.0f / static_cast<float>(1 << a->noisy_q);
    float before = 0, after = 0;
    for (int k = 0; k < 40; ++k) {
      before += near_magn[k] * qscale;
      after += near_magn[k] * g[k] * qscale;
    }
    a->supp_avg_before = 0.9f * a->supp_avg_before + 0.1f * before;
    a->supp_avg_after = 0.9f * a->supp_avg_after + 0.1f * after;
  }

  // 11. Fixed-point gains.
  int32_t h[kAecmPartLen1];
  for (int k = 0; k < kAecmPartLen1; ++k) h[k] = static_cast<int32_t>(g[k] * 16384);
  if (a->mult == 2) {
    for (int k = 0; k < kAecmPartLen1; ++k) h[k] = (h[k] * h[k]) >> 14;
    int32_t sum = 0;
    for (int k = 4; k <= 24; ++k) sum += h[k];
    const int32_t avg = sum / 21;
    for (int k = 24; k < kAecmPartLen1; ++k) h[k] = std::min(h[k], avg);
  }
  if (a->echo_check_enabled && a->check_decision == 0) {
    for (int32_t& v : h) v = 16384;
  }

  // 13. Apply.
  for (int k = 0; k < kAecmPartLen1; ++k) {
    near[k].re = Sat16((near[k].re * h[k] + 8192) >> 14);
    near[k].im = Sat16((near[k].im * h[k] + 8192) >> 14);
  }

  // 14. Upper band: one gain for all bins.
  if (upper) {
    float hg;
    if (!a->near_talk || a->far_active) {
      hg = 0;
    } else if (a->block_counter <= 999) {
      hg = 0;
    } else if (magic == 6 || magic == 7 || magic == 9 || magic == 11 || magic == 14 ||
               magic == 15 || magic == 17) {
      hg = 0.1f;
    } else {
      hg = 1;
    }
    const int32_t hq = static_cast<int32_t>(hg * 16384);
    for (int k = 0; k < kAecmPartLen1; ++k) {
      near_h[k].re = Sat16((near_h[k].re * hq + 8192) >> 14);
      near_h[k].im = Sat16((near_h[k].im * hq + 8192) >> 14);
    }
  }

  // 15. Comfort noise in what the gains took away.
  {
    int shift = 15 - a->noisy_q;
    shift = std::min(std::max(shift, 0), 15);
    if (a->noise_fast_ctr < 100) a->noise_fast_ctr++;
    const int step = a->noise_fast_ctr < 100 ? 6 : 9;
    int32_t level[kAecmPartLen1];
    for (int k = 0; k < kAecmPartLen1; ++k) {
      int32_t& n = a->noise_est[k];
      const int32_t m = static_cast<int32_t>(near_magn[k]) << shift;
      if (m < n) {
        a->noise_too_low[k] = 0;
        if (n < (1 << step)) {
          if (++a->noise_too_high[k] >= 5) {
            a->noise_too_high[k] = 0;
            n -= 1;
          }
        } else {
          n -= (n - m) >> step;
        }
      } else {
        a->noise_too_high[k] = 0;
        if (n >= (1 << 19)) {
          n = (n >> 11) * 2049;
        } else if (n >= 2048) {
          n = (n * 2049) >> 11;
        } else if (++a->noise_too_low[k] >= 5) {
          a->noise_too_low[k] = 0;
          n += (n >> 9) + 1;
        }
      }
      int32_t lv = n >> shift;
      if (lv > 32767) {
        lv = 32767;
        n = 32767 << shift;
      }
      level[k] = ((16384 - h[k]) * lv) >> 14;
    }
    int16_t r[kAecmPartLen];
    TavroRtcSpl_FillRandomW16(r, kAecmPartLen, &a->seed);
    for (int k = 1; k < kAecmPartLen1; ++k) {
      const int index = (359 * r[k - 1]) >> 15;
      const int32_t nre = (level[k] * tt.cos[index]) >> 13;
      const int32_t nim = (-level[k] * tt.sin[index]) >> 13;
      near[k].re = Sat16(near[k].re + nre);
      if (k < kAecmPartLen) near[k].im = Sat16(near[k].im + nim);
    }
  }

  // 16. Synthesis.
  Synthesize(a, near, a->clean_q, a->out_buf, out);
  if (upper) Synthesize(a, near_h, a->high_q, a->out_buf_h, out_h);
}

int ProcessBlock(TavroRtcAecmCore* a, const int16_t* far, const int16_t* far_h, const int16_t* near,
                 const int16_t* near_h, int16_t* out, int16_t* out_h, bool upper) {
  const int magic = NormaliseMagicId(a->magic_id);
  std::memcpy(a->x_buf + kAecmPartLen, far, sizeof(int16_t) * kAecmPartLen);
  std::memcpy(a->d_buf + kAecmPartLen, near, sizeof(int16_t) * kAecmPartLen);
  if (upper) {
    std::memcpy(a->x_buf_h + kAecmPartLen, far_h, sizeof(int16_t) * kAecmPartLen);
    std::memcpy(a->d_buf_h + kAecmPartLen, near_h, sizeof(int16_t) * kAecmPartLen);
  }
  if (a->block_counter < 1200000) a->block_counter++;
  a->startup_state = a->block_counter <= 99 ? 0 : 2;

  Complex16 far_spectrum[kAecmPartLen1];
  Complex16 near_spectrum[kAecmPartLen1];
  Complex16 near_spectrum_h[kAecmPartLen1];
  uint16_t far_magn[kAecmPartLen1];
  uint16_t near_magn[kAecmPartLen1];
  uint16_t near_magn_h[kAecmPartLen1];
  uint32_t far_sum = 0, near_sum = 0, near_sum_h = 0;
  const int far_q = TimeToFrequency(a, a->x_buf, far_spectrum, far_magn, &far_sum);
  a->far_hist_float_pos =
      a->far_hist_float_pos >= kAecmMaxDelay - 1 ? 0 : a->far_hist_float_pos + 1;
  {
    const float scale = 1.0f / static_cast<float>(1 << far_q);
    for (int k = 0; k < kAecmPartLen1; ++k) {
      a->far_hist_float[a->far_hist_float_pos][k][0] = far_spectrum[k].re * scale;
      a->far_hist_float[a->far_hist_float_pos][k][1] = far_spectrum[k].im * scale;
    }
  }
  a->noisy_q_old = a->noisy_q;
  a->noisy_q =
      static_cast<int16_t>(TimeToFrequency(a, a->d_buf, near_spectrum, near_magn, &near_sum));
  if (upper) {
    a->high_q_old = a->high_q;
    a->high_q = static_cast<int16_t>(
        TimeToFrequency(a, a->d_buf_h, near_spectrum_h, near_magn_h, &near_sum_h));
  }
  a->clean_q_old = a->noisy_q_old;
  a->clean_q = a->noisy_q;

  a->far_history_pos = a->far_history_pos >= kAecmMaxDelay - 1 ? 0 : a->far_history_pos + 1;
  std::memcpy(a->far_history[a->far_history_pos], far_magn, sizeof(far_magn));
  a->far_q_history[a->far_history_pos] = far_q;

  if (TavroRtc_PushFarSpectrumFix(a->delay_estimator_farend, far_magn, kAecmPartLen1, far_q) ==
      -1) {
    return -1;
  }
  int delay = TavroRtc_EstimateDelayFix(a->delay_estimator, near_magn, kAecmPartLen1, a->noisy_q);
  if (delay == -1) return -1;
  if (delay == -2) delay = 0;
  a->check_quality = TavroRtc_last_delay_quality(a->delay_estimator);
  a->check_last_delay = delay;
  int idx = a->far_history_pos - delay;
  if (idx < 0) idx += kAecmMaxDelay;
  const uint16_t* x = a->far_history[idx];
  const int x_q = a->far_q_history[idx];
  int fidx = a->far_hist_float_pos - delay;
  if (fidx < 0) fidx += kAecmMaxDelay;

  Coherence(a, near_spectrum, a->noisy_q, a->far_hist_float[fidx]);

  // Energies.
  std::memmove(a->near_log + 1, a->near_log, sizeof(int16_t) * (kAecmHistory - 1));
  a->near_log[0] = LogOfEnergyInQ8(near_sum, a->noisy_q);
  {
    uint32_t lf = near_magn[0];
    if (a->magic_id != 5) lf += near_magn[1];
    a->near_lf_log = LogOfEnergyInQ8(lf, a->noisy_q);
    a->near_lf = a->near_lf_log;
  }
  uint32_t far_energy = 0, adapt_energy = 0, stored_energy = 0, far_hi = 0;
  int32_t echo_est[kAecmPartLen1];
  for (int k = 0; k < kAecmPartLen1; ++k) {
    far_energy += x[k];
    adapt_energy += static_cast<uint32_t>(static_cast<uint16_t>(a->channel_adapt16[k])) * x[k];
    echo_est[k] = static_cast<int32_t>(a->channel_stored[k]) * x[k];
    stored_energy += static_cast<uint32_t>(echo_est[k]);
    if (k >= 8) far_hi += x[k];
  }
  std::memmove(a->echo_adapt_log + 1, a->echo_adapt_log, sizeof(int16_t) * (kAecmHistory - 1));
  std::memmove(a->echo_stored_log + 1, a->echo_stored_log, sizeof(int16_t) * (kAecmHistory - 1));
  a->far_log_energy = LogOfEnergyInQ8(far_energy, x_q);
  a->far_log_energy_hi = LogOfEnergyInQ8(far_hi, x_q);
  a->echo_adapt_log[0] = static_cast<int16_t>(LogOfEnergyInQ8(adapt_energy, x_q) - 3072);
  a->echo_stored_log[0] = static_cast<int16_t>(LogOfEnergyInQ8(stored_energy, x_q) - 3072);

  EchoStateRules(a, magic);
  if (a->echo_check_enabled) EchoCheck(a);
  const int mu = CalcStepSize(a);
  a->channel_update_counter++;
  UpdateChannel(a, x, x_q, near_magn, mu, echo_est);
  std::memcpy(a->echo_stored_est, echo_est, sizeof(echo_est));

  Suppress(a, near_spectrum, near_magn, near_spectrum_h, upper, out, out_h, magic);

  std::memcpy(a->x_buf, a->x_buf + kAecmPartLen, sizeof(int16_t) * kAecmPartLen);
  std::memcpy(a->d_buf, a->d_buf + kAecmPartLen, sizeof(int16_t) * kAecmPartLen);
  std::memcpy(a->x_buf_h, a->x_buf_h + kAecmPartLen, sizeof(int16_t) * kAecmPartLen);
  std::memcpy(a->d_buf_h, a->d_buf_h + kAecmPartLen, sizeof(int16_t) * kAecmPartLen);
  return 0;
}

}  // namespace

int TavroRtcAecm_ProcessFrame(TavroRtcAecmCore* a, const int16_t* farend, const int16_t* farend_h,
                              const int16_t* nearend, int16_t* out, const int16_t* nearend_h,
                              int16_t* out_h) {
  const bool upper = nearend_h != nullptr && out_h != nullptr;
  TavroRtc_RingBufferWrite(a->far_fr_buf, farend, kAecmFrameLen);
  TavroRtc_RingBufferWrite(a->near_fr_buf, nearend, kAecmFrameLen);
  if (upper) {
    if (farend_h) TavroRtc_RingBufferWrite(a->far_fr_buf_h, farend_h, kAecmFrameLen);
    TavroRtc_RingBufferWrite(a->near_fr_buf_h, nearend_h, kAecmFrameLen);
  }
  while (TavroRtc_RingBufferAvailableRead(a->far_fr_buf) >= kAecmPartLen) {
    int16_t far_block[kAecmPartLen], near_block[kAecmPartLen];
    int16_t far_block_h[kAecmPartLen] = {0}, near_block_h[kAecmPartLen] = {0};
    int16_t out_block[kAecmPartLen], out_block_h[kAecmPartLen];
    TavroRtc_RingBufferRead(a->far_fr_buf, nullptr, far_block, kAecmPartLen);
    TavroRtc_RingBufferRead(a->near_fr_buf, nullptr, near_block, kAecmPartLen);
    if (upper) {
      TavroRtc_RingBufferRead(a->far_fr_buf_h, nullptr, far_block_h, kAecmPartLen);
      TavroRtc_RingBufferRead(a->near_fr_buf_h, nullptr, near_block_h, kAecmPartLen);
    }
    if (ProcessBlock(a, far_block, far_block_h, near_block, near_block_h, out_block, out_block_h,
                     upper) != 0) {
      return -1;
    }
    TavroRtc_RingBufferWrite(a->out_fr_buf, out_block, kAecmPartLen);
    if (upper) TavroRtc_RingBufferWrite(a->out_fr_buf_h, out_block_h, kAecmPartLen);
  }
  const int available = static_cast<int>(TavroRtc_RingBufferAvailableRead(a->out_fr_buf));
  if (available < kAecmFrameLen)
    TavroRtc_RingBufferMoveReadPos(a->out_fr_buf, available - kAecmFrameLen);
  TavroRtc_RingBufferRead(a->out_fr_buf, nullptr, out, kAecmFrameLen);
  if (upper) {
    const int avail_h = static_cast<int>(TavroRtc_RingBufferAvailableRead(a->out_fr_buf_h));
    if (avail_h < kAecmFrameLen)
      TavroRtc_RingBufferMoveReadPos(a->out_fr_buf_h, avail_h - kAecmFrameLen);
    TavroRtc_RingBufferRead(a->out_fr_buf_h, nullptr, out_h, kAecmFrameLen);
  }
  return 0;
}

}  // namespace TavroRTC
