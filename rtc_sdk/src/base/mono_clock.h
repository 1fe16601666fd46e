// Monotonic milliseconds, read through a replaceable function so tests can
// drive queue statistics and deadlines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavro {
namespace commons {

typedef std::function<uint64_t()> monotonic_clock;

inline uint64_t monotonic_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace commons
}  // namespace tavro
