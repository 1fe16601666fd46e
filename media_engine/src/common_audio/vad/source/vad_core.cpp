// Decisions, features, Gaussian scoring and model adaptation of the detector.
#include "common_audio/vad/include/vad_core.h"

#include <algorithm>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "system_wrappers/interface/checks.h"

namespace {

// Initial model, Q7; index = channel + 6 * Gaussian.
const int16_t kNoiseMeans[kTavroRtcVadTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                    7646, 3863, 7820, 7266, 5020, 4362};
const int16_t kSpeechMeans[kTavroRtcVadTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                     9473, 9571,  10879, 7581,  8180,  7483};
const int16_t kNoiseStds[kTavroRtcVadTableSize] = {378, 1064, 493, 582, 688, 593,
                                                   474, 697,  475, 688, 421, 455};
const int16_t kSpeechStds[kTavroRtcVadTableSize] = {555, 505, 567, 524,  585,  1231,
                                                    509, 828, 492, 1540, 1079, 850};

const int16_t kNoiseWeights[kTavroRtcVadTableSize] = {34, 62, 72, 66, 53, 25,
                                                      94, 66, 56, 62, 75, 103};
const int16_t kSpeechWeights[kTavroRtcVadTableSize] = {48, 82, 45, 87, 50, 47,
                                                       80, 46, 83, 41, 78, 81};
const int16_t kSpectrumWeights[kTavroRtcVadChannels] = {6, 8, 10, 12, 14, 16};
const int16_t kMinimumDifference[kTavroRtcVadChannels] = {544, 544, 576, 576, 576, 576};
const int16_t kMaximumSpeech[kTavroRtcVadChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
const int16_t kMaximumNoise[kTavroRtcVadChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
const int16_t kMinimumSpeechMean[kTavroRtcVadGaussians] = {640, 768};
const int16_t kBandOffsets[kTavroRtcVadChannels] = {368, 368, 272, 176, 176, 176};

// Mode tables; columns 10 / 20 / 30 ms.
const int16_t kShortHangover[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
const int16_t kLongHangover[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
const int16_t kLocalThreshold[4][3] = {{24, 21, 24}, {37, 32, 37}, {82, 78, 82}, {94, 94, 94}};
const int16_t kGlobalThreshold[4][3] = {
    {57, 48, 57}, {100, 80, 100}, {285, 260, 285}, {1100, 1050, 1100}};

constexpr int16_t kMinEnergy = 10;
constexpr int16_t kMinStd = 384;
constexpr int16_t kNoiseUpdate = 655;
constexpr int16_t kSpeechUpdate = 6554;
constexpr int16_t kBackOff = 154;
constexpr int16_t kMaxSpeechRun = 6;
constexpr int16_t kInitialMinimum = 10000;
constexpr int16_t kInitialSmoothedMinimum = 1600;
constexpr int16_t kMaxAge = 100;

// Split-filter all-pass coefficients (Q15) and rate-halving ones (Q13).
constexpr int16_t kSplitUpper = 20972;
constexpr int16_t kSplitLower = 5571;
constexpr int16_t kHalveUpper = 5243;
constexpr int16_t kHalveLower = 1392;

// Wrapping 32-bit arithmetic, as fixed-point code expects.
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t WrapShl(int32_t v, int s) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}
// Leading zero bits minus one (the normalising shift); 31 for 0 (v >= 0).
inline int NormW32(int32_t v) {
  if (v == 0) return 31;
  const uint32_t u = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return u == 0 ? 31 : __builtin_clz(u) - 1;
}
inline int LeadingZerosU32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

inline int16_t SaturateW16(int64_t v) {
  return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, v)));
}

// One all-pass section over every second sample of `in`. Its gain is one,
// but a full-scale input with a full-scale state sums past 32 bits and the
// half-scale output past 16: the sums are kept in 64 bits and the output and
// state clip as the signal does.
void AllPass(const int16_t* in, int out_length, int16_t coefficient, int16_t* state,
             int16_t* out) {
  int64_t t = int64_t{*state} * 65536;
  for (int i = 0; i < out_length; ++i) {
    const int64_t x = in[2 * i];
    const int16_t y = SaturateW16((t + coefficient * x) >> 16);
    out[i] = y;
    t = (x * 16384 - int64_t{coefficient} * y) * 2;
  }
  *state = SaturateW16(t >> 16);
}

// Splits M samples into high and low half bands of M/2.
void SplitFilter(const int16_t* in, int length, int16_t* upper_state, int16_t* lower_state,
                 int16_t* high, int16_t* low) {
  const int half = length / 2;
  AllPass(in, half, kSplitUpper, upper_state, high);
  AllPass(in + 1, half, kSplitLower, lower_state, low);
  for (int i = 0; i < half; ++i) {
    const int16_t a = high[i];
    high[i] = SaturateW16(int64_t{a} - low[i]);
    low[i] = SaturateW16(int64_t{a} + low[i]);
  }
}

void HighPass(const int16_t* in, int length, int16_t* state, int16_t* out) {
  static const int16_t kZeros[3] = {6631, -13262, 6631};
  static const int16_t kPoles[3] = {16384, -7756, 5620};
  for (int i = 0; i < length; ++i) {
    int32_t t = kZeros[0] * in[i] + kZeros[1] * state[0] + kZeros[2] * state[1];
    t -= kPoles[1] * state[2] + kPoles[2] * state[3];
    state[1] = state[0];
    state[0] = in[i];
    state[3] = state[2];
    state[2] = static_cast<int16_t>(t >> 14);
    out[i] = state[2];
  }
}

}  // namespace

