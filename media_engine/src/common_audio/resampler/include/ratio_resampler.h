// Integer-exact conversion between rates whose reduced ratio is one of a
// fixed set (1:1, 1:2, 1:3, 1:4, 1:6, 1:12, 2:3, 2:11, 4:11, 8:11, 11:16,
// 11:32 and their inverses 2:1 ... 11:8), one block in and one block out,
// for one or two interleaved channels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace TavroRTC {

// High nibble: channels; low nibble: 0 synchronous, 1 queued.
enum ResamplingType {
  kResamplerSynchronous = 0x10,
  kResamplerQueued = 0x11,
  kResamplerSynchronousTwoChannel = 0x20,
  kResamplerQueuedTwoChannel = 0x21,
  kResamplerUnset = 0xff,
};

class RatioResampler {
 public:
  RatioResampler();
  RatioResampler(int in_rate, int out_rate, ResamplingType type);
  ~RatioResampler();
  RatioResampler(const RatioResampler&) = delete;
  RatioResampler& operator=(const RatioResampler&) = delete;

  // Discards all filter memory; -1 (type unset) for an unsupported ratio.
  int Configure(int in_rate, int out_rate, ResamplingType type);
  // Configures only when the rates (in whole kHz) or the type changed.
  int ResetIfNeeded(int in_rate, int out_rate, ResamplingType type);
  // Synchronous types only; n must be a multiple of the mode's block and the
  // output must fit max_out. -1 on any refusal.
  int Process(const int16_t* in, int n, int16_t* out, int max_out, int* out_len);

  int mode() const { return mode_; }
  ResamplingType type() const { return static_cast<ResamplingType>(type_); }

 private:
  int ProcessMono(const int16_t* in, int n, int16_t* out, int max_out, int* out_len);
  void Free();

  std::vector<int32_t> state1_, state2_, state3_;
  int in_khz_ = 0;
  int out_khz_ = 0;
  int mode_ = 0;
  int type_ = kResamplerUnset;
  std::unique_ptr<RatioResampler> left_;
  std::unique_ptr<RatioResampler> right_;
};

}  // namespace TavroRTC
