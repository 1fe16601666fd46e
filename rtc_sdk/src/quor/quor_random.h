// The messaging client's one random engine. Two messaging services run two
// workers, so every draw takes the engine's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace tavro {
namespace commons {

class RndGenerator {
 public:
  RndGenerator();
  // Uniform over [lo, hi], both included.
  uint64_t uniform(uint64_t lo, uint64_t hi);

 private:
  std::mutex lock_;
  std::mt19937_64 engine_;
};

// Made on first use, seeded once from the system's random device and the
// monotonic clock.
RndGenerator& getRndGenerator();

}  // namespace commons
}  // namespace tavro
