// Graphic equaliser: a cascade of complementary all-pass crossovers with
// one gain per band, tables chosen by the rate (8, 16, 32, 44.1, 48 kHz).
#pragma once

#include <memory>
#include <vector>

#include "modules/audio_processing/effect/audio_effect_component.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class GraphicEQ : public AudioEffectComponent {
 public:
  static constexpr int kMaxBands = 10;
  static constexpr int kMaxBlock = 480;

  static GraphicEQ* Create(int sample_rate, int band, int gain_db);
  GraphicEQ(int sample_rate, int band, int gain_db);
  ~GraphicEQ() override;

  int Process(int16_t* samples, int count) override;
  int SetSampleRate(int rate) override;
  void Reset() override;
  // Key = band, value = gain in dB (truncated, clamped to -15..15).
  void SetParameter(int key, float value) override;

  int bands() const { return bands_; }
  // Linear gain of a band.
  float gain(int band) const { return gains_[band]; }

 private:
  void SetBandGain(int band, int gain_db);
  void UpdateFactors();
  void ProcessBlock(float* x, int n);

  int bands_ = 0;
  const float* coefficients_ = nullptr;
  const float* normalisation_ = nullptr;
  float gains_[kMaxBands];
  float factors_[kMaxBands];
  static constexpr int kStateSize = 8;
  float state_[kMaxBands * kStateSize];
  float work_[kMaxBlock];
  float work2_[kMaxBlock];
  int sample_rate_ = 0;
  std::unique_ptr<CriticalSectionWrapper> lock_;
};

}  // namespace TavroRTC
