#include "acm_bwe.h"

#include <cmath>
#include <cstring>

#include "common_audio/signal_processing/include/real_dft.h"

namespace TavroRTC {
namespace acm2 {

namespace {

constexpr float kUpB[9] = {0.0288459f, 0.1070167f, 0.2455408f, 0.3826561f, 0.443147f,
                           0.3826561f, 0.2455408f, 0.1070167f, 0.0288459f};
constexpr float kUpA[9] = {1.0f,       -1.0923305f, 2.7341287f, -2.3219602f, 2.568825f,
                           -1.5574294f, 0.9062257f, -0.3186859f, 0.0753188f};
constexpr float kHpB[7] = {0.0862021f, -0.2310164f, 0.4265223f, -0.4968559f,
                           0.4265223f, -0.2310164f, 0.0862021f};
constexpr float kHpA[7] = {1.0f, 0.615793f, 1.9713942f, 1.1104568f, 1.2396973f, 0.488525f,
                           0.2301466f};

constexpr int kInputs = 12;
constexpr int kHidden = 20;
constexpr int kOutputs = 20;

// A designed envelope network of the trained one's shape: each narrowband
// cepstral coefficient drives one hidden unit, whose output sets the same
// high-band coefficient within its range; the higher coefficients rest at
// the middle of theirs (zero), giving a smooth, gently falling envelope.
struct EnvelopeNetwork {
  float in_min[kInputs];
  float in_max[kInputs];
  float w1[kHidden][kInputs];
  float b1[kHidden];
  float w2[kOutputs][kHidden];
  float b2[kOutputs];
  float out_min[kOutputs];
  float out_max[kOutputs];
  EnvelopeNetwork() {
    for (int j = 0; j < kInputs; ++j) {
      in_min[j] = j == 0 ? 0.42384f : -2.0f / (j + 1);
      in_max[j] = j == 0 ? 4.30668f : 2.0f / (j + 1);
    }
    for (int i = 0; i < kHidden; ++i) {
      b1[i] = 0.0f;
      for (int j = 0; j < kInputs; ++j) w1[i][j] = (i == j) ? 1.0f : 0.0f;
    }
    for (int i = 0; i < kOutputs; ++i) {
      b2[i] = 0.0f;
      for (int j = 0; j < kHidden; ++j) w2[i][j] = (i == j && i < kInputs) ? 0.8f : 0.0f;
      out_min[i] = i == 0 ? -1.73532f : -1.0f / (i + 1);
      out_max[i] = i == 0 ? 3.19912f : 1.0f / (i + 1);
    }
  }
};

const EnvelopeNetwork& Network() {
  static const EnvelopeNetwork network;
  return network;
}

float Window(int n) {
  return std::sqrt(0.54f - 0.46f * std::cos(2.0f * static_cast<float>(M_PI) * n / 319.0f));
}

}  // namespace

AcmBwe::AcmBwe() {
  for (int k = 1; k < 13; ++k) prev_lpc_[k] = 0.0f;
}

int16_t AcmBwe::ToInt16(float y) {
  if (y > 0) return y >= 1.0f ? 32767 : static_cast<int16_t>(y * 32767.0f + 0.5f);
  return y <= -1.0f ? -32768 : static_cast<int16_t>(y * 32768.0f - 0.5f);
}

int AcmBwe::Upsample8kTo16k(const int16_t* input, int count, int16_t* output) {
  for (int n = 0; n < 2 * count; ++n) {
    const float x = (n % 2 == 0) ? input[n / 2] / 16384.0f : 0.0f;
    float y = kUpB[0] * x;
    for (int k = 1; k < 9; ++k) y += kUpB[k] * up_x_[k - 1] - kUpA[k] * up_y_[k - 1];
    y /= kUpA[0];
    for (int k = 7; k > 0; --k) {
      up_x_[k] = up_x_[k - 1];
      up_y_[k] = up_y_[k - 1];
    }
    up_x_[0] = x;
    up_y_[0] = y;
    output[n] = ToInt16(y);
  }
  return 2 * count;
}

bool AcmBwe::Levinson(const float* r, int order, float* a) {
  a[0] = 1.0f;
  for (int k = 1; k <= order; ++k) a[k] = 0.0f;
  float error = r[0];
  if (error <= 0.0f) return false;
  float tmp[21];
  for (int i = 1; i <= order; ++i) {
    float acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const float k = -acc / error;
    for (int j = 0; j <= order; ++j) tmp[j] = a[j];
    for (int j = 1; j < i; ++j) a[j] = tmp[j] + k * tmp[i - j];
    a[i] = k;
    error *= (1.0f - k * k);
    if (error <= 0.0f) return false;
  }
  return true;
}

int AcmBwe::BWE_Extention8k_16k(const int16_t* input, int16_t in_len, int16_t* output) {
  if (in_len != kBlock) return -1;
  bool silent = true;
  for (int n = 0; n < kBlock; ++n) {
    const float w = Window(n);
    frame_[n] = FromInt16(prev_block_[n]) * w;
    frame_[kBweNumSamples - 1 - n] = FromInt16(input[kBlock - 1 - n]) * w;
  }
  for (float v : frame_) silent = silent && v == 0.0f;
  if (silent) {
    memset(output, 0, sizeof(int16_t) * kBlock);
    return 0;
  }

  // Low-band LPC.
  float r[13];
  for (int k = 0; k <= 12; ++k) {
    double acc = 0;
    for (int n = k; n < kBweNumSamples; ++n) acc += frame_[n] * frame_[n - k];
    r[k] = static_cast<float>(acc);
  }
  float a[13];
  bool ok = Levinson(r, 12, a);
  float abs_sum = 0;
  for (float v : a) abs_sum += std::fabs(v);
  if (!ok || abs_sum > 40.0f || !std::isfinite(abs_sum)) {
    memcpy(a, prev_lpc_, sizeof(a));
  }
  memcpy(prev_lpc_, a, sizeof(a));

  // Residual, in place from the end so earlier inputs stay intact.
  float energy = 0;
  for (int n = kBweNumSamples - 1; n >= 0; --n) {
    float e = 0;
    for (int k = 0; k <= 12 && k <= n; ++k) e += a[k] * frame_[n - k];
    frame_[n] = e;
  }
  for (float e : frame_) energy += e * e;

  // Cepstrum of the low band.
  float c[13] = {};
  for (int n = 1; n <= 12; ++n) {
    float acc = -a[n];
    for (int k = 1; k < n; ++k) acc -= (static_cast<float>(k) / n) * c[k] * a[n - k];
    c[n] = acc;
  }

  // Predicted high-band cepstrum.
  const EnvelopeNetwork& net = Network();
  float x[kInputs], h[kHidden], d[kOutputs];
  for (int j = 0; j < kInputs; ++j) {
    x[j] = 2.0f * (c[j + 1] - net.in_min[j]) / (net.in_max[j] - net.in_min[j] + 1e-6f) - 1.0f;
  }
  for (int i = 0; i < kHidden; ++i) {
    float z = net.b1[i];
    for (int j = 0; j < kInputs; ++j) z += net.w1[i][j] * x[j];
    h[i] = 2.0f / (1.0f + std::exp(-2.0f * z)) - 1.0f;
  }
  for (int i = 0; i < kOutputs; ++i) {
    float o = net.b2[i];
    for (int j = 0; j < kHidden; ++j) o += net.w2[i][j] * h[j];
    d[i] = (o + 1.0f) * (net.out_max[i] - net.out_min[i] + 1e-6f) * 0.5f + net.out_min[i];
  }

  // High-band all-pole filter from the cepstrum.
  memset(spectrum64_, 0, sizeof(spectrum64_));
  for (int i = 0; i < kOutputs; ++i) spectrum64_[i + 1] = d[i];
  RealDft(64, 1, spectrum64_, ip64_, w64_);
  spectrum64_[0] = std::exp(2.0f * spectrum64_[0]);
  spectrum64_[1] = std::exp(2.0f * spectrum64_[1]);
  for (int k = 1; k < 32; ++k) {
    spectrum64_[2 * k] = std::exp(2.0f * spectrum64_[2 * k]);
    spectrum64_[2 * k + 1] = 0.0f;
  }
  RealDft(64, -1, spectrum64_, ip64_, w64_);
  float rh[21];
  for (int k = 0; k <= 20; ++k) rh[k] = spectrum64_[k] / 32.0f;
  float b[21];
  if (!Levinson(rh, 20, b)) {
    memcpy(b, hb_lpc_hist_, sizeof(b));
    if (first_frame_) {
      b[0] = 1.0f;
      for (int k = 1; k <= 20; ++k) b[k] = 0.0f;
    }
  }
  if (first_frame_) {
    memcpy(hb_lpc_hist_, b, sizeof(b));
    first_frame_ = false;
  } else {
    for (int k = 0; k <= 20; ++k) {
      b[k] = b[k] * hb_lpc_smoothing_ + hb_lpc_hist_[k] * (1.0f - hb_lpc_smoothing_);
      hb_lpc_hist_[k] = b[k];
    }
  }
  float bw = 1.0f;
  for (int k = 1; k <= 20; ++k) {
    bw *= 0.98f;
    b[k] *= bw;
  }

  // Gain: the low band's envelope level over the high band's, in the speech band.
  float g = 0.0f;
  if (std::sqrt(energy) > 0.008f) {
    memset(spectrum128a_, 0, sizeof(spectrum128a_));
    memset(spectrum128b_, 0, sizeof(spectrum128b_));
    for (int k = 0; k <= 12; ++k) spectrum128a_[k] = a[k];
    for (int k = 0; k <= 20; ++k) spectrum128b_[k] = b[k];
    RealDft(128, 1, spectrum128a_, ip128_, w128_);
    RealDft(128, 1, spectrum128b_, ip128_, w128_);
    float num = 0, den = 0;
    for (int bin = gain_bin_first_; bin <= gain_bin_last_; ++bin) {
      const float ma = std::hypot(spectrum128a_[2 * bin], spectrum128a_[2 * bin + 1]);
      const float mb = std::hypot(spectrum128b_[2 * bin], spectrum128b_[2 * bin + 1]);
      num += 1.0f / (ma + 1e-6f);
      den += 1.0f / (mb + 1e-6f);
    }
    g = num / (1e-6f + den);
    if (g > 8.0f || !std::isfinite(g)) g = prev_gain_;
  }
  g = g * gain_smoothing_ + prev_gain_ * (1.0f - gain_smoothing_);
  prev_gain_ = g;

  // Excitation: the folded residual, high-passed and scaled.
  float u[kBweNumSamples];
  for (int n = 0; n < kBweNumSamples; ++n) {
    const float e = (n % 2) ? -frame_[n] : frame_[n];
    float y = kHpB[0] * e;
    for (int k = 1; k < 7; ++k) y += kHpB[k] * hp_x_[k - 1] - kHpA[k] * hp_y_[k - 1];
    y /= kHpA[0];
    for (int k = 5; k > 0; --k) {
      hp_x_[k] = hp_x_[k - 1];
      hp_y_[k] = hp_y_[k - 1];
    }
    hp_x_[0] = e;
    hp_y_[0] = y;
    u[n] = y * g;
  }

  // Synthesis through the high-band filter.
  float y[kBweNumSamples];
  bool muted = false;
  for (int n = 0; n < kBweNumSamples; ++n) {
    float acc = u[n];
    for (int k = 1; k <= 20; ++k) acc -= b[k] * syn_mem_[k - 1];
    acc /= b[0];
    for (int k = 19; k > 0; --k) syn_mem_[k] = syn_mem_[k - 1];
    syn_mem_[0] = acc;
    y[n] = acc;
    if (std::fabs(acc) >= 0.15f || !std::isfinite(acc)) {
      muted = true;
      break;
    }
  }
  if (muted) {
    memset(y, 0, sizeof(y));
    memset(syn_mem_, 0, sizeof(syn_mem_));
  }
  last_output_ = y[kBweNumSamples - 1];
  float sum_y = 0, sum_u = 0;
  for (int n = 0; n < kBweNumSamples; ++n) {
    sum_y += std::fabs(y[n]);
    sum_u += std::fabs(u[n]);
  }
  const float ratio = sum_y / (sum_u + 1e-6f);
  if (ratio > 20.0f) {
    for (float& v : y) v *= 2.0f / ratio;
    memset(syn_mem_, 0, sizeof(syn_mem_));
  }

  for (int n = 0; n < kBlock; ++n) {
    const float w = Window(n);
    const float hb = y[n] * w + hb_tail_[n];
    const int sum = ToInt16(hb) + delayed_lowband_[n];
    output[n] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
  }
  for (int n = 0; n < kBlock; ++n) hb_tail_[kBlock - 1 - n] = y[kBweNumSamples - 1 - n] * Window(n);
  memcpy(delayed_lowband_, input, sizeof(delayed_lowband_));
  memcpy(prev_block_, input, sizeof(prev_block_));
  return 0;
}

}  // namespace acm2
}  // namespace TavroRTC
