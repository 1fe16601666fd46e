// Band splitting of the audio buffer: two bands at 32 kHz (fixed-point
// quadrature-mirror filters), three bands at 48 kHz (a float bank per channel).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "three_band_filter_bank.h"

namespace TavroRTC {

class AudioBuffer;

void SplitIntoTwoBands(const int16_t* in320, int16_t* low160, int16_t* high160, int32_t* state1,
                       int32_t* state2);
void MergeTwoBands(const int16_t* low160, const int16_t* high160, int16_t* out320, int32_t* state1,
                   int32_t* state2);

class SplittingFilter {
 public:
  explicit SplittingFilter(int channels);
  ~SplittingFilter();

  // 480-sample channels into low, high and extra bands of 160, and back.
  void Analysis(AudioBuffer* buffer);
  void Synthesis(AudioBuffer* buffer);

  size_t num_banks() const { return banks_.size(); }

 private:
  void GrowBanks(int channels);

  float frame_[480];
  float low_[160];
  float high_[160];
  float extra_[160];
  std::vector<std::unique_ptr<ThreeBandFilterBank>> banks_;
};

}  // namespace TavroRTC
