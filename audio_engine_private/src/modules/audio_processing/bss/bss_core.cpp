#include "bss/bss_core.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <vector>

#include "common_audio/signal_processing/include/real_dft.h"
#include "common_audio/vad/include/vad.h"

namespace {

typedef std::complex<float> Cpx;

constexpr int kFftLength = 256;
constexpr int kHop = 160;
constexpr int kBins = 129;
constexpr int kAdaptBins = 128;
constexpr float kSpeedOfSound = 343.f;
constexpr float kPi = 3.14159265358979f;
constexpr float kInputScale = 6.f;

struct Matrix2 {
  Cpx m[2][2];
};

Matrix2 Multiply(const Matrix2& a, const Matrix2& b) {
  Matrix2 r;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j];
  }
  return r;
}

Matrix2 Identity() {
  Matrix2 r;
  r.m[0][0] = r.m[1][1] = Cpx(1.f, 0.f);
  r.m[0][1] = r.m[1][0] = Cpx(0.f, 0.f);
  return r;
}

// Four phases of the 4x correlation interpolator.
const float kPhase0[5] = {4.46e-05f, 0.0002461f, 1.0012151f, 0.0002461f, 4.46e-05f};
const float kPhase1[4] = {-0.0144356f, 0.2175948f, 0.8707345f, -0.068323f};
const float kPhase2[4] = {-0.0486823f, 0.5532556f, 0.5532556f, -0.0486823f};
const float kPhase3[4] = {-0.068323f, 0.8707345f, 0.2175948f, -0.0144356f};

int16_t Saturate(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);  // truncation toward zero
}

}  // namespace

struct BssCore {
  int sample_rate;
  int output_hop;
  int input_hop;
  int output_offset;
  int pending_output;
  int fft_length;
  float window[kFftLength];
  int bins;
  int frame_count;
  int last_update_frame;
  int initialized;
  float history[2][kFftLength];
  float overlap[kFftLength];
  float high_delay[kFftLength];
  float high_gain;
  int channels;
  float spacing_m;
  float target_angle;
  int direction_match;
  float tracked_angle;
  float previous_tracked_angle;
  float power_smoothing;
  Matrix2 a[kAdaptBins];
  Matrix2 b[kAdaptBins];
  Matrix2 w[kAdaptBins];
  Cpx y1[kAdaptBins];
  Cpx y2[kAdaptBins];
  Cpx y1_unit[kAdaptBins];
  Cpx y2_unit[kAdaptBins];
  float power[kAdaptBins];
  float weight[kAdaptBins];
  Cpx cross[kBins];
  float cross_smoothing;
  int peak_index;
  int confident_peak;
  int vad_decision;
  int doa_tracking;
  float gain;
  TavroRtcVadInstance* vad;
  // Not part of the analysis state: the module's band layout and the
  // transform's work areas.
  int module_rate;
  size_t dft_ip[16];
  float dft_w[kFftLength / 2];
};

