// The dual tone of one telephone event from two second-order resonators.
#pragma once

#include <cstdint>

#include "audio_multi_vector.h"

namespace TavroRTC {

class DtmfToneGenerator {
 public:
  enum ReturnCodes {
    kNotInitialized = -1,
    kParameterError = -2,
    kStereoNotSupported = -3,
  };

  DtmfToneGenerator() = default;
  virtual ~DtmfToneGenerator() = default;
  DtmfToneGenerator(const DtmfToneGenerator&) = delete;
  DtmfToneGenerator& operator=(const DtmfToneGenerator&) = delete;

  virtual int Init(int fs, int event, int attenuation);
  virtual void Reset();
  // Grows output to num_samples and overwrites every channel with the tone;
  // returns num_samples.
  virtual int Generate(int num_samples, AudioMultiVector* output);
  virtual bool initialized() const { return initialized_; }

  // Q14 resonator coefficient (2 cos) and start value (sin) of a tone;
  // rate index 0..3 for 8, 16, 32, 48 kHz.
  static int16_t Coefficient(int rate_index, double frequency_hz);
  static int16_t InitialValue(int rate_index, double frequency_hz);
  // Q14 amplitude for an attenuation of 0..36 dB.
  static int16_t Amplitude(int attenuation);
  static double LowToneHz(int event);
  static double HighToneHz(int event);

 private:
  bool initialized_ = false;
  int32_t coeff1_ = 0;  // low tone
  int32_t coeff2_ = 0;  // high tone
  int32_t amplitude_ = 0;
  int16_t sample_history1_[2] = {0, 0};
  int16_t sample_history2_[2] = {0, 0};
};

}  // namespace TavroRTC
