#include "common_audio/resampler/include/push_sinc_resampler.h"

#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

PushSincResampler::PushSincResampler(int source_frames, int destination_frames)
    : resampler_(new SincResampler(static_cast<double>(source_frames) / destination_frames,
                                   source_frames, this)),
      float_buffer_(new float[static_cast<size_t>(destination_frames)]),
      destination_frames_(destination_frames) {}

PushSincResampler::~PushSincResampler() = default;

int PushSincResampler::Resample(const int16_t* source, int source_length, int16_t* destination,
                                int destination_capacity) {
  TAVRO_CHECK_EQ(source_length, resampler_->request_frames());
  TAVRO_CHECK_GE(destination_capacity, destination_frames_);
  source_ptr_ = source;
  source_available_ = source_length;
  // The first pass primes the buffer with zeros and throws that output away,
  // so each later call consumes exactly its own block.
  if (first_pass_) resampler_->Resample(resampler_->OutputPerCallback(), float_buffer_.get());
  resampler_->Resample(destination_frames_, float_buffer_.get());
  for (int i = 0; i < destination_frames_; ++i) {
    const float v = float_buffer_[i];
    if (v < -32768.f) {
      destination[i] = -32768;
    } else if (v > 32767.f) {
      destination[i] = 32767;
    } else {
      destination[i] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
    }
  }
  source_ptr_ = nullptr;
  return destination_frames_;
}

void PushSincResampler::Run(int frames, float* destination) {
  TAVRO_CHECK(source_ptr_ != nullptr);
  TAVRO_CHECK_EQ(source_available_, frames);
  if (first_pass_) {
    std::memset(destination, 0, sizeof(float) * static_cast<size_t>(frames));
    first_pass_ = false;
    return;
  }
  for (int i = 0; i < frames; ++i) destination[i] = static_cast<float>(source_ptr_[i]);
  source_available_ = 0;
}

}  // namespace TavroRTC