namespace {

void RebuildMatrices(BssCore* c) {
  const float phi = 2.f * kPi * static_cast<float>(c->sample_rate) * c->spacing_m *
                    std::cos(c->target_angle * kPi / 180.f) /
                    (static_cast<float>(kFftLength) * kSpeedOfSound);
  for (int k = 0; k < kAdaptBins; ++k) {
    c->a[k] = Identity();
    Matrix2& b = c->b[k];
    b.m[0][0] = Cpx(1.f, 0.f);
    b.m[0][1] = Cpx(0.f, 0.f);
    b.m[1][0] = -std::polar(1.f, static_cast<float>(k) * phi);
    b.m[1][1] = Cpx(1.f, 0.f);
    c->w[k] = Multiply(c->a[k], c->b[k]);
  }
}

void Forward(BssCore* c, float* data, Cpx* spectrum) {
  TavroRTC::RealDft(kFftLength, 1, data, c->dft_ip, c->dft_w);
  spectrum[0] = Cpx(data[0], 0.f);
  spectrum[kBins - 1] = Cpx(data[1], 0.f);
  for (int k = 1; k < kBins - 1; ++k) spectrum[k] = Cpx(data[2 * k], -data[2 * k + 1]);
}

// Bins 0 and 128 are taken as 0; the result is scaled by 2 / n.
void Inverse(BssCore* c, const Cpx* spectrum, int first, int last, float* out) {
  std::fill(out, out + kFftLength, 0.f);
  for (int k = first; k <= last; ++k) {
    out[2 * k] = spectrum[k].real();
    out[2 * k + 1] = -spectrum[k].imag();
  }
  TavroRTC::RealDft(kFftLength, -1, out, c->dft_ip, c->dft_w);
  for (int i = 0; i < kFftLength; ++i) out[i] *= 2.f / kFftLength;
}

int CorrelationHalfLength(const BssCore* c) {
  return static_cast<int>(std::ceil(static_cast<float>(c->sample_rate) * c->spacing_m /
                                    kSpeedOfSound)) +
         2;
}

// Returns the measured angle in degrees.
float EstimateDirection(BssCore* c, const Cpx* x1, const Cpx* x2) {
  const int kmin = 300 * kFftLength / c->sample_rate;
  const int kmax = 3000 * kFftLength / c->sample_rate;
  for (int k = 0; k < kBins; ++k) {
    if (k < kmin || k > kmax) {
      c->cross[k] = Cpx(0.f, 0.f);
      continue;
    }
    Cpx s = (1.f - c->cross_smoothing) * c->cross[k] + c->cross_smoothing * x1[k] * std::conj(x2[k]);
    c->cross[k] = s / std::sqrt(std::norm(s) + 1e-6f);
  }
  float corr[kFftLength];
  Inverse(c, c->cross, kmin, kmax, corr);

  const int half = CorrelationHalfLength(c);
  const int count = 2 * half;
  std::vector<float> lags(count);
  for (int j = 0; j < count; ++j) lags[j] = corr[(j - half + kFftLength) % kFftLength];
  std::vector<float> interpolated(4 * count);
  const float* phases[4] = {kPhase0, kPhase1, kPhase2, kPhase3};
  const int taps[4] = {5, 4, 4, 4};
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < count; ++i) {
      float sum = 0.f;
      for (int t = 0; t < taps[p]; ++t) {
        const int j = i + 2 - t;
        if (j >= 0 && j < count) sum += phases[p][t] * lags[j];
      }
      interpolated[4 * i + p] = sum;
    }
  }
  const int best = static_cast<int>(std::max_element(interpolated.begin(), interpolated.end()) -
                                    interpolated.begin());
  if (interpolated[best] * static_cast<float>(c->sample_rate) / 16000.f > 0.22f) {
    c->peak_index = best;
    c->confident_peak = 1;
  } else {
    c->confident_peak = 0;
  }
  const int lag = c->peak_index - 4 * half;
  const float x = kSpeedOfSound * static_cast<float>(lag) /
                  (static_cast<float>(c->sample_rate) * c->spacing_m * 4.f);
  if (x >= 0.99f) return 0.f;
  if (x <= -0.99f) return 180.f;
  return std::acos(x) * 180.f / kPi;
}

void UpdateTarget(BssCore* c, float angle) {
  if (c->doa_tracking) {
    if (!c->confident_peak) {
      c->direction_match = 0;
      return;
    }
    c->direction_match = 1;
    if (std::fabs(angle - c->tracked_angle) > 10.f) {
      c->target_angle = angle;
      RebuildMatrices(c);
    }
    c->previous_tracked_angle = c->tracked_angle;
    c->tracked_angle = angle;
    return;
  }
  if (std::fabs(angle - c->target_angle) > 20.f) {
    c->direction_match = 0;
    return;
  }
  c->direction_match = 1;
  if (c->frame_count - c->last_update_frame > 625) {
    c->target_angle = angle;
    RebuildMatrices(c);
    c->last_update_frame = c->frame_count;
  }
}

void Demix(BssCore* c, const Cpx* x1, const Cpx* x2) {
  const int state = c->vad_decision + 2 * c->direction_match;
  const bool first_column = state == 3 || (state == 1 && c->doa_tracking);
  const int column = first_column ? 0 : 1;
  const float step = first_column ? 0.005f : 0.3f;
  for (int k = 1; k <= 126; ++k) {
    Matrix2& a = c->a[k];
    c->w[k] = Multiply(a, c->b[k]);
    const Matrix2& w = c->w[k];
    const Cpx y1 = w.m[0][0] * x1[k] + w.m[0][1] * x2[k];
    const Cpx y2 = w.m[1][0] * x1[k] + w.m[1][1] * x2[k];
    c->y1[k] = y1;
    c->y2[k] = y2;
    c->power[k] = c->power_smoothing * c->power[k] +
                  (1.f - c->power_smoothing) * (std::norm(y1) + std::norm(y2)) / 2.f;
    c->weight[k] = 0.2f / std::sqrt(c->power[k] + 1e-6f);
    c->y1_unit[k] = y1 / std::sqrt(std::norm(y1) + 1e-6f);
    c->y2_unit[k] = y2 / std::sqrt(std::norm(y2) + 1e-6f);
    const Cpx c12 = c->y1_unit[k] * std::conj(y2);
    const Cpx c21 = c->y2_unit[k] * std::conj(y1);
    const Cpx d0 = -c->weight[k] * c12 * a.m[1][column];
    const Cpx d1 = -c->weight[k] * c21 * a.m[0][column];
    a.m[0][column] += step * d0;
    a.m[1][column] += step * d1;
  }
}

