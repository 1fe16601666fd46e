#include "chat_engine/audio_circular_buffer.h"

#include <algorithm>
#include <cstring>

namespace TavroRTC {

void AudioCircularBuffer::Init(uint32_t capacity, bool ring_mode) {
  capacity_ = capacity;
  ring_mode_ = ring_mode;
  count_ = read_index_ = write_index_ = 0;
  ring_.reset();
  linear_.reset();
  (ring_mode ? ring_ : linear_).reset(new int16_t[capacity > 0 ? capacity : 1]);
}

void AudioCircularBuffer::Push(const int16_t* samples, int n) {
  if (n <= 0 || !samples) return;
  const uint32_t add = static_cast<uint32_t>(n);
  if (ring_mode_) {
    if (count_ + add > capacity_) {
      const uint32_t grown = std::max(2 * capacity_, count_ + add + 960);
      std::unique_ptr<int16_t[]> storage(new int16_t[grown]);
      if (count_ > 0) {
        const uint32_t first = std::min(count_, capacity_ - read_index_);
        memcpy(storage.get(), &ring_[read_index_], first * sizeof(int16_t));
        memcpy(storage.get() + first, ring_.get(), (count_ - first) * sizeof(int16_t));
      }
      ring_ = std::move(storage);
      capacity_ = grown;
      read_index_ = 0;
      write_index_ = count_;
      memcpy(&ring_[write_index_], samples, add * sizeof(int16_t));
      write_index_ += add;
      count_ += add;
      if (write_index_ >= capacity_) write_index_ -= capacity_;
      return;
    }
    const uint32_t to_end = capacity_ - write_index_;
    if (add > to_end) {
      memcpy(&ring_[write_index_], samples, to_end * sizeof(int16_t));
      memcpy(ring_.get(), samples + to_end, (add - to_end) * sizeof(int16_t));
    } else {
      memcpy(&ring_[write_index_], samples, add * sizeof(int16_t));
    }
    write_index_ += add;
    if (write_index_ >= capacity_) write_index_ -= capacity_;
    count_ += add;
    return;
  }
  if (count_ + add > capacity_) {
    const uint32_t grown = 2 * (count_ + add);
    std::unique_ptr<int16_t[]> storage(new int16_t[grown]);
    if (count_ > 0) memcpy(storage.get(), &linear_[read_index_], count_ * sizeof(int16_t));
    linear_ = std::move(storage);
    capacity_ = grown;
  } else if (count_ > 0 && read_index_ > 0) {
    memmove(linear_.get(), &linear_[read_index_], count_ * sizeof(int16_t));
  }
  memcpy(&linear_[count_], samples, add * sizeof(int16_t));
  count_ += add;
  read_index_ = 0;
}

void AudioCircularBuffer::Pop(int16_t* out, int n) {
  if (n <= 0 || !out) return;
  const uint32_t take = static_cast<uint32_t>(n);
  if (count_ < take) {
    memset(out, 0, take * sizeof(int16_t));
    return;
  }
  if (ring_mode_) {
    const uint32_t to_end = capacity_ - read_index_;
    if (take > to_end) {
      memcpy(out, &ring_[read_index_], to_end * sizeof(int16_t));
      memcpy(out + to_end, ring_.get(), (take - to_end) * sizeof(int16_t));
    } else {
      memcpy(out, &ring_[read_index_], take * sizeof(int16_t));
    }
  } else {
    memcpy(out, &linear_[read_index_], take * sizeof(int16_t));
  }
  Advance(take);
}

void AudioCircularBuffer::Consume(int n) {
  if (n <= 0) return;
  // Never more than is held, whatever the caller says.
  Advance(std::min(count_, static_cast<uint32_t>(n)));
}

void AudioCircularBuffer::Advance(uint32_t n) {
  read_index_ += n;
  if (ring_mode_ && read_index_ >= capacity_) read_index_ -= capacity_;
  count_ -= n;
}

void AudioCircularBuffer::Clear() { count_ = read_index_ = write_index_ = 0; }

}  // namespace TavroRTC
