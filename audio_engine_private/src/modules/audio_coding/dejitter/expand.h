// Loss concealment: from the recent output, a pitch period, two voiced
// pitch-cycle vectors, an unvoiced AR model, a voiced/unvoiced mix and a
// muting slope are estimated once per concealment run; every call then
// synthesises one period per channel, mutes it progressively and adds
// background noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_multi_vector.h"
#include "audio_vector.h"

namespace TavroRTC {

class BackgroundNoise;
class RandomVector;
class SyncBuffer;

class Expand {
 public:
  static constexpr int kMaxSampleRate = 48000;
  static constexpr int kMaxConsecutiveExpands = 200;
  static constexpr size_t kMaxRandSamples = kMaxSampleRate / 8000 * 120 + 30;  // 750
  static constexpr size_t kMaxNoiseSamples = kMaxSampleRate / 8000 * 125;      // 750

  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer, RandomVector* random_vector,
         int fs, size_t num_channels);
  virtual ~Expand();
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;

  virtual void Reset();
  // output: empty, num_channels channels; one concealment period is appended.
  virtual int Process(AudioMultiVector* output);
  virtual void SetParametersForNormalAfterExpand();
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t overlap_length() const { return overlap_length_; }

  int16_t MuteFactor(size_t channel) const;
  int16_t max_lag() const { return max_lag_; }
  size_t expand_lag(int index) const { return expand_lags_[index]; }
  int current_lag_index() const { return current_lag_index_; }
  int consecutive_expands() const { return consecutive_expands_; }
  size_t num_channels() const { return num_channels_; }
  void set_distance_to_next_packet(int32_t distance) { distance_to_next_packet_ = distance; }
  int32_t distance_to_next_packet() const { return distance_to_next_packet_; }

 private:
  struct ChannelParameters {
    int16_t mute_factor = 16384;
    int16_t ar_filter[7] = {};
    int16_t ar_filter_state[6] = {};
    int16_t ar_gain = 0;
    int16_t ar_gain_scale = 0;
    int16_t voice_mix_factor = 0;
    int16_t current_voice_mix_factor = 0;
    AudioVector expand_vector0;
    AudioVector expand_vector1;
    bool onset = false;
    int16_t mute_slope = 0;
  };

  void InitializeForAnExpandPeriod();
  void AnalyzeSignal(int16_t* random_vector);
  void Correlation(const int16_t* input, size_t input_length, int16_t* output,
                   int* output_scale) const;
  void UpdateLagIndex();
  void GenerateRandomVector(int seed_increment, size_t length, int16_t* random_vector);
  void GenerateBackgroundNoise(const int16_t* random_vector, size_t channel, int16_t mute_slope,
                               bool too_many_expands, size_t num_noise_samples,
                               int16_t* buffer);

  RandomVector* random_vector_;
  SyncBuffer* sync_buffer_;
  bool first_expand_;
  const int fs_hz_;
  const size_t num_channels_;
  int consecutive_expands_;
  BackgroundNoise* background_noise_;
  const size_t overlap_length_;
  int16_t max_lag_;
  size_t expand_lags_[3];
  int lag_index_direction_;
  int current_lag_index_;
  bool stop_muting_;
  int32_t distance_to_next_packet_;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
  int16_t random_vector_buffer_[kMaxRandSamples] = {};
};

class ExpandFactory {
 public:
  ExpandFactory() = default;
  virtual ~ExpandFactory() = default;
  virtual Expand* Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                         RandomVector* random_vector, int fs, size_t num_channels) const;
};

}  // namespace TavroRTC
