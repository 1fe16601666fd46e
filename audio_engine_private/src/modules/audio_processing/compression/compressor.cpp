#include "compression/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace TavroRTC {
namespace {

float Exponent(float ratio) {
  // A ratio below 1 would expand; it is taken as no compression.
  return std::max(0.0f, 1.0f - 1.0f / std::max(ratio, 1.0f));
}

}  // namespace

Compressor::Compressor(float ratio, int mode)
    : initialized_(false),
      floor_(mode == 1 ? 0.1f : 0.31622776f),
      gate_(mode == 1 ? 0.031622775f : 0.31622776f),
      hold_(100),
      c1_(1.0f),
      c2_(1.0f),
      c3_(1.0f),
      envelope_(floor_),
      rate_(32000),
      smoothing_(true),
      first_block_(true),
      gain_(1.0f),
      p_(Exponent(ratio)),
      delayed_(new float[kMaxSamples]()),
      delayed_env_(new float[kMaxSamples]()),
      current_env_(new float[kMaxSamples]()),
      current_(new float[kMaxSamples]()) {
  SetRate(32000);
  initialized_ = true;
}

Compressor::~Compressor() = default;

void Compressor::SetRate(int rate) {
  rate_ = rate;
  const float log_floor = std::log(floor_);
  c1_ = std::exp(log_floor / (0.2f * rate + 0.5f));
  c2_ = 1.0f / c1_;
  c3_ = std::exp(log_floor / (rate + 0.5f));
}

void Compressor::SetCompressionRatio(float ratio) { p_ = Exponent(ratio); }

int Compressor::Process(int16_t* x, int n, int /*channels*/) {
  if (!initialized_ || x == nullptr || n <= 0) return 0;
  n = std::min(n, kMaxSamples);
  if (n * 100 != rate_) SetRate(n * 100);

  float* v = current_.get();
  for (int i = 0; i < n; ++i) v[i] = x[i] > 0 ? x[i] / 32767.0f : x[i] / 32768.0f;

  if (first_block_) {
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(v[i]));
    envelope_ = std::max(floor_, peak);
  }

  float* env = current_env_.get();
  float* prev = delayed_env_.get();
  float e = envelope_;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(v[i]);
    if (gate_ > a) {
      ++hold_;
      if (hold_ > 99) {
        env[i] = e;
        continue;
      }
    } else {
      hold_ = 0;
    }
    e = std::max(a, std::max(floor_, c3_ * e));
    env[i] = e;
  }
  envelope_ = e;

  // Look-ahead: a peak raises the envelope before it.
  for (int i = n - 1; i >= 0; --i) {
    e = std::max(floor_, c1_ * e);
    if (e > env[i]) {
      env[i] = e;
    } else {
      e = env[i];
    }
  }
  bool raised_all = !first_block_;
  if (!first_block_) {
    for (int i = n - 1; i >= 1; --i) {
      e = std::max(floor_, c1_ * e);
      if (e > prev[i]) {
        prev[i] = e;
      } else {
        raised_all = false;
        break;
      }
    }
  }
  if (raised_all) {
    // Limit the rise after entry 0 going forwards, into the current block.
    e = prev[0];
    bool stopped = false;
    for (int i = 1; i < n && !stopped; ++i) {
      e *= c2_;
      if (prev[i] > e) {
        prev[i] = e;
      } else {
        stopped = true;
      }
    }
    for (int i = 0; i < n && !stopped; ++i) {
      e *= c2_;
      if (env[i] > e) {
        env[i] = e;
      } else {
        stopped = true;
      }
    }
  }

  if (!first_block_) {
    for (int i = 0; i < n; ++i) {
      const float a = std::max(prev[i], 1e-6f);
      gain_ = smoothing_ ? 0.75f * gain_ + 0.25f * std::pow(1.0f / a, p_) : std::pow(1.0f / a, p_);
      const float y = delayed_[i] * gain_;
      if (y > 0) {
        x[i] = y >= 1.0f ? 32767 : static_cast<int16_t>(y * 32767.0f + 0.5f);
      } else {
        x[i] = y <= -1.0f ? -32768 : static_cast<int16_t>(y * 32768.0f - 0.5f);
      }
    }
  }

  std::memcpy(delayed_.get(), v, sizeof(float) * n);
  std::swap(delayed_env_, current_env_);
  first_block_ = false;
  return 0;
}

}  // namespace TavroRTC