void OutputSpectrum(BssCore* c, const Cpx* x1, const Cpx* x2, Cpx* z) {
  for (int k = 0; k < kBins; ++k) z[k] = Cpx(0.f, 0.f);
  for (int k = 1; k <= 126; ++k) {
    c->w[k] = Multiply(c->a[k], c->b[k]);
    const Matrix2& w = c->w[k];
    const Cpx det = w.m[0][0] * w.m[1][1] - w.m[0][1] * w.m[1][0];
    const Cpx inverse00 = w.m[1][1] * std::conj(det) / (std::norm(det) + 1e-6f);
    const Cpx first = w.m[0][0] * x1[k] + w.m[0][1] * x2[k];
    Cpx out = inverse00 * first;
    const float limit = std::abs(x1[k]);
    const float size = std::abs(out);
    if (size > limit) out *= limit / size;
    z[k] = out;
  }
}

void HandOut(BssCore* c, float* out) {
  std::memcpy(out, c->overlap, sizeof(float) * kHop);
  std::memmove(c->overlap, c->overlap + kHop, sizeof(float) * (kFftLength - kHop));
  std::fill(c->overlap + (kFftLength - kHop), c->overlap + kFftLength, 0.f);
}

}  // namespace

int BssCore_Create(BssCore** out) {
  if (out == nullptr) return -1;
  *out = new (std::nothrow) BssCore;
  if (*out == nullptr) return -1;
  (*out)->vad = nullptr;
  (*out)->initialized = 0;
  return 0;
}

void BssCore_Free(BssCore* core) {
  if (core == nullptr) return;
  if (core->vad != nullptr) TavroRtcVad_FreeInstance(core->vad);
  delete core;
}

int BssCore_Init(BssCore* core, int module_rate) {
  if (core == nullptr) return -1;
  core->initialized = 0;
  if (core->vad == nullptr && TavroRtcVad_CreateInstance(&core->vad) != 0) {
    core->vad = nullptr;
    return -1;
  }
  if (TavroRtcVad_InitInstance(core->vad) != 0) return -2;
  if (TavroRtcVad_SetAggressiveness(core->vad, 2) != 0) return -3;
  core->sample_rate = 16000;
  core->output_hop = kHop;
  core->input_hop = kHop;
  core->output_offset = 0;
  core->pending_output = 0;
  core->fft_length = kFftLength;
  for (int i = 0; i < kFftLength; ++i) {
    if (i < 96) {
      core->window[i] = std::sin(kPi * static_cast<float>(i) / 192.f);
    } else if (i <= 160) {
      core->window[i] = 1.f;
    } else {
      core->window[i] = core->window[kFftLength - i];
    }
  }
  core->bins = kBins;
  core->frame_count = 0;
  core->last_update_frame = 0;
  std::memset(core->history, 0, sizeof(core->history));
  std::memset(core->overlap, 0, sizeof(core->overlap));
  std::memset(core->high_delay, 0, sizeof(core->high_delay));
  core->high_gain = 1.f;
  core->channels = 2;
  core->spacing_m = 0.13f;
  core->target_angle = 90.f;
  core->direction_match = 0;
  core->tracked_angle = 90.f;
  core->previous_tracked_angle = 90.f;
  core->power_smoothing = 0.5f;
  for (int k = 0; k < kAdaptBins; ++k) {
    core->y1[k] = core->y2[k] = core->y1_unit[k] = core->y2_unit[k] = Cpx(0.f, 0.f);
    core->power[k] = 0.f;
    core->weight[k] = 0.f;
  }
  for (int k = 0; k < kBins; ++k) core->cross[k] = Cpx(0.f, 0.f);
  core->cross_smoothing = 0.9f;
  core->peak_index = 36;
  core->confident_peak = 0;
  core->vad_decision = 0;
  core->doa_tracking = 0;
  core->gain = 1.f;
  core->module_rate = module_rate;
  core->dft_ip[0] = 0;
  RebuildMatrices(core);
  core->initialized = 1;
  return 0;
}

