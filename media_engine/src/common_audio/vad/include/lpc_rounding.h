// Fixed-point reflection-to-LPC conversion with rounding, shared by the
// pitch analysis and the comfort-noise decoder.
#pragma once

#include <cstdint>

namespace TavroRTC {

// k[0..order-1] in Q15 to a[0..order] in Q12 (a[0] = 4096); order <= 12.
void ReflectionToLpcRounded(const int16_t* k, int order, int16_t* a);

}  // namespace TavroRTC
