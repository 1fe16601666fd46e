// Fixed-size blocks in and out around the sinc resampler: every call
// consumes one source block. The output lags by half a kernel (16 input
// samples).
#pragma once

#include <cstdint>
#include <memory>

#include "common_audio/resampler/include/sinc_resampler.h"

namespace TavroRTC {

class PushSincResampler : public SincResamplerCallback {
 public:
  PushSincResampler(int source_frames, int destination_frames);
  ~PushSincResampler() override;

  // source_length must be source_frames and destination_capacity at least
  // destination_frames (checked); returns destination_frames.
  int Resample(const int16_t* source, int source_length, int16_t* destination,
               int destination_capacity);
  void Run(int frames, float* destination) override;

 private:
  std::unique_ptr<SincResampler> resampler_;
  std::unique_ptr<float[]> float_buffer_;
  const int16_t* source_ptr_ = nullptr;
  const int destination_frames_;
  bool first_pass_ = true;
  int source_available_ = 0;
};

}  // namespace TavroRTC
