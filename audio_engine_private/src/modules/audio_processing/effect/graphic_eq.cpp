#include "modules/audio_processing/effect/graphic_eq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/signal_processing/include/audio_util.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

struct EqTable {
  int rate;
  int bands;
  float coefficients[GraphicEQ::kMaxBands];
  float normalisation[GraphicEQ::kMaxBands];
};

constexpr float k = 1.0f / 1024.0f;

const EqTable kTables[] = {
    {8000,
     8,
     {-999 * k, -975 * k, -928 * k, -840 * k, -684 * k, -424 * k, 0, 274 * k},
     {1.9885765f, -3.2857454f, 3.6611984f, -3.6824417f, 3.4492574f, -2.9512599f, 3.1465495f,
      -2.3261347f}},
    {16000,
     9,
     {-1012 * k, -999 * k, -975 * k, -928 * k, -840 * k, -684 * k, -424 * k, 0, 274 * k},
     {1.8531741f, -3.1596227f, 3.6889894f, -3.7678974f, 3.7087917f, -3.4553101f, 2.9524543f,
      -3.1467681f, 2.3261886f}},
    {32000,
     10,
     {-1018 * k, -1012 * k, -999 * k, -975 * k, -928 * k, -840 * k, -684 * k, -424 * k, 0, 274 * k},
     {1.9330411f, -3.0789764f, 3.5382757f, -3.7965486f, 3.7948928f, -3.7153697f, 3.4568162f,
      -2.9527512f, 3.1468225f, -2.3262019f}},
    {44100,
     10,
     {-1019 * k, -1015 * k, -1006 * k, -988 * k, -954 * k, -888 * k, -767 * k, -560 * k, -224 * k,
      379 * k},
     {2.3121717f, -3.6865032f, 3.7693393f, -3.8594682f, 3.866848f, -3.7433016f, 3.5366449f,
      -3.0245771f, 2.0773666f, -1.24852f}},
    {48000,
     10,
     {-1020 * k, -1016 * k, -1007 * k, -991 * k, -959 * k, -898 * k, -786 * k, -591 * k, -274 * k,
      274 * k},
     {1.9274873f, -3.0280111f, 3.5404525f, -3.8708656f, 3.8524961f, -3.7941258f, 3.5946345f,
      -3.1133356f, 2.2240162f, -1.3327491f}},
};

// First-order all-pass section: out = c * (in - out') + in'.
inline float AllPass(float c, float in, float* in_mem, float* out_mem) {
  const float out = c * (in - *out_mem) + *in_mem;
  *in_mem = in;
  *out_mem = out;
  return out;
}

}  // namespace

GraphicEQ* GraphicEQ::Create(int sample_rate, int band, int gain_db) {
  return new GraphicEQ(sample_rate, band, gain_db);
}

GraphicEQ::GraphicEQ(int sample_rate, int band, int gain_db)
    : AudioEffectComponent(kGraphicEQ), lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  for (float& g : gains_) g = 1.0f;
  sample_rate_ = -1;
  SetSampleRate(sample_rate);
  SetBandGain(band, gain_db);
}

GraphicEQ::~GraphicEQ() = default;

int GraphicEQ::SetSampleRate(int rate) {
  if (rate == sample_rate_) return 1;
  sample_rate_ = rate;
  bands_ = 0;
  coefficients_ = nullptr;
  normalisation_ = nullptr;
  for (const EqTable& t : kTables) {
    if (t.rate != rate) continue;
    bands_ = t.bands;
    coefficients_ = t.coefficients;
    normalisation_ = t.normalisation;
  }
  if (bands_ == 0)
    Trace::Add(kTraceError, kTraceAudioProcessing, -1,
               "Graphic EQ module only handles [8k, 16k, 32k, 44.1k, 48k] signal");
  memset(state_, 0, sizeof(state_));
  UpdateFactors();
  return 1;
}

void GraphicEQ::Reset() {
  CriticalSectionScoped cs(lock_.get());
  memset(state_, 0, sizeof(state_));
}

void GraphicEQ::SetBandGain(int band, int gain_db) {
  if (band < 0 || band >= kMaxBands) return;
  const int db = std::max(-15, std::min(15, gain_db));
  gains_[band] = static_cast<float>(std::pow(10.0, db / 20.0));
  UpdateFactors();
}

void GraphicEQ::SetParameter(int key, float value) {
  CriticalSectionScoped cs(lock_.get());
  if (key < 0 || key >= bands_) return;
  SetBandGain(key, static_cast<int>(value));
}

void GraphicEQ::UpdateFactors() {
  for (int b = 0; b < bands_; ++b) factors_[b] = gains_[b] * normalisation_[b];
}

void GraphicEQ::ProcessBlock(float* x, int n) {
  float* y = work2_;
  for (int i = 0; i < n; ++i) {
    float xi = x[i];
    float yi = 0.0f;
    for (int s = 0; s < bands_; ++s) {
      const float c = coefficients_[s];
      const float g = factors_[s];
      // Four sections per stage (A, B on the low path, C, D on the band),
      // each with its own input and output memory.
      float* m = &state_[s * kStateSize];
      if (s == 0) {
        const float l = xi / 2;
        const float a = AllPass(c, l, &m[0], &m[1]);
        const float b = AllPass(c, a, &m[2], &m[3]);
        xi = l + b;
        const float o = (b - l) / 2 * g;
        const float cc = AllPass(c, o, &m[4], &m[5]);
        const float d = AllPass(c, cc, &m[6], &m[7]);
        yi = d - o;
      } else if (s < bands_ - 1) {
        const float h = xi / 2;
        const float a = AllPass(c, h, &m[0], &m[1]);
        const float b = AllPass(c, a, &m[2], &m[3]);
        xi = h + b;
        const float mm = yi / 2;
        const float o = (b - h) / 2 * g;
        const float t = o + mm;
        const float cc = AllPass(c, t, &m[4], &m[5]);
        const float d = AllPass(c, cc, &m[6], &m[7]);
        yi = mm - o + d;
      } else {
        const float mm = yi / 2;
        const float o = xi / 2;
        const float a = AllPass(c, o, &m[0], &m[1]);
        const float b = AllPass(c, a, &m[2], &m[3]);
        const float t = (b - o) / 2 * g;
        const float u = t + mm;
        const float cc = AllPass(c, u, &m[4], &m[5]);
        const float d = AllPass(c, cc, &m[6], &m[7]);
        xi = mm - t + d;
      }
    }
    y[i] = yi;
    x[i] = xi;
  }
}

int GraphicEQ::Process(int16_t* samples, int count) {
  if (!samples || count <= 0) return 0;
  CriticalSectionScoped cs(lock_.get());
  if (count * 100 != sample_rate_) SetSampleRate(count * 100);
  if (bands_ == 0) return 0;
  for (int off = 0; off < count; off += kMaxBlock) {
    const int n = std::min(kMaxBlock, count - off);
    S16ToUnitFloat(samples + off, static_cast<size_t>(n), work_);
    ProcessBlock(work_, n);
    UnitFloatToS16(work_, static_cast<size_t>(n), samples + off);
  }
  return 0;
}

}  // namespace TavroRTC
