// Per-channel estimate of the stationary background noise of the decoded
// signal (energy, order-8 LPC model and gain), learned from the sync
// buffer's history while there is no speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_multi_vector.h"
#include "post_decode_vad.h"

namespace TavroRTC {

class BackgroundNoise {
 public:
  static constexpr size_t kMaxLpcOrder = 8;
  // 0 on, 1 fade, 2 off (set from the jitter buffer's configuration).
  enum BackgroundNoiseMode { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };

  explicit BackgroundNoise(size_t num_channels);
  virtual ~BackgroundNoise();
  BackgroundNoise(const BackgroundNoise&) = delete;
  BackgroundNoise& operator=(const BackgroundNoise&) = delete;

  void Reset();
  // Learns from the last 256 samples of every channel.
  void Update(const AudioMultiVector& sync_buffer, const PostDecodeVad& vad);

  int32_t Energy(size_t channel) const;
  void SetMuteFactor(size_t channel, int16_t value);
  int16_t MuteFactor(size_t channel) const;
  const int16_t* Filter(size_t channel) const;
  const int16_t* FilterState(size_t channel) const;
  // Copies at most kMaxLpcOrder samples.
  void SetFilterState(size_t channel, const int16_t* input, size_t length);
  int16_t Scale(size_t channel) const;
  int16_t ScaleShift(size_t channel) const;
  int32_t EnergyUpdateThreshold(size_t channel) const;

  bool initialized() const { return initialized_; }
  BackgroundNoiseMode mode() const { return mode_; }
  void set_mode(BackgroundNoiseMode mode) { mode_ = mode; }

 private:
  static constexpr int32_t kThresholdIncrement = 229;  // 0.0035 in Q16
  static constexpr size_t kVecLen = 256;
  static constexpr int kLogVecLen = 8;
  static constexpr size_t kResidualLength = 64;
  static constexpr int kLogResidualLength = 6;

  struct ChannelParameters {
    ChannelParameters() { Reset(); }
    void Reset();
    int32_t energy;
    int32_t max_energy;
    int32_t energy_update_threshold;
    int32_t low_energy_update_threshold;
    int16_t filter_state[kMaxLpcOrder];
    int16_t filter[kMaxLpcOrder + 1];
    int16_t mute_factor;
    int16_t scale;
    int16_t scale_shift;
  };

  const ChannelParameters& Channel(size_t channel) const;
  ChannelParameters& Channel(size_t channel);
  int32_t CalculateAutoCorrelation(const int16_t* signal, size_t length,
                                   int32_t* auto_correlation) const;
  void IncrementEnergyThreshold(size_t channel, int32_t sample_energy);
  void SaveParameters(size_t channel, const int16_t* lpc_coefficients, const int16_t* filter_state,
                      int32_t sample_energy, int32_t residual_energy);

  size_t num_channels_;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
  bool initialized_;
  BackgroundNoiseMode mode_;
};

}  // namespace TavroRTC
