#include "audio_multi_vector.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

AudioMultiVector::AudioMultiVector(size_t N) : num_channels_(N) {
  TAVRO_ASSERT_AT(N > 0, "N > 0", __FILE__, __LINE__);
  for (size_t n = 0; n < N; ++n) channels_.emplace_back(new AudioVector);
}

AudioMultiVector::AudioMultiVector(size_t N, size_t initial_size) : num_channels_(N) {
  TAVRO_ASSERT_AT(N > 0, "N > 0", __FILE__, __LINE__);
  for (size_t n = 0; n < N; ++n) channels_.emplace_back(new AudioVector(initial_size));
}

AudioMultiVector::~AudioMultiVector() = default;

void AudioMultiVector::Clear() {
  for (auto& c : channels_) c->Clear();
}

void AudioMultiVector::SetToZeros(size_t length) {
  for (auto& c : channels_) {
    c->Clear();
    c->Extend(length);
  }
}

void AudioMultiVector::CopyFrom(AudioMultiVector* copy_to) const {
  if (!copy_to) return;
  TAVRO_ASSERT_AT(copy_to->num_channels_ >= num_channels_,
                  "copy_to->num_channels_ >= num_channels_", __FILE__, __LINE__);
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CopyFrom(&(*copy_to)[i]);
}

void AudioMultiVector::PushBackInterleaved(const int16_t* append_this, size_t length) {
  // Decoded audio is remote input: a trailing partial frame cannot be split
  // into the channels and is left out.
  length -= length % num_channels_;
  if (length == 0) return;
  if (num_channels_ == 1) {
    channels_[0]->PushBack(append_this, length);
    return;
  }
  const size_t length_per_channel = length / num_channels_;
  std::unique_ptr<int16_t[]> temp(new int16_t[length_per_channel]);
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    const int16_t* source = append_this + channel;
    for (size_t i = 0; i < length_per_channel; ++i) {
      temp[i] = *source;
      source += num_channels_;
    }
    channels_[channel]->PushBack(temp.get(), length_per_channel);
  }
}

void AudioMultiVector::PushBack(const AudioMultiVector& append_this) {
  TAVRO_ASSERT_AT(num_channels_ == append_this.num_channels_,
                  "num_channels_ == append_this.num_channels_", __FILE__, __LINE__);
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->PushBack(append_this[i]);
}

void AudioMultiVector::PushBackFromIndex(const AudioMultiVector& append_this, size_t index) {
  TAVRO_ASSERT_AT(index < append_this.Size(), "index < append_this.Size()", __FILE__, __LINE__);
  index = std::min(index, append_this.Size() - 1);
  const size_t length = append_this.Size() - index;
  TAVRO_ASSERT_AT(num_channels_ == append_this.num_channels_,
                  "num_channels_ == append_this.num_channels_", __FILE__, __LINE__);
  for (size_t i = 0; i < num_channels_; ++i) {
    // The source channel's storage is contiguous from sample 0.
    channels_[i]->PushBack(&append_this[i][index], length);
  }
}

void AudioMultiVector::PopFront(size_t length) {
  for (auto& c : channels_) c->PopFront(length);
}

void AudioMultiVector::PopBack(size_t length) {
  for (auto& c : channels_) c->PopBack(length);
}

size_t AudioMultiVector::ReadInterleaved(size_t length, int16_t* destination) const {
  return ReadInterleavedFromIndex(0, length, destination);
}

size_t AudioMultiVector::ReadInterleavedFromIndex(size_t start_index, size_t length,
                                                  int16_t* destination) const {
  if (!destination) return 0;
  TAVRO_ASSERT_AT(start_index <= Size(), "start_index <= Size()", __FILE__, __LINE__);
  start_index = std::min(start_index, Size());
  if (length + start_index > Size()) length = Size() - start_index;
  if (num_channels_ == 1) {
    if (length > 0) memcpy(destination, &(*this)[0][start_index], length * sizeof(int16_t));
    return length;
  }
  size_t index = 0;
  for (size_t i = start_index; i < start_index + length; ++i) {
    for (size_t channel = 0; channel < num_channels_; ++channel) {
      destination[index++] = (*this)[channel][i];
    }
  }
  return index;
}

size_t AudioMultiVector::ReadInterleavedFromEnd(size_t length, int16_t* destination) const {
  length = std::min(length, Size());
  return ReadInterleavedFromIndex(Size() - length, length, destination);
}

void AudioMultiVector::OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                                   size_t position) {
  TAVRO_ASSERT_AT(num_channels_ == insert_this.num_channels_,
                  "num_channels_ == insert_this.num_channels_", __FILE__, __LINE__);
  TAVRO_ASSERT_AT(length <= insert_this.Size(), "length <= insert_this.Size()", __FILE__, __LINE__);
  length = std::min(length, insert_this.Size());
  if (length == 0) return;
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_[i]->OverwriteAt(&insert_this[i][0], length, position);
  }
}

void AudioMultiVector::CrossFade(const AudioMultiVector& append_this, size_t fade_length) {
  TAVRO_ASSERT_AT(num_channels_ == append_this.num_channels_,
                  "num_channels_ == append_this.num_channels_", __FILE__, __LINE__);
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CrossFade(append_this[i], fade_length);
}

size_t AudioMultiVector::Channels() const { return num_channels_; }

size_t AudioMultiVector::Size() const { return channels_[0]->Size(); }

void AudioMultiVector::GrowToSize(size_t required_size) {
  if (Size() < required_size) {
    const size_t extend = required_size - Size();
    for (auto& c : channels_) c->Extend(extend);
  }
}

bool AudioMultiVector::Empty() const { return channels_[0]->Empty(); }

}  // namespace TavroRTC
