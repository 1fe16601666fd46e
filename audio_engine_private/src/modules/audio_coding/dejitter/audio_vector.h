// One channel of 16-bit PCM for the jitter buffer's signal processing: a
// linear array that grows to exactly the size it needs. Removing from the
// front moves where sample 0 sits instead of moving the samples; they move
// to the start of the array only when the end has no room left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TavroRTC {

class AudioVector {
 public:
  AudioVector();
  explicit AudioVector(size_t initial_size);
  virtual ~AudioVector();
  AudioVector(const AudioVector&) = delete;
  AudioVector& operator=(const AudioVector&) = delete;

  virtual void Clear();
  // Null: nothing. Otherwise the destination becomes a copy of this.
  virtual void CopyFrom(AudioVector* copy_to) const;
  virtual void PushFront(const AudioVector& prepend_this);
  virtual void PushFront(const int16_t* prepend_this, size_t length);
  virtual void PushBack(const AudioVector& append_this);
  virtual void PushBack(const int16_t* append_this, size_t length);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  virtual void Extend(size_t extra_length);
  // Positions beyond the size act at the end.
  virtual void InsertAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void InsertZerosAt(size_t length, size_t position);
  virtual void OverwriteAt(const int16_t* insert_this, size_t length, size_t position);
  // Q14 cross-fade of this vector's tail into the other's head, then the
  // rest of the other appended.
  virtual void CrossFade(const AudioVector& append_this, size_t fade_length);
  virtual size_t Size() const;
  virtual bool Empty() const;

  void Reserve(size_t n);
  size_t Capacity() const { return capacity_; }
  const int16_t& operator[](size_t index) const { return array_[begin_ + index]; }
  int16_t& operator[](size_t index) { return array_[begin_ + index]; }

 private:
  // Room for n samples from sample 0.
  void ReserveFor(size_t n);
  int16_t* data() { return array_.get() + begin_; }
  const int16_t* data() const { return array_.get() + begin_; }

  std::unique_ptr<int16_t[]> array_;
  size_t begin_ = 0;      // where sample 0 sits
  size_t first_free_ix_;  // the size
  size_t capacity_;
};

}  // namespace TavroRTC