int TavroRtcVad_InitDetectorState(TavroRtcVadInstance* self) {
  if (self == nullptr) return -1;
  self->vad = 1;
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  std::memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  TavroRtcSpl_ResetRate48To8(self->state_48_to_8);
  std::memcpy(self->noise_means, kNoiseMeans, sizeof(kNoiseMeans));
  std::memcpy(self->speech_means, kSpeechMeans, sizeof(kSpeechMeans));
  std::memcpy(self->noise_stds, kNoiseStds, sizeof(kNoiseStds));
  std::memcpy(self->speech_stds, kSpeechStds, sizeof(kSpeechStds));
  for (int i = 0; i < kTavroRtcVadMinimumCount * kTavroRtcVadChannels; ++i) {
    self->low_value_vector[i] = kInitialMinimum;
    self->index_vector[i] = 0;
  }
  for (int i = 0; i < kTavroRtcVadChannels; ++i) self->mean_value[i] = kInitialSmoothedMinimum;
  std::memset(self->upper_state, 0, sizeof(self->upper_state));
  std::memset(self->lower_state, 0, sizeof(self->lower_state));
  std::memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  self->frame_energy = 1.0f;
  TavroRtcVad_SetModeTables(self, 0);
  self->init_flag = kTavroRtcVadInitMarker;
  return 0;
}

int TavroRtcVad_SetModeTables(TavroRtcVadInstance* self, int mode) {
  if (mode < 0 || mode > 3) return -1;
  std::memcpy(self->over_hang_max_1, kShortHangover[mode], sizeof(self->over_hang_max_1));
  std::memcpy(self->over_hang_max_2, kLongHangover[mode], sizeof(self->over_hang_max_2));
  std::memcpy(self->individual, kLocalThreshold[mode], sizeof(self->individual));
  std::memcpy(self->total, kGlobalThreshold[mode], sizeof(self->total));
  return 0;
}

void TavroRtcVad_HalveRate(const int16_t* in, int16_t* out, int32_t* state, int in_length) {
  int32_t s0 = state[0];
  int32_t s1 = state[1];
  for (int n = 0; n < in_length / 2; ++n) {
    const int32_t x0 = in[2 * n];
    const int32_t x1 = in[2 * n + 1];
    const int16_t y0 = static_cast<int16_t>((s0 >> 1) + ((kHalveUpper * x0) >> 14));
    s0 = x0 - ((kHalveUpper * y0) >> 12);
    const int16_t y1 = static_cast<int16_t>((s1 >> 1) + ((kHalveLower * x1) >> 14));
    s1 = x1 - ((kHalveLower * y1) >> 12);
    out[n] = static_cast<int16_t>(y0 + y1);
  }
  state[0] = s0;
  state[1] = s1;
}

