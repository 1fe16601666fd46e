// Frames and a module for the tests that run signals through the audio
// processing module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "audio_processing_impl.h"

namespace TavroRTC {
namespace apm_test {

// One 10 ms block of mono samples, copied into every channel.
inline void LoadFrame(AudioFrame* frame, int rate, const int16_t* samples, int channels = 1) {
  frame->sample_rate_hz_ = rate;
  frame->samples_per_channel_ = rate / 100;
  frame->num_channels_ = channels;
  frame->energy_ = 0xffffffff;
  for (int i = 0; i < rate / 100; ++i) {
    for (int c = 0; c < channels; ++c) frame->data_[i * channels + c] = samples[i];
  }
}

// A module at `rate` with the gain-control manager off.
inline std::unique_ptr<AudioProcessingImpl> MakeModule(int rate) {
  std::unique_ptr<AudioProcessingImpl> apm(AudioProcessingImpl::Create(nullptr, 0));
  EXPECT_NE(apm, nullptr);
  apm->set_agc_manager_enabled(false);
  EXPECT_EQ(apm->set_sample_rate_hz(rate), 0);
  return apm;
}

}  // namespace apm_test
}  // namespace TavroRTC
