// The module's noise suppression as its owner sees it.
#pragma once

#include <vector>

namespace TavroRTC {

class NoiseSuppression {
 public:
  // Increasing aggressiveness; -1 lets the music level choose per frame.
  enum Level { kAuto = -1, kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // -1..3, else -6.
  virtual int set_level(int level) = 0;
  virtual int level() const = 0;
  // Not estimated here: always -4.
  virtual float speech_probability() const = 0;
  // Mean over channels of the suppressors' noise spectra, linear units.
  virtual std::vector<float> NoiseEstimate() = 0;
  virtual int num_noise_bins() const = 0;
  // Speech-to-noise figure, 0..255.
  virtual int speech_to_noise_level() const = 0;
  // Residual-noise figure, 0..255.
  virtual int residual_noise_level() const = 0;

 protected:
  virtual ~NoiseSuppression() = default;
};

}  // namespace TavroRTC
