// Narrowband to wideband extension of decoded audio: a fixed upsampler,
// then an estimated 4-8 kHz band from the folded low-band residual shaped
// by an envelope predicted from the low band's cepstrum. Output lags the
// input by one 10 ms block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {
namespace acm2 {

class AcmBwe {
 public:
  static constexpr int kBweNumSamples = 320;
  static constexpr int kBlock = kBweNumSamples / 2;

  AcmBwe();

  // Doubles the rate of `count` samples; returns 2 x count.
  int Upsample8kTo16k(const int16_t* input, int count, int16_t* output);
  // One 160-sample 16 kHz block; writes 160 samples; 0, or -1 for another length.
  int BWE_Extention8k_16k(const int16_t* input, int16_t in_len, int16_t* output);

  const int16_t* delayed_lowband() const { return delayed_lowband_; }
  float prev_gain() const { return prev_gain_; }
  bool first_frame() const { return first_frame_; }

 private:
  static int16_t ToInt16(float y);
  static float FromInt16(int16_t s) { return s > 0 ? s / 32767.0f : s / 32768.0f; }
  static bool Levinson(const float* r, int order, float* a);

  float up_y_[8] = {};
  float up_x_[8] = {};
  int16_t prev_block_[kBlock] = {};
  int16_t delayed_lowband_[kBlock] = {};
  float hb_tail_[kBlock] = {};
  float prev_lpc_[13] = {1.0f};
  float hb_lpc_hist_[21] = {};
  bool first_frame_ = true;
  float hb_lpc_smoothing_ = 1.0f;
  float gain_smoothing_ = 0.5f;
  float prev_gain_ = 0.0f;
  float hp_x_[6] = {};
  float hp_y_[6] = {};
  float syn_mem_[20] = {};
  float last_output_ = 0.0f;
  int gain_bin_first_ = 4;
  int gain_bin_last_ = 25;
  float frame_[kBweNumSamples] = {};
  float spectrum64_[64] = {};
  float spectrum128a_[128] = {};
  float spectrum128b_[128] = {};
  size_t ip64_[16] = {};
  float w64_[32] = {};
  size_t ip128_[16] = {};
  float w128_[64] = {};
};

}  // namespace acm2
}  // namespace TavroRTC
