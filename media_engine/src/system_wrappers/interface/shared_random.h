// One process-wide pseudo-random source for identifiers (SSRCs, sequence
// bases) drawn by several senders and encoders: locked, seeded once, so
// objects made in the same second still draw different values.
#pragma once

#include <cstdint>

namespace TavroRTC {

// A value in 0..0x7FFFFFFF, like the C library's rand() range.
uint32_t SharedRandom31();

}  // namespace TavroRTC
