#include "chat_engine/audio_push_buffer.h"

namespace tavro {
namespace media {

void AudioPushBuffer::SetFormat(int sampleRate, int channels) {
  std::lock_guard<std::mutex> guard(lock_);
  const bool valid = sampleRate > 0 && (channels == 1 || channels == 2);
  const int rate = valid ? sampleRate : 0;
  const int ch = valid ? channels : 0;
  if (rate != rate_ || ch != channels_) held_.clear();
  rate_ = rate;
  channels_ = ch;
}

int AudioPushBuffer::channels() const {
  std::lock_guard<std::mutex> guard(lock_);
  return channels_;
}

int AudioPushBuffer::sampleRate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rate_;
}

int AudioPushBuffer::pushAudioFrame(const IAudioFrameObserver::AudioFrame& frame, bool refuse_when_full) {
  std::lock_guard<std::mutex> guard(lock_);
  if (channels_ == 0) return -10;
  if (!frame.buffer || frame.samples < 0) return -1;
  const size_t n = static_cast<size_t>(frame.samples) * static_cast<size_t>(channels_);
  if (n > capacity_) return -1;
  if (held_.size() + n > capacity_) {
    if (refuse_when_full) return -1;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_.size() + n - capacity_));
  }
  const auto* samples = static_cast<const int16_t*>(frame.buffer);
  held_.insert(held_.end(), samples, samples + n);
  return 0;
}

int AudioPushBuffer::getAudioFrame(IAudioFrameObserver::AudioFrame& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  if (channels_ == 0 || frame.channels != channels_ || frame.samplesPerSec != rate_ || !frame.buffer ||
      frame.samples < 0)
    return -1;
  const size_t n = static_cast<size_t>(frame.samples) * static_cast<size_t>(channels_);
  if (held_.size() < n) return -1;
  auto* out = static_cast<int16_t*>(frame.buffer);
  for (size_t i = 0; i < n; ++i) out[i] = held_[i];
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  return 0;
}

void AudioPushBuffer::limitLatency() {
  std::lock_guard<std::mutex> guard(lock_);
  const size_t keep = static_cast<size_t>(rate_ / 10) * static_cast<size_t>(channels_);
  if (held_.size() > keep)
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_.size() - keep));
}

}  // namespace media
}  // namespace tavro
