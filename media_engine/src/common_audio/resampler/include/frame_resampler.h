// Conversion of 10 ms frames of interleaved 16-bit PCM between sample rates
// and between one and two channels.
#pragma once

#include <cstdint>
#include <memory>

#include "common_audio/resampler/include/push_sinc_resampler.h"

namespace TavroRTC {

class IFrameResampler {
 public:
  virtual ~IFrameResampler() = default;
  virtual int SetupIfChanged(int src_rate, int dst_rate, int channels) = 0;
  virtual int Resample(const int16_t* src, int src_length, int16_t* dst) = 0;
};

// One per stream; rebuilt only when rates or channels change.
class FrameResampler : public IFrameResampler {
 public:
  static constexpr int kMaxSamples = 3840;

  FrameResampler();
  ~FrameResampler() override;

  // 0 (rebuilt or unchanged); -1 for a source rate of 4800 Hz or less or
  // above 384 kHz, a destination rate below 100 Hz, or channels not 1 or 2.
  int SetupIfChanged(int src_rate, int dst_rate, int channels) override;
  // One 10 ms block (src_length = src_rate * channels / 100) to dst;
  // returns the samples written, or -1.
  int Resample(const int16_t* src, int src_length, int16_t* dst) override;

 private:
  std::unique_ptr<PushSincResampler> left_;
  std::unique_ptr<PushSincResampler> right_;
  int src_rate_ = 0;
  int dst_rate_ = 0;
  int channels_ = 0;
  std::unique_ptr<int16_t[]> src_left_;
  std::unique_ptr<int16_t[]> src_right_;
  std::unique_ptr<int16_t[]> dst_left_;
  std::unique_ptr<int16_t[]> dst_right_;
};

// Resamples one 10 ms block through `resampler`, mixing 2 -> 1 channels
// before and duplicating 1 -> 2 after. Returns samples per channel written
// (for 1 -> 2: the total, 2n), or -2 bad source rate, -3 bad destination
// rate, -4 channels not supported, -5 resampling failed (a destination of
// fewer than 10 ms per channel included).
int Resample(const int16_t* src, int samples_per_channel, int src_channels, int src_rate,
             int16_t* dst, int dst_capacity_per_channel, int dst_channels, int dst_rate,
             FrameResampler* resampler);

}  // namespace TavroRTC
