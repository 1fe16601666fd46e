// Fixed-size circular buffer of doubles with a running mean; index 0 is
// the newest value.
#pragma once

#include <memory>

namespace TavroRTC {

class VadCircularBuffer {
 public:
  // Null for size <= 0.
  static std::unique_ptr<VadCircularBuffer> Create(int size);

  void Insert(double value);
  double Mean() const;
  bool is_full() const { return is_full_; }
  // 0, or -1 when index is outside what is held.
  int Get(int index, double* value) const;
  int Set(int index, double value);
  // Zeroes a run of at most `width` values at or above `threshold` that
  // lies between the newest value and an older one, both below threshold.
  int RemoveTransient(int width, double threshold);

 private:
  explicit VadCircularBuffer(int size);
  int LinearIndex(int index) const;

  std::unique_ptr<double[]> values_;
  bool is_full_ = false;
  int index_ = 0;
  int buffer_size_;
  double sum_ = 0.0;
};

}  // namespace TavroRTC
