#include "expand.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "background_noise.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "dsp_helper.h"
#include "random_vector.h"
#include "sync_buffer.h"

namespace TavroRTC {
namespace {

constexpr size_t kNumCorrelationCandidates = 3;
constexpr size_t kDistortionLength = 20;
constexpr size_t kLpcAnalysisLength = 160;
constexpr size_t kUnvoicedLpcOrder = 6;
constexpr size_t kNumCorrelationLags = 54;
constexpr size_t kCorrelationLength = 60;
constexpr size_t kDecimatedLength = 124;

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
}

int32_t Shift32(int64_t v, int shift) {  // right by shift, left when negative
  const int64_t r = shift >= 0 ? (v >> shift) : (v * (int64_t{1} << -shift));
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, r)));
}

int32_t Dot(const int16_t* a, const int16_t* b, size_t length, int shift) {
  int64_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += (a[i] * b[i]) >> shift;
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, sum)));
}

int16_t MaxAbs(const int16_t* x, size_t length) {
  int m = 0;
  for (size_t i = 0; i < length; ++i) m = std::max(m, std::abs(static_cast<int>(x[i])));
  return static_cast<int16_t>(std::min(m, 32767));
}

}  // namespace

Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, int fs, size_t num_channels)
    : random_vector_(random_vector),
      sync_buffer_(sync_buffer),
      first_expand_(true),
      fs_hz_(fs),
      num_channels_(num_channels),
      consecutive_expands_(0),
      background_noise_(background_noise),
      overlap_length_(static_cast<size_t>(5 * fs / 8000)),
      max_lag_(0),
      expand_lags_{0, 0, 0},
      lag_index_direction_(0),
      current_lag_index_(0),
      stop_muting_(false),
      distance_to_next_packet_(0),
      channel_parameters_(new ChannelParameters[num_channels]) {
  assert(fs == 8000 || fs == 16000 || fs == 32000 || fs == 48000);
  assert(num_channels_ > 0);
  Reset();
}

Expand::~Expand() = default;

void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  max_lag_ = 0;
  distance_to_next_packet_ = 0;
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    channel_parameters_[ch].expand_vector0.Clear();
    channel_parameters_[ch].expand_vector1.Clear();
  }
}

void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
}

void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
}

int16_t Expand::MuteFactor(size_t channel) const {
  assert(channel < num_channels_);
  return channel_parameters_[channel].mute_factor;
}

void Expand::InitializeForAnExpandPeriod() {
  lag_index_direction_ = 1;
  current_lag_index_ = -1;
  stop_muting_ = false;
  random_vector_->set_seed_increment(1);
  consecutive_expands_ = 0;
  distance_to_next_packet_ = 0;
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    channel_parameters_[ch].current_voice_mix_factor = 16384;
    channel_parameters_[ch].mute_factor = 16384;
    background_noise_->SetMuteFactor(ch, 0);
  }
}

void Expand::UpdateLagIndex() {
  current_lag_index_ += lag_index_direction_;
  if (current_lag_index_ <= 0) {
    lag_index_direction_ = 1;
  } else if (current_lag_index_ != 1) {
    lag_index_direction_ = -1;
  }
}

void Expand::GenerateRandomVector(int seed_increment, size_t length, int16_t* random_vector) {
  size_t samples_generated = 0;
  while (samples_generated < length) {
    const size_t block = std::min<size_t>(256, length - samples_generated);
    random_vector_->IncreaseSeedIncrement(static_cast<uint32_t>(seed_increment));
    random_vector_->Generate(block, &random_vector[samples_generated]);
    samples_generated += block;
  }
}

