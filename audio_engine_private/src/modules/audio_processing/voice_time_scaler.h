// Overlap-add time scaling with a correlation search: speech plays faster
// (0.85), other sound slower (1.4), so the primed backlog drains while
// someone talks and refills in the pauses.
#pragma once

#include <cstdint>
#include <vector>

#include "chat_engine/audio_circular_buffer.h"

namespace TavroRTC {

class VoiceTimeScaler {
 public:
  explicit VoiceTimeScaler(int rate);

  void Prime(const int16_t* samples, int count);
  // Consumes `count` samples and writes `count` (out may be in).
  void Process(bool voice, const int16_t* in, int count, int16_t* out);

  // Read-outs for tests.
  int search_length() const { return search_length_; }
  int overlap_length() const { return overlap_length_; }
  int input_hop() const { return input_hop_; }
  int output_hop() const { return output_hop_; }
  int need() const { return need_; }
  int fill() const { return fill_; }
  int primed() const { return primed_; }
  int steps() const { return steps_; }
  float scale() const { return scale_; }

 private:
  void Configure(bool voice, int count);
  void Append(const int16_t* samples, int count);
  void Drop(int count);

  std::vector<int16_t> input_;
  std::vector<int16_t> overlap_;
  int fill_ = 0;
  int need_ = 0;
  AudioCircularBuffer queue_;
  int primed_ = 0;
  int search_length_ = 0;
  int overlap_length_ = 0;
  int input_hop_ = 0;
  int output_hop_ = 0;
  float correlation_[512];
  int lag_ = 0;
  int need_at_last_fill_ = 0;
  int steps_ = 0;
  bool first_call_ = true;
  float scale_ = 1.f;
};

}  // namespace TavroRTC