void LogOfEnergy(const int16_t* data, int length, int16_t offset, int16_t* total_energy,
                 int16_t* log_energy) {
  TAVRO_CHECK(data != nullptr);
  TAVRO_CHECK_GT(length, 0);
  int r = 0;
  uint32_t energy = static_cast<uint32_t>(TavroRtcSpl_ScaledEnergy(data, length, &r));
  if (energy == 0) {
    *log_energy = offset;
    return;
  }
  const int n = 17 - LeadingZerosU32(energy);
  r += n;
  energy = n >= 0 ? energy >> n : energy << -n;
  const int32_t log2_q10 = 14336 + static_cast<int32_t>((energy & 0x3FFF) >> 4);
  int32_t v = ((24660 * log2_q10) >> 19) + ((r * 24660) >> 9);
  if (v < 0) v = 0;
  *log_energy = static_cast<int16_t>(v + offset);
  if (*total_energy <= kMinEnergy) {
    if (r >= 0) {
      *total_energy = static_cast<int16_t>(*total_energy + kMinEnergy + 1);
    } else {
      *total_energy = static_cast<int16_t>(*total_energy + static_cast<int16_t>(energy >> -r));
    }
  }
}

int16_t TavroRtcVad_CalculateFeatures(TavroRtcVadInstance* self, const int16_t* frame,
                                      int length, int16_t* features) {
  TAVRO_CHECK_GE(length, 0);
  TAVRO_CHECK_LE(length, 240);
  int16_t total = 0;
  int16_t h0[120], l0[120], h1[60], l1[60], h2[60], l2[60], h3[30], l3[30], h4[15], l4[15];
  int16_t hp[15];
  int n = length;
  SplitFilter(frame, n, &self->upper_state[0], &self->lower_state[0], h0, l0);
  n /= 2;
  SplitFilter(h0, n, &self->upper_state[1], &self->lower_state[1], h1, l1);
  n /= 2;
  LogOfEnergy(h1, n, kBandOffsets[5], &total, &features[5]);
  LogOfEnergy(l1, n, kBandOffsets[4], &total, &features[4]);
  SplitFilter(l0, length / 2, &self->upper_state[2], &self->lower_state[2], h2, l2);
  LogOfEnergy(h2, n, kBandOffsets[3], &total, &features[3]);
  SplitFilter(l2, n, &self->upper_state[3], &self->lower_state[3], h3, l3);
  n /= 2;
  LogOfEnergy(h3, n, kBandOffsets[2], &total, &features[2]);
  SplitFilter(l3, n, &self->upper_state[4], &self->lower_state[4], h4, l4);
  n /= 2;
  LogOfEnergy(h4, n, kBandOffsets[1], &total, &features[1]);
  if (n > 0) {
    HighPass(l4, n, self->hp_filter_state, hp);
    LogOfEnergy(hp, n, kBandOffsets[0], &total, &features[0]);
  }
  return total;
}

int32_t TavroRtcVad_GaussianLikelihood(int16_t x, int16_t mean, int16_t std, int16_t* delta) {
  const int16_t inv = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(131072 + (std >> 1), std));
  const int16_t q = static_cast<int16_t>(inv >> 2);
  const int16_t inv2 = static_cast<int16_t>((q * q) >> 2);
  const int16_t d = static_cast<int16_t>((x << 3) - mean);
  *delta = static_cast<int16_t>((inv2 * d) >> 10);
  const int32_t e = (*delta * d) >> 9;
  int16_t v = 0;
  if (e < 22005) {
    const int16_t t = static_cast<int16_t>(-static_cast<int16_t>((5909 * e) >> 12));
    v = static_cast<int16_t>(0x0400 | (t & 0x03FF));
    const int16_t shift = static_cast<int16_t>((static_cast<int16_t>(~t) >> 10) + 1);
    v = static_cast<int16_t>(v >> shift);
  }
  return inv * v;
}

