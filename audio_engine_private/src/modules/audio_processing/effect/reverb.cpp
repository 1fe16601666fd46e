#include "modules/audio_processing/effect/reverb.h"

#include <algorithm>
#include <cmath>

#include "common_audio/signal_processing/include/audio_util.h"

namespace TavroRTC {

namespace {

constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassTuning[4] = {225, 341, 441, 556};
constexpr size_t kChunk = 16384;
constexpr double kPi = 3.14159265358979323846;

struct KeyRange {
  int param;
  int low;
  int high;
};

// SetParameter keys: dry gain, wet gain, room size, pre-delay, reverberance.
constexpr KeyRange kKeys[5] = {{Reverb::kDryGain, -20, 10},
                               {Reverb::kWetGain, -20, 10},
                               {Reverb::kRoomSize, 0, 100},
                               {Reverb::kPreDelay, 0, 200},
                               {Reverb::kReverberance, 0, 100}};

}  // namespace

Reverb* Reverb::Create(int sample_rate, int key, int value) {
  return new Reverb(sample_rate, key, value);
}

Reverb::Reverb(int sample_rate, int key, int value)
    : AudioEffectComponent(kReverb),
      sample_rate_(sample_rate > 0 ? sample_rate : 48000),
      params_(kNumParams, 0),
      lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  params_[kDamping] = 50;
  params_[kLowCut] = 80;
  params_[kHighCut] = 70;
  params_[kStereoWidth] = 0;
  ApplyKey(key, value);
  Configure();
  enabled_ = true;
}

Reverb::~Reverb() = default;

void Reverb::ApplyKey(int key, int value) {
  if (key < 0 || key >= 5) return;
  const KeyRange& r = kKeys[key];
  params_[r.param] = std::max(r.low, std::min(r.high, value));
}

void Reverb::Configure() {
  const double rate = sample_rate_;
  const double scale = 0.1 + 0.9 * params_[kRoomSize] / 100.0;
  const size_t predelay = static_cast<size_t>(std::lround(params_[kPreDelay] * rate / 1000.0));
  predelay_.assign(predelay, 0.0f);
  predelay_read_ = 0;
  feedback_ = static_cast<float>(
      1.0 - std::exp((params_[kReverberance] + 10.032068246767198) / -28.126641406272842));
  damping_ = static_cast<float>(0.2 + 0.3 * params_[kDamping] / 100.0);
  wet_ = static_cast<float>(0.015 * std::pow(10.0, params_[kWetGain] / 20.0));
  dry_ = static_cast<float>(std::pow(10.0, params_[kDryGain] / 20.0));
  const double low_cut = 440.0 * std::pow(2.0, (72.0 - 0.48 * params_[kLowCut] - 69.0) / 12.0);
  const double high_cut = 440.0 * std::pow(2.0, (0.48 * params_[kHighCut] + 72.0 - 69.0) / 12.0);
  const double f = std::exp(-2.0 * kPi * low_cut / rate);
  hp_a0_ = static_cast<float>((1 + f) / 2);
  hp_a1_ = static_cast<float>(-(1 + f) / 2);
  hp_b1_ = static_cast<float>(-f);
  const double g = std::exp(-2.0 * kPi * high_cut / rate);
  lp_a0_ = static_cast<float>(1 - g);
  lp_a1_ = 0.0f;
  lp_b1_ = static_cast<float>(-g);
  // One channel: the width is ignored and one set is built.
  const double spread = channels_ == 2 ? params_[kStereoWidth] / 100.0 : 0.0;
  const int set_count = static_cast<int>(std::ceil(spread)) + 1;
  sets_.assign(static_cast<size_t>(set_count), Set());
  for (int j = 0; j < set_count; ++j) {
    const double o = j * spread;
    Set& s = sets_[static_cast<size_t>(j)];
    for (int k = 0; k < 8; ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      const long len = std::lround(scale * (rate / 44100.0) * (kCombTuning[k] + sign * 12 * o));
      s.combs[k].buffer.assign(static_cast<size_t>(std::max(1L, len)), 0.0f);
    }
    for (int k = 0; k < 4; ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      const long len = std::lround((kAllPassTuning[k] + sign * 12 * o) * rate / 44100.0);
      s.allpasses[k].buffer.assign(static_cast<size_t>(std::max(1L, len)), 0.0f);
    }
  }
}

int Reverb::Process(int16_t* samples, int count) {
  if (!enabled_ || !samples || count <= 0) return 0;
  CriticalSectionScoped cs(lock_.get());
  if (count * 100 != sample_rate_) SetSampleRate(count * 100);
  work_.resize(static_cast<size_t>(count));
  for (size_t off = 0; off < static_cast<size_t>(count); off += kChunk) {
    const size_t n = std::min(kChunk, static_cast<size_t>(count) - off);
    // Pre-delay: push the chunk, take as many delayed samples.
    for (size_t i = 0; i < n; ++i) predelay_.push_back(samples[off + i]);
    std::vector<float> wet_sum(n, 0.0f);
    for (Set& s : sets_) {
      for (size_t i = 0; i < n; ++i) {
        const float u = predelay_[predelay_read_ + i];
        float sum = 0.0f;
        for (Comb& c : s.combs) {
          const float w = c.buffer[c.pos];
          c.memory = w * (1.0f - damping_) + c.memory * damping_;
          c.buffer[c.pos] = c.memory * feedback_ + u;
          if (++c.pos == c.buffer.size()) c.pos = 0;
          sum += w;
        }
        for (AllPass& a : s.allpasses) {
          const float b = a.buffer[a.pos];
          a.buffer[a.pos] = sum + 0.5f * b;
          if (++a.pos == a.buffer.size()) a.pos = 0;
          sum = b - sum;
        }
        const float hp = hp_a0_ * sum + hp_a1_ * s.hp_x - hp_b1_ * s.hp_y;
        s.hp_x = sum;
        s.hp_y = hp;
        const float lp = lp_a0_ * hp + lp_a1_ * s.lp_x - lp_b1_ * s.lp_y;
        s.lp_x = hp;
        s.lp_y = lp;
        wet_sum[i] += lp * wet_;
      }
    }
    predelay_read_ += n;
    if (predelay_read_ * sizeof(float) > 16384) {
      predelay_.erase(predelay_.begin(), predelay_.begin() + static_cast<long>(predelay_read_));
      predelay_read_ = 0;
    }
    const float sets = static_cast<float>(sets_.size());
    for (size_t i = 0; i < n; ++i) work_[off + i] = samples[off + i] * dry_ + wet_sum[i] / sets;
  }
  RoundFloatS16(work_.data(), static_cast<size_t>(count), samples);
  return 0;
}

int Reverb::SetSampleRate(int rate) {
  if (rate == sample_rate_ || rate <= 0) return 1;
  sample_rate_ = rate;
  Configure();
  return 1;
}

void Reverb::Reset() {
  CriticalSectionScoped cs(lock_.get());
  Configure();
}

void Reverb::SetParameter(int key, float value) {
  CriticalSectionScoped cs(lock_.get());
  ApplyKey(key, static_cast<int>(value));
  Configure();
}

}  // namespace TavroRTC
