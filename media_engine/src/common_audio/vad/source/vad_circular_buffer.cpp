#include "common_audio/vad/include/vad_circular_buffer.h"

namespace TavroRTC {

std::unique_ptr<VadCircularBuffer> VadCircularBuffer::Create(int size) {
  if (size <= 0) return nullptr;
  return std::unique_ptr<VadCircularBuffer>(new VadCircularBuffer(size));
}

VadCircularBuffer::VadCircularBuffer(int size)
    : values_(new double[size]()), buffer_size_(size) {}

void VadCircularBuffer::Insert(double value) {
  if (is_full_) sum_ -= values_[index_];
  sum_ += value;
  values_[index_] = value;
  ++index_;
  if (index_ >= buffer_size_) {
    is_full_ = true;
    index_ = 0;
  }
}

double VadCircularBuffer::Mean() const {
  if (is_full_) return sum_ / buffer_size_;
  if (index_ > 0) return sum_ / index_;
  return 0.0;
}

int VadCircularBuffer::LinearIndex(int index) const {
  if (index < 0 || index >= buffer_size_) return -1;
  if (!is_full_ && index >= index_) return -1;
  int linear = index_ - 1 - index;
  if (linear < 0) linear += buffer_size_;
  return linear;
}

int VadCircularBuffer::Get(int index, double* value) const {
  const int linear = LinearIndex(index);
  if (linear < 0) return -1;
  *value = values_[linear];
  return 0;
}

int VadCircularBuffer::Set(int index, double value) {
  const int linear = LinearIndex(index);
  if (linear < 0) return -1;
  sum_ += value - values_[linear];
  values_[linear] = value;
  return 0;
}

int VadCircularBuffer::RemoveTransient(int width, double threshold) {
  if (!is_full_ && index_ < width + 2) return 0;
  double newest = 0.0;
  if (Get(0, &newest) < 0) return -1;
  if (newest >= threshold) return 0;
  if (Set(0, 0.0) < 0) return -1;
  for (int i = width + 1; i > 0; --i) {
    double value = 0.0;
    if (Get(i, &value) < 0) return -1;
    if (value < threshold) {
      for (int j = i; j > 0; --j) {
        if (Set(j, 0.0) < 0) return -1;
      }
      break;
    }
  }
  return 0;
}

}  // namespace TavroRTC
