#include "common_audio/signal_processing/include/audio_util.h"

namespace TavroRTC {

void S16ToUnitFloat(const int16_t* src, size_t n, float* dst) {
  constexpr float kPositive = 1.f / 32767.f;
  constexpr float kNegative = 1.f / 32768.f;
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] * (src[i] > 0 ? kPositive : kNegative);
}

void UnitFloatToS16(const float* src, size_t n, int16_t* dst) {
  for (size_t i = 0; i < n; ++i) {
    const float v = src[i];
    if (v > 0) {
      dst[i] = v >= 1.f ? 32767 : static_cast<int16_t>(v * 32767.f + 0.5f);
    } else {
      dst[i] = v <= -1.f ? -32768 : static_cast<int16_t>(v * 32768.f - 0.5f);
    }
  }
}

void RoundFloatS16(const float* src, size_t n, int16_t* dst) {
  for (size_t i = 0; i < n; ++i) {
    const float v = src[i];
    if (v > 0) {
      dst[i] = v >= 32766.5f ? 32767 : static_cast<int16_t>(v + 0.5f);
    } else {
      dst[i] = v <= -32767.5f ? -32768 : static_cast<int16_t>(v - 0.5f);
    }
  }
}

void SplitChannels(const int16_t* interleaved, int samples_per_channel, int channels,
                   int16_t** per_channel) {
  for (int i = 0; i < samples_per_channel; ++i) {
    for (int c = 0; c < channels; ++c) per_channel[c][i] = interleaved[i * channels + c];
  }
}

void MergeChannels(int16_t* const* per_channel, int samples_per_channel, int channels,
                   int16_t* interleaved) {
  for (int i = 0; i < samples_per_channel; ++i) {
    for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = per_channel[c][i];
  }
}

}  // namespace TavroRTC
