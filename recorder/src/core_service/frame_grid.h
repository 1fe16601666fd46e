// Time stamps for pictures made at a fixed rate (the composed canvas): each
// picture goes on the rate's grid, counted from the first one, at the tick
// nearest its arrival and always a later tick than the picture before, so
// that an encoder's uneven output never puts two pictures on one tick.
#pragma once

#include <cstdint>

namespace tavro {
namespace recording {

class FrameGrid {
 public:
  // fps of 0 or less: 15.
  explicit FrameGrid(int fps) : fps_(fps > 0 ? fps : 15) {}

  // The picture's time in the arrival's clock (ms).
  uint64_t Place(uint64_t arrival_ms);

 private:
  const int64_t fps_;
  bool started_ = false;
  uint64_t start_ms_ = 0;
  int64_t tick_ = 0;
};

}  // namespace recording
}  // namespace tavro
