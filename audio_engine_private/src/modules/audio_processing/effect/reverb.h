// Reverb of eight damped combs and four all-passes per set, tuned at
// 44.1 kHz and scaled to the rate, behind a pre-delay, a low cut and a high
// cut. Process and the setters share one lock.
#pragma once

#include <memory>
#include <vector>

#include "modules/audio_processing/effect/audio_effect_component.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class Reverb : public AudioEffectComponent {
 public:
  // Parameter indices.
  enum Param {
    kRoomSize = 0,
    kPreDelay,
    kReverberance,
    kDamping,
    kLowCut,
    kHighCut,
    kWetGain,
    kDryGain,
    kStereoWidth,
    kNumParams
  };

  // One channel, built by the keyed constructor.
  static Reverb* Create(int sample_rate, int key, int value);
  Reverb(int sample_rate, int key, int value);
  ~Reverb() override;

  int Process(int16_t* samples, int count) override;
  int SetSampleRate(int rate) override;
  void Reset() override;
  // Keys 0 dry gain, 1 wet gain, 2 room size, 3 pre-delay, 4 reverberance.
  void SetParameter(int key, float value) override;

  int parameter(int index) const { return params_[index]; }

 private:
  struct Comb {
    std::vector<float> buffer;
    size_t pos = 0;
    float memory = 0;
  };
  struct AllPass {
    std::vector<float> buffer;
    size_t pos = 0;
  };
  struct Set {
    Comb combs[8];
    AllPass allpasses[4];
    float hp_x = 0, hp_y = 0, lp_x = 0, lp_y = 0;
  };

  void ApplyKey(int key, int value);
  void Configure();

  bool enabled_ = true;
  int sample_rate_;
  int channels_ = 1;
  std::vector<int> params_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::vector<float> predelay_;
  size_t predelay_read_ = 0;
  float feedback_ = 0, damping_ = 0, wet_ = 0, dry_ = 1;
  float hp_a0_ = 0, hp_a1_ = 0, hp_b1_ = 0, lp_a0_ = 0, lp_a1_ = 0, lp_b1_ = 0;
  std::vector<Set> sets_;
  std::vector<float> work_;
};

}  // namespace TavroRTC
