#include "modules/utility/interface/audio_frame_operations.h"

#include <cstdlib>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {
namespace {

constexpr int kMax = AudioFrame::kMaxDataSizeSamples;
constexpr const char* kOpsSource = "media_engine/src/modules/utility/source/audio_frame_operations";

int BoundedSamples(const AudioFrame& f) {
  const int64_t n = static_cast<int64_t>(f.samples_per_channel_) * f.num_channels_;
  if (n < 0) return 0;
  return n > kMax ? kMax : static_cast<int>(n);
}

int16_t Saturate(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void AudioFrameOperations::MonoToStereo(const int16_t* src, int n, int16_t* dst) {
  for (int i = n - 1; i >= 0; --i) {
    const int16_t s = src[i];
    dst[2 * i] = s;
    dst[2 * i + 1] = s;
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 1) return -1;
  if (frame->samples_per_channel_ < 0 || 2 * frame->samples_per_channel_ > kMax) return -1;
  MonoToStereo(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::StereoToMono(const int16_t* src, int n, int16_t* dst) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>((src[2 * i] + src[2 * i + 1]) >> 1);
}

int AudioFrameOperations::StereoToMono(AudioFrame* frame) {
  if (frame->num_channels_ != 2 || frame->samples_per_channel_ < 0 ||
      2 * frame->samples_per_channel_ > kMax) {
    return -1;
  }
  StereoToMono(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 1;
  return 0;
}

void AudioFrameOperations::StereoToLeft(const int16_t* src, int n, int16_t* dst) {
  for (int i = 0; i < n; ++i) dst[i] = src[2 * i];
}

int AudioFrameOperations::StereoToMonoDetectOppositePhase(const int16_t* src, int n,
                                                          int16_t* dst) {
  if (n <= 0) return 1;
  int cancelled = 0;
  for (int i = 0; i < n; ++i) {
    const int left = src[2 * i];
    const int right = src[2 * i + 1];
    const int mix = (left + right) >> 1;
    if (std::abs(mix) < std::abs(left) / 4 && std::abs(mix) < std::abs(right) / 4) ++cancelled;
  }
  if (cancelled >= n / 2) {
    StereoToLeft(src, n, dst);
    return 1;
  }
  StereoToMono(src, n, dst);
  return 0;
}

void AudioFrameOperations::StereoToQuad(const int16_t* src, int n, int16_t* dst) {
  for (int i = n - 1; i >= 0; --i) {
    const int16_t l = src[2 * i];
    const int16_t r = src[2 * i + 1];
    dst[4 * i] = l;
    dst[4 * i + 1] = l;
    dst[4 * i + 2] = r;
    dst[4 * i + 3] = r;
  }
}

int AudioFrameOperations::StereoToQuad(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  if (frame->samples_per_channel_ < 0 || 4 * frame->samples_per_channel_ > kMax) return -1;
  StereoToQuad(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 4;
  return 0;
}

void AudioFrameOperations::MonoToQuad(const int16_t* src, int n, int16_t* dst) {
  MonoToMulti(src, n, 4, dst);
}

int AudioFrameOperations::MonoToQuad(AudioFrame* frame) {
  if (frame->num_channels_ != 1) return -1;
  if (frame->samples_per_channel_ < 0 || 4 * frame->samples_per_channel_ > kMax) return -1;
  MonoToQuad(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 4;
  return 0;
}

void AudioFrameOperations::QuadToStereo(const int16_t* src, int n, int16_t* dst) {
  for (int i = 0; i < n; ++i) {
    dst[2 * i] = static_cast<int16_t>((src[4 * i] + src[4 * i + 1]) >> 1);
    dst[2 * i + 1] = static_cast<int16_t>((src[4 * i + 2] + src[4 * i + 3]) >> 1);
  }
}

int AudioFrameOperations::QuadToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 4) return -1;
  TAVRO_ASSERT_AT(frame->samples_per_channel_ * 4 < AudioFrame::kMaxDataSizeSamples,
                  "frame->samples_per_channel_ * 4 < AudioFrame::kMaxDataSizeSamples", kOpsSource,
                  187);
  QuadToStereo(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::QuadToMono(const int16_t* src, int n, int16_t* dst) {
  for (int i = 0; i < n; ++i) {
    dst[i] = static_cast<int16_t>(
        (src[4 * i] + src[4 * i + 1] + src[4 * i + 2] + src[4 * i + 3]) >> 2);
  }
}

int AudioFrameOperations::QuadToMono(AudioFrame* frame) {
  if (frame->num_channels_ != 4) return -1;
  TAVRO_ASSERT_AT(frame->samples_per_channel_ * 4 < AudioFrame::kMaxDataSizeSamples,
                  "frame->samples_per_channel_ * 4 < AudioFrame::kMaxDataSizeSamples", kOpsSource,
                  207);
  QuadToMono(frame->data_, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 1;
  return 0;
}

void AudioFrameOperations::MonoToMulti(const int16_t* src, int n, int channels, int16_t* dst) {
  for (int i = n - 1; i >= 0; --i) {
    const int16_t s = src[i];
    for (int c = channels - 1; c >= 0; --c) dst[i * channels + c] = s;
  }
}

void AudioFrameOperations::MultiToMono(const int16_t* src, int n, int channels, int16_t* dst) {
  for (int i = 0; i < n; ++i) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += src[i * channels + c];
    dst[i] = static_cast<int16_t>(static_cast<float>(sum) / static_cast<float>(channels));
  }
}

void AudioFrameOperations::UpmixChannels(const int16_t* src, int src_channels, int n,
                                         int dst_channels, int16_t* dst) {
  if (src_channels == 1 && dst_channels == 2) {
    MonoToStereo(src, n, dst);
  } else if (src_channels == 2 && dst_channels == 4) {
    StereoToQuad(src, n, dst);
  } else if (src_channels == 1 && dst_channels == 4) {
    MonoToQuad(src, n, dst);
  } else if (src_channels == 1 && dst_channels >= 3) {
    MonoToMulti(src, n, dst_channels, dst);
  }
}

void AudioFrameOperations::DownmixChannels(const int16_t* src, int src_channels, int n,
                                           int dst_channels, int16_t* dst) {
  if (src_channels == 2 && dst_channels == 1) {
    StereoToMono(src, n, dst);
  } else if (src_channels == 4 && dst_channels == 2) {
    QuadToStereo(src, n, dst);
  } else if (src_channels == 4 && dst_channels == 1) {
    QuadToMono(src, n, dst);
  } else if (src_channels > 2 && dst_channels == 1) {
    MultiToMono(src, n, src_channels, dst);
  }
}

int AudioFrameOperations::DownmixChannels(int dst_channels, AudioFrame* frame) {
  if (frame->num_channels_ == 2 && dst_channels == 1) return StereoToMono(frame);
  if (frame->num_channels_ == 4 && dst_channels == 2) return QuadToStereo(frame);
  if (frame->num_channels_ == 4 && dst_channels == 1) return QuadToMono(frame);
  return -1;
}

void AudioFrameOperations::SwapStereoChannels(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return;
  const int n = BoundedSamples(*frame);
  for (int i = 0; i + 1 < n; i += 2) {
    const int16_t tmp = frame->data_[i];
    frame->data_[i] = frame->data_[i + 1];
    frame->data_[i + 1] = tmp;
  }
}

void AudioFrameOperations::Mute(AudioFrame* frame) {
  const int n = BoundedSamples(*frame);
  for (int i = 0; i < n; ++i) frame->data_[i] = 0;
  frame->energy_ = 0;
}

int AudioFrameOperations::Scale(float left, float right, AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  const int n = BoundedSamples(*frame);
  for (int i = 0; i + 1 < n; i += 2) {
    frame->data_[i] = static_cast<int16_t>(static_cast<int32_t>(left * frame->data_[i]));
    frame->data_[i + 1] = static_cast<int16_t>(static_cast<int32_t>(right * frame->data_[i + 1]));
  }
  return 0;
}

int AudioFrameOperations::ScaleSaturated(float scale, AudioFrame* frame) {
  const int n = BoundedSamples(*frame);
  for (int i = 0; i < n; ++i) frame->data_[i] = Saturate(scale * frame->data_[i]);
  return 0;
}

}  // namespace TavroRTC