void Expand::Correlation(const int16_t* input, size_t input_length, int16_t* output,
                         int* output_scale) const {
  int factor = 2, filter_length = 3;
  switch (fs_hz_) {
    case 16000:
      factor = 4, filter_length = 5;
      break;
    case 32000:
      factor = 8, filter_length = 7;
      break;
    case 48000:
      factor = 12, filter_length = 7;
      break;
    default:
      break;
  }
  // The filter's history comes from the samples just before the window.
  const size_t needed = kDecimatedLength * factor + filter_length - 1;
  const size_t start = input_length >= needed ? input_length - needed : 0;
  int16_t downsampled[kDecimatedLength] = {};
  DspHelper::DownsampleTo4kHz(&input[start], input_length - start, kDecimatedLength, fs_hz_, false,
                              downsampled);
  const int16_t max_value = MaxAbs(downsampled, kDecimatedLength);
  const int norm_shift = max_value == 0 ? 16 : 16 - NormW32(max_value);
  for (size_t i = 0; i < kDecimatedLength; ++i) {
    downsampled[i] = static_cast<int16_t>(Shift32(downsampled[i], norm_shift));
  }
  int32_t correlation[kNumCorrelationLags];
  for (size_t k = 0; k < kNumCorrelationLags; ++k) {
    correlation[k] = Dot(&downsampled[64], &downsampled[54 - k], kCorrelationLength, 6);
  }
  int32_t max_corr = 0;
  for (int32_t c : correlation) max_corr = std::max(max_corr, c == INT32_MIN ? INT32_MAX : std::abs(c));
  const int norm_shift2 = max_corr == 0 ? 18 : std::max(0, 18 - NormW32(max_corr));
  for (size_t k = 0; k < kNumCorrelationLags; ++k) output[k] = Sat16(correlation[k] >> norm_shift2);
  *output_scale = 2 * norm_shift + 6 + norm_shift2;
}

