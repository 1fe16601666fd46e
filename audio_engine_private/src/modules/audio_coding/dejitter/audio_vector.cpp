#include "audio_vector.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

AudioVector::AudioVector() : array_(new int16_t[10]), first_free_ix_(0), capacity_(10) {}

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size]()), first_free_ix_(initial_size), capacity_(initial_size) {}

AudioVector::~AudioVector() = default;

void AudioVector::Clear() {
  first_free_ix_ = 0;
  begin_ = 0;
}

void AudioVector::ReserveFor(size_t n) {
  if (begin_ + n <= capacity_) return;
  if (n > capacity_) {
    Reserve(n);
    return;
  }
  if (first_free_ix_ > 0) memmove(array_.get(), data(), first_free_ix_ * sizeof(int16_t));
  begin_ = 0;
}

void AudioVector::CopyFrom(AudioVector* copy_to) const {
  if (!copy_to) return;
  copy_to->ReserveFor(Size());
  if (Size() > 0) memcpy(copy_to->data(), data(), Size() * sizeof(int16_t));
  copy_to->first_free_ix_ = first_free_ix_;
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t n = prepend_this.Size();
  if (n == 0) return;
  ReserveFor(Size() + n);
  memmove(data() + n, data(), Size() * sizeof(int16_t));
  memcpy(data(), prepend_this.data(), n * sizeof(int16_t));
  first_free_ix_ += n;
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  InsertAt(prepend_this, length, 0);
}

void AudioVector::PushBack(const AudioVector& append_this) {
  PushBack(append_this.data(), append_this.Size());
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  ReserveFor(Size() + length);
  memcpy(data() + first_free_ix_, append_this, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::PopFront(size_t length) {
  if (length >= Size()) {
    Clear();
    return;
  }
  begin_ += length;
  first_free_ix_ -= length;
}

void AudioVector::PopBack(size_t length) { first_free_ix_ -= std::min(length, Size()); }

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  ReserveFor(Size() + extra_length);
  memset(data() + first_free_ix_, 0, extra_length * sizeof(int16_t));
  first_free_ix_ += extra_length;
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  ReserveFor(Size() + length);
  position = std::min(Size(), position);
  memmove(data() + position + length, data() + position, (Size() - position) * sizeof(int16_t));
  memcpy(data() + position, insert_this, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  ReserveFor(Size() + length);
  position = std::min(Size(), position);
  memmove(data() + position + length, data() + position, (Size() - position) * sizeof(int16_t));
  memset(data() + position, 0, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  position = std::min(Size(), position);
  ReserveFor(position + length);
  if (length > 0) memcpy(data() + position, insert_this, length * sizeof(int16_t));
  if (position + length > Size()) first_free_ix_ = position + length;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  TAVRO_ASSERT_AT(fade_length <= Size(), "fade_length <= Size()", __FILE__, __LINE__);
  TAVRO_ASSERT_AT(fade_length <= append_this.Size(), "fade_length <= append_this.Size()", __FILE__,
                  __LINE__);
  fade_length = std::min(fade_length, Size());
  fade_length = std::min(fade_length, append_this.Size());
  const size_t position = Size() - fade_length;
  // Q14 weights that always sum to 16384.
  const int alpha_step = 16384 / (static_cast<int>(fade_length) + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= alpha_step;
    (*this)[position + i] = static_cast<int16_t>(
        (alpha * (*this)[position + i] + (16384 - alpha) * append_this[i] + 8192) >> 14);
  }
  const size_t samples_to_push_back = append_this.Size() - fade_length;
  if (samples_to_push_back > 0) PushBack(&append_this[fade_length], samples_to_push_back);
}

size_t AudioVector::Size() const { return first_free_ix_; }

bool AudioVector::Empty() const { return first_free_ix_ == 0; }

void AudioVector::Reserve(size_t n) {
  if (capacity_ >= n) return;
  std::unique_ptr<int16_t[]> grown(new int16_t[n]);
  if (first_free_ix_ > 0) memcpy(grown.get(), data(), first_free_ix_ * sizeof(int16_t));
  array_ = std::move(grown);
  begin_ = 0;
  capacity_ = n;
}

}  // namespace TavroRTC
