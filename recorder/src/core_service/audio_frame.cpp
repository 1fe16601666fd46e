#include "core_service/audio_frame.h"

#include <algorithm>
#include <cstring>

namespace tavro {
namespace recording {

namespace {

// Negative or zero factors give an empty frame rather than a wrapped size.
size_t frame_bytes(int32_t samples, int32_t bytes_per_sample,
                   int32_t channels) {
  if (samples <= 0 || bytes_per_sample <= 0 || channels <= 0) return 0;
  return static_cast<size_t>(samples) * static_cast<size_t>(bytes_per_sample) *
         static_cast<size_t>(channels);
}

}  // namespace

audio_frame::~audio_frame() { delete[] buffer_; }

size_t audio_frame::size() const {
  return buffer_ == nullptr
             ? 0
             : frame_bytes(samples_, bytes_per_sample_, channels_);
}

void audio_frame::InitFrameBuffer(int32_t samples, int32_t bytes_per_sample,
                                  int32_t channels, int32_t samples_per_sec) {
  if (samples == samples_ && bytes_per_sample == bytes_per_sample_ &&
      channels == channels_ && samples_per_sec == samples_per_sec_) {
    return;
  }
  samples_ = samples;
  bytes_per_sample_ = bytes_per_sample;
  channels_ = channels;
  samples_per_sec_ = samples_per_sec;
  delete[] buffer_;
  buffer_ = nullptr;
  const size_t bytes = frame_bytes(samples, bytes_per_sample, channels);
  if (bytes > 0) buffer_ = new uint8_t[bytes];
}

void audio_frame::SaveFrame(const uint8_t* src) {
  if (buffer_ == nullptr || src == nullptr) return;
  std::memcpy(buffer_, src, size());
}

void audio_frame::CopyFrame(uint8_t* dst, int32_t samples,
                            int32_t bytes_per_sample, int32_t channels,
                            int32_t /*samples_per_sec*/) const {
  if (buffer_ == nullptr || dst == nullptr) return;
  const size_t room = frame_bytes(samples, bytes_per_sample, channels);
  std::memcpy(dst, buffer_, std::min(size(), room));
}

}  // namespace recording
}  // namespace tavro