int16_t TavroRtcVad_FindMinimum(TavroRtcVadInstance* self, int16_t value, int channel) {
  TAVRO_CHECK_LT(channel, kTavroRtcVadChannels);
  TAVRO_CHECK_GE(channel, 0);
  int16_t* age = &self->index_vector[kTavroRtcVadMinimumCount * channel];
  int16_t* values = &self->low_value_vector[kTavroRtcVadMinimumCount * channel];
  constexpr int kLast = kTavroRtcVadMinimumCount - 1;
  for (int i = 0; i < kTavroRtcVadMinimumCount; ++i) {
    if (age[i] != kMaxAge) {
      ++age[i];
    } else {
      for (int j = i; j < kLast; ++j) {
        values[j] = values[j + 1];
        age[j] = age[j + 1];
      }
      age[kLast] = 101;
      values[kLast] = kInitialMinimum;
    }
  }
  if (value < values[kLast]) {
    int p = 0;
    while (p < kTavroRtcVadMinimumCount && values[p] <= value) ++p;
    for (int j = kLast - 1; j >= p; --j) {
      values[j + 1] = values[j];
      age[j + 1] = age[j];
    }
    values[p] = value;
    age[p] = 1;
  }
  int16_t median = kInitialSmoothedMinimum;
  if (self->frame_counter > 2) {
    median = values[2];
  } else if (self->frame_counter > 0) {
    median = values[0];
  }
  int32_t alpha = 0;
  if (self->frame_counter > 0) alpha = median < self->mean_value[channel] ? 6553 : 32439;
  const int32_t smoothed =
      ((alpha + 1) * self->mean_value[channel] + (32767 - alpha) * median + 16384) >> 15;
  self->mean_value[channel] = static_cast<int16_t>(smoothed);
  return self->mean_value[channel];
}

namespace {

int32_t WeightedMean(const int16_t* means, const int16_t* weights, int channel) {
  return means[channel] * weights[channel] +
         means[channel + kTavroRtcVadChannels] * weights[channel + kTavroRtcVadChannels];
}

// w / (10 std), rounded toward zero on either sign.
int16_t UpdateStd(int16_t std, int32_t w) {
  const int16_t divisor = static_cast<int16_t>(10 * std);
  return static_cast<int16_t>(w > 0 ? TavroRtcSpl_DivideW32ByW16(w, divisor)
                                    : -TavroRtcSpl_DivideW32ByW16(-w, divisor));
}

}  // namespace