void Expand::AnalyzeSignal(int16_t* random_vector) {
  const int fs_mult = fs_hz_ / 8000;
  const size_t history_length = 256 * fs_mult;
  InitializeForAnExpandPeriod();

  // Every channel's own recent output (channel 0 decides the lags).
  std::vector<std::vector<int16_t>> histories(num_channels_,
                                              std::vector<int16_t>(history_length, 0));
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    const AudioVector& channel = (*sync_buffer_)[ch];
    const size_t size = channel.Size();
    const size_t take = std::min(size, history_length);
    for (size_t i = 0; i < take; ++i) {
      histories[ch][history_length - take + i] = channel[size - take + i];
    }
  }
  const int16_t* audio_history = histories[0].data();

  int16_t correlation_vector[kNumCorrelationLags + 1] = {};
  int correlation_scale_unused = 0;
  Correlation(audio_history, history_length, correlation_vector, &correlation_scale_unused);

  size_t best_correlation_index[kNumCorrelationCandidates] = {};
  int16_t best_correlation[kNumCorrelationCandidates] = {};
  DspHelper::PeakDetection(correlation_vector, 51, kNumCorrelationCandidates, fs_mult,
                           best_correlation_index, best_correlation);
  for (size_t& index : best_correlation_index) index += 20 * fs_mult;

  int best_distortion_index[kNumCorrelationCandidates];
  int32_t best_distortion_w32[kNumCorrelationCandidates];
  int distortion_scale = 0;
  const size_t distortion_length = kDistortionLength * fs_mult;
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    const int index = static_cast<int>(best_correlation_index[i]);
    const int min_index = std::max(20 * fs_mult, index - 4 * fs_mult);
    const int max_index = std::min(120 * fs_mult - 1, index + 4 * fs_mult);
    best_distortion_index[i] = DspHelper::MinDistortion(
        &audio_history[history_length - distortion_length], min_index, max_index,
        distortion_length, &best_distortion_w32[i]);
    distortion_scale = std::max(16 - NormW32(best_distortion_w32[i]), distortion_scale);
  }
  int16_t best_distortion[kNumCorrelationCandidates];
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    best_distortion[i] = Sat16(best_distortion_w32[i] >> distortion_scale);
  }

  int32_t best_ratio = std::numeric_limits<int32_t>::min();
  size_t best_index = 0;
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    int32_t ratio;
    if (best_distortion[i] > 0) {
      ratio = (static_cast<int32_t>(best_correlation[i]) * 65536) / best_distortion[i];
    } else if (best_correlation[i] == 0) {
      ratio = 0;
    } else {
      ratio = std::numeric_limits<int32_t>::max();
    }
    if (ratio > best_ratio) {
      best_index = i;
      best_ratio = ratio;
    }
  }

  const int distortion_lag = std::max(best_distortion_index[best_index], 20 * fs_mult);
  const int correlation_lag = static_cast<int>(best_correlation_index[best_index]);
  max_lag_ = static_cast<int16_t>(std::max(distortion_lag, correlation_lag));

  const int correlation_length =
      std::max(std::min(distortion_lag + 10, 120 * fs_mult), 60 * fs_mult);
  const int start_index = std::min(distortion_lag, correlation_lag);
  const int correlation_lags = std::abs(distortion_lag - correlation_lag) + 1;
  assert(correlation_lags <= 99 * fs_mult + 1);

  const int n = static_cast<int>(history_length);
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    ChannelParameters& parameters = channel_parameters_[ch];
    const int16_t* history = histories[ch].data();

    const int16_t signal_max =
        MaxAbs(&history[n - correlation_length - start_index - correlation_lags],
               correlation_length + start_index + correlation_lags - 1);
    const int correlation_scale =
        std::max(0, 31 - NormW32(signal_max * signal_max) - NormW32(correlation_length));

    const int16_t* target = &history[n - correlation_length];
    int32_t max_correlation = std::numeric_limits<int32_t>::min();
    int best_lag_offset = 0;
    for (int k = 0; k < correlation_lags; ++k) {
      const int32_t c = Dot(target, &history[n - correlation_length - start_index - k],
                            correlation_length, correlation_scale);
      if (c > max_correlation) {
        max_correlation = c;
        best_lag_offset = k;
      }
    }
    const int best_lag = best_lag_offset + start_index;

    const int32_t energy1 = Dot(target, target, correlation_length, correlation_scale);
    const int16_t* earlier = &history[n - correlation_length - best_lag];
    const int32_t energy2 = Dot(earlier, earlier, correlation_length, correlation_scale);
    int16_t corr_coefficient = 0;
    if (energy1 > 0 && energy2 > 0) {
      int e1 = std::max(0, 16 - NormW32(energy1));
      const int e2 = std::max(0, 16 - NormW32(energy2));
      if ((e1 + e2) & 1) e1 += 1;
      const int32_t product = static_cast<int32_t>(static_cast<int16_t>(energy1 >> e1)) *
                              static_cast<int16_t>(energy2 >> e2);
      const int16_t sqrt_product =
          static_cast<int16_t>(std::min(32767, TavroRtcSpl_IntegerSquareRoot(product)));
      const int32_t scaled = Shift32(max_correlation, (e1 + e2) / 2 - 14);
      if (sqrt_product > 0) {
        corr_coefficient = static_cast<int16_t>(std::max<int32_t>(
            std::min<int32_t>(16384, TavroRtcSpl_DivideW32ByW16(scaled, sqrt_product)),
            -32768));
      }
    }

    const size_t expansion_length = static_cast<size_t>(max_lag_) + overlap_length_;
    const int16_t* vector1 = &history[n - expansion_length];
    const int16_t* vector2 = vector1 - distortion_lag;
    const int32_t v_energy1 = Dot(vector1, vector1, expansion_length, correlation_scale);
    const int32_t v_energy2 = Dot(vector2, vector2, expansion_length, correlation_scale);
    parameters.expand_vector0.Clear();
    parameters.expand_vector0.PushBack(vector1, expansion_length);
    int16_t amplitude_ratio;
    if (v_energy1 / 4 < v_energy2 && v_energy2 / 4 < v_energy1) {
      const int s2 = std::max(0, 16 - NormW32(v_energy2));
      const int s1 = s2 - 13;
      const int16_t denominator = static_cast<int16_t>(v_energy2 >> s2);
      const int32_t energy_ratio =
          TavroRtcSpl_DivideW32ByW16(Shift32(v_energy1, s1), denominator);
      amplitude_ratio = static_cast<int16_t>(TavroRtcSpl_IntegerSquareRoot(energy_ratio << 13));
      std::vector<int16_t> scaled(expansion_length);
      for (size_t i = 0; i < expansion_length; ++i) {
        scaled[i] = static_cast<int16_t>((vector2[i] * amplitude_ratio + 4096) >> 13);
      }
      parameters.expand_vector1.Clear();
      parameters.expand_vector1.PushBack(scaled.data(), expansion_length);
    } else {
      parameters.expand_vector0.CopyFrom(&parameters.expand_vector1);
      amplitude_ratio = (v_energy1 / 4 < v_energy2 || v_energy2 == 0) ? 4096 : 16384;
    }

    expand_lags_[0] = static_cast<size_t>(distortion_lag);
    if (distortion_lag == correlation_lag) {
      expand_lags_[1] = expand_lags_[2] = static_cast<size_t>(distortion_lag);
    } else {
      expand_lags_[1] = static_cast<size_t>((distortion_lag + correlation_lag) / 2);
      expand_lags_[2] = static_cast<size_t>(distortion_lag > correlation_lag
                                                ? (distortion_lag + correlation_lag - 1) / 2
                                                : (distortion_lag + correlation_lag + 1) / 2);
    }

    // Unvoiced AR model of order 6.
    const size_t lpc_length = kLpcAnalysisLength * fs_mult;
    const int16_t* lpc_input = &history[n - lpc_length];
    const int16_t m = MaxAbs(lpc_input, lpc_length);
    int scale = m == 0 ? 7 : std::max(0, 2 * std::min(16 - NormW32(m), 0) + 7);
    int64_t auto_correlation64[kUnvoicedLpcOrder + 1] = {};
    for (size_t k = 0; k <= kUnvoicedLpcOrder; ++k) {
      for (size_t j = k; j < lpc_length; ++j) {
        auto_correlation64[k] += (lpc_input[j] * lpc_input[j - k]) >> scale;
      }
    }
    // A loud 48 kHz window would overflow 32 bits at that shift.
    int extra = 0;
    while ((auto_correlation64[0] >> extra) > INT32_MAX) ++extra;
    int32_t auto_correlation[kUnvoicedLpcOrder + 1];
    for (size_t k = 0; k <= kUnvoicedLpcOrder; ++k) {
      auto_correlation[k] = static_cast<int32_t>(auto_correlation64[k] >> extra);
    }
    if (auto_correlation[0] > 0) {
      int16_t reflection[kUnvoicedLpcOrder];
      const int16_t stable = TavroRtcSpl_LevinsonRecursion(
          auto_correlation, parameters.ar_filter, reflection, kUnvoicedLpcOrder);
      if (stable != 1) {
        parameters.ar_filter[0] = 4096;
        for (size_t i = 1; i <= kUnvoicedLpcOrder; ++i) parameters.ar_filter[i] = 0;
      }
    }

    if (ch == 0) {
      const size_t noise_length = distortion_lag < 40
                                      ? static_cast<size_t>(2 * distortion_lag + 30)
                                      : static_cast<size_t>(distortion_lag + 30);
      assert(noise_length <= kMaxRandSamples);
      if (noise_length <= 256) {
        memcpy(random_vector, RandomVector::kRandomTable, noise_length * sizeof(int16_t));
      } else {
        memcpy(random_vector, RandomVector::kRandomTable, 256 * sizeof(int16_t));
        random_vector_->IncreaseSeedIncrement(2);
        random_vector_->Generate(noise_length - 256, &random_vector[256]);
      }
    }

    memcpy(parameters.ar_filter_state, &history[n - kUnvoicedLpcOrder],
           kUnvoicedLpcOrder * sizeof(int16_t));
    int16_t unvoiced[128];
    TavroRtcSpl_FirFilterQ12(&history[n - 128], unvoiced, parameters.ar_filter,
                             kUnvoicedLpcOrder + 1, 128);
    const int prescale = MaxAbs(unvoiced, 128) > 4000 ? 4 : 0;
    int32_t unvoiced_energy = Dot(unvoiced, unvoiced, 128, prescale);
    int unvoiced_scale = NormW32(unvoiced_energy) - 3;
    if ((unvoiced_scale & 1) == 0) unvoiced_scale += 1;
    unvoiced_energy = Shift32(unvoiced_energy, -unvoiced_scale);
    parameters.ar_gain = static_cast<int16_t>(
        std::min(32767, TavroRtcSpl_IntegerSquareRoot(std::max(0, unvoiced_energy))));
    parameters.ar_gain_scale = static_cast<int16_t>(13 + (unvoiced_scale + 7 - prescale) / 2);

    if (corr_coefficient > 7875) {
      const int32_t x1 = corr_coefficient;
      const int32_t x2 = (x1 * x1) >> 14;
      const int32_t x3 = (x1 * x2) >> 14;
      const int32_t temp = (-5179 * 16384 + 19931 * x1 - 16422 * x2 + 5776 * x3) / 4096;
      parameters.voice_mix_factor =
          static_cast<int16_t>(std::min(16384, std::max(0, static_cast<int>(static_cast<int16_t>(temp)))));
    } else {
      parameters.voice_mix_factor = 0;
    }

    const int16_t slope = amplitude_ratio;
    if (slope > 12288) {
      const int32_t temp_ratio = TavroRtcSpl_DivideW32ByW16(
          (static_cast<int32_t>(slope) - 8192) * 4096,
          static_cast<int16_t>((distortion_lag * slope) >> 8));
      parameters.mute_slope = static_cast<int16_t>(slope > 14746 ? (temp_ratio + 1) / 2
                                                                 : (temp_ratio + 4) / 8);
      parameters.onset = true;
    } else {
      parameters.mute_slope = static_cast<int16_t>(TavroRtcSpl_DivideW32ByW16(
          (8192 - static_cast<int32_t>(slope)) * 128, static_cast<int16_t>(distortion_lag)));
      if (parameters.voice_mix_factor <= 13107) {
        parameters.mute_slope =
            std::max<int16_t>(parameters.mute_slope, static_cast<int16_t>(5243 / fs_mult));
      } else if (slope > 8028) {
        parameters.mute_slope = 0;
      }
      parameters.onset = false;
    }
  }
}

