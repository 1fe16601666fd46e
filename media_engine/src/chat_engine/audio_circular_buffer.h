// First-in first-out store of 16-bit samples (counts are samples, never
// bytes or frames), as a ring or as a linear store. No lock: each user
// guards its own.
#pragma once

#include <cstdint>
#include <memory>

namespace TavroRTC {

class AudioCircularBuffer {
 public:
  AudioCircularBuffer() = default;
  ~AudioCircularBuffer() = default;
  AudioCircularBuffer(const AudioCircularBuffer&) = delete;
  AudioCircularBuffer& operator=(const AudioCircularBuffer&) = delete;

  void Init(uint32_t capacity, bool ring_mode);
  // Grows the storage when the samples do not fit; n <= 0 does nothing.
  void Push(const int16_t* samples, int n);
  // Fewer than n held: n zeros written and nothing consumed.
  void Pop(int16_t* out, int n);
  // The caller keeps n <= the held count.
  void Consume(int n);
  void Clear();
  bool HasSamples(int n) const { return n <= 0 || count_ >= static_cast<uint32_t>(n); }

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t read_index() const { return read_index_; }

 private:
  void Advance(uint32_t n);

  uint32_t count_ = 0;
  uint32_t read_index_ = 0;
  uint32_t write_index_ = 0;  // ring mode only
  uint32_t capacity_ = 0;
  std::unique_ptr<int16_t[]> ring_;
  std::unique_ptr<int16_t[]> linear_;
  bool ring_mode_ = false;
};

}  // namespace TavroRTC
