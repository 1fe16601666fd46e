// Pseudo-random excitation for concealment and background noise: reads a
// fixed white-noise table with a seed stepping by a changing increment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavroRTC {

class RandomVector {
 public:
  static const int16_t kRandomTable[256];

  RandomVector() { Reset(); }
  void Reset() {
    seed_ = 777;
    seed_increment_ = 1;
  }
  void Generate(size_t length, int16_t* output) {
    for (size_t i = 0; i < length; ++i) {
      seed_ += seed_increment_;
      output[i] = kRandomTable[seed_ & 255];
    }
  }
  void IncreaseSeedIncrement(uint32_t increase_by) {
    seed_increment_ = (seed_increment_ + increase_by) & 255;
  }
  uint32_t seed() const { return seed_; }
  uint32_t seed_increment() const { return seed_increment_; }
  void set_seed_increment(uint32_t value) { seed_increment_ = value & 255; }

 private:
  uint32_t seed_;
  uint32_t seed_increment_;
};

}  // namespace TavroRTC
