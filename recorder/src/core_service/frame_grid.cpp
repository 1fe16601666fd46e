#include "core_service/frame_grid.h"

#include <algorithm>

namespace tavro {
namespace recording {

uint64_t FrameGrid::Place(uint64_t arrival_ms) {
  if (!started_ || arrival_ms < start_ms_) {
    started_ = true;
    start_ms_ = arrival_ms;
    tick_ = 0;
    return arrival_ms;
  }
  const int64_t elapsed = static_cast<int64_t>(arrival_ms - start_ms_);
  tick_ = std::max(tick_ + 1, (elapsed * fps_ + 500) / 1000);
  return start_ms_ + static_cast<uint64_t>((tick_ * 1000 + fps_ / 2) / fps_);
}

}  // namespace recording
}  // namespace tavro
