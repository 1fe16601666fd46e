#include "modules/audio_device/audio_buffer_ex.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

CAudioBufferEx::CAudioBufferEx() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

CAudioBufferEx::~CAudioBufferEx() = default;

void CAudioBufferEx::resize(uint32_t bytes) {
  CriticalSectionScoped cs(lock_.get());
  ResizeLocked(bytes);
}

void CAudioBufferEx::ResizeLocked(uint32_t bytes) {
  storage_.reset(bytes ? new uint8_t[bytes]() : nullptr);
  capacity_ = bytes;
  read_ = write_ = 0;
  total_read_ = total_written_ = 0;
}

// Under the lock: the owner may set a new format while a producer pushes.
int CAudioBufferEx::setFormat(int channels, int sampleRate) {
  CriticalSectionScoped cs(lock_.get());
  channels_ = channels;
  rate_ = sampleRate;
  valid_ = (channels == 1 || channels == 2) && sampleRate != -1;
  return valid_ ? 0 : -1;
}

uint32_t CAudioBufferEx::Held() const {
  if (capacity_ == 0) return 0;
  if (write_ != read_) return (write_ + capacity_ - read_) % capacity_;
  return total_read_ == total_written_ ? 0 : capacity_;
}

int CAudioBufferEx::channels() const {
  CriticalSectionScoped cs(lock_.get());
  return channels_;
}

int CAudioBufferEx::sampleRate() const {
  CriticalSectionScoped cs(lock_.get());
  return rate_;
}

uint32_t CAudioBufferEx::heldBytes() const {
  CriticalSectionScoped cs(lock_.get());
  return Held();
}

void CAudioBufferEx::limitLatency() {
  CriticalSectionScoped cs(lock_.get());
  LimitLocked();
}

void CAudioBufferEx::LimitLocked() {
  limit_ = static_cast<uint32_t>(std::max(rate_ / 10, 0) * std::max(channels_, 0) * 2);
  if (capacity_ == 0) return;
  // A full ring counts as empty here.
  const uint32_t held = (write_ + capacity_ - read_) % capacity_;
  if (held <= limit_) return;
  const uint32_t drop = held - limit_;
  read_ = (read_ + drop) % capacity_;
  total_read_ += drop;
}

void CAudioBufferEx::Write(const uint8_t* data, uint32_t len) {
  const uint32_t first = std::min(len, capacity_ - write_);
  memcpy(storage_.get() + write_, data, first);
  memcpy(storage_.get(), data + first, len - first);
  write_ = (write_ + len) % capacity_;
  total_written_ += len;
}

void CAudioBufferEx::Read(uint8_t* data, uint32_t len) {
  const uint32_t first = std::min(len, capacity_ - read_);
  memcpy(data, storage_.get() + read_, first);
  memcpy(data + first, storage_.get(), len - first);
  read_ = (read_ + len) % capacity_;
  total_read_ += len;
}

int CAudioBufferEx::getAudioFrame(AudioFrame& frame) {
  CriticalSectionScoped cs(lock_.get());
  if (!trimmed_ && valid_) {
    LimitLocked();
    trimmed_ = true;
  }
  if (Held() > 3 * limit_) LimitLocked();
  if (!frame.buffer || frame.channels <= 0 || frame.bytesPerSample <= 0 || frame.samples <= 0)
    return -1;
  const uint64_t wanted = static_cast<uint64_t>(frame.channels) * frame.bytesPerSample *
                          static_cast<uint64_t>(frame.samples);
  if (wanted > 0x7fffffffu) return -1;
  const uint32_t len = static_cast<uint32_t>(wanted);
  if (capacity_ < len) {
    ResizeLocked(2 * len);
    memset(frame.buffer, 0, len);
    return -1;
  }
  if (Held() < len) return -1;
  Read(static_cast<uint8_t*>(frame.buffer), len);
  return 0;
}

int CAudioBufferEx::pushAudioFrame(const AudioFrame& frame, bool failWhenFull) {
  CriticalSectionScoped cs(lock_.get());
  if (!valid_) return -10;
  // Only the frame's own samples are read, and only in the ring's layout.
  if (!frame.buffer || frame.channels != channels_ || frame.bytesPerSample != 2 ||
      frame.samples <= 0 || frame.samples > rate_)
    return -1;
  const uint32_t len = static_cast<uint32_t>(frame.samples) * static_cast<uint32_t>(channels_) * 2;
  if (capacity_ < len) ResizeLocked(2 * len);
  const uint32_t held = Held();
  if (capacity_ - held < len && failWhenFull) return -1;
  Write(static_cast<const uint8_t*>(frame.buffer), len);
  if (held + len > capacity_) {
    // The oldest bytes were overwritten: the ring holds its capacity of the newest.
    read_ = write_;
    total_read_ = total_written_ - capacity_;
  }
  return 0;
}

}  // namespace TavroRTC