int Expand::Process(AudioMultiVector* output) {
  const int fs_mult = fs_hz_ / 8000;
  int16_t* random_vector = random_vector_buffer_;
  if (first_expand_) {
    AnalyzeSignal(random_vector);
    first_expand_ = false;
  } else {
    const size_t rand_length = static_cast<size_t>(max_lag_);
    assert(rand_length <= kMaxRandSamples);
    GenerateRandomVector(2, rand_length, random_vector);
  }

  UpdateLagIndex();
  const size_t current_lag = expand_lags_[current_lag_index_];
  const size_t expansion_vector_position = static_cast<size_t>(max_lag_) - current_lag;
  const size_t temp_length = current_lag + overlap_length_;

  int16_t muting_start = 27307, muting_step = -5461, unmuting_start = 5461, unmuting_step = 5461;
  switch (fs_hz_) {
    case 16000:
      muting_start = 29789, muting_step = -2979, unmuting_start = 2979, unmuting_step = 2979;
      break;
    case 32000:
      muting_start = 31208, muting_step = -1560, unmuting_start = 1560, unmuting_step = 1560;
      break;
    case 48000:
      muting_start = 31711, muting_step = -1057, unmuting_start = 1057, unmuting_step = 1057;
      break;
    default:
      break;
  }

  std::vector<int16_t> voiced_storage(temp_length);
  std::vector<int16_t> unvoiced_storage(kUnvoicedLpcOrder + current_lag);
  std::vector<int16_t> scaled_random(current_lag);
  std::vector<int16_t> temp(current_lag);
  std::vector<int16_t> noise(8 + kMaxNoiseSamples);
  std::vector<int16_t> seam(overlap_length_);

  for (size_t ch = 0; ch < num_channels_; ++ch) {
    ChannelParameters& parameters = channel_parameters_[ch];
    const AudioVector& v0 = parameters.expand_vector0;
    const AudioVector& v1 = parameters.expand_vector1;
    assert(expansion_vector_position + temp_length <= v0.Size());
    assert(expansion_vector_position + temp_length <= v1.Size());
    for (size_t i = 0; i < temp_length; ++i) {
      const int a = v0[expansion_vector_position + i];
      const int b = v1[expansion_vector_position + i];
      if (current_lag_index_ == 0) {
        voiced_storage[i] = static_cast<int16_t>(a);
      } else if (current_lag_index_ == 1) {
        voiced_storage[i] = static_cast<int16_t>((3 * a + b + 2) >> 2);
      } else {
        voiced_storage[i] = static_cast<int16_t>((a + b + 1) >> 1);
      }
    }
    const int16_t* overlap = voiced_storage.data();
    const int16_t* voiced = voiced_storage.data() + overlap_length_;

    const bool smooth_seam =
        parameters.mute_factor > 819 && parameters.current_voice_mix_factor > 4096;
    if (smooth_seam) {
      AudioVector& sync = (*sync_buffer_)[ch];
      const size_t start = sync.Size() - overlap_length_;
      int muting = muting_start;
      int unmuting = unmuting_start;
      for (size_t i = 0; i < overlap_length_; ++i) {
        const int s = sync[start + i];
        sync[start + i] = static_cast<int16_t>(
            (s * muting + ((parameters.mute_factor * overlap[i]) >> 14) * unmuting + 16384) >>
            15);
        muting += muting_step;
        unmuting += unmuting_step;
        seam[i] = static_cast<int16_t>((voiced[i] * parameters.mute_factor + 8192) >> 14);
      }
    }

    // Unvoiced part: AR-filtered random excitation.
    memcpy(unvoiced_storage.data(), parameters.ar_filter_state,
           kUnvoicedLpcOrder * sizeof(int16_t));
    const int add = parameters.ar_gain_scale > 0 ? 1 << (parameters.ar_gain_scale - 1) : 0;
    for (size_t i = 0; i < current_lag; ++i) {
      scaled_random[i] = static_cast<int16_t>(
          (random_vector[i] * parameters.ar_gain + add) >> parameters.ar_gain_scale);
    }
    int16_t* unvoiced = unvoiced_storage.data() + kUnvoicedLpcOrder;
    TavroRtcSpl_FilterARFastQ12(scaled_random.data(), unvoiced, parameters.ar_filter,
                                kUnvoicedLpcOrder + 1, static_cast<int>(current_lag));
    memcpy(parameters.ar_filter_state, &unvoiced_storage[current_lag],
           kUnvoicedLpcOrder * sizeof(int16_t));

    // Voiced/unvoiced mix.
    const int t = max_lag_ == 0 ? 0 : NormW32(max_lag_);
    const int16_t increment = stop_muting_ ? 0 : static_cast<int16_t>(256 >> (26 - t));
    const int diff = parameters.current_voice_mix_factor - parameters.voice_mix_factor;
    const size_t n = diff < 0 ? current_lag : static_cast<size_t>(diff >> (t - 18));
    const size_t m = std::min(n, current_lag);
    DspHelper::CrossFade(voiced, unvoiced, m, &parameters.current_voice_mix_factor, increment,
                         temp.data());
    if (m < current_lag) {
      if (increment != 0) parameters.current_voice_mix_factor = parameters.voice_mix_factor;
      const int c = parameters.current_voice_mix_factor;
      for (size_t i = m; i < current_lag; ++i) {
        temp[i] = static_cast<int16_t>((voiced[i] * c + unvoiced[i] * (16384 - c) + 8192) >> 14);
      }
    }

    // Faster muting the longer the concealment lasts.
    if (consecutive_expands_ == 3) {
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 1049 / fs_mult);
    }
    if (consecutive_expands_ == 7) {
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 2097 / fs_mult);
    }
    if (distance_to_next_packet_ > 800 * fs_mult || distance_to_next_packet_ == -1) {
      if (consecutive_expands_ == 4) {
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 2097 / fs_mult);
      } else if (consecutive_expands_ == 7) {
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 4195 / fs_mult);
      } else if (consecutive_expands_ == 10) {
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 8391 / fs_mult);
      }
    }

    if (consecutive_expands_ != 0 || !parameters.onset) {
      for (size_t i = 0; i < current_lag; ++i) {
        temp[i] = static_cast<int16_t>((temp[i] * parameters.mute_factor + 8192) >> 14);
      }
      if (!stop_muting_) {
        DspHelper::MuteSignal(temp.data(), parameters.mute_slope, current_lag);
        int16_t gain = static_cast<int16_t>(
            16384 - ((parameters.mute_slope * static_cast<int>(current_lag) + 8192) >> 6));
        gain = std::max<int16_t>(0, gain);
        gain = static_cast<int16_t>((gain * parameters.mute_factor + 8192) >> 14);
        if (consecutive_expands_ > 3 && gain >= parameters.mute_factor) {
          parameters.mute_factor = 0;
        } else {
          parameters.mute_factor = gain;
        }
      }
    }

    GenerateBackgroundNoise(random_vector, ch, parameters.mute_slope,
                            consecutive_expands_ >= kMaxConsecutiveExpands, current_lag,
                            noise.data());
    for (size_t i = 0; i < current_lag; ++i) {
      temp[i] = static_cast<int16_t>(temp[i] + noise[8 + i]);
    }

    if (ch == 0) {
      output->GrowToSize(current_lag);
    } else {
      assert(output->Size() == current_lag);
    }

    if (smooth_seam) {
      const int step = 16384 / static_cast<int>(overlap_length_);
      for (size_t i = 0; i < overlap_length_ && i < current_lag; ++i) {
        const int w = 16384 - static_cast<int>(i) * step;
        temp[i] = static_cast<int16_t>((seam[i] * w + temp[i] * (16384 - w) + 8192) >> 14);
      }
    }
    (*output)[ch].OverwriteAt(temp.data(), current_lag, 0);
  }

  consecutive_expands_ = std::min(consecutive_expands_ + 1, kMaxConsecutiveExpands);
  return 0;
}

