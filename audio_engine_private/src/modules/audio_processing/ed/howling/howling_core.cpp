#include "ed/howling/howling_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aec/aec_rdft.h"
#include "common_audio/signal_processing/include/ring_buffer.h"

namespace TavroRTC {
namespace {

constexpr int kPiece = 80;
constexpr int kHop = 64;
constexpr int kRing = 144;
constexpr float kCountEnergy = 130000.f;
constexpr float kRatioEnergy = 160000.f;
constexpr float kNetworkEnergy = 32000.f;
constexpr float kCounterDecay = 0.99f;
constexpr float kCounterThreshold = 10.f;
constexpr int kPersistence = 22;
constexpr float kHarmonicRatio = 5.623413562774658f;
constexpr float kNeighbourRatio = 1.4125375747680664f;
constexpr float kNetworkThreshold = 0.5f;
constexpr int kReleaseFrames = 1250;

// The network's weights are left open until a trained set exists: all zero,
// so its probability is a constant 0.266 and it never flags a frame.
constexpr int kInputs = 39;
constexpr int kHidden = 16;
const float kW1[kHidden][kInputs] = {};
const float kB1[kHidden] = {};
const float kW2[kHidden][kHidden] = {};
const float kB2[kHidden] = {};
const float kW3[kHidden] = {};

const float kLifter[12] = {0.3647f,  0.57143f, 0.74895f, 0.88516f, 0.97079f, 1.0f,
                           0.97079f, 0.88516f, 0.74895f, 0.57143f, 0.3647f,  0.14286f};

struct BandWeight {
  int band;
  int bin;
  float weight;
};

// 24 regular triangles over bins 1..51, each rising from its lower
// neighbour's centre to its own and falling to the next centre; the last
// ends just past bin 51 (97 bin-band pairs in all).
const std::vector<BandWeight>& BandWeights() {
  static const std::vector<BandWeight> table = [] {
    std::vector<BandWeight> t;
    const double step = 2.0405;
    for (int b = 0; b < 24; ++b) {
      const double lo = step * b, mid = step * (b + 1), hi = step * (b + 2);
      for (int k = 1; k <= 51; ++k) {
        double w = 0;
        if (k > lo && k <= mid) w = (k - lo) / (mid - lo);
        if (k > mid && k < hi) w = (hi - k) / (hi - mid);
        if (w > 0) t.push_back({b, k, static_cast<float>(w)});
      }
    }
    return t;
  }();
  return table;
}

void Interpolate(const float* m, int i, float* peak, float* position) {
  const float d = m[i + 1] + m[i - 1] - 2.f * m[i];
  const float a = (m[i + 1] - m[i - 1]) / 2.f;
  if (std::fabs(d) >= 0.0001f) {
    *peak = m[i] - a * (a / d) / 2.f;
    *position = static_cast<float>(i) - a / d;
  } else {
    *peak = m[i];
    *position = static_cast<float>(i);
  }
}

void Slide(TavroRtc_RingBuffer* ring, float* window) {
  int16_t samples[kHop] = {};
  TavroRtc_RingBufferRead(ring, nullptr, samples, kHop);
  std::memmove(window, window + kHop, sizeof(float) * kHop);
  for (int i = 0; i < kHop; ++i) window[kHop + i] = samples[i];
}

}  // namespace

int HowlingCore::Create(HowlingCoreState* state) {
  state->low_ring = TavroRtc_RingBufferCreate(kRing, sizeof(int16_t));
  state->high_ring = TavroRtc_RingBufferCreate(kRing, sizeof(int16_t));
  state->extra_ring = TavroRtc_RingBufferCreate(kRing, sizeof(int16_t));
  if (state->low_ring == nullptr || state->high_ring == nullptr || state->extra_ring == nullptr) {
    Free(state);
    return -1;
  }
  return 0;
}

void HowlingCore::Free(HowlingCoreState* state) {
  TavroRtc_RingBufferFree(state->low_ring);
  TavroRtc_RingBufferFree(state->high_ring);
  TavroRtc_RingBufferFree(state->extra_ring);
  state->low_ring = state->high_ring = state->extra_ring = nullptr;
}

int HowlingCore::Init(HowlingCoreState* state, int sample_rate) {
  if (state->low_ring == nullptr) return -1;
  TavroRtc_RingBufferInit(state->low_ring);
  TavroRtc_RingBufferInit(state->high_ring);
  TavroRtc_RingBufferInit(state->extra_ring);
  std::fill(state->low_window, state->low_window + 128, 0.f);
  std::fill(state->high_window, state->high_window + 128, 0.f);
  std::fill(state->extra_window, state->extra_window + 128, 0.f);
  state->sample_rate = sample_rate;
  std::fill(state->votes, state->votes + 25, 0);
  state->vote_position = 0;
  state->active = false;
  state->voice_cuts = 0;
  state->release_count = 0;
  state->last_peak_bin = -1;
  state->gain = 1.f;
  state->detected = false;
  std::fill(state->peak_counters, state->peak_counters + 32, 0.f);
  std::memset(state->persistence, 0, sizeof(state->persistence));
  state->persistence_column = 0;
  std::fill(state->probabilities, state->probabilities + 15, 0.f);
  std::fill(state->flags, state->flags + 15, 0);
  state->flag_position = 0;
  state->frames = 0;
  AecRealFftInit();
  return 0;
}

void HowlingCore::Enable(HowlingCoreState* state, bool enable) {
  state->enabled = enable;
  if (!enable) return;
  std::fill(state->votes, state->votes + 25, 0);
  state->vote_position = 0;
  std::fill(state->peak_counters, state->peak_counters + 32, 0.f);
  std::memset(state->persistence, 0, sizeof(state->persistence));
  std::fill(state->probabilities, state->probabilities + 15, 0.f);
  std::fill(state->flags, state->flags + 15, 0);
  state->gain = 1.f;
}

bool HowlingCore::PHPR(const float* m, int bin, float threshold) {
  float peak = 0, position = 0;
  Interpolate(m, bin, &peak, &position);
  for (float multiple : {0.5f, 2.f, 3.f}) {
    int j = static_cast<int>(multiple * position + 0.5f);
    j = std::min(62, std::max(2, j));
    const float h = std::max(m[j - 1], std::max(m[j], m[j + 1]));
    if (threshold > peak / (h + 0.01f)) return false;
  }
  return true;
}

bool HowlingCore::PNPR(const float* m, int bin, float threshold) {
  float peak = 0, position = 0;
  Interpolate(m, bin, &peak, &position);
  for (int offset : {-4, -3, -2, -1, 1, 2, 3, 4}) {
    const float x = position + static_cast<float>(offset);
    const int g = std::min(63, std::max(1, static_cast<int>(x)));
    const int f = std::min(63, std::max(1, static_cast<int>(x + 1.f)));
    const float e = f != g ? m[g] + (x - g) / static_cast<float>(f - g) * (m[f] - m[g]) : m[g];
    if (threshold > peak / (e + 0.01f)) return false;
  }
  return true;
}

HowlingCore::HowlingCore() {
  std::memset(features_, 0, sizeof(features_));
  std::memset(deltas_, 0, sizeof(deltas_));
}

float HowlingCore::NetworkProbability(const float* power) {
  float s[13];
  double total = 0;
  for (int k = 0; k <= 64; ++k) total += power[k];
  s[0] = static_cast<float>(10.0 * std::log10(total + 1e-6) - 90.309);
  double bands[24] = {};
  for (const BandWeight& w : BandWeights()) bands[w.band] += w.weight * power[w.bin];
  float band_feature[24];
  for (int b = 0; b < 24; ++b) band_feature[b] = static_cast<float>(std::log(bands[b] + 1e-6) - 20.794415);
  for (int m = 0; m < 12; ++m) {
    double c = 0;
    for (int b = 0; b < 24; ++b) c += std::cos(M_PI * (m + 1) * (b + 0.5) / 24.0) * band_feature[b];
    s[1 + m] = static_cast<float>(c) * kLifter[m];
  }
  // Oldest first: shift the histories and append.
  std::memmove(features_[0], features_[1], sizeof(float) * 13 * 4);
  std::memcpy(features_[4], s, sizeof(s));
  float delta[13], delta2[13];
  for (int i = 0; i < 13; ++i) {
    delta[i] = (-2.f * features_[0][i] - features_[1][i] + features_[3][i] + 2.f * features_[4][i]) / 3.f;
  }
  std::memmove(deltas_[0], deltas_[1], sizeof(float) * 13 * 4);
  std::memcpy(deltas_[4], delta, sizeof(delta));
  for (int i = 0; i < 13; ++i) {
    delta2[i] = (-2.f * deltas_[0][i] - deltas_[1][i] + deltas_[3][i] + 2.f * deltas_[4][i]) / 3.f;
  }
  if (history_ < 5) ++history_;

  float x[kInputs];
  std::memcpy(x, s, sizeof(s));
  std::memcpy(x + 13, delta, sizeof(delta));
  std::memcpy(x + 26, delta2, sizeof(delta2));
  float h1[kHidden], h2[kHidden];
  for (int u = 0; u < kHidden; ++u) {
    float v = kB1[u];
    for (int i = 0; i < kInputs; ++i) v += kW1[u][i] * x[i];
    h1[u] = std::max(0.f, v);
  }
  for (int u = 0; u < kHidden; ++u) {
    float v = kB2[u];
    for (int i = 0; i < kHidden; ++i) v += kW2[u][i] * h1[i];
    h2[u] = std::max(0.f, v);
  }
  float z = 0;
  for (int i = 0; i < kHidden; ++i) z += kW3[i] * h2[i];
  return 1.f / (1.f + std::exp(-(z - 1.016064f)));
}

void HowlingCore::AnalyseFrame(HowlingCoreState* st, float voice) {
  Slide(st->low_ring, st->low_window);
  if (st->sample_rate == 32000 || st->sample_rate == 48000) Slide(st->high_ring, st->high_window);
  if (st->sample_rate == 48000) Slide(st->extra_ring, st->extra_window);
  float a[128];
  std::memcpy(a, st->low_window, sizeof(a));
  AecRealFftForward128(a);
  float re[65], im[65];
  re[0] = a[0];
  im[0] = 0.f;
  re[64] = a[1];
  im[64] = 0.f;
  for (int k = 1; k < 64; ++k) {
    re[k] = a[2 * k];
    im[k] = -a[2 * k + 1];
  }
  if (!st->enabled) return;
  ++st->frames;
  float power[65], mag[65];
  for (int k = 0; k <= 64; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
  mag[0] = 0.f;
  for (int k = 1; k <= 63; ++k) mag[k] = std::sqrt(power[k]);
  mag[64] = 0.f;

  int b1 = 1, b2 = -1;
  for (int k = 2; k <= 62; ++k) {
    if (mag[k] > mag[b1]) b1 = k;
  }
  for (int k = 1; k <= 62; ++k) {
    if (k != b1 && (b2 < 0 || mag[k] > mag[b2])) b2 = k;
  }
  const float m1 = mag[b1];
  if (m1 > kCountEnergy) {
    if (b1 >= 32) st->peak_counters[b1 - 32] += 1.f;
    if (b2 >= 32) st->peak_counters[b2 - 32] += 1.f;
  }
  for (float& c : st->peak_counters) c *= kCounterDecay;

  bool persistent = false;
  for (int r = 0; r < 32; ++r) {
    st->persistence[r][st->persistence_column] = st->peak_counters[r] >= kCounterThreshold ? 1.f : 0.f;
    float sum = 0;
    for (int c = 0; c < 25; ++c) sum += st->persistence[r][c];
    if (sum >= kPersistence) persistent = true;
  }
  st->persistence_column = (st->persistence_column + 1) % 25;

  if (b1 >= 4 && m1 >= kRatioEnergy) {
    bool vote = PHPR(mag, b1, kHarmonicRatio) && PNPR(mag, b1, kNeighbourRatio);
    if (voice > 0.9f) vote = false;
    if (vote && b1 != st->last_peak_bin) {
      std::fill(st->votes, st->votes + 25, 0);
      st->last_peak_bin = b1;
    }
    st->votes[st->vote_position] = vote ? 1 : 0;
    st->vote_position = (st->vote_position + 1) % 25;
  }

  const float p = NetworkProbability(power);
  st->probabilities[st->flag_position] = p;
  st->flags[st->flag_position] = p > kNetworkThreshold && voice < 0.9f && m1 > kNetworkEnergy;
  st->flag_position = (st->flag_position + 1) % 15;
  int flagged = 0;
  for (int f : st->flags) flagged += f;

  const bool network = flagged > 4;
  st->detected = network || persistent;
  if (network && persistent) {
    st->gain *= 0.5f;
  } else if (network || persistent) {
    st->gain *= 0.92f;
  } else {
    st->gain *= 1.002f;
  }
  if (voice > 0.95f || st->gain > 1.f) st->gain = 1.f;
  if (st->gain < 0.01f) st->gain = 0.01f;

  if (st->detected) {
    st->active = true;
    st->release_count = 0;
  } else if (st->active) {
    if (++st->release_count > kReleaseFrames - 1) {
      st->active = false;
      st->release_count = 0;
    }
  }
}

void HowlingCore::ProcessBlock(HowlingCoreState* st, int16_t* low, int16_t* high, int16_t* extra,
                               int rate, float voice) {
  st->sample_rate = rate;
  TavroRtc_RingBufferWrite(st->low_ring, low, kPiece);
  if ((rate == 32000 || rate == 48000) && high != nullptr) {
    TavroRtc_RingBufferWrite(st->high_ring, high, kPiece);
  }
  if (rate == 48000 && extra != nullptr) TavroRtc_RingBufferWrite(st->extra_ring, extra, kPiece);
  while (TavroRtc_RingBufferAvailableRead(st->low_ring) > kHop - 1) AnalyseFrame(st, voice);
  if (!st->enabled || !st->active) return;
  double before = 0, after = 0;
  for (int i = 0; i < kPiece; ++i) {
    before += static_cast<double>(low[i]) * low[i];
    low[i] = static_cast<int16_t>(static_cast<float>(low[i]) * st->gain);
    after += static_cast<double>(low[i]) * low[i];
  }
  if (rate == 32000 && high != nullptr) std::fill(high, high + kPiece, 0);
  if (voice > 0.9f && before > 0 && after / before < 0.707) ++st->voice_cuts;
}

}  // namespace TavroRTC