int TavroRtcVad_Decide8kHz(TavroRtcVadInstance* self, const int16_t* frame, int length) {
  float energy = 1.0f;
  for (int i = 0; i < length; ++i) energy += static_cast<float>(frame[i] * frame[i]);
  self->frame_energy = energy;
  int16_t features[kTavroRtcVadChannels];
  const int16_t total = TavroRtcVad_CalculateFeatures(self, frame, length, features);
  const int column = length == 80 ? 0 : (length == 160 ? 1 : 2);
  const int16_t short_hang = self->over_hang_max_1[column];
  const int16_t long_hang = self->over_hang_max_2[column];
  const int16_t local = self->individual[column];
  const int16_t global = self->total[column];
  int16_t verdict = 0;

  if (total > kMinEnergy) {
    int16_t delta_n[kTavroRtcVadTableSize], delta_s[kTavroRtcVadTableSize];
    int16_t gamma_n[kTavroRtcVadTableSize], gamma_s[kTavroRtcVadTableSize];
    int32_t sum = 0;
    for (int c = 0; c < kTavroRtcVadChannels; ++c) {
      int32_t pn[kTavroRtcVadGaussians], ps[kTavroRtcVadGaussians];
      int32_t h0 = 0, h1 = 0;
      for (int k = 0; k < kTavroRtcVadGaussians; ++k) {
        const int g = c + kTavroRtcVadChannels * k;
        pn[k] = kNoiseWeights[g] * TavroRtcVad_GaussianLikelihood(
                                       features[c], self->noise_means[g], self->noise_stds[g],
                                       &delta_n[g]);
        h0 += pn[k];
        ps[k] = kSpeechWeights[g] * TavroRtcVad_GaussianLikelihood(
                                        features[c], self->speech_means[g],
                                        self->speech_stds[g], &delta_s[g]);
        h1 += ps[k];
      }
      const int rho = NormW32(h0) - NormW32(h1);
      sum += rho * kSpectrumWeights[c];
      if (rho * 4 > local) verdict = 1;
      const int16_t h0_q = static_cast<int16_t>(h0 >> 12);
      if (h0_q > 0) {
        gamma_n[c] = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(
            WrapShl(static_cast<int32_t>(static_cast<uint32_t>(pn[0]) & 0xFFFFF000u), 2), h0_q));
        gamma_n[c + kTavroRtcVadChannels] = static_cast<int16_t>(16384 - gamma_n[c]);
      } else {
        gamma_n[c] = 16384;
        gamma_n[c + kTavroRtcVadChannels] = 0;
      }
      const int16_t h1_q = static_cast<int16_t>(h1 >> 12);
      if (h1_q > 0) {
        gamma_s[c] = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(
            WrapShl(static_cast<int32_t>(static_cast<uint32_t>(ps[0]) & 0xFFFFF000u), 2), h1_q));
        gamma_s[c + kTavroRtcVadChannels] = static_cast<int16_t>(16384 - gamma_s[c]);
      } else {
        gamma_s[c] = 0;
        gamma_s[c + kTavroRtcVadChannels] = 0;
      }
    }
    if (sum >= global) verdict = 1;

    int16_t max_speech = 12800;
    for (int c = 0; c < kTavroRtcVadChannels; ++c) {
      const int16_t minimum = TavroRtcVad_FindMinimum(self, features[c], c);
      const int16_t noise_global8 =
          static_cast<int16_t>(WeightedMean(self->noise_means, kNoiseWeights, c) >> 6);
      for (int k = 0; k < kTavroRtcVadGaussians; ++k) {
        const int g = c + kTavroRtcVadChannels * k;
        const int16_t old_noise = self->noise_means[g];
        const int16_t old_speech = self->speech_means[g];

        int16_t nm = old_noise;
        if (verdict == 0) {
          const int16_t t = static_cast<int16_t>((gamma_n[g] * delta_n[g]) >> 11);
          nm = static_cast<int16_t>(nm + static_cast<int16_t>((t * kNoiseUpdate) >> 22));
        }
        const int16_t back = static_cast<int16_t>((minimum << 4) - noise_global8);
        nm = static_cast<int16_t>(nm + static_cast<int16_t>((back * kBackOff) >> 9));
        const int16_t low = static_cast<int16_t>((k + 5) * 128);
        const int16_t high = static_cast<int16_t>((72 + k - c) * 128);
        if (nm < low) {
          nm = low;
        } else if (nm > high) {
          nm = high;
        }
        self->noise_means[g] = nm;

        if (verdict == 1) {
          const int16_t t0 = static_cast<int16_t>((gamma_s[g] * delta_s[g]) >> 11);
          const int16_t t = static_cast<int16_t>((t0 * kSpeechUpdate) >> 21);
          int16_t sm = static_cast<int16_t>(old_speech + ((t + 1) >> 1));
          if (sm < kMinimumSpeechMean[k]) sm = kMinimumSpeechMean[k];
          if (sm > max_speech + 640) sm = static_cast<int16_t>(max_speech + 640);
          self->speech_means[g] = sm;

          const int16_t u = static_cast<int16_t>(features[c] - ((old_speech + 4) >> 3));
          const int32_t w =
              WrapMul(((delta_s[g] * u) >> 3) - 4096, gamma_s[g] >> 2) >> 4;
          const int16_t q = UpdateStd(self->speech_stds[g], w);
          int16_t std = static_cast<int16_t>(self->speech_stds[g] + ((q + 128) >> 8));
          if (std < kMinStd) std = kMinStd;
          self->speech_stds[g] = std;
        } else {
          const int16_t u = static_cast<int16_t>(features[c] - (old_noise >> 3));
          const int32_t w =
              WrapMul(((delta_n[g] * u) >> 3) - 4096, (gamma_n[g] + 2) >> 2) >> 14;
          const int16_t q = UpdateStd(self->noise_stds[g], w);
          int16_t std = static_cast<int16_t>(self->noise_stds[g] + ((q + 32) >> 6));
          if (std < kMinStd) std = kMinStd;
          self->noise_stds[g] = std;
        }
      }

      int32_t noise_global = WeightedMean(self->noise_means, kNoiseWeights, c);
      int32_t speech_global = WeightedMean(self->speech_means, kSpeechWeights, c);
      const int16_t diff =
          static_cast<int16_t>(static_cast<int16_t>(speech_global >> 9) -
                               static_cast<int16_t>(noise_global >> 9));
      if (diff < kMinimumDifference[c]) {
        const int16_t t = static_cast<int16_t>(kMinimumDifference[c] - diff);
        const int16_t up = static_cast<int16_t>((13 * t) >> 2);
        const int16_t down = static_cast<int16_t>((3 * t) >> 2);
        for (int k = 0; k < kTavroRtcVadGaussians; ++k) {
          const int g = c + kTavroRtcVadChannels * k;
          self->speech_means[g] = static_cast<int16_t>(self->speech_means[g] + up);
          self->noise_means[g] = static_cast<int16_t>(self->noise_means[g] - down);
        }
        noise_global = WeightedMean(self->noise_means, kNoiseWeights, c);
        speech_global = WeightedMean(self->speech_means, kSpeechWeights, c);
      }
      max_speech = kMaximumSpeech[c];
      const int16_t speech7 = static_cast<int16_t>(speech_global >> 7);
      if (speech7 > max_speech) {
        const int16_t excess = static_cast<int16_t>(speech7 - max_speech);
        for (int k = 0; k < kTavroRtcVadGaussians; ++k) {
          const int g = c + kTavroRtcVadChannels * k;
          self->speech_means[g] = static_cast<int16_t>(self->speech_means[g] - excess);
        }
      }
      const int16_t noise7 = static_cast<int16_t>(noise_global >> 7);
      if (noise7 > kMaximumNoise[c]) {
        const int16_t excess = static_cast<int16_t>(noise7 - kMaximumNoise[c]);
        for (int k = 0; k < kTavroRtcVadGaussians; ++k) {
          const int g = c + kTavroRtcVadChannels * k;
          self->noise_means[g] = static_cast<int16_t>(self->noise_means[g] - excess);
        }
      }
    }
    ++self->frame_counter;
  }

  int result;
  if (verdict == 0) {
    if (self->over_hang > 0) {
      result = 2 + self->over_hang;
      --self->over_hang;
    } else {
      result = 0;
    }
    self->num_of_speech = 0;
  } else {
    ++self->num_of_speech;
    if (self->num_of_speech > kMaxSpeechRun) {
      self->num_of_speech = kMaxSpeechRun;
      self->over_hang = long_hang;
    } else {
      self->over_hang = short_hang;
    }
    result = 1;
  }
  self->vad = result;
  return result;
}

