// Output of decoded audio that continues what was played; after a
// concealment or comfort-noise period the gain is ramped back up and the
// seam cross-faded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_multi_vector.h"
#include "defines.h"

namespace TavroRTC {

class BackgroundNoise;
class DecoderDatabase;
class Expand;

// Sum of x[i]^2 >> shift; the shift is raised when the sum would not fit 32 bits.
int32_t ScaledEnergy(const int16_t* x, size_t length, int* shift);

class Normal {
 public:
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand)
      : fs_hz_(fs_hz),
        decoder_database_(decoder_database),
        background_noise_(background_noise),
        expand_(expand) {}
  virtual ~Normal() = default;
  Normal(const Normal&) = delete;
  Normal& operator=(const Normal&) = delete;

  // input: `length` interleaved samples; output must be empty. Returns length.
  int Process(const int16_t* input, size_t length, Modes last_mode,
              int16_t* external_mute_factor_array, AudioMultiVector* output);

 private:
  int fs_hz_;
  DecoderDatabase* decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* expand_;
};

}  // namespace TavroRTC
