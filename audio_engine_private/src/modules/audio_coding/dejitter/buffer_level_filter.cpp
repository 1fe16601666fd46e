#include "buffer_level_filter.h"

#include <algorithm>
#include <cstdint>

namespace TavroRTC {
namespace {

// A level of this many packets already means "far too full"; the bound keeps
// the Q8 products within 32 bits after a time-stamp leap of the sender.
constexpr int64_t kMaxLevelQ8 = (int64_t{1} << 15) * 256;

int Bounded(int64_t level_q8) {
  return static_cast<int>(std::max<int64_t>(0, std::min(kMaxLevelQ8, level_q8)));
}

}  // namespace

void BufferLevelFilter::Reset() {
  filtered_current_level_ = 0;
  level_factor_ = 253;
}

void BufferLevelFilter::Update(int buffer_size_packets, int time_stretched_samples,
                               int packet_len_samples) {
  int64_t level = int64_t{256 - level_factor_} * std::max(0, buffer_size_packets) +
                  ((int64_t{level_factor_} * filtered_current_level_) >> 8);
  if (time_stretched_samples != 0 && packet_len_samples > 0) {
    level -= int64_t{time_stretched_samples} * 256 / packet_len_samples;
  }
  filtered_current_level_ = Bounded(level);
}

void BufferLevelFilter::AdjustLevel(int delta_q8) {
  filtered_current_level_ = Bounded(int64_t{filtered_current_level_} + delta_q8);
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
  if (target_buffer_level <= 1) {
    level_factor_ = 251;
  } else if (target_buffer_level <= 3) {
    level_factor_ = 252;
  } else if (target_buffer_level <= 7) {
    level_factor_ = 253;
  } else {
    level_factor_ = 254;
  }
}

}  // namespace TavroRTC