int TavroRtcVad_Decide16kHz(TavroRtcVadInstance* self, const int16_t* frame, int length) {
  int16_t speech8[240];
  TavroRtcVad_HalveRate(frame, speech8, &self->downsampling_filter_states[0], length);
  return TavroRtcVad_Decide8kHz(self, speech8, length / 2);
}

int TavroRtcVad_Decide32kHz(TavroRtcVadInstance* self, const int16_t* frame, int length) {
  int16_t speech16[480];
  int16_t speech8[240];
  TavroRtcVad_HalveRate(frame, speech16, &self->downsampling_filter_states[2], length);
  TavroRtcVad_HalveRate(speech16, speech8, &self->downsampling_filter_states[0], length / 2);
  return TavroRtcVad_Decide8kHz(self, speech8, length / 4);
}

int TavroRtcVad_Decide48kHz(TavroRtcVadInstance* self, const int16_t* frame, int length) {
  constexpr int kScratch = 736;
  static_assert(kScratch >= kTavroRtcSpl_Rate48To8ScratchSize, "scratch too small");
  int16_t speech8[240];
  int32_t scratch[kScratch];
  for (int block = 0; block < length / 480; ++block) {
    std::memset(scratch, 0, sizeof(scratch));
    TavroRtcSpl_Rate48To8(frame + 480 * block, speech8 + 80 * block, self->state_48_to_8,
                          scratch);
  }
  return TavroRtcVad_Decide8kHz(self, speech8, length / 6);
}