void Expand::GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                                     int16_t mute_slope, bool too_many_expands,
                                     size_t num_noise_samples, int16_t* buffer) {
  assert(kMaxNoiseSamples >= num_noise_samples);
  int16_t* noise = buffer + 8;
  if (!background_noise_->initialized()) {
    memset(noise, 0, num_noise_samples * sizeof(int16_t));
    return;
  }
  memcpy(buffer, background_noise_->FilterState(channel), 8 * sizeof(int16_t));
  const int shift = background_noise_->ScaleShift(channel);
  const int dc_offset = shift > 1 ? 1 << (shift - 1) : 0;
  const int scale = background_noise_->Scale(channel);
  std::vector<int16_t> scaled(num_noise_samples);
  for (size_t i = 0; i < num_noise_samples; ++i) {
    scaled[i] = static_cast<int16_t>((random_vector[i] * scale + dc_offset) >> shift);
  }
  TavroRtcSpl_FilterARFastQ12(scaled.data(), noise, background_noise_->Filter(channel), 9,
                              static_cast<int>(num_noise_samples));
  background_noise_->SetFilterState(channel, &noise[num_noise_samples - 8], 8);

  int16_t f = background_noise_->MuteFactor(channel);
  const BackgroundNoise::BackgroundNoiseMode mode = background_noise_->mode();
  if (too_many_expands && mode == BackgroundNoise::kBgnFade && f > 0) {
    const int16_t fade = static_cast<int16_t>(fs_hz_ == 8000    ? -32
                                              : fs_hz_ == 16000 ? -16
                                              : fs_hz_ == 32000 ? -8
                                                                : -5);
    DspHelper::UnmuteSignal(noise, num_noise_samples, &f, fade, noise);
    background_noise_->SetMuteFactor(channel, f);
  } else if (f >= 16384) {
    // Full level.
  } else if (stop_muting_ || mode == BackgroundNoise::kBgnOff ||
             (too_many_expands && mode == BackgroundNoise::kBgnFade)) {
    for (size_t i = 0; i < num_noise_samples; ++i) {
      noise[i] = static_cast<int16_t>((noise[i] * f + 8192) >> 14);
    }
  } else {
    DspHelper::UnmuteSignal(noise, num_noise_samples, &f, mute_slope, noise);
    background_noise_->SetMuteFactor(channel, f);
  }
}

Expand* ExpandFactory::Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                              RandomVector* random_vector, int fs, size_t num_channels) const {
  return new Expand(background_noise, sync_buffer, random_vector, fs, num_channels);
}

}  // namespace TavroRTC