int BssCore_SetTargetAngle(BssCore* core, float degrees) {
  if (core == nullptr || !(degrees >= 0.f && degrees <= 180.f)) return -1;
  core->target_angle = degrees;
  return 0;
}

int BssCore_SetMicSpacing(BssCore* core, float centimetres) {
  if (core == nullptr || !(centimetres > 3.f && centimetres <= 30.f)) return -1;
  core->spacing_m = centimetres / 100.f;
  return 0;
}

int BssCore_SetDoaTracking(BssCore* core, int enabled) {
  if (core == nullptr) return -1;
  core->doa_tracking = enabled ? 1 : 0;
  return 0;
}

int BssCore_Process(BssCore* core, const int16_t* mic1_low, const int16_t* mic1_high,
                    const int16_t* mic2_low, const int16_t* /*mic2_high*/, int16_t* out_low,
                    int16_t* out_high) {
  if (core == nullptr || !core->initialized) return -1;
  const bool high_band = core->module_rate >= 32000;
  if (mic1_low == nullptr || mic2_low == nullptr || out_low == nullptr) return -1;
  if (high_band && (mic1_high == nullptr || out_high == nullptr)) return -1;

  const int vad = TavroRtcVad_ProcessFrame(core->vad, core->sample_rate, mic1_low, kHop);
  core->vad_decision = vad == 1 ? 1 : 0;

  Cpx spectrum[2][kBins];
  float energy = 0.f;
  const int16_t* inputs[2] = {mic1_low, mic2_low};
  for (int ch = 0; ch < 2; ++ch) {
    float* history = core->history[ch];
    std::memmove(history, history + kHop, sizeof(float) * (kFftLength - kHop));
    for (int i = 0; i < kHop; ++i) {
      history[kFftLength - kHop + i] = kInputScale * static_cast<float>(inputs[ch][i]);
    }
    float frame[kFftLength];
    for (int i = 0; i < kFftLength; ++i) frame[i] = history[i] * core->window[i];
    if (ch == 0) {
      for (int i = 0; i < kFftLength; ++i) energy += std::fabs(frame[i]);
    }
    Forward(core, frame, spectrum[ch]);
  }
  if (high_band) {
    std::memmove(core->high_delay, core->high_delay + kHop, sizeof(float) * (kFftLength - kHop));
    for (int i = 0; i < kHop; ++i) {
      core->high_delay[kFftLength - kHop + i] = static_cast<float>(mic1_high[i]);
    }
  }

  float low[kHop];
  float high[kHop];
  float high_gain = 1.f;
  if (energy < 1.f) {
    HandOut(core, low);
  } else {
    ++core->frame_count;
    const float angle = EstimateDirection(core, spectrum[0], spectrum[1]);
    UpdateTarget(core, angle);
    Demix(core, spectrum[0], spectrum[1]);
    Cpx z[kBins];
    OutputSpectrum(core, spectrum[0], spectrum[1], z);
    float frame[kFftLength];
    Inverse(core, z, 1, 126, frame);
    float sum = 0.f;
    for (int i = 0; i < kFftLength; ++i) {
      frame[i] *= core->window[i];
      sum += std::fabs(frame[i]);
    }
    const float ratio = sum / (energy + 1e-6f);
    core->gain = 0.9f * core->gain + (ratio >= 0.5f ? 0.1f : 0.1f * ratio);
    for (int i = 0; i < kFftLength; ++i) core->overlap[i] += core->gain * frame[i];
    HandOut(core, low);
    core->high_gain = std::min(1.f, std::max(0.1f, core->gain));
    high_gain = core->high_gain;
  }
  if (high_band) {
    for (int i = 0; i < kHop; ++i) high[i] = core->high_delay[i] * high_gain;
  }
  for (int i = 0; i < kHop; ++i) out_low[i] = Saturate(low[i]);
  if (high_band) {
    for (int i = 0; i < kHop; ++i) out_high[i] = Saturate(high[i]);
  }
  return 0;
}

float BssCore_Gain(const BssCore* core) { return core ? core->gain : 0.f; }
float BssCore_TargetAngle(const BssCore* core) { return core ? core->target_angle : 0.f; }
float BssCore_TrackedAngle(const BssCore* core) { return core ? core->tracked_angle : 0.f; }
int BssCore_PeakIndex(const BssCore* core) { return core ? core->peak_index : 0; }
int BssCore_CorrelationHalfLength(const BssCore* core) {
  return core ? CorrelationHalfLength(core) : 0;
}
