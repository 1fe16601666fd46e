// Modulated sparse-FIR bank splitting a 48 kHz frame into three 16 kHz bands
// (0-8, 8-16, 16-24 kHz) and merging them back.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common_audio/signal_processing/include/sparse_tap_filter.h"

namespace TavroRTC {

class ThreeBandFilterBank {
 public:
  static constexpr size_t kNumBands = 3;

  // length: the full-band frame length, a multiple of 3.
  explicit ThreeBandFilterBank(size_t length);
  ~ThreeBandFilterBank();

  // out[0..2] each receive length / 3 values.
  void Analysis(const float* in, size_t length, float* const* out);
  // out receives 3 x split_length values.
  void Synthesis(const float* const* in, size_t split_length, float* out);

 private:
  void DownModulate(const float* in, size_t split_length, size_t offset, float* const* out);
  void UpModulate(const float* const* in, size_t split_length, size_t offset, float* out);

  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<std::unique_ptr<SparseTapFilter>> analysis_filters_;
  std::vector<std::unique_ptr<SparseTapFilter>> synthesis_filters_;
  float dct_modulation_[12][kNumBands];
};

}  // namespace TavroRTC
