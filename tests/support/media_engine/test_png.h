// PNG files written at test time with libpng.
#pragma once

#include <png.h>

#include <functional>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

// Writes dir/name: RGBA by default (RGB, or a two-entry palette with
// index pixels), at 8 or 16 bits; `pixel` gives each pixel's channels.
// Returns the path.
std::string WritePng(const std::string& dir, const std::string& name, int w, int h,
                     const std::function<std::vector<int>(int, int)>& pixel,
                     int colorType = PNG_COLOR_TYPE_RGB_ALPHA, int depth = 8);

}  // namespace me_test
}  // namespace tavro
