#include "buffer_level_filter.h"

#include <algorithm>

namespace TavroRTC {

void BufferLevelFilter::Reset() {
  filtered_current_level_ = 0;
  level_factor_ = 253;
}

void BufferLevelFilter::Update(int buffer_size_packets, int time_stretched_samples,
                               int packet_len_samples) {
  filtered_current_level_ = (256 - level_factor_) * buffer_size_packets +
                            ((level_factor_ * filtered_current_level_) >> 8);
  if (time_stretched_samples != 0 && packet_len_samples > 0) {
    filtered_current_level_ -= time_stretched_samples * 256 / packet_len_samples;
    filtered_current_level_ = std::max(0, filtered_current_level_);
  }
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
