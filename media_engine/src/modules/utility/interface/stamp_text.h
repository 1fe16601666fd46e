// Draws a short debug text into an 8-bit plane (ink = 0), 8 x 12 pixels per
// character, 10 pixels apart.
#pragma once

#include <cstdint>

namespace TavroRTC {

void StampText(uint8_t* plane, int width, int height, int x, int y, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

}  // namespace TavroRTC
