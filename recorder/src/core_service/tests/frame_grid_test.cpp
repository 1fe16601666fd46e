#include "core_service/frame_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace recording {
namespace {

TEST(FrameGrid, EachPictureTakesTheNearestLaterTickOfItsRate) {
  struct Case {
    const char* name;
    int fps;
    std::vector<uint64_t> arrivals;
    std::vector<uint64_t> placed;
  };
  const Case cases[] = {
      // An encoder's output 62 to 71 ms apart at 15 fps: 66.7 ms ticks.
      {"uneven at 15 fps", 15, {1000, 1062, 1133, 1195, 1266, 1333}, {1000, 1067, 1133, 1200, 1267, 1333}},
      // Two pictures nearest one tick: the second takes the next one.
      {"two near one tick", 15, {1000, 1060, 1075, 1140}, {1000, 1067, 1133, 1200}},
      // A pause keeps its length.
      {"a pause", 10, {5000, 5100, 5900, 6000}, {5000, 5100, 5900, 6000}},
      {"30 fps", 30, {0 + 100, 133, 166, 200}, {100, 133, 167, 200}},
      {"no rate: 15", 0, {1000, 1066}, {1000, 1067}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameGrid grid(c.fps);
    std::vector<uint64_t> placed;
    for (uint64_t at : c.arrivals) placed.push_back(grid.Place(at));
    EXPECT_EQ(placed, c.placed);
  }
}

}  // namespace
}  // namespace recording
}  // namespace tavro
