// The external-capture push buffer: pushed 16-bit PCM in one format, read
// by the capture side one frame at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "chat_engine/audio_io_slots.h"

namespace tavro {
namespace media {

class AudioPushBuffer : public IAudioPushBuffer {
 public:
  // Pushes beyond this (samples of all channels, 1 s at 48 kHz stereo) drop
  // the oldest, or are refused when asked.
  static constexpr size_t kCapacity = 96000;

  // A buffer of the given size in bytes (16-bit samples).
  explicit AudioPushBuffer(size_t capacityBytes = kCapacity * 2) : capacity_(capacityBytes / 2) {}

  // rate <= 0 or channels outside 1..2 clear the format (pushes answer -10).
  // A change of format drops what is held.
  void SetFormat(int sampleRate, int channels);

  int channels() const override;
  int sampleRate() const override;
  int pushAudioFrame(const IAudioFrameObserver::AudioFrame& frame, bool refuse_when_full) override;
  // -1 unless the frame is in the buffer's format and that much is held.
  int getAudioFrame(IAudioFrameObserver::AudioFrame& frame) override;
  void limitLatency() override;

 private:
  mutable std::mutex lock_;
  int rate_ = 0;
  int channels_ = 0;
  const size_t capacity_;
  std::deque<int16_t> held_;
};

}  // namespace media
}  // namespace tavro
