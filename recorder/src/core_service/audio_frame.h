// One saved PCM frame (the engine's mixed playback audio), copied later
// into the engine's capture frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro {
namespace recording {

class audio_frame {
 public:
  audio_frame() = default;
  ~audio_frame();
  audio_frame(const audio_frame&) = delete;
  audio_frame& operator=(const audio_frame&) = delete;

  // Reallocates (uninitialised) unless all four values are unchanged. A
  // format whose size is not positive leaves no buffer.
  void InitFrameBuffer(int32_t samples, int32_t bytes_per_sample,
                       int32_t channels, int32_t samples_per_sec);
  // Copies size() bytes from src; nothing without a buffer.
  void SaveFrame(const uint8_t* src);
  // Copies the stored frame into dst, at most as many bytes as the
  // destination format described by the four values holds.
  void CopyFrame(uint8_t* dst, int32_t samples, int32_t bytes_per_sample,
                 int32_t channels, int32_t samples_per_sec) const;

  size_t size() const;
  const uint8_t* data() const { return buffer_; }
  int32_t samples() const { return samples_; }
  int32_t bytes_per_sample() const { return bytes_per_sample_; }
  int32_t channels() const { return channels_; }
  int32_t samples_per_sec() const { return samples_per_sec_; }

 private:
  uint8_t* buffer_ = nullptr;
  int32_t samples_ = 0;
  int32_t bytes_per_sample_ = 0;
  int32_t channels_ = 0;
  int32_t samples_per_sec_ = 0;
};

}  // namespace recording
}  // namespace tavro
